// Freeing requests and results with everything they own.
#include "worker/worker.h"

#include <string.h>

// Overwrites the text up to its first NUL before freeing it. NULL skips the overwrite.
void secret_free(char *secret)
{
  if (secret)
    explicit_bzero(secret, strlen(secret));
  g_free(secret);
}

// Frees the request with everything it owns; NULL is accepted.
void worker_request_free(WorkerRequest *req)
{
  if (!req)
    return;
  g_free(req->path);
  secret_free(req->password);
  g_free(req->destination);
  g_free(req->pattern);
  secret_free(req->new_password);
  g_free(req->optimize_output);
  g_free(req->password_output);
  g_free(req->trusted_roots_dir);
  g_free(req->hidden_annots);
  g_free(req->deleted_objs);
  g_free(req->plan);
  g_free(req->export_base_name);
  ink_strokes_free(req->strokes, req->stroke_count);
  markup_items_free(req->markups, req->markup_count);
  note_items_free(req->notes, req->note_count);
  field_overrides_free(req->fields, req->field_count);
  watermark_spec_free(req->watermark);
  // The loop's guard stops at once when the array is NULL, even if the count is not zero.
  for (int i = 0; req->edited_objects && i < req->edited_object_count; i++)
    g_free(req->edited_objects[i].text);
  g_free(req->edited_objects);
  // A step is released only through its own step_free; a step without one is not freed here.
  if (req->step && req->step_free)
    req->step_free(req->step);
  g_free(req);
}

// Per-page arrays: free each page's records, the outer array and the counts,
// and leave both pointers NULL so a second call does nothing.
#define FREE_PER_PAGE(result, field, counts, clear_items)            \
  do {                                                               \
    if ((result)->field) {                                           \
      for (int p_ = 0; p_ < (result)->page_count; p_++)              \
        clear_items((result)->field[p_], (result)->counts ? (result)->counts[p_] : 0); \
      g_free((result)->field);                                       \
    }                                                                \
    g_free((result)->counts);                                        \
    (result)->field = NULL;                                          \
    (result)->counts = NULL;                                         \
  } while (0)

// A NULL array or a count of 0 frees nothing but the array.
static void links_free(LinkInfo *links, int count)
{
  for (int i = 0; links && i < count; i++)
    link_info_clear(&links[i]);
  g_free(links);
}

static void widgets_free(WidgetInfo *widgets, int count)
{
  for (int i = 0; widgets && i < count; i++)
    widget_info_clear(&widgets[i]);
  g_free(widgets);
}


// Frees the first `count` rows and then the array; a NULL array frees nothing.
static void string_rows_free(char **rows, int count)
{
  for (int i = 0; rows && i < count; i++)
    g_free(rows[i]);
  g_free(rows);
}

// Leaves the result with no pages, so it can be filled again or freed a second time without harm.
void worker_result_free_pages(WorkerResult *result)
{
  g_clear_pointer(&result->page_widths, g_free);
  g_clear_pointer(&result->page_heights, g_free);
  g_clear_pointer(&result->described, g_free);
  // The error rows are as many as the pages, so their count is taken from `page_count` and is 0
  // when there are no rows.
  string_rows_free(result->page_errors, result->page_errors ? result->page_count : 0);
  result->page_errors = NULL;
  FREE_PER_PAGE(result, links, link_counts, links_free);
  FREE_PER_PAGE(result, widgets, widget_counts, widgets_free);
  FREE_PER_PAGE(result, notes, note_counts, note_items_free);
  FREE_PER_PAGE(result, strokes, stroke_counts, ink_strokes_free);
  FREE_PER_PAGE(result, markups, markup_counts, markup_items_free);
  // This runs last, because every FREE_PER_PAGE above reads `page_count` to walk its pages.
  result->page_count = 0;
}

// Frees the result and everything it owns; NULL returns at once.
void worker_result_free(WorkerResult *result)
{
  if (!result)
    return;
  g_free(result->error);
  g_free(result->title);
  g_free(result->reports);
  worker_result_free_pages(result);
  g_free(result->new_value);
  g_free(result->alert);
  field_overrides_free(result->changed_fields, result->changed_field_count);
  // The outline is freed as a tree, with its count of top-level entries.
  outline_free_tree(result->outline, result->outline_count);
  g_free(result->pixels);
  g_free(result->hits);
  g_free(result->sel_rects);
  g_free(result->line_rects);
  g_free(result->char_rects);
  g_free(result->image_rects);
  g_free(result->text);
  g_free(result->png);
  g_free(result->password_output);
  g_free(result->saved_as);
  g_free(result->export_target);
  g_free(result->item_objects);
  // Labels and values are parallel rows that share one count; the EXIF rows below do the same.
  string_rows_free(result->meta_labels, result->meta_count);
  string_rows_free(result->meta_values, result->meta_count);
  string_rows_free(result->exif_names, result->exif_count);
  string_rows_free(result->exif_values, result->exif_count);
  g_free(result->source_text);
  g_free(result->source_objects);
  g_free(result->page_objects);
  g_free(result);
}
