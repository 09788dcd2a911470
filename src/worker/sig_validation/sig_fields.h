// The signature fields of a PDF: walks of the form's field tree within
// fixed bounds, where a signature's widget is, how much of the file it
// covers, and what a document timestamp covers.
#pragma once

#include <mupdf/pdf.h>
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <vector>

#include "worker/sig_validation/sig_file.h"
#include "worker/sig_validation/sig_report.h"

// Pages a validation run searches at most for widgets without a page.
enum { SIG_PAGE_BUDGET = 500 };

typedef enum {
  COLLECT_SIGNED,           // signature fields that carry a signature
  COLLECT_DOC_TIMESTAMPS,   // signature fields whose value is a document timestamp
} FieldCollect;

// Appends kept references to at most `limit` such fields, in field-tree
// order; `visits` counts the nodes of the walk, and `visited` (when given)
// makes shared or cyclic Kids count once.
void sig_collect_fields(fz_context *ctx, pdf_document *doc, FieldCollect what, size_t limit, int *visits,
                        std::set<int> *visited, std::vector<pdf_obj *> *found);
void sig_drop_objects(fz_context *ctx, std::vector<pdf_obj *> &objects);
// Some field of the AcroForm has type Sig and a dictionary value.
int doc_has_signed_signature(fz_context *ctx, pdf_document *doc);
// The largest offset + length of the signature's 1 to 8 byte ranges, else 0.
int64_t sig_signed_end(fz_context *ctx, pdf_document *doc, pdf_obj *field);
// The covered end reaches the end of the revision that added the
// signature's dictionary: its cross-reference section, trailer and "%%EOF".
// True when that cannot be told (a repaired file, a dictionary defined
// after the covered end, which the change analysis judges).
bool sig_covers_own_revision(fz_context *ctx, pdf_document *doc, pdf_obj *field, int64_t covered_end);
// Fills the report's page, rect and visible; `page_budget` is shared by a run.
void sig_locate_widget(fz_context *ctx, pdf_document *doc, pdf_obj *field, SignatureReport *report,
                       int *page_budget);
// A document timestamp's token, the bytes its ranges cover and its covered end.
bool sig_doc_timestamp_data(fz_context *ctx, pdf_document *doc, pdf_obj *field, Bytes *token,
                            Bytes *data, int64_t *covered_end);
