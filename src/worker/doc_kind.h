// Document kinds and the features each kind supports. The UI asks the
// capability table, never the kind, before offering a feature.
#pragma once

typedef enum {
  DOC_KIND_PDF = 0,
  DOC_KIND_EPUB = 1,
  DOC_KIND_XPS = 2,
  DOC_KIND_CBZ = 3,
  DOC_KIND_FB2 = 4,
  DOC_KIND_SVG = 5,
  DOC_KIND_OTHER = 6,
} DocKind;

typedef enum {
  FEATURE_PDF_EDITING = 0,
  FEATURE_UNUSED = 1,
  FEATURE_TEXT = 2,
  FEATURE_SEARCH = 3,
  FEATURE_LINKS = 4,
  FEATURE_FORMS = 5,
} DocFeature;

// From the library's "format" metadata (at most 63 characters are looked at).
DocKind doc_kind_from_format(const char *format);
// As above; when that gives "other", a ".cbz" or ".svg" extension decides.
DocKind doc_kind_detect(const char *path, const char *format);
int doc_kind_has_feature(int kind, int feature);
