// The names of exported page images, shared by the export dialog (which
// warns about files it would replace) and the worker (which writes them).
#pragma once

// "<base>-001.png" for the 1-based `number` of `count` files; a NULL or
// empty base is "page". Formats as ExportFormat: 0 PNG, 1 JPEG, 2 PPM.
char *export_image_file_name(const char *base, int number, int count, int format);
const char *export_format_extension(int format);
