/*
 * Builds the texts the signatures panel shows for a validation report. These are dates in the
 * locale's format with a four-digit year, a sentence for the change found after signing, and the
 * ordered lines of one signature's entry: headline, organisation, verdict, then notes. Every
 * string field of the report is read through report_text first. Each line's text is owned by the
 * array, which signature_lines_free releases.
 */
#include "protect/signature_texts.h"

#include <glib/gi18n.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>

#include "protect/bounded_text.h"
#include "protect/signature_class.h"
#include "worker/sig_validation/trust_store.h"

// The list's age past which the footer says it is out of date.
#define TRUST_LIST_STALE_DAYS 179

// A text field of the report as valid UTF-8, whatever the certificate held.
static char *report_text(const char *field, size_t size)
{
  // strnlen stops at the field's size, so a field without a terminating NUL is not read past its
  // end, and invalid UTF-8 bytes are replaced.
  return g_utf8_make_valid(field, (gssize)strnlen(field, size));
}

// The field must be an array member: sizeof then gives its capacity, not the size of a pointer.
#define REPORT_TEXT(field) report_text(field, sizeof(field))

/* ---- dates ---- */

// The locale's date format with its year written in four digits; NULL where
// the locale has no date format of its own.
static char *locale_date_format(void)
{
  // The C and POSIX locales return NULL, so the caller falls back to year-first dates.
  const char *locale = setlocale(LC_TIME, NULL);
  if (!locale || strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0 || strncmp(locale, "C.", 2) == 0)
    return NULL;
  const char *format = nl_langinfo(D_FMT);
  if (!format || !*format || !g_utf8_validate(format, -1, NULL))
    return NULL;
  GString *out = g_string_new(NULL);
  // Copies the format, replacing each two-digit year. For example, "%d/%m/%y" becomes "%d/%m/%Y",
  // and "%Ey" becomes "%Y", dropping the modifier. "%Od" is copied as it is, and a '%' at the very
  // end is copied literally.
  for (const char *p = format; *p; p++) {
    if (p[0] != '%' || !p[1]) {
      g_string_append_c(out, *p);
      continue;
    }
    // "%y", also with the alternative-digits modifiers, is the two-digit year.
    const char *conversion = p + 1;
    if ((*conversion == 'E' || *conversion == 'O') && conversion[1])
      conversion++;
    if (*conversion == 'y')
      g_string_append(out, "%Y");
    else
      g_string_append_len(out, p, conversion - p + 1);
    p = conversion;
  }
  return g_string_free(out, FALSE);
}

static char *format_local(int64_t time, bool with_time)
{
  // A time that GDateTime cannot represent gives "?"; so does a format that g_date_time_format
  // rejects.
  GDateTime *dt = g_date_time_new_from_unix_local(time);
  if (!dt)
    return g_strdup("?");
  // Where the locale has no date format, the date is written year first.
  g_autofree char *date_format = locale_date_format();
  const char *date = date_format ? date_format : "%Y-%m-%d";
  g_autofree char *format = with_time ? g_strconcat(date, " %H:%M %Z", NULL) : g_strdup(date);
  char *text = g_date_time_format(dt, format);
  g_date_time_unref(dt);
  return text ? text : g_strdup("?");
}

char *signature_format_time(int64_t time)
{
  return format_local(time, true);
}

char *signature_format_date(int64_t time)
{
  return format_local(time, false);
}

/* ---- a change after signing ---- */

// The verb of an object's change ("object added"); the object is one word
// in every phrase that takes these.
static const char *object_verb(int verb)
{
  switch (verb) {
  case CHANGE_VERB_ADDED:
    /* TRANSLATORS: of an object of the file, as in "(object added)" */
    return C_("object", "added");
  case CHANGE_VERB_REMOVED:
    /* TRANSLATORS: of an object of the file, as in "(object removed)" */
    return C_("object", "removed");
  default:
    /* TRANSLATORS: of an object of the file, as in "(object changed)" */
    return C_("object", "changed");
  }
}

// A text naming the changed keys, or the other one when none is known.
static char *with_keys(const char *format, const char *without, const char *keys)
{
  // `keys` is never NULL here because it comes from report_text; an empty string selects the text
  // without keys.
  return *keys ? g_strdup_printf(format, keys) : g_strdup(without);
}

// Each ChangeWhat value picks a phrase filled with the sanitised subject, the keys, the verb or
// the object number. CHANGE_WHAT_NONE and any value outside the enum end at "?" below.
char *signature_change_text(const SignatureReport *r)
{
  g_autofree char *subject = REPORT_TEXT(r->change_subject);
  g_autofree char *keys = REPORT_TEXT(r->change_keys);
  const char *object = object_verb(r->change_verb);
  bool added = r->change_verb == CHANGE_VERB_ADDED, removed = r->change_verb == CHANGE_VERB_REMOVED;
  switch ((ChangeWhat)r->change_what) {
  case CHANGE_WHAT_SIGNATURE_DATA:
    return g_strdup(_("the data of this signature (reason, date, place...) were changed after signing"));
  case CHANGE_WHAT_CATALOGUE:
    return with_keys(_("catalogue: %s"), _("catalogue changed"), keys);
  case CHANGE_WHAT_CATALOGUE_REPLACED:
    return g_strdup(_("the document's catalogue was replaced"));
  case CHANGE_WHAT_NAMES:
    return with_keys(_("names tree (/Names): %s"), _("names tree (/Names) changed"), keys);
  case CHANGE_WHAT_PAGE:
    if (added || removed)
      return g_strdup(added ? _("page added") : _("page removed"));
    return with_keys(_("page changed: %s"), _("page changed"), keys);
  case CHANGE_WHAT_PAGE_TREE:
    return g_strdup(_("page tree: pages added, removed or reordered"));
  case CHANGE_WHAT_PAGE_CONTENT:
    return g_strdup_printf(_("content or resources of the pages (object %s)"), object);
  case CHANGE_WHAT_ANNOTATION_LIST:
    return g_strdup(_("list of the annotations of a page"));
  case CHANGE_WHAT_VALIDATION_DATA:
    return g_strdup(_("long-term validation evidence (/DSS)"));
  case CHANGE_WHAT_DOC_TIMESTAMP:
    return g_strdup(_("document timestamp"));
  case CHANGE_WHAT_OTHER_SIGNATURE:
    return g_strdup(_("another signature"));
  case CHANGE_WHAT_ACROFORM:
    if (added || removed)
      return g_strdup(added ? _("form (/AcroForm) added") : _("form (/AcroForm) removed"));
    return with_keys(_("form (/AcroForm): %s"), _("form (/AcroForm) changed"), keys);
  case CHANGE_WHAT_FIELD_APPEARANCE:
    return g_strdup_printf(_("appearance or resources of the fields (object %s)"), object);
  case CHANGE_WHAT_LOCKED_APPEARANCE:
    return g_strdup_printf(_("appearance of the field \"%s\" (object %s) (field locked by this signature)"), subject,
                           object);
  case CHANGE_WHAT_SIGNED_APPEARANCE:
    return g_strdup_printf(_("appearance of the signed field \"%s\" (object %s)"), subject, object);
  case CHANGE_WHAT_SIGNATURE_FIELD_ADDED:
    return g_strdup_printf(_("signature field \"%s\" added"), subject);
  case CHANGE_WHAT_UNSIGNED_FIELD_ADDED:
    if (r->change_page >= 0)
      return g_strdup_printf(_("unsigned signature field \"%s\" added on page %d"), subject, r->change_page + 1);
    return g_strdup_printf(_("unsigned signature field \"%s\" added"), subject);
  case CHANGE_WHAT_FIELD_ADDED:
    return g_strdup_printf(_("form field \"%s\" added"), subject);
  case CHANGE_WHAT_FIELD_CHANGED:
    return g_strdup_printf(_("field \"%s\": %s"), subject, keys);
  case CHANGE_WHAT_LOCKED_FIELD_CHANGED:
    return g_strdup_printf(_("field \"%s\": %s (field locked by this signature)"), subject, keys);
  case CHANGE_WHAT_SIGNED_FIELD_CHANGED:
    return g_strdup_printf(_("field \"%s\": %s (field already signed)"), subject, keys);
  case CHANGE_WHAT_FIELD_REMOVED:
    return g_strdup_printf(_("form field \"%s\" removed"), subject);
  case CHANGE_WHAT_NAMED_APPEARANCE:
    return g_strdup(_("named appearance for annotations (/Names /AP)"));
  case CHANGE_WHAT_ANNOTATION:
    if (added || removed)
      return g_strdup_printf(added ? _("annotation /%s added") : _("annotation /%s removed"), subject);
    return g_strdup_printf(_("annotation /%s changed"), subject);
  case CHANGE_WHAT_ANNOTATION_APPEARANCE:
    return g_strdup(_("appearance of an annotation"));
  case CHANGE_WHAT_METADATA:
    return g_strdup(_("document metadata"));
  case CHANGE_WHAT_NO_ROLE:
    return g_strdup_printf(_("object without a recognised role (%s)"), object);
  case CHANGE_WHAT_UNUSED:
    return g_strdup_printf(_("unused object %s"), object);
  case CHANGE_WHAT_HIDDEN_DEFINITION:
    return g_strdup_printf(_("object %d redefined in the appended bytes without appearing in the "
                             "cross-reference tables"),
                           r->change_object);
  case CHANGE_WHAT_OUTSIDE_SIGNED_BYTES:
    return g_strdup_printf(_("object %d of the signed revision lies outside the signed bytes"), r->change_object);
  case CHANGE_WHAT_SHADOWED:
    return g_strdup_printf(_("object %d pointed at other bytes of the signed revision (hidden object)"),
                           r->change_object);
  case CHANGE_WHAT_NONE:
    break;
  }
  return g_strdup("?");
}

/* ---- the lines of an entry ---- */

static void add_line(GArray *lines, SignatureLineKind kind, char *text)
{
  SignatureLine line = { kind, text };
  g_array_append_val(lines, line);
}

static void add_note(GArray *lines, const char *text)
{
  add_line(lines, SIG_LINE_NOTE, g_strdup(text));
}

static const char *verdict_text(SignatureClass cls)
{
  switch (cls) {
  case SIG_CLASS_TRUSTED:
    return _("Intact, signed by a trusted signer");
  case SIG_CLASS_UNTRUSTED:
    return _("Intact, but the signer is not trusted");
  case SIG_CLASS_UNVERIFIABLE:
    return _("Could not be verified");
  case SIG_CLASS_CHANGED:
    return _("Intact, but the document was changed after signing");
  // SIG_CLASS_ALTERED and any other value take the altered wording.
  default:
    return _("The signed content was altered");
  }
}

static const char *certificate_text(int cert_status)
{
  switch (cert_status) {
  case CERT_STATUS_SELF_SIGNED:
    return _("Self-signed certificate.");
  case CERT_STATUS_UNTRUSTED_ISSUER:
    return _("The certificate's issuer is not among the trusted certificates.");
  case CERT_STATUS_EXPIRED:
    return _("The certificate has expired, and no valid timestamp proves the signature was made before.");
  case CERT_STATUS_NO_CERTIFICATE:
    return _("The signature contains no certificate.");
  case CERT_STATUS_UNCHECKED:
    return _("The certificate could not be checked.");
  case CERT_STATUS_REVOKED:
    return _("The certificate was revoked, and no timestamp proves the signature was made before the "
             "revocation.");
  case CERT_STATUS_BAD_KEY_USAGE:
    return _("The certificate is not meant for signing.");
  case CERT_STATUS_NOT_YET_VALID:
    return _("The certificate was not yet valid when the document was signed, so the signer is not trusted.");
  // OK and any unlisted status return NULL, and the caller then adds no note.
  default:
    return NULL;
  }
}

// The two early returns match the conditions that make signature_class_of return CHANGED, so such
// an entry gets only its reason. Otherwise, the allowed changes are split: with 2 annotation
// changes out of 3, both the annotation note and the "other additions" note appear. Appended bytes
// are mentioned only when no change was counted.
static void add_change_notes(GArray *lines, const SignatureReport *r)
{
  if (r->changes_forbidden) {
    g_autofree char *change = signature_change_text(r);
    add_line(lines, SIG_LINE_NOTE,
             bounded_printf(400, _("Changed after signing in a way the signature does not allow: %s."), change));
    return;
  }
  if (r->changed_since_signing && !r->changes_analysed) {
    add_note(lines, _("Content was added after this signature, and the app could not tell what it is."));
    return;
  }
  if (r->annot_change_count > 0)
    add_note(lines, _("Annotations were added or changed after signing. They are allowed, but they can "
                      "cover the signed text: check them."));
  if (r->annot_change_count < r->change_count)
    add_note(lines, _("Other allowed additions after signing (another signature, a filled-in form, "
                      "revocation evidence)."));
  if (r->change_count == 0 && r->appended_data)
    add_note(lines, _("Data was appended to the file after signing, with no effect on the content."));
}

static void add_time_lines(GArray *lines, const SignatureReport *r)
{
  // A proven time takes precedence over the one the signer declared; a value of 0 or less means
  // the time is absent. Without a timestamp authority's name, the proof is worded as a document
  // timestamp.
  if (r->proven_time > 0) {
    g_autofree char *date = signature_format_time(r->proven_time);
    g_autofree char *tsa = REPORT_TEXT(r->tsa_name);
    if (*tsa)
      add_line(lines, SIG_LINE_NOTE,
               bounded_printf(400, _("Signed no later than %s (proven by a timestamp from %s)"), date, tsa));
    else
      add_line(lines, SIG_LINE_NOTE,
               bounded_printf(400, _("Signed no later than %s (proven by a document timestamp)"), date));
    if (r->valid_at_proven_time)
      add_note(lines, _("The certificate has expired since, but was valid at that date."));
  } else if (r->claimed_time > 0) {
    g_autofree char *date = signature_format_time(r->claimed_time);
    add_line(lines, SIG_LINE_NOTE, bounded_printf(300, _("Signed on %s (date declared by the signer, not proven)"), date));
  }
}

static void add_revocation_line(GArray *lines, const SignatureReport *r)
{
  // REVOKED and AFTER_SIGNING share the date and differ only in wording. Any other state adds a
  // note only when the certificate itself checked out.
  switch (r->revocation) {
  case REVOCATION_GOOD:
    add_note(lines, _("Not revoked, according to the evidence included in the document."));
    break;
  case REVOCATION_AFTER_SIGNING:
  case REVOCATION_REVOKED: {
    g_autofree char *date = signature_format_time(r->revocation_time);
    const char *format = r->revocation == REVOCATION_REVOKED
                             ? _("The certificate was revoked on %s.")
                             : _("The certificate was revoked on %s, after the proven signing date.");
    add_line(lines, SIG_LINE_NOTE, bounded_printf(300, format, date));
    break;
  }
  default:
    if (r->cert_status == CERT_STATUS_OK)
      add_note(lines, _("Revocation not checked: the document carries no revocation evidence."));
    break;
  }
}

GArray *signature_entry_lines(const SignatureReport *r)
{
  // The array is zero-initialised and owns every line's text; callers release it with
  // signature_lines_free.
  GArray *lines = g_array_new(FALSE, TRUE, sizeof(SignatureLine));
  SignatureClass cls = signature_class_of(r);

  g_autofree char *cn = REPORT_TEXT(r->signer_cn);
  g_autofree char *field = REPORT_TEXT(r->field_name);
  // The headline falls back from the signer's common name to the field name, then to "Unknown
  // signer".
  add_line(lines, SIG_LINE_HEADLINE, g_strdup(*cn ? cn : *field ? field : _("Unknown signer")));

  g_autofree char *org = REPORT_TEXT(r->signer_org);
  g_autofree char *country = REPORT_TEXT(r->signer_country);
  // The separator appears only when both parts are present: "Org - FR", or just "Org" or "FR".
  if (*org || *country)
    add_line(lines, SIG_LINE_NOTE, bounded_printf(600, "%s%s%s", org, *org && *country ? " - " : "", country));

  add_line(lines, SIG_LINE_VERDICT, g_strdup(verdict_text(cls)));

  if (cls == SIG_CLASS_UNVERIFIABLE && r->short_of_revision)
    add_note(lines, _("The signature does not cover the whole revision that added it."));
  if (cls == SIG_CLASS_UNTRUSTED || cls == SIG_CLASS_CHANGED) {
    const char *cert = certificate_text(r->cert_status);
    if (cert)
      add_note(lines, cert);
  }
  // This note depends only on the certificate and its anchor, not on the class.
  if (r->cert_status == CERT_STATUS_OK && r->anchor == TRUST_ANCHOR_BUILTIN)
    add_note(lines, _("The certificate authority is on the EU trusted list built into this app."));
  // Altered and unverifiable signatures get no change notes; their verdict already covers the
  // content.
  if (cls == SIG_CLASS_TRUSTED || cls == SIG_CLASS_UNTRUSTED || cls == SIG_CLASS_CHANGED)
    add_change_notes(lines, r);
  add_time_lines(lines, r);
  add_revocation_line(lines, r);
  // A negative page means no page is known, so no note about visibility is added.
  if (r->page >= 0 && !r->visible)
    add_note(lines, _("Invisible signature"));
  return lines;
}

void signature_lines_free(GArray *lines)
{
  // NULL is accepted; each line's text is freed before the array.
  for (guint i = 0; lines && i < lines->len; i++)
    g_free(g_array_index(lines, SignatureLine, i).text);
  if (lines)
    g_array_free(lines, TRUE);
}

char *signature_trust_list_line(const TrustListInfo *info, int age_days)
{
  // NULL when there is no list info or it is not valid, so the caller shows no line.
  if (!info || !info->valid)
    return NULL;
  g_autofree char *date = signature_format_date(info->generated);
  char *line = g_strdup_printf(_("EU trusted list built into this version: %s."), date);
  // The age is in days: at 180 days or more the warning is appended, and at 179 it is not.
  if (age_days > TRUST_LIST_STALE_DAYS) {
    char *longer = g_strdup_printf(
        "%s %s", line,
        _("It is more than six months old, so recent changes to the national lists are not reflected. "
          "Install a newer version of the app."));
    g_free(line);
    line = longer;
  }
  return line;
}
