// JPEG 2000 images whose tile-part index lists fewer tile-parts than they
// hold: the codec would write past its table for them; they are decoded
// without the index, and drawn as they should be.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "fixtures.h"
#include "worker/jpx_guard.h"
#include "worker_harness.h"

namespace {

std::string be32(guint32 v)
{
  return { (char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v };
}

// A JP2 file around `codestream`: signature, file type, a grey image header
// and the codestream's box (of its length, or running to the end with 0).
std::string jp2_file(const std::string &codestream, bool length_to_end)
{
  std::string ihdr = be32(22) + "ihdr" + be32(64) + be32(128) + std::string("\x00\x01\x07\x07\x00\x00", 6);
  std::string colr = be32(15) + "colr" + std::string("\x01\x00\x00", 3) + be32(17);
  std::string file = be32(12) + "jP  " + be32(0x0D0A870A);
  file += be32(20) + "ftyp" + "jp2 " + be32(0) + "jp2 ";
  file += be32(8 + (guint32)(ihdr.size() + colr.size())) + "jp2h" + ihdr + colr;
  file += be32(length_to_end ? 0 : 8 + (guint32)codestream.size()) + "jp2c" + codestream;
  return file;
}

std::string without_index(const std::string &data)
{
  size_t size = 0;
  unsigned char *plain = jpx_without_tile_index((const unsigned char *)data.data(), data.size(), &size);
  std::string out = plain ? std::string((const char *)plain, size) : "(none)";
  g_free(plain);
  return out;
}

TEST(JpxGuard, TheLibraryDecodesThroughTheGuard)
{
  EXPECT_TRUE(jpx_guard_active());
}

TEST(JpxGuard, TheTileIndexIsTakenOutOfCodestreamsAndJp2Files)
{
  std::string indexed = fixture_jpx_short_tile_index(), plain = fixture_jpx_short_tile_index(false);
  ASSERT_EQ(indexed.size(), plain.size() + 14);
  struct Case {
    const char *name;
    std::string in, out;
  } cases[] = {
    { "codestream", indexed, plain },
    { "codestream without an index", plain, "(none)" },
    { "JP2 file", jp2_file(indexed, false), jp2_file(plain, false) },
    { "JP2 file, codestream to the end", jp2_file(indexed, true), jp2_file(plain, true) },
    { "cut inside the index", indexed.substr(0, indexed.find("\xff\x55") + 6), "(none)" },
    { "no JPEG 2000", "%PDF-1.7", "(none)" },
    { "empty", "", "(none)" },
  };
  for (const Case &c : cases)
    EXPECT_TRUE(without_index(c.in) == c.out) << c.name;
}

// The page is white but for the image, black where it is drawn.
TEST(JpxGuard, APageWithAShortTileIndexIsDrawnThroughTheQueue)
{
  std::string dir = fixture_temp_dir();
  FixturePdf spec;
  spec.text = "";
  FixtureImage image;
  image.jpx = fixture_jpx_short_tile_index();
  image.width = 128;
  image.height = 64;
  spec.images = { image };
  spec.image_draws = { { 0, { 100, 100, 356, 228 } } };
  std::string path = fixture_write_pdf(dir, "jpx.pdf", spec);
  {
    WorkerHarness h;
    WorkerResult *opened = h.open(1, path);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->error, nullptr) << opened->error;
    WorkerRequest *req = make_request(REQ_RENDER, 1);
    req->page = 0;
    req->scale = 1;
    h.push(req);
    WorkerResult *r = h.wait_for(RESULT_RENDER_DONE, 1);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    ASSERT_NE(r->pixels, nullptr);
    auto grey = [&](int x, int y) { return r->pixels[(size_t)y * r->stride + (size_t)x * 4]; };
    EXPECT_EQ(grey(228, 164), 0);   // inside the image
    EXPECT_EQ(grey(500, 700), 255);   // outside it
  }
  fixture_remove_dir(dir);
}

}  // namespace
