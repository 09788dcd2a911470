// New files written whole: a fresh copy beside the file, renamed over it
// only when complete. Worker thread only.
#pragma once

#include <mupdf/fitz.h>

typedef void (*WholeFileWriter)(fz_context *ctx, fz_output *out, void *data);

// Throws when the file cannot be written; the path then holds what it held.
void write_whole_file(fz_context *ctx, const char *path, WholeFileWriter write, void *data);
