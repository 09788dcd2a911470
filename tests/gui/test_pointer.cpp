// The pointer on the page canvas in a real window, with real input events:
// the cursor over text and links, drag and double-click selection (with the
// annotation bar closed or open without a tool), Ctrl+C, and copying and
// saving a page's image.
#include <gtest/gtest.h>

#include <string>

#include "annot/annot_model.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/canvas_input.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "view/copy_actions.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"
#include "worker/worker.h"
#include "worker_harness.h"

namespace {

// Helvetica at 18 points from x = 36: "Alpha " is 51.03 points wide, "Beta" 37.03.
const double BETA_X0 = 36 + 2835 * 0.018, BETA_X1 = BETA_X0 + 2057 * 0.018;
const double GAMMA_X = BETA_X1 + 15;
const double LINE0_Y = 54, LINE1_Y = 78;   // inside the boxes of the lines at baselines 60 and 84

struct PointerOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

DocTab *loaded_tab(App *app)
{
  if (!WAIT_UNTIL([&] { return app->tabs->len == 1 && ((DocTab *)g_ptr_array_index(app->tabs, 0))->doc.loaded; }))
    return nullptr;
  DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, 0);
  EXPECT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(tab->widgets.canvas) && gtk_widget_get_height(tab->widgets.canvas) > 0; }));
  return tab;
}

// Moves the real pointer to a point of a page (the view is not rotated).
void pointer_on(DocTab *tab, int page, double x, double y)
{
  const PageInfo &p = tab->render.pages[page];
  gui_pointer_move(tab->widgets.canvas, p.view_x + x * tab->layout.zoom, p.view_y + y * tab->layout.zoom);
}

const char *canvas_cursor(DocTab *tab)
{
  GdkCursor *cursor = gtk_widget_get_cursor(tab->widgets.canvas);
  return cursor ? gdk_cursor_get_name(cursor) : nullptr;
}

void on_text_read(GObject *clipboard, GAsyncResult *result, gpointer out)
{
  char *text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(clipboard), result, NULL);
  *(std::string *)out = text ? text : "<none>";
  g_free(text);
}

std::string clipboard_text(App *app)
{
  std::string text;
  gdk_clipboard_read_text_async(gtk_widget_get_clipboard(app->window.main_window), NULL, on_text_read, &text);
  EXPECT_TRUE(WAIT_UNTIL([&] { return !text.empty(); }));
  return text;
}

// Ctrl+C as keys, then the clipboard: once it changed when the keys copy,
// else as it is once they were handled and a frame drawn since.
std::string copy_with_keys(App *app, bool copies = true)
{
  GdkClipboard *clipboard = gtk_widget_get_clipboard(app->window.main_window);
  gdk_clipboard_set_text(clipboard, "before");
  gui_key(GDK_KEY_Control_L, true);
  gui_key(GDK_KEY_c, true);
  gui_key(GDK_KEY_c, false);
  gui_key(GDK_KEY_Control_L, false);
  if (copies) {
    EXPECT_TRUE(WAIT_UNTIL([&] { return clipboard_text(app) != "before"; }));
  } else {
    // The keys asked the worker for no text.
    EXPECT_FALSE(queue_holds(app->request_queue, [](const WorkerRequest *r) { return r->type == REQ_COPY; }));
    EXPECT_TRUE(gui_drawn(app->window.main_window));
  }
  return clipboard_text(app);
}

// A drag over text, from before "Alpha" to the end of "Beta".
void drag_over_alpha_beta(DocTab *tab)
{
  pointer_to(tab, 30, LINE0_Y);
  gui_button(1, true);
  for (double x = 40; x < BETA_X1; x += 12)
    pointer_to(tab, x, LINE0_Y);
  pointer_to(tab, BETA_X1 - 1, LINE0_Y);
  gui_button(1, false);
}

TEST_F(PointerOnDisplay, CursorFollowsTextAndLinksAndSelectionReachesTheClipboard)
{
  FixturePdf spec;
  spec.lines = { "Alpha Beta Gamma", "Delta Epsilon" };
  spec.links = { { 0, { 36, 300, 236, 340 }, "#page=1", "" } };
  std::string pdf = fixture_write_pdf(dir, "text.pdf", spec);

  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = loaded_tab(a);
    ASSERT_NE(tab, nullptr);

    // Over text the cursor becomes the text cursor once the page's lines
    // arrive, without the pointer moving again.
    pointer_to(tab, (BETA_X0 + BETA_X1) / 2, LINE0_Y);
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(canvas_cursor(tab), "text") == 0; }));
    EXPECT_TRUE(tab->render.pages[0].text_rects_loaded);
    pointer_to(tab, 300, 500);
    ASSERT_TRUE(WAIT_UNTIL([&] { return canvas_cursor(tab) == nullptr; }));
    pointer_to(tab, 100, 320);
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(canvas_cursor(tab), "pointer") == 0; }));

    drag_over_alpha_beta(tab);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_rect_count == 1 && tab->text_selection.selection_end_x > BETA_X1 - 2; }));
    EXPECT_EQ(tab->text_selection.sel_page, 0);
    ASSERT_EQ(tab->text_selection.sel_rect_count, 1);
    EXPECT_NEAR(tab->text_selection.sel_rects[0], 36, 1.5);
    EXPECT_NEAR(tab->text_selection.sel_rects[2], BETA_X1, 1.5);
    EXPECT_EQ(copy_with_keys(a), "Alpha Beta");

    // A double click selects the word under it.
    pointer_to(tab, GAMMA_X, LINE0_Y);
    click();
    click();
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_rect_count == 1 && tab->text_selection.selection_start_x > BETA_X1; }));
    EXPECT_EQ(copy_with_keys(a), "Gamma");

    // A plain click clears it; a double click on blank space selects nothing.
    pointer_to(tab, 300, 500);
    click();
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_page == -1; }));
    click();
    click();
    // The pointer's next move, seen once the cursor turns, comes after the clicks.
    pointer_to(tab, (BETA_X0 + BETA_X1) / 2, LINE0_Y);
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(canvas_cursor(tab), "text") == 0; }));
    EXPECT_EQ(tab->text_selection.sel_page, -1);
    EXPECT_EQ(tab->text_selection.sel_rect_count, 0);
    // Ctrl+C with nothing selected leaves the clipboard alone.
    EXPECT_EQ(copy_with_keys(a, false), "before");
  });
}

// The annotation bar open without a tool is still browsing: text is selected.
TEST_F(PointerOnDisplay, ADragSelectsTextWithTheAnnotationBarOpenAndNoTool)
{
  FixturePdf spec;
  spec.lines = { "Alpha Beta Gamma", "Delta Epsilon" };
  std::string pdf = fixture_write_pdf(dir, "text.pdf", spec);

  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = loaded_tab(a);
    ASSERT_NE(tab, nullptr);
    annotate_mode_on(a);
    ASSERT_EQ(tab->tool_mode, TOOL_MODE_ANNOTATE);

    // No tool from the start, and no tool again after the pen was chosen and let go.
    for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      ASSERT_EQ(tab->annots.tool, ANNOT_TOOL_NONE);
      pointer_to(tab, (BETA_X0 + BETA_X1) / 2, LINE0_Y);
      ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(canvas_cursor(tab), "text") == 0; }));
      drag_over_alpha_beta(tab);
      ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_rect_count == 1 && tab->text_selection.selection_end_x > BETA_X1 - 2; }));
      // Shown: the gap between the words is tinted, where the page is white.
      int rgba[4] = { 0, 0, 0, 0 };
      double gap_x = BETA_X0 - 4, gap_y = (tab->text_selection.sel_rects[1] + tab->text_selection.sel_rects[3]) / 2;
      ASSERT_TRUE(gui_page_pixel(tab, 0, gap_x, gap_y, rgba));
      EXPECT_LT(rgba[0] + rgba[1] + rgba[2], 3 * 240) << rgba[0] << "," << rgba[1] << "," << rgba[2];
      EXPECT_EQ(copy_with_keys(a), "Alpha Beta");
      pointer_to(tab, 300, 500);
      click();
      ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_page == -1; }));
      GtkWidget *pen = find_by_tooltip(a->bars.annot_bar, "Pen (freehand stroke)");
      ASSERT_NE(pen, nullptr);
      click_widget(pen);
      ASSERT_TRUE(WAIT_UNTIL([&] { return tab->annots.tool == ANNOT_TOOL_PEN; }));
      // A second click, not the second half of a double click: it lands
      // further from the first than a double click may.
      int double_click_distance = 5;
      g_object_get(gtk_widget_get_settings(pen), "gtk-double-click-distance", &double_click_distance, NULL);
      double second_x = gtk_widget_get_width(pen) / 2.0 + double_click_distance + 3;
      ASSERT_LT(second_x, gtk_widget_get_width(pen));
      gui_pointer_move(pen, second_x, gtk_widget_get_height(pen) / 2.0);
      click();
      ASSERT_TRUE(WAIT_UNTIL([&] { return tab->annots.tool == ANNOT_TOOL_NONE; }));
    }
  });
}

// Without continuous scrolling only one row is on the canvas: the pointer
// acts on the page it is over, not on the first page of the document.
TEST_F(PointerOnDisplay, SelectionOnALaterPageInSinglePageAndTwoPageModes)
{
  FixturePdf spec;
  spec.page_count = 5;   // page n shows "Page n" on a line at 60 points from the top
  std::string pdf = fixture_write_pdf(dir, "pages.pdf", spec);

  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = loaded_tab(a);
    ASSERT_NE(tab, nullptr);
    tab_set_continuous(tab, FALSE);

    auto select_line_on = [&](int page) {
      pointer_on(tab, page, 30, 54);
      gui_button(1, true);
      for (double x = 40; x < 110; x += 14)
        pointer_on(tab, page, x, 54);
      pointer_on(tab, page, 110, 54);
      gui_button(1, false);
      ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_rect_count == 1 && tab->text_selection.selection_end_x > 100; }));
    };
    struct {
      gboolean dual;
      int shown, page;
      const char *text;
    } cases[] = {
      { FALSE, 2, 2, "Page 3" },
      { TRUE, 2, 2, "Page 3" },
      { TRUE, 2, 3, "Page 4" },
    };
    for (const auto &c : cases) {
      tab_set_dual_page(tab, c.dual);
      tab_goto_page(tab, c.shown, 0);
      tab_fit_width(tab);   // both pages of a spread in view
      ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_width(tab->widgets.canvas) == (int)tab->layout.layout_width; }));
      ASSERT_TRUE(gui_drawn(a->window.main_window));
      select_line_on(c.page);
      EXPECT_EQ(tab->text_selection.sel_page, c.page) << c.text;
      EXPECT_EQ(copy_with_keys(a), c.text);
      // The cursor over that line is the text cursor.
      pointer_on(tab, c.page, 300, 500);
      pointer_on(tab, c.page, 60, 54);
      ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(canvas_cursor(tab), "text") == 0; })) << c.text;
    }
  });
}

void on_texture_read(GObject *clipboard, GAsyncResult *result, gpointer out)
{
  const GValue *value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(clipboard), result, NULL);
  if (value && G_VALUE_HOLDS(value, GDK_TYPE_TEXTURE))
    *(GdkTexture **)out = GDK_TEXTURE(g_value_dup_object(value));
}

GtkWindow *find_window_titled(const char *title)
{
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWindow *w = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    if (g_strcmp0(gtk_window_get_title(w), title) == 0)
      return w;
  }
  return nullptr;
}

TEST_F(PointerOnDisplay, ImagesGoToTheClipboardOrASaveDialog)
{
  FixturePdf spec;
  spec.images = { FixtureImage() };   // 4 x 4 RGB
  spec.image_draws = { { 0, { 100, 100, 200, 200 } } };
  std::string pdf = fixture_write_pdf(dir, "image.pdf", spec);

  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    DocTab *tab = loaded_tab(a);
    ASSERT_NE(tab, nullptr);
    GdkClipboard *clipboard = gtk_widget_get_clipboard(a->window.main_window);

    request_extract_image(tab, 0, 0, TRUE);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return gdk_content_formats_contain_gtype(gdk_clipboard_get_formats(clipboard), GDK_TYPE_TEXTURE);
    }));
    GdkTexture *texture = nullptr;
    gdk_clipboard_read_value_async(clipboard, GDK_TYPE_TEXTURE, G_PRIORITY_DEFAULT, NULL, on_texture_read,
                                   &texture);
    ASSERT_TRUE(WAIT_UNTIL([&] { return texture != nullptr; }));
    EXPECT_EQ(gdk_texture_get_width(texture), 4);
    EXPECT_EQ(gdk_texture_get_height(texture), 4);
    g_object_unref(texture);

    // Saving offers the dialog; cancelling it writes nothing.
    request_extract_image(tab, 0, 0, FALSE);
    GtkWindow *dialog = nullptr;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (dialog = find_window_titled("Save image")) != nullptr; }));
    gtk_window_close(dialog);
    ASSERT_TRUE(WAIT_UNTIL([] { return find_window_titled("Save image") == nullptr; }));

    // What the dialog's completion does with a chosen file.
    const guint8 png[] = { 0x89, 'P', 'N', 'G', 0, 1, 2 };
    std::string target = dir + "/saved.png";
    GFile *file = g_file_new_for_path(target.c_str());
    EXPECT_TRUE(save_image_write(a, file, png, sizeof png));
    g_object_unref(file);
    EXPECT_EQ(fixture_read_file(target), std::string((const char *)png, sizeof png));
    EXPECT_FALSE(gtk_widget_get_visible(a->info.info_bar));
    file = g_file_new_for_path((dir + "/missing/saved.png").c_str());
    EXPECT_FALSE(save_image_write(a, file, png, sizeof png));
    g_object_unref(file);
    EXPECT_TRUE(gtk_widget_get_visible(a->info.info_bar));
    EXPECT_TRUE(g_str_has_prefix(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)), "Unable to save the image: "));
  });
}

}  // namespace
