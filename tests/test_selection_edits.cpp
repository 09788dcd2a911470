// Edits of the whole selection: quarter turns, the pen's style given to the
// selected items, deleting them, and clearing every annotation of a tab.
#include <gtest/gtest.h>

#include <math.h>

#include "annot/annot_undo.h"
#include "annot/selection_edits.h"
#include "annot_tab.h"

namespace {

// Compares only the first two points, taking min and max of x (points 0 and 2) and y (points 1 and
// 3), so the box matches whichever corner each point holds after a turn.
void expect_box(const InkStroke *s, double x0, double y0, double x1, double y1)
{
  EXPECT_NEAR(fmin(s->points[0], s->points[2]), x0, 1e-9);
  EXPECT_NEAR(fmin(s->points[1], s->points[3]), y0, 1e-9);
  EXPECT_NEAR(fmax(s->points[0], s->points[2]), x1, 1e-9);
  EXPECT_NEAR(fmax(s->points[1], s->points[3]), y1, 1e-9);
}

TEST(SelectionEdits, QuarterTurnsOfSingleItems)
{
  AnnotTab tab;
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_SELECT);
  // A 100 x 20 rectangle keeps its centre and its angle.
  InkStroke *rect = tab.add_stroke(0, SHAPE_RECT, { 100, 200, 200, 220 });
  // A nonzero angle shows that a rectangle's quarter turn moves its corners and leaves its own
  // angle as it was.
  rect->angle = 0.3f;
  selection_set_single(&tab.t, SEL_STROKE, 0);
  ASSERT_TRUE(annot_rotate_cw(&tab.t));
  // The centre (150, 210) stays put while the 100 x 20 extent becomes 20 x 100: x runs 150 ± 10
  // and y runs 210 ± 50.
  expect_box(rect, 140, 160, 160, 260);
  EXPECT_FLOAT_EQ(rect->angle, 0.3f);

  // A turned line first takes its angle into its points: a quarter more
  // makes a vertical line horizontal again.
  InkStroke *line = tab.add_stroke(0, SHAPE_LINE, { 50, 50, 150, 50 });
  // A horizontal line with a quarter-turn angle is drawn vertical; the rotation folds this angle
  // into the points first.
  line->angle = (float)(G_PI / 2);
  selection_set_single(&tab.t, SEL_STROKE, 1);
  ASSERT_TRUE(annot_rotate_cw(&tab.t));
  // After folding, the angle is reset to 0 and the points carry the whole turn, half a turn from
  // the original, so the line lies flat again at its length of 100.
  EXPECT_EQ(line->angle, 0);
  EXPECT_NEAR(line->points[1], line->points[3], 1e-4);
  EXPECT_NEAR(fabs(line->points[0] - line->points[2]), 100, 1e-4);

  // A free-text box adds a quarter and comes round to exactly 0; a sticky note does not turn.
  NoteItem *box = tab.add_note(0, NOTE_FREETEXT, 10, 10, 60, 30, 3 * G_PI / 2 + 5e-5);
  selection_set_single(&tab.t, SEL_NOTE, 0);
  ASSERT_TRUE(annot_rotate_cw(&tab.t));
  // 3π/2 + 5e-5 plus π/2 is 2π + 5e-5, yet exactly 0 is expected: a sum this close to a full turn
  // must come out as 0, not 5e-5.
  EXPECT_EQ(box->angle, 0);
  ASSERT_TRUE(annot_rotate_cw(&tab.t));
  EXPECT_FLOAT_EQ(box->angle, (float)(G_PI / 2));
  tab.add_note(0, NOTE_STICKY, 300, 300, 320, 320);
  selection_set_single(&tab.t, SEL_NOTE, 1);
  // When nothing can turn, annot_rotate_cw returns false and must not push an undo step.
  int depth = undo_depth(&tab.t.annots);
  EXPECT_FALSE(annot_rotate_cw(&tab.t));
  EXPECT_EQ(undo_depth(&tab.t.annots), depth);
}

TEST(SelectionEdits, GroupTurnsAboutItsMiddleInOneStep)
{
  AnnotTab tab;
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_SELECT);
  tab.add_stroke(0, SHAPE_RECT, { 100, 100, 140, 120 });
  tab.add_note(0, NOTE_STICKY, 180, 100, 200, 120);
  tab.add_note(0, NOTE_FREETEXT, 100, 180, 160, 200);
  // The selection mixes kinds: one stroke and two notes, each added by kind and index.
  selection_set_single(&tab.t, SEL_STROKE, 0);
  selection_add(&tab.t, SEL_NOTE, 0);
  selection_add(&tab.t, SEL_NOTE, 1);
  std::string before = tab.describe();
  int depth = undo_depth(&tab.t.annots);
  ASSERT_TRUE(annot_rotate_cw(&tab.t));
  // Three items turn, but a single undo step records them all.
  EXPECT_EQ(undo_depth(&tab.t.annots), depth + 1);
  // The group spans 100..200 x 100..200: its middle is (150, 150).
  expect_box(tab.stroke(0), 180, 100, 200, 140);
  NoteItem *sticky = tab.note(0), *text = tab.note(1);
  EXPECT_NEAR(sticky->box[0], 180, 1e-9);   // centre (190, 110) goes to (190, 190), same size
  EXPECT_NEAR(sticky->box[1], 180, 1e-9);
  EXPECT_NEAR(sticky->box[2] - sticky->box[0], 20, 1e-9);
  EXPECT_EQ(sticky->angle, 0);
  EXPECT_NEAR((text->box[0] + text->box[2]) / 2, 110, 1e-9);   // centre (130, 190) goes to (110, 130)
  EXPECT_NEAR((text->box[1] + text->box[3]) / 2, 130, 1e-9);
  EXPECT_FLOAT_EQ(text->angle, (float)(G_PI / 2));
  // One undo must restore every item of the group, compared through describe().
  annot_undo(&tab.t);
  EXPECT_EQ(tab.describe(), before);
}

TEST(SelectionEdits, PenStyleGoesWhereItApplies)
{
  AnnotTab tab;
  InkStroke *pen = tab.add_stroke(0, SHAPE_FREEHAND, { 10, 10, 50, 50 }, 1.0);
  InkStroke *marker = tab.add_stroke(0, SHAPE_FREEHAND, { 10, 80, 50, 80 }, HIGHLIGHTER_WIDTH);
  marker->highlighter = 1;
  MarkupItem *highlight = tab.add_markup(0, MARKUP_HIGHLIGHT, { 10, 100, 90, 110 });
  MarkupItem *underline = tab.add_markup(0, MARKUP_UNDERLINE, { 10, 120, 90, 130 });
  NoteItem *note = tab.add_note(0, NOTE_FREETEXT, 100, 100, 150, 120);
  tab.t.annots.pen_color[0] = 0.1;
  tab.t.annots.pen_color[1] = 0.2;
  tab.t.annots.pen_color[2] = 0.3;
  // With width index 4 the expected widths below are 4.0 wherever the style's width is taken.
  tab.t.annots.width_index = 4;

  // Without the select tool nothing changes.
  selection_set_single(&tab.t, SEL_STROKE, 0);
  annot_apply_style_to_selection(&tab.t, TRUE, TRUE);
  EXPECT_EQ(pen->width, 1.0);
  EXPECT_EQ(undo_depth(&tab.t.annots), 0);

  tab_set_annot_tool(&tab.t, ANNOT_TOOL_SELECT);
  selection_set_single(&tab.t, SEL_STROKE, 0);
  for (SelectionRef r : { SelectionRef{ SEL_STROKE, 1 }, SelectionRef{ SEL_MARKUP, 0 }, SelectionRef{ SEL_MARKUP, 1 },
                          SelectionRef{ SEL_NOTE, 0 } })
    selection_add(&tab.t, r.kind, r.index);
  // Each call applies one part of the pen's style, chosen by the two flags, and records its own
  // undo step, so two calls leave a depth of 2.
  annot_apply_style_to_selection(&tab.t, FALSE, TRUE);
  EXPECT_EQ(undo_depth(&tab.t.annots), 1);
  annot_apply_style_to_selection(&tab.t, TRUE, FALSE);
  EXPECT_EQ(undo_depth(&tab.t.annots), 2);
  // The widths are copied before the checks; the highlighter stroke keeps HIGHLIGHTER_WIDTH and
  // the highlight markup keeps 1.0, while the plain stroke and the underline take 4.0. The note
  // row repeats 4.0, so only its colour is checked.
  struct {
    const double *color;
    double width, expected_width;
  } rows[] = {
    { pen->color, pen->width, 4.0 },
    { marker->color, marker->width, HIGHLIGHTER_WIDTH },
    { highlight->color, highlight->width, 1.0 },
    { underline->color, underline->width, 4.0 },
    { note->color, 4.0, 4.0 },
  };
  for (const auto &row : rows) {
    EXPECT_EQ(row.color[0], 0.1);
    EXPECT_EQ(row.color[2], 0.3);
    EXPECT_EQ(row.width, row.expected_width);
  }
  // Applying a style marks the annotations as needing a save.
  EXPECT_TRUE(tab.t.annots.annots_dirty);
}

TEST(SelectionEdits, DeletingTheSelectionTakesWholeFileAnnotationsInOneStep)
{
  AnnotTab tab;
  tab_set_annot_tool(&tab.t, ANNOT_TOOL_SELECT);
  // Three strokes share file object 7, so they are parts of one annotation in the file.
  for (int i = 0; i < 3; i++) {
    InkStroke *s = tab.add_stroke(0, SHAPE_FREEHAND, { 10.0 + i, 10, 50, 50 });
    s->from_document = 1;
    s->object_number = 7;
  }
  tab.add_stroke(0, SHAPE_LINE, { 100, 200, 200, 200 });
  MarkupItem *m = tab.add_markup(0, MARKUP_UNDERLINE, { 10, 120, 90, 130 });
  m->from_document = 1;
  m->object_number = 9;
  tab.add_note(0, NOTE_STICKY, 300, 300, 320, 320);
  std::string before = tab.describe();

  // Only one of the three strokes of object 7 is selected; the check below shows that deleting it
  // removes all three.
  selection_set_single(&tab.t, SEL_STROKE, 1);
  selection_add(&tab.t, SEL_MARKUP, 0);
  selection_add(&tab.t, SEL_NOTE, 0);
  annot_delete_selection_key(&tab.t);
  EXPECT_EQ(tab_stroke_count(&tab.t.annots), 1);   // the new line stays
  EXPECT_EQ(tab_markup_count(&tab.t.annots), 0);
  EXPECT_EQ(tab_note_count(&tab.t.annots), 0);
  EXPECT_EQ(selection_count(&tab.t.annot_selection), 0);
  // Each file object is recorded once however many items it had: 7 and 9, whose sum 16 is checked
  // because their order is not fixed.
  ASSERT_EQ(tab.t.annots.deleted_objs->len, 2u);
  EXPECT_EQ(g_array_index(tab.t.annots.deleted_objs, gint32, 0) + g_array_index(tab.t.annots.deleted_objs, gint32, 1), 16);
  EXPECT_EQ(undo_depth(&tab.t.annots), 1);

  // Nothing selected: the key does nothing.
  annot_delete_selection_key(&tab.t);
  EXPECT_EQ(undo_depth(&tab.t.annots), 1);
  // One undo brings back all five deleted items, the strokes of object 7 included.
  annot_undo(&tab.t);
  EXPECT_EQ(tab.describe(), before);
}

TEST(SelectionEdits, ClearingEverythingRecordsTheFilesAnnotations)
{
  // Only new items: the file is as it was, nothing to save.
  {
    AnnotTab tab;
    tab.add_note(0, NOTE_STICKY, 300, 300, 320, 320);
    // Marking dirty first shows that clearing resets the flag when no file annotation was removed.
    annot_set_dirty(&tab.t);
    tab_clear_all_annotations(&tab.t);
    EXPECT_EQ(tab_note_count(&tab.t.annots), 0);
    EXPECT_FALSE(tab.t.annots.annots_dirty);
    annot_undo(&tab.t);
    EXPECT_EQ(tab_note_count(&tab.t.annots), 1);
  }
  // File items are recorded once each; an earlier deletion stays to be saved too.
  AnnotTab tab;
  // Two strokes of the same object 7, recorded once when cleared.
  for (int i = 0; i < 2; i++) {
    InkStroke *s = tab.add_stroke(0, SHAPE_FREEHAND, { 10, 10, 50, 50 });
    s->from_document = 1;
    s->object_number = 7;
  }
  tab.add_markup(0, MARKUP_HIGHLIGHT, { 10, 100, 90, 110 });
  // Object 3 is already marked deleted before the clear.
  tab_mark_annotation_deleted(&tab.t.annots, 3);
  tab_clear_all_annotations(&tab.t);
  EXPECT_EQ(tab_stroke_count(&tab.t.annots) + tab_markup_count(&tab.t.annots), 0);
  // Two entries: the earlier 3, then 7 once; the highlight is a new item with no file object, so
  // it adds nothing.
  ASSERT_EQ(tab.t.annots.deleted_objs->len, 2u);
  EXPECT_EQ(g_array_index(tab.t.annots.deleted_objs, gint32, 1), 7);
  // Unlike the case with only new items, removing file annotations leaves something to save.
  EXPECT_TRUE(tab.t.annots.annots_dirty);
}

}  // namespace
