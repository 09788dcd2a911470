// The page plan of a tab: its edits and their rules, the selection that
// follows entries, the history, and the page clipboard and sources with a
// real worker behind the queue, up to a save that applies the plan.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "annot_tab.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_save.h"
#include "fixtures.h"
#include "organizer/page_plan.h"
#include "organizer/page_sources.h"
#include "save_helpers.h"
#include "worker_harness.h"

namespace {

enum { TAB_ID = 5 };

struct PlanTab : AnnotTab {
  explicit PlanTab(int pages) : AnnotTab(std::vector<std::pair<double, double>>(pages, { 595, 842 }))
  {
    t.doc.doc_id = TAB_ID;
    app.next_doc_id = 100;
    app.tabs = g_ptr_array_new();
    g_ptr_array_add(app.tabs, &t);
    organizer_state_get(&t);
  }
  ~PlanTab()
  {
    g_clear_pointer(&t.organizer, organizer_state_free);
    page_sources_free(&app);
    g_ptr_array_unref(app.tabs);
  }
  OrganizerState *s() { return t.organizer; }
  // "page/turns" of every entry, with the page's source when it is not the tab.
  std::string plan()
  {
    std::string out;
    for (int i = 0; i < s()->count; i++) {
      const PlanEntry &e = s()->entries[i];
      if (i)
        out += " ";
      if (e.source_doc_id != TAB_ID)
        out += "s" + std::to_string(e.source_doc_id) + ":";
      out += std::to_string(e.page_index);
      if (e.quarter_turns)
        out += "/" + std::to_string(e.quarter_turns);
    }
    return out;
  }
  std::vector<int> selected()
  {
    std::vector<int> out;
    for (int i = 0; i < s()->count; i++)
      if (s()->selected[i])
        out.push_back(i);
    return out;
  }
  void select(std::vector<int> indices)
  {
    organizer_select_none(&t);
    for (int i : indices)
      s()->selected[i] = 1;
    organizer_plan_changed(&t);
  }
  std::vector<WorkerRequest *> take_requests()
  {
    std::vector<WorkerRequest *> out;
    WorkerRequest *req;
    while ((req = (WorkerRequest *)g_async_queue_try_pop(app.request_queue)))
      out.push_back(req);
    return out;
  }
};

TEST(PagePlan, IdentityPlanAndWhatCountsAsModified)
{
  PlanTab p(3);
  EXPECT_EQ(p.plan(), "0 1 2");
  EXPECT_EQ(p.s()->next_entry_id, 4);
  EXPECT_FALSE(organizer_plan_is_modified(&p.t));
  EXPECT_FALSE(doc_tab_has_unsaved_changes(&p.t));

  // Entry ids and delete flags are not changes; a NaN side is.
  p.s()->entries[0].entry_id = 40;
  p.s()->entries[1].delete_outside = 1;
  EXPECT_FALSE(organizer_plan_is_modified(&p.t));
  WorkerRequest *req = tab_build_save_request(&p.t, REQ_SAVE_ANNOTATIONS);
  EXPECT_EQ(req->plan_count, 0);
  EXPECT_EQ(req->plan, nullptr);
  worker_request_free(req);
  p.s()->entries[2].left = NAN;
  EXPECT_TRUE(organizer_plan_is_modified(&p.t));
  EXPECT_TRUE(doc_tab_has_unsaved_changes(&p.t));
  req = tab_build_save_request(&p.t, REQ_SAVE_ANNOTATIONS);
  ASSERT_EQ(req->plan_count, 3);
  EXPECT_EQ(req->plan[0].entry_id, 40);
  worker_request_free(req);

  // The document changed under the plan: it starts again from the pages there are.
  p.s()->entries[2].left = 0;
  p.t.doc.page_count = 2;
  organizer_state_get(&p.t);
  EXPECT_EQ(p.plan(), "0 1");
  EXPECT_FALSE(organizer_plan_is_modified(&p.t));
}

TEST(PagePlan, EditsFollowTheirRules)
{
  PlanTab p(5);
  p.select({ 1 });
  organizer_rotate(&p.t, 1);
  organizer_rotate(&p.t, 1);
  organizer_rotate(&p.t, 1);
  organizer_rotate(&p.t, 1);   // 3 turns right and one more gives 0
  EXPECT_EQ(p.plan(), "0 1 2 3 4");
  organizer_rotate(&p.t, -1);  // left from 0 gives 3
  EXPECT_EQ(p.plan(), "0 1/3 2 3 4");

  // Reverse with one selected entry reverses the whole plan; with two or
  // more, only them among their own positions.
  organizer_reverse(&p.t);
  EXPECT_EQ(p.plan(), "4 3 2 1/3 0");
  p.select({ 0, 2, 4 });
  organizer_reverse(&p.t);
  EXPECT_EQ(p.plan(), "0 3 2 1/3 4");
  EXPECT_EQ(p.selected(), (std::vector<int>{ 0, 2, 4 }));

  // Duplicating a scattered selection: one block after the last selected
  // entry, with fresh ids, the copies unselected.
  p.select({ 1, 3 });
  organizer_duplicate(&p.t);
  EXPECT_EQ(p.plan(), "0 3 2 1/3 3 1/3 4");
  EXPECT_EQ(p.selected(), (std::vector<int>{ 1, 3 }));
  EXPECT_EQ(p.s()->entries[4].entry_id, 6);
  EXPECT_EQ(p.s()->entries[5].entry_id, 7);
  EXPECT_EQ(p.s()->next_entry_id, 8);

  // Deleting every entry removes nothing and is no step.
  guint steps = p.s()->undo_stack->len;
  organizer_select_all(&p.t);
  organizer_delete(&p.t);
  EXPECT_EQ(p.s()->count, 7);
  EXPECT_EQ(p.s()->undo_stack->len, steps);
  p.select({ 0, 6 });
  organizer_delete(&p.t);
  EXPECT_EQ(p.plan(), "3 2 1/3 3 1/3");

  // A crop as shown on an entry turned once: the shown top is its left side.
  p.select({ 2 });
  organizer_rotate(&p.t, 2);
  int32_t id = p.s()->entries[2].entry_id;
  const float shown[4] = { -10, 0, 0, 0 };
  organizer_crop_apply(&p.t, &id, 1, shown, 1);
  const PlanEntry &e = p.s()->entries[2];
  EXPECT_EQ(e.quarter_turns, 1);
  EXPECT_EQ(e.top, 0);
  EXPECT_EQ(e.left, -10);
  EXPECT_EQ(e.delete_outside, 1);

  // Ids that no longer exist are skipped, and without any target the edits
  // do nothing: no step either.
  steps = p.s()->undo_stack->len;
  int32_t gone = 999;
  organizer_crop_apply(&p.t, &gone, 1, shown, 0);
  organizer_select_none(&p.t);
  p.s()->focus = -1;
  organizer_rotate(&p.t, 1);
  organizer_duplicate(&p.t);
  organizer_delete(&p.t);
  EXPECT_EQ(p.s()->undo_stack->len, steps);
  EXPECT_EQ(p.plan(), "3 2 1/1 3 1/3");

  PlanTab one(1);
  organizer_reverse(&one.t);
  EXPECT_EQ(one.s()->undo_stack->len, 0u);
}

TEST(PagePlan, SelectionAndFocusFollowTheirEntries)
{
  PlanTab p(6);
  organizer_select_parity(&p.t, TRUE);
  EXPECT_EQ(p.selected(), (std::vector<int>{ 0, 2, 4 }));
  organizer_select_parity(&p.t, FALSE);
  EXPECT_EQ(p.selected(), (std::vector<int>{ 1, 3, 5 }));
  EXPECT_EQ(organizer_insert_index(p.s()), 6);
  EXPECT_EQ(plan_target_count(p.s()), 3);
  p.s()->context_target = 0;
  EXPECT_EQ(plan_target_count(p.s()), 1);
  p.s()->context_target = -1;

  // Deleting the focused entry moves the focus to the next that survives;
  // the anchor on a deleted entry is gone.
  p.select({ 2, 3 });
  p.s()->focus = 2;
  p.s()->anchor = 3;
  organizer_plan_changed(&p.t);
  organizer_delete(&p.t);
  EXPECT_EQ(p.plan(), "0 1 4 5");
  EXPECT_EQ(p.s()->focus, 2);
  EXPECT_EQ(p.s()->anchor, -1);
  EXPECT_TRUE(p.selected().empty());
  EXPECT_EQ(organizer_insert_index(p.s()), 3);

  // Undo brings the entries back with their ids, and the focus follows.
  organizer_undo(&p.t);
  EXPECT_EQ(p.plan(), "0 1 2 3 4 5");
  EXPECT_EQ(p.s()->focus, 4);
  p.s()->focus = 5;
  organizer_reverse(&p.t);
  EXPECT_EQ(p.s()->focus, 0);
}

TEST(PagePlan, HistoryKeepsTheLastHundredSteps)
{
  PlanTab p(2);
  p.s()->focus = 0;
  for (int i = 0; i < 101; i++)
    organizer_rotate(&p.t, 1);
  EXPECT_EQ(p.s()->undo_stack->len, (guint)PLAN_HISTORY_LIMIT);
  int undone = 0;
  while (organizer_undo(&p.t))
    undone++;
  EXPECT_EQ(undone, 100);
  EXPECT_EQ(p.plan(), "0/1 1");   // the first step is beyond reach
  EXPECT_TRUE(organizer_redo(&p.t));
  organizer_reverse(&p.t);
  EXPECT_EQ(p.s()->redo_stack->len, 0u);

  // A page moved and moved back is no change, with both steps kept.
  PlanTab m(3);
  for (int round = 0; round < 2; round++) {
    organizer_push_undo(m.t.organizer);
    std::swap(m.s()->entries[0], m.s()->entries[1]);
    organizer_plan_changed(&m.t);
  }
  EXPECT_FALSE(organizer_plan_is_modified(&m.t));
  EXPECT_EQ(m.s()->undo_stack->len, 2u);

  // Discarding restores the identity plan, which undo brings back.
  organizer_reverse(&m.t);
  organizer_plan_discard(&m.t);
  EXPECT_EQ(m.plan(), "0 1 2");
  EXPECT_TRUE(organizer_undo(&m.t));
  EXPECT_EQ(m.plan(), "2 1 0");
}

TEST(PagePlan, SignedDocumentNoticeOnceOnTheFirstEdit)
{
  PlanTab p(2);
  p.t.signatures.sig_report_count = 1;
  p.s()->focus = 0;
  organizer_select_all(&p.t);
  EXPECT_EQ(p.s()->signed_notice_shown, 0);   // selecting is no edit
  organizer_rotate(&p.t, 1);
  EXPECT_EQ(p.s()->signed_notice_shown, 1);
}

// The tab's document opened by a real worker, which the tab's requests reach.
struct WorkerPlanTab : PlanTab {
  WorkerHarness h;
  std::string dir = fixture_temp_dir();
  std::string path;
  explicit WorkerPlanTab(int pages) : PlanTab(pages)
  {
    FixturePdf spec;
    spec.page_count = pages;
    spec.sizes.assign(pages, { 595, 842 });
    path = fixture_write_pdf(dir, "doc.pdf", spec);
    g_async_queue_unref(app.request_queue);
    app.request_queue = g_async_queue_ref(h.queue());
    t.doc.path = g_strdup(path.c_str());
    EXPECT_NE(h.open(TAB_ID, path), nullptr);
  }
  ~WorkerPlanTab()
  {
    h.stop();
    g_clear_pointer(&t.doc.path, g_free);
    fixture_remove_dir(dir);
  }
  // Hands the worker's copy results to the organizer, as the dispatcher does.
  void deliver_copies()
  {
    for (WorkerResult *r : h.results)
      if (r->kind == RESULT_PAGES_COPY_DONE)
        organizer_result_pages_copy(&app, r);
    h.clear_results();
  }
  // Whether the worker holds the document: a page of it can be copied.
  int probes = 900;
  int pages_of(int doc_id)
  {
    int probe = probes++;
    WorkerRequest *req = make_request(REQ_PAGES_COPY, probe);
    req->plan = g_new0(PlanEntry, 1);
    req->plan[0].source_doc_id = doc_id;
    req->plan_count = 1;
    h.clear_results();
    h.push(req);
    WorkerResult *r = h.wait_for(RESULT_PAGES_COPY_DONE, probe);
    return r && !r->error ? 1 : 0;
  }
};

TEST(PagePlan, CopiedPagesArePastedAndSaved)
{
  WorkerPlanTab p(3);
  PageSources *ps = page_sources_get(&p.app);

  // Nothing copied yet: nothing to paste.
  organizer_paste(&p.t, 0);
  EXPECT_EQ(p.s()->undo_stack->len, 0u);

  p.select({ 0, 2 });
  organizer_rotate(&p.t, 1);
  organizer_copy(&p.t);
  int first = ps->clipboard.doc_id;
  EXPECT_EQ(first, 100);
  EXPECT_EQ(ps->clipboard.ready, 0);
  EXPECT_EQ(ps->clipboard.origin_doc_id, TAB_ID);
  // Pasting before the copy is built leaves the plan alone.
  guint steps = p.s()->undo_stack->len;
  organizer_paste(&p.t, 0);
  EXPECT_EQ(p.s()->undo_stack->len, steps);

  // Copying again at once: the first copy is released when it arrives.
  p.select({ 1 });
  organizer_copy(&p.t);
  int second = ps->clipboard.doc_id;
  EXPECT_EQ(second, 101);
  ASSERT_TRUE(WAIT_UNTIL([&] {
    int n = 0;
    for (WorkerResult *r : p.h.results)
      n += r->kind == RESULT_PAGES_COPY_DONE;
    return n == 2;
  }));
  p.deliver_copies();
  EXPECT_EQ(ps->clipboard.ready, 1);
  EXPECT_EQ(ps->clipboard.page_count, 1);
  EXPECT_EQ(ps->accepted->len, 1u);
  EXPECT_EQ(p.pages_of(first), 0);
  EXPECT_EQ(p.pages_of(second), 1);

  organizer_paste(&p.t, 1);
  EXPECT_EQ(p.plan(), "0/1 s101:0 1 2/1");

  // The save applies the plan; the plan and its history then start from the file.
  WorkerRequest *req = tab_build_save_request(&p.t, REQ_SAVE_ANNOTATIONS);
  ASSERT_EQ(req->plan_count, 4);
  WorkerResult *r = run_save(p.h, req);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  ASSERT_EQ(r->plan_applied, 1);
  // The reopen's result brings the tab the document's new pages.
  for (WorkerResult *o : p.h.results)
    if (o->kind == RESULT_OPEN_DONE) {
      tab_free_page_data(&p.t);
      p.t.doc.page_count = o->page_count;
      p.t.render.pages = g_new0(PageInfo, o->page_count);
    }
  organizer_result_saved(&p.t);
  EXPECT_EQ(p.plan(), "0 1 2 3");
  EXPECT_EQ(p.s()->undo_stack->len, 0u);
  EXPECT_FALSE(doc_tab_has_unsaved_changes(&p.t));
  EXPECT_EQ(annot_facts(p.path, 0).size(), 0u);
  std::vector<std::string> text;
  for (int i = 0; i < 4; i++)
    text.push_back(page_content_streams(p.path, i).at(0));
  EXPECT_NE(text[1].find("Page 2"), std::string::npos);   // the copy of page 2
  EXPECT_NE(text[2].find("Page 2"), std::string::npos);
  EXPECT_NE(text[3].find("Page 3"), std::string::npos);

  // The clipboard keeps its document; a source nobody uses any more goes.
  EXPECT_EQ(p.pages_of(second), 1);
  ps->clipboard.doc_id = -1;
  organizer_release_unused_sources(&p.app);
  EXPECT_EQ(ps->accepted->len, 0u);
  EXPECT_EQ(p.pages_of(second), 0);
}

TEST(PagePlan, SourcesArriveAtTheirPendingPlaces)
{
  PlanTab p(3);
  PageSources *ps = page_sources_get(&p.app);
  auto pending = [&](int source, int position) {
    PendingInsert *in = g_new0(PendingInsert, 1);
    in->source_doc_id = source;
    in->tab_doc_id = TAB_ID;
    in->position = position;
    g_ptr_array_add(ps->pending, in);
    return in;
  };
  // Two PDFs added at the beginning one after the other, and one at the end.
  pending(200, 0);
  PendingInsert *later = pending(201, 0);
  PendingInsert *end = pending(202, -1);
  organizer_insert_source_pages(&p.t, 200, 2, 0);
  EXPECT_EQ(p.plan(), "s200:0 s200:1 0 1 2");
  EXPECT_EQ(later->position, 2);
  EXPECT_EQ(end->position, -1);
  organizer_insert_source_pages(&p.t, 201, 1, later->position);
  organizer_insert_source_pages(&p.t, 202, 1, end->position);
  EXPECT_EQ(p.plan(), "s200:0 s200:1 s201:0 0 1 2 s202:0");

  // A pending source is in use; the others are released once unused.
  const gint32 accepted[] = { 200, 203 };
  g_array_append_vals(ps->accepted, accepted, 2);
  organizer_plan_reset(&p.t);
  std::vector<WorkerRequest *> sent = p.take_requests();
  EXPECT_EQ(ps->accepted->len, 1u);   // 200 is still pending, and in the history
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->type, REQ_RELEASE_SOURCE);
  EXPECT_EQ(sent[0]->doc_id, 203);
  for (WorkerRequest *req : sent)
    worker_request_free(req);
}

}  // namespace
