#include "worker/doc_metadata.h"

#include <glib/gi18n.h>
#include <mupdf/pdf.h>
#include <string.h>

#include "worker/worker.h"
#include "worker/worker_internal.h"

typedef struct {
  const char *label;
  const char *key;
  gboolean is_date;
} MetadataKey;

static const MetadataKey metadata_keys[] = {
  { N_("Format"), FZ_META_FORMAT, FALSE },
  { N_("Encryption"), FZ_META_ENCRYPTION, FALSE },
  { N_("Title"), FZ_META_INFO_TITLE, FALSE },
  { N_("Author"), FZ_META_INFO_AUTHOR, FALSE },
  { N_("Subject"), FZ_META_INFO_SUBJECT, FALSE },
  { N_("Keywords"), FZ_META_INFO_KEYWORDS, FALSE },
  { N_("Creator application"), FZ_META_INFO_CREATOR, FALSE },
  { N_("PDF Producer"), FZ_META_INFO_PRODUCER, FALSE },
  { N_("Creation date"), FZ_META_INFO_CREATIONDATE, TRUE },
  { N_("Modification date"), FZ_META_INFO_MODIFICATIONDATE, TRUE },
};

static const char *const month_names[12] = {
  N_("January"), N_("February"), N_("March"), N_("April"), N_("May"), N_("June"),
  N_("July"), N_("August"), N_("September"), N_("October"), N_("November"), N_("December"),
};

// Reads up to `width` digits at *p; FALSE when there is none.
static gboolean read_date_number(const char **p, int width, int *out)
{
  int value = 0, digits = 0;
  while (digits < width && g_ascii_isdigit(**p)) {
    value = value * 10 + (**p - '0');
    (*p)++;
    digits++;
  }
  if (digits == 0)
    return FALSE;
  *out = value;
  return TRUE;
}

// A PDF date ("D:YYYYMMDDHHmmSS" and a zone, later parts optional) as the day,
// the month's name and the year, with hour and minute when the date has them.
// The zone is not applied. Anything that is not such a date stays as written.
static char *format_pdf_date(const char *raw)
{
  const char *p = raw;
  if (p[0] == 'D' && p[1] == ':')
    p += 2;
  static const int widths[6] = { 4, 2, 2, 2, 2, 2 };
  int parts[6] = { 0, 1, 1, 0, 0, 0 };
  int read = 0;
  while (read < 6 && read_date_number(&p, widths[read], &parts[read]))
    read++;
  int year = parts[0], month = parts[1], day = parts[2];
  if (read == 0 || year <= 0 || month < 1 || month > 12 || day < 1 || day > 31)
    return g_strdup(raw);
  if (read < 5)
    return g_strdup_printf(_("%d %s %04d"), day, _(month_names[month - 1]), year);
  return g_strdup_printf(_("%d %s %04d, %02d:%02d"), day, _(month_names[month - 1]), year,
                         parts[3], parts[4]);
}

static void add_row(GPtrArray *labels, GPtrArray *values, const char *label, char *value)
{
  g_ptr_array_add(labels, g_strdup(label));
  g_ptr_array_add(values, value);
}

// The document's value for `key` in `buf`; -1 when it has none or it
// cannot be read.
static int lookup_metadata(fz_context *ctx, fz_document *doc, const char *key, char *buf, int size)
{
  int found = -1;
  fz_var(found);
  fz_try(ctx)
    found = fz_lookup_metadata(ctx, doc, key, buf, size);
  fz_catch(ctx) {
    fz_ignore_error(ctx);
    found = -1;
  }
  return found;
}

// A method of the standard security handler, in words of our own: the
// library names its methods ("RC4", "AES", "None", "Unknown") in English.
static const char *method_text(const char *method)
{
  if (!strcmp(method, "RC4"))
    return "RC4";
  if (!strcmp(method, "AES"))
    return "AES";
  if (!strcmp(method, "None"))
    return _("no encryption");
  return _("unknown method");
}

// The "Encryption" row. Of a PDF: its methods and key length, read from its
// security handler; "None" without one. Of another document: the library's
// "None" in the interface's language, anything else as the library says it.
static char *encryption_text(fz_context *ctx, fz_document *doc, const char *library_text)
{
  pdf_document *pdf = pdf_specifics(ctx, doc);
  if (!pdf || !pdf->crypt)
    return g_strdup(!strcmp(library_text, "None") || pdf ? _("None") : library_text);
  const char *streams = pdf_crypt_stream_method(ctx, pdf->crypt);
  const char *strings = pdf_crypt_string_method(ctx, pdf->crypt);
  int bits = pdf_crypt_length(ctx, pdf->crypt);
  if (!strcmp(streams, strings)) {
    if (!strcmp(streams, "None"))
      return g_strdup(method_text(streams));
    return bits > 0 ? g_strdup_printf(_("%s, %d-bit key"), method_text(streams), bits)
                    : g_strdup(method_text(streams));
  }
  g_autofree char *both =
      g_strdup_printf(_("%s for streams, %s for strings"), method_text(streams), method_text(strings));
  return bits > 0 ? g_strdup_printf(_("%s, %d-bit key"), both, bits) : g_strdup(both);
}

static void add_info_rows(fz_context *ctx, fz_document *doc, GPtrArray *labels, GPtrArray *values)
{
  for (const MetadataKey &entry : metadata_keys) {
    char buf[512] = "";
    int found = lookup_metadata(ctx, doc, entry.key, buf, sizeof buf);
    if (found <= 0 || buf[0] == '\0')
      continue;
    // A value cut at the buffer's end may end inside a character.
    char *text = g_utf8_make_valid(buf, -1);
    if (!strcmp(entry.key, FZ_META_ENCRYPTION)) {
      char *words = encryption_text(ctx, doc, text);
      g_free(text);
      text = words;
    } else if (entry.is_date) {
      char *date = format_pdf_date(text);
      g_free(text);
      text = date;
    }
    add_row(labels, values, _(entry.label), text);
  }
}

static char *pdf_version_text(int version)
{
  if (version >= 10 && version <= 17)
    return g_strdup_printf("1.%d (Acrobat %d.x)", version - 10, version - 9);
  if (version == 20)
    return g_strdup("2.0 (ISO 32000-2)");
  if (version >= 10)
    return g_strdup_printf("%d.%d", version / 10, version % 10);
  return NULL;
}

// The standards the output intents of the catalog declare, joined by ", ".
static char *conformance_text(fz_context *ctx, pdf_document *pdf)
{
  GString *text = g_string_new(NULL);
  fz_try(ctx) {
    pdf_obj *intents = pdf_dict_getl(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root),
                                     PDF_NAME(OutputIntents), NULL);
    int n = pdf_array_len(ctx, intents);
    for (int i = 0; i < n; i++) {
      const char *subtype = pdf_to_name(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, intents, i),
                                                          PDF_NAME(S)));
      const char *standard = NULL;
      if (!strcmp(subtype, "GTS_PDFA1"))
        standard = "PDF/A (ISO 19005)";
      else if (!strcmp(subtype, "GTS_PDFX"))
        standard = "PDF/X (ISO 15930)";
      else if (!strcmp(subtype, "GTS_PDFE1"))
        standard = "PDF/E (ISO 24517)";
      if (!standard)
        continue;
      if (text->len > 0)
        g_string_append(text, ", ");
      g_string_append(text, standard);
    }
  }
  fz_catch(ctx) {
    // Keep what was found before the damage.
    fz_ignore_error(ctx);
  }
  if (text->len == 0)
    g_string_assign(text, _("None"));
  return g_string_free(text, FALSE);
}

static void add_pdf_rows(fz_context *ctx, pdf_document *pdf, GPtrArray *labels, GPtrArray *values)
{
  int version = 0;
  fz_var(version);
  fz_try(ctx)
    version = pdf_version(ctx, pdf);
  fz_catch(ctx) {
    fz_ignore_error(ctx);
    version = 0;
  }
  char *version_text = pdf_version_text(version);
  if (version_text)
    add_row(labels, values, _("PDF version"), version_text);

  add_row(labels, values, _("PDF conformance"), conformance_text(ctx, pdf));

  int tagged = 0;
  fz_var(tagged);
  fz_try(ctx) {
    pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root));
    tagged = pdf_to_bool(ctx, pdf_dict_gets(ctx, pdf_dict_gets(ctx, root, "MarkInfo"), "Marked"));
  }
  fz_catch(ctx) {
    fz_ignore_error(ctx);
    tagged = 0;
  }
  add_row(labels, values, _("Tagged PDF"), g_strdup(tagged ? _("Yes") : _("No")));

  int linearized = 0;
  fz_var(linearized);
  fz_try(ctx)
    linearized = pdf_doc_was_linearized(ctx, pdf);
  fz_catch(ctx) {
    fz_ignore_error(ctx);
    linearized = 0;
  }
  add_row(labels, values, _("Fast Web View"), g_strdup(linearized ? _("Yes") : _("No")));
}

void worker_metadata(int doc_id)
{
  WorkerResult *result = worker_result_new(RESULT_METADATA_DONE, doc_id);
  fz_document *doc = worker_find_document(doc_id);
  if (!doc) {
    post_result(result);
    return;
  }
  fz_context *ctx = worker_context();
  GPtrArray *labels = g_ptr_array_new();
  GPtrArray *values = g_ptr_array_new();
  add_info_rows(ctx, doc, labels, values);
  pdf_document *pdf = pdf_specifics(ctx, doc);
  if (pdf)
    add_pdf_rows(ctx, pdf, labels, values);
  result->meta_count = (int32_t)labels->len;
  result->meta_labels = (char **)g_ptr_array_free(labels, FALSE);
  result->meta_values = (char **)g_ptr_array_free(values, FALSE);
  post_result(result);
}
