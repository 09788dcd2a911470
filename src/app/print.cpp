/*
 * Prints the current tab through GtkPrintOperation. Each page is rendered by the worker and drawn
 * scaled onto the print context. print_render_page queues a render request marked with
 * PRINT_RENDER_GENERATION and spins the main loop until print_slot_take fills the App's single
 * PrintSlot, or until the tab, the window or the queue goes away. Only one job runs at a time,
 * guarded by app->printing, because that wait lets the user press Print again.
 */
#include "app/print.h"

#include <glib/gi18n.h>

#include "app/doc_tab.h"

// 150 / 72 points per inch: a 612 x 792 pt page renders at about 1275 x 1650 pixels.
#define PRINT_SCALE 2.0833333f   // 150 dpi
// Wakes the loop every 200 ms so the waiting condition is checked again.
#define PRINT_WAKEUP_MS 200

// Keeps the doc id so each page looks the tab up again; the job lives on print_run's stack for the
// whole operation.
typedef struct PrintJob {
  App *app;
  int32_t doc_id;
} PrintJob;

// Frees what a page brought and resets done; waiting, doc_id and page are left for the caller to
// set.
void print_slot_clear(PrintSlot *slot)
{
  g_clear_pointer(&slot->error, g_free);
  g_clear_pointer(&slot->pixels, g_free);
  slot->done = 0;
}

// Ownership of the error and the pixels moves to the slot; the result's pointers are cleared so
// freeing the result leaves them alone.
void print_slot_take(App *app, WorkerResult *result)
{
  PrintSlot *slot = &app->print_slot;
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

// Does nothing itself: it exists only so that a blocking iteration returns, and it keeps running
// until the wait removes it.
static gboolean wake_up(gpointer data)
{
  (void)data;
  return G_SOURCE_CONTINUE;
}

// The wait ends with the page, or when there is nothing left to print for.
static gboolean job_still_wanted(App *app, int doc_id)
{
  DocTab *tab = app_find_tab_by_doc_id(app, doc_id);
  return !app->quitting && app->main_window && app->request_queue && tab && tab->loaded;
}

cairo_surface_t *print_render_page(App *app, DocTab *tab, int page, int quarter_turns)
{
  PrintSlot *slot = &app->print_slot;
  int doc_id = tab->doc_id;
  print_slot_clear(slot);
  // Set before the request is queued, so print_slot_take accepts the page when it arrives.
  slot->waiting = 1;
  slot->doc_id = doc_id;
  slot->page = page;

  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_RENDER;
  req->doc_id = doc_id;
  req->page = page;
  req->scale = PRINT_SCALE;
  req->quarter_turns = quarter_turns;
  // This generation sends the result to the slot and away from any tab's view.
  req->generation = PRINT_RENDER_GENERATION;
  queue_request(app->request_queue, req);

  // The tab is looked up again after every turn: it may close meanwhile. The
  // wake-up notices a quit that comes without an event of its own.
  guint wakeup = g_timeout_add(PRINT_WAKEUP_MS, wake_up, NULL);
  while (!slot->done && job_still_wanted(app, doc_id))
    g_main_context_iteration(NULL, TRUE);
  g_source_remove(wakeup);
  slot->waiting = 0;

  // The wait ended without a page, so the still-pending request is purged and does not arrive
  // later.
  if (!slot->done) {
    if (app->request_queue)
      purge_render_requests(app->request_queue, doc_id, page, PRINT_RENDER_GENERATION);
    print_slot_clear(slot);
    return NULL;
  }
  if (slot->error || !slot->pixels) {
    char text[512];
    // Pages are counted from zero here and from one in the message.
    g_snprintf(text, sizeof text, _("Could not print page %d: %s"), page + 1,
               slot->error ? slot->error : _("unknown error"));
    info_bar_show(app, text);
    print_slot_clear(slot);
    return NULL;
  }
  // The surface draws straight from the slot's buffer; the user data frees that buffer with g_free
  // when the surface is destroyed, and clearing slot->pixels keeps the next print_slot_clear from
  // freeing it.
  cairo_surface_t *image = cairo_image_surface_create_for_data(
      slot->pixels, CAIRO_FORMAT_ARGB32, slot->width, slot->height, slot->stride);
  static cairo_user_data_key_t pixels_key;
  cairo_surface_set_user_data(image, &pixels_key, slot->pixels, g_free);
  slot->pixels = NULL;
  slot->done = 0;
  return image;
}

static void on_draw_page(GtkPrintOperation *operation, GtkPrintContext *context, int page,
                         gpointer data)
{
  PrintJob *job = (PrintJob *)data;
  DocTab *tab = app_find_tab_by_doc_id(job->app, job->doc_id);
  // The tab is gone or unloaded, so the whole operation stops rather than printing blank pages.
  if (!tab || !tab->loaded || !tab->pages) {
    gtk_print_operation_cancel(operation);
    return;
  }
  if (page < 0 || page >= tab->page_count)
    return;
  double width = tab->pages[page].width_pt, height = tab->pages[page].height_pt;
  // Odd quarter turns swap the sides: a 612 x 792 page turned once prints as 792 x 612.
  if (tab->rotation % 2) {
    double swap = width;
    width = height;
    height = swap;
  }
  if (width <= 0 || height <= 0)
    return;
  cairo_surface_t *image = print_render_page(job->app, tab, page, tab->rotation);
  if (!image) {
    // A page that failed while the job is still wanted is skipped, with its error already in the
    // info bar; otherwise the job is cancelled.
    if (!job_still_wanted(job->app, job->doc_id))
      gtk_print_operation_cancel(operation);
    return;
  }
  cairo_t *cr = gtk_print_context_get_cairo_context(context);
  cairo_save(cr);
  // Stretches the image over width x height: 612 wide over 1275 pixels gives a scale of 0.48.
  cairo_scale(cr, width / cairo_image_surface_get_width(image),
              height / cairo_image_surface_get_height(image));
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
}

static gboolean print_run(App *app, GtkPrintOperationAction action, const char *export_path)
{
  DocTab *tab = app_current_tab(app);
  // Refuses while another job is running, or when the tab has no pages.
  if (!tab || !tab->loaded || tab->page_count <= 0 || app->printing)
    return FALSE;
  PrintJob job = { app, tab->doc_id };
  GtkPrintOperation *operation = gtk_print_operation_new();
  gtk_print_operation_set_n_pages(operation, tab->page_count);
  char *base = g_path_get_basename(tab->path ? tab->path : "");
  gtk_print_operation_set_job_name(operation, base);
  g_free(base);
  if (export_path)
    gtk_print_operation_set_export_filename(operation, export_path);
  // &job stays valid because the run below returns only when the operation ends, and the handler
  // is disconnected right after that.
  g_signal_connect(operation, "draw-page", G_CALLBACK(on_draw_page), &job);

  // One job at a time: the page wait runs the main loop, where Print can be
  // pressed again.
  app->printing = 1;
  GError *error = NULL;
  GtkPrintOperationResult result =
      gtk_print_operation_run(operation, action, GTK_WINDOW(app->main_window), &error);
  app->printing = 0;
  g_signal_handlers_disconnect_by_data(operation, &job);
  g_object_unref(operation);
  if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
    char text[512];
    g_snprintf(text, sizeof text, _("Could not print: %s"),
               error && error->message ? error->message : _("unknown error"));
    info_bar_show(app, text);
  }
  g_clear_error(&error);
  // TRUE only for an applied job; cancel and error both give FALSE.
  return result == GTK_PRINT_OPERATION_RESULT_APPLY;
}

void print_document(App *app)
{
  print_run(app, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, NULL);
}

gboolean print_document_to_pdf(App *app, const char *path)
{
  return print_run(app, GTK_PRINT_OPERATION_ACTION_EXPORT, path);
}
