// Tab bookkeeping that needs no window: the extension table, the loading
// label's batch counters, the save rule and the dispatcher's drop rules.
#include <gtest/gtest.h>

#include "app/start/open_files.h"
#include "annot/annot_saving.h"
#include "app/result_dispatch.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_save.h"

namespace {

TEST(TabsLogic, SupportedExtensions)
{
  struct { const char *path; bool ok; } cases[] = {
    { "a.pdf", true }, { "/x/B.PDF", true }, { "c.epub", true }, { "d.xps", true }, { "e.oxps", true },
    { "f.cbz", true }, { "g.fb2", true }, { "h.Svg", true }, { "i.txt", false }, { "noext", false },
    { "/dir.pdf/file", false }, { "archive.pdf.zip", false },
  };
  for (const auto &c : cases)
    EXPECT_EQ(supported_extension_match(c.path), c.ok) << c.path;
  EXPECT_FALSE(path_is_supported_document(NULL));
}

TEST(TabsLogic, BatchCountersAdvanceAndReset)
{
  App app = {};
  app.loading.loading_doc_id = -1;
  app.loading.batch_doc_ids = g_array_new(FALSE, FALSE, sizeof(gint32));
  app.loading.batch_size = 3;
  for (int id : { 4, 5, 6 })
    g_array_append_val(app.loading.batch_doc_ids, id);
  open_progress_step(&app, 5);
  EXPECT_EQ(app.loading.batch_done, 1);
  open_progress_step(&app, 4);
  EXPECT_EQ(app.loading.batch_done, 2);
  open_progress_step(&app, 6);
  EXPECT_EQ(app.loading.batch_size, 0);
  EXPECT_EQ(app.loading.batch_done, 0);
  EXPECT_EQ(app.loading.batch_doc_ids->len, 0u);
  EXPECT_EQ(app.loading.loading_doc_id, -1);

  // Outside a batch, only the loading document ends the loading state.
  app.loading.loading_doc_id = 7;
  open_progress_step(&app, 8);
  EXPECT_EQ(app.loading.loading_doc_id, 7);
  open_progress_step(&app, 7);
  EXPECT_EQ(app.loading.loading_doc_id, -1);
  g_array_free(app.loading.batch_doc_ids, TRUE);
}

TEST(TabsLogic, NothingPendingQueuesNothing)
{
  App app = {};
  app.request_queue = g_async_queue_new();
  DocTab tab = {};
  tab.doc.app = &app;
  tab.doc.loaded = 1;
  tab.doc.path = (char *)"/x/a.pdf";
  tab.annots.strokes = g_ptr_array_new();
  tab.annots.markups = g_ptr_array_new();
  tab.annots.notes = g_ptr_array_new();
  tab.forms.field_overrides = g_ptr_array_new();
  tab.annots.deleted_objs = g_array_new(FALSE, FALSE, sizeof(gint32));
  EXPECT_FALSE(tab_save(&app, &tab));
  EXPECT_EQ(g_async_queue_length(app.request_queue), 0);

  // A deleted document annotation alone is something to save.
  gint32 obj = 12;
  g_array_append_val(tab.annots.deleted_objs, obj);
  EXPECT_TRUE(tab_save(&app, &tab));
  WorkerRequest *req = (WorkerRequest *)g_async_queue_try_pop(app.request_queue);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->type, REQ_SAVE_ANNOTATIONS);
  EXPECT_EQ(req->deleted_obj_count, 1);
  EXPECT_EQ(req->deleted_objs[0], 12);
  EXPECT_STREQ(req->path, "/x/a.pdf");
  worker_request_free(req);

  tab.doc.loaded = 0;   // never for a tab that is not loaded
  EXPECT_FALSE(tab_save(&app, &tab));
  annot_save_forget(&tab.saving);
  g_ptr_array_unref(tab.annots.strokes);
  g_ptr_array_unref(tab.annots.markups);
  g_ptr_array_unref(tab.annots.notes);
  g_ptr_array_unref(tab.forms.field_overrides);
  g_array_free(tab.annots.deleted_objs, TRUE);
  g_async_queue_unref(app.request_queue);
}

TEST(TabsLogic, ResultsWithoutAWindowOrTabAreDropped)
{
  // No application at all: the result is freed (the sanitizers check it).
  WorkerResult *r = worker_result_new(RESULT_RENDER_DONE, 3);
  r->pixels = (guint8 *)g_malloc0(64);
  EXPECT_EQ(dispatch_worker_result(r), G_SOURCE_REMOVE);
}

}  // namespace
