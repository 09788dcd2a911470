// Texts the Properties window and the Optimize dialog compute: page sizes,
// the suggested name of an optimised copy, the saving in percent and the
// alert that reports the outcome.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/dialogs/optimize_dialog.h"
#include "app/dialogs/properties_window.h"
#include "app/tabs/doc_tab.h"

namespace {

// Builds a zeroed DocTab with only its page list and page count filled, so page_size_text sees
// exactly the given sizes; tab.render.pages points into the local vector, which must outlive the
// call, and the text is copied before it is freed.
std::string page_size(const std::vector<std::pair<double, double>> &sizes)
{
  DocTab tab = {};
  std::vector<PageInfo> pages(sizes.size());
  for (size_t i = 0; i < sizes.size(); i++) {
    pages[i].width_pt = sizes[i].first;
    pages[i].height_pt = sizes[i].second;
  }
  tab.render.pages = pages.data();
  tab.doc.page_count = (int)pages.size();
  char *text = page_size_text(&tab);
  std::string s = text;
  g_free(text);
  return s;
}

}  // namespace

TEST(DialogTexts, PageSizes)
{
  // A4 in points: 595.276 / 72 × 2.54 ≈ 21.0 cm and 841.89 / 72 × 2.54 ≈ 29.7 cm, so the area is
  // about 623.7 cm².
  const double A4_W = 595.276, A4_H = 841.89;
  EXPECT_EQ(page_size({ { A4_W, A4_H } }), "21.0 x 29.7 cm (623.7 cm²)");
  // 3000 × 2000 pt is about 105.8 × 70.6 cm, which the text gives in metres instead: 1.06 × 0.71 m
  // and 0.75 m².
  EXPECT_EQ(page_size({ { 3000, 2000 } }), "1.06 x 0.71 m (0.75 m²)");
  // Half a point apart is one size; more is not.
  EXPECT_EQ(page_size({ { A4_W, A4_H }, { A4_W + 0.5, A4_H - 0.5 } }), "21.0 x 29.7 cm (623.7 cm²)");
  // Only the third page differs, by 0.6 pt in height, beyond the half-point tolerance, so the
  // first page's size is shown with the note about mixed sizes.
  EXPECT_EQ(page_size({ { A4_W, A4_H }, { A4_W, A4_H }, { A4_W, A4_H + 0.6 } }),
            "21.0 x 29.7 cm (623.7 cm²) (first page; the document has pages of different sizes)");
}

TEST(DialogTexts, OptimizedCopyNamesAndSavings)
{
  // Only a final ".pdf", in any letter case, is replaced by the suffix: "notes.pdf.bak" keeps its
  // whole name and a bare ".pdf" leaves an empty stem.
  struct {
    const char *base, *copy;
  } names[] = {
    { "Scan.PDF", "Scan-optimized.pdf" },
    { "notes.pdf.bak", "notes.pdf.bak-optimized.pdf" },
    { "report.pdf", "report-optimized.pdf" },
    { ".pdf", "-optimized.pdf" },
  };
  for (const auto &n : names) {
    char *copy = optimize_copy_name(n.base);
    EXPECT_STREQ(copy, n.copy) << n.base;
    g_free(copy);
  }
  // The saving is (old − new) / old as a rounded whole percent: (1000000 − 250000) / 1000000 gives
  // 75.
  EXPECT_EQ(optimize_saving_percent(1000000, 250000), 75);
  EXPECT_EQ(optimize_saving_percent(1000, 996), 0);     // 0.4 % rounds to nothing
  EXPECT_EQ(optimize_saving_percent(1000, 994), 1);
  EXPECT_EQ(optimize_saving_percent(1000, 1500), 0);    // grew: never negative
  // An old size of zero yields 0 instead of a division by zero.
  EXPECT_EQ(optimize_saving_percent(0, 10), 0);
}

TEST(DialogTexts, OptimizeOutcomeSaysWhatHappened)
{
  struct {
    int64_t old_size, new_size;
    int not_replaced;
    const char *error, *saved_as, *message, *detail;
    int without_object_streams = 0;
  } cases[] = {
    { 1000000, 250000, 0, NULL, NULL, "Document optimized", "From 1.0\u00a0MB to 250.0\u00a0kB (75% smaller)." },
    { 1000000, 250000, 0, NULL, "/tmp/a.pdf", "Document optimized",
      "From 1.0\u00a0MB to 250.0\u00a0kB (75% smaller). Saved as /tmp/a.pdf." },
    { 1000, 2000, 1, NULL, NULL, "The file is already optimized",
      "It is already as small as optimizing can make it: the optimized copy was not smaller, so nothing was written "
      "and the file is unchanged." },
    { 1000, 0, 0, "no space", NULL, "Optimization failed", "no space" },
    { 1000000, 250000, 0, NULL, "/tmp/c.pdf", "Document optimized",
      "From 1.0\u00a0MB to 250.0\u00a0kB (75% smaller). Saved as /tmp/c.pdf. Written without object streams: the copy "
      "with them did not read back whole.", 1 },
  };
  for (const auto &c : cases) {
    WorkerResult result = {};
    result.old_size = c.old_size;
    result.new_size = c.new_size;
    result.not_replaced = c.not_replaced;
    result.error = (char *)c.error;
    result.saved_as = (char *)c.saved_as;
    result.without_object_streams = c.without_object_streams;
    char *message = NULL, *detail = NULL;
    // message and detail come back newly allocated and are freed here; the casts only lend the
    // test's literals to the stack-held result.
    optimize_outcome_texts(&result, &message, &detail);
    EXPECT_STREQ(message, c.message);
    EXPECT_STREQ(detail, c.detail);
    g_free(message);
    g_free(detail);
  }
}
