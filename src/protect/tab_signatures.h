// Signatures: the reports of the last validation (SignatureReport array)
#pragma once

#include <stdint.h>

struct SignatureReport;

typedef struct TabSignatures {
  struct SignatureReport *sig_reports;
  int32_t sig_report_count;
  int32_t sig_checked;             // a validation has answered (perhaps with no reports)
  int32_t protect_auto_opened;     // the Protect bar opened itself once already
  int32_t sig_selected;            // outlined thicker on the canvas, -1 none
} TabSignatures;
