// What changed in a signed PDF after a signature: the file is compared with
// the signed revision (the file cut at the signature's covered end) object
// by object, each change is classified by role, and the changes are judged
// against the signature's DocMDP level and FieldMDP lock. The appended
// bytes themselves are checked too, for object definitions the
// cross-reference sections hide and for references pointed back into the
// signed bytes.
#pragma once

#include <mupdf/pdf.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "worker/sig_validation/obj_roles.h"
#include "worker/sig_validation/sig_file.h"

typedef struct ChangeReport {
  bool ok = false;                // the analysis completed
  std::string message;            // why it did not, in Italian
  int docmdp_p = 0;               // 0 none, else 1 to 3
  std::vector<ChangeEntry> entries;
  bool all_permitted = true;
  bool changed = false;           // more than white space follows the signed revision
} ChangeReport;

ChangeReport sig_analyse_changes(fz_context *ctx, pdf_document *doc, pdf_obj *field, int64_t covered_end);

// The same analysis in parts, for work in steps: each call of
// sig_changes_step does one part (the signed revision opened, one
// revision's inventory, the appended bytes audited, or the comparison of at
// most SIG_CHANGES_STEP_OBJECTS objects) and says whether the report is
// complete. `doc` is the same document at every call; the field is read at
// the beginning only.
enum { SIG_CHANGES_STEP_OBJECTS = 4096 };
typedef struct ChangeAnalysis ChangeAnalysis;
ChangeAnalysis *sig_changes_begin(fz_context *ctx, pdf_obj *field, int64_t covered_end);
bool sig_changes_step(fz_context *ctx, ChangeAnalysis *a, pdf_document *doc);
const ChangeReport &sig_changes_report(const ChangeAnalysis *a);
void sig_changes_free(fz_context *ctx, ChangeAnalysis *a);
// Whether a change of this kind is permitted at DocMDP level `p`.
bool sig_change_permitted(int kind, int p);
bool sig_xref_entries_equal(fz_context *ctx, pdf_document *signed_rev, pdf_document *current, int num);
pdf_document *sig_open_signed_revision(fz_context *ctx, pdf_document *doc, int64_t covered_end);
int sig_count_pages(fz_context *ctx, pdf_document *doc);
Bytes sig_load_raw_stream(fz_context *ctx, pdf_document *doc, int num);
