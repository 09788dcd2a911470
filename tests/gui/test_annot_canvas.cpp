// Annotating in a real window with real pointer events: the annotate mode
// and its bar, drawing, selecting, moving and turning an item, highlighting
// selected text, erasing, undo and redo, checked in the pixels the window
// shows.
#include <gtest/gtest.h>

#include <math.h>

#include <string.h>

#include <string>
#include <vector>

#include "annot/annot_geometry.h"
#include "annot/annot_model.h"
#include "annot/annot_saving.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "app/start/open_files.h"
#include "app/tabs/close_prompts.h"
#include "app/tabs/tab_accessors.h"
#include "app/tabs/tabs.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/canvas_input.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "hostile_fixtures.h"
#include "save_helpers.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"
#include "view/search_start.h"
#include "worker/worker_jobs.h"

namespace {

// Helvetica at 18 points from x = 36: "Alpha " is 51.03 points wide, "Beta" 37.03.
const double BETA_X1 = 36 + (2835 + 2057) * 0.018;
const double TEXT_LINE = 10, TEXT_Y = 60 + 24 * TEXT_LINE - 6;   // inside the line at baseline 300

struct AnnotCanvasOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

TEST_F(AnnotCanvasOnDisplay, DrawSelectMoveTurnHighlightEraseUndo)
{
  FixturePdf spec;
  for (int i = 0; i < TEXT_LINE; i++)
    spec.lines.push_back("");
  spec.lines.push_back("Alpha Beta Gamma");
  std::string pdf = fixture_write_pdf(dir, "marks.pdf", spec);

  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    ASSERT_TRUE(WAIT_UNTIL([tab] {
      return gtk_widget_get_mapped(tab->widgets.canvas) && tab->render.pages[0].surface &&
             tab->render.pages[0].surface_generation == tab->render.render_generation;
    }));
    tab->layout.fit_width_mode = 0;   // no refit while the bar slides in

    // The header's toggle opens the annotate mode with its bar.
    ASSERT_TRUE(gtk_widget_get_sensitive(a->bars.annot_toggle));
    click_widget(a->bars.annot_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->tool_mode == TOOL_MODE_ANNOTATE && gtk_widget_get_mapped(a->bars.annot_bar); }));
    ASSERT_TRUE(tool_bar_still(a));
    GtkWidget *pen = find_by_tooltip(a->bars.annot_bar, "Highlighter (translucent freehand stroke)");
    GtkWidget *rect = find_by_tooltip(a->bars.annot_bar, "Rectangle");
    GtkWidget *select = find_by_tooltip(a->bars.annot_bar, "Select (click an annotation to select it, drag to move it)");
    GtkWidget *eraser = find_by_tooltip(a->bars.annot_bar, "Eraser (click a stroke, shape, note, or text to delete it)");
    GtkWidget *undo = find_by_tooltip(a->bars.annot_bar, "Undo (Ctrl+Z)");
    GtkWidget *redo = find_by_tooltip(a->bars.annot_bar, "Redo (Ctrl+Shift+Z / Ctrl+Y)");
    ASSERT_TRUE(pen && rect && select && eraser && undo && redo);
    EXPECT_FALSE(gtk_widget_get_sensitive(undo));

    // A highlighter stroke: translucent yellow where it went, and the tab has something to save.
    click_widget(pen);
    EXPECT_EQ(tab->annots.tool, ANNOT_TOOL_HIGHLIGHTER);
    drag_line(tab, 100, 150, 250, 150);
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);
    EXPECT_TRUE(Shown(tab).yellow(175, 150));
    EXPECT_TRUE(tab->annots.annots_dirty);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tab->widgets.title_label)), "● marks.pdf");
    EXPECT_TRUE(gtk_widget_get_visible(a->window.save_button));
    EXPECT_TRUE(gtk_widget_get_sensitive(undo));

    // A rectangle: its outline in the pen's colour, white inside.
    click_widget(rect);
    drag_line(tab, 100, 400, 250, 500);
    ASSERT_EQ(tab_stroke_count(&tab->annots), 2);
    {
      Shown shown(tab);
      EXPECT_TRUE(shown.yellow_near(100, 450));
      EXPECT_TRUE(shown.white(175, 450));
    }

    // Selected and moved by 60 x 40 points.
    click_widget(select);
    drag_line(tab, 100, 430, 160, 470);
    InkStroke *box = tab_stroke(&tab->annots, 1);
    EXPECT_NEAR(box->points[0], 160, 1);
    EXPECT_NEAR(box->points[1], 440, 1);
    std::vector<double> moved(box->points, box->points + 4);
    {
      Shown shown(tab);
      EXPECT_TRUE(shown.white(100, 450));
      EXPECT_TRUE(shown.yellow_near(160, 480));
    }

    // Turned a quarter by its rotate handle, then back in one undo step.
    int depth = undo_depth(&tab->annots);
    std::vector<std::pair<double, double>> arc;
    for (int i = 0; i <= 10; i++) {
      double t = -G_PI / 2 + (G_PI / 2) * i / 10;
      arc.push_back({ 235 + 74 * cos(t), 490 + 74 * sin(t) });
    }
    drag_through(tab, arc);
    box = tab_stroke(&tab->annots, 1);
    EXPECT_NEAR(box->angle, G_PI / 2, 0.05);
    EXPECT_EQ(undo_depth(&tab->annots), depth + 1);
    {
      Shown shown(tab);
      EXPECT_TRUE(shown.yellow_near(185, 455));   // its left edge now, away from the handles
      EXPECT_TRUE(shown.white(160, 490));
    }
    click_widget(undo);
    box = tab_stroke(&tab->annots, 1);
    EXPECT_EQ(box->angle, 0);
    EXPECT_EQ(std::vector<double>(box->points, box->points + 4), moved);
    EXPECT_TRUE(Shown(tab).yellow_near(160, 480));

    // Browsing again (the select toggle off), text selected and highlighted.
    click_widget(select);
    EXPECT_EQ(tab->annots.tool, ANNOT_TOOL_NONE);
    drag_line(tab, 30, TEXT_Y, BETA_X1 - 1, TEXT_Y);
    ASSERT_TRUE(WAIT_UNTIL([tab] { return tab->text_selection.sel_rect_count == 1 && tab->text_selection.selection_end_x > BETA_X1 - 3; }));
    double line[4];
    memcpy(line, tab->text_selection.sel_rects, sizeof line);
    // Highlighted from the right-click menu.
    pointer_to(tab, 60, TEXT_Y);
    gui_button(3, true);
    gui_button(3, false);
    ASSERT_TRUE(WAIT_UNTIL([tab] { return popover_shown(tab->annot_menus.context_popover); }));
    GtkWidget *highlight = gui_find_button(tab->annot_menus.context_popover, "Highlight text (Ctrl+H)");
    ASSERT_TRUE(highlight);
    click_widget(highlight);
    ASSERT_EQ(tab_markup_count(&tab->annots), 1);
    EXPECT_EQ(tab->text_selection.sel_page, -1);
    {
      Shown shown(tab);
      int white = 0, yellow = 0;
      for (double x = line[0] + 2; x < line[2] - 2; x += 1.5)
        for (double y = line[1] + 2; y < line[3] - 2; y += 1.5) {
          white += shown.white(x, y);
          yellow += shown.yellow(x, y);
        }
      EXPECT_EQ(white, 0);
      EXPECT_GT(yellow, 20);
    }

    // The eraser takes the stroke it touches; undo brings it back, redo takes it again.
    click_widget(eraser);
    pointer_to(tab, 175, 152);
    click();
    EXPECT_EQ(tab_stroke_count(&tab->annots), 1);
    EXPECT_TRUE(Shown(tab).white(175, 150));
    click_widget(undo);
    EXPECT_EQ(tab_stroke_count(&tab->annots), 2);
    EXPECT_TRUE(Shown(tab).yellow(175, 150));
    click_widget(redo);
    EXPECT_EQ(tab_stroke_count(&tab->annots), 1);
    EXPECT_TRUE(Shown(tab).white(175, 150));

    // Closing the bar leaves the tool; the edits stay.
    tool_mode_leave(a, TOOL_MODE_ANNOTATE);
    EXPECT_EQ(tab->annots.tool, ANNOT_TOOL_NONE);
    ASSERT_TRUE(tool_bar_still(a));
    EXPECT_TRUE(Shown(tab).yellow_near(160, 480));
  });
}

// Drawn, saved, closed and opened again: the shape is in the file, shows on
// the page and can be edited again.
TEST_F(AnnotCanvasOnDisplay, DrawSaveCloseReopen)
{
  std::string pdf = fixture_write_pdf(dir, "saved.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    // Rendered, and the window laid out around it.
    auto rendered = [a](DocTab **out) {
      bool ok = WAIT_UNTIL([a, out] {
        DocTab *t = a->tabs->len == 1 ? gui_tab_at(a, 0) : NULL;
        *out = t;
        return t && t->doc.loaded && t->widgets.canvas && gtk_widget_get_mapped(t->widgets.canvas) && t->render.pages[0].surface &&
               t->render.pages[0].surface_generation == t->render.render_generation;
      });
      if (*out)
        ok = gui_drawn((*out)->widgets.canvas) && ok;
      return ok;
    };
    DocTab *tab = NULL;
    ASSERT_TRUE(rendered(&tab));
    tab->layout.fit_width_mode = 0;
    click_widget(a->bars.annot_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(a->bars.annot_bar); }));
    ASSERT_TRUE(tool_bar_still(a));
    click_widget(find_by_tooltip(a->bars.annot_bar, "Rectangle"));
    drag_line(tab, 100, 400, 250, 500);
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);

    click_widget(a->window.save_button);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->annots.annots_dirty && !annot_save_in_flight(&tab->saving); }));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(a->window.save_button)), "Saved!");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tab->widgets.title_label)), "saved.pdf");
    std::vector<AnnotFacts> facts = annot_facts(pdf, 0);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].subtype, "Square");
    // The lists are the file's now: the page draws the shape itself.
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);
    EXPECT_EQ(tab_stroke(&tab->annots, 0)->from_document, 1);
    ASSERT_TRUE(rendered(&tab));
    EXPECT_TRUE(Shown(tab).yellow_near(100, 450));

    tool_mode_leave(a, TOOL_MODE_ANNOTATE);
    tab_close_with_prompt(a, tab);   // nothing unsaved: no question
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->tabs->len == 0; }));
    const char *paths[] = { pdf.c_str() };
    open_paths(a, paths, 1);
    ASSERT_TRUE(rendered(&tab));
    tab->layout.fit_width_mode = 0;
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);
    InkStroke *box = tab_stroke(&tab->annots, 0);
    EXPECT_EQ(box->from_document, 1);
    EXPECT_EQ(box->shape, SHAPE_RECT);
    EXPECT_NEAR(box->points[0], 100, 1);
    EXPECT_NEAR(box->points[3], 500, 1);
    EXPECT_TRUE(Shown(tab).yellow_near(100, 450));

    // Selected and moved like any shape drawn here.
    click_widget(a->bars.annot_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(a->bars.annot_bar); }));
    ASSERT_TRUE(tool_bar_still(a));
    click_widget(find_by_tooltip(a->bars.annot_bar, "Select (click an annotation to select it, drag to move it)"));
    drag_line(tab, 100, 430, 160, 470);
    EXPECT_TRUE(tab->annots.annots_dirty);
    box = tab_stroke(&tab->annots, 0);
    EXPECT_NEAR(box->points[0], 160, 1);
    EXPECT_EQ(box->modified, 1);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->render.pages[0].surface_generation == tab->render.render_generation && !tab->render.pages[0].render_pending; }));
    Shown shown(tab);
    EXPECT_TRUE(shown.white(100, 450));
    EXPECT_TRUE(shown.yellow_near(160, 480));
  });
}

// The arrow's head as the canvas draws it while editing is the head the
// saved file draws: a closed triangle, the file's ClosedArrow ending.
TEST_F(AnnotCanvasOnDisplay, ArrowHeadDrawnAsTheFileDrawsIt)
{
  std::string pdf = fixture_write_pdf(dir, "arrow.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    annotate_mode_on(a);
    tab->annots.width_index = LINE_WIDTH_COUNT - 1;   // the widest line: a head large enough to look into
    click_widget(find_by_tooltip(a->bars.annot_bar, "Arrow"));
    drag_line(tab, 100, 300, 300, 300);
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);
    double w = tab_stroke(&tab->annots, 0)->width;
    ASSERT_GE(w, 3);
    // The head's base lies 8.8 widths behind the tip and reaches 4.5 widths
    // to each side; inside it, clear of the shaft and of the sides.
    double base = 300 - 8.8 * w, half = 4.5 * w;
    const double probes[][2] = {
      { base, 300 - half / 2 }, { base, 300 + half / 2 },                        // on the base
      { base + 1.5 * w, 300 - half / 2 }, { base + 1.5 * w, 300 + half / 2 },   // inside
      { 300 + 2 * w, 300 },                                                       // past the tip
    };
    std::vector<bool> drawn;
    {
      Shown shown(tab);
      for (const auto &p : probes)
        drawn.push_back(shown.yellow_near(p[0], p[1]));
    }
    EXPECT_TRUE(drawn[0] && drawn[1]) << "the base of the head is drawn";

    click_widget(a->window.save_button);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->annots.annots_dirty && !annot_save_in_flight(&tab->saving); }));
    std::vector<AnnotFacts> facts = annot_facts(pdf, 0);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].line_endings, "/None /ClosedArrow");
    // Reopened after the save: the page's own pixels show the arrow now.
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);
    ASSERT_EQ(tab_stroke(&tab->annots, 0)->from_document, 1);
    Shown shown(tab);
    for (size_t i = 0; i < G_N_ELEMENTS(probes); i++)
      EXPECT_EQ(shown.yellow_near(probes[i][0], probes[i][1]), drawn[i]) << probes[i][0] << ", " << probes[i][1];
  });
}

// What the canvas shows of a line, sampled where ends, dashes and caption fall.
struct LineLook {
  bool base_drawn;       // across the base of an arrow head: only a closed head has one
  double shaft_share;    // of samples along a stretch of the shaft, those drawn
  bool middle_drawn;     // the line at its middle, where an inline caption leaves a gap
  bool caption_ink;      // dark ink about the middle
};

static LineLook line_look(DocTab *tab, double x0, double x1, double y, double w)
{
  Shown shown(tab);
  LineLook look = {};
  double base = x0 + 8.8 * w, half = 4.5 * w;
  look.base_drawn = shown.yellow_near(base, y - half / 2) && shown.yellow_near(base, y + half / 2);
  int drawn = 0, all = 0;
  for (double x = x0 + 40; x < x0 + 100; x += 0.5, all++)
    drawn += shown.yellow(x, y);
  look.shaft_share = (double)drawn / all;
  double mid = (x0 + x1) / 2;
  look.middle_drawn = shown.yellow_near(mid, y);
  for (double x = mid - 20; x <= mid + 20 && !look.caption_ink; x += 0.5)
    for (double dy = -6; dy <= 6 && !look.caption_ink; dy += 0.5) {
      int c[4];
      look.caption_ink = shown.at(x, y + dy, c) && c[0] < 90 && c[1] < 90 && c[2] < 90;
    }
  return look;
}

// A line the file gives open arrow heads, a dash and a caption keeps them
// while it is moved: the canvas draws it as the saved file does.
TEST_F(AnnotCanvasOnDisplay, MovedLineKeepsTheFilesEndsDashAndCaption)
{
  FixturePdf spec;
  spec.text = "";
  // From (100, 300) to (400, 300) on the page, y down; the file's y is up.
  FixtureAnnot line = { 0, "Line", { 90, 280, 410, 320 } };
  line.entries = "/L [100 492 400 492] /LE [/OpenArrow /OpenArrow] /C [1 1 0] /BS << /W 3 /D [3 3] >> "
                 "/Cap true /Contents (Span)";
  spec.annots.push_back(line);
  std::string pdf = fixture_write_pdf(dir, "line.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);
    annotate_mode_on(a);
    click_widget(find_by_tooltip(a->bars.annot_bar, "Select (click an annotation to select it, drag to move it)"));
    drag_line(tab, 330, 300, 330, 400);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->annots.annots_dirty; }));
    ASSERT_NEAR(tab_stroke(&tab->annots, 0)->points[1], 400, 1);
    // Unselected, so no frame lies over it; the file's own drawing of the
    // line is gone from the page before the canvas is looked at.
    pointer_to(tab, 500, 700);
    click();
    ASSERT_EQ(selection_count(&tab->annot_selection), 0);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return tab->render.pages[0].surface_generation == tab->render.render_generation && !tab->render.pages[0].render_pending &&
             Shown(tab).white(330, 300);
    }));
    LineLook moved = line_look(tab, 100, 400, 400, 3);

    click_widget(a->window.save_button);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->annots.annots_dirty && !annot_save_in_flight(&tab->saving); }));
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);
    ASSERT_EQ(tab_stroke(&tab->annots, 0)->from_document, 1);
    LineLook saved = line_look(tab, 100, 400, 400, 3);
    EXPECT_FALSE(saved.base_drawn) << "the file draws open heads";
    EXPECT_FALSE(saved.middle_drawn) << "the file leaves a gap for the caption";
    EXPECT_TRUE(saved.caption_ink);
    EXPECT_LT(saved.shaft_share, 0.8) << "the file draws a dashed line";

    EXPECT_EQ(moved.base_drawn, saved.base_drawn);
    EXPECT_EQ(moved.middle_drawn, saved.middle_drawn);
    EXPECT_EQ(moved.caption_ink, saved.caption_ink);
    EXPECT_NEAR(moved.shaft_share, saved.shaft_share, 0.2);
    std::vector<AnnotFacts> facts = annot_facts(pdf, 0);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].line_endings, "/OpenArrow /OpenArrow");
  });
}

// Clicks on an item, selected or not, move nothing and leave nothing to
// undo: the next undo takes back the drawing, and a saved tab stays saved.
TEST_F(AnnotCanvasOnDisplay, ClicksOnAnItemTakeNoUndoStep)
{
  std::string pdf = fixture_write_pdf(dir, "clicks.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    annotate_mode_on(a);
    GtkWidget *select = find_by_tooltip(a->bars.annot_bar, "Select (click an annotation to select it, drag to move it)");
    GtkWidget *undo = find_by_tooltip(a->bars.annot_bar, "Undo (Ctrl+Z)");
    click_widget(find_by_tooltip(a->bars.annot_bar, "Rectangle"));
    drag_line(tab, 100, 400, 250, 500);
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);
    ASSERT_EQ(undo_depth(&tab->annots), 1);

    std::vector<double> drawn(tab_stroke(&tab->annots, 0)->points, tab_stroke(&tab->annots, 0)->points + 4);
    click_widget(select);
    // Selecting it, then clicks on its edge, on a handle and inside.
    for (const auto &p : { std::make_pair(175.0, 400.0), std::make_pair(175.0, 400.0), std::make_pair(100.0, 450.0),
                           std::make_pair(175.0, 450.0) }) {
      pointer_to(tab, p.first, p.second);
      click();
      EXPECT_EQ(selection_count(&tab->annot_selection), 1);
    }
    EXPECT_EQ(undo_depth(&tab->annots), 1);
    EXPECT_EQ(std::vector<double>(tab_stroke(&tab->annots, 0)->points, tab_stroke(&tab->annots, 0)->points + 4), drawn);
    click_widget(undo);
    EXPECT_EQ(tab_stroke_count(&tab->annots), 0);

    // Drawn again and saved: clicks on it leave the tab saved.
    click_widget(find_by_tooltip(a->bars.annot_bar, "Rectangle"));
    drag_line(tab, 100, 400, 250, 500);
    click_widget(a->window.save_button);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->annots.annots_dirty && !annot_save_in_flight(&tab->saving); }));
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    int depth = undo_depth(&tab->annots);
    click_widget(select);
    for (int i = 0; i < 2; i++) {
      pointer_to(tab, 175, 400);
      click();
    }
    EXPECT_EQ(selection_count(&tab->annot_selection), 1);
    EXPECT_EQ(undo_depth(&tab->annots), depth);
    EXPECT_FALSE(doc_tab_has_unsaved_changes(tab));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tab->widgets.title_label)), "clicks.pdf");
  });
}

// Long documents whose pages are still being described, the worker held by
// a page of another tab that never ends: the tools work at once on the page
// described, and the stroke drawn and saved meanwhile is in the file beside
// the file's own annotations of every page, none lost or doubled; a notes
// search finds the notes known and takes the others as they come.
TEST_F(AnnotCanvasOnDisplay, ALongDocumentIsAnnotatedBeforeItsPagesAreAllDescribed)
{
  const int count = 360, late_note = 300;
  FixturePdf spec;
  spec.page_count = count;
  int squares = 0;
  for (int i = 1; i < count; i += 3, squares++)
    spec.annots.push_back({ i, "Square", { 300, 600, 400, 700 } });
  for (int page : { 0, late_note })
    spec.annots.push_back({ page, "Text", { 500, 40, 520, 60 }, { 1, 1, 0 }, "/Contents (needle here)" });
  std::string pdf = fixture_write_pdf(dir, "long.pdf", spec);
  std::string searched = fixture_write_pdf(dir, "searched.pdf", spec);
  std::string endless = fixture_write_hostile(dir, Hostile::EndlessPage);
  worker_set_time_budget(600000);
  static App app;
  app_init(&app);
  gui_run_app(&app, { searched.c_str(), pdf.c_str(), endless.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return a->tabs->len == 3 && gui_tab_at(a, 0)->doc.loaded && gui_tab_at(a, 1)->doc.loaded && gui_tab_at(a, 2)->doc.loaded;
    }));
    // Each long document drawn, so its first page described; the other
    // pages then wait behind a page that never ends.
    DocTab *notes = gui_tab_at(a, 0), *tab = gui_tab_at(a, 1);
    for (DocTab *t : { notes, tab }) {
      tab_switch_to(a, t);
      t->layout.fit_width_mode = 0;
      ASSERT_TRUE(WAIT_UNTIL([&] {
        return tab_page_annotations_known(&t->annots, 0) && gtk_widget_get_mapped(t->widgets.canvas) && t->render.pages[0].surface &&
               t->render.pages[0].surface_generation == t->render.render_generation;
      }));
    }
    ASSERT_TRUE(gui_hold_worker(a, gui_tab_at(a, 2)));
    ASSERT_TRUE(notes->doc.details_pending && tab->doc.details_pending);
    EXPECT_FALSE(tab_page_annotations_known(&tab->annots, late_note));

    // The notes search: the first page's note now, the late one not yet.
    tab_set_search_in_notes(&notes->search, TRUE);
    tab_search_start(notes, "needle");
    int search = notes->search.search_id;
    EXPECT_EQ(notes->render.pages[0].hit_count, 1);
    EXPECT_EQ(notes->render.pages[late_note].hit_count, 0);

    click_widget(a->bars.annot_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(a->bars.annot_bar); }));
    ASSERT_TRUE(tool_bar_still(a));
    GtkWidget *rect = find_by_tooltip(a->bars.annot_bar, "Rectangle");
    ASSERT_TRUE(rect && gtk_widget_get_sensitive(rect));
    click_widget(rect);
    drag_line(tab, 100, 400, 250, 500);
    ASSERT_TRUE(tab->doc.details_pending) << "the description was not held";
    int on_first = 0;
    for (int i = 0; i < tab_stroke_count(&tab->annots); i++)
      on_first += tab_stroke(&tab->annots, i)->page == 0;
    EXPECT_EQ(on_first, 1);
    EXPECT_TRUE(Shown(tab).yellow_near(100, 450));
    // Pages not described take no edits.
    EXPECT_FALSE(annot_page_valid(tab, count - 1));

    // Saved while the rest is still to come; then the worker goes on.
    click_widget(a->window.save_button);
    tab_close_now(a, gui_tab_at(a, 2));
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return !tab->doc.details_pending && !tab->annots.annots_dirty && !annot_save_in_flight(&tab->saving) && !notes->doc.details_pending &&
             notes->search.search_done;
    }));
    EXPECT_EQ(notes->search.search_id, search);
    EXPECT_EQ(notes->render.pages[0].hit_count, 1);
    EXPECT_EQ(notes->render.pages[late_note].hit_count, 1);
    EXPECT_EQ(notes->search.search_total, 2);

    // The file: the new rectangle on the first page, every square where it was.
    int rects = 0;
    for (const AnnotFacts &f : annot_facts(pdf, 0))
      rects += f.subtype == "Square";
    EXPECT_EQ(rects, 1);
    for (int page : { 1, 2, 4, late_note, count - 2 }) {
      int found = 0;
      for (const AnnotFacts &f : annot_facts(pdf, page))
        found += f.subtype == "Square";
      EXPECT_EQ(found, page % 3 == 1 ? 1 : 0) << "page " << page + 1;
    }
    // The tab holds each annotation once.
    std::vector<int> per_page(count, 0);
    for (int i = 0; i < tab_stroke_count(&tab->annots); i++)
      per_page[tab_stroke(&tab->annots, i)->page]++;
    for (int page = 0; page < count; page++)
      ASSERT_EQ(per_page[page], page == 0 || page % 3 == 1 ? 1 : 0) << "page " << page + 1;
    EXPECT_EQ(tab_stroke_count(&tab->annots), squares + 1);
    EXPECT_EQ(tab_note_count(&tab->annots), 2);
  });
  worker_set_time_budget(0);
}

}  // namespace
