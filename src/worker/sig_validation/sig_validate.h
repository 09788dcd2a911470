// Validating every signature of a PDF on the worker (VERIFY_SIGNATURES):
// the digest over the signed bytes, the signer's chain now or at a time a
// timestamp proves, the embedded revocation evidence and what changed in
// the file after each signature. Nothing here goes to the network.
#pragma once

#include <mupdf/pdf.h>
#include <stdint.h>

#include "worker/sig_validation/sig_report.h"
#include "worker/sig_validation/trust_store.h"

// The handler: posts RESULT_SIGNATURES_DONE in every case.
void worker_verify_signatures(int doc_id, const char *trusted_dir);

// Writes at most `max` (and at most 64) reports; returns how many. The TSA
// store may be absent, and then no timestamp verifies.
int sig_validate_all(fz_context *ctx, pdf_document *doc, const TrustStore *signer_store,
                     const TrustStore *tsa_store, SignatureReport *out, int max);
