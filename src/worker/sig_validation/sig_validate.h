// Validating every signature of a PDF on the worker (VERIFY_SIGNATURES):
// the digest over the signed bytes, the signer's chain now or at a time a
// timestamp proves, the embedded revocation evidence and what changed in
// the file after each signature. Nothing here goes to the network.
#pragma once

#include <mupdf/pdf.h>
#include <stdint.h>

#include "worker/sig_validation/sig_file.h"
#include "worker/sig_validation/sig_report.h"
#include "worker/sig_validation/trust_store.h"

// The handler: posts RESULT_SIGNATURES_DONE in every case.
void worker_verify_signatures(int doc_id, const char *trusted_dir);

// Writes at most `max` (and at most 64) reports; returns how many. The TSA
// store may be absent, and then no timestamp verifies.
int sig_validate_all(fz_context *ctx, pdf_document *doc, const TrustStore *signer_store,
                     const TrustStore *tsa_store, SignatureReport *out, int max);
// Some field of the AcroForm has type Sig and a dictionary value.
int doc_has_signed_signature(fz_context *ctx, pdf_document *doc);
// The largest offset + length of the signature's 1 to 8 byte ranges, else 0.
int64_t sig_signed_end(fz_context *ctx, pdf_document *doc, pdf_obj *field);
// Fills the report's page, rect and visible; `page_budget` is shared by a run.
void sig_locate_widget(fz_context *ctx, pdf_document *doc, pdf_obj *field, SignatureReport *report,
                       int *page_budget);
// A document timestamp's token, the bytes its ranges cover and its covered end.
bool sig_doc_timestamp_data(fz_context *ctx, pdf_document *doc, pdf_obj *field, Bytes *token,
                            Bytes *data, int64_t *covered_end);
