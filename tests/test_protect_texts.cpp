// What the Protect bar computes before it shows anything: the verdict class
// of signatures, the lines of a signature's entry, the trusted-list footer,
// the words and names of the password flow and the strength meter's text.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "protect/bounded_text.h"
#include "protect/password_dialog.h"
#include "protect/signature_class.h"
#include "protect/signatures_panel.h"
#include "worker/sig_validation/trust_store.h"

namespace {

SignatureReport trusted_report()
{
  SignatureReport r = {};
  strcpy(r.signer_cn, "Alice Signer");
  strcpy(r.field_name, "Signature1");
  r.status = SIG_STATUS_TRUSTED;
  r.cert_status = CERT_STATUS_OK;
  r.anchor = TRUST_ANCHOR_USER;
  r.digest_ok = 1;
  r.page = 0;
  r.visible = 1;
  r.changes_analysed = 1;
  r.revocation = REVOCATION_GOOD;
  return r;
}

std::vector<std::string> lines_of(const SignatureReport &r)
{
  GArray *lines = signature_entry_lines(&r);
  std::vector<std::string> texts;
  for (guint i = 0; i < lines->len; i++)
    texts.push_back(g_array_index(lines, SignatureLine, i).text);
  signature_lines_free(lines);
  return texts;
}

bool has_line(const std::vector<std::string> &lines, const std::string &text)
{
  for (const std::string &line : lines)
    if (line == text)
      return true;
  return false;
}

std::string local_time(int64_t t, const char *format)
{
  char *text = signature_format_time(t, format);
  std::string s = text;
  g_free(text);
  return s;
}

}  // namespace

TEST(SignatureClasses, FirstRuleThatAppliesAndTheLargestClassOfADocument)
{
  struct Case {
    const char *name;
    std::function<void(SignatureReport &)> change;
    SignatureClass cls;
  } cases[] = {
    { "trusted", [](SignatureReport &) {}, SIG_CLASS_TRUSTED },
    { "untrusted", [](SignatureReport &r) { r.status = SIG_STATUS_CERT_PROBLEM; }, SIG_CLASS_UNTRUSTED },
    { "forbidden change", [](SignatureReport &r) { r.changes_forbidden = 1; }, SIG_CLASS_CHANGED },
    { "change not analysed",
      [](SignatureReport &r) {
        r.changed_since_signing = 1;
        r.changes_analysed = 0;
      },
      SIG_CLASS_CHANGED },
    { "allowed change", [](SignatureReport &r) { r.changed_since_signing = 1; }, SIG_CLASS_TRUSTED },
    // A broken signature says so before anything about later changes.
    { "unverifiable and changed",
      [](SignatureReport &r) {
        r.status = SIG_STATUS_UNVERIFIABLE;
        r.changes_forbidden = 1;
      },
      SIG_CLASS_UNVERIFIABLE },
    { "altered", [](SignatureReport &r) { r.status = SIG_STATUS_ALTERED; }, SIG_CLASS_ALTERED },
  };
  for (const Case &c : cases) {
    SignatureReport r = trusted_report();
    c.change(r);
    EXPECT_EQ(signature_class_of(&r), c.cls) << c.name;
  }

  SignatureReport altered = trusted_report(), changed = trusted_report(), unverifiable = trusted_report(),
                  untrusted = trusted_report();
  altered.status = SIG_STATUS_ALTERED;
  changed.changes_forbidden = 1;
  unverifiable.status = SIG_STATUS_UNVERIFIABLE;
  untrusted.status = SIG_STATUS_CERT_PROBLEM;
  SignatureReport two[] = { altered, changed };
  EXPECT_EQ(signature_document_class(two, 2), SIG_CLASS_ALTERED);
  SignatureReport three[] = { trusted_report(), unverifiable, changed };
  EXPECT_EQ(signature_document_class(three, 3), SIG_CLASS_CHANGED);
  SignatureReport mixed[] = { trusted_report(), untrusted };
  EXPECT_EQ(signature_document_class(mixed, 2), SIG_CLASS_UNTRUSTED);
  EXPECT_STREQ(signature_class_text(SIG_CLASS_UNTRUSTED), "Signed, not trusted");
  EXPECT_STREQ(signature_class_name(SIG_CLASS_CHANGED), "sig-changed");
  EXPECT_STREQ(signature_class_name((SignatureClass)9), "sig-unverifiable");
}

TEST(SignatureEntry, LinesFollowTheReport)
{
  // A trusted signature from the user's folder: headline, organisation,
  // verdict and the revocation evidence; nothing about the EU list.
  SignatureReport r = trusted_report();
  strcpy(r.signer_org, "ACME");
  strcpy(r.signer_country, "IT");
  EXPECT_EQ(lines_of(r), (std::vector<std::string>{
                             "Alice Signer", "ACME - IT", "Intact, signed by a trusted signer",
                             "Not revoked, according to the evidence included in the document." }));

  struct Case {
    const char *name;
    std::function<void(SignatureReport &)> change;
    std::vector<std::string> present, absent;
  } cases[] = {
    { "no signer name", [](SignatureReport &r) { r.signer_cn[0] = 0; }, { "Signature1" }, {} },
    { "no name at all",
      [](SignatureReport &r) {
        r.signer_cn[0] = 0;
        r.field_name[0] = 0;
      },
      { "Unknown signer" }, {} },
    { "organisation only", [](SignatureReport &r) { strcpy(r.signer_org, "ACME"); }, { "ACME" }, {} },
    { "country only", [](SignatureReport &r) { strcpy(r.signer_country, "FR"); }, { "FR" }, {} },
    { "built-in anchor", [](SignatureReport &r) { r.anchor = TRUST_ANCHOR_BUILTIN; },
      { "The certificate authority is on the EU trusted list built into this app." }, {} },
    // Certificate notes belong to the untrusted and changed classes only.
    { "untrusted issuer",
      [](SignatureReport &r) {
        r.status = SIG_STATUS_CERT_PROBLEM;
        r.cert_status = CERT_STATUS_UNTRUSTED_ISSUER;
        r.anchor = TRUST_ANCHOR_NONE;
        r.revocation = REVOCATION_NOT_CHECKED;
      },
      { "Intact, but the signer is not trusted",
        "The certificate's issuer is not among the trusted certificates." },
      { "Revocation not checked: the document carries no revocation evidence." } },
    { "altered hides the certificate note",
      [](SignatureReport &r) {
        r.status = SIG_STATUS_ALTERED;
        r.cert_status = CERT_STATUS_SELF_SIGNED;
      },
      { "The signed content was altered" }, { "Self-signed certificate." } },
    { "forbidden change",
      [](SignatureReport &r) {
        r.changes_forbidden = 1;
        strcpy(r.change_text, "pagina 1 modificata");
        r.annot_change_count = 1;
        r.change_count = 2;
      },
      { "Intact, but the document was changed after signing",
        "Changed after signing in a way the signature does not allow: pagina 1 modificata." },
      { "Other allowed additions after signing (another signature, a filled-in form, revocation evidence)." } },
    { "unanalysed addition",
      [](SignatureReport &r) {
        r.changed_since_signing = 1;
        r.changes_analysed = 0;
      },
      { "Content was added after this signature, and the app could not tell what it is." }, {} },
    { "allowed additions",
      [](SignatureReport &r) {
        r.changed_since_signing = 1;
        r.annot_change_count = 1;
        r.change_count = 3;
      },
      { "Annotations were added or changed after signing. They are allowed, but they can cover the signed text: check them.",
        "Other allowed additions after signing (another signature, a filled-in form, revocation evidence)." },
      {} },
    { "appended bytes only", [](SignatureReport &r) { r.appended_data = 1; },
      { "Data was appended to the file after signing, with no effect on the content." }, {} },
    { "unverifiable has no change notes",
      [](SignatureReport &r) {
        r.status = SIG_STATUS_UNVERIFIABLE;
        r.appended_data = 1;
      },
      { "Could not be verified" }, { "Data was appended to the file after signing, with no effect on the content." } },
    { "invisible", [](SignatureReport &r) { r.visible = 0; }, { "Invisible signature" }, {} },
    { "widget not found",
      [](SignatureReport &r) {
        r.visible = 0;
        r.page = -1;
      },
      {}, { "Invisible signature" } },
  };
  for (const Case &c : cases) {
    SignatureReport report = trusted_report();
    c.change(report);
    std::vector<std::string> lines = lines_of(report);
    for (const std::string &text : c.present)
      EXPECT_TRUE(has_line(lines, text)) << c.name << ": " << text;
    for (const std::string &text : c.absent)
      EXPECT_FALSE(has_line(lines, text)) << c.name << ": " << text;
  }
}

TEST(SignatureEntry, DatesOfSigningAndRevocation)
{
  const int64_t signed_at = 1700000000, revoked_at = 1710000000;
  std::string when = local_time(signed_at, "%x %H:%M");
  std::string revoked = local_time(revoked_at, "%x %H:%M");

  SignatureReport r = trusted_report();
  r.proven_time = signed_at;
  strcpy(r.tsa_name, "Test TSA");
  r.valid_at_proven_time = 1;
  r.revocation = REVOCATION_AFTER_SIGNING;
  r.revocation_time = revoked_at;
  std::vector<std::string> lines = lines_of(r);
  EXPECT_TRUE(has_line(lines, "Signed no later than " + when + " (proven by a timestamp from Test TSA)"));
  EXPECT_TRUE(has_line(lines, "The certificate has expired since, but was valid at that date."));
  EXPECT_TRUE(has_line(lines, "The certificate was revoked on " + revoked + ", after the proven signing date."));

  r = trusted_report();
  r.proven_time = signed_at;
  r.claimed_time = signed_at - 100;
  r.status = SIG_STATUS_CERT_PROBLEM;
  r.cert_status = CERT_STATUS_REVOKED;
  r.revocation = REVOCATION_REVOKED;
  r.revocation_time = revoked_at;
  lines = lines_of(r);
  EXPECT_TRUE(has_line(lines, "Signed no later than " + when + " (proven by a document timestamp)"));
  EXPECT_TRUE(has_line(lines, "The certificate was revoked on " + revoked + "."));

  r = trusted_report();
  r.claimed_time = signed_at;
  EXPECT_TRUE(has_line(lines_of(r), "Signed on " + when + " (date declared by the signer, not proven)"));
}

TEST(SignatureEntry, HostileTextsStayValidAndBounded)
{
  SignatureReport r = trusted_report();
  // Bytes that are not UTF-8 and a field that fills its array without an end.
  strcpy(r.signer_cn, "Bad \xff\xfe name");
  memset(r.signer_org, 'O', sizeof r.signer_org);
  memset(r.signer_country, 'C', sizeof r.signer_country);
  r.changes_forbidden = 1;
  memset(r.change_text, 'x', sizeof r.change_text);
  for (const std::string &line : lines_of(r)) {
    EXPECT_TRUE(g_utf8_validate(line.c_str(), -1, NULL)) << line;
    EXPECT_LT(line.size(), 600u);
  }
  std::vector<std::string> lines = lines_of(r);
  EXPECT_EQ(lines[1], std::string(sizeof r.signer_org, 'O') + " - " + std::string(sizeof r.signer_country, 'C'));

  // Cut between characters: "é" is two bytes and never split.
  char *cut = bounded_printf(6, "%s", "ab\xc3\xa9\xc3\xa9");
  EXPECT_STREQ(cut, "ab\xc3\xa9");
  g_free(cut);
  cut = bounded_printf(7, "%s", "ab\xc3\xa9\xc3\xa9");
  EXPECT_STREQ(cut, "ab\xc3\xa9\xc3\xa9");
  g_free(cut);
}

TEST(SignatureFooter, TrustedListAgeAddsTheStaleSentence)
{
  TrustListInfo info = {};
  EXPECT_EQ(signature_trust_list_line(&info, 400), nullptr);
  info.valid = 1;
  info.generated = 1700000000;
  std::string date = local_time(info.generated, "%x");
  char *fresh = signature_trust_list_line(&info, 179);
  EXPECT_EQ(std::string(fresh), "EU trusted list built into this version: " + date + ".");
  char *stale = signature_trust_list_line(&info, 180);
  EXPECT_EQ(std::string(stale), std::string(fresh) +
                                    " It is more than six months old, so recent changes to the national lists "
                                    "are not reflected. Install a newer version of the app.");
  g_free(fresh);
  g_free(stale);
}

TEST(PasswordProtection, UserWordsAndSuggestedNames)
{
  struct Words {
    const char *path;
    std::vector<std::string> words;
  } words[] = {
    { "/docs/Q3 report (final).pdf", { "report", "final" } },
    { "/docs/tax-return_2024.v2.pdf", { "tax", "return", "2024" } },
    { "/docs/.hidden", { "hidden" } },   // a leading dot starts no extension
    { "/docs/città [bozza].pdf", { "città", "bozza" } },
    { "", {} },
  };
  for (const Words &w : words) {
    char **got = password_user_words(w.path);
    std::vector<std::string> list;
    for (char **p = got; *p; p++)
      list.push_back(*p);
    g_strfreev(got);
    EXPECT_EQ(list, w.words) << w.path;
  }

  struct Name {
    const char *path, *suffix, *name;
  } names[] = {
    { "/docs/report.final.pdf", "-protected", "report.final-protected.pdf" },
    { "/docs/README", "-protected", "README-protected" },
    { "/docs/report.final.pdf", "-unprotected", "report.final-unprotected.pdf" },
    { "/docs/.profile", "-protected", ".profile-protected" },
  };
  for (const Name &n : names) {
    char *name = protect_suggested_name(n.path, n.suffix);
    EXPECT_STREQ(name, n.name) << n.path;
    g_free(name);
  }
  // At most 511 bytes, cut between characters.
  std::string longest = "/docs/";
  for (int i = 0; i < 300; i++)
    longest += "\xc3\xa9";
  longest += ".pdf";
  char *name = protect_suggested_name(longest.c_str(), "-protected");
  EXPECT_LE(strlen(name), 511u);
  EXPECT_TRUE(g_utf8_validate(name, -1, NULL));
  g_free(name);
}

TEST(PasswordProtection, StrengthTextAndEstimate)
{
  struct Case {
    double bits;
    const char *text;
  } cases[] = {
    { 0, "Strength: 0 bits" },     { 20, "Strength: 20 bits (very weak)" },
    { 30, "Strength: 30 bits (weak)" }, { 36, "Strength: 36 bits (fair)" },
    { 60, "Strength: 60 bits (strong)" }, { 128, "Strength: 128 bits (very strong)" },
  };
  for (const Case &c : cases) {
    char *text = password_strength_text(c.bits);
    EXPECT_STREQ(text, c.text) << c.bits;
    g_free(text);
  }
  EXPECT_EQ(password_strength_bits("", NULL), 0);
  EXPECT_EQ(password_strength_bits(NULL, NULL), 0);
  EXPECT_GT(password_strength_bits("correct horse battery staple", NULL), password_strength_bits("password", NULL));
  // The document's own name makes a password weaker.
  const char *words[] = { "quarterly", "bilancio", NULL };
  EXPECT_LT(password_strength_bits("quarterlybilancio", words), password_strength_bits("quarterlybilancio", NULL));
}
