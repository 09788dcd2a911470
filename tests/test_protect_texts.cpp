// What the Protect bar computes before it shows anything: the verdict class
// of signatures, the lines of a signature's entry, the trusted-list footer,
// the words and names of the password flow and the strength meter's text.
#include <gtest/gtest.h>

#include <locale.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "app/start/platform.h"
#include "panel_lines.h"
#include "protect/bounded_text.h"
#include "protect/password_dialog.h"
#include "protect/signature_class.h"
#include "protect/signature_texts.h"
#include "worker/sig_validation/trust_store.h"

namespace {

// The baseline every case edits: a report the tests expect to read as trusted, intact and not
// revoked, with a signer name and a field name filled in and its widget visible on page 0.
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

std::string local_time(int64_t t)
{
  // The formatter returns a newly allocated string, which is copied here and freed so callers
  // compare std::string values.
  char *text = signature_format_time(t);
  std::string s = text;
  g_free(text);
  return s;
}

std::string change_text(const SignatureReport &r)
{
  char *text = signature_change_text(&r);
  std::string s = text;
  g_free(text);
  return s;
}

// The interface in Italian, from the catalogue built beside the program, for
// the life of the record; `ok` is false where no locale but C is installed.
struct ItalianInterface {
  // language and locale hold the settings in force before, for the destructor to put back.
  std::string language;
  std::string locale;
  bool ok = false;
  ItalianInterface()
  {
    // An unset LANGUAGE is saved as an empty string, and the destructor sets it to that empty
    // string.
    const char *was = g_getenv("LANGUAGE");
    language = was ? was : "";
    // Copied at once, because the string setlocale returns may be overwritten by later setlocale
    // calls.
    locale = setlocale(LC_ALL, NULL);
    locale_setup("it");
    // Points the program's gettext domain at the catalogue directory given at build time, so the
    // Italian texts come from the catalogue built with the program.
    bindtextdomain(GETTEXT_PACKAGE, LARKSPINDLE_LOCALE_DIR);
    const char *messages = setlocale(LC_MESSAGES, NULL);
    // ok needs LC_MESSAGES to be a real locale: neither "C" nor a "C." variant such as C.UTF-8.
    ok = messages && strcmp(messages, "C") != 0 && strncmp(messages, "C.", 2) != 0;
  }
  ~ItalianInterface()
  {
    // The language variable goes back first, then every locale category from the saved LC_ALL
    // string.
    g_setenv("LANGUAGE", language.c_str(), TRUE);
    setlocale(LC_ALL, locale.c_str());
  }
};

// A report whose first refused change is the given one.
SignatureReport changed_report(int what, int verb, const char *subject, const char *keys, int page = -1,
                               int object = 0)
{
  // Starts from the trusted baseline and sets changes_forbidden, which the class test shows is
  // enough for the changed class.
  SignatureReport r = trusted_report();
  r.changes_forbidden = 1;
  r.change_what = what;
  r.change_verb = verb;
  // g_strlcpy cuts the text to fit the array and always ends it with a NUL.
  g_strlcpy(r.change_subject, subject, sizeof r.change_subject);
  g_strlcpy(r.change_keys, keys, sizeof r.change_keys);
  // change_page counts from 0: the unsigned-field case passes 0, and its text reads "on page 1".
  r.change_page = page;
  // The hidden-object case passes 12 here, and its text names object 12.
  r.change_object = object;
  return r;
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
        // Without analysis, a change counts against the signature; the same flag with analysis
        // left at 1, two cases below, stays trusted.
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
  // Each case starts from a fresh baseline, so only its own change decides the class.
  for (const Case &c : cases) {
    SignatureReport r = trusted_report();
    c.change(r);
    EXPECT_EQ(signature_class_of(&r), c.cls) << c.name;
  }

  // Four reports that each differ from the baseline in one field, for the document classes below.
  SignatureReport altered = trusted_report(), changed = trusted_report(), unverifiable = trusted_report(),
                  untrusted = trusted_report();
  altered.status = SIG_STATUS_ALTERED;
  changed.changes_forbidden = 1;
  unverifiable.status = SIG_STATUS_UNVERIFIABLE;
  untrusted.status = SIG_STATUS_CERT_PROBLEM;
  SignatureReport two[] = { altered, changed };
  // Altered outranks changed.
  EXPECT_EQ(signature_document_class(two, 2), SIG_CLASS_ALTERED);
  SignatureReport three[] = { trusted_report(), unverifiable, changed };
  // Across a document, changed outranks unverifiable, even though a single report that is both is
  // classed unverifiable.
  EXPECT_EQ(signature_document_class(three, 3), SIG_CLASS_CHANGED);
  SignatureReport mixed[] = { trusted_report(), untrusted };
  // One untrusted signature beside a trusted one makes the document untrusted.
  EXPECT_EQ(signature_document_class(mixed, 2), SIG_CLASS_UNTRUSTED);
  EXPECT_STREQ(signature_class_text(SIG_CLASS_UNTRUSTED), "Signed, not trusted");
  EXPECT_STREQ(signature_class_name(SIG_CLASS_CHANGED), "sig-changed");
  // Cast from 9, the class still gets a name: the unverifiable one.
  EXPECT_STREQ(signature_class_name((SignatureClass)9), "sig-unverifiable");
}

TEST(SignatureEntry, LinesFollowTheReport)
{
  // A trusted signature from the user's folder: headline, organisation,
  // verdict and the revocation evidence; nothing about the EU list.
  SignatureReport r = trusted_report();
  strcpy(r.signer_org, "ACME");
  strcpy(r.signer_country, "IT");
  // Exactly four lines in order: the name, organisation and country joined by " - ", the verdict,
  // and the revocation sentence; the user's anchor adds no line of its own.
  EXPECT_EQ(panel_lines(r), (std::vector<std::string>{
                             "Alice Signer", "ACME - IT", "Intact, signed by a trusted signer",
                             "Not revoked, according to the evidence included in the document." }));

  // Each present line must appear and each absent line must not, whatever else the entry holds.
  struct Case {
    const char *name;
    std::function<void(SignatureReport &)> change;
    std::vector<std::string> present, absent;
  } cases[] = {
    { "no signer name", [](SignatureReport &r) { r.signer_cn[0] = 0; }, { "Signature1" }, {} },
    { "no name at all",
      [](SignatureReport &r) {
        // With the field name also gone below, the headline falls back to a fixed text.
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
        // Besides the certificate note, this case checks that a revocation left unchecked adds no
        // line here.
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
        // The self-signed note is left out once the content is altered.
        r.status = SIG_STATUS_ALTERED;
        r.cert_status = CERT_STATUS_SELF_SIGNED;
      },
      { "The signed content was altered" }, { "Self-signed certificate." } },
    { "forbidden change",
      [](SignatureReport &r) {
        // A page change lists its keys after the colon, here "page changed: /Contents".
        r.changes_forbidden = 1;
        r.change_what = CHANGE_WHAT_PAGE;
        r.change_verb = CHANGE_VERB_MODIFIED;
        strcpy(r.change_keys, "/Contents");
        r.annot_change_count = 1;
        r.change_count = 2;
      },
      { "Intact, but the document was changed after signing",
        "Changed after signing in a way the signature does not allow: page changed: /Contents." },
      { "Other allowed additions after signing (another signature, a filled-in form, revocation evidence)." } },
    { "unanalysed addition",
      [](SignatureReport &r) {
        // Unanalysed, the added content gets a warning line of its own.
        r.changed_since_signing = 1;
        r.changes_analysed = 0;
      },
      { "Content was added after this signature, and the app could not tell what it is." }, {} },
    { "allowed additions",
      [](SignatureReport &r) {
        // One annotation change out of three: both the annotation warning and the line on other
        // allowed additions appear.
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
        // An unverifiable verdict leaves out the appended-data note that the previous case shows.
        r.status = SIG_STATUS_UNVERIFIABLE;
        r.appended_data = 1;
      },
      { "Could not be verified" }, { "Data was appended to the file after signing, with no effect on the content." } },
    { "invisible", [](SignatureReport &r) { r.visible = 0; }, { "Invisible signature" }, {} },
    { "widget not found",
      [](SignatureReport &r) {
        // page -1 means no widget was found, and then the invisible-signature line is left out
        // although visible is 0.
        r.visible = 0;
        r.page = -1;
      },
      {}, { "Invisible signature" } },
  };
  for (const Case &c : cases) {
    SignatureReport report = trusted_report();
    c.change(report);
    std::vector<std::string> lines = panel_lines(report);
    for (const std::string &text : c.present)
      EXPECT_TRUE(has_line(lines, text)) << c.name << ": " << text;
    for (const std::string &text : c.absent)
      EXPECT_FALSE(has_line(lines, text)) << c.name << ": " << text;
  }
}

TEST(SignatureEntry, DatesOfSigningAndRevocation)
{
  // Both times go through local_time, so the expected lines follow the zone and locale of the
  // machine that runs the test.
  const int64_t signed_at = 1700000000, revoked_at = 1710000000;
  std::string when = local_time(signed_at);
  std::string revoked = local_time(revoked_at);

  SignatureReport r = trusted_report();
  // A proven time with a TSA name names that authority in the line; the second report below has
  // none and reads "a document timestamp".
  r.proven_time = signed_at;
  strcpy(r.tsa_name, "Test TSA");
  // Valid at the proven time gives the sentence about a certificate that has expired since.
  r.valid_at_proven_time = 1;
  // Revoked after signing gives the revocation date followed by "after the proven signing date".
  r.revocation = REVOCATION_AFTER_SIGNING;
  r.revocation_time = revoked_at;
  std::vector<std::string> lines = panel_lines(r);
  EXPECT_TRUE(has_line(lines, "Signed no later than " + when + " (proven by a timestamp from Test TSA)"));
  EXPECT_TRUE(has_line(lines, "The certificate has expired since, but was valid at that date."));
  EXPECT_TRUE(has_line(lines, "The certificate was revoked on " + revoked + ", after the proven signing date."));

  r = trusted_report();
  r.proven_time = signed_at;
  // The claimed time is 100 seconds earlier, yet the line uses the proven one.
  r.claimed_time = signed_at - 100;
  r.status = SIG_STATUS_CERT_PROBLEM;
  r.cert_status = CERT_STATUS_REVOKED;
  // A plain revocation states its date with no comparison to the signing date.
  r.revocation = REVOCATION_REVOKED;
  r.revocation_time = revoked_at;
  lines = panel_lines(r);
  EXPECT_TRUE(has_line(lines, "Signed no later than " + when + " (proven by a document timestamp)"));
  EXPECT_TRUE(has_line(lines, "The certificate was revoked on " + revoked + "."));

  r = trusted_report();
  // With only a claimed time, the line says that the date is not proven.
  r.claimed_time = signed_at;
  EXPECT_TRUE(has_line(panel_lines(r), "Signed on " + when + " (date declared by the signer, not proven)"));
}

// What the panel says of a signature is in the interface language: the
// change that broke it, and the notes of the verdicts mended lately.
struct WordedCase {
  const char *name;
  SignatureReport report;
  std::string english, italian;   // the change's words, or a line of the entry
};

// The expected texts in both languages; one test checks each case in English and the next in
// Italian.
std::vector<WordedCase> worded_cases()
{
  SignatureReport not_yet_valid = trusted_report();
  not_yet_valid.status = SIG_STATUS_CERT_PROBLEM;
  not_yet_valid.cert_status = CERT_STATUS_NOT_YET_VALID;
  SignatureReport short_range = trusted_report();
  short_range.status = SIG_STATUS_UNVERIFIABLE;
  // short_of_revision under an unverifiable status gives the note about the revision.
  short_range.short_of_revision = 1;
  SignatureReport revoked = trusted_report();
  revoked.status = SIG_STATUS_CERT_PROBLEM;
  revoked.cert_status = CERT_STATUS_REVOKED;
  return {
    { "unsigned field", changed_report(CHANGE_WHAT_UNSIGNED_FIELD_ADDED, CHANGE_VERB_ADDED, "Sneaky", "", 0),
      "Changed after signing in a way the signature does not allow: unsigned signature field \"Sneaky\" added "
      "on page 1.",
      "Modificato dopo la firma in un modo che la firma non consente: campo firma non firmato \"Sneaky\" "
      "aggiunto a pagina 1." },
    { "page", changed_report(CHANGE_WHAT_PAGE, CHANGE_VERB_MODIFIED, "", "/Contents"),
      "Changed after signing in a way the signature does not allow: page changed: /Contents.",
      "Modificato dopo la firma in un modo che la firma non consente: pagina modificata: /Contents." },
    { "page content", changed_report(CHANGE_WHAT_PAGE_CONTENT, CHANGE_VERB_MODIFIED, "", ""),
      "Changed after signing in a way the signature does not allow: content or resources of the pages "
      "(object changed).",
      "Modificato dopo la firma in un modo che la firma non consente: contenuto o risorse delle pagine "
      "(oggetto modificato)." },
    { "catalogue", changed_report(CHANGE_WHAT_CATALOGUE, CHANGE_VERB_MODIFIED, "", "/OpenAction"),
      "Changed after signing in a way the signature does not allow: catalogue: /OpenAction.",
      "Modificato dopo la firma in un modo che la firma non consente: catalogo: /OpenAction." },
    { "locked field", changed_report(CHANGE_WHAT_LOCKED_FIELD_CHANGED, CHANGE_VERB_MODIFIED, "Name", "/V"),
      "Changed after signing in a way the signature does not allow: field \"Name\": /V (field locked by this "
      "signature).",
      "Modificato dopo la firma in un modo che la firma non consente: campo \"Name\": /V (campo bloccato da "
      "questa firma)." },
    { "hidden object", changed_report(CHANGE_WHAT_SHADOWED, CHANGE_VERB_MODIFIED, "", "", -1, 12),
      "Changed after signing in a way the signature does not allow: object 12 pointed at other bytes of the "
      "signed revision (hidden object).",
      "Modificato dopo la firma in un modo che la firma non consente: oggetto 12 fatto puntare ad altri byte "
      "della revisione firmata (oggetto nascosto)." },
    { "not yet valid", not_yet_valid,
      "The certificate was not yet valid when the document was signed, so the signer is not trusted.",
      "Il certificato non era ancora valido al momento della firma, quindi il firmatario non è attendibile." },
    { "short of its revision", short_range, "The signature does not cover the whole revision that added it.",
      "La firma non copre tutta la revisione che l'ha aggiunta." },
    { "revoked", revoked,
      "The certificate was revoked, and no timestamp proves the signature was made before the revocation.",
      "Il certificato è stato revocato e nessuna marca temporale prova che la firma sia stata apposta prima "
      "della revoca." },
  };
}

TEST(SignatureEntry, WordedInEnglish)
{
  for (const WordedCase &c : worded_cases())
    EXPECT_TRUE(has_line(panel_lines(c.report), c.english)) << c.name;
}

TEST(SignatureEntry, WordedInItalian)
{
  // Every change the analysis can name, in English first.
  std::vector<SignatureReport> changes;
  std::vector<std::string> english;
  // The loop walks every integer from CHANGE_WHAT_SIGNATURE_DATA to CHANGE_WHAT_SHADOWED with
  // three verbs each, and keeps each English text before the interface language changes.
  for (int what = CHANGE_WHAT_SIGNATURE_DATA; what <= CHANGE_WHAT_SHADOWED; what++)
    for (int verb : { CHANGE_VERB_ADDED, CHANGE_VERB_MODIFIED, CHANGE_VERB_REMOVED }) {
      changes.push_back(changed_report(what, verb, "X", "/K", 0, 7));
      english.push_back(change_text(changes.back()));
    }

  // Switching only here keeps the English texts above as the baseline; the destructor restores the
  // settings even when the test is skipped, since GTEST_SKIP returns from the test body.
  ItalianInterface italian;
  if (!italian.ok)
    GTEST_SKIP() << "no locale but C is installed here";
  for (const WordedCase &c : worded_cases()) {
    std::vector<std::string> lines = panel_lines(c.report);
    EXPECT_TRUE(has_line(lines, c.italian)) << c.name;
    // The Italian entry must also lose the English line, so a text left untranslated fails.
    EXPECT_FALSE(has_line(lines, c.english)) << c.name;
  }
  for (size_t i = 0; i < changes.size(); i++) {
    std::string text = change_text(changes[i]);
    // Each combination must read differently in Italian and must not come out as a bare "?".
    EXPECT_NE(text, english[i]) << "what " << changes[i].change_what << " verb " << changes[i].change_verb;
    EXPECT_NE(text, "?");
  }
}

// Dates as the user's locale writes them, with the year in four digits and
// the time zone; the date year first where the locale has no format of its own.
TEST(SignatureDates, LocaleFormatWithFourDigitYearAndZone)
{
  // TZ and LC_TIME are saved so they can be put back; the setlocale result is copied because later
  // calls may overwrite it.
  const char *tz = g_getenv("TZ");
  std::string old_tz = tz ? tz : "";
  std::string old_time = setlocale(LC_TIME, NULL);
  // UTC fixes both the hour and the zone name in the expected strings.
  g_setenv("TZ", "UTC", TRUE);
  tzset();
  struct Case {
    const char *locale, *time, *date;
  } cases[] = {
    { "C.UTF-8", "2023-11-14 22:13 UTC", "2023-11-14" },
    { "POSIX", "2023-11-14 22:13 UTC", "2023-11-14" },
    { "en_US.UTF-8", "11/14/2023 22:13 UTC", "11/14/2023" },
    { "it_IT.UTF-8", "14/11/2023 22:13 UTC", "14/11/2023" },
  };
  int checked = 0;
  for (const Case &c : cases) {
    // A locale not installed here is skipped rather than failed.
    if (!setlocale(LC_TIME, c.locale))
      continue;
    checked++;
    EXPECT_EQ(local_time(1700000000), c.time) << c.locale;
    char *date = signature_format_date(1700000000);
    EXPECT_STREQ(date, c.date) << c.locale;
    g_free(date);
  }
  // POSIX is required by the standard, so at least one other locale on the list must be present
  // too.
  EXPECT_GE(checked, 2);
  setlocale(LC_TIME, old_time.c_str());
  // An unset TZ is unset again rather than left empty, and tzset rereads it.
  if (tz)
    g_setenv("TZ", old_tz.c_str(), TRUE);
  else
    g_unsetenv("TZ");
  tzset();
}

TEST(SignatureEntry, HostileTextsStayValidAndBounded)
{
  SignatureReport r = trusted_report();
  // Bytes that are not UTF-8 and a field that fills its array without an end.
  strcpy(r.signer_cn, "Bad \xff\xfe name");
  // memset leaves no NUL, so only the array's size bounds the text.
  memset(r.signer_org, 'O', sizeof r.signer_org);
  memset(r.signer_country, 'C', sizeof r.signer_country);
  r.changes_forbidden = 1;
  r.change_what = CHANGE_WHAT_LOCKED_FIELD_CHANGED;
  memset(r.change_subject, 'x', sizeof r.change_subject);
  memset(r.change_keys, '\xff', sizeof r.change_keys);
  for (const std::string &line : panel_lines(r)) {
    EXPECT_TRUE(g_utf8_validate(line.c_str(), -1, NULL)) << line;
    // Each line must be valid UTF-8 and under 600 bytes, however the fields are filled.
    EXPECT_LT(line.size(), 600u);
  }
  std::vector<std::string> lines = panel_lines(r);
  // Organisation and country appear at exactly their array sizes, joined by " - ": the text stops
  // at the end of each array.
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
  // An info without valid set gives no line at all, whatever the age.
  EXPECT_EQ(signature_trust_list_line(&info, 400), nullptr);
  info.valid = 1;
  info.generated = 1700000000;
  char *day = signature_format_date(info.generated);
  std::string date = day;
  g_free(day);
  // The second argument is an age: 179 gives the plain line, and 180 adds the stale sentence.
  char *fresh = signature_trust_list_line(&info, 179);
  EXPECT_EQ(std::string(fresh), "EU trusted list built into this version: " + date + ".");
  char *stale = signature_trust_list_line(&info, 180);
  // The stale line is the fresh one with the sentence appended after a space.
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
  // Words come from the file name without its extension, split at spaces, punctuation and
  // brackets; Q3 and v2 yield nothing, while 2024 and accented letters are kept.
  for (const Words &w : words) {
    char **got = password_user_words(w.path);
    std::vector<std::string> list;
    // The returned array ends with NULL and is freed with g_strfreev.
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
  // The suffix goes before the last extension only: "report.final.pdf" keeps its inner dot, a name
  // without an extension gets the suffix at the end, and a leading dot is not an extension.
  for (const Name &n : names) {
    char *name = protect_suggested_name(n.path, n.suffix);
    EXPECT_STREQ(name, n.name) << n.path;
    g_free(name);
  }
  // At most 511 bytes, cut between characters.
  std::string longest = "/docs/";
  // Three hundred two-byte characters make 600 bytes before ".pdf", more than the 511 allowed, so
  // the name must be cut.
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
  // Labels by band: 0 bits gets none, then 20 very weak, 30 weak, 36 fair, 60 strong and 128 very
  // strong.
  for (const Case &c : cases) {
    char *text = password_strength_text(c.bits);
    EXPECT_STREQ(text, c.text) << c.bits;
    g_free(text);
  }
  // Empty and NULL passwords both score 0.
  EXPECT_EQ(password_strength_bits("", NULL), 0);
  EXPECT_EQ(password_strength_bits(NULL, NULL), 0);
  EXPECT_GT(password_strength_bits("correct horse battery staple", NULL), password_strength_bits("password", NULL));
  // The document's own name makes a password weaker.
  const char *words[] = { "quarterly", "bilancio", NULL };
  // The same password scores lower when it is made of the given words.
  EXPECT_LT(password_strength_bits("quarterlybilancio", words), password_strength_bits("quarterlybilancio", NULL));
}
