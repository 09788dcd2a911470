#include "worker/password_prep.h"

#include <glib.h>
#include <mupdf/pdf.h>
#include <string.h>

#include "worker/worker.h"

typedef struct {
  gunichar first, last;
} CodeRange;

// Stringprep's "commonly mapped to nothing" characters (RFC 3454, table B.1).
static const CodeRange MAPPED_TO_NOTHING[] = {
  { 0x00AD, 0x00AD }, { 0x034F, 0x034F }, { 0x1806, 0x1806 }, { 0x180B, 0x180D },
  { 0x200B, 0x200D }, { 0x2060, 0x2060 }, { 0xFE00, 0xFE0F }, { 0xFEFF, 0xFEFF },
};

// The prohibited characters that no general category singles out: those
// inappropriate for plain text or for canonical representation (tables C.6
// and C.7).
static const CodeRange NOT_PLAIN_TEXT[] = {
  { 0x2FF0, 0x2FFB }, { 0xFFFC, 0xFFFD },
};

static gboolean in_ranges(gunichar c, const CodeRange *ranges, size_t count)
{
  for (size_t i = 0; i < count; i++)
    if (c >= ranges[i].first && c <= ranges[i].last)
      return TRUE;
  return FALSE;
}

// RFC 4013's prohibited output, read from the Unicode tables: control and
// format characters (which include the tagging and directional controls),
// private use, surrogates, unassigned code points and non-characters, line
// and paragraph separators and any space but the ASCII one.
static gboolean prohibited(gunichar c)
{
  if (in_ranges(c, NOT_PLAIN_TEXT, G_N_ELEMENTS(NOT_PLAIN_TEXT)))
    return TRUE;
  switch (g_unichar_type(c)) {
  case G_UNICODE_CONTROL:
  case G_UNICODE_FORMAT:
  case G_UNICODE_PRIVATE_USE:
  case G_UNICODE_SURROGATE:
  case G_UNICODE_UNASSIGNED:
  case G_UNICODE_LINE_SEPARATOR:
  case G_UNICODE_PARAGRAPH_SEPARATOR:
    return TRUE;
  case G_UNICODE_SPACE_SEPARATOR:
    return c != ' ';
  default:
    return FALSE;
  }
}

// The profile's bidirectional rule is not applied: GLib has no tables of
// bidirectional classes, and the text as typed is always tried as well.
char *password_prepare(const char *password)
{
  if (!password || !g_utf8_validate(password, -1, NULL))
    return NULL;
  size_t length = strlen(password);
  // Each character maps to at most itself, or to one space.
  char *mapped = (char *)g_malloc(length + 1);
  size_t used = 0;
  for (const char *p = password; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (in_ranges(c, MAPPED_TO_NOTHING, G_N_ELEMENTS(MAPPED_TO_NOTHING)))
      continue;
    if (c >= 0x80 && g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR)
      c = ' ';
    used += g_unichar_to_utf8(c, mapped + used);
  }
  mapped[used] = 0;
  char *prepared = g_utf8_normalize(mapped, (gssize)used, G_NORMALIZE_NFKC);
  secret_free(mapped);
  gboolean usable = prepared && *prepared;
  for (const char *p = prepared; usable && *p; p = g_utf8_next_char(p))
    usable = !prohibited(g_utf8_get_char(p));
  if (!usable) {
    secret_free(prepared);
    return NULL;
  }
  return prepared;
}

static gboolean wants_prepared(fz_context *ctx, fz_document *doc)
{
  pdf_document *pdf = pdf_specifics(ctx, doc);
  return pdf && pdf->crypt && pdf_crypt_revision(ctx, pdf->crypt) >= 5;
}

int password_authenticate(fz_context *ctx, fz_document *doc, const char *password)
{
  char *prepared = wants_prepared(ctx, doc) ? password_prepare(password) : NULL;
  int accepted = 0;
  fz_var(accepted);
  fz_try(ctx) {
    if (prepared && strcmp(prepared, password) != 0)
      accepted = fz_authenticate_password(ctx, doc, prepared);
    if (!accepted)
      accepted = fz_authenticate_password(ctx, doc, password);
  }
  fz_always(ctx) secret_free(prepared);
  fz_catch(ctx) fz_rethrow(ctx);
  return accepted;
}
