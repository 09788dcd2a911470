#include "annot/note_popup.h"

#include <math.h>

#include "annot/annot_geometry.h"
#include "annot/annot_undo.h"
#include "annot/rich_editor.h"
#include "annot/sticky_popup.h"
#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "view/page_layout.h"

#define EDITOR_MIN_WIDTH 120
#define EDITOR_MIN_HEIGHT 40
#define STICKY_ICON_POINTS 18
#define POPUP_GAP 4

#define POPUP_KEY "note-popup"

NotePopup *note_popup_of(GtkWidget *popup)
{
  return (NotePopup *)g_object_get_data(G_OBJECT(popup), POPUP_KEY);
}

static void note_popup_free(gpointer data)
{
  NotePopup *record = (NotePopup *)data;
  g_free(record->orig_text);
  g_free(record->orig_rich);
  g_free(record);
}

// The tab may have been closed meanwhile.
DocTab *popup_tab(GtkWidget *popup)
{
  NotePopup *record = note_popup_of(popup);
  DocTab *tab = record ? app_find_tab_by_doc_id(record->app, record->doc_id) : NULL;
  return tab && tab->annot_menus.note_popup == popup ? tab : NULL;
}

static GtkTextView *popup_text_view(GtkWidget *popup)
{
  return note_popup_of(popup)->view;
}

// The note's box on the canvas: top-left corner and size in pixels.
static void note_view_rect(DocTab *tab, const NoteItem *n, double *x, double *y, double *w, double *h)
{
  double xs[4], ys[4];
  double corners[4][2] = { { n->box[0], n->box[1] }, { n->box[2], n->box[1] }, { n->box[2], n->box[3] },
                           { n->box[0], n->box[3] } };
  for (int i = 0; i < 4; i++)
    page_point_to_view(tab, n->page, corners[i][0], corners[i][1], &xs[i], &ys[i]);
  double x0 = MIN(MIN(xs[0], xs[1]), MIN(xs[2], xs[3])), x1 = MAX(MAX(xs[0], xs[1]), MAX(xs[2], xs[3]));
  double y0 = MIN(MIN(ys[0], ys[1]), MIN(ys[2], ys[3])), y1 = MAX(MAX(ys[0], ys[1]), MAX(ys[2], ys[3]));
  *x = x0;
  *y = y0;
  *w = x1 - x0;
  *h = y1 - y0;
}

void note_popup_place(DocTab *tab, const NoteItem *note, double w, double h, double *x, double *y,
                      gboolean *above)
{
  double lx, ty, bw, bh;
  note_view_rect(tab, note, &lx, &ty, &bw, &bh);
  const PageInfo *p = &tab->render.pages[note->page];
  double left = p->view_x, top = p->view_y, right = left + p->view_width, bottom = top + p->view_height;
  *x = lx + STICKY_ICON_POINTS * tab->layout.zoom + POPUP_GAP;
  if (*x + w > right && lx - w - POPUP_GAP >= left)
    *x = lx - w - POPUP_GAP;
  *y = ty + POPUP_GAP;
  *above = FALSE;
  if (*y + h > bottom && ty - h - POPUP_GAP >= top) {
    *y = ty - h - POPUP_GAP;
    *above = TRUE;
  }
  *y -= tab_canvas_origin(&tab->widgets);
}

// The saved box breaks its lines at its full width. The editor's lines are
// a whole number of pixels wide, so its font is scaled by the fraction of a
// pixel they lack: a word then fits on a line in the editor just when it
// fits in the box. Returns the font's size in pixels.
static double editor_font_pixels(TabLayout *layout, const NoteItem *note, int *lines)
{
  double box_width = MAX(fabs(note->box[2] - note->box[0]) * layout->zoom, 1.0);
  *lines = MAX((int)floor(box_width), 1);
  return box_font_pixels(layout->zoom) * *lines / box_width;
}

// The editor's shift kept to a 64th of a pixel, to tell when it changes.
static int shift_key(double pixels)
{
  return (int)lround(pixels * 64);
}

static void freetext_editor_place(DocTab *tab, const NoteItem *note, GtkWidget *editor)
{
  // The view keeps a pixel past its lines for the caret, and a box narrower
  // than the editor keeps its own width for the lines.
  GtkTextView *view = popup_text_view(editor);
  int lines;
  double pixels = editor_font_pixels(&tab->layout, note, &lines);
  int w = MAX(lines + 1, EDITOR_MIN_WIDTH);
  double h = MAX(fabs(note->box[3] - note->box[1]) * tab->layout.zoom, (double)EDITOR_MIN_HEIGHT);
  rt_editor_font_css(view, pixels, note->color[0], note->color[1], note->color[2]);
  double lower = rt_editor_first_baseline_shift(view, pixels);
  note_popup_of(editor)->lower = shift_key(lower);
  gtk_text_view_set_right_margin(view, w - lines - 1);
  gtk_widget_set_size_request(editor, w, (int)h);
  double cx, cy;
  page_point_to_view(tab, note->page, (note->box[0] + note->box[2]) / 2, (note->box[1] + note->box[3]) / 2, &cx,
                     &cy);
  // Turned with the page view only; the box's own angle is not applied.
  graphene_point_t centre = GRAPHENE_POINT_INIT((float)cx, (float)(cy - tab_canvas_origin(&tab->widgets)));
  graphene_point_t back = GRAPHENE_POINT_INIT((float)(-w / 2.0), (float)(-h / 2 + lower));
  GskTransform *t = gsk_transform_translate(NULL, &centre);
  t = gsk_transform_rotate(t, (float)(((tab->layout.rotation % 4) + 4) % 4 * 90));
  t = gsk_transform_translate(t, &back);
  gtk_fixed_set_child_transform(GTK_FIXED(tab->widgets.overlay_fixed), editor, t);
  gsk_transform_unref(t);
}

void note_popup_relayout(DocTab *tab)
{
  GtkWidget *popup = tab->annot_menus.note_popup;
  NoteItem *note = tab_note(&tab->annots, tab->annot_menus.note_popup_index);
  if (!popup || !note || !annot_page_valid(tab, note->page) || !tab->widgets.overlay_fixed)
    return;
  if (note->kind == NOTE_FREETEXT) {
    freetext_editor_place(tab, note, popup);
    return;
  }
  NoteResize *r = &note_popup_of(popup)->resize;
  note_popup_place(tab, note, r->w, r->h, &r->x, &r->y, &r->above);
  gtk_fixed_move(GTK_FIXED(tab->widgets.overlay_fixed), popup, r->x, r->y);
}

/* ---- closing ---- */

static gboolean remove_later(gpointer data)
{
  GtkWidget *popup = GTK_WIDGET(data);
  GtkWidget *parent = gtk_widget_get_parent(popup);
  if (GTK_IS_FIXED(parent))
    gtk_fixed_remove(GTK_FIXED(parent), popup);
  g_object_unref(popup);
  return G_SOURCE_REMOVE;
}

static char *view_text(GtkTextView *view)
{
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(gtk_text_view_get_buffer(view), &start, &end);
  return gtk_text_iter_get_text(&start, &end);
}

// Stores the popup's text into the note when it changed; one undo step.
static void store_text(DocTab *tab, GtkWidget *popup, int index)
{
  NoteItem *note = tab_note(&tab->annots, index);
  if (!note)
    return;
  GtkTextView *view = popup_text_view(popup);
  char *text = view_text(view);
  char *rich = NULL;
  gboolean changed;
  if (note->kind == NOTE_FREETEXT) {
    rich = rich_text_serialize(view);
    NotePopup *record = note_popup_of(popup);
    changed = g_strcmp0(text, record->orig_text) != 0 || g_strcmp0(rich, record->orig_rich) != 0;
  } else {
    changed = g_strcmp0(text, note->contents ? note->contents : "") != 0;
  }
  if (!changed) {
    g_free(text);
    g_free(rich);
    return;
  }
  undo_push(tab);
  g_free(note->contents);
  note->contents = text;
  if (note->kind == NOTE_FREETEXT) {
    g_free(note->rich_contents);
    note->rich_contents = rich;
  }
  annot_mark_changed(tab, SEL_NOTE, index);
  annot_set_dirty(tab);
}

void freetext_editor_commit(DocTab *tab, gboolean store)
{
  GtkWidget *popup = tab->annot_menus.note_popup;
  if (!popup)
    return;
  int index = tab->annot_menus.note_popup_index;
  // Forget the popup first: hiding it moves the focus, which must not close it twice.
  g_object_remove_weak_pointer(G_OBJECT(popup), (gpointer *)&tab->annot_menus.note_popup);
  tab->annot_menus.note_popup = NULL;
  tab->annot_menus.note_popup_index = -1;
  if (store)
    store_text(tab, popup, index);
  gtk_widget_set_visible(popup, FALSE);
  g_idle_add(remove_later, g_object_ref(popup));
  tab_canvas_redraw(&tab->widgets);
}

/* ---- events of the popup ---- */

static void on_focus_leave(GtkEventControllerFocus *focus, gpointer data)
{
  (void)focus;
  GtkWidget *popup = GTK_WIDGET(data);
  DocTab *tab = popup_tab(popup);
  if (!tab)
    return;
  // A dialog opened over the window leaves the window's focus inside.
  GtkRoot *root = gtk_widget_get_root(popup);
  GtkWidget *now = root ? gtk_root_get_focus(root) : NULL;
  if (now && (now == popup || gtk_widget_is_ancestor(now, popup)))
    return;
  freetext_editor_commit(tab, TRUE);
}

// The frame never keeps the keyboard focus: its text takes it. A popover
// of the text (its context menu) hands the focus to its parent, the frame,
// when it closes; kept there, typing would reach the page view's shortcuts.
static void on_window_focus(GtkWindow *window, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  GtkWidget *popup = GTK_WIDGET(data);
  GtkTextView *view = popup_text_view(popup);
  if (gtk_window_get_focus(window) == popup && view && gtk_widget_get_mapped(GTK_WIDGET(view)))
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

static gboolean on_text_key(GtkEventControllerKey *key, guint keyval, guint keycode, GdkModifierType state,
                            gpointer data)
{
  (void)key;
  (void)keycode;
  (void)state;
  GtkWidget *popup = GTK_WIDGET(data);
  DocTab *tab = popup_tab(popup);
  if (keyval != GDK_KEY_Escape || !tab)
    return FALSE;
  int index = tab->annot_menus.note_popup_index;
  freetext_editor_commit(tab, FALSE);
  // A new note left empty is no note: an invisible box or a blank icon
  // would be saved, and undo would bring it back.
  const EditSnapshot *made = note_popup_of(popup)->made;
  NoteItem *note = tab_note(&tab->annots, index);
  if (made && note && !note->from_document && (!note->contents || !*note->contents))
    undo_withdraw(tab, made);
  if (tab->widgets.canvas)
    gtk_widget_grab_focus(tab->widgets.canvas);
  return TRUE;
}

static void on_view_first_map(GtkWidget *view, gpointer data)
{
  (void)data;
  g_signal_handlers_disconnect_by_func(view, (gpointer)on_view_first_map, NULL);
  gtk_widget_grab_focus(view);
}

static gboolean focus_later(gpointer data)
{
  GtkWidget *view = GTK_WIDGET(data);
  if (gtk_widget_get_mapped(view))
    gtk_widget_grab_focus(view);
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

// Text formatted for the first time or no longer, or another size on the
// first line, moves the lines.
static void restyled(GtkWidget *popup)
{
  DocTab *tab = popup_tab(popup);
  NoteItem *note = tab ? tab_note(&tab->annots, tab->annot_menus.note_popup_index) : NULL;
  if (!note)
    return;
  int lines;
  double pixels = editor_font_pixels(&tab->layout, note, &lines);
  if (shift_key(rt_editor_first_baseline_shift(popup_text_view(popup), pixels)) !=
      note_popup_of(popup)->lower)
    note_popup_relayout(tab);
}

static void on_text_changed(GtkTextBuffer *buffer, gpointer data)
{
  (void)buffer;
  restyled(GTK_WIDGET(data));
}

static void on_tag_toggled(GtkTextBuffer *buffer, GtkTextTag *tag, GtkTextIter *start, GtkTextIter *end, gpointer data)
{
  (void)buffer;
  (void)tag;
  (void)start;
  (void)end;
  restyled(GTK_WIDGET(data));
}

/* ---- building ---- */

static GtkWidget *freetext_editor_new(GtkWidget *view, const NoteItem *note, NotePopup *record)
{
  GtkTextView *text = GTK_TEXT_VIEW(view);
  rt_editor_install(text);
  rt_editor_load(text, note->rich_contents, note->contents);
  record->orig_text = view_text(text);
  record->orig_rich = rich_text_serialize(text);
  GtkWidget *editor = gtk_scrolled_window_new();
  gtk_widget_add_css_class(editor, "freetext-editor");
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(text);
  g_signal_connect_object(buffer, "changed", G_CALLBACK(on_text_changed), editor, G_CONNECT_AFTER);
  g_signal_connect_object(buffer, "apply-tag", G_CALLBACK(on_tag_toggled), editor, G_CONNECT_AFTER);
  g_signal_connect_object(buffer, "remove-tag", G_CALLBACK(on_tag_toggled), editor, G_CONNECT_AFTER);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(editor), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(editor), view);
  return editor;
}

void note_popup_show(DocTab *tab, int index)
{
  NoteItem *note = tab_note(&tab->annots, index);
  if (!note || (tab->annot_menus.note_popup && tab->annot_menus.note_popup_index == index) || !tab->widgets.overlay_fixed)
    return;
  freetext_editor_commit(tab, TRUE);
  note = tab_note(&tab->annots, index);
  if (!note || !annot_page_valid(tab, note->page) || note->kind == NOTE_IMAGE)
    return;

  GtkWidget *view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  NotePopup *record = g_new0(NotePopup, 1);
  record->app = tab->doc.app;
  record->doc_id = tab->doc.doc_id;
  record->view = GTK_TEXT_VIEW(view);
  GtkWidget *popup;
  if (note->kind == NOTE_FREETEXT) {
    popup = freetext_editor_new(view, note, record);
  } else {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), note->contents ? note->contents : "",
                             -1);
    popup = sticky_popup_new(view);
  }
  g_object_set_data_full(G_OBJECT(popup), POPUP_KEY, record, note_popup_free);

  GtkEventController *focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "leave", G_CALLBACK(on_focus_leave), popup);
  gtk_widget_add_controller(popup, focus);
  GtkEventController *keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_text_key), popup);
  gtk_widget_add_controller(view, keys);

  tab->annot_menus.note_popup = popup;
  tab->annot_menus.note_popup_index = index;
  g_object_add_weak_pointer(G_OBJECT(popup), (gpointer *)&tab->annot_menus.note_popup);
  GtkRoot *root = gtk_widget_get_root(tab->widgets.overlay_fixed);
  if (GTK_IS_WINDOW(root))
    g_signal_connect_object(root, "notify::focus-widget", G_CALLBACK(on_window_focus), popup, G_CONNECT_DEFAULT);
  if (note->kind == NOTE_FREETEXT) {
    gtk_fixed_put(GTK_FIXED(tab->widgets.overlay_fixed), popup, 0, 0);
    freetext_editor_place(tab, note, popup);
  } else {
    NoteResize *r = &record->resize;
    r->w = STICKY_POPUP_WIDTH;
    r->h = STICKY_POPUP_HEIGHT;
    note_popup_place(tab, note, r->w, r->h, &r->x, &r->y, &r->above);
    gtk_fixed_put(GTK_FIXED(tab->widgets.overlay_fixed), popup, r->x, r->y);
  }
  g_signal_connect(view, "map", G_CALLBACK(on_view_first_map), NULL);
  g_idle_add(focus_later, g_object_ref(view));
  tab_canvas_redraw(&tab->widgets);
}

void note_popup_show_new(DocTab *tab, int index, const EditSnapshot *made)
{
  note_popup_show(tab, index);
  if (tab->annot_menus.note_popup && tab->annot_menus.note_popup_index == index)
    note_popup_of(tab->annot_menus.note_popup)->made = made;
}
