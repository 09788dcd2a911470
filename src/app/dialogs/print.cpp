#include "app/dialogs/print.h"

#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <string.h>
#include <unistd.h>

#include "app/tabs/doc_tab.h"

#define PRINT_SCALE 2.0833333f   // 150 dpi
#define PRINT_WAKEUP_MS 200

typedef struct PrintJob {
  App *app;
  int32_t doc_id;
} PrintJob;

void print_slot_clear(PrintSlot *slot)
{
  g_clear_pointer(&slot->error, g_free);
  g_clear_pointer(&slot->pixels, g_free);
  slot->done = 0;
}

void print_slot_take(App *app, WorkerResult *result)
{
  PrintSlot *slot = &app->print.print_slot;
  // A page nobody waits for any more (its job ended) is dropped.
  if (!slot->waiting || slot->done || result->doc_id != slot->doc_id || result->page != slot->page)
    return;
  slot->error = result->error;
  result->error = NULL;
  slot->pixels = result->pixels;
  result->pixels = NULL;
  slot->width = result->width;
  slot->height = result->height;
  slot->stride = result->stride;
  slot->done = 1;
}

static gboolean wake_up(gpointer data)
{
  (void)data;
  return G_SOURCE_CONTINUE;
}

// The wait ends with the page, or when there is nothing left to print for.
static gboolean job_still_wanted(App *app, int doc_id)
{
  DocTab *tab = app_find_tab_by_doc_id(app, doc_id);
  return !app->closing.quitting && app->window.main_window && app->request_queue && tab && tab->doc.loaded;
}

cairo_surface_t *print_render_page(App *app, DocTab *tab, int page, int quarter_turns)
{
  PrintSlot *slot = &app->print.print_slot;
  int doc_id = tab->doc.doc_id;
  print_slot_clear(slot);
  slot->waiting = 1;
  slot->doc_id = doc_id;
  slot->page = page;

  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_RENDER;
  req->doc_id = doc_id;
  req->page = page;
  req->scale = PRINT_SCALE;
  req->quarter_turns = quarter_turns;
  req->generation = PRINT_RENDER_GENERATION;
  queue_request(app->request_queue, req);

  // The tab is looked up again after every turn: it may close meanwhile. The
  // wake-up notices a quit that comes without an event of its own.
  guint wakeup = g_timeout_add(PRINT_WAKEUP_MS, wake_up, NULL);
  while (!slot->done && job_still_wanted(app, doc_id))
    g_main_context_iteration(NULL, TRUE);
  g_source_remove(wakeup);
  slot->waiting = 0;

  if (!slot->done) {
    if (app->request_queue)
      purge_render_requests(app->request_queue, doc_id, page, PRINT_RENDER_GENERATION);
    print_slot_clear(slot);
    return NULL;
  }
  if (slot->error || !slot->pixels) {
    char text[512];
    g_snprintf(text, sizeof text, _("Could not print page %d: %s"), page + 1,
               slot->error ? slot->error : _("unknown error"));
    info_bar_show(app, text);
    print_slot_clear(slot);
    return NULL;
  }
  cairo_surface_t *image = cairo_image_surface_create_for_data(
      slot->pixels, CAIRO_FORMAT_ARGB32, slot->width, slot->height, slot->stride);
  static cairo_user_data_key_t pixels_key;
  cairo_surface_set_user_data(image, &pixels_key, slot->pixels, g_free);
  slot->pixels = NULL;
  slot->done = 0;
  return image;
}

// Where a page of width x height points goes in the printable area: shrunk
// to fit it when larger, centred on the sheet as far as the area allows.
static void print_page_place(GtkPrintContext *context, double width, double height, double *x, double *y,
                             double *scale)
{
  double area_w = gtk_print_context_get_width(context), area_h = gtk_print_context_get_height(context);
  *scale = MIN(1.0, MIN(area_w / width, area_h / height));
  double w = width * *scale, h = height * *scale;
  // The context's origin is the printable area's corner; the margins
  // around it need not be even, so the sheet gives the centre.
  GtkPageSetup *setup = gtk_print_context_get_page_setup(context);
  double cx = (gtk_page_setup_get_paper_width(setup, GTK_UNIT_POINTS) - w) / 2 -
              gtk_page_setup_get_left_margin(setup, GTK_UNIT_POINTS);
  double cy = (gtk_page_setup_get_paper_height(setup, GTK_UNIT_POINTS) - h) / 2 -
              gtk_page_setup_get_top_margin(setup, GTK_UNIT_POINTS);
  *x = CLAMP(cx, 0, MAX(area_w - w, 0));
  *y = CLAMP(cy, 0, MAX(area_h - h, 0));
}

static void on_draw_page(GtkPrintOperation *operation, GtkPrintContext *context, int page,
                         gpointer data)
{
  PrintJob *job = (PrintJob *)data;
  DocTab *tab = app_find_tab_by_doc_id(job->app, job->doc_id);
  if (!tab || !tab->doc.loaded || !tab->render.pages) {
    gtk_print_operation_cancel(operation);
    return;
  }
  if (page < 0 || page >= tab->doc.page_count)
    return;
  double width = tab->render.pages[page].width_pt, height = tab->render.pages[page].height_pt;
  if (tab->layout.rotation % 2) {
    double swap = width;
    width = height;
    height = swap;
  }
  if (width <= 0 || height <= 0)
    return;
  cairo_surface_t *image = print_render_page(job->app, tab, page, tab->layout.rotation);
  if (!image) {
    // A print with a page missing is not sent: nothing reaches the printer
    // or the file (the info bar says which page failed).
    gtk_print_operation_cancel(operation);
    return;
  }
  double x, y, scale;
  print_page_place(context, width, height, &x, &y, &scale);
  cairo_t *cr = gtk_print_context_get_cairo_context(context);
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, width * scale / cairo_image_surface_get_width(image),
              height * scale / cairo_image_surface_get_height(image));
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
}

// "Print to File" proposes the document's name in the document's folder, or
// in the documents folder when that cannot be written. A PDF's own name would
// name the document itself, which a print never replaces.
static GtkPrintSettings *print_settings_for(TabDocument *doc)
{
  GtkPrintSettings *settings = gtk_print_settings_new();
  if (!doc->path)
    return settings;
  char *dir = g_path_get_dirname(doc->path);
  gboolean own_folder = g_access(dir, W_OK) == 0;
  if (!own_folder) {
    g_free(dir);
    const char *documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    dir = g_strdup(documents ? documents : g_get_home_dir());
  }
  char *name = g_path_get_basename(doc->path);
  char *dot = strrchr(name, '.');
  gboolean is_pdf = dot && g_ascii_strcasecmp(dot, ".pdf") == 0;
  if (dot && dot != name)
    *dot = '\0';
  if (own_folder && is_pdf) {
    char *printed = g_strdup_printf(_("%s (printed)"), name);
    g_free(name);
    name = printed;
  }
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, dir);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, name);
  g_free(name);
  g_free(dir);
  return settings;
}

// The operation's result, or -1 when nothing was printed for lack of a
// loaded tab or because a job runs already.
static int print_run(App *app, GtkPrintOperationAction action, const char *export_path)
{
  DocTab *tab = app_current_tab(app);
  if (!tab || !tab->doc.loaded || tab->doc.page_count <= 0 || app->print.printing)
    return -1;
  PrintJob job = { app, tab->doc.doc_id };
  GtkPrintOperation *operation = gtk_print_operation_new();
  gtk_print_operation_set_n_pages(operation, tab->doc.page_count);
  // Pages are placed in points, whatever the printer's resolution.
  gtk_print_operation_set_unit(operation, GTK_UNIT_POINTS);
  GtkPrintSettings *settings = print_settings_for(&tab->doc);
  gtk_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  char *base = g_path_get_basename(tab->doc.path ? tab->doc.path : "");
  gtk_print_operation_set_job_name(operation, base);
  g_free(base);
  if (export_path)
    gtk_print_operation_set_export_filename(operation, export_path);
  g_signal_connect(operation, "draw-page", G_CALLBACK(on_draw_page), &job);

  // One job at a time: the page wait runs the main loop, where Print can be
  // pressed again.
  app->print.printing = 1;
  GError *error = NULL;
  GtkPrintOperationResult result =
      gtk_print_operation_run(operation, action, GTK_WINDOW(app->window.main_window), &error);
  app->print.printing = 0;
  g_signal_handlers_disconnect_by_data(operation, &job);
  g_object_unref(operation);
  if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
    char text[512];
    g_snprintf(text, sizeof text, _("Could not print: %s"),
               error && error->message ? error->message : _("unknown error"));
    info_bar_show(app, text);
  }
  g_clear_error(&error);
  return result;
}

void print_document(App *app)
{
  print_run(app, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, NULL);
}

gboolean print_document_to_pdf(App *app, const char *path)
{
  int result = print_run(app, GTK_PRINT_OPERATION_ACTION_EXPORT, path);
  // An export writes its file from the start: a job that did not end
  // leaves none behind.
  if (result != -1 && result != GTK_PRINT_OPERATION_RESULT_APPLY)
    g_unlink(path);
  return result == GTK_PRINT_OPERATION_RESULT_APPLY;
}
