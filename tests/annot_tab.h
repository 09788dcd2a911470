// A loaded tab without widgets for the annotation editing tests: the edit
// state set up as a new tab has it, a request queue for the renders that
// edits of file annotations ask for, and gestures given as page points that
// go through the canvas's own handlers (so the view rotation applies).
#pragma once

#include <sstream>
#include <string>

#include "annot/annot_clipboard.h"
#include "annot/annot_gestures.h"
#include "annot/annot_model.h"
#include "annot/annot_selection.h"
#include "app/tabs/doc_tab.h"
#include "headless_tab.h"

// The constructor lays the pages out with the requested rotation and sets up the annotation edit
// state. Besides that state, the destructor frees the clipboard, field overrides, deleted-object
// list, watermark spec and selection rectangles, so tests may fill any of them.
struct AnnotTab : HeadlessTab {
  // Each pair is one page's width and height in points; the defaults give one 400 by 500 page at
  // zoom 1, unrotated.
  AnnotTab(std::vector<std::pair<double, double>> sizes = { { 400, 500 } }, double zoom = 1.0, int rotation = 0)
      : HeadlessTab(sizes, zoom, true)
  {
    t.doc.doc_kind = 0;   // PDF
    // The rotation is set before tab_layout_pages so that page placement follows it.
    t.layout.rotation = rotation;
    tab_layout_pages(&t);
    annot_edit_state_init(&t);
    // Described whole at its open, as a short document is, without annotations.
    WorkerResult opened = {};
    // Only page_count is set in the zeroed result, and the edit lists are fitted to the pages
    // before they take it.
    opened.page_count = t.doc.page_count;
    edit_lists_fit_pages(&t);
    edit_lists_take_open_result(&t, &opened);
  }
  ~AnnotTab()
  {
    annot_edit_state_free(&t);
    annot_clipboard_clear(&app);
    for (guint i = 0; i < t.forms.field_overrides->len; i++)
      field_overrides_free((FieldOverride *)g_ptr_array_index(t.forms.field_overrides, i), 1);
    g_clear_pointer(&t.forms.field_overrides, g_ptr_array_unref);
    g_array_free(t.annots.deleted_objs, TRUE);
    t.annots.deleted_objs = NULL;
    watermark_spec_free(t.annots.watermark);
    g_free(t.text_selection.sel_rects);
  }

  // View point from page point: view_map_point applies the rotation within the page's size, then
  // the result is scaled by the zoom and offset by the page's view position. A mapped (5, 7) at
  // zoom 2 on a page placed at (10, 20) gives (20, 34).
  void view(int page, double x, double y, double *vx, double *vy)
  {
    const PageInfo &pg = p(page);
    double X, Y;
    view_map_point(t.layout.rotation, pg.width_pt, pg.height_pt, x, y, &X, &Y);
    *vx = pg.view_x + X * t.layout.zoom;
    *vy = pg.view_y + Y * t.layout.zoom;
  }
  // The view position of the last press; drag_to measures from it, so a drag before any press
  // measures from (0, 0).
  double press_vx = 0, press_vy = 0;
  void press(int page, double x, double y, bool shift = false)
  {
    view(page, x, y, &press_vx, &press_vy);
    annot_canvas_press(&t, press_vx, press_vy, shift);
  }
  void drag_to(int page, double x, double y)
  {
    double vx, vy;
    view(page, x, y, &vx, &vy);
    // The canvas takes the total offset from the press, not the step since the last move.
    annot_canvas_drag_update(&t, vx - press_vx, vy - press_vy);
  }
  void release() { annot_canvas_release(&t); }
  // Steps land evenly and the last one exactly on the end point: from x 0 to 100 in 4 steps the
  // moves go to 25, 50, 75 and 100.
  void drag(int page, double x0, double y0, double x1, double y1, int steps = 4)
  {
    press(page, x0, y0);
    for (int i = 1; i <= steps; i++)
      drag_to(page, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    release();
  }
  void click(int page, double x, double y, bool shift = false)
  {
    press(page, x, y, shift);
    release();
  }

  InkStroke *stroke(int i) { return tab_stroke(&t.annots, i); }
  MarkupItem *markup(int i) { return tab_markup(&t.annots, i); }
  NoteItem *note(int i) { return tab_note(&t.annots, i); }

  // A stroke added as if drawn: `points` are x, y pairs.
  InkStroke *add_stroke(int page, int shape, std::vector<double> points, double width = 1.0)
  {
    // Zero-filled, so the angle, the modified flag and the colour components after the first start
    // at zero. The point count is half the values given, and the capacity equals it.
    InkStroke *s = g_new0(InkStroke, 1);
    s->page = page;
    s->shape = shape;
    s->width = width;
    s->color[0] = 1;
    s->point_count = (int)points.size() / 2;
    s->point_capacity = s->point_count;
    s->points = (double *)g_memdup2(points.data(), sizeof(double) * points.size());
    g_ptr_array_add(t.annots.strokes, s);
    return s;
  }
  NoteItem *add_note(int page, int kind, double x0, double y0, double x1, double y1, double angle = 0)
  {
    NoteItem *n = g_new0(NoteItem, 1);
    n->page = page;
    n->kind = kind;
    n->box[0] = x0;
    n->box[1] = y0;
    n->box[2] = x1;
    n->box[3] = y1;
    n->angle = (float)angle;
    // Contents start as an empty allocated string, not NULL.
    n->contents = g_strdup("");
    g_ptr_array_add(t.annots.notes, n);
    return n;
  }
  MarkupItem *add_markup(int page, int kind, std::vector<double> rects, double width = 1.0)
  {
    MarkupItem *m = g_new0(MarkupItem, 1);
    m->page = page;
    m->kind = kind;
    m->width = width;
    // The colour is copied from the pen colour at the time of the call.
    for (int i = 0; i < 3; i++)
      m->color[i] = t.annots.pen_color[i];
    m->rect_count = (int)rects.size() / 4;
    m->rects = (double *)g_memdup2(rects.data(), sizeof(double) * rects.size());
    g_ptr_array_add(t.annots.markups, m);
    return m;
  }
  // The text selection as the worker would have answered it.
  void select_text(int page, std::vector<double> rects)
  {
    // The earlier rectangles are freed first, so repeated calls do not leak; four values make one
    // rectangle.
    g_free(t.text_selection.sel_rects);
    t.text_selection.sel_page = page;
    t.text_selection.sel_rect_count = (int)rects.size() / 4;
    t.text_selection.sel_rects = (double *)g_memdup2(rects.data(), sizeof(double) * rects.size());
  }

  // Every item, rounded to hundredths of a point, for comparing states.
  std::string describe()
  {
    // Fixed two-decimal output hides float noise, so 1 prints as 1.00. Lines come as strokes, then
    // markups, then notes, then deleted object numbers, and the dirty flag last.
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(2);
    for (int i = 0; i < tab_stroke_count(&t.annots); i++) {
      InkStroke *s = stroke(i);
      out << "S" << s->page << "/" << s->shape << "/" << s->angle << "/" << s->modified << ":";
      for (int k = 0; k < 2 * s->point_count; k++)
        out << " " << s->points[k];
      out << "\n";
    }
    for (int i = 0; i < tab_markup_count(&t.annots); i++) {
      MarkupItem *m = markup(i);
      out << "M" << m->page << "/" << m->kind << "/" << m->color[1] << ":";
      for (int k = 0; k < 4 * m->rect_count; k++)
        out << " " << m->rects[k];
      out << "\n";
    }
    for (int i = 0; i < tab_note_count(&t.annots); i++) {
      NoteItem *n = note(i);
      out << "N" << n->page << "/" << n->kind << "/" << n->angle << ": " << n->box[0] << " " << n->box[1] << " "
          << n->box[2] << " " << n->box[3] << "\n";
    }
    for (guint i = 0; i < t.annots.deleted_objs->len; i++)
      out << "D" << g_array_index(t.annots.deleted_objs, gint32, i) << "\n";
    out << "dirty " << t.annots.annots_dirty;
    return out.str();
  }
};
