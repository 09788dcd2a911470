// Start-up and memory benchmark, both on the real application (needs a display):
//
//   bench_start first-page FILE START_US   runs the application on FILE and prints the
//                                          milliseconds from START_US (the monotonic clock
//                                          when the parent started it) to the first page's
//                                          pixels being ready on the main loop
//   bench_start compare-start PROGRAM PEER FILE...
//                                          the above for each file, in turns, best of
//                                          several runs, with the ratio to the first file;
//                                          and PROGRAM (this application's executable) and
//                                          PEER ("-" for none) each started on the file,
//                                          timed from outside to the first page's text on
//                                          the screen
//   bench_start screen-first-page PROGRAM FILE
//                                          the outside timing alone: prints milliseconds
//   bench_start empty-window START_US      runs the application without a document and prints
//                                          the milliseconds from START_US to the end of the
//                                          window's first frame
//   bench_start compare-renderers          the above with GTK's renderer left to choose and
//                                          with GSK_RENDERER=cairo, in turns, best of several
//   bench_start memory FILE PROGRAM...     starts each program on FILE as a user would
//                                          (without the renderer this benchmark is run
//                                          with), waits for it to settle, flings its view
//                                          down with the mouse wheel and prints its
//                                          resident memory after opening and its peak after
//                                          the fling; this program's window takes the
//                                          first one's size
//   bench_start tabs FILE...               runs the application on every FILE at once (the
//                                          names must differ) and presses Ctrl+Tab every
//                                          100 ms from another thread while they open and
//                                          60 times after; prints the longest main-loop
//                                          iteration (a heartbeat's longest gap) and the
//                                          longest time from a key to the frame after the
//                                          title changed, while opening and after
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app.h"
#include "app/start/platform.h"
#include "app/tabs/doc_tab.h"
#include "bench_common.h"

enum { START_REPEATS = 5, FLING_CLICKS = 6000, FLING_INTERVAL_US = 2500 };

/* ---- start to the first page ---- */

typedef struct {
  App *app;
  gint64 start_us;
  gboolean done;
} FirstPage;

static gboolean watch_first_page(gpointer data)
{
  FirstPage *run = (FirstPage *)data;
  DocTab *tab = app_current_tab(run->app);
  if (!tab || !tab->doc.loaded || !tab->render.pages || tab->doc.page_count <= 0 || !tab->render.pages[0].surface)
    return G_SOURCE_CONTINUE;
  printf("%.1f\n", (g_get_monotonic_time() - run->start_us) / 1000.0);
  fflush(stdout);
  run->done = TRUE;
  g_application_quit(g_application_get_default());
  return G_SOURCE_REMOVE;
}

static int first_page(const char *path, gint64 start_us)
{
  static App app;
  app_init(&app);
  FirstPage run = { &app, start_us, FALSE };
  g_timeout_add(1, watch_first_page, &run);
  char *argv[] = { (char *)"larkspindle", (char *)path, NULL };
  int status = app_run(2, argv, &app, G_CALLBACK(on_activate), G_CALLBACK(on_open),
                       G_CALLBACK(on_shutdown), TRUE);
  return status || !run.done;
}

/* ---- start to the empty window ---- */

static void on_first_frame(GdkFrameClock *clock, gpointer data)
{
  FirstPage *run = (FirstPage *)data;
  if (run->done)
    return;
  (void)clock;
  printf("%.1f\n", (g_get_monotonic_time() - run->start_us) / 1000.0);
  fflush(stdout);
  run->done = TRUE;
  g_application_quit(g_application_get_default());
}

static gboolean watch_window(gpointer data)
{
  FirstPage *run = (FirstPage *)data;
  GtkWidget *window = run->app->window.main_window;
  GdkFrameClock *clock = window && gtk_widget_get_realized(window) ? gtk_widget_get_frame_clock(window) : NULL;
  if (!clock)
    return G_SOURCE_CONTINUE;
  g_signal_connect(clock, "after-paint", G_CALLBACK(on_first_frame), run);
  return G_SOURCE_REMOVE;
}

static int empty_window(gint64 start_us)
{
  static App app;
  app_init(&app);
  FirstPage run = { &app, start_us, FALSE };
  g_timeout_add(1, watch_window, &run);
  char *argv[] = { (char *)"larkspindle", NULL };
  int status = app_run(1, argv, &app, G_CALLBACK(on_activate), G_CALLBACK(on_open), G_CALLBACK(on_shutdown),
                       TRUE);
  return status || !run.done;
}

static int compare_renderers(const char *self)
{
  const char *renderers[] = { NULL, "cairo" };
  double best[2] = { 0, 0 };
  for (int round = 0; round < START_REPEATS; round++) {
    for (int i = 0; i < 2; i++) {
      if (renderers[i])
        g_setenv("GSK_RENDERER", renderers[i], TRUE);
      else
        g_unsetenv("GSK_RENDERER");
      char start[32];
      g_snprintf(start, sizeof start, "%" G_GINT64_FORMAT, g_get_monotonic_time());
      char *argv[] = { (char *)self, (char *)"empty-window", start, NULL };
      ChildRun run = run_child(argv, FALSE);
      double ms = 0;
      if (!run.ok || !run.output || sscanf(run.output, "%lf", &ms) != 1) {
        fprintf(stderr, "bench_start: the empty window did not show (%s)\n", renderers[i] ? renderers[i] : "default");
        g_free(run.output);
        return 1;
      }
      g_free(run.output);
      if (best[i] == 0 || ms < best[i])
        best[i] = ms;
    }
  }
  printf("Process start to the empty window's first frame, best of %d runs\n", START_REPEATS);
  printf("%-34s %10.1f ms %8.2f  load %.2f\n", "GSK_RENDERER unset (the default)", best[0], best[0] / best[1],
         bench_load_average());
  printf("%-34s %10.1f ms %8.2f\n", "GSK_RENDERER=cairo", best[1], 1.0);
  printf("Target: the default at most 1.3 times cairo.\n");
  return 0;
}

/* ---- memory through a fling ---- */

static long status_kib_of(pid_t pid, const char *field)
{
  char path[64], *text = NULL;
  long kib = -1;
  g_snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  if (g_file_get_contents(path, &text, NULL, NULL)) {
    const char *line = strstr(text, field);
    if (line)
      kib = strtol(line + strlen(field), NULL, 10);
    g_free(text);
  }
  return kib;
}

// Starts a program with its output thrown away and GTK's renderer left to
// its own choice, as a user's session starts it.
static pid_t spawn_quiet(char *const argv[])
{
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("GSK_RENDERER");
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv);
    _exit(127);
  }
  return pid;
}

// Resident memory once it has stopped growing: at least 3 s after the start
// and no change above 2 MiB over the last 1.5 s (at most a minute).
static long settled_rss(pid_t pid)
{
  gint64 start = g_get_monotonic_time(), since = start;
  long last = status_kib_of(pid, "VmRSS:");
  while (g_get_monotonic_time() - start < 60 * G_USEC_PER_SEC) {
    g_usleep(100000);
    long now = status_kib_of(pid, "VmRSS:");
    if (now < 0)
      return -1;
    if (labs(now - last) > 2048) {
      last = now;
      since = g_get_monotonic_time();
    } else if (g_get_monotonic_time() - start > 3 * G_USEC_PER_SEC &&
               g_get_monotonic_time() - since > 1500000) {
      return now;
    }
  }
  return last;
}

// The top-level window of a process, found by the process id it declares.
static Window window_of(Display *dpy, Window parent, pid_t pid, Atom pid_atom)
{
  Window root, up, *children = NULL;
  unsigned n = 0;
  if (!XQueryTree(dpy, parent, &root, &up, &children, &n))
    return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; i++) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = NULL;
    if (XGetWindowProperty(dpy, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success && data && items == 1 && *(long *)data == pid) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable)
        found = children[i];
    }
    if (data)
      XFree(data);
    if (!found)
      found = window_of(dpy, children[i], pid, pid_atom);
  }
  if (children)
    XFree(children);
  return found;
}

// Wheel clicks downwards in the middle of the process's window, as fast as a
// hand flinging a wheel that spins freely.
static gboolean fling(pid_t pid, int *width, int *height)
{
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy)
    return FALSE;
  Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  Window win = window_of(dpy, DefaultRootWindow(dpy), pid, pid_atom);
  gboolean ok = win != 0;
  if (ok) {
    XWindowAttributes attrs;
    XGetWindowAttributes(dpy, win, &attrs);
    int x, y;
    Window child;
    XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), attrs.width / 2, attrs.height / 2, &x, &y, &child);
    *width = attrs.width;
    *height = attrs.height;
    XTestFakeMotionEvent(dpy, -1, x, y, 0);
    XFlush(dpy);
    g_usleep(200000);
    for (int i = 0; i < FLING_CLICKS; i++) {
      XTestFakeButtonEvent(dpy, 5, True, 0);
      XTestFakeButtonEvent(dpy, 5, False, 0);
      XFlush(dpy);
      g_usleep(FLING_INTERVAL_US);
    }
  }
  XCloseDisplay(dpy);
  return ok;
}

// This program's window takes the size given, as if the user had left it so.
static void size_own_window(int width, int height)
{
  char *dir = config_dir();
  char *path = g_build_filename(dir, "window.ini", NULL);
  char *text = g_strdup_printf("[Window]\nx=0\ny=0\nwidth=%d\nheight=%d\nmaximized=false\n", width, height);
  g_file_set_contents(path, text, -1, NULL);
  g_free(text);
  g_free(path);
  g_free(dir);
}

static int memory(const char *file, int count, char **programs)
{
  int first_width = 0, first_height = 0;
  printf("A %s scrolled with %d wheel clicks in %.0f s\n", file, FLING_CLICKS,
         FLING_CLICKS * (FLING_INTERVAL_US + 20) / 1e6);
  printf("%-14s %12s %14s %14s %12s %6s\n", "program", "window", "after open", "peak after", "ratio", "load");
  printf("%-14s %12s %14s %14s %12s\n", "", "", "MiB", "MiB", "peak/open");
  int status = 0;
  for (int i = 0; i < count; i++) {
    char *argv[] = { programs[i], (char *)file, NULL };
    char *name = g_path_get_basename(programs[i]);
    // The same window as the program before it, so that pages are drawn as large.
    if (first_width > 0 && strcmp(name, "larkspindle") == 0)
      size_own_window(first_width, first_height);
    pid_t pid = spawn_quiet(argv);
    long opened = pid > 0 ? settled_rss(pid) : -1;
    int width = 0, height = 0;
    gboolean flung = opened > 0 && fling(pid, &width, &height);
    if (flung)
      g_usleep(2 * G_USEC_PER_SEC);
    long peak = status_kib_of(pid, "VmHWM:");
    // Running until told to stop: a program that ended by itself failed.
    gboolean ran = pid > 0 && waitpid(pid, NULL, WNOHANG) == 0;
    if (ran) {
      kill(pid, SIGTERM);
      waitpid(pid, NULL, 0);
    }
    if (!ran || !flung || peak <= 0) {
      const char *why = ran ? "no window to scroll" : "it ended before it was stopped";
      if (strcmp(name, "larkspindle") == 0) {
        fprintf(stderr, "bench_start: %s: %s\n", programs[i], why);
        status = 1;
      } else {
        fprintf(stderr, "peer failed: %s: %s\n", programs[i], why);
        printf("%-14s peer failed\n", name);
      }
    } else {
      char window[32];
      g_snprintf(window, sizeof window, "%dx%d", width, height);
      printf("%-14s %12s %14.1f %14.1f %12.2f %6.2f\n", name, window, opened / 1024.0, peak / 1024.0,
             (double)peak / opened, bench_load_average());
      if (first_width == 0) {
        first_width = width;
        first_height = height;
      }
    }
    g_free(name);
  }
  printf("after open: resident once it settled; peak: the most it was resident at. Each program\n"
         "chooses GTK's renderer itself. load: the machine's load average over the last minute.\n");
  return status;
}

/* ---- switching among many tabs ---- */

enum { SWITCH_INTERVAL_US = 100000, SWITCHES_AFTER = 60, HEARTBEAT_MS = 5, TABS_LIMIT_S = 120 };

typedef struct {
  int switches;
  double longest_switch_ms, total_switch_ms;
  double longest_gap_ms;
} TabsPhase;

typedef struct {
  App *app;
  GMutex lock;
  GArray *sent;           // gint64, the keys sent whose title change is still to come
  int keys;               // sent so far
  gboolean stop;          // the key thread ends
  GArray *landed;         // gint64, keys whose title changed, waiting for the frame
  gint64 last_beat;
  gint64 beats_from;      // when the heartbeat started
  gboolean window_drawn;
  double first_frame_ms;  // the iteration that drew the window's first frame
  gboolean opened;        // every tab laid out
  int after_opened;       // switches seen since
  TabsPhase phases[2];
  gboolean done, failed;
  gint64 started;
  GThread *keys_thread;
} TabsRun;

static TabsPhase *tabs_phase(TabsRun *run)
{
  return &run->phases[run->opened ? 1 : 0];
}

static gboolean tabs_all_opened(App *app)
{
  for (guint i = 0; i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    if (!tab->doc.loaded)
      return FALSE;
  }
  return app->tabs->len > 0;
}

static void tabs_finish(TabsRun *run, gboolean failed)
{
  if (run->done)
    return;
  run->done = TRUE;
  run->failed = failed;
  g_mutex_lock(&run->lock);
  run->stop = TRUE;
  g_mutex_unlock(&run->lock);
  g_application_quit(g_application_get_default());
}

// A high-priority timeout: the gap between two of its calls bounds the
// longest main-loop iteration between them.
static gboolean tabs_heartbeat(gpointer data)
{
  TabsRun *run = (TabsRun *)data;
  // The application's own shutdown is no iteration a user waits through.
  if (run->done)
    return G_SOURCE_REMOVE;
  gint64 now = g_get_monotonic_time();
  if (run->last_beat) {
    TabsPhase *phase = tabs_phase(run);
    phase->longest_gap_ms = MAX(phase->longest_gap_ms, (now - run->last_beat) / 1000.0);
  }
  run->last_beat = now;
  if (!run->opened && tabs_all_opened(run->app))
    run->opened = TRUE;
  if (now - run->started > TABS_LIMIT_S * G_USEC_PER_SEC) {
    fprintf(stderr, "bench_start: the tabs did not all open in %d s:", TABS_LIMIT_S);
    for (guint i = 0; i < run->app->tabs->len; i++) {
      DocTab *tab = (DocTab *)g_ptr_array_index(run->app->tabs, i);
      if (!tab->doc.loaded)
        fprintf(stderr, " %s", tab->doc.path);
    }
    fprintf(stderr, "\n");
    tabs_finish(run, TRUE);
  }
  return G_SOURCE_CONTINUE;
}

static void on_tabs_title(GObject *window, GParamSpec *pspec, gpointer data)
{
  (void)window;
  (void)pspec;
  TabsRun *run = (TabsRun *)data;
  g_mutex_lock(&run->lock);
  if (run->sent->len > 0) {
    gint64 sent = g_array_index(run->sent, gint64, 0);
    g_array_remove_index(run->sent, 0);
    g_array_append_val(run->landed, sent);
  }
  g_mutex_unlock(&run->lock);
}

// A switch ends with the first frame drawn after its title changed.
static void on_tabs_frame(GdkFrameClock *clock, gpointer data)
{
  (void)clock;
  TabsRun *run = (TabsRun *)data;
  gint64 now = g_get_monotonic_time();
  // The window appearing is the program's start (the start rows time it),
  // not an iteration a key can wait behind: it is reported on its own.
  if (!run->window_drawn) {
    run->window_drawn = TRUE;
    run->first_frame_ms = (now - (run->last_beat ? run->last_beat : run->beats_from)) / 1000.0;
    run->last_beat = 0;
  }
  TabsPhase *phase = tabs_phase(run);
  for (guint i = 0; i < run->landed->len; i++) {
    double ms = (now - g_array_index(run->landed, gint64, i)) / 1000.0;
    phase->switches++;
    phase->total_switch_ms += ms;
    phase->longest_switch_ms = MAX(phase->longest_switch_ms, ms);
    if (run->opened)
      run->after_opened++;
  }
  g_array_set_size(run->landed, 0);
  if (run->after_opened >= SWITCHES_AFTER)
    tabs_finish(run, FALSE);
}

static void fake_key(Display *dpy, KeySym sym, Bool press)
{
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), press, CurrentTime);
}

// Ctrl+Tab every 100 ms on the window of this process, whatever the main
// loop is doing.
static gpointer tabs_keys(gpointer data)
{
  TabsRun *run = (TabsRun *)data;
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy)
    return NULL;
  Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  Window win = 0;
  for (int tries = 0; !win && tries < 600; tries++) {
    win = window_of(dpy, DefaultRootWindow(dpy), getpid(), pid_atom);
    if (!win)
      g_usleep(50000);
  }
  if (win) {
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XSync(dpy, False);
    g_usleep(200000);
  }
  gint64 next = g_get_monotonic_time();
  for (;;) {
    g_mutex_lock(&run->lock);
    gboolean stop = run->stop || !win;
    g_mutex_unlock(&run->lock);
    if (stop)
      break;
    fake_key(dpy, XK_Control_L, True);
    fake_key(dpy, XK_Tab, True);
    fake_key(dpy, XK_Tab, False);
    fake_key(dpy, XK_Control_L, False);
    g_mutex_lock(&run->lock);
    gint64 now = g_get_monotonic_time();
    g_array_append_val(run->sent, now);
    run->keys++;
    g_mutex_unlock(&run->lock);
    XFlush(dpy);
    next += SWITCH_INTERVAL_US;
    gint64 wait = next - g_get_monotonic_time();
    if (wait > 0)
      g_usleep(wait);
  }
  XCloseDisplay(dpy);
  return NULL;
}

static gboolean tabs_start(gpointer data)
{
  TabsRun *run = (TabsRun *)data;
  GtkWidget *window = run->app->window.main_window;
  GdkFrameClock *clock = window && gtk_widget_get_mapped(window) ? gtk_widget_get_frame_clock(window) : NULL;
  if (!clock)
    return G_SOURCE_CONTINUE;
  g_signal_connect(window, "notify::title", G_CALLBACK(on_tabs_title), run);
  g_signal_connect(clock, "after-paint", G_CALLBACK(on_tabs_frame), run);
  run->beats_from = g_get_monotonic_time();
  g_timeout_add_full(G_PRIORITY_HIGH, HEARTBEAT_MS, tabs_heartbeat, run, NULL);
  run->keys_thread = g_thread_new("keys", tabs_keys, run);
  return G_SOURCE_REMOVE;
}

static int tabs(int count, char **files)
{
  static App app;
  static TabsRun run;
  app_init(&app);
  run.app = &app;
  g_mutex_init(&run.lock);
  run.sent = g_array_new(FALSE, FALSE, sizeof(gint64));
  run.landed = g_array_new(FALSE, FALSE, sizeof(gint64));
  run.started = g_get_monotonic_time();
  g_timeout_add(1, tabs_start, &run);
  GPtrArray *argv = g_ptr_array_new();
  g_ptr_array_add(argv, (gpointer) "larkspindle");
  for (int i = 0; i < count; i++)
    g_ptr_array_add(argv, files[i]);
  g_ptr_array_add(argv, NULL);
  int status = app_run(count + 1, (char **)argv->pdata, &app, G_CALLBACK(on_activate), G_CALLBACK(on_open),
                       G_CALLBACK(on_shutdown), TRUE);
  g_mutex_lock(&run.lock);
  run.stop = TRUE;
  g_mutex_unlock(&run.lock);
  if (run.keys_thread)
    g_thread_join(run.keys_thread);
  g_ptr_array_free(argv, TRUE);
  if (status || !run.done || run.failed) {
    fprintf(stderr, "bench_start: the tabs run failed\n");
    return 1;
  }
  printf("%d documents opened at once, Ctrl+Tab every %d ms while they open and %d times after\n", count,
         SWITCH_INTERVAL_US / 1000, SWITCHES_AFTER);
  printf("(no peer: neither peer viewer opens documents in tabs of one window)\n");
  printf("%-14s %9s %15s %15s %13s %6s\n", "", "switches", "longest iter.", "longest switch", "mean switch",
         "load");
  printf("%-14s %9s %15s %15s %13s\n", "", "", "ms", "ms", "ms");
  const char *names[2] = { "while opening", "all open" };
  for (int i = 0; i < 2; i++) {
    const TabsPhase *p = &run.phases[i];
    printf("%-14s %9d %15.1f %15.1f %13.1f %6.2f\n", names[i], p->switches, p->longest_gap_ms,
           p->longest_switch_ms, p->switches ? p->total_switch_ms / p->switches : 0.0, bench_load_average());
  }
  printf("%-14s %25.1f ms\n", "first frame", run.first_frame_ms);
  printf("keys sent %d, switches seen %d. longest iter.: the longest gap between two calls of a %d ms\n"
         "heartbeat on the main loop, from the window's first frame on; a switch: from the key to the\n"
         "first frame after the title changed. first frame: the iteration that drew the window first,\n"
         "its first layout and every page it touches mapped afresh (the start rows time it).\n"
         "Target on a quiet machine: no iteration over 50 ms, the longest switch under 100 ms.\n",
         run.keys, run.phases[0].switches + run.phases[1].switches, HEARTBEAT_MS);
  return 0;
}

/* ---- start to the first page, timed from outside ---- */

// The first page's text on the screen: in the middle of the window, at
// least a quarter of the pixels white as paper and one in a hundred dark as
// ink (a spinner or a frame alone has fewer).
static gboolean page_text_shown(Display *dpy, Window win)
{
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, win, &attrs) || attrs.map_state != IsViewable || attrs.width < 8 ||
      attrs.height < 8)
    return FALSE;
  int w = attrs.width / 2, h = attrs.height / 2;
  XImage *image = XGetImage(dpy, win, attrs.width / 4, attrs.height / 4, (unsigned)w, (unsigned)h, AllPlanes,
                            ZPixmap);
  if (!image)
    return FALSE;
  long paper = 0, ink = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned long pixel = XGetPixel(image, x, y);
      int r = (int)((pixel >> 16) & 0xff), g = (int)((pixel >> 8) & 0xff), b = (int)(pixel & 0xff);
      int lum = (r * 3 + g * 6 + b) / 10;
      paper += lum >= 235;
      ink += lum < 96;
    }
  XDestroyImage(image);
  long all = (long)w * h;
  return paper * 4 >= all && ink * 100 >= all;
}

// Milliseconds from starting PROGRAM on FILE to the first page's text on its
// window, or -1 when it never came in a minute or the program ended.
static double screen_first_page(const char *program, const char *file)
{
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy)
    return -1;
  Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  char *argv[] = { (char *)program, (char *)file, NULL };
  gint64 start = g_get_monotonic_time();
  pid_t pid = spawn_quiet(argv);
  double ms = -1;
  while (pid > 0 && g_get_monotonic_time() - start < 60 * G_USEC_PER_SEC && waitpid(pid, NULL, WNOHANG) == 0) {
    Window win = window_of(dpy, DefaultRootWindow(dpy), pid, pid_atom);
    if (win && page_text_shown(dpy, win)) {
      ms = (g_get_monotonic_time() - start) / 1000.0;
      break;
    }
    g_usleep(2000);
  }
  if (pid > 0 && waitpid(pid, NULL, WNOHANG) == 0) {
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
  }
  XCloseDisplay(dpy);
  return ms;
}

static double screen_run(const char *self, const char *program, const char *file)
{
  char *argv[] = { (char *)self, (char *)"screen-first-page", (char *)program, (char *)file, NULL };
  ChildRun run = run_child(argv, FALSE);
  double ms = -1;
  if (!run.ok || !run.output || sscanf(run.output, "%lf", &ms) != 1)
    ms = -1;
  g_free(run.output);
  return ms;
}

static void keep_least(double *best, double ms)
{
  if (ms >= 0 && (*best < 0 || ms < *best))
    *best = ms;
}

static int compare_start(const char *self, const char *program, const char *peer, int count, char **files)
{
  gboolean with_peer = strcmp(peer, "-") != 0;
  double *best = g_new0(double, count), *screen = g_new(double, count), *peer_best = g_new(double, count);
  for (int i = 0; i < count; i++)
    screen[i] = peer_best[i] = -1;
  for (int round = 0; round < START_REPEATS; round++) {
    for (int i = 0; i < count; i++) {
      char start[32];
      g_snprintf(start, sizeof start, "%" G_GINT64_FORMAT, g_get_monotonic_time());
      char *argv[] = { (char *)self, (char *)"first-page", files[i], start, NULL };
      ChildRun run = run_child(argv, FALSE);
      double ms = 0;
      if (!run.ok || !run.output || sscanf(run.output, "%lf", &ms) != 1) {
        fprintf(stderr, "bench_start: %s: the run failed\n", files[i]);
        g_free(run.output);
        g_free(best);
        g_free(screen);
        g_free(peer_best);
        return 1;
      }
      g_free(run.output);
      if (best[i] == 0 || ms < best[i])
        best[i] = ms;
      keep_least(&screen[i], screen_run(self, program, files[i]));
      if (with_peer)
        keep_least(&peer_best[i], screen_run(self, peer, files[i]));
    }
  }
  g_autofree char *peer_name = g_path_get_basename(peer);
  printf("Process start to the first page's pixels, best of %d runs\n", START_REPEATS);
  printf("%-28s %10s %8s | %10s %10s %8s %6s\n", "file", "ms", "ratio", "screen ms", peer_name, "/ peer",
         "load");
  int status = 0;
  for (int i = 0; i < count; i++) {
    char *base = g_path_get_basename(files[i]);
    char cells[2][32];
    gboolean peer_ok = with_peer && peer_best[i] > 0;
    if (with_peer && !peer_ok)
      fprintf(stderr, "peer failed: %s on %s\n", peer, files[i]);
    printf("%-28s %10.1f %8.2f | %10.1f %10s %8s %6.2f\n", base, best[i], best[i] / best[0], screen[i],
           peer_cell(cells[0], 32, "%.1f", peer_best[i], peer_ok),
           peer_cell(cells[1], 32, "%.2f", screen[i] / peer_best[i], peer_ok && screen[i] > 0), bench_load_average());
    if (screen[i] < 0) {
      fprintf(stderr, "bench_start: %s: its first page never showed on the screen\n", files[i]);
      status = 1;
    }
    g_free(base);
  }
  printf("ms: to the first page's pixels ready on the main loop. screen ms: from starting the program to\n"
         "the first page's text on its window, seen from outside; %s the same, started as a user\n"
         "would. Each program chooses GTK's renderer itself. Target: the last file at most 1.05 times the\n"
         "first.\n",
         with_peer ? peer_name : "(no peer installed)");
  g_free(best);
  g_free(screen);
  g_free(peer_best);
  return status;
}

int main(int argc, char **argv)
{
  if (argc == 4 && strcmp(argv[1], "first-page") == 0)
    return first_page(argv[2], g_ascii_strtoll(argv[3], NULL, 10));
  if (argc == 3 && strcmp(argv[1], "empty-window") == 0)
    return empty_window(g_ascii_strtoll(argv[2], NULL, 10));
  if (argc == 2 && strcmp(argv[1], "compare-renderers") == 0)
    return compare_renderers(argv[0]);
  if (argc >= 5 && strcmp(argv[1], "compare-start") == 0)
    return compare_start(argv[0], argv[2], argv[3], argc - 4, argv + 4);
  if (argc == 4 && strcmp(argv[1], "screen-first-page") == 0) {
    double ms = screen_first_page(argv[2], argv[3]);
    if (ms < 0)
      return 1;
    printf("%.1f\n", ms);
    return 0;
  }
  if (argc >= 4 && strcmp(argv[1], "memory") == 0)
    return memory(argv[2], argc - 3, argv + 3);
  if (argc >= 3 && strcmp(argv[1], "tabs") == 0)
    return tabs(argc - 2, argv + 2);
  fprintf(stderr,
          "usage: %s first-page FILE START_US | compare-start PROGRAM PEER FILE... |\n"
          "       screen-first-page PROGRAM FILE | empty-window START_US |\n"
          "       compare-renderers | memory FILE PROGRAM... | tabs FILE...\n",
          argv[0]);
  return 2;
}
