/*
 * Builds the Organize bar, keeps its buttons' sensitivity and page-count status in step with the
 * current tab's OrganizerState, and runs the Organize mode's enter and leave steps. Each button or
 * menu item carries a BarAction record with an action code. A click goes through run_bar_action,
 * which calls a dedicated organizer function for the bar's own codes or hands the code to
 * organizer_run_action. The OrganizerBar record hangs on the bar widget and is found again through
 * app->bars.organizer_bar. Entering with unsaved annotation or form edits first asks for a save
 * and sets organize_pending_enter, which organizer_after_save consumes.
 */
#include "organizer/organizer_bar.h"

#include <glib/gi18n.h>

#include "app/dialogs/outline_panel.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_save.h"
#include "app/window/icons.h"
#include "app/window/tool_modes.h"
#include "organizer/crop_dialog.h"
#include "organizer/export_dialogs.h"
#include "organizer/organizer_grid.h"
#include "organizer/organizer_menu.h"
#include "organizer/page_plan.h"
#include "organizer/source_insert.h"
#include "worker/doc_kind.h"

// The widgets bar_update adjusts. The record is attached to the bar widget with
// g_object_set_data_full and freed with it.
typedef struct OrganizerBar {
  App *app;
  GtkWidget *bar;
  GtkWidget *rotate_left, *rotate_right, *duplicate, *remove, *undo, *redo;
  GtkWidget *merge_menu, *export_menu, *select_menu;
  GtkWidget *blank, *reverse, *crop;
  GtkWidget *status;
} OrganizerBar;

static OrganizerBar *bar_of(App *app)
{
  // NULL before organizer_bar_new has stored the bar widget.
  return app->bars.organizer_bar ? (OrganizerBar *)g_object_get_data(G_OBJECT(app->bars.organizer_bar), "organizer-bar")
                            : NULL;
}

static DocTab *organizing_tab(App *app)
{
  DocTab *tab = app_current_tab(app);
  // Only a current tab that has an organizer state counts.
  return tab && tab->organizer ? tab : NULL;
}

/* ---- sensitivity and status ---- */

static void bar_update(OrganizerBar *bar)
{
  DocTab *tab = app_current_tab(bar->app);
  // With no tab or no organizer state, every count stays 0 and every button is made insensitive.
  OrganizerState *s = tab ? tab->organizer : NULL;
  int n = s ? s->count : 0;
  int t = s ? plan_target_count(s) : 0;
  int selected = 0;
  // Counts only flags that lie within both count and selected_length.
  for (int i = 0; s && i < s->count && i < s->selected_length; i++)
    selected += s->selected[i] != 0;
  GtkWidget *for_targets[] = { bar->rotate_left, bar->rotate_right, bar->duplicate, bar->crop, bar->export_menu };
  for (GtkWidget *w : for_targets)
    gtk_widget_set_sensitive(w, t > 0);
  // Delete needs targets but not every page: with 5 pages and 5 targets it is off, so the bar
  // cannot remove all pages.
  gtk_widget_set_sensitive(bar->remove, t > 0 && t < n);
  gtk_widget_set_sensitive(bar->undo, s && s->undo_stack->len > 0);
  gtk_widget_set_sensitive(bar->redo, s && s->redo_stack->len > 0);
  gtk_widget_set_sensitive(bar->merge_menu, s != NULL);
  gtk_widget_set_sensitive(bar->blank, s != NULL);
  gtk_widget_set_sensitive(bar->select_menu, n > 0);
  gtk_widget_set_sensitive(bar->reverse, n > 1);
  // The status stays empty when there is no organizer state.
  char text[128] = "";
  // In both messages the plural follows the total n, as in "2 of 7 pages selected".
  if (s && selected == 0)
    g_snprintf(text, sizeof text, ngettext("%d page", "%d pages", n), n);
  else if (s)
    g_snprintf(text, sizeof text, ngettext("%d of %d page selected", "%d of %d pages selected", n), selected, n);
  gtk_label_set_text(GTK_LABEL(bar->status), text);
}

void organizer_bar_refresh(App *app)
{
  OrganizerBar *bar = bar_of(app);
  if (bar)
    bar_update(bar);
  // Redrawn only when the current tab has a grid area.
  GtkWidget *area = organizer_grid_area(app_current_tab(app));
  if (area)
    gtk_widget_queue_draw(area);
}

/* ---- actions ---- */

enum {
  // The bar's own codes, numbered from 100. Any other code reaching run_bar_action goes to
  // organizer_run_action.
  BAR_SELECT_ALL = 100,
  BAR_SELECT_ODD,
  BAR_SELECT_EVEN,
  BAR_SELECT_NONE,
  BAR_UNDO,
  BAR_REDO,
  BAR_MERGE_START,
  BAR_MERGE_END,
};

static void run_bar_action(App *app, int action)
{
  DocTab *tab = organizing_tab(app);
  // A click after the current tab has left the mode does nothing.
  if (!tab)
    return;
  switch (action) {
  case BAR_SELECT_ALL:
    organizer_select_all(tab);
    break;
  case BAR_SELECT_ODD:
  case BAR_SELECT_EVEN:
    // The same function serves both, with TRUE for odd pages.
    organizer_select_parity(tab, action == BAR_SELECT_ODD);
    break;
  case BAR_SELECT_NONE:
    organizer_select_none(tab);
    break;
  case BAR_UNDO:
    organizer_undo(tab);
    break;
  case BAR_REDO:
    organizer_redo(tab);
    break;
  case BAR_MERGE_START:
  case BAR_MERGE_END:
    organizer_add_pdf_dialog(tab, action == BAR_MERGE_END);
    break;
  // Insert blank alone is given a position, the current insertion index. Every other code passes
  // -1.
  case ORGANIZER_INSERT_BLANK:
    organizer_run_action(tab, action, organizer_insert_index(tab->organizer));
    break;
  default:
    organizer_run_action(tab, action, -1);
    break;
  }
}

// What a button or menu item of the bar runs.
typedef struct BarAction {
  App *app;
  int action;
} BarAction;

static void on_bar_clicked(GtkWidget *button, gpointer data)
{
  // Menu items close their popover before acting.
  GtkWidget *popover = gtk_widget_get_ancestor(button, GTK_TYPE_POPOVER);
  if (popover)
    gtk_popover_popdown(GTK_POPOVER(popover));
  BarAction *bound = (BarAction *)data;
  run_bar_action(bound->app, bound->action);
}

static void connect_bar_action(GtkWidget *button, App *app, int action)
{
  // One record per button, allocated here and passed along with the signal connection.
  BarAction *bound = g_new(BarAction, 1);
  *bound = BarAction{app, action};
  button_connect_owned(button, G_CALLBACK(on_bar_clicked), bound);
}

static GtkWidget *action_button(App *app, const char *icon, const char *tooltip, int action)
{
  GtkWidget *button = icon_button_new(icon, tooltip);
  connect_bar_action(button, app, action);
  return button;
}

typedef struct {
  const char *icon;
  const char *label;
  int action;
} MenuItem;

// Each item is wired through connect_bar_action, so a menu choice runs exactly like a button and
// closes its popover first. Labels are translated here because the tables hold only N_ markers.
static GtkWidget *menu_new(App *app, const char *icon, const char *tooltip, const MenuItem *items, int count)
{
  GtkWidget *button = icon_menu_button_new(icon, tooltip);
  GtkWidget *page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(page, "menu-page");
  for (int i = 0; i < count; i++) {
    GtkWidget *item = popover_item_new_plain(items[i].icon, _(items[i].label));
    connect_bar_action(item, app, items[i].action);
    gtk_box_append(GTK_BOX(page), item);
  }
  GtkWidget *popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(popover), page);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover);
  return button;
}

/* ---- the mode ---- */

gboolean organizer_mode_can_enter(App *app, DocTab *tab)
{
  (void)app;
  // Only a loaded PDF with at least one page can be organized. app is not consulted.
  return tab && tab->doc.loaded && tab->doc.doc_kind == DOC_KIND_PDF && tab->doc.page_count >= 1;
}

void organizer_mode_refresh(App *app)
{
  organizer_bar_refresh(app);
}

void organizer_mode_enter(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (!tab)
    return;
  // Entering by any route clears a pending enter left by the save-first question.
  tab->saving.organize_pending_enter = 0;
  organizer_view_open(tab);
  outline_panel_sync(app);
  organizer_bar_refresh(app);
}

static void close_grid(App *app, DocTab *tab)
{
  // The outline panel is synced only if the tab is current, but the bar is refreshed in every
  // case.
  organizer_view_close(tab);
  if (tab == app_current_tab(app))
    outline_panel_sync(app);
  organizer_bar_refresh(app);
}

typedef struct {
  App *app;
  int doc_id;
} DialogCtx;

static void on_leave_answer(GObject *source, GAsyncResult *res, gpointer data)
{
  DialogCtx *ctx = (DialogCtx *)data;
  App *app = ctx->app;
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  // The dialog can outlive its tab, so the tab is looked up again by doc_id. While the app is
  // quitting, or once the tab is gone, the answer is dropped.
  DocTab *tab = app->closing.quitting ? NULL : app_find_tab_by_doc_id(app, ctx->doc_id);
  g_free(ctx);
  if (!tab)
    return;
  // Buttons are indexed as listed in organizer_mode_leave: 0 Stay, 1 Discard, 2 Save. The grid
  // closes right after tab_save_with_prompt returns.
  if (button == 2) {
    tab_save_with_prompt(app, tab, FALSE);
    close_grid(app, tab);
  } else if (button == 1) {
    organizer_plan_discard(tab);
    close_grid(app, tab);
  } else if (tab == app_current_tab(app)) {
    tool_mode_enter(app, TOOL_MODE_ORGANIZE);
  } else {
    close_grid(app, tab);
  }
}

void organizer_mode_leave(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (!organizer_is_active(tab))
    return;
  // An unloaded document or an unmodified plan closes without a question.
  if (!tab->doc.loaded || !organizer_plan_is_modified(tab)) {
    close_grid(app, tab);
    return;
  }
  g_autofree char *base = tab->doc.path ? g_path_get_basename(tab->doc.path) : g_strdup("");
  char message[512];
  g_snprintf(message, sizeof message, _("Save the page changes to \"%s\"?"), base);
  const char *buttons[] = { _("Stay"), _("Discard"), _("Save"), NULL };
  // Freed by on_leave_answer whatever the answer.
  DialogCtx *ctx = g_new0(DialogCtx, 1);
  *ctx = DialogCtx{ app, tab->doc.doc_id };
  ask_question(app, message,
               _("Outside the Organize bar the document is shown as it is on disk. Discard brings back the "
                 "original pages."),
               buttons, 2, on_leave_answer, ctx);
}

static void on_save_first_answer(GObject *source, GAsyncResult *res, gpointer data)
{
  DialogCtx *ctx = (DialogCtx *)data;
  App *app = ctx->app;
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  // The same look-up by doc_id as on_leave_answer, since the tab may be gone by now.
  DocTab *tab = app->closing.quitting ? NULL : app_find_tab_by_doc_id(app, ctx->doc_id);
  g_free(ctx);
  // Only "Save and continue" (index 1) goes on.
  if (!tab || button != 1)
    return;
  // Marks that the mode is to be entered once organizer_after_save sees this save succeed.
  tab->saving.organize_pending_enter = 1;
  tab_save_with_prompt(app, tab, FALSE);
}

static void on_organize_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  App *app = (App *)data;
  DocTab *tab = app_current_tab(app);
  // Asks only when entering the mode, when entry is allowed, and when annotations or forms have
  // unsaved edits. Every other case toggles the mode as usual.
  if (tab && tab->tool_mode != TOOL_MODE_ORGANIZE && organizer_mode_can_enter(app, tab) &&
      (tab->annots.annots_dirty || tab->forms.forms_dirty)) {
    // The pages are rearranged from the file: the edits must be in it first.
    tool_mode_refresh(app);
    const char *buttons[] = { _("Cancel"), _("Save and continue"), NULL };
    DialogCtx *ctx = g_new0(DialogCtx, 1);
    *ctx = DialogCtx{ app, tab->doc.doc_id };
    ask_question(app, _("The document has unsaved changes."), _("To organize the pages it must be saved first."),
                 buttons, 1, on_save_first_answer, ctx);
    return;
  }
  tool_mode_toggle(app, TOOL_MODE_ORGANIZE);
}

void organizer_after_save(App *app, DocTab *tab, gboolean success)
{
  if (!tab || !tab->saving.organize_pending_enter)
    return;
  tab->saving.organize_pending_enter = 0;
  // The flag is cleared before anything else, so a later unrelated save never enters the mode. The
  // mode is entered only if the save worked, the tab is still current, and no annotation or form
  // edit appeared meanwhile.
  if (success && tab == app_current_tab(app) && !tab->annots.annots_dirty && !tab->forms.forms_dirty)
    tool_mode_enter(app, TOOL_MODE_ORGANIZE);
}

void organizer_cancel_pending_enter(DocTab *tab)
{
  if (tab)
    tab->saving.organize_pending_enter = 0;
}

static void on_close_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  // Leaves through the tool-mode table rather than closing the grid directly.
  tool_mode_leave((App *)app, TOOL_MODE_ORGANIZE);
}

/* ---- the bar ---- */

GtkWidget *organizer_bar_new(App *app)
{
  // The N_ labels are only marked for translation; menu_new translates them.
  static const MenuItem select_items[] = {
    { "organize-select-all", N_("All pages (Ctrl+A)"), BAR_SELECT_ALL },
    { "organize-select-odd", N_("Odd pages"), BAR_SELECT_ODD },
    { "organize-select-even", N_("Even pages"), BAR_SELECT_EVEN },
    { "organize-select-none", N_("None (Esc)"), BAR_SELECT_NONE },
  };
  static const MenuItem merge_items[] = {
    { "organize-insert-pdf", N_("At the beginning..."), BAR_MERGE_START },
    { "organize-insert-pdf", N_("At the end..."), BAR_MERGE_END },
  };
  static const MenuItem export_items[] = {
    { "organize-export-pdf", N_("To PDF..."), ORGANIZER_EXPORT_PDF },
    { "organize-export-image", N_("To images..."), ORGANIZER_EXPORT_IMAGES },
  };
  OrganizerBar *bar = g_new0(OrganizerBar, 1);
  bar->app = app;
  bar->bar = gtk_action_bar_new();
  gtk_widget_add_css_class(bar->bar, "toolbar-bar");
  // The record lives as long as the bar widget and is freed with it by g_free.
  g_object_set_data_full(G_OBJECT(bar->bar), "organizer-bar", bar, g_free);
  GtkActionBar *action_bar = GTK_ACTION_BAR(bar->bar);

  // Four groups packed from the start with separators between them, followed by the status label.
  // Close and undo/redo are packed from the end.
  GtkWidget *groups[4];
  for (int i = 0; i < 4; i++) {
    groups[i] = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    if (i > 0)
      gtk_action_bar_pack_start(action_bar, gtk_separator_new(GTK_ORIENTATION_VERTICAL));
    gtk_action_bar_pack_start(action_bar, groups[i]);
  }
  bar->select_menu = menu_new(app, "organize-select", _("Select pages"), select_items, G_N_ELEMENTS(select_items));
  gtk_box_append(GTK_BOX(groups[0]), bar->select_menu);

  bar->rotate_left = action_button(app, "menu-rotate-left", _("Rotate the selected pages left (Ctrl+Shift+R)"),
                                   ORGANIZER_ROTATE_LEFT);
  bar->rotate_right = action_button(app, "menu-rotate-right", _("Rotate the selected pages right (Ctrl+R)"),
                                    ORGANIZER_ROTATE_RIGHT);
  bar->reverse = action_button(
      app, "organize-reverse",
      _("Reverse the order of the selected pages (of all pages if fewer than two are selected)"), ORGANIZER_REVERSE);
  bar->crop = action_button(app, "organize-crop", _("Crop or add margin to the selected pages"), ORGANIZER_CROP);
  GtkWidget *group2[] = { bar->rotate_left, bar->rotate_right, bar->reverse, bar->crop };
  for (GtkWidget *w : group2)
    gtk_box_append(GTK_BOX(groups[1]), w);

  bar->blank = action_button(app, "organize-blank-page", _("Insert a blank page after the selected one"),
                             ORGANIZER_INSERT_BLANK);
  bar->duplicate = action_button(app, "organize-duplicate", _("Duplicate the selected pages (Ctrl+D)"),
                                 ORGANIZER_DUPLICATE);
  bar->remove = action_button(app, "annot-clear", _("Delete the selected pages (Delete)"), ORGANIZER_DELETE);
  GtkWidget *group3[] = { bar->blank, bar->duplicate, bar->remove };
  for (GtkWidget *w : group3)
    gtk_box_append(GTK_BOX(groups[2]), w);

  bar->merge_menu = menu_new(app, "organize-insert-pdf", _("Merge another PDF into this one"), merge_items,
                             G_N_ELEMENTS(merge_items));
  bar->export_menu = menu_new(app, "organize-export-pdf", _("Export the selected pages"), export_items,
                              G_N_ELEMENTS(export_items));
  gtk_box_append(GTK_BOX(groups[3]), bar->merge_menu);
  gtk_box_append(GTK_BOX(groups[3]), bar->export_menu);

  bar->status = gtk_label_new(NULL);
  gtk_widget_add_css_class(bar->status, "dim-label");
  gtk_widget_set_margin_start(bar->status, 6);
  gtk_widget_set_margin_end(bar->status, 6);
  gtk_action_bar_pack_start(action_bar, bar->status);

  GtkWidget *close = close_button_new(_("Close the Organize bar"));
  g_signal_connect(close, "clicked", G_CALLBACK(on_close_clicked), app);
  gtk_action_bar_pack_end(action_bar, close);
  GtkWidget *history = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  bar->undo = action_button(app, "annot-undo", _("Undo (Ctrl+Z)"), BAR_UNDO);
  bar->redo = action_button(app, "annot-redo", _("Redo (Ctrl+Y)"), BAR_REDO);
  gtk_box_append(GTK_BOX(history), bar->undo);
  gtk_box_append(GTK_BOX(history), bar->redo);
  gtk_action_bar_pack_end(action_bar, history);

  // From here on bar_of and organizer_bar_refresh find this bar.
  app->bars.organizer_bar = bar->bar;
  // The Organize tool button is connected only if it already exists.
  if (app->bars.organizer_toggle)
    g_signal_connect(app->bars.organizer_toggle, "clicked", G_CALLBACK(on_organize_clicked), app);
  // The bar starts hidden, with every sensitivity already computed for the current tab.
  bar_update(bar);
  gtk_widget_set_visible(bar->bar, FALSE);
  return bar->bar;
}
