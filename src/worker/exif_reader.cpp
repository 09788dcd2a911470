#include "worker/exif_reader.h"

#include <glib/gi18n.h>
#include <string.h>

#include "worker/number_text.h"

// Offsets and sizes are 64-bit throughout: a 32-bit offset from the file plus
// a size of up to 8 * (2^32 - 1) bytes cannot wrap around, so a hostile value
// fails the bounds check instead of landing back inside the data.

enum {
  TIFF_BYTE = 1, TIFF_ASCII, TIFF_SHORT, TIFF_LONG, TIFF_RATIONAL,
  TIFF_SBYTE, TIFF_UNDEFINED, TIFF_SSHORT, TIFF_SLONG, TIFF_SRATIONAL,
  TIFF_IFD = 13,
};

static const guint8 tiff_type_sizes[11] = { 0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8 };

enum { TAG_EXIF_IFD = 34665, TAG_GPS_IFD = 34853 };
enum { MAX_LISTED_VALUES = 16, MAX_DUMPED_BYTES = 24 };

// The TIFF part of an EXIF segment and the rows read from it.
typedef struct {
  const guint8 *data;
  guint64 length;
  gboolean little;
  GPtrArray *names;
  GPtrArray *values;
  guint added;
} TiffReader;

typedef struct {
  guint tag;
  guint type;
  guint32 count;
  guint64 field;     // position of the 4-byte value field
} TiffEntry;

static gboolean tiff_has(const TiffReader *t, guint64 pos, guint64 size)
{
  return pos <= t->length && size <= t->length - pos;
}

static guint tiff_u16(const TiffReader *t, guint64 pos)
{
  if (!tiff_has(t, pos, 2))
    return 0;
  const guint8 *p = t->data + pos;
  return t->little ? (guint)(p[0] | p[1] << 8) : (guint)(p[0] << 8 | p[1]);
}

static guint32 tiff_u32(const TiffReader *t, guint64 pos)
{
  if (!tiff_has(t, pos, 4))
    return 0;
  const guint8 *p = t->data + pos;
  if (t->little)
    return (guint32)p[0] | (guint32)p[1] << 8 | (guint32)p[2] << 16 | (guint32)p[3] << 24;
  return (guint32)p[0] << 24 | (guint32)p[1] << 16 | (guint32)p[2] << 8 | (guint32)p[3];
}

// Where the entry's value bytes lie and how many there are (unknown types
// count one byte per value); FALSE unless all of them are inside the part.
static gboolean entry_bytes(const TiffReader *t, const TiffEntry *e, guint64 *pos, guint64 *size)
{
  guint64 unit = e->type >= 1 && e->type <= 10 ? tiff_type_sizes[e->type] : 1;
  *size = unit * e->count;
  *pos = *size > 4 ? tiff_u32(t, e->field) : e->field;
  return tiff_has(t, *pos, *size);
}

static gboolean is_integer_type(guint type)
{
  return type == TIFF_BYTE || type == TIFF_SHORT || type == TIFF_LONG || type == TIFF_SBYTE ||
         type == TIFF_SSHORT || type == TIFF_SLONG;
}

// The i-th value of an integer entry, read unsigned at its width.
static gboolean entry_uint(const TiffReader *t, const TiffEntry *e, guint32 i, guint32 *out)
{
  guint64 pos, size;
  if (!is_integer_type(e->type) || i >= e->count || !entry_bytes(t, e, &pos, &size))
    return FALSE;
  guint unit = tiff_type_sizes[e->type];
  guint64 at = pos + (guint64)i * unit;
  *out = unit == 1 ? t->data[at] : unit == 2 ? tiff_u16(t, at) : tiff_u32(t, at);
  return TRUE;
}

// The first value of a SHORT or LONG entry: what the named numeric tags hold.
static gboolean entry_count_value(const TiffReader *t, const TiffEntry *e, guint32 *out)
{
  return (e->type == TIFF_SHORT || e->type == TIFF_LONG) && entry_uint(t, e, 0, out);
}

static gboolean entry_rational(const TiffReader *t, const TiffEntry *e, guint32 i, double *out)
{
  guint64 pos, size;
  if ((e->type != TIFF_RATIONAL && e->type != TIFF_SRATIONAL) || i >= e->count ||
      !entry_bytes(t, e, &pos, &size))
    return FALSE;
  guint64 at = pos + (guint64)i * 8;
  guint32 num = tiff_u32(t, at), den = tiff_u32(t, at + 4);
  if (den == 0)
    return FALSE;
  if (e->type == TIFF_SRATIONAL)
    *out = (double)(gint32)num / (double)(gint32)den;
  else
    *out = (double)num / (double)den;
  return TRUE;
}

// An ASCII entry's text up to its first zero byte without trailing white
// space, as valid UTF-8 (cameras write other encodings too); NULL when empty.
static char *entry_text(const TiffReader *t, const TiffEntry *e)
{
  guint64 pos, size;
  if (e->type != TIFF_ASCII || !entry_bytes(t, e, &pos, &size))
    return NULL;
  const char *s = (const char *)t->data + pos;
  gsize n = 0;
  while (n < size && s[n])
    n++;
  while (n > 0 && g_ascii_isspace(s[n - 1]))
    n--;
  return n > 0 ? g_utf8_make_valid(s, (gssize)n) : NULL;
}

static char *format_number_list(const TiffReader *t, const TiffEntry *e)
{
  guint64 pos, size;
  if (e->count == 0 || !entry_bytes(t, e, &pos, &size))
    return g_strdup("?");
  gboolean rational = e->type == TIFF_RATIONAL || e->type == TIFF_SRATIONAL;
  /* TRANSLATORS: between the numbers of a list; where the comma is the decimal separator, another mark. */
  const char *separator = C_("number list", ", ");
  GString *out = g_string_new(NULL);
  for (guint32 i = 0; i < e->count && i < MAX_LISTED_VALUES; i++) {
    if (i > 0)
      g_string_append(out, separator);
    double r;
    guint32 v;
    if (rational && entry_rational(t, e, i, &r)) {
      g_autofree char *number = number_text_short(r);
      g_string_append(out, number);
    } else if (!rational && entry_uint(t, e, i, &v)) {
      g_string_append_printf(out, "%u", v);
    } else {
      g_string_append(out, "?");
    }
  }
  if (e->count > MAX_LISTED_VALUES)
    g_string_append_printf(out, _(", … (%u values total)"), e->count);
  return g_string_free(out, FALSE);
}

static char *format_hex_dump(const TiffReader *t, const TiffEntry *e)
{
  guint64 pos, size;
  if (!entry_bytes(t, e, &pos, &size) || size == 0)
    return g_strdup(_("(empty)"));
  GString *out = g_string_new(NULL);
  for (guint64 i = 0; i < size && i < MAX_DUMPED_BYTES; i++)
    g_string_append_printf(out, "%02X ", t->data[pos + i]);
  if (size > MAX_DUMPED_BYTES)
    g_string_append_printf(out, _("… (%u bytes total)"), (guint)size);
  return g_string_free(out, FALSE);
}

// The generic value text of an entry that has no row of its own.
static char *exif_format_value(const TiffReader *t, const TiffEntry *e)
{
  if (e->type == TIFF_ASCII) {
    char *text = entry_text(t, e);
    return text ? text : g_strdup(_("(empty)"));
  }
  if (e->type == TIFF_RATIONAL || e->type == TIFF_SRATIONAL || is_integer_type(e->type))
    return format_number_list(t, e);
  return format_hex_dump(t, e);
}

// Takes both strings; a row without a value is not added.
static void add_row(TiffReader *t, char *name, char *value)
{
  if (!value) {
    g_free(name);
    return;
  }
  g_ptr_array_add(t->names, name);
  g_ptr_array_add(t->values, value);
  t->added++;
}

static void add_generic_row(TiffReader *t, const char *label_format, const TiffEntry *e)
{
  add_row(t, g_strdup_printf(label_format, e->tag), exif_format_value(t, e));
}

// The first rational with one decimal, put into `format` at its "%s".
static char *format_rational(const TiffReader *t, const TiffEntry *e, const char *format)
{
  double v;
  if (!entry_rational(t, e, 0, &v))
    return NULL;
  g_autofree char *number = number_text(v, 1);
  return g_strdup_printf(format, number);
}

static char *format_count(const TiffReader *t, const TiffEntry *e, const char *format)
{
  guint32 v;
  return entry_count_value(t, e, &v) ? g_strdup_printf(format, v) : NULL;
}

static char *orientation_text(guint32 v)
{
  static const char *const names[] = {
    N_("Normal"),
    N_("Flipped horizontally"),
    N_("Rotated 180°"),
    N_("Flipped vertically"),
    N_("Flipped and rotated 90° (counter-clockwise)"),
    N_("Rotated 90° (clockwise)"),
    N_("Flipped and rotated 90° (clockwise)"),
    N_("Rotated 90° (counter-clockwise)"),
  };
  if (v >= 1 && v <= G_N_ELEMENTS(names))
    return g_strdup(_(names[v - 1]));
  return g_strdup_printf(_("Unknown (%u)"), v);
}

static char *metering_text(guint32 v)
{
  static const char *const names[] = {
    N_("Unknown"), N_("Average"), N_("Center-weighted average"), N_("Spot"),
    N_("Multi-spot"), N_("Multi-zone"), N_("Partial"),
  };
  return g_strdup(v < G_N_ELEMENTS(names) ? _(names[v]) : _("Other"));
}

typedef void (*EntryRowFn)(TiffReader *t, const TiffEntry *e, gpointer data);

// Reads the directory at `offset` (a u16 entry count, then 12-byte entries)
// and hands every entry to `row`, in the file's order. FALSE when the
// directory is empty or runs past the end; `next` gets the offset that
// follows the entries (0 when it cannot be read).
static gboolean exif_read_ifd(TiffReader *t, guint64 offset, EntryRowFn row, gpointer data,
                              guint32 *next)
{
  if (next)
    *next = 0;
  if (!tiff_has(t, offset, 2))
    return FALSE;
  guint count = tiff_u16(t, offset);
  if (count == 0 || !tiff_has(t, offset + 2, (guint64)count * 12))
    return FALSE;
  for (guint i = 0; i < count; i++) {
    guint64 at = offset + 2 + (guint64)i * 12;
    TiffEntry e = { tiff_u16(t, at), tiff_u16(t, at + 2), tiff_u32(t, at + 4), at + 8 };
    row(t, &e, data);
  }
  if (next)
    *next = tiff_u32(t, offset + 2 + (guint64)count * 12);
  return TRUE;
}

typedef struct {
  guint32 exif_offset;
  guint32 gps_offset;
} Ifd0Links;

static guint32 directory_offset(const TiffReader *t, const TiffEntry *e)
{
  return e->type == TIFF_LONG || e->type == TIFF_IFD ? tiff_u32(t, e->field) : 0;
}

static void ifd0_row(TiffReader *t, const TiffEntry *e, gpointer data)
{
  Ifd0Links *links = (Ifd0Links *)data;
  switch (e->tag) {
  case 271:
    add_row(t, g_strdup(_("Camera manufacturer")), entry_text(t, e));
    break;
  case 272:
    add_row(t, g_strdup(_("Camera model")), entry_text(t, e));
    break;
  case 274: {
    guint32 v;
    if (entry_count_value(t, e, &v))
      add_row(t, g_strdup(_("Orientation")), orientation_text(v));
    break;
  }
  case 305:
    add_row(t, g_strdup("Software"), entry_text(t, e));
    break;
  case 306:
    add_row(t, g_strdup(_("Date and time")), entry_text(t, e));
    break;
  case TAG_EXIF_IFD:
    links->exif_offset = directory_offset(t, e);
    break;
  case TAG_GPS_IFD:
    links->gps_offset = directory_offset(t, e);
    break;
  default:
    add_generic_row(t, _("IFD0 tag 0x%04X"), e);
    break;
  }
}

static void exif_row(TiffReader *t, const TiffEntry *e, gpointer)
{
  switch (e->tag) {
  case 33434: {
    double v;
    if (entry_rational(t, e, 0, &v) && v > 0)
      add_row(t, g_strdup(_("Exposure time")),
              v < 1 ? g_strdup_printf(_("1/%.0f s"), 1 / v) : format_rational(t, e, _("%s s")));
    break;
  }
  case 33437:
    add_row(t, g_strdup(_("Aperture (f-number)")), format_rational(t, e, _("f/%s")));
    break;
  case 34855:
    add_row(t, g_strdup(_("ISO sensitivity")), format_count(t, e, _("ISO %u")));
    break;
  case 36867:
    add_row(t, g_strdup(_("Original capture date")), entry_text(t, e));
    break;
  case 36868:
    add_row(t, g_strdup(_("Digitization date")), entry_text(t, e));
    break;
  case 37383: {
    guint32 v;
    if (entry_count_value(t, e, &v))
      add_row(t, g_strdup(_("Metering mode")), metering_text(v));
    break;
  }
  case 37385: {
    guint32 v;
    if (entry_count_value(t, e, &v))
      add_row(t, g_strdup("Flash"), g_strdup((v & 1) ? _("Fired") : _("Not fired")));
    break;
  }
  case 37386:
    add_row(t, g_strdup(_("Focal length")), format_rational(t, e, _("%s mm")));
    break;
  case 40962:
    add_row(t, g_strdup(_("Width (EXIF)")), format_count(t, e, _("%u px")));
    break;
  case 40963:
    add_row(t, g_strdup(_("Height (EXIF)")), format_count(t, e, _("%u px")));
    break;
  case 41989:
    add_row(t, g_strdup(_("35mm equivalent focal length")), format_count(t, e, _("%u mm")));
    break;
  case 42036:
    add_row(t, g_strdup(_("Lens")), entry_text(t, e));
    break;
  default:
    add_generic_row(t, _("EXIF tag 0x%04X"), e);
    break;
  }
}

typedef struct {
  char *lat_ref, *lon_ref;
  double lat, lon;
  gboolean have_lat, have_lon;
} GpsFix;

// Degrees + minutes / 60 + seconds / 3600 from three rationals.
static gboolean gps_coordinate(const TiffReader *t, const TiffEntry *e, double *out)
{
  double d, m, s;
  if (!entry_rational(t, e, 0, &d) || !entry_rational(t, e, 1, &m) || !entry_rational(t, e, 2, &s))
    return FALSE;
  *out = d + m / 60 + s / 3600;
  return TRUE;
}

static void gps_row(TiffReader *t, const TiffEntry *e, gpointer data)
{
  GpsFix *fix = (GpsFix *)data;
  switch (e->tag) {
  case 1:
    g_free(fix->lat_ref);
    fix->lat_ref = entry_text(t, e);
    break;
  case 3:
    g_free(fix->lon_ref);
    fix->lon_ref = entry_text(t, e);
    break;
  case 2:
    fix->have_lat = gps_coordinate(t, e, &fix->lat);
    break;
  case 4:
    fix->have_lon = gps_coordinate(t, e, &fix->lon);
    break;
  case 6:
    add_row(t, g_strdup(_("GPS altitude")), format_rational(t, e, _("%s m")));
    break;
  default:
    add_generic_row(t, _("GPS tag 0x%04X"), e);
    break;
  }
}

static gboolean read_gps(TiffReader *t, guint64 offset)
{
  GpsFix fix = {};
  gboolean ok = exif_read_ifd(t, offset, gps_row, &fix, NULL);
  if (ok && fix.have_lat && fix.have_lon) {
    if (fix.lat_ref && (fix.lat_ref[0] == 'S' || fix.lat_ref[0] == 's'))
      fix.lat = -fix.lat;
    if (fix.lon_ref && (fix.lon_ref[0] == 'W' || fix.lon_ref[0] == 'w'))
      fix.lon = -fix.lon;
    g_autofree char *lat = number_text(fix.lat, 6);
    g_autofree char *lon = number_text(fix.lon, 6);
    /* TRANSLATORS: latitude and longitude; where the comma is the decimal separator, another mark parts them. */
    add_row(t, g_strdup(_("GPS position")), g_strdup_printf(_("%s, %s"), lat, lon));
  }
  g_free(fix.lat_ref);
  g_free(fix.lon_ref);
  return ok;
}

static void thumbnail_row(TiffReader *t, const TiffEntry *e, gpointer)
{
  add_generic_row(t, _("Thumbnail tag 0x%04X"), e);
}

// IFD0, then the EXIF, GPS and thumbnail directories it points to. A broken
// directory ends the reading; the rows found before it stay.
// The byte order from the TIFF header; returns IFD0's offset, 0 when the
// header is not a TIFF one or names no directory.
static guint32 tiff_header(TiffReader *t)
{
  if (t->length < 8)
    return 0;
  if (t->data[0] == 'I' && t->data[1] == 'I')
    t->little = TRUE;
  else if (t->data[0] == 'M' && t->data[1] == 'M')
    t->little = FALSE;
  else
    return 0;
  return tiff_u16(t, 2) == 42 ? tiff_u32(t, 4) : 0;
}

static void read_tiff(TiffReader *t)
{
  guint32 ifd0 = tiff_header(t);
  if (ifd0 == 0)
    return;
  Ifd0Links links = {};
  guint32 ifd1 = 0;
  if (!exif_read_ifd(t, ifd0, ifd0_row, &links, &ifd1))
    return;
  if (links.exif_offset != 0 && links.exif_offset < t->length &&
      !exif_read_ifd(t, links.exif_offset, exif_row, NULL, NULL))
    return;
  if (links.gps_offset != 0 && links.gps_offset < t->length && !read_gps(t, links.gps_offset))
    return;
  if (ifd1 != 0 && ifd1 < t->length)
    exif_read_ifd(t, ifd1, thumbnail_row, NULL, NULL);
}

// Finds the first segment with this marker whose data begin with
// `signature`, before the start of scan; FALSE when there is none or the
// marker structure is broken first.
static gboolean find_segment(const guint8 *bytes, guint64 length, guint8 wanted, const char *signature,
                             guint64 signature_length, guint64 *start, guint64 *seg_length)
{
  guint64 pos = 2;
  while (length - pos >= 4) {
    if (bytes[pos] != 0xFF) {
      pos++;
      continue;
    }
    guint8 marker = bytes[pos + 1];
    if (marker == 0xFF) {            // fill byte
      pos++;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {   // markers without a length
      pos += 2;
      continue;
    }
    if (marker == 0xDA)              // start of scan: no EXIF after it
      return FALSE;
    guint64 len = (guint64)bytes[pos + 2] << 8 | bytes[pos + 3];
    if (len < 2 || len > length - pos - 2)
      return FALSE;
    if (marker == wanted && len >= 2 + signature_length && memcmp(bytes + pos + 4, signature, signature_length) == 0) {
      *start = pos;
      *seg_length = len;
      return TRUE;
    }
    pos += 2 + len;
  }
  return FALSE;
}

static gboolean is_jpeg(const guint8 *bytes, gsize length)
{
  return bytes && length > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

// The TIFF part of the EXIF segment: it follows the marker, the length and
// "Exif\0\0". FALSE when there is none.
static gboolean find_tiff_part(const guint8 *bytes, gsize length, TiffReader *t)
{
  guint64 start, len;
  if (!is_jpeg(bytes, length) || !find_segment(bytes, length, 0xE1, "Exif\0\0", 6, &start, &len) || len <= 15)
    return FALSE;
  t->data = bytes + start + 10;
  t->length = len - 8;
  return TRUE;
}

gboolean exif_read_jpeg(const guint8 *bytes, gsize length, GPtrArray *names, GPtrArray *values)
{
  TiffReader t = { NULL, 0, TRUE, names, values, 0 };
  if (!find_tiff_part(bytes, length, &t))
    return FALSE;
  read_tiff(&t);
  return t.added > 0;
}

/* ---- the declared resolution ---- */

enum { TAG_X_RESOLUTION = 282, TAG_Y_RESOLUTION = 283, TAG_RESOLUTION_UNIT = 296 };
enum { EXIF_UNIT_INCH = 2, EXIF_UNIT_CM = 3 };   // 1: no unit, an aspect ratio only

typedef struct {
  double x, y;
  guint32 unit;
} ExifResolution;

static void resolution_row(TiffReader *t, const TiffEntry *e, gpointer data)
{
  ExifResolution *r = (ExifResolution *)data;
  // A value that cannot be read declares nothing.
  switch (e->tag) {
  case TAG_X_RESOLUTION:
    if (!entry_rational(t, e, 0, &r->x))
      r->x = 0;
    break;
  case TAG_Y_RESOLUTION:
    if (!entry_rational(t, e, 0, &r->y))
      r->y = 0;
    break;
  case TAG_RESOLUTION_UNIT:
    if (!entry_count_value(t, e, &r->unit))
      r->unit = 0;
    break;
  }
}

// IFD0's resolution; the unit is inches when the entry is missing.
static gboolean exif_resolution(const guint8 *bytes, gsize length, JpegResolution *out)
{
  TiffReader t = { NULL, 0, TRUE, NULL, NULL, 0 };
  if (!find_tiff_part(bytes, length, &t))
    return FALSE;
  guint32 ifd0 = tiff_header(&t);
  ExifResolution r = { 0, 0, EXIF_UNIT_INCH };
  if (ifd0 == 0 || !exif_read_ifd(&t, ifd0, resolution_row, &r, NULL))
    return FALSE;
  if (!(r.x > 0 && r.y > 0) || (r.unit != EXIF_UNIT_INCH && r.unit != EXIF_UNIT_CM))
    return FALSE;
  out->x = r.x;
  out->y = r.y;
  out->per_cm = r.unit == EXIF_UNIT_CM;
  return TRUE;
}

// The JFIF segment's density: units 1 dots per inch, 2 per centimetre; 0
// gives only the pixels' aspect ratio.
static gboolean jfif_resolution(const guint8 *bytes, gsize length, JpegResolution *out)
{
  guint64 start, len;
  if (!is_jpeg(bytes, length) || !find_segment(bytes, length, 0xE0, "JFIF\0", 5, &start, &len) || len < 14)
    return FALSE;
  const guint8 *p = bytes + start + 4;   // "JFIF\0", version, units, densities
  guint units = p[7];
  guint x = (guint)(p[8] << 8 | p[9]), y = (guint)(p[10] << 8 | p[11]);
  if ((units != 1 && units != 2) || x == 0 || y == 0)
    return FALSE;
  out->x = x;
  out->y = y;
  out->per_cm = units == 2;
  return TRUE;
}

gboolean jpeg_declared_resolution(const guint8 *bytes, gsize length, JpegResolution *out)
{
  return exif_resolution(bytes, length, out) || jfif_resolution(bytes, length, out);
}
