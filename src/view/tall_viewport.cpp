/*
 * Implements TallViewport, a GtkScrollable widget with one child, whose vertical adjustment spans
 * the child's height plus `extra` while the child sits at `origin` inside that span. Each
 * allocation runs place_child, which measures the child, configures both adjustments, recomputes
 * the origin through tall_viewport_origin_for_view and translates the child by origin minus the
 * scroll value. Vertical value changes recompute the origin at once and call the moved callback
 * directly; origin changes found during allocation are reported later from a high-priority idle.
 * The viewport holds a reference to each adjustment and swaps them through the scrollable
 * properties.
 */
#include "view/tall_viewport.h"

#include <math.h>

// Property ids start after PROP_0, as GObject reserves 0.
enum {
  PROP_0,
  PROP_HADJUSTMENT,
  PROP_VADJUSTMENT,
  PROP_HSCROLL_POLICY,
  PROP_VSCROLL_POLICY,
};

struct _TallViewport {
  GtkWidget parent_instance;
  GtkWidget *child;
  // Never NULL after init: set_adjustment puts a fresh adjustment in place of NULL.
  GtkAdjustment *adjustment[2];    // by GtkOrientation
  GtkScrollablePolicy policy[2];
  // Floored and never negative (tall_viewport_set_extra_height).
  double extra;
  // Content y of the child's top, kept within 0 .. extra.
  double origin;
  double child_height;             // as last allocated
  TallViewportMoved moved;
  gpointer moved_data;
  // Source id of the pending moved idle, 0 when none.
  guint moved_idle;
};

// The scrollable interface needs no methods here; its properties are overridden in class_init.
G_DEFINE_FINAL_TYPE_WITH_CODE(TallViewport, tall_viewport, GTK_TYPE_WIDGET,
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_SCROLLABLE, NULL))

double tall_viewport_origin_for_view(double origin, double extra, double height, double value, double page)
{
  // Without extra content the child holds everything, so its top stays at content 0.
  if (extra <= 0)
    return 0;
  origin = CLAMP(origin, 0.0, extra);
  // While the whole view lies inside the child the origin is kept, so small scrolls do not move
  // the child.
  if (value >= origin && value + page <= origin + height)
    return origin;
  // Centres the child on the view, floored to a whole pixel: extra 10000, height 4000, value 6000,
  // page 800 give floor(6000 + 400 - 2000) = 4400, a child over 4400..8400 around the view
  // 6000..6800.
  return CLAMP(floor(value + page / 2 - height / 2), 0.0, extra);
}

// Uses the child height of the last allocation; returns TRUE only when the origin really moved.
static gboolean follow_origin(TallViewport *vp)
{
  GtkAdjustment *v = vp->adjustment[GTK_ORIENTATION_VERTICAL];
  double origin = tall_viewport_origin_for_view(vp->origin, vp->extra, vp->child_height,
                                                gtk_adjustment_get_value(v), gtk_adjustment_get_page_size(v));
  if (origin == vp->origin)
    return FALSE;
  vp->origin = origin;
  return TRUE;
}

static void notify_moved(TallViewport *vp)
{
  if (vp->moved)
    vp->moved(vp->moved_data);
}

static gboolean on_moved_idle(gpointer data)
{
  TallViewport *vp = LARK_TALL_VIEWPORT(data);
  // Cleared before the callback so a later allocation can schedule a new idle.
  vp->moved_idle = 0;
  notify_moved(vp);
  return G_SOURCE_REMOVE;
}

static void on_value_changed(GtkAdjustment *adjustment, TallViewport *vp)
{
  // Only the vertical adjustment moves the origin, and the callback runs before the reallocation
  // places the child.
  if (adjustment == vp->adjustment[GTK_ORIENTATION_VERTICAL] && follow_origin(vp))
    notify_moved(vp);
  // Both directions reallocate, as the child's offset is taken from the adjustment values in
  // place_child.
  gtk_widget_queue_allocate(GTK_WIDGET(vp));
}

static void set_adjustment(TallViewport *vp, GtkOrientation orientation, GtkAdjustment *adjustment)
{
  GtkAdjustment **slot = &vp->adjustment[orientation];
  // Setting the same adjustment again keeps its handler connected once.
  if (adjustment && adjustment == *slot)
    return;
  if (*slot) {
    g_signal_handlers_disconnect_by_func(*slot, (gpointer)on_value_changed, vp);
    g_object_unref(*slot);
  }
  if (!adjustment)
    adjustment = gtk_adjustment_new(0, 0, 0, 0, 0, 0);
  *slot = GTK_ADJUSTMENT(g_object_ref_sink(adjustment));
  g_signal_connect(adjustment, "value-changed", G_CALLBACK(on_value_changed), vp);
  gtk_widget_queue_allocate(GTK_WIDGET(vp));
}

static void configure(GtkAdjustment *adjustment, double upper, double view)
{
  // The value is clamped to 0 .. upper - view so shrinking content leaves no gap: upper 1000, view
  // 400 and value 700 become 600.
  double value = CLAMP(gtk_adjustment_get_value(adjustment), 0.0, MAX(0.0, upper - view));
  gtk_adjustment_configure(adjustment, value, 0, upper, view * 0.1, view * 0.9, view);
}

static int child_size(TallViewport *vp, GtkOrientation orientation, int for_size)
{
  int minimum = 0, natural = 0;
  gtk_widget_measure(vp->child, orientation, for_size, &minimum, &natural, NULL, NULL);
  // The scroll policy picks the minimum or natural size of the child.
  return vp->policy[orientation] == GTK_SCROLL_MINIMUM ? minimum : natural;
}

// Sizes the adjustments and the child for a viewport of `width` x `height`,
// returning the child's size.
static void place_child(TallViewport *vp, int width, int height, int *child_width, int *child_height)
{
  GtkAdjustment *h = vp->adjustment[GTK_ORIENTATION_HORIZONTAL];
  GtkAdjustment *v = vp->adjustment[GTK_ORIENTATION_VERTICAL];
  *child_width = MAX(width, child_size(vp, GTK_ORIENTATION_HORIZONTAL, -1));
  *child_height = MAX(height, child_size(vp, GTK_ORIENTATION_VERTICAL, *child_width));
  vp->child_height = *child_height;
  // The child keeps its size; the content goes on below it.
  double extra = *child_height > height ? vp->extra : 0;
  // Property notifications of both adjustments are held until the child has been placed.
  g_object_freeze_notify(G_OBJECT(h));
  g_object_freeze_notify(G_OBJECT(v));
  configure(h, *child_width, width);
  configure(v, *child_height + extra, height);
  // A pending idle is reused, so several allocations report one move.
  if (follow_origin(vp) && !vp->moved_idle)
    vp->moved_idle = g_idle_add_full(G_PRIORITY_HIGH_IDLE, on_moved_idle, vp, NULL);
  // Origin 4400 and value 6000 put the child at y -1600, showing content 6000 at the top;
  // truncation to int keeps it on whole pixels.
  double x = -gtk_adjustment_get_value(h), y = vp->origin - gtk_adjustment_get_value(v);
  graphene_point_t at = GRAPHENE_POINT_INIT((float)(int)x, (float)(int)y);
  gtk_widget_allocate(vp->child, *child_width, *child_height, -1, gsk_transform_translate(NULL, &at));
  g_object_thaw_notify(G_OBJECT(h));
  g_object_thaw_notify(G_OBJECT(v));
}

static void tall_viewport_size_allocate(GtkWidget *widget, int width, int height, int baseline)
{
  (void)baseline;
  TallViewport *vp = LARK_TALL_VIEWPORT(widget);
  // With no visible child both adjustments cover just the viewport, so nothing scrolls.
  if (!vp->child || !gtk_widget_get_visible(vp->child)) {
    configure(vp->adjustment[GTK_ORIENTATION_HORIZONTAL], width, width);
    configure(vp->adjustment[GTK_ORIENTATION_VERTICAL], height, height);
    return;
  }
  int child_width, child_height;
  place_child(vp, width, height, &child_width, &child_height);
  // Told of the new page size, the view may have resized its content (a
  // page fitted to the new width). A resize asked for during this
  // allocation would be lost: the child is placed again at its new size.
  for (int again = 0; again < 2; again++) {
    int w = MAX(width, child_size(vp, GTK_ORIENTATION_HORIZONTAL, -1));
    if (w == child_width && MAX(height, child_size(vp, GTK_ORIENTATION_VERTICAL, w)) == child_height)
      break;
    place_child(vp, width, height, &child_width, &child_height);
  }
}

static void tall_viewport_measure(GtkWidget *widget, GtkOrientation orientation, int for_size, int *minimum,
                                  int *natural, int *minimum_baseline, int *natural_baseline)
{
  (void)minimum_baseline;
  (void)natural_baseline;
  TallViewport *vp = LARK_TALL_VIEWPORT(widget);
  *minimum = *natural = 0;
  // A hidden or missing child asks for no size.
  if (vp->child && gtk_widget_get_visible(vp->child))
    gtk_widget_measure(vp->child, orientation, for_size, minimum, natural, NULL, NULL);
}

static void tall_viewport_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  TallViewport *vp = LARK_TALL_VIEWPORT(object);
  switch (id) {
  case PROP_HADJUSTMENT:
    set_adjustment(vp, GTK_ORIENTATION_HORIZONTAL, GTK_ADJUSTMENT(g_value_get_object(value)));
    break;
  case PROP_VADJUSTMENT:
    set_adjustment(vp, GTK_ORIENTATION_VERTICAL, GTK_ADJUSTMENT(g_value_get_object(value)));
    break;
  case PROP_HSCROLL_POLICY:
  case PROP_VSCROLL_POLICY: {
    GtkOrientation o = id == PROP_HSCROLL_POLICY ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL;
    GtkScrollablePolicy policy = (GtkScrollablePolicy)g_value_get_enum(value);
    // Unchanged policies neither resize nor notify.
    if (vp->policy[o] != policy) {
      vp->policy[o] = policy;
      gtk_widget_queue_resize(GTK_WIDGET(vp));
      g_object_notify_by_pspec(object, pspec);
    }
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void tall_viewport_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  TallViewport *vp = LARK_TALL_VIEWPORT(object);
  switch (id) {
  case PROP_HADJUSTMENT:
    g_value_set_object(value, vp->adjustment[GTK_ORIENTATION_HORIZONTAL]);
    break;
  case PROP_VADJUSTMENT:
    g_value_set_object(value, vp->adjustment[GTK_ORIENTATION_VERTICAL]);
    break;
  case PROP_HSCROLL_POLICY:
    g_value_set_enum(value, vp->policy[GTK_ORIENTATION_HORIZONTAL]);
    break;
  case PROP_VSCROLL_POLICY:
    g_value_set_enum(value, vp->policy[GTK_ORIENTATION_VERTICAL]);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void tall_viewport_dispose(GObject *object)
{
  TallViewport *vp = LARK_TALL_VIEWPORT(object);
  // Handlers are disconnected before the references go, and the idle and callback are cleared so
  // nothing reaches the viewport after dispose; the g_clear helpers leave NULL behind, which makes
  // a second dispose harmless.
  g_clear_pointer(&vp->child, gtk_widget_unparent);
  for (GtkAdjustment *&adjustment : vp->adjustment)
    if (adjustment) {
      g_signal_handlers_disconnect_by_func(adjustment, (gpointer)on_value_changed, vp);
      g_clear_object(&adjustment);
    }
  if (vp->moved_idle) {
    g_source_remove(vp->moved_idle);
    vp->moved_idle = 0;
  }
  vp->moved = NULL;
  G_OBJECT_CLASS(tall_viewport_parent_class)->dispose(object);
}

static void tall_viewport_class_init(TallViewportClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  object_class->set_property = tall_viewport_set_property;
  object_class->get_property = tall_viewport_get_property;
  object_class->dispose = tall_viewport_dispose;
  widget_class->measure = tall_viewport_measure;
  widget_class->size_allocate = tall_viewport_size_allocate;
  g_object_class_override_property(object_class, PROP_HADJUSTMENT, "hadjustment");
  g_object_class_override_property(object_class, PROP_VADJUSTMENT, "vadjustment");
  g_object_class_override_property(object_class, PROP_HSCROLL_POLICY, "hscroll-policy");
  g_object_class_override_property(object_class, PROP_VSCROLL_POLICY, "vscroll-policy");
  // With this CSS name, stylesheet rules for viewport apply.
  gtk_widget_class_set_css_name(widget_class, "viewport");
}

static void tall_viewport_init(TallViewport *vp)
{
  // Hidden overflow clips the parts of the child translated outside the viewport.
  gtk_widget_set_overflow(GTK_WIDGET(vp), GTK_OVERFLOW_HIDDEN);
  set_adjustment(vp, GTK_ORIENTATION_HORIZONTAL, NULL);
  set_adjustment(vp, GTK_ORIENTATION_VERTICAL, NULL);
}

GtkWidget *tall_viewport_new(GtkWidget *child)
{
  TallViewport *vp = LARK_TALL_VIEWPORT(g_object_new(tall_viewport_get_type(), NULL));
  vp->child = child;
  // The child is parented here and unparented in dispose.
  gtk_widget_set_parent(child, GTK_WIDGET(vp));
  return GTK_WIDGET(vp);
}

GtkWidget *tall_viewport_get_child(TallViewport *viewport)
{
  return viewport->child;
}

void tall_viewport_set_extra_height(TallViewport *viewport, double extra)
{
  // 123.7 becomes 123 and a negative value 0; an unchanged value skips the reallocation.
  extra = MAX(0.0, floor(extra));
  if (extra == viewport->extra)
    return;
  viewport->extra = extra;
  gtk_widget_queue_allocate(GTK_WIDGET(viewport));
}

double tall_viewport_origin(TallViewport *viewport)
{
  return viewport->origin;
}

void tall_viewport_on_moved(TallViewport *viewport, TallViewportMoved moved, gpointer data)
{
  // A single callback; a later call replaces the earlier one.
  viewport->moved = moved;
  viewport->moved_data = data;
}
