// Printing in a real window: every page goes through the print operation as
// the worker rendered it, fitted and centred on the sheet; "Print to File"
// proposes the document's folder and name; a failed print writes no file;
// and the wait for a page ends however its tab goes.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <mupdf/fitz.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/dialogs/print.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tabs.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "hostile_fixtures.h"
#include "view/page_layout.h"
#include "worker/worker_jobs.h"

namespace {

struct PrintGui : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// The print dialog driven with the pointer, which the whole display shares.
struct PrintOnDisplay : PrintGui {};

// The picture a printed page holds, and where it is painted on the sheet.
struct PrintedPage {
  int width = 0, height = 0;          // pixels
  double sheet_w = 0, sheet_h = 0;    // points
  fz_rect painted = fz_empty_rect;    // points, from the sheet's top left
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
    fz_rect sheet = fz_bound_page(ctx, page);
    ImageGrab *grab = fz_new_derived_device(ctx, ImageGrab);
    grab->super.fill_image = grab_image;
    fz_run_page(ctx, page, &grab->super, fz_identity, NULL);
    fz_close_device(ctx, &grab->super);
    PrintedPage printed;
    printed.sheet_w = sheet.x1 - sheet.x0;
    printed.sheet_h = sheet.y1 - sheet.y0;
    if (grab->image) {
      fz_pixmap *pix = fz_convert_pixmap(ctx, fz_get_pixmap_from_image(ctx, grab->image, NULL, NULL, NULL, NULL),
                                         fz_device_rgb(ctx), NULL, NULL, fz_default_color_params, 0);
      printed.width = pix->w;
      printed.height = pix->h;
      printed.rgb = rgb_of(ctx, pix);
      fz_drop_pixmap(ctx, pix);
      printed.painted = fz_transform_rect(fz_unit_rect, grab->ctm);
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

// A page of width x height points as a print places it: shrunk to the
// printable area of the default sheet when larger, proportions kept, centred
// on the sheet.
void expect_placed(const PrintedPage &p, double width, double height)
{
  GtkPageSetup *setup = gtk_page_setup_new();
  double sheet_w = gtk_page_setup_get_paper_width(setup, GTK_UNIT_POINTS);
  double sheet_h = gtk_page_setup_get_paper_height(setup, GTK_UNIT_POINTS);
  double area_w = sheet_w - gtk_page_setup_get_left_margin(setup, GTK_UNIT_POINTS) -
                  gtk_page_setup_get_right_margin(setup, GTK_UNIT_POINTS);
  double area_h = sheet_h - gtk_page_setup_get_top_margin(setup, GTK_UNIT_POINTS) -
                  gtk_page_setup_get_bottom_margin(setup, GTK_UNIT_POINTS);
  g_object_unref(setup);
  double scale = MIN(1.0, MIN(area_w / width, area_h / height));
  EXPECT_NEAR(p.sheet_w, sheet_w, 0.5);
  EXPECT_NEAR(p.sheet_h, sheet_h, 0.5);
  EXPECT_NEAR(p.painted.x1 - p.painted.x0, width * scale, 0.5);
  EXPECT_NEAR(p.painted.y1 - p.painted.y0, height * scale, 0.5);
  EXPECT_NEAR((p.painted.x0 + p.painted.x1) / 2, p.sheet_w / 2, 0.5);
  EXPECT_NEAR((p.painted.y0 + p.painted.y1) / 2, p.sheet_h / 2, 0.5);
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

GtkWidget *print_dialog(void)
{
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    if (strcmp(G_OBJECT_TYPE_NAME(w), "GtkPrintUnixDialog") == 0 && gtk_widget_get_mapped(w))
      return w;
  }
  return NULL;
}

GtkWidget *dialog_button(GtkWidget *dialog, const char *label)
{
  std::string mnemonic = std::string("_") + label;
  GtkWidget *button = find_button(dialog, mnemonic.c_str());
  return button ? button : find_button(dialog, label);
}

// Presses Cancel in the print dialog once it is there.
gboolean cancel_print_dialog(gpointer pressed)
{
  if (*(bool *)pressed)
    return G_SOURCE_CONTINUE;
  GtkWidget *dialog = print_dialog();
  GtkWidget *cancel = dialog ? dialog_button(dialog, "Cancel") : NULL;
  if (cancel) {
    gtk_widget_activate(cancel);
    *(bool *)pressed = true;
  }
  return G_SOURCE_CONTINUE;
}

// The user in the print dialog: "Print to File" chosen with the pointer, the
// file the dialog proposes noted, then Print (or Cancel) pressed.
struct PrintToFile {
  bool cancel = false;
  std::string proposed;   // a path
  bool pressed = false;
};

gboolean print_to_file_step(gpointer data)
{
  PrintToFile *run = (PrintToFile *)data;
  GtkWidget *dialog = run->pressed ? NULL : print_dialog();
  if (!dialog)
    return G_SOURCE_CONTINUE;
  GObject *printer = NULL;   // a GtkPrinter
  g_object_get(dialog, "selected-printer", &printer, NULL);
  char *name = NULL;
  if (printer)
    g_object_get(printer, "name", &name, NULL);
  bool chosen = g_strcmp0(name, "Print to File") == 0;
  g_free(name);
  g_clear_object(&printer);
  if (!chosen) {
    GtkWidget *row = gui_find_label(dialog, "Print to File");
    // Once the list has placed it.
    if (row && gtk_widget_get_mapped(row) && gtk_widget_get_width(row) > 0) {
      gui_pointer_move(row, gtk_widget_get_width(row) / 2.0, gtk_widget_get_height(row) / 2.0);
      gui_button(1, true);
      gui_button(1, false);
    }
    return G_SOURCE_CONTINUE;
  }
  GtkPrintSettings *settings = NULL;
  g_object_get(dialog, "print-settings", &settings, NULL);
  const char *uri = settings ? gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI) : NULL;
  char *path = uri ? g_filename_from_uri(uri, NULL, NULL) : NULL;
  run->proposed = path ? path : "";
  g_free(path);
  g_clear_object(&settings);
  GtkWidget *button = dialog_button(dialog, run->cancel ? "Cancel" : "Print");
  if (!button || !gtk_widget_get_sensitive(button))
    return G_SOURCE_CONTINUE;
  gtk_widget_activate(button);
  run->pressed = true;
  return G_SOURCE_CONTINUE;
}

// Print, "Print to File" and the dialog's own proposal.
PrintToFile print_to_file(App *app, bool cancel = false)
{
  PrintToFile run;
  run.cancel = cancel;
  guint driver = g_timeout_add(100, print_to_file_step, &run);
  print_document(app);
  g_source_remove(driver);
  return run;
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
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    EXPECT_TRUE(gtk_widget_get_sensitive(a->print.print_button));
    ASSERT_TRUE(print_document_to_pdf(a, out.c_str()));

    // Each page as the worker drew it at 150 dpi, fitted to the sheet.
    std::vector<PrintedPage> pages = printed_pages(out);
    ASSERT_EQ(pages.size(), 3u);
    std::vector<std::vector<unsigned char>> originals;
    for (int i = 0; i < 3; i++)
      originals.push_back(page_at_150_dpi(pdf, i));
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(pages[i].width, 1275);
      EXPECT_EQ(pages[i].height, 1650);
      expect_placed(pages[i], 612, 792);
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
    expect_placed(pages[0], 792, 612);

    // Cancelling the print dialog leaves no message.
    bool pressed = false;
    guint cancel = g_timeout_add(50, cancel_print_dialog, &pressed);
    print_document(a);
    g_source_remove(cancel);
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(gtk_widget_get_visible(a->info.info_bar));
    EXPECT_FALSE(a->print.printing);
  });
}

// What a user gets from "Print to File": the document's own folder and name
// proposed, a small page centred on the sheet, a large one shrunk to fit.
TEST_F(PrintOnDisplay, PrintToFileProposesTheDocumentsNameAndCentresThePages)
{
  FixturePdf spec;
  spec.page_count = 2;
  spec.sizes = { { 360, 360 }, { 1200, 1200 } };
  std::string pdf = fixture_write_pdf(dir, "square.pdf", spec);
  std::string moved_dir = dir + "/moved";
  g_mkdir(moved_dir.c_str(), 0700);
  std::string vanishing = fixture_write_pdf(moved_dir, "notes.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    PrintToFile run = print_to_file(a);
    ASSERT_TRUE(run.pressed);
    // The document's name; the document itself is never the one replaced.
    EXPECT_EQ(run.proposed, dir + "/square (printed).pdf");
    EXPECT_FALSE(gtk_widget_get_visible(a->info.info_bar));
    std::vector<PrintedPage> pages = printed_pages(run.proposed);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NEAR(pages[0].painted.x1 - pages[0].painted.x0, 360, 0.5);
    EXPECT_NEAR(pages[0].painted.y1 - pages[0].painted.y0, 360, 0.5);
    expect_placed(pages[0], 360, 360);
    expect_placed(pages[1], 1200, 1200);
    EXPECT_LT(pages[1].painted.x1 - pages[1].painted.x0, pages[1].sheet_w);

    // A folder that cannot be written to any more: the documents folder.
    tab_open_path(a, vanishing.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2); }));
    ASSERT_EQ(g_rename(moved_dir.c_str(), (dir + "/gone").c_str()), 0);
    run = print_to_file(a, true);
    ASSERT_TRUE(run.pressed);
    const char *documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    char *expected = g_build_filename(documents ? documents : g_get_home_dir(), "notes.pdf", NULL);
    EXPECT_EQ(run.proposed, expected);
    g_free(expected);
  });
}

// A page that fails stops the print: the chosen file is not written.
TEST_F(PrintOnDisplay, AFailedPrintLeavesNoFile)
{
  const int endless_page = 11;
  std::string endless = fixture_write_hostile(dir, Hostile::EndlessPage);
  std::string out = dir + "/exported.pdf";
  worker_set_time_budget(2000);
  static App app;
  app_init(&app);
  gui_run_app(&app, { endless.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    char message[128];
    g_snprintf(message, sizeof message, "Could not print page %d: This page took too long to draw", endless_page + 1);
    PrintToFile run = print_to_file(a);
    ASSERT_TRUE(run.pressed);
    EXPECT_EQ(run.proposed, dir + "/endless (printed).pdf");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)), message);
    EXPECT_FALSE(g_file_test(run.proposed.c_str(), G_FILE_TEST_EXISTS));

    info_bar_hide(a);
    EXPECT_FALSE(print_document_to_pdf(a, out.c_str()));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)), message);
    EXPECT_FALSE(g_file_test(out.c_str(), G_FILE_TEST_EXISTS));
  });
  worker_set_time_budget(0);
}

// A render of a page that never ends (while the budget is long), queued
// before the print's own: the worker is busy with it until its tab closes.
void draw_endless_page(App *app, DocTab *tab, int page)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_RENDER;
  req->doc_id = tab->doc.doc_id;
  req->page = page;
  req->scale = 1.0f;
  req->generation = 1000;   // stale for the view: dropped on arrival
  queue_request(app->request_queue, req);
}

TEST_F(PrintGui, TheWaitEndsWhenTheTabOrItsDocumentGoes)
{
  std::string a_pdf = fixture_write_pdf(dir, "a.pdf", FixturePdf());
  std::string b_pdf = fixture_write_pdf(dir, "b.pdf", FixturePdf());
  std::string c_pdf = fixture_write_pdf(dir, "c.pdf", FixturePdf());
  const int endless_page = 11;
  std::string endless_pdf = fixture_write_hostile(dir, Hostile::EndlessPage);
  std::string out = dir + "/out.pdf";
  worker_set_time_budget(600000);
  static App app;
  app_init(&app);
  gui_run_app(&app, { a_pdf.c_str(), b_pdf.c_str(), endless_pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 3); }));
    DocTab *first = gui_tab_at(a, 0), *second = gui_tab_at(a, 1), *endless = gui_tab_at(a, 2);

    // Results of other documents are applied while a page is awaited.
    DocTab *third = tab_open_path(a, c_pdf.c_str());
    tab_switch_to(a, first);
    ASSERT_TRUE(print_document_to_pdf(a, out.c_str()));
    EXPECT_TRUE(third->doc.loaded);

    // The worker lost the document: each page fails with a message, the job ends.
    WorkerRequest *close = g_new0(WorkerRequest, 1);
    close->type = REQ_CLOSE;
    close->doc_id = second->doc.doc_id;
    queue_request(a->request_queue, close);
    tab_switch_to(a, second);
    print_document_to_pdf(a, out.c_str());
    EXPECT_TRUE(gtk_widget_get_visible(a->info.info_bar));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)), "Could not print page 1: Document not open");
    EXPECT_FALSE(a->print.print_slot.waiting);

    // The tab closes while its page is awaited behind a page that never
    // ends: the job ends at once. Should it wait, a guard closes the endless
    // tab after a minute and the wait is reported.
    tab_switch_to(a, first);
    draw_endless_page(a, endless, endless_page);
    int first_id = first->doc.doc_id;
    g_timeout_add(1, [](gpointer data) -> gboolean {
      App *app = (App *)data;
      if (!app->print.print_slot.waiting)
        return G_SOURCE_CONTINUE;
      tab_close_now(app, app_find_tab_by_doc_id(app, app->print.print_slot.doc_id));
      return G_SOURCE_REMOVE;
    }, a);
    struct Guard {
      App *app;
      DocTab *endless;
      bool fired;
    } guard = { a, endless, false };
    guint guard_source = g_timeout_add_seconds(60, [](gpointer data) -> gboolean {
      Guard *g = (Guard *)data;
      g->fired = true;
      tab_close_now(g->app, g->endless);
      return G_SOURCE_REMOVE;
    }, &guard);
    EXPECT_FALSE(print_document_to_pdf(a, out.c_str()));
    EXPECT_FALSE(guard.fired) << "the print waited for the worker";
    if (!guard.fired) {
      g_source_remove(guard_source);
      tab_close_now(a, endless);   // ends the endless page
    }
    EXPECT_EQ(app_find_tab_by_doc_id(a, first_id), nullptr);
    EXPECT_FALSE(a->print.print_slot.waiting);
    EXPECT_FALSE(a->print.printing);

    // The page the closed tab still had in the works is dropped; printing goes on.
    tab_switch_to(a, third);
    EXPECT_TRUE(print_document_to_pdf(a, out.c_str()));
  });
  worker_set_time_budget(0);
}

}  // namespace
