/*
 * Turns a signature report into one of five classes ranked from best to worst, and maps each class
 * to its CSS or icon name, translated summary and outline colour through one table indexed by the
 * enum. A document's class is the worst class among its signatures, which works because the enum
 * values rise with severity.
 */
#include "protect/signature_class.h"

#include <glib/gi18n.h>

// Rows must stay in the enum's order. N_ only marks the texts, and signature_class_text translates
// them when they are read.
static const struct {
  const char *name;
  const char *text;
  double rgb[3];
} classes[SIG_CLASS_COUNT] = {
  { "sig-trusted", N_("Signed, trusted"), { 0.18, 0.62, 0.35 } },
  { "sig-untrusted", N_("Signed, not trusted"), { 0.9, 0.62, 0.1 } },
  { "sig-unverifiable", N_("Signature not verifiable"), { 0.5, 0.5, 0.55 } },
  { "sig-changed", N_("Signed, changed afterwards"), { 0.93, 0.42, 0.1 } },
  { "sig-altered", N_("Signature altered"), { 0.82, 0.15, 0.15 } },
};

// The order of checks sets the priority. Altered and unverifiable come first. Then a change beats
// trust, so a trusted signer with a forbidden change, or with an unanalysed later change, is
// CHANGED rather than TRUSTED.
SignatureClass signature_class_of(const SignatureReport *r)
{
  if (r->status == SIG_STATUS_ALTERED)
    return SIG_CLASS_ALTERED;
  if (r->status == SIG_STATUS_UNVERIFIABLE)
    return SIG_CLASS_UNVERIFIABLE;
  if (r->changes_forbidden || (r->changed_since_signing && !r->changes_analysed))
    return SIG_CLASS_CHANGED;
  if (r->status != SIG_STATUS_TRUSTED)
    return SIG_CLASS_UNTRUSTED;
  return SIG_CLASS_TRUSTED;
}

SignatureClass signature_document_class(const SignatureReport *reports, int count)
{
  SignatureClass worst = SIG_CLASS_TRUSTED;
  // A NULL array or a count of 0 or less leaves the result TRUSTED.
  for (int i = 0; reports && i < count; i++)
    worst = MAX(worst, signature_class_of(&reports[i]));
  return worst;
}

// Any value outside the enum reads the UNVERIFIABLE row, so the lookups never index past the
// table.
static int valid(SignatureClass cls)
{
  int index = (int)cls;
  return index >= 0 && index < (int)SIG_CLASS_COUNT ? index : (int)SIG_CLASS_UNVERIFIABLE;
}

const char *signature_class_name(SignatureClass cls)
{
  return classes[valid(cls)].name;
}

const char *signature_class_text(SignatureClass cls)
{
  return _(classes[valid(cls)].text);
}

void signature_class_color(SignatureClass cls, double rgb[3])
{
  for (int i = 0; i < 3; i++)
    rgb[i] = classes[valid(cls)].rgb[i];
}
