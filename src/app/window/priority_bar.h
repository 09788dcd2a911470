// A horizontal bar whose children sit in start, centre and end groups; when
// the bar is too narrow, whole priority levels of children are hidden,
// lowest first; an overflow child may stand in for them.
#pragma once

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(PriorityBar, priority_bar, LARK, PRIORITY_BAR, GtkWidget)

enum { PRIORITY_BAR_START = 0, PRIORITY_BAR_CENTER = 1, PRIORITY_BAR_END = 2 };
#define PRIORITY_BAR_NEVER_HIDDEN G_MAXINT32

GtkWidget *priority_bar_new(int spacing);
void priority_bar_add(PriorityBar *bar, GtkWidget *child, int group, int priority);
// The child is not shrunk below the smaller of its natural width and this.
void priority_bar_set_natural_floor(PriorityBar *bar, GtkWidget *child, int pixels);
// The gap before the child; -1 takes the bar's spacing.
void priority_bar_set_spacing_before(PriorityBar *bar, GtkWidget *child, int pixels);
// The child (a menu of what does not fit) shows only while the bar hides
// some other child.
void priority_bar_set_overflow(PriorityBar *bar, GtkWidget *child);

// A horizontally scrolling window around `child` that takes the child's
// natural size and is visible exactly when the child is.
GtkWidget *strip_scroller_new(GtkWidget *child);

// One child as the layout sees it; the layout fills in the last three fields.
typedef struct PriorityBarItem {
  int group;
  int priority;
  int minimum;
  int natural;
  int natural_floor;
  int spacing_before;              // -1: the bar's spacing
  gboolean overflow;               // shown only while another child is hidden
  gboolean visible;                // the child's own visibility
  gboolean shown;
  int x;
  int width;
} PriorityBarItem;

// Decides which children a bar of `width` shows, and where.
void priority_bar_layout(PriorityBarItem *items, int count, int spacing, int width);
