// JPEG 2000 images decoded without their tile-part index.
//
// The JPEG 2000 codec sizes its table of tile-parts by the TLM markers of a
// codestream and then writes every tile-part it finds into it: a codestream
// whose TLM markers list fewer tile-parts than it holds (real files do)
// makes it write past the table's end, which corrupts the heap. TLM markers
// only index the tile-parts for random access, so every JPEG 2000 image the
// document library decodes in this program is handed to the codec without
// them. The library's decoder entry point is replaced for the whole process
// (it calls it through its own symbol table), and calls through to the
// library's own.
#pragma once

#include <glib.h>
#include <stddef.h>

// Whether the library's JPEG 2000 decoding goes through the guard.
gboolean jpx_guard_active(void);
// `data` without the TLM marker segments of its main header, in a new
// g_malloc'd buffer with its size; NULL when it has none (or is no
// codestream this can read), to be decoded as it is.
unsigned char *jpx_without_tile_index(const unsigned char *data, size_t size, size_t *out_size);
