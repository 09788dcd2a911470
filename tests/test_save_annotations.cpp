// Saving annotation edits into a PDF through the worker's queue: every kind
// written and read back, updates of file annotations, the nothing-to-save
// rule, flattening, how the file is stored, and saves that fail or die.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <math.h>
#include <mupdf/pdf.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "annot/annot_model.h"
#include "fixtures.h"
#include "problem_files.h"
#include "save_helpers.h"
#include "worker/safe_replace.h"
#include "worker_harness.h"

namespace {

struct SaveAnnotations : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override
  {
    safe_copy_set_stage_hook(NULL);
    g_chmod(dir.c_str(), 0700);
    fixture_remove_dir(dir);
  }
  std::string two_pages(const char *name = "doc.pdf")
  {
    FixturePdf spec;
    spec.page_count = 2;
    return fixture_write_pdf(dir, name, spec);
  }
};

// The results of the last request, in arrival order, as kinds.
std::vector<int> kinds(WorkerHarness &h)
{
  std::vector<int> out;
  for (WorkerResult *r : h.results)
    if (r->kind != RESULT_OPEN_PROGRESS)
      out.push_back(r->kind);
  return out;
}

WorkerResult *reopen_result(WorkerHarness &h, int doc_id)
{
  for (WorkerResult *r : h.results)
    if (r->kind == RESULT_OPEN_DONE && r->doc_id == doc_id)
      return r;
  return NULL;
}

void expect_points(const InkStroke &got, const std::vector<double> &want)
{
  ASSERT_EQ(got.point_count * 2, (int)want.size());
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_NEAR(got.points[i], want[i], 0.01) << "coordinate " << i;
}

TEST_F(SaveAnnotations, EveryKindIsWrittenAndReadBack)
{
  std::string path = two_pages();
  std::string before = fixture_read_file(path);
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);

  SaveEdits e;
  const std::vector<std::vector<double>> geometry = {
    { 100, 100, 120, 110, 140, 105, 160, 130 },   // freehand
    { 50, 200, 150, 260 },                        // rectangle
    { 200, 200, 300, 280 },                       // ellipse
    { 60, 400, 260, 420 },                        // line
    { 60, 450, 260, 470 },                        // arrow
    { 300, 400, 380, 420, 340, 500 },             // polygon
    { 400, 400, 480, 420, 440, 500, 500, 520 },   // polyline
  };
  for (int shape = SHAPE_FREEHAND; shape <= SHAPE_POLYLINE; shape++)
    e.stroke(shape == SHAPE_ARROW ? 1 : 0, shape, geometry[shape], 1.5 + shape);
  e.stroke(0, SHAPE_FREEHAND, { 100, 600, 300, 600 }, HIGHLIGHTER_WIDTH, true);
  for (int kind = MARKUP_HIGHLIGHT; kind <= MARKUP_SQUIGGLY; kind++)
    e.markup(1, kind, { 72, 100.0 + 30 * kind, 200, 112.0 + 30 * kind, 72, 116.0 + 30 * kind, 150, 128.0 + 30 * kind });

  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->file_written, 1);
  ASSERT_EQ(r->item_object_count, 12);
  for (int i = 0; i < 12; i++)
    EXPECT_GT(r->item_objects[i], 0) << "item " << i;

  // The file keeps every earlier byte and opens as it is.
  std::string after = fixture_read_file(path);
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  EXPECT_EQ(after.find("%PDF-", before.size()), std::string::npos);   // an update, not a second copy
  EXPECT_EQ(pdf_pages_unrepaired(path), 2);
  EXPECT_EQ(fixture_annot_numbers(path, 0).size() + fixture_annot_numbers(path, 1).size(), 12u);

  // The document is read again, and that result comes first.
  EXPECT_EQ(kinds(h), (std::vector<int>{ RESULT_OPEN_DONE, RESULT_SAVE_DONE }));
  WorkerResult *o = reopen_result(h, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->reopened, 1);
  EXPECT_EQ(o->keep_edits, 1);

  // Read back at opening as the same items, marked as coming from the file.
  ASSERT_EQ(o->stroke_counts[0], 7);
  ASSERT_EQ(o->stroke_counts[1], 1);
  const InkStroke *page0 = o->strokes[0];
  const int shapes0[] = { SHAPE_FREEHAND, SHAPE_RECT, SHAPE_ELLIPSE, SHAPE_LINE, SHAPE_POLYGON, SHAPE_POLYLINE,
                          SHAPE_FREEHAND };
  for (int i = 0; i < 7; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(page0[i].shape, shapes0[i]);
    EXPECT_EQ(page0[i].from_document, 1);
    EXPECT_EQ(page0[i].modified, 0);
    EXPECT_NEAR(page0[i].color[0], 1, 1e-6);
    EXPECT_NEAR(page0[i].color[2], 0.5, 1e-6);
  }
  expect_points(page0[0], geometry[0]);
  expect_points(page0[1], geometry[1]);
  expect_points(page0[3], geometry[3]);
  expect_points(page0[5], geometry[6]);
  EXPECT_NEAR(page0[1].width, 2.5, 1e-6);
  EXPECT_EQ(page0[0].highlighter, 0);
  EXPECT_EQ(page0[6].highlighter, 1);
  EXPECT_EQ(o->strokes[1][0].shape, SHAPE_ARROW);
  expect_points(o->strokes[1][0], geometry[4]);

  ASSERT_EQ(o->markup_counts[1], 4);
  for (int kind = 0; kind < 4; kind++) {
    const MarkupItem &m = o->markups[1][kind];
    EXPECT_EQ(m.kind, kind);
    ASSERT_EQ(m.rect_count, 2);
    EXPECT_NEAR(m.rects[0], 72, 0.01);
    EXPECT_NEAR(m.rects[1], 100 + 30 * kind, 0.01);
    EXPECT_NEAR(m.rects[6], 150, 0.01);
    EXPECT_NEAR(m.color[2], 1, 1e-6);
  }

  // What the file holds: appearances, opacity, arrow ends, blending.
  std::vector<AnnotFacts> f0 = annot_facts(path, 0), f1 = annot_facts(path, 1);
  ASSERT_EQ(f0.size(), 7u);
  ASSERT_EQ(f1.size(), 5u);
  for (const AnnotFacts &f : f0)
    EXPECT_TRUE(f.appearance) << f.subtype;
  EXPECT_EQ(f0[0].subtype, "Ink");
  EXPECT_TRUE(f0[0].opacity == -1 || f0[0].opacity == 1);   // absent is opaque
  EXPECT_NEAR(f0[6].opacity, 0.4, 1e-6);
  EXPECT_EQ(f1[0].subtype, "Line");
  EXPECT_EQ(f1[0].line_endings, "/None /ClosedArrow");
  const char *markup_types[] = { "Highlight", "Underline", "StrikeOut", "Squiggly" };
  for (int kind = 0; kind < 4; kind++) {
    EXPECT_EQ(f1[1 + kind].subtype, markup_types[kind]);
    EXPECT_EQ(f1[1 + kind].quads, 2);
    EXPECT_TRUE(f1[1 + kind].appearance);
  }
  EXPECT_EQ(f1[1].blend, "Multiply");
  EXPECT_NEAR(f1[1].opacity, 0.55, 1e-6);
}

// A sticky note with its popup on page `page`; returns the note's number.
int add_sticky(fz_context *ctx, pdf_document *doc, int page_index, fz_rect box)
{
  pdf_page *page = pdf_load_page(ctx, doc, page_index);
  pdf_annot *note = pdf_create_annot(ctx, page, PDF_ANNOT_TEXT);
  pdf_set_annot_rect(ctx, note, box);
  pdf_set_annot_popup(ctx, note, fz_make_rect(box.x1, box.y0, box.x1 + 100, box.y0 + 50));
  pdf_update_annot(ctx, note);
  int number = pdf_to_num(ctx, pdf_annot_obj(ctx, note));
  pdf_drop_annot(ctx, note);
  fz_drop_page(ctx, (fz_page *)page);
  return number;
}

// Items of an OPEN result, as the request carries them back.
void take_items(SaveEdits &e, const WorkerResult *o)
{
  for (int p = 0; p < o->page_count; p++) {
    for (int i = 0; i < o->stroke_counts[p]; i++) {
      InkStroke s = o->strokes[p][i];
      s.points = (double *)g_memdup2(s.points, sizeof(double) * 2 * s.point_count);
      s.caption = g_strdup(s.caption);
      e.strokes.push_back(s);
    }
    for (int i = 0; i < o->markup_counts[p]; i++) {
      MarkupItem m = o->markups[p][i];
      m.rects = (double *)g_memdup2(m.rects, sizeof(double) * 4 * m.rect_count);
      e.markups.push_back(m);
    }
    for (int i = 0; i < o->note_counts[p]; i++) {
      NoteItem n = o->notes[p][i];
      n.contents = g_strdup(n.contents);
      n.rich_contents = NULL;
      n.image = NULL;
      e.notes.push_back(n);
    }
  }
}

// A long document read back after a save in place is described again only
// on the pages the save changed, before the save is answered: the tab keeps
// what it knows of the others, and the pages it was not told about yet are
// still described when they are wanted.
TEST_F(SaveAnnotations, ALongDocumentIsReadBackOnlyWhereTheSaveChangedIt)
{
  FixturePdf spec;
  spec.page_count = 300;
  spec.links.push_back({ 250, { 72, 100, 300, 120 }, "#page=3", "" });
  for (bool every_page : { true, false }) {
    SCOPED_TRACE(every_page ? "every page described" : "no page described");
    std::string path = fixture_write_pdf(dir, every_page ? "described.pdf" : "laid-out.pdf", spec);
    WorkerHarness h;
    WorkerResult *answer = h.open(1, path);
    ASSERT_NE(answer, nullptr);
    ASSERT_TRUE(answer->details_pending);
    if (every_page) {
      // As the tab asks before its annotations can be edited.
      WorkerRequest *all = make_request(REQ_OPEN, 1);
      all->describe_all = 1;
      h.push(all);
      ASSERT_TRUE(WAIT_UNTIL([&] {
        for (WorkerResult *r : h.results)
          if (r->kind == RESULT_OPEN_DONE && r->details_end)
            return true;
        return false;
      }));
    }

    SaveEdits e;
    e.stroke(280, SHAPE_FREEHAND, { 100, 100, 120, 110, 140, 105 });
    WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(kinds(h), (std::vector<int>{ RESULT_OPEN_DONE, RESULT_SAVE_DONE }));
    WorkerResult *o = reopen_result(h, 1);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->reopened, 1);
    EXPECT_EQ(o->details_pending, every_page ? 0 : 1);
    ASSERT_EQ(o->page_count, 300);
    ASSERT_NE(o->described, nullptr);
    for (int p = 0; p < 300; p++)
      EXPECT_EQ(o->described[p], p == 280) << p;
    ASSERT_EQ(o->stroke_counts[280], 1);
    EXPECT_TRUE(o->strokes[280][0].from_document);
    EXPECT_GT(o->strokes[280][0].object_number, 0);
    EXPECT_EQ(o->link_counts[250], 0) << "described again";

    // A page the tab was not told about is described from the file read back.
    h.clear_results();
    WorkerRequest *render = make_request(REQ_RENDER, 1);
    render->page = 250;
    render->scale = 0.25f;
    h.push(render);
    ASSERT_NE(h.wait_for(RESULT_RENDER_DONE, 1), nullptr);
    // The sizes and outline read after the answer may come between.
    auto told = std::find_if(h.results.begin(), h.results.end(),
                             [](const WorkerResult *each) { return !each->page_sizes && !each->outline_late; });
    ASSERT_NE(told, h.results.end());
    WorkerResult *details = *told;
    if (every_page) {
      EXPECT_EQ(details->kind, RESULT_RENDER_DONE) << "described twice";
    } else {
      ASSERT_EQ(details->kind, RESULT_OPEN_PROGRESS);
      ASSERT_TRUE(details->page_details);
      EXPECT_EQ(details->page, 250);
      ASSERT_EQ(details->link_counts[0], 1);
      EXPECT_EQ(details->links[0][0].target_page, 2);
    }
  }
}

// A value written into a radio group is read back on every page its
// buttons are on, and nowhere else.
TEST_F(SaveAnnotations, AFieldWrittenIsReadBackOnEveryPageOfItsWidgets)
{
  FixturePdf spec;
  spec.page_count = 300;
  for (auto [page, state] : { std::pair<int, const char *>{ 40, "a" }, { 200, "b" } }) {
    FixtureField f;
    f.page = page;
    f.kind = "radio";
    f.parent = "choice";
    f.on_state = state;
    f.value = "b";
    f.rect[0] = 100;
    f.rect[1] = 100;
    f.rect[2] = 120;
    f.rect[3] = 120;
    spec.fields.push_back(f);
  }
  std::string path = fixture_write_pdf(dir, "radio.pdf", spec);
  WorkerHarness h;
  WorkerResult *answer = h.open(1, path);
  ASSERT_NE(answer, nullptr);
  ASSERT_TRUE(answer->details_pending);
  SaveEdits e;
  e.fields = { { 40, 0, g_strdup("a") } };
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  WorkerResult *o = reopen_result(h, 1);
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o->described, nullptr);
  for (int p = 0; p < 300; p++)
    EXPECT_EQ(o->described[p], p == 40 || p == 200) << p;
  ASSERT_EQ(o->widget_counts[200], 1);
  EXPECT_STREQ(o->widgets[200][0].value, "a");
  EXPECT_STREQ(o->widgets[40][0].value, "a");
}

TEST_F(SaveAnnotations, FileAnnotationsAreUpdatedMovedAndDeleted)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.annots = {
    { 0, "Ink", { 50, 50, 300, 300 }, {}, "/C [0 0 1] /BS << /W 2 >> /InkList [[60 700 100 720] [60 650 100 670] [60 600 100 620]]" },
    { 0, "Underline", { 70, 90, 200, 110 }, {}, "/C [0 1 0] /QuadPoints [70 710 200 710 70 690 200 690]" },
    { 0, "Square", { 300, 300, 400, 400 }, {}, "/C [1 0 0]" },
  };
  std::string path = fixture_write_pdf(dir, "annots.pdf", spec);
  int sticky = 0;
  edit_pdf(path, [&](fz_context *ctx, pdf_document *doc) { sticky = add_sticky(ctx, doc, 0, fz_make_rect(400, 100, 420, 120)); });
  std::vector<AnnotFacts> before = annot_facts(path, 0);
  ASSERT_EQ(before.size(), 5u);   // ink, underline, square, note, popup
  int ink = before[0].number, underline = before[1].number, square = before[2].number;

  WorkerHarness h;
  WorkerResult *o = h.open(1, path);
  ASSERT_NE(o, nullptr);
  SaveEdits e;
  take_items(e, o);
  ASSERT_EQ(e.strokes.size(), 4u);
  ASSERT_EQ(e.markups.size(), 1u);
  ASSERT_EQ(e.notes.size(), 1u);
  // The second stroke of the ink annotation moved right, the underline
  // restyled, the square listed on another page but not changed, the note
  // moved to the third page.
  for (int i = 0; i < 4; i++)
    e.strokes[1].points[i] += i % 2 ? 0 : 50;
  e.strokes[1].modified = 1;
  e.markups[0].color[0] = 1;
  e.markups[0].width = 3;
  e.markups[0].modified = 1;
  e.strokes[3].page = 2;
  e.notes[0].page = 2;
  e.notes[0].modified = 1;
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->file_written, 1);
  EXPECT_EQ(r->item_objects[0], 0);   // unchanged: nothing to write
  EXPECT_EQ(r->item_objects[1], ink);
  EXPECT_EQ(r->item_objects[3], 0);
  EXPECT_EQ(r->item_objects[4], underline);
  EXPECT_EQ(r->item_objects[5], sticky);

  std::vector<AnnotFacts> f0 = annot_facts(path, 0), f2 = annot_facts(path, 2);
  ASSERT_EQ(f0.size(), 3u);
  EXPECT_EQ(f0[0].number, ink);
  EXPECT_EQ(f0[0].ink_strokes, 3);
  EXPECT_EQ(f0[1].number, underline);
  EXPECT_EQ(f0[1].subtype, "Underline");
  EXPECT_EQ(f0[2].number, square);
  ASSERT_EQ(f2.size(), 2u);
  EXPECT_EQ(f2[0].number, sticky);
  EXPECT_EQ(f2[1].subtype, "Popup");
  // 200 by 100 points, 4 to the right of the note, top-aligned with it.
  EXPECT_NEAR(f2[1].rect[0], 424, 0.01);
  EXPECT_NEAR(f2[1].rect[2], 624, 0.01);
  EXPECT_NEAR(f2[1].rect[3], 792 - 100, 0.01);
  EXPECT_NEAR(f2[1].rect[1], 792 - 200, 0.01);

  WorkerResult *back = reopen_result(h, 1);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->stroke_counts[0], 4);
  const InkStroke *moved = &back->strokes[0][1];
  EXPECT_EQ(moved->object_number, ink);
  EXPECT_NEAR(moved->points[0], 110, 0.01);
  EXPECT_NEAR(back->strokes[0][0].points[0], 60, 0.01);
  EXPECT_NEAR(back->markups[0][0].color[0], 1, 1e-6);

  // Deleted by object number; a number on no page deletes nothing.
  SaveEdits gone;
  gone.deleted = { underline, 9999 };
  r = run_save(h, gone.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  f0 = annot_facts(path, 0);
  ASSERT_EQ(f0.size(), 2u);
  EXPECT_EQ(f0[0].number, ink);
  EXPECT_EQ(f0[1].number, square);
}

// Annotations written without an appearance, as some producers do, are
// drawn by the library from their entries. Drawn again and again, next to
// form values typed on the same page, then saved beside a new stroke, they
// stay exactly as the file has them, and the update refers to nothing it
// does not hold. Some producers put them into the page's /Annots itself.
TEST_F(SaveAnnotations, AnnotationsWithoutAppearanceStayAsTheFileHasThem)
{
  for (bool direct : { false, true }) {
    SCOPED_TRACE(direct ? "in the page's /Annots" : "objects of their own");
    FixturePdf spec;
    spec.page_count = 2;
    spec.annots = {
      { 0, "Circle", { 60, 100, 200, 180 }, {}, "/C [1 0 0] /IC [0 0 1] /BS << /W 3 >>" },
      { 0, "Text", { 300, 100, 320, 120 }, {}, "/C [1 1 0] /Contents (Look here) /Name /Comment" },
      { 0, "FreeText", { 60, 250, 300, 300 }, {}, "/Contents (Typed by another program) /DA (0 0 1 rg /Helv 14 Tf)" },
      { 0, "Line", { 300, 250, 500, 320 }, {}, "/C [0 0.5 0] /L [300 540 500 470] /BS << /W 2 >>" },
      { 0, "Highlight", { 36, 36, 140, 60 }, {}, "/C [1 1 0] /QuadPoints [36 756 140 756 36 732 140 732]" },
    };
    spec.fields = { fixture_text_field(0, "name", 60, 400, 260, 420), fixture_text_field(0, "city", 60, 430, 260, 450) };
    std::string path = fixture_write_pdf(dir, "plain.pdf", spec);
    if (direct)
      edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
        pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Annots));
        for (int i = 0; i < 5; i++)
          pdf_array_put_drop(ctx, annots, i, pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, pdf_array_get(ctx, annots, i))));
      });
    std::string original = fixture_write_bytes(dir, "original.pdf", fixture_read_file(path));
    for (const AnnotFacts &f : annot_facts(path, 0))
      ASSERT_FALSE(f.appearance && f.subtype != "Widget") << f.subtype;
    FixturePixels page1 = fixture_render_page(path, 0), page2 = fixture_render_page(path, 1);

    // As the tab does: the page drawn, zoomed and drawn again, two values
    // typed, then one pen stroke saved with the file's items carried along.
    WorkerHarness h;
    WorkerResult *o = h.open(1, path);
    ASSERT_NE(o, nullptr);
    SaveEdits e;
    take_items(e, o);
    for (float scale : { 1.0f, 2.0f, 1.0f }) {
      h.clear_results();
      WorkerRequest *render = make_request(REQ_RENDER, 1);
      render->page = 0;
      render->scale = scale;
      h.push(render);
      ASSERT_NE(h.wait_for(RESULT_RENDER_DONE, 1), nullptr);
    }
    for (int widget : { 0, 1 }) {
      h.clear_results();
      WorkerRequest *event = make_request(REQ_FORM_JS_EVENT, 1);
      event->js_enabled = 1;
      event->event_page = 0;
      event->event_widget = widget;
      event->field_count = 2;
      event->fields = g_new0(FieldOverride, 2);
      event->fields[0] = { 0, 0, g_strdup("Ada") };
      event->fields[1] = { 0, 1, g_strdup(widget ? "Pisa" : "") };
      h.push(event);
      ASSERT_NE(h.wait_for(RESULT_FORM_JS_DONE, 1), nullptr);
    }
    const double stroke_box[4] = { 390, 590, 560, 660 };
    e.stroke(0, SHAPE_FREEHAND, { 400, 600, 450, 650, 500, 600, 550, 650 });
    e.fields = { { 0, 0, g_strdup("Ada") }, { 0, 1, g_strdup("Pisa") } };
    WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    ASSERT_EQ(r->file_written, 1);

    std::string before = fixture_read_file(original);
    EXPECT_EQ(fixture_read_file(path).compare(0, before.size(), before), 0);
    for (int i = 0; i < 5; i++)
      EXPECT_EQ(annot_entry(path, 0, i, ""), annot_entry(original, 0, i, "")) << "annotation " << i;
    EXPECT_EQ(unresolved_references(path), std::vector<std::string>{});
    std::vector<AnnotFacts> after = annot_facts(path, 0);
    ASSERT_EQ(after.size(), 8u);
    EXPECT_EQ(after[7].subtype, "Ink");
    EXPECT_EQ(fixture_pixel_difference(fixture_render_page(path, 1), page2), 0);
    // The page differs where the stroke and the values are, and nowhere else.
    FixturePixels now = fixture_render_page(path, 0);
    ASSERT_EQ(now.rgb.size(), page1.rgb.size());
    const double fields_box[4] = { 59, 399, 261, 451 };
    for (int y = 0; y < now.height; y++)
      for (int x = 0; x < now.width; x++)
        if ((x >= stroke_box[0] && x <= stroke_box[2] && y >= stroke_box[1] && y <= stroke_box[3]) ||
            (x >= fields_box[0] && x <= fields_box[2] && y >= fields_box[1] && y <= fields_box[3]))
          for (int c = 0; c < 3; c++)
            now.rgb[((size_t)y * now.width + x) * 3 + c] = page1.rgb[((size_t)y * now.width + x) * 3 + c];
    EXPECT_EQ(fixture_pixel_difference(now, page1), 0);
    fixture_remove_dir(dir);
    dir = fixture_temp_dir();
  }
}

// Values go into their widgets; one for a widget the page does not have is
// an edit that could not be written.
TEST_F(SaveAnnotations, FormValuesAreWritten)
{
  FixturePdf spec;
  spec.fields = { fixture_text_field(0, "name", 100, 100, 300, 120) };
  std::string path = fixture_write_pdf(dir, "form.pdf", spec);
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits e;
  e.fields = { { 0, 0, g_strdup("Ada") }, { 0, 5, g_strdup("nowhere") } };
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "1 edit could not be written into the PDF; the rest was saved");
  EXPECT_EQ(r->file_written, 1);
  std::vector<std::pair<std::string, std::string>> values = fixture_field_values(path);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].second, "Ada");
}

// A list's selected options are written as values and as their places in
// the options, so that readers going by either show the same choice.
TEST_F(SaveAnnotations, ListSelectionsAreSavedWithTheirIndices)
{
  struct Case {
    bool multiple;
    const char *before;   // /V, and /I in PDF syntax ("" none)
    const char *indices;
    const char *saved;    // one option a line
    const char *value;    // /V and /I read back ("" none)
    const char *chosen;
  } cases[] = {
    { true, "Beta", "[1]", "Beta\nGamma", "[(Beta)(Gamma)]", "[1 2]" },
    { true, "Beta", "[1]", "Gamma\nAlpha", "[(Gamma)(Alpha)]", "[0 2]" },
    { true, "Beta", "[1]", "", "[]", "" },
    { false, "Alpha", "[0]", "Gamma", "(Gamma)", "[2]" },
    { false, "Alpha", "", "Beta", "(Beta)", "" },
  };
  FixturePdf spec;
  for (size_t i = 0; i < G_N_ELEMENTS(cases); i++) {
    FixtureField f;
    f.kind = "list";
    f.name = "list" + std::to_string(i);
    f.rect[0] = 72;
    f.rect[1] = 72 + 80.0 * i;
    f.rect[2] = 272;
    f.rect[3] = 132 + 80.0 * i;
    f.value = cases[i].before;
    f.flags = cases[i].multiple ? PDF_CH_FIELD_IS_MULTI_SELECT : 0;
    f.options = { "Alpha", "Beta", "Gamma" };
    if (*cases[i].indices)
      f.entries = std::string("/I ") + cases[i].indices;
    spec.fields.push_back(f);
  }
  std::string path = fixture_write_pdf(dir, "lists.pdf", spec);
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits e;
  for (size_t i = 0; i < G_N_ELEMENTS(cases); i++)
    e.fields.push_back({ 0, (int32_t)i, g_strdup(cases[i].saved) });
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  for (size_t i = 0; i < G_N_ELEMENTS(cases); i++) {
    SCOPED_TRACE(cases[i].saved);
    EXPECT_EQ(annot_entry(path, 0, (int)i, "V"), cases[i].value);
    EXPECT_EQ(annot_entry(path, 0, (int)i, "I"), cases[i].chosen);
  }
}

// The widgets of a form, as the file holds them: whether each has a normal
// appearance, the form's /NeedAppearances ("" when absent).
struct FormFacts {
  std::vector<bool> appearance;
  std::string need_appearances;
};

FormFacts form_facts(const std::string &path)
{
  FormFacts facts;
  size_t n = annot_facts(path, 0).size();
  for (size_t i = 0; i < n; i++)
    facts.appearance.push_back(!annot_entry(path, 0, (int)i, "AP/N").empty());
  facts.need_appearances = trailer_entry(path, "Root/AcroForm/NeedAppearances");
  return facts;
}

// A form that asks readers to make its fields' appearances: the window shows
// the library's, whatever the file holds. Once a save has written a field,
// the file holds every field as the window showed it, and no longer asks.
TEST_F(SaveAnnotations, ASavedFormHoldsTheAppearancesTheWindowShowed)
{
  std::string path = fixture_write_full_form(dir, "form.pdf");
  edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
    pdf_obj *form = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm");
    pdf_dict_put_bool(ctx, form, PDF_NAME(NeedAppearances), 1);
    pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Annots));
    // A hint drawn by another program, which the library does not show.
    pdf_obj *hint = fixture_add_object(ctx, doc, "<< /Type /XObject /Subtype /Form /BBox [0 0 90 20] >>");
    const char *green = "0 0.6 0 rg 0 0 90 20 re f";
    fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)green, strlen(green));
    pdf_update_stream(ctx, doc, hint, buf, 0);
    fz_drop_buffer(ctx, buf);
    pdf_dict_put(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, annots, FORM_OTHER), PDF_NAME(AP)), PDF_NAME(N), hint);
    pdf_drop_obj(ctx, hint);
    for (int w : { FORM_AGREE, FORM_EMAIL, FORM_NOTES })
      pdf_dict_del(ctx, pdf_array_get(ctx, annots, w), PDF_NAME(AP));
  });
  FormFacts before = form_facts(path);
  ASSERT_EQ(before.appearance.size(), (size_t)FORM_WIDGET_COUNT);
  ASSERT_FALSE(before.appearance[FORM_EMAIL]);
  ASSERT_EQ(before.need_appearances, "true");

  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits e;
  e.fields = { { 0, FORM_NAME, g_strdup("Ada") } };
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  ASSERT_EQ(r->file_written, 1);

  FormFacts after = form_facts(path);
  EXPECT_EQ(after.appearance, std::vector<bool>(FORM_WIDGET_COUNT, true));
  EXPECT_EQ(after.need_appearances, "");
  EXPECT_EQ(unresolved_references(path), std::vector<std::string>{});
  // Drawn from the file alone, the page is what the window shows: the file
  // asking again for the library's appearances changes nothing.
  std::string asking = dir + "/asking.pdf";
  fixture_write_bytes(dir, "asking.pdf", fixture_read_file(path));
  edit_pdf(asking, [](fz_context *ctx, pdf_document *doc) {
    pdf_dict_put_bool(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm"), PDF_NAME(NeedAppearances), 1);
  });
  EXPECT_EQ(fixture_pixel_difference(fixture_render_page(path, 0), fixture_render_page(asking, 0)), 0);
}

TEST_F(SaveAnnotations, MarkupAppearancesFollowTheTextLine)
{
  std::string path = two_pages();
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits e;
  e.markup(0, MARKUP_HIGHLIGHT, { 100, 100, 200, 112 });
  e.markup(0, MARKUP_SQUIGGLY, { 100, 200, 130, 210 });
  e.markup(0, MARKUP_UNDERLINE, { 100, 300, 200, 310 }, 1.5);
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  std::vector<AnnotFacts> f = annot_facts(path, 0);
  ASSERT_EQ(f.size(), 3u);
  // A 12-point line: corners of radius 1.2, so the outline starts 1.2 in.
  EXPECT_EQ(f[0].contents.rfind("/H gs\n0 .5 1 rg\n101.2 692 m\n", 0), 0u) << f[0].contents;
  EXPECT_NE(f[0].contents.find(" c\n"), std::string::npos);
  // 30 points wide over a 10-point line: amplitude 1, 15 segments.
  size_t segments = 0;
  for (size_t at = 0; (at = f[1].contents.find(" l\n", at)) != std::string::npos; at++)
    segments++;
  EXPECT_EQ(segments, 15u);
  // The underline sits 0.08 of the line above its bottom; the box grows by
  // half the width plus half a point.
  EXPECT_NE(f[2].contents.find("100 482.8 m\n200 482.8 l\nS\n"), std::string::npos) << f[2].contents;
  const float want[4] = { 98.75f, 481.55f, 201.25f, 484.05f };
  for (int i = 0; i < 4; i++)
    EXPECT_NEAR(f[2].rect[i], want[i], 0.01) << i;
}

// A square 100 points wide turned by 45 degrees is saved as the upright box
// around it; a freehand stroke turns about the centre of its points' box.
TEST_F(SaveAnnotations, TurnedShapesAreSavedWhereTheyShow)
{
  std::string path = two_pages();
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits e;
  e.stroke(0, SHAPE_RECT, { 100, 100, 200, 200 }, 1, false, (float)(M_PI / 4));
  e.stroke(0, SHAPE_FREEHAND, { 300, 100, 302, 101, 304, 100, 400, 140 }, 1, false, (float)(M_PI / 2));
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  WorkerResult *o = reopen_result(h, 1);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->stroke_counts[0], 2);
  const InkStroke &square = o->strokes[0][0];
  EXPECT_NEAR(square.points[2] - square.points[0], 141.42, 0.05);
  EXPECT_NEAR(square.points[3] - square.points[1], 141.42, 0.05);
  EXPECT_NEAR((square.points[0] + square.points[2]) / 2, 150, 0.05);
  EXPECT_NEAR((square.points[1] + square.points[3]) / 2, 150, 0.05);
  // Box centre (350, 120): (300, 100) turns to (370, 70), (400, 140) to (330, 170).
  expect_points(o->strokes[0][1], { 370, 70, 369, 72, 370, 74, 330, 170 });
}

TEST_F(SaveAnnotations, NothingToSave)
{
  struct Case {
    const char *what;
    int type;
    void (*fill)(SaveEdits &e, WatermarkSpec **watermark);
    const char *error;
  };
  const Case cases[] = {
    { "an unchanged file stroke", REQ_SAVE_ANNOTATIONS,
      [](SaveEdits &e, WatermarkSpec **) {
        InkStroke &s = e.stroke(0, SHAPE_LINE, { 10, 10, 50, 50 });
        s.from_document = 1;
        s.object_number = 4;
        s.page = 1;
      },
      NULL },
    { "a stroke of one point", REQ_SAVE_ANNOTATIONS, [](SaveEdits &e, WatermarkSpec **) { e.stroke(0, SHAPE_FREEHAND, { 10, 10 }); },
      NULL },
    { "a watermark without text", REQ_SAVE_ANNOTATIONS,
      [](SaveEdits &, WatermarkSpec **w) { *w = g_new0(WatermarkSpec, 1); (*w)->text = g_strdup(""); }, NULL },
    { "a deleted number on no page", REQ_SAVE_ANNOTATIONS, [](SaveEdits &e, WatermarkSpec **) { e.deleted = { 9999 }; },
      "no changes were written to the PDF" },
    { "a markup without rectangles", REQ_SAVE_ANNOTATIONS,
      [](SaveEdits &e, WatermarkSpec **) { e.markup(0, MARKUP_UNDERLINE, {}); }, "no changes were written to the PDF" },
    { "nothing to flatten", REQ_FLATTEN_ANNOTATIONS, [](SaveEdits &, WatermarkSpec **) {},
      "no annotation to embed into the document content" },
  };
  std::string path = two_pages();
  std::string before = fixture_read_file(path);
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SaveEdits e;
    WatermarkSpec *watermark = NULL;
    c.fill(e, &watermark);
    WorkerRequest *req = e.request(c.type, 1, path);
    req->watermark = watermark;
    WorkerResult *r = run_save(h, req);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, c.error);
    EXPECT_EQ(r->file_written, 0);
    EXPECT_EQ(fixture_read_file(path), before);
    // Nothing changed in memory either, so the document is not read again.
    EXPECT_EQ(kinds(h), std::vector<int>{ RESULT_SAVE_DONE });
  }
}

TEST_F(SaveAnnotations, FlatteningWrapsThePageContentAndNamesEachAppearance)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.annots = { { 0, "Square", { 100, 100, 200, 200 } },
                  { 1, "Square", { 100, 100, 200, 200 } },
                  { 1, "Square", { 300, 300, 400, 400 } },
                  { 2, "Square", { 100, 100, 200, 200 } } };
  std::string path = fixture_write_pdf(dir, "flat.pdf", spec);
  edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
    // Page 1 leaves two q open; page 2 has no content; page 3 already
    // holds an XObject under the first name.
    fz_buffer *open_q = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)"q q 1 0 0 RG 0 0 m 9 9 l S\n", 27);
    pdf_obj *page = pdf_lookup_page_obj(ctx, doc, 0);
    pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), pdf_add_stream(ctx, doc, open_q, NULL, 0));
    fz_drop_buffer(ctx, open_q);
    pdf_dict_del(ctx, pdf_lookup_page_obj(ctx, doc, 1), PDF_NAME(Contents));
    pdf_obj *res = pdf_dict_get_inheritable(ctx, pdf_lookup_page_obj(ctx, doc, 2), PDF_NAME(Resources));
    pdf_obj *xobjects = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1);
    pdf_dict_puts_drop(ctx, xobjects, "TessFlat0", pdf_new_dict(ctx, doc, 1));
  });
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits none;
  WorkerResult *r = run_save(h, none.request(REQ_FLATTEN_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->flattened, 1);
  for (int p = 0; p < 3; p++)
    EXPECT_TRUE(annot_facts(path, p).empty()) << "page " << p;

  std::vector<std::string> c0 = page_content_streams(path, 0);
  ASSERT_EQ(c0.size(), 4u);
  EXPECT_EQ(c0[0], "q\n");
  EXPECT_EQ(c0[1].rfind("q q 1 0 0 RG", 0), 0u);
  EXPECT_EQ(c0[2], "Q\nQ\nQ\n");
  EXPECT_EQ(c0[3].rfind("q\n", 0), 0u);
  EXPECT_NE(c0[3].find(" cm\n/TessFlat0 Do\nQ\n"), std::string::npos) << c0[3];

  std::vector<std::string> c1 = page_content_streams(path, 1);
  ASSERT_EQ(c1.size(), 4u);
  EXPECT_EQ(c1[0], "q\n");
  EXPECT_NE(c1[1].find("/TessFlat0 Do"), std::string::npos);
  EXPECT_EQ(c1[2], "Q\n");
  EXPECT_NE(c1[3].find("/TessFlat1 Do"), std::string::npos);

  std::vector<std::string> c2 = page_content_streams(path, 2);
  ASSERT_FALSE(c2.empty());
  EXPECT_NE(c2.back().find("/TessFlat1 Do"), std::string::npos);
}

// Save As writes the whole document to the new file, which the document
// reads from then on: a later save writes into the copy, and nothing twice.
TEST_F(SaveAnnotations, SaveAsMovesTheDocumentToItsCopy)
{
  std::string path = two_pages();
  std::string copy = dir + "/copy.pdf";
  std::string before = fixture_read_file(path);
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits e;
  e.stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });

  WorkerRequest *req = e.request(REQ_SAVE_ANNOTATIONS, 1, copy);
  req->save_as = 1;
  WorkerResult *r = run_save(h, req);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->save_as, 1);
  EXPECT_EQ(r->file_written, 1);
  EXPECT_STREQ(r->saved_as, copy.c_str());
  EXPECT_EQ(annot_facts(copy, 0).size(), 1u);
  EXPECT_EQ(pdf_pages_unrepaired(copy), 2);
  EXPECT_EQ(fixture_read_file(path), before);
  // Read again from the copy; the save's result settles the tab's lists.
  WorkerResult *o = reopen_result(h, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->keep_edits, 1);
  EXPECT_EQ(o->stroke_counts[0], 1);

  SaveEdits again;
  again.stroke(1, SHAPE_RECT, { 20, 20, 80, 80 });
  r = run_save(h, again.request(REQ_SAVE_ANNOTATIONS, 1, copy));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(annot_facts(copy, 0).size(), 1u);
  EXPECT_EQ(annot_facts(copy, 1).size(), 1u);
  EXPECT_EQ(fixture_read_file(path), before);

  // Save As without edits writes a complete copy.
  SaveEdits none;
  req = none.request(REQ_SAVE_ANNOTATIONS, 1, dir + "/plain.pdf");
  req->save_as = 1;
  r = run_save(h, req);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(pdf_pages_unrepaired(dir + "/plain.pdf"), 2);
  EXPECT_EQ(annot_facts(dir + "/plain.pdf", 0).size(), 1u);

  // A Save As that cannot be written leaves the document on its file.
  req = e.request(REQ_SAVE_ANNOTATIONS, 1, dir + "/missing/no.pdf");
  req->save_as = 1;
  h.clear_results();
  r = run_save(h, req);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->error, nullptr);
  EXPECT_EQ(r->saved_as, nullptr);
  EXPECT_EQ(r->file_written, 0);
  o = reopen_result(h, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->title, "plain.pdf");
}

// A document copied byte for byte reads the copy from then on, keeping the
// tab's lists as they are.
TEST_F(SaveAnnotations, ReopenFromACopy)
{
  std::string path = two_pages();
  std::string copy = fixture_write_bytes(dir, "copy.pdf", fixture_read_file(path));
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  h.clear_results();
  WorkerRequest *req = make_request(REQ_OPEN, 1);
  req->reopen = 1;
  req->path = g_strdup(copy.c_str());
  h.push(req);
  WorkerResult *o = h.wait_for(RESULT_OPEN_DONE, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->error, nullptr) << o->error;
  EXPECT_EQ(o->reopened, 1);
  EXPECT_EQ(o->keep_edits, 1);
  EXPECT_EQ(o->page_count, 2);
  EXPECT_STREQ(o->title, "copy.pdf");

  SaveEdits e;
  e.stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, copy));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(annot_facts(copy, 0).size(), 1u);
  EXPECT_EQ(annot_facts(path, 0).size(), 0u);
}

void remove_copy_before_rename(SafeCopyStage stage, const SafeCopy *copy)
{
  if (stage == SAFE_COPY_FLUSHED)
    g_unlink(copy->tmp_path);
}

TEST_F(SaveAnnotations, FailedSaveThenSaveWritesNothingTwice)
{
  std::string path = two_pages();
  std::string before = fixture_read_file(path);
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits e;
  e.stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
  e.markup(1, MARKUP_HIGHLIGHT, { 72, 72, 200, 84 });

  safe_copy_set_stage_hook(remove_copy_before_rename);
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "unable to replace the original file (folder permissions?)");
  EXPECT_EQ(r->offer_save_as, 1);
  EXPECT_EQ(r->file_written, 0);
  EXPECT_EQ(fixture_read_file(path), before);
  EXPECT_EQ(kinds(h), (std::vector<int>{ RESULT_OPEN_DONE, RESULT_SAVE_DONE }));

  safe_copy_set_stage_hook(NULL);
  r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(annot_facts(path, 0).size(), 1u);
  EXPECT_EQ(annot_facts(path, 1).size(), 1u);
}

// The cross-reference offset points nowhere, so the library repairs the file
// on opening and cannot append to it.
void break_xref(const std::string &path)
{
  std::string bytes = fixture_read_file(path);
  size_t at = bytes.rfind("startxref");
  ASSERT_NE(at, std::string::npos);
  size_t digits = bytes.find_first_of("0123456789", at);
  size_t end = bytes.find_first_not_of("0123456789", digits);
  bytes.replace(digits, end - digits, std::string(end - digits, '7'));
  g_autofree char *folder = g_path_get_dirname(path.c_str());
  g_autofree char *name = g_path_get_basename(path.c_str());
  fixture_write_bytes(folder, name, bytes);
}

TEST_F(SaveAnnotations, RepairedFileIsRewrittenOnlyWithTheSetting)
{
  struct Case {
    const char *what;
    int safe_rewrite;
    bool read_only;
    void (*hook)(SafeCopyStage, const SafeCopy *);
    const char *error;
  };
  const Case cases[] = {
    { "rewritten", 1, false, NULL, NULL },
    { "refused", 0, false, NULL,
      "this PDF has a damaged structure, repaired on open, and cannot be updated in place. Use \"Save As...\" to "
      "write an intact copy." },
    { "no copy in a read-only folder", 1, true, NULL,
      "unable to write a copy in the same folder as the original file: Permission denied" },
    { "no room for the copy", 1, false, copy_on_a_full_disk, "cannot write the copy: No space left on device" },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = dir + "/" + c.what;
    ASSERT_EQ(g_mkdir(folder.c_str(), 0755), 0);
    FixturePdf spec;
    spec.page_count = 2;
    std::string path = fixture_write_pdf(folder, "broken.pdf", spec);
    break_xref(path);
    std::string before = fixture_read_file(path);
    g_chmod(path.c_str(), 0644);
    if (c.read_only) {
      // The user's own file, in a folder the user may not write.
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      ASSERT_EQ(g_chmod(dir.c_str(), 0755), 0);
      ASSERT_EQ(g_chmod(folder.c_str(), 0555), 0);
    }

    WorkerHarness h(c.read_only);
    ASSERT_NE(h.open(1, path), nullptr);
    SaveEdits e;
    e.stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
    WorkerRequest *req = e.request(REQ_SAVE_ANNOTATIONS, 1, path);
    req->safe_rewrite = c.safe_rewrite;
    safe_copy_set_stage_hook(c.hook);
    WorkerResult *r = run_save(h, req);
    safe_copy_set_stage_hook(NULL);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, c.error);
    EXPECT_EQ(r->offer_save_as, c.error ? 1 : 0);
    if (c.error) {
      EXPECT_EQ(fixture_read_file(path), before);
      EXPECT_EQ(fixture_dir_names(folder), std::vector<std::string>{ "broken.pdf" });
    } else {
      EXPECT_EQ(pdf_pages_unrepaired(path), 2);
      EXPECT_EQ(annot_facts(path, 0).size(), 1u);
    }
    if (c.error && !c.read_only) {
      // With no intact bytes to build on, Save As writes the copy whole.
      std::string intact = folder + "/intact.pdf";
      req = e.request(REQ_SAVE_ANNOTATIONS, 1, intact);
      req->save_as = 1;
      r = run_save(h, req);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->error, nullptr) << r->error;
      EXPECT_EQ(pdf_pages_unrepaired(intact), 2);
      EXPECT_EQ(annot_facts(intact, 0).size(), 1u);
    }
    g_chmod(folder.c_str(), 0755);
  }
}

// A file on a read-only file system (its folder bound onto itself
// read-only): the save gives the system's reason and changes nothing.
TEST_F(SaveAnnotations, ReadOnlyFileSystemGivesTheSystemsReason)
{
  std::string folder = dir + "/mounted";
  ASSERT_EQ(g_mkdir(folder.c_str(), 0755), 0);
  std::string path = two_pages();
  g_autofree char *moved = g_build_filename(folder.c_str(), "doc.pdf", NULL);
  ASSERT_EQ(g_rename(path.c_str(), moved), 0);
  path = moved;
  std::string before = fixture_read_file(path);
  if (mount(folder.c_str(), folder.c_str(), NULL, MS_BIND, NULL) != 0)
    GTEST_SKIP() << "no bind mount here: " << g_strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{ folder };
  ASSERT_EQ(mount(NULL, folder.c_str(), NULL, MS_REMOUNT | MS_BIND | MS_RDONLY, NULL), 0) << g_strerror(errno);

  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  SaveEdits e;
  e.stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "unable to write a copy in the same folder as the original file: Read-only file system");
  EXPECT_EQ(r->offer_save_as, 1);
  EXPECT_EQ(r->file_written, 0);
  EXPECT_EQ(fixture_read_file(path), before);
  EXPECT_EQ(fixture_dir_names(folder), std::vector<std::string>{ "doc.pdf" });
}

// The copy cannot even be written from its end, as a pipe.
void make_unseekable(SafeCopyStage stage, const SafeCopy *copy)
{
  if (stage != SAFE_COPY_CREATED)
    return;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  dup2(ends[1], copy->fd);
  close(ends[0]);
  close(ends[1]);
}

TEST_F(SaveAnnotations, AFailedSaveOffersSaveAsWithTheLibrarysOwnMessage)
{
  // Named so that the messages hold the word "repaired": the file is whole,
  // and a failure to write it is not taken for a damaged file.
  std::string folder = dir + "/repaired";
  ASSERT_EQ(g_mkdir(folder.c_str(), 0755), 0);
  FixturePdf spec;
  spec.page_count = 2;
  std::string path = fixture_write_pdf(folder, "repaired.pdf", spec);
  std::string before = fixture_read_file(path);
  struct Case {
    void (*hook)(SafeCopyStage, const SafeCopy *);
    std::string error_start, error_end;
  };
  const Case cases[] = {
    { copy_on_a_full_disk, "cannot write the copy: No space left on device", "" },
    { make_unseekable, "cannot write " + folder + "/repaired.pdf.", ".tessaloom-tmp: Illegal seek" },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error_start);
    for (int safe_rewrite : { 0, 1 }) {
      WorkerHarness h;
      ASSERT_NE(h.open(1, path), nullptr);
      SaveEdits e;
      e.stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
      WorkerRequest *req = e.request(REQ_SAVE_ANNOTATIONS, 1, path);
      req->safe_rewrite = safe_rewrite;
      safe_copy_set_stage_hook(c.hook);
      WorkerResult *r = run_save(h, req);
      safe_copy_set_stage_hook(NULL);
      ASSERT_NE(r, nullptr);
      ASSERT_NE(r->error, nullptr);
      std::string error = r->error;
      EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
      EXPECT_TRUE(g_str_has_suffix(r->error, c.error_end.c_str())) << error;
      EXPECT_EQ(r->offer_save_as, 1);
      EXPECT_EQ(r->file_written, 0);
      EXPECT_EQ(fixture_read_file(path), before);
      g_autofree char *name = g_path_get_basename(path.c_str());
      EXPECT_EQ(fixture_dir_names(folder), std::vector<std::string>{ name });
    }
  }
}

TEST_F(SaveAnnotations, ProtectedDocumentIsReadAgainWithItsPassword)
{
  FixturePdf spec;
  spec.user_password = "secret";
  std::string path = fixture_write_pdf(dir, "locked.pdf", spec);
  WorkerHarness h;
  WorkerRequest *open = make_request(REQ_OPEN, 1);
  open->path = g_strdup(path.c_str());
  open->password = g_strdup("secret");
  h.push(open);
  ASSERT_NE(h.wait_for(RESULT_OPEN_DONE, 1), nullptr);
  SaveEdits e;
  e.stroke(0, SHAPE_ELLIPSE, { 10, 10, 100, 100 });
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  WorkerResult *o = reopen_result(h, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->needs_password, 0);
  EXPECT_EQ(o->error, nullptr);
  ASSERT_EQ(o->page_count, 1);
  EXPECT_EQ(o->stroke_counts[0], 1);
  EXPECT_EQ(o->encrypted, 1);
}

// A process that saves is killed, or stops dead, at points of an in-place
// save; the file is then the old one byte for byte, or the old bytes with the
// whole update after them.
[[noreturn]] void save_in_child(const std::string &path, int ready_fd)
{
  int status = 2;
  {
    WorkerHarness h;
    if (h.open(1, path)) {
      SaveEdits e;
      e.stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
      if (write(ready_fd, "w", 1) == 1) {
        WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
        status = r && !r->error ? 0 : 3;
      }
    }
  }
  _exit(status);
}

TEST_F(SaveAnnotations, KilledSaveLeavesOldOrCompleteNewFile)
{
  FixturePdf spec;
  spec.page_count = 400;   // long enough to copy that a kill lands inside
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string old_bytes = fixture_read_file(path);
  check_killed_saves(
      path, old_bytes, { 0, 500, 1000, 2000, 4000, 8000, 15000, 30000, 60000, 150000 },
      [&](int ready_fd) { save_in_child(path, ready_fd); },
      [&](const std::string &now) {
        EXPECT_EQ(now.compare(0, old_bytes.size(), old_bytes), 0);
        EXPECT_EQ(pdf_pages_unrepaired(path), 400);
        EXPECT_EQ(annot_facts(path, 0).size(), 1u);
      });
}

}  // namespace

// Files repaired on opening, with objects past repair that the library's
// writer refuses: a stroke saved in place is refused in words a user
// understands, offering Save As, and nothing changes; with rewrites allowed
// the file is written whole, the unreadable objects as nulls, with the
// stroke, and its pages draw as before but for it.
TEST_F(SaveAnnotations, DamagedFilesOtherProgramsWroteTakeAStroke)
{
  const char *const names[] = { "bug1011159", "filled-background", "PDFBOX-4352-0", "issue11549_reduced",
                                 "issue3566",  "issue3323",         "issue1045" };
  for (const char *name : names) {
    SCOPED_TRACE(name);
    std::string path = problem_file(dir, name);
    if (path.empty())
      GTEST_SKIP() << "the folder of problem files is absent";
    std::string bytes = fixture_read_file(path);
    size_t annots = annot_facts(path, 0).size();
    WorkerHarness h;
    WorkerResult *o = h.open(1, path);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->error, nullptr) << o->error;
    int count = o->page_count;
    std::vector<FixturePixels> before;
    for (int i = 0; i < count; i++)
      before.push_back(fixture_render_page(path, i));

    for (int rewrite : { 0, 1 }) {
      SaveEdits e;
      e.stroke(0, SHAPE_FREEHAND, { 10, 10, 30, 20, 50, 12 });
      WorkerRequest *req = e.request(REQ_SAVE_ANNOTATIONS, 1, path);
      req->safe_rewrite = rewrite;
      h.clear_results();
      WorkerResult *r = run_save(h, req);
      ASSERT_NE(r, nullptr);
      if (!rewrite) {
        EXPECT_STREQ(r->error, "this PDF has a damaged structure, repaired on open, and cannot be updated in "
                               "place. Use \"Save As...\" to write an intact copy.");
        EXPECT_EQ(r->offer_save_as, 1);
        EXPECT_EQ(fixture_read_file(path), bytes);
        continue;
      }
      EXPECT_EQ(r->error, nullptr) << r->error;
      EXPECT_EQ(r->file_written, 1);
    }
    std::vector<AnnotFacts> now = annot_facts(path, 0);
    ASSERT_EQ(now.size(), annots + 1);
    EXPECT_EQ(now.back().subtype, "Ink");
    EXPECT_EQ(unresolved_references(path), std::vector<std::string>{});
    for (int i = 1; i < count; i++)
      EXPECT_EQ(fixture_pixel_difference(before[i], fixture_render_page(path, i)), 0) << "page " << i;
  }
}
