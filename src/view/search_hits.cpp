#include "view/search_hits.h"

#include <stdlib.h>
#include <string.h>

#include "app/search_bar.h"
#include "view/page_layout.h"

static void redraw_hits(DocTab *tab)
{
  if (tab->canvas)
    gtk_widget_queue_draw(tab->canvas);
  if (tab->hit_strip)
    gtk_widget_queue_draw(tab->hit_strip);
}

static int compare_hits(const void *a, const void *b)
{
  const double *x = (const double *)a, *y = (const double *)b;
  if (x[1] != y[1])
    return x[1] < y[1] ? -1 : 1;
  if (x[0] != y[0])
    return x[0] < y[0] ? -1 : 1;
  return 0;
}

void tab_search_add_hits(DocTab *tab, int page, double *rects, int count)
{
  if (!tab->pages || page < 0 || page >= tab->page_count || count < 1) {
    g_free(rects);
    return;
  }
  PageInfo *p = &tab->pages[page];
  if (p->hit_count == 0) {
    g_free(p->hits);
    p->hits = rects;
    p->hit_count = count;
    return;
  }
  double *joined = g_new(double, 4 * (p->hit_count + count));
  memcpy(joined, p->hits, sizeof(double) * 4 * p->hit_count);
  memcpy(joined + 4 * p->hit_count, rects, sizeof(double) * 4 * count);
  g_free(p->hits);
  g_free(rects);
  p->hits = joined;
  p->hit_count += count;
  qsort(p->hits, p->hit_count, sizeof(double) * 4, compare_hits);
}

void tab_search_goto_hit(DocTab *tab, int page, int index)
{
  if (!tab->pages || page < 0 || page >= tab->page_count || index < 0 ||
      index >= tab->pages[page].hit_count)
    return;
  tab->current_hit_page = page;
  tab->current_hit_index = index;
  PageInfo *p = &tab->pages[page];
  if (!tab->continuous)
    tab_goto_page(tab, page, 0);
  // The top of the hit as the rotated view shows it.
  double shown[4];
  view_map_page_rect(tab->rotation, p->width_pt, p->height_pt, &p->hits[4 * index], shown);
  tab_set_scroll_y(tab, MAX(0.0, tab->zoom * shown[1] + p->view_y - tab_viewport_height(tab) / 3));
  redraw_hits(tab);
  search_status_refresh(tab->app);
}

void tab_search_step(DocTab *tab, int direction)
{
  if (!tab->pages || tab->page_count <= 0 || tab->search_total == 0)
    return;
  int page = tab->current_hit_page, index = tab->current_hit_index;
  if (page < 0 || page >= tab->page_count) {
    page = CLAMP(tab_current_page(tab), 0, tab->page_count - 1);
    index = direction > 0 ? -1 : tab->pages[page].hit_count;
  }
  index += direction;
  if (index >= 0 && index < tab->pages[page].hit_count) {
    tab_search_goto_hit(tab, page, index);
    return;
  }
  for (int tried = 0; tried <= tab->page_count; tried++) {
    page = ((page + direction) % tab->page_count + tab->page_count) % tab->page_count;
    int count = tab->pages[page].hit_count;
    if (count > 0) {
      tab_search_goto_hit(tab, page, direction > 0 ? 0 : count - 1);
      return;
    }
  }
}

void tab_search_clear(DocTab *tab)
{
  for (int i = 0; tab->pages && i < tab->page_count; i++) {
    g_clear_pointer(&tab->pages[i].hits, g_free);
    tab->pages[i].hit_count = 0;
  }
  g_clear_pointer(&tab->search_text, g_free);
  tab->local_hit_count = 0;
  tab->search_total = 0;
  tab->search_done = 0;
  tab->current_hit_page = -1;
  tab->current_hit_index = 0;
  redraw_hits(tab);
}
