/*
 * Edits form values in place: a GTK entry or text view laid over a text field, and a popover of
 * options for combo and list boxes. Opening a text editor first commits any other open editor,
 * builds and styles the widget to match the field at the current zoom, puts it on the tab's
 * overlay fixed and records it with its page and index in tab->forms, where the drawing code also
 * looks for it. Closing disconnects every handler that carries the tab, stores a changed value
 * with an undo step and runs the form scripts, then hides the widget and removes it from an idle
 * callback. The choice popover is made once per tab, parented on the canvas, and gets new content
 * on every call; each option button owns a heap closure that is freed with its signal handler.
 */
#include "view/field_editor.h"

#include <glib/gi18n.h>
#include <math.h>
#include <string.h>

#include "annot/annot_undo.h"
#include "app/tabs/doc_tab.h"
#include "app/window/widget_css.h"
#include "view/field_actions.h"
#include "view/form_fields.h"
#include "view/page_layout.h"
#include "view/page_view.h"
#include "view/undercover_bin.h"
#include "worker/rich_text_format.h"

// Smallest editors, in pixels: single-line and multi-line.
#define EDITOR_MIN_W 24
#define EDITOR_MIN_H 20
#define EDITOR_MULTI_MIN_W 40
#define EDITOR_MULTI_MIN_H 36
// Pixels the popover's option list may grow to before it scrolls; the scrolled window takes its
// natural height up to this.
#define CHOICE_MAX_HEIGHT 240
// Points between the field's edge and its text, as the library lays it out
// inside a field with the usual one-point border.
#define FIELD_TEXT_INSET 2.0
// The library's size for a multi-line field whose size is left to it.
#define FIELD_MULTI_AUTO_SIZE 12.0

// Hands keyboard focus back to the canvas after the editor closes, so the canvas's own key
// handling works again; does nothing if the canvas is gone.
static void focus_canvas(TabWidgets *widgets)
{
  if (widgets->canvas)
    gtk_widget_grab_focus(widgets->canvas);
}

// The widget that holds the text: the entry itself, or the text view inside
// the scrolled window of a multi-line editor.
static GtkWidget *editor_text_widget(GtkWidget *editor)
{
  if (GTK_IS_SCROLLED_WINDOW(editor))
    return gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(editor));
  return editor;
}

// Returns a new string that the caller frees with g_free; for a text view it is the whole buffer,
// without hidden text.
static char *editor_text(GtkWidget *editor)
{
  GtkWidget *text = editor_text_widget(editor);
  if (GTK_IS_TEXT_VIEW(text)) {
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    return gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  }
  return g_strdup(gtk_editable_get_text(GTK_EDITABLE(text)));
}

// Runs from idle, so the editor stays in its parent through the focus or key handler that may be
// running on it when field_editor_close is called; the unref drops the reference the tab held.
static gboolean remove_editor_later(gpointer data)
{
  GtkWidget *editor = (GtkWidget *)data;
  GtkWidget *parent = gtk_widget_get_parent(editor);
  if (parent && GTK_IS_FIXED(parent))
    gtk_fixed_remove(GTK_FIXED(parent), editor);
  g_object_unref(editor);
  return G_SOURCE_REMOVE;
}

void field_editor_close(DocTab *tab, gboolean commit)
{
  GtkWidget *editor = tab->forms.field_editor;
  if (!editor)
    return;
  int page = tab->forms.field_editor_page, index = tab->forms.field_editor_index;
  // The tab's state is cleared before anything else, so any call back into this function during
  // the steps below finds no editor and returns at once.
  tab->forms.field_editor = NULL;
  tab->forms.field_editor_page = tab->forms.field_editor_index = -1;
  // Nothing the editor does from here on reaches the tab.
  widget_disconnect_controllers(editor, tab);
  // The key controller sits on the text widget, not on the outer editor, so both widgets are
  // cleared.
  widget_disconnect_controllers(editor_text_widget(editor), tab);
  // Removes the entry's activate handler, which carries the tab.
  g_signal_handlers_disconnect_by_data(editor_text_widget(editor), tab);
  GtkWidget *text = editor_text_widget(editor);
  if (GTK_IS_TEXT_VIEW(text))
    g_signal_handlers_disconnect_by_data(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), tab);
  if (commit) {
    char *value = editor_text(editor);
    // An unchanged text leaves no undo step and runs no scripts: typing "abc" over "abc" stores
    // nothing.
    if (strcmp(value, field_value(tab, page, index)) != 0) {
      undo_push(tab);
      field_set_value_and_run_js(tab, page, index, value);
    }
    g_free(value);
  }
  // Hidden at once so it is gone from the screen, even though removal waits for idle.
  gtk_widget_set_visible(editor, FALSE);
  // The tab's reference goes to the removal.
  g_idle_add(remove_editor_later, editor);
  // With field_editor now NULL, the redraw drops the white blank under the editor and draws the
  // field's value again.
  tab_canvas_redraw(&tab->widgets);
}

// CSS font-family lists, in the order of the WIDGET_FONT values; editor_style clamps w->font into
// this range.
static const char *const field_font_families[] = {
  "Helvetica, \"Nimbus Sans\", \"Liberation Sans\", Arial, sans-serif",   // WIDGET_FONT_HELVETICA
  "Times, \"Nimbus Roman\", \"Liberation Serif\", serif",                // WIDGET_FONT_TIMES
  "Courier, \"Nimbus Mono PS\", \"Liberation Mono\", monospace",          // WIDGET_FONT_COURIER
};

// The font size the library gives the field's text, in points: the default
// appearance's, or for a size left to it, as it fits the field.
static double field_font_points(const WidgetInfo *w)
{
  if (w->font_size > 0)
    return w->font_size;
  if (w->multiline)
    return FIELD_MULTI_AUTO_SIZE;
  // A single-line field 20 points tall gets 20 - 2×2 = 16 points; a very short field still gets at
  // least 1 point. fabs allows the rectangle's y values in either order.
  return MAX(fabs(w->rect[3] - w->rect[1]) - 2 * FIELD_TEXT_INSET, 1.0);
}

// The editor's text as the field shows it once saved, at this zoom: its
// font, size and colour, starting where the library starts it, inside a
// frame that shows the field is being edited.
static void editor_style(TabLayout *layout, GtkWidget *editor, const WidgetInfo *w)
{
  char size[G_ASCII_DTOSTR_BUF_SIZE], inset[G_ASCII_DTOSTR_BUF_SIZE];
  // g_ascii_formatd always writes '.' as the decimal point, as CSS needs, whatever the locale; 10
  // points at zoom 1.5 gives "15.00".
  g_ascii_formatd(size, sizeof size, "%.2f", field_font_points(w) * layout->zoom);
  g_ascii_formatd(inset, sizeof inset, "%.2f", FIELD_TEXT_INSET * layout->zoom);
  int font = CLAMP(w->font, 0, (int)G_N_ELEMENTS(field_font_families) - 1);
  // Rules go to the editor's own class, so they touch no other widget.
  const char *name = widget_own_css_class(editor);
  // Comb fields keep their spaced monospace, so the characters stand in their cells.
  char *family = w->comb ? g_strdup("") : g_strdup_printf("font-family: %s;", field_font_families[font]);
  char *css = g_strdup_printf(
      ".%s { min-height: 0; padding: 0 %spx; border: 1px solid @theme_selected_bg_color; border-radius: 0;"
      " box-shadow: none; background-color: white; }\n"
      ".%s, .%s text, .%s textview { %s font-size: %spx; color: #%06x; }\n",
      name, GTK_IS_ENTRY(editor) ? inset : "0", name, name, name, family, size,
      rgb_to_hex(w->text_color[0], w->text_color[1], w->text_color[2]));
  widget_own_css_load(editor, css);
  g_free(css);
  g_free(family);
  GtkWidget *view = GTK_IS_SCROLLED_WINDOW(editor) ? gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(editor)) : NULL;
  if (view && GTK_IS_TEXT_VIEW(view)) {
    // The inset rounded to whole pixels: at zoom 1.5, 2 × 1.5 gives 3 px on each side.
    int margin = (int)lround(FIELD_TEXT_INSET * layout->zoom);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), margin);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), margin);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), margin);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), margin);
  }
}

static void editor_place(DocTab *tab, GtkWidget *editor, const WidgetInfo *w, int page)
{
  double r[4];
  // The field's rectangle as x0, y0, x1, y1 in page-view pixels.
  form_widget_view_rect(tab, page, w, r);
  int min_w = w->multiline ? EDITOR_MULTI_MIN_W : EDITOR_MIN_W;
  int min_h = w->multiline ? EDITOR_MULTI_MIN_H : EDITOR_MIN_H;
  editor_style(&tab->layout, editor, w);
  // Never smaller than the minimums: a 10×8 pixel single-line field gets a 24×20 entry.
  gtk_widget_set_size_request(editor, MAX((int)(r[2] - r[0]), min_w), MAX((int)(r[3] - r[1]), min_h));
  // Subtracting tab_canvas_origin gives the y used on the overlay fixed.
  double y = r[1] - tab_canvas_origin(&tab->widgets);
  // On a reposition the editor is already a child and is moved; the first time it is put.
  if (gtk_widget_get_parent(editor) == tab->widgets.overlay_fixed)
    gtk_fixed_move(GTK_FIXED(tab->widgets.overlay_fixed), editor, r[0], y);
  else
    gtk_fixed_put(GTK_FIXED(tab->widgets.overlay_fixed), editor, r[0], y);
}

// Does nothing unless an editor is open, its widget is found and the overlay exists.
void field_editor_reposition(DocTab *tab)
{
  WidgetInfo *w = form_widget(tab, tab->forms.field_editor_page, tab->forms.field_editor_index);
  if (tab->forms.field_editor && w && tab->widgets.overlay_fixed)
    editor_place(tab, tab->forms.field_editor, w, tab->forms.field_editor_page);
}

// Return in a single-line entry commits the text and gives focus back to the canvas.
static void on_entry_activate(GtkEntry *entry, gpointer data)
{
  (void)entry;
  DocTab *tab = (DocTab *)data;
  field_editor_close(tab, TRUE);
  focus_canvas(&tab->widgets);
}

// Any way focus leaves the editor commits it; after Escape this handler is already disconnected,
// so a cancelled edit is not stored.
static void on_editor_focus_leave(GtkEventControllerFocus *focus, gpointer data)
{
  (void)focus;
  field_editor_close((DocTab *)data, TRUE);
}

// Runs in the capture phase, so Tab, Escape and Ctrl+Return reach it before the entry or text view
// handles them; returning TRUE stops the key there.
static gboolean on_editor_key(GtkEventControllerKey *controller, guint keyval, guint keycode,
                              GdkModifierType state, gpointer data)
{
  (void)controller;
  (void)keycode;
  DocTab *tab = (DocTab *)data;
  gboolean ctrl = (state & GDK_CONTROL_MASK) != 0;
  switch (keyval) {
  case GDK_KEY_Tab:
    // Tab and Shift+Tab move to the next or previous field through field_focus_step instead of
    // moving focus inside the editor.
    field_focus_step(tab, (state & GDK_SHIFT_MASK) ? -1 : 1);
    return TRUE;
  // Shift+Tab often arrives as this keyval rather than as Tab with the shift bit set.
  case GDK_KEY_ISO_Left_Tab:
    field_focus_step(tab, -1);
    return TRUE;
  case GDK_KEY_Escape:
    field_editor_close(tab, FALSE);
    focus_canvas(&tab->widgets);
    return TRUE;
  case GDK_KEY_Return:
  case GDK_KEY_KP_Enter:
    // A plain Return goes on to the widget: it activates an entry, which commits, and starts a new
    // line in a text view; only Ctrl+Return commits a multi-line text.
    if (!ctrl)
      return FALSE;
    field_editor_close(tab, TRUE);
    focus_canvas(&tab->widgets);
    return TRUE;
  default:
    return FALSE;
  }
}

// Keeps a multi-line text within the field's maximum length: an insertion
// that would pass it is cut to the room that is left.
static void on_buffer_insert(GtkTextBuffer *buffer, GtkTextIter *location, const char *text, int len,
                             gpointer data)
{
  DocTab *tab = (DocTab *)data;
  WidgetInfo *w = form_widget(tab, tab->forms.field_editor_page, tab->forms.field_editor_index);
  // Nothing to enforce without a positive maximum length.
  if (!w || w->max_len <= 0)
    return;
  // len is in bytes, so the insertion is counted in characters to compare it with the buffer's
  // character count.
  glong inserted = g_utf8_strlen(text, len);
  glong room = w->max_len - gtk_text_buffer_get_char_count(buffer);
  if (inserted <= room)
    return;
  // Example: max_len 10 and 8 characters in the buffer, pasting "hello" leaves room for 2, so the
  // original insertion is stopped and "he" is inserted below.
  g_signal_stop_emission_by_name(buffer, "insert-text");
  // A full buffer takes nothing.
  if (room <= 0)
    return;
  int bytes = (int)(g_utf8_offset_to_pointer(text, room) - text);
  // Blocked while the cut text goes in, so this handler does not run again on its own insertion.
  g_signal_handlers_block_by_func(buffer, (gpointer)on_buffer_insert, data);
  gtk_text_buffer_insert(buffer, location, text, bytes);
  g_signal_handlers_unblock_by_func(buffer, (gpointer)on_buffer_insert, data);
}

// Focus is grabbed from idle, after the editor is placed; an editor that was closed in the
// meantime has no parent or is hidden and is left alone. The unref drops the reference taken when
// this was queued.
static gboolean grab_focus_later(gpointer data)
{
  GtkWidget *widget = (GtkWidget *)data;
  if (gtk_widget_get_parent(widget) && gtk_widget_get_visible(widget))
    gtk_widget_grab_focus(widget);
  g_object_unref(widget);
  return G_SOURCE_REMOVE;
}

static GtkWidget *multi_line_editor(DocTab *tab, const WidgetInfo *w, const char *value, float align)
{
  GtkWidget *view = gtk_text_view_new();
  gtk_widget_add_css_class(view, "field-editor");
  // Wraps at word boundaries and also inside words longer than a line.
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  // Alignment 0, 0.5 or 1 from the field's quadding maps to left, centre or right.
  gtk_text_view_set_justification(GTK_TEXT_VIEW(view), align > 0.75f  ? GTK_JUSTIFY_RIGHT
                                                       : align > 0.25f ? GTK_JUSTIFY_CENTER
                                                                       : GTK_JUSTIFY_LEFT);
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_text_buffer_set_text(buffer, value, -1);
  // All of it selected, as in a single-line field: typing replaces it, a
  // click or an arrow key puts the caret where the user wants it.
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // The caret goes to the end and the selection bound to the start.
  gtk_text_buffer_select_range(buffer, &end, &start);
  // The insert handler exists only when the field has a maximum length.
  if (w->max_len > 0)
    g_signal_connect(buffer, "insert-text", G_CALLBACK(on_buffer_insert), tab);
  GtkWidget *scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), view);
  return scrolled;
}

static GtkWidget *single_line_editor(DocTab *tab, const WidgetInfo *w, const char *value, float align)
{
  GtkWidget *entry = gtk_entry_new();
  gtk_widget_add_css_class(entry, "field-editor");
  if (w->comb)
    gtk_widget_add_css_class(entry, "comb-field");
  if (w->max_len > 0)
    gtk_entry_set_max_length(GTK_ENTRY(entry), w->max_len);
  gtk_editable_set_text(GTK_EDITABLE(entry), value);
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  gtk_entry_set_alignment(GTK_ENTRY(entry), align);
  if (w->password)
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  g_signal_connect(entry, "activate", G_CALLBACK(on_entry_activate), tab);
  return entry;
}

void field_editor_open_text(DocTab *tab, int page, int index)
{
  WidgetInfo *w = form_widget(tab, page, index);
  // Returns for a widget that is not a text field, with no overlay to hold the editor, or when
  // this same field is already being edited, so clicking it again keeps what was typed.
  if (!w || w->kind != WIDGET_TEXT || !tab->widgets.overlay_fixed ||
      (tab->forms.field_editor && tab->forms.field_editor_page == page && tab->forms.field_editor_index == index))
    return;
  // Any other open editor is committed before this one replaces it.
  field_editor_close(tab, TRUE);
  field_focus_set(tab, page, index);

  static const float alignments[] = { 0.0f, 0.5f, 1.0f };
  // Quadding is clamped to 0–2 before it indexes the table.
  float align = alignments[CLAMP(w->quadding, 0, 2)];
  const char *value = field_value(tab, page, index);
  GtkWidget *editor = w->multiline ? multi_line_editor(tab, w, value, align)
                                   : single_line_editor(tab, w, value, align);
  GtkWidget *text = editor_text_widget(editor);

  GtkEventController *focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "leave", G_CALLBACK(on_editor_focus_leave), tab);
  // The focus controller sits on the outer editor, the scrolled window for multi-line fields, so
  // moving between the scrolled window and its text view does not count as leaving.
  gtk_widget_add_controller(editor, focus);
  GtkEventController *keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_editor_key), tab);
  gtk_widget_add_controller(text, keys);

  editor_place(tab, editor, w, page);
  // Held while open, so that closing works even after the page view went.
  tab->forms.field_editor = (GtkWidget *)g_object_ref(editor);
  tab->forms.field_editor_page = page;
  tab->forms.field_editor_index = index;
  // Focus goes to the text widget itself, the entry or the text view.
  g_idle_add(grab_focus_later, g_object_ref(text));
  tab_canvas_redraw(&tab->widgets);
}

/* ---- combo and list boxes ---- */

typedef struct {
  // Each signal connection that needs one gets its own ChoiceClosure, freed by choice_closure_free
  // when that handler goes.
  DocTab *tab;
  int page, index;
  char *value;           // the option a button stands for
  GtkWidget *entry;      // combo boxes: the custom value
  // Holds no references; the check buttons are owned by the popover's box.
  GPtrArray *checks;     // multi-select lists: one check button per option
} ChoiceClosure;

static void choice_closure_free(gpointer data, GClosure *closure)
{
  (void)closure;
  ChoiceClosure *c = (ChoiceClosure *)data;
  g_free(c->value);
  if (c->checks)
    g_ptr_array_unref(c->checks);
  g_free(c);
}

static ChoiceClosure *choice_closure(DocTab *tab, int page, int index)
{
  ChoiceClosure *c = g_new0(ChoiceClosure, 1);
  c->tab = tab;
  c->page = page;
  c->index = index;
  return c;
}

static void choice_store(ChoiceClosure *c, const char *value)
{
  DocTab *tab = c->tab;
  // The same rule as the text editor: only a changed value gets an undo step and runs the scripts.
  // The popover closes either way.
  if (strcmp(value, field_value(tab, c->page, c->index)) != 0) {
    undo_push(tab);
    field_set_value_and_run_js(tab, c->page, c->index, value);
  }
  if (tab->forms.choice_popover)
    gtk_popover_popdown(GTK_POPOVER(tab->forms.choice_popover));
}

static void on_option_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  ChoiceClosure *c = (ChoiceClosure *)data;
  choice_store(c, c->value);
}

static void on_custom_value(GtkEntry *entry, gpointer data)
{
  choice_store((ChoiceClosure *)data, gtk_editable_get_text(GTK_EDITABLE(entry)));
}

static void on_apply_choices(GtkButton *button, gpointer data)
{
  (void)button;
  ChoiceClosure *c = (ChoiceClosure *)data;
  // With options A, B and C and only A and C checked, the stored value is "A\nC", the
  // newline-joined form option_list splits again.
  GString *joined = g_string_new(NULL);
  for (guint i = 0; i < c->checks->len; i++) {
    GtkWidget *check = (GtkWidget *)g_ptr_array_index(c->checks, i);
    if (!gtk_check_button_get_active(GTK_CHECK_BUTTON(check)))
      continue;
    if (joined->len)
      g_string_append_c(joined, '\n');
    // Each check is labelled with its option.
    g_string_append(joined, gtk_check_button_get_label(GTK_CHECK_BUTTON(check)));
  }
  choice_store(c, joined->str);
  g_string_free(joined, TRUE);
}

// A redraw once the popover closes.
static void on_choice_closed(GtkPopover *popover, gpointer data)
{
  (void)popover;
  tab_canvas_redraw(&((DocTab *)data)->widgets);
}

static gboolean option_chosen(char **chosen, const char *option)
{
  // Also works on a NULL vector.
  for (char **p = chosen; p && *p; p++)
    if (strcmp(*p, option) == 0)
      return TRUE;
  return FALSE;
}

static GtkWidget *option_list(DocTab *tab, int page, int index, const WidgetInfo *w)
{
  GtkWidget *list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Single select: one flat button per option, each with its own closure holding that option, so a
  // click stores it at once.
  if (!w->multi_select) {
    for (int i = 0; i < w->option_count; i++) {
      GtkWidget *button = gtk_button_new_with_label(w->options[i]);
      gtk_widget_add_css_class(button, "flat");
      ChoiceClosure *c = choice_closure(tab, page, index);
      c->value = g_strdup(w->options[i]);
      g_signal_connect_data(button, "clicked", G_CALLBACK(on_option_clicked), c, choice_closure_free,
                            (GConnectFlags)0);
      gtk_box_append(GTK_BOX(list), button);
    }
    return list;
  }
  // Multi-select: the current value is split on newlines to check the options already chosen; an
  // empty value checks none. All the checks share one closure, owned by the Apply button.
  char **chosen = g_strsplit(field_value(tab, page, index), "\n", -1);
  ChoiceClosure *c = choice_closure(tab, page, index);
  c->checks = g_ptr_array_new();
  for (int i = 0; i < w->option_count; i++) {
    GtkWidget *check = gtk_check_button_new_with_label(w->options[i]);
    gtk_check_button_set_active(GTK_CHECK_BUTTON(check), option_chosen(chosen, w->options[i]));
    g_ptr_array_add(c->checks, check);
    gtk_box_append(GTK_BOX(list), check);
  }
  g_strfreev(chosen);
  GtkWidget *apply = gtk_button_new_with_label(_("Apply"));
  gtk_widget_add_css_class(apply, "suggested-action");
  g_signal_connect_data(apply, "clicked", G_CALLBACK(on_apply_choices), c, choice_closure_free, (GConnectFlags)0);
  gtk_box_append(GTK_BOX(list), apply);
  return list;
}

// The canvas may go before the tab: it takes its popover with it.
static void on_canvas_destroy(GtkWidget *canvas, gpointer data)
{
  (void)canvas;
  gtk_widget_unparent((GtkWidget *)data);
}

void field_choice_popover(DocTab *tab, int page, int index)
{
  WidgetInfo *w = form_widget(tab, page, index);
  if (!w || (w->kind != WIDGET_COMBO_BOX && w->kind != WIDGET_LIST_BOX) || !tab->widgets.canvas)
    return;
  field_focus_set(tab, page, index);
  // Made once per tab; the weak pointer sets tab->forms.choice_popover back to NULL when the
  // popover is finalized, so the next call makes a new one.
  if (!tab->forms.choice_popover) {
    tab->forms.choice_popover = gtk_popover_new();
    gtk_widget_set_parent(tab->forms.choice_popover, tab->widgets.canvas);
    g_object_add_weak_pointer(G_OBJECT(tab->forms.choice_popover), (gpointer *)&tab->forms.choice_popover);
    g_signal_connect(tab->forms.choice_popover, "closed", G_CALLBACK(on_choice_closed), tab);
    undercover_redraw_on_close(tab->forms.choice_popover, &tab->undercover);
    // Connected with the popover as the object, so this handler is dropped if the popover goes
    // first.
    g_signal_connect_object(tab->widgets.canvas, "destroy", G_CALLBACK(on_canvas_destroy), tab->forms.choice_popover,
                            (GConnectFlags)0);
  }
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  // Only an editable combo box takes a value that is not one of its options.
  if (w->kind == WIDGET_COMBO_BOX && w->editable) {
    GtkWidget *entry = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), _("Custom value..."));
    gtk_editable_set_text(GTK_EDITABLE(entry), field_value(tab, page, index));
    g_signal_connect_data(entry, "activate", G_CALLBACK(on_custom_value), choice_closure(tab, page, index),
                          choice_closure_free, (GConnectFlags)0);
    gtk_box_append(GTK_BOX(box), entry);
  }
  // With no options, only the custom-value entry of an editable combo box is shown.
  if (w->option_count > 0) {
    GtkWidget *scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), CHOICE_MAX_HEIGHT);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), option_list(tab, page, index, w));
    gtk_box_append(GTK_BOX(box), scrolled);
  }
  // Replaces the content of any earlier popup, with the closures held by its buttons.
  gtk_popover_set_child(GTK_POPOVER(tab->forms.choice_popover), box);
  double r[4];
  form_widget_view_rect(tab, page, w, r);
  // The field's rectangle on the canvas, made at least 1×1 pixel so a zero-size field still has an
  // area to point at.
  GdkRectangle target = { (int)r[0], (int)(r[1] - tab_canvas_origin(&tab->widgets)), MAX((int)(r[2] - r[0]), 1),
                          MAX((int)(r[3] - r[1]), 1) };
  gtk_popover_set_pointing_to(GTK_POPOVER(tab->forms.choice_popover), &target);
  gtk_popover_popup(GTK_POPOVER(tab->forms.choice_popover));
}
