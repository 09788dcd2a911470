/*
 * Compiles search text into a GRegex: used as written in regex mode, otherwise escaped first, with
 * the case and whole-word options applied.
 */
#include "worker/search_pattern.h"

GRegex *search_regex_build(const char *pattern, gboolean case_sensitive, gboolean whole_word,
                           gboolean regex, GError **error)
{
  if (regex)
    return g_regex_new(pattern, (GRegexCompileFlags)0, (GRegexMatchFlags)0, error);
  char *escaped = g_regex_escape_string(pattern, -1);
  // The lookarounds reject a match next to a letter, digit or underscore, so "cat" misses "cats"
  // but finds "a cat.".
  char *wrapped = whole_word ? g_strdup_printf("(?<![\\p{L}\\p{N}_])%s(?![\\p{L}\\p{N}_])", escaped)
                             : g_strdup(escaped);
  GRegex *re = g_regex_new(wrapped, case_sensitive ? (GRegexCompileFlags)0 : G_REGEX_CASELESS,
                           (GRegexMatchFlags)0, error);
  g_free(wrapped);
  g_free(escaped);
  return re;
}
