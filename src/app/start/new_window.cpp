#include "app/start/new_window.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib/gi18n.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/start/platform.h"
#include "app/tabs/close_prompts.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/history.h"
#include "app/tabs/tab_save.h"
#include "app/tabs/tabs.h"
#include "view/field_editor.h"
#include "view/page_layout.h"

// A moved tab's new process names its report channel in the environment: a
// socket on which it writes one line, "opened" or "failed <message>", once
// it shows the document. A socket, because a write to a starter that has
// gone must not kill the new window (sends never raise SIGPIPE).
#define REPORT_VARIABLE "LARKSPINDLE_REPORT_FD"
#define REPORT_TARGET_FD 3
#define REPORT_OPENED "opened"
#define REPORT_FAILED "failed "
#define REPORT_MAX_LINE 1024
// A guard, not a measure: a new window normally reports within seconds.
#define REPORT_TIMEOUT_MS 60000

gboolean new_window_spawn(const char *const *argv, const char *const *envp, int report_fd, GSpawnFlags flags,
                          GPid *pid, int *stdout_fd, GError **error)
{
  char **env = envp ? g_strdupv((char **)envp) : g_get_environ();
  char number[16];
  g_snprintf(number, sizeof number, "%d", REPORT_TARGET_FD);
  if (report_fd >= 0)
    env = g_environ_setenv(env, REPORT_VARIABLE, number, TRUE);
  else
    env = g_environ_unsetenv(env, REPORT_VARIABLE);
  int target = REPORT_TARGET_FD;
  gboolean started = g_spawn_async_with_pipes_and_fds(
      NULL, argv, (const char *const *)env, flags, NULL, NULL, -1, -1, -1, report_fd >= 0 ? &report_fd : NULL,
      report_fd >= 0 ? &target : NULL, report_fd >= 0 ? 1 : 0, pid, NULL, stdout_fd, NULL, error);
  g_strfreev(env);
  return started;
}

static gboolean spawn_default(const char *const *argv, int report_fd, GError **error, gpointer data)
{
  (void)data;
  return new_window_spawn(argv, NULL, report_fd, G_SPAWN_DEFAULT, NULL, NULL, error);
}

static ProcessSpawner spawner = spawn_default;
static gpointer spawner_data;
static guint report_timeout_ms = REPORT_TIMEOUT_MS;

void new_window_set_spawner(ProcessSpawner replacement, gpointer data)
{
  spawner = replacement ? replacement : spawn_default;
  spawner_data = replacement ? data : NULL;
}

void new_window_set_report_timeout(guint ms)
{
  report_timeout_ms = ms;
}

static gboolean launch(App *app, const char *path, const char *destination, gboolean detached, int report_fd)
{
  char *exe = executable_path();
  if (!exe) {
    info_bar_show(app, _("Could not determine the executable path to open a new window"));
    return FALSE;
  }
  GPtrArray *argv = g_ptr_array_new_with_free_func(g_free);
  g_ptr_array_add(argv, g_strdup(exe));
  g_free(exe);
  g_ptr_array_add(argv, g_strdup("--new-instance"));
  if (detached)
    g_ptr_array_add(argv, g_strdup("--detached-tab"));
  if (path && destination && *destination)
    g_ptr_array_add(argv, g_strconcat("--goto-dest=", destination, NULL));
  if (path)
    g_ptr_array_add(argv, g_canonicalize_filename(path, NULL));
  g_ptr_array_add(argv, NULL);

  GError *error = NULL;
  gboolean started = spawner((const char *const *)argv->pdata, report_fd, &error, spawner_data);
  g_ptr_array_free(argv, TRUE);
  if (!started) {
    char text[512];
    g_snprintf(text, sizeof text, _("Could not open a new window: %s"),
               error ? error->message : g_strerror(ENOENT));
    info_bar_show(app, text);
  }
  g_clear_error(&error);
  return started;
}

gboolean relaunch_new_window(App *app, const char *path, const char *destination, gboolean detached)
{
  return launch(app, path, destination, detached, -1);
}

gboolean relaunch_for_link(App *app, const char *path, const char *destination)
{
  return relaunch_new_window(app, path, destination, FALSE);
}

/* ---- the new process's report ---- */

static int own_report_fd = -1;

void new_window_take_report_channel(void)
{
  const char *value = g_getenv(REPORT_VARIABLE);
  if (!value)
    return;
  char *end = NULL;
  long fd = strtol(value, &end, 10);
  if (end != value && !*end && fd > 2 && fd < INT_MAX && fcntl((int)fd, F_GETFD) >= 0) {
    // Processes this one starts get a channel of their own, or none.
    fcntl((int)fd, F_SETFD, FD_CLOEXEC);
    own_report_fd = (int)fd;
  }
  g_unsetenv(REPORT_VARIABLE);
}

gboolean new_window_write_report(int fd, const char *error)
{
  char *line;
  if (error) {
    line = g_strdup_printf(REPORT_FAILED "%s\n", error);
    // One line: the message's own line breaks become spaces.
    for (char *p = line + strlen(REPORT_FAILED); p[1]; p++)
      if (*p == '\n' || *p == '\r')
        *p = ' ';
  } else {
    line = g_strdup(REPORT_OPENED "\n");
  }
  size_t length = strlen(line), sent = 0;
  while (sent < length) {
    ssize_t n = send(fd, line + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    sent += (size_t)n;
  }
  g_free(line);
  return sent == length;
}

void new_window_report_shown(const char *error)
{
  if (own_report_fd < 0)
    return;
  new_window_write_report(own_report_fd, error);
  close(own_report_fd);
  own_report_fd = -1;
}

// The page in view has its pixels, or says why it has none.
static gboolean page_in_view_ready(DocTab *tab)
{
  const PageInfo *p = &tab->render.pages[tab_current_page(tab)];
  if (p->surface && p->surface_generation == tab->render.render_generation)
    return TRUE;
  return p->error && (p->error_generation == PAGE_ERROR_LASTING || p->error_generation == tab->render.render_generation);
}

typedef struct {
  App *app;
  int doc_id;
  gboolean ready;   // the page was ready when this frame began
} DrawnWait;

// A tick comes at the start of a frame: once the page was ready at the start
// of one, the next tick follows the frame that drew it.
static gboolean on_canvas_tick(GtkWidget *canvas, GdkFrameClock *clock, gpointer data)
{
  (void)clock;
  DrawnWait *wait = (DrawnWait *)data;
  DocTab *tab = app_find_tab_by_doc_id(wait->app, wait->doc_id);
  if (own_report_fd < 0 || !tab || tab->widgets.canvas != canvas || !tab_has_pages(tab))
    return G_SOURCE_REMOVE;
  if (wait->ready) {
    new_window_report_shown(NULL);
    return G_SOURCE_REMOVE;
  }
  if (page_in_view_ready(tab)) {
    wait->ready = TRUE;
    gtk_widget_queue_draw(canvas);
  }
  return G_SOURCE_CONTINUE;
}

void new_window_report_when_drawn(App *app, DocTab *tab)
{
  if (own_report_fd < 0)
    return;
  // Nothing to draw: the document is shown as it is.
  if (!tab_has_pages(tab) || !tab->widgets.canvas) {
    new_window_report_shown(NULL);
    return;
  }
  DrawnWait *wait = g_new0(DrawnWait, 1);
  wait->app = app;
  wait->doc_id = tab->doc.doc_id;
  gtk_widget_add_tick_callback(tab->widgets.canvas, on_canvas_tick, wait, g_free);
}

typedef struct {
  App *app;
  int doc_id;
} FailedMove;

// After the window's start-up is over: the failed tab goes, and with it the
// window that holds nothing else.
static gboolean close_after_failed_move(gpointer data)
{
  FailedMove *failed = (FailedMove *)data;
  App *app = failed->app;
  DocTab *tab = app_find_tab_by_doc_id(app, failed->doc_id);
  g_free(failed);
  if (tab)
    tab_close_now(app, tab);
  else if (app->tabs->len == 0 && app->window.main_window)
    gtk_window_close(GTK_WINDOW(app->window.main_window));
  return G_SOURCE_REMOVE;
}

void new_window_report_failed(App *app, int doc_id, const char *error)
{
  if (own_report_fd < 0)
    return;
  new_window_report_shown(error);
  // The tab stays in the window it came from, which says why.
  if (!app->launch.detached_tab)
    return;
  FailedMove *failed = g_new0(FailedMove, 1);
  failed->app = app;
  failed->doc_id = doc_id;
  g_idle_add(close_after_failed_move, failed);
}

/* ---- moving a tab ---- */

// A moved tab waiting for its new window's report.
typedef struct MoveWait {
  App *app;
  int doc_id;
  int fd;
  guint watch, timer;
  GString *line;
} MoveWait;

// `failure` NULL: the new window shows the document, so the tab goes here.
// Called from either source, which goes with the rest.
static void move_wait_end(MoveWait *wait, const char *failure)
{
  if (wait->watch)
    g_source_remove(wait->watch);
  if (wait->timer)
    g_source_remove(wait->timer);
  close(wait->fd);
  DocTab *tab = app_find_tab_by_doc_id(wait->app, wait->doc_id);
  if (tab) {
    tab->saving.move_waiting = 0;
    if (!failure) {
      tab_close_with_prompt(wait->app, tab);
    } else {
      char text[512];
      g_snprintf(text, sizeof text, _("Could not move the tab to a new window: %s"), failure);
      info_bar_show(wait->app, text);
    }
  }
  g_string_free(wait->line, TRUE);
  g_free(wait);
}

static void move_wait_read_line(MoveWait *wait, const char *line)
{
  if (strcmp(line, REPORT_OPENED) == 0) {
    move_wait_end(wait, NULL);
  } else if (g_str_has_prefix(line, REPORT_FAILED)) {
    char *message = g_utf8_make_valid(line + strlen(REPORT_FAILED), -1);
    move_wait_end(wait, message);
    g_free(message);
  } else {
    move_wait_end(wait, _("the new window did not show the document"));
  }
}

static gboolean on_move_report(int fd, GIOCondition condition, gpointer data)
{
  (void)condition;
  MoveWait *wait = (MoveWait *)data;
  char buffer[256];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return G_SOURCE_CONTINUE;
    // The wait ends with a line or with the end of the channel; ending it
    // removes this source.
    if (n <= 0) {
      move_wait_end(wait, _("the new window closed before it showed the document"));
      return G_SOURCE_REMOVE;
    }
    g_string_append_len(wait->line, buffer, n);
    const char *end = (const char *)memchr(wait->line->str, '\n', wait->line->len);
    if (end || wait->line->len > REPORT_MAX_LINE) {
      char *line = g_strndup(wait->line->str, end ? (gsize)(end - wait->line->str) : REPORT_MAX_LINE);
      move_wait_read_line(wait, line);
      g_free(line);
      return G_SOURCE_REMOVE;
    }
  }
}

static gboolean on_move_timeout(gpointer data)
{
  move_wait_end((MoveWait *)data, _("the new window did not show the document in time"));
  return G_SOURCE_REMOVE;
}

static void move_now(App *app, DocTab *tab)
{
  if (tab->saving.move_waiting)
    return;
  // The new process restores the view from the history.
  history_store_tab(tab);
  history_save();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    char text[512];
    g_snprintf(text, sizeof text, _("Could not open a new window: %s"), g_strerror(errno));
    info_bar_show(app, text);
    return;
  }
  gboolean started = launch(app, tab->doc.path, NULL, TRUE, pair[1]);
  // Only the new process holds the other end now: its exit ends the wait.
  close(pair[1]);
  if (!started) {
    close(pair[0]);
    return;
  }
  g_unix_set_fd_nonblocking(pair[0], TRUE, NULL);
  MoveWait *wait = g_new0(MoveWait, 1);
  wait->app = app;
  wait->doc_id = tab->doc.doc_id;
  wait->fd = pair[0];
  wait->line = g_string_new(NULL);
  wait->watch = g_unix_fd_add(pair[0], (GIOCondition)(G_IO_IN | G_IO_HUP | G_IO_ERR), on_move_report, wait);
  wait->timer = g_timeout_add(report_timeout_ms, on_move_timeout, wait);
  tab->saving.move_waiting = 1;
}

static void on_move_answer(App *app, DocTab *tab, int button, gpointer data)
{
  (void)data;
  if (button != 1)
    return;
  // The move goes on once the file holds the edits (tab_after_save).
  if (tab_save(app, tab))
    tab->saving.move_after_save = 1;
  else if (!doc_tab_has_unsaved_changes(tab))
    move_now(app, tab);
}

void tab_move_to_new_window(App *app, DocTab *tab)
{
  if (!tab || !tab->doc.path || tab->saving.move_waiting)
    return;
  field_editor_close(tab, TRUE);
  // Two processes must never hold one file with the edits in only one of them.
  if (!doc_tab_has_unsaved_changes(tab)) {
    move_now(app, tab);
    return;
  }
  char *base = g_path_get_basename(tab->doc.path);
  char message[512];
  g_snprintf(message, sizeof message, _("Save changes to \"%s\" before moving it to a new window?"), base);
  g_free(base);
  const char *buttons[] = { _("Cancel"), _("Save and Move"), NULL };
  ask_about_tab(app, tab, message, tab->annots.watermark ? watermark_flatten_detail() : NULL, buttons, 1, on_move_answer,
                NULL);
}

void tab_move_after_save(App *app, DocTab *tab, gboolean ok)
{
  // A failed save keeps the tab here, with its edits; the error is in the info bar.
  if (ok && !doc_tab_has_unsaved_changes(tab))
    move_now(app, tab);
}
