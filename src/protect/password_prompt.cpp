/*
 * Shows the window that asks for a protected PDF's password and sends its single answer either to
 * a tab or to a caller's callback. password_prompt_new builds the window and a PasswordPrompt that
 * the window owns. password_prompt_show then sets the tab's doc_id, or
 * password_prompt_with_callback sets `done`, and each presents the window. Open, Enter, Cancel and
 * closing the window all go through password_prompt_answer, which answers once and destroys the
 * window, and the prompt is freed with it.
 */
#include "protect/password_prompt.h"

#include <glib/gi18n.h>

#include "app/tabs/close_prompts.h"
#include "app/tabs/tab_document.h"
#include "app/tabs/tabs.h"
#include "app/window/main_window.h"
#include "app/window/theme.h"

// The window data key that holds the prompt; password_prompt_of reads it back, and any window
// without it yields NULL.
#define PROMPT_KEY "password-prompt"

PasswordPrompt *password_prompt_of(GtkWidget *window)
{
  return (PasswordPrompt *)g_object_get_data(G_OBJECT(window), PROMPT_KEY);
}

// Sets `answered` before anything else, so the close-request that destroying the window can raise
// returns early instead of answering twice. The callback gets a copy of the text only on Open, or
// NULL on cancel, and the copy is freed once it returns. Without a callback, the tab is looked up
// again by doc_id because it may have closed while the window was open. If it is gone, nothing is
// queued. The window is destroyed last because that frees `prompt`.
static void password_prompt_answer(PasswordPrompt *prompt, gboolean open)
{
  if (prompt->answered)
    return;
  prompt->answered = TRUE;
  App *app = prompt->app;
  const char *text = gtk_editable_get_text(GTK_EDITABLE(prompt->entry));
  if (prompt->done) {
    g_autofree char *password = open ? g_strdup(text) : NULL;
    prompt->done(app, password, prompt->done_data);
  } else {
    DocTab *tab = app_find_tab_by_doc_id(app, prompt->doc_id);
    if (tab && open)
      tab_queue_open(app, tab, text);
    else if (tab)
      tab_close_with_prompt(app, tab);
  }
  gtk_window_destroy(GTK_WINDOW(prompt->window));
}

static void on_password_open(GtkWidget *widget, gpointer prompt)
{
  (void)widget;
  password_prompt_answer((PasswordPrompt *)prompt, TRUE);
}

static void on_password_cancel(GtkWidget *widget, gpointer prompt)
{
  (void)widget;
  password_prompt_answer((PasswordPrompt *)prompt, FALSE);
}

// An unanswered close counts as Cancel. Returning TRUE stops the default handling because the
// answer has already destroyed the window. Once answered, FALSE lets the close go ahead.
static gboolean on_password_close_request(GtkWindow *window, gpointer prompt)
{
  (void)window;
  if (!((PasswordPrompt *)prompt)->answered) {
    password_prompt_answer((PasswordPrompt *)prompt, FALSE);
    return TRUE;   // already destroyed
  }
  return FALSE;
}

GtkWidget *password_entry_new(void)
{
  GtkWidget *entry = gtk_password_entry_new();
  gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
  return entry;
}

static PasswordPrompt *password_prompt_new(App *app, const char *path, gboolean retry)
{
  char *base = path ? g_path_get_basename(path) : g_strdup(_("document"));
  char title[256];
  g_snprintf(title, sizeof title, "%s - %s", _("Password required"), base);
  g_free(base);

  GtkWidget *window = dialog_window_new(app->window.main_window, title);

  GtkWidget *box = dialog_content_box(8);
  gtk_widget_set_size_request(box, 280, -1);
  GtkWidget *label = gtk_label_new(_("This PDF is password protected."));
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_append(GTK_BOX(box), label);
  GtkWidget *error = NULL;
  if (retry) {
    error = gtk_label_new(_("Incorrect password, try again."));
    gtk_label_set_xalign(GTK_LABEL(error), 0);
    gtk_widget_add_css_class(error, "error-text");
    gtk_box_append(GTK_BOX(box), error);
  }
  GtkWidget *entry = password_entry_new();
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
  GtkWidget *cancel;
  GtkWidget *open = dialog_action_row(box, _("Open"), &cancel);
  gtk_window_set_child(GTK_WINDOW(window), box);

  // g_new0 leaves `done` NULL, doc_id 0 and `answered` FALSE until a caller fills them in. The
  // window owns the prompt and frees it with g_free when destroyed.
  PasswordPrompt *prompt = g_new0(PasswordPrompt, 1);
  prompt->app = app;
  prompt->window = window;
  prompt->entry = entry;
  g_object_set_data_full(G_OBJECT(window), PROMPT_KEY, prompt, g_free);
  g_signal_connect(open, "clicked", G_CALLBACK(on_password_open), prompt);
  // Pressing Enter in the field answers like the Open button.
  g_signal_connect(entry, "activate", G_CALLBACK(on_password_open), prompt);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_password_cancel), prompt);
  g_signal_connect(window, "close-request", G_CALLBACK(on_password_close_request), prompt);
  return prompt;
}

static void password_prompt_present(PasswordPrompt *prompt)
{
  gtk_window_present(GTK_WINDOW(prompt->window));
  gtk_widget_grab_focus(prompt->entry);
}

// `done` stays NULL, so the answer goes to this tab: Open queues it with the typed password and
// Cancel closes it.
void password_prompt_show(App *app, DocTab *tab, gboolean retry)
{
  PasswordPrompt *prompt = password_prompt_new(app, tab_document_of(tab)->path, retry);
  prompt->doc_id = tab_document_of(tab)->doc_id;
  password_prompt_present(prompt);
}

void password_prompt_with_callback(App *app, const char *path, gboolean retry, PasswordDone done, gpointer data)
{
  PasswordPrompt *prompt = password_prompt_new(app, path, retry);
  prompt->done = done;
  prompt->done_data = data;
  password_prompt_present(prompt);
}
