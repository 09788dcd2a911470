// The search bar in a real window: typing and Enter, stepping, the status
// texts, the options, hits from notes and form fields, and the dispatcher's
// handling of search results.
#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>

#include "app/dialogs/search_bar.h"
#include "app/result_dispatch.h"
#include "app/start/open_files.h"
#include "app/tabs/doc_tab.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "view/page_canvas.h"
#include "view/page_layout.h"
#include "worker/worker.h"

namespace {

struct SearchGui : testing::Test {
  std::string dir, pdf;
  void SetUp() override
  {
    dir = fixture_temp_dir();
    FixturePdf spec;
    spec.page_count = 3;
    // "alpha" four times without regard to case, three times with it.
    spec.page_lines = { { "alpha beta Alpha", "gamma alphabet" }, { "nothing here" }, { "the alpha end" } };
    pdf = fixture_write_pdf(dir, "words.pdf", spec);
  }
  void TearDown() override { fixture_remove_dir(dir); }
};

void type_and_enter(App *app, const char *text)
{
  gtk_editable_set_text(GTK_EDITABLE(app->search.search_entry), text);
  g_signal_emit_by_name(app->search.search_entry, "activate");
}

std::string status(App *app)
{
  return gtk_label_get_text(GTK_LABEL(app->search.search_status_label));
}

// Enter, then wait for the worker to finish the search it started.
void search_for(App *app, DocTab *tab, const char *text)
{
  type_and_enter(app, text);
  ASSERT_TRUE(WAIT_UNTIL([tab] { return tab->search.search_done != 0; })) << text;
}

void restart_with(DocTab *tab, GtkWidget *toggle, gboolean on)
{
  int id = tab->search.search_id;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), on);
  EXPECT_EQ(tab->search.search_id, id + 1) << "the search restarts";
  ASSERT_TRUE(WAIT_UNTIL([tab] { return tab->search.search_done != 0; }));
}

// Red minus blue of the canvas pixel at (x, y): the hit colours are orange
// and yellow, the page is grey, white or black.
double hit_tint(DocTab *tab, double x, double y)
{
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  cairo_paint(cr);
  cairo_translate(cr, -floor(x), -floor(y));
  page_canvas_draw(cr, (int)tab->layout.layout_width, (int)tab->layout.layout_height, tab);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  guint32 px = *(guint32 *)cairo_image_surface_get_data(s);
  cairo_surface_destroy(s);
  return (((px >> 16) & 0xff) - (px & 0xff)) / 255.0;
}

// A page-space hit on the canvas, through the view rotation.
void hit_on_canvas(DocTab *tab, int page, int index, double out[4])
{
  const PageInfo *p = &tab->render.pages[page];
  double m[4];
  view_map_page_rect(tab->layout.rotation, p->width_pt, p->height_pt, &p->hits[4 * index], m);
  for (int i = 0; i < 4; i++)
    out[i] = (i % 2 ? p->view_y : p->view_x) + m[i] * tab->layout.zoom;
}

TEST_F(SearchGui, TypingFindsHitsAndEnterStepsThroughThem)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    ASSERT_TRUE(gtk_widget_get_sensitive(a->bars.search_toggle));
    g_signal_emit_by_name(a->bars.search_toggle, "clicked");
    EXPECT_EQ(tab->tool_mode, TOOL_MODE_SEARCH);
    EXPECT_TRUE(gtk_widget_get_visible(a->search.search_bar));
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a->bars.search_toggle)));
    GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(a->window.main_window));
    EXPECT_TRUE(focus && (focus == a->search.search_entry || gtk_widget_is_ancestor(focus, a->search.search_entry)));
    EXPECT_EQ(status(a), "");

    type_and_enter(a, "");   // nothing to search for
    EXPECT_EQ(tab->search.search_text, nullptr);
    search_for(a, tab, "alpha");
    EXPECT_EQ(tab->search.search_total, 4);
    EXPECT_EQ(tab->render.pages[0].hit_count, 3);
    EXPECT_EQ(tab->render.pages[1].hit_count, 0);
    EXPECT_EQ(tab->render.pages[2].hit_count, 1);
    EXPECT_EQ(tab->search.current_hit_page, 0);
    EXPECT_EQ(tab->search.current_hit_index, 0);
    EXPECT_EQ(status(a), "1 / 4");

    // The current hit is drawn orange, the others yellow, the page around them not.
    double r[4];
    hit_on_canvas(tab, 0, 0, r);
    EXPECT_GT(hit_tint(tab, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2), 0.2);
    hit_on_canvas(tab, 0, 1, r);
    EXPECT_GT(hit_tint(tab, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2), 0.2);
    EXPECT_LT(fabs(hit_tint(tab, (r[0] + r[2]) / 2, r[1] - 20)), 0.05);

    // Enter with the same text steps; it wraps around at the end.
    const char *expected[] = { "2 / 4", "3 / 4", "4 / 4", "1 / 4" };
    for (const char *text : expected) {
      g_signal_emit_by_name(a->search.search_entry, "activate");
      EXPECT_EQ(status(a), text);
    }
    g_signal_emit_by_name(a->search.search_prev_button, "clicked");
    EXPECT_EQ(status(a), "4 / 4");
    EXPECT_EQ(tab->search.current_hit_page, 2);
    g_signal_emit_by_name(a->search.search_next_button, "clicked");
    EXPECT_EQ(status(a), "1 / 4");

    // One character less is a new search.
    int id = tab->search.search_id;
    search_for(a, tab, "alph");
    EXPECT_EQ(tab->search.search_id, id + 1);
    EXPECT_STREQ(tab->search.search_text, "alph");
    EXPECT_EQ(status(a), "1 / 4");

    // With the view turned a quarter, the hit on the last page still lands a
    // third of the way down the view: its top is the page's left edge there.
    tab_rotate_right(tab);
    g_signal_emit_by_name(a->search.search_prev_button, "clicked");
    ASSERT_EQ(tab->search.current_hit_page, 2);
    const PageInfo *p = &tab->render.pages[2];
    double top = p->view_y + tab->layout.zoom * p->hits[0] - tab_viewport_height(&tab->widgets) / 3;
    EXPECT_NEAR(tab_scroll_y(&tab->widgets), MAX(0.0, top), 1.0);

    // Escape in the entry leaves the mode and drops the search.
    g_signal_emit_by_name(a->search.search_entry, "stop-search");
    EXPECT_EQ(tab->tool_mode, TOOL_MODE_NONE);
    EXPECT_EQ(tab->search.search_text, nullptr);
    EXPECT_EQ(tab->render.pages[0].hit_count, 0);
    EXPECT_EQ(tab->search.current_hit_page, -1);
    EXPECT_EQ(status(a), "");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(a->search.search_entry)), "");
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a->bars.search_toggle)));
    ASSERT_TRUE(WAIT_UNTIL([a] { return !gtk_widget_get_visible(a->status.tool_bar_box); }));
  });
}

TEST_F(SearchGui, OptionsRestartTheSearchAndStayWithTheirTab)
{
  std::string epub = fixture_write_epub(dir, "book.epub", 2);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str(), epub.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 2); }));
    gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), 0);
    DocTab *tab = gui_tab_at(a, 0);
    search_open(a);
    ASSERT_EQ(tab->tool_mode, TOOL_MODE_SEARCH);
    EXPECT_TRUE(gtk_widget_get_visible(a->search.search_forms_toggle));   // a PDF has form fields

    search_for(a, tab, "alpha");
    EXPECT_EQ(tab->search.search_total, 4);
    restart_with(tab, a->search.search_case_toggle, TRUE);
    EXPECT_EQ(tab->search.search_total, 3);
    restart_with(tab, a->search.search_word_toggle, TRUE);
    EXPECT_EQ(tab->search.search_total, 2);
    // A regular expression minds case and sends no whole-word option.
    restart_with(tab, a->search.search_regex_toggle, TRUE);
    EXPECT_EQ(tab->search.search_total, 3);
    EXPECT_FALSE(gtk_widget_get_sensitive(a->search.search_case_toggle));
    EXPECT_FALSE(gtk_widget_get_sensitive(a->search.search_word_toggle));
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a->search.search_word_toggle)));

    search_for(a, tab, "(");
    EXPECT_EQ(status(a).rfind("invalid regular expression: ", 0), 0u) << status(a);
    EXPECT_EQ(tab->search.search_total, 0);
    restart_with(tab, a->search.search_regex_toggle, FALSE);
    EXPECT_TRUE(gtk_widget_get_sensitive(a->search.search_case_toggle));
    EXPECT_EQ(status(a), "no results");

    // Without a search text a toggle only stores its option.
    tool_mode_leave(a, TOOL_MODE_SEARCH);
    search_open(a);
    int id = tab->search.search_id;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(a->search.search_notes_toggle), TRUE);
    EXPECT_TRUE(tab->search.search_in_notes);
    EXPECT_EQ(tab->search.search_id, id);
    search_for(a, tab, "alpha");

    // The other tab has its own text, options and mode; the bar follows.
    gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), 1);
    DocTab *book = gui_tab_at(a, 1);
    EXPECT_EQ(book->tool_mode, TOOL_MODE_NONE);
    search_open(a);
    EXPECT_EQ(book->tool_mode, TOOL_MODE_SEARCH);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(a->search.search_entry)), "");
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a->search.search_case_toggle)));
    EXPECT_FALSE(gtk_widget_get_visible(a->search.search_forms_toggle));   // no form fields in EPUB
    EXPECT_EQ(status(a), "");
    gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), 0);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(a->search.search_entry)), "alpha");
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a->search.search_case_toggle)));
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a->search.search_notes_toggle)));
    EXPECT_TRUE(gtk_widget_get_visible(a->search.search_forms_toggle));
    EXPECT_EQ(status(a), "1 / 2");
  });
}

NoteItem *note(int page, int kind, const char *contents, double x)
{
  NoteItem *n = g_new0(NoteItem, 1);
  n->page = page;
  n->kind = kind;
  n->contents = g_strdup(contents);
  double box[4] = { x, 100, x + 18, 118 };
  memcpy(n->box, box, sizeof box);
  return n;
}

void set_widget(WidgetInfo *w, int kind, const char *value, double y, int password = 0)
{
  w->kind = kind;
  w->value = g_strdup(value);
  w->password = password;
  double rect[4] = { 300, y, 400, y + 20 };
  memcpy(w->rect, rect, sizeof rect);
}

WorkerResult *search_result(DocTab *tab, int kind, int search_id, int page)
{
  WorkerResult *r = g_new0(WorkerResult, 1);
  r->kind = kind;
  r->doc_id = tab->doc.doc_id;
  r->search_id = search_id;
  r->page = page;
  return r;
}

// A search of the form fields begun as a long form opens also finds the
// fields of the pages described after it began.
TEST_F(SearchGui, AFieldsSearchOfALongFormFindsFieldsDescribedLater)
{
  FixturePdf spec;
  spec.page_count = 100;
  for (int page = 0; page < spec.page_count; page++) {
    FixtureField field = fixture_text_field(page, "field" + std::to_string(page), 72, 72, 300, 100);
    field.value = "alpha";
    spec.fields.push_back(field);
  }
  std::string path = fixture_write_pdf(dir, "long-form.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return a->tabs->len == 1 && gui_tab_at(a, 0)->doc.loaded; }));
    DocTab *tab = gui_tab_at(a, 0);
    search_open(a);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(a->search.search_forms_toggle), TRUE);
    search_for(a, tab, "alpha");
    ASSERT_TRUE(WAIT_UNTIL([tab] {
      for (int i = 0; i < tab->doc.page_count; i++)
        if (tab->render.pages[i].widget_count == 0)
          return false;
      return true;
    }));
    ASSERT_TRUE(WAIT_UNTIL([tab] { return tab->search.search_done && tab->search.local_hit_count == 100; }))
        << tab->search.local_hit_count;
  });
}

TEST_F(SearchGui, NotesFormFieldsAndSearchResults)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    g_ptr_array_add(tab->annots.notes, note(1, NOTE_STICKY, "an alpha note", 100));
    g_ptr_array_add(tab->annots.notes, note(1, NOTE_IMAGE, "alpha", 200));   // stamps have no text to find
    g_ptr_array_add(tab->annots.notes, note(2, NOTE_FREETEXT, "ALPHA box", 300));
    g_ptr_array_add(tab->annots.notes, note(2, NOTE_STICKY, "beta", 400));
    PageInfo *p0 = &tab->render.pages[0];
    p0->widgets = g_new0(WidgetInfo, 5);
    p0->widget_count = 5;
    set_widget(&p0->widgets[0], WIDGET_TEXT, "alpha field", 10);
    set_widget(&p0->widgets[1], WIDGET_TEXT, "alpha", 40, 1);       // a password stays hidden
    set_widget(&p0->widgets[2], WIDGET_CHECK_BOX, "alpha", 70);
    set_widget(&p0->widgets[3], WIDGET_COMBO_BOX, "other", 700);
    set_widget(&p0->widgets[4], WIDGET_LIST_BOX, "alpha", 730);
    FieldOverride *typed = g_new0(FieldOverride, 1);
    typed->page = 0;
    typed->widget_index = 3;
    typed->value = g_strdup("alpha typed");   // the value shown now counts
    g_ptr_array_add(tab->forms.field_overrides, typed);
    FieldOverride *erased = g_new0(FieldOverride, 1);
    erased->page = 0;
    erased->widget_index = 4;
    erased->value = g_strdup("");
    g_ptr_array_add(tab->forms.field_overrides, erased);

    search_open(a);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(a->search.search_notes_toggle), TRUE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(a->search.search_forms_toggle), TRUE);
    search_for(a, tab, "alpha");
    EXPECT_EQ(tab->search.local_hit_count, 4);
    EXPECT_EQ(tab->search.search_total, 8);
    EXPECT_EQ(tab->render.pages[0].hit_count, 5);
    EXPECT_EQ(tab->render.pages[1].hit_count, 1);
    EXPECT_EQ(tab->render.pages[2].hit_count, 2);
    for (int page = 0; page < 3; page++)
      for (int i = 1; i < tab->render.pages[page].hit_count; i++) {
        const double *prev = &tab->render.pages[page].hits[4 * (i - 1)], *hit = &tab->render.pages[page].hits[4 * i];
        EXPECT_TRUE(prev[1] < hit[1] || (prev[1] == hit[1] && prev[0] <= hit[0])) << page << " " << i;
      }
    EXPECT_EQ(status(a), "1 / 8");

    // Results of an older search, or for a page the tab does not have, change nothing.
    int id = tab->search.search_id;
    WorkerResult *stale = search_result(tab, RESULT_SEARCH_HITS, id - 1, 1);
    stale->hits = g_new0(double, 4);
    stale->hit_count = 1;
    dispatch_worker_result(stale);
    WorkerResult *beyond = search_result(tab, RESULT_SEARCH_HITS, id, 3);
    beyond->hits = g_new0(double, 4);
    beyond->hit_count = 1;
    dispatch_worker_result(beyond);
    EXPECT_EQ(tab->render.pages[1].hit_count, 1);
    EXPECT_EQ(tab->search.search_total, 8);

    // Progress shows only while the search runs.
    WorkerResult *progress = search_result(tab, RESULT_SEARCH_PROGRESS, id, 0);
    progress->progress_percent = 50;
    progress->pages_done = 1;
    progress->pages_total = 2;
    dispatch_worker_result(progress);
    EXPECT_FALSE(gtk_widget_get_visible(a->loading.loading_label));
    tab->search.search_done = 0;
    dispatch_worker_result(search_result(tab, RESULT_SEARCH_PROGRESS, id - 1, 0));
    EXPECT_FALSE(gtk_widget_get_visible(a->loading.loading_label));
    progress = search_result(tab, RESULT_SEARCH_PROGRESS, id, 0);
    progress->progress_percent = 50;
    progress->pages_done = 1;
    progress->pages_total = 2;
    dispatch_worker_result(progress);
    EXPECT_TRUE(gtk_widget_get_visible(a->loading.loading_label));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->loading.loading_label)), "Searching 50% (1/2)");
    search_status_refresh(a);
    EXPECT_EQ(status(a), "1 / 8...");
    WorkerResult *end = search_result(tab, RESULT_SEARCH_HITS, id, -1);
    end->hit_total = 6;
    dispatch_worker_result(end);
    EXPECT_TRUE(tab->search.search_done);
    EXPECT_EQ(tab->search.search_total, 10);   // the local hits plus the worker's total
    EXPECT_FALSE(gtk_widget_get_visible(a->loading.loading_label));
    EXPECT_EQ(status(a), "1 / 10");

    // The other status texts.
    tab->search.current_hit_page = -1;
    search_status_refresh(a);
    EXPECT_EQ(status(a), "10 results");
    tab->search.search_total = 0;
    search_status_refresh(a);
    EXPECT_EQ(status(a), "no results");
    tab->search.search_done = 0;
    search_status_refresh(a);
    EXPECT_EQ(status(a), "searching...");
  });
}

}  // namespace

namespace {

// Typing in the entry, then another tab finishes loading: what was typed
// stays; switching tabs shows each tab's own search.
TEST_F(SearchGui, UnsubmittedTextSurvivesAnotherTabsLoad)
{
  std::string other = fixture_write_pdf(dir, "other.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *first = gui_tab_at(a, 0);
    search_open(a);
    search_for(a, first, "alpha");

    // The new tab becomes current while it loads; back on the first tab the
    // user types a new search but does not submit it before the load ends.
    const char *paths[] = { other.c_str() };
    open_paths(a, paths, 1);
    ASSERT_EQ(a->tabs->len, 2u);
    DocTab *second = gui_tab_at(a, 1);
    ASSERT_FALSE(second->doc.loaded);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), 0);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(a->search.search_entry)), "alpha");
    gtk_editable_set_text(GTK_EDITABLE(a->search.search_entry), "gamm");
    ASSERT_TRUE(WAIT_UNTIL([&] { return second->doc.loaded != 0; }));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(a->search.search_entry)), "gamm");
    EXPECT_STREQ(first->search.search_text, "alpha");

    // Another tab shows its own (empty) search, and coming back the first one's.
    gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), 1);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(a->search.search_entry)), "");
    gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), 0);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(a->search.search_entry)), "alpha");
  });
}

// Rows of the strip that carry a mark: the strip as its draw function paints it.
std::vector<int> strip_marks(DocTab *tab, int height)
{
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 14, height);
  cairo_t *cr = cairo_create(s);
  search_ticks_draw(cr, 14, height, tab);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  std::vector<int> rows;   // the first row of each mark
  const guint8 *data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  bool in_mark = false;
  for (int y = 0; y < height; y++) {
    bool marked = data[(size_t)y * stride + 7 * 4 + 3] > 0;
    if (marked && !in_mark)
      rows.push_back(y);
    in_mark = marked;
  }
  cairo_surface_destroy(s);
  return rows;
}

// One page on the canvas: the strip marks only that page's hits, where they are.
TEST_F(SearchGui, HitStripShowsTheShownPageOnlyInSinglePageMode)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    search_open(a);
    search_for(a, tab, "alpha");
    tab_set_continuous(tab, FALSE);
    tab_goto_page(tab, 2, 0);
    ASSERT_EQ(tab->layout.shown_page, 2);
    // Page 3's one hit, on its first line, near the top of the strip.
    std::vector<int> marks = strip_marks(tab, 1000);
    ASSERT_EQ(marks.size(), 1u);
    double centre = (tab->render.pages[2].hits[1] + tab->render.pages[2].hits[3]) / 2 * tab->layout.zoom;
    EXPECT_NEAR(marks[0] + 2, centre / tab->layout.layout_height * 1000, 3.0);
    // Page 1 shows its three hits on two lines.
    tab_goto_page(tab, 0, 0);
    EXPECT_EQ(strip_marks(tab, 1000).size(), 2u);
  });
}

}  // namespace
