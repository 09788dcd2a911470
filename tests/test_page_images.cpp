// IMAGE_RECTS, EXTRACT_IMAGE and EXTRACT_EXIF through the worker's queue, on a
// generated PDF whose page draws JPEG, raw and stencil images.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "worker_harness.h"

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The id the fixture PDF is opened under. Requests for 99, which is never opened, show what an
// unknown document gets.
enum { DOC = 3 };

// Page draws, in order: JPEG A (XMP then EXIF, little-endian), a stencil mask,
// JPEG A again, a raw RGB image, JPEG B (big-endian EXIF with GPS), and a
// JPEG without EXIF. Stencils are not counted, so the images are numbered
// A, A, raw, B, plain.
const double draw_rects[6][4] = {
  { 50, 60, 114, 108 }, { 200, 60, 240, 100 }, { 300, 400, 460, 520 },
  { 50, 600, 90, 640 }, { 400, 100, 432, 124 }, { 100, 300, 116, 316 },
};

// Image A is 32 × 24, and its XMP APP1 segment comes before the EXIF one. The length 29 keeps the
// namespace's terminating NUL inside the std::string, which a plain C string would drop.
std::string jpeg_a()
{
  FixtureExif exif;
  exif.little_endian = true;
  exif.ifd0 = { fixture_exif_ascii(271, "Velmira Optics"), fixture_exif_ascii(272, "VX-100") };
  exif.exif = { fixture_exif_ints(true, 34855, 3, { 200 }) };
  std::string xmp = fixture_jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
  return fixture_jpeg(32, 24, { xmp, fixture_exif_segment(fixture_tiff(exif)) });
}

// Image B is 16 × 12 with big-endian EXIF. Its GPS entries are S 45°30'0" and E 9°0'0". 45 + 30/60
// = 45.5 becomes -45.5 for the south, giving the "-45.500000, 9.000000" row.
std::string jpeg_b()
{
  FixtureExif exif;
  exif.little_endian = false;
  exif.ifd0 = { fixture_exif_ascii(272, "MM-7") };
  exif.gps = {
    fixture_exif_ascii(1, "S"),
    fixture_exif_rationals(false, 2, 5, { { 45, 1 }, { 30, 1 }, { 0, 1 } }),
    fixture_exif_ascii(3, "E"),
    fixture_exif_rationals(false, 4, 5, { { 9, 1 }, { 0, 1 }, { 0, 1 } }),
  };
  return fixture_jpeg(16, 12, { fixture_exif_segment(fixture_tiff(exif)) });
}

// SetUp writes the PDF into a fresh temporary directory and opens it in the harness's worker under
// DOC. TearDown removes the directory.
class PageImages : public testing::Test {
protected:
  void SetUp() override
  {
    dir = fixture_temp_dir();
    FixturePdf spec;
    FixtureImage a, stencil, raw, b, plain;
    a.jpeg = jpeg_a();
    a.width = 32;
    a.height = 24;
    stencil.stencil = true;
    b.jpeg = jpeg_b();
    b.width = 16;
    b.height = 12;
    plain.jpeg = fixture_jpeg(8, 8, {});
    plain.width = plain.height = 8;
    spec.images = { a, stencil, raw, b, plain };
    // Maps each of the six draws to an image: image A is drawn at draws 0 and 2, and the stencil
    // at draw 1.
    const int order[6] = { 0, 1, 0, 2, 3, 4 };
    for (int i = 0; i < 6; i++)
      spec.image_draws.push_back({ order[i], { draw_rects[i][0], draw_rects[i][1], draw_rects[i][2], draw_rects[i][3] } });
    std::string path = fixture_write_pdf(dir, "images.pdf", spec);
    WorkerResult *opened = h.open(DOC, path);
    // A fatal failure here ends SetUp, and Google Test then skips the test body.
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->error, nullptr) << opened->error;
  }
  void TearDown() override { fixture_remove_dir(dir); }

  // Clears earlier results first, so wait_for can only match the reply to this request.
  // to_clipboard is sent so that the extract test can see it come back as 1.
  WorkerResult *run(int type, int doc_id, int page, int image_index, int kind)
  {
    h.clear_results();
    WorkerRequest *req = make_request(type, doc_id);
    req->page = page;
    req->image_index = image_index;
    req->to_clipboard = 1;
    h.push(req);
    return h.wait_for(kind, doc_id);
  }

  // Turns an EXIF result into name/value rows. Given an error string, it hands back the error
  // instead of failing the test on it; with no result at all, it returns no rows.
  Rows exif(int image_index, std::string *error = NULL)
  {
    WorkerResult *r = run(REQ_EXTRACT_EXIF, DOC, 0, image_index, RESULT_EXIF_DONE);
    Rows rows;
    if (!r) {
      ADD_FAILURE() << "no EXIF result";
      return rows;
    }
    for (int i = 0; i < r->exif_count; i++)
      rows.emplace_back(r->exif_names[i], r->exif_values[i]);
    if (error)
      *error = r->error ? r->error : "";
    else
      EXPECT_EQ(r->error, nullptr) << r->error;
    return rows;
  }

  WorkerHarness h;
  std::string dir;
};

// The rows that describe the image itself, up to its depth, and the rest.
std::pair<Rows, Rows> split_facts(const Rows &rows)
{
  // Finds the "Bits per component" row: if it is at index 2, rows 0–2 are the image's facts and
  // the rest follow. Without that row, i becomes 0 and every row goes to the second part.
  size_t i = 0;
  while (i < rows.size() && rows[i].first != "Bits per component")
    i++;
  i = i < rows.size() ? i + 1 : 0;
  return { Rows(rows.begin(), rows.begin() + i), Rows(rows.begin() + i, rows.end()) };
}

}  // namespace

TEST_F(PageImages, RectanglesInDrawingOrderWithoutStencils)
{
  WorkerResult *r = run(REQ_IMAGE_RECTS, DOC, 0, 0, RESULT_IMAGE_RECTS_DONE);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->page, 0);
  EXPECT_EQ(r->error, nullptr);
  ASSERT_EQ(r->image_rect_count, 5);
  const int drawn[5] = { 0, 2, 3, 4, 5 };   // the stencil (draw 1) is left out
  for (int i = 0; i < 5; i++)
    for (int k = 0; k < 4; k++)
      EXPECT_NEAR(r->image_rects[4 * i + k], draw_rects[drawn[i]][k], 0.01) << "image " << i;
}

TEST_F(PageImages, ExtractCountsTheSecondDrawingAndRefusesPastTheEnd)
{
  // Stencils are not counted, so index 1 is image A's second drawing and must come out 32 × 24.
  WorkerResult *r = run(REQ_EXTRACT_IMAGE, DOC, 0, 1, RESULT_IMAGE_DONE);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->to_clipboard, 1);
  // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type.
  // Width therefore sits at bytes 16–19 and height at 20–23, which needs more than 24 bytes.
  ASSERT_GT(r->png_length, 24u);
  EXPECT_EQ(std::string((const char *)r->png, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // IHDR: big-endian width and height of image A.
  auto be32 = [&](int at) { return r->png[at] << 24 | r->png[at + 1] << 16 | r->png[at + 2] << 8 | r->png[at + 3]; };
  EXPECT_EQ(be32(16), 32);
  EXPECT_EQ(be32(20), 24);

  r = run(REQ_EXTRACT_IMAGE, DOC, 0, 2, RESULT_IMAGE_DONE);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->png, nullptr);
  // Byte 19 is the low byte of the width, here 4.
  EXPECT_EQ(r->png[19], 4);   // the raw 4 x 4 image follows A's two drawings

  // Only indices 0–4 name an image, so 5 is past the end.
  r = run(REQ_EXTRACT_IMAGE, DOC, 0, 5, RESULT_IMAGE_DONE);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "Image not found");
  EXPECT_EQ(r->png, nullptr);

  // A page past the document's end is an error for extraction, unlike for IMAGE_RECTS below.
  r = run(REQ_EXTRACT_IMAGE, DOC, 9, 0, RESULT_IMAGE_DONE);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->error, nullptr);
  EXPECT_EQ(r->png, nullptr);
}

TEST_F(PageImages, ExifAfterXmpAndGpsInBigEndian)
{
  // Index 1 is A's second drawing, whose EXIF must still be found after the XMP segment.
  auto a = split_facts(exif(1));
  ASSERT_GE(a.first.size(), 3u);
  EXPECT_EQ(a.first.front(), (std::pair<std::string, std::string>{ "Width", "32 px" }));
  EXPECT_EQ(a.first[1], (std::pair<std::string, std::string>{ "Height", "24 px" }));
  EXPECT_EQ(a.first.back(), (std::pair<std::string, std::string>{ "Bits per component", "8" }));
  EXPECT_EQ(a.second, (Rows{ { "Camera manufacturer", "Velmira Optics" },
                             { "Camera model", "VX-100" },
                             { "ISO sensitivity", "ISO 200" } }));

  // Index 3 is image B.
  auto b = split_facts(exif(3));
  EXPECT_EQ(b.first.front(), (std::pair<std::string, std::string>{ "Width", "16 px" }));
  EXPECT_EQ(b.second, (Rows{ { "Camera model", "MM-7" }, { "GPS position", "-45.500000, 9.000000" } }));
}

TEST_F(PageImages, ExifOfImagesWithoutIt)
{
  // Index 2 is the raw image, and index 4 is the JPEG without EXIF.
  EXPECT_EQ(split_facts(exif(2)).second,
            (Rows{ { "Exif data", "No Exif data available (the image is not in JPEG format)" } }));
  EXPECT_EQ(split_facts(exif(4)).second, (Rows{ { "Exif data", "No Exif data embedded in this image" } }));
  std::string error;
  // Past the last image there are no rows and the error is given back.
  EXPECT_TRUE(exif(5, &error).empty());
  EXPECT_EQ(error, "Image not found");
}

TEST_F(PageImages, UnknownDocumentGivesEmptyResults)
{
  // For a document that was never opened, each request still gets a result of its kind, empty and
  // without an error, so wait_for returns it.
  WorkerResult *r = run(REQ_IMAGE_RECTS, 99, 0, 0, RESULT_IMAGE_RECTS_DONE);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->image_rect_count, 0);
  EXPECT_EQ(r->error, nullptr);
  r = run(REQ_EXTRACT_IMAGE, 99, 0, 0, RESULT_IMAGE_DONE);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->png, nullptr);
  EXPECT_EQ(r->error, nullptr);
  r = run(REQ_EXTRACT_EXIF, 99, 0, 0, RESULT_EXIF_DONE);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->exif_count, 0);
  EXPECT_EQ(r->error, nullptr);
  // A page that does not exist has no rectangles and no error.
  r = run(REQ_IMAGE_RECTS, DOC, 9, 0, RESULT_IMAGE_RECTS_DONE);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->image_rect_count, 0);
  EXPECT_EQ(r->error, nullptr);
}

namespace {

// Builds an 8 × 8 JPEG whose JFIF header declares the same density on both axes. An EXIF segment
// is added only when IFD0 entries are given.
std::string jpeg_declaring(int jfif_units, int jfif_density, const std::vector<FixtureExifEntry> &ifd0)
{
  std::vector<std::string> segments;
  if (!ifd0.empty()) {
    FixtureExif exif;
    exif.ifd0 = ifd0;
    segments.push_back(fixture_exif_segment(fixture_tiff(exif)));
  }
  return fixture_jpeg_density(fixture_jpeg(8, 8, segments), jfif_units, jfif_density, jfif_density);
}

// One little-endian rational of dots/1.
FixtureExifEntry exif_resolution(uint16_t tag, uint32_t dots)
{
  return fixture_exif_rationals(true, tag, 5, { { dots, 1 } });
}

FixtureExifEntry exif_unit(uint32_t unit)
{
  return fixture_exif_ints(true, 296, 3, { unit });
}

}  // namespace

// The resolution the image's own data declare, not the library's default.
TEST(ImageResolution, TheImageDeclaresItOrNothingIsShown)
{
  // Each case is one image in the PDF, and its index in this array is the image index requested
  // for it.
  struct Case {
    const char *what;
    std::string jpeg;        // empty: a raw image of the PDF
    const char *shown;       // NULL: no "Resolution" row
  } cases[] = {
    { "EXIF over JFIF",
      jpeg_declaring(1, 72, { exif_resolution(282, 180), exif_resolution(283, 180), exif_unit(2) }),
      "180 x 180 dpi" },
    { "EXIF without a unit counts inches",
      jpeg_declaring(1, 72, { exif_resolution(282, 300), exif_resolution(283, 150) }), "300 x 150 dpi" },
    { "EXIF in centimetres",
      jpeg_declaring(1, 72, { exif_resolution(282, 118), exif_resolution(283, 118), exif_unit(3) }),
      "118 x 118 dots per cm" },
    { "an EXIF aspect ratio leaves it to JFIF",
      jpeg_declaring(1, 72, { exif_resolution(282, 1), exif_resolution(283, 1), exif_unit(1) }), "72 x 72 dpi" },
    { "JFIF alone", jpeg_declaring(1, 72, {}), "72 x 72 dpi" },
    { "JFIF in centimetres", jpeg_declaring(2, 28, {}), "28 x 28 dots per cm" },
    { "a JFIF aspect ratio declares none", jpeg_declaring(0, 1, {}), NULL },
    { "a PDF's own image declares none", "", NULL },
  };
  std::string dir = fixture_temp_dir();
  FixturePdf spec;
  for (size_t i = 0; i < G_N_ELEMENTS(cases); i++) {
    FixtureImage image;
    image.jpeg = cases[i].jpeg;
    if (!image.jpeg.empty())
      image.width = image.height = 8;
    spec.images.push_back(image);
    // Each image gets its own 30 × 30 square, 40 apart: case 2 is drawn from x 100 to 130.
    spec.image_draws.push_back({ (int)i, { 20.0 + 40 * i, 20, 50.0 + 40 * i, 50 } });
  }
  WorkerHarness h;
  WorkerResult *opened = h.open(DOC, fixture_write_pdf(dir, "resolutions.pdf", spec));
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(opened->error, nullptr) << opened->error;
  for (size_t i = 0; i < G_N_ELEMENTS(cases); i++) {
    SCOPED_TRACE(cases[i].what);
    h.clear_results();
    WorkerRequest *req = make_request(REQ_EXTRACT_EXIF, DOC);
    req->page = 0;
    // With no stencils and one drawing each, the image index is the case's position.
    req->image_index = (int)i;
    h.push(req);
    WorkerResult *r = h.wait_for(RESULT_EXIF_DONE, DOC);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    // Stays empty when no "Resolution" row comes back, which is what a NULL expectation compares
    // against.
    std::string shown;
    for (int k = 0; k < r->exif_count; k++)
      if (strcmp(r->exif_names[k], "Resolution") == 0)
        shown = r->exif_values[k];
    EXPECT_EQ(shown, cases[i].shown ? cases[i].shown : "");
  }
  fixture_remove_dir(dir);
}
