// Freeing requests and results must release everything they own (the test
// build runs under AddressSanitizer with leak checks) and nothing twice.
#include <gtest/gtest.h>

#include "worker/worker.h"

namespace {

// Builds a 2 x 2 image from a fresh GBytes and a zeroed pixel block; no test frees either one
// itself, so under the leak checks the image's last unref must release both.
ImageBuffer *small_image(void)
{
  guint8 *pixels = (guint8 *)g_malloc0(16);
  return image_buffer_new(g_bytes_new("png", 3), pixels, 2, 2, 8);
}

TEST(Records, FreeNullAndZeroFilled)
{
  worker_request_free(NULL);
  worker_result_free(NULL);
  // Zero-filled records have every pointer NULL and every count 0, so the free functions must skip
  // each absent member rather than dereference it.
  worker_request_free(g_new0(WorkerRequest, 1));
  worker_result_free(g_new0(WorkerResult, 1));
}

TEST(Records, RequestFreesEverythingItOwns)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_SAVE_ANNOTATIONS;
  req->path = g_strdup("/tmp/a.pdf");
  req->password = g_strdup("pw");
  req->destination = g_strdup("chapter");
  req->pattern = g_strdup("x");
  req->new_password = g_strdup("n");
  req->optimize_output = g_strdup("o");
  req->password_output = g_strdup("p");
  req->trusted_roots_dir = g_strdup("t");
  req->export_base_name = g_strdup("e");
  req->hidden_annots = g_new0(int32_t, 2);
  req->hidden_annot_count = 2;
  req->deleted_objs = g_new0(int32_t, 1);
  req->deleted_obj_count = 1;
  // The plan entries stay zeroed, and of the two strokes only the first gets points, so a NULL
  // inside an owned array must be skipped.
  req->plan = g_new0(PlanEntry, 3);
  req->plan_count = 3;
  req->strokes = g_new0(InkStroke, 2);
  req->stroke_count = 2;
  req->strokes[0].points = g_new0(double, 8);
  req->markups = g_new0(MarkupItem, 1);
  req->markup_count = 1;
  req->markups[0].rects = g_new0(double, 4);
  // The first note has text and rich text but no image, and the second has empty text and an
  // image, so each member is freed on its own.
  req->notes = g_new0(NoteItem, 2);
  req->note_count = 2;
  req->notes[0].contents = g_strdup("hello");
  req->notes[0].rich_contents = g_strdup("<p>hello</p>");
  req->notes[1].contents = g_strdup("");
  req->notes[1].image = small_image();
  req->fields = g_new0(FieldOverride, 1);
  req->field_count = 1;
  req->fields[0].value = g_strdup("v");
  req->watermark = g_new0(WatermarkSpec, 1);
  req->watermark->text = g_strdup("DRAFT");
  req->watermark->ranges = g_strdup("1-3");
  req->edited_objects = g_new0(EditedObject, 2);
  req->edited_object_count = 2;
  req->edited_objects[1].text = g_strdup("<< >>");
  worker_request_free(req);
}

TEST(Records, ResultFreesPerPageArraysAndRows)
{
  WorkerResult *r = worker_result_new(RESULT_OPEN_DONE, 4);
  // page_count sizes every per-page array below: links[0] and widgets[1] stay NULL with count 0,
  // so only the filled page of each array holds rows.
  r->page_count = 2;
  r->error = g_strdup("e");
  r->title = g_strdup("t");
  r->page_widths = g_new0(double, 2);
  r->page_heights = g_new0(double, 2);
  r->links = g_new0(LinkInfo *, 2);
  r->link_counts = g_new0(int32_t, 2);
  r->links[1] = g_new0(LinkInfo, 1);
  r->link_counts[1] = 1;
  r->links[1][0].uri = g_strdup("https://example.org");
  r->links[1][0].named_dest = g_strdup("#x");
  r->widgets = g_new0(WidgetInfo *, 2);
  r->widget_counts = g_new0(int32_t, 2);
  r->widgets[0] = g_new0(WidgetInfo, 1);
  r->widget_counts[0] = 1;
  r->widgets[0][0].name = g_strdup("field");
  r->widgets[0][0].options = g_new0(char *, 2);
  r->widgets[0][0].options[0] = g_strdup("a");
  r->widgets[0][0].options[1] = g_strdup("b");
  r->widgets[0][0].option_count = 2;
  r->notes = g_new0(NoteItem *, 2);
  r->note_counts = g_new0(int32_t, 2);
  r->notes[0] = g_new0(NoteItem, 1);
  r->note_counts[0] = 1;
  r->notes[0][0].contents = g_strdup("n");
  r->notes[0][0].image = small_image();
  // The outline nests: freeing the top entry must recurse into its one child and release both
  // titles and the children array.
  r->outline = g_new0(OutlineEntry *, 1);
  r->outline_count = 1;
  r->outline[0] = g_new0(OutlineEntry, 1);
  r->outline[0]->title = g_strdup("Top");
  r->outline[0]->children = g_new0(OutlineEntry *, 1);
  r->outline[0]->child_count = 1;
  r->outline[0]->children[0] = g_new0(OutlineEntry, 1);
  r->outline[0]->children[0]->title = g_strdup("Child");
  // Only the labels are set here; the values array stays NULL while meta_count is 2.
  r->meta_count = 2;
  r->meta_labels = g_new0(char *, 2);
  r->meta_labels[0] = g_strdup("Title");
  r->meta_labels[1] = g_strdup("Author");
  r->exif_count = 1;
  r->exif_values = g_new0(char *, 1);   // names absent: either array may be NULL
  r->exif_values[0] = g_strdup("1/60");
  r->changed_fields = g_new0(FieldOverride, 1);
  r->changed_field_count = 1;
  r->changed_fields[0].value = g_strdup("c");
  r->pixels = (guint8 *)g_malloc0(64);
  r->png = (guint8 *)g_malloc0(8);
  r->source_text = g_strdup("1 0 obj");
  r->page_objects = g_new0(int32_t, 2);
  worker_result_free(r);
}

TEST(Records, ImageBufferOutlivesItsFirstOwner)
{
  ImageBuffer *image = small_image();
  // A note holds one reference, a queued request another.
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->notes = g_new0(NoteItem, 1);
  req->note_count = 1;
  req->notes[0].contents = g_strdup("");
  req->notes[0].image = image_buffer_ref(image);
  image_buffer_unref(image);            // the note is deleted
  EXPECT_EQ(g_atomic_int_get(&image->refcount), 1);
  EXPECT_EQ(image->width, 2);           // still alive for the request
  worker_request_free(req);             // the last reference goes here
  // Both calls must accept NULL, and ref hands NULL back.
  EXPECT_EQ(image_buffer_ref(NULL), nullptr);
  image_buffer_unref(NULL);
}

TEST(Records, ImageBufferCountIsAtomicAcrossThreads)
{
  ImageBuffer *image = small_image();
  // The lambda captures nothing, so it converts to the plain function pointer g_thread_new takes.
  // Each pass adds one reference and drops it, which leaves the count unchanged.
  auto churn = [](gpointer data) -> gpointer {
    for (int i = 0; i < 10000; i++)
      image_buffer_unref(image_buffer_ref((ImageBuffer *)data));
    return NULL;
  };
  GThread *a = g_thread_new("a", churn, image);
  GThread *b = g_thread_new("b", churn, image);
  g_thread_join(a);
  g_thread_join(b);
  // Both threads raced 20,000 balanced ref/unref pairs; any lost update would leave the count away
  // from 1, or free the image before the final unref.
  EXPECT_EQ(g_atomic_int_get(&image->refcount), 1);
  image_buffer_unref(image);
}

}  // namespace
