// A text view made into the editor of a free-text box: bold, italic,
// underline, strike-through, sizes and colours as text tags, a "fmt" action
// group with its shortcuts, a context popover, formatting chosen with no
// selection kept for the next typed text, and the view's text read from and
// written back to the box's rich contents.
#pragma once

#include <gtk/gtk.h>

#include "annot/rich_text.h"

// The four styles: their tags, "fmt" actions, labels and shortcuts.
typedef struct RtStyleRow {
  RichFormat bit;
  const char *tag;
  const char *action;
  const char *label;       // untranslated
  const char *accel;
  const char *shown;       // the shortcut as menus show it
  const char *icon;
} RtStyleRow;

#define RT_STYLE_COUNT 4
extern const RtStyleRow rt_style_rows[RT_STYLE_COUNT];

// Formatting chosen with no selection, for text typed at `offset`.
typedef struct PendingFormat {
  RichFormat mask;
  RichFormat values;
  int64_t offset;
} PendingFormat;

// What the editor keeps on its view.
typedef struct RtEditor {
  GSimpleActionGroup *actions;   // "fmt"
  PendingFormat pending;
  guint32 box_rgb;               // the box's colour, once rt_editor_font_css gave it
  gboolean has_box_rgb;
  GtkWidget *menu;               // the context popover, once shown
  guint slide_tick;              // the popover following a sliding page
} RtEditor;

// Once per view, before loading.
void rt_editor_install(GtkTextView *view);
// The editor of `view`, or NULL before rt_editor_install.
RtEditor *rt_editor_of(GtkTextView *view);
// The rich contents when they parse, else the plain text.
void rt_editor_load(GtkTextView *view, const char *rich, const char *plain);
// The view's text as XHTML, or NULL when it carries no formatting (the
// caller keeps the plain text as well).
char *rich_text_serialize(GtkTextView *view);
// The box's font at a pixel size and its colour, as the canvas shows them,
// its lines spaced as the saved box spaces them.
void rt_editor_font_css(GtkTextView *view, double pixels, double r, double g, double b);
// How far the view must move down, in pixels, for its first baseline to sit
// where the saved box puts it, with the font size given the view.
double rt_editor_first_baseline_shift(GtkTextView *view, double pixels);
// Brings the "fmt" actions' states in line with the selection or cursor.
void rt_sync_actions(GtkTextView *view);
// The context popover at a point of the view.
void rt_editor_popup(GtkTextView *view, double x, double y);
