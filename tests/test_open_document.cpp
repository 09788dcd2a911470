// Opening, describing and closing documents through the worker's queue.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <mupdf/pdf.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "annot/annot_model.h"
#include "fixtures.h"
#include "heavy_fixtures.h"
#include "hostile_fixtures.h"
#include "worker/doc_kind.h"
#include "worker/form_widgets.h"
#include "worker/open_document.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"
#include "save_helpers.h"
#include "worker_harness.h"

namespace {

struct OpenArgs {
  const char *password = NULL;
  const char *destination = NULL;
  int js_enabled = 0;
};

// The end of the description of a long PDF's pages (NULL on timeout).
WorkerResult *details_end(WorkerHarness &h, int doc_id)
{
  WorkerResult *found = NULL;
  EXPECT_TRUE(WAIT_UNTIL([&] {
        for (WorkerResult *r : h.results)
          if (r->kind == RESULT_OPEN_DONE && r->doc_id == doc_id && r->details_end) {
            found = r;
            return true;
          }
        return false;
      }));
  return found;
}

// The percentages posted for a document from result `first` on, up to `until`.
std::vector<int> percentages(WorkerHarness &h, int doc_id, size_t first, const WorkerResult *until)
{
  std::vector<int> out;
  for (size_t i = first; i < h.results.size() && h.results[i] != until; i++)
    if (h.results[i]->kind == RESULT_OPEN_PROGRESS && h.results[i]->doc_id == doc_id && !h.results[i]->page_details &&
        !h.results[i]->page_sizes && !h.results[i]->outline_late)
      out.push_back(h.results[i]->percent);
  return out;
}

// The end of the description of a long PDF's pages, once the tab asks for
// every page (owned by the harness); NULL on timeout.
WorkerResult *describe_all(WorkerHarness &h, int doc_id)
{
  WorkerRequest *req = make_request(REQ_OPEN, doc_id);
  req->describe_all = 1;
  h.push(req);
  return details_end(h, doc_id);
}

// Queues one OPEN and waits for its answer (owned by the harness);
// `progress` receives the percentages posted for that document before it.
WorkerResult *open_doc(WorkerHarness &h, int doc_id, const std::string &path, OpenArgs args = {},
                       std::vector<int> *progress = NULL)
{
  WorkerRequest *req = make_request(REQ_OPEN, doc_id);
  req->path = g_strdup(path.c_str());
  req->password = g_strdup(args.password);
  req->destination = g_strdup(args.destination);
  req->js_enabled = args.js_enabled;
  size_t first = h.results.size();
  h.push(req);
  WorkerResult *done = h.wait_for(RESULT_OPEN_DONE, doc_id);
  if (progress)
    *progress = percentages(h, doc_id, first, done);
  return done;
}

WorkerResult *resolve(WorkerHarness &h, int doc_id, const char *destination)
{
  h.clear_results();
  WorkerRequest *req = make_request(REQ_RESOLVE_DEST, doc_id);
  req->destination = g_strdup(destination);
  h.push(req);
  return h.wait_for(RESULT_DEST_RESOLVED, doc_id);
}

// Reads the worker's table of open documents. Only called after the result
// of the last queued request has arrived, while the worker waits for more.
bool is_open(int doc_id)
{
  return worker_find_document(doc_id) != NULL;
}

bool scripts_enabled(int doc_id)
{
  pdf_document *pdf = pdf_specifics(worker_context(), worker_find_document(doc_id));
  return pdf && pdf_js_supported(worker_context(), pdf);
}

void expect_nothing_of_use(const WorkerResult *r)
{
  EXPECT_EQ(r->page_count, 0);
  EXPECT_EQ(r->page_widths, nullptr);
  EXPECT_EQ(r->page_heights, nullptr);
  EXPECT_EQ(r->links, nullptr);
  EXPECT_EQ(r->link_counts, nullptr);
  EXPECT_EQ(r->widgets, nullptr);
  EXPECT_EQ(r->notes, nullptr);
  EXPECT_EQ(r->strokes, nullptr);
  EXPECT_EQ(r->markups, nullptr);
  EXPECT_EQ(r->outline, nullptr);
  EXPECT_EQ(r->dest_page, -1);
}

class OpenDocument : public ::testing::Test {
protected:
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
  std::string dir;
};

TEST_F(OpenDocument, EachKindOpensWithItsKindPagesAndSizes)
{
  FixturePdf pdf;
  pdf.page_count = 2;
  pdf.sizes = { { 612, 792 }, { 300, 400.5 } };
  struct Case {
    std::string path;
    int kind;
    int pages;
    std::vector<std::pair<double, double>> sizes;   // empty: same size on every page
  } cases[] = {
    { fixture_write_pdf(dir, "doc.pdf", pdf), DOC_KIND_PDF, 2, pdf.sizes },
    { fixture_write_xps(dir, "doc.xps", 2, false), DOC_KIND_XPS, 2, { { 612, 792 }, { 612, 792 } } },
    { fixture_write_xps(dir, "doc.oxps", 3, true), DOC_KIND_XPS, 3, {} },
    { fixture_write_cbz(dir, "comic.cbz", 3), DOC_KIND_CBZ, 3, { { 90, 120 }, { 90, 120 }, { 90, 120 } } },
    { fixture_write_svg(dir, "drawing.svg", 200, 100), DOC_KIND_SVG, 1, { { 200, 100 } } },
    { fixture_write_epub(dir, "book.epub", 3), DOC_KIND_EPUB, 3, {} },
    { fixture_write_fb2(dir, "tale.fb2", 2), DOC_KIND_FB2, 1, {} },
  };
  WorkerHarness h;
  int id = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    WorkerResult *r = open_doc(h, id, c.path);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(r->doc_kind, c.kind);
    EXPECT_EQ(r->reopened, 0);
    EXPECT_EQ(r->needs_password, 0);
    EXPECT_EQ(r->encrypted, 0);
    char *base = g_path_get_basename(c.path.c_str());
    EXPECT_STREQ(r->title, base);
    g_free(base);
    ASSERT_EQ(r->page_count, c.pages);
    for (int p = 0; p < r->page_count; p++) {
      double w = c.sizes.empty() ? r->page_widths[0] : c.sizes[p].first;
      double ht = c.sizes.empty() ? r->page_heights[0] : c.sizes[p].second;
      EXPECT_GT(r->page_widths[p], 0);
      EXPECT_NEAR(r->page_widths[p], w, 0.01) << "page " << p;
      EXPECT_NEAR(r->page_heights[p], ht, 0.01) << "page " << p;
    }
    EXPECT_TRUE(is_open(id));
    id++;
  }
}

TEST_F(OpenDocument, ProtectedPdfAsksForThePassword)
{
  FixturePdf spec;
  spec.page_count = 2;
  spec.user_password = "secret";
  std::string path = fixture_write_pdf(dir, "locked.pdf", spec);
  struct Case {
    const char *password;
    int needs, bad, pages;
  } cases[] = {
    { NULL, 1, 0, 0 },
    { "", 1, 0, 0 },
    { "wrong", 1, 1, 0 },
    { "secret", 0, 0, 2 },
  };
  WorkerHarness h;
  int id = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.password ? c.password : "(none)");
    std::vector<int> progress;
    WorkerResult *r = open_doc(h, id, path, { c.password }, &progress);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr);
    EXPECT_EQ(r->needs_password, c.needs);
    EXPECT_EQ(r->bad_password, c.bad);
    EXPECT_EQ(r->page_count, c.pages);
    EXPECT_STREQ(r->title, "locked.pdf");
    EXPECT_EQ(is_open(id), c.pages > 0);
    if (c.needs) {
      EXPECT_TRUE(progress.empty());
      EXPECT_EQ(r->page_widths, nullptr);
    } else {
      EXPECT_EQ(r->encrypted, 1);
    }
    id++;
  }
}

TEST_F(OpenDocument, ProgressOncePerPercentage)
{
  struct Case {
    int pages;
    std::vector<int> expected;   // empty with pages > 100: checked below
  } cases[] = {
    { 0, {} },
    { 3, { 33, 66, 100 } },
    { 150, {} },
  };
  WorkerHarness h;
  int id = 20;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pages);
    FixturePdf spec;
    spec.page_count = c.pages;
    std::string path = fixture_write_pdf(dir, "p" + std::to_string(c.pages) + ".pdf", spec);
    std::vector<int> progress;
    WorkerResult *r = open_doc(h, id, path, {}, &progress);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr);
    ASSERT_EQ(r->page_count, c.pages);
    // A long PDF is answered once laid out; the percentages come when every
    // page is asked for.
    EXPECT_EQ(r->details_pending, c.pages >= 32);
    if (r->details_pending) {
      EXPECT_TRUE(progress.empty());
      size_t first = h.results.size();
      r = describe_all(h, id);
      ASSERT_NE(r, nullptr);
      progress = percentages(h, id, first, r);
    }
    if (c.pages <= 100) {
      EXPECT_EQ(progress, c.expected);
    } else {
      ASSERT_EQ(progress.size(), 100u);
      for (int i = 0; i < 100; i++)
        EXPECT_EQ(progress[i], i + 1);
    }
    if (c.pages == 0) {
      EXPECT_EQ(r->page_widths, nullptr);
      EXPECT_EQ(r->links, nullptr);
      EXPECT_TRUE(is_open(id));
    }
    // The final result comes after every progress result.
    EXPECT_EQ(h.results.back(), r);
    id++;
  }
}

TEST_F(OpenDocument, APageThatCannotBeLoadedKeepsItsPlaceAndTheOthersOpen)
{
  struct Case {
    std::string path;
    int pages, broken;
  } cases[] = {
    { fixture_write_xps(dir, "torn.xps", 3, false, 1), 3, 1 },
    { fixture_write_hostile(dir, Hostile::MissingPage), 3, 2 },
  };
  WorkerHarness h;
  int id = 30;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<int> progress;
    WorkerResult *r = open_doc(h, id, c.path, {}, &progress);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    ASSERT_EQ(r->page_count, c.pages);
    EXPECT_EQ(progress, (std::vector<int>{ 33, 66, 100 }));
    for (int p = 0; p < c.pages; p++) {
      SCOPED_TRACE(p);
      if (p != c.broken) {
        EXPECT_EQ(r->page_errors[p], nullptr);
        continue;
      }
      ASSERT_NE(r->page_errors[p], nullptr);
      EXPECT_TRUE(g_str_has_prefix(r->page_errors[p], "Unable to load this page: ")) << r->page_errors[p];
      // The place of the page before it.
      EXPECT_DOUBLE_EQ(r->page_widths[p], r->page_widths[p - 1]);
      EXPECT_DOUBLE_EQ(r->page_heights[p], r->page_heights[p - 1]);
    }
    EXPECT_TRUE(is_open(id));
    id++;
  }
}

void expect_same_outline(OutlineEntry **a, int a_count, OutlineEntry **b, int b_count)
{
  ASSERT_EQ(a_count, b_count);
  for (int i = 0; i < a_count; i++) {
    EXPECT_STREQ(a[i]->title, b[i]->title);
    EXPECT_EQ(a[i]->page, b[i]->page);
    EXPECT_DOUBLE_EQ(a[i]->y, b[i]->y);
    EXPECT_STREQ(a[i]->uri, b[i]->uri);
    expect_same_outline(a[i]->children, a[i]->child_count, b[i]->children, b[i]->child_count);
  }
}

// Where the tab learns each page of a long PDF from, among the results of
// its open: a page described when it was about to be drawn, at the end of
// the description, or else in the answer to the open.
struct PageSource {
  const WorkerResult *result;
  int slot;
};

std::vector<PageSource> page_sources(WorkerHarness &h, const WorkerResult *answer)
{
  std::vector<PageSource> pages;
  for (int p = 0; p < answer->page_count; p++)
    pages.push_back({ answer, p });
  for (WorkerResult *r : h.results) {
    if (r->doc_id != answer->doc_id)
      continue;
    if (r->kind == RESULT_OPEN_PROGRESS && r->page_details)
      for (int k = 0; k < r->page_count; k++)
        pages[r->page + k] = { r, k };
    if (r->kind == RESULT_OPEN_DONE && r->details_end)
      for (int p = 0; p < r->page_count; p++)
        if (r->described[p])
          pages[p] = { r, p };
  }
  return pages;
}

size_t index_of(WorkerHarness &h, const WorkerResult *r);

// The size the tab ends with for a page of a long PDF: the answer's, or
// one read after it.
std::pair<double, double> told_size(WorkerHarness &h, const WorkerResult *answer, int page)
{
  std::pair<double, double> size = { answer->page_widths[page], answer->page_heights[page] };
  for (size_t i = index_of(h, answer); i < h.results.size(); i++) {
    const WorkerResult *r = h.results[i];
    if (r->doc_id == answer->doc_id && r->kind == RESULT_OPEN_PROGRESS && r->page_sizes && page >= r->page &&
        page < r->page + r->page_count)
      size = { r->page_widths[page - r->page], r->page_heights[page - r->page] };
  }
  return size;
}

// Where the tab takes the outline of a PDF from: the answer, or the outline
// that follows it.
const WorkerResult *outline_of(WorkerHarness &h, const WorkerResult *answer)
{
  for (size_t i = index_of(h, answer); i < h.results.size(); i++)
    if (h.results[i]->doc_id == answer->doc_id && h.results[i]->outline_late)
      return h.results[i];
  return answer;
}

// How many results described the page of the document after its answer.
int times_described(WorkerHarness &h, int doc_id, int page)
{
  int times = 0;
  for (WorkerResult *r : h.results)
    if (r->doc_id == doc_id &&
        ((r->page_details && page >= r->page && page < r->page + r->page_count) || (r->details_end && r->described[page])))
      times++;
  return times;
}

// Everything the tab learns of two long PDFs, page by page.
void expect_same_description(WorkerHarness &h, const WorkerResult *a, const WorkerResult *b)
{
  EXPECT_EQ(a->error, nullptr);
  EXPECT_EQ(b->error, nullptr);
  EXPECT_EQ(a->doc_kind, b->doc_kind);
  EXPECT_STREQ(a->title, b->title);
  EXPECT_EQ(a->dest_page, b->dest_page);
  EXPECT_DOUBLE_EQ(a->dest_y, b->dest_y);
  ASSERT_EQ(a->page_count, b->page_count);
  std::vector<PageSource> pa = page_sources(h, a), pb = page_sources(h, b);
  for (int p = 0; p < a->page_count; p++) {
    SCOPED_TRACE(p);
    const WorkerResult *x = pa[p].result, *y = pb[p].result;
    int i = pa[p].slot, j = pb[p].slot;
    EXPECT_NE(x, a) << "never described";
    EXPECT_NE(y, b) << "never described";
    EXPECT_EQ(told_size(h, a, p), told_size(h, b, p));
    EXPECT_DOUBLE_EQ(x->page_widths[i], y->page_widths[j]);
    EXPECT_STREQ(x->page_errors[i], y->page_errors[j]);
    EXPECT_EQ(x->widget_counts[i], y->widget_counts[j]);
    ASSERT_EQ(x->link_counts[i], y->link_counts[j]);
    for (int k = 0; k < x->link_counts[i]; k++) {
      const LinkInfo &l = x->links[i][k], &m = y->links[j][k];
      EXPECT_EQ(0, memcmp(l.rect, m.rect, sizeof l.rect));
      EXPECT_EQ(l.target_page, m.target_page);
      EXPECT_DOUBLE_EQ(l.target_y, m.target_y);
      EXPECT_STREQ(l.uri, m.uri);
      EXPECT_EQ(l.action, m.action);
    }
  }
  const WorkerResult *oa = outline_of(h, a), *ob = outline_of(h, b);
  expect_same_outline(oa->outline, oa->outline_count, ob->outline, ob->outline_count);
}

size_t index_of(WorkerHarness &h, const WorkerResult *r)
{
  return std::find(h.results.begin(), h.results.end(), r) - h.results.begin();
}

// The first result for the document that `match` accepts, NULL when none came.
const WorkerResult *first_of(WorkerHarness &h, int doc_id, const std::function<bool(const WorkerResult *)> &match)
{
  for (WorkerResult *r : h.results)
    if (r->doc_id == doc_id && match(r))
      return r;
  return nullptr;
}

TEST_F(OpenDocument, ALongPdfIsLaidOutFirstAndWalkedBetweenOtherRequests)
{
  FixturePdf spec;
  spec.page_count = 1000;
  spec.sizes.assign(1000, { 612, 792 });
  spec.sizes[7] = { 300, 400 };
  spec.sizes[999] = { 842, 595 };
  for (int page = 0; page < 1000; page += 97)
    spec.links.push_back({ page, { 72, 100, 300, 120 }, "#page=" + std::to_string(1000 - page), "" });
  spec.links.push_back({ 3, { 72, 200, 300, 220 }, "https://example.com/", "" });
  spec.named_dests = { { "late", 998 } };
  spec.outline = { { "Start", "#page=1", {}, false }, { "End", "#page=1000", { { "Last", "#page=999", {}, false } }, true } };
  std::string path = fixture_write_pdf(dir, "long.pdf", spec);
  WorkerHarness h;

  // A second open of the same document describes the first one's pages left
  // at once: the reference.
  g_async_queue_lock(h.queue());
  for (int i = 0; i < 2; i++) {
    WorkerRequest *req = make_request(REQ_OPEN, 1);
    req->path = g_strdup(path.c_str());
    req->destination = g_strdup("late");
    g_async_queue_push_unlocked(h.queue(), req);
  }
  g_async_queue_unlock(h.queue());
  WorkerResult *reference = h.wait_for(RESULT_OPEN_DONE, 1);
  ASSERT_NE(reference, nullptr);
  ASSERT_NE(details_end(h, 1), nullptr);
  ASSERT_TRUE(WAIT_UNTIL([&] {
    int answers = 0;
    for (WorkerResult *r : h.results)
      answers += r->kind == RESULT_OPEN_DONE && r->doc_id == 1 && !r->details_end;
    return answers == 2;
  }));
  EXPECT_EQ(reference->dest_page, 998);

  // The same document answered once laid out: its first sizes from the page
  // objects and its destination, nothing described yet; the other sizes and
  // the outline follow.
  WorkerRequest *req = make_request(REQ_OPEN, 2);
  req->path = g_strdup(path.c_str());
  req->destination = g_strdup("late");
  h.push(req);
  WorkerResult *answer = h.wait_for(RESULT_OPEN_DONE, 2);
  ASSERT_NE(answer, nullptr);
  EXPECT_TRUE(answer->details_pending);
  EXPECT_EQ(answer->page_count, 1000);
  EXPECT_EQ(answer->doc_kind, DOC_KIND_PDF);
  EXPECT_STREQ(answer->title, "long.pdf");
  EXPECT_EQ(answer->dest_page, 998);
  EXPECT_EQ(answer->outline_count, 0);
  EXPECT_DOUBLE_EQ(answer->page_widths[7], 300);
  EXPECT_EQ(answer->link_counts[0], 0);

  // A page about to be drawn is described just before its pixels, and
  // nothing else is.
  WorkerRequest *render = make_request(REQ_RENDER, 2);
  render->scale = 0.5f;
  queue_request_urgent(h.queue(), render);
  WorkerResult *rendered = h.wait_for(RESULT_RENDER_DONE, 2);
  ASSERT_NE(rendered, nullptr);
  EXPECT_NE(rendered->pixels, nullptr);
  const WorkerResult *page0 = first_of(h, 2, [](const WorkerResult *r) { return r->page_details != 0; });
  ASSERT_NE(page0, nullptr);
  EXPECT_EQ(page0->page, 0);
  EXPECT_EQ(page0->page_count, 1);
  EXPECT_EQ(index_of(h, page0) + 1, index_of(h, rendered));
  ASSERT_EQ(page0->link_counts[0], 1);
  EXPECT_EQ(page0->links[0][0].target_page, 999);

  // Asked for every page, the worker describes them between other requests:
  // a render queued behind the ask is answered before the description ends.
  g_async_queue_lock(h.queue());
  WorkerRequest *all = make_request(REQ_OPEN, 2);
  all->describe_all = 1;
  g_async_queue_push_unlocked(h.queue(), all);
  render = make_request(REQ_RENDER, 2);
  render->page = 500;
  render->scale = 0.5f;
  g_async_queue_push_unlocked(h.queue(), render);
  g_async_queue_unlock(h.queue());
  WorkerResult *end = details_end(h, 2);
  ASSERT_NE(end, nullptr);
  const WorkerResult *rendered500 =
    first_of(h, 2, [](const WorkerResult *r) { return r->kind == RESULT_RENDER_DONE && r->page == 500; });
  ASSERT_NE(rendered500, nullptr);
  EXPECT_LT(index_of(h, rendered500), index_of(h, end));
  for (int page : { 0, 500, 999 })
    EXPECT_EQ(times_described(h, 2, page), 1) << page;

  EXPECT_EQ(told_size(h, answer, 999), std::make_pair(842.0, 595.0));
  const WorkerResult *outline = outline_of(h, answer);
  EXPECT_LT(index_of(h, answer), index_of(h, outline));
  EXPECT_EQ(outline->outline_count, 2);
  expect_same_description(h, answer, reference);
}

// A longer PDF is answered once the sizes of its first pages are read; the
// others take the last one's until theirs follow between requests.
// The link of a described page that leads to `uri`, NULL when none does.
const LinkInfo *link_to(const WorkerResult *details, const char *uri)
{
  for (int k = 0; k < details->link_counts[0]; k++)
    if (g_strcmp0(details->links[0][k].uri, uri) == 0 || (!details->links[0][k].uri && !uri))
      return &details->links[0][k];
  return nullptr;
}

// A page about to be drawn is described without looking up its links'
// named destinations (each lookup can parse a whole object stream): they
// are looked up once nothing is queued, and the page's links follow with
// their targets. A click meanwhile asks for the one it needs.
TEST_F(OpenDocument, NamedTargetsOfAPageDrawnAreLookedUpAfterItsDrawing)
{
  FixturePdf spec;
  spec.page_count = 40;
  spec.links.push_back({ 0, { 72, 100, 300, 120 }, "#nameddest=far", "" });
  spec.links.push_back({ 0, { 72, 200, 300, 220 }, "#page=4", "" });
  spec.links.push_back({ 0, { 72, 300, 300, 320 }, "#nameddest=nowhere", "" });
  spec.named_dests = { { "far", 35 } };
  std::string path = fixture_write_pdf(dir, "named.pdf", spec);
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);

  WorkerRequest *render = make_request(REQ_RENDER, 1);
  render->scale = 0.5f;
  h.push(render);
  WorkerResult *rendered = h.wait_for(RESULT_RENDER_DONE, 1);
  ASSERT_NE(rendered, nullptr);
  auto page0 = [](const WorkerResult *r) { return r->page_details && r->page == 0 && r->page_count == 1; };
  const WorkerResult *drawn = first_of(h, 1, page0);
  ASSERT_NE(drawn, nullptr);
  EXPECT_LT(index_of(h, drawn), index_of(h, rendered));
  ASSERT_EQ(drawn->link_counts[0], 3);
  const LinkInfo *far = link_to(drawn, "#nameddest=far");
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->target_page, -1);
  EXPECT_FALSE(far->is_external);
  EXPECT_NE(link_to(drawn, "#nameddest=nowhere"), nullptr);
  const LinkInfo *explicit_page = link_to(drawn, nullptr);
  ASSERT_NE(explicit_page, nullptr);
  EXPECT_EQ(explicit_page->target_page, 3);

  // What a click on the link asks for meanwhile.
  WorkerRequest *ask = make_request(REQ_RESOLVE_DEST, 1);
  ask->destination = g_strdup(far->uri);
  h.push(ask);
  WorkerResult *asked = h.wait_for(RESULT_DEST_RESOLVED, 1);
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->dest_page, 35);

  const WorkerResult *targets = nullptr;
  ASSERT_TRUE(WAIT_UNTIL([&] {
    h.collect_posted();
    for (WorkerResult *r : h.results)
      if (r != drawn && page0(r))
        targets = r;
    return targets != nullptr;
  }));
  ASSERT_EQ(targets->link_counts[0], 3);
  EXPECT_EQ(targets->links[0][0].target_page, 35);
  EXPECT_EQ(targets->links[0][0].uri, nullptr);
  EXPECT_EQ(targets->links[0][1].target_page, 3);
  EXPECT_EQ(targets->links[0][2].target_page, -1);
  EXPECT_TRUE(std::isnan(targets->page_widths[0]));   // the size the tab has stands
}

TEST_F(OpenDocument, ALongerPdfIsAnsweredBeforeTheSizesOfItsLastPages)
{
  const int pages = 1200, known = 16;
  FixturePdf spec;
  spec.page_count = pages;
  spec.sizes.assign(pages, { 612, 792 });
  spec.sizes[5] = { 300, 400 };
  spec.sizes[known - 1] = { 420, 595 };
  spec.sizes[1100] = { 842, 595 };
  spec.sizes[pages - 1] = { 500, 500 };
  WorkerHarness h;
  WorkerResult *answer = h.open(1, fixture_write_pdf(dir, "longer.pdf", spec));
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(answer->page_count, pages);
  EXPECT_DOUBLE_EQ(answer->page_widths[5], 300);
  EXPECT_DOUBLE_EQ(answer->page_widths[known - 1], 420);
  for (int page : { known, 1100, pages - 1 }) {
    EXPECT_DOUBLE_EQ(answer->page_widths[page], 420) << page;
    EXPECT_DOUBLE_EQ(answer->page_heights[page], 595) << page;
  }
  // The rest, in order, each page once, after the answer.
  std::vector<std::pair<double, double>> later;
  ASSERT_TRUE(WAIT_UNTIL([&] {
    later.clear();
    for (WorkerResult *r : h.results)
      if (r->kind == RESULT_OPEN_PROGRESS && r->page_sizes) {
        EXPECT_EQ(r->page, known + (int)later.size());
        EXPECT_LT(index_of(h, answer), index_of(h, r));
        for (int i = 0; i < r->page_count; i++)
          later.push_back({ r->page_widths[i], r->page_heights[i] });
      }
    return (int)later.size() >= pages - known;
  }));
  ASSERT_EQ((int)later.size(), pages - known);
  for (int page = known; page < pages; page++)
    EXPECT_EQ(later[page - known], spec.sizes[page]) << page;
}

// Regroups a PDF's pages under nodes of ten, as typesetters write long
// documents; the pages of node `inherit` take their box from it, and node
// `cycle` (when not -1) lists the root of the tree among its kids.
void nest_page_tree(fz_context *ctx, pdf_document *doc, int inherit, int cycle)
{
  pdf_obj *root = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Pages));
  pdf_obj *kids = pdf_dict_get(ctx, root, PDF_NAME(Kids));
  int n = pdf_array_len(ctx, kids);
  pdf_obj *nodes = pdf_new_array(ctx, doc, n / 10 + 1);
  for (int first = 0; first < n; first += 10) {
    pdf_obj *node = pdf_add_new_dict(ctx, doc, 4);
    pdf_dict_put(ctx, node, PDF_NAME(Type), PDF_NAME(Pages));
    pdf_dict_put(ctx, node, PDF_NAME(Parent), root);
    pdf_obj *sub = pdf_dict_put_array(ctx, node, PDF_NAME(Kids), 11);
    if (first / 10 == cycle)
      pdf_array_push(ctx, sub, root);
    int count = 0;
    for (int k = first; k < n && k < first + 10; k++, count++) {
      pdf_obj *page = pdf_array_get(ctx, kids, k);
      pdf_array_push(ctx, sub, page);
      pdf_dict_put(ctx, page, PDF_NAME(Parent), node);
      if (first / 10 == inherit)
        pdf_dict_del(ctx, page, PDF_NAME(MediaBox));
    }
    if (first / 10 == inherit)
      pdf_dict_put_rect(ctx, node, PDF_NAME(MediaBox), fz_make_rect(0, 0, 300, 500));
    pdf_dict_put_int(ctx, node, PDF_NAME(Count), count);
    pdf_array_push(ctx, nodes, node);
    pdf_drop_obj(ctx, node);
  }
  pdf_dict_put_drop(ctx, root, PDF_NAME(Kids), nodes);
}

// The sizes of a long PDF are read from its page tree in the library's
// order of pages, boxes inherited from the tree's nodes; a tree that loops
// still opens, its pages before the loop told their sizes.
TEST_F(OpenDocument, ALongPdfsSizesFollowItsPageTree)
{
  const int pages = 100, known = 16;
  FixturePdf spec;
  spec.page_count = pages;
  spec.sizes.assign(pages, { 612, 792 });
  spec.sizes[3] = { 200, 250 };
  spec.sizes[70] = { 842, 595 };
  std::string nested = fixture_write_pdf(dir, "nested.pdf", spec);
  fixture_edit_pdf(nested, [](fz_context *ctx, pdf_document *doc) { nest_page_tree(ctx, doc, 8, -1); });
  std::string looped = fixture_write_pdf(dir, "looped.pdf", spec);
  fixture_edit_pdf(looped, [](fz_context *ctx, pdf_document *doc) { nest_page_tree(ctx, doc, -1, 5); });
  WorkerHarness h;
  auto all_told = [&](const WorkerResult *answer) {
    return WAIT_UNTIL([&] {
      int told = 0;
      for (WorkerResult *r : h.results)
        if (r->doc_id == answer->doc_id && r->page_sizes)
          told += r->page_count;
      return told == pages - known;
    });
  };

  WorkerResult *answer = h.open(1, nested);
  ASSERT_NE(answer, nullptr);
  ASSERT_TRUE(all_told(answer));
  for (int p = 0; p < pages; p++) {
    std::pair<double, double> expected = p >= 80 && p < 90 ? std::make_pair(300.0, 500.0) : spec.sizes[p];
    EXPECT_EQ(told_size(h, answer, p), expected) << p;
  }

  answer = h.open(2, looped);
  ASSERT_NE(answer, nullptr);
  ASSERT_TRUE(all_told(answer));
  for (int p = 0; p < 50; p++)
    EXPECT_EQ(told_size(h, answer, p), spec.sizes[p]) << p;
  WorkerRequest *render = make_request(REQ_RENDER, 2);
  render->page = pages - 1;
  render->scale = 0.25f;
  h.push(render);
  ASSERT_NE(h.wait_for(RESULT_RENDER_DONE, 2), nullptr);
}

TEST_F(OpenDocument, ClosingDuringTheWalkEndsIt)
{
  FixturePdf spec;
  spec.page_count = 1000;
  std::string path = fixture_write_pdf(dir, "long.pdf", spec);
  WorkerHarness h;
  WorkerResult *answer = open_doc(h, 3, path);
  ASSERT_NE(answer, nullptr);
  EXPECT_TRUE(answer->details_pending);
  // Closed as soon as every page is asked for, as a tab that closes does.
  worker_jobs_abandon_document(3);
  g_async_queue_lock(h.queue());
  WorkerRequest *all = make_request(REQ_OPEN, 3);
  all->describe_all = 1;
  g_async_queue_push_unlocked(h.queue(), all);
  g_async_queue_push_unlocked(h.queue(), make_request(REQ_CLOSE, 3));
  g_async_queue_push_unlocked(h.queue(), make_request(REQ_RESOLVE_DEST, 3));
  g_async_queue_unlock(h.queue());
  ASSERT_NE(h.wait_for(RESULT_DEST_RESOLVED, 3), nullptr);
  EXPECT_FALSE(is_open(3));
  for (WorkerResult *r : h.results)
    EXPECT_FALSE(r->doc_id == 3 && (r->details_end || r->page_details)) << "described after the close";
}

FixtureField radio_button(int page, const char *on_state)
{
  FixtureField f;
  f.page = page;
  f.kind = "radio";
  f.parent = "choice";
  f.on_state = on_state;
  f.value = "b";
  f.rect[0] = 100;
  f.rect[1] = 100;
  f.rect[2] = 120;
  f.rect[3] = 120;
  return f;
}

// What a form does spans its pages (a radio button turns off the others of
// its group, wherever they are): a long PDF's answer describes the pages of
// its form at once, the first 64 of them, and the others come right after it
// unasked. When a widget does not name its page, every page is described
// between requests from the start.
// The pages a form spans come unasked right after the answer, which waits
// for none of them.
// A stroke saved into a PDF whose pages are all one page object changes
// every page. The document read back is answered once its first pages are
// laid out and described again between requests, as at its first open: a
// request queued right behind the save is answered before that ends, and
// every page is told once, with the stroke.
TEST_F(OpenDocument, AReopenThatChangedEveryPageDescribesThemBetweenRequests)
{
  enum { SHARED = 1, OTHER = 2, PAGES = 3000 };
  std::string path = heavy_write_shared_pages(dir + "/shared.pdf", PAGES);
  FixturePdf other;
  other.page_count = 1;
  WorkerHarness h;
  ASSERT_NE(h.open(OTHER, fixture_write_pdf(dir, "other.pdf", other)), nullptr);
  WorkerResult *first = h.open(SHARED, path);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->error, nullptr) << first->error;
  ASSERT_EQ(first->page_count, PAGES);
  // Every page described, as for a tab that draws strokes.
  ASSERT_NE(describe_all(h, SHARED), nullptr);
  h.clear_results();

  SaveEdits edits;
  edits.stroke(PAGES / 2, SHAPE_FREEHAND, { 100, 300, 150, 320, 200, 300 });
  WorkerRequest *render = make_request(REQ_RENDER, OTHER);
  render->scale = 1.0f;
  h.push_together({ edits.request(REQ_SAVE_ANNOTATIONS, SHARED, path), render });
  WorkerResult *end = details_end(h, SHARED);
  ASSERT_NE(end, nullptr);
  const WorkerResult *answer = first_of(h, SHARED, [](const WorkerResult *r) {
    return r->kind == RESULT_OPEN_DONE && !r->details_end;
  });
  const WorkerResult *saved = first_of(h, SHARED, [](const WorkerResult *r) { return r->kind == RESULT_SAVE_DONE; });
  const WorkerResult *drawn = first_of(h, OTHER, [](const WorkerResult *r) { return r->kind == RESULT_RENDER_DONE; });
  ASSERT_NE(answer, nullptr);
  ASSERT_NE(saved, nullptr);
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(saved->error, nullptr) << saved->error;
  EXPECT_TRUE(saved->file_written);
  EXPECT_TRUE(answer->reopened);
  EXPECT_TRUE(answer->details_pending);
  EXPECT_EQ(answer->page_count, PAGES);
  EXPECT_LT(index_of(h, answer), index_of(h, saved));
  EXPECT_LT(index_of(h, drawn), index_of(h, end));
  int answers = 0;
  for (WorkerResult *r : h.results)
    answers += r->doc_id == SHARED && (r->kind == RESULT_SAVE_DONE || (r->kind == RESULT_OPEN_DONE && !r->details_end));
  EXPECT_EQ(answers, 2);
  std::vector<PageSource> told = page_sources(h, answer);
  for (int page : { 0, PAGES / 2, PAGES - 1 }) {
    SCOPED_TRACE(page);
    EXPECT_EQ(times_described(h, SHARED, page), 1);
    ASSERT_NE(told[page].result, answer);
    EXPECT_EQ(told[page].result->stroke_counts[told[page].slot], 1);
  }
}

TEST_F(OpenDocument, ALongPdfsFormPagesFollowItsAnswer)
{
  FixturePdf spec;
  spec.page_count = 100;
  FixtureField name = fixture_text_field(50, "name", 100, 200, 300, 220);
  spec.fields = { radio_button(10, "a"), name, radio_button(90, "b") };
  std::string located = fixture_write_pdf(dir, "form.pdf", spec);
  std::string unlocated = fixture_write_pdf(dir, "unlocated.pdf", spec);
  fixture_edit_pdf(unlocated, [](fz_context *ctx, pdf_document *doc) {
    pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 90), PDF_NAME(Annots));
    pdf_dict_del(ctx, pdf_array_get(ctx, annots, 0), PDF_NAME(P));
  });
  WorkerHarness h;
  // The form's pages described unasked after the answer, in order.
  auto unasked = [&](int doc_id, const WorkerResult *answer) {
    std::vector<int> pages;
    for (size_t i = index_of(h, answer); i < h.results.size(); i++)
      if (h.results[i]->doc_id == doc_id && h.results[i]->page_details && h.results[i]->widget_counts[0] == 1)
        pages.push_back(h.results[i]->page);
    return pages;
  };

  WorkerResult *r = open_doc(h, 1, located);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->details_pending);
  for (int p = 0; p < 100; p++)
    EXPECT_EQ(r->widget_counts[p], 0) << p;
  ASSERT_TRUE(WAIT_UNTIL([&] { return unasked(1, r).size() == 3; }));
  EXPECT_EQ(unasked(1, r), (std::vector<int>{ 10, 50, 90 }));
  const WorkerResult *page90 = first_of(h, 1, [](const WorkerResult *each) { return each->page_details && each->page == 90; });
  ASSERT_NE(page90, nullptr);
  EXPECT_EQ(page90->widgets[0][0].kind, WIDGET_RADIO_BUTTON);
  EXPECT_STREQ(page90->widgets[0][0].value, "b");

  // Described between requests without being asked: the end comes.
  r = open_doc(h, 2, unlocated);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->details_pending);
  EXPECT_EQ(r->widget_counts[10], 0);
  ASSERT_NE(details_end(h, 2), nullptr);
  std::vector<PageSource> sources = page_sources(h, r);
  for (int page : { 10, 90 }) {
    EXPECT_NE(sources[page].result, r) << page;
    EXPECT_EQ(sources[page].result->widget_counts[sources[page].slot], 1) << page;
  }

  FixturePdf big;
  big.page_count = 100;
  for (int p = 0; p < 70; p++) {
    name.page = p;
    name.name = "name" + std::to_string(p);
    big.fields.push_back(name);
  }
  r = open_doc(h, 3, fixture_write_pdf(dir, "big-form.pdf", big));
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->details_pending);
  ASSERT_TRUE(WAIT_UNTIL([&] { return unasked(3, r).size() == 70; }));
  for (int p = 0; p < 70; p++)
    EXPECT_EQ(unasked(3, r)[p], p);
}

TEST_F(OpenDocument, LinksOfEveryActionKindMatchTheirRectangles)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.named_dests = { { "chap2", 1 } };
  auto at = [](int slot) { return std::vector<double>{ 10.0 + 40 * slot, 100, 40.0 + 40 * slot, 120 }; };
  struct Expected {
    int slot;               // rectangle: at(slot)
    int action;
    const char *action_name;
    int is_external;
    const char *uri;
    int target_page;
    const char *file;
    const char *named_dest;
    int new_window;
  };
  struct Case {
    std::string uri, entries;
    int slot;
  } links[] = {
    { "https://example.com/a", "", 0 },
    { "#page=3", "", 1 },
    { "", "/Dest (chap2)", 2 },
    { "", "/A << /S /GoToR /F (other.pdf) /D (intro) /NewWindow true >>", 3 },
    { "", "/A << /S /Launch /F << /Type /Filespec /UF (report.pdf) /F (old.pdf) >> >>", 4 },
    { "", "/A << /S /Named /N /NextPage >>", 5 },
    { "", "/AA << /U << /S /URI /URI (https://example.com/up) >> >>", 6 },
    // Two links on the same rectangle pair up with their annotations in order.
    { "", "/A << /S /GoToR /F << /F (twin.pdf) >> /D [2 /Fit] >>", 7 },
    { "https://example.com/twin", "", 7 },
    // The library gives no link of its own for these.
    { "", "/A << /S /Launch /Win << /F (notepad.exe) >> /NewWindow true >>", 8 },
    { "", "/A << /S /SubmitForm /F (https://example.com/submit) >>", 9 },
    { "", "/A << /S /ResetForm >>", 10 },
    { "", "/A << /S /JavaScript /JS (app.alert\\(1\\)) >>", 11 },
    { "", "/A << /S /GoToE /T << /R /C /N (att) >> >>", 12 },
    { "", "/A << /S /Named /N /Print >>", 13 },
    { "", "", 14 },   // no action at all: left out
  };
  for (const Case &c : links) {
    FixtureLink link{ 0, {}, c.uri, c.entries };
    std::vector<double> r = at(c.slot);
    std::copy(r.begin(), r.end(), link.rect);
    spec.links.push_back(link);
  }
  const Expected expected[] = {
    { 0, ACTION_URI, "URI", 1, "https://example.com/a", -1, NULL, NULL, 0 },
    { 1, ACTION_GOTO, "GoTo", 0, NULL, 2, NULL, NULL, 0 },
    { 2, ACTION_GOTO, "Dest", 0, NULL, 1, NULL, NULL, 0 },
    { 3, ACTION_GOTO_REMOTE, "GoToR", 1, "file:other.pdf#nameddest=intro", -1, "other.pdf",
      "#nameddest=intro", 1 },
    { 4, ACTION_LAUNCH, "Launch", 1, "file:report.pdf#page=1", -1, "report.pdf", NULL, 0 },
    { 5, ACTION_NAMED, "Named", 0, NULL, 1, NULL, NULL, 0 },
    { 6, ACTION_URI, "URI", 1, "https://example.com/up", -1, NULL, NULL, 0 },
    { 7, ACTION_GOTO_REMOTE, "GoToR", 1, "file:twin.pdf#page=3&view=Fit", -1, "twin.pdf",
      "#page=3&view=Fit", 0 },
    { 7, ACTION_URI, "URI", 1, "https://example.com/twin", -1, NULL, NULL, 0 },
    { 8, ACTION_LAUNCH, "Launch", 0, NULL, -1, "notepad.exe", NULL, 1 },
    { 9, ACTION_SUBMIT_FORM, "SubmitForm", 0, NULL, -1, NULL, NULL, 0 },
    { 10, ACTION_RESET_FORM, "ResetForm", 0, NULL, -1, NULL, NULL, 0 },
    { 11, ACTION_OTHER, "JavaScript", 0, NULL, -1, NULL, NULL, 0 },
    { 12, ACTION_GOTO_EMBEDDED, "GoToE", 0, NULL, -1, NULL, NULL, 0 },
    { 13, ACTION_NAMED, "Named", 0, NULL, -1, NULL, NULL, 0 },
  };
  std::string path = fixture_write_pdf(dir, "links.pdf", spec);
  WorkerHarness h;
  WorkerResult *r = open_doc(h, 40, path);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  ASSERT_EQ(r->page_count, 3);
  EXPECT_EQ(r->links[1], nullptr);
  EXPECT_EQ(r->link_counts[1], 0);
  ASSERT_EQ(r->link_counts[0], (int)G_N_ELEMENTS(expected));
  for (int i = 0; i < r->link_counts[0]; i++) {
    const LinkInfo &l = r->links[0][i];
    const Expected &e = expected[i];
    SCOPED_TRACE("link " + std::to_string(i));
    std::vector<double> rect = at(e.slot);
    for (int k = 0; k < 4; k++)
      EXPECT_NEAR(l.rect[k], rect[k], 0.01);
    EXPECT_EQ(l.action, e.action);
    EXPECT_STREQ(l.action_name, e.action_name);
    EXPECT_EQ(l.is_external, e.is_external);
    EXPECT_STREQ(l.uri, e.uri);
    EXPECT_EQ(l.target_page, e.target_page);
    EXPECT_STREQ(l.file, e.file);
    EXPECT_STREQ(l.named_dest, e.named_dest);
    EXPECT_EQ(l.new_window, e.new_window);
  }
  // The named destination's top (700 up from the bottom) in page points.
  EXPECT_NEAR(r->links[0][2].target_y, 792 - 700, 0.01);
}

// Counts the entries of a converted tree and its depth (1 for one level).
void measure(OutlineEntry **entries, int count, int level, int *total, int *depth)
{
  *depth = MAX(*depth, count > 0 ? level + 1 : 0);
  for (int i = 0; i < count; i++) {
    (*total)++;
    measure(entries[i]->children, entries[i]->child_count, level + 1, total, depth);
  }
}

TEST_F(OpenDocument, OutlineEntries)
{
  FixturePdf spec;
  spec.page_count = 3;
  FixtureOutline child{ "Section 2.1", "#page=3", {}, false };
  spec.outline = {
    { "Chapter 1", "#page=1", {}, false },
    { "Chapter 2", "#page=2", { child }, true },
    { "", "#page=3", {}, false },
    { "Web", "https://example.com/", {}, false },
  };
  std::string path = fixture_write_pdf(dir, "outline.pdf", spec);
  WorkerHarness h;
  WorkerResult *r = open_doc(h, 50, path);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr);
  ASSERT_EQ(r->outline_count, 4);
  OutlineEntry **o = r->outline;
  EXPECT_STREQ(o[0]->title, "Chapter 1");
  EXPECT_EQ(o[0]->page, 0);
  EXPECT_EQ(o[0]->children, nullptr);
  EXPECT_EQ(o[0]->child_count, 0);
  EXPECT_STREQ(o[1]->title, "Chapter 2");
  EXPECT_EQ(o[1]->page, 1);
  EXPECT_EQ(o[1]->open, 1);
  ASSERT_EQ(o[1]->child_count, 1);
  EXPECT_STREQ(o[1]->children[0]->title, "Section 2.1");
  EXPECT_EQ(o[1]->children[0]->page, 2);
  EXPECT_STREQ(o[2]->title, "(untitled)");
  EXPECT_EQ(o[2]->page, 2);
  EXPECT_STREQ(o[3]->title, "Web");
  EXPECT_EQ(o[3]->is_external, 1);
  EXPECT_STREQ(o[3]->uri, "https://example.com/");
  EXPECT_EQ(o[3]->page, -1);
}

TEST_F(OpenDocument, OutlineKeepsTheFirstEntriesAndLevelsWithinTheLimits)
{
  // A chain 70 levels deep, then 300 chapters of 99 sections each (30,070 entries).
  FixtureOutline chain{ "level 69", "", {}, false };
  for (int level = 68; level >= 0; level--)
    chain = FixtureOutline{ "level " + std::to_string(level), "", { chain }, false };
  std::vector<FixtureOutline> outline = { chain };
  for (int c = 0; c < 300; c++) {
    FixtureOutline chapter{ "chapter " + std::to_string(c), "", {}, false };
    for (int s = 0; s < 99; s++)
      chapter.children.push_back({ "section " + std::to_string(c) + "." + std::to_string(s), "", {}, false });
    outline.push_back(chapter);
  }
  std::string path = fixture_write_outline_pdf(dir, "big-outline.pdf", outline);
  WorkerHarness h;
  WorkerResult *r = open_doc(h, 51, path);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr);

  // The chain keeps the top level and 64 below it: 65 entries.
  int chain_total = 0, chain_depth = 0;
  measure(r->outline, 1, 0, &chain_total, &chain_depth);
  EXPECT_EQ(chain_depth, 65);
  EXPECT_EQ(chain_total, 65);
  EXPECT_EQ(r->outline[0]->page, 0);

  // 20,000 in document order: 65 + 199 whole chapters + chapter 199 with 34 sections.
  int total = 0, depth = 0;
  measure(r->outline, r->outline_count, 0, &total, &depth);
  EXPECT_EQ(total, 20000);
  ASSERT_EQ(r->outline_count, 1 + 200);
  OutlineEntry *last = r->outline[200];
  EXPECT_STREQ(last->title, "chapter 199");
  ASSERT_EQ(last->child_count, 34);
  EXPECT_STREQ(last->children[33]->title, "section 199.33");
}

TEST_F(OpenDocument, NamedAndExplicitDestinations)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.named_dests = { { "chapter2", 1 }, { "2", 0 }, { "two words", 2 } };
  std::string path = fixture_write_pdf(dir, "dests.pdf", spec);
  struct Case {
    const char *text;
    int page;
    double y, zoom;
  } cases[] = {
    { "chapter2", 1, 92, 0 },                      // a bare name is a name
    { "2", 0, 92, 0 },                             // even when it looks like a page number
    { "two words", 2, 92, 0 },
    { "nameddest=chapter2", 1, 92, 0 },
    { "#nameddest=chapter2", 1, 92, 0 },
    { "other.pdf#nameddest=chapter2", 1, 92, 0 },
    { "#page=3&zoom=200,0,700", 2, 92, 2 },        // explicit y counts from the bottom
    { "#page=2&zoom=100,0,700", 1, 92, 0 },        // 100 % asks for no zoom
    { "#page=2", 1, 0, 0 },
    { "#page=9", -1, 0, 0 },                       // beyond the last page
    { "missing", -1, 0, 0 },
    { "", -1, 0, 0 },
  };
  WorkerHarness h;
  WorkerResult *opened = open_doc(h, 60, path, { NULL, "chapter2" });
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(opened->error, nullptr);
  EXPECT_EQ(opened->dest_page, 1);
  EXPECT_NEAR(opened->dest_y, 92, 0.01);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    WorkerResult *r = resolve(h, 60, c.text);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->dest_page, c.page);
    if (c.page >= 0) {
      EXPECT_NEAR(r->dest_y, c.y, 0.01);
      EXPECT_DOUBLE_EQ(r->dest_zoom, c.zoom);
    }
  }
  // A document that is not open resolves nothing.
  WorkerResult *r = resolve(h, 61, "chapter2");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->dest_page, -1);
  EXPECT_EQ(r->error, nullptr);
}

TEST_F(OpenDocument, CloseAndReleaseForgetTheDocument)
{
  FixturePdf spec;
  spec.named_dests = { { "here", 0 } };
  std::string path = fixture_write_pdf(dir, "close.pdf", spec);
  WorkerHarness h;
  ASSERT_NE(open_doc(h, 70, path), nullptr);
  ASSERT_NE(open_doc(h, 71, path), nullptr);
  h.clear_results();
  h.push(make_request(REQ_CLOSE, 999));          // never opened: nothing happens
  h.push(make_request(REQ_CLOSE, 70));
  h.push(make_request(REQ_RELEASE_SOURCE, 71));
  h.push(make_request(REQ_CLOSE, 70));           // twice
  WorkerResult *r = resolve(h, 70, "here");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->dest_page, -1);
  EXPECT_EQ(h.results.size(), 1u);               // only the resolve posted anything
  EXPECT_FALSE(is_open(70));
  EXPECT_FALSE(is_open(71));
}

// Random bytes that stay the same from run to run.
std::string noise(size_t n)
{
  std::string s(n, '\0');
  guint32 x = 12345;
  for (char &c : s) {
    x = x * 1103515245u + 12345u;
    c = (char)(x >> 16);
  }
  return s;
}

TEST_F(OpenDocument, BadInputsGiveAClearError)
{
  FixturePdf spec;
  spec.page_count = 4;
  spec.text = "A page with enough text to make the file longer";
  std::string pdf = fixture_read_file(fixture_write_pdf(dir, "whole.pdf", spec));
  std::string epub = fixture_read_file(fixture_write_epub(dir, "whole.epub", 3));
  std::string fifo = dir + "/pipe.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  g_mkdir((dir + "/folder.pdf").c_str(), 0700);
  struct Case {
    std::string path;
    const char *message;   // NULL: the library's own message
  } cases[] = {
    { fixture_write_bytes(dir, "damaged.pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n" + noise(2000)), NULL },
    { fixture_write_bytes(dir, "truncated.pdf", pdf.substr(0, pdf.size() / 2)), NULL },
    { fixture_write_bytes(dir, "truncated.epub", epub.substr(0, epub.size() / 2)), NULL },
    { fixture_write_bytes(dir, "noise.bin", noise(3000)), NULL },
    { fixture_write_bytes(dir, "noise.pdf", noise(3000)), NULL },
    { fixture_write_bytes(dir, "empty.pdf", ""), "the file is empty" },
    { dir + "/folder.pdf", "Is a directory" },
    { dir + "/missing.pdf", "No such file or directory" },
    { fifo, "not a regular file" },
  };
  WorkerHarness h;
  int id = 80;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<int> progress;
    WorkerResult *r = open_doc(h, id, c.path, {}, &progress);
    ASSERT_NE(r, nullptr) << "no result: the open hung";
    ASSERT_NE(r->error, nullptr);
    EXPECT_GT(strlen(r->error), 3u);
    if (c.message) {
      EXPECT_STREQ(r->error, c.message);
    }
    EXPECT_EQ(r->needs_password, 0);
    expect_nothing_of_use(r);
    EXPECT_TRUE(progress.empty());
    EXPECT_FALSE(is_open(id));
    id++;
  }
}

TEST_F(OpenDocument, UnreadableFileGivesPermissionDenied)
{
  std::string path = fixture_write_pdf(dir, "private.pdf", FixturePdf());
  ASSERT_EQ(g_chmod(path.c_str(), 0), 0);
  ASSERT_EQ(g_chmod(dir.c_str(), 0755), 0);
  // The superuser reads every file, so as root the worker thread is started
  // from a thread whose file-system identity is an ordinary user's; the
  // worker inherits it and is refused like any user would be.
  std::unique_ptr<WorkerHarness> h;
  std::thread starter([&] {
    if (geteuid() == 0) {
      setfsgid(65534);
      setfsuid(65534);
      ASSERT_EQ(setfsuid(-1), 65534);
    }
    h.reset(new WorkerHarness());
  });
  starter.join();
  ASSERT_TRUE(h);
  WorkerResult *r = open_doc(*h, 90, path);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "Permission denied");
  expect_nothing_of_use(r);
  EXPECT_FALSE(is_open(90));
}

TEST_F(OpenDocument, ScriptsRunOnlyWhenAllowed)
{
  FixturePdf spec;
  spec.page_count = 2;
  std::string path = fixture_write_pdf(dir, "form.pdf", spec);
  std::string epub = fixture_write_epub(dir, "book.epub", 1);
  WorkerHarness h;
  ASSERT_NE(open_doc(h, 100, path, { NULL, NULL, 0 }), nullptr);
  ASSERT_NE(open_doc(h, 101, path, { NULL, NULL, 1 }), nullptr);
  WorkerResult *book = open_doc(h, 102, epub, { NULL, NULL, 1 });
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->error, nullptr);
  EXPECT_FALSE(scripts_enabled(100));
  EXPECT_TRUE(scripts_enabled(101));

  // A reopen after a save keeps the engine as the dropped document had it.
  // The worker is idle, so the reopen runs here as the save handler would.
  for (int id : { 100, 101 }) {
    h.clear_results();
    worker_reopen_document(id, path.c_str(), worker_find_document(id));
    WorkerResult *r = h.wait_for(RESULT_OPEN_DONE, id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->reopened, 1);
    EXPECT_EQ(r->page_count, 2);
    EXPECT_EQ(scripts_enabled(id), id == 101);
  }
}

// A save reads the file again: a protected document opens with the password
// it was opened with, which is forgotten when the document closes.
TEST_F(OpenDocument, ReopenOfAProtectedDocumentUsesItsPassword)
{
  FixturePdf spec;
  spec.user_password = "secret";
  std::string path = fixture_write_pdf(dir, "locked.pdf", spec);
  WorkerHarness h;
  WorkerResult *r = open_doc(h, 110, path, { "secret" });
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->page_count, 1);
  h.clear_results();
  worker_reopen_document(110, path.c_str(), worker_find_document(110));
  r = h.wait_for(RESULT_OPEN_DONE, 110);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->reopened, 1);
  EXPECT_EQ(r->needs_password, 0);
  EXPECT_EQ(r->page_count, 1);
  EXPECT_TRUE(is_open(110));
  EXPECT_STREQ(worker_document_file(110), path.c_str());

  h.push(make_request(REQ_CLOSE, 110));
  h.push(make_request(REQ_METADATA, 110));   // answered once the close is done
  ASSERT_NE(h.wait_for(RESULT_METADATA_DONE, 110), nullptr);
  EXPECT_FALSE(is_open(110));
  EXPECT_EQ(worker_document_file(110), nullptr);
}

}  // namespace
