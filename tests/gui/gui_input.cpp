#include "gui/gui_input.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <glib-unix.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#include <math.h>
#include <string.h>

#include <set>
#include <sstream>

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

// Input that no window of ours is told of, and no drag answers.
const GdkEventType NOTHING_TOLD = GDK_EVENT_LAST;

// What GTK is to do with the input just sent before the test goes on.
struct Awaited {
  GdkEventType type;      // the event a window is to handle, or NOTHING_TOLD
  guint detail;           // the button or key code
  int root_x, root_y;     // where a pointer move goes, in device pixels
  bool drag_end;          // the drag under way is to be dropped or cancelled instead
  bool seen;
};
Awaited awaited;

// The drag and drop under way, from its start to its drop or cancel. It
// takes the pointer from every window meanwhile, so no window sees its
// moves and its release as they are: the window of ours under the pointer
// learns of a move as a drag entering, moving or leaving, a window of anyone
// else or the desktop tells this process nothing, and the release drops or
// cancels. The keys still go to the window with the focus.
struct DragWatch {
  GdkDrag *drag;       // held while it runs
  bool over_us;        // its last position went to a window of ours
  GdkSurface *icon;    // the icon of the last drag, until it has gone
};
DragWatch drag_watch;

// Once an event never came, the test has failed; its further input is sent
// without waiting, so a lost drag or window cannot keep it for minutes.
const testing::TestInfo *lost_in;

bool input_lost(void)
{
  return lost_in && lost_in == testing::UnitTest::GetInstance()->current_test_info();
}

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

// The drag has taken the release awaited and let the pointer go: it dropped
// or cancelled.
void drag_over(GdkDrag *drag)
{
  g_signal_handlers_disconnect_by_data(drag, &drag_watch);
  if (drag != drag_watch.drag)
    return;
  g_set_object(&drag_watch.icon, gdk_drag_get_drag_surface(drag));
  g_clear_object(&drag_watch.drag);
  if (awaited.drag_end)
    awaited.seen = true;
}

void on_drag_cancel(GdkDrag *drag, GdkDragCancelReason reason, gpointer data)
{
  (void)reason;
  (void)data;
  drag_over(drag);
}

void on_drop_performed(GdkDrag *drag, gpointer data)
{
  (void)data;
  drag_over(drag);
}

gboolean on_drag_begin(GSignalInvocationHint *hint, guint n_values, const GValue *values, gpointer data)
{
  (void)hint;
  (void)data;
  if (n_values < 2)
    return TRUE;
  if (drag_watch.drag)
    drag_over(drag_watch.drag);
  drag_watch.drag = GDK_DRAG(g_value_dup_object(&values[1]));
  drag_watch.over_us = false;
  g_signal_connect(drag_watch.drag, "cancel", G_CALLBACK(on_drag_cancel), &drag_watch);
  g_signal_connect(drag_watch.drag, "drop-performed", G_CALLBACK(on_drop_performed), &drag_watch);
  return TRUE;
}

// Sees every event GDK hands to a surface, before GTK handles it; once the
// main loop turn that emitted it returns, GTK is done with it.
gboolean on_surface_event(GSignalInvocationHint *hint, guint n_values, const GValue *values, gpointer data)
{
  (void)hint;
  (void)data;
  if (n_values < 2)
    return TRUE;
  GdkSurface *surface = GDK_SURFACE(g_value_get_object(&values[0]));
  GdkEvent *event = (GdkEvent *)g_value_get_pointer(&values[1]);
  GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_DRAG_ENTER || type == GDK_DRAG_MOTION)
    drag_watch.over_us = true;
  else if (type == GDK_DRAG_LEAVE || type == GDK_DROP_START)
    drag_watch.over_us = false;
  if (awaited.seen || awaited.drag_end)
    return TRUE;
  switch (awaited.type) {
  case GDK_MOTION_NOTIFY:
    awaited.seen = (type == GDK_MOTION_NOTIFY || type == GDK_ENTER_NOTIFY) && at_root_point(surface, event);
    break;
  case GDK_DRAG_MOTION:
    // A drag's first position over a window comes as its entering, which
    // carries no position.
    awaited.seen = type == GDK_DRAG_ENTER || (type == GDK_DRAG_MOTION && at_root_point(surface, event));
    break;
  case GDK_DRAG_LEAVE:
    awaited.seen = type == GDK_DRAG_LEAVE;
    break;
  case GDK_BUTTON_PRESS:
  case GDK_BUTTON_RELEASE:
    awaited.seen = type == awaited.type && gdk_button_event_get_button(event) == awaited.detail;
    break;
  case GDK_KEY_PRESS:
  case GDK_KEY_RELEASE:
    awaited.seen = type == awaited.type && gdk_key_event_get_keycode(event) == awaited.detail;
    break;
  case GDK_SCROLL:
    awaited.seen = type == GDK_SCROLL;
    break;
  default:
    break;
  }
  return TRUE;
}

void watch_events(void)
{
  static bool watching;
  if (watching)
    return;
  watching = true;
  g_signal_add_emission_hook(g_signal_lookup("event", GDK_TYPE_SURFACE), 0, on_surface_event, NULL, NULL);
  // Signals are installed with their class.
  g_type_class_ref(GTK_TYPE_DRAG_SOURCE);
  g_signal_add_emission_hook(g_signal_lookup("drag-begin", GTK_TYPE_DRAG_SOURCE), 0, on_drag_begin, NULL, NULL);
}

// The window of ours that a drag at this point of the screen takes its
// positions to, or NULL: the topmost shown window there, looked for past the
// drag's icon as the drag looks, when it says it takes drops (the drag and
// drop protocol's mark).
GdkSurface *drop_window_at(Display *dpy, int rx, int ry)
{
  Window root = DefaultRootWindow(dpy), parent, *children = NULL;
  unsigned count = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &count))
    return NULL;
  GdkDisplay *display = gdk_display_get_default();
  GdkSurface *found = NULL;
  Window hit = None;
  for (unsigned i = count; i-- > 0 && !hit;) {   // the top first
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || rx < a.x || ry < a.y ||
        rx >= a.x + a.width + 2 * a.border_width || ry >= a.y + a.height + 2 * a.border_width)
      continue;
    GdkSurface *surface = gdk_x11_surface_lookup_for_display(display, children[i]);
    if (surface && GDK_IS_DRAG_SURFACE(surface))
      continue;
    hit = children[i];
    found = surface;
  }
  if (children)
    XFree(children);
  if (!found)
    return NULL;
  Atom aware = XInternAtom(dpy, "XdndAware", False), type = None;
  int format;
  unsigned long items = 0, after;
  unsigned char *data = NULL;
  XGetWindowProperty(dpy, hit, aware, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data);
  if (data)
    XFree(data);
  return type != None ? found : NULL;
}

// What GTK does with a pointer move to a point of the screen.
Awaited move_to(Display *dpy, int rx, int ry)
{
  if (!drag_watch.drag)
    return Awaited{ GDK_MOTION_NOTIFY, 0, rx, ry, false, false };
  if (drop_window_at(dpy, rx, ry))
    return Awaited{ GDK_DRAG_MOTION, 0, rx, ry, false, false };
  return Awaited{ drag_watch.over_us ? GDK_DRAG_LEAVE : NOTHING_TOLD, 0, rx, ry, false, false };
}

const char *input_name(const Awaited &want)
{
  if (want.drag_end)
    return "the drag's drop or cancel";
  switch (want.type) {
  case GDK_MOTION_NOTIFY: return "a pointer move";
  case GDK_DRAG_MOTION: return "a drag's move into or over a window";
  case GDK_DRAG_LEAVE: return "a drag leaving the window";
  case GDK_BUTTON_PRESS: return "a button press";
  case GDK_BUTTON_RELEASE: return "a button release";
  case GDK_KEY_PRESS: return "a key press";
  case GDK_KEY_RELEASE: return "a key release";
  case GDK_SCROLL: return "a wheel notch";
  default: return "an event";
  }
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

// Whether the keys go to a window of this process: the one with the focus,
// or the one under the pointer when the focus is the whole screen's (as it
// is with no window manager, or once a focused window has gone).
bool keys_to_us(Display *dpy)
{
  Window focus;
  int revert;
  XGetInputFocus(dpy, &focus, &revert);
  if (focus == PointerRoot || focus == DefaultRootWindow(dpy))
    return pointer_over_us(dpy);
  return focus != None && gdk_x11_surface_lookup_for_display(gdk_display_get_default(), focus);
}

// Sends the fake event and returns once GTK has handled what it brought:
// XSync makes the server take it and queue its events on this connection,
// then the main loop turns until the awaited event has been dispatched,
// however slowly a loaded server or a frame held it back. Input that nothing
// of ours is told of (a drag's move over the desktop) is not waited for:
// GTK handles it before the next input, which is.
template <typename Send> void deliver(Display *dpy, Awaited want, Send send)
{
  watch_events();
  // A cancelled drag's icon flies back to where the drag began, and takes
  // the pointer's input on its way.
  if (drag_watch.icon && !input_lost() &&
      !wait_for_event("the last drag's icon gone from the screen",
                      [] { return !gdk_surface_get_mapped(drag_watch.icon); }))
    lost_in = testing::UnitTest::GetInstance()->current_test_info();
  g_clear_object(&drag_watch.icon);
  awaited = want;
  awaited.seen = false;
  send();
  XSync(dpy, False);
  bool to_drag = want.drag_end || want.type == GDK_DRAG_MOTION || want.type == GDK_DRAG_LEAVE;
  bool key = want.type == GDK_KEY_PRESS || want.type == GDK_KEY_RELEASE;
  bool to_us = to_drag || (key ? keys_to_us(dpy) : pointer_over_us(dpy));
  if (want.type != NOTHING_TOLD && !input_lost() && to_us) {
    std::ostringstream what;
    what << "GTK handling " << input_name(want) << " (at " << want.root_x << "," << want.root_y
         << ", button or key code " << want.detail << ")";
    if (!wait_for_event(what.str(), [] { return awaited.seen; }))
      lost_in = testing::UnitTest::GetInstance()->current_test_info();
  }
  awaited = Awaited{};
}

// The buttons and keys pressed and not yet released, by the tests' input.
std::set<unsigned> held_buttons;
std::set<guint> held_keys;

}  // namespace

bool gui_input_available(void)
{
  return x_display() && xtst().motion && xtst().button && xtst().key;
}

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

bool gui_screen_point(GtkWidget *widget, double x, double y, int *rx, int *ry)
{
  Display *dpy = x_display();
  return dpy && root_point(dpy, widget, x, y, rx, ry);
}

void gui_pointer_move(GtkWidget *widget, double x, double y)
{
  // A window or popover just shown may still be taking its place as its
  // first frames are drawn: the pointer goes to the point once a frame
  // leaves it where the frame before did.
  Display *dpy = x_display();
  int rx, ry, before_x, before_y;
  if (!gui_drawn(widget) || !root_point(dpy, widget, x, y, &rx, &ry))
    return;
  for (int frame = 0; frame < 20; frame++) {
    before_x = rx;
    before_y = ry;
    if (!gui_drawn(widget) || !root_point(dpy, widget, x, y, &rx, &ry))
      return;
    if (rx == before_x && ry == before_y)
      break;
  }
  if (rx < 0 || ry < 0 || rx >= DisplayWidth(dpy, DefaultScreen(dpy)) || ry >= DisplayHeight(dpy, DefaultScreen(dpy))) {
    ADD_FAILURE() << "the pointer cannot go to " << x << "," << y << " of the " << G_OBJECT_TYPE_NAME(widget)
                  << ": it is off the screen, at " << rx << "," << ry;
    return;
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
    deliver(dpy, move_to(dpy, rx + 1, ry), [&] { xtst().motion(dpy, -1, rx + 1, ry, 0); });
  deliver(dpy, move_to(dpy, rx, ry), [&] { xtst().motion(dpy, -1, rx, ry, 0); });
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
  if (press)
    held_buttons.insert(button);
  else
    held_buttons.erase(button);
  GdkEventType type = wheel ? GDK_SCROLL : press ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE;
  // A drag under way takes the release and drops or cancels.
  bool ends_drag = drag_watch.drag && type == GDK_BUTTON_RELEASE;
  deliver(dpy, Awaited{ type, button, 0, 0, ends_drag, false }, [&] { xtst().button(dpy, button, press, 0); });
}

void gui_key(guint keyval, bool press)
{
  Display *dpy = x_display();
  unsigned code = XKeysymToKeycode(dpy, keyval);
  if (!code)   // not on the keyboard: nothing to send
    return;
  if (press)
    held_keys.insert(keyval);
  else
    held_keys.erase(keyval);
  deliver(dpy, Awaited{ press ? GDK_KEY_PRESS : GDK_KEY_RELEASE, code, 0, 0, false, false },
          [&] { xtst().key(dpy, code, press, 0); });
}

void gui_input_end(void)
{
  if (!gui_input_available())
    return;
  if (drag_watch.drag) {
    gui_key(GDK_KEY_Escape, true);
    gui_key(GDK_KEY_Escape, false);
  }
  for (unsigned button : std::set<unsigned>(held_buttons))
    gui_button(button, false);
  for (guint keyval : std::set<guint>(held_keys))
    gui_key(keyval, false);
}

void gui_window_focus(GtkWidget *window)
{
  Display *dpy = x_display();
  Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
  XSync(dpy, False);
  ASSERT_TRUE(WAIT_UNTIL([window] { return !GTK_IS_WINDOW(window) || gtk_window_is_active(GTK_WINDOW(window)); }));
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

// A top-level window with this title that is on the screen, or 0. Without a
// window manager, top-level windows are the root window's children.
static Window shown_window_titled(Display *dpy, const char *title)
{
  Window root, parent, *children = NULL;
  unsigned count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count))
    return 0;
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False), name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Window found = 0;
  for (unsigned i = 0; i < count && !found; i++) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = NULL;
    if (XGetWindowProperty(dpy, children[i], name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
      XWindowAttributes attrs;
      if (strcmp((const char *)data, title) == 0 && XGetWindowAttributes(dpy, children[i], &attrs) &&
          attrs.map_state == IsViewable)
        found = children[i];
      XFree(data);
    }
  }
  if (children)
    XFree(children);
  return found;
}

bool gui_foreign_window_focus(const char *title)
{
  Display *dpy = x_display();
  Window window = 0;
  if (!dpy || !WAIT_UNTIL([&] { return (window = shown_window_titled(dpy, title)) != 0; }))
    return false;
  XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  XSync(dpy, False);
  Window focus;
  int revert;
  XGetInputFocus(dpy, &focus, &revert);
  return focus == window;
}

void gui_type(const char *text)
{
  for (const char *c = text; *c; c++) {
    bool capital = g_ascii_isupper(*c);
    guint keyval = gdk_unicode_to_keyval((guint32)g_ascii_tolower(*c));
    if (capital)
      gui_key(GDK_KEY_Shift_L, true);
    gui_key(keyval, true);
    gui_key(keyval, false);
    if (capital)
      gui_key(GDK_KEY_Shift_L, false);
  }
}
