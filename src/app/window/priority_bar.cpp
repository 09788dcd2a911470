/*
 * Lays out a horizontal bar whose children sit in start, centre and end groups, and hides whole
 * priority levels when the bar is too narrow. priority_bar_layout works only on an array of
 * PriorityBarItem and fills in each item's shown, x and width. The widget copies each BarChild's
 * settings and measured widths into such an array (bar_items) on each horizontal measure and each
 * allocation, so nothing from one layout carries over to the next. set_width is the shared width
 * rule: it tests whether a set of children fits and gives the bar's minimum and natural widths.
 * The setters change a BarChild entry and queue a resize, which reruns the whole layout.
 */
#include "app/window/priority_bar.h"

#include <algorithm>
#include <vector>

#include "app/window/repaint_box.h"

struct _PriorityBar {
  GtkWidget parent_instance;
  GArray *children;                // of BarChild, in insertion order
  int spacing;
};

// Per-child settings as stored by the widget; bar_items copies them into a PriorityBarItem next to
// the child's measured widths. priority_bar_add starts each one with natural_floor 0,
// spacing_before -1 and overflow FALSE.
typedef struct BarChild {
  GtkWidget *widget;
  int group;
  int priority;
  int natural_floor;
  int spacing_before;
  gboolean overflow;
} BarChild;

G_DEFINE_TYPE(PriorityBar, priority_bar, GTK_TYPE_WIDGET)

/* ---- layout ---- */

static int gap_before(const PriorityBarItem *item, int spacing)
{
  // A negative spacing_before means the bar's spacing. An explicit 0 joins the child to the one
  // before it.
  return item->spacing_before < 0 ? spacing : item->spacing_before;
}

// The width of the children in `in`, each `widths[i]` wide, with the gaps
// inside the start and end groups and between the groups.
static int set_width(const PriorityBarItem *items, int count, int spacing,
                     const std::vector<bool> &in, const std::vector<int> &widths)
{
  int total = 0;
  bool any_start = false, any_center = false, any_end = false;
  for (int i = 0; i < count; i++) {
    if (!in[i])
      continue;
    total += widths[i];
    // Only a child after the first of its start or end group adds its own gap. Centre children add
    // no gap between one another.
    switch (items[i].group) {
    case PRIORITY_BAR_START:
      if (any_start)
        total += gap_before(&items[i], spacing);
      any_start = true;
      break;
    case PRIORITY_BAR_END:
      if (any_end)
        total += gap_before(&items[i], spacing);
      any_end = true;
      break;
    default:
      any_center = true;
      break;
    }
  }
  // One bar spacing between groups that both have children. Example: start widths 30 and 30 with
  // gaps of 10, one centre child of 40 and no end group gives 30+10+30+10+40 = 120.
  if (any_start && any_center)
    total += spacing;
  // The end group is separated by one spacing from whatever stands to its left, whether that is
  // the centre group or only the start group.
  if (any_end && (any_start || any_center))
    total += spacing;
  return total;
}

// Hides whole priority levels, lowest first, until the children in `in`
// fit; overflow children are kept as they are. Returns whether any went.
static bool hide_levels(const PriorityBarItem *items, int count, int spacing, int width,
                        const std::vector<int> &priorities, const std::vector<int> &working_min,
                        std::vector<bool> &in)
{
  bool hidden = false;
  // The fit is checked before each level is hidden, so nothing goes when the set already fits.
  // Levels are then hidden in ascending order until it fits or none remain. Example: width 100,
  // spacing 10, three start children of 30 with priorities 1, 2 and 3 need 110. Level 1 goes,
  // leaving 70, and the loop stops.
  for (size_t next = 0; next < priorities.size() &&
                        set_width(items, count, spacing, in, working_min) > width;
       next++)
    for (int i = 0; i < count; i++)
      if (in[i] && !items[i].overflow && items[i].priority == priorities[next]) {
        in[i] = false;
        hidden = true;
      }
  return hidden;
}

// Every item is reset first, so invisible items come out with shown FALSE, x 0 and width 0.
// Priorities come from the visible, non-overflow items. Sorting and removing duplicates gives each
// level once, lowest first.
void priority_bar_layout(PriorityBarItem *items, int count, int spacing, int width)
{
  std::vector<bool> in(count);
  std::vector<int> working_min(count);
  std::vector<int> priorities;
  for (int i = 0; i < count; i++) {
    PriorityBarItem *item = &items[i];
    item->shown = FALSE;
    item->x = item->width = 0;
    if (!item->visible)
      continue;
    // A child is never given less than its minimum, nor less than its floor unless its natural
    // width is smaller. Example: minimum 20, natural 80, floor 50 gives 50; natural 40 gives 40.
    // The default floor 0 gives the minimum.
    working_min[i] = MAX(item->minimum, MIN(item->natural, item->natural_floor));
    in[i] = !item->overflow;
    // Children marked never hidden are kept out of the level list, so hide_levels can never remove
    // them.
    if (item->priority != PRIORITY_BAR_NEVER_HIDDEN && !item->overflow)
      priorities.push_back(item->priority);
  }
  std::sort(priorities.begin(), priorities.end());
  priorities.erase(std::unique(priorities.begin(), priorities.end()), priorities.end());

  // Once anything is hidden the overflow children show, and take their room
  // from the levels hidden next.
  std::vector<bool> all = in;
  // The first pass runs without overflow children. Only when it hides something does the second
  // pass start again from every child with the overflow ones added. This can hide more levels than
  // the first pass did, to make room for them.
  if (hide_levels(items, count, spacing, width, priorities, working_min, in)) {
    in = all;
    for (int i = 0; i < count; i++)
      if (items[i].visible && items[i].overflow)
        in[i] = true;
    hide_levels(items, count, spacing, width, priorities, working_min, in);
  }

  // The room left grows the shown children toward their natural widths.
  std::vector<GtkRequestedSize> sizes;
  std::vector<int> owner;
  for (int i = 0; i < count; i++) {
    if (!in[i])
      continue;
    // Each shown child asks for its working minimum, up to its natural width. Its natural width is
    // raised to the working minimum when the floor exceeds it.
    sizes.push_back({ NULL, working_min[i], MAX(working_min[i], items[i].natural) });
    owner.push_back(i);
  }
  int extra = MAX(0, width - set_width(items, count, spacing, in, working_min));
  if (!sizes.empty())
    gtk_distribute_natural_allocation(extra, (guint)sizes.size(), sizes.data());
  for (size_t k = 0; k < sizes.size(); k++) {
    items[owner[k]].shown = TRUE;
    items[owner[k]].width = sizes[k].minimum_size;
  }

  // Start group from the left edge.
  int x = 0;
  bool any_start = false;
  for (int i = 0; i < count; i++) {
    if (!items[i].shown || items[i].group != PRIORITY_BAR_START)
      continue;
    if (any_start)
      x += gap_before(&items[i], spacing);
    items[i].x = x;
    x += items[i].width;
    any_start = true;
  }
  // Where the start group ends; the centre children must stay at least one spacing to the right of
  // it.
  int start_end = x;

  // End group against the right edge.
  int end_total = 0;
  bool any_end = false;
  for (int i = 0; i < count; i++) {
    if (!items[i].shown || items[i].group != PRIORITY_BAR_END)
      continue;
    end_total += items[i].width + (any_end ? gap_before(&items[i], spacing) : 0);
    any_end = true;
  }
  // end_total counts the same gaps as the placing loop below, so the last end child finishes
  // exactly at the right edge.
  int first_end_x = width - end_total;
  x = first_end_x;
  any_end = false;
  for (int i = 0; i < count; i++) {
    if (!items[i].shown || items[i].group != PRIORITY_BAR_END)
      continue;
    if (any_end)
      x += gap_before(&items[i], spacing);
    items[i].x = x;
    x += items[i].width;
    any_end = true;
  }

  // Centre group: centred, kept clear of the end group, and above all clear
  // of the start group.
  for (int i = 0; i < count; i++) {
    if (!items[i].shown || items[i].group != PRIORITY_BAR_CENTER)
      continue;
    int w = items[i].width;
    int cx = (width - w) / 2;
    int right_limit = any_end ? first_end_x - spacing : width;
    // Example: width 200, a centre child of 60 starts at 70. If the end group begins at 120 and
    // spacing is 10, the right limit is 110, so the child moves to 50.
    if (cx + w > right_limit)
      cx = right_limit - w;
    int left_limit = any_start ? start_end + spacing : 0;
    // The left limit is applied last, so the start group wins. If the start group ends at 60, the
    // child moves back to 70, even though it then reaches into the end group's gap.
    if (cx < left_limit)
      cx = left_limit;
    items[i].x = cx;
  }
}

/* ---- the widget ---- */

static BarChild *bar_child(PriorityBar *bar, guint i)
{
  return &g_array_index(bar->children, BarChild, i);
}

static std::vector<PriorityBarItem> bar_items(PriorityBar *bar)
{
  // Invisible children are not measured, so their minimum and natural stay 0 from the vector's
  // value-initialisation. The layout skips them anyway.
  std::vector<PriorityBarItem> items(bar->children->len);
  for (guint i = 0; i < bar->children->len; i++) {
    BarChild *c = bar_child(bar, i);
    PriorityBarItem *item = &items[i];
    item->group = c->group;
    item->priority = c->priority;
    item->natural_floor = c->natural_floor;
    item->spacing_before = c->spacing_before;
    item->overflow = c->overflow;
    item->visible = gtk_widget_get_visible(c->widget);
    if (item->visible)
      gtk_widget_measure(c->widget, GTK_ORIENTATION_HORIZONTAL, -1, &item->minimum,
                         &item->natural, NULL, NULL);
  }
  return items;
}

static void priority_bar_measure(GtkWidget *widget, GtkOrientation orientation, int for_size,
                                 int *minimum, int *natural, int *minimum_baseline,
                                 int *natural_baseline)
{
  (void)for_size;
  PriorityBar *bar = LARK_PRIORITY_BAR(widget);
  *minimum = *natural = 0;
  *minimum_baseline = *natural_baseline = -1;
  // Height is the tallest visible child. Every child gets the full bar height, so the groups play
  // no part here.
  if (orientation == GTK_ORIENTATION_VERTICAL) {
    for (guint i = 0; i < bar->children->len; i++) {
      GtkWidget *child = bar_child(bar, i)->widget;
      if (!gtk_widget_get_visible(child))
        continue;
      int child_min = 0, child_nat = 0;
      gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, -1, &child_min, &child_nat, NULL, NULL);
      *minimum = MAX(*minimum, child_min);
      *natural = MAX(*natural, child_nat);
    }
    return;
  }
  std::vector<PriorityBarItem> items = bar_items(bar);
  int count = (int)items.size();
  std::vector<bool> fixed(count), all(count);
  std::vector<int> minimums(count), naturals(count);
  for (int i = 0; i < count; i++) {
    // The natural width is every visible non-overflow child at its natural width. It is the width
    // at which nothing needs hiding.
    all[i] = items[i].visible && !items[i].overflow;
    // The minimum width counts only children that can never go: those never hidden and the
    // overflow ones, at their plain minimums. A bar at that width hides every level that can be
    // hidden.
    fixed[i] = items[i].visible && (items[i].priority == PRIORITY_BAR_NEVER_HIDDEN || items[i].overflow);
    minimums[i] = items[i].minimum;
    naturals[i] = items[i].natural;
  }
  *minimum = set_width(items.data(), count, bar->spacing, fixed, minimums);
  *natural = MAX(*minimum, set_width(items.data(), count, bar->spacing, all, naturals));
}

static void priority_bar_size_allocate(GtkWidget *widget, int width, int height, int baseline)
{
  (void)baseline;
  PriorityBar *bar = LARK_PRIORITY_BAR(widget);
  std::vector<PriorityBarItem> items = bar_items(bar);
  priority_bar_layout(items.data(), (int)items.size(), bar->spacing, width);
  for (guint i = 0; i < bar->children->len; i++) {
    const PriorityBarItem *item = &items[i];
    if (!item->visible)
      continue;
    GtkWidget *child = bar_child(bar, i)->widget;
    // Hidden children keep their own visibility but lose child visibility, so they are neither
    // drawn nor picked. Those shown again get it back at the next allocation.
    gtk_widget_set_child_visible(child, item->shown);
    if (item->shown) {
      GtkAllocation allocation = { item->x, 0, item->width, height };
      gtk_widget_size_allocate(child, &allocation, -1);
    }
  }
}

// Text leaves the bar (the loading label hidden, a closed tab's title).
static void priority_bar_snapshot(GtkWidget *widget, GtkSnapshot *snapshot)
{
  // Covering the whole bar first makes the repaint include pixels left by text that moved or went
  // out of the bar.
  snapshot_cover_whole(widget, snapshot);
  GTK_WIDGET_CLASS(priority_bar_parent_class)->snapshot(widget, snapshot);
}

static void priority_bar_dispose(GObject *object)
{
  PriorityBar *bar = LARK_PRIORITY_BAR(object);
  for (guint i = 0; i < bar->children->len; i++)
    gtk_widget_unparent(bar_child(bar, i)->widget);
  // Emptying the array after unparenting means a second dispose finds no children to unparent
  // again.
  g_array_set_size(bar->children, 0);
  G_OBJECT_CLASS(priority_bar_parent_class)->dispose(object);
}

static void priority_bar_finalize(GObject *object)
{
  g_array_free(LARK_PRIORITY_BAR(object)->children, TRUE);
  G_OBJECT_CLASS(priority_bar_parent_class)->finalize(object);
}

static void priority_bar_class_init(PriorityBarClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = priority_bar_dispose;
  object_class->finalize = priority_bar_finalize;
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->measure = priority_bar_measure;
  widget_class->size_allocate = priority_bar_size_allocate;
  widget_class->snapshot = priority_bar_snapshot;
}

static void priority_bar_init(PriorityBar *bar)
{
  // Cleared, not zero-terminated; entries are only ever appended and read by index.
  bar->children = g_array_new(FALSE, TRUE, sizeof(BarChild));
}

GtkWidget *priority_bar_new(int spacing)
{
  PriorityBar *bar = (PriorityBar *)g_object_new(priority_bar_get_type(), NULL);
  bar->spacing = spacing;
  gtk_widget_set_hexpand(GTK_WIDGET(bar), TRUE);
  return GTK_WIDGET(bar);
}

void priority_bar_add(PriorityBar *bar, GtkWidget *child, int group, int priority)
{
  // Floor 0 leaves the working width at the child's minimum. Spacing -1 takes the bar's spacing.
  BarChild entry = { child, group, priority, 0, -1, FALSE };
  g_array_append_val(bar->children, entry);
  gtk_widget_set_parent(child, GTK_WIDGET(bar));
}

void priority_bar_set_natural_floor(PriorityBar *bar, GtkWidget *child, int pixels)
{
  // Every entry holding this child is updated. A widget that was never added changes nothing, but
  // the resize is still queued.
  for (guint i = 0; i < bar->children->len; i++)
    if (bar_child(bar, i)->widget == child)
      bar_child(bar, i)->natural_floor = pixels;
  gtk_widget_queue_resize(GTK_WIDGET(bar));
}

void priority_bar_set_overflow(PriorityBar *bar, GtkWidget *child)
{
  for (guint i = 0; i < bar->children->len; i++)
    if (bar_child(bar, i)->widget == child)
      bar_child(bar, i)->overflow = TRUE;
  gtk_widget_queue_resize(GTK_WIDGET(bar));
}

void priority_bar_set_spacing_before(PriorityBar *bar, GtkWidget *child, int pixels)
{
  for (guint i = 0; i < bar->children->len; i++)
    if (bar_child(bar, i)->widget == child)
      bar_child(bar, i)->spacing_before = pixels;
  gtk_widget_queue_resize(GTK_WIDGET(bar));
}

GtkWidget *strip_scroller_new(GtkWidget *child)
{
  GtkWidget *scroller = gtk_scrolled_window_new();
  // Scrolls horizontally only when the child is wider than the room; vertically it never scrolls,
  // and together with the natural-size propagation it takes the child's height.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_NEVER);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), child);
  // SYNC_CREATE copies the child's visibility at once, and the binding then keeps the scroller
  // hidden whenever the child is.
  g_object_bind_property(child, "visible", scroller, "visible", G_BINDING_SYNC_CREATE);
  return scroller;
}
