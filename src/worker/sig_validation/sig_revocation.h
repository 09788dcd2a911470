// Revocation evidence embedded in a PDF (its DSS and each signature's
// revocation-archival attribute) and the check of a verified chain against
// it. Nothing is ever fetched.
#pragma once

#include <openssl/cms.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

typedef struct RevocationEvidence {
  std::vector<OCSP_BASICRESP *> ocsp;   // owned
  std::vector<X509_CRL *> crls;         // owned
  std::vector<X509 *> certs;            // owned; offered as untrusted intermediates
} RevocationEvidence;

typedef struct RevocationVerdict {
  int state;      // RevocationState
  int64_t time;   // revocation time for states 2 and 3
} RevocationVerdict;

void revocation_evidence_init(RevocationEvidence *ev);
void revocation_evidence_free(RevocationEvidence *ev);
void revocation_evidence_add_cert(RevocationEvidence *ev, const unsigned char *der, size_t length);
void revocation_evidence_add_ocsp(RevocationEvidence *ev, const unsigned char *der, size_t length);
void revocation_evidence_add_crl(RevocationEvidence *ev, const unsigned char *der, size_t length);
void sig_read_revocation_archival(CMS_ContentInfo *cms, RevocationEvidence *ev);
RevocationVerdict sig_revocation_for_signer(CMS_ContentInfo *cms, X509_STORE *store, int64_t chain_time,
                                            int64_t proven_time, RevocationEvidence *ev);
RevocationVerdict sig_check_revocation(STACK_OF(X509) *chain, STACK_OF(X509) *untrusted,
                                       X509_STORE *store, int64_t proven_time, RevocationEvidence *ev);
