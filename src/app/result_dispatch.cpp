#include "app/result_dispatch.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <math.h>

#include <utility>

#include "annot/annot_model.h"
#include "annot/annot_saving.h"
#include "app/app.h"
#include "app/tabs/close_prompts.h"
#include "app/tabs/file_watch.h"
#include "app/dialogs/optimize_dialog.h"
#include "app/dialogs/outline_panel.h"
#include "app/dialogs/print.h"
#include "app/start/new_window.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/history.h"
#include "protect/password_prompt.h"
#include "app/dialogs/properties_window.h"
#include "app/dialogs/search_bar.h"
#include "app/dialogs/source_editor.h"
#include "app/start/platform.h"
#include "app/tabs/save_as.h"
#include "app/tabs/tab_save.h"
#include "app/tabs/tabs.h"
#include "app/window/tool_modes.h"
#include "organizer/organizer_bar.h"
#include "organizer/page_sources.h"
#include "organizer/source_insert.h"
#include "organizer/thumb_cache.h"
#include "protect/password_dialog.h"
#include "view/copy_actions.h"
#include "view/form_fields.h"
#include "view/page_access.h"
#include "view/page_layout.h"
#include "view/page_view.h"
#include "view/pointer_layer.h"
#include "view/render_schedule.h"
#include "view/search_hits.h"
#include "view/search_start.h"
#include "worker/doc_kind.h"
#include "worker/worker.h"

/* ---- the loading label ---- */

static void loading_label_set(App *app, const char *text)
{
  if (!app->loading.loading_label)
    return;
  gtk_label_set_text(GTK_LABEL(app->loading.loading_label), text);
  gtk_widget_set_visible(app->loading.loading_label, TRUE);
}

void loading_label_hide(App *app)
{
  if (app->loading.loading_label)
    gtk_widget_set_visible(app->loading.loading_label, FALSE);
}

void loading_label_show_for(App *app, int doc_id)
{
  app->loading.loading_doc_id = doc_id;
  char text[64];
  if (app->loading.batch_size < 2)
    g_snprintf(text, sizeof text, "%s", _("Loading 0%"));
  else
    g_snprintf(text, sizeof text, _("Opening PDF %d of %d - Loading 0%%"),
               MIN(app->loading.batch_size, app->loading.batch_done + 1), app->loading.batch_size);
  loading_label_set(app, text);
}

void open_progress_step(App *app, int doc_id)
{
  if (app->loading.batch_size < 2) {
    if (app->loading.loading_doc_id >= 0 && app->loading.loading_doc_id != doc_id)
      return;
    loading_label_hide(app);
    app->loading.loading_doc_id = -1;
    return;
  }
  app->loading.batch_done++;
  if (app->loading.batch_done < app->loading.batch_size) {
    char text[64];
    g_snprintf(text, sizeof text, _("Opening PDF %d of %d - Loading 0%%"), app->loading.batch_done + 1,
               app->loading.batch_size);
    loading_label_set(app, text);
    return;
  }
  loading_label_hide(app);
  app->loading.batch_size = 0;
  app->loading.batch_done = 0;
  g_array_set_size(app->loading.batch_doc_ids, 0);
  app->loading.loading_doc_id = -1;
}

static void apply_open_progress(App *app, WorkerResult *result)
{
  char text[128];
  if (app->loading.batch_size >= 2) {
    int n = 0;
    for (guint i = 0; app->loading.batch_doc_ids && i < app->loading.batch_doc_ids->len; i++)
      if (g_array_index(app->loading.batch_doc_ids, gint32, i) == result->doc_id)
        n = (int)i + 1;
    if (n == 0)
      n = MIN(app->loading.batch_done + 1, app->loading.batch_size);
    g_snprintf(text, sizeof text, _("Opening PDF %d of %d - Loading %d%%"), n, app->loading.batch_size,
               result->percent);
  } else if (app->loading.loading_doc_id == result->doc_id || app->loading.loading_doc_id < 0) {
    g_snprintf(text, sizeof text, _("Loading %d%%"), result->percent);
  } else {
    return;
  }
  loading_label_set(app, text);
}

/* ---- applying an open result ---- */

// A page that cannot be shown keeps its reason for good.
static void take_page_error(PageInfo *p, WorkerResult *result, int slot)
{
  if (!result->page_errors || !result->page_errors[slot])
    return;
  g_free(p->error);
  p->error = result->page_errors[slot];
  p->error_generation = PAGE_ERROR_LASTING;
  result->page_errors[slot] = NULL;
}

// Links described again, with the targets of named destinations found
// since the page was drawn, replace the page's; a link being pressed is
// followed to its place in the new ones.
static void replace_page_links(DocTab *tab, PageInfo *p, WorkerResult *result, int slot)
{
  LinkInfo *pressed = tab->pointer.pressed_link;
  gboolean on_page = pressed && pressed >= p->links && pressed < p->links + p->link_count;
  int at = on_page ? (int)(pressed - p->links) : -1;
  for (int k = 0; k < p->link_count; k++)
    link_info_clear(&p->links[k]);
  g_free(p->links);
  p->links = result->links[slot];
  p->link_count = result->link_counts[slot];
  result->links[slot] = NULL;
  result->link_counts[slot] = 0;
  if (on_page)
    tab->pointer.pressed_link = at < p->link_count ? &p->links[at] : NULL;
}

// The page takes over its links and form widgets from entry `slot` of the
// result; a page that has them already keeps them.
static void take_page_links(PageInfo *p, WorkerResult *result, int slot)
{
  if (result->links && !p->links) {
    p->links = result->links[slot];
    p->link_count = result->link_counts[slot];
    result->links[slot] = NULL;
    result->link_counts[slot] = 0;
  }
  if (result->widgets && !p->widgets) {
    p->widgets = result->widgets[slot];
    p->widget_count = result->widget_counts[slot];
    result->widgets[slot] = NULL;
    result->widget_counts[slot] = 0;
  }
}

static void build_pages(DocTab *tab, WorkerResult *result)
{
  tab->doc.page_count = result->page_count;
  tab->render.pages = g_new0(PageInfo, MAX(result->page_count, 1));
  for (int i = 0; i < result->page_count; i++) {
    PageInfo *p = &tab->render.pages[i];
    p->width_pt = result->page_widths ? result->page_widths[i] : 0;
    p->height_pt = result->page_heights ? result->page_heights[i] : 0;
    take_page_error(p, result, i);
    take_page_links(p, result, i);
  }
  tab->layout.largest_page_side = page_geometry_largest_side(tab->render.pages, tab->doc.page_count);
}

static gboolean size_usable(double w, double h)
{
  return isfinite(w) && isfinite(h) && w > 0 && h > 0;
}

// A document read back after a save in place is described again only on the
// pages the save changed: the other pages keep their size, links, widgets
// and reasons, taken out of the tab here and put back once its pages are
// built again (a described page the result has no size for keeps its own).
static PageInfo *take_unchanged_pages(DocTab *tab, const WorkerResult *result)
{
  if (!result->reopened || !result->described || !tab->render.pages || tab->doc.page_count != result->page_count)
    return NULL;
  PageInfo *kept = g_new0(PageInfo, tab->doc.page_count);
  for (int i = 0; i < tab->doc.page_count; i++) {
    PageInfo *p = &tab->render.pages[i], *k = &kept[i];
    k->width_pt = p->width_pt;
    k->height_pt = p->height_pt;
    if (result->described[i])
      continue;
    std::swap(k->links, p->links);
    std::swap(k->link_count, p->link_count);
    std::swap(k->widgets, p->widgets);
    std::swap(k->widget_count, p->widget_count);
    std::swap(k->error, p->error);
    k->error_generation = p->error_generation;
  }
  return kept;
}

static void put_back_unchanged_pages(DocTab *tab, PageInfo *kept, const WorkerResult *result)
{
  for (int i = 0; i < tab->doc.page_count; i++) {
    PageInfo *p = &tab->render.pages[i], *k = &kept[i];
    if (!result->described[i] || !size_usable(p->width_pt, p->height_pt)) {
      p->width_pt = k->width_pt;
      p->height_pt = k->height_pt;
    }
    if (result->described[i])
      continue;
    p->links = k->links;
    p->link_count = k->link_count;
    p->widgets = k->widgets;
    p->widget_count = k->widget_count;
    p->error = k->error;
    p->error_generation = k->error_generation;
  }
  g_free(kept);
  tab->layout.largest_page_side = page_geometry_largest_side(tab->render.pages, tab->doc.page_count);
}

static void goto_destination(App *app, DocTab *tab, WorkerResult *result, gboolean from_link)
{
  if (result->dest_page < 0 || result->dest_page >= tab->doc.page_count) {
    if (from_link)
      info_bar_show(app, _("The linked document does not contain the destination specified by the link"));
    return;
  }
  tab->layout.fit_page_pending = 0;
  if (result->dest_zoom > 0) {
    tab->layout.fit_width_mode = tab->layout.fit_page_mode = 0;
    tab_set_zoom(tab, result->dest_zoom);
  }
  tab_goto_page_position(tab, result->dest_page, result->dest_y);
}

static void restore_view_state(DocTab *tab, const ViewState *vs)
{
  tab->layout.rotation = ((vs->rotation % 4) + 4) % 4;
  tab->layout.continuous = vs->continuous ? 1 : 0;
  tab->layout.dual_page = vs->dual ? 1 : 0;
  tab->toc.outline_shown = vs->toc_open ? 1 : 0;
  tab->layout.fit_width_mode = vs->fit_width ? 1 : 0;
  double zoom = vs->zoom;
  // Without a viewport yet, its first size change fits the width.
  if (vs->fit_width && !tab_fit_width_zoom(tab, vs->page, &zoom))
    zoom = 0;
  if (zoom > 0)
    tab->layout.zoom = (float)zoom_clamp(zoom, tab->layout.largest_page_side);
  if (!tab->layout.continuous && vs->page >= 0 && vs->page < tab->doc.page_count)
    tab->layout.shown_page = vs->page;
  tab->render.render_generation++;
  tab_layout_pages(tab);
  tab_scroll_to_point_deferred(tab, vs->page, vs->y_pt, vs->x_pt);
  tab->view_state = *vs;
  tab->view_state.zoom = tab->layout.zoom;
}

// Signatures are checked once the document is completely open.
static void verify_signatures_when_asked(App *app, DocTab *tab)
{
  if (!app->settings.verify_signatures_on_open || tab->doc.doc_kind != DOC_KIND_PDF)
    return;
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_VERIFY_SIGNATURES;
  req->doc_id = tab->doc.doc_id;
  req->trusted_roots_dir = trusted_roots_dir();
  queue_request(app->request_queue, req);
}

// The width the tab's view has now: its own once laid out, else that of the
// notebook it fills, else (the window not yet shown) the window's.
static int opening_view_width(App *app, DocTab *tab)
{
  int width = (int)tab_viewport_width(&tab->widgets);
  if (width < 1 && app->window.notebook)
    width = gtk_widget_get_width(app->window.notebook);
  return width >= 1 ? width : app->window_width;
}

// Everything of an open result but what it says of each page beyond its
// size: the layout of a long document arrives this way before its walk ends.
static void lay_out_opened(App *app, DocTab *tab, WorkerResult *result)
{
  float old_zoom = tab->layout.zoom;
  double old_scroll = result->reopened ? tab_scroll_y(&tab->widgets) : 0;
  PageInfo *kept = take_unchanged_pages(tab, result);
  OutlineEntry **old_outline = NULL;
  int old_outline_count = 0;
  if (kept) {
    std::swap(old_outline, tab->toc.outline);
    std::swap(old_outline_count, tab->toc.outline_count);
  }
  tab_free_page_data(tab);
  // A reopen by a save leaves the lists to the save's own result.
  if (result->reopened && !result->keep_edits)
    edit_lists_reload(tab);
  tab->doc.loaded = 1;
  if (!result->reopened)
    history_touch(tab->doc.path);
  tab->doc.doc_kind = result->doc_kind;
  tab->doc.encrypted = result->encrypted;
  tab->doc.signed_doc = result->signed_doc;
  tab->doc.details_pending = result->details_pending;
  build_pages(tab, result);
  if (kept)
    put_back_unchanged_pages(tab, kept, result);
  edit_lists_fit_pages(tab);
  edit_lists_take_open_result(tab, result);
  page_view_set_message(&tab->widgets, tab->doc.page_count > 0 ? NULL : _("The document has no pages"));

  if (result->reopened)
    tab->layout.zoom = old_zoom;
  else
    tab_apply_initial_zoom(tab, app->settings.open_zoom, opening_view_width(app, tab));

  if (old_outline_count > 0 || old_outline) {
    tab->toc.outline = old_outline;
    tab->toc.outline_count = old_outline_count;
  } else {
    tab->toc.outline = result->outline;
    tab->toc.outline_count = result->outline_count;
    result->outline = NULL;
    result->outline_count = 0;
  }
  tab->render.render_generation++;
  tab_layout_pages(tab);
  tab_set_title(tab, result->title);
  tab_set_scroll_y(&tab->widgets, old_scroll);

  gboolean restored = FALSE;
  if (tab->pending_dest) {
    g_clear_pointer(&tab->pending_dest, g_free);
    goto_destination(app, tab, result, TRUE);
  } else if (result->dest_page >= 0) {
    goto_destination(app, tab, result, FALSE);
  } else if (!result->reopened) {
    ViewState vs = history_read_view_state(tab->doc.path);
    restored = vs.valid;
    if (vs.valid) {
      restore_view_state(tab, &vs);
      g_debug("history: %s restored at page %d, zoom %.4f", tab->doc.path, vs.page + 1, tab->layout.zoom);
    }
  }

  if (tab->layout.fit_page_pending && tab_viewport_height(&tab->widgets) > 0) {
    tab->layout.fit_page_pending = 0;
    tab_fit_page(tab);
  } else if (result->reopened && !result->described) {
    // Read again whole: the pages may all have changed.
    tab_relayout_as_opened(tab);
  } else if (!result->reopened && !restored) {
    // Pages of other widths widen the layout: bring the page into view.
    tab_centre_spread_deferred(tab, tab_current_page(tab));
  }
  tab_schedule_renders(tab);
  tab_canvas_redraw(&tab->widgets);
  tool_mode_request_refresh(app);
  window_update_actions(app);
  outline_panel_outline_changed(app, tab);
  verify_signatures_when_asked(app, tab);
  // A window started for a moved tab tells the one it came from.
  new_window_report_when_drawn(app, tab);
}

// Pages of a laid-out document described after its open: each takes its
// size (when the page gives one), reason, links and widgets from entry
// `slot` of the result (its annotations go to the lists with the rest).
// TRUE when a page changed its size; `fields` gets the page when it took
// form fields.
static gboolean take_described_page(DocTab *tab, WorkerResult *result, int slot, int page, GArray *fields)
{
  PageInfo *p = &tab->render.pages[page];
  gboolean resized = FALSE;
  // As when the pages are first built, a result without sizes keeps the
  // ones the layout already has.
  double w = result->page_widths ? result->page_widths[slot] : NAN;
  double h = result->page_heights ? result->page_heights[slot] : NAN;
  // A page that gives its size now is no longer without one.
  if (size_usable(w, h)) {
    resized = p->width_pt != w || p->height_pt != h;
    p->width_pt = w;
    p->height_pt = h;
    if (p->error && p->error_generation == PAGE_ERROR_LASTING)
      g_clear_pointer(&p->error, g_free);
  }
  take_page_error(p, result, slot);
  gboolean had_fields = p->widgets != NULL;
  if (p->links && result->links && result->links[slot])
    replace_page_links(tab, p, result, slot);
  take_page_links(p, result, slot);
  if (!had_fields && p->widget_count > 0)
    g_array_append_val(fields, page);
  return resized;
}

// The search hits changed: the view, the strip beside it, the count.
static void show_search_change(App *app, DocTab *tab)
{
  tab_canvas_redraw(&tab->widgets);
  if (tab->widgets.hit_strip)
    gtk_widget_queue_draw(tab->widgets.hit_strip);
  search_status_refresh(app);
  outline_update_search_counts(app);
}

// Described pages bring their notes (from index `first_note` of the list)
// and fields into a search of the tab's own matches, without searching
// the document's text again.
static void search_described(DocTab *tab, guint first_note, GArray *fields)
{
  if (tab_search_add_described(tab, first_note, (const int *)(void *)fields->data, (int)fields->len) <= 0)
    return;
  if (tab->search.current_hit_page < 0)
    for (int page = 0; tab->search.current_hit_page < 0 && page < tab->doc.page_count; page++)
      if (tab->render.pages[page].hit_count > 0)
        tab_search_goto_hit(tab, page, 0);
  show_search_change(tab->doc.app, tab);
}

static guint note_count(DocTab *tab)
{
  return tab->annots.notes ? tab->annots.notes->len : 0;
}

static void show_described_pages(DocTab *tab, gboolean resized)
{
  if (resized) {
    tab->layout.largest_page_side = page_geometry_largest_side(tab->render.pages, tab->doc.page_count);
    tab->render.render_generation++;
    tab_layout_pages(tab);
  }
  tab_schedule_renders(tab);
  tab_canvas_redraw(&tab->widgets);
}

// One page described when it was about to be drawn.
static void apply_page_details(DocTab *tab, WorkerResult *result)
{
  if (!tab->doc.loaded || !tab->render.pages || result->page < 0 || result->page_count <= 0 ||
      result->page + result->page_count > tab->doc.page_count)
    return;
  gboolean resized = FALSE;
  g_autoptr(GArray) fields = g_array_new(FALSE, FALSE, sizeof(int));
  for (int slot = 0; slot < result->page_count; slot++)
    resized |= take_described_page(tab, result, slot, result->page + slot, fields);
  guint first_note = note_count(tab);
  edit_lists_take_open_result(tab, result);
  show_described_pages(tab, resized);
  search_described(tab, first_note, fields);
}

// Sizes of pages of a long document read after its answer: pages whose size
// differs from the one they were laid out with move the layout.
static void apply_page_sizes(DocTab *tab, WorkerResult *result)
{
  if (!tab->doc.loaded || !tab->render.pages || result->page < 0 || result->page_count <= 0 ||
      result->page + result->page_count > tab->doc.page_count)
    return;
  gboolean resized = FALSE;
  for (int slot = 0; slot < result->page_count; slot++) {
    PageInfo *p = &tab->render.pages[result->page + slot];
    double w = result->page_widths[slot], h = result->page_heights[slot];
    if (size_usable(w, h) && (p->width_pt != w || p->height_pt != h)) {
      p->width_pt = w;
      p->height_pt = h;
      resized = TRUE;
    }
  }
  if (resized)
    show_described_pages(tab, TRUE);
}

// The outline of a long document, read after its answer.
static void apply_late_outline(App *app, DocTab *tab, WorkerResult *result)
{
  if (!tab->doc.loaded || tab->toc.outline || tab->toc.outline_count > 0)
    return;
  tab->toc.outline = result->outline;
  tab->toc.outline_count = result->outline_count;
  result->outline = NULL;
  result->outline_count = 0;
  outline_panel_outline_changed(app, tab);
  outline_update_search_counts(app);
}

// The end of the description of a laid-out document: the pages left.
static void apply_open_details(App *app, DocTab *tab, WorkerResult *result)
{
  // The label counted for this document, asked for or not (a form whose
  // pages are described unasked counts on a label nobody else holds).
  if ((app->loading.loading_doc_id == tab->doc.doc_id || app->loading.loading_doc_id < 0) && app->loading.batch_size < 2) {
    loading_label_hide(app);
    app->loading.loading_doc_id = -1;
  }
  if (!tab->doc.details_pending || !tab->render.pages || result->page_count != tab->doc.page_count)
    return;
  tab->doc.details_pending = 0;
  gboolean resized = FALSE;
  g_autoptr(GArray) fields = g_array_new(FALSE, FALSE, sizeof(int));
  for (int i = 0; i < tab->doc.page_count; i++)
    if (!result->described || result->described[i])
      resized |= take_described_page(tab, result, i, i, fields);
  guint first_note = note_count(tab);
  edit_lists_take_open_result(tab, result);
  show_described_pages(tab, resized);
  tool_mode_request_refresh(app);
  window_update_actions(app);
  search_described(tab, first_note, fields);
}

static void apply_open_result(App *app, DocTab *tab, WorkerResult *result)
{
  if (result->not_ready) {
    file_watch_not_ready(tab, &result->file_stamp);
    return;
  }
  if (result->details_end) {
    apply_open_details(app, tab, result);
    return;
  }
  open_progress_step(app, result->doc_id);
  if (result->error) {
    char text[512];
    g_snprintf(text, sizeof text, _("Unable to open file: %s"), result->error);
    info_bar_show_kind(app, INFO_OPEN, -1, text);
    // The info bar says it once; the tab keeps saying it while it is shown.
    page_view_set_message(&tab->widgets, text);
    tab->doc.loaded = 0;
    tab->doc.details_pending = 0;
    if (tab->doc.path && !g_file_test(tab->doc.path, G_FILE_TEST_EXISTS))
      history_forget(tab->doc.path);
    window_update_actions(app);
    new_window_report_failed(app, tab->doc.doc_id, result->error);
    return;
  }
  tab->doc.details_pending = 0;
  info_bar_clear(app, INFO_OPEN, -1);
  if (result->needs_password) {
    tab->doc.loaded = 0;
    window_update_actions(app);
    password_prompt_show(app, tab, result->bad_password);
    // The document is here, waiting for its password.
    new_window_report_shown(NULL);
    return;
  }
  lay_out_opened(app, tab, result);
  file_watch_opened(tab, result);
}

/* ---- signature reports ---- */

static void apply_signatures(App *app, DocTab *tab, WorkerResult *result)
{
  g_free(tab->signatures.sig_reports);
  tab->signatures.sig_reports = result->reports;
  tab->signatures.sig_report_count = result->reports ? result->report_count : 0;
  result->reports = NULL;
  result->report_count = 0;
  tab->signatures.sig_checked = 1;
  tab->signatures.sig_selected = -1;
  tab_canvas_redraw(&tab->widgets);
  // The Protect bar opens by itself once per tab, for the tab in front.
  if (tab->signatures.sig_report_count > 0 && !tab->signatures.protect_auto_opened && tab == app_current_tab(app) &&
      tab->tool_mode == TOOL_MODE_NONE && tool_mode_can_enter(app, TOOL_MODE_PROTECT)) {
    tab->signatures.protect_auto_opened = 1;
    tool_mode_enter(app, TOOL_MODE_PROTECT);
  }
  tool_mode_request_refresh(app);
}

/* ---- search results ---- */

static void apply_search_hits(App *app, DocTab *tab, WorkerResult *result)
{
  if (result->search_id != tab->search.search_id || !tab->render.pages || tab->doc.page_count <= 0)
    return;
  if (result->page >= 0) {
    if (result->page >= tab->doc.page_count)
      return;
    int count = MAX(result->hit_count, 0);
    tab_search_add_hits(tab, result->page, result->hits, count);
    result->hits = NULL;
    tab->search.search_total += count;
    if (tab->search.current_hit_page < 0)
      tab_search_goto_hit(tab, result->page, 0);
    show_search_change(app, tab);
    return;
  }
  // The end of the search.
  gboolean current = tab == app_current_tab(app);
  tab->search.search_done = 1;
  tab->search.search_work_id = 0;
  tab->search.search_total = tab->search.local_hit_count + result->hit_total;
  for (int page = 0; tab->search.current_hit_page < 0 && page < tab->doc.page_count; page++)
    if (tab->render.pages[page].hit_count > 0)
      tab_search_goto_hit(tab, page, 0);
  if (app->loading.loading_doc_id < 0 && current)
    loading_label_hide(app);
  if (result->error) {
    if (current && app->search.search_status_label)
      gtk_label_set_text(GTK_LABEL(app->search.search_status_label), result->error);
  } else {
    search_status_refresh(app);
  }
}

static void apply_search_progress(App *app, DocTab *tab, WorkerResult *result)
{
  if (tab != app_current_tab(app) || result->search_id != tab->search.search_id || tab->search.search_done ||
      app->loading.loading_doc_id >= 0)
    return;
  char text[64];
  g_snprintf(text, sizeof text, _("Searching %d%% (%d/%d)"), result->progress_percent,
             result->pages_done, result->pages_total);
  loading_label_set(app, text);
}

/* ---- applying a save result ---- */

static void apply_save_result(App *app, DocTab *tab, WorkerResult *result)
{
  if (result->saved_as)
    save_as_follow(app, tab, result->saved_as);
  int again = annot_save_settle(tab, result);
  // The file carries the plan now, even when some edit could not be written.
  if (result->plan_applied)
    organizer_result_saved(tab);
  if (result->error) {
    char text[512];
    g_snprintf(text, sizeof text, "%s: %s",
               result->flattened ? _("Embed annotations failed") : _("Save failed"), result->error);
    info_bar_show_kind(app, INFO_SAVE, result->doc_id, text);
    if (result->offer_save_as)
      save_as_retry(app, tab);
  } else {
    info_bar_clear(app, INFO_SAVE, result->doc_id);
  }
  // A save asked for meanwhile goes now; its result ends what waits on saving.
  if (again == SAVE_AGAIN_FLATTEN && tab_flatten_annotations(app, tab))
    return;
  if (again == SAVE_AGAIN_SAVE && tab_save_request(app, tab))
    return;
  save_as_send_pending(app, tab);
  gboolean ok = !result->error && !result->save_as && !result->flattened;
  save_feedback_on_saved(app, result->doc_id, ok);
  organizer_after_save(app, tab, ok);
  if (!result->save_as && !result->flattened)
    tab_after_save(app, tab, ok && !doc_tab_has_unsaved_changes(tab));
}

/* ---- dispatching ---- */

static App *dispatch_find_app(void)
{
  GApplication *application = g_application_get_default();
  if (!application || !GTK_IS_APPLICATION(application))
    return NULL;
  GtkWindow *window = gtk_application_get_active_window(GTK_APPLICATION(application));
  App *app = window ? (App *)g_object_get_data(G_OBJECT(window), "app") : NULL;
  // A dialog of the application may be the active window: results must not
  // be lost while it is open.
  for (GList *l = gtk_application_get_windows(GTK_APPLICATION(application)); !app && l; l = l->next)
    app = (App *)g_object_get_data(G_OBJECT(l->data), "app");
  return app;
}

static void apply_result(App *app, WorkerResult *result)
{
  // A page for the printer belongs to no view, whatever its document.
  if (result->kind == RESULT_RENDER_DONE && result->generation == PRINT_RENDER_GENERATION) {
    print_slot_take(app, result);
    worker_result_free(result);
    return;
  }

  // The source editor's results, page copies and organizer answers need no
  // tab; neither does what was written to a file of its own, told even when
  // its tab closed meanwhile.
  gboolean taken = TRUE;
  switch (result->kind) {
  case RESULT_SOURCE_PROGRESS:
    source_editor_on_progress(app, result);
    break;
  case RESULT_SOURCE_EXTRACTED:
    source_editor_on_extracted(app, result);
    break;
  case RESULT_SOURCE_SAVED:
    source_editor_on_saved(app, result);
    break;
  case RESULT_PAGES_COPY_DONE:
    // A page copy is a document of its own, which no tab shows.
    organizer_result_pages_copy(app, result);
    break;
  case RESULT_PAGE_SOURCE_DONE:
    organizer_result_source(app, result);
    break;
  case RESULT_PAGES_EXPORTED:
    // Its tab may have gone; the export's own record says where it went.
    organizer_result_export(app, result);
    break;
  case RESULT_OPTIMIZE_DONE:
    optimize_result_show(app, result);
    break;
  case RESULT_PASSWORD_DONE:
    on_set_password_done(app, result->password_removed, result->password_output, result->error);
    break;
  default:
    taken = FALSE;
    break;
  }
  if (taken) {
    worker_result_free(result);
    return;
  }

  DocTab *tab = app_find_tab_by_doc_id(app, result->doc_id);
  if (!tab) {
    // Closed meanwhile: keep the loading label's bookkeeping right.
    if (result->kind == RESULT_OPEN_DONE && !result->details_end) {
      open_progress_step(app, result->doc_id);
    } else if (result->doc_id == app->loading.loading_doc_id && app->loading.batch_size < 2) {
      loading_label_hide(app);
      app->loading.loading_doc_id = -1;
    }
    worker_result_free(result);
    return;
  }

  switch (result->kind) {
  case RESULT_OPEN_DONE:
    apply_open_result(app, tab, result);
    break;
  case RESULT_OPEN_PROGRESS:
    if (result->page_details)
      apply_page_details(tab, result);
    else if (result->page_sizes)
      apply_page_sizes(tab, result);
    else if (result->outline_late)
      apply_late_outline(app, tab, result);
    else
      apply_open_progress(app, result);
    break;
  case RESULT_RENDER_DONE:
    tab_apply_render_result(tab, result);
    break;
  case RESULT_SELECT_DONE:
    tab_apply_select_result(tab, result);
    break;
  case RESULT_TEXT_RECTS_DONE:
    tab_apply_text_rects_result(tab, result);
    break;
  case RESULT_PAGE_TEXT_DONE:
    page_access_apply_text(tab, result);
    break;
  case RESULT_IMAGE_RECTS_DONE:
    tab_apply_image_rects_result(tab, result);
    break;
  case RESULT_COPY_DONE:
    copy_result_apply(app, result);
    break;
  case RESULT_IMAGE_DONE:
    image_result_apply(app, result);
    break;
  case RESULT_SAVE_DONE:
    apply_save_result(app, tab, result);
    break;
  case RESULT_THUMB_DONE:
    organizer_on_thumb(tab, result);
    break;
  case RESULT_SEARCH_HITS:
    apply_search_hits(app, tab, result);
    break;
  case RESULT_SEARCH_PROGRESS:
    apply_search_progress(app, tab, result);
    break;
  case RESULT_EXIF_DONE:
    exif_window_show(app, result->error, result->exif_names, result->exif_values, result->exif_count);
    break;
  case RESULT_METADATA_DONE:
    properties_window_show(app, tab, result->meta_labels, result->meta_values, result->meta_count);
    break;
  case RESULT_FORM_JS_DONE:
    form_js_result_apply(tab, result);
    break;
  case RESULT_DEST_RESOLVED:
    if (tab->pointer.link_dests_asked > 0) {
      tab->pointer.link_dests_asked--;
      if (result->dest_page < 0 || result->dest_page >= tab->doc.page_count) {
        info_bar_show(app, _("This link's destination doesn't exist in this document"));
        break;
      }
      // As a link whose target was known: the zoom stays.
      result->dest_zoom = 0;
    }
    goto_destination(app, tab, result, TRUE);
    break;
  case RESULT_SIGNATURES_DONE:
    apply_signatures(app, tab, result);
    break;
  default:
    break;
  }
  worker_result_free(result);
}

gboolean dispatch_worker_result(gpointer data)
{
  WorkerResult *result = (WorkerResult *)data;
  App *app = dispatch_find_app();
  if (!app) {
    worker_result_free(result);
    return G_SOURCE_REMOVE;
  }
  gboolean ends_write = file_watch_ends_write(result->kind);
  int doc_id = result->doc_id;
  apply_result(app, result);
  // A write of the document's file ends: a change of the file is judged
  // again, against what the worker read after writing it, and once the
  // result has marked the edits it wrote as saved.
  if (ends_write)
    file_watch_write_end(app, doc_id);
  return G_SOURCE_REMOVE;
}
