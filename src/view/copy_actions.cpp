/*
 * Queues a tab's copy and image requests to the worker, and applies the results on the main
 * thread. Each request carries the document id and page, not a tab pointer. An image result
 * arrives as PNG bytes. Their ownership moves out of the WorkerResult, whose png field is set to
 * NULL: into a GBytes for a clipboard texture, or into a SaveImageJob. The job lives through the
 * async save dialog and is freed in on_save_image_finish.
 */
#include "view/copy_actions.h"
#include "app/tabs/doc_tab.h"

#include <glib/gi18n.h>

// Owns `bytes`, which are released with g_free in save_image_job_free.
typedef struct {
  App *app;
  guint8 *bytes;
  gsize length;
} SaveImageJob;

static void save_image_job_free(SaveImageJob *job)
{
  g_free(job->bytes);
  g_free(job);
}

static GdkClipboard *app_clipboard(App *app)
{
  // Uses the main window's clipboard when there is one, and otherwise the default display's.
  if (app->window.main_window)
    return gtk_widget_get_clipboard(app->window.main_window);
  return gdk_display_get_clipboard(gdk_display_get_default());
}

void request_copy_text(DocTab *tab)
{
  // Needs a selection page and at least one highlighted rectangle. The request carries the
  // selection's start and end points, which the canvas gestures set in page coordinates.
  if (!tab || tab->text_selection.sel_page < 0 || tab->text_selection.sel_rect_count <= 0)
    return;
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_COPY;
  req->doc_id = tab->doc.doc_id;
  req->page = tab->text_selection.sel_page;
  req->start_x = tab->text_selection.selection_start_x;
  req->start_y = tab->text_selection.selection_start_y;
  req->end_x = tab->text_selection.selection_end_x;
  req->end_y = tab->text_selection.selection_end_y;
  queue_request(tab->doc.app->request_queue, req);
}

void request_extract_image(DocTab *tab, int page, int image_index, gboolean to_clipboard)
{
  // Checks the page against the page count, but only the lower bound of the image index.
  if (!tab || page < 0 || page >= tab->doc.page_count || image_index < 0)
    return;
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_EXTRACT_IMAGE;
  req->doc_id = tab->doc.doc_id;
  req->page = page;
  req->image_index = image_index;
  // Stored as 0 or 1.
  req->to_clipboard = to_clipboard ? 1 : 0;
  queue_request(tab->doc.app->request_queue, req);
}

void request_image_exif(DocTab *tab, int page, int image_index)
{
  if (!tab || page < 0 || page >= tab->doc.page_count || image_index < 0)
    return;
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_EXTRACT_EXIF;
  req->doc_id = tab->doc.doc_id;
  req->page = page;
  req->image_index = image_index;
  queue_request(tab->doc.app->request_queue, req);
}

void copy_result_apply(App *app, WorkerResult *result)
{
  // Plain text: the document's characters go to the clipboard as they are.
  if (result->text)
    gdk_clipboard_set_text(app_clipboard(app), result->text);
}

static void image_to_clipboard(App *app, WorkerResult *result)
{
  // The GBytes takes the PNG buffer; the result's fields are cleared so it no longer refers to
  // that buffer.
  GBytes *bytes = g_bytes_new_take(result->png, result->png_length);
  result->png = NULL;
  result->png_length = 0;
  // If decoding fails, the clipboard is left unchanged; the bytes are released either way.
  GdkTexture *texture = gdk_texture_new_from_bytes(bytes, NULL);
  if (texture) {
    gdk_clipboard_set_texture(app_clipboard(app), texture);
    g_object_unref(texture);
  }
  g_bytes_unref(bytes);
}

static void image_save_dialog(App *app, WorkerResult *result)
{
  // The job takes the PNG buffer from the result, for use once the dialog finishes.
  SaveImageJob *job = g_new0(SaveImageJob, 1);
  job->app = app;
  job->bytes = result->png;
  job->length = result->png_length;
  result->png = NULL;
  result->png_length = 0;

  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, _("PNG files"));
  gtk_file_filter_add_pattern(filter, "*.png");
  GListStore *filters = g_list_store_new(GTK_TYPE_FILE_FILTER);
  g_list_store_append(filters, filter);

  GtkFileDialog *dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, _("Save image"));
  gtk_file_dialog_set_initial_name(dialog, "");
  gtk_file_dialog_set_filters(dialog, G_LIST_MODEL(filters));
  gtk_file_dialog_save(dialog, app->window.main_window ? GTK_WINDOW(app->window.main_window) : NULL, NULL,
                       on_save_image_finish, job);
  g_object_unref(dialog);
  g_object_unref(filters);
  g_object_unref(filter);
}

void image_result_apply(App *app, WorkerResult *result)
{
  // On an error or a missing or empty PNG, nothing is done and the buffer stays with the result.
  if (result->error || !result->png || result->png_length == 0)
    return;
  if (result->to_clipboard)
    image_to_clipboard(app, result);
  else
    image_save_dialog(app, result);
}

gboolean save_image_write(App *app, GFile *file, const guint8 *bytes, gsize length)
{
  GError *error = NULL;
  // The file is replaced whole, never left half-written.
  if (g_file_replace_contents(file, (const char *)bytes, length, NULL, FALSE, G_FILE_CREATE_NONE,
                              NULL, NULL, &error))
    return TRUE;
  // The message is cut to fit the 512-byte buffer.
  char text[512];
  g_snprintf(text, sizeof text, _("Unable to save the image: %s"), error->message);
  info_bar_show(app, text);
  g_error_free(error);
  return FALSE;
}

void on_save_image_finish(GObject *dialog, GAsyncResult *result, gpointer data)
{
  SaveImageJob *job = (SaveImageJob *)data;
  // A cancelled dialog gives NULL and its error is dropped, so nothing is shown.
  GFile *file = gtk_file_dialog_save_finish(GTK_FILE_DIALOG(dialog), result, NULL);
  if (file) {
    save_image_write(job->app, file, job->bytes, job->length);
    g_object_unref(file);
  }
  // Freed whether or not a file was chosen.
  save_image_job_free(job);
}
