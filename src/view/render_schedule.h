// Asking the worker for page pixels: visible pages first at the head of the
// queue, then a prefetch window ahead and behind; stale pixels are told apart
// by the tab's render generation.
#pragma once

#include "app/tabs/tab_render.h"
#include "worker/worker.h"

typedef struct DocTab DocTab;

// What the surfaces of a tab may hold together, in bytes of device pixels;
// beyond it, the pages farthest from the prefetch window give theirs up
// first (those inside it never), so flinging through a long document does
// not grow the memory with the pages visited. Pages a little behind are
// drawn again quickly.
#define SURFACE_CACHE_BYTES ((gint64)64 << 20)

typedef struct {
  int first, last;         // visible pages
  int lo, hi;              // the prefetch window around them
} RenderWindow;

// Pages ahead and behind for a first visible page of this height (pixels).
void render_window_sizes(double first_page_height, int *ahead, int *behind);
RenderWindow tab_render_window(DocTab *tab);

// Asks for the pixels of the pages in and around the view of the tab shown;
// a tab in the background has its queued pages taken back instead.
void tab_schedule_renders(DocTab *tab);
void tab_request_render(DocTab *tab, int page, gboolean urgent);
void tab_rerender_page_urgent(DocTab *tab, int page);
void tab_invalidate_renders(DocTab *tab);
void tab_free_far_surfaces(DocTab *tab, int lo, int hi);
void tab_release_far_pages(DocTab *tab, int lo, int hi);
gint64 tab_rendered_bytes(DocTab *tab);
// Dispatcher side: takes the pixels of a RENDER result for its page.
void tab_apply_render_result(DocTab *tab, WorkerResult *result);

// A page whose whole surface is held below the screen's resolution (a side
// would pass MAX_PAGE_PIXELS device pixels) has the part of it in view drawn
// at that resolution too, with a margin around the view; scrolling past the
// margin asks for the part around the view anew.
//
// The page's part to draw over its surface; NULL when it has none of this
// zoom and rotation.
const SharpPart *tab_sharp_part(DocTab *tab, int page);
// Every page in view that needs a part has one of this generation covering
// the view (or one that could not be drawn).
gboolean tab_sharp_parts_ready(DocTab *tab);
void tab_drop_sharp_parts(TabRender *render);
