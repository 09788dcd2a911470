#include "view/render_schedule.h"

#include <glib/gi18n.h>
#include <math.h>

#include "annot/annot_model.h"
#include "app/app.h"
#include "view/page_access.h"
#include "view/page_layout.h"

static gboolean has_pages(DocTab *tab)
{
  return tab && tab->loaded && tab->pages && tab->page_count > 0;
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
  if (tab->continuous) {
    double top = 0, bottom = 800;
    if (tab->scrolled_window) {
      top = tab_scroll_y(tab);
      bottom = top + MAX(tab_viewport_height(tab), 100.0);
    }
    w.first = tab_page_at_offset(tab, top);
    w.last = tab_page_at_offset(tab, bottom);
  } else {
    w.first = tab->shown_page;
    w.last = MIN(w.first + (tab->dual_page ? 1 : 0), tab->page_count - 1);
  }
  int ahead, behind;
  render_window_sizes(tab->pages[w.first].view_height, &ahead, &behind);
  w.lo = MAX(0, w.first - behind);
  w.hi = MIN(tab->page_count - 1, w.last + ahead);
  return w;
}

// Nothing to ask the worker for: the page has pixels of this generation, or
// an error that another render of this generation would only repeat.
static gboolean surface_current(DocTab *tab, PageInfo *p)
{
  if (p->error && (p->error_generation == PAGE_ERROR_LASTING || p->error_generation == tab->render_generation))
    return TRUE;
  return p->surface && p->surface_generation == tab->render_generation;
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
  int scale = tab->canvas ? MAX(1, gtk_widget_get_scale_factor(tab->canvas)) : 1;
  int was = MAX(1, tab->render_scale);   // 0 before the first schedule: pages asked at 1
  tab->render_scale = scale;
  if (scale == was)
    return;
  tab->render_generation++;
  for (int i = 0; i < tab->page_count; i++) {
    tab->pages[i].render_pending = 0;
    tab->pages[i].render_urgent = 0;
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

void tab_request_render(DocTab *tab, int page, gboolean urgent)
{
  PageInfo *p = &tab->pages[page];
  GAsyncQueue *queue = tab->app->request_queue;
  if (p->render_pending) {
    if (!urgent || p->render_urgent)
      return;
    // Promoted over prefetches already queued; one that runs or waits for
    // its next step answers as it is.
    p->render_urgent = 1;
    promote_render_request(queue, tab->doc_id, page, tab->render_generation);
    return;
  }
  p->render_pending = 1;
  p->render_urgent = urgent ? 1 : 0;
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_RENDER;
  req->doc_id = tab->doc_id;
  req->page = page;
  req->scale = (float)render_device_zoom(p, tab->zoom, tab->render_scale);
  req->quarter_turns = tab->rotation;
  req->generation = tab->render_generation;
  req->hidden_annots = tab_hidden_annotation_ids(tab, &req->hidden_annot_count);
  // Stops it once its page leaves the view, even in the middle of drawing.
  req->work_id = worker_jobs_new_work_id();
  p->render_work_id = req->work_id;
  purge_render_requests(queue, tab->doc_id, page, tab->render_generation);
  if (urgent)
    queue_request_urgent(queue, req);
  else
    queue_request(queue, req);
}

// The page under an open inline field editor keeps its pixels.
static gboolean page_kept(DocTab *tab, int page)
{
  return tab->field_editor && page == tab->field_editor_page;
}

void tab_free_far_surfaces(DocTab *tab, int lo, int hi)
{
  for (int i = 0; tab->pages && i < tab->page_count; i++)
    if ((i < lo || i > hi) && !page_kept(tab, i))
      g_clear_pointer(&tab->pages[i].surface, cairo_surface_destroy);
}

void tab_release_far_pages(DocTab *tab, int lo, int hi)
{
  if (tab && tab->pages && tab->page_count > 0)
    tab_free_far_surfaces(tab, lo, hi);
}

static gint64 surface_bytes(cairo_surface_t *surface)
{
  return (gint64)cairo_image_surface_get_stride(surface) * cairo_image_surface_get_height(surface);
}

gint64 tab_rendered_bytes(DocTab *tab)
{
  gint64 total = 0;
  for (int i = 0; tab && tab->pages && i < tab->page_count; i++)
    if (tab->pages[i].surface)
      total += surface_bytes(tab->pages[i].surface);
  return total;
}

// Pages inside lo..hi keep their surfaces; the others lose theirs, farthest
// from that range first, until the cache is within its budget.
static void trim_surface_cache(DocTab *tab, int lo, int hi)
{
  gint64 total = tab_rendered_bytes(tab);
  int below = 0, above = tab->page_count - 1;
  while (total > SURFACE_CACHE_BYTES && (below < lo || above > hi)) {
    int page;
    if (below < lo && (above <= hi || lo - below >= above - hi))
      page = below++;
    else
      page = above--;
    PageInfo *p = &tab->pages[page];
    if (p->surface && !page_kept(tab, page)) {
      total -= surface_bytes(p->surface);
      g_clear_pointer(&p->surface, cairo_surface_destroy);
    }
  }
}

void tab_schedule_renders(DocTab *tab)
{
  if (!has_pages(tab) || !tab->app || !tab->app->request_queue)
    return;
  follow_scale_factor(tab);
  RenderWindow w = tab_render_window(tab);

  GArray *removed = cancel_render_requests_outside(tab->app->request_queue, tab->doc_id, w.lo, w.hi);
  for (guint i = 0; i < removed->len; i++) {
    int page = g_array_index(removed, gint32, i);
    if (page >= 0 && page < tab->page_count) {
      tab->pages[page].render_pending = 0;
      tab->pages[page].render_urgent = 0;
    }
  }
  g_array_free(removed, TRUE);

  if (tab->app->settings.low_memory_mode)
    tab_free_far_surfaces(tab, MAX(0, w.lo - 8), MIN(tab->page_count - 1, w.hi + 8));
  trim_surface_cache(tab, w.lo, w.hi);

  for (int i = w.first; i <= w.last; i++)
    if (!surface_current(tab, &tab->pages[i]))
      tab_request_render(tab, i, TRUE);
  for (int i = w.last + 1; i <= w.hi; i++)
    if (!surface_current(tab, &tab->pages[i]) && !tab->pages[i].render_pending)
      tab_request_render(tab, i, FALSE);
  for (int i = w.first - 1; i >= w.lo; i--)
    if (!surface_current(tab, &tab->pages[i]) && !tab->pages[i].render_pending)
      tab_request_render(tab, i, FALSE);

  page_access_follow_view(tab, w.first, w.last);
  if (tab == app_current_tab(tab->app))
    toolbar_update_page_zoom(tab->app);
}

void tab_rerender_page_urgent(DocTab *tab, int page)
{
  if (!has_pages(tab) || page < 0 || page >= tab->page_count)
    return;
  follow_scale_factor(tab);
  PageInfo *p = &tab->pages[page];
  p->surface_generation = tab->render_generation - 1;
  p->render_pending = 0;
  p->render_urgent = 0;
  forget_render_error(p);
  tab_request_render(tab, page, TRUE);
}

void tab_invalidate_renders(DocTab *tab)
{
  if (!has_pages(tab))
    return;
  for (int i = 0; i < tab->page_count; i++) {
    tab->pages[i].surface_generation = tab->render_generation - 1;
    tab->pages[i].render_pending = 0;
    tab->pages[i].render_urgent = 0;
    forget_render_error(&tab->pages[i]);
  }
  tab_schedule_renders(tab);
}

void tab_apply_render_result(DocTab *tab, WorkerResult *result)
{
  // Only pages that exist: a result for any other index changes nothing.
  if (!tab->pages || result->page < 0 || result->page >= tab->page_count)
    return;
  PageInfo *p = &tab->pages[result->page];
  gboolean awaited = p->render_pending && result->work_id == p->render_work_id;
  if (awaited) {
    p->render_pending = 0;
    p->render_urgent = 0;
  }
  if (result->generation != tab->render_generation)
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
    info_bar_show_kind(tab->app, INFO_RENDER, -1, text);
    g_free(text);
    // The page says so too, and is not asked for again at this generation.
    if (p->error_generation != PAGE_ERROR_LASTING || !p->error) {
      g_free(p->error);
      p->error = g_strdup(result->error);
      p->error_generation = result->generation;
    }
    if (tab->canvas)
      gtk_widget_queue_draw(tab->canvas);
    return;
  }
  if (!result->pixels)
    return;
  info_bar_clear(tab->app, INFO_RENDER, -1);
  forget_render_error(p);
  g_clear_pointer(&p->surface, cairo_surface_destroy);
  p->surface = cairo_image_surface_create_for_data(result->pixels, CAIRO_FORMAT_ARGB32,
                                                   result->width, result->height, result->stride);
  // The surface owns the pixel buffer from now on.
  static cairo_user_data_key_t pixels_key;
  cairo_surface_set_user_data(p->surface, &pixels_key, result->pixels, g_free);
  result->pixels = NULL;
  // Drawn in view pixels: one device pixel of the screen per pixel rendered.
  double scale = MAX(1, tab->render_scale);
  cairo_surface_set_device_scale(p->surface, scale, scale);
  p->surface_rotation = tab->rotation;
  p->surface_generation = result->generation;
  if (tab->canvas)
    gtk_widget_queue_draw(tab->canvas);
  tab_schedule_renders(tab);
}
