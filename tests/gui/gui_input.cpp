#include "gui/gui_input.h"

#include <dlfcn.h>
#include <glib-unix.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

// The X11 backend's accessors are deprecated, yet they are the only way to
// the X window that the test extension needs.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The three calls of libXtst used here; the library is loaded at run time
// because only its shared object is installed.
typedef int (*FakeMotion)(Display *, int screen, int x, int y, unsigned long delay);
typedef int (*FakeButton)(Display *, unsigned button, Bool is_press, unsigned long delay);
typedef int (*FakeKey)(Display *, unsigned keycode, Bool is_press, unsigned long delay);

struct Xtst {
  FakeMotion motion = nullptr;
  FakeButton button = nullptr;
  FakeKey key = nullptr;
};

const Xtst &xtst(void)
{
  static Xtst x;
  static bool loaded;
  if (!loaded) {
    loaded = true;
    if (void *lib = dlopen("libXtst.so.6", RTLD_NOW)) {
      x.motion = (FakeMotion)dlsym(lib, "XTestFakeMotionEvent");
      x.button = (FakeButton)dlsym(lib, "XTestFakeButtonEvent");
      x.key = (FakeKey)dlsym(lib, "XTestFakeKeyEvent");
    }
  }
  return x;
}

Display *x_display(void)
{
  GdkDisplay *display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// Once XSync returns the server has handled the fake event, and the events it
// sent back wait in this connection's queue: the next turn of the main loop
// dispatches them, however slowly a loaded server would have got to them.
void deliver(Display *dpy)
{
  XSync(dpy, False);
}

}  // namespace

bool gui_input_available(void)
{
  return x_display() && xtst().motion && xtst().button && xtst().key;
}

void gui_pointer_move(GtkWidget *widget, double x, double y)
{
  GtkNative *native = gtk_widget_get_native(widget);
  graphene_point_t in = GRAPHENE_POINT_INIT((float)x, (float)y), out;
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &in, &out))
    return;
  double sx, sy;
  gtk_native_get_surface_transform(native, &sx, &sy);
  Display *dpy = x_display();
  Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
  int rx, ry;
  Window child;
  XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), (int)(out.x + sx), (int)(out.y + sy), &rx,
                        &ry, &child);
  xtst().motion(dpy, -1, rx, ry, 0);
  deliver(dpy);
}

void gui_button(unsigned button, bool press)
{
  Display *dpy = x_display();
  xtst().button(dpy, button, press, 0);
  deliver(dpy);
}

void gui_key(guint keyval, bool press)
{
  Display *dpy = x_display();
  xtst().key(dpy, XKeysymToKeycode(dpy, keyval), press, 0);
  deliver(dpy);
}

void gui_window_focus(GtkWidget *window)
{
  Display *dpy = x_display();
  Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
  deliver(dpy);
}

std::vector<uint32_t> gui_screen_pixels(GtkWidget *widget, int *width, int *height)
{
  std::vector<uint32_t> pixels;
  *width = *height = 0;
  Display *dpy = x_display();
  GtkNative *native = gtk_widget_get_native(widget);
  graphene_rect_t r;
  if (!dpy || !native || !gtk_widget_compute_bounds(widget, GTK_WIDGET(native), &r))
    return pixels;
  double sx, sy;
  gtk_native_get_surface_transform(native, &sx, &sy);
  int w = (int)r.size.width, h = (int)r.size.height;
  if (w <= 0 || h <= 0)
    return pixels;
  Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
  XSync(dpy, False);
  XImage *image = XGetImage(dpy, xid, (int)(r.origin.x + sx), (int)(r.origin.y + sy), (unsigned)w,
                            (unsigned)h, AllPlanes, ZPixmap);
  if (!image)
    return pixels;
  pixels.resize((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      pixels[(size_t)y * w + x] = (uint32_t)XGetPixel(image, x, y) & 0xffffff;
  XDestroyImage(image);
  *width = w;
  *height = h;
  return pixels;
}

namespace {

Display *wm_display;

void grant_state_request(const XClientMessageEvent *msg)
{
  Atom state = XInternAtom(wm_display, "_NET_WM_STATE", False);
  Atom fullscreen = XInternAtom(wm_display, "_NET_WM_STATE_FULLSCREEN", False);
  if (msg->message_type != state || (Atom)msg->data.l[1] != fullscreen)
    return;
  // The state now: fullscreen or nothing, the only state asked for here.
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char *data = NULL;
  bool on = false;
  if (XGetWindowProperty(wm_display, msg->window, state, 0, 32, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success && data) {
    for (unsigned long i = 0; i < count; i++)
      on = on || ((Atom *)data)[i] == fullscreen;
    XFree(data);
  }
  long action = msg->data.l[0];   // 0 remove, 1 add, 2 toggle
  on = action == 2 ? !on : action == 1;
  XChangeProperty(wm_display, msg->window, state, XA_ATOM, 32, PropModeReplace,
                  (const unsigned char *)&fullscreen, on ? 1 : 0);
  XFlush(wm_display);
}

gboolean on_wm_event(int fd, GIOCondition condition, gpointer data)
{
  (void)fd;
  (void)condition;
  (void)data;
  while (XPending(wm_display)) {
    XEvent event;
    XNextEvent(wm_display, &event);
    if (event.type == ClientMessage)
      grant_state_request(&event.xclient);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void gui_window_manager_start(void)
{
  Display *dpy = x_display();
  if (wm_display || !dpy)
    return;
  wm_display = XOpenDisplay(DisplayString(dpy));
  if (!wm_display)
    return;
  XSelectInput(wm_display, DefaultRootWindow(wm_display), SubstructureNotifyMask);
  XFlush(wm_display);
  g_unix_fd_add(ConnectionNumber(wm_display), G_IO_IN, on_wm_event, NULL);
}
