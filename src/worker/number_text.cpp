#include "worker/number_text.h"

#include <glib/gi18n.h>
#include <string.h>

// Formatted in the C locale, then given the language's separator.
static char *with_separator(const char *format, double value)
{
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(buf, sizeof buf, format, value);
  /* TRANSLATORS: the decimal separator of numbers shown to the user. */
  const char *separator = C_("decimal separator", ".");
  char *point = strchr(buf, '.');
  if (!point || strcmp(separator, ".") == 0)
    return g_strdup(buf);
  *point = '\0';
  return g_strconcat(buf, separator, point + 1, NULL);
}

char *number_text(double value, int decimals)
{
  char format[16];
  g_snprintf(format, sizeof format, "%%.%df", CLAMP(decimals, 0, 12));
  return with_separator(format, value);
}

char *number_text_short(double value)
{
  return with_separator("%g", value);
}

char *count_text(guint64 value)
{
  char digits[32];
  g_snprintf(digits, sizeof digits, "%" G_GUINT64_FORMAT, value);
  /* TRANSLATORS: the mark between groups of three digits of numbers shown to the user. */
  const char *separator = C_("thousands separator", ",");
  GString *out = g_string_new(NULL);
  size_t n = strlen(digits);
  for (size_t i = 0; i < n; i++) {
    if (i > 0 && (n - i) % 3 == 0)
      g_string_append(out, separator);
    g_string_append_c(out, digits[i]);
  }
  return g_string_free(out, FALSE);
}

char *file_size_text(guint64 bytes)
{
  if (bytes < 1000)
    return g_strdup_printf(ngettext("%u byte", "%u bytes", (gulong)bytes), (guint)bytes);
  // A no-break space keeps the number with its unit.
  static const char *const units[] = { N_("%s kB"), N_("%s MB"), N_("%s GB"),
                                       N_("%s TB"), N_("%s PB"), N_("%s EB") };
  double value = (double)bytes / 1000;
  guint unit = 0;
  // 999.95 kB and up would show as 1000.0 kB: the next unit shows them.
  while (value >= 999.95 && unit + 1 < G_N_ELEMENTS(units)) {
    value /= 1000;
    unit++;
  }
  g_autofree char *number = number_text(value, 1);
  return g_strdup_printf(_(units[unit]), number);
}
