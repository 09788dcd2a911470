// Image stamps from files: what is kept of the file, orientation, the
// preview limit, broken, hostile and huge files, and the size and place of a
// new stamp on the page.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "annot/image_stamp.h"
#include "annot/annot_undo.h"
#include "annot_tab.h"
#include "fixtures.h"

namespace {

// Each test writes its images into its own temporary folder, which is removed afterwards.
struct ImageStamp : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }

  // A w x h image in one colour with half-transparent pixels on its first row.
  std::string write_image(const char *name, const char *type, int w, int h)
  {
    // gdk_pixbuf_fill takes 0xRRGGBBAA, so every pixel starts as opaque 0x20, 0x40, 0xc0 before
    // the first row's alpha bytes are set to 0x80.
    GdkPixbuf *p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    gdk_pixbuf_fill(p, 0x2040c0ff);
    guint8 *row = gdk_pixbuf_get_pixels(p);
    for (int x = 0; x < w; x++)
      row[4 * x + 3] = 0x80;
    std::string path = dir + "/" + name;
    GError *error = NULL;
    GdkPixbuf *saved = strcmp(type, "jpeg") == 0 ? gdk_pixbuf_copy(p) : GDK_PIXBUF(g_object_ref(p));
    // JPEG and BMP are saved instead from a new pixbuf without an alpha channel, filled with the
    // same colour, so neither file holds the half-transparent row.
    if (strcmp(type, "jpeg") == 0 || strcmp(type, "bmp") == 0) {
      g_object_unref(saved);
      saved = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
      gdk_pixbuf_fill(saved, 0x2040c000);
    }
    EXPECT_TRUE(gdk_pixbuf_save(saved, path.c_str(), type, &error, NULL)) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(saved);
    g_object_unref(p);
    return path;
  }
};

// Bitwise CRC-32 with the reflected polynomial that PNG uses, started at all ones and inverted at
// the end, so that hand-made chunks pass the decoder's checksum.
uint32_t crc32_of(const std::string &bytes)
{
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; k++)
      crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
  }
  return ~crc;
}

// Copies the stored file bytes out of the GBytes so they can be compared as a std::string.
std::string bytes_of(const ImageBuffer *image)
{
  gsize n = 0;
  const char *data = (const char *)g_bytes_get_data(image->bytes, &n);
  return std::string(data, n);
}

// The loader keeps a file's own bytes for PNG, JPEG, BMP and TIFF. The ICO case checks that it
// re-encodes anything else as PNG.
TEST_F(ImageStamp, FileBytesKeptOrReencoded)
{
  struct {
    const char *name, *type;
    int w, h;
    bool kept;
    const char *magic;          // what the stored bytes start with
  } cases[] = {
    { "a.png", "png", 800, 600, true, "\x89PNG" },
    { "b.jpg", "jpeg", 60, 40, true, "\xff\xd8" },
    { "c.bmp", "bmp", 30, 20, true, "BM" },
    { "d.tiff", "tiff", 30, 20, true, NULL },
    { "e.ico", "ico", 32, 32, false, "\x89PNG" },   // any other format becomes PNG
    { "f.png", "png", 5000, 2500, true, "\x89PNG" },
  };
  for (const auto &c : cases) {
    std::string path = write_image(c.name, c.type, c.w, c.h);
    int w = 0, h = 0;
    GError *error = NULL;
    // w and h receive the image's full size even when the preview is smaller.
    ImageBuffer *image = image_stamp_load(path.c_str(), &w, &h, &error);
    ASSERT_NE(image, nullptr) << c.name << ": " << (error ? error->message : "");
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
    std::string bytes = bytes_of(image);
    if (c.kept) {
      EXPECT_EQ(bytes, fixture_read_file(path)) << c.name;
    }
    if (c.magic) {
      EXPECT_EQ(bytes.compare(0, strlen(c.magic), c.magic), 0) << c.name;
    }
    // The preview is at most 2048 pixels a side, in proportion.
    int m = MAX(c.w, c.h);
    // For 5000 x 2500, m is 5000, so the preview is 5000 * 2048 / 5000 = 2048 wide and 2500 * 2048
    // / 5000 = 1024 high. Every other case keeps its own size.
    EXPECT_EQ(image->width, m > 2048 ? c.w * 2048 / m : c.w) << c.name;
    EXPECT_EQ(image->height, m > 2048 ? c.h * 2048 / m : c.h) << c.name;
    // Rows are packed tightly, at four bytes a pixel.
    EXPECT_EQ(image->stride, 4 * image->width);
    image_buffer_unref(image);
  }

  // Premultiplied words: the half-transparent first row of the PNG.
  std::string path = write_image("p.png", "png", 4, 2);
  int w, h;
  ImageBuffer *image = image_stamp_load(path.c_str(), &w, &h, NULL);
  ASSERT_NE(image, nullptr);
  // Pixels are read as 32-bit words with alpha in the top byte. px[4] is the first pixel of the
  // second row, since the image is four pixels wide.
  const guint32 *px = (const guint32 *)image->pixels;
  EXPECT_EQ(px[0], 0x80102060u);   // 0x20 * 0x80 / 255 = 0x10, and so on
  EXPECT_EQ(px[4], 0xff2040c0u);
  image_buffer_unref(image);
}

TEST_F(ImageStamp, TurnedJpegIsReencodedUpright)
{
  // A JPEG of 60 x 40 stored pixels whose EXIF orientation 6 turns it a quarter.
  FixtureExif exif;
  exif.ifd0.push_back(fixture_exif_ints(true, 0x0112, 3, { 6 }));
  std::string jpeg = fixture_jpeg(60, 40, { fixture_exif_segment(fixture_tiff(exif)) });
  std::string path = fixture_write_bytes(dir, "turned.jpg", jpeg);
  int w = 0, h = 0;
  GError *error = NULL;
  ImageBuffer *image = image_stamp_load(path.c_str(), &w, &h, &error);
  ASSERT_NE(image, nullptr) << (error ? error->message : "");
  // The loader reports the turned size, 40 x 60. The stored bytes are a new JPEG, not the file's
  // own.
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 60);
  EXPECT_EQ(image->width, 40);
  std::string bytes = bytes_of(image);
  EXPECT_NE(bytes, jpeg);
  EXPECT_EQ(bytes.compare(0, 2, "\xff\xd8"), 0);
  image_buffer_unref(image);
}

TEST_F(ImageStamp, BrokenHostileAndHugeFilesAreRefused)
{
  std::string png = fixture_read_file(write_image("ok.png", "png", 64, 64));
  // A whole PNG whose header claims 60000 x 60000 pixels: refused before
  // anything is decoded.
  auto chunk = [](const char *type, const std::string &data) {
    // A chunk is its four-byte big-endian data length, then the type and data, then a big-endian
    // CRC computed over the type and data only.
    std::string body = std::string(type, 4) + data;
    uint32_t crc = crc32_of(body), n = (uint32_t)data.size();
    std::string out;
    for (int i = 0; i < 4; i++)
      out += (char)(n >> (24 - 8 * i));
    out += body;
    for (int i = 0; i < 4; i++)
      out += (char)(crc >> (24 - 8 * i));
    return out;
  };
  std::string ihdr("\0\0\xea\x60\0\0\xea\x60\x08\x02\0\0\0", 13);
  std::string idat("\x78\x01\x01\x01\0\xfe\xff\0\0\x01\0\x01", 12);   // one stored zero byte
  // The real PNG's first eight bytes supply the signature.
  std::string huge = png.substr(0, 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
  struct {
    const char *name;
    std::string bytes;
    const char *message;     // part of the detail, NULL for any
  } cases[] = {
    { "text.png", "this is not an image at all", "Unsupported image format" },
    { "truncated.png", png.substr(0, png.size() / 2), NULL },
    { "huge.png", huge, "too large" },
    { "empty.png", "", "Unsupported image format" },
  };
  for (const auto &c : cases) {
    std::string path = fixture_write_bytes(dir, c.name, c.bytes);
    int w = -1, h = -1;
    GError *error = NULL;
    ImageBuffer *image = image_stamp_load(path.c_str(), &w, &h, &error);
    EXPECT_EQ(image, nullptr) << c.name;
    ASSERT_NE(error, nullptr) << c.name;
    // Every refusal carries a non-empty message, even where the test does not check which one.
    EXPECT_TRUE(error->message && *error->message) << c.name;
    if (c.message) {
      EXPECT_NE(strstr(error->message, c.message), nullptr) << c.name << ": " << error->message;
    }
    g_clear_error(&error);
  }
  GError *error = NULL;
  int w, h;
  // A file that does not exist is refused with an error too.
  EXPECT_EQ(image_stamp_load((dir + "/missing.png").c_str(), &w, &h, &error), nullptr);
  EXPECT_NE(error, nullptr);
  g_clear_error(&error);
}

TEST_F(ImageStamp, PlacedInTheMiddleAtNaturalSizeUpToHalfThePage)
{
  struct {
    int w, h;
    double page_w, page_h;
    double want_w, want_h;
  } cases[] = {
    { 800, 600, 595, 842, 297.5, 223.125 },    // scaled by half the page width over 600
    { 200, 100, 595, 842, 150, 75 },           // small images keep their natural size
    { 100, 4000, 595, 842, 421.0 / 3000 * 75, 421 },   // half the page height
  };
  for (const auto &c : cases) {
    // One page of the given size, with the pen tool active so that the switch to selection can be
    // seen.
    AnnotTab tab({ { c.page_w, c.page_h } });
    tab.t.annots.tool = ANNOT_TOOL_PEN;
    // The pixel data does not matter here; the size comes from the w and h passed to
    // image_stamp_place.
    ImageBuffer *image = image_buffer_new(g_bytes_new("x", 1), NULL, 1, 1, 4);
    image_stamp_place(&tab.t, image, c.w, c.h);
    image_buffer_unref(image);
    ASSERT_EQ(tab_note_count(&tab.t.annots), 1);
    NoteItem *n = tab.note(0);
    EXPECT_EQ(n->kind, NOTE_IMAGE);
    // First case traced: half the page width is 297.5, so the height is 600 * 297.5 / 800 =
    // 223.125. The third case is bound by height instead, so its width is 100 * 421 / 4000 =
    // 10.525.
    EXPECT_NEAR(n->box[2] - n->box[0], c.want_w, 0.01);
    EXPECT_NEAR(n->box[3] - n->box[1], c.want_h, 0.01);
    EXPECT_NEAR((n->box[0] + n->box[2]) / 2, c.page_w / 2, 0.01);
    // The test has already dropped its own reference, so the note must hold the only one.
    EXPECT_EQ(n->image->refcount, 1);
    EXPECT_EQ(tab.t.annots.tool, ANNOT_TOOL_SELECT);
    EXPECT_EQ(tab.t.annot_selection.primary_kind, SEL_NOTE);
    // Placing is a single undoable step. It also marks the annotations as changed and selects the
    // new note.
    EXPECT_EQ(undo_depth(&tab.t.annots), 1);
    EXPECT_TRUE(tab.t.annots.annots_dirty);
  }
  // Nothing without a size.
  AnnotTab tab;
  ImageBuffer *image = image_buffer_new(NULL, NULL, 0, 0, 0);
  // A zero width, and on the next line a NULL image, must each add nothing and push no undo step.
  image_stamp_place(&tab.t, image, 0, 10);
  image_stamp_place(&tab.t, NULL, 10, 10);
  image_buffer_unref(image);
  EXPECT_EQ(tab_note_count(&tab.t.annots), 0);
  EXPECT_EQ(undo_depth(&tab.t.annots), 0);
}

}  // namespace
