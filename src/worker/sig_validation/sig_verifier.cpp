/*
 * Answers the document library's PKCS#7 verifier callbacks with OpenSSL's CMS code.
 * sig_verifier_new fills a callback table whose first member is the library's verifier struct, so
 * the library hands back that base pointer and each callback casts it to reach the borrowed trust
 * store. Each callback parses the signature bytes itself through parse_signed_data, which accepts
 * only signedData no larger than MAX_CONTENTS. The digest check verifies the signature over the
 * signed byte range without judging the chain, the certificate check maps the store's verdict to
 * the library's codes, and the signatory callback copies the signer's subject name entries.
 */
#include "worker/sig_validation/sig_verifier.h"

#include <openssl/cms.h>
#include <openssl/err.h>

#include "worker/sig_validation/sig_certs.h"
#include "worker/sig_validation/sig_openssl.h"
#include "worker/sig_validation/sig_report.h"

// Signature contents beyond this are never parsed.
static const size_t MAX_CONTENTS = 1u << 20;

// The library's table comes first, so a pdf_pkcs7_verifier pointer and a pointer to this struct
// are the same address; the callbacks and verifier_drop rely on that cast.
typedef struct {
  pdf_pkcs7_verifier base;
  const TrustStore *store;
} OpensslVerifier;

// Returns a CMS structure only for signedData; other content types, empty input and oversized
// input give NULL. d2i advances only the local copy of `der`. The error queue is emptied so that a
// parse failure does not surface in later OpenSSL calls.
static CMS_ContentInfo *parse_signed_data(const unsigned char *der, size_t length)
{
  if (!der || length == 0 || length > MAX_CONTENTS)
    return NULL;
  CMS_ContentInfo *cms = d2i_CMS_ContentInfo(NULL, &der, (long)length);
  if (cms && OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
    CMS_ContentInfo_free(cms);
    cms = NULL;
  }
  ERR_clear_error();
  return cms;
}

static void verifier_drop(fz_context *ctx, pdf_pkcs7_verifier *verifier)
{
  fz_free(ctx, verifier);
}

// Maps the store's verdict on the PKCS#7 blob to the library's codes; any status not listed, and
// contents over MAX_CONTENTS, become PDF_SIGNATURE_ERROR_UNKNOWN.
static pdf_signature_error verifier_check_certificate(fz_context *, pdf_pkcs7_verifier *verifier,
                                                      unsigned char *signature, size_t length)
{
  if (length > MAX_CONTENTS)
    return PDF_SIGNATURE_ERROR_UNKNOWN;
  const OpensslVerifier *v = (const OpensslVerifier *)verifier;
  switch (sig_check_pkcs7(v->store, signature, length, 0, NULL, NULL)) {
  case CERT_STATUS_OK:
    return PDF_SIGNATURE_ERROR_OKAY;
  case CERT_STATUS_SELF_SIGNED:
    return PDF_SIGNATURE_ERROR_SELF_SIGNED;
  case CERT_STATUS_UNTRUSTED_ISSUER:
    return PDF_SIGNATURE_ERROR_NOT_TRUSTED;
  case CERT_STATUS_NO_CERTIFICATE:
    return PDF_SIGNATURE_ERROR_NO_CERTIFICATE;
  default:
    return PDF_SIGNATURE_ERROR_UNKNOWN;
  }
}

// A failed check that says the content or the signed attributes do not
// match, as opposed to a signature that cannot be checked at all.
static bool errors_say_mismatch(void)
{
  bool mismatch = false;
  unsigned long e;
  // Drains the whole queue, not just its first entry, so nothing is left behind for the next
  // OpenSSL call.
  while ((e = ERR_get_error()) != 0)
    if (ERR_GET_LIB(e) == ERR_LIB_CMS &&
        (ERR_GET_REASON(e) == CMS_R_VERIFICATION_FAILURE || ERR_GET_REASON(e) == CMS_R_CONTENT_VERIFY_ERROR))
      mismatch = true;
  return mismatch;
}

static pdf_signature_error verifier_check_digest(fz_context *ctx, pdf_pkcs7_verifier *,
                                                 fz_stream *in, unsigned char *signature, size_t length)
{
  CMS_ContentInfo *cms = parse_signed_data(signature, length);
  if (!cms)
    return PDF_SIGNATURE_ERROR_UNKNOWN;
  // A signature without a signer certificate is reported as such before any content is read; the
  // reference is released at once because only its presence matters here.
  X509 *signer = sig_first_signer_cert(cms);
  if (!signer) {
    CMS_ContentInfo_free(cms);
    return PDF_SIGNATURE_ERROR_NO_CERTIFICATE;
  }
  X509_free(signer);

  fz_buffer *data = NULL;
  pdf_signature_error result = PDF_SIGNATURE_ERROR_UNKNOWN;
  fz_var(data);
  fz_try(ctx) {
    // Reads the whole signed byte range the library streams in; 64 KiB is only the starting buffer
    // size.
    data = fz_read_all(ctx, in, 64 * 1024);
    unsigned char *bytes = NULL;
    size_t size = fz_buffer_storage(ctx, data, &bytes);
    // BIO_new_mem_buf takes an int length, hence the INT32_MAX cap, and an empty range still gets
    // a non-null pointer; without a BIO the result stays UNKNOWN. Further down, CMS_BINARY keeps
    // the bytes untranslated, so line endings in the signed range are hashed as they are.
    BIO *content = size <= (size_t)INT32_MAX ? BIO_new_mem_buf(bytes ? bytes : (unsigned char *)"", (int)size) : NULL;
    if (content) {
      // The signer's chain is judged separately, at the right time.
      if (CMS_verify(cms, NULL, NULL, content, NULL, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1)
        result = PDF_SIGNATURE_ERROR_OKAY;
      else
        result = errors_say_mismatch() ? PDF_SIGNATURE_ERROR_DIGEST_FAILURE : PDF_SIGNATURE_ERROR_UNKNOWN;
      BIO_free(content);
    }
  }
  fz_always(ctx)
    fz_drop_buffer(ctx, data);
  fz_catch(ctx) {
    fz_report_error(ctx);
    result = PDF_SIGNATURE_ERROR_UNKNOWN;
  }
  CMS_ContentInfo_free(cms);
  // Clears whatever CMS_verify or the read left queued, on every path.
  ERR_clear_error();
  return result;
}

// An empty entry becomes a NULL field rather than an empty string.
static char *dup_or_null(fz_context *ctx, const std::string &s)
{
  return s.empty() ? NULL : fz_strdup(ctx, s.c_str());
}

static pdf_pkcs7_distinguished_name *verifier_get_signatory(fz_context *ctx, pdf_pkcs7_verifier *,
                                                            unsigned char *signature, size_t length)
{
  // The signer certificate is held by its own reference, freed below, so the CMS structure can go
  // first.
  CMS_ContentInfo *cms = parse_signed_data(signature, length);
  X509 *signer = cms ? sig_first_signer_cert(cms) : NULL;
  CMS_ContentInfo_free(cms);
  if (!signer)
    return NULL;
  X509_NAME *subject = X509_get_subject_name(signer);
  std::string cn = x509_name_entry(subject, NID_commonName);
  std::string o = x509_name_entry(subject, NID_organizationName);
  std::string ou = x509_name_entry(subject, NID_organizationalUnitName);
  std::string email = x509_name_entry(subject, NID_pkcs9_emailAddress);
  std::string c = x509_name_entry(subject, NID_countryName);
  X509_free(signer);

  // Freed by the library with fz_free, field by field.
  pdf_pkcs7_distinguished_name *dn = NULL;
  fz_var(dn);
  // If any copy fails, the partly filled name is dropped and the error rethrown, so the caller
  // never receives a half-built name.
  fz_try(ctx) {
    dn = fz_malloc_struct(ctx, pdf_pkcs7_distinguished_name);
    dn->cn = dup_or_null(ctx, cn);
    dn->o = dup_or_null(ctx, o);
    dn->ou = dup_or_null(ctx, ou);
    dn->email = dup_or_null(ctx, email);
    dn->c = dup_or_null(ctx, c);
  }
  fz_catch(ctx) {
    pdf_signature_drop_distinguished_name(ctx, dn);
    fz_rethrow(ctx);
  }
  return dn;
}

// Throws from fz_malloc_struct on allocation failure; the result is released through base.drop,
// which frees the whole struct.
pdf_pkcs7_verifier *sig_verifier_new(fz_context *ctx, const TrustStore *store)
{
  OpensslVerifier *v = fz_malloc_struct(ctx, OpensslVerifier);
  v->base.drop = verifier_drop;
  v->base.check_certificate = verifier_check_certificate;
  v->base.check_digest = verifier_check_digest;
  v->base.get_signatory = verifier_get_signatory;
  v->store = store;
  return &v->base;
}
