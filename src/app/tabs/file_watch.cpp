#include "app/tabs/file_watch.h"

#include <errno.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <stdlib.h>

#include "annot/annot_model.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_save.h"
#include "app/tabs/tabs.h"
#include "organizer/page_sources.h"

// A file gone has nothing to read again.
gboolean file_watch_file_changed(const DocTab *tab)
{
  if (!tab->watch.file_stamp.taken || !tab->doc.path)
    return FALSE;
  FileChange change = file_stamp_compare(tab->doc.path, &tab->watch.file_stamp);
  return change != FILE_AS_READ && change != FILE_MISSING;
}

static void show_banner(DocTab *tab, FileChange change, int err)
{
  // The tab's file may have another name since the banner was made.
  g_autofree char *text = file_change_message(tab->doc.path, change, err);
  // The banner's label follows its icon.
  GtkWidget *label = gtk_widget_get_next_sibling(gtk_widget_get_first_child(tab->watch.changed_banner));
  gtk_label_set_text(GTK_LABEL(label), text);
  gtk_widget_set_visible(tab->watch.changed_banner, TRUE);
}

static void reload_now(DocTab *tab, gboolean when_whole);

static void settle_stop(TabFileWatch *watch)
{
  if (watch->settle_timer) {
    g_source_remove(watch->settle_timer);
    watch->settle_timer = 0;
  }
}

// A producer writes its file over a while: the tab is read again once the
// file has stayed as it is for a moment, and then only if it opens whole.
static gboolean on_settled(gpointer data)
{
  DocTab *tab = (DocTab *)data;
  FileStamp now;
  // A file gone for now is looked at again when the monitor sees it back.
  if (!file_stamp_take(tab->doc.path, &now) || file_stamps_equal(&now, &tab->watch.settling)) {
    tab->watch.settle_timer = 0;
    if (now.taken)
      reload_now(tab, TRUE);
    return G_SOURCE_REMOVE;
  }
  tab->watch.settling = now;
  return G_SOURCE_CONTINUE;
}

enum { SETTLE_MS = 300 };

static void check(DocTab *tab)
{
  if (tab->watch.file_writes > 0) {
    tab->watch.file_check_pending = 1;
    return;
  }
  tab->watch.file_check_pending = 0;
  if (!tab->watch.changed_banner || !tab->watch.file_stamp.taken || !tab->doc.path || tab->watch.reload_pending)
    return;
  FileChange change = file_stamp_compare(tab->doc.path, &tab->watch.file_stamp);
  int err = errno;
  if (change == FILE_AS_READ || change == FILE_MISSING)
    return;
  // Without edits nothing is lost by reading the file again: it is read
  // once it has settled. With edits the user chooses.
  if (change != FILE_UNKNOWN && tab->doc.loaded && !doc_tab_has_unsaved_changes(tab)) {
    file_stamp_take(tab->doc.path, &tab->watch.settling);
    settle_stop(&tab->watch);
    tab->watch.settle_timer = g_timeout_add(SETTLE_MS, on_settled, tab);
    return;
  }
  show_banner(tab, change, err);
}

static void on_file_event(GFileMonitor *, GFile *, GFile *, GFileMonitorEvent, gpointer data)
{
  check((DocTab *)data);
}

void file_watch_stop(TabFileWatch *watch)
{
  settle_stop(watch);
  if (!watch->file_monitor)
    return;
  // The monitor is the tab's own: its one handler goes with it.
  g_signal_handlers_disconnect_matched(watch->file_monitor, G_SIGNAL_MATCH_FUNC, 0, 0, NULL, (gpointer)on_file_event,
                                       NULL);
  g_file_monitor_cancel(watch->file_monitor);
  g_clear_object(&watch->file_monitor);
  g_clear_pointer(&watch->watched_path, g_free);
}

// The file the tab's path leads to, through its links: a monitor of the
// link itself would see the link change, never the file.
static char *watched_file(const char *path)
{
  char *real = realpath(path, NULL);
  char *file = g_strdup(real ? real : path);
  free(real);
  return file;
}

static void watch(DocTab *tab)
{
  if (!tab->doc.path) {
    file_watch_stop(&tab->watch);
    return;
  }
  g_autofree char *target = watched_file(tab->doc.path);
  if (tab->watch.file_monitor && g_strcmp0(tab->watch.watched_path, target) == 0)
    return;
  file_watch_stop(&tab->watch);
  g_autoptr(GFile) file = g_file_new_for_path(target);
  g_autoptr(GError) error = NULL;
  tab->watch.file_monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, NULL, &error);
  if (!tab->watch.file_monitor) {
    g_debug("file watch: %s: %s", tab->doc.path, error ? error->message : "?");
    return;
  }
  tab->watch.watched_path = g_steal_pointer(&target);
  g_signal_connect(tab->watch.file_monitor, "changed", G_CALLBACK(on_file_event), tab);
}

// The edits of the tab go with the file they were made on.
static void drop_edits(DocTab *tab)
{
  edit_lists_after_save(tab);
  for (guint i = 0; tab->forms.field_overrides && i < tab->forms.field_overrides->len; i++)
    field_overrides_free((FieldOverride *)g_ptr_array_index(tab->forms.field_overrides, i), 1);
  if (tab->forms.field_overrides)
    g_ptr_array_set_size(tab->forms.field_overrides, 0);
  tab->forms.forms_dirty = 0;
  organizer_result_saved(tab);
  tab_refresh_dirty_state(tab);
}

void file_watch_opened(DocTab *tab, const WorkerResult *result)
{
  tab->watch.file_stamp = result->file_stamp;
  if (tab->watch.reload_pending) {
    tab->watch.reload_pending = 0;
    drop_edits(tab);
    // What failed to be saved to the file as it was is past.
    info_bar_clear(tab->doc.app, INFO_SAVE, tab->doc.doc_id);
  }
  if (tab->watch.changed_banner)
    gtk_widget_set_visible(tab->watch.changed_banner, FALSE);
  watch(tab);
  // A change that came while the worker read the file.
  check(tab);
}

void file_watch_write_begin(App *app, int doc_id)
{
  DocTab *tab = app_find_tab_by_doc_id(app, doc_id);
  if (tab)
    tab->watch.file_writes++;
}

void file_watch_write_end(App *app, int doc_id)
{
  DocTab *tab = app_find_tab_by_doc_id(app, doc_id);
  if (!tab || tab->watch.file_writes <= 0)
    return;
  // The worker read the file again (its open result came first) when it
  // wrote it: the file is judged against that reading.
  if (--tab->watch.file_writes == 0 && tab->watch.file_check_pending)
    check(tab);
}

gboolean file_watch_ends_write(int result_kind)
{
  return result_kind == RESULT_SAVE_DONE || result_kind == RESULT_SOURCE_SAVED ||
         result_kind == RESULT_OPTIMIZE_DONE || result_kind == RESULT_PASSWORD_DONE;
}

static void reload_now(DocTab *tab, gboolean when_whole)
{
  App *app = tab->doc.app;
  settle_stop(&tab->watch);
  if (tab->watch.changed_banner)
    gtk_widget_set_visible(tab->watch.changed_banner, FALSE);
  tab->watch.reload_pending = 1;
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_OPEN;
  req->doc_id = tab->doc.doc_id;
  req->path = g_strdup(tab->doc.path);
  req->reload = 1;
  req->reload_when_whole = when_whole;
  req->js_enabled = app->settings.js_forms_enabled ? 1 : 0;
  queue_request(app->request_queue, req);
}

void file_watch_not_ready(DocTab *tab, const FileStamp *judged)
{
  // Still being written, or damaged: the next change tries again, and
  // meanwhile the user may read it as it is. The changes seen while the
  // worker judged it were put off: a file that has changed since it was
  // judged is looked at again now, as no later change may come.
  tab->watch.reload_pending = 0;
  if (tab->doc.path && judged->taken && file_stamp_compare(tab->doc.path, judged) != FILE_AS_READ) {
    check(tab);
    return;
  }
  FileChange change = tab->doc.path ? file_stamp_compare(tab->doc.path, &tab->watch.file_stamp) : FILE_AS_READ;
  int err = errno;
  if (change != FILE_AS_READ && change != FILE_MISSING && tab->watch.changed_banner)
    show_banner(tab, change, err);
}

void file_watch_follow(DocTab *tab)
{
  if (tab->watch.changed_banner)
    gtk_widget_set_visible(tab->watch.changed_banner, FALSE);
  watch(tab);
  check(tab);
}

static void on_reload_answer(App *app, DocTab *tab, int button, gpointer data)
{
  (void)app;
  (void)data;
  if (button == 1)
    reload_now(tab, FALSE);
}

void file_watch_reload(App *app, DocTab *tab)
{
  if (!doc_tab_has_unsaved_changes(tab)) {
    reload_now(tab, FALSE);
    return;
  }
  g_autofree char *base = g_path_get_basename(tab->doc.path);
  char message[512];
  g_snprintf(message, sizeof message, _("Reload \"%s\" and lose its unsaved changes?"), base);
  const char *buttons[] = { _("Cancel"), _("Reload"), NULL };
  ask_about_tab(app, tab, message,
                _("Reloading shows the file as the other program left it and throws away the changes made "
                  "in this tab."),
                buttons, 0, on_reload_answer, NULL);
}

static void on_reload_clicked(GtkButton *, gpointer data)
{
  DocTab *tab = (DocTab *)data;
  file_watch_reload(tab->doc.app, tab);
}

static void on_dismiss_clicked(GtkButton *, gpointer data)
{
  TabFileWatch *watch = (TabFileWatch *)data;
  gtk_widget_set_visible(watch->changed_banner, FALSE);
}

GtkWidget *file_watch_banner_new(DocTab *tab)
{
  GtkWidget *banner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_start(banner, 8);
  gtk_widget_set_margin_end(banner, 8);
  gtk_widget_set_margin_top(banner, 8);
  gtk_widget_set_margin_bottom(banner, 8);
  gtk_widget_add_css_class(banner, "file-changed-banner");
  gtk_box_append(GTK_BOX(banner), gtk_image_new_from_icon_name("view-refresh-symbolic"));
  GtkWidget *label = gtk_label_new(NULL);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_box_append(GTK_BOX(banner), label);
  GtkWidget *reload = gtk_button_new_with_label(_("Reload"));
  gtk_widget_add_css_class(reload, "suggested-action");
  g_signal_connect(reload, "clicked", G_CALLBACK(on_reload_clicked), tab);
  gtk_box_append(GTK_BOX(banner), reload);
  GtkWidget *dismiss = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_add_css_class(dismiss, "flat");
  gtk_widget_set_tooltip_text(dismiss, _("Dismiss"));
  gtk_accessible_update_property(GTK_ACCESSIBLE(dismiss), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Dismiss"), -1);
  g_signal_connect(dismiss, "clicked", G_CALLBACK(on_dismiss_clicked), &tab->watch);
  gtk_box_append(GTK_BOX(banner), dismiss);
  gtk_widget_set_visible(banner, FALSE);
  return banner;
}
