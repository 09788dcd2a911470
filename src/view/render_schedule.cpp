#include "view/render_schedule.h"

#include <glib/gi18n.h>
#include <math.h>
#include <string.h>

#include "annot/annot_model.h"
#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "view/page_access.h"
#include "view/page_layout.h"

static gboolean has_pages(DocTab *tab)
{
  return tab && tab->doc.loaded && tab->render.pages && tab->doc.page_count > 0;
}

void render_window_sizes(double first_page_height, int *ahead, int *behind)
{
  double h = MAX(1.0, first_page_height);
  *ahead = CLAMP((int)ceil(2400.0 / h), 4, 24);
  *behind = CLAMP((int)ceil(900.0 / h), 1, 12);
}

RenderWindow tab_render_window(DocTab *tab)
{
  RenderWindow w;
  if (tab->layout.continuous) {
    double top = 0, bottom = 800;
    if (tab->widgets.scrolled_window) {
      top = tab_scroll_y(&tab->widgets);
      bottom = top + MAX(tab_viewport_height(&tab->widgets), 100.0);
    }
    w.first = tab_page_at_offset(tab, top);
    w.last = tab_page_at_offset(tab, bottom);
  } else {
    w.first = tab->layout.shown_page;
    w.last = MIN(w.first + (tab->layout.dual_page ? 1 : 0), tab->doc.page_count - 1);
  }
  int ahead, behind;
  render_window_sizes(tab->render.pages[w.first].view_height, &ahead, &behind);
  w.lo = MAX(0, w.first - behind);
  w.hi = MIN(tab->doc.page_count - 1, w.last + ahead);
  return w;
}

// Nothing to ask the worker for: the page has pixels of this generation, or
// an error that another render of this generation would only repeat.
static gboolean surface_current(const TabRender *render, PageInfo *p)
{
  if (p->error && (p->error_generation == PAGE_ERROR_LASTING || p->error_generation == render->render_generation))
    return TRUE;
  return p->surface && p->surface_generation == render->render_generation;
}

// Errors of earlier renders are forgotten when the page is drawn anew.
static void forget_render_error(PageInfo *p)
{
  if (p->error && p->error_generation != PAGE_ERROR_LASTING)
    g_clear_pointer(&p->error, g_free);
}

// Pages are rendered in device pixels, at the canvas's scale factor, so a
// HiDPI screen shows them as sharp as its text. A change of scale factor
// (the window moved to another screen) makes every page's pixels stale.
static void follow_scale_factor(DocTab *tab)
{
  int scale = tab->widgets.canvas ? MAX(1, gtk_widget_get_scale_factor(tab->widgets.canvas)) : 1;
  int was = MAX(1, tab->render.render_scale);   // 0 before the first schedule: pages asked at 1
  tab->render.render_scale = scale;
  if (scale == was)
    return;
  tab->render.render_generation++;
  for (int i = 0; i < tab->doc.page_count; i++) {
    tab->render.pages[i].render_pending = 0;
    tab->render.pages[i].render_urgent = 0;
  }
}

// Device pixels per point for a page: the zoom at the screen's scale, one
// rendered pixel per device pixel, but no side beyond MAX_PAGE_PIXELS device
// pixels, so a HiDPI screen holds no bigger surfaces than a plain one. A
// page zoomed past that is drawn stretched from the largest surface.
static double render_device_zoom(const PageInfo *p, double zoom, int screen_scale)
{
  double device_zoom = zoom * MAX(1, screen_scale);
  double side = MAX(p->width_pt, p->height_pt);
  if (side > 0 && device_zoom * side > MAX_PAGE_PIXELS)
    device_zoom = MAX_PAGE_PIXELS / side;
  return device_zoom;
}

// Device pixels per point of a page as the view shows it: its parts are
// drawn at this zoom, one pixel per device pixel.
static double part_zoom(DocTab *tab, const PageInfo *p)
{
  return (float)(page_zoom(p, tab->layout.zoom) * MAX(1, tab->render.render_scale));
}

// The whole surface of this page is drawn below the screen's resolution.
static gboolean page_needs_part(DocTab *tab, const PageInfo *p)
{
  return (float)render_device_zoom(p, tab->layout.zoom, tab->render.render_scale) < part_zoom(tab, p) * 0.999;
}

static WorkerRequest *render_request_new(DocTab *tab, int page, double device_zoom)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_RENDER;
  req->doc_id = tab->doc.doc_id;
  req->page = page;
  req->scale = (float)device_zoom;
  req->quarter_turns = tab->layout.rotation;
  req->generation = tab->render.render_generation;
  req->hidden_annots = tab_hidden_annotation_ids(&tab->annots, &req->hidden_annot_count);
  // Stops it once its page leaves the view, even in the middle of drawing.
  req->work_id = worker_jobs_new_work_id();
  return req;
}

void tab_request_render(DocTab *tab, int page, gboolean urgent)
{
  PageInfo *p = &tab->render.pages[page];
  GAsyncQueue *queue = tab->doc.app->request_queue;
  if (p->render_pending) {
    if (!urgent || p->render_urgent)
      return;
    // Promoted over prefetches already queued; one that runs or waits for
    // its next step answers as it is.
    p->render_urgent = 1;
    promote_render_request(queue, tab->doc.doc_id, page, tab->render.render_generation);
    return;
  }
  p->render_pending = 1;
  p->render_urgent = urgent ? 1 : 0;
  WorkerRequest *req = render_request_new(tab, page, render_device_zoom(p, tab->layout.zoom, tab->render.render_scale));
  p->render_work_id = req->work_id;
  purge_render_requests(queue, tab->doc.doc_id, page, tab->render.render_generation);
  if (urgent)
    queue_request_urgent(queue, req);
  else
    queue_request(queue, req);
}

// The page under an open inline field editor keeps its pixels.
static gboolean page_kept(TabForms *forms, int page)
{
  return forms->field_editor && page == forms->field_editor_page;
}

void tab_free_far_surfaces(DocTab *tab, int lo, int hi)
{
  for (int i = 0; tab->render.pages && i < tab->doc.page_count; i++)
    if ((i < lo || i > hi) && !page_kept(&tab->forms, i))
      g_clear_pointer(&tab->render.pages[i].surface, cairo_surface_destroy);
}

static gint64 surface_bytes(cairo_surface_t *surface)
{
  return (gint64)cairo_image_surface_get_stride(surface) * cairo_image_surface_get_height(surface);
}

// Pixels a tab gives up as it goes to the background are freed a few pages
// at a time on idle turns of the main loop: a tab's worth at once, tens of
// megabytes handed back to the system, held a tab switch for tens of
// milliseconds.
enum { RETIRE_STEP_BYTES = 8 << 20 };
static GQueue retired_surfaces = G_QUEUE_INIT;
static guint retire_source;

static gboolean free_retired_step(gpointer data)
{
  (void)data;
  gint64 freed = 0;
  while (freed < RETIRE_STEP_BYTES && !g_queue_is_empty(&retired_surfaces)) {
    cairo_surface_t *surface = (cairo_surface_t *)g_queue_pop_head(&retired_surfaces);
    freed += surface_bytes(surface);
    cairo_surface_destroy(surface);
  }
  if (!g_queue_is_empty(&retired_surfaces))
    return G_SOURCE_CONTINUE;
  retire_source = 0;
  return G_SOURCE_REMOVE;
}

void tab_release_far_pages(DocTab *tab, int lo, int hi)
{
  for (int i = 0; tab && tab->render.pages && i < tab->doc.page_count; i++) {
    PageInfo *p = &tab->render.pages[i];
    if ((i < lo || i > hi) && !page_kept(&tab->forms, i) && p->surface) {
      g_queue_push_tail(&retired_surfaces, p->surface);
      p->surface = NULL;
    }
  }
  if (!retire_source && !g_queue_is_empty(&retired_surfaces))
    retire_source = g_idle_add_full(G_PRIORITY_LOW, free_retired_step, NULL, NULL);
}

gint64 tab_rendered_bytes(DocTab *tab)
{
  gint64 total = 0;
  for (int i = 0; tab && tab->render.pages && i < tab->doc.page_count; i++)
    if (tab->render.pages[i].surface)
      total += surface_bytes(tab->render.pages[i].surface);
  for (guint i = 0; tab && tab->render.sharp_parts && i < tab->render.sharp_parts->len; i++) {
    cairo_surface_t *surface = g_array_index(tab->render.sharp_parts, SharpPart, i).surface;
    total += surface ? surface_bytes(surface) : 0;
  }
  return total;
}

// Pages inside lo..hi keep their surfaces; the others lose theirs, farthest
// from that range first, until the cache is within its budget.
static void trim_surface_cache(DocTab *tab, int lo, int hi)
{
  gint64 total = tab_rendered_bytes(tab);
  int below = 0, above = tab->doc.page_count - 1;
  while (total > SURFACE_CACHE_BYTES && (below < lo || above > hi)) {
    int page;
    if (below < lo && (above <= hi || lo - below >= above - hi))
      page = below++;
    else
      page = above--;
    PageInfo *p = &tab->render.pages[page];
    if (p->surface && !page_kept(&tab->forms, page)) {
      total -= surface_bytes(p->surface);
      g_clear_pointer(&p->surface, cairo_surface_destroy);
    }
  }
}

// The pixels of a RENDER result as a surface, which owns them from now on.
// Drawn in view pixels: one device pixel of the screen per pixel rendered.
static cairo_surface_t *surface_from_result(const TabRender *render, WorkerResult *result)
{
  cairo_surface_t *surface = cairo_image_surface_create_for_data(result->pixels, CAIRO_FORMAT_ARGB32, result->width,
                                                                 result->height, result->stride);
  static cairo_user_data_key_t pixels_key;
  cairo_surface_set_user_data(surface, &pixels_key, result->pixels, g_free);
  result->pixels = NULL;
  double scale = MAX(1, render->render_scale);
  cairo_surface_set_device_scale(surface, scale, scale);
  return surface;
}

/* ---- parts at the screen's resolution ---- */

static void sharp_part_clear(gpointer data)
{
  SharpPart *part = (SharpPart *)data;
  g_clear_pointer(&part->surface, cairo_surface_destroy);
  // Its answer, if still to come, finds no part to take it.
  worker_jobs_cancel_work(part->work_id);
}

static SharpPart *sharp_part_of(TabRender *render, int page)
{
  for (guint i = 0; render->sharp_parts && i < render->sharp_parts->len; i++) {
    SharpPart *part = &g_array_index(render->sharp_parts, SharpPart, i);
    if (part->page == page)
      return part;
  }
  return NULL;
}

static SharpPart *sharp_part_add(TabRender *render, int page)
{
  if (!render->sharp_parts) {
    render->sharp_parts = g_array_new(FALSE, TRUE, sizeof(SharpPart));
    g_array_set_clear_func(render->sharp_parts, sharp_part_clear);
  }
  SharpPart part = {};
  part.page = page;
  part.generation = part.failed_generation = part.wanted_generation = render->render_generation - 1;
  g_array_append_val(render->sharp_parts, part);
  return &g_array_index(render->sharp_parts, SharpPart, render->sharp_parts->len - 1);
}

static gboolean rect_holds(const int32_t outer[4], const int32_t inner[4])
{
  return outer[0] <= inner[0] && outer[1] <= inner[1] && outer[2] >= inner[2] && outer[3] >= inner[3];
}

// The scrolled window's view in layout pixels (a layout narrower than the
// view is centred in it, and lies within 0 .. the view's width).
static gboolean view_rect(TabWidgets *widgets, double r[4])
{
  double width = tab_viewport_width(widgets), height = tab_viewport_height(widgets);
  if (width < 1 || height < 1)
    return FALSE;
  r[0] = tab_scroll_x(widgets);
  r[1] = tab_scroll_y(widgets);
  r[2] = r[0] + width;
  r[3] = r[1] + height;
  return TRUE;
}

// What of a page the view shows, in its device pixels at part_zoom, grown
// by `margin` view pixels each side and held to the page. FALSE when none.
static gboolean page_part_in_view(const TabRender *render, const PageInfo *p, const double view[4], double margin,
                                  int32_t out[4])
{
  double x0 = MAX(view[0], p->view_x), y0 = MAX(view[1], p->view_y);
  double x1 = MIN(view[2], p->view_x + p->view_width), y1 = MIN(view[3], p->view_y + p->view_height);
  if (x1 <= x0 || y1 <= y0)
    return FALSE;
  double scale = MAX(1, render->render_scale);
  double width = ceil(p->view_width * scale), height = ceil(p->view_height * scale);
  out[0] = (int32_t)CLAMP(floor((x0 - margin - p->view_x) * scale), 0, width);
  out[1] = (int32_t)CLAMP(floor((y0 - margin - p->view_y) * scale), 0, height);
  out[2] = (int32_t)CLAMP(ceil((x1 + margin - p->view_x) * scale), 0, width);
  out[3] = (int32_t)CLAMP(ceil((y1 + margin - p->view_y) * scale), 0, height);
  return out[2] > out[0] && out[3] > out[1];
}

// Whether the part shows what it would be asked for now, over `shown`.
static gboolean part_current(DocTab *tab, const SharpPart *part, const PageInfo *p, const int32_t shown[4])
{
  return part->surface && part->generation == tab->render.render_generation && part->zoom == part_zoom(tab, p) &&
         part->rotation == tab->layout.rotation && rect_holds(part->rect, shown);
}

static gboolean part_on_its_way(DocTab *tab, const SharpPart *part, const PageInfo *p, const int32_t shown[4])
{
  return part->work_id && part->wanted_generation == tab->render.render_generation &&
         part->wanted_zoom == part_zoom(tab, p) && part->wanted_rotation == tab->layout.rotation &&
         rect_holds(part->wanted, shown);
}

// The part of a page asked for anew: what the view shows with half a view
// around it, so that scrolling within that margin asks for nothing. It goes
// ahead of the page's whole surface, which is the cheaper to wait for.
static void request_part(DocTab *tab, SharpPart *part, const PageInfo *p, const double view[4])
{
  double margin = MAX(view[2] - view[0], view[3] - view[1]) / 2;
  int32_t wanted[4];
  if (!page_part_in_view(&tab->render, p, view, margin, wanted))
    return;
  double zoom = part_zoom(tab, p);
  WorkerRequest *req = render_request_new(tab, part->page, zoom);
  memcpy(req->part, wanted, sizeof req->part);
  worker_jobs_cancel_work(part->work_id);
  part->work_id = req->work_id;
  memcpy(part->wanted, wanted, sizeof part->wanted);
  part->wanted_zoom = zoom;
  part->wanted_rotation = tab->layout.rotation;
  part->wanted_generation = tab->render.render_generation;
  queue_request_urgent(tab->doc.app->request_queue, req);
}

// A page in view whose whole surface is below the screen's resolution, and
// what of it the view shows.
static gboolean page_wants_part(DocTab *tab, const PageInfo *p, const double view[4], int32_t shown[4])
{
  return page_needs_part(tab, p) && !(p->error && p->error_generation == PAGE_ERROR_LASTING) &&
         page_part_in_view(&tab->render, p, view, 0, shown);
}

// Parts of pages out of view are dropped; each page in view whose whole
// surface is below the screen's resolution gets one covering the view.
// Nothing is asked for while a zoom is still being chosen.
static void schedule_sharp_parts(DocTab *tab, const RenderWindow *w)
{
  double view[4];
  gboolean have_view = view_rect(&tab->widgets, view);
  int32_t shown[4];
  for (guint i = tab->render.sharp_parts ? tab->render.sharp_parts->len : 0; i-- > 0;) {
    SharpPart *part = &g_array_index(tab->render.sharp_parts, SharpPart, i);
    const PageInfo *p = part->page < tab->doc.page_count ? &tab->render.pages[part->page] : NULL;
    if (!have_view || part->page < w->first || part->page > w->last || !page_wants_part(tab, p, view, shown))
      g_array_remove_index_fast(tab->render.sharp_parts, i);
  }
  if (!have_view || tab->layout.zoom_not_rendered)
    return;
  for (int i = w->first; i <= w->last; i++) {
    PageInfo *p = &tab->render.pages[i];
    if (!page_wants_part(tab, p, view, shown))
      continue;
    SharpPart *part = sharp_part_of(&tab->render, i);
    if (!part)
      part = sharp_part_add(&tab->render, i);
    if (part->failed_generation != tab->render.render_generation && !part_current(tab, part, p, shown) &&
        !part_on_its_way(tab, part, p, shown))
      request_part(tab, part, p, view);
  }
}

gboolean tab_sharp_parts_ready(DocTab *tab)
{
  double view[4];
  if (!has_pages(tab) || !view_rect(&tab->widgets, view))
    return FALSE;
  RenderWindow w = tab_render_window(tab);
  for (int i = w.first; i <= w.last; i++) {
    const PageInfo *p = &tab->render.pages[i];
    int32_t shown[4];
    if (!page_wants_part(tab, p, view, shown))
      continue;
    const SharpPart *part = sharp_part_of(&tab->render, i);
    if (!part || (part->failed_generation != tab->render.render_generation && !part_current(tab, part, p, shown)))
      return FALSE;
  }
  return TRUE;
}

const SharpPart *tab_sharp_part(DocTab *tab, int page)
{
  const SharpPart *part = has_pages(tab) && page >= 0 && page < tab->doc.page_count ? sharp_part_of(&tab->render, page) : NULL;
  if (!part || !part->surface || part->rotation != tab->layout.rotation || part->zoom != part_zoom(tab, &tab->render.pages[page]))
    return NULL;
  return part;
}

// Parts of another content are drawn until their new ones arrive, as
// whole surfaces are.
static void sharp_parts_outdate(TabRender *render, int page)
{
  for (guint i = 0; render->sharp_parts && i < render->sharp_parts->len; i++) {
    SharpPart *part = &g_array_index(render->sharp_parts, SharpPart, i);
    if (page < 0 || part->page == page)
      part->generation = part->wanted_generation = part->failed_generation = render->render_generation - 1;
  }
}

void tab_drop_sharp_parts(TabRender *render)
{
  g_clear_pointer(&render->sharp_parts, g_array_unref);
}

// A part's answer is taken when it is the one asked for last.
static void apply_part_result(DocTab *tab, WorkerResult *result)
{
  SharpPart *part = sharp_part_of(&tab->render, result->page);
  if (!part || !part->work_id || part->work_id != result->work_id)
    return;
  part->work_id = 0;
  if (result->generation != tab->render.render_generation || result->cancelled) {
    tab_schedule_renders(tab);
    return;
  }
  if (result->error || !result->pixels) {
    // The whole surface, stretched, shows the page meanwhile.
    part->failed_generation = result->generation;
    return;
  }
  g_clear_pointer(&part->surface, cairo_surface_destroy);
  part->surface = surface_from_result(&tab->render, result);
  memcpy(part->rect, result->part, sizeof part->rect);
  part->zoom = part->wanted_zoom;
  part->rotation = part->wanted_rotation;
  part->generation = result->generation;
  tab_canvas_redraw(&tab->widgets);
}

// Takes the tab's queued page drawings outside pages lo..hi back from the
// worker's queue.
static void withdraw_renders_outside(DocTab *tab, int lo, int hi)
{
  GArray *removed = cancel_render_requests_outside(tab->doc.app->request_queue, tab->doc.doc_id, lo, hi);
  for (guint i = 0; i < removed->len; i++) {
    int page = g_array_index(removed, gint32, i);
    if (page >= 0 && page < tab->doc.page_count) {
      tab->render.pages[page].render_pending = 0;
      tab->render.pages[page].render_urgent = 0;
    }
  }
  g_array_free(removed, TRUE);
}

void tab_schedule_renders(DocTab *tab)
{
  if (!has_pages(tab) || !tab->doc.app || !tab->doc.app->request_queue)
    return;
  // A tab in the background keeps no page pixels (see the tab switch), so
  // none are drawn for it until it is shown.
  DocTab *shown = app_current_tab(tab->doc.app);
  if (shown && shown != tab) {
    withdraw_renders_outside(tab, 0, -1);
    return;
  }
  follow_scale_factor(tab);
  RenderWindow w = tab_render_window(tab);
  withdraw_renders_outside(tab, w.lo, w.hi);

  if (tab->doc.app->settings.low_memory_mode)
    tab_free_far_surfaces(tab, MAX(0, w.lo - 8), MIN(tab->doc.page_count - 1, w.hi + 8));
  trim_surface_cache(tab, w.lo, w.hi);

  for (int i = w.first; i <= w.last; i++)
    if (!surface_current(&tab->render, &tab->render.pages[i]))
      tab_request_render(tab, i, TRUE);
  for (int i = w.last + 1; i <= w.hi; i++)
    if (!surface_current(&tab->render, &tab->render.pages[i]) && !tab->render.pages[i].render_pending)
      tab_request_render(tab, i, FALSE);
  for (int i = w.first - 1; i >= w.lo; i--)
    if (!surface_current(&tab->render, &tab->render.pages[i]) && !tab->render.pages[i].render_pending)
      tab_request_render(tab, i, FALSE);
  schedule_sharp_parts(tab, &w);

  page_access_follow_view(tab, w.first, w.last);
  if (tab == app_current_tab(tab->doc.app))
    toolbar_update_page_zoom(tab->doc.app);
}

void tab_rerender_page_urgent(DocTab *tab, int page)
{
  if (!has_pages(tab) || page < 0 || page >= tab->doc.page_count)
    return;
  follow_scale_factor(tab);
  PageInfo *p = &tab->render.pages[page];
  p->surface_generation = tab->render.render_generation - 1;
  p->render_pending = 0;
  p->render_urgent = 0;
  forget_render_error(p);
  tab_request_render(tab, page, TRUE);
  sharp_parts_outdate(&tab->render, page);
  RenderWindow w = tab_render_window(tab);
  schedule_sharp_parts(tab, &w);
}

void tab_invalidate_renders(DocTab *tab)
{
  if (!has_pages(tab))
    return;
  for (int i = 0; i < tab->doc.page_count; i++) {
    tab->render.pages[i].surface_generation = tab->render.render_generation - 1;
    tab->render.pages[i].render_pending = 0;
    tab->render.pages[i].render_urgent = 0;
    forget_render_error(&tab->render.pages[i]);
  }
  sharp_parts_outdate(&tab->render, -1);
  tab_schedule_renders(tab);
}

void tab_apply_render_result(DocTab *tab, WorkerResult *result)
{
  // Only pages that exist: a result for any other index changes nothing.
  if (!tab->render.pages || result->page < 0 || result->page >= tab->doc.page_count)
    return;
  if (result->part[2] > result->part[0]) {
    apply_part_result(tab, result);
    return;
  }
  PageInfo *p = &tab->render.pages[result->page];
  gboolean awaited = p->render_pending && result->work_id == p->render_work_id;
  if (awaited) {
    p->render_pending = 0;
    p->render_urgent = 0;
  }
  // A drawing already under way when its tab went behind is not kept: a
  // tab in the background keeps no page pixels.
  DocTab *shown = app_current_tab(tab->doc.app);
  if (shown && shown != tab)
    return;
  if (result->generation != tab->render.render_generation)
    return;
  // Stopped when its page left the view: not drawn, and no fault of the
  // page's. Asked for again if the page is back.
  if (result->cancelled) {
    if (awaited)
      tab_schedule_renders(tab);
    return;
  }
  if (result->error) {
    char *text = g_strdup_printf(_("Unable to render page %d: %s"), result->page + 1, result->error);
    info_bar_show_kind(tab->doc.app, INFO_RENDER, -1, text);
    g_free(text);
    // The page says so too, and is not asked for again at this generation.
    if (p->error_generation != PAGE_ERROR_LASTING || !p->error) {
      g_free(p->error);
      p->error = g_strdup(result->error);
      p->error_generation = result->generation;
    }
    tab_canvas_redraw(&tab->widgets);
    return;
  }
  if (!result->pixels)
    return;
  info_bar_clear(tab->doc.app, INFO_RENDER, -1);
  forget_render_error(p);
  g_clear_pointer(&p->surface, cairo_surface_destroy);
  p->surface = surface_from_result(&tab->render, result);
  p->surface_rotation = tab->layout.rotation;
  p->surface_generation = result->generation;
  tab_canvas_redraw(&tab->widgets);
  tab_schedule_renders(tab);
}
