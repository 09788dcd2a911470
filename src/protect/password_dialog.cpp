/*
 * Setting, changing or removing a PDF's password writes a protected or unprotected copy of the
 * saved file. password_protect_dialog builds a window with two password entries and a strength
 * meter scored by zxcvbn, which counts words from the file name against the password. It attaches
 * a PasswordDialog to the window so the two are freed together. Continue checks the entries and
 * hands a copy of the password to protect_save_dialog, which asks where to save. on_save_chosen
 * then moves the password into a SET_PASSWORD worker request, and on_set_password_done reports the
 * worker's answer. An empty password means removal throughout.
 */
#include "protect/password_dialog.h"

#include <glib/gi18n.h>
#include <string.h>
#include <zxcvbn.h>

#include "app/tabs/doc_tab.h"
#include "app/tabs/file_watch.h"
#include "app/window/theme.h"
#include "protect/bounded_text.h"
#include "protect/password_prompt.h"
#include "worker/doc_kind.h"
#include "worker/worker.h"

// Outlives both dialogs and holds the doc id rather than the tab, which may close meanwhile.
typedef struct PasswordSaveJob {
  App *app;
  int32_t doc_id;
  char *password;                  // "" removes the protection
} PasswordSaveJob;

/* ---- names and strength ---- */

// The start of the extension in `name`, or NULL; a leading dot starts none.
static const char *name_extension(const char *name)
{
  // The last dot counts: "a.tar.gz" gives ".gz", and ".bashrc" gives NULL.
  const char *dot = strrchr(name, '.');
  return dot && dot != name ? dot : NULL;
}

char **password_user_words(const char *path)
{
  g_autofree char *base = g_path_get_basename(path ? path : "");
  const char *ext = name_extension(base);
  // The name without its extension.
  g_autofree char *stem = ext ? g_strndup(base, (gsize)(ext - base)) : g_strdup(base);
  // "annual-report_v2.pdf" splits into "annual", "report" and "v2". Only pieces of valid UTF-8
  // longer than two characters are kept, so "v2" is dropped.
  g_auto(GStrv) pieces = g_strsplit_set(stem, " -_.,()[]", -1);
  GPtrArray *words = g_ptr_array_new();
  for (char **p = pieces; p && *p; p++)
    if (g_utf8_validate(*p, -1, NULL) && g_utf8_strlen(*p, -1) > 2)
      g_ptr_array_add(words, g_strdup(*p));
  // NULL-terminated, so the result is freed with g_strfreev.
  g_ptr_array_add(words, NULL);
  return (char **)g_ptr_array_free(words, FALSE);
}

double password_strength_bits(const char *password, const char *const *user_words)
{
  // An empty or NULL password scores 0 without calling zxcvbn.
  if (!password || !*password)
    return 0;
  return ZxcvbnMatch(password, (const char **)user_words, NULL);
}

static const char *strength_rating(double bits)
{
  // 40 bits rates "fair", and 30 rates "weak".
  if (bits < 28)
    return _("very weak");
  if (bits < 36)
    return _("weak");
  if (bits < 60)
    return _("fair");
  if (bits < 128)
    return _("strong");
  return _("very strong");
}

char *password_strength_text(double bits)
{
  // A score of zero or less gets the plain text without a rating.
  if (bits > 0)
    return g_strdup_printf(_("Strength: %.0f bits (%s)"), bits, strength_rating(bits));
  return g_strdup(_("Strength: 0 bits"));
}

char *protect_suggested_name(const char *path, const char *suffix)
{
  g_autofree char *base = g_path_get_basename(path ? path : "");
  const char *ext = name_extension(base);
  // Without an extension the suffix goes at the end: "notes" becomes "notes-protected". The result
  // is at most 511 bytes.
  if (!ext)
    return bounded_printf(512, "%s%s", base, suffix);
  g_autofree char *stem = g_strndup(base, (gsize)(ext - base));
  // "report.pdf" becomes "report-protected.pdf".
  return bounded_printf(512, "%s%s%s", stem, suffix, ext);
}

/* ---- the password window ---- */

static gboolean tab_is_loaded_pdf(DocTab *tab)
{
  return tab && tab->doc.loaded && tab->doc.doc_kind == DOC_KIND_PDF;
}

// The copy is written from the saved file: edits not yet saved would be lost.
static gboolean refuse_unsaved(App *app, DocTab *tab)
{
  // Either dirty flag shows the alert and returns TRUE, so the caller stops.
  if (!tab->annots.annots_dirty && !tab->forms.forms_dirty)
    return FALSE;
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", _("There are unsaved annotations or form fields."));
  gtk_alert_dialog_set_detail(alert, _("Save your changes (the \"Save\" button or Ctrl+S) before protecting the "
                                       "document - otherwise the protected copy won't contain them."));
  gtk_alert_dialog_show(alert, app->window.main_window ? GTK_WINDOW(app->window.main_window) : NULL);
  g_object_unref(alert);
  return TRUE;
}

#define DIALOG_KEY "password-dialog"

PasswordDialog *password_dialog_of(GtkWidget *window)
{
  return (PasswordDialog *)g_object_get_data(G_OBJECT(window), DIALOG_KEY);
}

static void password_dialog_free(PasswordDialog *dialog)
{
  // The user words go with the dialog when the window is destroyed.
  g_strfreev(dialog->user_words);
  g_free(dialog);
}

static void update_meter(PasswordDialog *dialog)
{
  const char *password = gtk_editable_get_text(GTK_EDITABLE(dialog->entry));
  double bits = password_strength_bits(password, (const char *const *)dialog->user_words);
  // Scores above the meter's maximum show it full, while the label still gives the real number.
  gtk_level_bar_set_value(GTK_LEVEL_BAR(dialog->meter), MIN(bits, PASSWORD_METER_MAX));
  g_autofree char *text = password_strength_text(bits);
  gtk_label_set_text(GTK_LABEL(dialog->strength), text);
}

static void on_password_changed(GtkEditable *entry, gpointer dialog)
{
  (void)entry;
  update_meter((PasswordDialog *)dialog);
}

static void on_password_continue(GtkWidget *widget, gpointer data)
{
  (void)widget;
  PasswordDialog *dialog = (PasswordDialog *)data;
  const char *password = gtk_editable_get_text(GTK_EDITABLE(dialog->entry));
  const char *again = gtk_editable_get_text(GTK_EDITABLE(dialog->confirm));
  GtkLabel *error = GTK_LABEL(dialog->error);
  // The empty check comes first because the empty password is kept for removal.
  if (!*password) {
    gtk_label_set_text(error, _("The password can't be empty."));
    return;
  }
  if (strcmp(password, again) != 0) {
    gtk_label_set_text(error, _("The two passwords don't match."));
    return;
  }
  App *app = dialog->app;
  DocTab *tab = app_find_tab_by_doc_id(app, dialog->doc_id);
  // The copy is taken before the window goes, since the entries' text goes with it.
  // protect_save_dialog then owns it.
  char *copy = tab ? g_strdup(password) : NULL;
  // The entries wipe their own buffers as the window goes.
  gtk_window_destroy(GTK_WINDOW(dialog->window));
  if (tab)
    protect_save_dialog(app, tab, copy);
}

static void on_password_cancel(GtkWidget *widget, gpointer window)
{
  (void)widget;
  gtk_window_destroy(GTK_WINDOW(window));
}

static GtkWidget *start_label(const char *text, const char *css_class)
{
  GtkWidget *label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  if (css_class)
    gtk_widget_add_css_class(label, css_class);
  return label;
}

// Read out by screen readers under the label above it.
static GtkWidget *labelled_password_entry(GtkWidget *label)
{
  GtkWidget *entry = password_entry_new();
  gtk_accessible_update_relation(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, NULL, -1);
  return entry;
}

void password_protect_dialog(App *app, gboolean is_change)
{
  DocTab *tab = app_current_tab(app);
  if (!tab_is_loaded_pdf(tab) || refuse_unsaved(app, tab))
    return;

  GtkWidget *window = dialog_window_new(app->window.main_window, is_change ? _("Change password") : _("Set password"));

  GtkWidget *box = dialog_content_box(8);
  gtk_widget_set_size_request(box, 300, -1);
  GtkWidget *entry_label = start_label(is_change ? _("New password:") : _("Document password:"), NULL);
  gtk_box_append(GTK_BOX(box), entry_label);
  GtkWidget *entry = labelled_password_entry(entry_label);
  gtk_box_append(GTK_BOX(box), entry);
  GtkWidget *meter = gtk_level_bar_new_for_interval(0, PASSWORD_METER_MAX);
  gtk_level_bar_set_mode(GTK_LEVEL_BAR(meter), GTK_LEVEL_BAR_MODE_CONTINUOUS);
  // These offsets put the bar's low and high bands on the same 36 and 60 bits where
  // strength_rating changes.
  gtk_level_bar_add_offset_value(GTK_LEVEL_BAR(meter), GTK_LEVEL_BAR_OFFSET_LOW, 35.999);
  gtk_level_bar_add_offset_value(GTK_LEVEL_BAR(meter), GTK_LEVEL_BAR_OFFSET_HIGH, 59.999);
  gtk_level_bar_add_offset_value(GTK_LEVEL_BAR(meter), GTK_LEVEL_BAR_OFFSET_FULL, PASSWORD_METER_MAX);
  gtk_box_append(GTK_BOX(box), meter);
  GtkWidget *strength = start_label(NULL, "dim-label");
  gtk_box_append(GTK_BOX(box), strength);
  // The meter is read out with the strength text under it.
  gtk_accessible_update_relation(GTK_ACCESSIBLE(meter), GTK_ACCESSIBLE_RELATION_LABELLED_BY, strength, NULL, -1);
  GtkWidget *confirm_label = start_label(_("Confirm password:"), NULL);
  gtk_box_append(GTK_BOX(box), confirm_label);
  GtkWidget *confirm = labelled_password_entry(confirm_label);
  gtk_box_append(GTK_BOX(box), confirm);
  GtkWidget *error = start_label(NULL, "error-text");
  gtk_box_append(GTK_BOX(box), error);
  GtkWidget *cancel;
  GtkWidget *go = dialog_action_row(box, _("Continue"), &cancel);
  gtk_window_set_child(GTK_WINDOW(window), box);

  // Owned by the window through set_data_full below, and freed when it is destroyed.
  PasswordDialog *dialog = g_new0(PasswordDialog, 1);
  *dialog = PasswordDialog{app, tab->doc.doc_id, password_user_words(tab->doc.path), window, entry, meter, strength,
                             confirm, error};
  g_object_set_data_full(G_OBJECT(window), DIALOG_KEY, dialog, (GDestroyNotify)password_dialog_free);
  g_signal_connect(entry, "changed", G_CALLBACK(on_password_changed), dialog);
  // Enter in the confirm entry acts like Continue.
  g_signal_connect(confirm, "activate", G_CALLBACK(on_password_continue), dialog);
  g_signal_connect(go, "clicked", G_CALLBACK(on_password_continue), dialog);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_password_cancel), window);
  // Starts the meter and label at 0 bits for the empty entry.
  update_meter(dialog);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
}

void password_remove(App *app)
{
  DocTab *tab = app_current_tab(app);
  // Removal is offered only for an encrypted, loaded PDF with nothing unsaved. The empty string
  // asks for the unprotected copy.
  if (!tab_is_loaded_pdf(tab) || !tab->doc.encrypted || refuse_unsaved(app, tab))
    return;
  protect_save_dialog(app, tab, g_strdup(""));
}

/* ---- where the copy goes ---- */

static void on_save_chosen(GObject *source, GAsyncResult *result, gpointer data)
{
  PasswordSaveJob *job = (PasswordSaveJob *)data;
  // A cancelled dialog gives NULL and nothing is queued.
  g_autoptr(GFile) file = gtk_file_dialog_save_finish(GTK_FILE_DIALOG(source), result, NULL);
  g_autofree char *path = file ? g_file_get_path(file) : NULL;
  // A tab closed meanwhile has no document left to write from.
  if (path && app_find_tab_by_doc_id(job->app, job->doc_id)) {
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = REQ_SET_PASSWORD;
    req->doc_id = job->doc_id;
    req->password_output = g_strdup(path);
    // The request takes the password, and the NULL left in the job keeps secret_free below from
    // freeing it as well.
    req->new_password = job->password;
    job->password = NULL;
    // The write is announced before the request is queued.
    file_watch_write_begin(job->app, job->doc_id);
    queue_request(job->app->request_queue, req);
  }
  secret_free(job->password);
  g_free(job);
}

void protect_save_dialog(App *app, DocTab *tab, char *password)
{
  // NULL or empty means removal, which picks the suffix and title.
  gboolean removing = !password || !*password;
  const char *suffix = removing ? _("-unprotected") : _("-protected");
  g_autofree char *name = protect_suggested_name(tab->doc.path, suffix);
  GtkFileDialog *dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, removing ? _("Save unprotected copy as") : _("Save protected copy as"));
  gtk_file_dialog_set_initial_name(dialog, name);
  if (tab->doc.path) {
    g_autofree char *dir = g_path_get_dirname(tab->doc.path);
    g_autoptr(GFile) folder = g_file_new_for_path(dir);
    gtk_file_dialog_set_initial_folder(dialog, folder);
  }
  gtk_file_dialog_set_modal(dialog, TRUE);
  PasswordSaveJob *job = g_new0(PasswordSaveJob, 1);
  job->app = app;
  job->doc_id = tab->doc.doc_id;
  // NULL is stored as "", so the job always holds a string of its own.
  job->password = password ? password : g_strdup("");
  gtk_file_dialog_save(dialog, app->window.main_window ? GTK_WINDOW(app->window.main_window) : NULL, NULL, on_save_chosen, job);
  g_object_unref(dialog);
}

void on_set_password_done(App *app, gboolean removed, const char *output, const char *error)
{
  if (error) {
    // Bounded to 511 bytes and cut between characters.
    g_autofree char *text = bounded_printf(512, _("Unable to protect the document: %s"), error);
    info_bar_show(app, text);
    return;
  }
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", removed ? _("Protection removed") : _("Password set"));
  // "?" when the worker named no output.
  g_autofree char *detail = g_strdup_printf(_("Copy written to:\n%s"), output && *output ? output : "?");
  gtk_alert_dialog_set_detail(alert, detail);
  gtk_alert_dialog_show(alert, app->window.main_window ? GTK_WINDOW(app->window.main_window) : NULL);
  g_object_unref(alert);
}
