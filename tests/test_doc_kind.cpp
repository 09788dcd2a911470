/*
 * Checks how the worker classifies documents: doc_kind_from_format matches a case-sensitive
 * leading name in the library's format string, doc_kind_detect falls back to the file extension
 * for CBZ and SVG, and doc_kind_has_feature answers from a kind-by-feature table that gives 0
 * outside its bounds.
 */
#include <gtest/gtest.h>

#include "worker/doc_kind.h"

namespace {

TEST(DocKind, FromFormat)
{
  struct { const char *format; DocKind kind; } cases[] = {
    { NULL, DOC_KIND_OTHER }, { "", DOC_KIND_OTHER }, { "PD", DOC_KIND_OTHER },
    { "PDF", DOC_KIND_PDF }, { "PDF 1.7", DOC_KIND_PDF }, { "pdf 1.7", DOC_KIND_OTHER },
    { "EPU", DOC_KIND_OTHER }, { "EPUB", DOC_KIND_EPUB }, { "EPUB 3", DOC_KIND_EPUB },
    { "XPS", DOC_KIND_XPS }, { "CBZ", DOC_KIND_CBZ }, { "zip", DOC_KIND_OTHER },
    { "FictionBoo", DOC_KIND_OTHER }, { "FictionBook2", DOC_KIND_FB2 },
    { "SVG", DOC_KIND_SVG }, { "HTML5", DOC_KIND_OTHER },
  };
  for (const auto &c : cases)
    EXPECT_EQ(doc_kind_from_format(c.format), c.kind) << (c.format ? c.format : "(null)");
}

TEST(DocKind, FormatBeyond63BytesIsCut)
{
  std::string longname(70, 'x');
  // "PDF" plus 70 bytes is 73 bytes long; the kind is still found because the leading name
  // survives the cut.
  EXPECT_EQ(doc_kind_from_format(("PDF" + longname).c_str()), DOC_KIND_PDF);
}

TEST(DocKind, ExtensionDecidesOnlyForCbzAndSvg)
{
  // Only the last path component's extension counts, so a directory named with .cbz gives nothing.
  struct { const char *path; const char *format; DocKind kind; } cases[] = {
    { "/x/comic.CBZ", NULL, DOC_KIND_CBZ },
    { "/x/comic.cbz", "zip", DOC_KIND_CBZ },     // the library calls a CBZ "zip"
    { "/x/drawing.Svg", NULL, DOC_KIND_SVG },
    { "/x/book.epub", NULL, DOC_KIND_OTHER },
    { "/x/noext", NULL, DOC_KIND_OTHER },
    { "/x.cbz/file", NULL, DOC_KIND_OTHER },
    { NULL, NULL, DOC_KIND_OTHER },
    { "/x/a.cbz", "PDF 1.4", DOC_KIND_PDF },     // the format wins when it knows
  };
  for (const auto &c : cases)
    EXPECT_EQ(doc_kind_detect(c.path, c.format), c.kind) << (c.path ? c.path : "(null)");
}

TEST(DocKind, FeatureTable)
{
  // Rows are kinds 0 to 6 and columns features 0 to 5; row 3 grants no feature at all.
  const int expected[7][6] = {
    { 1, 0, 1, 1, 1, 1 }, { 0, 0, 1, 1, 1, 0 }, { 0, 0, 1, 1, 1, 0 }, { 0, 0, 0, 0, 0, 0 },
    { 0, 0, 1, 1, 1, 0 }, { 0, 0, 1, 1, 1, 0 }, { 0, 0, 1, 1, 1, 0 },
  };
  for (int kind = 0; kind < 7; kind++)
    for (int feature = 0; feature < 6; feature++)
      EXPECT_EQ(doc_kind_has_feature(kind, feature), expected[kind][feature]) << kind << "," << feature;
  // Kinds and features outside the table on either side yield 0.
  EXPECT_EQ(doc_kind_has_feature(7, FEATURE_TEXT), 0);
  EXPECT_EQ(doc_kind_has_feature(-1, FEATURE_TEXT), 0);
  EXPECT_EQ(doc_kind_has_feature(DOC_KIND_PDF, 6), 0);
}

}  // namespace
