#include "app/window/x11_image_pool.h"

#ifdef GDK_WINDOWING_X11
#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>
#endif

// cairo draws a frame for X11 into images in shared memory, taken from a
// pool it maps when one is needed and unmaps as soon as none of its images
// is left. A frame frees all of its images, so the next one mapped a fresh
// pool and faulted in every page it drew: a tab switch while documents
// opened took 50 to 70 ms instead of 30. One image kept for the process's
// life keeps its pool mapped.
//
// cairo sizes a new pool at eight times the power of two above the image
// that asked for it. An image a quarter of the monitor's (rounded up to a
// power of two) thus gets a pool that still holds three images as large as
// the monitor beside it, and costs only its own pages.
void x11_image_pool_keep(GtkWidget *window)
{
#ifdef GDK_WINDOWING_X11
  static cairo_surface_t *keeper;
  GdkDisplay *display = gtk_widget_get_display(window);
  GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (keeper || !GDK_IS_X11_DISPLAY(display) || !surface ||
      !GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(GTK_NATIVE(window))))
    return;
  GdkMonitor *monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (!monitor)
    return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  size_t stride = (size_t)area.width * scale * 4;
  size_t frame_bytes = stride * area.height * scale;
  size_t block = 1;
  while (block <= frame_bytes)
    block <<= 1;
  int rows = (int)(block / 4 / stride) + 1;
  // GDK's X11 calls are deprecated with its X11 backend, and they are the
  // only way to the display cairo draws the window on.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  Display *xdisplay = gdk_x11_display_get_xdisplay(display);
  Window xwindow = gdk_x11_surface_get_xid(surface);
  G_GNUC_END_IGNORE_DEPRECATIONS
  cairo_surface_t *target =
      cairo_xlib_surface_create(xdisplay, xwindow, DefaultVisual(xdisplay, DefaultScreen(xdisplay)), 1, 1);
  keeper = cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, area.width * scale, rows);
  cairo_surface_destroy(target);
#else
  (void)window;
#endif
}
