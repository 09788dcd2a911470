/*
 * Implements UndercoverBin, a widget with one child that, while the tab's undercover mode is on,
 * draws only the part of the child its parent shows, blurred and darkened, and may show the child
 * sharp through a band or circle at the pointer. The blur is rendered into a quarter-resolution
 * texture that is cached with the child's render node and the bounds; when the node keeps
 * changing, a timer limits rebuilds to one per UNDERCOVER_REFRESH_MS. The scrolled window's
 * adjustments and closing popovers queue redraws, and undercover_detach_tab cuts the link to the
 * tab and drops the cache. The spot shows while a popover is open, or while the pointer is inside
 * and the window is active.
 */
#include "view/undercover_bin.h"
#include "app/tabs/doc_tab.h"

#include <math.h>

// The blur is made at a quarter of the resolution and drawn scaled up.
#define BLUR_SCALE 0.25f
// Applied inside the scaled snapshot, so it acts on the quarter-size image.
#define BLUR_RADIUS 20.0
// The child is clipped to the bounds grown by this margin on every side, so the blur at the edges
// draws on content beyond them.
#define BLUR_MARGIN 40.0f
// The band is 140 units tall, centred on the pointer.
#define BAND_HALF_HEIGHT 70.0f
#define CIRCLE_RADIUS 138.0f
// 110 / 138: the disc inside this stays fully clear.
#define CIRCLE_CLEAR_STOP 0.79710144f

struct _UndercoverBin {
  GtkWidget parent_instance;
  DocTab *tab;
  // Referenced, so the pointer comparison in append_blurred is against a node that is still alive.
  GskRenderNode *cached_node;      // the child's node the texture was made from
  graphene_rect_t cached_bounds;
  GdkTexture *texture;
  // Source id of the pending refresh, 0 when none.
  guint refresh_timer;
  // Set by the timer: the next draw rebuilds even though a texture for these bounds exists.
  int32_t refresh_due;
};

G_DEFINE_FINAL_TYPE(UndercoverBin, undercover_bin, GTK_TYPE_WIDGET)

static void drop_cache(UndercoverBin *bin)
{
  // Also cancels the refresh timer and the due flag, so a new node after a rebuild starts a fresh
  // period.
  g_clear_pointer(&bin->cached_node, gsk_render_node_unref);
  g_clear_object(&bin->texture);
  if (bin->refresh_timer) {
    g_source_remove(bin->refresh_timer);
    bin->refresh_timer = 0;
  }
  bin->refresh_due = 0;
}

static gboolean on_refresh_timer(gpointer data)
{
  UndercoverBin *bin = LARK_UNDERCOVER_BIN(data);
  bin->refresh_timer = 0;
  // One-shot: marks a rebuild due and queues the draw that performs it.
  bin->refresh_due = 1;
  gtk_widget_queue_draw(GTK_WIDGET(bin));
  return G_SOURCE_REMOVE;
}

static void append_dark(GtkSnapshot *snapshot, const graphene_rect_t *bounds)
{
  // Drawn in place of the blur when no texture can be made.
  GdkRGBA dark = { 0.05f, 0.05f, 0.06f, 1.0f };
  gtk_snapshot_append_color(snapshot, &dark, bounds);
}

// The child's node blurred and darkened into a small texture; NULL when the
// widget has no renderer to make it with.
static GdkTexture *render_blurred(UndercoverBin *bin, GskRenderNode *node, const graphene_rect_t *bounds)
{
  // Rendering needs the renderer of the widget's native, so an unrealized bin gets no texture.
  GtkNative *native = gtk_widget_get_native(GTK_WIDGET(bin));
  GskRenderer *renderer = native ? gtk_native_get_renderer(native) : NULL;
  if (!renderer || !node)
    return NULL;
  GtkSnapshot *s = gtk_snapshot_new();
  // The scale and the translate move the bounds to 0,0 at a quarter size: bounds 1000 x 700 become
  // a 250 x 175 texture.
  gtk_snapshot_scale(s, BLUR_SCALE, BLUR_SCALE);
  graphene_point_t origin = GRAPHENE_POINT_INIT(-bounds->origin.x, -bounds->origin.y);
  gtk_snapshot_translate(s, &origin);
  graphene_matrix_t matrix;
  // Red, green and blue are multiplied by 0.2 and raised by a small offset, while alpha keeps its
  // factor of 1: the blurred image darkened.
  graphene_matrix_init_scale(&matrix, 0.2f, 0.2f, 0.2f);
  graphene_vec4_t offset;
  graphene_vec4_init(&offset, 0.04f, 0.04f, 0.048f, 0.0f);
  gtk_snapshot_push_color_matrix(s, &matrix, &offset);
  gtk_snapshot_push_blur(s, BLUR_RADIUS);
  graphene_rect_t grown;
  graphene_rect_inset_r(bounds, -BLUR_MARGIN, -BLUR_MARGIN, &grown);
  gtk_snapshot_push_clip(s, &grown);
  gtk_snapshot_append_node(s, node);
  // The pops close the clip, the blur and the color matrix, in the reverse order of their pushes.
  gtk_snapshot_pop(s);
  gtk_snapshot_pop(s);
  gtk_snapshot_pop(s);
  GskRenderNode *root = gtk_snapshot_free_to_node(s);
  // An empty snapshot gives no node.
  if (!root)
    return NULL;
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, ceilf(BLUR_SCALE * bounds->size.width),
                                                ceilf(BLUR_SCALE * bounds->size.height));
  GdkTexture *texture = gsk_renderer_render_texture(renderer, root, &viewport);
  gsk_render_node_unref(root);
  return texture;
}

// Draws the blurred view over `bounds`, made again only when the bounds
// changed or, while the page keeps changing, once per refresh period.
static void append_blurred(UndercoverBin *bin, GtkSnapshot *snapshot, GskRenderNode *node,
                           const graphene_rect_t *bounds)
{
  gboolean rebuild = TRUE;
  // A texture is reused for the same bounds: for the same node always, for a changed node until
  // the refresh timer marks a rebuild due; new bounds or no texture rebuild at once.
  if (bin->texture && graphene_rect_equal(bounds, &bin->cached_bounds)) {
    if (node == bin->cached_node) {
      rebuild = FALSE;
    } else if (!bin->refresh_due) {
      // One timer per period, however many frames the node changes in.
      if (!bin->refresh_timer)
        bin->refresh_timer = g_timeout_add(UNDERCOVER_REFRESH_MS, on_refresh_timer, bin);
      rebuild = FALSE;
    }
  }
  if (rebuild) {
    GdkTexture *texture = render_blurred(bin, node, bounds);
    if (!texture) {
      // The existing cache stays as it was, so a later draw can still reuse it.
      append_dark(snapshot, bounds);
      return;
    }
    // The new texture is made before the old cache goes, so a failed render leaves the old one in
    // place.
    drop_cache(bin);
    bin->texture = texture;
    bin->cached_node = gsk_render_node_ref(node);
    bin->cached_bounds = *bounds;
  }
  // The quarter-size texture is stretched back over the bounds with linear filtering.
  gtk_snapshot_append_scaled_texture(snapshot, bin->texture, GSK_SCALING_FILTER_LINEAR, bounds);
}

static gboolean tab_popover_open(DocTab *tab)
{
  // A visible choice or context popover keeps the spot shown even without the pointer.
  return (tab->forms.choice_popover && gtk_widget_get_visible(tab->forms.choice_popover)) ||
         (tab->annot_menus.context_popover && gtk_widget_get_visible(tab->annot_menus.context_popover));
}

static gboolean window_active(GtkWidget *widget)
{
  GtkRoot *root = gtk_widget_get_root(widget);
  return root && GTK_IS_WINDOW(root) && gtk_window_is_active(GTK_WINDOW(root));
}

// The child's node through a mask that is opaque in the spot and fades out
// at its edge.
static void append_spot(GtkSnapshot *snapshot, GskRenderNode *node, const TabUndercover *undercover, float x, float y,
                        const graphene_rect_t *bounds)
{
  graphene_rect_t spot;
  // The band spans the full width, 140 units tall around y; the circle's square is 276 units wide
  // around x, y.
  if (undercover->undercover_band)
    spot = GRAPHENE_RECT_INIT(bounds->origin.x, y - BAND_HALF_HEIGHT, bounds->size.width,
                              2 * BAND_HALF_HEIGHT);
  else
    spot = GRAPHENE_RECT_INIT(x - CIRCLE_RADIUS, y - CIRCLE_RADIUS, 2 * CIRCLE_RADIUS, 2 * CIRCLE_RADIUS);
  // A spot wholly outside the visible bounds draws nothing.
  if (!graphene_rect_intersection(&spot, bounds, NULL))
    return;
  gtk_snapshot_push_clip(snapshot, &spot);
  // The mask's first child (the gradient) gives the alpha; the node appended after the first pop
  // is what it lets through.
  gtk_snapshot_push_mask(snapshot, GSK_MASK_MODE_ALPHA);
  if (undercover->undercover_band) {
    // Opaque over the middle 60%: with y 500 the band fades in over 430..458 and out over
    // 542..570.
    GskColorStop stops[] = {
      { 0.0f, { 0, 0, 0, 0 } },
      { 0.2f, { 0, 0, 0, 1 } },
      { 0.8f, { 0, 0, 0, 1 } },
      { 1.0f, { 0, 0, 0, 0 } },
    };
    graphene_point_t start = GRAPHENE_POINT_INIT(0, y - BAND_HALF_HEIGHT);
    graphene_point_t end = GRAPHENE_POINT_INIT(0, y + BAND_HALF_HEIGHT);
    gtk_snapshot_append_linear_gradient(snapshot, &spot, &start, &end, stops, G_N_ELEMENTS(stops));
  } else {
    GskColorStop stops[] = {
      { CIRCLE_CLEAR_STOP, { 0, 0, 0, 1 } },
      { 1.0f, { 0, 0, 0, 0 } },
    };
    graphene_point_t centre = GRAPHENE_POINT_INIT(x, y);
    gtk_snapshot_append_radial_gradient(snapshot, &spot, &centre, CIRCLE_RADIUS, CIRCLE_RADIUS, 0.0f, 1.0f,
                                        stops, G_N_ELEMENTS(stops));
  }
  // The three pops end the mask source, the mask and the clip, in that order.
  gtk_snapshot_pop(snapshot);
  gtk_snapshot_append_node(snapshot, node);
  gtk_snapshot_pop(snapshot);
  gtk_snapshot_pop(snapshot);
}

static void undercover_bin_snapshot(GtkWidget *widget, GtkSnapshot *snapshot)
{
  UndercoverBin *bin = LARK_UNDERCOVER_BIN(widget);
  GtkWidget *child = gtk_widget_get_first_child(widget);
  if (!child)
    return;
  DocTab *tab = bin->tab;
  // With undercover off, or after detach, the child is drawn plainly and the cache freed.
  if (!tab || !tab->undercover.undercover_on) {
    drop_cache(bin);
    gtk_widget_snapshot_child(widget, child, snapshot);
    return;
  }
  // Only the part the scrolled view shows is blurred.
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, (float)gtk_widget_get_width(widget),
                                              (float)gtk_widget_get_height(widget));
  // The parent's bounds are taken in the bin's coordinates; when they do not overlap the bin,
  // nothing is drawn, and when they cannot be computed the whole bin is used.
  GtkWidget *parent = gtk_widget_get_parent(widget);
  graphene_rect_t shown;
  if (parent && gtk_widget_compute_bounds(parent, widget, &shown) &&
      !graphene_rect_intersection(&bounds, &shown, &bounds))
    return;
  if (bounds.size.width <= 0 || bounds.size.height <= 0)
    return;

  // The child is recorded once into its own node, used both for the blur and for the spot.
  GtkSnapshot *child_snapshot = gtk_snapshot_new();
  gtk_widget_snapshot_child(widget, child, child_snapshot);
  GskRenderNode *node = gtk_snapshot_free_to_node(child_snapshot);

  gboolean spot = tab->widgets.scrolled_window &&
                  (tab_popover_open(tab) || (tab->undercover.undercover_pointer_inside && window_active(widget)));
  graphene_point_t at;
  if (spot) {
    graphene_point_t from = GRAPHENE_POINT_INIT((float)tab->undercover.undercover_pointer_x, (float)tab->undercover.undercover_pointer_y);
    // The pointer is held in scrolled-window coordinates; when it cannot be converted, no spot is
    // drawn.
    spot = gtk_widget_compute_point(tab->widgets.scrolled_window, widget, &from, &at);
  }
  if (!spot) {
    append_blurred(bin, snapshot, node, &bounds);
  } else {
    // The clip keeps the spot from spilling past the visible bounds.
    gtk_snapshot_push_clip(snapshot, &bounds);
    append_blurred(bin, snapshot, node, &bounds);
    if (node)
      append_spot(snapshot, node, &tab->undercover, at.x, at.y, &bounds);
    gtk_snapshot_pop(snapshot);
  }
  // Drops only this draw's reference; append_blurred holds its own when it caches the node.
  if (node)
    gsk_render_node_unref(node);
}

static void undercover_bin_dispose(GObject *object)
{
  UndercoverBin *bin = LARK_UNDERCOVER_BIN(object);
  drop_cache(bin);
  GtkWidget *child;
  // Every child is unparented, not just the first.
  while ((child = gtk_widget_get_first_child(GTK_WIDGET(bin))))
    gtk_widget_unparent(child);
  G_OBJECT_CLASS(undercover_bin_parent_class)->dispose(object);
}

static void undercover_bin_class_init(UndercoverBinClass *klass)
{
  G_OBJECT_CLASS(klass)->dispose = undercover_bin_dispose;
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->snapshot = undercover_bin_snapshot;
  // The bin layout gives the child the bin's full size.
  gtk_widget_class_set_layout_manager_type(widget_class, GTK_TYPE_BIN_LAYOUT);
}

static void undercover_bin_init(UndercoverBin *bin)
{
  (void)bin;
}

static void undercover_on_adjustment_changed(UndercoverBin *bin)
{
  // With undercover off the child draws itself, so scrolling needs no redraw of the bin.
  if (bin->tab && bin->tab->undercover.undercover_on)
    gtk_widget_queue_draw(GTK_WIDGET(bin));
}

static void on_adjustment_value(GtkAdjustment *adjustment, gpointer bin)
{
  (void)adjustment;
  undercover_on_adjustment_changed(LARK_UNDERCOVER_BIN(bin));
}

static void on_adjustment_page_size(GObject *adjustment, GParamSpec *pspec, gpointer bin)
{
  (void)adjustment;
  (void)pspec;
  undercover_on_adjustment_changed(LARK_UNDERCOVER_BIN(bin));
}

GtkWidget *undercover_bin_new(DocTab *tab, GtkWidget *child)
{
  UndercoverBin *bin = LARK_UNDERCOVER_BIN(g_object_new(undercover_bin_get_type(), NULL));
  bin->tab = tab;
  gtk_widget_set_parent(child, GTK_WIDGET(bin));
  if (tab->widgets.scrolled_window) {
    GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window);
    GtkAdjustment *adjustments[] = { gtk_scrolled_window_get_vadjustment(sw),
                                     gtk_scrolled_window_get_hadjustment(sw) };
    for (GtkAdjustment *adj : adjustments) {
      // Connected with the bin as object, so GObject disconnects the handlers when the bin is
      // finalized.
      g_signal_connect_object(adj, "value-changed", G_CALLBACK(on_adjustment_value), bin, G_CONNECT_DEFAULT);
      g_signal_connect_object(adj, "notify::page-size", G_CALLBACK(on_adjustment_page_size), bin,
                              G_CONNECT_DEFAULT);
    }
  }
  return GTK_WIDGET(bin);
}

void undercover_queue_draw(TabUndercover *undercover)
{
  if (undercover->undercover_bin)
    gtk_widget_queue_draw(undercover->undercover_bin);
}

static void on_popover_closed(GtkPopover *popover, gpointer undercover)
{
  (void)popover;
  // A closed popover may end a spot held open by tab_popover_open, so the bin redraws.
  undercover_queue_draw((TabUndercover *)undercover);
}

void undercover_redraw_on_close(GtkWidget *popover, TabUndercover *undercover)
{
  g_signal_connect(popover, "closed", G_CALLBACK(on_popover_closed), undercover);
}

void undercover_detach_tab(GtkWidget *bin)
{
  // With tab NULL the next draw shows the child plainly; the type check lets any widget or NULL be
  // passed.
  if (bin && LARK_IS_UNDERCOVER_BIN(bin)) {
    LARK_UNDERCOVER_BIN(bin)->tab = NULL;
    drop_cache(LARK_UNDERCOVER_BIN(bin));
  }
}
