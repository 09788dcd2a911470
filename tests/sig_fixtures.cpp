/*
 * Builds a small OpenSSL PKI for tests (a root, an intermediate under it, a signer under that, a
 * timestamp authority under the root, and a second self-signed root with its own signer), and
 * issues CRLs, OCSP responses and timestamp tokens from it. sign_pdf signs a PDF with those keys:
 * either through the PDF library's signer callbacks, or by letting the library write placeholders
 * and then filling in byte ranges and contents in the file. In both cases build_cms or
 * timestamp_token runs over the bytes the byte range covers. revise_pdf opens, edits and saves
 * incrementally with a fresh context each call, and write_update appends hand-written xref
 * sections. Errors from OpenSSL and from the library surface as std::runtime_error.
 */
#include "sig_fixtures.h"

#include <glib.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace {

// Reports only the earliest queued OpenSSL error, then empties the queue so that a later failure
// does not pick up this one's leftovers.
[[noreturn]] void fail(const std::string &what)
{
  unsigned long e = ERR_get_error();
  char buf[256] = "";
  if (e)
    ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  throw std::runtime_error(what + (e ? std::string(": ") + buf : std::string()));
}

// The length is passed explicitly, so embedded NUL bytes in binary files such as PDFs are kept.
std::string file_contents(const std::string &path)
{
  char *data = NULL;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &data, &length, NULL))
    throw std::runtime_error("cannot read " + path);
  std::string s(data, length);
  g_free(data);
  return s;
}

// The v3 context supplies issuer and subject, which "hash" and "keyid:always" values need. A value
// string that does not parse, or an add that fails, throws.
void add_ext(X509 *cert, X509V3_CTX *v3, int nid, const std::string &value)
{
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(NULL, v3, nid, value.c_str());
  if (!ext || !X509_add_ext(cert, ext, -1))
    fail("extension " + value);
  X509_EXTENSION_free(ext);
}

// Returns a new time the caller must free; conversion through time_t bounds the range.
ASN1_TIME *make_time(int64_t t)
{
  ASN1_TIME *at = ASN1_TIME_set(NULL, (time_t)t);
  if (!at)
    fail("time");
  return at;
}

// With *out NULL, the i2d function allocates the output itself; a length of zero or less means the
// encoding failed.
template <typename T, typename F>
std::string to_der(T *obj, F i2d)
{
  unsigned char *out = NULL;
  int len = i2d(obj, &out);
  if (len <= 0)
    fail("encoding");
  std::string s((const char *)out, (size_t)len);
  OPENSSL_free(out);
  return s;
}

// One DER element: tag, definite length, content.
std::string der_tlv(unsigned char tag, const std::string &content)
{
  std::string out(1, (char)tag);
  size_t n = content.size();
  if (n < 0x80) {
    out += (char)n;
  } else {
    std::string len;
    // Each step prepends the low byte, so the finished length reads most significant byte first.
    for (size_t v = n; v; v >>= 8)
      len.insert(len.begin(), (char)(v & 0xff));
    out += (char)(0x80 | len.size());
    out += len;
  }
  return out + content;
}

// Timestamp responder time callback: it reads the int64_t behind `data` so every token carries the
// requested time, not the clock. Returning 1 reports success.
int fixed_time(TS_RESP_CTX *, void *data, long *sec, long *usec)
{
  *sec = (long)*(const int64_t *)data;
  *usec = 0;
  return 1;
}

}  // namespace

/* ---- the PKI ---- */

TestPki::TestPki()
{
  // Certificates are made in dependency order, because make signs with the issuer's key. The
  // CertSpec objects are reused, so each later certificate inherits every field not reassigned.
  CertSpec ca;
  ca.ca = true;
  ca.key_usage = "keyCertSign,cRLSign";
  ca.cn = "Larkspindle Test Root";
  ca.not_before = T_2019;
  root = &make(ca);
  // Keeps the CA flag and key usage of the root; only name, issuer and start time change.
  ca.cn = "Larkspindle Test Intermediate";
  ca.issuer = root;
  ca.not_before = T_2020;
  inter = &make(ca);

  CertSpec s;
  s.cn = "Alice Signer";
  s.issuer = inter;
  signer = &make(s);

  // The timestamp authority hangs directly off the root, with the critical extended key usage a
  // timestamp signer needs.
  CertSpec t;
  t.cn = "Larkspindle Test TSA";
  t.issuer = root;
  t.not_before = T_2019;
  t.key_usage = "digitalSignature";
  t.ext_key_usage = "critical,timeStamping";
  tsa = &make(t);

  // Clearing the issuer makes this one self-signed. It still carries not_before T_2020, set for
  // the intermediate above.
  ca.cn = "Untrusted Root";
  ca.issuer = nullptr;
  untrusted_root = &make(ca);
  // Same as the first signer's spec apart from name and issuer.
  s.cn = "Mallory Signer";
  s.issuer = untrusted_root;
  untrusted_signer = &make(s);
}

// certs_ holds unique_ptrs, so the references make returned stay valid until this destructor, even
// as the vector grows.
TestPki::~TestPki()
{
  for (auto &c : certs_) {
    X509_free(c->cert);
    EVP_PKEY_free(c->key);
  }
}

// Each call generates a fresh key, so the test run pays for RSA generation whenever RSA_2048 is
// asked for.
const TestCert &TestPki::make(const CertSpec &spec)
{
  auto c = std::make_unique<TestCert>();
  c->key = spec.key == KeyKind::RSA_2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  if (!c->key)
    fail("key");
  X509 *x = X509_new();
  c->cert = x;
  // The value 2 encodes an X.509 v3 certificate, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), next_serial_++);
  ASN1_TIME_set(X509_getm_notBefore(x), (time_t)spec.not_before);
  ASN1_TIME_set(X509_getm_notAfter(x), (time_t)spec.not_after);
  X509_NAME *name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, (const unsigned char *)spec.country.c_str(), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, (const unsigned char *)spec.org.c_str(), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char *)spec.cn.c_str(), -1, -1, 0);
  // With no issuer, the certificate names and signs itself.
  X509 *issuer = spec.issuer ? spec.issuer->cert : x;
  X509_set_issuer_name(x, X509_get_subject_name(issuer));
  X509_set_pubkey(x, c->key);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, x, NULL, NULL, 0);
  add_ext(x, &v3, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (!spec.key_usage.empty())
    add_ext(x, &v3, NID_key_usage, "critical," + spec.key_usage);
  if (!spec.ext_key_usage.empty())
    add_ext(x, &v3, NID_ext_key_usage, spec.ext_key_usage);
  for (const auto &ext : spec.extensions)
    add_ext(x, &v3, ext.first, ext.second);
  add_ext(x, &v3, NID_subject_key_identifier, "hash");
  // "keyid:always" copies the issuer's subject key identifier, so the issuer must already carry
  // one; every certificate from make does, via the line above.
  add_ext(x, &v3, NID_authority_key_identifier, "keyid:always");
  if (!X509_sign(x, spec.issuer ? spec.issuer->key : c->key, EVP_sha256()))
    fail("sign certificate");
  // The returned reference points into certs_, which owns the certificate and key.
  certs_.push_back(std::move(c));
  return *certs_.back();
}

std::string TestPki::der(const TestCert &c)
{
  return to_der(c.cert, i2d_X509);
}

// The memory BIO's data pointer is only valid until BIO_free, so it is copied into the string
// first.
std::string TestPki::pem(const TestCert &c)
{
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, c.cert);
  char *data = NULL;
  long n = BIO_get_mem_data(bio, &data);
  std::string s(data, (size_t)n);
  BIO_free(bio);
  return s;
}

// Each revoked pair is a certificate and its revocation time. nextUpdate is 30 days later:
// this_update 1600000000 gives 1602592000.
std::string TestPki::crl(const TestCert &issuer, const std::vector<std::pair<const TestCert *, int64_t>> &revoked,
                         int64_t this_update) const
{
  X509_CRL *crl = X509_CRL_new();
  // The value 1 encodes a v2 CRL.
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer.cert));
  ASN1_TIME *last = make_time(this_update), *next = make_time(this_update + 30 * 86400);
  X509_CRL_set1_lastUpdate(crl, last);
  X509_CRL_set1_nextUpdate(crl, next);
  ASN1_TIME_free(last);
  ASN1_TIME_free(next);
  for (const auto &entry : revoked) {
    X509_REVOKED *r = X509_REVOKED_new();
    X509_REVOKED_set_serialNumber(r, X509_get_serialNumber(entry.first->cert));
    ASN1_TIME *when = make_time(entry.second);
    X509_REVOKED_set_revocationDate(r, when);
    ASN1_TIME_free(when);
    X509_CRL_add0_revoked(crl, r);
  }
  // Sorting by serial before signing fixes the order the signed encoding lists entries in.
  X509_CRL_sort(crl);
  if (!X509_CRL_sign(crl, issuer.key, EVP_sha256()))
    fail("sign CRL");
  std::string out = to_der(crl, i2d_X509_CRL);
  X509_CRL_free(crl);
  return out;
}

// The responder signs the answer and need not be the issuer. revoked_at is read only for the
// revoked status, and no revocation reason is set.
std::string TestPki::ocsp(const TestCert &responder, const TestCert &cert, const TestCert &issuer, int status,
                          int64_t this_update, int64_t revoked_at) const
{
  OCSP_BASICRESP *bs = OCSP_BASICRESP_new();
  // The certificate ID hashes the issuer's name and key with SHA-1 and carries the certificate's
  // serial.
  OCSP_CERTID *id = OCSP_cert_to_id(EVP_sha1(), cert.cert, issuer.cert);
  ASN1_TIME *update = make_time(this_update);
  ASN1_TIME *rev = status == V_OCSP_CERTSTATUS_REVOKED ? make_time(revoked_at) : NULL;
  if (!OCSP_basic_add1_status(bs, id, status, OCSP_REVOKED_STATUS_NOSTATUS, rev, update, NULL))
    fail("OCSP status");
  if (!OCSP_basic_sign(bs, responder.cert, responder.key, EVP_sha256(), NULL, 0))
    fail("OCSP sign");
  OCSP_RESPONSE *resp = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, bs);
  std::string out = to_der(resp, i2d_OCSP_RESPONSE);
  OCSP_RESPONSE_free(resp);
  OCSP_BASICRESP_free(bs);
  OCSP_CERTID_free(id);
  ASN1_TIME_free(update);
  ASN1_TIME_free(rev);
  return out;
}

// Makes its own request for the digest of `data` under `imprint` and answers it with an in-process
// responder, then keeps only the token. The token's time is `when`.
std::string TestPki::timestamp_token(const std::string &data, int64_t when, const TestCert &tsa,
                                     const EVP_MD *imprint) const
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_Digest(data.data(), data.size(), digest, &digest_length, imprint, NULL);

  TS_REQ *req = TS_REQ_new();
  TS_REQ_set_version(req, 1);
  TS_MSG_IMPRINT *mi = TS_MSG_IMPRINT_new();
  X509_ALGOR *alg = X509_ALGOR_new();
  X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_get_type(imprint)), V_ASN1_NULL, NULL);
  TS_MSG_IMPRINT_set_algo(mi, alg);
  TS_MSG_IMPRINT_set_msg(mi, digest, (int)digest_length);
  TS_REQ_set_msg_imprint(req, mi);
  // Asks for the TSA certificate to be embedded in the token.
  TS_REQ_set_cert_req(req, 1);
  BIO *req_bio = BIO_new(BIO_s_mem());
  i2d_TS_REQ_bio(req_bio, req);

  TS_RESP_CTX *rctx = TS_RESP_CTX_new();
  // The policy every token is issued under.
  ASN1_OBJECT *policy = OBJ_txt2obj("1.3.6.1.4.1.32473.1", 1);
  TS_RESP_CTX_set_signer_cert(rctx, tsa.cert);
  TS_RESP_CTX_set_signer_key(rctx, tsa.key);
  TS_RESP_CTX_set_signer_digest(rctx, EVP_sha256());
  TS_RESP_CTX_set_def_policy(rctx, policy);
  // Only SHA-256 and SHA-512 imprints are accepted here. Another imprint digest gets a response
  // with no token, and fail throws.
  TS_RESP_CTX_add_md(rctx, EVP_sha256());
  TS_RESP_CTX_add_md(rctx, EVP_sha512());
  // `when` is read through this pointer during create_response, while it is still in scope.
  TS_RESP_CTX_set_time_cb(rctx, fixed_time, &when);
  TS_RESP *resp = TS_RESP_create_response(rctx, req_bio);
  PKCS7 *token = resp ? TS_RESP_get_token(resp) : NULL;
  if (!token)
    fail("timestamp");
  std::string out = to_der(token, i2d_PKCS7);
  TS_RESP_free(resp);
  TS_RESP_CTX_free(rctx);
  ASN1_OBJECT_free(policy);
  BIO_free(req_bio);
  TS_MSG_IMPRINT_free(mi);
  X509_ALGOR_free(alg);
  TS_REQ_free(req);
  return out;
}

/* ---- signing ---- */

namespace {

// Detached CMS signature over `data`, embedding the certificates of spec.chain. CMS_PARTIAL defers
// signing, so attributes can be added to the signer before CMS_final.
std::string build_cms(const SignSpec &spec, const std::string &data)
{
  BIO *content = BIO_new_mem_buf(data.data(), (int)data.size());
  STACK_OF(X509) *certs = sk_X509_new_null();
  for (const TestCert *c : spec.chain)
    sk_X509_push(certs, c->cert);
  unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
  CMS_ContentInfo *cms = CMS_sign(NULL, NULL, certs, NULL, flags);
  // CMS_KEY_PARAM leaves the signer's key context open so the PSS padding below is set before any
  // signing happens.
  CMS_SignerInfo *si = cms ? CMS_add1_signer(cms, spec.signer->cert, spec.signer->key, spec.md,
                                             flags | (spec.pss ? CMS_KEY_PARAM : 0))
                           : NULL;
  if (!si)
    fail("CMS signer");
  if (spec.pss) {
    EVP_PKEY_CTX *pctx = CMS_SignerInfo_get0_pkey_ctx(si);
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  // A signing time of zero means no signingTime attribute.
  if (spec.signing_time) {
    ASN1_TIME *t = make_time(spec.signing_time);
    CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, t->type, t, -1);
    ASN1_TIME_free(t);
  }
  // Builds a signed attribute: SEQUENCE { [0] SEQUENCE of the CRLs, [1] SEQUENCE of the OCSP
  // responses }. The inner sequences are plain concatenations of the DER strings given, and an
  // empty list drops its tagged part.
  if (!spec.archival_crls.empty() || !spec.archival_ocsps.empty()) {
    std::string crls, ocsps;
    for (const std::string &c : spec.archival_crls)
      crls += c;
    for (const std::string &o : spec.archival_ocsps)
      ocsps += o;
    std::string body;
    if (!crls.empty())
      body += der_tlv(0xA0, der_tlv(0x30, crls));
    if (!ocsps.empty())
      body += der_tlv(0xA1, der_tlv(0x30, ocsps));
    std::string value = der_tlv(0x30, body);
    ASN1_OBJECT *oid = OBJ_txt2obj("1.2.840.113583.1.1.8", 1);
    CMS_signed_add1_attr_by_OBJ(si, oid, V_ASN1_SEQUENCE, value.data(), (int)value.size());
    ASN1_OBJECT_free(oid);
  }
  // Digests the content and computes the signature; the signed attributes are fixed from here on.
  if (!CMS_final(cms, content, NULL, flags))
    fail("CMS final");
  // The token timestamps the signature value itself, so it can only be made after CMS_final. It
  // goes in as an unsigned attribute, which leaves the signature valid.
  if (spec.timestamp_time) {
    ASN1_OCTET_STRING *sig = CMS_SignerInfo_get0_signature(si);
    std::string value((const char *)ASN1_STRING_get0_data(sig), (size_t)ASN1_STRING_length(sig));
    std::string token = spec.pki->timestamp_token(value, spec.timestamp_time, *spec.tsa);
    CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.data(),
                                  (int)token.size());
  }
  std::string out = to_der(cms, i2d_CMS_ContentInfo);
  CMS_ContentInfo_free(cms);
  sk_X509_free(certs);
  BIO_free(content);
  return out;
}

// `base` must stay the first member: the callbacks cast the library's pdf_pkcs7_signer pointer
// straight to TestSigner. `spec` is borrowed. `error` holds the message behind a 0 return from
// create.
struct TestSigner {
  pdf_pkcs7_signer base;
  int refs;
  const SignSpec *spec;
  std::string error;
};

// Reference count shared with the library, which may keep the signer while it signs.
pdf_pkcs7_signer *signer_keep(fz_context *, pdf_pkcs7_signer *s)
{
  ((TestSigner *)s)->refs++;
  return s;
}

// Frees the signer when the last reference goes; a null signer is ignored.
void signer_drop(fz_context *, pdf_pkcs7_signer *s)
{
  TestSigner *t = (TestSigner *)s;
  if (t && --t->refs == 0)
    delete t;
}

// Only the common name is filled in, truncated to fit 256 bytes with its terminator.
pdf_pkcs7_distinguished_name *signer_name(fz_context *ctx, pdf_pkcs7_signer *s)
{
  const SignSpec *spec = ((TestSigner *)s)->spec;
  pdf_pkcs7_distinguished_name *dn = fz_malloc_struct(ctx, pdf_pkcs7_distinguished_name);
  char cn[256] = "";
  X509_NAME_get_text_by_NID(X509_get_subject_name(spec->signer->cert), NID_commonName, cn, sizeof cn);
  dn->cn = fz_strdup(ctx, cn);
  return dn;
}

// The contents size the library reserves: 24000 bytes, or exactly the size of the raw contents to
// be inserted.
size_t signer_max_size(fz_context *, pdf_pkcs7_signer *s)
{
  const SignSpec *spec = ((TestSigner *)s)->spec;
  return spec->raw_contents.empty() ? 24000 : spec->raw_contents.size();
}

// Reads the whole stream, i.e. the bytes the byte range covers, and produces raw contents, a
// document timestamp token or a CMS signature. C++ exceptions must not unwind through the
// library's C frames, so they are caught and turned into a 0 return with the message kept.
int signer_create(fz_context *ctx, pdf_pkcs7_signer *s, fz_stream *in, unsigned char *digest, size_t digest_len)
{
  TestSigner *t = (TestSigner *)s;
  fz_buffer *buf = fz_read_all(ctx, in, 0);
  unsigned char *bytes = NULL;
  size_t n = fz_buffer_storage(ctx, buf, &bytes);
  std::string data((const char *)bytes, n);
  fz_drop_buffer(ctx, buf);
  std::string out;
  try {
    const SignSpec &spec = *t->spec;
    if (!spec.raw_contents.empty())
      out = spec.raw_contents;
    else if (spec.doc_timestamp)
      out = spec.pki->timestamp_token(data, spec.timestamp_time, *spec.tsa);
    else
      out = build_cms(spec, data);
  } catch (const std::exception &e) {
    t->error = e.what();
    return 0;
  }
  // A result larger than the reserved space is refused rather than truncated.
  if (out.size() > digest_len) {
    t->error = "signature larger than its placeholder";
    return 0;
  }
  memcpy(digest, out.data(), out.size());
  return (int)out.size();
}

// One context per operation, with document handlers registered so files open by type; the context
// is dropped with the object.
struct Library {
  fz_context *ctx;
  Library() : ctx(fz_new_context(NULL, NULL, FZ_STORE_DEFAULT)) { fz_register_document_handlers(ctx); }
  ~Library() { fz_drop_context(ctx); }
};

pdf_obj *text_array(fz_context *ctx, pdf_document *doc, const std::vector<std::string> &names)
{
  pdf_obj *array = pdf_new_array(ctx, doc, (int)names.size());
  for (const std::string &n : names)
    pdf_array_push_text_string(ctx, array, n.c_str());
  return array;
}

// The certification (DocMDP) or field lock (FieldMDP) reference of a signature.
void add_references(fz_context *ctx, pdf_document *doc, pdf_obj *field, pdf_obj *sig, const SignSpec &spec)
{
  // The /Reference array goes on the signature dictionary. DocMDP also points the catalog's /Perms
  // /DocMDP at this signature, replacing any /Perms already there.
  pdf_obj *refs = pdf_dict_put_array(ctx, sig, PDF_NAME(Reference), 2);
  if (spec.docmdp) {
    pdf_obj *ref = pdf_array_push_dict(ctx, refs, 3);
    pdf_dict_put(ctx, ref, PDF_NAME(Type), PDF_NAME(SigRef));
    pdf_dict_put(ctx, ref, PDF_NAME(TransformMethod), PDF_NAME(DocMDP));
    pdf_obj *params = pdf_dict_put_dict(ctx, ref, PDF_NAME(TransformParams), 3);
    pdf_dict_put(ctx, params, PDF_NAME(Type), PDF_NAME(TransformParams));
    pdf_dict_put_int(ctx, params, PDF_NAME(P), spec.docmdp);
    pdf_dict_put_name(ctx, params, PDF_NAME(V), "1.2");
    pdf_obj *perms = pdf_dict_put_dict(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)),
                                       PDF_NAME(Perms), 1);
    pdf_dict_put(ctx, perms, PDF_NAME(DocMDP), sig);
  }
  // The field's /Lock and the FieldMDP reference carry the same action; /Fields is written only
  // when the action is not "All".
  if (!spec.lock_action.empty()) {
    pdf_obj *lock = pdf_dict_put_dict(ctx, field, PDF_NAME(Lock), 3);
    pdf_dict_put_name(ctx, lock, PDF_NAME(Type), "SigFieldLock");
    pdf_dict_put_name(ctx, lock, PDF_NAME(Action), spec.lock_action.c_str());
    if (spec.lock_action != "All")
      pdf_dict_put_drop(ctx, lock, PDF_NAME(Fields), text_array(ctx, doc, spec.lock_fields));
    pdf_obj *ref = pdf_array_push_dict(ctx, refs, 3);
    pdf_dict_put(ctx, ref, PDF_NAME(Type), PDF_NAME(SigRef));
    pdf_dict_put(ctx, ref, PDF_NAME(TransformMethod), PDF_NAME(FieldMDP));
    pdf_obj *params = pdf_dict_put_dict(ctx, ref, PDF_NAME(TransformParams), 3);
    pdf_dict_put_name(ctx, params, PDF_NAME(Action), spec.lock_action.c_str());
    if (spec.lock_action != "All")
      pdf_dict_put_drop(ctx, params, PDF_NAME(Fields), text_array(ctx, doc, spec.lock_fields));
  }
}

// An incremental save appends a revision after the existing bytes, so earlier signatures still
// cover the bytes they signed.
void save_incremental(fz_context *ctx, pdf_document *doc, const std::string &path)
{
  pdf_write_options opts = pdf_default_write_options;
  opts.do_incremental = 1;
  pdf_save_document(ctx, doc, path.c_str(), &opts);
}

}  // namespace

namespace {

// A new signature widget and field on the page the signing recipe names, without the lock the
// library gives every new signature field; or the field the recipe names, when it exists.
pdf_obj *new_signature_field(fz_context *ctx, pdf_document *doc, const SignSpec &spec)
{
  // An existing field is found by name among the form's fields, and a missing one throws. Both
  // branches return a kept reference that the caller drops.
  if (spec.existing_field) {
    pdf_obj *fields = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm),
                                    PDF_NAME(Fields), NULL);
    pdf_obj *field = pdf_lookup_field(ctx, fields, spec.field.c_str());
    if (!field)
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "no field %s", spec.field.c_str());
    return pdf_keep_obj(ctx, field);
  }
  pdf_page *page = NULL;
  pdf_annot *widget = NULL;
  pdf_obj *field = NULL;
  fz_var(field);
  fz_var(page);
  fz_var(widget);
  fz_try(ctx) {
    page = pdf_load_page(ctx, doc, spec.page);
    widget = pdf_create_signature_widget(ctx, page, (char *)spec.field.c_str());
    pdf_set_annot_rect(ctx, widget, fz_make_rect((float)spec.rect[0], (float)spec.rect[1], (float)spec.rect[2],
                                                 (float)spec.rect[3]));
    field = pdf_keep_obj(ctx, pdf_annot_obj(ctx, widget));
    // Deletes the /Lock the library adds, so a lock appears only when the recipe asks for one.
    pdf_dict_del(ctx, field, PDF_NAME(Lock));
  }
  fz_always(ctx) {
    pdf_drop_annot(ctx, widget);
    fz_drop_page(ctx, (fz_page *)page);
  }
  fz_catch(ctx)
    fz_rethrow(ctx);
  // The widget and page are dropped, but the kept field object outlives them.
  return field;
}

// The library's own signing: it writes the placeholders, the byte ranges
// and the contents our signer makes.
void sign_with_library(const std::string &path, const SignSpec &spec)
{
  Library lib;
  fz_context *ctx = lib.ctx;
  // Starts with one reference held here; the library may keep more. Dropping this one last, after
  // the document, frees the signer only once nothing else holds it.
  TestSigner *signer = new TestSigner();
  signer->base = { signer_keep, signer_drop, signer_name, signer_max_size, signer_create };
  signer->refs = 1;
  signer->spec = &spec;
  pdf_document *doc = NULL;
  pdf_obj *field = NULL;
  std::string error;
  fz_var(doc);
  fz_var(field);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path.c_str());
    field = new_signature_field(ctx, doc, spec);
    // The signer must live through the incremental save as well; it is dropped only after both.
    pdf_signature_set_value(ctx, doc, field, &signer->base, spec.signing_time);
    save_incremental(ctx, doc, path);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, field);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    error = fz_caught_message(ctx);
    fz_ignore_error(ctx);
  }
  // A library error comes first. When the library reports none, the message the create callback
  // recorded is used.
  if (error.empty())
    error = signer->error;
  signer_drop(ctx, &signer->base);
  if (!error.empty())
    throw std::runtime_error("signing " + path + ": " + error);
}

// Ten digits wide, so the placeholder array leaves room for real offsets up to ten digits; shorter
// numbers are padded with spaces.
const char RANGE_PLACEHOLDER[] = "9999999999";

// The signature dictionary is written by the library with placeholders,
// then its byte ranges and contents are filled in here, in place.
void sign_by_hand(const std::string &path, const SignSpec &spec)
{
  // The same placeholder size signer_max_size gives to library signing.
  const size_t contents_size = spec.raw_contents.empty() ? 24000 : spec.raw_contents.size();
  int sig_num = 0;
  revise_pdf(path, [&](fz_context *ctx, pdf_document *doc) {
    pdf_obj *field = new_signature_field(ctx, doc, spec);
    pdf_obj *sig = pdf_add_new_dict(ctx, doc, 8);
    pdf_dict_put_name(ctx, sig, PDF_NAME(Type), spec.doc_timestamp ? "DocTimeStamp" : "Sig");
    pdf_dict_put_name(ctx, sig, PDF_NAME(Filter), "Adobe.PPKLite");
    pdf_dict_put_name(ctx, sig, PDF_NAME(SubFilter), spec.doc_timestamp ? "ETSI.RFC3161" : "adbe.pkcs7.detached");
    pdf_obj *range = pdf_dict_put_array(ctx, sig, PDF_NAME(ByteRange), 4);
    pdf_array_push_int(ctx, range, 0);
    // Three placeholders after the leading 0, which together reserve the width later rewritten in
    // place.
    for (int i = 0; i < 3; i++)
      pdf_array_push_int(ctx, range, atoll(RANGE_PLACEHOLDER));
    // Zero bytes are written as a hex string, which the search for "/Contents<" below relies on.
    // That gives contents_size * 2 digits to overwrite.
    std::string zeros(contents_size, '\0');
    pdf_dict_put_drop(ctx, sig, PDF_NAME(Contents), pdf_new_string(ctx, zeros.data(), zeros.size()));
    if (spec.docmdp || !spec.lock_action.empty())
      add_references(ctx, doc, field, sig, spec);
    pdf_dict_put(ctx, field, PDF_NAME(V), sig);
    pdf_obj *form = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm), NULL);
    pdf_dict_put_int(ctx, form, PDF_NAME(SigFlags), 3);
    // The object number is kept to find the dictionary in the saved file.
    sig_num = pdf_to_num(ctx, sig);
    pdf_drop_obj(ctx, sig);
    pdf_drop_obj(ctx, field);
  });

  // rfind finds the last definition of the object, the one just appended.
  std::string file = file_contents(path);
  size_t obj = file.rfind("\n" + std::to_string(sig_num) + " 0 obj");
  size_t br = obj == std::string::npos ? obj : file.find("/ByteRange[", obj);
  size_t br_end = br == std::string::npos ? br : file.find(']', br);
  size_t lt = obj == std::string::npos ? obj : file.find("/Contents<", obj);
  size_t gt = lt == std::string::npos ? lt : file.find('>', lt);
  if (gt == std::string::npos || br_end == std::string::npos)
    throw std::runtime_error("no signature placeholders in " + path);
  // lt now sits on '<'.
  lt += strlen("/Contents");
  // Example: '<' at 1000 and, with 24000 bytes reserved, '>' at 49001 give a=1000 and b=49002, and
  // c runs to the end of the file less range_short bytes.
  int64_t a = (int64_t)lt, b = (int64_t)gt + 1, c = (int64_t)file.size() - b - spec.range_short;
  std::string ranges = "0 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
  // The ranges are padded with spaces to the placeholder's width, so no byte offset in the file
  // moves.
  size_t width = br_end - (br + strlen("/ByteRange["));
  if (ranges.size() > width)
    throw std::runtime_error("byte range placeholder too small");
  ranges.append(width - ranges.size(), ' ');
  file.replace(br + strlen("/ByteRange["), width, ranges);

  // The signed data: everything before '<' and the c bytes after '>'.
  std::string data = file.substr(0, (size_t)a) + file.substr((size_t)b, (size_t)c);
  std::string der;
  if (!spec.raw_contents.empty())
    der = spec.raw_contents;
  else if (spec.doc_timestamp)
    der = spec.pki->timestamp_token(data, spec.timestamp_time, *spec.tsa);
  else
    der = build_cms(spec, data);
  // Each DER byte needs two hex digits; gt-lt-1 counts the digits between the brackets. Digits not
  // overwritten stay "00".
  if (der.size() * 2 > (size_t)(gt - lt - 1))
    throw std::runtime_error("signature larger than its placeholder");
  static const char hex[] = "0123456789abcdef";
  // Written in place, so the file's length and the byte ranges stay valid.
  for (size_t i = 0; i < der.size(); i++) {
    file[lt + 1 + 2 * i] = hex[(unsigned char)der[i] >> 4];
    file[lt + 2 + 2 * i] = hex[(unsigned char)der[i] & 15];
  }
  if (!g_file_set_contents(path.c_str(), file.data(), (gssize)file.size(), NULL))
    throw std::runtime_error("cannot write " + path);
}

}  // namespace

void sign_pdf(const std::string &path, const SignSpec &spec)
{
  // The library cannot sign with extra entries in the signature dictionary,
  // nor leave bytes of the revision out.
  if (spec.doc_timestamp || spec.docmdp || !spec.lock_action.empty() || spec.range_short)
    sign_by_hand(path, spec);
  else
    sign_with_library(path, spec);
}

// Adds an empty signature field with no /Lock and a white box as its appearance, in one
// incremental revision.
void add_unsigned_signature_field(const std::string &path, const std::string &name, int page_number,
                                  const double rect[4])
{
  revise_pdf(path, [&](fz_context *ctx, pdf_document *doc) {
    pdf_page *page = pdf_load_page(ctx, doc, page_number);
    pdf_annot *widget = NULL;
    fz_buffer *box = NULL;
    pdf_obj *appearance = NULL;
    fz_var(widget);
    fz_var(box);
    fz_var(appearance);
    fz_try(ctx) {
      widget = pdf_create_signature_widget(ctx, page, (char *)name.c_str());
      fz_rect r = fz_make_rect((float)rect[0], (float)rect[1], (float)rect[2], (float)rect[3]);
      pdf_set_annot_rect(ctx, widget, r);
      pdf_obj *obj = pdf_annot_obj(ctx, widget);
      pdf_dict_del(ctx, obj, PDF_NAME(Lock));
      box = fz_new_buffer(ctx, 64);
      // The appearance is drawn in the form's own space from the origin, sized to the rect.
      fz_append_printf(ctx, box, "1 1 1 rg 0 0 %g %g re f", r.x1 - r.x0, r.y1 - r.y0);
      appearance = pdf_new_xobject(ctx, doc, fz_make_rect(0, 0, r.x1 - r.x0, r.y1 - r.y0), fz_identity, NULL, box);
      pdf_dict_putl(ctx, obj, appearance, PDF_NAME(AP), PDF_NAME(N), NULL);
    }
    fz_always(ctx) {
      pdf_drop_obj(ctx, appearance);
      fz_drop_buffer(ctx, box);
      pdf_drop_annot(ctx, widget);
      fz_drop_page(ctx, (fz_page *)page);
    }
    fz_catch(ctx)
      fz_rethrow(ctx);
  });
}

// Errors the library throws, including those the edit raises through it, come back as
// std::runtime_error naming the file.
void revise_pdf(const std::string &path, const std::function<void(fz_context *, pdf_document *)> &edit)
{
  Library lib;
  fz_context *ctx = lib.ctx;
  pdf_document *doc = NULL;
  std::string error;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path.c_str());
    edit(ctx, doc);
    save_incremental(ctx, doc, path);
  }
  fz_always(ctx)
    pdf_drop_document(ctx, doc);
  fz_catch(ctx) {
    error = fz_caught_message(ctx);
    fz_ignore_error(ctx);
  }
  if (!error.empty())
    throw std::runtime_error("revising " + path + ": " + error);
}

namespace {

// Where each object of the file is defined last, and its generation, as the
// library reads the file.
std::map<int, std::pair<int64_t, int>> defined_objects(const std::string &path)
{
  // Only 'n' entries are recorded, with byte offset and generation; free entries are left out.
  // Objects in object streams have no file offset of their own, so such files throw.
  Library lib;
  fz_context *ctx = lib.ctx;
  pdf_document *doc = NULL;
  std::map<int, std::pair<int64_t, int>> defined;
  std::string error;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path.c_str());
    for (int num = 1; num < pdf_xref_len(ctx, doc); num++) {
      pdf_xref_entry *e = pdf_get_xref_entry_no_null(ctx, doc, num);
      if (e->type == 'o')
        fz_throw(ctx, FZ_ERROR_ARGUMENT, "object %d is in an object stream", num);
      if (e->type == 'n')
        defined[num] = { e->ofs, e->gen };
    }
  }
  fz_always(ctx)
    pdf_drop_document(ctx, doc);
  fz_catch(ctx) {
    error = fz_caught_message(ctx);
    fz_ignore_error(ctx);
  }
  if (!error.empty())
    throw std::runtime_error("reading " + path + ": " + error);
  return defined;
}

// `complete`: the table lists every object of the file, and the trailer has
// no /Prev; else only `listed` and `pointed`, as append_update says.
void write_update(const std::string &path, const std::vector<std::pair<int, std::string>> &objects,
                  const std::vector<int> &listed, const std::vector<std::pair<int, int64_t>> &pointed,
                  bool complete)
{
  // The file is parsed textually: the last startxref gives /Prev, and the last "trailer" gives the
  // /Root, /Info, /Size and /ID to carry over.
  std::string file = file_contents(path);
  // The previous section and the trailer entries to keep.
  size_t sx = file.rfind("startxref");
  if (sx == std::string::npos)
    throw std::runtime_error("no startxref in " + path);
  long long prev = atoll(file.c_str() + sx + 9);
  size_t tr = file.rfind("trailer");
  std::string root, info, id;
  int size = 0;
  if (tr != std::string::npos) {
    std::string t = file.substr(tr, sx - tr);
    // Returns "n g R" for a trailer key, or "" when the key is missing; if the reference does not
    // parse, it reads "0 0 R".
    auto ref_of = [&](const char *key) {
      size_t k = t.find(key);
      if (k == std::string::npos)
        return std::string();
      int n = 0, g = 0;
      sscanf(t.c_str() + k + strlen(key), " %d %d R", &n, &g);
      return std::to_string(n) + " " + std::to_string(g) + " R";
    };
    root = ref_of("/Root");
    info = ref_of("/Info");
    size_t k = t.find("/Size");
    if (k != std::string::npos)
      size = atoi(t.c_str() + k + 5);
    size_t i = t.find("/ID");
    if (i != std::string::npos && t.find(']', i) != std::string::npos)
      id = t.substr(i, t.find(']', i) + 1 - i);
  }
  std::map<int, std::pair<int64_t, int>> entries;
  // A complete table starts from every object defined so far, so it can stand alone without /Prev.
  if (complete)
    entries = defined_objects(path);
  std::string update = "\n";
  for (const auto &o : objects) {
    // Incremental mode: an object gets a table entry only if `listed` is empty or names it. Other
    // objects are written but left out of the table.
    if (complete || listed.empty() || std::find(listed.begin(), listed.end(), o.first) != listed.end())
      entries[o.first] = { (int64_t)(file.size() + update.size()), 0 };
    update += std::to_string(o.first) + " 0 obj\n" + o.second + "\nendobj\n";
    size = std::max(size, o.first + 1);
  }
  // Entries pointing at arbitrary offsets, whether or not an object starts there.
  for (const auto &p : pointed) {
    entries[p.first] = { p.second, 0 };
    size = std::max(size, p.first + 1);
  }
  if (!entries.empty())
    size = std::max(size, entries.rbegin()->first + 1);
  size_t xref_at = file.size() + update.size();
  update += "xref\n";
  char line[64];
  // One subsection from object 0 up to size; gaps become free entries, and known objects keep
  // their generation.
  if (complete) {
    update += "0 " + std::to_string(size) + "\n";
    for (int num = 0; num < size; num++) {
      auto e = entries.find(num);
      if (e == entries.end())
        snprintf(line, sizeof line, "0000000000 65535 f \n");
      else
        snprintf(line, sizeof line, "%010lld %05d n \n", (long long)e->second.first, e->second.second);
      update += line;
    }
  } else {
    // One single-entry subsection per object, each with generation 0.
    for (const auto &e : entries) {
      snprintf(line, sizeof line, "%d 1\n%010lld 00000 n \n", e.first, (long long)e.second.first);
      update += line;
    }
  }
  update += "trailer\n<< /Size " + std::to_string(size) + (root.empty() ? "" : " /Root " + root) +
            (info.empty() ? "" : " /Info " + info);
  // The complete table keeps /ID and drops /Prev, so readers see only this table; otherwise /Prev
  // chains to the previous section.
  if (complete)
    update += id.empty() ? "" : " " + id;
  else
    update += " /Prev " + std::to_string(prev);
  update += " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  // Appends, leaving every earlier byte in place.
  FILE *f = fopen(path.c_str(), "ab");
  if (!f)
    throw std::runtime_error("cannot append to " + path);
  fwrite(update.data(), 1, update.size(), f);
  fclose(f);
}

}  // namespace

// Incremental section: `listed` limits which of `objects` enter the table (empty means all), and
// `pointed` adds entries at given offsets.
void append_update(const std::string &path, const std::vector<std::pair<int, std::string>> &objects,
                   const std::vector<int> &listed, const std::vector<std::pair<int, int64_t>> &pointed)
{
  write_update(path, objects, listed, pointed, false);
}

// All objects enter a table that restates the whole file, with no /Prev.
void append_complete_update(const std::string &path, const std::vector<std::pair<int, std::string>> &objects)
{
  write_update(path, objects, {}, {}, true);
}
