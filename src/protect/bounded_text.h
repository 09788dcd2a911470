// Texts built into a bounded size, as the fixed buffers of the messages
// allow, but cut between characters rather than inside one.
#pragma once

#include <glib.h>

// The formatted text, at most `size` - 1 bytes long. Free with g_free.
char *bounded_printf(size_t size, const char *format, ...) G_GNUC_PRINTF(2, 3);
