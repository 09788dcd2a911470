// The EXIF reader on byte arrays: the rows it makes of well-formed data in
// both byte orders, and what it does with broken and hostile data.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "worker/exif_reader.h"

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Reads from an exact-size copy, so that a read past the end is an ASan error.
Rows read_rows(const std::string &bytes, gboolean *added = NULL)
{
  // Unlike a std::string's buffer, this copy has no terminator or spare capacity after its last
  // byte.
  guint8 *copy = (guint8 *)g_memdup2(bytes.data(), bytes.size());
  GPtrArray *names = g_ptr_array_new_with_free_func(g_free);
  GPtrArray *values = g_ptr_array_new_with_free_func(g_free);
  // exif_read_jpeg appends a name and a value per row to the two arrays; its return, whether any
  // row was added, is checked against the row count below.
  gboolean any = exif_read_jpeg(copy, bytes.size(), names, values);
  Rows rows;
  EXPECT_EQ(names->len, values->len);
  // Bounded by both lengths so that, after a length mismatch has been reported, the loop still
  // never indexes past the shorter array.
  for (guint i = 0; i < names->len && i < values->len; i++) {
    const char *name = (const char *)g_ptr_array_index(names, i);
    const char *value = (const char *)g_ptr_array_index(values, i);
    EXPECT_TRUE(name && g_utf8_validate(name, -1, NULL));
    EXPECT_TRUE(value && g_utf8_validate(value, -1, NULL));
    rows.emplace_back(name ? name : "", value ? value : "");
  }
  EXPECT_EQ(any != FALSE, !rows.empty());
  if (added)
    *added = any;
  g_ptr_array_free(names, TRUE);
  g_ptr_array_free(values, TRUE);
  g_free(copy);
  return rows;
}

const std::string SOI("\xFF\xD8", 2);
// Each fixture ends with a start-of-scan segment and some scan bytes, where the reader's marker
// walk stops; EXIF placed after it is not read.
const std::string SOS = fixture_jpeg_segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) +
                        std::string("\x12\x34\x56\xFF\xD9", 5);

std::string jpeg_with(const std::string &segments)
{
  return SOI + segments + SOS;
}

std::string xmp_segment()
{
  // An APP1 segment carrying XMP instead of Exif, which the reader must step over by its header
  // before reaching the Exif segment.
  return fixture_jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
}

// Builds directories in the given byte order whose entries reach each formatting path: named tags,
// an unnamed tag shown by number, a 30-byte value cut after 24 bytes, 17 rationals cut after 16, a
// zero denominator printed as ?, empty text and a GPS position.
FixtureExif camera_exif(bool le)
{
  FixtureExif e;
  e.little_endian = le;
  std::string bytes30;
  // Bytes 0 to 29 make the hex dump predictable: 00 01 … 17 and then the total.
  for (int i = 0; i < 30; i++)
    bytes30 += (char)i;
  std::vector<std::pair<uint32_t, uint32_t>> seventeen;
  for (uint32_t i = 1; i <= 17; i++)
    seventeen.push_back({ i, 1 });
  // The camera model's trailing spaces are trimmed in its row, and the 72/1 rational shows as 72
  // under an unnamed IFD0 tag.
  e.ifd0 = {
    fixture_exif_ascii(271, "Velmira Optics"),
    fixture_exif_ascii(272, "VX-100  "),
    fixture_exif_ints(le, 274, 3, { 6 }),
    fixture_exif_ascii(305, "Darkroom 2.1"),
    fixture_exif_ascii(306, "2024:05:01 10:20:30"),
    fixture_exif_rationals(le, 282, 5, { { 72, 1 } }),
  };
  // {1, 250} gives 1/250 s and {28, 10} gives f/2.8; in 0xA433 the numerator 0xFFFFFFFF is read as
  // signed, so -1 / 4 gives -0.25, while 3 / 0 gives ?.
  e.exif = {
    fixture_exif_rationals(le, 33434, 5, { { 1, 250 } }),
    fixture_exif_rationals(le, 33437, 5, { { 28, 10 } }),
    fixture_exif_ints(le, 34855, 3, { 400 }),
    fixture_exif_ascii(36867, "2024:05:01 10:20:30"),
    fixture_exif_ascii(36868, "2024:05:01 10:20:31"),
    fixture_exif_ints(le, 37383, 3, { 5 }),
    fixture_exif_ints(le, 37385, 3, { 0x19 }),
    fixture_exif_rationals(le, 37386, 5, { { 50, 1 } }),
    fixture_exif_ints(le, 40962, 4, { 4000 }),
    fixture_exif_ints(le, 40963, 3, { 3000 }),
    fixture_exif_ints(le, 41989, 3, { 75 }),
    fixture_exif_ascii(42036, "Prime 50mm"),
    fixture_exif_undefined(37500, bytes30),
    fixture_exif_ints(le, 0xA401, 8, { 0xFFFF }),
    fixture_exif_rationals(le, 0xA432, 5, seventeen),
    fixture_exif_rationals(le, 0xA433, 10, { { (uint32_t)-1, 4 }, { 3, 0 } }),
    fixture_exif_ascii(0xA435, ""),
  };
  // Latitude 45° 30′ 0″ south becomes 45 + 30/60 = 45.5 with a minus sign, longitude 9° east stays
  // 9, and 1234/10 gives an altitude of 123.4 m; the joined position row comes last among the GPS
  // rows.
  e.gps = {
    fixture_exif_ints(le, 0, 1, { 2, 3, 0, 0 }),
    fixture_exif_ascii(1, "S"),
    fixture_exif_rationals(le, 2, 5, { { 45, 1 }, { 30, 1 }, { 0, 1 } }),
    fixture_exif_ascii(3, "E"),
    fixture_exif_rationals(le, 4, 5, { { 9, 1 }, { 0, 1 }, { 0, 1 } }),
    fixture_exif_rationals(le, 6, 5, { { 1234, 10 } }),
  };
  e.thumbnail = {
    fixture_exif_ints(le, 259, 3, { 6 }),
    fixture_exif_ints(le, 513, 4, { 1234 }),
  };
  return e;
}

// The expected rows of camera_exif, in directory order IFD0, EXIF, GPS, thumbnail, and within each
// directory in entry order except the GPS position.
const Rows camera_rows = {
  { "Camera manufacturer", "Velmira Optics" },
  { "Camera model", "VX-100" },
  { "Orientation", "Rotated 90° (clockwise)" },
  { "Software", "Darkroom 2.1" },
  { "Date and time", "2024:05:01 10:20:30" },
  { "IFD0 tag 0x011A", "72" },
  { "Exposure time", "1/250 s" },
  { "Aperture (f-number)", "f/2.8" },
  { "ISO sensitivity", "ISO 400" },
  { "Original capture date", "2024:05:01 10:20:30" },
  { "Digitization date", "2024:05:01 10:20:31" },
  { "Metering mode", "Multi-zone" },
  { "Flash", "Fired" },
  { "Focal length", "50.0 mm" },
  { "Width (EXIF)", "4000 px" },
  { "Height (EXIF)", "3000 px" },
  { "35mm equivalent focal length", "75 mm" },
  { "Lens", "Prime 50mm" },
  { "EXIF tag 0x927C",
    "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 … (30 bytes total)" },
  { "EXIF tag 0xA401", "65535" },
  { "EXIF tag 0xA432", "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, … (17 values total)" },
  { "EXIF tag 0xA433", "-0.25, ?" },
  { "EXIF tag 0xA435", "(empty)" },
  { "GPS tag 0x0000", "2, 3, 0, 0" },
  { "GPS altitude", "123.4 m" },
  { "GPS position", "-45.500000, 9.000000" },
  { "Thumbnail tag 0x0103", "6" },
  { "Thumbnail tag 0x0201", "1234" },
};

// Overwrites four bytes at pos with v in the chosen byte order, to damage a built TIFF part in
// place.
void put_u32(std::string &s, size_t pos, uint32_t v, bool le)
{
  s.replace(pos, 4, fixture_exif_u32(le, v));
}

void put_u16(std::string &s, size_t pos, uint32_t v, bool le)
{
  s.replace(pos, 2, fixture_exif_u16(le, v));
}

// Positions inside a TIFF part made by fixture_tiff: IFD0 sits at 8.
size_t ifd0_entry(int i) { return 10 + 12 * (size_t)i; }
// Offset of the next-directory link after IFD0's entries: count at 8, then 12 bytes per entry, so
// 3 entries put it at 46.
size_t ifd0_next(size_t entries) { return 10 + 12 * entries; }

// The parameter is true for little-endian data and false for big-endian.
class ExifByteOrder : public testing::TestWithParam<bool> {};

}  // namespace

TEST_P(ExifByteOrder, ReadsEveryDirectoryAfterAnXmpSegment)
{
  bool le = GetParam();
  std::string jpeg = jpeg_with(xmp_segment() + fixture_exif_segment(fixture_tiff(camera_exif(le))));
  EXPECT_EQ(read_rows(jpeg), camera_rows);
}

TEST_P(ExifByteOrder, SingleEntries)
{
  bool le = GetParam();
  struct Case {
    const char *what;
    bool in_ifd0;                 // else in the EXIF directory
    FixtureExifEntry entry;
    Rows rows;                    // rows after IFD0's own "Camera model"
  };
  const Case cases[] = {
    { "long exposure", false, fixture_exif_rationals(le, 33434, 5, { { 2, 1 } }), { { "Exposure time", "2.0 s" } } },
    { "zero exposure", false, fixture_exif_rationals(le, 33434, 5, { { 0, 1 } }), {} },
    { "zero denominator", false, fixture_exif_rationals(le, 33437, 5, { { 28, 0 } }), {} },
    { "ISO of the wrong type", false, fixture_exif_rationals(le, 34855, 5, { { 100, 1 } }), {} },
    { "metering above 6", false, fixture_exif_ints(le, 37383, 3, { 255 }), { { "Metering mode", "Other" } } },
    { "metering 0", false, fixture_exif_ints(le, 37383, 3, { 0 }), { { "Metering mode", "Unknown" } } },
    { "flash not fired", false, fixture_exif_ints(le, 37385, 3, { 0x10 }), { { "Flash", "Not fired" } } },
    { "blank lens", false, fixture_exif_ascii(42036, "   "), {} },
    { "unknown orientation", true, fixture_exif_ints(le, 274, 4, { 9 }), { { "Orientation", "Unknown (9)" } } },
    { "orientation as text", true, fixture_exif_ascii(274, "1"), {} },
    { "text that is not UTF-8", true, fixture_exif_ascii(271, "Caf\xE9"), { { "Camera manufacturer", "Caf\xEF\xBF\xBD" } } },
    { "text cut at a zero byte", true, { 271, 2, 8, std::string("Ab\0Cdefg", 8) }, { { "Camera manufacturer", "Ab" } } },
    { "unknown type", true, { 0x9000, 99, 3, "\xAA\xBB\xCC" }, { { "IFD0 tag 0x9000", "AA BB CC " } } },
    { "no bytes", true, fixture_exif_undefined(0x9001, ""), { { "IFD0 tag 0x9001", "(empty)" } } },
    { "no numbers", true, fixture_exif_ints(le, 0x9002, 3, {}), { { "IFD0 tag 0x9002", "?" } } },
    { "signed bytes", true, fixture_exif_ints(le, 0x9003, 6, { 0xFE, 1 }), { { "IFD0 tag 0x9003", "254, 1" } } },
  };
  // Every case starts IFD0 with "Cam" as the camera model, so an entry the reader rejects shows as
  // no extra row while the rest of the data still reads.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FixtureExif spec;
    spec.little_endian = le;
    spec.ifd0 = { fixture_exif_ascii(272, "Cam") };
    (c.in_ifd0 ? spec.ifd0 : spec.exif).push_back(c.entry);
    Rows expected = { { "Camera model", "Cam" } };
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(read_rows(jpeg_with(fixture_exif_segment(fixture_tiff(spec)))), expected);
  }
}

TEST_P(ExifByteOrder, HostileTiffStructures)
{
  bool le = GetParam();
  const Rows cam = { { "Camera model", "Cam" } };
  // Builds a TIFF part with only the given IFD0 entries, in the test's byte order.
  auto plain = [&](std::vector<FixtureExifEntry> ifd0) {
    FixtureExif spec;
    spec.little_endian = le;
    spec.ifd0 = std::move(ifd0);
    return fixture_tiff(spec);
  };
  // IFD0 "Cam", an EXIF directory with ISO 100, a GPS directory with an altitude.
  FixtureExif linked;
  linked.little_endian = le;
  linked.ifd0 = { fixture_exif_ascii(272, "Cam") };
  linked.exif = { fixture_exif_ints(le, 34855, 3, { 100 }) };
  linked.gps = { fixture_exif_rationals(le, 6, 5, { { 5, 1 } }) };
  linked.thumbnail = { fixture_exif_ints(le, 259, 3, { 6 }) };
  const std::string linked_tiff = fixture_tiff(linked);
  // IFD0 at 8 holds a count, three 12-byte entries and the next link: 8 + 2 + 36 + 4 = 50, where
  // the EXIF directory's count begins.
  const size_t exif_dir = 8 + 2 + 12 * 3 + 4;   // right after IFD0, which has no outside values

  struct Case {
    const char *what;
    std::string tiff;
    Rows rows;
  };
  std::vector<Case> cases;
  auto add = [&](const char *what, std::string tiff, Rows rows) { cases.push_back({ what, std::move(tiff), std::move(rows) }); };

  std::string t = plain({ fixture_exif_ascii(272, "Cam") });
  // Bytes 4 to 7 of the TIFF header hold the IFD0 offset; this one is so close to 2^32 that adding
  // a directory's size to it wraps in 32 bits.
  put_u32(t, 4, 0xFFFFFFFE, le);
  add("IFD0 offset near 2^32", t, {});
  t = plain({ fixture_exif_ascii(272, "Cam") });
  put_u32(t, 4, 0x1000, le);
  add("IFD0 offset past the end", t, {});
  t = plain({ fixture_exif_ascii(272, "Cam") });
  // Bytes 8 and 9 are IFD0's entry count; 65535 entries would need far more bytes than the part
  // has, so nothing is read.
  put_u16(t, 8, 0xFFFF, le);
  add("IFD0 entry count past the end", t, {});
  add("empty IFD0", plain({}), {});
  t = plain({ fixture_exif_ascii(272, "Cam"), fixture_exif_ascii(271, "Maker") });
  // Cutting 6 bytes into the second entry loses the whole directory, the complete first entry
  // included.
  t.resize(ifd0_entry(1) + 6);
  add("IFD0 cut inside an entry", t, {});

  // 16 bytes at 0xFFFFFFF8 end at 2^32 + 8, which is 8 in 32-bit arithmetic.
  t = plain({ fixture_exif_ascii(272, "Cam"), fixture_exif_rationals(le, 282, 5, { { 72, 1 }, { 1, 1 } }),
              fixture_exif_rationals(le, 33437, 5, { { 28, 10 }, { 1, 1 } }) });
  // Bytes 8 to 11 of an entry hold its value offset; both rationals, too large to sit inline, now
  // point near 2^32 and show as ?.
  put_u32(t, ifd0_entry(1) + 8, 0xFFFFFFF8, le);
  put_u32(t, ifd0_entry(2) + 8, 0xFFFFFFF8, le);
  add("value offset near 2^32", t, { { "Camera model", "Cam" }, { "IFD0 tag 0x011A", "?" }, { "IFD0 tag 0x829D", "?" } });
  t = plain({ fixture_exif_ascii(271, "Maker"), fixture_exif_ascii(272, "Cam") });
  // Bytes 4 to 7 of an entry hold its count; the maker text with an impossible count gives no row
  // while the camera model still does.
  put_u32(t, ifd0_entry(0) + 4, 0xFFFFFFFF, le);
  add("text count past the end", t, cam);
  // 2^31 SHORTs are 2^32 bytes: zero in 32 bits, which would read the value field.
  t = plain({ fixture_exif_ints(le, 274, 3, { 6 }), fixture_exif_ascii(272, "Cam"), fixture_exif_ints(le, 0x9000, 3, { 7 }) });
  // The named orientation tag with this count disappears, while the unnamed tag 0x9000 stays with
  // ? as its value.
  put_u32(t, ifd0_entry(0) + 4, 0x80000000, le);
  put_u32(t, ifd0_entry(2) + 4, 0x80000000, le);
  add("count whose size wraps to zero in 32 bits", t, { { "Camera model", "Cam" }, { "IFD0 tag 0x9000", "?" } });
  t = plain({ fixture_exif_ascii(272, "Cam"), fixture_exif_undefined(0x9999, "abcd") });
  // An undefined value whose count runs past the end is shown as (empty) rather than read.
  put_u32(t, ifd0_entry(1) + 4, 0xFFFFFFF0, le);
  add("bytes past the end", t, { { "Camera model", "Cam" }, { "IFD0 tag 0x9999", "(empty)" } });

  add("linked directories", linked_tiff,
      { { "Camera model", "Cam" }, { "ISO sensitivity", "ISO 100" }, { "GPS altitude", "5.0 m" },
        { "Thumbnail tag 0x0103", "6" } });
  t = linked_tiff;
  // A bad EXIF link costs only the EXIF rows: GPS and thumbnail are still found.
  put_u32(t, ifd0_entry(1) + 8, 0xFFFFFFF0, le);
  add("EXIF directory offset near 2^32", t,
      { { "Camera model", "Cam" }, { "GPS altitude", "5.0 m" }, { "Thumbnail tag 0x0103", "6" } });
  t = linked_tiff;
  // An impossible entry count in the EXIF directory ends the whole reading, so unlike the bad link
  // above the GPS and thumbnail rows are lost too.
  put_u16(t, exif_dir, 0xFFFF, le);
  add("EXIF entry count past the end stops the reading", t, cam);
  t = linked_tiff;
  // The link after IFD0 leads to the thumbnail directory; pointing it near 2^32 drops only the
  // thumbnail row.
  put_u32(t, ifd0_next(3), 0xFFFFFFFF, le);
  add("thumbnail offset near 2^32", t,
      { { "Camera model", "Cam" }, { "ISO sensitivity", "ISO 100" }, { "GPS altitude", "5.0 m" } });
  t = linked_tiff;
  // Cutting the last 8 bytes reaches into the thumbnail directory, and only its row is lost.
  t.resize(t.size() - 8);
  add("part cut inside the last directory", t,
      { { "Camera model", "Cam" }, { "ISO sensitivity", "ISO 100" }, { "GPS altitude", "5.0 m" } });

  // Every directory pointing back at IFD0: each is read once, no chain is followed.
  t = plain({ fixture_exif_ascii(272, "Cam"), fixture_exif_ints(le, 34665, 4, { 8 }), fixture_exif_ints(le, 34853, 4, { 8 }) });
  // IFD0's next link also points back at 8, so the EXIF, GPS and thumbnail readings each list
  // IFD0's three entries under their own prefix, with tag 0x0110 unnamed outside IFD0.
  put_u32(t, ifd0_next(3), 8, le);
  add("directories looping back to IFD0", t,
      { { "Camera model", "Cam" },
        { "EXIF tag 0x0110", "Cam" }, { "EXIF tag 0x8769", "8" }, { "EXIF tag 0x8825", "8" },
        { "GPS tag 0x0110", "Cam" }, { "GPS tag 0x8769", "8" }, { "GPS tag 0x8825", "8" },
        { "Thumbnail tag 0x0110", "Cam" }, { "Thumbnail tag 0x8769", "8" }, { "Thumbnail tag 0x8825", "8" } });

  FixtureExif half_gps;
  half_gps.little_endian = le;
  half_gps.ifd0 = { fixture_exif_ascii(272, "Cam") };
  half_gps.gps = { fixture_exif_rationals(le, 2, 5, { { 45, 1 }, { 30, 1 } }),
                   fixture_exif_rationals(le, 4, 5, { { 9, 1 }, { 0, 1 }, { 0, 1 } }) };
  // A latitude needs three rationals; with two, no position row is made although the longitude is
  // whole.
  add("GPS latitude with two rationals", fixture_tiff(half_gps), cam);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_rows(jpeg_with(fixture_exif_segment(c.tiff))), c.rows);
  }
}

// Runs each ExifByteOrder test for both byte orders, naming the instances by them.
INSTANTIATE_TEST_SUITE_P(Exif, ExifByteOrder, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "LittleEndian" : "BigEndian");
                         });

TEST(Exif, JpegMarkerScan)
{
  FixtureExif spec;
  spec.ifd0 = { fixture_exif_ascii(272, "Cam") };
  const std::string exif = fixture_exif_segment(fixture_tiff(spec));
  const Rows cam = { { "Camera model", "Cam" } };
  // The Exif segment is laid out as marker, two length bytes, the six-byte Exif header at 4 to 9,
  // then the TIFF part from 10: byte order at 10, magic number at 12, IFD0 offset at 14; each copy
  // below breaks one of these.
  std::string no_pad = exif;
  no_pad[9] = 'x';
  std::string magic = exif;
  magic[12] = 43;
  std::string order = exif;
  order[10] = order[11] = 'X';
  std::string no_ifd0 = exif;
  // An IFD0 offset of zero is the same in either byte order.
  put_u32(no_ifd0, 14, 0, true);
  // A segment length counts its own two bytes, so 0 and 1 are invalid and stop the walk, while 2
  // is an empty segment that is skipped.
  struct Case {
    const char *what;
    std::string bytes;
    Rows rows;
  } cases[] = {
    { "EXIF right after SOI", SOI + exif, cam },
    { "no SOI", exif + SOS, {} },
    { "three bytes", std::string("\xFF\xD8\xFF", 3), {} },
    { "EXIF after the start of scan", SOI + SOS + exif, {} },
    { "zero-length segment first", SOI + std::string("\xFF\xE2\x00\x00", 4) + exif, {} },
    { "one-byte length first", SOI + std::string("\xFF\xE2\x00\x01", 4) + exif, {} },
    { "empty segment first", SOI + std::string("\xFF\xE2\x00\x02", 4) + exif, cam },
    { "fill bytes, restart marker and stray bytes first", SOI + std::string("\xFF\xFF\xFF\xD0\x00\x17", 6) + exif, cam },
    { "segment running past the end", SOI + exif.substr(0, exif.size() - 1), {} },
    { "length running past the end", SOI + std::string("\xFF\xE1\xFF\xF0", 4) + exif.substr(4), {} },
    { "XMP only", jpeg_with(xmp_segment()), {} },
    { "Exif header without its zero bytes", jpeg_with(no_pad), {} },
    { "EXIF segment too short", jpeg_with(fixture_exif_segment(std::string("II*\0\x08\0", 6))), {} },
    { "byte order mark", jpeg_with(order), {} },
    { "magic number", jpeg_with(magic), {} },
    { "no IFD0", jpeg_with(no_ifd0), {} },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_rows(c.bytes), c.rows);
  }
  GPtrArray *names = g_ptr_array_new(), *values = g_ptr_array_new();
  // A null buffer of length zero returns FALSE and adds no row.
  EXPECT_FALSE(exif_read_jpeg(NULL, 0, names, values));
  EXPECT_EQ(names->len, 0u);
  g_ptr_array_free(names, TRUE);
  g_ptr_array_free(values, TRUE);
}

// Every prefix, every byte set to a few telling values, and random multi-byte
// damage: the reader must stay inside the data and keep its rows in pairs.
TEST(Exif, DamagedCopiesOfARealSegment)
{
  // Nothing is compared here: read_rows still checks that rows come in non-null UTF-8 pairs and
  // that the return matches them.
  for (bool le : { true, false }) {
    const std::string jpeg = jpeg_with(xmp_segment() + fixture_exif_segment(fixture_tiff(camera_exif(le))));
    for (size_t n = 0; n < jpeg.size(); n++)
      read_rows(jpeg.substr(0, n));
    for (size_t i = 0; i < jpeg.size(); i++)
      for (unsigned char v : { 0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF }) {
        std::string damaged = jpeg;
        damaged[i] = (char)v;
        read_rows(damaged);
      }
    // Fixed seeds, one per byte order, make the random damage repeat from run to run.
    GRand *rand = g_rand_new_with_seed(le ? 7 : 11);
    for (int round = 0; round < 3000; round++) {
      // Positions start at 4, after SOI and the first segment's marker, so the damage falls on
      // lengths and contents.
      std::string damaged = jpeg;
      // The upper bound is exclusive: 1 to 8 bytes changed per round.
      int hits = g_rand_int_range(rand, 1, 9);
      for (int k = 0; k < hits; k++)
        damaged[g_rand_int_range(rand, 4, (gint32)damaged.size())] = (char)g_rand_int_range(rand, 0, 256);
      read_rows(damaged);
    }
    g_rand_free(rand);
  }
}
