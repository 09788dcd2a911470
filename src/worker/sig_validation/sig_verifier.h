// The document library's PKCS#7 verifier interface, answered with OpenSSL:
// the digest over the signed bytes, the signatory's name and a chain check
// against the signer store.
#pragma once

#include <mupdf/pdf.h>

#include "worker/sig_validation/trust_store.h"

// The store is borrowed and must outlive the verifier. Throws on allocation failure.
pdf_pkcs7_verifier *sig_verifier_new(fz_context *ctx, const TrustStore *store);
