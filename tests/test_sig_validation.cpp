// Signature validation through the worker's queue, on PDFs signed with a
// test PKI: digests, chains, timestamps, revocation evidence and hostile
// signature dictionaries.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <glib/gstdio.h>
#include <openssl/ocsp.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "panel_lines.h"
#include "sig_fixtures.h"
#include "hostile_fixtures.h"
#include "sig_worker.h"
#include "worker/sig_validation/sig_report.h"
#include "worker/sig_validation/sig_validate.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

// Every connect() of this test program is counted; while `refuse_network`
// is set it fails as an unreachable network would.
static std::atomic<int> connect_calls;
// Set only by NothingGoesToTheNetwork, when it cannot make a network namespace, and cleared right
// after its verify call, so every other test connects normally.
static std::atomic<bool> refuse_network;

// Because the test program defines connect with C linkage, dynamic symbol lookup finds this
// definition before the C library's. Calls from libraries loaded into the process therefore also
// pass through here.
extern "C" int connect(int fd, const struct sockaddr *addr, socklen_t len)
{
  // Counted before the refusal check, so refused attempts count too; the network test expects zero
  // either way.
  connect_calls++;
  if (refuse_network) {
    errno = ENETUNREACH;
    return -1;
  }
  using ConnectFn = int (*)(int, const struct sockaddr *, socklen_t);
  // Looked up once, on the first call: function-local static initialization runs once even across
  // threads. RTLD_NEXT skips this definition, so the call cannot recurse into itself.
  static ConnectFn real = (ConnectFn)dlsym(RTLD_NEXT, "connect");
  return real(fd, addr, len);
}

namespace {

// A PDF whose form holds `count` signature fields without widgets, each with
// a value dictionary that `fill` completes.
std::string pdf_with_sig_values(const std::string &dir, const std::string &name, int count,
                                const std::function<void(fz_context *, pdf_document *, pdf_obj *)> &fill)
{
  // A default fixture gives the base file; the revise_pdf callback then adds the form and its
  // fields.
  FixturePdf spec;
  std::string path = fixture_write_pdf(dir, name, spec);
  revise_pdf(path, [&](fz_context *ctx, pdf_document *doc) {
    pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    // A new AcroForm dictionary is put into Root, so only the fields made here are in Fields.
    pdf_obj *form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 2);
    pdf_obj *fields = pdf_dict_put_array(ctx, form, PDF_NAME(Fields), count);
    for (int i = 0; i < count; i++) {
      // Each field gets FT Sig and the name Sig<i> (Sig0, Sig1, ...). It has no Kids and no widget
      // keys, which is why reports from these files carry page -1.
      pdf_obj *field = pdf_add_new_dict(ctx, doc, 3);
      pdf_dict_put(ctx, field, PDF_NAME(FT), PDF_NAME(Sig));
      pdf_dict_put_text_string(ctx, field, PDF_NAME(T), ("Sig" + std::to_string(i)).c_str());
      pdf_obj *sig = pdf_add_new_dict(ctx, doc, 4);
      pdf_dict_put(ctx, sig, PDF_NAME(Type), PDF_NAME(Sig));
      // fill receives a value dictionary holding only Type Sig; whatever it leaves out, such as
      // ByteRange or Contents, is simply absent.
      fill(ctx, doc, sig);
      // The _drop variants hand the new reference to the container, so neither sig nor field needs
      // a separate drop.
      pdf_dict_put_drop(ctx, field, PDF_NAME(V), sig);
      pdf_array_push_drop(ctx, fields, field);
    }
  });
  return path;
}

// Whole values go in as integers and others as reals, so a test can place a non-integer in a
// ByteRange. For example, {0, 10.5, 20, 10} gives integer 0, real 10.5 and integers 20 and 10,
// because only 10.5 differs from its int64_t truncation. The caller owns the returned array.
pdf_obj *int_array(fz_context *ctx, pdf_document *doc, const std::vector<double> &values)
{
  pdf_obj *a = pdf_new_array(ctx, doc, (int)values.size());
  for (double v : values)
    if (v == (int64_t)v)
      pdf_array_push_int(ctx, a, (int64_t)v);
    else
      pdf_array_push_real(ctx, a, v);
  return a;
}

// Replaces the first `from` in the file by `to` of the same length.
void patch_file(const std::string &path, const std::string &from, const std::string &to)
{
  // A failed fatal assertion returns from this helper only; the calling test then runs on, and its
  // later expectations report the failure.
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = fixture_read_file(path);
  size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  // A replacement of the same length keeps every later byte offset. The cross-reference entries
  // and byte ranges still point at the same places, and only the digest of the touched range
  // changes.
  bytes.replace(at, to.size(), to);
  g_file_set_contents(path.c_str(), bytes.data(), (gssize)bytes.size(), NULL);
}

TEST_F(SigTest, ValidApprovalSignature)
{
  // With no timestamp, proven_time stays 0; with no CRL or OCSP embedded, revocation is reported
  // as not checked. The claimed time is only what the signer declared.
  SignSpec s = alice();
  s.signing_time = T_2024;
  std::string path = signed_pdf("valid.pdf", s);
  auto reports = verify(path);
  ASSERT_EQ(reports.size(), 1u);
  const SignatureReport &r = reports[0];
  EXPECT_STREQ(r.field_name, "Signature1");
  EXPECT_STREQ(r.signer_cn, "Alice Signer");
  EXPECT_STREQ(r.signer_org, "Larkspindle Test");
  EXPECT_STREQ(r.signer_country, "IT");
  EXPECT_EQ(r.claimed_time, T_2024);
  EXPECT_EQ(r.digest_ok, 1);
  EXPECT_EQ(r.status, SIG_STATUS_TRUSTED) << r.invalid_reason;
  EXPECT_EQ(r.cert_status, CERT_STATUS_OK);
  EXPECT_EQ(r.anchor, TRUST_ANCHOR_USER);
  EXPECT_EQ(r.changed_since_signing, 0);
  EXPECT_EQ(r.page, 0);
  EXPECT_NEAR(r.rect[0], 50, 0.5);
  EXPECT_NEAR(r.rect[3], 110, 0.5);
  EXPECT_EQ(r.visible, 1);
  EXPECT_EQ(r.proven_time, 0);
  EXPECT_EQ(r.revocation, REVOCATION_NOT_CHECKED);
  EXPECT_STREQ(r.invalid_reason, "");
}

TEST_F(SigTest, AlgorithmsAndDigests)
{
  struct Case {
    const char *name;
    bool rsa, pss;
    const EVP_MD *md;
  } cases[] = {
    { "rsa-sha256", true, false, EVP_sha256() },  { "rsa-sha512", true, false, EVP_sha512() },
    { "pss-sha256", true, true, EVP_sha256() },   { "pss-sha512", true, true, EVP_sha512() },
    { "ecdsa-sha256", false, false, EVP_sha256() }, { "ecdsa-sha512", false, false, EVP_sha512() },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SignSpec s = alice();
    // Only the RSA cases switch to the RSA signer; the ECDSA cases keep alice()'s own certificate,
    // as the expected common name shows. PSS is set only together with RSA.
    if (c.rsa)
      s.signer = &rsa_signer();
    s.pss = c.pss;
    s.md = c.md;
    auto reports = verify(signed_pdf(std::string(c.name) + ".pdf", s));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, SIG_STATUS_TRUSTED) << reports[0].invalid_reason;
    EXPECT_EQ(reports[0].digest_ok, 1);
    EXPECT_STREQ(reports[0].signer_cn, c.rsa ? "Rita RSA" : "Alice Signer");
  }
}

TEST_F(SigTest, ModifiedByteInTheSignedRangeIsAltered)
{
  std::string path = signed_pdf("altered.pdf", alice());
  // A single byte inside a signed range changes, so the digest no longer matches. The signer's
  // name is still reported, because the signature container itself is untouched.
  patch_file(path, "Signed document AAAA", "Signed document AAAB");
  auto reports = verify(path);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, SIG_STATUS_ALTERED);
  EXPECT_EQ(reports[0].digest_ok, 0);
  EXPECT_STREQ(reports[0].signer_cn, "Alice Signer");
}

TEST_F(SigTest, CertificateProblems)
{
  // The first certificate has no issuer set and is self-signed. The second is issued by the
  // intermediate but allows only key encipherment. The third has an empty key usage, which the
  // no-key-usage case expects to be accepted.
  CertSpec self;
  self.cn = "Sam Selfsigned";
  const TestCert &selfsigned = test_pki().make(self);
  CertSpec enc;
  enc.cn = "Kim Keyencipherment";
  enc.issuer = test_pki().inter;
  enc.key_usage = "keyEncipherment";
  const TestCert &encipher_only = test_pki().make(enc);
  CertSpec bare;
  bare.cn = "Nora Nousage";
  bare.issuer = test_pki().inter;
  bare.key_usage = "";
  const TestCert &no_usage = test_pki().make(bare);

  struct Case {
    const char *name;
    const TestCert *signer;
    std::vector<const TestCert *> chain;
    const TestCert *also_trusted;   // copied into the folder too
    int cert_status, anchor;
  } cases[] = {
    { "untrusted-root-carried", test_pki().untrusted_signer, { test_pki().untrusted_root }, nullptr, CERT_STATUS_UNTRUSTED_ISSUER, 0 },
    { "untrusted-root-missing", test_pki().untrusted_signer, {}, nullptr, CERT_STATUS_UNTRUSTED_ISSUER, 0 },
    { "intermediate-missing", test_pki().signer, {}, nullptr, CERT_STATUS_UNTRUSTED_ISSUER, 0 },
    { "self-signed", &selfsigned, {}, nullptr, CERT_STATUS_SELF_SIGNED, 0 },
    { "self-signed-trusted", &selfsigned, {}, &selfsigned, CERT_STATUS_OK, TRUST_ANCHOR_USER },
    // Partial chains: a trusted intermediate ends the chain.
    { "intermediate-trusted", test_pki().untrusted_signer, {}, test_pki().untrusted_root, CERT_STATUS_OK, TRUST_ANCHOR_USER },
    { "key-encipherment-only", &encipher_only, { test_pki().inter }, nullptr, CERT_STATUS_BAD_KEY_USAGE, 0 },
    { "no-key-usage", &no_usage, { test_pki().inter }, nullptr, CERT_STATUS_OK, TRUST_ANCHOR_USER },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a trust folder of its own: the root as PEM, plus the DER certificate named in
    // also_trusted. This keeps an anchor trusted in one case from reaching the next; the folder
    // goes to verify as its second argument.
    std::string folder = dir + "/folder-" + c.name;
    g_mkdir_with_parents(folder.c_str(), 0700);
    fixture_write_bytes(folder, "root.pem", TestPki::pem(*test_pki().root));
    if (c.also_trusted)
      fixture_write_bytes(folder, "extra.cer", TestPki::der(*c.also_trusted));
    SignSpec s = alice();
    s.signer = c.signer;
    s.chain = c.chain;
    auto reports = verify(signed_pdf(std::string(c.name) + ".pdf", s), folder.c_str());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].cert_status, c.cert_status);
    EXPECT_EQ(reports[0].anchor, c.anchor);
    // Only CERT_STATUS_OK gives a trusted signature; every other certificate status gives a
    // certificate problem, while the digest still matches.
    EXPECT_EQ(reports[0].status, c.cert_status == CERT_STATUS_OK ? SIG_STATUS_TRUSTED : SIG_STATUS_CERT_PROBLEM);
    EXPECT_EQ(reports[0].digest_ok, 1);
  }
}

TEST_F(SigTest, ExpiredSignerAndSignatureTimestamps)
{
  // A timestamping certificate under the untrusted root, so its tokens are well formed but end in
  // no trusted anchor.
  CertSpec rogue;
  rogue.cn = "Rogue TSA";
  rogue.issuer = test_pki().untrusted_root;
  rogue.key_usage = "digitalSignature";
  rogue.ext_key_usage = "critical,timeStamping";
  const TestCert &untrusted_tsa = test_pki().make(rogue);

  struct Case {
    const char *name;
    int64_t ts_time;
    const TestCert *tsa;
    int cert_status, valid_at_proven;
    int64_t proven;
    const char *tsa_name;
  } cases[] = {
    { "no-timestamp", 0, nullptr, CERT_STATUS_EXPIRED, 0, 0, "" },
    { "timestamp-before-expiry", T_2021_06, test_pki().tsa, CERT_STATUS_OK, 1, T_2021_06, "Larkspindle Test TSA" },
    { "timestamp-after-expiry", T_2024, test_pki().tsa, CERT_STATUS_EXPIRED, 0, T_2024, "Larkspindle Test TSA" },
    { "untrusted-authority", T_2021_06, &untrusted_tsa, CERT_STATUS_EXPIRED, 0, 0, "" },
    // A timestamp from before the certificate was valid proves it was not valid yet.
    { "timestamp-before-validity", T_2019, test_pki().tsa, CERT_STATUS_NOT_YET_VALID, 0, T_2019,
      "Larkspindle Test TSA" },
  };
  // Every case signs with the expired certificate and claims mid-2021. Without a timestamp, the
  // check is against the present and gives expired. A trusted timestamp from mid-2021 proves a
  // time inside validity and gives OK. The 2024 timestamp proves a time after expiry. The rogue
  // authority's token is ignored, leaving proven_time 0 and no authority name.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SignSpec s = alice();
    s.signer = &expired_signer();
    s.signing_time = T_2021_06;
    s.timestamp_time = c.ts_time;
    s.tsa = c.tsa;
    auto reports = verify(signed_pdf(std::string(c.name) + ".pdf", s));
    ASSERT_EQ(reports.size(), 1u);
    const SignatureReport &r = reports[0];
    EXPECT_EQ(r.cert_status, c.cert_status);
    EXPECT_EQ(r.valid_at_proven_time, c.valid_at_proven);
    EXPECT_EQ(r.proven_time, c.proven);
    EXPECT_STREQ(r.tsa_name, c.tsa_name);
    // The declared time is reported unchanged whatever any timestamp proves.
    EXPECT_EQ(r.claimed_time, T_2021_06);
    EXPECT_EQ(r.anchor, c.cert_status == CERT_STATUS_OK ? TRUST_ANCHOR_USER : TRUST_ANCHOR_NONE);
  }
}

// A certificate that starts in the future was not valid when the document
// was signed, whatever a timestamp says: never "expired since".
TEST_F(SigTest, CertificateNotYetValid)
{
  // Validity is the 60 days ending at T_2045, so the certificate's validity has not begun when the
  // test signs.
  CertSpec future;
  future.cn = "Felix Future";
  future.issuer = test_pki().inter;
  future.not_before = T_2045 - 60 * 86400;
  future.not_after = T_2045;
  const TestCert &signer = test_pki().make(future);
  // Two runs: without a timestamp, and with one 30 days before T_2045, inside the validity window.
  // Both must report not yet valid, with proven_time echoing the timestamp, or 0 without one.
  for (int64_t timestamp : { (int64_t)0, T_2045 - 30 * 86400 }) {
    SCOPED_TRACE(timestamp);
    SignSpec s = alice();
    s.signer = &signer;
    s.timestamp_time = timestamp;
    auto reports = verify(signed_pdf("future.pdf", s));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].cert_status, CERT_STATUS_NOT_YET_VALID);
    EXPECT_EQ(reports[0].status, SIG_STATUS_CERT_PROBLEM);
    EXPECT_EQ(reports[0].valid_at_proven_time, 0);
    EXPECT_EQ(reports[0].proven_time, timestamp);
    EXPECT_EQ(reports[0].anchor, TRUST_ANCHOR_NONE);
  }
}

// The byte ranges must reach the end of the revision that adds the
// signature: its cross-reference section, trailer and "%%EOF".
TEST_F(SigTest, ByteRangeShortOfItsOwnRevision)
{
  struct Case {
    int64_t left_out;
    bool verifiable;
  } cases[] = {
    { 40, false },   // the trailer and "startxref" unsigned
    { 3, false },    // "%%EOF" cut
    { 1, true },     // only the line end after "%%EOF"
    { 0, true },
  };
  // left_out is the number of bytes at the end of the signing revision that the ranges leave
  // unsigned. Leaving out 1 byte, the final line end, still verifies; 3 bytes cut into "%%EOF" and
  // 40 leave the trailer out.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.left_out);
    SignSpec s = alice();
    s.docmdp = 2;   // signed by hand, so the ranges can be chosen
    s.range_short = c.left_out;
    auto reports = verify(signed_pdf("short.pdf", s));
    ASSERT_EQ(reports.size(), 1u);
    const SignatureReport &r = reports[0];
    // short_of_revision is 0 when verifiable and 1 otherwise; the digest is trusted only in the
    // verifiable cases.
    EXPECT_EQ(r.short_of_revision, c.verifiable ? 0 : 1);
    EXPECT_EQ(r.status, c.verifiable ? SIG_STATUS_TRUSTED : SIG_STATUS_UNVERIFIABLE) << r.invalid_reason;
    EXPECT_EQ(r.digest_ok, c.verifiable ? 1 : 0);
    EXPECT_EQ(r.changes_forbidden, 0);
    // appended_data is checked only when the signature verifies. For a short range, change
    // analysis is skipped (changes_analysed 0), and the reason must name the revision.
    if (c.verifiable) {
      EXPECT_EQ(r.appended_data, 0);
    } else {
      EXPECT_EQ(r.changes_analysed, 0);
      EXPECT_NE(strstr(r.invalid_reason, "revisione"), nullptr) << r.invalid_reason;
    }
  }
}

// What the panel says of the reports of generated signatures: the notes of
// the mended verdicts, and dates that say their year in full.
TEST_F(SigTest, ThePanelWordsTheVerdictsOfGeneratedSignatures)
{
  TestPki &p = test_pki();
  CertSpec future;
  future.cn = "Fiona Future";
  future.issuer = p.inter;
  future.not_before = T_2045 - 60 * 86400;
  future.not_after = T_2045;
  SignSpec not_yet_valid = alice();
  not_yet_valid.signer = &p.make(future);
  SignSpec short_range = alice();
  short_range.docmdp = 2;
  short_range.range_short = 40;
  // Revoked before the time a timestamp proves.
  SignSpec revoked = alice();
  // The root's CRL leaves the intermediate in good standing. The intermediate's CRL revokes the
  // signer at T_2024, and the timestamp then proves only T_2025, a time after the revocation.
  revoked.archival_crls = { p.crl(*p.root, {}, T_2024), p.crl(*p.inter, { { p.signer, T_2024 } }, T_2024 + 86400) };
  revoked.timestamp_time = T_2025;
  SignSpec declared = alice();
  declared.signing_time = T_2024 + 12 * 3600;   // the same day in every time zone
  struct Case {
    const char *name;
    SignSpec spec;
    const char *line;
  } cases[] = {
    { "not-yet-valid", not_yet_valid,
      "The certificate was not yet valid when the document was signed, so the signer is not trusted." },
    { "short-range", short_range, "The signature does not cover the whole revision that added it." },
    { "revoked", revoked,
      "The certificate was revoked, and no timestamp proves the signature was made before the revocation." },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each spec is signed and verified alone; the expected sentence must be among the panel's
    // lines for its report.
    auto reports = verify(signed_pdf(std::string(c.name) + ".pdf", c.spec));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(has_line(panel_lines(reports[0]), c.line));
  }

  // The tests run in the C locale, which has no date format of its own: year first.
  auto reports = verify(signed_pdf("declared.pdf", declared));
  ASSERT_EQ(reports.size(), 1u);
  bool dated = false;
  // rfind(prefix, 0) == 0 is a starts-with test, since only position 0 is tried. A line counts
  // only if it both starts with the year-first date and carries the note that the date is
  // declared.
  for (const std::string &line : panel_lines(reports[0]))
    dated = dated || (line.rfind("Signed on 2024-01-01 ", 0) == 0 &&
                      line.find(" (date declared by the signer, not proven)") != std::string::npos);
  EXPECT_TRUE(dated);
}

TEST_F(SigTest, DocumentTimestampProvesTheTimeOfWhatItCovers)
{
  SignSpec sig = alice();
  // The signature uses the expired certificate and claims mid-2021, so only a proof of that time
  // can keep it valid.
  sig.signer = &expired_signer();
  sig.signing_time = T_2021_06;
  SignSpec dts = alice();
  dts.doc_timestamp = true;
  dts.timestamp_time = T_2021_06;
  dts.field = "DocTimestamp";
  // The document timestamp's field is named DocTimestamp, and rect entries 1 and 3 are moved to
  // 200 and 260 so its area does not share the default one.
  dts.rect[1] = 200;
  dts.rect[3] = 260;

  // Signature, then a document timestamp over it: the timestamp proves its time.
  std::string after = blank("dts-after.pdf");
  sign_pdf(after, sig);
  sign_pdf(after, dts);
  auto reports = verify(after);
  ASSERT_EQ(reports.size(), 1u);   // the timestamp itself gets no report
  EXPECT_STREQ(reports[0].field_name, "Signature1");
  // The proof comes from the document timestamp over the signature's revision. So proven_time is
  // mid-2021 and the certificate counts as valid then, while tsa_name stays empty because no
  // timestamp sits inside the signature itself.
  EXPECT_EQ(reports[0].proven_time, T_2021_06);
  EXPECT_EQ(reports[0].cert_status, CERT_STATUS_OK);
  EXPECT_EQ(reports[0].valid_at_proven_time, 1);
  EXPECT_STREQ(reports[0].tsa_name, "");
  EXPECT_EQ(reports[0].changes_forbidden, 0);

  // A timestamp made before the signature covers less and proves nothing for it.
  std::string before = blank("dts-before.pdf");
  // Reversed order: the timestamp's revision comes first, so its ranges end before the signature
  // exists.
  sign_pdf(before, dts);
  sign_pdf(before, sig);
  reports = verify(before);
  ASSERT_EQ(reports.size(), 1u);
  // With nothing proving its time, the signature is judged at the present, when its certificate
  // has expired.
  EXPECT_EQ(reports[0].proven_time, 0);
  EXPECT_EQ(reports[0].cert_status, CERT_STATUS_EXPIRED);
}

TEST_F(SigTest, RevocationEvidence)
{
  TestPki &p = test_pki();
  // The intermediate's standing, from the root, is part of every complete case.
  std::string root_crl = p.crl(*p.root, {}, T_2024);
  // The signer is revoked at T_2024 in this CRL, and at T_2025 in revoked_later. The two OCSP
  // answers both say good, differing only in the time passed.
  std::string revoked_crl = p.crl(*p.inter, { { p.signer, T_2024 } }, T_2024 + 86400);
  std::string good_newer = p.ocsp(*p.inter, *p.signer, *p.inter, V_OCSP_CERTSTATUS_GOOD, T_2025);
  std::string good_older = p.ocsp(*p.inter, *p.signer, *p.inter, V_OCSP_CERTSTATUS_GOOD, T_2022);
  std::string revoked_later = p.crl(*p.inter, { { p.signer, T_2025 } }, T_2025 + 86400);

  struct Case {
    const char *name;
    std::vector<std::string> crls, ocsps;
    int64_t ts_time;
    int revocation, cert_status;
    int64_t revocation_time;
  } cases[] = {
    { "nothing-embedded", {}, {}, 0, REVOCATION_NOT_CHECKED, CERT_STATUS_OK, 0 },
    { "ocsp-good", { root_crl }, { good_newer }, 0, REVOCATION_GOOD, CERT_STATUS_OK, 0 },
    { "signer-only", {}, { good_newer }, 0, REVOCATION_NOT_CHECKED, CERT_STATUS_OK, 0 },
    { "crl-revoked", { root_crl, revoked_crl }, {}, 0, REVOCATION_REVOKED, CERT_STATUS_REVOKED, T_2024 },
    // Revoked beats good, whatever the age of the good answer.
    { "revoked-with-newer-good-ocsp", { root_crl, revoked_crl }, { good_newer }, 0, REVOCATION_REVOKED,
      CERT_STATUS_REVOKED, T_2024 },
    { "revoked-with-older-good-ocsp", { root_crl, revoked_crl }, { good_older }, 0, REVOCATION_REVOKED,
      CERT_STATUS_REVOKED, T_2024 },
    // A timestamp proves the signature existed before the revocation.
    { "revoked-after-proven-time", { root_crl, revoked_later }, {}, T_2024, REVOCATION_AFTER_SIGNING,
      CERT_STATUS_OK, T_2025 },
    { "revoked-before-proven-time", { root_crl, revoked_crl }, {}, T_2025, REVOCATION_REVOKED,
      CERT_STATUS_REVOKED, T_2024 },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SignSpec s = alice();
    s.archival_crls = c.crls;
    s.archival_ocsps = c.ocsps;
    // ts_time 0 means no timestamp. With one, a revocation after the proven time becomes
    // REVOCATION_AFTER_SIGNING and leaves the certificate OK, yet revocation_time still reports
    // when it happened.
    s.timestamp_time = c.ts_time;
    auto reports = verify(signed_pdf(std::string(c.name) + ".pdf", s));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].revocation, c.revocation);
    EXPECT_EQ(reports[0].cert_status, c.cert_status);
    EXPECT_EQ(reports[0].revocation_time, c.revocation_time);
    // Same rule as for certificate problems: any status but OK turns the verdict into a
    // certificate problem.
    EXPECT_EQ(reports[0].status, c.cert_status == CERT_STATUS_OK ? SIG_STATUS_TRUSTED : SIG_STATUS_CERT_PROBLEM);
  }
}

// Evidence in the document security store, added after signing, counts too;
// an OCSP answer that is not "successful" is ignored.
TEST_F(SigTest, RevocationEvidenceInTheSecurityStore)
{
  TestPki &p = test_pki();
  std::string path = signed_pdf("dss.pdf", alice());
  // The security store gets only the root's CRL and two OCSP items. The first item's five bytes
  // are stored as they are; the second is a good answer for the signer. A GOOD result shows that
  // the first item is skipped rather than spoiling the whole set.
  std::vector<std::string> crls = { p.crl(*p.root, {}, T_2024) };
  std::vector<std::string> ocsps = { std::string("\x30\x03\x0a\x01\x03", 5),   // tryLater
                                     p.ocsp(*p.inter, *p.signer, *p.inter, V_OCSP_CERTSTATUS_GOOD, T_2025) };
  revise_pdf(path, [&](fz_context *ctx, pdf_document *doc) {
    pdf_obj *dss = pdf_add_new_dict(ctx, doc, 2);
    // The array is created under key, then fetched again with pdf_dict_gets for each push. Each
    // DER item becomes a stream object of its own.
    auto add_list = [&](const char *key, const std::vector<std::string> &items) {
      pdf_dict_puts_drop(ctx, dss, key, pdf_new_array(ctx, doc, 2));
      for (const std::string &der : items) {
        fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)der.data(), der.size());
        pdf_array_push_drop(ctx, pdf_dict_gets(ctx, dss, key), pdf_add_stream(ctx, doc, buf, NULL, 0));
        fz_drop_buffer(ctx, buf);
      }
    };
    add_list("CRLs", crls);
    add_list("OCSPs", ocsps);
    // The DSS goes into Root in a revision made after signing, so it lies outside the signed
    // ranges and still counts.
    pdf_dict_puts_drop(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), "DSS", dss);
  });
  auto reports = verify(path);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].revocation, REVOCATION_GOOD);
  EXPECT_EQ(reports[0].status, SIG_STATUS_TRUSTED);
}

TEST_F(SigTest, HostileSignatureDictionariesAreInvalidWithAReason)
{
  struct Case {
    const char *name;
    std::vector<double> ranges;   // empty: no /ByteRange
    size_t contents;              // bytes of /Contents; 0: none
    const char *reason;
  } cases[] = {
    { "past-the-end", { 0, 10, 20, 99999999 }, 8, "oltre la fine del file" },
    { "overlapping", { 0, 100, 50, 100 }, 8, "sovrapposti o fuori ordine" },
    { "negative", { 0, -5, 10, 10 }, 8, "valori negativi" },
    { "missing", {}, 8, "mancanti o malformati" },
    { "odd-count", { 0, 10, 20 }, 8, "mancanti o malformati" },
    { "not-integers", { 0, 10.5, 20, 10 }, 8, "non interi" },
    { "three-ranges", { 0, 10, 20, 10, 40, 10 }, 8, "soltanto il proprio valore" },
    { "huge-contents", { 0, 10, 20, 10 }, 1536 * 1024, "piu' grande di 1 MiB" },
    { "no-contents", { 0, 10, 20, 10 }, 0, "(/Contents) mancante" },
    { "gap-is-not-the-contents", { 0, 10, 20, 10 }, 8, "firma avvolta" },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = pdf_with_sig_values(dir, std::string(c.name) + ".pdf", 1,
                                           [&](fz_context *ctx, pdf_document *doc, pdf_obj *sig) {
      if (!c.ranges.empty())
        pdf_dict_put_drop(ctx, sig, PDF_NAME(ByteRange), int_array(ctx, doc, c.ranges));
      if (c.contents) {
        // The filler bytes are never a valid signature. The reason each case expects shows that it
        // is the dictionary check that reports, not a parse of these bytes.
        std::string bytes(c.contents, '\x30');
        pdf_dict_put_drop(ctx, sig, PDF_NAME(Contents), pdf_new_string(ctx, bytes.data(), bytes.size()));
      }
    });
    auto reports = verify(path);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, SIG_STATUS_UNVERIFIABLE);
    EXPECT_EQ(reports[0].digest_ok, 0);
    EXPECT_EQ(reports[0].changes_analysed, 0);
    EXPECT_NE(strstr(reports[0].invalid_reason, c.reason), nullptr) << reports[0].invalid_reason;
    // With no widget, every report names the field Sig0 and has page -1.
    EXPECT_STREQ(reports[0].field_name, "Sig0");
    EXPECT_EQ(reports[0].page, -1);
  }
}

TEST_F(SigTest, ContentsThatAreNotASignatureAreUnverifiable)
{
  // The two-byte pair is repeated 4000 times, 8000 bytes in all. Like the plain-text value, it
  // must end in an unverifiable verdict with a reason.
  std::string nested;
  for (int i = 0; i < 4000; i++)
    nested += "\x30\x80";
  for (const std::string &raw : { nested, std::string("not a signature at all") }) {
    SignSpec s = alice();
    s.raw_contents = raw;
    auto reports = verify(signed_pdf("raw.pdf", s));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, SIG_STATUS_UNVERIFIABLE);
    // No certificate is ever reached, so the certificate stays unchecked.
    EXPECT_EQ(reports[0].cert_status, CERT_STATUS_UNCHECKED);
    EXPECT_STRNE(reports[0].invalid_reason, "");
  }
}

// Bytes slipped in beside the signature value are outside the signature even
// though the digest still matches.
TEST_F(SigTest, ContentOutsideTheByteRangesIsSignatureWrapping)
{
  std::string path = signed_pdf("wrapped.pdf", alice());
  std::string bytes = fixture_read_file(path);
  // rfind finds the last /Contents, that of the only signature. The '>' that follows closes its
  // hex string.
  size_t lt = bytes.rfind("/Contents<");
  size_t gt = bytes.find('>', lt);
  ASSERT_NE(gt, std::string::npos);
  // 26 bytes that close the hex string early, add two more keys and reopen a hex string that the
  // original '>' then closes.
  std::string injected = "> /Name (Mallory) /Pad <00";
  // The bytes being replaced must all be '0', hex padding after the signature value, so the
  // signature value itself is untouched.
  ASSERT_EQ(bytes.substr(gt - injected.size(), injected.size()), std::string(injected.size(), '0'));
  // The edit stays inside the gap the ranges skip, so no signed byte changes; only the structure
  // around /Contents does.
  bytes.replace(gt - injected.size(), injected.size(), injected);
  fixture_write_bytes(dir, "wrapped.pdf", bytes);

  auto reports = verify(path);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, SIG_STATUS_UNVERIFIABLE);
  EXPECT_EQ(reports[0].digest_ok, 0);
  EXPECT_NE(strstr(reports[0].invalid_reason, "firma avvolta"), nullptr) << reports[0].invalid_reason;
}

TEST_F(SigTest, FieldTreeBounds)
{
  // A ByteRange of 0 1 2 3 and a one-byte /Contents: enough for each field to be found and
  // reported.
  auto fake = [](fz_context *ctx, pdf_document *doc, pdf_obj *sig) {
    pdf_dict_put_drop(ctx, sig, PDF_NAME(ByteRange), int_array(ctx, doc, { 0, 1, 2, 3 }));
    pdf_dict_put_drop(ctx, sig, PDF_NAME(Contents), pdf_new_string(ctx, "\0", 1));
  };
  // At most 64 reports, in field order.
  auto reports = verify(pdf_with_sig_values(dir, "seventy.pdf", 70, fake));
  // 70 fields give 64 reports, which keep the order of Fields: the first is Sig0 and the last
  // Sig63.
  ASSERT_EQ(reports.size(), 64u);
  EXPECT_STREQ(reports[0].field_name, "Sig0");
  EXPECT_STREQ(reports[63].field_name, "Sig63");

  // Kids that lead back to an ancestor are visited once.
  std::string cyclic = pdf_with_sig_values(dir, "cyclic.pdf", 1, fake);
  revise_pdf(cyclic, [](fz_context *ctx, pdf_document *doc) {
    pdf_obj *fields = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm),
                                    PDF_NAME(Fields), NULL);
    // Parent's Kids hold Sig0 and Parent itself, and Parent is listed twice in Fields, so Sig0 can
    // be reached in three ways and the tree has a loop.
    pdf_obj *parent = pdf_add_new_dict(ctx, doc, 2);
    pdf_dict_put_text_string(ctx, parent, PDF_NAME(T), "Parent");
    pdf_obj *kids = pdf_dict_put_array(ctx, parent, PDF_NAME(Kids), 2);
    pdf_array_push(ctx, kids, pdf_array_get(ctx, fields, 0));
    pdf_array_push(ctx, kids, parent);
    pdf_array_push(ctx, fields, parent);
    pdf_array_push(ctx, fields, parent);
    // The non-drop pushes add references of their own, so the one from pdf_add_new_dict is
    // released here.
    pdf_drop_obj(ctx, parent);
  });
  EXPECT_EQ(verify(cyclic).size(), 1u);

  // A field without a value, and a file without a form, give nothing.
  std::string unsigned_field = pdf_with_sig_values(dir, "unsigned.pdf", 1, fake);
  revise_pdf(unsigned_field, [](fz_context *ctx, pdf_document *doc) {
    pdf_obj *fields = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm),
                                    PDF_NAME(Fields), NULL);
    // Removing V from Sig0 leaves a signature field with no value, which must give no report.
    pdf_dict_del(ctx, pdf_array_get(ctx, fields, 0), PDF_NAME(V));
  });
  EXPECT_EQ(verify(unsigned_field).size(), 0u);
  EXPECT_EQ(verify(blank("plain.pdf")).size(), 0u);
}

// Certificates that name revocation and issuer services on the network are
// checked with what the file carries alone: no connection is ever tried.
TEST_F(SigTest, NothingGoesToTheNetwork)
{
  TestPki &p = test_pki();
  CertSpec s;
  s.cn = "Olga Online";
  s.issuer = p.inter;
  // The certificate names OCSP, issuer and CRL services on the loopback address, so any attempt to
  // fetch would call connect.
  s.extensions = { { NID_info_access, "OCSP;URI:http://127.0.0.1:9/ocsp,caIssuers;URI:http://127.0.0.1:9/ca.crt" },
                   { NID_crl_distribution_points, "URI:http://127.0.0.1:9/ca.crl" } };
  const TestCert &online = p.make(s);
  SignSpec spec = alice();
  spec.signer = &online;
  spec.timestamp_time = T_2024;
  // The intermediate's CRL revokes this certificate at T_2025, after the T_2024 timestamp. That
  // gives REVOCATION_AFTER_SIGNING from embedded evidence alone.
  spec.archival_crls = { p.crl(*p.root, {}, T_2024), p.crl(*p.inter, { { &online, T_2025 } }, T_2025) };
  std::string path = signed_pdf("online.pdf", spec);

  // The first run, with the network as it is, is the reference the isolated run must match.
  auto outside = verify(path);
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_EQ(outside[0].revocation, REVOCATION_AFTER_SIGNING);
  EXPECT_EQ(outside[0].proven_time, T_2024);

  // A network namespace of its own has no interfaces; without the right to
  // make one, every connection attempt fails instead.
  if (unshare(CLONE_NEWNET) != 0)
    refuse_network = true;
  connect_calls = 0;
  auto inside = verify(path);
  refuse_network = false;
  EXPECT_EQ(connect_calls, 0);
  ASSERT_EQ(inside.size(), 1u);
  // The whole report must match byte for byte, so cutting off the network changes no field of the
  // verdict.
  EXPECT_EQ(memcmp(&inside[0], &outside[0], sizeof(SignatureReport)), 0);
}

// A validation goes in steps at the tail of the queue: what is queued behind
// it is answered before its end, and it ends with exactly one result also
// when its tab closes, its document is read again or the program quits.
class SigSteps : public SigTest {
protected:
  // Document ids: DOC is the signed file, and ENDLESS is the hostile file whose render holds the
  // worker.
  enum { DOC = 1, ENDLESS = 20 };

  // Three signatures, then a note added after the last.
  std::string three_signatures()
  {
    // The signatures go into fields Signature1 to Signature3, one revision each. Their rects are
    // stacked 70 apart: 40 to 100, 110 to 170 and 180 to 240.
    std::string path = blank("three.pdf");
    for (int i = 0; i < 3; i++) {
      SignSpec s = alice();
      s.field = "Signature" + std::to_string(i + 1);
      s.rect[1] = 40 + 70 * i;
      s.rect[3] = s.rect[1] + 60;
      sign_pdf(path, s);
    }
    // The note is added in a last revision, so each signature has a later annotation change to
    // report.
    revise_pdf(path, [](fz_context *ctx, pdf_document *doc) {
      pdf_page *page = pdf_load_page(ctx, doc, 0);
      pdf_annot *note = pdf_create_annot(ctx, page, PDF_ANNOT_TEXT);
      pdf_set_annot_contents(ctx, note, "Checked");
      pdf_drop_annot(ctx, note);
      fz_drop_page(ctx, (fz_page *)page);
    });
    return path;
  }
  WorkerRequest *verify_request(int doc_id)
  {
    WorkerRequest *req = make_request(REQ_VERIFY_SIGNATURES, doc_id);
    // The request gets its own copy of the trust folder's path.
    req->trusted_roots_dir = g_strdup(trusted.c_str());
    return req;
  }
  // The whole validation in this thread, in one go, with the stores the
  // worker uses.
  std::vector<SignatureReport> validate_here(const std::string &path)
  {
    // A fresh context in the test's thread, outside the worker, with signer anchors from the
    // folder and TSA anchors from its tsa subfolder, plus the built-in EU lists.
    fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    pdf_document *doc = pdf_open_document(ctx, path.c_str());
    TrustStore *signers = trust_store_new(), *tsa = trust_store_new();
    trust_store_load_folder(signers, trusted.c_str());
    trust_store_load_folder(tsa, (trusted + "/tsa").c_str());
    trust_store_add_eu_cas(signers);
    trust_store_add_eu_tsa(tsa);
    // The vector is sized for the most reports allowed, then shrunk to the count sig_validate_all
    // returns.
    std::vector<SignatureReport> reports(SIG_MAX_REPORTS);
    reports.resize((size_t)sig_validate_all(ctx, doc, signers, tsa, reports.data(), SIG_MAX_REPORTS));
    trust_store_free(signers);
    trust_store_free(tsa);
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return reports;
  }
  // A render of a page that never ends, which holds the worker until its
  // document is abandoned.
  WorkerRequest *blocker(WorkerHarness &h)
  {
    // The hostile document is opened and awaited first, so the returned render, not yet pushed,
    // can be queued together with other requests. EXPECT_NE stands here because a fatal assertion
    // cannot be used in a function that returns a value.
    WorkerRequest *open = make_request(REQ_OPEN, ENDLESS);
    open->path = g_strdup(fixture_write_hostile(dir, Hostile::EndlessPage).c_str());
    h.push(open);
    EXPECT_NE(h.wait_for(RESULT_OPEN_DONE, ENDLESS), nullptr);
    WorkerRequest *render = make_request(REQ_RENDER, ENDLESS);
    render->page = 11;
    render->scale = 1.0f;
    return render;
  }
  // Gives the position of the first result of this kind for this document, or -1 if there is none.
  static int index_of(WorkerHarness &h, int kind, int doc_id)
  {
    for (size_t i = 0; i < h.results.size(); i++)
      if (h.results[i]->kind == kind && h.results[i]->doc_id == doc_id)
        return (int)i;
    return -1;
  }
  // Counts the results of this kind for this document.
  static int count_of(WorkerHarness &h, int kind, int doc_id)
  {
    int n = 0;
    for (WorkerResult *r : h.results)
      n += r->kind == kind && r->doc_id == doc_id;
    return n;
  }
};

TEST_F(SigSteps, RequestsQueuedBehindItAreAnsweredBeforeItsEnd)
{
  std::string path = three_signatures();
  WorkerHarness h;
  ASSERT_NE(h.open(DOC, path), nullptr);
  h.clear_results();
  WorkerRequest *render = make_request(REQ_RENDER, DOC);
  render->page = 0;
  render->scale = 1.0f;
  WorkerRequest *rects = make_request(REQ_TEXT_RECTS, DOC);
  // All three are queued at once, with the validation first; it must still end after the render
  // and the text rects behind it.
  h.push_together({ verify_request(DOC), render, rects });
  ASSERT_NE(h.wait_for(RESULT_SIGNATURES_DONE, DOC), nullptr);
  int end = index_of(h, RESULT_SIGNATURES_DONE, DOC);
  ASSERT_GE(index_of(h, RESULT_RENDER_DONE, DOC), 0);
  ASSERT_GE(index_of(h, RESULT_TEXT_RECTS_DONE, DOC), 0);
  EXPECT_LT(index_of(h, RESULT_RENDER_DONE, DOC), end);
  EXPECT_LT(index_of(h, RESULT_TEXT_RECTS_DONE, DOC), end);

  // The reports are those of the validation done in one go.
  WorkerResult *done = h.results[end];
  EXPECT_FALSE(done->cancelled);
  // The stepped validation must give byte for byte the reports of the single-pass run with the
  // same stores.
  std::vector<SignatureReport> expected = validate_here(path);
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(done->report_count, 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(done->reports[i].status, SIG_STATUS_TRUSTED) << done->reports[i].invalid_reason;
    EXPECT_EQ(done->reports[i].changes_analysed, 1);
    // The note added after the third signature gives every signature at least one annotation
    // change.
    EXPECT_GT(done->reports[i].annot_change_count, 0);
    EXPECT_EQ(memcmp(&done->reports[i], &expected[(size_t)i], sizeof(SignatureReport)), 0) << i;
  }
}

TEST_F(SigSteps, ItsTabClosingOrItsDocumentReadAgainEndsItWithOneEmptyResult)
{
  std::string path = three_signatures();
  // A long time budget, reset to 0 at the end of the test.
  worker_set_time_budget(10 * 60 * 1000);
  WorkerHarness h;
  ASSERT_NE(h.open(DOC, path), nullptr);
  ASSERT_NE(h.open(DOC + 1, path), nullptr);
  h.clear_results();

  // The tab closes while the validation waits behind a render that holds
  // the worker: its first step ran before the render began.
  h.push_together({ verify_request(DOC), blocker(h) });
  // The render is running, so the validation waits behind it with its first step done.
  ASSERT_TRUE(WAIT_UNTIL([] { return worker_running_request_type() == REQ_RENDER; }));
  // DOC is abandoned and closed, then the endless render's document is abandoned too, which
  // releases the worker.
  worker_jobs_abandon_document(DOC);
  h.push(make_request(REQ_CLOSE, DOC));
  worker_jobs_abandon_document(ENDLESS);

  // The document is read again between two steps: a later request
  // validates it as it is now.
  WorkerRequest *reopen = make_request(REQ_OPEN, DOC + 1);
  reopen->path = g_strdup(path.c_str());
  reopen->reopen = 1;
  // The validation is queued ahead of the reopen, so the reopen lands between two of its steps.
  h.push_together({ verify_request(DOC + 1), reopen });
  ASSERT_NE(h.wait_for(RESULT_SIGNATURES_DONE, DOC + 1), nullptr);
  // A request behind shows that no second end follows.
  h.push(make_request(REQ_TEXT_RECTS, DOC + 1));
  ASSERT_NE(h.wait_for(RESULT_TEXT_RECTS_DONE, DOC + 1), nullptr);

  WorkerResult *closed = h.results[(size_t)index_of(h, RESULT_SIGNATURES_DONE, DOC)];
  EXPECT_EQ(count_of(h, RESULT_SIGNATURES_DONE, DOC), 1);
  // The closed tab's single result comes after the render ends: it is cancelled, with no reports
  // and a null report array.
  EXPECT_GT(index_of(h, RESULT_SIGNATURES_DONE, DOC), index_of(h, RESULT_RENDER_DONE, ENDLESS));
  EXPECT_TRUE(closed->cancelled);
  EXPECT_EQ(closed->report_count, 0);
  EXPECT_EQ(closed->reports, nullptr);

  ASSERT_EQ(count_of(h, RESULT_SIGNATURES_DONE, DOC + 1), 1);
  WorkerResult *reread = h.results[(size_t)index_of(h, RESULT_SIGNATURES_DONE, DOC + 1)];
  int reopened = -1;
  for (size_t i = 0; i < h.results.size(); i++)
    if (h.results[i]->kind == RESULT_OPEN_DONE && h.results[i]->doc_id == DOC + 1 && h.results[i]->reopened)
      reopened = (int)i;
  ASSERT_GE(reopened, 0);
  // For the reread document, the result comes after the reopen. It is not cancelled, yet it
  // carries no reports, as the expectations below show.
  EXPECT_GT(index_of(h, RESULT_SIGNATURES_DONE, DOC + 1), reopened);
  EXPECT_FALSE(reread->cancelled);
  EXPECT_EQ(reread->report_count, 0);
  worker_set_time_budget(0);
}

TEST_F(SigSteps, QuittingEndsItOnTheWorker)
{
  std::string path = three_signatures();
  worker_set_time_budget(10 * 60 * 1000);
  WorkerHarness h;
  ASSERT_NE(h.open(DOC, path), nullptr);
  h.clear_results();
  // Same setup as the closing test: the validation waits behind the endless render.
  h.push_together({ verify_request(DOC), blocker(h) });
  ASSERT_TRUE(WAIT_UNTIL([] { return worker_running_request_type() == REQ_RENDER; }));
  // Quitting stops the render; the validation waiting for its next step
  // ends with its one result.
  EXPECT_TRUE(h.stop_as_on_quit(20000));
  ASSERT_EQ(count_of(h, RESULT_SIGNATURES_DONE, DOC), 1);
  WorkerResult *end = h.results[(size_t)index_of(h, RESULT_SIGNATURES_DONE, DOC)];
  EXPECT_TRUE(end->cancelled);
  EXPECT_EQ(end->report_count, 0);
  worker_set_time_budget(0);
}

}  // namespace
