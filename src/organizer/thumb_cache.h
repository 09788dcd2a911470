// The organizer grid's thumbnails: a cache keyed by what is rendered (page,
// turns, sides and size), filled by THUMB requests rendered on the worker,
// visible cells first, and bounded by the bytes it holds. Main thread only.
#pragma once

#include "app/app.h"
#include "organizer/grid_view.h"
#include "worker/worker.h"
#include <stdint.h>

typedef struct DocTab DocTab;

// Thumbnails render at hundreds a second, so a few hundred of the default
// size kept is plenty; what is drawn is never evicted.
enum : uint64_t {
  THUMB_CACHE_HIGH = 32u << 20,    // eviction starts above this
  THUMB_CACHE_LOW = 24u << 20,     // and goes down to this
};

void thumb_cache_init(OrganizerView *v);
void thumb_cache_destroy(OrganizerView *v);

// Schedules a request pass at idle, while the grid is shown.
void organizer_schedule_thumbs(DocTab *tab);
// The request pass: this tab's queued requests are withdrawn, then the
// visible cells and those of a screen above and below are asked for.
void organizer_request_thumbs(DocTab *tab);
// Withdraws the tab's queued THUMB requests, forgetting what they would
// have brought.
void thumb_cancel_queued(App *app, int doc_id, OrganizerView *v);
// RESULT_THUMB_DONE: stores the pixels (taken from the result) or the failure.
void organizer_on_thumb(DocTab *tab, WorkerResult *result);

// The entry at `bucket` when it has an image, else the largest image of
// another size, else whatever `bucket` holds (NULL when nothing).
ThumbEntry *thumb_cache_lookup(OrganizerView *v, const PlanEntry *e, int bucket);
// The best cached image of the tab's entry `index`, at the grid's size.
cairo_surface_t *organizer_cell_surface(DocTab *tab, int index);
// The grid's thumbnail size for its cell width and the screen's scale.
int organizer_grid_bucket(const OrganizerView *v);
// Forgets every thumbnail of pages of that document.
void thumb_cache_drop_document(DocTab *tab, int doc_id);
