#include "protect/bounded_text.h"

char *bounded_printf(size_t size, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  char *text = g_strdup_vprintf(format, args);
  va_end(args);
  // Arguments that are not UTF-8 are cut by bytes.
  gboolean utf8 = g_utf8_validate(text, -1, NULL);
  char *end = text;
  while (*end) {
    char *next = utf8 ? g_utf8_next_char(end) : end + 1;
    if ((size_t)(next - text) >= size)
      break;
    end = next;
  }
  *end = '\0';
  return text;
}
