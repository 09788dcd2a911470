/*
 * Turns a text view into a rich-text editor for free-text boxes. Bold, italic, underline and
 * strike are fixed tags listed in rt_style_rows. Sizes and colours get tags made on demand and
 * marked with object data, so format_at can read any tag back into a RichFormat. An action group
 * under "fmt", with its shortcuts and context menu, edits these tags. With nothing selected, a
 * size or a colour waits as a pending format at the cursor until text is typed there.
 * rt_editor_install must run before the other calls, since it creates the tags and attaches the
 * RtEditor they rely on.
 */
#include "annot/rich_editor.h"

#include <glib/gi18n.h>
#include <stdio.h>
#include <string.h>

#include "app/window/widget_css.h"

// rt_editor_install builds each style's tag, action and shortcut from its row here, so the four
// stay matched.
const RtStyleRow rt_style_rows[RT_STYLE_COUNT] = {
  { RICH_BOLD, "rt-bold", "bold", N_("Bold"), "<Control>b", "Ctrl+B", "menu-bold" },
  { RICH_ITALIC, "rt-italic", "italic", N_("Italic"), "<Control>i", "Ctrl+I", "menu-italic" },
  { RICH_UNDERLINE, "rt-underline", "underline", N_("Underlined"), "<Control>u", "Ctrl+U", "menu-underline" },
  { RICH_STRIKE, "rt-strike", "strike", N_("Struck through"), "<Control><Shift>x", N_("Ctrl+Shift+X"),
    "menu-strikeout" },
};

// Formatting chosen with nothing selected, for the text typed next at `offset`.
#define EDITOR_KEY "rich-editor"

// NULL until rt_editor_install has attached it.
RtEditor *rt_editor_of(GtkTextView *view)
{
  return (RtEditor *)g_object_get_data(G_OBJECT(view), EDITOR_KEY);
}

// Runs when the view drops the data, releasing the group reference that rt_editor_install handed
// to the editor.
static void rt_editor_free(gpointer data)
{
  RtEditor *editor = (RtEditor *)data;
  g_object_unref(editor->actions);
  g_free(editor);
}

static GtkTextBuffer *buffer_of(GtkTextView *view)
{
  return gtk_text_view_get_buffer(view);
}

static GtkTextTag *lookup_tag(GtkTextBuffer *buffer, const char *name)
{
  return gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), name);
}

// Made once per size and then found by name. The scale is relative to RICH_DEFAULT_SIZE, so twice
// that size scales by 2.
static GtkTextTag *size_tag(GtkTextBuffer *buffer, int size)
{
  char name[32];
  snprintf(name, sizeof name, "rt-size-%d", size);
  GtkTextTag *tag = lookup_tag(buffer, name);
  if (!tag) {
    tag = gtk_text_buffer_create_tag(buffer, name, "scale", size / (double)RICH_DEFAULT_SIZE, NULL);
    g_object_set_data(G_OBJECT(tag), "rt-size", GINT_TO_POINTER(size));
  }
  return tag;
}

// Named by the low 24 bits, e.g. 0x336699 gives "rt-color-336699" with components 0.2, 0.4 and
// 0.6.
static GtkTextTag *color_tag(GtkTextBuffer *buffer, uint32_t rgb)
{
  char name[32];
  snprintf(name, sizeof name, "rt-color-%06x", rgb & 0xffffff);
  GtkTextTag *tag = lookup_tag(buffer, name);
  if (!tag) {
    GdkRGBA color = { (rgb >> 16 & 0xff) / 255.0f, (rgb >> 8 & 0xff) / 255.0f, (rgb & 0xff) / 255.0f, 1 };
    tag = gtk_text_buffer_create_tag(buffer, name, "foreground-rgba", &color, NULL);
    // Plus one: 0 is no colour.
    g_object_set_data(G_OBJECT(tag), "rt-color", GUINT_TO_POINTER((rgb & 0xffffff) + 1));
  }
  return tag;
}

// Style bits come from the fixed tags, sizes and colours from any tag carrying the data. If
// several size tags cover the iterator, the last one in GTK's list (ascending priority) wins,
// since each overwrites the field.
static RichFormat format_at(GtkTextBuffer *buffer, const GtkTextIter *iter)
{
  RichFormat f = 0;
  for (const RtStyleRow &row : rt_style_rows) {
    GtkTextTag *tag = lookup_tag(buffer, row.tag);
    if (tag && gtk_text_iter_has_tag(iter, tag))
      f |= row.bit;
  }
  GSList *tags = gtk_text_iter_get_tags(iter);
  for (GSList *l = tags; l; l = l->next) {
    GObject *tag = G_OBJECT(l->data);
    int size = GPOINTER_TO_INT(g_object_get_data(tag, "rt-size"));
    guint color = GPOINTER_TO_UINT(g_object_get_data(tag, "rt-color"));
    if (size)
      f = rich_format_with_size(f, size);
    if (color)
      f = rich_format_with_color(f, color - 1);
  }
  g_slist_free(tags);
  return f;
}

// Removing every tag first leaves the range carrying exactly f. A zero size or a clear
// RICH_COLOR_SET adds no tag, which keeps the defaults.
static void apply_tags(GtkTextBuffer *buffer, const GtkTextIter *start, const GtkTextIter *end, RichFormat f)
{
  gtk_text_buffer_remove_all_tags(buffer, start, end);
  for (const RtStyleRow &row : rt_style_rows)
    if (f & row.bit)
      gtk_text_buffer_apply_tag_by_name(buffer, row.tag, start, end);
  if (rich_format_size(f))
    gtk_text_buffer_apply_tag(buffer, size_tag(buffer, rich_format_size(f)), start, end);
  if (f & RICH_COLOR_SET)
    gtk_text_buffer_apply_tag(buffer, color_tag(buffer, rich_format_color(f)), start, end);
}

static PendingFormat *pending_of(GtkTextView *view)
{
  RtEditor *editor = rt_editor_of(view);
  return editor ? &editor->pending : NULL;
}

static int cursor_offset(GtkTextBuffer *buffer)
{
  GtkTextIter cursor;
  gtk_text_buffer_get_iter_at_mark(buffer, &cursor, gtk_text_buffer_get_insert(buffer));
  return gtk_text_iter_get_offset(&cursor);
}

// Only at the offset it was set for do the pending bits replace those of f; a pending size of 0
// there clears a size taken from a neighbour.
static RichFormat with_pending(GtkTextView *view, RichFormat f, int64_t offset)
{
  PendingFormat *p = pending_of(view);
  if (p && p->mask && p->offset == offset)
    f = (f & ~p->mask) | (p->values & p->mask);
  return f;
}

// What the next typed character gets: the selection's start, else the
// character before the cursor on its line, else the one after it.
static RichFormat current_format(GtkTextView *view)
{
  GtkTextBuffer *buffer = buffer_of(view);
  GtkTextIter start, end;
  if (gtk_text_buffer_get_selection_bounds(buffer, &start, &end))
    return format_at(buffer, &start);
  // With no selection, GTK sets start and end both to the cursor. The character before is skipped
  // when it is a newline or the cursor is at the buffer's start. If the one after is also
  // unavailable, the format stays 0.
  RichFormat f = 0;
  GtkTextIter before = start;
  if (gtk_text_iter_backward_char(&before) && gtk_text_iter_get_char(&before) != '\n')
    f = format_at(buffer, &before);
  else if (!gtk_text_iter_is_end(&start))
    f = format_at(buffer, &start);
  return with_pending(view, f, gtk_text_iter_get_offset(&start));
}

// Whether the tag runs from the selection's start to at least its end.
static gboolean tag_covers(GtkTextTag *tag, const GtkTextIter *start, const GtkTextIter *end)
{
  if (!tag || !gtk_text_iter_has_tag(start, tag))
    return FALSE;
  // Start has the tag, so its next toggle is where the tag ends. For a selection 2..8 with the tag
  // on 0..5, the toggle at 5 falls before 8, giving FALSE.
  GtkTextIter off = *start;
  gtk_text_iter_forward_to_tag_toggle(&off, tag);
  return gtk_text_iter_compare(&off, end) >= 0;
}

static GActionMap *actions_of(GtkTextView *view)
{
  RtEditor *editor = rt_editor_of(view);
  return editor ? G_ACTION_MAP(editor->actions) : NULL;
}

void rt_sync_actions(GtkTextView *view)
{
  GActionMap *map = actions_of(view);
  if (!map)
    return;
  GtkTextBuffer *buffer = buffer_of(view);
  GtkTextIter start, end;
  // Style actions are enabled only with a selection, so bold and the like never become pending;
  // only sizes and colours can.
  gboolean selection = gtk_text_buffer_get_selection_bounds(buffer, &start, &end);
  for (const RtStyleRow &row : rt_style_rows) {
    GSimpleAction *action = G_SIMPLE_ACTION(g_action_map_lookup_action(map, row.action));
    gboolean on = selection && tag_covers(lookup_tag(buffer, row.tag), &start, &end);
    g_simple_action_set_enabled(action, selection);
    g_simple_action_set_state(action, g_variant_new_boolean(on));
  }
  RichFormat f = current_format(view);
  int size = rich_format_size(f);
  // The states show the format of the next character: the default size when none is set, and -1
  // when no colour is set.
  g_simple_action_set_state(G_SIMPLE_ACTION(g_action_map_lookup_action(map, "size")),
                            g_variant_new_int32(size ? size : RICH_DEFAULT_SIZE));
  g_simple_action_set_state(G_SIMPLE_ACTION(g_action_map_lookup_action(map, "color")),
                            g_variant_new_int32(f & RICH_COLOR_SET ? (gint32)rich_format_color(f) : -1));
}

/* ---- the actions ---- */

static void on_style_activate(GSimpleAction *action, GVariant *parameter, gpointer data)
{
  (void)parameter;
  GtkTextView *view = GTK_TEXT_VIEW(data);
  GtkTextBuffer *buffer = buffer_of(view);
  GtkTextIter start, end;
  if (!gtk_text_buffer_get_selection_bounds(buffer, &start, &end))
    return;
  const RtStyleRow *row = NULL;
  for (const RtStyleRow &r : rt_style_rows)
    if (strcmp(r.action, g_action_get_name(G_ACTION(action))) == 0)
      row = &r;
  GtkTextTag *tag = lookup_tag(buffer, row->tag);
  // A partly styled selection becomes styled throughout, and only one styled end to end loses the
  // style. Bold on 0..3 of a 0..6 selection makes all of 0..6 bold.
  if (tag_covers(tag, &start, &end))
    gtk_text_buffer_remove_tag(buffer, tag, &start, &end);
  else
    gtk_text_buffer_apply_tag(buffer, tag, &start, &end);
  rt_sync_actions(view);
}

// Slot 0 of the array holds the data key sought; tags carrying it are appended after it.
static void remove_tags_with(GtkTextTag *tag, gpointer data)
{
  GPtrArray *found = (GPtrArray *)data;
  if (g_object_get_data(G_OBJECT(tag), (const char *)g_ptr_array_index(found, 0)))
    g_ptr_array_add(found, tag);
}

// A size or a colour: on the selection at once, else kept for the text typed next.
static void apply_pending(GtkTextView *view, const char *key, RichFormat mask, RichFormat value, GtkTextTag *tag)
{
  GtkTextBuffer *buffer = buffer_of(view);
  GtkTextIter start, end;
  // Every tag of this kind, all sizes or all colours, is stripped from the selection first, so at
  // most one remains. A NULL tag then leaves the default.
  if (gtk_text_buffer_get_selection_bounds(buffer, &start, &end)) {
    GPtrArray *found = g_ptr_array_new();
    g_ptr_array_add(found, (gpointer)key);
    gtk_text_tag_table_foreach(gtk_text_buffer_get_tag_table(buffer), remove_tags_with, found);
    for (guint i = 1; i < found->len; i++)
      gtk_text_buffer_remove_tag(buffer, GTK_TEXT_TAG(g_ptr_array_index(found, i)), &start, &end);
    g_ptr_array_free(found, TRUE);
    if (tag)
      gtk_text_buffer_apply_tag(buffer, tag, &start, &end);
  } else {
    PendingFormat *p = pending_of(view);
    int64_t offset = cursor_offset(buffer);
    // At the same offset, a second choice merges in, so a size and then a colour are both kept. At
    // any other offset the old pending format is dropped.
    if (p->mask && p->offset == offset) {
      p->values = (p->values & ~mask) | (value & mask);
      p->mask |= mask;
    } else {
      p->mask = mask;
      p->values = value;
      p->offset = offset;
    }
  }
  rt_sync_actions(view);
}

static void on_size_activate(GSimpleAction *action, GVariant *parameter, gpointer data)
{
  (void)action;
  GtkTextView *view = GTK_TEXT_VIEW(data);
  int n = g_variant_get_int32(parameter);
  // Sizes outside 1..255, and the default size itself, clear the size: zero under the mask means
  // none. A size of 12 is stored as 12 shifted by RICH_SIZE_SHIFT.
  if (n < 1 || n > 255 || n == RICH_DEFAULT_SIZE)
    apply_pending(view, "rt-size", RICH_SIZE_MASK, 0, NULL);
  else
    apply_pending(view, "rt-size", RICH_SIZE_MASK, (RichFormat)n << RICH_SIZE_SHIFT,
                  size_tag(buffer_of(view), n));
}

static void on_color_activate(GSimpleAction *action, GVariant *parameter, gpointer data)
{
  (void)action;
  GtkTextView *view = GTK_TEXT_VIEW(data);
  int c = g_variant_get_int32(parameter);
  // The mask includes RICH_COLOR_SET, so clearing the colour also clears the flag.
  RichFormat mask = RICH_COLOR_MASK | RICH_COLOR_SET;
  if (c < 0)
    apply_pending(view, "rt-color", mask, 0, NULL);
  else
    apply_pending(view, "rt-color", mask, rich_format_with_color(0, (uint32_t)c),
                  color_tag(buffer_of(view), (uint32_t)c));
}

/* ---- the buffer's signals ---- */

static void on_mark_set(GtkTextBuffer *buffer, const GtkTextIter *iter, GtkTextMark *mark, gpointer view)
{
  (void)iter;
  // Only the cursor and the selection's other end change what the actions show.
  if (mark == gtk_text_buffer_get_insert(buffer) || mark == gtk_text_buffer_get_selection_bound(buffer))
    rt_sync_actions(GTK_TEXT_VIEW(view));
}

// After the insertion: the new text takes the format of its neighbours on
// the line, or the pending format, which then moves along with the typing.
static void on_insert_text(GtkTextBuffer *buffer, GtkTextIter *location, char *text, int length, gpointer data)
{
  // This runs after the default handler, so location already points past the new text, and start
  // is found by counting its characters back. Typing "ab" at offset 5 gives start 5 and end 7.
  GtkTextView *view = GTK_TEXT_VIEW(data);
  GtkTextIter start = *location, end = *location;
  gtk_text_iter_backward_chars(&start, (int)g_utf8_strlen(text, length));
  RichFormat f = 0;
  GtkTextIter before = start;
  if (gtk_text_iter_backward_char(&before) && gtk_text_iter_get_char(&before) != '\n')
    f = format_at(buffer, &before);
  else if (!gtk_text_iter_is_end(&end))
    f = format_at(buffer, &end);
  // The pending format applies only to text inserted at its offset, and then it moves to the end.
  // In the example above it covers 5..7 and moves to 7, where the next keystroke finds it. Typing
  // elsewhere ignores it.
  PendingFormat *p = pending_of(view);
  if (p->mask && p->offset == gtk_text_iter_get_offset(&start)) {
    f = (f & ~p->mask) | (p->values & p->mask);
    p->offset = gtk_text_iter_get_offset(&end);
  }
  apply_tags(buffer, &start, &end, f);
}

/* ---- installing ---- */

static gboolean on_menu_key(GtkWidget *widget, GVariant *args, gpointer data)
{
  (void)args;
  (void)data;
  // Shift+F10 or the Menu key opens the menu at the bottom-left of the cursor, in widget
  // coordinates.
  GtkTextView *view = GTK_TEXT_VIEW(widget);
  GtkTextBuffer *buffer = buffer_of(view);
  GtkTextIter cursor;
  gtk_text_buffer_get_iter_at_mark(buffer, &cursor, gtk_text_buffer_get_insert(buffer));
  GdkRectangle r;
  gtk_text_view_get_iter_location(view, &cursor, &r);
  int x, y;
  gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, r.x, r.y + r.height, &x, &y);
  rt_editor_popup(view, x, y);
  return TRUE;
}

static void on_secondary_press(GtkGestureClick *gesture, int n_press, double x, double y, gpointer data)
{
  (void)n_press;
  GtkTextView *view = GTK_TEXT_VIEW(data);
  // Claiming the sequence denies it to the view's other gestures on the same press.
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  GtkTextBuffer *buffer = buffer_of(view);
  int bx, by;
  gtk_text_view_window_to_buffer_coords(view, GTK_TEXT_WINDOW_WIDGET, (int)x, (int)y, &bx, &by);
  GtkTextIter at, start, end;
  gtk_text_view_get_iter_at_location(view, &at, bx, by);
  gboolean inside = gtk_text_buffer_get_selection_bounds(buffer, &start, &end) &&
                    gtk_text_iter_in_range(&at, &start, &end);
  // A click inside the selection keeps it, so the menu acts on it. A click elsewhere moves the
  // cursor there and clears any selection.
  if (!inside)
    gtk_text_buffer_place_cursor(buffer, &at);
  rt_editor_popup(view, x, y);
}

void rt_editor_install(GtkTextView *view)
{
  GtkTextBuffer *buffer = buffer_of(view);
  // These tags must exist before anything looks them up by name; their names match the rows' tag
  // column.
  gtk_text_buffer_create_tag(buffer, "rt-bold", "weight", 700, NULL);
  gtk_text_buffer_create_tag(buffer, "rt-italic", "style", PANGO_STYLE_ITALIC, NULL);
  gtk_text_buffer_create_tag(buffer, "rt-underline", "underline", PANGO_UNDERLINE_SINGLE, NULL);
  gtk_text_buffer_create_tag(buffer, "rt-strike", "strikethrough", TRUE, NULL);

  GSimpleActionGroup *group = g_simple_action_group_new();
  for (const RtStyleRow &row : rt_style_rows) {
    GSimpleAction *action = g_simple_action_new_stateful(row.action, NULL, g_variant_new_boolean(FALSE));
    g_signal_connect(action, "activate", G_CALLBACK(on_style_activate), view);
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
    g_object_unref(action);
  }
  // The initial states here are overwritten by the rt_sync_actions call at the end.
  GSimpleAction *size = g_simple_action_new_stateful("size", G_VARIANT_TYPE_INT32, g_variant_new_int32(10));
  g_signal_connect(size, "activate", G_CALLBACK(on_size_activate), view);
  g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(size));
  g_object_unref(size);
  GSimpleAction *color = g_simple_action_new_stateful("color", G_VARIANT_TYPE_INT32, g_variant_new_int32(-1));
  g_signal_connect(color, "activate", G_CALLBACK(on_color_activate), view);
  g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(color));
  g_object_unref(color);
  gtk_widget_insert_action_group(GTK_WIDGET(view), "fmt", G_ACTION_GROUP(group));
  // The editor must be attached before rt_sync_actions, which finds the actions through it.
  RtEditor *editor = g_new0(RtEditor, 1);
  editor->actions = group;
  g_object_set_data_full(G_OBJECT(view), EDITOR_KEY, editor, rt_editor_free);

  // Each accelerator names "fmt." plus the action, the prefix under which the group was inserted.
  GtkEventController *shortcuts = gtk_shortcut_controller_new();
  for (const RtStyleRow &row : rt_style_rows) {
    char *name = g_strdup_printf("fmt.%s", row.action);
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
                                         gtk_shortcut_new(gtk_shortcut_trigger_parse_string(row.accel),
                                                          gtk_named_action_new(name)));
    g_free(name);
  }
  gtk_widget_add_controller(GTK_WIDGET(view), shortcuts);

  GtkGesture *secondary = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
  // The capture phase lets these controllers see the press before the view's own handlers.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(secondary), GTK_PHASE_CAPTURE);
  g_signal_connect(secondary, "pressed", G_CALLBACK(on_secondary_press), view);
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(secondary));

  GtkEventController *menu_keys = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(menu_keys, GTK_PHASE_CAPTURE);
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(menu_keys),
      gtk_shortcut_new(gtk_alternative_trigger_new(gtk_shortcut_trigger_parse_string("<Shift>F10"),
                                                   gtk_shortcut_trigger_parse_string("Menu")),
                       gtk_callback_action_new(on_menu_key, NULL, NULL)));
  gtk_widget_add_controller(GTK_WIDGET(view), menu_keys);

  g_signal_connect(buffer, "mark-set", G_CALLBACK(on_mark_set), view);
  g_signal_connect_after(buffer, "insert-text", G_CALLBACK(on_insert_text), view);
  rt_sync_actions(view);
}

/* ---- loading and serialising ---- */

static void append_run(const char *text, gsize length, RichFormat f, gpointer data)
{
  GtkTextBuffer *buffer = GTK_TEXT_BUFFER(data);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  // Inserting invalidates other iterators, so the run's start is kept as an offset and turned back
  // into an iterator afterwards.
  int start_offset = gtk_text_iter_get_offset(&end);
  gtk_text_buffer_insert(buffer, &end, text, (int)length);
  GtkTextIter start;
  gtk_text_buffer_get_iter_at_offset(buffer, &start, start_offset);
  gtk_text_buffer_get_end_iter(buffer, &end);
  apply_tags(buffer, &start, &end, f);
}

void rt_editor_load(GtkTextView *view, const char *rich, const char *plain)
{
  GtkTextBuffer *buffer = buffer_of(view);
  // With on_insert_text blocked, loaded text keeps exactly its runs' formats, and plain text gets
  // none from neighbours or a pending format.
  g_signal_handlers_block_by_func(buffer, (gpointer)on_insert_text, view);
  gtk_text_buffer_set_text(buffer, "", 0);
  // A missing or unparsable rich string falls back to the plain text. The buffer is cleared again
  // first because a failed parse may already have appended runs.
  if (!rich || !rich_text_parse(rich, append_run, buffer)) {
    gtk_text_buffer_set_text(buffer, "", 0);
    gtk_text_buffer_set_text(buffer, plain ? plain : "", -1);
  }
  g_signal_handlers_unblock_by_func(buffer, (gpointer)on_insert_text, view);
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  // Placing the cursor fires mark-set, which brings the actions in line with the loaded text.
  gtk_text_buffer_place_cursor(buffer, &start);
}

char *rich_text_serialize(GtkTextView *view)
{
  GtkTextBuffer *buffer = buffer_of(view);
  RichWriter *writer = rich_writer_new();
  GtkTextIter at;
  gtk_text_buffer_get_start_iter(buffer, &at);
  // Each run ends at the next toggle of any tag, so the format at its start holds throughout. An
  // empty buffer adds no run.
  while (!gtk_text_iter_is_end(&at)) {
    GtkTextIter next = at;
    gtk_text_iter_forward_to_tag_toggle(&next, NULL);
    char *text = gtk_text_iter_get_text(&at, &next);
    rich_writer_add(writer, text, -1, format_at(buffer, &at));
    g_free(text);
    at = next;
  }
  return rich_writer_finish(writer);
}

/* ---- the box's font ---- */

static int css_component(double c)
{
  // Clamps to 0..1 and rounds: 0.5 gives 128, 1.2 gives 255, and -0.1 gives 0.
  return c > 1 ? 255 : (int)(MAX(c, 0.0) * 255 + 0.5);
}

// One line of the box font in a face at `pixels` as the view measures it:
// its height and its baseline below its top.
static void face_line(GtkTextView *view, double pixels, PangoWeight weight, PangoStyle style, double *height,
                      double *baseline)
{
  // A one-character layout measures a single line of the face; Pango units are divided back into
  // pixels.
  PangoLayout *layout = gtk_widget_create_pango_layout(GTK_WIDGET(view), "x");
  PangoFontDescription *font = pango_font_description_from_string(RICH_FONT_FAMILY);
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_font_description_set_weight(font, weight);
  pango_font_description_set_style(font, style);
  pango_layout_set_font_description(layout, font);
  PangoRectangle logical;
  pango_layout_get_extents(layout, NULL, &logical);
  *height = (double)logical.height / PANGO_SCALE;
  *baseline = (double)pango_layout_get_baseline(layout) / PANGO_SCALE;
  pango_font_description_free(font);
  g_object_unref(layout);
}

// Text in the tag's face gets lines as tall as the saved box gives them.
// Bold italic text takes the italic tag's, the later one.
static void set_line_height(GtkTextView *view, const char *tag_name, double pixels, PangoWeight weight,
                            PangoStyle style)
{
  double height, baseline;
  face_line(view, pixels, weight, style, &height, &baseline);
  // With this factor the face's line is SAVED_LINE_HEIGHT * pixels tall. A face measuring 24 px at
  // 20 px gets SAVED_LINE_HEIGHT * 20 / 24.
  float factor = (float)(SAVED_LINE_HEIGHT * pixels / height), now;
  GtkTextTag *tag = lookup_tag(buffer_of(view), tag_name);
  g_object_get(tag, "line-height", &now, NULL);
  // Setting it lays the whole text out again.
  if (now != factor)
    g_object_set(tag, "line-height", factor, NULL);
}

void rt_editor_font_css(GtkTextView *view, double pixels, double r, double g, double b)
{
  // Pango makes a line the factor times the font's own height.
  double height, baseline;
  // The normal face's factor goes into the view's CSS. Bold and italic faces measure differently,
  // so their tags carry factors of their own.
  face_line(view, pixels, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL, &height, &baseline);
  set_line_height(view, "rt-bold", pixels, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL);
  set_line_height(view, "rt-italic", pixels, PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC);

  const char *css_class = widget_own_css_class(GTK_WIDGET(view));
  char size[G_ASCII_DTOSTR_BUF_SIZE], factor[G_ASCII_DTOSTR_BUF_SIZE];
  // g_ascii_formatd writes a '.' decimal point whatever the locale, as CSS needs.
  g_ascii_formatd(size, sizeof size, "%.4f", pixels);
  g_ascii_formatd(factor, sizeof factor, "%.6f", SAVED_LINE_HEIGHT * pixels / height);
  char *css = g_strdup_printf("textview.%s, textview.%s text { font-family: %s; font-size: %spx; "
                              "line-height: %s; font-kerning: none; color: rgb(%d,%d,%d); }",
                              css_class, css_class, RICH_FONT_FAMILY, size, factor, css_component(r),
                              css_component(g), css_component(b));
  widget_own_css_load(GTK_WIDGET(view), css);
  g_free(css);
  RtEditor *editor = rt_editor_of(view);
  // The colour is recorded only when the view has an RtEditor.
  if (editor) {
    editor->box_rgb = rgb_to_hex(r, g, b);
    editor->has_box_rgb = TRUE;
  }
}

double rt_editor_first_baseline_shift(GtkTextView *view, double pixels)
{
  // Pango shares a line's extra height above and below each piece of text,
  // so its baseline sits by the faces' own ascents and descents; the saved
  // box puts it at a fixed part of the largest size on the line.
  GtkTextBuffer *buffer = buffer_of(view);
  GtkTextIter at, end;
  gtk_text_buffer_get_start_iter(buffer, &at);
  end = at;
  // Only the first display line is measured; if it is the only line, it runs to the buffer's end.
  if (!gtk_text_view_forward_display_line(view, &end))
    gtk_text_buffer_get_end_iter(buffer, &end);
  double shown = 0, size = 0;
  // The loop runs at least once, so an empty buffer is measured at its start's format. Each run is
  // measured at its own size and face: with pixels 20 and a size twice the default, px is 40.
  do {
    RichFormat f = format_at(buffer, &at);
    double px = pixels * (rich_format_size(f) ? rich_format_size(f) : RICH_DEFAULT_SIZE) / RICH_DEFAULT_SIZE;
    double height, baseline;
    face_line(view, px, f & RICH_BOLD ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL,
              f & RICH_ITALIC ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL, &height, &baseline);
    // Pango's baseline for this run is half the line's extra height, added to the face's own
    // baseline. The line's baseline is the lowest of these.
    shown = MAX(shown, (SAVED_LINE_HEIGHT * px - height) / 2 + baseline);
    size = MAX(size, px);
  } while (gtk_text_iter_forward_to_tag_toggle(&at, NULL) && gtk_text_iter_compare(&at, &end) < 0);
  char *rich = rich_text_serialize(view);
  // The saved baseline is SAVED_LINE_BASELINE times the largest size on the line. It is raised by
  // SAVED_PLAIN_RAISE * pixels when serialising yields NULL.
  double saved = SAVED_LINE_BASELINE * size - (rich ? 0 : SAVED_PLAIN_RAISE * pixels);
  g_free(rich);
  // A positive result means the saved baseline lies below the shown one.
  return saved - shown;
}
