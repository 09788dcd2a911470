/*
 * Reads raw byte windows of the document's file and resolves where objects are defined, under
 * fixed size caps. It checks that a signature's /ByteRange and /Contents describe the file
 * soundly. sig_check_byte_ranges depends on the length and range readers and on a hex decoder that
 * compares the unsigned gap with the signature value. Each library call runs inside fz_try, and
 * failures become -1, empty bytes or an Italian reason.
 */
#include "worker/sig_validation/sig_file.h"

#include <string.h>

// 16 MiB cap on the decoded size of a stream.
static const size_t MAX_STREAM_BYTES = 16u << 20;

bool sig_name_is(fz_context *ctx, pdf_obj *obj, const char *name)
{
  return pdf_is_name(ctx, obj) && strcmp(pdf_to_name(ctx, obj), name) == 0;
}

int64_t sig_file_length(fz_context *ctx, pdf_document *doc)
{
  int64_t length = -1;
  fz_var(length);
  if (!doc || !doc->file)
    return -1;
  fz_try(ctx) {
    // Seeking to the end moves the shared file position, so the readers below seek again before
    // each read.
    fz_seek(ctx, doc->file, 0, SEEK_END);
    length = fz_tell(ctx, doc->file);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    length = -1;
  }
  return length;
}

Bytes sig_read_file_range(fz_context *ctx, pdf_document *doc, int64_t offset, int64_t length)
{
  Bytes out;
  int64_t file_length = sig_file_length(ctx, doc);
  if (offset < 0 || length <= 0 || file_length < 0 || offset >= file_length)
    return out;
  // The length is clamped to the file. Example: a 1000-byte file with offset 900 and length 200
  // gives 100 bytes.
  if (length > file_length - offset)
    length = file_length - offset;
  out.resize((size_t)length);
  size_t got = 0;
  fz_var(got);
  fz_try(ctx) {
    fz_seek(ctx, doc->file, offset, SEEK_SET);
    got = fz_read(ctx, doc->file, out.data(), out.size());
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    got = 0;
  }
  // A short or failed read shrinks the result to what was actually read.
  out.resize(got);
  return out;
}

int64_t sig_object_offset(fz_context *ctx, pdf_document *doc, int num)
{
  int64_t offset = -1;
  int object = num;
  fz_var(offset);
  fz_var(object);
  fz_try(ctx) {
    // An object stream's objects are defined where the stream is; object
    // streams inside object streams are not followed.
    for (int depth = 0; depth < 2 && offset < 0 && object > 0 && object < pdf_xref_len(ctx, doc); depth++) {
      // For an 'o' entry, ofs is taken as the number of the holding stream, whose own entry must
      // then be 'n' within the two passes.
      pdf_xref_entry *e = pdf_get_xref_entry(ctx, doc, object);
      if (!e)
        break;
      if (e->type == 'n')
        offset = doc->bias + e->ofs;
      else if (e->type == 'o' && e->ofs > 0 && e->ofs <= INT32_MAX)
        object = (int)e->ofs;
      else
        break;
    }
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    offset = -1;
  }
  return offset;
}

Bytes sig_load_stream_bytes(fz_context *ctx, pdf_obj *stream)
{
  Bytes out;
  fz_stream *stm = NULL;
  fz_buffer *buf = NULL;
  int too_big = 0;
  fz_var(too_big);
  fz_var(stm);
  fz_var(buf);
  fz_try(ctx) {
    if (pdf_is_stream(ctx, stream)) {
      stm = pdf_open_stream(ctx, stream);
      buf = fz_new_buffer(ctx, 4096);
      unsigned char chunk[16384];
      size_t n;
      while ((n = fz_read(ctx, stm, chunk, sizeof chunk)) > 0) {
        // The check comes before appending, so the buffer never grows past the cap; an oversized
        // stream yields empty bytes, not a truncated prefix.
        if (fz_buffer_storage(ctx, buf, NULL) + n > MAX_STREAM_BYTES) {
          too_big = 1;
          break;
        }
        fz_append_data(ctx, buf, chunk, n);
      }
    }
  }
  fz_always(ctx)
    fz_drop_stream(ctx, stm);
  // The partial buffer is dropped on error, so nothing is returned.
  fz_catch(ctx) {
    fz_report_error(ctx);
    fz_drop_buffer(ctx, buf);
    buf = NULL;
  }
  if (buf && !too_big) {
    unsigned char *data = NULL;
    size_t size = fz_buffer_storage(ctx, buf, &data);
    out.assign(data, data + size);
  }
  fz_drop_buffer(ctx, buf);
  return out;
}

static int hex_value(unsigned char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool sig_is_pdf_space(unsigned char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

// The gap must be "<", hex digits and white space, ">", and decode to the
// signature's contents: anything else there is outside the signature.
static bool gap_is_contents(const Bytes &gap, const unsigned char *contents, size_t contents_length)
{
  if (gap.size() < 2 || gap.front() != '<' || gap.back() != '>')
    return false;
  size_t decoded = 0;
  int high = -1;
  // The loop covers the bytes between the angle brackets; white space is allowed between any of
  // the digits.
  for (size_t i = 1; i + 1 < gap.size(); i++) {
    unsigned char c = gap[i];
    if (sig_is_pdf_space(c))
      continue;
    int v = hex_value(c);
    if (v < 0)
      return false;
    if (high < 0) {
      high = v;
      continue;
    }
    if (decoded >= contents_length || contents[decoded] != (unsigned char)(high << 4 | v))
      return false;
    decoded++;
    high = -1;
  }
  // An odd digit count pads the last nibble with 0. Example: "<0A1>" decodes to 0x0A, 0x10.
  if (high >= 0) {
    if (decoded >= contents_length || contents[decoded] != (unsigned char)(high << 4))
      return false;
    decoded++;
  }
  // The decoded length must equal the value's length exactly, so extra or missing bytes fail.
  return decoded == contents_length;
}

std::string sig_check_byte_ranges(fz_context *ctx, pdf_document *doc, pdf_obj *sigdict,
                                  std::vector<SigByteRange> *ranges)
{
  ranges->clear();
  int64_t file_length = sig_file_length(ctx, doc);
  // An empty or unreadable file is rejected before the dictionary is read.
  if (file_length <= 0)
    return "il file non si legge";

  // Read with the library's guard; only plain values leave it.
  SigByteRange found[8];
  int count = 0, entries = 0, bad_values = 0, contents_kind = 0;
  size_t contents_length = 0;
  const unsigned char *contents = NULL;
  fz_try(ctx) {
    pdf_obj *array = pdf_dict_get(ctx, sigdict, PDF_NAME(ByteRange));
    entries = pdf_is_array(ctx, array) ? pdf_array_len(ctx, array) : 0;
    // Only 2 to 16 entries in pairs are read, which fits the 8 slots; otherwise count stays 0 and
    // the dictionary is reported as lacking ranges.
    if (entries >= 2 && entries <= 16 && entries % 2 == 0) {
      for (int i = 0; i < entries; i += 2) {
        pdf_obj *o = pdf_array_get(ctx, array, i), *l = pdf_array_get(ctx, array, i + 1);
        if (!pdf_is_int(ctx, o) || !pdf_is_int(ctx, l))
          bad_values = 1;
        found[count].offset = pdf_to_int64(ctx, o);
        found[count].length = pdf_to_int64(ctx, l);
        count++;
      }
    }
    pdf_obj *value = pdf_dict_get(ctx, sigdict, PDF_NAME(Contents));
    if (pdf_is_string(ctx, value)) {
      contents_kind = 1;
      contents = (const unsigned char *)pdf_to_str_buf(ctx, value);
      contents_length = pdf_to_str_len(ctx, value);
    }
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    return "dizionario della firma illeggibile";
  }

  if (count == 0)
    return "intervalli firmati (/ByteRange) mancanti o malformati";
  if (bad_values)
    return "intervalli firmati (/ByteRange) con valori non interi";
  // The ranges must be non-negative, lie within the file and increase without overlap.
  for (int i = 0; i < count; i++) {
    if (found[i].offset < 0 || found[i].length < 0)
      return "intervalli firmati (/ByteRange) con valori negativi";
    if (found[i].offset > file_length || found[i].length > file_length - found[i].offset)
      return "un intervallo firmato (/ByteRange) va oltre la fine del file";
    if (i > 0 && found[i].offset < found[i - 1].offset + found[i - 1].length)
      return "intervalli firmati (/ByteRange) sovrapposti o fuori ordine";
  }
  if (!contents_kind)
    return "valore della firma (/Contents) mancante";
  if (contents_length > (size_t)SIG_MAX_CONTENTS)
    return "valore della firma (/Contents) piu' grande di 1 MiB";
  // Exactly two ranges are accepted: what is signed, the gap for the value, and the rest.
  if (count != 2)
    return "la firma deve escludere dal calcolo soltanto il proprio valore (/Contents)";
  if (found[0].offset != 0)
    return "la firma non copre l'inizio del file";

  // Example: [0 1000 5002 500] gives a gap from 1000 of length 4002, which must be "<" plus 4000
  // hex digits plus ">" for a 2000-byte value.
  int64_t gap_start = found[0].length, gap_length = found[1].offset - gap_start;
  // Hex doubles the value's size, plus 4096 bytes of slack; a larger gap is refused before
  // anything is read.
  if (gap_length > 2 * (int64_t)SIG_MAX_CONTENTS + 4096)
    return "dati fuori dagli intervalli firmati (firma avvolta)";
  // The contents point into the object's storage: copy before reading the file.
  Bytes value(contents, contents + contents_length);
  Bytes gap = sig_read_file_range(ctx, doc, gap_start, gap_length);
  if ((int64_t)gap.size() != gap_length || !gap_is_contents(gap, value.data(), value.size()))
    return "dati fuori dagli intervalli firmati (firma avvolta)";

  ranges->assign(found, found + count);
  return std::string();
}
