// A page with thousands of annotations drawn through the worker's queue: in
// steps, with other tabs' pages answered between them, and stopped when its
// page leaves the view, as the view asks.
#include <gtest/gtest.h>

#include <mupdf/fitz.h>
#include <string.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "heavy_fixtures.h"
#include "hostile_fixtures.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"
#include "worker_harness.h"

namespace {

enum { HEAVY = 5, OTHER = 6, ENDLESS = 7, HEAVY_PAGE = 1, ANNOTS = 3000 };

class HeavyRender : public testing::Test {
protected:
  void SetUp() override
  {
    dir = fixture_temp_dir();
    HeavyAnnots counts;
    heavy_path = heavy_write_annotated(dir + "/heavy.pdf", 3, HEAVY_PAGE, ANNOTS, &counts);
    FixturePdf other;
    other.page_count = 2;
    for (int doc : { HEAVY, OTHER }) {
      WorkerResult *opened = h.open(doc, doc == HEAVY ? heavy_path : fixture_write_pdf(dir, "other.pdf", other));
      ASSERT_NE(opened, nullptr);
      ASSERT_EQ(opened->error, nullptr) << opened->error;
    }
    h.clear_results();
  }
  void TearDown() override { fixture_remove_dir(dir); }

  // A render as the view asks for one, with a work id of its own.
  static WorkerRequest *render(int doc, int page, int generation = 0, std::vector<int32_t> hidden = {})
  {
    WorkerRequest *req = make_request(REQ_RENDER, doc);
    req->page = page;
    req->scale = 1.0f;
    req->generation = generation;
    if (generation != PRINT_RENDER_GENERATION)
      req->work_id = worker_jobs_new_work_id();
    if (!hidden.empty()) {
      req->hidden_annots = (int32_t *)g_memdup2(hidden.data(), hidden.size() * sizeof(int32_t));
      req->hidden_annot_count = (int32_t)hidden.size();
    }
    return req;
  }
  // Index in h.results of the answer to a render, -1 while there is none;
  // two answers fail the test.
  int answer_of(int doc, int page, int generation)
  {
    int found = -1;
    for (size_t i = 0; i < h.results.size(); i++) {
      WorkerResult *r = h.results[i];
      if (r->kind == RESULT_RENDER_DONE && r->doc_id == doc && r->page == page && r->generation == generation) {
        EXPECT_EQ(found, -1) << "two answers for page " << page << " of document " << doc;
        found = (int)i;
      }
    }
    return found;
  }
  WorkerResult *wait_answer(int doc, int page, int generation = 0)
  {
    if (!WAIT_UNTIL([&] { return answer_of(doc, page, generation) >= 0; }))
      return nullptr;
    return h.results[answer_of(doc, page, generation)];
  }

  std::string dir, heavy_path;
  WorkerHarness h;
};

::testing::AssertionResult same_pixels(const WorkerResult *a, const WorkerResult *b)
{
  if (!a->pixels || !b->pixels)
    return ::testing::AssertionFailure() << "no pixels: " << (a->error ? a->error : "") << " "
                                         << (b->error ? b->error : "");
  if (a->width != b->width || a->height != b->height || a->stride != b->stride)
    return ::testing::AssertionFailure() << "sizes differ";
  for (int y = 0; y < a->height; y++)
    if (memcmp(a->pixels + (size_t)y * a->stride, b->pixels + (size_t)y * b->stride, (size_t)a->width * 4) != 0)
      return ::testing::AssertionFailure() << "row " << y << " differs";
  return ::testing::AssertionSuccess();
}

TEST_F(HeavyRender, OtherPagesAreAnsweredBetweenItsStepsAndItsPixelsEqualAWholeDrawing)
{
  // Queued behind it, another tab's page is answered first; an ordinary page
  // of the same document is drawn in one go, before what comes behind it.
  h.push_together({ render(HEAVY, HEAVY_PAGE), render(OTHER, 0), render(HEAVY, 0), render(OTHER, 1) });
  WorkerResult *heavy = wait_answer(HEAVY, HEAVY_PAGE);
  ASSERT_NE(heavy, nullptr);
  ASSERT_NE(wait_answer(OTHER, 1), nullptr);
  EXPECT_LT(answer_of(OTHER, 0, 0), answer_of(HEAVY, HEAVY_PAGE, 0));
  EXPECT_LT(answer_of(HEAVY, 0, 0), answer_of(OTHER, 1, 0));
  for (int doc : { HEAVY, OTHER })
    for (int page : { 0, 1 }) {
      WorkerResult *r = h.results[answer_of(doc, page, 0)];
      EXPECT_EQ(r->error, nullptr) << r->error;
      EXPECT_NE(r->pixels, nullptr);
      EXPECT_FALSE(r->cancelled);
    }

  // A page for the printer is drawn whole: the steps drew the same pixels,
  // also with annotations the view draws itself left out (which changes them).
  std::vector<int> numbers = fixture_annot_numbers(heavy_path, HEAVY_PAGE);
  ASSERT_GT(numbers.size(), 2u);
  std::vector<std::vector<int32_t>> cases = { {}, { numbers[0], numbers[numbers.size() / 2], numbers.back() } };
  std::vector<std::string> drawn;
  for (const std::vector<int32_t> &hidden : cases) {
    h.clear_results();
    h.push_together({ render(HEAVY, HEAVY_PAGE, 0, hidden), render(HEAVY, HEAVY_PAGE, PRINT_RENDER_GENERATION, hidden) });
    WorkerResult *stepped = wait_answer(HEAVY, HEAVY_PAGE);
    WorkerResult *whole = wait_answer(HEAVY, HEAVY_PAGE, PRINT_RENDER_GENERATION);
    ASSERT_NE(stepped, nullptr);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(same_pixels(stepped, whole)) << hidden.size() << " hidden";
    // Answered after the whole drawing queued behind it: it went in steps.
    EXPECT_LT(answer_of(HEAVY, HEAVY_PAGE, PRINT_RENDER_GENERATION), answer_of(HEAVY, HEAVY_PAGE, 0));
    if (stepped->pixels)
      drawn.emplace_back((const char *)stepped->pixels, (size_t)stepped->stride * stepped->height);
  }
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_NE(drawn[0], drawn[1]);
}

TEST_F(HeavyRender, LeavingTheViewStopsItWithOneAnswerWithoutPixels)
{
  worker_set_time_budget(10 * 60 * 1000);
  WorkerResult *opened = h.open(ENDLESS, fixture_write_hostile(dir, Hostile::EndlessPage));
  ASSERT_NE(opened, nullptr);
  h.clear_results();

  // The heavy page's first step puts it back behind the other page and a
  // page that never ends, which then holds the worker: the heavy page waits
  // for its next step, the endless one runs.
  h.push_together({ render(HEAVY, HEAVY_PAGE), render(OTHER, 0), render(ENDLESS, 11) });
  ASSERT_NE(wait_answer(OTHER, 0), nullptr);
  ASSERT_TRUE(WAIT_UNTIL([&] { return g_async_queue_length(h.queue()) == 1; }));

  // Both leave the view: neither is taken out of the queue (the view is
  // answered for them), both are stopped.
  for (int doc : { HEAVY, ENDLESS }) {
    GArray *removed = cancel_render_requests_outside(h.queue(), doc, 0, 0);
    EXPECT_EQ(removed->len, 0u);
    g_array_free(removed, TRUE);
  }
  WorkerResult *heavy = wait_answer(HEAVY, HEAVY_PAGE);
  WorkerResult *endless = wait_answer(ENDLESS, 11);
  ASSERT_NE(heavy, nullptr);
  ASSERT_NE(endless, nullptr);
  for (WorkerResult *r : { heavy, endless }) {
    EXPECT_TRUE(r->cancelled);
    EXPECT_EQ(r->pixels, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
  }

  // Not remembered as a page too slow to draw: asked again, the endless page
  // is run again (and stopped again), and the heavy page is drawn.
  h.clear_results();
  h.push_together({ render(OTHER, 1), render(ENDLESS, 11) });
  ASSERT_NE(wait_answer(OTHER, 1), nullptr);
  ASSERT_TRUE(WAIT_UNTIL([&] { return g_async_queue_length(h.queue()) == 0; }));
  g_array_free(cancel_render_requests_outside(h.queue(), ENDLESS, 0, 0), TRUE);
  endless = wait_answer(ENDLESS, 11);
  ASSERT_NE(endless, nullptr);
  EXPECT_TRUE(endless->cancelled);
  EXPECT_EQ(endless->error, nullptr) << endless->error;
  h.push(render(HEAVY, HEAVY_PAGE));
  heavy = wait_answer(HEAVY, HEAVY_PAGE);
  ASSERT_NE(heavy, nullptr);
  EXPECT_NE(heavy->pixels, nullptr);
  EXPECT_FALSE(heavy->cancelled);
  worker_set_time_budget(0);
}

// A page whose drawing takes the library many seconds, its tab closed while
// it is drawn, as the tab closes: the drawing is stopped and answered once,
// without pixels, and the open of the next tab is answered.
TEST(HeavyDrawing, ClosingItsTabStopsItsDrawing)
{
  enum { DRAWING = 11, NEXT = 12 };
  std::string dir = fixture_temp_dir();
  std::string path = heavy_write_strokes(dir + "/drawing.pdf", 400000);
  FixturePdf small;
  small.page_count = 1;
  std::string next_path = fixture_write_pdf(dir, "next.pdf", small);
  {
    WorkerHarness h;
    ASSERT_NE(h.open(DRAWING, path), nullptr);
    WorkerRequest *req = make_request(REQ_RENDER, DRAWING);
    req->page = 1;
    req->scale = 2.0f;
    req->work_id = worker_jobs_new_work_id();
    h.push(req);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return g_async_queue_length(h.queue()) == 0 && worker_running_request_type() == REQ_RENDER;
    }));
    worker_jobs_abandon_document(DRAWING);
    g_array_free(cancel_render_requests_outside(h.queue(), DRAWING, 0, -1), TRUE);
    h.push(make_request(REQ_CLOSE, DRAWING));
    WorkerRequest *open = make_request(REQ_OPEN, NEXT);
    open->path = g_strdup(next_path.c_str());
    h.push(open);
    WorkerResult *opened = h.wait_for(RESULT_OPEN_DONE, NEXT);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->error, nullptr) << opened->error;
    // Answered once, stopped, before the next tab's open.
    int answers = 0;
    for (WorkerResult *r : h.results) {
      if (r == opened)
        break;
      if (r->kind == RESULT_RENDER_DONE && r->doc_id == DRAWING) {
        answers++;
        EXPECT_TRUE(r->cancelled);
        EXPECT_EQ(r->pixels, nullptr);
        EXPECT_EQ(r->error, nullptr) << r->error;
      }
    }
    EXPECT_EQ(answers, 1);

    // Asked for once its tab is closing, a page is answered stopped without
    // being loaded or drawn, even one for the printer.
    h.clear_results();
    worker_jobs_abandon_document(NEXT);
    WorkerRequest *print = make_request(REQ_RENDER, NEXT);
    print->scale = 1.0f;
    print->generation = PRINT_RENDER_GENERATION;
    h.push(print);
    WorkerResult *stopped = h.wait_for(RESULT_RENDER_DONE, NEXT);
    ASSERT_NE(stopped, nullptr);
    EXPECT_TRUE(stopped->cancelled);
    EXPECT_EQ(stopped->pixels, nullptr);
    EXPECT_EQ(stopped->error, nullptr) << stopped->error;
    worker_jobs_forget_document(NEXT);
  }
  fixture_remove_dir(dir);
}

// The library's warnings and error reports on the worker's context, from
// the moment the worker waits for a request with nothing queued (only the
// worker reports).
std::vector<std::string> library_messages;
GMutex library_messages_lock;

void note_library_message(void *, const char *message)
{
  g_mutex_lock(&library_messages_lock);
  library_messages.emplace_back(message);
  g_mutex_unlock(&library_messages_lock);
}

int library_messages_with(const char *words)
{
  int count = 0;
  g_mutex_lock(&library_messages_lock);
  for (const std::string &message : library_messages)
    if (message.find(words) != std::string::npos)
      count++;
  g_mutex_unlock(&library_messages_lock);
  return count;
}

// Page work stopped before or while it runs (its tab closing, its page
// leaving the view, the worker's time running out) closes every device it
// made before dropping it: the library warns of each one dropped open. Being
// stopped is no failure: nothing is reported as an error.
TEST(StoppedWorkerJobs, CloseTheirDevicesAndReportNoError)
{
  enum { TEXT = 21, ENDLESS_DOC = 22 };
  std::string dir = fixture_temp_dir();
  FixturePdf spec;
  spec.page_count = 2;
  {
    WorkerHarness h;
    ASSERT_NE(h.open(TEXT, fixture_write_pdf(dir, "text.pdf", spec)), nullptr);
    ASSERT_NE(h.open(ENDLESS_DOC, fixture_write_hostile(dir, Hostile::EndlessPage)), nullptr);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return g_async_queue_length(h.queue()) <= 0 && worker_running_request_type() < 0;
    }));
    fz_set_warning_callback(worker_context(), note_library_message, NULL);
    fz_set_error_callback(worker_context(), note_library_message, NULL);
    h.clear_results();

    // Every kind of page work, asked for as the tab closes.
    worker_jobs_abandon_document(TEXT);
    struct {
      int request, result;
    } kinds[] = {
      { REQ_TEXT_RECTS, RESULT_TEXT_RECTS_DONE }, { REQ_PAGE_TEXT, RESULT_PAGE_TEXT_DONE },
      { REQ_SELECT, RESULT_SELECT_DONE },         { REQ_COPY, RESULT_COPY_DONE },
      { REQ_IMAGE_RECTS, RESULT_IMAGE_RECTS_DONE }, { REQ_THUMB, RESULT_THUMB_DONE },
      { REQ_RENDER, RESULT_RENDER_DONE },
    };
    for (const auto &kind : kinds) {
      WorkerRequest *req = make_request(kind.request, TEXT);
      req->source_doc_id = TEXT;
      req->scale = 1.0f;
      req->thumb_size = 160;
      req->end_x = req->end_y = 400;
      h.push(req);
    }
    for (const auto &kind : kinds)
      EXPECT_NE(h.wait_for(kind.result, TEXT), nullptr) << "no answer of kind " << kind.result;
    worker_jobs_forget_document(TEXT);

    // A page that never ends, stopped while it is drawn.
    WorkerRequest *req = make_request(REQ_RENDER, ENDLESS_DOC);
    req->page = 11;
    req->scale = 1.0f;
    req->work_id = worker_jobs_new_work_id();
    h.push(req);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return g_async_queue_length(h.queue()) <= 0 && worker_running_request_type() == REQ_RENDER;
    }));
    g_array_free(cancel_render_requests_outside(h.queue(), ENDLESS_DOC, 0, 0), TRUE);
    WorkerResult *stopped = h.wait_for(RESULT_RENDER_DONE, ENDLESS_DOC);
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(stopped->pixels, nullptr);
    EXPECT_EQ(library_messages_with("unclosed device"), 0);
    EXPECT_EQ(library_messages_with("Cancelled"), 0);
  }
  fixture_remove_dir(dir);
}

}  // namespace
