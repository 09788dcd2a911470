// A tab's side of saving: the request it sends, edits made while the save is
// on its way, and how the save's result settles the lists and the dirty
// state. The saves run on a real worker; the tab has no widgets.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include "annot/annot_saving.h"
#include "annot/annot_undo.h"
#include "annot/watermark.h"
#include "annot_tab.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_save.h"
#include "fixtures.h"
#include "save_helpers.h"
#include "worker/safe_replace.h"
#include "worker_harness.h"

namespace {

// The save request the tab queued (renders it asked for are dropped).
WorkerRequest *take_save_request(AnnotTab &tab)
{
  WorkerRequest *save = NULL, *req;
  while ((req = (WorkerRequest *)g_async_queue_try_pop(tab.app.request_queue))) {
    if (req->type == REQ_SAVE_ANNOTATIONS && !save)
      save = req;
    else
      worker_request_free(req);
  }
  return save;
}

// Runs a save on the worker; hands the reopen and then the save's result to
// the tab, as the dispatcher does. Returns whether a further save was asked
// for meanwhile.
bool settle(AnnotTab &tab, WorkerHarness &h, WorkerRequest *req, WorkerResult **out)
{
  WorkerResult *r = run_save(h, req);
  EXPECT_NE(r, nullptr);
  for (WorkerResult *o : h.results)
    if (o->kind == RESULT_OPEN_DONE)
      edit_lists_take_open_result(&tab.t, o);
  if (out)
    *out = r;
  return r && annot_save_settle(&tab.t, r);
}

struct SaveSettle : testing::Test {
  std::string dir, path;
  AnnotTab tab;
  WorkerHarness h;
  void SetUp() override
  {
    dir = fixture_temp_dir();
    FixturePdf spec;
    spec.sizes = { { 400, 500 } };
    path = fixture_write_pdf(dir, "doc.pdf", spec);
    tab.t.doc.path = g_strdup(path.c_str());
    ASSERT_NE(h.open(tab.t.doc.doc_id, path), nullptr);
  }
  void TearDown() override
  {
    safe_copy_set_stage_hook(NULL);
    g_clear_pointer(&tab.t.doc.path, g_free);
    fixture_remove_dir(dir);
  }

  // Runs the queued save; `edit_meanwhile` runs while the save is away.
  template <typename Edit>
  bool run_with(Edit edit_meanwhile, WorkerResult **out)
  {
    WorkerRequest *req = take_save_request(tab);
    EXPECT_NE(req, nullptr);
    if (!req)
      return false;
    edit_meanwhile();
    return settle(tab, h, req, out);
  }
  bool run(WorkerResult **out) { return run_with([] {}, out); }
};

TEST_F(SaveSettle, EditsMadeWhileASaveIsAwayStayUnsavedAndAreWrittenOnce)
{
  InkStroke *a = tab.add_stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
  tab.add_stroke(0, SHAPE_RECT, { 200, 200, 300, 250 });
  annot_set_dirty(&tab.t);
  ASSERT_TRUE(tab_save_request(&tab.app, &tab.t));
  // A second save asked for now waits for the first.
  EXPECT_TRUE(tab_save_request(&tab.app, &tab.t));

  WorkerResult *r = NULL;
  bool again = run_with([&] {
    for (int i = 0; i < 4; i++)
      a->points[i] += 30;
    tab.add_stroke(0, SHAPE_ELLIPSE, { 50, 300, 150, 350 });
    annot_set_dirty(&tab.t);
  }, &r);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_TRUE(again);
  ASSERT_EQ(annot_facts(path, 0).size(), 2u);
  int first_a = r->item_objects[0];

  // Still unsaved. The rectangle is the file's now; the line changed since
  // it was sent, so its annotation goes and it is written anew.
  EXPECT_TRUE(tab.t.annots.annots_dirty);
  ASSERT_EQ(tab_stroke_count(&tab.t.annots), 3);
  EXPECT_EQ(tab.stroke(0)->from_document, 0);
  EXPECT_EQ(tab.stroke(1)->from_document, 1);
  EXPECT_EQ(tab.stroke(1)->modified, 0);
  EXPECT_EQ(tab.stroke(1)->object_number, r->item_objects[1]);
  EXPECT_EQ(tab.stroke(2)->from_document, 0);
  ASSERT_EQ(tab.t.annots.deleted_objs->len, 1u);
  EXPECT_EQ(g_array_index(tab.t.annots.deleted_objs, gint32, 0), first_a);

  ASSERT_TRUE(tab_save_request(&tab.app, &tab.t));
  EXPECT_FALSE(run(&r));
  EXPECT_EQ(r->error, nullptr) << r->error;
  std::vector<AnnotFacts> f = annot_facts(path, 0);
  ASSERT_EQ(f.size(), 3u);
  for (const AnnotFacts &facts : f)
    EXPECT_NE(facts.number, first_a);
  // Saved and current: the lists are the file's items, and nothing is dirty.
  EXPECT_FALSE(tab.t.annots.annots_dirty);
  ASSERT_EQ(tab_stroke_count(&tab.t.annots), 3);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(tab.stroke(i)->from_document, 1);
  EXPECT_EQ(tab.t.annots.deleted_objs->len, 0u);
  EXPECT_EQ(annot_save_in_flight(&tab.t.saving), FALSE);
}

void remove_copy_before_rename(SafeCopyStage stage, const SafeCopy *copy)
{
  if (stage == SAFE_COPY_FLUSHED)
    g_unlink(copy->tmp_path);
}

TEST_F(SaveSettle, FailedOrPartialSavesKeepWhatTheFileLacks)
{
  tab.add_stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
  tab.add_note(0, NOTE_IMAGE, 200, 200, 220, 220);   // a stamp without image data
  annot_set_dirty(&tab.t);
  std::string before = tab.describe();

  // Nothing reached the file: the tab stays as it was.
  safe_copy_set_stage_hook(remove_copy_before_rename);
  ASSERT_TRUE(tab_save_request(&tab.app, &tab.t));
  WorkerResult *r = NULL;
  run(&r);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->error, nullptr);
  EXPECT_EQ(tab.describe(), before);
  EXPECT_EQ(tab.stroke(0)->from_document, 0);
  safe_copy_set_stage_hook(NULL);

  // The stroke is written, the stamp cannot be: the tab stays dirty with it.
  ASSERT_TRUE(tab_save_request(&tab.app, &tab.t));
  run(&r);
  EXPECT_STREQ(r->error, "1 edit could not be written into the PDF; the rest was saved");
  EXPECT_TRUE(tab.t.annots.annots_dirty);
  EXPECT_EQ(tab.stroke(0)->from_document, 1);
  EXPECT_EQ(tab.note(0)->from_document, 0);
  EXPECT_EQ(annot_facts(path, 0).size(), 1u);

  // Saving again writes the stroke no second time.
  ASSERT_TRUE(tab_save_request(&tab.app, &tab.t));
  run(&r);
  EXPECT_EQ(annot_facts(path, 0).size(), 1u);
}

TEST_F(SaveSettle, AWatermarkSavedWhileOtherEditsCameIsWrittenOnce)
{
  WatermarkSpec spec = {};
  spec.text = (char *)"DRAFT";
  g_strlcpy(spec.font, "Helv", sizeof spec.font);
  spec.size = 48;
  spec.opacity = 0.3;
  tab_set_watermark(&tab.t, &spec);
  ASSERT_TRUE(tab_save_request(&tab.app, &tab.t));
  WorkerResult *r = NULL;
  EXPECT_FALSE(run_with([&] {
    undo_push(&tab.t);
    tab.add_stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
    annot_set_dirty(&tab.t);
  }, &r));
  ASSERT_EQ(r->error, nullptr) << r->error;
  // In the pages now: no longer pending, though the stroke still is.
  EXPECT_EQ(tab.t.annots.watermark, nullptr);
  EXPECT_TRUE(tab.t.annots.annots_dirty);
  ASSERT_TRUE(tab_save_request(&tab.app, &tab.t));
  EXPECT_FALSE(run(&r));
  EXPECT_EQ(r->error, nullptr) << r->error;
  int blocks = 0;
  for (const std::string &s : page_content_streams(path, 0))
    blocks += s.find("/Subtype /Watermark") != std::string::npos;
  EXPECT_EQ(blocks, 1);

  // One changed while its save was away is still to be written.
  spec.text = (char *)"COPY";
  tab_set_watermark(&tab.t, &spec);
  ASSERT_TRUE(tab_save_request(&tab.app, &tab.t));
  EXPECT_FALSE(run_with([&] {
    spec.text = (char *)"FINAL";
    tab_set_watermark(&tab.t, &spec);
  }, &r));
  ASSERT_NE(tab.t.annots.watermark, nullptr);
  EXPECT_STREQ(tab.t.annots.watermark->text, "FINAL");
  EXPECT_TRUE(tab.t.annots.annots_dirty);
}

}  // namespace

namespace {

// Flattening asked for while a save is away goes after it, in its place,
// and carries every edit into the page content.
TEST_F(SaveSettle, FlattenAskedDuringASaveFollowsIt)
{
  tab.add_stroke(0, SHAPE_RECT, { 200, 200, 300, 250 });
  annot_set_dirty(&tab.t);
  ASSERT_TRUE(tab_save_request(&tab.app, &tab.t));
  WorkerResult *r = NULL;
  int again = SAVE_AGAIN_NONE;
  WorkerRequest *save = take_save_request(tab);
  ASSERT_NE(save, nullptr);
  tab.add_stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
  annot_set_dirty(&tab.t);
  ASSERT_TRUE(tab_flatten_annotations(&tab.app, &tab.t));
  ASSERT_TRUE(tab_save_request(&tab.app, &tab.t));   // a save asked for too does not undo it
  EXPECT_EQ(g_async_queue_length(tab.app.request_queue), 0);
  r = run_save(h, save);
  ASSERT_NE(r, nullptr);
  for (WorkerResult *o : h.results)
    if (o->kind == RESULT_OPEN_DONE)
      edit_lists_take_open_result(&tab.t, o);
  again = annot_save_settle(&tab.t, r);
  ASSERT_EQ(again, SAVE_AGAIN_FLATTEN);

  ASSERT_TRUE(tab_flatten_annotations(&tab.app, &tab.t));
  WorkerRequest *flatten = NULL, *req;
  while ((req = (WorkerRequest *)g_async_queue_try_pop(tab.app.request_queue))) {
    if (req->type == REQ_FLATTEN_ANNOTATIONS && !flatten)
      flatten = req;
    else
      worker_request_free(req);
  }
  ASSERT_NE(flatten, nullptr);
  EXPECT_EQ(flatten->stroke_count, 2);
  h.clear_results();
  r = run_save(h, flatten);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr);
  EXPECT_TRUE(r->flattened);
  EXPECT_EQ(annot_save_settle(&tab.t, r), SAVE_AGAIN_NONE);
  EXPECT_EQ(tab_stroke_count(&tab.t.annots), 0);
  EXPECT_FALSE(tab.t.annots.annots_dirty);
  EXPECT_TRUE(annot_facts(path, 0).empty());
  std::string content;
  for (const std::string &s : page_content_streams(path, 0))
    content += s;
  EXPECT_NE(content.find("/TessFlat"), std::string::npos);
}

// A long document read back only where a save changed it: the file's
// annotations on the other pages stay in the lists as they were, those of
// the changed page are read from the file, and nothing is written twice.
TEST(SaveSettleLong, TheItemsOfPagesASaveDidNotChangeStay)
{
  std::string dir = fixture_temp_dir();
  FixturePdf spec;
  spec.page_count = 60;
  spec.annots = { { 5, "Square", { 100, 100, 150, 150 } }, { 50, "Square", { 100, 100, 150, 150 } } };
  std::string path = fixture_write_pdf(dir, "long.pdf", spec);
  {
    AnnotTab tab(std::vector<std::pair<double, double>>(60, { 612, 792 }));
    tab.t.doc.path = g_strdup(path.c_str());
    WorkerHarness h;
    ASSERT_NE(h.open(tab.t.doc.doc_id, path), nullptr);
    // The tab knows nothing of the document yet; every page is described.
    edit_lists_reload(&tab.t);
    WorkerRequest *all = make_request(REQ_OPEN, tab.t.doc.doc_id);
    all->describe_all = 1;
    h.push(all);
    ASSERT_TRUE(WAIT_UNTIL([&] { return h.results.back()->details_end; }));
    for (WorkerResult *r : h.results)
      if (r->kind == RESULT_OPEN_DONE || r->page_details)
        edit_lists_take_open_result(&tab.t, r);
    ASSERT_EQ(tab_stroke_count(&tab.t.annots), 2);
    int on_5 = tab.stroke(tab.stroke(0)->page == 5 ? 0 : 1)->object_number;

    tab.add_stroke(50, SHAPE_LINE, { 10, 10, 100, 100 });
    annot_set_dirty(&tab.t);
    ASSERT_TRUE(tab_save_request(&tab.app, &tab.t));
    WorkerResult *r = NULL;
    settle(tab, h, take_save_request(tab), &r);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    ASSERT_EQ(tab_stroke_count(&tab.t.annots), 3);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(tab.stroke(i)->from_document, 1);
      EXPECT_EQ(tab.stroke(i)->modified, 0);
      EXPECT_TRUE(tab.stroke(i)->page != 5 || tab.stroke(i)->object_number == on_5);
    }
    EXPECT_FALSE(tab.t.annots.annots_dirty);

    gint64 size = fixture_read_file(path).size();
    ASSERT_TRUE(tab_save_request(&tab.app, &tab.t));
    settle(tab, h, take_save_request(tab), &r);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ((gint64)fixture_read_file(path).size(), size) << "written twice";
    g_clear_pointer(&tab.t.doc.path, g_free);
  }
  fixture_remove_dir(dir);
}

}  // namespace
