// Start-up and memory benchmark, both on the real application (needs a display):
//
//   bench_start first-page FILE START_US   runs the application on FILE and prints the
//                                          milliseconds from START_US (the monotonic clock
//                                          when the parent started it) to the first page's
//                                          pixels being ready on the main loop
//   bench_start compare-start FILE...      the above for each file, in turns, best of
//                                          several runs, with the ratio to the first file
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
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app.h"
#include "app/doc_tab.h"
#include "app/platform.h"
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
  if (!tab || !tab->loaded || !tab->pages || tab->page_count <= 0 || !tab->pages[0].surface)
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

static int compare_start(const char *self, int count, char **files)
{
  double *best = g_new0(double, count);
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
        return 1;
      }
      g_free(run.output);
      if (best[i] == 0 || ms < best[i])
        best[i] = ms;
    }
  }
  printf("Process start to the first page's pixels on the main loop, best of %d runs\n", START_REPEATS);
  printf("%-28s %10s %8s %6s\n", "file", "ms", "ratio", "load");
  for (int i = 0; i < count; i++) {
    char *base = g_path_get_basename(files[i]);
    printf("%-28s %10.1f %8.2f %6.2f\n", base, best[i], best[i] / best[0], bench_load_average());
    g_free(base);
  }
  printf("Target: the last file at most 1.05 times the first.\n");
  g_free(best);
  return 0;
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
  GtkWidget *window = run->app->main_window;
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

int main(int argc, char **argv)
{
  if (argc == 4 && strcmp(argv[1], "first-page") == 0)
    return first_page(argv[2], g_ascii_strtoll(argv[3], NULL, 10));
  if (argc == 3 && strcmp(argv[1], "empty-window") == 0)
    return empty_window(g_ascii_strtoll(argv[2], NULL, 10));
  if (argc == 2 && strcmp(argv[1], "compare-renderers") == 0)
    return compare_renderers(argv[0]);
  if (argc >= 3 && strcmp(argv[1], "compare-start") == 0)
    return compare_start(argv[0], argc - 2, argv + 2);
  if (argc >= 4 && strcmp(argv[1], "memory") == 0)
    return memory(argv[2], argc - 3, argv + 3);
  fprintf(stderr,
          "usage: %s first-page FILE START_US | compare-start FILE... | empty-window START_US |\n"
          "       compare-renderers | memory FILE PROGRAM...\n",
          argv[0]);
  return 2;
}
