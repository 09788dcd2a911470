/*
 * Creates, switches, closes and frees document tabs, and sets the window's controls to fit the
 * current tab. Opening builds a DocTab with its page view, its chip in the tab strip and a
 * notebook page holding banners above the view, appends it to app->tabs and the notebook at the
 * same index, then queues an open request that the worker ties to the tab by its doc_id. Closing
 * removes the tab from app->tabs, the tab bar and the notebook at one index, so the array and the
 * notebook pages must stay in the same order. It then frees the tab and queues a close request
 * with the saved doc_id.
 */
#include "app/tabs/tabs.h"

#include <glib/gi18n.h>
#include <string.h>

#include "annot/annot_model.h"
#include "app/tabs/close_prompts.h"
#include "app/dialogs/outline_panel.h"
#include "app/result_dispatch.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/file_watch.h"
#include "app/tabs/history.h"
#include "app/tabs/tab_slot.h"
#include "app/tabs/tab_strip.h"
#include "app/window/bar_animation.h"
#include "app/window/key_handler.h"
#include "app/window/main_window.h"
#include "app/window/menus.h"
#include "app/window/pan_zoom.h"
#include "app/window/theme.h"
#include "app/window/tool_modes.h"
#include "app/window/wave_background.h"
#include "organizer/organizer_grid.h"
#include "organizer/page_plan.h"
#include "protect/undercover.h"
#include "view/form_fields.h"
#include "view/link_activate.h"
#include "view/page_layout.h"
#include "view/page_view.h"
#include "worker/doc_kind.h"
#include "worker/worker.h"

void tab_switch_to(App *app, DocTab *tab)
{
  // The tab's index in app->tabs is also its notebook page; a tab not in the array gives -1 and
  // the current page stays as it is.
  int index = app_tab_index(app, tab);
  if (index >= 0)
    gtk_notebook_set_current_page(GTK_NOTEBOOK(app->window.notebook), index);
}

/* ---- creating a tab ---- */

static void tab_init(App *app, DocTab *tab, const char *path)
{
  // Fills a zeroed tab with its defaults. doc_id comes from a counter on the app, so each tab
  // opened gets a new id, and worker requests carry it. The -1 values mean no search hit page, no
  // selection page and no selected signature.
  tab->doc.app = app;
  tab->doc.doc_id = app->next_doc_id++;
  tab->doc.path = g_strdup(path);
  tab->layout.zoom = 1.5f;
  tab->layout.fit_width_mode = 1;
  tab->layout.continuous = app->settings.open_continuous ? 1 : 0;
  tab->protection.protected_mode = app->settings.protected_mode_default ? 1 : 0;
  tab->search.current_hit_page = -1;
  tab->text_selection.sel_page = -1;
  tab->signatures.sig_selected = -1;
  annot_edit_state_init(tab);
  form_state_init(tab);
}

static void on_chip_close(GtkButton *button, gpointer data)
{
  (void)button;
  DocTab *tab = (DocTab *)data;
  // The close button goes through the prompting close rather than tab_close_now, so the prompt can
  // still stop the close.
  tab_close_with_prompt(tab->doc.app, tab);
}

// The chip is read as a tab named by its title; its close button names the
// file it closes.
static void name_chip(DocTab *tab)
{
  const char *title = gtk_label_get_text(GTK_LABEL(tab->widgets.title_label));
  gtk_accessible_update_property(GTK_ACCESSIBLE(tab->widgets.chip), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);
  // A tab without a path is named from an empty string rather than from NULL.
  g_autofree char *base = g_filename_display_basename(tab->doc.path ? tab->doc.path : "");
  g_autofree char *close = g_strdup_printf(_("Close %s"), base);
  gtk_accessible_update_property(GTK_ACCESSIBLE(tab->widgets.chip_close), GTK_ACCESSIBLE_PROPERTY_LABEL, close, -1);
}

static void build_chip(App *app, DocTab *tab)
{
  char *base = g_path_get_basename(tab->doc.path);
  tab->widgets.chip = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing", 4,
                                      "accessible-role", GTK_ACCESSIBLE_ROLE_TAB, NULL));
  gtk_widget_add_css_class(tab->widgets.chip, "tab-chip");
  gtk_widget_set_tooltip_text(tab->widgets.chip, base);
  // tab_title_new stores the label in title_label, which name_chip and tab_set_title read later.
  GtkWidget *title = tab_title_new(base, &tab->widgets.title_label);
  gtk_widget_set_hexpand(title, TRUE);
  gtk_box_append(GTK_BOX(tab->widgets.chip), title);
  GtkWidget *close = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_add_css_class(close, "flat");
  gtk_widget_add_css_class(close, "small-button");
  gtk_widget_set_tooltip_text(close, _("Close"));
  g_signal_connect(close, "clicked", G_CALLBACK(on_chip_close), tab);
  gtk_box_append(GTK_BOX(tab->widgets.chip), close);
  tab->widgets.chip_close = close;
  // Runs after chip_close is set, since it labels the chip and its close button both.
  name_chip(tab);
  tab_strip_attach_chip(app, tab);
  g_free(base);

  // The new slot goes after the last tab's slot. This tab is not yet in app->tabs, so the last
  // element is the tab opened before it. With no tabs, after is NULL and the slot goes first in
  // the box.
  tab->widgets.slot = tab_slot_new(tab->widgets.chip, 2);
  GtkWidget *after = NULL;
  if (app->tabs->len > 0)
    after = ((DocTab *)g_ptr_array_index(app->tabs, app->tabs->len - 1))->widgets.slot;
  // Without a tab bar the slot is built but not placed.
  if (app->window.tab_bar)
    gtk_box_insert_child_after(GTK_BOX(app->window.tab_bar), tab->widgets.slot, after);
}

void tab_set_title(DocTab *tab, const char *title)
{
  // Does nothing before the chip's label exists or for a NULL title; otherwise the accessible name
  // follows the new title.
  if (tab->widgets.title_label && title) {
    gtk_label_set_text(GTK_LABEL(tab->widgets.title_label), title);
    name_chip(tab);
  }
}

void tab_queue_open(App *app, DocTab *tab, const char *password)
{
  // The request's strings are copies, so the tab's path and pending_dest stay its own; a NULL
  // password or destination stays NULL.
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_OPEN;
  req->doc_id = tab->doc.doc_id;
  req->path = g_strdup(tab->doc.path);
  req->password = g_strdup(password);
  req->destination = g_strdup(tab->pending_dest);
  req->js_enabled = app->settings.js_forms_enabled ? 1 : 0;
  queue_request(app->request_queue, req);
  loading_label_show_for(app, tab->doc.doc_id);
}

void tab_queue_describe_all(App *app, DocTab *tab)
{
  // Only a tab still marked details_pending asks again; the second REQ_OPEN carries no path, just
  // the doc_id and describe_all.
  if (!tab->doc.details_pending)
    return;
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_OPEN;
  req->doc_id = tab->doc.doc_id;
  req->describe_all = 1;
  queue_request(app->request_queue, req);
  // The loading label appears only when no document is loading and this is not part of a batch of
  // two or more.
  if (app->loading.loading_doc_id < 0 && app->loading.batch_size < 2)
    loading_label_show_for(app, tab->doc.doc_id);
}

void tab_name_page_view(DocTab *tab)
{
  if (!tab->widgets.canvas)
    return;
  g_autofree char *base = g_filename_display_basename(tab->doc.path ? tab->doc.path : "");
  g_autofree char *name = g_strdup_printf(_("Pages of %s"), base);
  gtk_accessible_update_property(GTK_ACCESSIBLE(tab->widgets.canvas), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
}

static void on_banner_shown(GObject *, GParamSpec *, gpointer data)
{
  page_view_margins_update((App *)data);
}

DocTab *tab_open(App *app, const char *path, const char *destination)
{
  // Read before the new tab becomes current, so it is the tab the document was opened from.
  DocTab *opener = app_current_tab(app);
  DocTab *tab = g_new0(DocTab, 1);
  tab_init(app, tab, path);
  // A document opened from an Undercover tab stays hidden too.
  tab->undercover.undercover_on = app->settings.undercover_default || (opener && opener->undercover.undercover_on);
  // An empty destination counts as none.
  if (destination && *destination)
    tab->pending_dest = g_strdup(destination);

  // Must run before the canvas and scrolled window are used below: tab_init leaves those widget
  // fields zero.
  GtkWidget *view = page_view_build(tab);
  // Screen readers meet the page view as the document (the toolkit's
  // drawing area would be an unnamed panel).
  g_object_set(tab->widgets.canvas, "accessible-role", GTK_ACCESSIBLE_ROLE_DOCUMENT, NULL);
  tab_name_page_view(tab);
  key_handler_attach_view(app, tab->widgets.scrolled_window);
  pan_zoom_attach(tab);
  if (tab->undercover.undercover_on)
    undercover_show_osd(&tab->undercover);
  build_chip(app, tab);

  tab->widgets.page_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  tab->widgets.banner_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  tab->watch.changed_banner = file_watch_banner_new(tab);
  gtk_box_append(GTK_BOX(tab->widgets.banner_box), tab->watch.changed_banner);
  tab->protection.protected_banner = protected_banner_new(tab);
  gtk_box_append(GTK_BOX(tab->widgets.banner_box), tab->protection.protected_banner);
  // A banner shown or hidden moves what the tool bar covers.
  g_signal_connect(tab->watch.changed_banner, "notify::visible", G_CALLBACK(on_banner_shown), app);
  g_signal_connect(tab->protection.protected_banner, "notify::visible", G_CALLBACK(on_banner_shown), app);
  gtk_box_append(GTK_BOX(tab->widgets.page_box), tab->widgets.banner_box);
  gtk_box_append(GTK_BOX(tab->widgets.page_box), view);
  // Added to app->tabs before its notebook page, both at the end, so the index append_page returns
  // matches the array index that tab_chips_select uses.
  g_ptr_array_add(app->tabs, tab);
  int index = gtk_notebook_append_page(GTK_NOTEBOOK(app->window.notebook), tab->widgets.page_box, NULL);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(app->window.notebook), index);
  wave_background_update(app);
  tab_chips_select(app, index);
  info_bar_clear(app, INFO_OPEN, -1);

  // Queued last, once every widget and banner of the tab exists.
  tab_queue_open(app, tab, NULL);
  return tab;
}

DocTab *tab_open_path(App *app, const char *path)
{
  return tab_open(app, path, NULL);
}

DocTab *tab_open_path_at_dest(App *app, const char *path, const char *destination)
{
  return tab_open(app, path, destination);
}

void tab_chips_select(App *app, int index)
{
  // tab_chips_guard is 1 only while the chips are restyled. An index of -1 or one past the end
  // marks no chip selected.
  app->window.tab_chips_guard = 1;
  for (guint i = 0; i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    if (!tab->widgets.chip)
      continue;
    if ((int)i == index)
      gtk_widget_add_css_class(tab->widgets.chip, "selected");
    else
      gtk_widget_remove_css_class(tab->widgets.chip, "selected");
    gtk_accessible_update_state(GTK_ACCESSIBLE(tab->widgets.chip), GTK_ACCESSIBLE_STATE_SELECTED, (int)i == index, -1);
  }
  app->window.tab_chips_guard = 0;
  window_title_update_if_built(app);
}

static void tab_destroy(DocTab *tab)
{
  // Frees what the tab owns, then the tab itself. It removes no widgets: tab_close_now takes the
  // slot and notebook page out before calling it.
  file_watch_stop(&tab->watch);
  pan_zoom_detach(tab);
  page_view_detach(tab);
  tab_free_page_data(tab);
  form_state_free(tab);
  g_free(tab->doc.path);
  g_free(tab->saving.save_as_pending);
  g_free(tab->pending_dest);
  g_free(tab->search.search_text);
  g_free(tab->text_selection.sel_rects);
  g_free(tab->pointer.cursor_name);
  annot_edit_state_free(tab);
  // Each override is freed before the array is unreffed; the loop stops at once when there is no
  // array.
  for (guint i = 0; tab->forms.field_overrides && i < tab->forms.field_overrides->len; i++)
    field_overrides_free((FieldOverride *)g_ptr_array_index(tab->forms.field_overrides, i), 1);
  g_clear_pointer(&tab->forms.field_overrides, g_ptr_array_unref);
  if (tab->annots.deleted_objs)
    g_array_free(tab->annots.deleted_objs, TRUE);
  watermark_spec_free(tab->annots.watermark);
  organizer_state_free(tab->organizer);
  g_free(tab);
}

void doc_tab_free(DocTab *tab)
{
  // NULL is accepted and does nothing.
  if (tab)
    tab_destroy(tab);
}

void tab_close_now(App *app, DocTab *tab)
{
  int index = app_tab_index(app, tab);
  // A tab not in app->tabs is left alone, so a second close of the same tab does nothing.
  if (index < 0)
    return;
  // Whatever the worker is drawing or reading for this tab stops now, and
  // its queued pages are not drawn at all.
  worker_jobs_abandon_document(tab->doc.doc_id);
  g_array_free(cancel_render_requests_outside(app->request_queue, tab->doc.doc_id, 0, -1), TRUE);
  // Kept because the tab is freed before the close request is built.
  int doc_id = tab->doc.doc_id;

  // The tab's history entry is taken while its fields are still intact.
  history_store_tab(tab);
  history_save();

  tab_strip_forget(app, tab);
  // The three removals use the same index, which keeps the array, tab bar and notebook in step.
  g_ptr_array_remove_index(app->tabs, index);
  if (tab->widgets.slot && app->window.tab_bar)
    gtk_box_remove(GTK_BOX(app->window.tab_bar), tab->widgets.slot);
  gtk_notebook_remove_page(GTK_NOTEBOOK(app->window.notebook), index);
  tab_destroy(tab);
  // Closed after the tab's pages are freed: the worker gives memory back to
  // the system once it has closed the document, the tab's share included.
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_CLOSE;
  req->doc_id = doc_id;
  queue_request(app->request_queue, req);

  wave_background_update(app);
  // Re-marks the chips from the page the notebook chose after the removal; with no tabs left that
  // is -1, so no chip is marked.
  tab_chips_select(app, gtk_notebook_get_current_page(GTK_NOTEBOOK(app->window.notebook)));
  toolbar_update_page_zoom(app);
  window_update_actions(app);
  if (app->tabs->len == 0)
    tool_mode_request_refresh(app);
  outline_panel_sync(app);
  // A window opened for a detached tab closes once its last tab is gone, unless the app is already
  // quitting.
  if (app->tabs->len == 0 && app->launch.detached_tab && !app->closing.quitting && app->window.main_window)
    gtk_window_close(GTK_WINDOW(app->window.main_window));
}

/* ---- actions ---- */

void window_update_actions(App *app)
{
  DocTab *tab = app_current_tab(app);
  // Controls fall into three groups: those that need pages, those that need a loaded document, and
  // those that need a loaded PDF.
  gboolean loaded = tab && tab->doc.loaded;
  // A document without pages offers nothing that acts on one.
  gboolean pages = tab_has_pages(tab);
  GtkWidget *need_pages[] = {
    app->status.prev_page_button, app->status.next_page_button, app->status.zoom_out_button, app->status.zoom_in_button,
    app->status.fit_width_button, app->status.fit_page_button, app->status.page_entry, app->status.page_count_label,
    app->status.zoom_label, app->outline.outline_toggle, app->print.print_button, app->actions.continuous_item, app->actions.dual_item,
    app->actions.rotate_left_item, app->actions.rotate_right_item, app->actions.tool_buttons,
  };
  // Widgets not built yet are NULL and are skipped.
  for (GtkWidget *w : need_pages)
    if (w)
      gtk_widget_set_sensitive(w, pages);
  GtkWidget *need_loaded[] = { app->actions.close_tab_item, app->actions.properties_item, app->actions.save_as_item,
                                app->actions.move_window_item, app->actions.open_folder_item };
  for (GtkWidget *w : need_loaded)
    if (w)
      gtk_widget_set_sensitive(w, loaded);
  // pdf is true only when loaded is, so tab is non-NULL when doc_kind is read.
  gboolean pdf = loaded && tab->doc.doc_kind == DOC_KIND_PDF;
  GtkWidget *pdf_rows[] = { app->actions.pdf_source_item, app->actions.optimize_item };
  for (GtkWidget *w : pdf_rows)
    if (w)
      gtk_widget_set_sensitive(w, pdf);
  main_menu_update_checks(app);
  organizer_disable_view_controls(app);
}
