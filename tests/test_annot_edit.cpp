// Annotation editing without widgets: hit tests and handles of turned
// items, the drawing tools and the select tool's drags (fed through the
// canvas's handlers, so every view rotation maps the pointer), moves to
// another page, undo and redo of every kind of edit, and the text markups.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>

#include "annot/annot_geometry.h"
#include "annot/annot_undo.h"
#include "annot/select_tool.h"
#include "annot/text_markup.h"
#include "annot_tab.h"
#include "view/page_canvas.h"
#include "view/render_schedule.h"

namespace {

const double QUARTER = G_PI / 2;

TEST(AnnotGeometry, HitTestsAndHandlesOfTurnedItems)
{
  AnnotTab tab;
  // A free-text box 100 x 40 turned a quarter clockwise shows 40 x 100.
  NoteItem *box = tab.add_note(0, NOTE_FREETEXT, 100, 100, 200, 140, QUARTER);
  EXPECT_TRUE(note_contains(box, 150, 165));
  EXPECT_FALSE(note_contains(box, 190, 120));
  NoteItem *flipped = tab.add_note(0, NOTE_STICKY, 200, 140, 100, 100);   // stored x0 > x1
  EXPECT_TRUE(note_contains(flipped, 150, 120));

  ItemBox b = { 100, 100, 200, 140, (float)QUARTER, 0 };
  double h[HANDLE_COUNT][2];
  ASSERT_EQ(selection_handles(&b, TRUE, TRUE, h), 9);
  EXPECT_NEAR(h[0][0], 170, 1e-4);   // top-left ends up top-right
  EXPECT_NEAR(h[0][1], 70, 1e-4);
  EXPECT_NEAR(h[3][0], 150, 1e-4);   // the right handle points down
  EXPECT_NEAR(h[3][1], 170, 1e-4);
  EXPECT_NEAR(h[8][0], 194, 1e-4);   // the rotate handle 24 beyond the top edge
  EXPECT_NEAR(h[8][1], 120, 1e-4);
  EXPECT_EQ(selection_handles(&b, FALSE, TRUE, h), 1);

  struct { int handle; double angle; int rotation; const char *name; } cursors[] = {
    { 0, 0, 0, "nwse-resize" }, { 1, 0, 0, "ns-resize" }, { 2, 0, 0, "nesw-resize" }, { 3, 0, 0, "ew-resize" },
    { 3, QUARTER, 0, "ns-resize" }, { 3, 0, 1, "ns-resize" }, { 0, 0, 3, "nesw-resize" }, { 8, 0, 0, "move" },
  };
  for (const auto &c : cursors)
    EXPECT_STREQ(resize_cursor_name(c.handle, c.angle, c.rotation), c.name) << c.handle << " " << c.rotation;

  // Strokes: a single point is never hit; a turned line is hit where it shows;
  // a polygon has its closing edge, a polyline not.
  tab.add_stroke(0, SHAPE_FREEHAND, { 300, 300 });
  EXPECT_EQ(ink_stroke_distance(tab.stroke(0), 300, 300), 1e9);
  InkStroke *line = tab.add_stroke(0, SHAPE_LINE, { 0, 0, 100, 0 });
  line->angle = (float)QUARTER;
  EXPECT_LT(ink_stroke_distance(line, 50, 40), 1e-4);
  EXPECT_GT(ink_stroke_distance(line, 90, 0), 30);
  InkStroke *rect = tab.add_stroke(0, SHAPE_RECT, { 0, 200, 100, 250 }, 2.0);
  EXPECT_NEAR(ink_stroke_distance(rect, 50, 225), 24, 1e-4);
  EXPECT_NEAR(ink_stroke_distance(rect, 50, 197), 2, 1e-4);
  InkStroke *polygon = tab.add_stroke(0, SHAPE_POLYGON, { 0, 300, 100, 300, 0, 400 });
  EXPECT_LT(ink_stroke_distance(polygon, 0, 350), 1e-4);
  polygon->shape = SHAPE_POLYLINE;
  EXPECT_GT(ink_stroke_distance(polygon, 0, 350), 30);

  // The pointer finds notes before strokes, never markups.
  tab.add_markup(0, MARKUP_HIGHLIGHT, { 0, 450, 400, 470 });
  EXPECT_EQ(edit_item_at(&tab.t.annots, 0, 150, 120).kind, SEL_NOTE);
  EXPECT_EQ(edit_item_at(&tab.t.annots, 0, 50, 203).kind, SEL_STROKE);
  EXPECT_EQ(edit_item_at(&tab.t.annots, 0, 200, 460).kind, SEL_NONE);
  EXPECT_EQ(markup_hit(&tab.t.annots, 0, 200, 460), 0);

  // The group box holds the turned boxes of the items on the first one's page.
  selection_set_single(&tab.t, SEL_NOTE, 0);
  selection_add(&tab.t, SEL_STROKE, 2);
  ItemBox g;
  ASSERT_TRUE(group_bounds(&tab.t, &g));
  EXPECT_NEAR(g.x0, 0, 1e-4);
  EXPECT_NEAR(g.y0, 70, 1e-4);
  EXPECT_NEAR(g.x1, 170, 1e-4);
  EXPECT_NEAR(g.y1, 250, 1e-4);
  // An item of another page replaces the selection.
  tab.add_stroke(1, SHAPE_LINE, { 0, 0, 10, 10 });
  selection_add(&tab.t, SEL_STROKE, 4);
  EXPECT_EQ(selection_count(&tab.t.annot_selection), 1);
  EXPECT_TRUE(selection_contains(&tab.t.annot_selection, SEL_STROKE, 4));
}

TEST(AnnotGeometry, ResizeWorksInTheItemsFrameAndStopsAtFourPoints)
{
  AnnotTab tab({ { 600, 800 } });
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_SELECT);
  tab.add_note(0, NOTE_FREETEXT, 100, 100, 280, 160, QUARTER);
  selection_set_single(&tab.t, SEL_NOTE, 0);
  // Its right handle shows below the centre; pulling it down widens the box.
  tab.drag(0, 190, 220, 190, 240);
  NoteItem *n = tab.note(0);
  EXPECT_NEAR(n->box[0], 90, 1e-4);
  EXPECT_NEAR(n->box[1], 110, 1e-4);
  EXPECT_NEAR(n->box[2], 290, 1e-4);
  EXPECT_NEAR(n->box[3], 170, 1e-4);
  EXPECT_FLOAT_EQ(n->angle, (float)QUARTER);
  // Past the opposite edge it stops 4 points from it, without flipping.
  tab.drag(0, 190, 240, 190, 10);
  EXPECT_NEAR(n->box[2] - n->box[0], 4, 1e-4);
  EXPECT_NEAR(n->box[3] - n->box[1], 60, 1e-4);
  EXPECT_NEAR(n->box[1], 12, 1e-4);
  EXPECT_NEAR((n->box[0] + n->box[2]) / 2, 190, 1e-4);

  // A stroke's points follow its box.
  tab.add_stroke(0, SHAPE_RECT, { 300, 400, 400, 450 });
  selection_set_single(&tab.t, SEL_STROKE, 0);
  tab.drag(0, 400, 450, 450, 500);
  InkStroke *s = tab.stroke(0);
  EXPECT_NEAR(s->points[0], 300, 1e-4);
  EXPECT_NEAR(s->points[2], 450, 1e-4);
  EXPECT_NEAR(s->points[3], 500, 1e-4);

  // Near the rotate handle, which overlaps the top handle at this zoom, the
  // press turns the item.
  AnnotTab small({ { 600, 800 } }, 0.5);
  tab_set_annot_tool(&small.t, ANNOT_TOOL_SELECT);
  small.add_stroke(0, SHAPE_LINE, { 100, 200, 200, 200 });
  selection_set_single(&small.t, SEL_STROKE, 0);
  small.press(0, 150, 200 - 14);
  EXPECT_EQ(small.t.annot_drag.drag_mode, DRAG_ROTATE);
  small.release();
}

// The moved item lands under the pointer on the other page, in every view rotation.
TEST(AnnotGestures, MovesCarryItemsToThePageUnderThePointer)
{
  for (int rotation = 0; rotation < 4; rotation++) {
    SCOPED_TRACE(rotation);
    AnnotTab tab({ { 300, 400 }, { 300, 400 } }, 1.0, rotation);
    tab_set_annot_tool(&tab.t, ANNOT_TOOL_SELECT);
    tab.add_stroke(0, SHAPE_LINE, { 100, 300, 200, 300 });
    tab.add_markup(0, MARKUP_HIGHLIGHT, { 20, 20, 80, 32 });
    selection_set_single(&tab.t, SEL_STROKE, 0);
    selection_add(&tab.t, SEL_MARKUP, 0);

    tab.press(0, 125, 300);
    EXPECT_TRUE(tab.t.annot_drag.drag_active);
    double vx, vy;
    tab.view(1, 125, 100, &vx, &vy);
    annot_canvas_drag_update(&tab.t, vx - tab.press_vx, vy - tab.press_vy);
    tab.release();

    InkStroke *s = tab.stroke(0);
    EXPECT_EQ(s->page, 1);
    EXPECT_NEAR(s->points[0], 100, 1e-4);
    EXPECT_NEAR(s->points[1], 100, 1e-4);
    EXPECT_NEAR(s->points[2], 200, 1e-4);
    // The markup stays and leaves the selection.
    EXPECT_EQ(tab.markup(0)->page, 0);
    EXPECT_NEAR(tab.markup(0)->rects[0], 20, 1e-4);
    EXPECT_EQ(selection_count(&tab.t.annot_selection), 1);
    EXPECT_TRUE(tab.t.annots.annots_dirty);

    // Dropped on another page half off its edge, it is held inside that page.
    tab.press(1, 125, 100);
    tab.drag_to(0, 10, 200);
    tab.release();
    EXPECT_EQ(s->page, 0);
    EXPECT_NEAR(s->points[0], 0, 1e-4);
    EXPECT_NEAR(s->points[2], 100, 1e-4);
    EXPECT_NEAR(s->points[1], 200, 1e-4);
  }
}

TEST(AnnotGestures, ClickOnAMemberOfASelectionKeepsOnlyIt)
{
  AnnotTab tab;
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_SELECT);
  tab.add_stroke(0, SHAPE_LINE, { 50, 50, 150, 50 });
  tab.add_stroke(0, SHAPE_LINE, { 50, 150, 150, 150 });
  // Shift adds, a rubber band adds what it meets.
  tab.click(0, 100, 50);
  tab.click(0, 100, 150, true);
  EXPECT_EQ(selection_count(&tab.t.annot_selection), 2);
  tab.click(0, 100, 150);
  EXPECT_EQ(selection_count(&tab.t.annot_selection), 1);
  EXPECT_TRUE(selection_contains(&tab.t.annot_selection, SEL_STROKE, 1));
  EXPECT_FALSE(tab.t.annots.annots_dirty);

  tab.click(0, 300, 300);
  EXPECT_EQ(selection_count(&tab.t.annot_selection), 0);
  tab.press(0, 20, 20, true);
  tab.drag_to(0, 200, 100);
  EXPECT_TRUE(tab.t.annot_selection.band_active);
  tab.release();
  EXPECT_EQ(selection_count(&tab.t.annot_selection), 1);
  EXPECT_TRUE(selection_contains(&tab.t.annot_selection, SEL_STROKE, 0));
}

TEST(AnnotGestures, DrawingToolsKeepOnlyRealFigures)
{
  AnnotTab tab;
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_PEN);
  tab.click(0, 100, 100);   // a press without movement leaves no stroke
  EXPECT_EQ(tab_stroke_count(&tab.t.annots), 0);
  tab.drag(0, 100, 100, 160, 130);
  ASSERT_EQ(tab_stroke_count(&tab.t.annots), 1);
  EXPECT_GE(tab.stroke(0)->point_count, 4);
  EXPECT_DOUBLE_EQ(tab.stroke(0)->width, 1.0);
  EXPECT_TRUE(tab.t.annots.annots_dirty);

  tab_set_annot_tool(&tab.t, ANNOT_TOOL_RECT);
  tab.drag(0, 200, 200, 201, 203);   // 1 x 3 points: kept
  tab.drag(0, 250, 250, 251, 251.9);   // 1 x 1.9 points: dropped
  ASSERT_EQ(tab_stroke_count(&tab.t.annots), 2);
  EXPECT_EQ(tab.stroke(1)->shape, SHAPE_RECT);

  // A press on an item selects it rather than drawing over it.
  tab.click(0, 130, 115);
  EXPECT_EQ(tab.t.annots.tool, ANNOT_TOOL_SELECT);
  EXPECT_TRUE(selection_contains(&tab.t.annot_selection, SEL_STROKE, 0));

  // A polygon needs three vertices, a polyline two; clicking the last vertex again ends them.
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_POLYGON);
  tab.click(0, 50, 300);
  tab.click(0, 100, 300);
  tab.click(0, 100, 300);
  EXPECT_FALSE(tab.t.annot_drawing.polygon_active);
  EXPECT_EQ(tab_stroke_count(&tab.t.annots), 2);
  tab.click(0, 50, 300);
  tab.click(0, 100, 300);
  tab.click(0, 100, 350);
  tab.click(0, 52, 302);   // the first vertex closes it
  EXPECT_FALSE(tab.t.annot_drawing.polygon_active);
  ASSERT_EQ(tab_stroke_count(&tab.t.annots), 3);
  EXPECT_EQ(tab.stroke(2)->point_count, 3);
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_POLYLINE);
  tab.click(0, 200, 400);
  tab.click(0, 300, 400);
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_PEN);   // changing the tool keeps it
  ASSERT_EQ(tab_stroke_count(&tab.t.annots), 4);
  EXPECT_EQ(tab.stroke(3)->shape, SHAPE_POLYLINE);

  // The highlighter draws translucent strokes of width 10 whatever the width setting.
  tab.t.annots.width_index = 9;
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_HIGHLIGHTER);
  tab.drag(0, 20, 450, 120, 450);
  EXPECT_TRUE(tab.stroke(4)->highlighter);
  EXPECT_DOUBLE_EQ(tab.stroke(4)->width, 10);
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_LINE);
  tab.drag(0, 20, 480, 120, 480);
  EXPECT_DOUBLE_EQ(tab.stroke(5)->width, 1.0);   // an index above 4 counts as 1.0 point
}

TEST(AnnotGestures, EraserDeletesItemsAtThePressAndMarkupsAlongTheDrag)
{
  AnnotTab tab;
  tab.add_stroke(0, SHAPE_LINE, { 50, 200, 350, 200 });
  tab.add_markup(0, MARKUP_HIGHLIGHT, { 50, 100, 350, 112 });
  tab.add_note(0, NOTE_STICKY, 300, 300, 318, 318);
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_ERASER);
  // Across the highlight and the stroke: the highlight loses what was
  // crossed, the stroke stays (strokes go only at the press).
  tab.press(0, 200, 60);
  tab.drag_to(0, 200, 106);
  tab.drag_to(0, 200, 250);
  tab.release();
  EXPECT_EQ(tab_stroke_count(&tab.t.annots), 1);
  ASSERT_EQ(tab_markup_count(&tab.t.annots), 1);
  EXPECT_EQ(tab.markup(0)->rect_count, 2);
  EXPECT_EQ(undo_depth(&tab.t.annots), 1);   // one step for the gesture
  tab.click(0, 100, 201);
  EXPECT_EQ(tab_stroke_count(&tab.t.annots), 0);
  tab.click(0, 310, 310);
  EXPECT_EQ(tab_note_count(&tab.t.annots), 0);
  EXPECT_EQ(undo_depth(&tab.t.annots), 3);
}

// In every view rotation a figure lands on the page points under the pointer
// and is drawn where it was drawn.
TEST(AnnotGestures, FiguresLandAndShowUnderThePointer)
{
  for (int rotation = 0; rotation < 4; rotation++) {
    SCOPED_TRACE(rotation);
    AnnotTab tab({ { 300, 400 } }, 1.0, rotation);
    tab_set_annot_tool(&tab.t, ANNOT_TOOL_RECT);
    tab.t.annots.width_index = 4;
    tab.drag(0, 50, 60, 120, 150);
    ASSERT_EQ(tab_stroke_count(&tab.t.annots), 1);
    std::vector<double> points(tab.stroke(0)->points, tab.stroke(0)->points + 4);
    EXPECT_EQ(points, std::vector<double>({ 50, 60, 120, 150 }));

    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (int)tab.t.layout.layout_width,
                                                          (int)tab.t.layout.layout_height);
    cairo_t *cr = cairo_create(surface);
    page_canvas_draw(cr, (int)tab.t.layout.layout_width, (int)tab.t.layout.layout_height, &tab.t);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    auto pixel = [&](double x, double y) {
      double vx, vy;
      tab.view(0, x, y, &vx, &vy);
      const guint8 *p = cairo_image_surface_get_data(surface) + (int)vy * cairo_image_surface_get_stride(surface) +
                        (int)vx * 4;
      return std::vector<int>({ p[2], p[1], p[0] });
    };
    EXPECT_EQ(pixel(50, 100), std::vector<int>({ 255, 235, 51 }));    // the left edge, in the pen's yellow
    EXPECT_EQ(pixel(85, 100), std::vector<int>({ 225, 225, 225 }));   // inside: the page without pixels
    cairo_surface_destroy(surface);
  }
}

// Each kind of edit is undone in one step and redone.
TEST(AnnotUndo, EveryEditRoundTrips)
{
  struct Case {
    const char *name;
    std::function<void(AnnotTab &)> setup, edit;
  };
  auto with_items = [](AnnotTab &tab) {
    tab.add_stroke(0, SHAPE_RECT, { 100, 100, 200, 150 });
    tab.add_note(0, NOTE_FREETEXT, 100, 300, 280, 360);
    tab.add_markup(0, MARKUP_HIGHLIGHT, { 50, 400, 150, 412 });
  };
  auto select_rect = [&](AnnotTab &tab) {
    with_items(tab);
    tab_set_annot_tool(&tab.t, ANNOT_TOOL_SELECT);
    selection_set_single(&tab.t, SEL_STROKE, 0);
  };
  Case cases[] = {
    { "create", [](AnnotTab &tab) { tab_set_annot_tool(&tab.t, ANNOT_TOOL_ELLIPSE); },
      [](AnnotTab &tab) { tab.drag(0, 50, 50, 120, 90); } },
    { "erase", [&](AnnotTab &tab) { with_items(tab); tab_set_annot_tool(&tab.t, ANNOT_TOOL_ERASER); },
      [](AnnotTab &tab) { tab.click(0, 150, 100); } },
    { "move", select_rect, [](AnnotTab &tab) { tab.drag(0, 125, 100, 145, 130); } },
    { "resize", [&](AnnotTab &tab) {
        with_items(tab);
        tab_set_annot_tool(&tab.t, ANNOT_TOOL_SELECT);
        selection_set_single(&tab.t, SEL_NOTE, 0);
      },
      [](AnnotTab &tab) { tab.drag(0, 100, 300, 60, 280); } },
    { "rotate", select_rect, [](AnnotTab &tab) { tab.drag(0, 150, 76, 230, 125, 10); } },
    { "markup", with_items, [](AnnotTab &tab) {
        tab.select_text(0, { 20, 200, 90, 212, 20, 216, 60, 228 });
        markup_toggle_on_selection(&tab.t, MARKUP_SQUIGGLY);
      } },
    { "kind", with_items, [](AnnotTab &tab) { markup_set_kind(&tab.t, 0, MARKUP_STRIKEOUT); } },
    { "paste", select_rect, [](AnnotTab &tab) {
        annot_copy_selection(&tab.t);
        annot_paste_at(&tab.t, tab.app.clipboard.annot_clip, tab.app.clipboard.annot_clip_count, 0, 10, 20);
      } },
    { "duplicate", select_rect, [](AnnotTab &tab) { annot_duplicate_selection(&tab.t); } },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnnotTab tab;
    c.setup(tab);
    std::string before = tab.describe();
    c.edit(tab);
    std::string after = tab.describe();
    EXPECT_NE(before, after);
    EXPECT_EQ(undo_depth(&tab.t.annots), 1);
    EXPECT_TRUE(annot_undo(&tab.t));
    EXPECT_EQ(tab.describe(), before);
    EXPECT_FALSE(annot_undo(&tab.t));
    EXPECT_TRUE(annot_redo(&tab.t));
    EXPECT_EQ(tab.describe(), after);
    EXPECT_FALSE(annot_redo(&tab.t));
  }
}

TEST(AnnotUndo, StacksHoldFiftyStepsAndNewEditsDropRedo)
{
  AnnotTab tab;
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_LINE);
  for (int i = 0; i < 60; i++)
    tab.drag(0, 10, 5 + i * 8, 200, 5 + i * 8, 1);
  EXPECT_EQ(tab_stroke_count(&tab.t.annots), 60);
  EXPECT_EQ(undo_depth(&tab.t.annots), UNDO_LIMIT);
  int undone = 0;
  while (annot_undo(&tab.t))
    undone++;
  EXPECT_EQ(undone, 50);
  EXPECT_EQ(tab_stroke_count(&tab.t.annots), 10);
  EXPECT_EQ(redo_depth(&tab.t.annots), 50);
  EXPECT_TRUE(annot_redo(&tab.t));
  EXPECT_EQ(undo_depth(&tab.t.annots) + redo_depth(&tab.t.annots), 50);
  tab.drag(0, 300, 10, 390, 10, 1);
  EXPECT_EQ(redo_depth(&tab.t.annots), 0);

  // Undo while a polygon is drawn drops the polygon and nothing else.
  int depth = undo_depth(&tab.t.annots);
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_POLYGON);
  tab.click(0, 300, 300);
  tab.click(0, 350, 300);
  int strokes = tab_stroke_count(&tab.t.annots);
  EXPECT_TRUE(annot_undo(&tab.t));
  EXPECT_FALSE(tab.t.annot_drawing.polygon_active);
  EXPECT_EQ(tab_stroke_count(&tab.t.annots), strokes - 1);
  EXPECT_EQ(undo_depth(&tab.t.annots), depth + 1);
}

// A rotation drag of many pointer updates is one step back to where it started.
TEST(AnnotUndo, RotationDragIsOneStep)
{
  AnnotTab tab;
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_SELECT);
  tab.add_note(0, NOTE_FREETEXT, 100, 100, 280, 160);
  selection_set_single(&tab.t, SEL_NOTE, 0);
  tab.drag(0, 190, 76, 260, 130, 25);
  EXPECT_GT(fabs(tab.note(0)->angle), 0.5);
  EXPECT_EQ(undo_depth(&tab.t.annots), 1);
  annot_undo(&tab.t);
  EXPECT_EQ(tab.note(0)->angle, 0);
}

TEST(AnnotFileItems, EditsHideTheFilesVersionAndUndoRedrawsWhenThatChanges)
{
  AnnotTab tab({ { 300, 400 }, { 300, 400 } });
  for (int page : { 0, 0, 1 }) {
    InkStroke *s = tab.add_stroke(page, SHAPE_FREEHAND, { 10, 10, 50, 50 });
    s->from_document = 1;
    s->object_number = 7;
  }
  tab.add_stroke(0, SHAPE_LINE, { 100, 200, 200, 200 });
  int32_t count;
  EXPECT_EQ(tab_hidden_annotation_ids(&tab.t.annots, &count), nullptr);
  EXPECT_EQ(count, 0);

  auto all_current = [&] {
    for (int i = 0; i < 2; i++)
      if (tab.p(i).surface_generation != tab.t.render.render_generation)
        return false;
    return true;
  };
  auto settle = [&] {
    for (int i = 0; i < 2; i++) {
      tab.p(i).surface_generation = tab.t.render.render_generation;
      tab.p(i).render_pending = 0;
    }
  };
  // Undoing a change of a new item redraws nothing.
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_SELECT);
  settle();
  tab.drag(0, 150, 200, 150, 250);
  annot_undo(&tab.t);
  EXPECT_TRUE(all_current());

  // Moving a file stroke hides the file's version: its page renders again, the render says so.
  tab.drag(0, 30, 30, 40, 60);
  EXPECT_TRUE(tab.stroke(0)->modified);
  int32_t *hidden = tab_hidden_annotation_ids(&tab.t.annots, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(hidden[0], 7);
  g_free(hidden);
  WorkerRequest *req = (WorkerRequest *)g_async_queue_try_pop(tab.app.request_queue);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->type, REQ_RENDER);
  ASSERT_EQ(req->hidden_annot_count, 1);
  EXPECT_EQ(req->hidden_annots[0], 7);
  worker_request_free(req);
  settle();
  annot_undo(&tab.t);
  EXPECT_FALSE(all_current());

  // Erasing one stroke of the three-stroke annotation takes all three, once.
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_ERASER);
  tab.click(0, 30, 30);
  EXPECT_EQ(tab_stroke_count(&tab.t.annots), 1);
  EXPECT_EQ(tab.describe().find("D7\ndirty 1") != std::string::npos, true);

  // A copy of a file annotation is a new one.
  annot_undo(&tab.t);
  selection_set_single(&tab.t, SEL_STROKE, 0);
  annot_copy_selection(&tab.t);
  EXPECT_EQ(tab.app.clipboard.annot_clip[0].stroke->from_document, 0);
  EXPECT_EQ(tab.app.clipboard.annot_clip[0].stroke->object_number, 0);
}

TEST(AnnotClipboard, PasteAndDuplicatePlaceCopiesOnThePage)
{
  AnnotTab tab({ { 300, 400 }, { 300, 400 } });
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_SELECT);
  tab.add_stroke(0, SHAPE_RECT, { 250, 10, 295, 30 });
  tab.add_note(0, NOTE_STICKY, 200, 40, 218, 58);
  selection_set_single(&tab.t, SEL_STROKE, 0);
  selection_add(&tab.t, SEL_NOTE, 0);
  // At the right edge the copy goes 12 points left, and down.
  ASSERT_TRUE(annot_duplicate_selection(&tab.t));
  EXPECT_NEAR(tab.stroke(1)->points[0], 238, 1e-4);
  EXPECT_NEAR(tab.stroke(1)->points[1], 22, 1e-4);
  EXPECT_NEAR(tab.note(1)->box[0], 188, 1e-4);
  EXPECT_EQ(selection_count(&tab.t.annot_selection), 2);
  EXPECT_TRUE(selection_contains(&tab.t.annot_selection, SEL_NOTE, 1));

  // Pasting puts the group's corner at the point, on the page asked for.
  annot_copy_selection(&tab.t);
  EXPECT_EQ(tab.app.clipboard.annot_clip_count, 2);
  annot_paste_at(&tab.t, tab.app.clipboard.annot_clip, tab.app.clipboard.annot_clip_count, 1, 5, 6);
  EXPECT_EQ(tab.stroke(2)->page, 1);
  EXPECT_NEAR(tab.note(2)->box[0], 5, 1e-4);
  EXPECT_NEAR(tab.stroke(2)->points[1], 6, 1e-4);
  EXPECT_EQ(tab.app.clipboard.annot_clip_count, 2);   // pasting leaves the clipboard as it was

  // Centred on the middle of the view (the top edge of page 0 without a
  // viewport), and kept on the page.
  ASSERT_TRUE(annot_paste_center(&tab.t));
  EXPECT_EQ(tab.note(3)->page, 0);
  EXPECT_NEAR(tab.note(3)->box[0], 150 - 95.0 / 2, 1e-4);
  EXPECT_NEAR(tab.stroke(3)->points[1], 0, 1e-4);
}

TEST(AnnotGestures, NotesArePlacedSelectedWithTheSelectTool)
{
  AnnotTab tab;
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_FREETEXT);
  tab.click(0, 40, 50);
  ASSERT_EQ(tab_note_count(&tab.t.annots), 1);
  EXPECT_EQ(tab.note(0)->kind, NOTE_FREETEXT);
  EXPECT_NEAR(tab.note(0)->box[2], 220, 1e-4);
  EXPECT_NEAR(tab.note(0)->box[3], 110, 1e-4);
  EXPECT_STREQ(tab.note(0)->contents, "");
  EXPECT_EQ(tab.t.annots.tool, ANNOT_TOOL_SELECT);
  EXPECT_TRUE(selection_contains(&tab.t.annot_selection, SEL_NOTE, 0));
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_NOTE);
  tab.click(0, 300, 300);
  EXPECT_NEAR(tab.note(1)->box[2], 318, 1e-4);
  EXPECT_EQ(undo_depth(&tab.t.annots), 2);
  // A sticky note gets a frame but no handles, so it never turns.
  EXPECT_FALSE(selection_rotatable(&tab.t));
  selection_set_single(&tab.t, SEL_NOTE, 0);
  EXPECT_TRUE(selection_rotatable(&tab.t));

  // After a save the lists start again from the file.
  edit_lists_after_save(&tab.t);
  EXPECT_EQ(tab.describe(), "dirty 0");
  EXPECT_EQ(undo_depth(&tab.t.annots), 0);
  EXPECT_EQ(selection_count(&tab.t.annot_selection), 0);
}

TEST(TextMarkup, ToggleMergesCutsAndRemoves)
{
  const double yellow[3] = { 1, 0.92, 0.2 };
  auto rects = [](MarkupItem *m) { return std::vector<double>(m->rects, m->rects + 4 * m->rect_count); };
  {
    SCOPED_TRACE("inside a highlight: only the selected text loses it");
    AnnotTab tab;
    tab.add_markup(0, MARKUP_HIGHLIGHT, { 50, 100, 300, 112 }, 7.0);
    tab.select_text(0, { 100, 100, 150, 112 });
    markup_toggle_on_selection(&tab.t, MARKUP_HIGHLIGHT);
    ASSERT_EQ(tab_markup_count(&tab.t.annots), 1);
    EXPECT_EQ(rects(tab.markup(0)), std::vector<double>({ 50, 100, 100, 112, 150, 100, 300, 112 }));
  }
  {
    SCOPED_TRACE("a point after the end of a highlight: one markup");
    AnnotTab tab;
    tab.add_markup(0, MARKUP_HIGHLIGHT, { 50, 100, 100, 112 });
    tab.select_text(0, { 101, 100, 150, 112 });
    markup_toggle_on_selection(&tab.t, MARKUP_HIGHLIGHT);
    ASSERT_EQ(tab_markup_count(&tab.t.annots), 1);
    EXPECT_EQ(rects(tab.markup(0)), std::vector<double>({ 101, 100, 150, 112, 50, 100, 100, 112 }));
  }
  {
    SCOPED_TRACE("another colour cuts the highlight under it, not the underline");
    AnnotTab tab;
    tab.add_markup(0, MARKUP_HIGHLIGHT, { 50, 100, 200, 112 });
    tab.add_markup(0, MARKUP_UNDERLINE, { 50, 100, 200, 112 });
    tab.t.annots.pen_color[0] = 0.2;
    tab.select_text(0, { 100, 100, 150, 112 });
    markup_toggle_on_selection(&tab.t, MARKUP_HIGHLIGHT);
    ASSERT_EQ(tab_markup_count(&tab.t.annots), 3);
    EXPECT_EQ(rects(tab.markup(0)), std::vector<double>({ 50, 100, 100, 112, 150, 100, 200, 112 }));
    EXPECT_EQ(rects(tab.markup(1)), std::vector<double>({ 50, 100, 200, 112 }));
    EXPECT_EQ(rects(tab.markup(2)), std::vector<double>({ 100, 100, 150, 112 }));
    EXPECT_FALSE(markup_matches_style(tab.markup(0), MARKUP_HIGHLIGHT, tab.t.annots.pen_color, 1.0));
  }
  {
    SCOPED_TRACE("an underline of another width does not match and gives way");
    AnnotTab tab;
    tab.add_markup(0, MARKUP_UNDERLINE, { 50, 100, 200, 112 }, 1.0);
    EXPECT_TRUE(markup_matches_style(tab.markup(0), MARKUP_UNDERLINE, yellow, 1.0));
    EXPECT_FALSE(markup_matches_style(tab.markup(0), MARKUP_UNDERLINE, yellow, 2.5));
    tab.t.annots.width_index = 3;
    tab.select_text(0, { 100, 100, 150, 112 });
    markup_toggle_on_selection(&tab.t, MARKUP_UNDERLINE);
    ASSERT_EQ(tab_markup_count(&tab.t.annots), 2);
    EXPECT_EQ(rects(tab.markup(0)), std::vector<double>({ 50, 100, 100, 112, 150, 100, 200, 112 }));
    EXPECT_DOUBLE_EQ(tab.markup(1)->width, 2.5);
  }
  {
    SCOPED_TRACE("less than half a line's height of overlap leaves the line alone");
    AnnotTab tab;
    tab.add_markup(0, MARKUP_HIGHLIGHT, { 50, 100, 200, 112 });
    tab.select_text(0, { 100, 107, 150, 119 });
    markup_toggle_on_selection(&tab.t, MARKUP_HIGHLIGHT);
    ASSERT_EQ(tab_markup_count(&tab.t.annots), 2);
    EXPECT_EQ(rects(tab.markup(0)), std::vector<double>({ 50, 100, 200, 112 }));
  }
}

TEST(TextMarkup, ClearingDropsSliversAndRecordsDeletedFileMarkups)
{
  AnnotTab tab;
  MarkupItem *m = tab.add_markup(0, MARKUP_UNDERLINE, { 100, 100, 150.5, 112 });
  m->from_document = 1;
  m->object_number = 42;
  tab.add_markup(0, MARKUP_HIGHLIGHT, { 10, 300, 90, 312 });
  tab.select_text(0, { 99, 100, 150, 112 });
  EXPECT_EQ(markups_under(&tab.t, 0, 0, 0, NULL), 1);
  EXPECT_EQ(markup_clear_formatting(&tab.t, 0, 0, 0), 1);
  EXPECT_EQ(tab_markup_count(&tab.t.annots), 1);
  EXPECT_NE(tab.describe().find("D42"), std::string::npos);

  // Without a text selection, the markups at the point go.
  tab.t.text_selection.sel_page = -1;
  EXPECT_EQ(markup_clear_formatting(&tab.t, 0, 50, 305), 1);
  EXPECT_EQ(tab_markup_count(&tab.t.annots), 0);
  EXPECT_EQ(undo_depth(&tab.t.annots), 2);

  gboolean changed;
  const double a[] = { 0, 0, 100, 10 }, b[] = { 20, 0, 30, 10, 99.5, 0, 200, 10 };
  std::vector<double> left = markup_rects_subtract(a, 1, b, 2, 0.5, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(left, std::vector<double>({ 0, 0, 20, 10, 30, 0, 99.5, 10 }));
}

}  // namespace
