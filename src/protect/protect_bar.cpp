/*
 * Builds and drives the Protect bar for the current tab. protect_bar_new creates a GtkActionBar
 * and attaches a ProtectBar to it under "protect-bar", freed with the widget. bar_of finds it
 * again through app->bars.protect_bar. protect_bar_refresh shows and enables the password buttons,
 * the status label and the Undercover toggle from the tab's state, then hands the signatures panel
 * the same tab. The button handlers pass to the password dialog or the tool-mode switch, and the
 * protect_mode_* functions are the hooks the tool-mode table calls.
 */
#include "protect/protect_bar.h"

#include <glib/gi18n.h>

#include "app/tabs/doc_tab.h"
#include "app/window/icons.h"
#include "app/window/tool_modes.h"
#include "protect/password_dialog.h"
#include "protect/signatures_panel.h"
#include "protect/undercover.h"
#include "view/page_layout.h"
#include "worker/doc_kind.h"

typedef struct ProtectBar {
  App *app;
  GtkWidget *bar;
  GtkWidget *set_button;
  GtkWidget *change_button;
  GtkWidget *remove_button;
  GtkWidget *undercover_toggle;
  // Non-zero only inside protect_bar_refresh, so the toggled handler can tell the bar's own writes
  // from the user's clicks.
  int32_t updating;                // set while the bar writes its toggle
  GtkWidget *status_label;
  SignaturePanel signatures;
} ProtectBar;

// Runs when the bar widget is destroyed: it releases the signatures panel, then the struct itself.
static void protect_bar_free(gpointer data)
{
  ProtectBar *bar = (ProtectBar *)data;
  signature_panel_clear(&bar->signatures);
  g_free(bar);
}

// NULL when there is no app or the bar has not been built yet, so callers can refresh before the
// bar exists.
static ProtectBar *bar_of(App *app)
{
  return app && app->bars.protect_bar ? (ProtectBar *)g_object_get_data(G_OBJECT(app->bars.protect_bar), "protect-bar")
                                 : NULL;
}

// Set password is visible whenever the document is not encrypted but is enabled only for a loaded
// PDF. Change and Remove appear only for an encrypted PDF. For example, an image tab shows a
// greyed Set button and hides the other two, while a protected PDF shows Change, Remove and the
// status text.
void protect_bar_refresh(App *app)
{
  ProtectBar *bar = bar_of(app);
  if (!bar)
    return;
  DocTab *tab = app_current_tab(app);
  gboolean pdf = tab && tab->doc.loaded && tab->doc.doc_kind == DOC_KIND_PDF;
  gboolean encrypted = pdf && tab->doc.encrypted;
  gtk_widget_set_visible(bar->set_button, !encrypted);
  gtk_widget_set_sensitive(bar->set_button, pdf && !encrypted);
  gtk_widget_set_visible(bar->change_button, encrypted);
  gtk_widget_set_sensitive(bar->change_button, encrypted);
  gtk_widget_set_visible(bar->remove_button, encrypted);
  gtk_widget_set_sensitive(bar->remove_button, encrypted);
  gtk_label_set_text(GTK_LABEL(bar->status_label), encrypted ? _("Document protected by password") : "");
  gtk_widget_set_visible(bar->status_label, encrypted);

  // Writing the toggle emits "toggled"; the flag makes on_undercover_toggled ignore it, so a
  // refresh never calls undercover_set.
  bar->updating = 1;
  gtk_widget_set_sensitive(bar->undercover_toggle, tab && tab->doc.loaded);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(bar->undercover_toggle), tab && tab->undercover.undercover_on);
  bar->updating = 0;
  protect_bar_update_signatures(&bar->signatures, tab);
}

/* ---- the mode ---- */

gboolean protect_mode_can_enter(App *app, DocTab *tab)
{
  (void)app;
  // Only a loaded PDF can enter the mode, because both the password copies and the signatures
  // panel work on PDFs.
  return tab && tab->doc.loaded && tab->doc.doc_kind == DOC_KIND_PDF;
}

void protect_mode_refresh(App *app)
{
  protect_bar_refresh(app);
}

// The signature outlines come and go with the mode.
void protect_mode_enter(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (tab)
    tab_canvas_redraw(&tab->widgets);
}

void protect_mode_leave(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (!tab)
    return;
  // -1 clears the signature selection so that no selected outline is left behind when the mode
  // leaves.
  tab->signatures.sig_selected = -1;
  tab_canvas_redraw(&tab->widgets);
}

/* ---- the controls ---- */

static void on_set_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  password_protect_dialog((App *)app, FALSE);
}

static void on_change_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  password_protect_dialog((App *)app, TRUE);
}

static void on_remove_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  password_remove((App *)app);
}

static void on_undercover_toggled(GtkToggleButton *toggle, gpointer data)
{
  ProtectBar *bar = (ProtectBar *)data;
  DocTab *tab = app_current_tab(bar->app);
  // Skips the bar's own writes and the case with no current tab.
  if (bar->updating || !tab)
    return;
  undercover_set(bar->app, &tab->undercover, gtk_toggle_button_get_active(toggle));
}

static void on_close_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  tool_mode_leave((App *)app, TOOL_MODE_PROTECT);
}

static void on_protect_tool_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  tool_mode_toggle((App *)app, TOOL_MODE_PROTECT);
}

GtkWidget *protect_bar_new(App *app)
{
  ProtectBar *bar = g_new0(ProtectBar, 1);
  bar->app = app;
  bar->bar = gtk_action_bar_new();
  gtk_widget_add_css_class(bar->bar, "toolbar-bar");
  // The struct is attached before any child is built, so it is freed with the bar whatever happens
  // later.
  g_object_set_data_full(G_OBJECT(bar->bar), "protect-bar", bar, protect_bar_free);
  GtkActionBar *action_bar = GTK_ACTION_BAR(bar->bar);

  GtkWidget *passwords = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  bar->set_button = icon_button_new("protect-set-password", _("Set password - saves an encrypted copy of the document"));
  bar->change_button =
      icon_button_new("protect-change-password", _("Change password - saves a copy with a new password"));
  bar->remove_button =
      icon_button_new("protect-remove-password", _("Remove password - saves an unprotected copy"));
  g_signal_connect(bar->set_button, "clicked", G_CALLBACK(on_set_clicked), app);
  g_signal_connect(bar->change_button, "clicked", G_CALLBACK(on_change_clicked), app);
  g_signal_connect(bar->remove_button, "clicked", G_CALLBACK(on_remove_clicked), app);
  gtk_box_append(GTK_BOX(passwords), bar->set_button);
  gtk_box_append(GTK_BOX(passwords), bar->change_button);
  gtk_box_append(GTK_BOX(passwords), bar->remove_button);
  gtk_action_bar_pack_start(action_bar, passwords);

  bar->status_label = gtk_label_new(NULL);
  gtk_widget_add_css_class(bar->status_label, "dim-label");
  gtk_widget_set_margin_start(bar->status_label, 6);
  gtk_widget_set_margin_end(bar->status_label, 6);
  gtk_action_bar_pack_start(action_bar, bar->status_label);

  gtk_action_bar_pack_start(action_bar, gtk_separator_new(GTK_ORIENTATION_VERTICAL));
  bar->undercover_toggle = icon_toggle_button_new(
      "protect-undercover",
      _("Undercover - blurs and darkens the document except around the pointer, so people nearby can't read "
        "it. Space switches circle/band, Ctrl+Shift+N turns it on and off"));
  // Clicking the toggle leaves the keyboard focus where it was.
  gtk_widget_set_focus_on_click(bar->undercover_toggle, FALSE);
  g_signal_connect(bar->undercover_toggle, "toggled", G_CALLBACK(on_undercover_toggled), bar);
  gtk_action_bar_pack_start(action_bar, bar->undercover_toggle);

  signature_panel_build(&bar->signatures, app, action_bar);

  GtkWidget *close = close_button_new(_("Close the Protect bar"));
  g_signal_connect(close, "clicked", G_CALLBACK(on_close_clicked), app);
  gtk_action_bar_pack_end(action_bar, close);

  // Must be set before protect_bar_refresh below, which finds the struct through this field.
  app->bars.protect_bar = bar->bar;
  // The header toggle and main window may not exist yet; their signals are connected only when
  // present.
  if (app->bars.protect_toggle)
    g_signal_connect(app->bars.protect_toggle, "clicked", G_CALLBACK(on_protect_tool_clicked), app);
  if (app->window.main_window)
    g_signal_connect(app->window.main_window, "notify::is-active", G_CALLBACK(on_window_active_changed), app);
  protect_bar_refresh(app);
  // The bar starts hidden; the tool mode shows it.
  gtk_widget_set_visible(bar->bar, FALSE);
  return bar->bar;
}
