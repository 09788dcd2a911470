// Notes in a real window with real pointer and key events: a sticky note
// typed, saved, opened again, deleted from its popup and brought back; new
// notes left by Escape that leave nothing behind; bold red text in a
// free-text box on the canvas; typing that stays in the box after its
// context menu; a PNG placed as a stamp; a turned free-text box drawn the
// same before and after saving; and free-text lines broken and spaced
// alike in the editor, on the canvas and in the saved file.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "annot/annot_model.h"
#include "annot/annot_saving.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "annot/image_stamp.h"
#include "annot/note_popup.h"
#include "annot/rich_editor.h"
#include "app/start/open_files.h"
#include "app/tabs/close_prompts.h"
#include "app/window/theme.h"
#include "app/window/tool_modes.h"
#include "view/page_layout.h"
#include "fixtures.h"
#include "save_helpers.h"
#include "gui/canvas_input.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "worker/rich_text_format.h"

namespace {

struct NotesOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

void key(guint keyval, guint modifier = 0)
{
  if (modifier)
    gui_key(modifier, true);
  gui_key(keyval, true);
  gui_key(keyval, false);
  if (modifier)
    gui_key(modifier, false);
}

void type_text(const char *text)
{
  for (const char *p = text; *p; p++)
    key(*p == ' ' ? GDK_KEY_space : (guint)*p);
}

GtkWidget *find_by_class(GtkWidget *root, const char *css_class)
{
  if (gtk_widget_has_css_class(root, css_class))
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_by_class(c, css_class))
      return found;
  return NULL;
}

GtkWidget *text_view_in(GtkWidget *root)
{
  if (GTK_IS_TEXT_VIEW(root))
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = text_view_in(c))
      return found;
  return NULL;
}

std::string text_of(GtkWidget *view)
{
  GtkTextIter s, e;
  gtk_text_buffer_get_bounds(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), &s, &e);
  char *text = gtk_text_iter_get_text(&s, &e);
  std::string out = text;
  g_free(text);
  return out;
}

// The popup of the tab, open and holding the keyboard focus.
GtkWidget *focused_popup_view(DocTab *tab)
{
  GtkWidget *view = NULL;
  EXPECT_TRUE(WAIT_UNTIL([&] {
    view = tab->annot_menus.note_popup ? text_view_in(tab->annot_menus.note_popup) : NULL;
    return view && gtk_widget_has_focus(view);
  }));
  return view && gtk_widget_has_focus(view) ? view : NULL;
}

// The menu's page holding `row` has finished sliding in.
bool slid_in(GtkWidget *row)
{
  GtkWidget *w = row;
  while (w && !GTK_IS_STACK(w))
    w = gtk_widget_get_parent(w);
  return gtk_widget_get_mapped(row) && w && !gtk_stack_get_transition_running(GTK_STACK(w));
}

bool saved(DocTab *tab)
{
  return WAIT_UNTIL([tab] { return !tab->annots.annots_dirty && !annot_save_in_flight(&tab->saving); });
}

// The box, in page points, of the canvas pixels inside a page rectangle that
// `match` takes; false when none does.
template <typename Match>
bool ink_box(const Shown &shown, double x0, double y0, double x1, double y1, Match match, double box[4])
{
  bool any = false;
  for (double y = y0; y <= y1; y += 0.5)
    for (double x = x0; x <= x1; x += 0.5) {
      int c[4];
      if (!shown.at(x, y, c) || !match(c))
        continue;
      if (!any) {
        box[0] = box[2] = x;
        box[1] = box[3] = y;
        any = true;
      }
      box[0] = MIN(box[0], x);
      box[1] = MIN(box[1], y);
      box[2] = MAX(box[2], x);
      box[3] = MAX(box[3], y);
    }
  return any;
}

// Blue chosen in the colour dialog of the open sticky note's swatch.
bool choose_note_blue(DocTab *tab)
{
  click_widget(find_by_class(tab->annot_menus.note_popup, "note-popup-swatch"));
  GtkWidget *dialog = NULL;
  EXPECT_TRUE(WAIT_UNTIL([&] {
    GListModel *windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows) && !dialog; i++) {
      GtkWidget *w = GTK_WIDGET(g_list_model_get_item(windows, i));
      if (GTK_IS_COLOR_CHOOSER(w) && gtk_widget_get_visible(w))
        dialog = w;
      g_object_unref(w);
    }
    return dialog != NULL;
  }));
  if (!dialog)
    return false;
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Note color");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkRGBA blue = { 0, 0, 1, 1 };
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &blue);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return true;
}

bool dark(const int c[4])
{
  return c[0] < 110 && c[1] < 110 && c[2] < 110;
}

TEST_F(NotesOnDisplay, StickyNoteTypedSavedReopenedDeletedAndUndone)
{
  std::string pdf = fixture_write_pdf(dir, "sticky.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    annotate_mode_on(a);
    click_widget(find_by_tooltip(a->bars.annot_bar, "Sticky note (click to place it and write)"));
    EXPECT_EQ(tab->annots.tool, ANNOT_TOOL_NOTE);

    // Placed with a click; its popup opens beside it, ready for typing.
    pointer_to(tab, 100, 100);
    click();
    ASSERT_EQ(tab_note_count(&tab->annots), 1);
    GtkWidget *view = focused_popup_view(tab);
    ASSERT_NE(view, nullptr);
    graphene_rect_t where;
    ASSERT_TRUE(gtk_widget_compute_bounds(tab->annot_menus.note_popup, tab->widgets.canvas, &where));
    double note_x, note_y;
    canvas_point(tab, 118, 100, &note_x, &note_y);
    EXPECT_GT(where.origin.x, note_x);
    type_text("hello note");

    // A click elsewhere on the page closes it and keeps the text.
    pointer_to(tab, 300, 500);
    click();
    EXPECT_EQ(tab->annot_menus.note_popup, nullptr);
    EXPECT_STREQ(tab_note(&tab->annots, 0)->contents, "hello note");
    EXPECT_EQ(tab->annots.tool, ANNOT_TOOL_SELECT);
    EXPECT_EQ(tab->annot_selection.primary_kind, SEL_NOTE);

    click_widget(a->window.save_button);
    ASSERT_TRUE(saved(tab));
    tool_mode_leave(a, TOOL_MODE_ANNOTATE);
    tab_close_with_prompt(a, tab);
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->tabs->len == 0; }));
    const char *paths[] = { pdf.c_str() };
    open_paths(a, paths, 1);
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    ASSERT_EQ(tab_note_count(&tab->annots), 1);
    EXPECT_EQ(tab_note(&tab->annots, 0)->from_document, 1);
    EXPECT_FALSE(Shown(tab).white(104, 104));   // the file draws its icon

    // Browsing: a click on the note opens its popup with the saved text.
    pointer_to(tab, 108, 108);
    click();
    view = focused_popup_view(tab);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(text_of(view), "hello note");

    // Its grip makes it no smaller than 180 x 100 pixels.
    GtkWidget *popup = tab->annot_menus.note_popup;
    GtkWidget *grip = find_by_class(popup, "note-popup-grip");
    ASSERT_NE(grip, nullptr);
    graphene_point_t centre = GRAPHENE_POINT_INIT(7, 7), start;
    ASSERT_TRUE(gtk_widget_compute_point(grip, tab->widgets.canvas, &centre, &start));
    gui_pointer_move(tab->widgets.canvas, start.x, start.y);
    gui_button(1, true);
    for (int i = 1; i <= 6; i++)
      gui_pointer_move(tab->widgets.canvas, start.x - 30 * i, start.y - 30 * i);
    gui_button(1, false);
    int w = 0, h = 0;
    gtk_widget_get_size_request(popup, &w, &h);
    EXPECT_EQ(w, 180);
    EXPECT_EQ(h, 100);

    // Closed unchanged: nothing to save, nothing to undo.
    pointer_to(tab, 300, 600);
    click();
    EXPECT_EQ(tab->annot_menus.note_popup, nullptr);
    EXPECT_FALSE(tab->annots.annots_dirty);
    EXPECT_EQ(undo_depth(&tab->annots), 0);
    pointer_to(tab, 108, 108);
    click();
    ASSERT_NE(focused_popup_view(tab), nullptr);

    // A colour from the swatch's dialog is one undo step.
    int steps = undo_depth(&tab->annots);
    ASSERT_TRUE(choose_note_blue(tab));
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_note(&tab->annots, 0)->color[2] > 0.99; }));
    EXPECT_TRUE(tab->annots.annots_dirty);
    EXPECT_EQ(undo_depth(&tab->annots), steps + 1);
    ASSERT_NE(tab->annot_menus.note_popup, nullptr);

    // Deleted from its popup: gone from the page; undo brings it back.
    click_widget(find_by_tooltip(tab->annot_menus.note_popup, "Delete note"));
    EXPECT_EQ(tab_note_count(&tab->annots), 0);
    EXPECT_EQ(tab->annot_menus.note_popup, nullptr);
    EXPECT_TRUE(tab->annots.annots_dirty);
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    EXPECT_TRUE(Shown(tab).white(104, 104));
    EXPECT_EQ(tab->tool_mode, TOOL_MODE_ANNOTATE);   // entered when the first popup closed
    click_widget(find_by_tooltip(a->bars.annot_bar, "Undo (Ctrl+Z)"));
    ASSERT_EQ(tab_note_count(&tab->annots), 1);
    EXPECT_STREQ(tab_note(&tab->annots, 0)->contents, "hello note");
    EXPECT_NEAR(tab_note(&tab->annots, 0)->color[2], 1, 1e-6);   // as it was before the deletion
    click_widget(find_by_tooltip(a->bars.annot_bar, "Undo (Ctrl+Z)"));
    EXPECT_LT(tab_note(&tab->annots, 0)->color[2], 0.99);   // and before the colour
    EXPECT_FALSE(tab->annots.annots_dirty);
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    EXPECT_FALSE(Shown(tab).white(104, 104));
  });
}

TEST_F(NotesOnDisplay, NewNotesLeftByEscapeLeaveNothingBehind)
{
  std::string pdf = fixture_write_pdf(dir, "escape.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    annotate_mode_on(a);
    const char *sticky = "Sticky note (click to place it and write)";
    const char *free_text = "Free text on the page (click to place it)";
    auto place = [&](const char *tool, double x, double y) {
      click_widget(find_by_tooltip(a->bars.annot_bar, tool));
      pointer_to(tab, x, y);
      click();
      return focused_popup_view(tab) != NULL;
    };

    // Placed, then left by Escape, empty or with its typing thrown away (and
    // a sticky note with a colour chosen): no note, nothing to save, nothing
    // to undo.
    struct {
      const char *tool, *typed;
      bool colored;
    } cases[] = {
      { sticky, "", false },   { sticky, "gone", false },   { sticky, "gone", true },
      { free_text, "", false }, { free_text, "gone", false },
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.tool) + " typed '" + c.typed + "'" + (c.colored ? " colored" : ""));
      ASSERT_TRUE(place(c.tool, 100, 300));
      ASSERT_EQ(tab_note_count(&tab->annots), 1);
      type_text(c.typed);
      if (c.colored) {
        ASSERT_TRUE(choose_note_blue(tab));
        ASSERT_TRUE(WAIT_UNTIL([&] { return tab_note(&tab->annots, 0)->color[2] > 0.99; }));
        ASSERT_NE(tab->annot_menus.note_popup, nullptr);
        gui_window_focus(GTK_WIDGET(gtk_widget_get_root(tab->widgets.canvas)));
        ASSERT_NE(focused_popup_view(tab), nullptr);
      }
      key(GDK_KEY_Escape);
      EXPECT_EQ(tab->annot_menus.note_popup, nullptr);
      EXPECT_EQ(tab_note_count(&tab->annots), 0);
      EXPECT_FALSE(doc_tab_has_unsaved_changes(tab));
      EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tab->widgets.title_label)), "escape.pdf");
      EXPECT_EQ(undo_depth(&tab->annots), 0);
    }

    // After a note that is kept, a box left by Escape takes no step: the
    // next undo takes back the kept note's text and brings no box back.
    ASSERT_TRUE(place(sticky, 100, 100));
    type_text("kept");
    pointer_to(tab, 300, 600);
    click();
    ASSERT_EQ(tab_note_count(&tab->annots), 1);
    int depth = undo_depth(&tab->annots);
    ASSERT_TRUE(place(free_text, 100, 300));
    key(GDK_KEY_Escape);
    EXPECT_EQ(tab_note_count(&tab->annots), 1);
    EXPECT_EQ(undo_depth(&tab->annots), depth);
    EXPECT_TRUE(doc_tab_has_unsaved_changes(tab));
    click_widget(find_by_tooltip(a->bars.annot_bar, "Undo (Ctrl+Z)"));
    ASSERT_EQ(tab_note_count(&tab->annots), 1);
    EXPECT_STREQ(tab_note(&tab->annots, 0)->contents, "");
    click_widget(find_by_tooltip(a->bars.annot_bar, "Redo (Ctrl+Shift+Z / Ctrl+Y)"));
    ASSERT_EQ(tab_note_count(&tab->annots), 1);
    EXPECT_STREQ(tab_note(&tab->annots, 0)->contents, "kept");

    // Saved, the file holds the kept note (with the popup the library gives
    // it) and no box.
    click_widget(a->window.save_button);
    ASSERT_TRUE(saved(tab));
    std::vector<std::string> subtypes;
    for (const AnnotFacts &f : annot_facts(pdf, 0))
      subtypes.push_back(f.subtype);
    std::sort(subtypes.begin(), subtypes.end());
    EXPECT_EQ(subtypes, (std::vector<std::string>{ "Popup", "Text" }));
  });
}

TEST_F(NotesOnDisplay, BoldRedTextInAFreeTextBoxShowsOnTheCanvas)
{
  std::string pdf = fixture_write_pdf(dir, "free.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    annotate_mode_on(a);
    click_widget(find_by_tooltip(a->bars.annot_bar, "Free text on the page (click to place it)"));
    pointer_to(tab, 100, 200);
    click();
    GtkWidget *view = focused_popup_view(tab);
    ASSERT_NE(view, nullptr);
    type_text("red words");

    // Everything selected, made bold with Ctrl+B and red from the context menu.
    key(GDK_KEY_a, GDK_KEY_Control_L);
    key(GDK_KEY_b, GDK_KEY_Control_L);
    gui_pointer_move(view, 20, 8);
    gui_button(3, true);
    gui_button(3, false);
    GtkWidget *menu = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] {
      menu = rt_editor_of(GTK_TEXT_VIEW(view))->menu;
      return menu && gtk_widget_get_mapped(menu);
    }));
    click_widget(gui_find_button(menu, "Text color"));
    GtkWidget *red = gui_find_button(menu, "Red");
    ASSERT_NE(red, nullptr);
    // The page slides in; the click goes once it rests.
    GtkStack *pages = GTK_STACK(gtk_popover_get_child(GTK_POPOVER(menu)));
    ASSERT_TRUE(WAIT_UNTIL([red] { return gtk_widget_get_mapped(red); }));
    ASSERT_TRUE(WAIT_UNTIL([pages] { return !gtk_stack_get_transition_running(pages); }));
    ASSERT_TRUE(gui_drawn(menu));
    click_widget(red);
    ASSERT_TRUE(WAIT_UNTIL([menu] { return !gtk_widget_get_mapped(menu); }));

    pointer_to(tab, 300, 600);
    click();
    ASSERT_EQ(tab->annot_menus.note_popup, nullptr);
    NoteItem *note = tab_note(&tab->annots, 0);
    EXPECT_STREQ(note->contents, "red words");
    RichFormat want = rich_format_with_color(RICH_BOLD, rgb_to_hex(0.9, 0.15, 0.15));
    std::vector<RichFormat> formats;
    ASSERT_TRUE(rich_text_parse(
        note->rich_contents,
        [](const char *, gsize, RichFormat f, gpointer data) { ((std::vector<RichFormat> *)data)->push_back(f); },
        &formats));
    EXPECT_EQ(formats, std::vector<RichFormat>{ want });

    // The canvas shows red text in the box.
    double box[4];
    EXPECT_TRUE(ink_box(Shown(tab), 100, 200, 280, 260,
                        [](const int c[4]) { return c[0] > 150 && c[1] < 90 && c[2] < 90; }, box));

    // Nothing selected, then a double click on the box opens its editor
    // again; Escape there throws the typing away.
    pointer_to(tab, 400, 700);
    click();
    EXPECT_EQ(selection_count(&tab->annot_selection), 0);
    pointer_to(tab, 150, 230);
    gui_button(1, true);
    gui_button(1, false);
    gui_button(1, true);
    gui_button(1, false);
    view = focused_popup_view(tab);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(text_of(view), "red words");
    int depth = undo_depth(&tab->annots);
    type_text(" more");
    key(GDK_KEY_Escape);
    EXPECT_EQ(tab->annot_menus.note_popup, nullptr);
    EXPECT_STREQ(tab_note(&tab->annots, 0)->contents, "red words");
    EXPECT_EQ(undo_depth(&tab->annots), depth);
  });
}

// In the dark theme the box being edited shows the page under it, as in
// the light one: black text on the white page, not on the theme's grey.
TEST_F(NotesOnDisplay, FreeTextEditorShowsThePageInBothThemes)
{
  std::string pdf = fixture_write_pdf(dir, "themes.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    annotate_mode_on(a);
    double y = 150;
    for (gboolean dark_theme : { (gboolean)TRUE, (gboolean)FALSE }) {
      SCOPED_TRACE(dark_theme ? "dark" : "light");
      color_scheme_apply(dark_theme);
      click_widget(find_by_tooltip(a->bars.annot_bar, "Free text on the page (click to place it)"));
      pointer_to(tab, 100, y);
      click();
      GtkWidget *view = focused_popup_view(tab);
      ASSERT_NE(view, nullptr);
      type_text("ink");
      // Past the end of the text, inside the box: the white page.
      graphene_rect_t box;
      ASSERT_TRUE(gtk_widget_compute_bounds(tab->annot_menus.note_popup, tab->widgets.canvas, &box));
      GuiShot shot(tab->widgets.scrolled_window, tab->widgets.canvas);
      int pale = 0, all = 0, inked = 0;
      for (double fy = 0.2; fy < 0.9; fy += 0.1)
        for (double fx = 0.5; fx < 0.95; fx += 0.05, all++) {
          int c[4];
          pale += shot.pixel(box.origin.x + fx * box.size.width, box.origin.y + fy * box.size.height, c) &&
                  c[0] > 235 && c[1] > 235 && c[2] > 235;
        }
      EXPECT_EQ(pale, all) << "the page shows through the box";
      // The text typed, in the pen's colour on it.
      for (double x = 2; x < box.size.width / 2; x += 1)
        for (double dy = 2; dy < box.size.height - 2; dy += 1) {
          int c[4];
          inked += shot.pixel(box.origin.x + x, box.origin.y + dy, c) && MIN(c[0], MIN(c[1], c[2])) < 150;
        }
      EXPECT_GT(inked, 5);
      key(GDK_KEY_Escape);
      ASSERT_TRUE(WAIT_UNTIL([tab] { return tab->annot_menus.note_popup == nullptr; }));
      y += 150;
    }
  });
}

TEST_F(NotesOnDisplay, PngPlacedAsAStampAndSaved)
{
  std::string pdf = fixture_write_pdf(dir, "stamp.pdf", FixturePdf());
  GdkPixbuf *blue = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 200, 100);
  gdk_pixbuf_fill(blue, 0x1030d000);
  std::string png = dir + "/blue.png";
  ASSERT_TRUE(gdk_pixbuf_save(blue, png.c_str(), "png", NULL, NULL));
  g_object_unref(blue);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    annotate_mode_on(a);
    EXPECT_TRUE(gtk_widget_get_sensitive(find_by_tooltip(a->bars.annot_bar, "Add image (PNG, JPEG, TIFF, GIF, BMP...)")));
    // What the file dialog's answer does with the chosen file.
    int w = 0, h = 0;
    ImageBuffer *image = image_stamp_load(png.c_str(), &w, &h, NULL);
    ASSERT_NE(image, nullptr);
    image_stamp_place(tab, image, w, h);
    image_buffer_unref(image);
    ASSERT_EQ(tab_note_count(&tab->annots), 1);
    const double *placed = tab_note(&tab->annots, 0)->box;
    double box[4] = { placed[0], placed[1], placed[2], placed[3] };
    EXPECT_NEAR(box[2] - box[0], 150, 0.01);
    EXPECT_NEAR(box[3] - box[1], 75, 0.01);
    double cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
    auto is_blue = [](const int c[4]) { return c[2] > 180 && c[0] < 60 && c[1] < 90; };
    double shown[4];
    ASSERT_TRUE(ink_box(Shown(tab), cx - 100, cy - 60, cx + 100, cy + 60, is_blue, shown));
    EXPECT_NEAR(shown[0], box[0], 1.5);
    EXPECT_NEAR(shown[3], box[3], 1.5);
    // In the middle of what the window shows.
    double vx, vy;
    canvas_point(tab, cx, cy, &vx, &vy);
    graphene_point_t middle = GRAPHENE_POINT_INIT(gtk_widget_get_width(tab->widgets.scrolled_window) / 2.0f,
                                                  gtk_widget_get_height(tab->widgets.scrolled_window) / 2.0f),
                     on_canvas;
    ASSERT_TRUE(gtk_widget_compute_point(tab->widgets.scrolled_window, tab->widgets.canvas, &middle, &on_canvas));
    EXPECT_NEAR(vx, on_canvas.x, 2);
    EXPECT_NEAR(vy, on_canvas.y, 2);

    // Saved: the page draws it from the file, in the same place.
    annot_selection_clear(tab);
    click_widget(a->window.save_button);
    ASSERT_TRUE(saved(tab));
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    ASSERT_EQ(tab_note_count(&tab->annots), 1);
    EXPECT_EQ(tab_note(&tab->annots, 0)->from_document, 1);
    double from_file[4];
    ASSERT_TRUE(ink_box(Shown(tab), cx - 100, cy - 60, cx + 100, cy + 60, is_blue, from_file));
    for (int i = 0; i < 4; i++)
      EXPECT_NEAR(from_file[i], shown[i], 1.5) << i;
  });
}

TEST_F(NotesOnDisplay, TurnedFreeTextLooksTheSameBeforeAndAfterSaving)
{
  std::string pdf = fixture_write_pdf(dir, "turned.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    annotate_mode_on(a);
    tab->annots.pen_color[0] = tab->annots.pen_color[1] = tab->annots.pen_color[2] = 0;
    click_widget(find_by_tooltip(a->bars.annot_bar, "Free text on the page (click to place it)"));
    pointer_to(tab, 150, 300);
    click();
    ASSERT_NE(focused_popup_view(tab), nullptr);
    type_text("wwwwwwww wwww");
    pointer_to(tab, 400, 650);
    click();
    ASSERT_EQ(tab->annot_menus.note_popup, nullptr);
    // Turned a quarter clockwise, as the rotate handle leaves it.
    undo_push(tab);
    tab_note(&tab->annots, 0)->angle = (float)(G_PI / 2);
    annot_set_dirty(tab);
    annot_selection_clear(tab);
    double before[4], after[4];
    ASSERT_TRUE(ink_box(Shown(tab), 120, 180, 360, 480, dark, before));
    // Down the page: taller than wide.
    EXPECT_GT(before[3] - before[1], 2 * (before[2] - before[0]));

    click_widget(a->window.save_button);
    ASSERT_TRUE(saved(tab));
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    ASSERT_EQ(tab_note_count(&tab->annots), 1);
    EXPECT_EQ(tab_note(&tab->annots, 0)->from_document, 1);
    EXPECT_NEAR(tab_note(&tab->annots, 0)->angle, G_PI / 2, 1e-4);
    ASSERT_TRUE(ink_box(Shown(tab), 120, 180, 360, 480, dark, after));
    for (int i = 0; i < 4; i++)
      EXPECT_NEAR(after[i], before[i], 3.0) << i;
  });
}

// The lines a text view shows, as it wraps them, without the blanks at
// their ends.
std::vector<std::string> shown_lines(GtkTextView *view)
{
  std::vector<std::string> out;
  GtkTextIter at, end;
  gtk_text_buffer_get_bounds(gtk_text_view_get_buffer(view), &at, &end);
  for (bool more = true; more;) {
    GtkTextIter next = at;
    more = gtk_text_view_forward_display_line(view, &next);
    g_autofree char *text = gtk_text_iter_get_text(&at, more ? &next : &end);
    out.push_back(g_strstrip(text));
    at = next;
  }
  return out;
}

std::string trimmed(const std::string &s)
{
  size_t from = s.find_first_not_of(' '), to = s.find_last_not_of(' ');
  return from == std::string::npos ? "" : s.substr(from, to - from + 1);
}

// The state of an action of a box's editor: a style on or off, a size.
int action_state(GtkWidget *view, const char *action)
{
  GActionGroup *actions = G_ACTION_GROUP(rt_editor_of(GTK_TEXT_VIEW(view))->actions);
  g_autoptr(GVariant) state = g_action_group_get_action_state(actions, action);
  if (!state)
    return -1;
  return g_variant_is_of_type(state, G_VARIANT_TYPE_BOOLEAN) ? g_variant_get_boolean(state)
                                                              : g_variant_get_int32(state);
}

// Ctrl and a letter, then what it does awaited.
bool with_ctrl(guint letter, const std::function<bool()> &done)
{
  gui_key(GDK_KEY_Control_L, true);
  gui_key(letter, true);
  gui_key(letter, false);
  gui_key(GDK_KEY_Control_L, false);
  return WAIT_UNTIL(done);
}

// Keys typed one after another, then the text they made awaited in the view.
bool typed_into(GtkWidget *view, const std::string &text)
{
  for (char c : text) {
    guint keyval = c == ' ' ? GDK_KEY_space : (guint)c;
    gui_key(keyval, true);
    gui_key(keyval, false);
  }
  return WAIT_UNTIL([&] { return text_of(view) == text; });
}

// Styled as a user does: all the typed text selected, then its style and
// size; then laid out at the width the box asks for.
void style_typed_text(DocTab *tab, GtkWidget *view, int style, int size)
{
  if (style || size) {
    ASSERT_TRUE(with_ctrl(GDK_KEY_a, [view] {
      GtkTextIter from, to;
      return gtk_text_buffer_get_selection_bounds(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), &from, &to) &&
             gtk_text_iter_is_start(&from) && gtk_text_iter_is_end(&to);
    }));
  }
  for (auto [bit, letter, action] : { std::make_tuple(RICH_BOLD, GDK_KEY_b, "bold"),
                                      std::make_tuple(RICH_ITALIC, GDK_KEY_i, "italic") })
    if (style & bit) {
      ASSERT_TRUE(with_ctrl(letter, [&] { return action_state(view, action) == 1; }));
    }
  if (size) {
    gtk_widget_activate_action(view, "fmt.size", "i", size);
    ASSERT_EQ(action_state(view, "size"), size);
  }
  ASSERT_TRUE(WAIT_UNTIL([&] {
    int width;
    gtk_widget_get_size_request(tab->annot_menus.note_popup, &width, NULL);
    return gtk_widget_get_width(tab->annot_menus.note_popup) == width && gtk_widget_get_width(view) == width;
  }));
}

// A box breaks its lines at the same words in its editor and in the file it
// is saved to, plain or styled, whatever the size of its text and the zoom.
// "some words to wrap" fills 174.04 points in bold italic 18 pt, 89.47 in
// the box's own font: the first widths put the end of a line a tenth of a
// point either side of it, the others meet the later lines' ends anywhere.
TEST_F(NotesOnDisplay, FreeTextWrapsAlikeInTheEditorAndTheSavedFile)
{
  std::string pdf = fixture_write_pdf(dir, "wrap.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    annotate_mode_on(a);
    const std::string words = "some words to wrap in a box the quick brown fox jumps over a lazy dog "
                              "then writes a note qatn while more words follow to fill the lines";
    const int none = 0, bold = RICH_BOLD, italic = RICH_ITALIC, bold_italic = RICH_BOLD | RICH_ITALIC;
    struct {
      int style;
      int size;   // points, 0 for the box's own
      double width;
      double percent;
      const char *first_line;   // where the file breaks it, when the width is that close
    } cases[] = {
      { bold_italic, 18, 174.0, 100, "some words to" }, { bold_italic, 18, 174.1, 100, "some words to wrap" },
      { bold_italic, 18, 174.0, 262, "some words to" }, { bold_italic, 18, 174.1, 262, "some words to wrap" },
      { bold_italic, 18, 174.0, 75, "some words to" },  { bold_italic, 18, 174.1, 75, "some words to wrap" },
      { none, 0, 89.4, 100, "some words to" },          { none, 0, 89.5, 100, "some words to wrap" },
      { none, 0, 89.4, 200, "some words to" },          { none, 0, 89.5, 200, "some words to wrap" },
      { none, 0, 137, 75, NULL },                       { bold, 14, 150, 150, NULL },
      { italic, 24, 200, 125, NULL },                   { none, 12, 163, 100, NULL },
    };
    std::vector<std::vector<std::string>> in_editor;
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "case " << in_editor.size());
      double zoom = c.percent / 100 * ZOOM_100;
      if ((float)zoom != tab->layout.zoom) {
        tab_set_zoom(tab, zoom);
        tab_goto_page(tab, 0, 0);
        ASSERT_TRUE(WAIT_UNTIL([tab] {
          const PageInfo &p = tab->render.pages[0];
          return p.surface && p.surface_generation == tab->render.render_generation &&
                 gtk_widget_get_width(tab->widgets.canvas) >= (int)tab->layout.layout_width;
        }));
      }
      // The tool takes the keys from an open box, which keeps its text.
      click_widget(find_by_tooltip(a->bars.annot_bar, "Free text on the page (click to place it)"));
      ASSERT_TRUE(WAIT_UNTIL([tab] { return tab->annot_menus.note_popup == nullptr; }));
      pointer_to(tab, 40, 60);
      click();
      GtkWidget *view = focused_popup_view(tab);
      ASSERT_NE(view, nullptr);
      NoteItem *note = tab_note(&tab->annots, (int)in_editor.size());
      // Tall enough for every line to show in the file too.
      note->box[2] = note->box[0] + c.width;
      note->box[3] = note->box[1] + 420;
      note_popup_relayout(tab);
      ASSERT_TRUE(typed_into(view, words));
      style_typed_text(tab, view, c.style, c.size);
      ASSERT_FALSE(testing::Test::HasFatalFailure());
      in_editor.push_back(shown_lines(GTK_TEXT_VIEW(view)));
    }

    click_widget(a->window.save_button);
    ASSERT_TRUE(saved(tab));
    std::vector<std::vector<std::string>> in_file = annot_text_lines(pdf, 0);
    ASSERT_EQ(in_file.size(), in_editor.size());
    for (size_t i = 0; i < in_file.size(); i++) {
      SCOPED_TRACE(testing::Message() << "case " << i);
      for (std::string &line : in_file[i])
        line = trimmed(line);
      ASSERT_GE(in_file[i].size(), 3u);
      if (cases[i].first_line) {
        EXPECT_EQ(in_file[i][0], cases[i].first_line);
      }
      EXPECT_EQ(in_editor[i], in_file[i]);
    }
  });
}

// Each line of dark ink the canvas shows inside a page rectangle, top to
// bottom, as its extent in page points.
struct InkLine {
  double left, right, top;
};

std::vector<InkLine> ink_lines(const Shown &shown, double x0, double y0, double x1, double y1)
{
  std::vector<InkLine> lines;
  bool in_line = false;
  for (double y = y0; y <= y1; y += 0.25) {
    double from = x1, to = x0;
    for (double x = x0; x <= x1; x += 0.25) {
      int c[4];
      if (shown.at(x, y, c) && dark(c)) {
        from = MIN(from, x);
        to = MAX(to, x);
      }
    }
    bool inked = from <= to;
    if (inked && !in_line)
      lines.push_back({ from, to, y });
    else if (inked) {
      lines.back().left = MIN(lines.back().left, from);
      lines.back().right = MAX(lines.back().right, to);
    }
    in_line = inked;
  }
  return lines;
}

void expect_lines_at(const std::vector<InkLine> &shown, const std::vector<InkLine> &in_file, const char *where)
{
  auto tops = [](const std::vector<InkLine> &lines) {
    std::string out;
    for (const InkLine &l : lines)
      out += " " + std::to_string(l.top);
    return out;
  };
  ASSERT_EQ(shown.size(), in_file.size()) << where << ": lines at" << tops(shown) << ", in the file at" << tops(in_file);
  for (size_t i = 0; i < shown.size(); i++) {
    EXPECT_NEAR(shown[i].left, in_file[i].left, 1.0) << where << ", line " << i;
    EXPECT_NEAR(shown[i].right, in_file[i].right, 1.0) << where << ", line " << i;
    EXPECT_NEAR(shown[i].top, in_file[i].top, 1.0) << where << ", line " << i;
  }
}

// Boxes dragged out at a zoom of no round number show their lines where the
// saved file puts them, in the editor and on the canvas once committed:
// broken at the same words and at the same heights. "... right edge of the"
// fills 181.78 points in the 180-point box, so advances hinted to whole
// pixels of this zoom would fit it on its line; the file spaces lines 1.2
// times the largest size on them, smaller than the box's too, and starts
// plain text higher than styled.
TEST_F(NotesOnDisplay, DraggedFreeTextLinesSitAsSavedInItsEditorAndOnceCommitted)
{
  FixturePdf blank;
  blank.page_lines = { {} };
  std::string pdf = fixture_write_pdf(dir, "dragged.pdf", blank);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    annotate_mode_on(a);
    // 181 %: a Letter page fitted to a view 1476 pixels wide.
    tab_set_zoom(tab, 1476.0 / 612);
    tab_goto_page(tab, 0, 0);
    ASSERT_TRUE(WAIT_UNTIL([tab] {
      const PageInfo &p = tab->render.pages[0];
      return p.surface && p.surface_generation == tab->render.render_generation &&
             gtk_widget_get_width(tab->widgets.canvas) >= (int)tab->layout.layout_width;
    }));
    tab->annots.pen_color[0] = tab->annots.pen_color[1] = tab->annots.pen_color[2] = 0;
    struct {
      const char *words;
      int style;
      int size;   // points, 0 for the box's own
      double y, height;
    } cases[] = {
      { "this is a note qatn typed in the dark and it goes on to wrap at the right edge of the box just as saved", 0,
        0, 15, 60 },
      { "a note qatn typed in the dark goes on to wrap", RICH_BOLD | RICH_ITALIC, 18, 90, 90 },
      { "a note qatn typed in the dark goes on to wrap", 0, 24, 195, 125 },
      { "a note qatn typed in the dark goes on to wrap at the right edge", 0, 8, 325, 30 },
    };
    std::vector<std::vector<std::string>> in_editor;
    std::vector<std::vector<InkLine>> editor_ink, committed_ink;
    std::vector<std::array<double, 4>> boxes;
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "case " << boxes.size());
      click_widget(find_by_tooltip(a->bars.annot_bar, "Free text on the page (click to place it)"));
      drag_line(tab, 20, c.y, 186, c.y + 41);
      GtkWidget *view = focused_popup_view(tab);
      ASSERT_NE(view, nullptr);
      // Placed where the drag began, at the tool's own size.
      NoteItem *note = tab_note(&tab->annots, (int)boxes.size());
      ASSERT_NEAR(note->box[0], 20, 0.5);
      ASSERT_NEAR(note->box[1], c.y, 0.5);
      ASSERT_DOUBLE_EQ(note->box[2] - note->box[0], 180);
      ASSERT_DOUBLE_EQ(note->box[3] - note->box[1], 60);
      note->box[3] = note->box[1] + c.height;
      note_popup_relayout(tab);
      std::array<double, 4> box;
      std::copy(note->box, note->box + 4, box.begin());
      boxes.push_back(box);
      Shown placed(tab);
      int rgba[4];
      ASSERT_TRUE(placed.at(box[0], box[1], rgba) && placed.at(box[2], box[3], rgba)) << "the box is out of view";
      ASSERT_TRUE(typed_into(view, c.words));
      style_typed_text(tab, view, c.style, c.size);
      ASSERT_FALSE(testing::Test::HasFatalFailure());
      in_editor.push_back(shown_lines(GTK_TEXT_VIEW(view)));
      // Nothing selected and no caret: only the text is dark.
      GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
      GtkTextIter end;
      gtk_text_buffer_get_end_iter(buffer, &end);
      gtk_text_buffer_place_cursor(buffer, &end);
      gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
      ASSERT_TRUE(gui_drawn(view));
      editor_ink.push_back(ink_lines(Shown(tab), box[0], box[1], box[2], box[3]));

      pointer_to(tab, 260, 340);
      click();
      ASSERT_EQ(tab->annot_menus.note_popup, nullptr);
      annot_selection_clear(tab);
      ASSERT_TRUE(gui_drawn(tab->widgets.canvas));
      committed_ink.push_back(ink_lines(Shown(tab), box[0], box[1], box[2], box[3]));
    }

    click_widget(a->window.save_button);
    ASSERT_TRUE(saved(tab));
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    ASSERT_EQ(tab_note_count(&tab->annots), (int)boxes.size());
    std::vector<std::vector<std::string>> in_file = annot_text_lines(pdf, 0);
    ASSERT_EQ(in_file.size(), boxes.size());
    Shown from_file(tab);
    for (size_t i = 0; i < boxes.size(); i++) {
      SCOPED_TRACE(testing::Message() << "case " << i);
      EXPECT_EQ(tab_note(&tab->annots, (int)i)->from_document, 1);
      for (std::string &line : in_file[i])
        line = trimmed(line);
      EXPECT_EQ(in_editor[i], in_file[i]);
      const std::array<double, 4> &box = boxes[i];
      std::vector<InkLine> saved_ink = ink_lines(from_file, box[0], box[1], box[2], box[3]);
      expect_lines_at(editor_ink[i], saved_ink, "in the editor");
      expect_lines_at(committed_ink[i], saved_ink, "committed");
    }
    EXPECT_EQ(in_file[0], (std::vector<std::string>{ "this is a note qatn typed in the dark and",
                                                     "it goes on to wrap at the right edge of",
                                                     "the box just as saved" }));
  });
}

// After any item of a free-text box's context menu the keys go back to the
// box, where its caret was: End and letters write there, never reaching the
// page view (End would go to the last page, a letter run its shortcut).
TEST_F(NotesOnDisplay, TypingGoesOnInTheBoxAfterItsContextMenu)
{
  FixturePdf spec;
  spec.page_count = 3;
  std::string pdf = fixture_write_pdf(dir, "menu.pdf", spec);
  std::string original = fixture_read_file(pdf);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    annotate_mode_on(a);
    GtkAdjustment *vadj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window));
    double scrolled = gtk_adjustment_get_value(vadj);

    // Each case: the rows clicked (a page's row, then the row on it), or
    // none for a menu left by Escape; whether the text is selected first.
    struct {
      std::vector<const char *> rows;
      bool select_all;
      RichFormat typed;
    } cases[] = {
      { { "Bold (Ctrl+B)" }, true, RICH_BOLD },
      { { "Italic (Ctrl+I)" }, true, RICH_ITALIC },
      { { "Font size", "14 pt" }, false, rich_format_with_size(0, 14) },
      { { "Text color", "Red" }, false, rich_format_with_color(0, rgb_to_hex(0.9, 0.15, 0.15)) },
      { {}, false, 0 },
    };
    double y = 80;
    for (const auto &c : cases) {
      SCOPED_TRACE(c.rows.empty() ? "Escape" : c.rows.back());
      click_widget(find_by_tooltip(a->bars.annot_bar, "Free text on the page (click to place it)"));
      pointer_to(tab, 100, y);
      click();
      GtkWidget *view = focused_popup_view(tab);
      ASSERT_NE(view, nullptr);
      type_text("one");
      if (c.select_all)
        key(GDK_KEY_a, GDK_KEY_Control_L);
      // On the text when it is selected, else past the end of its line. On a
      // loaded display the menu may close as a page slides in; it is opened
      // again then (this checks where the keys go after it, not the slide).
      GtkWidget *menu = NULL;
      bool chosen = false;
      for (int attempt = 0; attempt < 3 && !chosen; attempt++) {
        gui_pointer_move(view, c.select_all ? 8 : 70, 8);
        gui_button(3, true);
        gui_button(3, false);
        ASSERT_TRUE(WAIT_UNTIL([&] {
          menu = rt_editor_of(GTK_TEXT_VIEW(view))->menu;
          return popover_shown(menu);
        }));
        chosen = true;
        for (size_t i = 0; i < c.rows.size() && chosen; i++) {
          GtkWidget *row = gui_find_button(menu, c.rows[i]);
          ASSERT_NE(row, nullptr) << c.rows[i];
          ASSERT_TRUE(WAIT_UNTIL([&] { return (chosen = slid_in(row)) || !gtk_widget_get_mapped(menu); }));
          if (chosen)
            click_widget(row);
        }
        if (!chosen) {
          ASSERT_TRUE(WAIT_UNTIL([menu] { return !gtk_widget_get_mapped(menu); }));
        }
      }
      ASSERT_TRUE(chosen);
      if (c.rows.empty())
        key(GDK_KEY_Escape);
      ASSERT_TRUE(WAIT_UNTIL([menu] { return !gtk_widget_get_mapped(menu); }));
      ASSERT_TRUE(WAIT_UNTIL([view] { return gtk_widget_has_focus(view); }));

      key(GDK_KEY_End);
      type_text(" two");
      ASSERT_EQ(a->tabs->len, 1u);
      ASSERT_NE(tab->annot_menus.note_popup, nullptr);
      EXPECT_TRUE(gtk_widget_has_focus(view));
      EXPECT_EQ(text_of(view), "one two");
      EXPECT_EQ(gtk_adjustment_get_value(vadj), scrolled);
      // The style chosen went to the text it was chosen for (text typed on
      // takes the style of the text before it).
      pointer_to(tab, 400, 700);
      click();
      ASSERT_EQ(tab->annot_menus.note_popup, nullptr);
      NoteItem *note = tab_note(&tab->annots, tab_note_count(&tab->annots) - 1);
      EXPECT_STREQ(note->contents, "one two");
      std::vector<std::pair<std::string, RichFormat>> runs;
      if (note->rich_contents) {
        ASSERT_TRUE(rich_text_parse(
            note->rich_contents,
            [](const char *text, gsize length, RichFormat f, gpointer data) {
              ((std::vector<std::pair<std::string, RichFormat>> *)data)->push_back({ std::string(text, length), f });
            },
            &runs));
      }
      std::vector<std::pair<std::string, RichFormat>> want;
      if (c.select_all)
        want = { { "one two", c.typed } };
      else if (c.typed)
        want = { { "one", 0 }, { " two", c.typed } };
      EXPECT_EQ(runs, want);
      y += 90;
    }
    // Nothing was saved behind the user's back.
    EXPECT_EQ(fixture_read_file(pdf), original);
  });
}

}  // namespace
