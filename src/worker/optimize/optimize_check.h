// Whether an optimised copy may be offered: it opens cleanly (with the
// document's password), has the pages the document has, and refers to no
// object it does not hold, beyond those the document itself refers to
// without holding. Looked at in steps, the copy's objects a few at a time.
// Worker thread only.
#pragma once

#include <mupdf/fitz.h>

#include "worker/optimize/optimize_objects.h"

typedef struct CopyCheck CopyCheck;

// Checks the copy at `path` of the open document `doc_id`.
CopyCheck *copy_check_new(int doc_id, const char *path);
// True once the check is done; then copy_check_failure says how it ended.
// Throws library failures of the document itself (not of the copy) and
// "Cancelled" once the budget's cookie is aborted.
gboolean copy_check_step(fz_context *ctx, CopyCheck *check, OptimizeBudget *budget);
// NULL when the copy passed; else why it failed, translated.
const char *copy_check_failure(const CopyCheck *check);
void copy_check_free(fz_context *ctx, CopyCheck *check);
