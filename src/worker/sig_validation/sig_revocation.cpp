/*
 * Collects embedded revocation evidence (certificates, OCSP basic responses and CRLs) from DER
 * blobs into a RevocationEvidence that owns every object it holds, then judges a signer's chain
 * against that evidence without fetching anything. sig_read_revocation_archival walks a signed
 * attribute of the first signer and feeds its CRL and OCSP items to the same add functions used
 * for other sources. sig_revocation_for_signer builds the signer's chain with the embedded
 * certificates offered as untrusted intermediates. sig_check_revocation then folds verified OCSP
 * answers and CRLs into one status per non-anchor certificate and weighs any revocation against
 * the proven signing time.
 */
#include "worker/sig_validation/sig_revocation.h"

#include <glib.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <stdio.h>

#include <string>

#include "worker/sig_validation/sig_certs.h"
#include "worker/sig_validation/sig_openssl.h"
#include "worker/sig_validation/sig_report.h"

// Evidence a run keeps at most of each kind, however much the file carries.
static const size_t MAX_EVIDENCE = 1024;

void revocation_evidence_init(RevocationEvidence *ev)
{
  ev->ocsp.clear();
  ev->crls.clear();
  ev->certs.clear();
}

void revocation_evidence_free(RevocationEvidence *ev)
{
  // Every pointer here is owned by the evidence. The init that follows empties the vectors, so a
  // second free or a reuse finds nothing left to release.
  for (OCSP_BASICRESP *bs : ev->ocsp)
    OCSP_BASICRESP_free(bs);
  for (X509_CRL *crl : ev->crls)
    X509_CRL_free(crl);
  for (X509 *cert : ev->certs)
    X509_free(cert);
  revocation_evidence_init(ev);
}

static bool der_length_ok(const unsigned char *der, size_t length)
{
  // d2i functions take the length as a long, so larger sizes are refused rather than cast to a
  // negative value.
  return der && length > 0 && length <= (size_t)LONG_MAX;
}

void revocation_evidence_add_cert(RevocationEvidence *ev, const unsigned char *der, size_t length)
{
  // Past MAX_EVIDENCE entries, further input is silently dropped. An undecodable certificate is
  // dropped too, and its decoding errors are cleared so later error text does not include them.
  if (!der_length_ok(der, length) || ev->certs.size() >= MAX_EVIDENCE)
    return;
  X509 *cert = d2i_X509(NULL, &der, (long)length);
  if (cert)
    ev->certs.push_back(cert);
  ERR_clear_error();
}

void revocation_evidence_add_ocsp(RevocationEvidence *ev, const unsigned char *der, size_t length)
{
  if (!der_length_ok(der, length) || ev->ocsp.size() >= MAX_EVIDENCE)
    return;
  OCSP_RESPONSE *resp = d2i_OCSP_RESPONSE(NULL, &der, (long)length);
  // Only responses with a successful status carry answers; other responses and undecodable ones
  // are discarded. The basic response is a get1 reference of its own, so freeing the outer
  // response below leaves it alive.
  if (resp && OCSP_response_status(resp) == OCSP_RESPONSE_STATUS_SUCCESSFUL) {
    OCSP_BASICRESP *bs = OCSP_response_get1_basic(resp);
    if (bs)
      ev->ocsp.push_back(bs);
  }
  OCSP_RESPONSE_free(resp);
  ERR_clear_error();
}

void revocation_evidence_add_crl(RevocationEvidence *ev, const unsigned char *der, size_t length)
{
  if (!der_length_ok(der, length) || ev->crls.size() >= MAX_EVIDENCE)
    return;
  // CRLs are stored unverified here; their signature is checked against a chain's issuer only in
  // crl_evidence.
  X509_CRL *crl = d2i_X509_CRL(NULL, &der, (long)length);
  if (crl)
    ev->crls.push_back(crl);
  ERR_clear_error();
}

/* ---- the revocation-archival attribute ---- */

// One DER header at *p within `avail` bytes; the content must fit in them.
static bool der_header(const unsigned char **p, long avail, long *length, int *tag, int *cls,
                       bool *constructed)
{
  if (avail <= 0)
    return false;
  int rc = ASN1_get_object(p, length, tag, cls, avail);
  ERR_clear_error();
  if ((rc & 0x80) || rc == 0x21)   // an error, or an indefinite length
    return false;
  *constructed = (rc & V_ASN1_CONSTRUCTED) != 0;
  return *length >= 0;
}

void sig_read_revocation_archival(CMS_ContentInfo *cms, RevocationEvidence *ev)
{
  STACK_OF(CMS_SignerInfo) *infos = cms ? CMS_get0_SignerInfos(cms) : NULL;
  if (!infos || sk_CMS_SignerInfo_num(infos) < 1)
    return;
  // Only the first signer's attribute is read. Its value must be a SEQUENCE that wraps one inner
  // SEQUENCE of tagged elements.
  CMS_SignerInfo *si = sk_CMS_SignerInfo_value(infos, 0);
  ASN1_OBJECT *oid = OBJ_txt2obj("1.2.840.113583.1.1.8", 1);
  int idx = oid ? CMS_signed_get_attr_by_OBJ(si, oid, -1) : -1;
  ASN1_OBJECT_free(oid);
  X509_ATTRIBUTE *attr = idx >= 0 ? CMS_signed_get_attr(si, idx) : NULL;
  ASN1_TYPE *value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : NULL;
  ERR_clear_error();
  if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence)
    return;

  const unsigned char *p = value->value.sequence->data;
  const unsigned char *end = p + value->value.sequence->length;
  long length;
  int tag, cls;
  bool constructed;
  if (!der_header(&p, end - p, &length, &tag, &cls, &constructed) || tag != V_ASN1_SEQUENCE)
    return;
  // From here on, end bounds the inner SEQUENCE's content rather than the attribute's whole value.
  end = p + length;
  while (p < end) {
    // [0] CRLs, [1] OCSP responses, [2] other information.
    if (!der_header(&p, end - p, &length, &tag, &cls, &constructed) ||
        cls != V_ASN1_CONTEXT_SPECIFIC)
      return;
    // A bad element header ends the whole walk. An element that is primitive, not wrapped in a
    // universal SEQUENCE, or tagged [2] is skipped by jumping to element_end.
    const unsigned char *element_end = p + length;
    const unsigned char *q = p;
    long list_length;
    int list_tag, list_cls;
    bool list_constructed;
    if (constructed &&
        der_header(&q, element_end - q, &list_length, &list_tag, &list_cls, &list_constructed) &&
        list_tag == V_ASN1_SEQUENCE && list_cls == V_ASN1_UNIVERSAL) {
      const unsigned char *list_end = q + list_length;
      // Each item is handed over whole, header included: an item with a 4-byte header and 300
      // bytes of content passes item and 304. A bad item header stops only this list.
      while (q < list_end && (tag == 0 || tag == 1)) {
        const unsigned char *item = q;
        long item_length;
        int item_tag, item_cls;
        bool item_constructed;
        if (!der_header(&q, list_end - q, &item_length, &item_tag, &item_cls, &item_constructed))
          break;
        q += item_length;
        if (tag == 0)
          revocation_evidence_add_crl(ev, item, (size_t)(q - item));
        else
          revocation_evidence_add_ocsp(ev, item, (size_t)(q - item));
      }
    }
    p = element_end;
  }
}

/* ---- checking a chain ---- */

typedef enum { EVIDENCE_NONE = 0, EVIDENCE_GOOD = 1, EVIDENCE_REVOKED = 2 } EvidenceStatus;

// What the OCSP and CRL evidence says of one certificate, as folded by evidence_fold; time is set
// only for EVIDENCE_REVOKED.
typedef struct {
  int status;        // EvidenceStatus
  int64_t time;      // revocation time
} CertEvidence;

// Revoked beats good whatever the order or age of the answers; of several
// revocations the earliest counts.
static void evidence_fold(CertEvidence *e, int status, int64_t time)
{
  // Example: good, then revoked at 500, then revoked at 300 leaves revoked at 300, and a good
  // answer after that changes nothing.
  if (status == EVIDENCE_REVOKED) {
    if (e->status != EVIDENCE_REVOKED || time < e->time)
      e->time = time;
    e->status = EVIDENCE_REVOKED;
  } else if (status == EVIDENCE_GOOD && e->status == EVIDENCE_NONE) {
    e->status = EVIDENCE_GOOD;
  }
}

static bool probe_debug(void)
{
  // Only the variable's presence matters, not its value.
  return g_getenv("SIG_PROBE_DEBUG") != NULL;
}

// The responder may answer for C: it is C's issuer, or a delegated responder
// with OCSPSigning, valid when the response was produced and issued by a
// certificate above C in the chain.
static bool responder_authorised(X509 *responder, OCSP_BASICRESP *bs, STACK_OF(X509) *chain, int i)
{
  // chain[i + 1] is C's issuer; sig_check_revocation only passes an i with i + 1 below the chain
  // size.
  X509 *issuer = sk_X509_value(chain, i + 1);
  if (X509_cmp(responder, issuer) == 0)
    return true;
  if (!(X509_get_extension_flags(responder) & EXFLAG_XKUSAGE) ||
      !(X509_get_extended_key_usage(responder) & XKU_OCSP_SIGN))
    return false;
  int64_t produced = asn1_time_to_unix(OCSP_resp_get0_produced_at(bs));
  int64_t not_before = asn1_time_to_unix(X509_get0_notBefore(responder));
  int64_t not_after = asn1_time_to_unix(X509_get0_notAfter(responder));
  // A produced time of 0 is refused, as is one outside the responder's validity, which includes
  // notBefore and excludes notAfter.
  if (produced == 0 || not_before > produced || not_after <= produced)
    return false;
  // Starting at i + 1 admits a responder issued by C's issuer or by any certificate higher up.
  // Each candidate must pass X509_check_issued and verify the responder's signature with its key.
  for (int k = i + 1; k < sk_X509_num(chain); k++) {
    X509 *above = sk_X509_value(chain, k);
    EVP_PKEY *key = X509_get0_pubkey(above);
    if (X509_check_issued(above, responder) == X509_V_OK && key && X509_verify(responder, key) == 1)
      return true;
  }
  ERR_clear_error();
  return false;
}

static void ocsp_evidence(STACK_OF(X509) *chain, int i, STACK_OF(X509) *untrusted, X509_STORE *store,
                          RevocationEvidence *ev, CertEvidence *out)
{
  X509 *cert = sk_X509_value(chain, i);
  X509 *issuer = sk_X509_value(chain, i + 1);
  for (OCSP_BASICRESP *bs : ev->ocsp) {
    int verified = -1;   // the response is checked once, on its first matching answer
    for (int k = 0; k < OCSP_resp_count(bs); k++) {
      OCSP_SINGLERESP *single = OCSP_resp_get0(bs, k);
      const OCSP_CERTID *id = single ? OCSP_SINGLERESP_get0_id(single) : NULL;
      ASN1_OBJECT *md_oid = NULL;
      if (!id || !OCSP_id_get0_info(NULL, &md_oid, NULL, NULL, (OCSP_CERTID *)id))
        continue;
      // The CertID is recomputed with the hash named in the answer itself, so answers using
      // different hashes can each match the same certificate and issuer.
      const EVP_MD *md = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(md_oid)));
      OCSP_CERTID *mine = md ? OCSP_cert_to_id(md, cert, issuer) : NULL;
      bool same = mine && OCSP_id_cmp(mine, id) == 0;
      OCSP_CERTID_free(mine);
      ERR_clear_error();
      if (!same)
        continue;
      if (verified < 0) {
        std::string reason;
        X509 *responder = NULL;
        // OCSP_NOVERIFY checks the response signature but not the signer's certificate chain; the
        // responder's standing is judged by responder_authorised below.
        if (OCSP_basic_verify(bs, untrusted, store, OCSP_NOVERIFY) <= 0)
          reason = "firma della risposta: " + openssl_error_text("non valida");
        else if (!OCSP_resp_get0_signer(bs, &responder, untrusted) || !responder)
          reason = "risponditore non trovato";
        else if (!responder_authorised(responder, bs, chain, i))
          reason = "risponditore " + x509_subject_cn(responder) + " non autorizzato a rispondere per " +
                   x509_subject_cn(issuer);
        ERR_clear_error();
        verified = reason.empty();
        if (!verified && probe_debug())
          fprintf(stderr, "[debug] OCSP per %s scartata: %s\n", x509_subject_cn(cert).c_str(), reason.c_str());
      }
      // An unverified response contributes nothing: its remaining answers are skipped, and later
      // responses are judged on their own.
      if (!verified)
        break;
      int reason_code = 0;
      ASN1_GENERALIZEDTIME *revoked_at = NULL, *this_update = NULL, *next_update = NULL;
      // An unknown status folds nothing, leaving the certificate without evidence unless another
      // answer covers it.
      int status = OCSP_single_get0_status(single, &reason_code, &revoked_at, &this_update, &next_update);
      if (status == V_OCSP_CERTSTATUS_GOOD)
        evidence_fold(out, EVIDENCE_GOOD, 0);
      else if (status == V_OCSP_CERTSTATUS_REVOKED)
        evidence_fold(out, EVIDENCE_REVOKED, asn1_time_to_unix(revoked_at));
    }
  }
}

static void crl_evidence(X509 *cert, X509 *issuer, RevocationEvidence *ev, CertEvidence *out)
{
  EVP_PKEY *key = X509_get0_pubkey(issuer);
  for (X509_CRL *crl : ev->crls) {
    // A CRL is used only when its issuer name equals the certificate's issuer name and its
    // signature verifies with the chain issuer's key.
    if (!key || X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(cert)) != 0)
      continue;
    if (X509_CRL_verify(crl, key) != 1) {
      ERR_clear_error();
      continue;
    }
    X509_REVOKED *entry = NULL;
    // A verified CRL that does not list the certificate counts as a good answer.
    if (X509_CRL_get0_by_cert(crl, &entry, cert) == 1 && entry)
      evidence_fold(out, EVIDENCE_REVOKED, asn1_time_to_unix(X509_REVOKED_get0_revocationDate(entry)));
    else
      evidence_fold(out, EVIDENCE_GOOD, 0);
    ERR_clear_error();
  }
}

RevocationVerdict sig_check_revocation(STACK_OF(X509) *chain, STACK_OF(X509) *untrusted,
                                       X509_STORE *store, int64_t proven_time, RevocationEvidence *ev)
{
  RevocationVerdict verdict = { REVOCATION_NOT_CHECKED, 0 };
  int n = chain ? sk_X509_num(chain) : 0;
  // A one-certificate chain holds only the anchor, so nothing needs checking; a missing or empty
  // chain also comes back GOOD.
  if (n < 2) {
    verdict.state = REVOCATION_GOOD;
    return verdict;
  }
  bool all_good = true, revoked_after = false;
  // The anchor at the end is trusted as it is.
  for (int i = 0; i + 1 < n; i++) {
    X509 *cert = sk_X509_value(chain, i);
    X509 *issuer = sk_X509_value(chain, i + 1);
    CertEvidence e = { EVIDENCE_NONE, 0 };
    // The order of the two sources does not matter, since evidence_fold lets any revocation win.
    ocsp_evidence(chain, i, untrusted, store, ev, &e);
    crl_evidence(cert, issuer, ev, &e);
    if (e.status == EVIDENCE_NONE) {
      all_good = false;
      if (probe_debug())
        fprintf(stderr, "[debug] nessuna prova incorporata per %s (emittente %s): %zu OCSP, %zu CRL provate\n",
                x509_subject_cn(cert).c_str(), x509_subject_cn(issuer).c_str(), ev->ocsp.size(),
                ev->crls.size());
    } else if (e.status == EVIDENCE_REVOKED) {
      // A proven_time of 0 means nothing proves the signing time, so any revocation counts as
      // before signing. Example: with proven 1000, a revocation at 900 returns REVOKED at once,
      // while one at 1500 only sets revoked_after.
      if (proven_time == 0 || proven_time >= e.time) {
        verdict.state = REVOCATION_REVOKED;
        verdict.time = e.time;
        return verdict;
      }
      revoked_after = true;
      // When several certificates were revoked after signing, the time kept is that of the last
      // one in chain order.
      verdict.time = e.time;
    }
  }
  // A revocation after signing outranks missing evidence. Otherwise GOOD needs an answer for every
  // certificate, and any gap leaves the state NOT_CHECKED with time 0.
  if (revoked_after)
    verdict.state = REVOCATION_AFTER_SIGNING;
  else if (all_good)
    verdict.state = REVOCATION_GOOD;
  else
    verdict.time = 0;
  return verdict;
}

RevocationVerdict sig_revocation_for_signer(CMS_ContentInfo *cms, X509_STORE *store, int64_t chain_time,
                                            int64_t proven_time, RevocationEvidence *ev)
{
  RevocationVerdict verdict = { REVOCATION_NOT_CHECKED, 0 };
  STACK_OF(CMS_SignerInfo) *infos = cms ? CMS_get0_SignerInfos(cms) : NULL;
  if (!infos || sk_CMS_SignerInfo_num(infos) != 1 || !store)
    return verdict;
  X509 *signer = sig_first_signer_cert(cms);
  if (!signer)
    return verdict;
  STACK_OF(X509) *untrusted = CMS_get1_certs(cms);
  if (!untrusted)
    untrusted = sk_X509_new_null();
  // The embedded certificates join the CMS ones as untrusted intermediates. Each gets its own
  // reference, so freeing the stack below leaves ev's copy intact, and a failed push drops that
  // reference again.
  for (X509 *extra : ev->certs)
    if (untrusted && X509_up_ref(extra) && !sk_X509_push(untrusted, extra))
      X509_free(extra);
  ChainCheck chain;
  sig_build_chain(signer, untrusted, store, chain_time, &chain);
  // Revocation is checked only when sig_build_chain reports a chain; otherwise the verdict stays
  // NOT_CHECKED.
  if (chain.ok)
    verdict = sig_check_revocation(chain.chain, untrusted, store, proven_time, ev);
  chain_check_clear(&chain);
  if (untrusted)
    OSSL_STACK_OF_X509_free(untrusted);
  // The signer came back with a reference of its own, which is released here.
  X509_free(signer);
  ERR_clear_error();
  return verdict;
}
