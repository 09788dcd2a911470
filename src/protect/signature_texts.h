// What the signatures panel says about a signature, in the interface
// language: the lines of its entry, the words for a change after signing,
// the footer's line on the built-in trusted list, and dates as the user's
// locale writes them. Main thread only.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "worker/sig_validation/sig_report.h"

typedef struct TrustListInfo TrustListInfo;

typedef enum {
  SIG_LINE_HEADLINE,
  SIG_LINE_VERDICT,
  SIG_LINE_NOTE,
} SignatureLineKind;

typedef struct SignatureLine {
  SignatureLineKind kind;
  char *text;
} SignatureLine;

// The text lines of one report's entry in the list, in order; free with
// signature_lines_free.
GArray *signature_entry_lines(const SignatureReport *report);
void signature_lines_free(GArray *lines);
// The change the report names ("page changed: /Contents", ...); "?" when
// it names none. Free with g_free.
char *signature_change_text(const SignatureReport *report);
// The footer's line on the built-in trusted list, which is `age_days` old;
// NULL when the list has no valid description.
char *signature_trust_list_line(const TrustListInfo *info, int age_days);
// A Unix time in local time: the locale's date with a four-digit year, the
// hour and minute and the time zone, or ISO 8601 where the locale has no
// date format of its own (C, POSIX); "?" when it cannot be shown.
char *signature_format_time(int64_t time);
// The same for a date alone.
char *signature_format_date(int64_t time);
