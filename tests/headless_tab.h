// A loaded tab without widgets, for the layout, scheduling and search logic,
// which needs none. With `queue`, its App has a request queue (and no worker
// thread), so the requests the tab makes can be read back.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "view/page_layout.h"
#include "worker/worker.h"

struct HeadlessTab {
  App app = {};
  DocTab t = {};
  HeadlessTab(std::vector<std::pair<double, double>> sizes, double zoom = 1.0, bool queue = false)
  {
    t.doc.app = &app;
    if (queue)
      app.request_queue = g_async_queue_new();
    t.doc.doc_id = 5;
    t.doc.loaded = 1;
    t.layout.continuous = 1;
    t.search.current_hit_page = -1;
    t.doc.page_count = (int)sizes.size();
    t.render.pages = g_new0(PageInfo, sizes.size());
    for (size_t i = 0; i < sizes.size(); i++) {
      t.render.pages[i].width_pt = sizes[i].first;
      t.render.pages[i].height_pt = sizes[i].second;
      t.layout.largest_page_side = std::max(t.layout.largest_page_side, std::max(sizes[i].first, sizes[i].second));
    }
    t.layout.zoom = (float)zoom;
    tab_layout_pages(&t);
  }
  ~HeadlessTab()
  {
    tab_free_page_data(&t);
    if (app.request_queue) {
      WorkerRequest *req;
      while ((req = (WorkerRequest *)g_async_queue_try_pop(app.request_queue)))
        worker_request_free(req);
      g_async_queue_unref(app.request_queue);
    }
  }
  PageInfo &p(int i) { return t.render.pages[i]; }
  // The pages of the queued RENDER requests, head first; the queue keeps them.
  std::vector<int> queued_pages()
  {
    std::vector<int> pages;
    std::vector<WorkerRequest *> all;
    WorkerRequest *req;
    while ((req = (WorkerRequest *)g_async_queue_try_pop(app.request_queue)))
      all.push_back(req);
    for (WorkerRequest *r : all) {
      if (r->type == REQ_RENDER)
        pages.push_back(r->page);
      g_async_queue_push(app.request_queue, r);
    }
    return pages;
  }
};
