// The free-text editor on a real text view: style toggles on selections,
// sizes and colours kept for the text typed next, the format new text takes
// from its neighbours, loading and serialising rich contents, and the
// colour page of its context popover.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "annot/rich_editor.h"
#include "gui/canvas_input.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"

namespace {

typedef std::vector<std::pair<std::string, RichFormat>> Runs;

// The view's text as the saved rich contents say it, merged by format.
Runs runs_of(GtkTextView *view)
{
  Runs out;
  char *xhtml = rich_text_serialize(view);
  if (!xhtml) {
    GtkTextIter s, e;
    gtk_text_buffer_get_bounds(gtk_text_view_get_buffer(view), &s, &e);
    char *text = gtk_text_iter_get_text(&s, &e);
    if (*text)
      out.push_back({ text, 0 });
    g_free(text);
    return out;
  }
  EXPECT_TRUE(rich_text_parse(
      xhtml,
      [](const char *text, gsize length, RichFormat f, gpointer data) {
        Runs *runs = (Runs *)data;
        if (!runs->empty() && runs->back().second == f)
          runs->back().first.append(text, length);
        else
          runs->push_back({ std::string(text, length), f });
      },
      &out));
  g_free(xhtml);
  return out;
}

struct EditorWindow {
  GtkWidget *window;
  GtkTextView *view;
  GtkTextBuffer *buffer;
  EditorWindow()
  {
    window = gtk_window_new();
    view = GTK_TEXT_VIEW(gtk_text_view_new());
    GtkWidget *scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), GTK_WIDGET(view));
    gtk_window_set_child(GTK_WINDOW(window), scrolled);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    buffer = gtk_text_view_get_buffer(view);
    rt_editor_install(view);
    gtk_window_present(GTK_WINDOW(window));
    EXPECT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(window); }));
  }
  ~EditorWindow() { gtk_window_destroy(GTK_WINDOW(window)); }
  void select(int from, int to)
  {
    GtkTextIter a, b;
    gtk_text_buffer_get_iter_at_offset(buffer, &a, from);
    gtk_text_buffer_get_iter_at_offset(buffer, &b, to);
    gtk_text_buffer_select_range(buffer, &a, &b);
  }
  void cursor(int at) { select(at, at); }
  void type(const char *text) { gtk_text_buffer_insert_at_cursor(buffer, text, -1); }
  void act(const char *name) { gtk_widget_activate_action(GTK_WIDGET(view), name, NULL); }
  void act(const char *name, int value) { gtk_widget_activate_action(GTK_WIDGET(view), name, "i", value); }
  bool enabled(const char *action)
  {
    return g_action_group_get_action_enabled(G_ACTION_GROUP(rt_editor_of(GTK_TEXT_VIEW(view))->actions),
                                             action);
  }
};

const RichFormat B = RICH_BOLD;

TEST(RichEditor, StylesOnSelections)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *) {
    EditorWindow e;
    e.type("hello world");
    e.cursor(3);
    EXPECT_FALSE(e.enabled("bold"));
    e.act("fmt.bold");   // nothing selected: nothing happens
    EXPECT_EQ(runs_of(e.view), (Runs{ { "hello world", 0 } }));

    e.select(0, 5);
    EXPECT_TRUE(e.enabled("bold"));
    e.act("fmt.bold");
    EXPECT_EQ(runs_of(e.view), (Runs{ { "hello", B }, { " world", 0 } }));
    // Partly bold becomes all bold; all bold loses it.
    e.select(3, 8);
    e.act("fmt.bold");
    EXPECT_EQ(runs_of(e.view), (Runs{ { "hello wo", B }, { "rld", 0 } }));
    e.select(0, 8);
    e.act("fmt.bold");
    EXPECT_EQ(runs_of(e.view), (Runs{ { "hello world", 0 } }));

    e.select(6, 11);
    e.act("fmt.strike");
    e.act("fmt.size", 14);
    e.act("fmt.color", 0xff0000);
    RichFormat styled = rich_format_with_color(rich_format_with_size(RICH_STRIKE, 14), 0xff0000);
    EXPECT_EQ(runs_of(e.view), (Runs{ { "hello ", 0 }, { "world", styled } }));
    // The box default size and colour clear them again.
    e.act("fmt.size", 10);
    e.act("fmt.color", -1);
    EXPECT_EQ(runs_of(e.view), (Runs{ { "hello ", 0 }, { "world", RICH_STRIKE } }));
  });
}

TEST(RichEditor, TypedTextTakesPendingOrNeighbouringFormat)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *) {
    EditorWindow e;
    e.type("ab");
    e.act("fmt.size", 14);   // nothing selected: kept for what is typed here
    e.act("fmt.color", 0x0000ff);
    e.type("c");
    e.type("de");
    RichFormat big_blue = rich_format_with_color(rich_format_with_size(0, 14), 0x0000ff);
    EXPECT_EQ(runs_of(e.view), (Runs{ { "ab", 0 }, { "cde", big_blue } }));

    // Moving away first forgets it: the text takes its neighbour's format.
    e.act("fmt.size", 20);
    e.cursor(1);
    e.type("x");
    EXPECT_EQ(runs_of(e.view), (Runs{ { "axb", 0 }, { "cde", big_blue } }));

    // After a newline the text after the cursor gives the format.
    e.select(0, 3);
    e.act("fmt.bold");
    e.cursor(3);
    e.type("\n");
    e.cursor(4);
    e.type("y");
    EXPECT_EQ(runs_of(e.view), (Runs{ { "axb", B }, { "\n", 0 }, { "ycde", big_blue } }));
  });
}

TEST(RichEditor, LoadAndSerialize)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *) {
    EditorWindow e;
    RichWriter *w = rich_writer_new();
    rich_writer_add(w, "bold ", -1, B);
    rich_writer_add(w, "red\nline", -1, rich_format_with_color(RICH_ITALIC, 0xff0000));
    char *xhtml = rich_writer_finish(w);
    rt_editor_load(e.view, xhtml, "ignored");
    g_free(xhtml);
    RichFormat red = rich_format_with_color(RICH_ITALIC, 0xff0000);
    EXPECT_EQ(runs_of(e.view), (Runs{ { "bold ", B }, { "red", red }, { "\n", 0 }, { "line", red } }));
    GtkTextIter cursor;
    gtk_text_buffer_get_iter_at_mark(e.buffer, &cursor, gtk_text_buffer_get_insert(e.buffer));
    EXPECT_EQ(gtk_text_iter_get_offset(&cursor), 0);

    // Malformed contents show the plain text, which serialises to nothing.
    rt_editor_load(e.view, "<body><p>broken", "plain\ntext");
    EXPECT_EQ(rich_text_serialize(e.view), nullptr);
    EXPECT_EQ(runs_of(e.view), (Runs{ { "plain\ntext", 0 } }));
    rt_editor_load(e.view, NULL, NULL);
    EXPECT_EQ(runs_of(e.view), Runs{});
  });
}

bool row_checked(GtkWidget *row)
{
  GtkWidget *box = gtk_button_get_child(GTK_BUTTON(row));
  return gtk_widget_get_opacity(gtk_widget_get_first_child(box)) > 0.5;
}

TEST(RichEditor, ColorPageChecksThePaletteOrACustomRow)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *) {
    EditorWindow e;
    rt_editor_font_css(e.view, 20, 0, 0, 0);
    e.type("text");
    struct {
      int color;
      bool custom_row;
    } cases[] = { { (int)rgb_to_hex(0.9, 0.15, 0.15), false }, { 0x123456, true }, { -1, false } };
    for (const auto &c : cases) {
      e.select(0, 4);
      e.act("fmt.color", c.color);
      rt_editor_popup(e.view, 10, 10);
      GtkWidget *popover = rt_editor_of(GTK_TEXT_VIEW(e.view))->menu;
      ASSERT_NE(popover, nullptr);
      GtkWidget *page = gtk_stack_get_child_by_name(GTK_STACK(gtk_popover_get_child(GTK_POPOVER(popover))), "color");
      GtkWidget *red = gui_find_button(page, "Red");
      GtkWidget *box = gui_find_button(page, "Box color");
      ASSERT_TRUE(red && box);
      EXPECT_EQ(row_checked(red), c.color == (int)rgb_to_hex(0.9, 0.15, 0.15));
      EXPECT_EQ(row_checked(box), c.color < 0);
      EXPECT_EQ(gui_find_button(page, "#123456") != nullptr, c.custom_row);
      gtk_popover_popdown(GTK_POPOVER(popover));
    }
  });
}

// Escape on a sub-page of the context popover goes back to the first page,
// as the page's Back header does; on the first page it closes the popover.
TEST(RichEditor, EscapeGoesBackAPageAtATime)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    EditorWindow e;
    e.type("text");
    e.select(0, 4);
    gui_window_focus(e.window);
    rt_editor_popup(e.view, 10, 10);
    GtkWidget *popover = rt_editor_of(e.view)->menu;
    ASSERT_TRUE(WAIT_UNTIL([&] { return popover_shown(popover); }));
    GtkStack *stack = GTK_STACK(gtk_popover_get_child(GTK_POPOVER(popover)));
    auto escape_to = [&](const char *page) {
      gui_key(GDK_KEY_Escape, true);
      gui_key(GDK_KEY_Escape, false);
      return WAIT_UNTIL([&] { return g_strcmp0(gtk_stack_get_visible_child_name(stack), page) == 0; });
    };
    // Escape is what is tried here; the way in is the menu's own page switch.
    gtk_stack_set_visible_child_name(stack, "color");
    ASSERT_STREQ(gtk_stack_get_visible_child_name(stack), "color");
    EXPECT_TRUE(escape_to("main"));
    EXPECT_TRUE(gtk_widget_get_visible(popover));
    gui_key(GDK_KEY_Escape, true);
    gui_key(GDK_KEY_Escape, false);
    EXPECT_TRUE(WAIT_UNTIL([&] { return !gtk_widget_get_visible(popover); }));
  });
}

}  // namespace
