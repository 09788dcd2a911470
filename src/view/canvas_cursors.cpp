/*
 * Builds the page canvas's cursors. Named cursors come straight from the toolkit. The rotate and
 * eraser cursors are painted with cairo onto a 32 x 32 ARGB32 surface, copied into a GdkTexture
 * and wrapped in a texture cursor that has a named fallback. canvas_cursor_new builds each painted
 * cursor on its first request, keeps it in a static, and hands out a new reference on every call,
 * so the caller unrefs what it gets. The eraser starts from a 24 x 24 icon resource, which is
 * converted to premultiplied alpha and given a white outline.
 */
#include "view/canvas_cursors.h"

#include <math.h>

#define CURSOR_SIZE 32
#define ERASER_ICON_RESOURCE "/org/tessaloom/icons/scalable/actions/annot-eraser-symbolic.svg"

static GdkTexture *texture_from_surface(cairo_surface_t *surface)
{
  // Flushing pushes pending cairo drawing into the pixel data before it is copied; g_bytes_new
  // copies it, so the caller may destroy the surface afterwards.
  cairo_surface_flush(surface);
  int w = cairo_image_surface_get_width(surface);
  int h = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  // Each row is `stride` bytes including padding, so the buffer is stride × height bytes, and the
  // same stride is passed to the texture.
  GBytes *bytes = g_bytes_new(cairo_image_surface_get_data(surface), (gsize)stride * h);
  // Cairo's ARGB32 is premultiplied and native-endian, which is GDK's default format.
  GdkTexture *texture = gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, bytes, stride);
  g_bytes_unref(bytes);
  return texture;
}

static GdkCursor *cursor_from_surface(cairo_surface_t *surface, int hot_x, int hot_y,
                                      const char *fallback_name)
{
  GdkTexture *texture = texture_from_surface(surface);
  // The fallback is used where texture cursors cannot be shown; the new cursor holds its own
  // references, so both local ones are released.
  GdkCursor *fallback = gdk_cursor_new_from_name(fallback_name, NULL);
  GdkCursor *cursor = gdk_cursor_new_from_texture(texture, hot_x, hot_y, fallback);
  g_object_unref(fallback);
  g_object_unref(texture);
  return cursor;
}

/* ---- rotate: an open circle with two arrow heads and a centre dot ---- */

static void arrow_head_path(cairo_t *cr, double at_angle, double turn)
{
  // The tip sits on the radius-11 circle around the centre (16, 16) at `at_angle`, and the head
  // points along `turn`. The base is 5 px back from the tip, with its corners 3.2 px to either
  // side along the perpendicular (-dy, dx). With turn 0, the corners are (tip_x - 5, tip_y ± 3.2).
  double tip_x = 16 + 11 * cos(at_angle), tip_y = 16 + 11 * sin(at_angle);
  double dx = cos(turn), dy = sin(turn);
  double base_x = tip_x - 5 * dx, base_y = tip_y - 5 * dy;
  cairo_move_to(cr, tip_x, tip_y);
  cairo_line_to(cr, base_x - 3.2 * dy, base_y + 3.2 * dx);
  cairo_line_to(cr, base_x + 3.2 * dy, base_y - 3.2 * dx);
  cairo_close_path(cr);
}

static void rotate_marks_path(cairo_t *cr)
{
  cairo_new_path(cr);
  arrow_head_path(cr, 7.365289443416071, 8.936085770210967);
  arrow_head_path(cr, 2.059488517353309, 0.4886921905584125);
  // A fresh sub-path keeps the dot from being joined to the last arrow head by a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 16, 16, 1.7, 0, 2 * G_PI);
  cairo_close_path(cr);
}

static void rotate_arc_path(cairo_t *cr)
{
  cairo_new_path(cr);
  // The arc runs from about 2.514 to 6.911 radians, 4.397 in all, which leaves a gap in the
  // circle.
  cairo_arc(cr, 16, 16, 11, 2.5140339718987637, 6.910743988870617);
}

GdkCursor *rotate_cursor_build(void)
{
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, CURSOR_SIZE, CURSOR_SIZE);
  cairo_t *cr = cairo_create(surface);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  // A white halo first, so the dark marks read on any page.
  cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
  // The halo arc is 4.4 wide under the dark 2-wide arc, so 1.2 px of white shows on each side of
  // it.
  rotate_arc_path(cr);
  cairo_set_line_width(cr, 4.4);
  cairo_stroke(cr);
  rotate_marks_path(cr);
  cairo_set_line_width(cr, 2.4);
  // Stroking and then filling the same path enlarges the arrow heads and the dot by 1.2 px all
  // round, so the later dark fill has white around it.
  cairo_stroke_preserve(cr);
  cairo_fill(cr);

  cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 1);
  rotate_arc_path(cr);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  // The dark marks are only filled, not stroked, so they stay inside their halo.
  rotate_marks_path(cr);
  cairo_fill(cr);

  cairo_destroy(cr);
  // The hotspot is the circle's centre.
  GdkCursor *cursor = cursor_from_surface(surface, 16, 16, "all-scroll");
  cairo_surface_destroy(surface);
  return cursor;
}

/* ---- eraser: the eraser icon with a one-pixel white halo ---- */

// The pixbuf's straight RGBA as a premultiplied cairo surface.
static cairo_surface_t *surface_from_pixbuf(GdkPixbuf *pixbuf)
{
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  gboolean alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  int src_stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8 *src = gdk_pixbuf_read_pixels(pixbuf);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // The data is written directly, so pending drawing is flushed first and mark_dirty tells cairo
  // about the change afterwards.
  cairo_surface_flush(surface);
  guint8 *dst = cairo_image_surface_get_data(surface);
  int dst_stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; y++) {
    const guint8 *s = src + (gsize)y * src_stride;
    guint32 *d = (guint32 *)(dst + (gsize)y * dst_stride);
    for (int x = 0; x < w; x++, s += channels) {
      // A pixbuf without alpha counts as opaque, so its colours pass through unchanged.
      guint32 a = alpha ? s[3] : 255;
      // Premultiplies with rounding: for a = 128 and red 255, (255·128 + 127) / 255 = 128.
      guint32 r = (s[0] * a + 127) / 255, g = (s[1] * a + 127) / 255, b = (s[2] * a + 127) / 255;
      // Packed as a native-endian 32-bit word, which is the layout ARGB32 uses.
      d[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

GdkCursor *eraser_cursor_build(GdkPixbuf *icon)
{
  if (!icon)
    return gdk_cursor_new_from_name("crosshair", NULL);
  cairo_surface_t *shape = surface_from_pixbuf(icon);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, CURSOR_SIZE, CURSOR_SIZE);
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Masking white through the icon at the eight one-pixel offsets around (4, 4) leaves a one-pixel
  // outline wherever the icon has alpha; the icon itself is then painted over the middle.
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++)
      if (dx || dy)
        cairo_mask_surface(cr, shape, 4 + dx, 4 + dy);
  cairo_set_source_surface(cr, shape, 4, 4);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(shape);
  // (10, 22) on the cursor is (6, 18) inside the icon, which sits at (4, 4).
  GdkCursor *cursor = cursor_from_surface(surface, 10, 22, "crosshair");
  cairo_surface_destroy(surface);
  return cursor;
}

static GdkCursor *eraser_cursor_load(void)
{
  // Errors are not collected, so a failed load only gives NULL, and eraser_cursor_build then
  // returns the crosshair.
  GdkPixbuf *icon = gdk_pixbuf_new_from_resource_at_scale(ERASER_ICON_RESOURCE, 24, 24, FALSE, NULL);
  GdkCursor *cursor = eraser_cursor_build(icon);
  if (icon)
    g_object_unref(icon);
  return cursor;
}

GdkCursor *canvas_cursor_new(const char *name)
{
  // Each painted cursor is built at most once and kept for the life of the process.
  static GdkCursor *rotate, *eraser;
  if (g_strcmp0(name, "rotate") == 0) {
    if (!rotate)
      rotate = rotate_cursor_build();
    return (GdkCursor *)g_object_ref(rotate);
  }
  if (g_strcmp0(name, "eraser") == 0) {
    if (!eraser)
      eraser = eraser_cursor_load();
    return (GdkCursor *)g_object_ref(eraser);
  }
  // Every other name goes to the toolkit unchanged.
  return gdk_cursor_new_from_name(name, NULL);
}
