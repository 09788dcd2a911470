/*
 * Intercepts fz_load_jpx so that JPEG 2000 data reaches the library's decoder without its TLM
 * marker segments. find_codestream walks JP2 boxes to the codestream. jpx_without_tile_index
 * copies the data minus those segments and shrinks the enclosing box's length. The replacement
 * fz_load_jpx calls the library's own function, found with dlsym(RTLD_NEXT), on the copy, or on
 * the original when there is nothing to cut.
 */
#include "worker/jpx_guard.h"

#include <dlfcn.h>
#include <string.h>

#include <mupdf/fitz.h>

static guint32 be32(const unsigned char *p)
{
  return (guint32)p[0] << 24 | (guint32)p[1] << 16 | (guint32)p[2] << 8 | p[3];
}

static void put_be32(unsigned char *p, guint64 v)
{
  for (int i = 0; i < 4; i++)
    p[i] = (unsigned char)(v >> (24 - 8 * i));
}

// Where the codestream starts in a JP2 file (its "jp2c" box), with the
// offset of that box's length field and whether the length is the 64-bit
// one; FALSE when there is none.
static gboolean find_codestream(const unsigned char *data, size_t size, size_t *start, size_t *length_at,
                                gboolean *wide)
{
  size_t at = 0;
  // Each box has a 4-byte length and a 4-byte type. A length of 1 means a 64-bit length follows,
  // making a 16-byte header, and 0 means the box runs to the end; a 12-byte box at 0 moves the
  // walk to 12.
  while (size - at >= 8) {
    guint64 box = be32(data + at), header = 8;
    *wide = box == 1;
    if (*wide) {
      if (size - at < 16)
        return FALSE;
      box = (guint64)be32(data + at + 8) << 32 | be32(data + at + 12);
      header = 16;
    } else if (box == 0) {
      box = size - at;
    }
    if (memcmp(data + at + 4, "jp2c", 4) == 0) {
      *start = at + header;
      *length_at = *wide ? at + 8 : at;
      return *start <= size;
    }
    // A length shorter than its header or past the data's end stops the walk, so it cannot stall
    // or overrun.
    if (box < header || box > size - at)
      return FALSE;
    at += box;
  }
  return FALSE;
}

unsigned char *jpx_without_tile_index(const unsigned char *data, size_t size, size_t *out_size)
{
  size_t start = 0, length_at = 0;
  // Data that does not begin with the codestream's start marker is taken as boxed JP2; a bare
  // codestream starts at 0.
  gboolean wide = FALSE, boxed = size >= 2 && !(data[0] == 0xFF && data[1] == 0x4F);
  if (boxed && !find_codestream(data, size, &start, &length_at, &wide))
    return NULL;
  if (size - start < 2 || data[start] != 0xFF || data[start + 1] != 0x4F)
    return NULL;
  // The main header's marker segments, up to the first tile-part.
  GArray *cuts = g_array_new(FALSE, FALSE, sizeof(size_t) * 2);
  size_t at = start + 2;
  while (size - at >= 4 && data[at] == 0xFF && data[at + 1] != 0x90) {
    // The length field counts itself but not the marker, hence the 2: a length of 0x0010 gives an
    // 18-byte segment.
    size_t segment = 2 + ((size_t)data[at + 2] << 8 | data[at + 3]);
    if (segment < 4 || segment > size - at)
      break;
    if (data[at + 1] == 0x55) {
      size_t cut[2] = { at, segment };
      g_array_append_val(cuts, cut);
    }
    at += segment;
  }
  unsigned char *out = NULL;
  if (cuts->len > 0) {
    // The output is never larger than the input; each cut is skipped by copying only the gap
    // before it.
    out = (unsigned char *)g_malloc(size);
    size_t from = 0, n = 0, removed = 0;
    for (guint i = 0; i < cuts->len; i++) {
      const size_t *cut = &g_array_index(cuts, size_t, 2 * i);
      memcpy(out + n, data + from, cut[0] - from);
      n += cut[0] - from;
      from = cut[0] + cut[1];
      removed += cut[1];
    }
    memcpy(out + n, data + from, size - from);
    n += size - from;
    if (boxed) {
      // The box's length, unless it runs to the end of the file.
      guint64 box = wide ? (guint64)be32(out + length_at) << 32 | be32(out + length_at + 4) : be32(out + length_at);
      if (box != 0) {
        box -= removed;
        if (wide)
          put_be32(out + length_at, box >> 32);
        put_be32(out + length_at + (wide ? 4 : 0), box);
      }
    }
    *out_size = n;
  }
  g_array_free(cuts, TRUE);
  return out;
}

typedef fz_pixmap *(*LoadJpx)(fz_context *ctx, const unsigned char *data, size_t size, fz_colorspace *cs);

static LoadJpx library_load_jpx(void)
{
  static LoadJpx load;
  if (!load)
    load = (LoadJpx)dlsym(RTLD_NEXT, "fz_load_jpx");
  return load;
}

// Takes the library's place: its image decoding calls this.
fz_pixmap *fz_load_jpx(fz_context *ctx, const unsigned char *data, size_t size, fz_colorspace *cs)
{
  LoadJpx load = library_load_jpx();
  if (!load)
    fz_throw(ctx, FZ_ERROR_UNSUPPORTED, "JPEG 2000 decoding is not available");
  size_t plain_size = 0;
  unsigned char *plain = jpx_without_tile_index(data, size, &plain_size);
  if (!plain)
    return load(ctx, data, size, cs);
  fz_pixmap *pix = NULL;
  fz_var(pix);
  fz_try(ctx) pix = load(ctx, plain, plain_size, cs);
  fz_always(ctx) g_free(plain);
  fz_catch(ctx) fz_rethrow(ctx);
  return pix;
}

gboolean jpx_guard_active(void)
{
  // TRUE only when the process-wide symbol is this function and the library's own was found behind
  // it.
  return (void *)dlsym(RTLD_DEFAULT, "fz_load_jpx") == (void *)fz_load_jpx && library_load_jpx() != NULL;
}
