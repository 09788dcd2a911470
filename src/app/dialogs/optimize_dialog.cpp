/*
 * Runs the Optimize PDF dialog: the user ticks options, then either replaces the original after a
 * confirmation or picks a path for a copy. optimize_send_request then queues a REQ_OPTIMIZE for
 * the worker while the dialog shows a spinner. The chosen options live in a module-wide array that
 * seeds each new dialog and is updated when a request is sent. The worker's answer arrives through
 * optimize_result_show, which closes the waiting dialog found via app->actions.optimize_working
 * and shows the outcome; closing the dialog earlier cancels the work and detaches the
 * OptimizeDialog, so late callbacks find nothing.
 */
#include "app/dialogs/optimize_dialog.h"

#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <string.h>

#include "app/tabs/doc_tab.h"
#include "app/tabs/file_watch.h"
#include "app/window/drop_down.h"
#include "app/window/theme.h"
#include "worker/number_text.h"
#include "worker/optimize/optimize.h"

// Owned by its window through the DIALOG_KEY object data and freed with g_free when that data is
// cleared on destroy. `options` is indexed by the OPTIMIZE_* constants; every entry is a check
// button except the quality entry, which is a drop-down.
struct OptimizeDialog {
  App *app;
  int32_t doc_id;
  GtkWidget *window;
  GtkWidget *options[OPTIMIZE_OPTION_COUNT];   // check buttons; the quality drop-down
  GtkWidget *choices;    // the options
  GtkWidget *actions[2]; // "Replace Original" and "Save Copy..."
  GtkWidget *working;    // shown while the worker optimizes
  int work_id;           // the OPTIMIZE sent, until its result comes; 0 before
};

// Choices kept for the rest of the process: a check box's entry is 0 or 1, and the quality entry
// is the drop-down index (0 high, 1 medium, 2 low).
static int32_t remembered[OPTIMIZE_OPTION_COUNT] = {
  1, 1, 1, 1,   // unused objects, compression, object streams, clean contents
  0, 1,         // images, medium quality
  1,            // fonts
  0, 0, 0, 0, 0,   // XMP, thumbnails, structure, attached files, JavaScript
};

const int32_t *optimize_remembered_choices(void)
{
  return remembered;
}

// Strips a final ".pdf" in any letter case and appends the translated suffix: "Report.PDF" becomes
// "Report-optimized.pdf", and "notes", which has no extension, becomes "notes-optimized.pdf".
char *optimize_copy_name(const char *base)
{
  size_t n = strlen(base);
  g_autofree char *stem = g_strdup(base);
  if (n >= 4 && g_ascii_strcasecmp(base + n - 4, ".pdf") == 0)
    stem[n - 4] = 0;
  return g_strdup_printf(_("%s-optimized.pdf"), stem);
}

// Rounds the new size as a percentage of the old to the nearest whole number and returns the rest.
// For example, old 1000 and new 333 give (33300 + 500) / 1000 = 33, so the result is 67. A file
// that grew returns 0, as does an old size of 0 or less.
int optimize_saving_percent(int64_t old_size, int64_t new_size)
{
  if (old_size <= 0)
    return 0;
  int64_t percent = 100 - (new_size * 100 + old_size / 2) / old_size;
  return (int)MAX(percent, 0);
}

/* ---- the dialog ---- */

#define DIALOG_KEY "optimize-dialog"

// Returns NULL for a NULL window, or for one whose dialog its destroy handler has already
// detached.
OptimizeDialog *optimize_dialog_of(GtkWidget *window)
{
  return window ? (OptimizeDialog *)g_object_get_data(G_OBJECT(window), DIALOG_KEY) : NULL;
}

static GtkWidget *hint_new(const char *text)
{
  GtkWidget *label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 52);
  gtk_widget_add_css_class(label, "dim-label");
  return label;
}

static void add_heading(GtkWidget *box, const char *text)
{
  g_autofree char *markup = g_markup_printf_escaped("<b>%s</b>", text);
  GtkWidget *label = gtk_label_new(NULL);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_set_margin_top(label, 6);
  gtk_box_append(GTK_BOX(box), label);
}

static void add_check(OptimizeDialog *dialog, GtkWidget *box, int option, const char *label)
{
  GtkWidget *check = gtk_check_button_new_with_label(label);
  gtk_check_button_set_active(GTK_CHECK_BUTTON(check), remembered[option] != 0);
  gtk_box_append(GTK_BOX(box), check);
  dialog->options[option] = check;
}

// The quality drop-down matters only when images are recompressed, so its sensitivity follows this
// check box.
static void on_images_toggled(GtkCheckButton *check, gpointer quality)
{
  gtk_widget_set_sensitive(GTK_WIDGET(quality), gtk_check_button_get_active(check));
}

// Cancels any pending work and drops the app's pointer to this window if it is the waiting one. It
// then clears the object data, whose g_free destroy notify frees the OptimizeDialog itself.
static void on_dialog_destroy(GtkWidget *window, gpointer data)
{
  App *app = (App *)data;
  OptimizeDialog *dialog = optimize_dialog_of(window);
  // Closing the dialog while the worker optimizes stops the work.
  if (dialog && dialog->work_id) {
    worker_jobs_cancel_work(dialog->work_id);
    dialog->work_id = 0;
  }
  if (app->actions.optimize_working == window)
    app->actions.optimize_working = NULL;
  // Answers that arrive later find no dialog.
  g_object_set_data(G_OBJECT(window), DIALOG_KEY, NULL);
}

// The dialog stays while the worker optimizes, with only Cancel to press.
static void show_working(OptimizeDialog *dialog)
{
  gtk_widget_set_sensitive(dialog->choices, FALSE);
  for (GtkWidget *action : dialog->actions)
    gtk_widget_set_sensitive(action, FALSE);
  gtk_widget_set_visible(dialog->working, TRUE);
  dialog->app->actions.optimize_working = dialog->window;
}

// Both actions call this: `output` NULL replaces the original, and a path writes a copy there. A
// vanished tab, a tab without a path or a request already pending closes the dialog instead of
// sending.
void optimize_send_request(OptimizeDialog *dialog, const char *output)
{
  DocTab *tab = app_find_tab_by_doc_id(dialog->app, dialog->doc_id);
  if (!tab || !tab->doc.path || dialog->work_id) {
    gtk_window_destroy(GTK_WINDOW(dialog->window));
    return;
  }
  // Saves the widgets' state as the remembered choices only when a request is sent, so a cancelled
  // dialog leaves them as they were and the request carries exactly what is remembered.
  for (int i = 0; i < OPTIMIZE_OPTION_COUNT; i++)
    remembered[i] = i == OPTIMIZE_IMAGE_QUALITY
                        ? (int32_t)gtk_drop_down_get_selected(GTK_DROP_DOWN(dialog->options[i]))
                        : gtk_check_button_get_active(GTK_CHECK_BUTTON(dialog->options[i]));
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_OPTIMIZE;
  req->doc_id = dialog->doc_id;
  req->path = g_strdup(tab->doc.path);
  memcpy(req->optimize_options, remembered, sizeof remembered);
  req->optimize_output = g_strdup(output);
  // The same id is kept in both the request and the dialog: a nonzero work_id marks the dialog as
  // waiting, and cancelling on close uses it.
  req->work_id = dialog->work_id = worker_jobs_new_work_id();
  // The write is announced to the file watch before the request reaches the worker's queue.
  file_watch_write_begin(dialog->app, dialog->doc_id);
  queue_request(dialog->app->request_queue, req);
  show_working(dialog);
}

static void on_replace_answer(GObject *source, GAsyncResult *res, gpointer data)
{
  GtkWidget *window = GTK_WIDGET(data);
  // Button 1 is Replace; a dismissed alert gives the cancel index or an error value. The dialog is
  // looked up afresh because it may have closed while the alert was open, and the window stays
  // valid through the reference taken in on_replace_clicked, which is dropped here.
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  OptimizeDialog *dialog = optimize_dialog_of(window);
  if (button == 1 && dialog)
    optimize_send_request(dialog, NULL);
  g_object_unref(window);
}

static void on_replace_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  OptimizeDialog *dialog = (OptimizeDialog *)data;
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", _("Replace the original file?"));
  gtk_alert_dialog_set_detail(alert, _("The optimization cannot be undone: removed content and "
                                       "downsampled images are lost for good. To keep the original, "
                                       "save a copy instead."));
  const char *buttons[] = { _("Cancel"), _("Replace"), NULL };
  gtk_alert_dialog_set_buttons(alert, buttons);
  // Cancel is both the cancel and the default button, so Escape and Enter alike leave the file
  // untouched.
  gtk_alert_dialog_set_cancel_button(alert, 0);
  gtk_alert_dialog_set_default_button(alert, 0);
  gtk_alert_dialog_choose(alert, GTK_WINDOW(dialog->window), NULL, on_replace_answer,
                          g_object_ref(dialog->window));
  g_object_unref(alert);
}

static void on_copy_chosen(GObject *source, GAsyncResult *res, gpointer data)
{
  GtkWidget *window = GTK_WIDGET(data);
  // NULL when the chooser was dismissed; a file with no local path also sends nothing.
  g_autoptr(GFile) file = gtk_file_dialog_save_finish(GTK_FILE_DIALOG(source), res, NULL);
  OptimizeDialog *dialog = optimize_dialog_of(window);
  g_autofree char *path = file ? g_file_get_path(file) : NULL;
  if (path && dialog)
    optimize_send_request(dialog, path);
  g_object_unref(window);
}

static void on_save_copy_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  OptimizeDialog *dialog = (OptimizeDialog *)data;
  DocTab *tab = app_find_tab_by_doc_id(dialog->app, dialog->doc_id);
  if (!tab || !tab->doc.path)
    return;
  // Suggests the optimized name in the same folder as the original.
  g_autofree char *base = g_path_get_basename(tab->doc.path);
  g_autofree char *name = optimize_copy_name(base);
  g_autofree char *folder_path = g_path_get_dirname(tab->doc.path);
  g_autoptr(GFile) folder = g_file_new_for_path(folder_path);
  GtkFileDialog *chooser = gtk_file_dialog_new();
  gtk_file_dialog_set_title(chooser, _("Save optimized copy"));
  gtk_file_dialog_set_initial_folder(chooser, folder);
  gtk_file_dialog_set_initial_name(chooser, name);
  gtk_file_dialog_save(chooser, GTK_WINDOW(dialog->window), NULL, on_copy_chosen,
                       g_object_ref(dialog->window));
  g_object_unref(chooser);
}

static void on_cancel_clicked(GtkButton *button, gpointer window)
{
  (void)button;
  gtk_window_destroy(GTK_WINDOW(window));
}

static GtkWidget *size_hint(const char *path)
{
  g_autofree char *base = g_filename_display_basename(path);
  GStatBuf st;
  // Falls back to "?" when the file cannot be stat'ed.
  g_autofree char *size = g_stat(path, &st) == 0 ? file_size_text((guint64)st.st_size) : g_strdup("?");
  g_autofree char *text = g_strdup_printf(_("%s — %s."), base, size);
  return hint_new(text);
}

void optimize_dialog_show(App *app, DocTab *tab)
{
  // Needs a loaded document with a path on disk, since the worker reads the file and not the tab.
  if (!tab || !tab->doc.loaded || !tab->doc.path)
    return;
  OptimizeDialog *dialog = g_new0(OptimizeDialog, 1);
  dialog->app = app;
  dialog->doc_id = tab->doc.doc_id;
  GtkWidget *window = dialog_window_new(app->window.main_window, _("Optimize PDF"));
  dialog->window = window;
  g_object_set_data_full(G_OBJECT(window), DIALOG_KEY, dialog, g_free);
  g_signal_connect(window, "destroy", G_CALLBACK(on_dialog_destroy), app);

  GtkWidget *outer = dialog_content_box(4);
  gtk_box_append(GTK_BOX(outer), size_hint(tab->doc.path));
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_box_append(GTK_BOX(outer), box);
  dialog->choices = box;

  add_heading(box, _("Cleanup and compression"));
  add_check(dialog, box, OPTIMIZE_GARBAGE, _("Remove unused and duplicate objects"));
  add_check(dialog, box, OPTIMIZE_COMPRESS, _("Compress streams"));
  add_check(dialog, box, OPTIMIZE_OBJECT_STREAMS, _("Pack small objects into object streams"));
  add_check(dialog, box, OPTIMIZE_CLEAN_CONTENTS, _("Rewrite page contents in a clean form"));

  add_heading(box, _("Images"));
  add_check(dialog, box, OPTIMIZE_IMAGES, _("Downsample and recompress images (lossy)"));
  const char *qualities[] = { _("High (300 dpi, JPEG 85)"), _("Medium (150 dpi, JPEG 75)"),
                              _("Low (96 dpi, JPEG 60)"), NULL };
  int32_t chosen = remembered[OPTIMIZE_IMAGE_QUALITY];
  // An out-of-range remembered index falls back to 1, the medium quality.
  GtkWidget *quality = drop_down_new(qualities, chosen >= 0 && chosen <= 2 ? (guint)chosen : 1);
  gtk_widget_set_halign(quality, GTK_ALIGN_START);
  gtk_widget_set_margin_start(quality, 24);
  gtk_widget_set_sensitive(quality, remembered[OPTIMIZE_IMAGES] != 0);
  gtk_box_append(GTK_BOX(box), quality);
  dialog->options[OPTIMIZE_IMAGE_QUALITY] = quality;
  // Named by the choice it qualifies (a drop-down names itself by its value).
  gtk_accessible_update_relation(GTK_ACCESSIBLE(quality), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                 dialog->options[OPTIMIZE_IMAGES], NULL, -1);
  g_signal_connect(dialog->options[OPTIMIZE_IMAGES], "toggled", G_CALLBACK(on_images_toggled), quality);

  add_heading(box, _("Fonts"));
  add_check(dialog, box, OPTIMIZE_SUBSET_FONTS, _("Keep only the characters used in embedded fonts"));

  add_heading(box, _("Remove"));
  add_check(dialog, box, OPTIMIZE_REMOVE_XMP, _("XMP metadata"));
  add_check(dialog, box, OPTIMIZE_REMOVE_THUMBNAILS, _("Page thumbnails"));
  add_check(dialog, box, OPTIMIZE_REMOVE_STRUCTURE, _("Tag structure (accessibility)"));
  add_check(dialog, box, OPTIMIZE_REMOVE_ATTACHMENTS, _("Attached files"));
  add_check(dialog, box, OPTIMIZE_REMOVE_JAVASCRIPT, _("JavaScript (including form calculations)"));

  // The worker writes what is in the file, not the edits of the tab.
  gboolean unsaved = doc_tab_has_unsaved_changes(tab);
  // With unsaved edits, both actions start disabled, leaving only Cancel.
  if (unsaved)
    gtk_box_append(GTK_BOX(box), hint_new(_("Save or discard the changes to this document first.")));
  if (tab->doc.signed_doc || tab->signatures.sig_report_count > 0)
    gtk_box_append(GTK_BOX(box), hint_new(_("This document is signed: the signatures will no longer be valid.")));

  // Hidden until show_working reveals it while the choices are disabled.
  dialog->working = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget *spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_box_append(GTK_BOX(dialog->working), spinner);
  gtk_box_append(GTK_BOX(dialog->working), gtk_label_new(_("Optimizing…")));
  gtk_widget_set_visible(dialog->working, FALSE);
  gtk_box_append(GTK_BOX(outer), dialog->working);

  // The separator and buttons go in the outer box, below the choices and the working row, so
  // disabling the choices leaves Cancel usable.
  box = outer;
  gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(row, GTK_ALIGN_END);
  gtk_widget_set_margin_top(row, 4);
  GtkWidget *cancel = gtk_button_new_with_label(_("Cancel"));
  GtkWidget *replace = gtk_button_new_with_label(_("Replace Original"));
  GtkWidget *save_copy = gtk_button_new_with_label(_("Save Copy..."));
  gtk_widget_add_css_class(save_copy, "suggested-action");
  gtk_widget_set_sensitive(replace, !unsaved);
  gtk_widget_set_sensitive(save_copy, !unsaved);
  dialog->actions[0] = replace;
  dialog->actions[1] = save_copy;
  gtk_box_append(GTK_BOX(row), cancel);
  gtk_box_append(GTK_BOX(row), replace);
  gtk_box_append(GTK_BOX(row), save_copy);
  gtk_box_append(GTK_BOX(box), row);
  // Cancel destroys the window, which runs on_dialog_destroy and so stops any pending work.
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel_clicked), window);
  g_signal_connect(replace, "clicked", G_CALLBACK(on_replace_clicked), dialog);
  g_signal_connect(save_copy, "clicked", G_CALLBACK(on_save_copy_clicked), dialog);

  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_present(GTK_WINDOW(window));
}

/* ---- the outcome ---- */

void optimize_outcome_texts(const WorkerResult *result, char **message, char **detail)
{
  // Stopped while its dialog still waited: its tab closed under it.
  if (result->cancelled) {
    *message = g_strdup(_("Optimization stopped"));
    *detail = g_strdup(_("The document was closed before the optimization ended: no file was written."));
    return;
  }
  // After cancellation, an error takes precedence over the other flags, and its detail is the
  // worker's own text.
  if (result->error) {
    *message = g_strdup(_("Optimization failed"));
    *detail = g_strdup(result->error);
    return;
  }
  if (result->not_replaced) {
    *message = g_strdup(_("The file is already optimized"));
    *detail = g_strdup(_("It is already as small as optimizing can make it: the optimized copy was not smaller, "
                         "so nothing was written and the file is unchanged."));
    return;
  }
  // Success: sizes are clamped to zero before formatting, and the caller owns and frees both
  // strings.
  g_autofree char *from = file_size_text((guint64)MAX(result->old_size, 0));
  g_autofree char *to = file_size_text((guint64)MAX(result->new_size, 0));
  *message = g_strdup(_("Document optimized"));
  g_autofree char *sizes = g_strdup_printf(_("From %s to %s (%d%% smaller)."), from, to,
                                           optimize_saving_percent(result->old_size, result->new_size));
  if (result->saved_as) {
    g_autofree char *where = g_filename_display_name(result->saved_as);
    *detail = g_strdup_printf(_("%s Saved as %s."), sizes, where);
  } else {
    *detail = g_steal_pointer(&sizes);
  }
  // A fallback write is reported by appending one more sentence to whichever detail was built.
  if (result->without_object_streams) {
    char *both = g_strdup_printf("%s %s", *detail,
                                 _("Written without object streams: the copy with them did not read back whole."));
    g_free(*detail);
    *detail = both;
  }
}

void optimize_result_show(App *app, const WorkerResult *result)
{
  GtkWidget *working = app->actions.optimize_working;
  OptimizeDialog *dialog = optimize_dialog_of(working);
  // The result belongs to the open dialog only if it is for the same document; otherwise that
  // dialog, if any, stays open.
  gboolean waited = dialog && dialog->doc_id == result->doc_id;
  if (waited) {
    dialog->work_id = 0;   // done: closing it stops nothing
    gtk_window_destroy(GTK_WINDOW(working));
  }
  // Stopped by the user, who closed the dialog and needs no word of it.
  if (result->cancelled && !waited)
    return;
  g_autofree char *message = NULL, *detail = NULL;
  optimize_outcome_texts(result, &message, &detail);
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", message);
  gtk_alert_dialog_set_detail(alert, detail);
  // Shown over the main window, or as a parentless alert when there is none.
  gtk_alert_dialog_show(alert, app->window.main_window ? GTK_WINDOW(app->window.main_window) : NULL);
  g_object_unref(alert);
}
