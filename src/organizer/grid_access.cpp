/*
 * Gives a drawn grid an accessible tree for screen readers. The drawing area subclass reports a
 * list role and hands out GridPageItem objects as its children, one per plan entry. Each item is
 * made when first asked for, labelled by its position and carries a selected state. The area's
 * pointer array holds each item at its entry's index and owns one reference to it, while each item
 * keeps a plain back pointer to the area. grid_access_sync drops items past the end, pushes
 * selection changes and moves the focused state from the old item to the new one.
 * grid_access_detach forgets the view and empties the array.
 */
#include "organizer/grid_access.h"

#include <glib/gi18n.h>

#include "organizer/grid_view.h"
#include "organizer/page_plan.h"

/* ---- the items ---- */

G_DECLARE_FINAL_TYPE(GridPageItem, grid_page_item, LARK, GRID_PAGE_ITEM, GObject)
G_DECLARE_FINAL_TYPE(GridArea, grid_area, LARK, GRID_AREA, GtkDrawingArea)

struct _GridPageItem {
  GObject parent_instance;
  // A plain pointer, not a reference; item_release clears it, so every item callback checks it
  // first.
  GridArea *area;                  // NULL once its page is gone
  int index;
  // The last selected state sent to the AT context, so grid_access_sync sends only changes.
  gboolean selected;
  // Made on first request in item_get_at_context and dropped in dispose.
  GtkATContext *context;
};

struct _GridArea {
  GtkDrawingArea parent_instance;
  OrganizerView *view;             // NULL once the view is gone
  // Slots stay NULL until an item is asked for; the array's free function releases each item.
  GPtrArray *items;                // GridPageItem * or NULL, one slot per entry
  // The entry whose item last got a FOCUSED update, so the next change can notify it again.
  int focused;                     // the entry reported focused, -1 none
};

// Id for the "accessible-role" property that GtkAccessible implementers must provide.
enum { ITEM_PROP_ACCESSIBLE_ROLE = 1 };

// NULL when there is no area or its view is gone, which then counts as zero entries.
static const OrganizerState *area_state(GridArea *area)
{
  return area && area->view ? tab_organizer_of(area->view->tab) : NULL;
}

static int entry_count(GridArea *area)
{
  const OrganizerState *s = area_state(area);
  return s ? s->count : 0;
}

static gboolean entry_selected(const OrganizerState *s, int index)
{
  // Checked against both lengths because the selected array may be shorter than the entries; an
  // entry past it counts as unselected.
  return s && index < s->count && index < s->selected_length && s->selected[index];
}

static gboolean entry_focused(GridArea *area, int index)
{
  const OrganizerState *s = area_state(area);
  // True only while this entry has the focus and the area itself has keyboard focus.
  return s && s->focus == index && gtk_widget_has_focus(GTK_WIDGET(area));
}

static GtkAccessible *item_at(GridArea *area, int index);

static GtkATContext *item_get_at_context(GtkAccessible *accessible)
{
  GridPageItem *item = LARK_GRID_PAGE_ITEM(accessible);
  if (!item->context) {
    // After the area is gone, the default display stands in for the area's display.
    GdkDisplay *display = item->area ? gtk_widget_get_display(GTK_WIDGET(item->area)) : gdk_display_get_default();
    item->context = gtk_at_context_create(GTK_ACCESSIBLE_ROLE_LIST_ITEM, accessible, display);
  }
  // The caller gets its own reference; the item keeps the one it created.
  return item->context ? GTK_AT_CONTEXT(g_object_ref(item->context)) : NULL;
}

static gboolean item_get_platform_state(GtkAccessible *accessible, GtkAccessiblePlatformState state)
{
  GridPageItem *item = LARK_GRID_PAGE_ITEM(accessible);
  // FOCUSED is the only platform state an item reports; every other state is FALSE.
  return state == GTK_ACCESSIBLE_PLATFORM_STATE_FOCUSED && entry_focused(item->area, item->index);
}

static GtkAccessible *item_get_accessible_parent(GtkAccessible *accessible)
{
  GridPageItem *item = LARK_GRID_PAGE_ITEM(accessible);
  return item->area ? GTK_ACCESSIBLE(g_object_ref(item->area)) : NULL;
}

static GtkAccessible *item_get_first_accessible_child(GtkAccessible *accessible)
{
  (void)accessible;
  // Items are leaves.
  return NULL;
}

// After the last page come the area's own widgets (its context menu).
static GtkAccessible *item_get_next_accessible_sibling(GtkAccessible *accessible)
{
  GridPageItem *item = LARK_GRID_PAGE_ITEM(accessible);
  if (!item->area)
    return NULL;
  // The next item is made on demand; the reference returned belongs to the caller.
  if (item->index + 1 < entry_count(item->area))
    return GTK_ACCESSIBLE(g_object_ref(item_at(item->area, item->index + 1)));
  GtkWidget *child = gtk_widget_get_first_child(GTK_WIDGET(item->area));
  return child ? GTK_ACCESSIBLE(g_object_ref(child)) : NULL;
}

static gboolean item_get_bounds(GtkAccessible *accessible, int *x, int *y, int *width, int *height)
{
  GridPageItem *item = LARK_GRID_PAGE_ITEM(accessible);
  OrganizerView *v = item->area ? item->area->view : NULL;
  // No bounds once the view is gone or the index is not below v->n.
  if (!v || item->index >= v->n)
    return FALSE;
  double fx, fy;
  grid_cell_origin(v, item->index, &fx, &fy);
  *x = (int)fx;
  *y = (int)(fy - grid_area_origin(v));
  *width = (int)v->frame_width;
  *height = (int)v->row_height;
  return TRUE;
}

static void item_accessible_init(GtkAccessibleInterface *iface)
{
  iface->get_at_context = item_get_at_context;
  iface->get_platform_state = item_get_platform_state;
  iface->get_accessible_parent = item_get_accessible_parent;
  iface->get_first_accessible_child = item_get_first_accessible_child;
  iface->get_next_accessible_sibling = item_get_next_accessible_sibling;
  iface->get_bounds = item_get_bounds;
}

G_DEFINE_FINAL_TYPE_WITH_CODE(GridPageItem, grid_page_item, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_ACCESSIBLE, item_accessible_init))

static void item_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  // Always the list-item role, whatever was stored.
  if (id == ITEM_PROP_ACCESSIBLE_ROLE)
    g_value_set_enum(value, GTK_ACCESSIBLE_ROLE_LIST_ITEM);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

// The role is the item's own: nothing sets it.
static void item_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  (void)value;
  // Writes to the role are dropped quietly; only unknown ids warn.
  if (id != ITEM_PROP_ACCESSIBLE_ROLE)
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void item_dispose(GObject *object)
{
  g_clear_object(&LARK_GRID_PAGE_ITEM(object)->context);
  G_OBJECT_CLASS(grid_page_item_parent_class)->dispose(object);
}

static void grid_page_item_class_init(GridPageItemClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = item_get_property;
  object_class->set_property = item_set_property;
  object_class->dispose = item_dispose;
  g_object_class_override_property(object_class, ITEM_PROP_ACCESSIBLE_ROLE, "accessible-role");
}

static void grid_page_item_init(GridPageItem *item)
{
  (void)item;
}

static void item_set_selected(GridPageItem *item, gboolean selected)
{
  item->selected = selected;
  // The field is stored before the update, so the comparison in grid_access_sync matches what
  // assistive technology was told.
  gtk_accessible_update_state(GTK_ACCESSIBLE(item), GTK_ACCESSIBLE_STATE_SELECTED, selected, -1);
}

// The item of entry `index`, made on first demand.
static GtkAccessible *item_at(GridArea *area, int index)
{
  // Grows the array with NULL slots. For example, a length of 2 and index 5 give a length of 6,
  // with slots 2 to 5 empty.
  if ((guint)index >= area->items->len)
    g_ptr_array_set_size(area->items, index + 1);
  GridPageItem *item = (GridPageItem *)g_ptr_array_index(area->items, index);
  if (!item) {
    item = LARK_GRID_PAGE_ITEM(g_object_new(grid_page_item_get_type(), NULL));
    item->area = area;
    item->index = index;
    // The array takes the reference from g_object_new; callers that hand the item out add their
    // own.
    g_ptr_array_index(area->items, index) = item;
    // Set only here and 1-based, so index 0 is labelled "Page 1".
    g_autofree char *name = g_strdup_printf(_("Page %d"), index + 1);
    gtk_accessible_update_property(GTK_ACCESSIBLE(item), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
    // Starts from the current selection, so an item made between syncs is already right.
    item_set_selected(item, entry_selected(area_state(area), index));
  }
  return GTK_ACCESSIBLE(item);
}

static void item_release(gpointer data)
{
  GridPageItem *item = (GridPageItem *)data;
  if (!item)
    return;
  // Cleared before the unref, so an item still held elsewhere no longer reaches the area.
  item->area = NULL;
  g_object_unref(item);
}

/* ---- the area ---- */

static GtkAccessibleInterface *area_parent_accessible;

static GtkAccessible *area_get_first_accessible_child(GtkAccessible *accessible)
{
  GridArea *area = LARK_GRID_AREA(accessible);
  if (entry_count(area) > 0)
    return GTK_ACCESSIBLE(g_object_ref(item_at(area, 0)));
  // With no entries, the widget's usual children are used.
  return area_parent_accessible->get_first_accessible_child(accessible);
}

static void area_accessible_init(GtkAccessibleInterface *iface)
{
  area_parent_accessible = (GtkAccessibleInterface *)g_type_interface_peek_parent(iface);
  iface->get_first_accessible_child = area_get_first_accessible_child;
}

G_DEFINE_FINAL_TYPE_WITH_CODE(GridArea, grid_area, GTK_TYPE_DRAWING_AREA,
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_ACCESSIBLE, area_accessible_init))

static void area_dispose(GObject *object)
{
  GridArea *area = LARK_GRID_AREA(object);
  area->view = NULL;
  // Releasing the items clears their back pointers before the parent dispose runs.
  g_clear_pointer(&area->items, g_ptr_array_unref);
  G_OBJECT_CLASS(grid_area_parent_class)->dispose(object);
}

static void grid_area_class_init(GridAreaClass *klass)
{
  G_OBJECT_CLASS(klass)->dispose = area_dispose;
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_LIST);
}

static void grid_area_init(GridArea *area)
{
  area->items = g_ptr_array_new_with_free_func(item_release);
  area->focused = -1;
  // Multi-selectable because several entries can be selected at once.
  gtk_accessible_update_property(GTK_ACCESSIBLE(area), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Pages"),
                                 GTK_ACCESSIBLE_PROPERTY_MULTI_SELECTABLE, TRUE, -1);
}

GtkWidget *grid_area_new(OrganizerView *view)
{
  GridArea *area = LARK_GRID_AREA(g_object_new(grid_area_get_type(), NULL));
  // The view is not referenced; grid_access_detach clears it.
  area->view = view;
  return GTK_WIDGET(area);
}

void grid_access_sync(GtkWidget *widget)
{
  GridArea *area = LARK_GRID_AREA(widget);
  const OrganizerState *s = area_state(area);
  // After dispose the array is gone and there is nothing to update.
  if (!area->items)
    return;
  int count = s ? s->count : 0;
  // Pages past the end are gone; the others keep their positions.
  if (area->items->len > (guint)count)
    g_ptr_array_set_size(area->items, count);
  // Only items that exist are updated; NULL slots get their state when made.
  for (guint i = 0; i < area->items->len; i++) {
    GridPageItem *item = (GridPageItem *)g_ptr_array_index(area->items, i);
    gboolean selected = entry_selected(s, (int)i);
    if (item && item->selected != selected)
      item_set_selected(item, selected);
  }
  // -1 when there is no state, the focus is out of range or the area lacks keyboard focus.
  int focused = s && s->focus >= 0 && s->focus < count && gtk_widget_has_focus(widget) ? s->focus : -1;
  if (focused == area->focused)
    return;
  int before = area->focused;
  area->focused = focused;
  // The old item is notified only if trimming above left it in the array.
  if (before >= 0 && (guint)before < area->items->len && g_ptr_array_index(area->items, before))
    gtk_accessible_update_platform_state(GTK_ACCESSIBLE(g_ptr_array_index(area->items, before)),
                                         GTK_ACCESSIBLE_PLATFORM_STATE_FOCUSED);
  if (focused >= 0)
    gtk_accessible_update_platform_state(item_at(area, focused), GTK_ACCESSIBLE_PLATFORM_STATE_FOCUSED);
}

void grid_access_detach(GtkWidget *widget)
{
  GridArea *area = LARK_GRID_AREA(widget);
  area->view = NULL;
  // Once the view is cleared, entry_count is zero, so no new items can be made.
  if (area->items)
    g_ptr_array_set_size(area->items, 0);
}
