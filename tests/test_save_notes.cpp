// Sticky notes, free-text boxes and image stamps saved into a PDF through
// the worker's queue: every kind written and read back equal, the entries and
// geometry the file holds, turned boxes, file stamps moved, and notes that
// cannot be written.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <math.h>

#include <string>
#include <vector>

#include "worker/annot/note_writer.h"
#include "worker/rich_text_format.h"
#include "fixtures.h"
#include "save_helpers.h"
#include "worker_harness.h"

namespace {

struct SaveNotes : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
  std::string two_pages()
  {
    FixturePdf spec;
    spec.page_count = 2;
    return fixture_write_pdf(dir, "notes.pdf", spec);
  }
};

// The encoded bytes of a JPEG of w x h pixels, as a stamp would carry them.
ImageBuffer *jpeg_image(int w, int h)
{
  std::string jpeg = fixture_jpeg(w, h, {});
  return image_buffer_new(g_bytes_new(jpeg.data(), jpeg.size()), NULL, 0, 0, 0);
}

char *bold_then_plain(const char *bold, const char *plain)
{
  RichWriter *w = rich_writer_new();
  rich_writer_add(w, bold, -1, RICH_BOLD);
  rich_writer_add(w, plain, -1, 0);
  return rich_writer_finish(w);
}

// The note of an OPEN result with this object number.
const NoteItem *read_back(const WorkerResult *o, int number)
{
  for (int p = 0; o && p < o->page_count; p++)
    for (int i = 0; i < o->note_counts[p]; i++)
      if (o->notes[p][i].object_number == number)
        return &o->notes[p][i];
  return NULL;
}

WorkerResult *reopened(WorkerHarness &h, int doc_id)
{
  for (WorkerResult *r : h.results)
    if (r->kind == RESULT_OPEN_DONE && r->doc_id == doc_id)
      return r;
  return NULL;
}

std::vector<double> numbers(const std::string &pdf_array)
{
  std::vector<double> out;
  std::string s = pdf_array;
  for (char &c : s)
    if (c == '[' || c == ']')
      c = ' ';
  char *end = NULL;
  for (const char *p = s.c_str();; p = end) {
    double v = g_ascii_strtod(p, &end);
    if (end == p)
      break;
    out.push_back(v);
  }
  return out;
}

void expect_numbers(const std::string &got, const std::vector<double> &want, double tolerance = 0.01)
{
  std::vector<double> n = numbers(got);
  ASSERT_EQ(n.size(), want.size()) << got;
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_NEAR(n[i], want[i], tolerance) << got << " at " << i;
}

TEST_F(SaveNotes, EveryKindIsWrittenReopenedAndReadBackEqual)
{
  std::string path = two_pages();
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits e;
  e.notes.reserve(6);   // the references below stay valid
  NoteItem &sticky = e.note(0, NOTE_STICKY, 100, 100, 118, 118);
  sticky.color[0] = 0.2;
  sticky.color[1] = 0.4;
  sticky.color[2] = 0.6;
  g_free(sticky.contents);
  sticky.contents = g_strdup("first line\nsecond (line)");
  NoteItem &empty = e.note(0, NOTE_STICKY, 300, 100, 318, 118);
  g_free(empty.contents);
  empty.contents = NULL;
  NoteItem &plain = e.note(0, NOTE_FREETEXT, 50, 300, 230, 360);
  plain.color[0] = 1;
  g_free(plain.contents);
  plain.contents = g_strdup("plain red");
  NoteItem &rich = e.note(1, NOTE_FREETEXT, 100, 200, 280, 260);
  rich.color[2] = 1;
  rich.angle = (float)(30 * G_PI / 180);
  g_free(rich.contents);
  rich.contents = g_strdup("bold text");
  rich.rich_contents = bold_then_plain("bold", " text");
  NoteItem &stamp = e.note(1, NOTE_IMAGE, 300, 400, 380, 440);
  g_free(stamp.contents);
  stamp.contents = g_strdup("");
  stamp.image = jpeg_image(40, 20);
  NoteItem &turned = e.note(0, NOTE_IMAGE, 400, 500, 480, 540);
  turned.angle = (float)(G_PI / 2);
  turned.image = jpeg_image(40, 20);
  g_free(turned.contents);
  turned.contents = g_strdup("");

  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  ASSERT_EQ(r->item_object_count, 6);
  for (int i = 0; i < 6; i++)
    EXPECT_GT(r->item_objects[i], 0) << i;

  // What the file holds; each sticky note has its popup.
  auto entry = [&](int page, int number, const char *key) {
    std::vector<AnnotFacts> f = annot_facts(path, page);
    for (size_t i = 0; i < f.size(); i++)
      if (f[i].number == number)
        return annot_entry(path, page, (int)i, key);
    return std::string("missing");
  };
  const int *n = r->item_objects;
  EXPECT_EQ(entry(0, n[0], "Subtype"), "/Text");
  EXPECT_EQ(entry(0, n[0], "Name"), "/Comment");
  EXPECT_EQ(entry(0, n[1], "Contents"), "()");
  EXPECT_EQ(entry(0, n[1], "Name"), "/Comment");
  EXPECT_EQ(entry(0, n[2], "Subtype"), "/FreeText");
  EXPECT_EQ(entry(0, n[2], "DA"), "(/Helv 10 Tf 1 0 0 rg)");
  EXPECT_EQ(entry(0, n[2], "RC"), "");
  EXPECT_EQ(entry(1, n[3], "DS"), "(font-family:Helvetica;font-size:10pt;color:#0000ff)");
  EXPECT_NE(entry(1, n[3], "RC").find("font-weight:bold;"), std::string::npos);
  EXPECT_EQ(entry(1, n[4], "Subtype"), "/Stamp");
  for (int page = 0; page < 2; page++)
    for (const AnnotFacts &f : annot_facts(path, page))
      EXPECT_TRUE(f.appearance || f.subtype == "Popup") << f.subtype;

  // Read back as the tab receives them after the save.
  WorkerResult *o = reopened(h, 1);
  ASSERT_NE(o, nullptr);
  const NoteItem *sent[] = { &sticky, &empty, &plain, &rich, &stamp, &turned };
  for (int i = 0; i < 6; i++) {
    const NoteItem *want = sent[i];
    const NoteItem *got = read_back(o, r->item_objects[i]);
    ASSERT_NE(got, nullptr) << i;
    EXPECT_EQ(got->page, want->page) << i;
    EXPECT_EQ(got->kind, want->kind) << i;
    EXPECT_STREQ(got->contents, want->contents ? want->contents : "") << i;
    EXPECT_STREQ(got->rich_contents, want->rich_contents) << i;
    for (int k = 0; k < 4; k++)
      EXPECT_NEAR(got->box[k], want->box[k], 0.05) << i << " box " << k;
    EXPECT_NEAR(got->angle, want->angle, 1e-4) << i;
    if (want->kind != NOTE_IMAGE) {
      for (int k = 0; k < 3; k++)
        EXPECT_NEAR(got->color[k], want->color[k], 1e-3) << i << " colour " << k;
    } else {
      ASSERT_NE(got->image, nullptr);
      EXPECT_EQ(got->image->width, 40);
      EXPECT_EQ(got->image->height, 20);
    }
  }
}

TEST_F(SaveNotes, TurnedBoxesCarryTheirAngleInTheAppearanceMatrix)
{
  std::string path = two_pages();
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits e;
  e.notes.reserve(2);
  NoteItem &box = e.note(0, NOTE_FREETEXT, 100, 200, 300, 260);   // 200 x 60
  box.angle = (float)(G_PI / 2);
  NoteItem &stamp = e.note(0, NOTE_IMAGE, 300, 400, 380, 440);
  stamp.image = jpeg_image(8, 8);
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;

  // A quarter turn clockwise on screen is a quarter turn the other way in
  // PDF space, about the box's centre (200, 792 - 230); the box keeps its
  // appearance box, and /Rect swaps width and height.
  std::vector<double> bbox = numbers(annot_entry(path, 0, 0, "AP/N/BBox"));
  ASSERT_EQ(bbox.size(), 4u);
  EXPECT_NEAR(bbox[2] - bbox[0], 200, 0.5);
  EXPECT_NEAR(bbox[3] - bbox[1], 60, 0.5);
  std::vector<double> m = numbers(annot_entry(path, 0, 0, "AP/N/Matrix"));
  ASSERT_EQ(m.size(), 6u);
  EXPECT_NEAR(m[0], 0, 1e-5);
  EXPECT_NEAR(m[1], -1, 1e-5);
  EXPECT_NEAR(m[2], 1, 1e-5);
  EXPECT_NEAR(m[3], 0, 1e-5);
  // The centre stays where it is.
  double cx = (bbox[0] + bbox[2]) / 2, cy = (bbox[1] + bbox[3]) / 2;
  EXPECT_NEAR(m[0] * cx + m[2] * cy + m[4], 200, 0.01);
  EXPECT_NEAR(m[1] * cx + m[3] * cy + m[5], 792 - 230, 0.01);
  expect_numbers(annot_entry(path, 0, 0, "Rect"), { 170, 462, 230, 662 }, 0.5);

  // An unturned stamp maps the unit square onto its box: [w 0 0 h x0 bottom].
  expect_numbers(annot_entry(path, 0, 1, "AP/N/BBox"), { 0, 0, 1, 1 });
  expect_numbers(annot_entry(path, 0, 1, "AP/N/Matrix"), { 80, 0, 0, 40, 300, 352 });
  expect_numbers(annot_entry(path, 0, 1, "Rect"), { 300, 352, 380, 392 });

  char defaults[64];
  const double over[3] = { 1.2, 0, 0.5 };
  note_rich_defaults(over, defaults);
  EXPECT_STREQ(defaults, "font-family:Helvetica;font-size:10pt;color:#ff0080");
}

TEST_F(SaveNotes, FileNotesAreUpdatedInPlace)
{
  std::string path = two_pages();
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits first;
  first.notes.reserve(2);
  NoteItem &stamp = first.note(0, NOTE_IMAGE, 300, 400, 380, 440);
  stamp.image = jpeg_image(8, 8);
  NoteItem &text = first.note(0, NOTE_FREETEXT, 50, 50, 250, 100);
  text.rich_contents = bold_then_plain("was", " bold");
  WorkerResult *r = run_save(h, first.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  int stamp_number = r->item_objects[0], text_number = r->item_objects[1];
  std::string image_ref = annot_entry(path, 0, 0, "AP/N/Resources/XObject");
  ASSERT_FALSE(image_ref.empty());

  // The stamp only moved and turned: it keeps its image. The text lost its
  // formatting: the file's rich contents go too (setting the contents drops
  // them), so that no viewer shows the old text.
  SaveEdits second;
  second.notes.reserve(4);
  NoteItem &moved = second.note(0, NOTE_IMAGE, 100, 600, 180, 640);
  moved.from_document = 1;
  moved.modified = 1;
  moved.object_number = stamp_number;
  moved.angle = (float)(G_PI / 2);
  NoteItem &plain = second.note(0, NOTE_FREETEXT, 50, 50, 250, 100);
  plain.from_document = 1;
  plain.modified = 1;
  plain.object_number = text_number;
  g_free(plain.contents);
  plain.contents = g_strdup("now plain");
  // A file note the file no longer has, and a new stamp without image data.
  NoteItem &lost = second.note(0, NOTE_STICKY, 10, 10, 28, 28);
  lost.from_document = 1;
  lost.modified = 1;
  lost.object_number = 9999;
  second.note(0, NOTE_IMAGE, 10, 10, 50, 50);
  r = run_save(h, second.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "2 edits could not be written into the PDF; the rest was saved");
  EXPECT_EQ(r->item_objects[0], stamp_number);
  EXPECT_EQ(r->item_objects[1], text_number);
  EXPECT_EQ(r->item_objects[2], 0);
  EXPECT_EQ(r->item_objects[3], 0);

  std::vector<AnnotFacts> f = annot_facts(path, 0);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(annot_entry(path, 0, 0, "AP/N/Resources/XObject"), image_ref);
  // Turned a quarter about the centre (140, 620): the unit square's corners
  // land on the turned box, its top edge running down the page.
  expect_numbers(annot_entry(path, 0, 0, "AP/N/Matrix"), { 0, -80, 40, 0, 120, 212 });
  expect_numbers(annot_entry(path, 0, 0, "Rect"), { 120, 132, 160, 212 });
  EXPECT_EQ(annot_entry(path, 0, 1, "RC"), "");
  EXPECT_EQ(annot_entry(path, 0, 1, "Contents"), "(now plain)");

  const NoteItem *back = read_back(reopened(h, 1), stamp_number);
  ASSERT_NE(back, nullptr);
  EXPECT_NEAR(back->box[0], 100, 0.05);
  EXPECT_NEAR(back->box[3], 640, 0.05);
  EXPECT_NEAR(back->angle, G_PI / 2, 1e-4);
}

// A PNG with transparency, w x h pixels of four coloured quarters, the right
// half translucent, as a stamp carries it.
ImageBuffer *png_image(int w, int h)
{
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  guchar *px = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      guchar *p = px + y * stride + x * 4;
      p[0] = x < w / 2 ? 200 : 20;
      p[1] = y < h / 2 ? 180 : 40;
      p[2] = 128;
      p[3] = (guchar)(x < w / 2 ? 255 : 96);
    }
  gchar *data = NULL;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", NULL, NULL);
  g_object_unref(pixbuf);
  return image_buffer_new(g_bytes_new_take(data, size), NULL, 0, 0, 0);
}

TEST_F(SaveNotes, NotesAreWrittenAsOtherReadersDrawThemAndFlattenAsShown)
{
  std::string path = fixture_write_pdf(dir, "page.pdf", FixturePdf());   // 612 x 792
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits e;
  e.notes.reserve(5);
  e.note(0, NOTE_STICKY, 100, 100, 118, 118);
  e.note(0, NOTE_STICKY, 590, 100, 608, 118);   // no room on the right
  e.note(0, NOTE_STICKY, 590, 770, 608, 788);   // nor below
  e.note(0, NOTE_FREETEXT, 50, 300, 230, 360);
  NoteItem &stamp = e.note(0, NOTE_IMAGE, 300, 400, 420, 480);
  stamp.image = png_image(120, 80);
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  auto entry = [&](int number, const char *key) {
    std::vector<AnnotFacts> f = annot_facts(path, 0);
    for (size_t i = 0; i < f.size(); i++)
      if (f[i].number == number)
        return annot_entry(path, 0, (int)i, key);
    return std::string("missing");
  };

  // A new note's popup: 200 x 100 points, 4 to the right of the note and
  // top-aligned with it; to its left near the right edge; inside the page.
  const int *n = r->item_objects;
  expect_numbers(entry(n[0], "Popup/Rect"), { 122, 592, 322, 692 });
  expect_numbers(entry(n[1], "Popup/Rect"), { 386, 592, 586, 692 });
  expect_numbers(entry(n[2], "Popup/Rect"), { 386, 0, 586, 100 });
  // Free text draws no callout: none is written.
  EXPECT_EQ(entry(n[3], "Subtype"), "/FreeText");
  EXPECT_EQ(entry(n[3], "CL"), "");
  // The stamp's pixels and their mask are compressed, to a small part of
  // their 120 x 80 x 3 bytes.
  EXPECT_EQ(entry(n[4], "AP/N/Resources/XObject/I/Filter"), "/FlateDecode");
  EXPECT_EQ(entry(n[4], "AP/N/Resources/XObject/I/SMask/Filter"), "/FlateDecode");
  EXPECT_EQ(entry(n[4], "AP/N/Resources/XObject/I/DecodeParms"), "");
  std::vector<double> length = numbers(entry(n[4], "AP/N/Resources/XObject/I/Length"));
  ASSERT_EQ(length.size(), 1u);
  EXPECT_LT(length[0], 120 * 80 * 3 / 10);

  // Flattened, the page looks as it did: the note icons keep their own size
  // in their rectangle's corner, as the page renderer draws them.
  FixturePixels shown = fixture_render_page(path, 0);
  SaveEdits none;
  r = run_save(h, none.request(REQ_FLATTEN_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  for (const AnnotFacts &f : annot_facts(path, 0))
    EXPECT_EQ(f.subtype, "Popup");
  EXPECT_LE(fixture_pixel_difference(shown, fixture_render_page(path, 0)), 8);
}

}  // namespace
