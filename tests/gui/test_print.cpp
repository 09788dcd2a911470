// Printing in a real window: every page goes through the print operation as
// the worker rendered it, and the wait for a page ends however its tab goes.
#include <gtest/gtest.h>

#include <mupdf/fitz.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/print.h"
#include "app/tabs.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "view/page_layout.h"

namespace {

struct PrintGui : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// The picture a printed page holds, and the size it is painted at.
struct PrintedPage {
  int width = 0, height = 0;          // pixels
  double painted_w = 0, painted_h = 0;  // units of the page
  std::vector<unsigned char> rgb;
};

struct ImageGrab {
  fz_device super;
  fz_image *image;
  fz_matrix ctm;
};

void grab_image(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix ctm, float, fz_color_params)
{
  ImageGrab *grab = (ImageGrab *)dev;
  if (!grab->image) {
    grab->image = fz_keep_image(ctx, image);
    grab->ctm = ctm;
  }
}

std::vector<unsigned char> rgb_of(fz_context *ctx, fz_pixmap *pix)
{
  std::vector<unsigned char> out;
  for (int y = 0; y < pix->h; y++)
    for (int x = 0; x < pix->w; x++)
      for (int c = 0; c < 3; c++)
        out.push_back(pix->samples[y * pix->stride + x * pix->n + c]);
  (void)ctx;
  return out;
}

std::vector<PrintedPage> printed_pages(const std::string &path)
{
  std::vector<PrintedPage> pages;
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  fz_document *doc = fz_open_document(ctx, path.c_str());
  for (int i = 0; i < fz_count_pages(ctx, doc); i++) {
    fz_page *page = fz_load_page(ctx, doc, i);
    ImageGrab *grab = fz_new_derived_device(ctx, ImageGrab);
    grab->super.fill_image = grab_image;
    fz_run_page(ctx, page, &grab->super, fz_identity, NULL);
    fz_close_device(ctx, &grab->super);
    PrintedPage printed;
    if (grab->image) {
      fz_pixmap *pix = fz_convert_pixmap(ctx, fz_get_pixmap_from_image(ctx, grab->image, NULL, NULL, NULL, NULL),
                                         fz_device_rgb(ctx), NULL, NULL, fz_default_color_params, 0);
      printed.width = pix->w;
      printed.height = pix->h;
      printed.rgb = rgb_of(ctx, pix);
      fz_drop_pixmap(ctx, pix);
      printed.painted_w = fabs(grab->ctm.a) + fabs(grab->ctm.c);
      printed.painted_h = fabs(grab->ctm.b) + fabs(grab->ctm.d);
      fz_drop_image(ctx, grab->image);
    }
    fz_drop_device(ctx, &grab->super);
    fz_drop_page(ctx, page);
    pages.push_back(printed);
  }
  fz_drop_document(ctx, doc);
  fz_drop_context(ctx);
  return pages;
}

// The original page at 150 dpi, as the program renders it.
std::vector<unsigned char> page_at_150_dpi(const std::string &path, int page)
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  fz_document *doc = fz_open_document(ctx, path.c_str());
  fz_pixmap *pix = fz_new_pixmap_from_page_number(ctx, doc, page, fz_scale(2.0833333f, 2.0833333f),
                                                  fz_device_rgb(ctx), 0);
  std::vector<unsigned char> rgb = rgb_of(ctx, pix);
  fz_drop_pixmap(ctx, pix);
  fz_drop_document(ctx, doc);
  fz_drop_context(ctx);
  return rgb;
}

// Samples that differ by more than a little.
size_t differences(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
  if (a.size() != b.size())
    return SIZE_MAX;
  size_t count = 0;
  for (size_t i = 0; i < a.size(); i++)
    count += abs(a[i] - b[i]) > 8;
  return count;
}

GtkWidget *find_button(GtkWidget *widget, const char *label)
{
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget) &&
      g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0)
    return widget;
  for (GtkWidget *c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_button(c, label))
      return found;
  return NULL;
}

// Presses Cancel in the print dialog once it is there.
gboolean cancel_print_dialog(gpointer pressed)
{
  if (*(bool *)pressed)
    return G_SOURCE_CONTINUE;
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    GtkWidget *cancel = strcmp(G_OBJECT_TYPE_NAME(w), "GtkPrintUnixDialog") == 0 ? find_button(w, "_Cancel") : NULL;
    if (!cancel)
      cancel = strcmp(G_OBJECT_TYPE_NAME(w), "GtkPrintUnixDialog") == 0 ? find_button(w, "Cancel") : NULL;
    if (cancel) {
      gtk_widget_activate(cancel);
      *(bool *)pressed = true;
      break;
    }
  }
  return G_SOURCE_CONTINUE;
}

TEST_F(PrintGui, EveryPageReachesThePrintedFileAsRendered)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.text = "Printed page";
  std::string pdf = fixture_write_pdf(dir, "three.pdf", spec);
  std::string out = dir + "/out.pdf", turned = dir + "/turned.pdf";
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(gui_wait([&] { return gui_tabs_loaded(a, 1); }, 20000));
    EXPECT_TRUE(gtk_widget_get_sensitive(a->print_button));
    ASSERT_TRUE(print_document_to_pdf(a, out.c_str()));

    // Each page as the worker drew it at 150 dpi, painted at 612 x 792 units.
    std::vector<PrintedPage> pages = printed_pages(out);
    ASSERT_EQ(pages.size(), 3u);
    std::vector<std::vector<unsigned char>> originals;
    for (int i = 0; i < 3; i++)
      originals.push_back(page_at_150_dpi(pdf, i));
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(pages[i].width, 1275);
      EXPECT_EQ(pages[i].height, 1650);
      EXPECT_NEAR(pages[i].painted_w, 612, 0.5);
      EXPECT_NEAR(pages[i].painted_h, 792, 0.5);
      EXPECT_LT(differences(pages[i].rgb, originals[i]), 100u);
      // The pages' texts differ, so a page matches only its own original.
      EXPECT_GT(differences(pages[i].rgb, originals[(i + 1) % 3]), 300u);
    }

    // A tab turned a quarter prints its pages turned, proportions kept.
    tab_rotate_right(gui_tab_at(a, 0));
    ASSERT_TRUE(print_document_to_pdf(a, turned.c_str()));
    pages = printed_pages(turned);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].width, 1650);
    EXPECT_EQ(pages[0].height, 1275);
    EXPECT_NEAR(pages[0].painted_w, 792, 0.5);
    EXPECT_NEAR(pages[0].painted_h, 612, 0.5);

    // Cancelling the print dialog leaves no message.
    bool pressed = false;
    guint cancel = g_timeout_add(50, cancel_print_dialog, &pressed);
    print_document(a);
    g_source_remove(cancel);
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(gtk_widget_get_visible(a->info_bar));
    EXPECT_FALSE(a->printing);
  });
}

// Renders that keep the worker busy for a while before the print's own.
void keep_worker_busy(App *app, DocTab *tab)
{
  for (int i = 0; i < 8; i++) {
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = REQ_RENDER;
    req->doc_id = tab->doc_id;
    req->page = 0;
    req->scale = 3.0f;
    req->generation = 1000;   // stale for the view: dropped on arrival
    queue_request(app->request_queue, req);
  }
}

TEST_F(PrintGui, TheWaitEndsWhenTheTabOrItsDocumentGoes)
{
  std::string a_pdf = fixture_write_pdf(dir, "a.pdf", FixturePdf());
  std::string b_pdf = fixture_write_pdf(dir, "b.pdf", FixturePdf());
  std::string c_pdf = fixture_write_pdf(dir, "c.pdf", FixturePdf());
  std::string out = dir + "/out.pdf";
  static App app;
  app_init(&app);
  gui_run_app(&app, { a_pdf.c_str(), b_pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(gui_wait([&] { return gui_tabs_loaded(a, 2); }, 20000));
    DocTab *first = gui_tab_at(a, 0), *second = gui_tab_at(a, 1);

    // Results of other documents are applied while a page is awaited.
    DocTab *third = tab_open_path(a, c_pdf.c_str());
    tab_switch_to(a, first);
    ASSERT_TRUE(print_document_to_pdf(a, out.c_str()));
    EXPECT_TRUE(third->loaded);

    // The worker lost the document: each page fails with a message, the job ends.
    WorkerRequest *close = g_new0(WorkerRequest, 1);
    close->type = REQ_CLOSE;
    close->doc_id = second->doc_id;
    queue_request(a->request_queue, close);
    tab_switch_to(a, second);
    print_document_to_pdf(a, out.c_str());
    EXPECT_TRUE(gtk_widget_get_visible(a->info_bar));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->info_bar_label)), "Could not print page 1: Document not open");
    EXPECT_FALSE(a->print_slot.waiting);

    // The tab closes while its page is awaited: the job ends at once.
    tab_switch_to(a, first);
    keep_worker_busy(a, first);
    int first_id = first->doc_id;
    guint closer = g_timeout_add(1, [](gpointer data) -> gboolean {
      App *app = (App *)data;
      if (!app->print_slot.waiting)
        return G_SOURCE_CONTINUE;
      tab_close_now(app, app_find_tab_by_doc_id(app, app->print_slot.doc_id));
      return G_SOURCE_REMOVE;
    }, a);
    gint64 start = g_get_monotonic_time();
    EXPECT_FALSE(print_document_to_pdf(a, out.c_str()));
    gint64 took_ms = (g_get_monotonic_time() - start) / 1000;
    EXPECT_EQ(app_find_tab_by_doc_id(a, first_id), nullptr);
    EXPECT_FALSE(a->print_slot.waiting);
    EXPECT_FALSE(a->printing);
    EXPECT_LT(took_ms, 3000);
    (void)closer;

    // The page the closed tab still had in the works is dropped; printing goes on.
    tab_switch_to(a, third);
    EXPECT_TRUE(print_document_to_pdf(a, out.c_str()));
  });
}

}  // namespace
