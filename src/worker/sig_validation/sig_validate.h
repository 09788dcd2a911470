// Validating every signature of a PDF on the worker (VERIFY_SIGNATURES):
// the digest over the signed bytes, the signer's chain now or at a time a
// timestamp proves, the embedded revocation evidence and what changed in
// the file after each signature. Nothing here goes to the network.
#pragma once

#include <glib.h>
#include <mupdf/pdf.h>
#include <stdint.h>

#include "worker/sig_validation/sig_report.h"
#include "worker/sig_validation/trust_store.h"
#include "worker/worker.h"

// The handler, in steps: the first loads the trust stores and finds the
// signed fields, each later one validates at most one signature (its change
// analysis over several steps when it is long). Posts one
// RESULT_SIGNATURES_DONE in every case: the reports at the end, none when
// the document was closed or read again meanwhile, none and `cancelled`
// when its tab closed or the program quits.
void worker_verify_signatures_step(WorkerRequest *req);

// Writes at most `max` (and at most 64) reports; returns how many. The TSA
// store may be absent, and then no timestamp verifies.
int sig_validate_all(fz_context *ctx, pdf_document *doc, const TrustStore *signer_store,
                     const TrustStore *tsa_store, SignatureReport *out, int max);

// The same run in steps. Begin reads the document's validation data and
// document timestamps and finds its signed fields; the stores, `out` and the
// document are borrowed until the run is freed, and stay the same. A step
// does parts of the work until a signature is complete or `until`
// (monotonic time) has passed, at least one part; true once every signature
// is validated.
typedef struct SigValidation SigValidation;
SigValidation *sig_validation_begin(fz_context *ctx, pdf_document *doc, const TrustStore *signer_store,
                                    const TrustStore *tsa_store, SignatureReport *out, int max);
bool sig_validation_step(SigValidation *w, gint64 until);
int sig_validation_signature_count(const SigValidation *w);   // the signed fields found
int sig_validation_count(const SigValidation *w);             // the reports written
void sig_validation_free(SigValidation *w);
