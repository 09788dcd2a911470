/*
 * Maps the library's format text, or else a file extension, to a document kind, and answers
 * feature questions from a table of kind by feature; doc_kind_detect builds on
 * doc_kind_from_format.
 */
#include "worker/doc_kind.h"

#include <glib.h>
#include <string.h>

// Rows follow DocKind order and columns DocFeature order; doc_kind_has_feature indexes it
// directly, so reordering either enum changes every answer.
static const unsigned char feature_table[7][6] = {
  /*            edit unused text search links forms */
  /* PDF   */ { 1, 0, 1, 1, 1, 1 },
  /* EPUB  */ { 0, 0, 1, 1, 1, 0 },
  /* XPS   */ { 0, 0, 1, 1, 1, 0 },
  /* CBZ   */ { 0, 0, 0, 0, 0, 0 },
  /* FB2   */ { 0, 0, 1, 1, 1, 0 },
  /* SVG   */ { 0, 0, 1, 1, 1, 0 },
  /* other */ { 0, 0, 1, 1, 1, 0 },
};

DocKind doc_kind_from_format(const char *format)
{
  if (!format)
    return DOC_KIND_OTHER;
  // The format is read into a 64-byte buffer: only its first 63 bytes count.
  size_t len = strnlen(format, 63);
  if (len <= 2)
    return DOC_KIND_OTHER;
  // Prefix tests: "PDF 1.7" gives PDF, "EPUB" needs four bytes.
  if (strncmp(format, "PDF", 3) == 0)
    return DOC_KIND_PDF;
  if (len >= 4 && strncmp(format, "EPUB", 4) == 0)
    return DOC_KIND_EPUB;
  if (strncmp(format, "XPS", 3) == 0)
    return DOC_KIND_XPS;
  if (strncmp(format, "CBZ", 3) == 0)
    return DOC_KIND_CBZ;
  if (len >= 11 && strncmp(format, "FictionBook", 11) == 0)
    return DOC_KIND_FB2;
  if (strncmp(format, "SVG", 3) == 0)
    return DOC_KIND_SVG;
  return DOC_KIND_OTHER;
}

DocKind doc_kind_detect(const char *path, const char *format)
{
  DocKind kind = doc_kind_from_format(format);
  if (kind != DOC_KIND_OTHER || !path)
    return kind;
  const char *dot = strrchr(path, '.');
  if (!dot)
    return kind;
  // Only the text after the last dot counts, case ignored: "a.tar.CBZ" gives CBZ.
  if (g_ascii_strcasecmp(dot, ".cbz") == 0)
    return DOC_KIND_CBZ;
  if (g_ascii_strcasecmp(dot, ".svg") == 0)
    return DOC_KIND_SVG;
  return kind;
}

int doc_kind_has_feature(int kind, int feature)
{
  // A kind or feature outside the table, and the unused column, give 0.
  if (kind < 0 || kind > DOC_KIND_OTHER || feature < 0 || feature > FEATURE_FORMS ||
      feature == FEATURE_UNUSED)
    return 0;
  return feature_table[kind][feature];
}
