/*
 * Maps pointer positions on the canvas to page points, hit-tests them against links, form widgets,
 * images and text lines, and keeps the text selection. Rectangles of text lines and images are
 * fetched lazily through the app's request queue, with requested and loaded flags that hold back
 * duplicate requests. The tab_apply_*_result functions take over the arrays of worker results.
 * Every selection change increments selection_id, so answers to older requests are dropped.
 * canvas_update_hover ties these parts together: from what lies under the pointer it picks the
 * cursor and the form hover.
 */
#include "view/pointer_layer.h"

#include "annot/annot_gestures.h"
#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "view/canvas_cursors.h"
#include "view/form_fields.h"
#include "view/page_access.h"
#include "view/page_layout.h"
#include "worker/doc_kind.h"

static gboolean valid_page(DocTab *tab, int page)
{
  // The pages array must exist and the page must lie in [0, page_count). With 5 pages, 0 to 4
  // pass, while -1 (no page under the pointer) and 5 fail.
  return tab->render.pages && page >= 0 && page < tab->doc.page_count;
}

static WorkerRequest *page_request(TabDocument *doc, int type, int page)
{
  // The request is zeroed, and callers fill in any further fields before queuing it.
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = type;
  req->doc_id = doc->doc_id;
  req->page = page;
  return req;
}

/* ---- conversions and hit tests ---- */

static void page_offsets_to_point(TabLayout *layout, const PageInfo *p, double ox, double oy, double *x,
                                  double *y)
{
  // Offsets measured in the rotated view, in points, are turned back into the page's own points by
  // undoing the view rotation.
  view_unmap_point(layout->rotation, p->width_pt, p->height_pt, ox, oy, x, y);
}

void view_to_page_point(DocTab *tab, int page, double vx, double vy, double *x, double *y)
{
  // The page is not checked here; callers pass a valid page. Positions outside the page give
  // points outside it. For view_x 100, zoom 2 and vx 300, the offset is (300 - 100) / 2 = 100
  // points.
  const PageInfo *p = &tab->render.pages[page];
  double zoom = page_zoom(p, tab->layout.zoom);
  page_offsets_to_point(&tab->layout, p, (vx - p->view_x) / zoom, (vy - p->view_y) / zoom, x, y);
}

void view_to_page_point_clamped(DocTab *tab, int page, double vx, double vy, double *x, double *y)
{
  const PageInfo *p = &tab->render.pages[page];
  double w = p->width_pt, h = p->height_pt;
  // The box is swapped as the rotation needs. A 612 by 792 point page turned a quarter clamps its
  // x offset to [0, 792].
  view_swap_for_rotation(tab->layout.rotation, &w, &h);
  double zoom = page_zoom(p, tab->layout.zoom);
  double ox = CLAMP((vx - p->view_x) / zoom, 0.0, w);
  double oy = CLAMP((vy - p->view_y) / zoom, 0.0, h);
  page_offsets_to_point(&tab->layout, p, ox, oy, x, y);
}

static gboolean rect_contains(const double *r, double x, double y)
{
  // A rectangle is four doubles, two corners in any order, with inclusive edges: (10,20,0,0) holds
  // (5,5).
  return x >= MIN(r[0], r[2]) && x <= MAX(r[0], r[2]) && y >= MIN(r[1], r[3]) && y <= MAX(r[1], r[3]);
}

static int rects_index_at(const double *rects, int count, double x, double y)
{
  // The array is flat, with four doubles per rectangle, and the first match wins. A NULL array or
  // a zero count gives -1.
  for (int i = 0; rects && i < count; i++)
    if (rect_contains(&rects[4 * i], x, y))
      return i;
  return -1;
}

LinkInfo *page_link_at(DocTab *tab, int page, double x, double y)
{
  if (!valid_page(tab, page))
    return NULL;
  PageInfo *p = &tab->render.pages[page];
  // The first link in array order wins. The returned pointer points into the page's link array and
  // is good only while that array is.
  for (int i = 0; p->links && i < p->link_count; i++)
    if (rect_contains(p->links[i].rect, x, y))
      return &p->links[i];
  return NULL;
}

int page_widget_at(DocTab *tab, int page, double x, double y)
{
  if (!valid_page(tab, page))
    return -1;
  const PageInfo *p = &tab->render.pages[page];
  for (int i = 0; p->widgets && i < p->widget_count; i++)
    if (rect_contains(p->widgets[i].rect, x, y))
      return i;
  return -1;
}

int page_image_at(DocTab *tab, int page, double x, double y)
{
  if (!valid_page(tab, page))
    return -1;
  const PageInfo *p = &tab->render.pages[page];
  return rects_index_at(p->image_rects, p->image_rect_count, x, y);
}

/* ---- the text selection ---- */

void tab_clear_text_selection(DocTab *tab)
{
  // Besides the rectangles, this drops a pressed link or widget and any text drag under way.
  g_clear_pointer(&tab->text_selection.sel_rects, g_free);
  tab->text_selection.sel_rect_count = 0;
  tab->text_selection.sel_page = -1;
  tab->pointer.pressed_link = NULL;
  tab->pointer.pressed_widget_page = tab->pointer.pressed_widget_index = -1;
  tab->pointer.text_drag = 0;
  // Answers still on their way belong to the selection that is gone.
  tab->text_selection.selection_id++;
  page_access_selection_changed(tab);
  tab_canvas_redraw(&tab->widgets);
}

static void queue_select(DocTab *tab, gboolean snap_words)
{
  WorkerRequest *req = page_request(&tab->doc, REQ_SELECT, tab->text_selection.sel_page);
  req->start_x = tab->text_selection.selection_start_x;
  req->start_y = tab->text_selection.selection_start_y;
  req->end_x = tab->text_selection.selection_end_x;
  req->end_y = tab->text_selection.selection_end_y;
  // The current id is sent along, so tab_apply_select_result can match the answer to this request.
  req->selection_id = tab->text_selection.selection_id;
  req->snap_words = snap_words ? 1 : 0;
  queue_request(tab->doc.app->request_queue, req);
}

// Tests can swap this clock through selection_set_clock, and NULL restores the monotonic clock,
// which counts microseconds.
static gint64 (*select_clock)(void) = g_get_monotonic_time;

void selection_set_clock(gint64 (*clock)(void))
{
  select_clock = clock ? clock : g_get_monotonic_time;
}

void selection_start_at(DocTab *tab, double vx, double vy)
{
  // The old selection is cleared first, so a press on blank space or outside a page leaves no
  // selection.
  tab_clear_text_selection(tab);
  if (!tab->doc.loaded)
    return;
  int page = tab_page_at_point(tab, vx, vy);
  if (!valid_page(tab, page))
    return;
  double x, y;
  view_to_page_point_clamped(tab, page, vx, vy, &x, &y);
  const PageInfo *p = &tab->render.pages[page];
  // Blank space starts nothing; before the lines are known the worker decides.
  if (p->text_rects_loaded && rects_index_at(p->text_rects, p->text_rect_count, x, y) < 0)
    return;
  tab->text_selection.sel_page = page;
  tab->text_selection.selection_start_x = tab->text_selection.selection_end_x = x;
  tab->text_selection.selection_start_y = tab->text_selection.selection_end_y = y;
  // Throttling in selection_request is measured from this time.
  tab->text_selection.last_select_time = select_clock();
  tab->text_selection.selection_id++;
  queue_select(tab, TRUE);
}

void selection_request(DocTab *tab, gboolean force)
{
  if (!valid_page(tab, tab->text_selection.sel_page))
    return;
  gint64 now = select_clock();
  // Unless forced, a request comes at most once per SELECT_THROTTLE_US since the last one. A
  // skipped update is not queued again here, so callers force the final one.
  if (!force && now - tab->text_selection.last_select_time < SELECT_THROTTLE_US)
    return;
  tab->text_selection.selection_id++;
  tab->text_selection.last_select_time = now;
  queue_select(tab, FALSE);
}

void tab_apply_select_result(DocTab *tab, WorkerResult *result)
{
  // An answer whose id or page no longer matches the current selection is dropped whole.
  if (result->selection_id != tab->text_selection.selection_id || result->page != tab->text_selection.sel_page)
    return;
  g_free(tab->text_selection.sel_rects);
  tab->text_selection.sel_rects = result->sel_rects;
  tab->text_selection.sel_rect_count = result->sel_rects ? result->sel_rect_count : 0;
  // The tab now owns the rectangles; clearing the result's pointer keeps whoever frees the result
  // from freeing them as well.
  result->sel_rects = NULL;
  // With word snapping, the worker's snapped end points replace the ones the pointer gave.
  if (result->snapped) {
    tab->text_selection.selection_start_x = result->snapped_points[0];
    tab->text_selection.selection_start_y = result->snapped_points[1];
    tab->text_selection.selection_end_x = result->snapped_points[2];
    tab->text_selection.selection_end_y = result->snapped_points[3];
  }
  page_access_selection_changed(tab);
  tab_canvas_redraw(&tab->widgets);
}

/* ---- lazy text-line and image rectangles ---- */

void request_text_rects(DocTab *tab, int page)
{
  if (!valid_page(tab, page))
    return;
  PageInfo *p = &tab->render.pages[page];
  // The requested flag stays set until the answer comes, so repeated hovering queues at most one
  // request per page. The loaded flag is never reset here.
  if (p->text_rects_loaded || p->text_rects_requested)
    return;
  p->text_rects_requested = 1;
  queue_request(tab->doc.app->request_queue, page_request(&tab->doc, REQ_TEXT_RECTS, page));
}

void request_image_rects(DocTab *tab, int page)
{
  if (!valid_page(tab, page))
    return;
  PageInfo *p = &tab->render.pages[page];
  if (p->image_rects_loaded || p->image_rects_requested)
    return;
  p->image_rects_requested = 1;
  queue_request(tab->doc.app->request_queue, page_request(&tab->doc, REQ_IMAGE_RECTS, page));
}

void tab_apply_text_rects_result(DocTab *tab, WorkerResult *result)
{
  if (!valid_page(tab, result->page))
    return;
  PageInfo *p = &tab->render.pages[result->page];
  // Any older array is freed and the result's array taken over, with its pointer cleared so it is
  // not freed twice.
  g_free(p->text_rects);
  p->text_rects = result->line_rects;
  p->text_rect_count = result->line_rects ? result->line_rect_count : 0;
  result->line_rects = NULL;
  p->text_rects_requested = 0;
  p->text_rects_loaded = 1;
  // The cursor may now be over text without the pointer having moved.
  if (tab->pointer.pointer_inside)
    canvas_update_hover(tab, tab->pointer.last_pointer_x, tab->pointer.last_pointer_y);
}

// Works like the text-rect answer: the array is taken over and the page's flags move from
// requested to loaded.
void tab_apply_image_rects_result(DocTab *tab, WorkerResult *result)
{
  if (!valid_page(tab, result->page))
    return;
  PageInfo *p = &tab->render.pages[result->page];
  g_free(p->image_rects);
  p->image_rects = result->image_rects;
  p->image_rect_count = result->image_rects ? result->image_rect_count : 0;
  result->image_rects = NULL;
  p->image_rects_requested = 0;
  p->image_rects_loaded = 1;
}

/* ---- hover and cursor ---- */

void canvas_update_hover(DocTab *tab, double vx, double vy)
{
  // The position is remembered even for an unloaded tab, so tab_apply_text_rects_result can run
  // the hover again at the same point.
  tab->pointer.last_pointer_x = vx;
  tab->pointer.last_pointer_y = vy;
  tab->pointer.pointer_inside = 1;
  if (!tab->doc.loaded)
    return;
  // An active annotation tool decides the cursor by itself and clears the form hover.
  if (tab->annots.tool != ANNOT_TOOL_NONE) {
    form_hover_set(tab, -1, -1);
    canvas_set_cursor(tab, annot_tool_cursor(tab, vx, vy));
    return;
  }
  int page = tab_page_at_point(tab, vx, vy);
  if (!valid_page(tab, page)) {
    form_hover_set(tab, -1, -1);
    canvas_set_cursor(tab, NULL);
    return;
  }
  double x, y;
  view_to_page_point_clamped(tab, page, vx, vy, &x, &y);
  // Protected mode shows links and form fields as plain page content.
  LinkInfo *link = NULL;
  WidgetInfo *widget = NULL;
  if (!tab->protection.protected_mode) {
    link = page_link_at(tab, page, x, y);
    // A link wins over a form widget. Widgets are only tested when the document kind has forms;
    // otherwise the index is -1.
    int index = !link && doc_kind_has_feature(tab->doc.doc_kind, FEATURE_FORMS) ? page_widget_at(tab, page, x, y) : -1;
    form_hover_set(tab, page, index);
    widget = form_widget(tab, page, index);
    // Image rectangles are requested on every hover over a page, so they are loaded by the time
    // they are needed.
    request_image_rects(tab, page);
  } else {
    form_hover_set(tab, -1, -1);
  }
  // The cursor is "pointer" over a link and "text" or "pointer" over an editable field, depending
  // on its kind. Over a text line it is "text". Before the lines are known it is the default; the
  // first hover asks for them, and their answer reruns this function.
  const char *name = NULL;
  if (link) {
    name = "pointer";
  } else if (widget && !widget->read_only) {
    name = widget->kind == WIDGET_TEXT ? "text" : "pointer";
  } else if (doc_kind_has_feature(tab->doc.doc_kind, FEATURE_TEXT)) {
    const PageInfo *p = &tab->render.pages[page];
    if (!p->text_rects_loaded)
      request_text_rects(tab, page);
    else if (rects_index_at(p->text_rects, p->text_rect_count, x, y) >= 0)
      name = "text";
  }
  canvas_set_cursor(tab, name);
}

void canvas_set_cursor(DocTab *tab, const char *name)
{
  // Nothing happens when the name is unchanged, two NULLs included, or when the canvas is gone.
  if (!tab->widgets.canvas || g_strcmp0(tab->pointer.cursor_name, name) == 0)
    return;
  g_free(tab->pointer.cursor_name);
  tab->pointer.cursor_name = g_strdup(name);
  GdkCursor *cursor = name ? canvas_cursor_new(name) : NULL;
  gtk_widget_set_cursor(tab->widgets.canvas, cursor);
  // The widget keeps its own reference to the cursor, so the one taken here is released.
  if (cursor)
    g_object_unref(cursor);
}

void canvas_forget_cursor(TabPointer *pointer)
{
  g_free(pointer->cursor_name);
  // A non-NULL name that differs from NULL under g_strcmp0, so the next canvas_set_cursor call
  // sets the cursor again, even one for NULL.
  pointer->cursor_name = g_strdup("");
}
