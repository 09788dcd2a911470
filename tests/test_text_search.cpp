// SEARCH through the worker's queue on a generated PDF: the library's search
// for plain text, the program's own search for the options, and how hits,
// progress and errors are posted.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "hostile_fixtures.h"
#include "worker/text_search.h"
#include "worker/worker_jobs.h"
#include "worker_harness.h"

namespace {

enum { DOC = 7 };

struct Rect {
  double x0, y0, x1, y1;
};

struct Search {
  std::map<int, std::vector<Rect>> hits;   // page -> hits in the order posted
  std::vector<int> progress;
  int total = -1;
  std::string error;
  bool finished = false;
  int count() const
  {
    int n = 0;
    for (const auto &page : hits)
      n += (int)page.second.size();
    return n;
  }
};

class TextSearch : public testing::Test {
protected:
  static std::vector<std::string> many_lines()
  {
    std::vector<std::string> lines;
    for (int i = 0; i < 20; i++)
      lines.push_back("ab ab ab ab ab ab ab ab ab ab");
    return lines;
  }

  void SetUp() override
  {
    dir = fixture_temp_dir();
    FixturePdf spec;
    spec.page_count = 3;
    spec.page_lines = {
      {
        "Foo foo FOO",
        "art party art_2 (art) \xC3\xA9" "art",
        "the quick brown",
        "fox jumps over",
        "caf\xC3\xA9 \xC3\xBC" "ber na\xC3\xAFve",
      },
      { "nothing to see" },
      many_lines(),   // 200 times "ab"
    };
    std::string path = fixture_write_pdf(dir, "text.pdf", spec);
    WorkerResult *opened = h.open(DOC, path);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->error, nullptr) << opened->error;
  }
  void TearDown() override { fixture_remove_dir(dir); }

  Search search(const char *pattern, int case_sensitive, int regex, int whole_word)
  {
    static int next_id = 100;
    int id = ++next_id;
    h.clear_results();
    WorkerRequest *req = make_request(REQ_SEARCH, DOC);
    req->pattern = g_strdup(pattern);
    req->search_id = id;
    req->case_sensitive = case_sensitive;
    req->regex = regex;
    req->whole_word = whole_word;
    h.push(req);
    Search s;
    bool done = wait_for_event("the search's end", [&] {
      for (WorkerResult *r : h.results)
        if (r->kind == RESULT_SEARCH_HITS && r->page == -1)
          return true;
      return false;
    });
    if (!done)
      return s;
    for (WorkerResult *r : h.results) {
      EXPECT_EQ(r->search_id, id);
      EXPECT_EQ(r->doc_id, DOC);
      if (r->kind == RESULT_SEARCH_PROGRESS) {
        s.progress.push_back(r->progress_percent);
        EXPECT_EQ(r->pages_total, 3);
      } else if (r->kind == RESULT_SEARCH_HITS && r->page >= 0) {
        EXPECT_EQ(s.hits.count(r->page), 0u) << "page " << r->page << " posted twice";
        for (int i = 0; i < r->hit_count; i++)
          s.hits[r->page].push_back({ r->hits[4 * i], r->hits[4 * i + 1], r->hits[4 * i + 2], r->hits[4 * i + 3] });
      } else if (r->kind == RESULT_SEARCH_HITS) {
        EXPECT_FALSE(s.finished) << "two final results";
        s.finished = true;
        s.total = r->hit_total;
        s.error = r->error ? r->error : "";
      }
    }
    return s;
  }

  std::string dir;
  WorkerHarness h;
};

// Hits per page 0 for each option set; page 1 never has any.
TEST_F(TextSearch, OptionsDecideWhatMatches)
{
  struct Case {
    const char *pattern;
    int case_sensitive, regex, whole_word;
    int expected;
  } cases[] = {
    { "foo", 0, 0, 0, 3 },        // the library's search ignores case
    { "Foo", 1, 0, 0, 1 },        // exact substring search
    { "foo", 1, 0, 0, 1 },
    { "f.o", 0, 1, 0, 1 },        // a regular expression always minds case
    { "FOO|Foo", 0, 1, 0, 2 },
    { "art", 0, 0, 0, 5 },        // art, pArty, art_2, (art), éart
    { "art", 0, 0, 1, 2 },        // not party, art_2 or éart
    { "ART", 0, 0, 1, 2 },        // whole word alone stays caseless
    { "ART", 1, 0, 1, 0 },
    { "na", 0, 0, 1, 0 },         // "ï" is a letter: naïve is one word
    { "na\xC3\xAFve", 0, 0, 1, 1 },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern + std::string(" case=") + std::to_string(c.case_sensitive) +
                 " regex=" + std::to_string(c.regex) + " word=" + std::to_string(c.whole_word));
    Search s = search(c.pattern, c.case_sensitive, c.regex, c.whole_word);
    ASSERT_TRUE(s.finished);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.hits[0].size(), (size_t)c.expected);
    EXPECT_EQ(s.hits.count(1), 0u);
    EXPECT_EQ(s.total, s.count());
    for (const auto &page : s.hits)
      for (const Rect &r : page.second) {
        EXPECT_LT(r.x0, r.x1);
        EXPECT_LT(r.y0, r.y1);
      }
  }
}

TEST_F(TextSearch, HitsLieOnTheirWordsInReadingOrder)
{
  // The library's rectangles are the reference for the program's own search:
  // every option set must box the same characters, also after non-ASCII text.
  struct Case {
    const char *pattern;
    int line;
  } cases[] = { { "party", 1 }, { "\xC3\xBC" "ber", 4 }, { "na\xC3\xAFve", 4 } };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    Search library = search(c.pattern, 0, 0, 0);
    ASSERT_EQ(library.hits[0].size(), 1u);
    Rect ref = library.hits[0][0];
    // Line n of the page starts 60 + 16 n points below the top (12 pt text).
    EXPECT_GT(ref.y1, 60 + 16 * c.line - 12);
    EXPECT_LT(ref.y0, 60 + 16 * c.line + 4);
    for (int options : { 1, 2, 3 }) {
      int cs = options & 1, ww = options >> 1;
      Search own = search(c.pattern, cs, 0, ww);
      ASSERT_EQ(own.hits[0].size(), 1u) << "case=" << cs << " word=" << ww;
      Rect r = own.hits[0][0];
      EXPECT_NEAR(r.x0, ref.x0, 0.5);
      EXPECT_NEAR(r.x1, ref.x1, 0.5);
      EXPECT_NEAR(r.y0, ref.y0, 0.5);
      EXPECT_NEAR(r.y1, ref.y1, 0.5);
    }
  }
  Search art = search("art", 0, 0, 1);
  ASSERT_EQ(art.hits[0].size(), 2u);
  EXPECT_LT(art.hits[0][0].x1, art.hits[0][1].x0);   // left to right
}

TEST_F(TextSearch, PhraseAcrossALineBreak)
{
  Search brown = search("brown", 1, 0, 0);
  Search fox = search("fox", 1, 0, 0);
  ASSERT_EQ(brown.hits[0].size(), 1u);
  ASSERT_EQ(fox.hits[0].size(), 1u);
  for (int regex : { 0, 1 }) {
    Search phrase = search("brown fox", 1, regex, 0);
    ASSERT_EQ(phrase.hits[0].size(), 1u) << "regex=" << regex;
    Rect r = phrase.hits[0][0];
    // One box over both words: from the first line down to the second.
    EXPECT_NEAR(r.y0, brown.hits[0][0].y0, 0.5);
    EXPECT_NEAR(r.y1, fox.hits[0][0].y1, 0.5);
    EXPECT_LE(r.x0, fox.hits[0][0].x0 + 0.5);
    EXPECT_GE(r.x1, brown.hits[0][0].x1 - 0.5);
  }
  EXPECT_EQ(search("brownfox", 1, 0, 0).count(), 0);
}

TEST_F(TextSearch, AtMost128HitsPerPage)
{
  for (int case_sensitive : { 0, 1 }) {
    Search s = search("ab", case_sensitive, 0, 0);
    ASSERT_TRUE(s.finished);
    EXPECT_EQ(s.hits[2].size(), 128u) << "case=" << case_sensitive;
    EXPECT_EQ(s.total, 128);
  }
  Search regex = search("a(b)", 0, 1, 0);
  EXPECT_EQ(regex.hits[2].size(), 128u);
}

TEST_F(TextSearch, ProgressOncePerPercentStepAndTheEnd)
{
  Search s = search("nothing", 0, 0, 0);
  ASSERT_TRUE(s.finished);
  EXPECT_EQ(s.progress, (std::vector<int>{ 33, 66, 100 }));
  ASSERT_EQ(s.hits.size(), 1u);
  EXPECT_EQ(s.hits.count(1), 1u);
  EXPECT_EQ(s.total, 1);
  // The final result comes last.
  EXPECT_EQ(h.results.back()->kind, RESULT_SEARCH_HITS);
  EXPECT_EQ(h.results.back()->page, -1);
}

TEST_F(TextSearch, InvalidRegularExpressionEndsAtOnce)
{
  Search s = search("(", 0, 1, 0);
  ASSERT_TRUE(s.finished);
  const std::string prefix = "invalid regular expression: ";
  ASSERT_EQ(s.error.compare(0, prefix.size(), prefix), 0) << s.error;
  EXPECT_GT(s.error.size(), prefix.size() + 1);   // the compiler's message follows
  EXPECT_EQ(s.count(), 0);
  EXPECT_TRUE(s.progress.empty());
  EXPECT_EQ(h.results.size(), 1u);
  // Whole word escapes the text, so "(" is just a character there.
  EXPECT_EQ(search("(", 0, 0, 1).error, "");
}

TEST_F(TextSearch, DocumentNotOpenEndsWithItsReason)
{
  h.clear_results();
  WorkerRequest *req = make_request(REQ_SEARCH, DOC + 1);
  req->pattern = g_strdup("foo");
  req->search_id = 1;
  h.push(req);
  WorkerResult *end = h.wait_for(RESULT_SEARCH_HITS, DOC + 1);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->page, -1);
  EXPECT_EQ(end->search_id, 1);
  EXPECT_STREQ(end->error, "The document is no longer open");
}

// A long search goes in steps at the tail of the queue: what is queued
// behind it is answered before its end, and a newer search or the tab's
// closing ends it, each search with exactly one end.
class LongSearch : public testing::Test {
protected:
  enum { PAGES = 6 * SEARCH_STEP_PAGES };

  void SetUp() override
  {
    dir = fixture_temp_dir();
    FixturePdf spec;
    spec.page_count = PAGES;
    for (int i = 0; i < PAGES; i++)
      spec.page_lines.push_back({ "needle in the hay", "hay and needle" });
    WorkerResult *opened = h.open(DOC, fixture_write_pdf(dir, "long.pdf", spec));
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->error, nullptr) << opened->error;
    h.clear_results();
  }
  void TearDown() override { fixture_remove_dir(dir); }

  static WorkerRequest *search(int search_id, int work_id)
  {
    WorkerRequest *req = make_request(REQ_SEARCH, DOC);
    req->pattern = g_strdup("needle");
    req->search_id = search_id;
    req->work_id = work_id;
    return req;
  }
  // Index in h.results of the end of a search, -1 while it has none; two
  // ends fail the test.
  int end_of(int search_id)
  {
    int found = -1;
    for (size_t i = 0; i < h.results.size(); i++) {
      WorkerResult *r = h.results[i];
      if (r->kind == RESULT_SEARCH_HITS && r->page == -1 && r->search_id == search_id) {
        EXPECT_EQ(found, -1) << "two ends of search " << search_id;
        found = (int)i;
      }
    }
    return found;
  }
  int hit_pages(int search_id)
  {
    int n = 0;
    for (WorkerResult *r : h.results)
      n += r->kind == RESULT_SEARCH_HITS && r->page >= 0 && r->search_id == search_id;
    return n;
  }

  std::string dir;
  WorkerHarness h;
};

TEST_F(LongSearch, RequestsQueuedBehindItAreAnsweredBeforeItsEnd)
{
  WorkerRequest *render = make_request(REQ_RENDER, DOC);
  render->page = PAGES - 1;
  render->scale = 1.0f;
  WorkerRequest *rects = make_request(REQ_TEXT_RECTS, DOC);
  rects->page = 0;
  h.push_together({ search(1, worker_jobs_new_work_id()), render, rects });
  ASSERT_TRUE(WAIT_UNTIL([&] { return end_of(1) >= 0; }));
  int end = end_of(1);
  int render_at = -1, rects_at = -1;
  for (size_t i = 0; i < h.results.size(); i++) {
    if (h.results[i]->kind == RESULT_RENDER_DONE)
      render_at = (int)i;
    if (h.results[i]->kind == RESULT_TEXT_RECTS_DONE)
      rects_at = (int)i;
  }
  ASSERT_GE(render_at, 0);
  ASSERT_GE(rects_at, 0);
  EXPECT_LT(render_at, end);
  EXPECT_LT(rects_at, end);
  // Both came after the first step, and the search still found every page.
  EXPECT_EQ(hit_pages(1), PAGES);
  EXPECT_EQ(h.results[end]->hit_total, 2 * PAGES);
  EXPECT_FALSE(h.results[end]->cancelled);
}

TEST_F(LongSearch, ANewerSearchOrTheClosedTabEndsIt)
{
  // A render of a page that never ends holds the worker after the first
  // step of a search, until its own tab closes.
  worker_set_time_budget(10 * 60 * 1000);
  std::string endless = fixture_write_hostile(dir, Hostile::EndlessPage);
  auto blocker = [&](int doc_id) {
    WorkerRequest *open = make_request(REQ_OPEN, doc_id);
    open->path = g_strdup(endless.c_str());
    h.push(open);
    EXPECT_NE(h.wait_for(RESULT_OPEN_DONE, doc_id), nullptr);
    WorkerRequest *render = make_request(REQ_RENDER, doc_id);
    render->page = 11;
    render->scale = 1.0f;
    return render;
  };

  // The tab starts a second search while the first waits for its next step.
  int first_work = worker_jobs_new_work_id();
  h.push_together({ search(1, first_work), blocker(20) });
  ASSERT_TRUE(WAIT_UNTIL([&] { return hit_pages(1) > 0; }));
  worker_jobs_cancel_work(first_work);
  h.push(search(2, worker_jobs_new_work_id()));
  worker_jobs_abandon_document(20);
  ASSERT_TRUE(WAIT_UNTIL([&] { return end_of(2) >= 0; }));
  ASSERT_GE(end_of(1), 0);
  EXPECT_LT(end_of(1), end_of(2));
  EXPECT_TRUE(h.results[end_of(1)]->cancelled);
  EXPECT_LT(hit_pages(1), (int)PAGES);
  EXPECT_EQ(hit_pages(2), (int)PAGES);
  EXPECT_FALSE(h.results[end_of(2)]->cancelled);

  // The tab closes while a search waits for its next step: it ends, and a
  // search that reaches the worker after the document is gone says so.
  h.push_together({ search(3, worker_jobs_new_work_id()), blocker(21) });
  ASSERT_TRUE(WAIT_UNTIL([&] { return hit_pages(3) > 0; }));
  worker_jobs_abandon_document(DOC);
  h.push_together({ make_request(REQ_CLOSE, DOC), search(4, 0) });
  worker_jobs_abandon_document(21);
  ASSERT_TRUE(WAIT_UNTIL([&] { return end_of(3) >= 0 && end_of(4) >= 0; }));
  // Ended by the closing, or found its document gone when the CLOSE came
  // first: early either way.
  WorkerResult *third = h.results[end_of(3)];
  EXPECT_TRUE(third->cancelled || g_strcmp0(third->error, "The document is no longer open") == 0);
  EXPECT_LT(hit_pages(3), (int)PAGES);
  EXPECT_STREQ(h.results[end_of(4)]->error, "The document is no longer open");
  worker_set_time_budget(0);
}

}  // namespace
