// Annotations already in a PDF read at opening as edit items: what each kind
// becomes, the colour and width rules, and what is left alone.
#include <gtest/gtest.h>

#include <math.h>
#include <mupdf/pdf.h>

#include <string>

#include "annot/annot_model.h"
#include "fixtures.h"
#include "save_helpers.h"
#include "worker_harness.h"

namespace {

struct AnnotReaders : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// A free-text box turned by `angle` about its centre on the displayed page,
// its appearance placed the way a turned box is saved.
void add_turned_freetext(fz_context *ctx, pdf_document *doc, fz_rect box, double angle)
{
  pdf_page *page = pdf_load_page(ctx, doc, 0);
  pdf_annot *annot = pdf_create_annot(ctx, page, PDF_ANNOT_FREE_TEXT);
  pdf_set_annot_rect(ctx, annot, box);
  pdf_set_annot_contents(ctx, annot, "turned");
  pdf_update_annot(ctx, annot);
  pdf_obj *ap = pdf_dict_getp(ctx, pdf_annot_obj(ctx, annot), "AP/N");
  fz_rect bbox = pdf_dict_get_rect(ctx, ap, PDF_NAME(BBox));
  fz_matrix t;
  pdf_page_transform(ctx, page, NULL, &t);
  fz_point p = fz_transform_point(fz_make_point((bbox.x0 + bbox.x1) / 2, (bbox.y0 + bbox.y1) / 2), t);
  float c = (float)cos(angle), s = (float)sin(angle);
  fz_matrix turn = { c, s, -s, c, p.x - c * p.x + s * p.y, p.y - s * p.x - c * p.y };
  fz_matrix m = fz_concat(fz_concat(t, turn), fz_invert_matrix(t));
  pdf_dict_put_matrix(ctx, ap, PDF_NAME(Matrix), m);
  pdf_dict_put_rect(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(Rect), fz_transform_rect(bbox, m));
  pdf_drop_annot(ctx, annot);
  fz_drop_page(ctx, (fz_page *)page);
}

// A stamp showing a w x h image, or, when w is 0, a drawing instead.
void add_stamp(fz_context *ctx, pdf_document *doc, int w, int h)
{
  pdf_page *page = pdf_load_page(ctx, doc, 0);
  pdf_annot *annot = pdf_create_annot(ctx, page, PDF_ANNOT_STAMP);
  pdf_set_annot_rect(ctx, annot, fz_make_rect(300, 500, 500, 550));
  if (w > 0) {
    fz_pixmap *pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, NULL, 0);
    fz_clear_pixmap_with_value(ctx, pix, 0x80);
    fz_image *image = fz_new_image_from_pixmap(ctx, pix, NULL);
    pdf_set_annot_stamp_image(ctx, annot, image);
    fz_drop_image(ctx, image);
    fz_drop_pixmap(ctx, pix);
  }
  pdf_update_annot(ctx, annot);
  pdf_drop_annot(ctx, annot);
  fz_drop_page(ctx, (fz_page *)page);
}

TEST_F(AnnotReaders, FileAnnotationsBecomeEditItems)
{
  FixturePdf spec;
  spec.annots = {
    { 0, "Ink", { 10, 10, 200, 200 }, {}, "/C [0 0 1] /InkList [[10 700 50 720] [60 700] [70 700 90 690 95 650]]" },
    { 0, "Ink", { 10, 10, 200, 200 }, {}, "/CA 0.95 /InkList [[10 600 50 620]]" },
    { 0, "Ink", { 10, 10, 200, 200 }, {}, "/CA 0.4 /C [0.5] /InkList [[10 500 50 520]]" },
    { 0, "Line", { 10, 10, 200, 200 }, {}, "/L [10 400 100 450] /LE [/ClosedArrow /None]" },
    { 0, "Circle", { 100, 100, 150, 150 }, {}, "/C [1 0 0 0]" },
    { 0, "Underline", { 10, 10, 200, 30 }, {}, "/QuadPoints [10 782 200 782 10 762 200 762]" },
    { 0, "Text", { 300, 100, 320, 120 }, {}, "/Contents (hello)" },
    { 0, "FreeText", { 300, 200, 400, 240 }, {}, "/Contents (plain)" },
    { 0, "FreeText", { 300, 300, 400, 340 }, {}, "/DA (1 0 0 rg /Helv 12 Tf) /C [0 1 0]" },
    { 0, "Circle", { 100, 100, 150, 150 }, {}, "/F 2" },     // hidden
    { 0, "Ink", { 10, 10, 200, 200 }, {}, "/F 128 /InkList [[10 300 50 320]]" },   // locked
  };
  std::string path = fixture_write_pdf(dir, "annots.pdf", spec);
  edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
    add_turned_freetext(ctx, doc, fz_make_rect(100, 600, 200, 650), M_PI / 6);
    add_stamp(ctx, doc, 4000, 1000);
    add_stamp(ctx, doc, 0, 0);
  });

  WorkerHarness h;
  WorkerResult *o = h.open(1, path);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->error, nullptr) << o->error;

  // Strokes: the single-point stroke is left out of its ink annotation.
  ASSERT_EQ(o->stroke_counts[0], 6);
  const InkStroke *s = o->strokes[0];
  EXPECT_EQ(s[0].object_number, s[1].object_number);
  EXPECT_EQ(s[1].point_count, 3);
  EXPECT_EQ(s[0].color[2], 1);
  EXPECT_EQ(s[2].highlighter, 0);   // opacity 0.95: a pen
  EXPECT_EQ(s[3].highlighter, 1);
  EXPECT_EQ(s[3].color[0], 0.5);    // one component: gray
  EXPECT_EQ(s[3].color[2], 0.5);
  EXPECT_EQ(s[4].shape, SHAPE_ARROW);
  EXPECT_EQ(s[5].shape, SHAPE_ELLIPSE);
  EXPECT_EQ(s[5].width, 1.0);       // no border
  EXPECT_EQ(s[5].color[0], 1);      // four components: the first three
  EXPECT_EQ(s[2].color[0], 0);      // no colour: black
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(s[i].from_document, 1);
    EXPECT_EQ(s[i].modified, 0);
    EXPECT_EQ(s[i].point_capacity, 0);
  }

  // A markup without /C is yellow.
  ASSERT_EQ(o->markup_counts[0], 1);
  const MarkupItem &m = o->markups[0][0];
  EXPECT_EQ(m.kind, MARKUP_UNDERLINE);
  EXPECT_EQ(m.color[0], 1);
  EXPECT_EQ(m.color[1], 1);
  EXPECT_EQ(m.color[2], 0);
  ASSERT_EQ(m.rect_count, 1);
  EXPECT_NEAR(m.rects[1], 10, 0.01);
  EXPECT_NEAR(m.rects[3], 30, 0.01);

  // Notes: a yellow sticky, a black and a red free text, the turned box, one
  // image stamp (the drawn one is no image).
  ASSERT_EQ(o->note_counts[0], 5);
  const NoteItem *n = o->notes[0];
  EXPECT_EQ(n[0].kind, NOTE_STICKY);
  EXPECT_STREQ(n[0].contents, "hello");
  EXPECT_EQ(n[0].color[1], 1);
  EXPECT_EQ(n[0].color[2], 0);
  EXPECT_EQ(n[1].kind, NOTE_FREETEXT);
  EXPECT_EQ(n[1].color[0], 0);
  EXPECT_EQ(n[2].color[0], 1);      // the default appearance's colour wins
  EXPECT_EQ(n[2].color[1], 0);
  EXPECT_NEAR(n[3].angle, M_PI / 6, 1e-4);
  EXPECT_NEAR(n[3].box[0], 100, 0.05);
  EXPECT_NEAR(n[3].box[1], 600, 0.05);
  EXPECT_NEAR(n[3].box[2], 200, 0.05);
  EXPECT_NEAR(n[3].box[3], 650, 0.05);
  EXPECT_EQ(n[4].kind, NOTE_IMAGE);
  ASSERT_NE(n[4].image, nullptr);
  EXPECT_EQ(n[4].image->width, 2048);
  EXPECT_EQ(n[4].image->height, 512);
  EXPECT_EQ(n[4].image->stride, 4 * 2048);
  EXPECT_EQ(((guint32 *)n[4].image->pixels)[0], 0xff808080u);
  EXPECT_NE(n[4].image->bytes, nullptr);
  EXPECT_NEAR(n[4].box[2] - n[4].box[0], 200, 0.05);
  EXPECT_NEAR(n[4].box[3] - n[4].box[1], 50, 0.05);
  EXPECT_EQ(n[4].angle, 0);
}

}  // namespace
