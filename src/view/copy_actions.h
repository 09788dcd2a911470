// Copying from a page: the selected text and a page's images go to the
// clipboard, and an image can be saved as a PNG file.
#pragma once

#include "app/app.h"
#include "worker/worker.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// Queues COPY for the tab's text selection, when it has highlighted text.
void request_copy_text(DocTab *tab);
// Queues EXTRACT_IMAGE for image `image_index` of a page: to the clipboard,
// or offered in the "Save image" dialog.
void request_extract_image(DocTab *tab, int page, int image_index, gboolean to_clipboard);
// Queues EXTRACT_EXIF for image `image_index` of a page; the result opens
// the "Image Exif Data" window.
void request_image_exif(DocTab *tab, int page, int image_index);

// Dispatcher side.
void copy_result_apply(App *app, WorkerResult *result);
void image_result_apply(App *app, WorkerResult *result);

// Completion of the "Save image" dialog; `job` carries the PNG bytes.
void on_save_image_finish(GObject *dialog, GAsyncResult *result, gpointer job);
// Writes the PNG bytes to `file` in one replacement; a failure goes to the
// info bar. Returns whether it wrote.
gboolean save_image_write(App *app, GFile *file, const guint8 *bytes, gsize length);
