// Every row of the window's shortcut table pressed as real keys, each with
// what it visibly does: editing annotations, marking up selected text,
// saving, searching, moving between tabs, pages and form fields, and the
// letters that close or move tabs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "annot/annot_clipboard.h"
#include "annot/annot_model.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "app/start/new_window.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_save.h"
#include "app/window/tool_modes.h"
#include "app/tabs/tabs.h"
#include "view/field_actions.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "save_helpers.h"
#include "view/form_fields.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"

namespace {

struct KeyTableOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override
  {
    // Undoes the test body's new_window_set_spawner(record_spawn, &moved) call, whose data points
    // at a vector that lives only inside the test body.
    new_window_set_spawner(NULL, NULL);
    fixture_remove_dir(dir);
  }
};

// Spawner that starts no process. It appends the last argument to the vector passed as data; for
// argv { ..., "keys.pdf", NULL } g_strv_length gives the count without the NULL, so index count-1
// is "keys.pdf". The N row expects this to be the moved document's path.
gboolean record_spawn(const char *const *argv, int report_fd, GError **error, gpointer data)
{
  (void)error;
  ((std::vector<std::string> *)data)->push_back(argv[g_strv_length((char **)argv) - 1]);
  // A negative fd means no report was asked for. Otherwise a report goes back so the caller is not
  // left waiting on it.
  if (report_fd >= 0)
    new_window_write_report(report_fd, NULL);
  return TRUE;
}

// Holds the modifiers, taps the key, then releases the modifiers in reverse order, so Ctrl+Shift+G
// is undone as Shift then Ctrl.
void press(const std::vector<guint> &modifiers, guint key)
{
  for (guint m : modifiers)
    gui_key(m, true);
  gui_key(key, true);
  gui_key(key, false);
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
    gui_key(*m, false);
}

void add_stroke(DocTab *tab)
{
  // Pushed before the stroke is added, so Ctrl+Z has a state without it to return to.
  undo_push(tab);
  InkStroke *s = g_new0(InkStroke, 1);
  s->page = 0;
  s->shape = SHAPE_RECT;
  s->width = 2;
  s->color[2] = 1;
  // Two points means two x,y pairs: the four doubles below, a rectangle on page 0 from (300,300)
  // to (400,380).
  s->point_count = s->point_capacity = 2;
  double points[] = { 300, 300, 400, 380 };
  s->points = (double *)g_memdup2(points, sizeof points);
  // Called before anything is appended to tab->annots.strokes.
  annot_lists_ensure(tab);
  g_ptr_array_add(tab->annots.strokes, s);
  annot_set_dirty(tab);
}

// Text selected on the line with its baseline at `baseline` points.
void select_line(DocTab *tab, double baseline)
{
  tab->text_selection.sel_page = 0;
  tab->text_selection.selection_start_x = 30;
  tab->text_selection.selection_end_x = 300;
  // Start and end share one y, so only one line is selected, x 30 to 300. The y sits 6 points
  // above the baseline, inside the glyphs: baseline 60 gives y 54, on "Alpha Beta". The rows use
  // baselines 24 points apart (60, 84, …, 156), one for each fixture line.
  tab->text_selection.selection_start_y = tab->text_selection.selection_end_y = baseline - 6;
  selection_request(tab, TRUE);
}

int markups_of(DocTab *tab, int kind)
{
  int n = 0;
  // The comparison adds 1 for each markup of the asked kind and 0 for any other.
  for (int i = 0; i < tab_markup_count(&tab->annots); i++)
    n += tab_markup(&tab->annots, i)->kind == kind;
  return n;
}

// Reads the window's clipboard text asynchronously, then blocks in WAIT_UNTIL until the callback
// sets done. A null result comes back as an empty string.
std::string clipboard_text(App *app)
{
  std::string text;
  bool done = false;
  struct Read {
    std::string *text;
    bool *done;
  } read = { &text, &done };
  gdk_clipboard_read_text_async(
      gtk_widget_get_clipboard(app->window.main_window), NULL,
      [](GObject *source, GAsyncResult *res, gpointer data) {
        Read *r = (Read *)data;
        char *t = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), res, NULL);
        *r->text = t ? t : "";
        g_free(t);
        *r->done = true;
      },
      &read);
  EXPECT_TRUE(WAIT_UNTIL([&] { return done; }));
  return text;
}

// One table row. prepare runs before the keys are pressed; done is then polled until it holds.
// Rows share state, so their order matters.
struct KeyRowCase {
  const char *what;
  std::vector<guint> modifiers;
  guint key;
  std::function<void()> prepare;
  std::function<bool()> done;
};

TEST_F(KeyTableOnDisplay, EveryShortcutDoesWhatItsRowSays)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.lines = { "Alpha Beta", "Gamma Delta", "Epsilon Zeta", "Eta Theta", "Iota Kappa" };
  // A text field and a check box, both on page 0. The Return and Space rows read the check box as
  // field 1 of page 0, "Yes" when on.
  spec.fields = {
    { 0, "text", "name", "", { 72, 500, 272, 524 }, "", 0, {}, "", "" },
    { 0, "check", "agree", "", { 72, 550, 96, 574 }, "", 0, {}, "Yes", "" },
  };
  std::string path = fixture_write_pdf(dir, "keys.pdf", spec);
  FixturePdf plain;
  std::vector<std::string> others;
  // Four plain documents, opened only by the Ctrl+Tab row to give five tabs for the tab-switching
  // and tab-closing letters.
  for (const char *name : { "b.pdf", "c.pdf", "d.pdf", "e.pdf" })
    others.push_back(fixture_write_pdf(dir, name, plain));
  std::vector<std::string> moved;
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    gui_window_manager_start();
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(tab->widgets.canvas); }));
    tab->layout.fit_width_mode = 0;
    tab_set_continuous(tab, FALSE);
    // From here on, N's new window only records its path in `moved`.
    new_window_set_spawner(record_spawn, &moved);
    // Puts the pointer over the page and clears the focus, so the next key goes to the window's
    // own shortcuts.
    auto to_canvas = [&] {
      gui_pointer_move(tab->widgets.canvas, 40, 40);   // keys go where the pointer is
      gtk_window_set_focus(GTK_WINDOW(a->window.main_window), NULL);
    };
    to_canvas();
    // Shared between a row's prepare and done, and sometimes across rows. Delete sets strokes, and
    // the following Ctrl+Z row checks the count came back to that same value.
    int strokes = 0, page = 0, turned_from = 0;
    float zoom = 0;

    // Each row builds on the last. Ctrl+Z removes the stroke added in its prepare and Ctrl+Shift+Z
    // restores it. Ctrl+Y's prepare undoes it again, so the Ctrl+Y redo brings the count back to
    // 1.
    std::vector<KeyRowCase> rows = {
      { "Ctrl+Shift+A", { GDK_KEY_Control_L, GDK_KEY_Shift_L }, GDK_KEY_A, [] {},
        [&] { return tab->tool_mode == TOOL_MODE_ANNOTATE; } },
      { "Ctrl+Z", { GDK_KEY_Control_L }, GDK_KEY_z, [&] { add_stroke(tab); },
        [&] { return tab_stroke_count(&tab->annots) == 0; } },
      { "Ctrl+Shift+Z", { GDK_KEY_Control_L, GDK_KEY_Shift_L }, GDK_KEY_Z, [] {},
        [&] { return tab_stroke_count(&tab->annots) == 1; } },
      { "Ctrl+Y", { GDK_KEY_Control_L }, GDK_KEY_y, [&] { annot_undo(tab); },
        [&] { return tab_stroke_count(&tab->annots) == 1; } },
      { "Ctrl+C on an annotation", { GDK_KEY_Control_L }, GDK_KEY_c,
        [&] {
          // The select tool and a selected stroke make Ctrl+C copy an annotation rather than text.
          tab_set_annot_tool(tab, ANNOT_TOOL_SELECT);
          selection_set_single(tab, SEL_STROKE, 0);
        },
        [&] { return a->clipboard.annot_clip_count == 1; } },
      { "Ctrl+V", { GDK_KEY_Control_L }, GDK_KEY_v, [&] { strokes = tab_stroke_count(&tab->annots); },
        [&] { return tab_stroke_count(&tab->annots) == strokes + 1; } },
      { "Ctrl+D", { GDK_KEY_Control_L }, GDK_KEY_d,
        [&] {
          strokes = tab_stroke_count(&tab->annots);
          selection_set_single(tab, SEL_STROKE, 0);
        },
        [&] { return tab_stroke_count(&tab->annots) == strokes + 1; } },
      { "Ctrl+R", { GDK_KEY_Control_L }, GDK_KEY_r,
        [&] {
          selection_set_single(tab, SEL_STROKE, 0);
          // Ctrl+R leaves the stroke count unchanged, so its effect is checked as one more undo
          // step.
          turned_from = undo_depth(&tab->annots);
        },
        [&] { return undo_depth(&tab->annots) == turned_from + 1; } },
      { "Delete", {}, GDK_KEY_Delete,
        [&] {
          strokes = tab_stroke_count(&tab->annots);
          // Selects the last stroke, at index count-1.
          selection_set_single(tab, SEL_STROKE, strokes - 1);
        },
        [&] { return tab_stroke_count(&tab->annots) == strokes - 1; } },
      { "Ctrl+Z after Delete", { GDK_KEY_Control_L }, GDK_KEY_z, [] {},
        [&] { return tab_stroke_count(&tab->annots) == strokes; } },
      { "Esc with a selection", {}, GDK_KEY_Escape, [&] { selection_set_single(tab, SEL_STROKE, 0); },
        [&] { return tab->annot_selection.primary_kind == SEL_NONE && selection_count(&tab->annot_selection) == 0; } },
      { "Ctrl+C on text", { GDK_KEY_Control_L }, GDK_KEY_c,
        [&] {
          // With no annotation tool, Ctrl+C copies the selected text instead.
          tab_set_annot_tool(tab, ANNOT_TOOL_NONE);
          select_line(tab, 60);
          // The key is pressed only after selection_request has produced rectangles, since the
          // markup and copy keys act on them.
          ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_rect_count > 0; }));
        },
        [&] { return clipboard_text(a) == "Alpha Beta"; } },
      { "Ctrl+H", { GDK_KEY_Control_L }, GDK_KEY_h, [&] { select_line(tab, 60); ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_rect_count > 0; })); },
        [&] { return markups_of(tab, MARKUP_HIGHLIGHT) == 1 && tab->text_selection.sel_page < 0; } },
      { "Ctrl+U", { GDK_KEY_Control_L }, GDK_KEY_u, [&] { select_line(tab, 84); ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_rect_count > 0; })); },
        [&] { return markups_of(tab, MARKUP_UNDERLINE) == 1; } },
      { "Ctrl+Shift+U", { GDK_KEY_Control_L, GDK_KEY_Shift_L }, GDK_KEY_U,
        [&] { select_line(tab, 108); ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_rect_count > 0; })); },
        [&] { return markups_of(tab, MARKUP_SQUIGGLY) == 1; } },
      { "Ctrl+K", { GDK_KEY_Control_L }, GDK_KEY_k, [&] { select_line(tab, 132); ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_rect_count > 0; })); },
        [&] { return markups_of(tab, MARKUP_STRIKEOUT) == 1; } },
      { "Ctrl+Shift+X", { GDK_KEY_Control_L, GDK_KEY_Shift_L }, GDK_KEY_X,
        [&] { select_line(tab, 156); ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_rect_count > 0; })); },
        [&] { return markups_of(tab, MARKUP_STRIKEOUT) == 2; } },
      { "Ctrl+S", { GDK_KEY_Control_L }, GDK_KEY_s, [] {},
        [&] {
          // Three drawings and five markups beside the two fields.
          int written = 0;
          // The strokes are add_stroke's, the Ctrl+V paste and the Ctrl+D duplicate; Delete's
          // removal was undone. The markups are one highlight, one underline, one squiggly and two
          // strikeouts (Ctrl+K and Ctrl+Shift+X). "Widget" entries are the two fields, left out of
          // the count.
          for (const AnnotFacts &f : annot_facts(path, 0))
            written += f.subtype != "Widget";
          return !doc_tab_has_unsaved_changes(tab) && written == 8;
        } },
      { "Tab", {}, GDK_KEY_Tab, [] {}, [&] { return tab->forms.focus_widget_index == 0; } },
      { "Shift+Tab", { GDK_KEY_Shift_L }, GDK_KEY_Tab, [&] { field_focus_step(tab, 1); },
        [&] { return tab->forms.focus_widget_index == 0; } },
      { "Return", {}, GDK_KEY_Return, [&] { field_focus_step(tab, 1); },
        [&] { return g_strcmp0(field_value(tab, 0, 1), "Yes") == 0; } },
      { "Space", {}, GDK_KEY_space, [] {}, [&] { return g_strcmp0(field_value(tab, 0, 1), "Off") == 0; } },
      { "Page Down", {}, GDK_KEY_Page_Down, [&] { page = tab->layout.shown_page; },
        [&] { return tab->layout.shown_page == page + 1; } },
      { "Page Up", {}, GDK_KEY_Page_Up, [] {}, [&] { return tab->layout.shown_page == page; } },
      { "+", { GDK_KEY_Shift_L }, GDK_KEY_plus, [&] { zoom = tab->layout.zoom; },
        [&] { return zoom_percent(tab->layout.zoom) == zoom_percent(zoom_step_in_value(zoom)); } },
      { "-", {}, GDK_KEY_minus, [&] { zoom = tab->layout.zoom; },
        [&] { return zoom_percent(tab->layout.zoom) == zoom_percent(zoom_step_out_value(zoom)); } },
      { "Ctrl+F", { GDK_KEY_Control_L }, GDK_KEY_f, [] {},
        [&] { return tab->tool_mode == TOOL_MODE_SEARCH; } },
      { "Ctrl+G", { GDK_KEY_Control_L }, GDK_KEY_g,
        [&] {
          // Typed and activated directly rather than through keys; only Ctrl+G itself is pressed.
          gtk_editable_set_text(GTK_EDITABLE(a->search.search_entry), "Beta");
          g_signal_emit_by_name(a->search.search_entry, "activate");
          // Three hits here. The hit after the current one wraps with % 3, so from hit 2 Ctrl+G
          // goes to 0.
          ASSERT_TRUE(WAIT_UNTIL([&] { return tab->search.search_done && tab->search.search_total == 3; }));
          page = tab->search.current_hit_page;
          // Moves focus out of the search entry, so Ctrl+G is tested from the page.
          to_canvas();
        },
        [&] { return tab->search.current_hit_page == (page + 1) % 3; } },
      { "Ctrl+Shift+G", { GDK_KEY_Control_L, GDK_KEY_Shift_L }, GDK_KEY_G, [] {},
        [&] { return tab->search.current_hit_page == page; } },
      { "Esc out of fullscreen", {}, GDK_KEY_Escape,
        [&] {
          gtk_window_fullscreen(GTK_WINDOW(a->window.main_window));
          ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_window_is_fullscreen(GTK_WINDOW(a->window.main_window)); }));
          // The fullscreen layout must be drawn before Escape is pressed.
          ASSERT_TRUE(gui_drawn(a->window.main_window));
        },
        [&] { return !gtk_window_is_fullscreen(GTK_WINDOW(a->window.main_window)); } },
      { "Ctrl+O", { GDK_KEY_Control_L }, GDK_KEY_o, [] {}, [] { return gui_find_window("Open document") != NULL; } },
      { "Ctrl+Tab", { GDK_KEY_Control_L }, GDK_KEY_Tab,
        [&] {
          // Closes the dialog left open by the Ctrl+O row.
          gtk_window_close(GTK_WINDOW(gui_find_window("Open document")));
          ASSERT_TRUE(WAIT_UNTIL([] { return gui_find_window("Open document") == NULL; }));
          for (const std::string &p : others)
            tab_open_path(a, p.c_str());
          ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 5); }));
          // Starts from the first of the five tabs. Ctrl+Tab should then reach index 1 and
          // Ctrl+Shift+Tab come back to 0.
          gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), 0);
          to_canvas();
        },
        [&] { return gtk_notebook_get_current_page(GTK_NOTEBOOK(a->window.notebook)) == 1; } },
      { "Ctrl+Shift+Tab", { GDK_KEY_Control_L, GDK_KEY_Shift_L }, GDK_KEY_Tab, [] {},
        [&] { return gtk_notebook_get_current_page(GTK_NOTEBOOK(a->window.notebook)) == 0; } },
      { "N", {}, GDK_KEY_n,
        [&] {
          // The form values changed above: saved first, so nothing asks.
          tab_save(a, tab);
          // N hands keys.pdf, the current tab, to the spawner, so `moved` holds its path and five
          // tabs become four.
          ASSERT_TRUE(WAIT_UNTIL([&] { return !doc_tab_has_unsaved_changes(tab); }));
        },
        [&] { return moved.size() == 1 && moved[0] == path && a->tabs->len == 4; } },
      { "Ctrl+W", { GDK_KEY_Control_L }, GDK_KEY_w, [&] { gui_pointer_move(a->window.notebook, 40, 40); },
        [&] { return a->tabs->len == 3; } },
      { "Q", {}, GDK_KEY_q, [] {}, [&] { return a->tabs->len == 2; } },
      { "A", { GDK_KEY_Shift_L }, GDK_KEY_A, [] {}, [&] { return a->tabs->len == 1; } },
      { "T", {}, GDK_KEY_t, [&] { tab_open_path(a, others[0].c_str()); ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2); })); },
        [&] { return a->tabs->len == 0; } },
    };
    for (const KeyRowCase &row : rows) {
      SCOPED_TRACE(row.what);
      // A failed ASSERT inside prepare returns from that lambda only, so the press and wait still
      // run for that row.
      row.prepare();
      // Tab steps form fields only from the page; every other key is the
      // window's wherever the focus is.
      bool field_step = g_str_has_suffix(row.what, "Tab") && !g_str_has_prefix(row.what, "Ctrl");
      gtk_window_set_focus(GTK_WINDOW(a->window.main_window), field_step ? tab->widgets.canvas : NULL);
      press(row.modifiers, row.key);
      // Stops the whole test at the first row whose result never shows; SCOPED_TRACE names that
      // row.
      ASSERT_TRUE(WAIT_UNTIL(row.done));
      // The current tab changes with the tab rows, so `tab` is refetched after each row, but only
      // while a tab remains.
      if (a->tabs->len > 0)
        tab = app_current_tab(a);
    }
  });
}

}  // namespace
