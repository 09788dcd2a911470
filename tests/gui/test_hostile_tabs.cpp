// Hostile files in real tabs: each opens and shows what it can, says on its
// bad pages what is wrong, never keeps the other tabs from being drawn, and
// quitting does not wait for a page that never ends. Also a long document
// showing its first page before its walk over the pages ends.
#include <gtest/gtest.h>
#include <mupdf/pdf.h>

#include <string>
#include <vector>

#include "app/tabs/doc_tab.h"
#include "app/tabs/tabs.h"
#include "annot/annot_model.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "hostile_fixtures.h"
#include "view/page_canvas.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

namespace {

struct HostileTabs : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override
  {
    worker_set_time_budget(0);
    fixture_remove_dir(dir);
  }
};

bool page_failed(DocTab *tab, int page)
{
  const PageInfo *p = &tab->render.pages[page];
  return p->error && (p->error_generation == PAGE_ERROR_LASTING || p->error_generation == tab->render.render_generation);
}

// Every visible page has pixels of the current generation, or its reason for having none.
bool visible_settled(DocTab *tab)
{
  if (!tab->doc.loaded || !tab->render.pages || tab->doc.page_count <= 0)
    return false;
  RenderWindow w = tab_render_window(tab);
  for (int i = w.first; i <= w.last; i++) {
    const PageInfo *p = &tab->render.pages[i];
    if (!page_failed(tab, i) && !(p->surface && p->surface_generation == tab->render.render_generation))
      return false;
  }
  return true;
}

bool visible_rendered(DocTab *tab)
{
  if (!visible_settled(tab))
    return false;
  RenderWindow w = tab_render_window(tab);
  for (int i = w.first; i <= w.last; i++)
    if (!tab->render.pages[i].surface)
      return false;
  return true;
}

// Dark pixels, the message's letters, that the canvas paints on a page.
int dark_pixels_on_page(DocTab *tab, int page)
{
  const PageInfo *p = &tab->render.pages[page];
  int w = (int)MIN(p->view_width, 2000.0), h = (int)MIN(p->view_height, 2000.0);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t *cr = cairo_create(surface);
  cairo_translate(cr, -p->view_x, -p->view_y);
  page_canvas_draw(cr, (int)tab->layout.layout_width, (int)tab->layout.layout_height, tab);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const guint8 *data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface), dark = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const guint8 *px = data + (size_t)y * stride + (size_t)x * 4;   // B, G, R, A
      dark += px[3] == 255 && px[0] < 110 && px[1] < 110 && px[2] < 110;
    }
  cairo_surface_destroy(surface);
  return dark;
}

void show_tab(App *app, int index)
{
  gtk_notebook_set_current_page(GTK_NOTEBOOK(app->window.notebook), index);
  DocTab *tab = gui_tab_at(app, index);
  ASSERT_TRUE(WAIT_UNTIL([tab] { return tab->widgets.canvas && gtk_widget_get_mapped(tab->widgets.canvas); }));
  ASSERT_TRUE(gui_drawn(tab->widgets.canvas));
}

DocTab *tab_titled(App *app, const char *title)
{
  for (guint i = 0; i < app->tabs->len; i++) {
    DocTab *tab = gui_tab_at(app, (int)i);
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(tab->widgets.title_label)), title) == 0)
      return tab;
  }
  return NULL;
}

void show(App *app, DocTab *tab)
{
  show_tab(app, app_tab_index(app, tab));
}

TEST_F(HostileTabs, EachShowsWhatItCanTheOthersStillRenderAndQuitDoesNotWait)
{
  FixturePdf plain;
  plain.page_count = 3;
  // The endless page is the last; it is drawn only once the view goes there.
  const int endless_page = 11;
  std::string endless = fixture_write_hostile(dir, Hostile::EndlessPage);
  std::string closing = fixture_write_bytes(dir, "endless-closing.pdf", fixture_read_file(endless));
  std::string quitting = fixture_write_bytes(dir, "endless-quitting.pdf", fixture_read_file(endless));
  std::vector<std::string> files = {
    fixture_write_pdf(dir, "plain.pdf", plain),
    fixture_write_hostile(dir, Hostile::DeepOutline),
    fixture_write_hostile(dir, Hostile::NameTreeLoop),
    endless,
    fixture_write_hostile(dir, Hostile::SvgFanOut),
    fixture_write_hostile(dir, Hostile::BrokenComic),
    fixture_write_hostile(dir, Hostile::HugePage),
    fixture_write_hostile(dir, Hostile::MissingPage),
    closing,
    quitting,
  };
  std::vector<const char *> args = gui_args(files);
  // Long enough for the largest page under the sanitizers, short for a test.
  worker_set_time_budget(2000);
  gint64 quit_started = 0;
  static App app;
  app_init(&app);
  gui_run_app(&app, args, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, (guint)files.size()); }));

    // Each tab shows its good pages and, on a bad one, why.
    struct Bad {
      const char *title;
      int page;
      const char *message;
    } bad[] = {
      { "fan-out.svg", 0, "This drawing is too complex to show" },
      { "broken.cbz", 1, NULL },
      { "broken.cbz", 2, NULL },
      { "missing-page.pdf", 2, NULL },
      { "endless.pdf", endless_page, "This page took too long to draw" },
    };
    for (const Bad &b : bad) {
      SCOPED_TRACE(testing::Message() << b.title << " page " << b.page + 1);
      DocTab *tab = tab_titled(a, b.title);
      ASSERT_NE(tab, nullptr);
      show(a, tab);
      tab_goto_page(tab, b.page, 0);
      ASSERT_TRUE(WAIT_UNTIL([&] { return visible_settled(tab) && page_failed(tab, b.page); }));
      if (b.message) {
        EXPECT_STREQ(tab->render.pages[b.page].error, b.message);
      }
      EXPECT_GT(dark_pixels_on_page(tab, b.page), 20) << "the page does not say why";
    }

    // A page of 46 million points is shown 4,000 pixels wide; the others at an ordinary zoom.
    // From here a page that never ends is drawn for ten minutes: whatever waited
    // for one would outlast every deadline below by far.
    worker_set_time_budget(600000);
    DocTab *huge = tab_titled(a, "huge-page.pdf");
    show(a, huge);
    tab_invalidate_renders(huge);
    EXPECT_GE(zoom_percent(huge->layout.zoom), 50);
    EXPECT_LE(huge->render.pages[1].view_width, MAX_PAGE_PIXELS + 0.5);
    tab_goto_page(huge, 1, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return visible_rendered(huge); }));

    // A page that never ends, drawing while its tab closes, keeps no other tab waiting.
    DocTab *busy = tab_titled(a, "endless-closing.pdf");
    show(a, busy);
    tab_goto_page(busy, endless_page, 0);
    ASSERT_TRUE(gui_render_taken(a, busy, endless_page));
    tab_close_now(a, busy);
    DocTab *plain_tab = tab_titled(a, "plain.pdf");
    show(a, plain_tab);
    tab_invalidate_renders(plain_tab);
    ASSERT_TRUE(WAIT_UNTIL([&] { return visible_rendered(plain_tab); }));

    // Quitting while another such page draws.
    DocTab *again = tab_titled(a, "endless-quitting.pdf");
    show(a, again);
    tab_goto_page(again, endless_page, 0);
    ASSERT_TRUE(gui_render_taken(a, again, endless_page));
    quit_started = g_get_monotonic_time();
  });
  ASSERT_GT(quit_started, 0);
  EXPECT_LT((g_get_monotonic_time() - quit_started) / 1e6, 60.0) << "quitting waited for the worker";
}

TEST_F(HostileTabs, ALongDocumentIsLaidOutBeforeItsWalkEndsAndCompletedAfter)
{
  FixturePdf spec;
  spec.page_count = 1500;
  for (int page = 0; page < 1500; page++)
    spec.links.push_back({ page, { 72, 100, 300, 140 }, "#page=" + std::to_string(1500 - page), "" });
  spec.outline = { { "Start", "#page=1", {}, false }, { "End", "#page=1500", {}, false } };
  std::string path = fixture_write_pdf(dir, "long.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->tabs->len == 1 && gui_tab_at(a, 0)->doc.loaded; }));
    DocTab *tab = gui_tab_at(a, 0);
    // Laid out from the page sizes, the outline following; the pages in view
    // are described as they are drawn, the others only when they are wanted.
    EXPECT_EQ(tab->doc.page_count, 1500);
    EXPECT_TRUE(tab->doc.details_pending);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->toc.outline_count == 2; }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return visible_rendered(tab) && tab_page_annotations_known(&tab->annots, 0); }));
    ASSERT_EQ(tab->render.pages[0].link_count, 1);
    EXPECT_EQ(tab->render.pages[0].links[0].target_page, 1499);
    EXPECT_EQ(tab->render.pages[1499].link_count, 0);
    // Editing asks for every page's annotations; its tools work at once on
    // the pages described, and only there.
    EXPECT_TRUE(tool_mode_can_enter(a, TOOL_MODE_ANNOTATE));
    EXPECT_TRUE(tab_can_annotate(tab));
    EXPECT_TRUE(tab_page_annotations_known(&tab->annots, 0));
    EXPECT_FALSE(tab_annotations_all_known(tab));
    tool_mode_enter(a, TOOL_MODE_ANNOTATE);

    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->doc.details_pending; }));
    EXPECT_TRUE(tab->doc.loaded);
    ASSERT_EQ(tab->render.pages[1499].link_count, 1);
    EXPECT_EQ(tab->render.pages[1499].links[0].target_page, 0);
    ASSERT_EQ(tab->render.pages[0].link_count, 1);
    EXPECT_EQ(tab_current_page(tab), 0);
    EXPECT_TRUE(tab_annotations_all_known(tab));
    EXPECT_TRUE(tab_page_annotations_known(&tab->annots, 1499));
    EXPECT_FALSE(gtk_widget_get_visible(a->loading.loading_label));
  });
}

// A long form whose widget does not name its page is described whole
// without being asked, the loading label counting; the label goes with the
// last page.
TEST_F(HostileTabs, ALongFormDescribedUnaskedTakesItsLoadingLabelAlong)
{
  FixturePdf spec;
  spec.page_count = 200;
  FixtureField name = fixture_text_field(150, "name", 100, 200, 300, 220);
  spec.fields = { name };
  std::string path = fixture_write_pdf(dir, "form.pdf", spec);
  fixture_edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
    pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 150), PDF_NAME(Annots));
    pdf_dict_del(ctx, pdf_array_get(ctx, annots, 0), PDF_NAME(P));
  });
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->tabs->len == 1 && gui_tab_at(a, 0)->doc.loaded; }));
    DocTab *tab = gui_tab_at(a, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->doc.details_pending; }));
    EXPECT_EQ(tab->render.pages[150].widget_count, 1);
    EXPECT_FALSE(gtk_widget_get_visible(a->loading.loading_label));
  });
}

gpointer serve_without_library(gpointer queue)
{
  worker_serve((GAsyncQueue *)queue, NULL);
  return NULL;
}

TEST_F(HostileTabs, WithoutTheDocumentLibraryATabSaysWhyItCannotOpen)
{
  std::string path = fixture_write_pdf(dir, "plain.pdf", FixturePdf());
  static App app;
  app_init(&app);
  // The worker as it runs when the library's context cannot be made.
  ASSERT_TRUE(worker_stop(app.request_queue, app.worker_thread, 1000));
  app.worker_thread = g_thread_new("doc-worker", serve_without_library, app.request_queue);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_visible(a->info.info_bar); }));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)),
                 "Unable to open file: The document library could not be started");
    ASSERT_EQ(a->tabs->len, 1u);
    EXPECT_FALSE(gui_tab_at(a, 0)->doc.loaded);
  });
}

}  // namespace

TEST_F(HostileTabs, APageDrawingWhileScrolledAwayIsStoppedAndAskedForAgainOnReturn)
{
  FixturePdf plain;
  plain.page_count = 3;
  const int endless_page = 11;
  std::vector<std::string> files = { fixture_write_pdf(dir, "plain.pdf", plain),
                                     fixture_write_hostile(dir, Hostile::EndlessPage) };
  std::vector<const char *> args = gui_args(files);
  // Left alone, the page would hold the worker for ten minutes.
  worker_set_time_budget(600000);
  static App app;
  app_init(&app);
  gui_run_app(&app, args, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, (guint)files.size()); }));
    DocTab *busy = tab_titled(a, "endless.pdf");
    ASSERT_NE(busy, nullptr);
    show(a, busy);
    tab_goto_page(busy, endless_page, 0);
    // The worker has taken the page and draws it.
    ASSERT_TRUE(WAIT_UNTIL([&] {
      g_async_queue_lock(a->request_queue);
      const WorkerRequest *running = worker_running_request_locked();
      bool drawing = running && running->type == REQ_RENDER && running->doc_id == busy->doc.doc_id &&
                     running->page == endless_page;
      g_async_queue_unlock(a->request_queue);
      return drawing;
    }));

    // Scrolled away, the page stops drawing: the first page and the other
    // tab's are drawn, and the endless page is no failed page.
    tab_goto_page(busy, 0, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return visible_rendered(busy) && !busy->render.pages[endless_page].render_pending; }));
    EXPECT_EQ(busy->render.pages[endless_page].error, nullptr);
    DocTab *plain_tab = tab_titled(a, "plain.pdf");
    show(a, plain_tab);
    tab_invalidate_renders(plain_tab);
    ASSERT_TRUE(WAIT_UNTIL([&] { return visible_rendered(plain_tab); }));
    int rgba[4];
    ASSERT_TRUE(gui_page_pixel(plain_tab, 0, 5, 5, rgba));
    EXPECT_EQ(rgba[0], 255);

    // Back in view, it is asked for again; leaving again stops it again.
    show(a, busy);
    tab_goto_page(busy, endless_page, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return busy->render.pages[endless_page].render_pending != 0; }));
    tab_goto_page(busy, 0, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !busy->render.pages[endless_page].render_pending; }));
    EXPECT_EQ(busy->render.pages[endless_page].error, nullptr);
  });
}
