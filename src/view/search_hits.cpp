/*
 * Keeps search hits per page as flat arrays of four doubles per rectangle, sorted in reading
 * position when batches merge. tab_search_goto_hit makes a hit current and scrolls so its top sits
 * a third down the view; tab_search_step walks hits within a page, then on through the pages,
 * wrapping at either end. tab_search_clear cancels the running search, frees every page's hits and
 * resets the current hit to none (page -1), which makes the next step start from the page in view.
 */
#include "view/search_hits.h"

#include <stdlib.h>
#include <string.h>

#include "app/app.h"
#include "app/dialogs/outline_panel.h"
#include "app/dialogs/search_bar.h"
#include "app/result_dispatch.h"
#include "app/tabs/doc_tab.h"
#include "view/page_access.h"
#include "view/page_layout.h"
#include "worker/worker.h"

static gboolean has_pages(DocTab *tab)
{
  return tab && tab->render.pages && tab->doc.page_count > 0;
}

// The current hit is drawn, and is where a screen reader's caret is.
static void redraw_hits(DocTab *tab)
{
  tab_canvas_redraw(&tab->widgets);
  if (tab->widgets.hit_strip)
    gtk_widget_queue_draw(tab->widgets.hit_strip);
  page_access_hit_changed(tab);
}

// Orders four-double rectangles by their second value, then their first; equal pairs tie.
static int compare_hits(const void *a, const void *b)
{
  const double *ra = (const double *)a, *rb = (const double *)b;
  if (ra[1] != rb[1])
    return ra[1] < rb[1] ? -1 : 1;
  if (ra[0] != rb[0])
    return ra[0] < rb[0] ? -1 : 1;
  return 0;
}

// Takes ownership of rects: it is freed when rejected (bad page, count below 1) or merged, or kept
// as the page's array.
void tab_search_add_hits(DocTab *tab, int page, double *rects, int count)
{
  if (!has_pages(tab) || page < 0 || page >= tab->doc.page_count || count < 1) {
    g_free(rects);
    return;
  }
  PageInfo *p = &tab->render.pages[page];
  // A page's first batch is adopted unsorted, as delivered.
  if (p->hit_count == 0) {
    g_free(p->hits);
    p->hits = rects;
    p->hit_count = count;
    return;
  }
  // Hits of another source (notes, form fields) join in reading position.
  int total = p->hit_count + count;
  double *joined = g_new(double, (gsize)total * 4);
  memcpy(joined, p->hits, sizeof(double) * 4 * p->hit_count);
  memcpy(joined + 4 * p->hit_count, rects, sizeof(double) * 4 * count);
  qsort(joined, total, sizeof(double) * 4, compare_hits);
  g_free(p->hits);
  g_free(rects);
  p->hits = joined;
  p->hit_count = total;
}

void tab_search_goto_hit(DocTab *tab, int page, int index)
{
  if (!has_pages(tab) || page < 0 || page >= tab->doc.page_count || index < 0 ||
      index >= tab->render.pages[page].hit_count)
    return;
  tab->search.current_hit_page = page;
  tab->search.current_hit_index = index;
  if (!tab->layout.continuous)
    tab_goto_page(tab, page, 0);
  const PageInfo *p = &tab->render.pages[page];
  // The top of the hit as the rotated view shows it.
  double shown[4];
  view_map_page_rect(tab->layout.rotation, p->width_pt, p->height_pt, &p->hits[4 * index], shown);
  // E.g. zoom 2, shown top 100, view_y 500, viewport 600: scroll to 200 + 500 - 200 = 500; held at
  // 0 near the document top.
  tab_set_scroll_y(&tab->widgets, MAX(0.0, page_zoom(p, tab->layout.zoom) * shown[1] + p->view_y - tab_viewport_height(&tab->widgets) / 3));
  redraw_hits(tab);
  if (tab->doc.app)
    search_status_refresh(tab->doc.app);
}

void tab_search_step(DocTab *tab, int direction)
{
  if (!has_pages(tab) || tab->search.search_total == 0)
    return;
  direction = direction < 0 ? -1 : 1;
  int page = tab->search.current_hit_page, index = tab->search.current_hit_index;
  // With no current hit, start one before the first hit (forward) or one past the last (backward)
  // of the page in view, so the step lands on its edge hit.
  if (page < 0 || page >= tab->doc.page_count) {
    page = tab_current_page(tab);
    index = direction > 0 ? -1 : tab->render.pages[page].hit_count;
  }
  index += direction;
  if (index >= 0 && index < tab->render.pages[page].hit_count) {
    tab_search_goto_hit(tab, page, index);
    return;
  }
  // page_count + 1 tries let the walk come back to the starting page and reach its hits from the
  // other end: with 3 pages, forward from page 1 visits 2, 0, then 1.
  for (int tried = 0; tried <= tab->doc.page_count; tried++) {
    // Adding page_count keeps the remainder nonnegative when stepping back from page 0.
    page = (page + direction + tab->doc.page_count) % tab->doc.page_count;
    int count = tab->render.pages[page].hit_count;
    if (count > 0) {
      tab_search_goto_hit(tab, page, direction > 0 ? 0 : count - 1);
      return;
    }
  }
}

// The loading label doubles as the search progress; it goes unless an open
// is loading or the tab now shown is still searching.
static void hide_search_progress(DocTab *tab)
{
  App *app = tab->doc.app;
  if (!app || app->loading.loading_doc_id >= 0)
    return;
  DocTab *current = app_current_tab(app);
  if (current && current != tab && current->search.search_text && !current->search.search_done)
    return;
  loading_label_hide(app);
}

void tab_search_clear(DocTab *tab)
{
  if (!tab)
    return;
  // The search running for the hits cleared ends with them.
  if (tab->search.search_work_id) {
    worker_jobs_cancel_work(tab->search.search_work_id);
    tab->search.search_work_id = 0;
  }
  for (int i = 0; tab->render.pages && i < tab->doc.page_count; i++) {
    g_clear_pointer(&tab->render.pages[i].hits, g_free);
    tab->render.pages[i].hit_count = 0;
  }
  g_clear_pointer(&tab->search.search_text, g_free);
  tab->search.local_hit_count = 0;
  tab->search.search_total = 0;
  tab->search.search_done = 0;
  tab->search.current_hit_page = -1;
  tab->search.current_hit_index = 0;
  redraw_hits(tab);
  hide_search_progress(tab);
  if (tab->doc.app)
    outline_update_search_counts(tab->doc.app);
}
