/*
 * Checks the certificates and time stamps behind a signature's CMS contents using OpenSSL.
 * sig_check_pkcs7 parses the signed data and picks the first signer's certificate from those
 * carried. It then checks that certificate's key usage, builds its chain against the trust store
 * at a given time, and maps the verification error to a certificate status. The time-stamp checks
 * parse an RFC 3161 token, hash the covered data with the token's own digest algorithm, and verify
 * both the token's signature and its imprint against a time-stamp authority store. Most entry
 * points clear the OpenSSL error queue before returning.
 */
#include "worker/sig_validation/sig_certs.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include "worker/sig_validation/sig_openssl.h"
#include "worker/sig_validation/sig_report.h"

// Frees the owned chain and resets every field to its default, so the same ChainCheck can be
// filled again; a NULL pointer is ignored.
void chain_check_clear(ChainCheck *check)
{
  if (!check)
    return;
  if (check->chain)
    OSSL_STACK_OF_X509_free(check->chain);
  *check = ChainCheck();
}

// `out` is reset first, so it reads ok 0 on every failure; on success its chain is a new reference
// that the caller releases with chain_check_clear.
void sig_build_chain(X509 *cert, STACK_OF(X509) *untrusted, X509_STORE *store, int64_t at,
                     ChainCheck *out)
{
  *out = ChainCheck();
  X509_STORE_CTX *ctx = X509_STORE_CTX_new();
  if (ctx && cert && store && X509_STORE_CTX_init(ctx, store, cert, untrusted)) {
    // With a partial chain allowed, any certificate in the store ends the chain as an anchor, even
    // one that is not self-signed.
    X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_PARTIAL_CHAIN);
    // An `at` of 0 leaves verification at the current time.
    if (at != 0)
      X509_STORE_CTX_set_time(ctx, 0, (time_t)at);
    out->ok = X509_verify_cert(ctx) == 1;
    out->error = out->ok ? 0 : X509_STORE_CTX_get_error(ctx);
    if (out->ok)
      out->chain = X509_STORE_CTX_get1_chain(ctx);
  } else {
    // Reached when the context cannot be made or initialised, or when the certificate or store is
    // NULL.
    out->error = X509_V_ERR_UNSPECIFIED;
  }
  X509_STORE_CTX_free(ctx);
  ERR_clear_error();
}

// Each carried certificate is matched against the signer info's identifier; the search stops at
// the first match.
X509 *sig_first_signer_cert(CMS_ContentInfo *cms)
{
  STACK_OF(CMS_SignerInfo) *infos = CMS_get0_SignerInfos(cms);
  if (!infos || sk_CMS_SignerInfo_num(infos) < 1)
    return NULL;
  CMS_SignerInfo *si = sk_CMS_SignerInfo_value(infos, 0);
  STACK_OF(X509) *certs = CMS_get1_certs(cms);
  X509 *found = NULL;
  for (int i = 0; certs && !found && i < sk_X509_num(certs); i++)
    if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs, i)) == 0) {
      found = sk_X509_value(certs, i);
      // Up-referenced because the stack from CMS_get1_certs, with its references, is freed below.
      X509_up_ref(found);
    }
  if (certs)
    OSSL_STACK_OF_X509_free(certs);
  ERR_clear_error();
  return found;
}

// The first signer info's signingTime, when it is a UTCTime or GeneralizedTime.
static int64_t cms_signing_time(CMS_ContentInfo *cms)
{
  STACK_OF(CMS_SignerInfo) *infos = CMS_get0_SignerInfos(cms);
  if (!infos || sk_CMS_SignerInfo_num(infos) < 1)
    return 0;
  CMS_SignerInfo *si = sk_CMS_SignerInfo_value(infos, 0);
  int idx = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
  X509_ATTRIBUTE *attr = idx >= 0 ? CMS_signed_get_attr(si, idx) : NULL;
  ASN1_TYPE *value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : NULL;
  // Any other attribute type counts as no signing time and gives 0; the utctime member is read for
  // both types because both are ASN1_STRING.
  if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
    return 0;
  return asn1_time_to_unix(value->value.utctime);
}

// Any verification error not listed here, such as a bad signature in the chain, falls back to
// CERT_STATUS_UNCHECKED.
static int cert_status_of_error(int error)
{
  switch (error) {
  case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    return CERT_STATUS_SELF_SIGNED;
  case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
  case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
  case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    return CERT_STATUS_UNTRUSTED_ISSUER;
  case X509_V_ERR_CERT_NOT_YET_VALID:
    return CERT_STATUS_NOT_YET_VALID;
  case X509_V_ERR_CERT_HAS_EXPIRED:
    return CERT_STATUS_EXPIRED;
  default:
    return CERT_STATUS_UNCHECKED;
  }
}

int sig_check_pkcs7(const TrustStore *store, const unsigned char *contents, size_t length, int64_t at,
                    int64_t *signing_time, int *anchor)
{
  // Both outputs are reset first, so early returns leave them at 0 and TRUST_ANCHOR_NONE.
  if (signing_time)
    *signing_time = 0;
  if (anchor)
    *anchor = TRUST_ANCHOR_NONE;
  // The decoder takes a long, so longer inputs are refused instead of truncated.
  if (!contents || length == 0 || length > (size_t)LONG_MAX)
    return CERT_STATUS_UNCHECKED;
  const unsigned char *p = contents;
  CMS_ContentInfo *cms = d2i_CMS_ContentInfo(NULL, &p, (long)length);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
    return CERT_STATUS_UNCHECKED;
  }
  if (signing_time)
    *signing_time = cms_signing_time(cms);

  int status;
  X509 *signer = sig_first_signer_cert(cms);
  // Without a trust store, the chain is built against an empty store. A self-signed signer then
  // gives CERT_STATUS_SELF_SIGNED, and any other signer gives CERT_STATUS_UNTRUSTED_ISSUER.
  X509_STORE *empty = store ? NULL : X509_STORE_new();
  if (!signer) {
    status = CERT_STATUS_NO_CERTIFICATE;
  } else if ((X509_get_extension_flags(signer) & EXFLAG_KUSAGE) &&
             !(X509_get_key_usage(signer) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION))) {
    status = CERT_STATUS_BAD_KEY_USAGE;
  } else if (!store && !empty) {
    status = CERT_STATUS_UNCHECKED;
  } else {
    // The certificates carried in the signature serve as untrusted intermediates.
    STACK_OF(X509) *carried = CMS_get1_certs(cms);
    ChainCheck chain;
    sig_build_chain(signer, carried, store ? store->store : empty, at, &chain);
    if (chain.ok) {
      status = CERT_STATUS_OK;
      if (anchor) {
        // The last certificate of the verified chain is its anchor.
        int n = sk_X509_num(chain.chain);
        *anchor = trust_store_anchor_kind(store, n > 0 ? sk_X509_value(chain.chain, n - 1) : NULL);
      }
    } else {
      status = cert_status_of_error(chain.error);
    }
    chain_check_clear(&chain);
    if (carried)
      OSSL_STACK_OF_X509_free(carried);
  }
  X509_free(signer);
  X509_STORE_free(empty);
  CMS_ContentInfo_free(cms);
  ERR_clear_error();
  return status;
}

TimestampCheck sig_verify_timestamp_token(const unsigned char *token, size_t token_length,
                                          const unsigned char *data, size_t data_length,
                                          X509_STORE *tsa_store)
{
  TimestampCheck check;
  // On any bad input, the default check (not valid, no name) is returned.
  if (!token || token_length == 0 || token_length > (size_t)LONG_MAX || !tsa_store)
    return check;
  const unsigned char *p = token;
  PKCS7 *p7 = d2i_PKCS7(NULL, &p, (long)token_length);
  // The TSTInfo is decoded only from signed data.
  TS_TST_INFO *info = p7 && PKCS7_type_is_signed(p7) ? PKCS7_to_TS_TST_INFO(p7) : NULL;
  const EVP_MD *md = NULL;
  if (info) {
    X509_ALGOR *alg = TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info));
    const ASN1_OBJECT *oid = NULL;
    if (alg)
      X509_ALGOR_get0(&oid, NULL, NULL, alg);
    int nid = oid ? OBJ_obj2nid(oid) : NID_undef;
    // The digest algorithm comes from the token's own message imprint; an unknown one leaves `md`
    // NULL, and nothing is verified.
    md = nid != NID_undef ? EVP_get_digestbyname(OBJ_nid2sn(nid)) : NULL;
  }
  unsigned char *digest = md ? (unsigned char *)OPENSSL_malloc(EVP_MAX_MD_SIZE) : NULL;
  unsigned int digest_length = 0;
  // NULL data is hashed through a valid empty pointer, so a zero length gives the digest of empty
  // input.
  if (digest && !EVP_Digest(data ? data : (const unsigned char *)"", data_length, digest,
                            &digest_length, md, NULL)) {
    OPENSSL_free(digest);
    digest = NULL;
  }
  if (digest) {
    int64_t gen = asn1_time_to_unix(TS_TST_INFO_get_time(info));
    TS_VERIFY_CTX *vctx = TS_VERIFY_CTX_new();
    if (vctx) {
      // Only the signature and the imprint are checked.
      TS_VERIFY_CTX_set_flags(vctx, TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
      TS_VERIFY_CTX_set0_imprint(vctx, digest, digest_length);
      // The context now owns the imprint buffer and frees it; clearing `digest` keeps the
      // OPENSSL_free below from freeing it again.
      digest = NULL;
      // The context takes over one reference to the store and drops it when freed, so an extra
      // reference keeps the caller's store alive.
      X509_STORE_up_ref(tsa_store);
      TS_VERIFY_CTX_set0_store(vctx, tsa_store);
      // A token without a readable generation time is never marked valid.
      if (gen != 0) {
        // The authority must have been valid at the time it claims; the
        // shared store is not left pinned to that time.
        X509_VERIFY_PARAM *param = X509_STORE_get0_param(tsa_store);
        X509_VERIFY_PARAM_set_time(param, (time_t)gen);
        if (TS_RESP_verify_token(vctx, p7) == 1) {
          check.valid = 1;
          check.gen_time = gen;
        }
        X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_USE_CHECK_TIME);
      }
      TS_VERIFY_CTX_free(vctx);
    }
    // The authority's name is filled in even when verification failed. The signer stack is freed
    // with sk_X509_free because its certificates belong to the token.
    STACK_OF(X509) *signers = PKCS7_get0_signers(p7, NULL, 0);
    if (signers && sk_X509_num(signers) > 0)
      check.tsa_name = x509_subject_cn(sk_X509_value(signers, 0));
    sk_X509_free(signers);
  }
  OPENSSL_free(digest);
  TS_TST_INFO_free(info);
  PKCS7_free(p7);
  ERR_clear_error();
  return check;
}

// The attribute's SEQUENCE value holds the whole DER encoding of the token, which is passed on as
// it stands.
TimestampCheck sig_signature_timestamp(CMS_ContentInfo *cms, X509_STORE *tsa_store)
{
  TimestampCheck none;
  STACK_OF(CMS_SignerInfo) *infos = cms ? CMS_get0_SignerInfos(cms) : NULL;
  if (!infos || sk_CMS_SignerInfo_num(infos) < 1)
    return none;
  CMS_SignerInfo *si = sk_CMS_SignerInfo_value(infos, 0);
  int idx = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
  X509_ATTRIBUTE *attr = idx >= 0 ? CMS_unsigned_get_attr(si, idx) : NULL;
  ASN1_TYPE *value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : NULL;
  ASN1_OCTET_STRING *signature = CMS_SignerInfo_get0_signature(si);
  // Cleared here so that an early return below leaves no queued errors.
  ERR_clear_error();
  if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence || !signature)
    return none;
  // RFC 3161 signature timestamps cover the signature value itself.
  return sig_verify_timestamp_token(value->value.sequence->data,
                                    (size_t)value->value.sequence->length,
                                    ASN1_STRING_get0_data(signature),
                                    (size_t)ASN1_STRING_length(signature), tsa_store);
}
