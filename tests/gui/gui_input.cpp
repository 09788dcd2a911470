#include "gui/gui_input.h"

#include <dlfcn.h>
#include <glib-unix.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#include <math.h>

#include "gui/gui_harness.h"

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

// The event GTK is to handle for the input just sent, before the test goes on.
struct Awaited {
  GdkEventType type;
  guint detail;           // the button or key code
  int root_x, root_y;     // where a pointer move goes, in device pixels
  bool seen;
};
Awaited awaited;

bool at_root_point(GdkSurface *surface, GdkEvent *event)
{
  double x, y;
  if (!GDK_IS_X11_SURFACE(surface) || !gdk_event_get_position(event, &x, &y))
    return false;
  int scale = gdk_surface_get_scale_factor(surface);
  Display *dpy = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  int rx, ry;
  Window child;
  XTranslateCoordinates(dpy, gdk_x11_surface_get_xid(surface), DefaultRootWindow(dpy), 0, 0, &rx, &ry,
                        &child);
  return fabs(rx + x * scale - awaited.root_x) < 0.5 && fabs(ry + y * scale - awaited.root_y) < 0.5;
}

// Sees every event GDK hands to a surface, before GTK handles it; once the
// main loop turn that emitted it returns, GTK is done with it. While a drag
// and drop runs, the drag takes the pointer's events itself and the window
// under the pointer learns of them as drag events: a move as a drag motion,
// the release as the drop, Escape as the drag leaving.
gboolean on_surface_event(GSignalInvocationHint *hint, guint n_values, const GValue *values, gpointer data)
{
  (void)hint;
  (void)data;
  if (n_values < 2 || awaited.seen)
    return TRUE;
  GdkSurface *surface = GDK_SURFACE(g_value_get_object(&values[0]));
  GdkEvent *event = (GdkEvent *)g_value_get_pointer(&values[1]);
  GdkEventType type = gdk_event_get_event_type(event);
  switch (awaited.type) {
  case GDK_MOTION_NOTIFY:
    awaited.seen = (type == GDK_MOTION_NOTIFY || type == GDK_ENTER_NOTIFY || type == GDK_DRAG_ENTER ||
                    type == GDK_DRAG_MOTION) && at_root_point(surface, event);
    break;
  case GDK_BUTTON_PRESS:
    awaited.seen = type == GDK_BUTTON_PRESS && gdk_button_event_get_button(event) == awaited.detail;
    break;
  case GDK_BUTTON_RELEASE:
    awaited.seen = (type == GDK_BUTTON_RELEASE && gdk_button_event_get_button(event) == awaited.detail) ||
                   type == GDK_DROP_START;
    break;
  case GDK_KEY_PRESS:
  case GDK_KEY_RELEASE:
    awaited.seen = (type == awaited.type && gdk_key_event_get_keycode(event) == awaited.detail) ||
                   (awaited.type == GDK_KEY_PRESS && type == GDK_DRAG_LEAVE);
    break;
  case GDK_SCROLL:
    awaited.seen = type == GDK_SCROLL;
    break;
  default:
    break;
  }
  return TRUE;
}

void watch_surface_events(void)
{
  static gulong hook;
  if (!hook)
    hook = g_signal_add_emission_hook(g_signal_lookup("event", GDK_TYPE_SURFACE), 0, on_surface_event,
                                      NULL, NULL);
}

// Whether the pointer is over a window of this process, which then gets the
// input (the desktop beside it gets it otherwise, and this process nothing).
bool pointer_over_us(Display *dpy)
{
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  return XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask) && child &&
         gdk_x11_surface_lookup_for_display(gdk_display_get_default(), child);
}

// Sends the fake event and returns once GTK has handled what it brought:
// XSync makes the server take it and queue its events on this connection,
// then the main loop turns until the awaited one has been dispatched, however
// slowly a loaded server or a frame held it back.
template <typename Send> void deliver(Display *dpy, Awaited want, Send send)
{
  watch_surface_events();
  awaited = want;
  awaited.seen = false;
  send();
  XSync(dpy, False);
  if (pointer_over_us(dpy))
    gui_wait([] { return awaited.seen; }, 10000);
  awaited = Awaited{};
}

}  // namespace

bool gui_input_available(void)
{
  return x_display() && xtst().motion && xtst().button && xtst().key;
}

// Where a point of `widget` is on the screen, in device pixels.
static bool root_point(Display *dpy, GtkWidget *widget, double x, double y, int *rx, int *ry)
{
  GtkNative *native = gtk_widget_get_native(widget);
  graphene_point_t in = GRAPHENE_POINT_INIT((float)x, (float)y), out;
  if (!native || !gtk_widget_compute_point(widget, GTK_WIDGET(native), &in, &out))
    return false;
  double sx, sy;
  gtk_native_get_surface_transform(native, &sx, &sy);
  Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
  Window child;
  XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), (int)(out.x + sx), (int)(out.y + sy), rx, ry, &child);
  return true;
}

void gui_pointer_move(GtkWidget *widget, double x, double y)
{
  // A window or popover just shown may still be taking its place as its
  // first frames are drawn: the pointer goes to the point once a frame
  // leaves it where the frame before did.
  Display *dpy = x_display();
  int rx, ry, before_x, before_y;
  gui_drawn(widget);
  if (!root_point(dpy, widget, x, y, &rx, &ry))
    return;
  for (int frame = 0; frame < 20; frame++) {
    before_x = rx;
    before_y = ry;
    gui_drawn(widget);
    if (!root_point(dpy, widget, x, y, &rx, &ry))
      return;
    if (rx == before_x && ry == before_y)
      break;
  }
  Window child;
  // A move to where the pointer already is brings no event, and the window
  // may have changed under it since the last one: the pointer comes back
  // from a pixel aside, as a hand on the mouse would, so the window learns
  // what is under it now.
  Window root_return;
  int px, py, wx, wy;
  unsigned mask;
  if (XQueryPointer(dpy, DefaultRootWindow(dpy), &root_return, &child, &px, &py, &wx, &wy, &mask) && px == rx &&
      py == ry)
    deliver(dpy, Awaited{ GDK_MOTION_NOTIFY, 0, rx + 1, ry, false }, [&] { xtst().motion(dpy, -1, rx + 1, ry, 0); });
  deliver(dpy, Awaited{ GDK_MOTION_NOTIFY, 0, rx, ry, false }, [&] { xtst().motion(dpy, -1, rx, ry, 0); });
}

void gui_button(unsigned button, bool press)
{
  Display *dpy = x_display();
  // The wheel's buttons come as scroll events, and their releases as nothing.
  bool wheel = button >= 4 && button <= 7;
  if (wheel && !press) {
    xtst().button(dpy, button, press, 0);
    XSync(dpy, False);
    return;
  }
  GdkEventType type = wheel ? GDK_SCROLL : press ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE;
  deliver(dpy, Awaited{ type, button, 0, 0, false }, [&] { xtst().button(dpy, button, press, 0); });
}

void gui_key(guint keyval, bool press)
{
  Display *dpy = x_display();
  unsigned code = XKeysymToKeycode(dpy, keyval);
  if (!code)   // not on the keyboard: nothing to send
    return;
  deliver(dpy, Awaited{ press ? GDK_KEY_PRESS : GDK_KEY_RELEASE, code, 0, 0, false },
          [&] { xtst().key(dpy, code, press, 0); });
}

void gui_window_focus(GtkWidget *window)
{
  Display *dpy = x_display();
  Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
  XSync(dpy, False);
  gui_wait([window] { return !GTK_IS_WINDOW(window) || gtk_window_is_active(GTK_WINDOW(window)); });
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
