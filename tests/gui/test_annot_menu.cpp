// The annotation bar's style controls and flattening, and the canvas's
// right-click menu, driven with real pointer events in a real window.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "annot/annot_model.h"
#include "annot/annot_saving.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/canvas_input.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "save_helpers.h"
#include "view/pointer_layer.h"

namespace {

// Helvetica at 18 points from x = 36: "Alpha " is 51.03 points wide, "Beta" 37.03.
const double BETA_X1 = 36 + (2835 + 2057) * 0.018;
const double TEXT_Y = 60 - 6;   // inside the first line

struct AnnotMenuOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// A right click at a page point; true when the menu opened.
bool right_click(DocTab *tab, double x, double y)
{
  pointer_to(tab, x, y);
  gui_button(3, true);
  gui_button(3, false);
  // The press, handled by now, decided whether a menu opens.
  if (!tab->annot_menus.context_popover || !gtk_widget_get_visible(tab->annot_menus.context_popover))
    return false;
  return WAIT_UNTIL([tab] { return popover_shown(tab->annot_menus.context_popover); });
}

// Clicks the context menu's row showing `text`; false when it has none.
bool menu_choose(DocTab *tab, const char *text)
{
  GtkWidget *item = tab->annot_menus.context_popover ? gui_find_button(tab->annot_menus.context_popover, text) : NULL;
  if (!item)
    return false;
  click_widget(item);
  return WAIT_UNTIL([tab] { return !gtk_widget_get_mapped(tab->annot_menus.context_popover); });
}

// Opens a menu button's popover and clicks its button with this tooltip.
void popover_choose(GtkWidget *menu_button, const char *tooltip)
{
  click_widget(menu_button);
  GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(menu_button)));
  ASSERT_TRUE(WAIT_UNTIL([popover] { return popover_shown(popover); }));
  GtkWidget *button = find_by_tooltip(popover, tooltip);
  ASSERT_TRUE(button) << tooltip;
  click_widget(button);
}

bool red(const Shown &shown, double x, double y)
{
  int c[4];
  return shown.at(x, y, c) && c[0] > 180 && c[1] < 90 && c[2] < 90;
}

// A colour from the menu's palette and a width from the bar's thickness
// menu; a pen line drawn with both; the colour button recolouring a
// selected line; then everything embedded into the page from the bar.
TEST_F(AnnotMenuOnDisplay, StyleChosenDrawnAndFlattened)
{
  FixturePdf spec;
  spec.lines.push_back("Alpha Beta Gamma");
  std::string pdf = fixture_write_pdf(dir, "style.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));

    // Nothing selected, nothing copied, no markup: a right click opens no menu.
    EXPECT_FALSE(right_click(tab, 300, 400));

    // Selected text offers the style block bound to the pen: red from its palette.
    drag_line(tab, 30, TEXT_Y, BETA_X1 - 1, TEXT_Y);
    ASSERT_TRUE(WAIT_UNTIL([tab] { return tab->text_selection.sel_rect_count == 1; }));
    ASSERT_TRUE(right_click(tab, 60, TEXT_Y));
    EXPECT_TRUE(gui_find_button(tab->annot_menus.context_popover, "Copy (Ctrl+C)"));
    EXPECT_TRUE(gui_find_button(tab->annot_menus.context_popover, "Underline (Ctrl+U)"));
    EXPECT_FALSE(gui_find_button(tab->annot_menus.context_popover, "Clear formatting"));   // no markup under it
    GtkWidget *color_menu = find_by_tooltip(tab->annot_menus.context_popover, "Color");
    ASSERT_TRUE(color_menu);
    // The style block fits the default window, every control of it shown.
    EXPECT_LE(gtk_widget_get_width(tab->annot_menus.context_popover), gtk_widget_get_width(a->window.main_window));
    for (const char *control : { "Color", "Line Width" })
      EXPECT_TRUE(gtk_widget_get_mapped(find_by_tooltip(tab->annot_menus.context_popover, control))) << control;
    popover_choose(color_menu, "Red");
    EXPECT_NEAR(tab->annots.pen_color[0], 0.9, 1e-9);
    EXPECT_NEAR(tab->annots.pen_color[1], 0.15, 1e-9);
    // Underlined in red from the same menu; the selection goes.
    ASSERT_TRUE(menu_choose(tab, "Underline (Ctrl+U)"));
    ASSERT_EQ(tab_markup_count(&tab->annots), 1);
    EXPECT_EQ(tab_markup(&tab->annots, 0)->kind, MARKUP_UNDERLINE);
    EXPECT_NEAR(tab_markup(&tab->annots, 0)->color[0], 0.9, 1e-9);
    EXPECT_EQ(tab->text_selection.sel_page, -1);

    // On the underline: the other three kinds, without shortcuts, and clearing.
    ASSERT_TRUE(right_click(tab, 60, TEXT_Y));
    EXPECT_TRUE(gui_find_button(tab->annot_menus.context_popover, "Highlight text"));
    EXPECT_TRUE(gui_find_button(tab->annot_menus.context_popover, "Squiggly underline"));
    EXPECT_FALSE(gui_find_button(tab->annot_menus.context_popover, "Underline"));
    EXPECT_TRUE(gui_find_button(tab->annot_menus.context_popover, "Clear formatting"));
    ASSERT_TRUE(menu_choose(tab, "Strikethrough"));
    ASSERT_EQ(tab_markup_count(&tab->annots), 1);
    EXPECT_EQ(tab_markup(&tab->annots, 0)->kind, MARKUP_STRIKEOUT);

    // Its own width from its menu: one undo step, the pen untouched.
    int steps = undo_depth(&tab->annots);
    ASSERT_TRUE(right_click(tab, 60, TEXT_Y));
    popover_choose(find_by_tooltip(tab->annot_menus.context_popover, "Line Width"), "2.5 pt");
    EXPECT_EQ(tab_markup(&tab->annots, 0)->width, 2.5);
    EXPECT_EQ(undo_depth(&tab->annots), steps + 1);
    EXPECT_EQ(tab->annots.width_index, 1);
    gtk_popover_popdown(GTK_POPOVER(tab->annot_menus.context_popover));
    ASSERT_TRUE(WAIT_UNTIL([tab] { return !gtk_widget_get_mapped(tab->annot_menus.context_popover); }));

    // The bar follows: its colour button shows red; the thickness menu picks 4 pt.
    annotate_mode_on(a);
    GtkWidget *color_button = find_by_tooltip(a->bars.annot_bar, "Custom color...");
    GtkWidget *width_menu = find_by_tooltip(a->bars.annot_bar, "Line Width");
    ASSERT_TRUE(color_button && width_menu);
    const GdkRGBA *shown_color = gtk_color_dialog_button_get_rgba(GTK_COLOR_DIALOG_BUTTON(color_button));
    EXPECT_NEAR(shown_color->red, 0.9, 1e-3);
    click_widget(find_by_tooltip(a->bars.annot_bar, "Pen (freehand stroke)"));
    popover_choose(width_menu, "4 pt");
    EXPECT_EQ(tab->annots.width_index, 4);

    // The highlighter's width is fixed: the menu goes insensitive, and comes back with the pen.
    click_widget(find_by_tooltip(a->bars.annot_bar, "Highlighter (translucent freehand stroke)"));
    EXPECT_FALSE(gtk_widget_get_sensitive(width_menu));
    click_widget(find_by_tooltip(a->bars.annot_bar, "Pen (freehand stroke)"));
    EXPECT_TRUE(gtk_widget_get_sensitive(width_menu));

    drag_line(tab, 100, 300, 300, 300);
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);
    InkStroke *line = tab_stroke(&tab->annots, 0);
    EXPECT_EQ(line->width, 4.0);
    EXPECT_NEAR(line->color[0], 0.9, 1e-9);
    {
      // 4 points wide: red 1.3 points off its middle, white 4 points off.
      double y = line->points[1];
      Shown shown(tab);
      EXPECT_TRUE(red(shown, 200, y));
      EXPECT_TRUE(red(shown, 200, y + 1.2));
      EXPECT_TRUE(red(shown, 200, y - 1.2));
      EXPECT_TRUE(shown.white(200, y + 4));
    }

    // With the select tool the colour button recolours the selected line, in one undo step.
    click_widget(find_by_tooltip(a->bars.annot_bar, "Select (click an annotation to select it, drag to move it)"));
    pointer_to(tab, 200, 300);
    click();
    ASSERT_EQ(selection_count(&tab->annot_selection), 1);
    int depth = undo_depth(&tab->annots);
    GdkRGBA blue = { 0.1f, 0.2f, 0.9f, 1.0f };
    gtk_color_dialog_button_set_rgba(GTK_COLOR_DIALOG_BUTTON(color_button), &blue);   // as the dialog answers
    EXPECT_NEAR(tab_stroke(&tab->annots, 0)->color[2], 0.9, 1e-6);
    EXPECT_NEAR(tab->annots.pen_color[2], 0.9, 1e-6);
    EXPECT_EQ(undo_depth(&tab->annots), depth + 1);

    // Embedded from the bar: the file keeps the line in its page content, as no annotation.
    bar_overflow_choose(a->bars.annot_bar, "Embed Annotations Into Content (makes them permanent and no "
                                      "longer removable - irreversible operation)");
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_answer(a, "Embed"); }));
    ASSERT_TRUE(WAIT_UNTIL([tab] { return !annot_save_in_flight(&tab->saving) && tab_stroke_count(&tab->annots) == 0; }));
    EXPECT_FALSE(tab->annots.annots_dirty);
    EXPECT_TRUE(annot_facts(pdf, 0).empty());
    std::string content;
    for (const std::string &s : page_content_streams(pdf, 0))
      content += s;
    EXPECT_NE(content.find("/TessFlat"), std::string::npos);
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    Shown shown(tab);
    int c[4];
    ASSERT_TRUE(shown.at(200, 300, c));
    EXPECT_GT(c[2], 150);   // the blue line, now drawn by the page itself
    EXPECT_LT(c[0], 120);
  });
}

// Items selected on the canvas are turned, copied, pasted and deleted from
// the menu; an image of the page is copied to the clipboard.
TEST_F(AnnotMenuOnDisplay, ItemsAndImageFromTheMenu)
{
  FixturePdf spec;
  spec.images.push_back(FixtureImage());
  spec.image_draws.push_back({ 0, { 300, 100, 400, 200 } });
  std::string pdf = fixture_write_pdf(dir, "items.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    annotate_mode_on(a);
    click_widget(find_by_tooltip(a->bars.annot_bar, "Rectangle"));
    drag_line(tab, 100, 400, 200, 420);
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);
    click_widget(find_by_tooltip(a->bars.annot_bar, "Select (click an annotation to select it, drag to move it)"));
    pointer_to(tab, 150, 400);
    click();
    ASSERT_EQ(selection_count(&tab->annot_selection), 1);

    // A quarter turn: the 100 x 20 box becomes 20 x 100 about the same centre.
    InkStroke *box = tab_stroke(&tab->annots, 0);
    double cx = (box->points[0] + box->points[2]) / 2, cy = (box->points[1] + box->points[3]) / 2;
    double w = fabs(box->points[2] - box->points[0]), h = fabs(box->points[3] - box->points[1]);
    int depth = undo_depth(&tab->annots);
    ASSERT_TRUE(right_click(tab, 150, 400));
    ASSERT_TRUE(menu_choose(tab, "Rotate 90° clockwise (Ctrl+R)"));
    box = tab_stroke(&tab->annots, 0);
    EXPECT_NEAR(fmin(box->points[0], box->points[2]), cx - h / 2, 1e-9);
    EXPECT_NEAR(fmax(box->points[0], box->points[2]), cx + h / 2, 1e-9);
    EXPECT_NEAR(fmin(box->points[1], box->points[3]), cy - w / 2, 1e-9);
    EXPECT_NEAR(fmax(box->points[1], box->points[3]), cy + w / 2, 1e-9);
    EXPECT_EQ(box->angle, 0);
    EXPECT_EQ(undo_depth(&tab->annots), depth + 1);
    {
      Shown shown(tab);
      EXPECT_TRUE(shown.yellow_near(140, 380));
      EXPECT_TRUE(shown.white(110, 410));
    }

    // Copied into the application's clipboard, pasted where the menu opened.
    ASSERT_TRUE(right_click(tab, 140, 380));
    ASSERT_TRUE(menu_choose(tab, "Copy (Ctrl+C)"));
    EXPECT_EQ(a->clipboard.annot_clip_count, 1);
    ASSERT_TRUE(right_click(tab, 450, 250));
    ASSERT_TRUE(menu_choose(tab, "Paste (Ctrl+V)"));
    ASSERT_EQ(tab_stroke_count(&tab->annots), 2);
    InkStroke *copy = tab_stroke(&tab->annots, 1);
    double left = fmin(copy->points[0], copy->points[2]);
    EXPECT_NEAR(left, 450, 1);
    EXPECT_TRUE(Shown(tab).yellow_near(left, 275));

    // The pasted copy is the selection: deleted, it goes alone.
    ASSERT_TRUE(right_click(tab, 460, 300));
    ASSERT_TRUE(menu_choose(tab, "Delete (Del)"));
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);
    EXPECT_EQ(selection_count(&tab->annot_selection), 0);
    EXPECT_TRUE(Shown(tab).white(left, 275));

    // "Clear" asks first, then takes every item.
    bar_overflow_choose(a->bars.annot_bar, "Clear all annotations in this document");
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_answer(a, "Clear"); }));
    ASSERT_TRUE(WAIT_UNTIL([tab] { return tab_stroke_count(&tab->annots) == 0; }));
    EXPECT_FALSE(tab->annots.annots_dirty);   // only new items were there

    // The image, from browsing: "Copy image" puts it on the clipboard.
    tool_mode_leave(a, TOOL_MODE_ANNOTATE);
    ASSERT_TRUE(tool_bar_still(a));
    pointer_to(tab, 350, 150);
    ASSERT_TRUE(WAIT_UNTIL([tab] { return tab->render.pages[0].image_rects_loaded != 0; }));
    GdkClipboard *clipboard = gtk_widget_get_clipboard(a->window.main_window);
    gdk_clipboard_set_text(clipboard, "before");
    ASSERT_TRUE(right_click(tab, 350, 150));
    EXPECT_TRUE(gui_find_button(tab->annot_menus.context_popover, "Save image..."));
    ASSERT_TRUE(menu_choose(tab, "Copy image"));
    ASSERT_TRUE(WAIT_UNTIL([clipboard] {
      return gdk_content_formats_contain_gtype(gdk_clipboard_get_formats(clipboard), GDK_TYPE_TEXTURE);
    }));
    GdkTexture *texture = NULL;
    gdk_clipboard_read_texture_async(clipboard, NULL, [](GObject *source, GAsyncResult *res, gpointer data) {
      *(GdkTexture **)data = gdk_clipboard_read_texture_finish(GDK_CLIPBOARD(source), res, NULL);
    }, &texture);
    ASSERT_TRUE(WAIT_UNTIL([&texture] { return texture != NULL; }));
    EXPECT_EQ(gdk_texture_get_width(texture), 4);
    EXPECT_EQ(gdk_texture_get_height(texture), 4);
    g_object_unref(texture);
  });
}

// A photo whose JFIF header says 72 dpi and whose EXIF data say 180.
TEST_F(AnnotMenuOnDisplay, ImageMetadataShowTheResolutionTheImageDeclares)
{
  FixtureExif exif;
  exif.ifd0 = { fixture_exif_rationals(true, 282, 5, { { 180, 1 } }),
                fixture_exif_rationals(true, 283, 5, { { 180, 1 } }), fixture_exif_ints(true, 296, 3, { 2 }) };
  FixtureImage photo;
  photo.jpeg = fixture_jpeg_density(fixture_jpeg(16, 16, { fixture_exif_segment(fixture_tiff(exif)) }), 1, 72, 72);
  photo.width = photo.height = 16;
  FixturePdf spec;
  spec.images.push_back(photo);
  spec.image_draws.push_back({ 0, { 300, 100, 400, 200 } });
  std::string pdf = fixture_write_pdf(dir, "photo.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    pointer_to(tab, 350, 150);
    ASSERT_TRUE(WAIT_UNTIL([tab] { return tab->render.pages[0].image_rects_loaded != 0; }));
    ASSERT_TRUE(right_click(tab, 350, 150));
    ASSERT_TRUE(menu_choose(tab, "Show image metadata"));
    GtkWidget *window = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&window] { return (window = gui_find_window("Image Exif Data")) != NULL; }));
    ASSERT_TRUE(WAIT_UNTIL([window] { return gui_find_label(window, "Resolution") != NULL; }));
    EXPECT_NE(gui_find_label(window, "180 x 180 dpi"), nullptr);
    EXPECT_EQ(gui_find_label(window, "96 x 96 dpi"), nullptr);
    gtk_window_close(GTK_WINDOW(window));
  });
}

}  // namespace
