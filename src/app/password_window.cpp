/*
 * Shows a password window and delivers one answer, either to a tab (found by doc id) or to a
 * caller's callback. Its state lives on the window as "pw-*" object data, set by
 * password_window_new and then by the function that shows it. Open, Enter in the field, Cancel and
 * the close button all lead to password_window_answer. That function marks the window as answered,
 * acts on the answer and destroys the window.
 */
#include "app/password_window.h"

#include <glib/gi18n.h>

#include "app/close_prompts.h"
#include "app/doc_tab.h"
#include "app/main_window.h"
#include "app/tabs.h"
#include "app/theme.h"

// A "pw-done" callback takes precedence over the doc id; the doc-id path is used only when none
// was stored.
static void password_window_answer(GtkWidget *window, gboolean open)
{
  App *app = (App *)g_object_get_data(G_OBJECT(window), "pw-app");
  int doc_id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), "pw-doc-id"));
  GtkWidget *entry = (GtkWidget *)g_object_get_data(G_OBJECT(window), "pw-entry");
  PasswordDone done = (PasswordDone)g_object_get_data(G_OBJECT(window), "pw-done");
  // Answer once: destroying the window below must not answer again.
  if (!app || g_object_get_data(G_OBJECT(window), "pw-answered"))
    return;
  g_object_set_data(G_OBJECT(window), "pw-answered", GINT_TO_POINTER(1));
  if (done) {
    // On Open the text is copied and g_autofree releases it after done returns; on cancel done
    // gets NULL.
    g_autofree char *password = open ? g_strdup(gtk_editable_get_text(GTK_EDITABLE(entry))) : NULL;
    done(app, password, g_object_get_data(G_OBJECT(window), "pw-done-data"));
  } else {
    // The tab is looked up again because it may have closed while the window was open; if it is
    // gone, nothing happens. A cancelled prompt closes the tab.
    DocTab *tab = app_find_tab_by_doc_id(app, doc_id);
    if (tab && open)
      tab_queue_open(app, tab, gtk_editable_get_text(GTK_EDITABLE(entry)));
    else if (tab)
      tab_close_with_prompt(app, tab);
  }
  gtk_window_destroy(GTK_WINDOW(window));
}

static void on_password_open(GtkWidget *widget, gpointer window)
{
  (void)widget;
  password_window_answer(GTK_WIDGET(window), TRUE);
}

static void on_password_cancel(GtkWidget *widget, gpointer window)
{
  (void)widget;
  password_window_answer(GTK_WIDGET(window), FALSE);
}

static gboolean on_password_close_request(GtkWindow *window, gpointer data)
{
  (void)data;
  // Closing the window without a button counts as Cancel; TRUE stops GTK's own handling of a
  // window that password_window_answer has just destroyed.
  if (!g_object_get_data(G_OBJECT(window), "pw-answered")) {
    password_window_answer(GTK_WIDGET(window), FALSE);
    return TRUE;   // already destroyed
  }
  return FALSE;
}

static GtkWidget *password_window_new(App *app, const char *path, gboolean retry)
{
  // An untitled document shows "document" in the title, e.g. "Password required - document".
  char *base = path ? g_path_get_basename(path) : g_strdup(_("document"));
  char title[256];
  g_snprintf(title, sizeof title, "%s - %s", _("Password required"), base);
  g_free(base);

  GtkWidget *window = dialog_window_new(app->window.main_window, title);

  GtkWidget *box = dialog_content_box(8);
  // A minimum width of 280; the height follows the content.
  gtk_widget_set_size_request(box, 280, -1);
  GtkWidget *label = gtk_label_new(_("This PDF is password protected."));
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_append(GTK_BOX(box), label);
  GtkWidget *error = NULL;
  // A second attempt shows an error line styled with the "error-text" class.
  if (retry) {
    error = gtk_label_new(_("Incorrect password, try again."));
    gtk_label_set_xalign(GTK_LABEL(error), 0);
    gtk_widget_add_css_class(error, "error-text");
    gtk_box_append(GTK_BOX(box), error);
  }
  GtkWidget *entry = gtk_password_entry_new();
  gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
  // The labels above tell why a password is asked; the field has a name of its own.
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Password"), -1);
  // The reference list ends at its first NULL: the retry's label is only
  // named when there is one.
  if (error)
    gtk_accessible_update_relation(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, label, error, NULL,
                                   -1);
  else
    gtk_accessible_update_relation(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, label, NULL, -1);
  gtk_box_append(GTK_BOX(box), entry);
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(row, GTK_ALIGN_END);
  GtkWidget *cancel = gtk_button_new_with_label(_("Cancel"));
  GtkWidget *open = gtk_button_new_with_label(_("Open"));
  gtk_widget_add_css_class(open, "suggested-action");
  gtk_box_append(GTK_BOX(row), cancel);
  gtk_box_append(GTK_BOX(row), open);
  gtk_box_append(GTK_BOX(box), row);
  gtk_window_set_child(GTK_WINDOW(window), box);

  // Only the app and the entry are stored here; the doc id or the callback is added by the caller
  // before the window is shown.
  g_object_set_data(G_OBJECT(window), "pw-app", app);
  g_object_set_data(G_OBJECT(window), "pw-entry", entry);
  g_signal_connect(open, "clicked", G_CALLBACK(on_password_open), window);
  // Enter in the field answers like the Open button.
  g_signal_connect(entry, "activate", G_CALLBACK(on_password_open), window);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_password_cancel), window);
  g_signal_connect(window, "close-request", G_CALLBACK(on_password_close_request), NULL);
  return window;
}

static void password_window_present(GtkWidget *window)
{
  gtk_window_present(GTK_WINDOW(window));
  // Focus goes to the field once the window is presented, so typing starts at once.
  gtk_widget_grab_focus(GTK_WIDGET(g_object_get_data(G_OBJECT(window), "pw-entry")));
}

void password_prompt_show(App *app, DocTab *tab, gboolean retry)
{
  GtkWidget *window = password_window_new(app, tab->doc.path, retry);
  g_object_set_data(G_OBJECT(window), "pw-doc-id", GINT_TO_POINTER(tab->doc.doc_id));
  password_window_present(window);
}

void password_prompt_with_callback(App *app, const char *path, gboolean retry, PasswordDone done, gpointer data)
{
  GtkWidget *window = password_window_new(app, path, retry);
  // The function pointer is kept as plain object data and read back with a cast in
  // password_window_answer.
  g_object_set_data(G_OBJECT(window), "pw-done", (gpointer)done);
  g_object_set_data(G_OBJECT(window), "pw-done-data", data);
  password_window_present(window);
}
