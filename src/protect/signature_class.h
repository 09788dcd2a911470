// The verdict of a signature as the user sees it: a class with its text,
// icon and colour, shared by the signatures panel and the canvas outlines.
// The class of a document is the largest class among its signatures.
#pragma once

#include "worker/sig_validation/sig_report.h"

typedef enum {
  SIG_CLASS_TRUSTED = 0,
  SIG_CLASS_UNTRUSTED = 1,
  SIG_CLASS_UNVERIFIABLE = 2,
  SIG_CLASS_CHANGED = 3,
  SIG_CLASS_ALTERED = 4,
} SignatureClass;

enum { SIG_CLASS_COUNT = 5 };

SignatureClass signature_class_of(const SignatureReport *report);
// SIG_CLASS_TRUSTED for no reports.
SignatureClass signature_document_class(const SignatureReport *reports, int count);
// The CSS class and the icon name without "-symbolic": "sig-trusted", ...
const char *signature_class_name(SignatureClass cls);
// The translated summary: "Signed, trusted", ...
const char *signature_class_text(SignatureClass cls);
// The colour of the class's outline on the page, red, green and blue.
void signature_class_color(SignatureClass cls, double rgb[3]);
