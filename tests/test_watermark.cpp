// The watermark: the page-range matcher, the tiling shared by the preview
// and the writer, the tab's pending watermark with undo, and what a save
// writes into the pages, read back from the saved file.
#include <gtest/gtest.h>

#include <math.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "annot/annot_undo.h"
#include "annot/watermark.h"
#include "annot_tab.h"
#include "fixtures.h"
#include "save_helpers.h"
#include "worker/annot/watermark_tiling.h"
#include "worker_harness.h"

namespace {

// The spec keeps the caller's text pointer rather than a copy, so the string must outlive it. The
// colour is always grey 0.5 at opacity 0.3 with font "Helv", and scope and ranges are left zeroed
// for callers to set.
WatermarkSpec spec_of(const char *text, double size = 48, int tiled = 0, int density = 1, double rotation = 0)
{
  WatermarkSpec s = {};
  s.text = (char *)text;
  g_strlcpy(s.font, "Helv", sizeof s.font);
  s.size = size;
  s.r = s.g = s.b = 0.5;
  s.opacity = 0.3;
  s.rotation = rotation;
  s.tiled = tiled;
  s.density = density;
  return s;
}

TEST(PageRanges, MatchesTheListedPagesOnly)
{
  // Expected matches: a reversed range like "9-7" still covers 7..9, and trailing junk after a
  // number ("5x") is ignored. A range with a missing end matches nothing. An overflowing lone
  // number matches nothing, but an overflowing range end runs on to page 12. A bad item does not
  // stop the items after it.
  const struct {
    const char *text;
    std::vector<int> pages;   // of 1..12 that match
  } cases[] = {
    { "1-3, 5 ,8-9", { 1, 2, 3, 5, 8, 9 } },
    { "9-7", { 7, 8, 9 } },
    { "4", { 4 } },
    { "5x", { 5 } },
    { " 2 - 4 ", { 2, 3, 4 } },
    { ",,11,", { 11 } },
    { "-3", {} },
    { "4-", {} },
    { "abc", {} },
    { "x-3, 2-y", {} },
    { "", {} },
    { NULL, {} },
    { "99999999999999999999", {} },
    { "10-99999999999999999999", { 10, 11, 12 } },
    { "abc, 6", { 6 } },
  };
  for (const auto &c : cases) {
    std::vector<int> got;
    // page_in_ranges is asked with 1-based page numbers here.
    for (int n = 1; n <= 12; n++)
      if (page_in_ranges(c.text, n))
        got.push_back(n);
    EXPECT_EQ(got, c.pages) << (c.text ? c.text : "(none)");
  }
}

TEST(PageRanges, ScopePicksPages)
{
  // The range "2" is 1-based, so it selects index 1, which is also the current page passed below.
  // Scope 7 is no known scope and selects nothing.
  WatermarkSpec s = spec_of("X");
  s.ranges = (char *)"2";
  const struct {
    int scope;
    std::vector<bool> on;   // pages 0..2 with page 1 current
  } cases[] = {
    { WATERMARK_ALL_PAGES, { true, true, true } },       // the range text has no effect
    { WATERMARK_CURRENT_PAGE, { false, true, false } },
    { WATERMARK_PAGE_RANGES, { false, true, false } },
    { 7, { false, false, false } },
  };
  for (const auto &c : cases) {
    s.scope = c.scope;
    for (int p = 0; p < 3; p++)
      EXPECT_EQ(watermark_scope_has_page(&s, p, 1), c.on[p]) << "scope " << c.scope << " page " << p;
  }
  EXPECT_FALSE(watermark_scope_has_page(NULL, 0, 0));
}

// Each tile is a (t, r) pair: its offset along and across the rotated text.
typedef std::vector<std::pair<double, double>> Tiles;

void collect(double t, double r, void *data)
{
  ((Tiles *)data)->push_back({ t, r });
}

// This also checks that the count watermark_tiles returns equals the number of callbacks it made.
Tiles tiles_of(const WatermarkSpec &s, double width, double w, double h)
{
  Tiles out;
  int n = watermark_tiles(&s, width, w, h, collect, &out);
  EXPECT_EQ(n, (int)out.size());
  return out;
}

// Every row and column the pattern has, each kept when its centre is near
// enough the page: what the quick tiling must give, in the same order.
Tiles all_tiles(const WatermarkSpec &s, double W, double w, double h)
{
  // Density is clamped to 0..2 and picks the row factor and column gap. With size 48, density 2
  // and text width 200, this gives sy = 48 * 1.4 = 67.2 and sx = 200 + 48 * 1 = 248.
  static const double rows[] = { 3.5, 2.2, 1.4 }, gaps[] = { 4.0, 2.0, 1.0 };
  int d = CLAMP(s.density, 0, 2);
  double sy = s.size * rows[d], sx = W + s.size * gaps[d];
  Tiles out;
  if (sx < 1 || sy < 1)
    return out;
  // Rows and columns reach half the page diagonal from the centre, so every rotation is covered.
  // Columns get one extra on each side because odd rows are shifted by half a step.
  double D = sqrt(w * w + h * h);
  int N = (int)ceil(D / 2 / sy), M = (int)ceil(D / 2 / sx);
  double a = s.rotation * G_PI / 180;
  for (int i = -N; i <= N; i++)
    for (int k = -M - 1; k <= M + 1; k++) {
      // For negative odd i, i % 2 is -1, which is still true, so those rows are shifted as well.
      double r = i * sy, t = k * sx + (i % 2 ? sx / 2 : 0);
      // The tile centre is rotated into page space. The tile is kept if it is within half the page
      // plus half the text width across, and within half the page plus one text size down.
      if (fabs(cos(a) * t - sin(a) * r) > w / 2 + W / 2 || fabs(sin(a) * t + cos(a) * r) > h / 2 + s.size)
        continue;
      // Same cap as the real tiling: once 20000 tiles are collected, the rest are dropped.
      if (out.size() == 20000)
        return out;
      out.push_back({ t, r });
    }
  return out;
}

TEST(WatermarkTiles, DenseStepsAndABrickPattern)
{
  // Tiled, density 2, text width 200 on an A4 page: rows step 67.2 and columns step 248, as traced
  // in all_tiles.
  Tiles tiles = tiles_of(spec_of("X", 48, 1, 2), 200, 595, 842);
  ASSERT_FALSE(tiles.empty());
  for (const auto &[t, r] : tiles) {
    double row = r / 67.2;
    ASSERT_NEAR(row, round(row), 1e-9) << "row step 67.2";
    // Odd rows, negative ones too, are shifted by half the column step 248.
    double shift = ((long)round(row)) % 2 ? 124 : 0;
    double column = (t - shift) / 248;
    EXPECT_NEAR(column, round(column), 1e-9) << "t " << t << " r " << r;
  }
  // Makes sure row -1 is present, so the shift of negative odd rows is actually tested.
  bool odd_negative = false;
  for (const auto &tile : tiles)
    odd_negative |= fabs(tile.second + 67.2) < 1e-9;
  EXPECT_TRUE(odd_negative);
}

TEST(WatermarkTiles, SameTilesAsEveryRowAndColumnChecked)
{
  // Density 9 checks the clamp to 2, and the landscape page checks the rotation bounds on a wide
  // page.
  for (double rotation : { 0.0, 30.0, 45.0, 90.0, -135.0, 180.0 })
    for (int density : { 0, 1, 2, 9 }) {
      WatermarkSpec s = spec_of("X", 20, 1, density, rotation);
      SCOPED_TRACE(testing::Message() << "rotation " << rotation << " density " << density);
      EXPECT_EQ(tiles_of(s, 90, 842, 595), all_tiles(s, 90, 842, 595));
    }
}

TEST(WatermarkTiles, LimitsOfTheSteps)
{
  // A small text still tiles; a step under one point gives nothing.
  EXPECT_FALSE(tiles_of(spec_of("X", 6, 1, 2), 10, 595, 842).empty());
  // Size 0.5 gives sy = 0.7, under one point.
  EXPECT_TRUE(tiles_of(spec_of("X", 0.5, 1, 2), 10, 595, 842).empty());
  // A width of -60 gives sx = -60 + 48 = -12, under one point.
  EXPECT_TRUE(tiles_of(spec_of("X", 48, 1, 2), -60, 595, 842).empty());
  // A tiny text on an A0 page stops at 20000 tiles.
  WatermarkSpec tiny = spec_of("X", 6, 1, 2, 45);
  // On A0 at 45°, steps of 8.4 by 7 would give far more than 20000 tiles.
  EXPECT_EQ(tiles_of(tiny, 1, 2384, 3370).size(), 20000u);
  EXPECT_EQ(tiles_of(tiny, 1, 2384, 3370), all_tiles(tiny, 1, 2384, 3370));
}

TEST(TabWatermark, SetAndRemovedAsUndoableEdits)
{
  // A tab over three pages, each 400 by 500.
  AnnotTab tab({ { 400, 500 }, { 400, 500 }, { 400, 500 } });
  WatermarkSpec s = spec_of("DRAFT");
  s.scope = WATERMARK_CURRENT_PAGE;
  tab_set_watermark(&tab.t, &s);
  ASSERT_NE(tab.t.annots.watermark, nullptr);
  // The pointers differ, so the tab holds its own copy of the text rather than the caller's.
  EXPECT_NE(tab.t.annots.watermark->text, s.text);   // a copy of its own
  EXPECT_TRUE(tab.t.annots.annots_dirty);
  EXPECT_TRUE(tab_watermark_on_page(&tab.t, tab_current_page(&tab.t)));
  EXPECT_FALSE(tab_watermark_on_page(&tab.t, tab_current_page(&tab.t) + 1));

  tab_remove_watermark(&tab.t);
  EXPECT_EQ(tab.t.annots.watermark, nullptr);
  // Setting and then removing the watermark gives two undo steps.
  EXPECT_EQ(undo_depth(&tab.t.annots), 2);
  tab_remove_watermark(&tab.t);   // nothing left to remove: no step
  EXPECT_EQ(undo_depth(&tab.t.annots), 2);

  ASSERT_TRUE(annot_undo(&tab.t));
  ASSERT_NE(tab.t.annots.watermark, nullptr);
  EXPECT_STREQ(tab.t.annots.watermark->text, "DRAFT");
  ASSERT_TRUE(annot_undo(&tab.t));
  EXPECT_EQ(tab.t.annots.watermark, nullptr);
  // Undoing back to the starting state clears the dirty flag.
  EXPECT_FALSE(tab.t.annots.annots_dirty);
  ASSERT_TRUE(annot_redo(&tab.t));
  EXPECT_NE(tab.t.annots.watermark, nullptr);
}

/* ---- written into the pages ---- */

struct WatermarkSave : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }

  // Each call writes a new PDF under the given name, every page 595 by 842.
  std::string pdf(int pages, const char *name = "doc.pdf")
  {
    FixturePdf spec;
    spec.page_count = pages;
    spec.sizes.assign(pages, { 595, 842 });
    return fixture_write_pdf(dir, name, spec);
  }
};

// Saves document 1 in place with a copy of the spec. The page argument is the page treated as
// current by WATERMARK_CURRENT_PAGE.
WorkerResult *save_watermark(WorkerHarness &h, const std::string &path, const WatermarkSpec &s, int page = 0)
{
  SaveEdits e;
  WorkerRequest *req = e.request(REQ_SAVE_ANNOTATIONS, 1, path);
  req->watermark = watermark_spec_copy(&s);
  req->watermark_page = page;
  return run_save(h, req);
}

// The lines of a page that hold `text`.
std::vector<TextLine> lines_with(const std::string &path, int page, const std::string &text)
{
  std::vector<TextLine> out;
  for (const TextLine &l : page_text_lines(path, page))
    if (l.text.find(text) != std::string::npos)
      out.push_back(l);
  return out;
}

TEST_F(WatermarkSave, ExactlyThePagesInScopeCarryIt)
{
  const struct {
    const char *what;
    int scope;
    const char *ranges;
    int current;
    int tiled;
    // In "all pages" the range text "2" is ignored. "4, 1-2" is 1-based, so it selects indexes 0,
    // 1 and 3. A tiled mark puts several DRAFT lines on a page, and an untiled one puts exactly
    // one.
    std::vector<int> pages;
  } cases[] = {
    { "all pages", WATERMARK_ALL_PAGES, "2", 0, 0, { 0, 1, 2, 3 } },
    { "the current page", WATERMARK_CURRENT_PAGE, NULL, 2, 0, { 2 } },
    { "a custom range", WATERMARK_PAGE_RANGES, "4, 1-2", 0, 0, { 0, 1, 3 } },
    { "tiled, on a range", WATERMARK_PAGE_RANGES, "3", 0, 1, { 2 } },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites scopes.pdf with a fresh file, so marks from earlier cases do not carry
    // over.
    std::string path = pdf(4, "scopes.pdf");
    WorkerHarness h;
    ASSERT_NE(h.open(1, path), nullptr);
    WatermarkSpec s = spec_of("DRAFT", 48, c.tiled);
    s.scope = c.scope;
    s.ranges = (char *)c.ranges;
    WorkerResult *r = save_watermark(h, path, s, c.current);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(r->watermark_pages, (int)c.pages.size());
    for (int p = 0; p < 4; p++) {
      size_t lines = lines_with(path, p, "DRAFT").size();
      bool in_scope = std::find(c.pages.begin(), c.pages.end(), p) != c.pages.end();
      EXPECT_EQ(lines > 0, in_scope) << "page " << p;
      if (in_scope) {
        EXPECT_EQ(lines > 1, c.tiled != 0) << "page " << p;
      }
      // The page's own text is still there.
      EXPECT_EQ(lines_with(path, p, "Page " + std::to_string(p + 1)).size(), 1u) << "page " << p;
    }
  }
}

TEST_F(WatermarkSave, TheBlockItsTextAndItsResources)
{
  std::string path = pdf(1);
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  // The text has a parenthesis pair, a UTF-8 Greek lambda and a trailing backslash. The font
  // "HeBo" is checked below to come out as Helvetica-Bold.
  WatermarkSpec s = spec_of("Copy (2) \xce\xbb\\", 40);
  g_strlcpy(s.font, "HeBo", sizeof s.font);
  s.r = 1;
  s.g = 0;
  s.b = 0;
  s.opacity = 0.25;
  WorkerResult *r = save_watermark(h, path, s);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;

  // q, the old content, Q, then the block over it all.
  std::vector<std::string> streams = page_content_streams(path, 0);
  // Wrapping the old content in q and Q restores the graphics state before the block, so state the
  // old content leaves behind does not reach the watermark.
  ASSERT_EQ(streams.size(), 4u);
  EXPECT_EQ(streams[0], "q\n");
  EXPECT_EQ(streams[2], "Q\n");
  const std::string &block = streams[3];
  // The block starts by translating to the page centre, 595 / 2 and 842 / 2. It then applies the
  // opacity state, the red fill from r, g, b = 1, 0, 0 and the font at size 40.
  EXPECT_EQ(block.rfind("/Artifact <</Type /Pagination /Subtype /Watermark>> BDC\nq\n1 0 0 1 297.5 421 cm\n"
                        "/TLWmGS gs\n1 0 0 rg\n/TLWmF 40 Tf\nBT 1 0 0 1 -", 0), 0u)
      << block;
  // Parentheses and backslashes escaped; a letter Windows-1252 lacks becomes "?".
  EXPECT_NE(block.find(" -14 Tm (Copy \\(2\\) ?\\\\) Tj ET\nQ\nEMC\n"), std::string::npos) << block;

  // The saved file is opened with MuPDF to read the page's font and graphics-state resources.
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *doc = NULL;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path.c_str());
    pdf_obj *res = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Resources));
    pdf_obj *font = pdf_dict_getp(ctx, res, "Font/TLWmF");
    EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont))), "Helvetica-Bold");
    pdf_obj *state = pdf_dict_getp(ctx, res, "ExtGState/TLWmGS");
    // The opacity is written as both the fill alpha (ca) and the stroke alpha (CA).
    EXPECT_FLOAT_EQ(pdf_dict_get_real(ctx, state, PDF_NAME(ca)), 0.25f);
    EXPECT_FLOAT_EQ(pdf_dict_get_real(ctx, state, PDF_NAME(CA)), 0.25f);
  }
  fz_always(ctx) pdf_drop_document(ctx, doc);
  fz_catch(ctx) {
    ADD_FAILURE() << fz_caught_message(ctx);
    fz_ignore_error(ctx);
  }
  fz_drop_context(ctx);

  // Centred on the page.
  std::vector<TextLine> lines = lines_with(path, 0, "Copy (2)");
  ASSERT_EQ(lines.size(), 1u);
  // The centre of the text line is allowed 3 points of error.
  EXPECT_NEAR((lines[0].bbox[0] + lines[0].bbox[2]) / 2, 297.5, 3);
}

TEST_F(WatermarkSave, TurnedAsThePageIsDisplayed)
{
  const struct {
    int page_rotate;
    double rotation;
    double dir[2];       // the baseline on the displayed page, y down
    // Expected results: dir is the baseline in displayed coordinates with y pointing down, so 45°
    // gives (√½, -√½). With /Rotate 90 the displayed page is 842 wide, which puts the centre at
    // (421, 297.5), and rotation 0 still runs left to right on screen.
    double centre[2];    // of the displayed page
  } cases[] = {
    { 0, 45, { M_SQRT1_2, -M_SQRT1_2 }, { 297.5, 421 } },   // rises to the right
    { 90, 0, { 1, 0 }, { 421, 297.5 } },                    // upright on a turned page
    { 90, 90, { 0, -1 }, { 421, 297.5 } },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "/Rotate " << c.page_rotate << ", rotation " << c.rotation);
    std::string path = pdf(1, "turned.pdf");
    int rotate = c.page_rotate;
    // /Rotate is set in the file itself before the worker opens it.
    edit_pdf(path, [rotate](fz_context *ctx, pdf_document *doc) {
      pdf_dict_put_int(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Rotate), rotate);
    });
    WorkerHarness h;
    ASSERT_NE(h.open(1, path), nullptr);
    WorkerResult *r = save_watermark(h, path, spec_of("WIDEMARK", 48, 0, 1, c.rotation));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    std::vector<TextLine> lines = lines_with(path, 0, "WIDEMARK");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0].dir[0], c.dir[0], 0.01);
    EXPECT_NEAR(lines[0].dir[1], c.dir[1], 0.01);
    EXPECT_NEAR((lines[0].bbox[0] + lines[0].bbox[2]) / 2, c.centre[0], 12);
    EXPECT_NEAR((lines[0].bbox[1] + lines[0].bbox[3]) / 2, c.centre[1], 12);
  }
}

TEST_F(WatermarkSave, SavedTwiceStacksTwoBlocks)
{
  std::string path = pdf(1);
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  WatermarkSpec first = spec_of("FIRST"), second = spec_of("SECOND");
  second.opacity = 0.75;
  for (const WatermarkSpec *s : { &first, &second }) {
    WorkerResult *r = save_watermark(h, path, *s);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
  }
  std::vector<std::string> streams = page_content_streams(path, 0);
  // The second save wraps the whole page again, so the first block is at index 4 and the second at
  // index 6.
  ASSERT_EQ(streams.size(), 7u);   // q q old Q block Q block
  EXPECT_NE(streams[4].find("(FIRST)"), std::string::npos);
  EXPECT_NE(streams[6].find("(SECOND)"), std::string::npos);
  EXPECT_EQ(lines_with(path, 0, "FIRST").size(), 1u);
  EXPECT_EQ(lines_with(path, 0, "SECOND").size(), 1u);
}

}  // namespace
