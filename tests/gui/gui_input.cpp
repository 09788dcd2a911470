#include "gui/gui_input.h"

#include <dlfcn.h>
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
  XFlush(dpy);
}

void gui_button(unsigned button, bool press)
{
  Display *dpy = x_display();
  xtst().button(dpy, button, press, 0);
  XFlush(dpy);
}

void gui_key(guint keyval, bool press)
{
  Display *dpy = x_display();
  xtst().key(dpy, XKeysymToKeycode(dpy, keyval), press, 0);
  XFlush(dpy);
}
