// The watermark in a real window: set up in its dialog with real input for
// the current page only, previewed on that page alone, and saved onto
// exactly that page.
#include <gtest/gtest.h>

#include <string>

#include "annot/annot_saving.h"
#include "annot/watermark.h"
#include "fixtures.h"
#include "gui/canvas_input.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "save_helpers.h"
#include "view/page_layout.h"

namespace {

// Each test gets a fresh temporary folder from the fixture, removed again after the test.
struct WatermarkOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// Capitals and ">" with Shift held.
void type_text(const char *text)
{
  // Uppercase letters are sent as their lowercase key with Shift held, and '>' as itself with
  // Shift held. For "<b>MARK", 'M' becomes Shift down, 'm' pressed and released, then Shift up,
  // while '<' and 'b' go without Shift.
  for (const char *p = text; *p; p++) {
    bool shift = g_ascii_isupper(*p) || *p == '>';
    guint key = shift && *p != '>' ? (guint)g_ascii_tolower(*p) : (guint)*p;
    if (shift)
      gui_key(GDK_KEY_Shift_L, true);
    gui_key(key, true);
    gui_key(key, false);
    if (shift)
      gui_key(GDK_KEY_Shift_L, false);
  }
}

// Pixels of the preview's grey (the default colour at 30 %) in the middle of
// a page, away from the page's own text; -1 when that part is not in view.
int preview_pixels(DocTab *tab, int page)
{
  // Samples page points from 150 to 460 across and 250 to 650 down, in steps of 4 (78 by 101
  // samples). Each point is mapped through the view's rotation, scaled by zoom and offset by the
  // page's view position before the screenshot is read.
  GuiShot shot(tab->widgets.scrolled_window, tab->widgets.canvas);
  const PageInfo *p = &tab->render.pages[page];
  int count = 0, seen = 0;
  for (double y = 250; y <= 650; y += 4)
    for (double x = 150; x <= 460; x += 4) {
      int c[4];
      double vx, vy;
      view_map_point(tab->layout.rotation, p->width_pt, p->height_pt, x, y, &vx, &vy);
      // Samples that fall outside the screenshot are not counted as seen, so a page entirely out
      // of view yields -1 rather than 0.
      if (!shot.pixel(p->view_x + vx * tab->layout.zoom, p->view_y + vy * tab->layout.zoom, c))
        continue;
      seen++;
      // A neutral grey has a red value between 191 and 239, and each channel is within 8 of its
      // neighbour.
      count += c[0] > 190 && c[0] < 240 && abs(c[0] - c[1]) < 8 && abs(c[1] - c[2]) < 8;
    }
  return seen ? count : -1;
}

// Selects the row labelled `item` of a drop-down through its popup.
void choose(GtkWidget *drop_down, const char *item)
{
  click_widget(drop_down);
  GtkWidget *label = NULL;
  // Only a mapped label with a popover ancestor counts, so the popup's row is clicked rather than
  // another label with the same text under the drop-down.
  ASSERT_TRUE(WAIT_UNTIL([&] {
    label = gui_find_label(drop_down, item);
    return label && gtk_widget_get_mapped(label) && gtk_widget_get_ancestor(label, GTK_TYPE_POPOVER);
  }));
  ASSERT_NE(label, nullptr);
  // The popup is taken before the click so the wait below can confirm it closed, which means the
  // choice was handled before the test goes on.
  GtkWidget *popup = gtk_widget_get_ancestor(label, GTK_TYPE_POPOVER);
  click_widget(label);
  ASSERT_TRUE(WAIT_UNTIL([popup] { return !gtk_widget_get_mapped(popup); }));
}

// Returns the widget that follows a row's label as its sibling, or NULL when no label has that
// text.
GtkWidget *row_control(GtkWidget *dialog, const char *row_label)
{
  GtkWidget *label = gui_find_label(dialog, row_label);
  return label ? gtk_widget_get_next_sibling(label) : NULL;
}

TEST_F(WatermarkOnDisplay, CurrentPageOnlyIsPreviewedAndSavedOnThatPage)
{
  FixturePdf spec;
  spec.page_count = 3;
  std::string pdf = fixture_write_pdf(dir, "three.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] {
      tab = gui_tabs_loaded(a, 1) ? gui_tab_at(a, 0) : NULL;
      return tab && tab->widgets.canvas && gtk_widget_get_mapped(tab->widgets.canvas);
    }));
    // Fit-width mode is turned off first so that the fixed zoom of 0.8 holds.
    tab->layout.fit_width_mode = 0;
    tab_set_zoom(tab, 0.8);
    click_widget(a->bars.annot_toggle);
    ASSERT_TRUE(WAIT_UNTIL([a] { return gtk_widget_get_mapped(a->bars.annot_bar); }));
    ASSERT_TRUE(tool_bar_still(a));
    tab_goto_page(tab, 1, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == 1; }));
    // Page 2 must be rendered and at least partly in view, so that its zero count later shows an
    // absent preview rather than a page that cannot be seen.
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return tab->render.pages[1].surface && tab->render.pages[2].surface && preview_pixels(tab, 2) >= 0;
    }));

    bar_overflow_choose(a->bars.annot_bar, "Watermark (add/edit semi-transparent text on the pages)");
    GtkWidget *dialog = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (dialog = gui_find_window("Watermark")) && gtk_widget_get_mapped(dialog); }));
    GtkWidget *apply = gui_find_button(dialog, "Apply");
    GtkWidget *ranges = row_control(dialog, "Range");
    ASSERT_NE(apply, nullptr);
    ASSERT_NE(ranges, nullptr);
    // Apply stays insensitive until text is entered, and the Range control is insensitive for the
    // default page choice.
    EXPECT_FALSE(gtk_widget_get_sensitive(apply));
    EXPECT_FALSE(gtk_widget_get_sensitive(ranges));

    // Markup in the text is text like any other.
    click_widget(row_control(dialog, "Text"));
    type_text("<b>MARK");
    EXPECT_TRUE(gtk_widget_get_sensitive(apply));
    click_widget(gui_find_label(dialog, "Repeat as a tiled pattern"));
    choose(row_control(dialog, "Pages"), "Current page only");
    EXPECT_FALSE(gtk_widget_get_sensitive(ranges));
    click_widget(apply);
    ASSERT_NE(tab->annots.watermark, nullptr);
    EXPECT_STREQ(tab->annots.watermark->text, "<b>MARK");
    EXPECT_EQ(tab->annots.watermark->scope, WATERMARK_CURRENT_PAGE);
    EXPECT_EQ(tab->annots.watermark->tiled, 1);
    EXPECT_TRUE(gtk_widget_get_sensitive(gui_find_button(dialog, "Remove watermark")));
    click_widget(gui_find_button(dialog, "Close"));
    ASSERT_TRUE(WAIT_UNTIL([] { return gui_find_window("Watermark") == NULL; }));

    // The tiles cover the current page; the next one, partly in view, has none.
    EXPECT_GT(preview_pixels(tab, 1), 40);
    EXPECT_EQ(preview_pixels(tab, 2), 0);

    click_widget(a->window.save_button);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Save and flatten"); }));
    // The save is finished only when the tab is no longer dirty and no save is still in flight.
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->annots.annots_dirty && !annot_save_in_flight(&tab->saving); }));
    // Saving with flattening leaves the tab without a pending watermark.
    EXPECT_EQ(tab->annots.watermark, nullptr);
    for (int page = 0; page < 3; page++) {
      int found = 0;
      for (const TextLine &line : page_text_lines(pdf, page))
        found += line.text.find("<b>MARK") != std::string::npos;
      // A tiled pattern puts the text on page 1 more than once, while the other pages must have
      // none.
      if (page == 1)
        EXPECT_GT(found, 1) << "page " << page;
      else
        EXPECT_EQ(found, 0) << "page " << page;
    }
  });
}

}  // namespace
