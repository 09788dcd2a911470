// The certificate and time checks of signature validation: the signer's
// chain at a given time, RFC 3161 time-stamp tokens, and verified chains for
// the revocation check. Times are Unix seconds; 0 means "now" as an input.
#pragma once

#include <openssl/cms.h>
#include <openssl/x509.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "worker/sig_validation/trust_store.h"

typedef struct TimestampCheck {
  int valid = 0;
  int64_t gen_time = 0;  // set only when valid
  std::string tsa_name;  // common name of the token's signer, when carried
} TimestampCheck;

typedef struct ChainCheck {
  int ok = 0;
  int error = 0;                 // OpenSSL's verification error, 0 when ok
  STACK_OF(X509) *chain = NULL;  // owned; the verified chain, up to the anchor
} ChainCheck;

void chain_check_clear(ChainCheck *check);

// A CertificateStatus: 0 to 5, 7 or 8.
int sig_check_pkcs7(const TrustStore *store, const unsigned char *contents, size_t length, int64_t at,
                    int64_t *signing_time, int *anchor);
TimestampCheck sig_verify_timestamp_token(const unsigned char *token, size_t token_length,
                                          const unsigned char *data, size_t data_length,
                                          X509_STORE *tsa_store);
// The signature's own timeStampToken unsigned attribute; not valid when absent.
TimestampCheck sig_signature_timestamp(CMS_ContentInfo *cms, X509_STORE *tsa_store);
void sig_build_chain(X509 *cert, STACK_OF(X509) *untrusted, X509_STORE *store, int64_t at,
                     ChainCheck *out);
// The certificate matching the first signer info among those carried in the
// signature (a new reference), or NULL.
X509 *sig_first_signer_cert(CMS_ContentInfo *cms);
