/*
 * Turns pointer presses, drags and releases on the canvas into annotation edits for the current
 * tool. A press enters through annot_drag_begin, which maps the canvas point into the page under
 * it and dispatches by tool. Drags arrive as offsets from that press and either erase along the
 * path, move a selection, or grow the last stroke, and the release then commits or discards.
 * Gesture state lives in tab->annot_drawing: drawing marks a stroke being dragged, polygon_active
 * marks a polygon taking vertices over several presses, and swallow_release marks a gesture whose
 * release must not commit. A stroke in progress is the last entry of the stroke list.
 */
#include "annot/annot_gestures.h"

#include <math.h>

#include <vector>

#include "annot/annot_geometry.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "annot/note_popup.h"
#include "annot/select_tool.h"
#include "annot/text_markup.h"
#include "app/tabs/doc_tab.h"
#include "app/window/tool_modes.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"
#include "worker/doc_kind.h"

#define NEW_STROKE_CAPACITY 32
// The smallest move, in page units on either axis, that adds a freehand point.
#define FREEHAND_STEP 0.5
// Shapes whose two corners differ by less than this on both axes are dropped at release.
#define MIN_SHAPE_EXTENT 2.0
// Closing tolerance in screen pixels; it is divided by the zoom to get page units.
#define POLYGON_CLOSE_PIXELS 8.0
// Half the side of each eraser square in screen pixels, likewise divided by the zoom.
#define ERASER_PIXELS 6.0
#define ERASER_LINE_THRESHOLD 0.05
// Sizes of a new sticky note and of a new free-text box, in page units.
#define STICKY_SIZE 18.0
#define FREETEXT_WIDTH 180.0
#define FREETEXT_HEIGHT 60.0

// Returns NULL when the list is empty, since tab_stroke rejects index -1.
static InkStroke *last_stroke(TabAnnotEdits *annots)
{
  return tab_stroke(annots, tab_stroke_count(annots) - 1);
}

// Points are interleaved x,y pairs, and point_capacity counts points, so the buffer holds twice as
// many doubles. Growth doubles the capacity with 32 as the floor: 0 becomes 32, and a full 32
// becomes 64.
static void stroke_append(InkStroke *s, double x, double y)
{
  if (s->point_count >= s->point_capacity) {
    s->point_capacity = MAX(s->point_capacity * 2, NEW_STROKE_CAPACITY);
    s->points = g_renew(double, s->points, 2 * s->point_capacity);
  }
  s->points[2 * s->point_count] = x;
  s->points[2 * s->point_count + 1] = y;
  s->point_count++;
}

// The index is taken before the stroke is freed, and selection_remove_shift then keeps the
// selection in step with the removal.
static void remove_last_stroke(DocTab *tab)
{
  int index = tab_stroke_count(&tab->annots) - 1;
  ink_strokes_free(last_stroke(&tab->annots), 1);
  g_ptr_array_remove_index(tab->annots.strokes, index);
  selection_remove_shift(tab, SEL_STROKE, index);
}

// Also copies the item's colour and width into the pen; the tool mode is only switched when the
// app has a main window.
static void enter_select_tool(DocTab *tab, SelectionRef item)
{
  selection_set_single(tab, item.kind, item.index);
  tab->annots.tool = ANNOT_TOOL_SELECT;
  tab_sync_style_from_selection(tab);
  if (tab->doc.app && tab->doc.app->window.main_window)
    tool_mode_enter(tab->doc.app, TOOL_MODE_ANNOTATE);
  tab_canvas_redraw(&tab->widgets);
}

/* ---- the other tools at the press ---- */

static void erase_press(DocTab *tab, int page, double px, double py)
{
  // Every erase gesture starts from fresh state. swallow_release is set only on a page, so the
  // following drags erase along the path and the release commits nothing.
  tab->annot_drawing.erase_page = page;
  tab->annot_drawing.drawing = 0;
  tab->annot_drawing.erase_undo_taken = 0;
  tab->annot_drawing.swallow_release = page >= 0;
  tab->annot_drawing.erase_last_x = px;
  tab->annot_drawing.erase_last_y = py;
  if (page < 0)
    return;
  // One press removes at most one target, tried in order: the nearest stroke, then markups under
  // the point, then a note. Strokes and notes each take an undo step here, while markups go
  // through eraser_erase_markups with the gesture's erase_undo_taken flag.
  int stroke = nearest_stroke(&tab->annots, page, px, py);
  if (stroke >= 0) {
    undo_push(tab);
    annot_delete_stroke(tab, stroke);
  } else if (eraser_erase_markups(tab, page, px, py, px, py) == 0) {
    int note = note_at(&tab->annots, page, px, py);
    if (note >= 0) {
      undo_push(tab);
      annot_delete_note(tab, note);
    }
  }
  tab_canvas_redraw(&tab->widgets);
}

static void place_note(DocTab *tab, int page, double px, double py)
{
  if (page < 0)
    return;
  // An open popup keeps its text first, so that the note's own step is the last.
  freetext_editor_commit(tab, TRUE);
  // The undo step is taken before the note exists, so undoing it removes the note; that step is
  // also handed to the popup.
  undo_push(tab);
  const EditSnapshot *made = undo_last_step(&tab->annots);
  NoteItem *note = g_new0(NoteItem, 1);
  note->page = page;
  // Example: a free-text press at (100, 200) gives the box (100, 200, 280, 260), and a sticky-note
  // press there gives (100, 200, 118, 218).
  note->kind = tab->annots.tool == ANNOT_TOOL_NOTE ? NOTE_STICKY : NOTE_FREETEXT;
  double w = note->kind == NOTE_STICKY ? STICKY_SIZE : FREETEXT_WIDTH;
  double h = note->kind == NOTE_STICKY ? STICKY_SIZE : FREETEXT_HEIGHT;
  note->box[0] = px;
  note->box[1] = py;
  note->box[2] = px + w;
  note->box[3] = py + h;
  for (int i = 0; i < 3; i++)
    note->color[i] = tab->annots.pen_color[i];
  note->contents = g_strdup("");
  g_ptr_array_add(tab->annots.notes, note);
  annot_set_dirty(tab);
  // The new note is the last entry, which is the index given to both the popup and the selection.
  note_popup_show_new(tab, tab_note_count(&tab->annots) - 1, made);
  // Placing a note leaves the note tool for the select tool, with the new note selected.
  tab->annots.tool = ANNOT_TOOL_SELECT;
  selection_set_single(tab, SEL_NOTE, tab_note_count(&tab->annots) - 1);
  annot_tool_modes_refresh(tab);
  tab_canvas_redraw(&tab->widgets);
}

static void polygon_press(DocTab *tab, int page, double px, double py)
{
  InkStroke *s = last_stroke(&tab->annots);
  if (!s || page != s->page)
    return;
  // Example: at zoom 2 the tolerance is 4 page units; a zoom of 0.01 or less falls back to 8.
  double t = tab->layout.zoom > 0.01 ? POLYGON_CLOSE_PIXELS / tab->layout.zoom : POLYGON_CLOSE_PIXELS;
  const double *last = &s->points[2 * (s->point_count - 1)];
  const double *first = s->points;
  // A press near the last vertex ends a polygon or polyline, and a press near the first vertex
  // closes a polygon once it has three vertices. The closing press adds no vertex.
  gboolean on_last = fabs(px - last[0]) < t && fabs(py - last[1]) < t;
  gboolean on_first = s->shape == SHAPE_POLYGON && s->point_count > 2 && fabs(px - first[0]) < t &&
                      fabs(py - first[1]) < t;
  if (on_last || on_first) {
    polygon_finish(tab, TRUE);
    return;
  }
  stroke_append(s, px, py);
  tab_canvas_redraw(&tab->widgets);
}

static void draw_press(DocTab *tab, int page, double px, double py)
{
  if (page < 0)
    return;
  // Pressing on an item selects it instead of drawing over it.
  SelectionRef item = edit_item_at(&tab->annots, page, px, py);
  if (item.kind != SEL_NONE) {
    enter_select_tool(tab, item);
    return;
  }
  // The undo step comes before the stroke is added, so undoing it removes the stroke.
  undo_push(tab);
  InkStroke *s = g_new0(InkStroke, 1);
  s->page = page;
  s->highlighter = tab->annots.tool == ANNOT_TOOL_HIGHLIGHTER;
  for (int i = 0; i < 3; i++)
    s->color[i] = tab->annots.pen_color[i];
  // Relies on the tools from ANNOT_TOOL_RECT to ANNOT_TOOL_POLYLINE lining up with the shape
  // values three lower; every other drawing tool draws freehand.
  s->shape = tab->annots.tool >= ANNOT_TOOL_RECT && tab->annots.tool <= ANNOT_TOOL_POLYLINE ? tab->annots.tool - 3 : SHAPE_FREEHAND;
  s->width = s->highlighter ? HIGHLIGHTER_WIDTH : line_width_at(tab->annots.width_index);
  stroke_append(s, px, py);
  // Two-point shapes start with the press point twice, so drag updates overwrite the second pair.
  if (s->shape >= SHAPE_RECT && s->shape <= SHAPE_ARROW)
    stroke_append(s, px, py);
  g_ptr_array_add(tab->annots.strokes, s);
  // Polygons and polylines take their vertices from later presses, not from the drag, so drawing
  // stays 0 for them.
  if (s->shape == SHAPE_POLYGON || s->shape == SHAPE_POLYLINE) {
    tab->annot_drawing.polygon_active = 1;
    tab->annot_drawing.polygon_preview_x = px;
    tab->annot_drawing.polygon_preview_y = py;
  } else {
    tab->annot_drawing.drawing = 1;
  }
  tab_canvas_redraw(&tab->widgets);
}

void annot_drag_begin(DocTab *tab, double x, double y, gboolean extend)
{
  annot_lists_ensure(tab);
  // Later drag updates get offsets, which are added to this press point.
  tab->pointer.press_x = x;
  tab->pointer.press_y = y;
  int page = annot_page_under(tab, x, y);
  // Off every page, page is negative and px, py stay 0; each press handler checks the page itself.
  double px = 0, py = 0;
  if (page >= 0)
    view_to_page_point_clamped(tab, page, x, y, &px, &py);
  switch (tab->annots.tool) {
  case ANNOT_TOOL_SELECT:
    select_press(tab, page, x, y, px, py, extend);
    break;
  case ANNOT_TOOL_ERASER:
    erase_press(tab, page, px, py);
    break;
  case ANNOT_TOOL_NOTE:
  case ANNOT_TOOL_FREETEXT:
    place_note(tab, page, px, py);
    break;
  default:
    // While a polygon is in progress, presses with a drawing tool add or close its vertices.
    if (tab->annot_drawing.polygon_active)
      polygon_press(tab, page, px, py);
    else
      draw_press(tab, page, px, py);
    break;
  }
}

/* ---- dragging ---- */

void annot_drag_update(DocTab *tab, double dx, double dy)
{
  double x = tab->pointer.press_x + dx, y = tab->pointer.press_y + dy;
  // Also set by annot_popup_press, which sets erase_page to -1, so this branch then does nothing.
  if (tab->annot_drawing.swallow_release) {
    if (!annot_page_valid(tab, tab->annot_drawing.erase_page))
      return;
    double px, py;
    view_to_page_point_clamped(tab, tab->annot_drawing.erase_page, x, y, &px, &py);
    // Erasing the whole segment since the last point leaves no gaps when the pointer moves far
    // between updates.
    eraser_erase_markups(tab, tab->annot_drawing.erase_page, tab->annot_drawing.erase_last_x, tab->annot_drawing.erase_last_y, px, py);
    tab->annot_drawing.erase_last_x = px;
    tab->annot_drawing.erase_last_y = py;
    return;
  }
  // A selection move or resize takes the drag before any drawing.
  if (select_drag_update(tab, dx, dy))
    return;
  InkStroke *s = tab->annot_drawing.drawing ? last_stroke(&tab->annots) : NULL;
  if (!s || !annot_page_valid(tab, s->page))
    return;
  double px, py;
  view_to_page_point_clamped(tab, s->page, x, y, &px, &py);
  if (s->shape >= SHAPE_RECT && s->shape <= SHAPE_ARROW) {
    // For two-point shapes the drag only moves the second corner.
    s->points[2] = px;
    s->points[3] = py;
  } else {
    // Example: with a last point of (10, 10), a move to (10.3, 10.4) is ignored and a move to
    // (10.6, 10.2) is appended.
    const double *last = &s->points[2 * (s->point_count - 1)];
    if (fabs(px - last[0]) >= FREEHAND_STEP || fabs(py - last[1]) >= FREEHAND_STEP)
      stroke_append(s, px, py);
  }
  tab_canvas_redraw(&tab->widgets);
}

/* ---- the end of a gesture ---- */

static void finish_drawing(DocTab *tab)
{
  tab->annot_drawing.drawing = 0;
  InkStroke *s = last_stroke(&tab->annots);
  if (!s)
    return;
  gboolean keep;
  // A click without a drag leaves a shape with zero extent or a freehand stroke with one point,
  // and both are removed.
  if (s->shape >= SHAPE_RECT && s->shape <= SHAPE_ARROW)
    keep = s->point_count >= 2 && (fabs(s->points[2] - s->points[0]) >= MIN_SHAPE_EXTENT ||
                                   fabs(s->points[3] - s->points[1]) >= MIN_SHAPE_EXTENT);
  else
    keep = s->point_count >= 2;
  if (keep)
    annot_set_dirty(tab);
  else
    remove_last_stroke(tab);
}

void annot_commit_drag(DocTab *tab)
{
  // A stroke is only finished when the selection tool committed nothing.
  if (!select_commit(tab) && tab->annot_drawing.drawing)
    finish_drawing(tab);
  tab_canvas_redraw(&tab->widgets);
}

/* ---- the eraser ---- */

int eraser_erase_markups(DocTab *tab, int page, double x0, double y0, double x1, double y1)
{
  // Example: at zoom 1, r is 6, and a 15-unit segment gives n = 3 with squares centred at 0, 5, 10
  // and 15 along it. A press passes the same point twice, giving n = 1 and two identical squares.
  // At high zoom, r floors at 1.
  double r = tab->layout.zoom > 0.01 ? MAX(ERASER_PIXELS / tab->layout.zoom, 1.0) : ERASER_PIXELS;
  int n = MAX((int)ceil(hypot(x1 - x0, y1 - y0) / r), 1);
  std::vector<double> squares;
  for (int i = 0; i <= n; i++) {
    double x = x0 + (x1 - x0) * i / n, y = y0 + (y1 - y0) * i / n;
    squares.insert(squares.end(), { x - r, y - r, x + r, y + r });
  }
  // erase_press treats a nonzero return as something erased.
  return markup_remove_rects(tab, page, squares.data(), n + 1, ERASER_LINE_THRESHOLD, -1, &tab->annot_drawing.erase_undo_taken);
}

/* ---- polygons ---- */

void polygon_finish(DocTab *tab, gboolean keep)
{
  tab->annot_drawing.polygon_active = 0;
  tab->annot_drawing.drawing = 0;
  InkStroke *s = last_stroke(&tab->annots);
  if (!s)
    return;
  // A polygon needs three vertices and a polyline two; fewer, or keep FALSE, removes the stroke.
  int needed = s->shape == SHAPE_POLYGON ? 3 : 2;
  if (keep && s->point_count >= needed)
    annot_set_dirty(tab);
  else
    remove_last_stroke(tab);
  tab_canvas_redraw(&tab->widgets);
}

void polygon_finish_if_active(DocTab *tab, gboolean keep)
{
  if (tab->annot_drawing.polygon_active)
    polygon_finish(tab, keep);
}

/* ---- hooks of the canvas's handlers ---- */

gboolean annot_popup_press(DocTab *tab)
{
  if (!tab->annot_menus.note_popup)
    return FALSE;
  // The index is read before the commit, which closes the popup.
  int index = tab->annot_menus.note_popup_index;
  freetext_editor_commit(tab, TRUE);
  // The rest of this gesture does nothing.
  tab->annot_drawing.swallow_release = 1;
  tab->annot_drawing.erase_page = -1;
  tab->pointer.text_drag = 0;
  // The note may no longer exist at this index, hence the check.
  if (tab_note(&tab->annots, index))
    enter_select_tool(tab, { SEL_NOTE, index });
  tab_canvas_redraw(&tab->widgets);
  return TRUE;
}

gboolean annot_canvas_press(DocTab *tab, double x, double y, gboolean shift)
{
  // Without a tool, the canvas handles the event itself.
  if (tab->annots.tool == ANNOT_TOOL_NONE)
    return FALSE;
  tab_clear_text_selection(tab);
  annot_drag_begin(tab, x, y, shift);
  // Style sync comes after the press, which may have changed the selection.
  tab_sync_style_from_selection(tab);
  return TRUE;
}

gboolean annot_canvas_drag_update(DocTab *tab, double dx, double dy)
{
  // A swallowed gesture is still taken when no tool is active, so that its release can clear the
  // flag.
  if (tab->annots.tool == ANNOT_TOOL_NONE && !tab->annot_drawing.swallow_release)
    return FALSE;
  annot_drag_update(tab, dx, dy);
  return TRUE;
}

gboolean annot_canvas_release(DocTab *tab)
{
  if (tab->annots.tool == ANNOT_TOOL_NONE && !tab->annot_drawing.swallow_release)
    return FALSE;
  // The swallowed release only clears the flag and commits nothing.
  if (tab->annot_drawing.swallow_release)
    tab->annot_drawing.swallow_release = 0;
  else
    annot_commit_drag(tab);
  return TRUE;
}

gboolean annot_browse_press(DocTab *tab, int page, double x, double y)
{
  tab->annot_selection.pressed_item_kind = SEL_NONE;
  tab->annot_selection.pressed_item_index = -1;
  // Links, protected mode, document kinds without editing and invalid pages leave the press to the
  // caller. x and y go to edit_item_at unchanged, so they are page coordinates.
  if (tab->pointer.pressed_link || tab->protection.protected_mode || !doc_kind_has_feature(tab->doc.doc_kind, FEATURE_PDF_EDITING) ||
      !annot_page_valid(tab, page))
    return FALSE;
  SelectionRef item = edit_item_at(&tab->annots, page, x, y);
  tab->annot_selection.pressed_item_kind = item.kind;
  tab->annot_selection.pressed_item_index = item.index;
  return item.kind != SEL_NONE;
}

gboolean annot_browse_click(DocTab *tab)
{
  // The remembered item is used once: it is cleared before it acts.
  SelectionRef item = { tab->annot_selection.pressed_item_kind, tab->annot_selection.pressed_item_index };
  tab->annot_selection.pressed_item_kind = SEL_NONE;
  tab->annot_selection.pressed_item_index = -1;
  if (item.kind == SEL_NONE || item.index < 0)
    return FALSE;
  // A click on a note opens its text; on an image stamp it does nothing.
  if (item.kind == SEL_NOTE)
    note_popup_show(tab, item.index);
  else
    enter_select_tool(tab, item);
  return TRUE;
}

void annot_canvas_motion(DocTab *tab, double x, double y)
{
  InkStroke *s = tab->annot_drawing.polygon_active ? last_stroke(&tab->annots) : NULL;
  if (!s || !annot_page_valid(tab, s->page))
    return;
  // The preview point is clamped into the polygon's page, even when the pointer is over another
  // page.
  view_to_page_point_clamped(tab, s->page, x, y, &tab->annot_drawing.polygon_preview_x, &tab->annot_drawing.polygon_preview_y);
  tab_canvas_redraw(&tab->widgets);
}

const char *annot_tool_cursor(DocTab *tab, double x, double y)
{
  if (tab->annots.tool == ANNOT_TOOL_ERASER)
    return "eraser";
  return tab->annots.tool == ANNOT_TOOL_SELECT ? select_tool_cursor(tab, x, y) : "crosshair";
}
