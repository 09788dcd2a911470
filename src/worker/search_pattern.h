// The text-search pattern shared by the worker's search of page text and the
// view's search in notes and fields. GLib only, any thread.
#pragma once

#include <glib.h>

// The compiled search pattern. A regular expression is used as it stands
// (always case-sensitive); plain text is escaped, optionally bounded by
// non-word characters, and caseless unless asked otherwise.
GRegex *search_regex_build(const char *pattern, gboolean case_sensitive, gboolean whole_word,
                           gboolean regex, GError **error);
