// Numbers in texts the user reads, written as the interface's language
// writes them. The decimal separator is the one of the language the texts
// are shown in: the translation catalogue says which, so it follows the
// language setting even where the process's numeric locale is another. That
// locale is left alone, and numbers written into files never go through
// here. GLib only, any thread.
#pragma once

#include <glib.h>

// With `decimals` digits after the separator ("%.*f").
char *number_text(double value, int decimals);
// As short as it is exact enough ("%g").
char *number_text_short(double value);
// A whole number with its digits in groups of three ("144,328").
char *count_text(guint64 value);
// A file's size in bytes, kB, MB... of 1000 (as the desktop shows sizes),
// one decimal from kB on.
char *file_size_text(guint64 bytes);
