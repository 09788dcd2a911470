// Images from files placed on a page as image stamps: the file is read with
// its orientation applied, its encoded bytes kept for the PDF, and a preview
// of at most 2048 pixels a side kept for the canvas.
#pragma once

#include "annot/annot_model.h"
#include "app/app.h"

// Image files are untrusted: one larger than this is refused before decoding.
#define IMAGE_STAMP_MAX_PIXELS (64u * 1024 * 1024)
#define IMAGE_STAMP_MAX_FILE_BYTES (256u * 1024 * 1024)

// The file dialog for the current tab; the chosen image becomes a stamp.
void image_stamp_choose(App *app);
// The image and the width and height of the whole oriented image; NULL with
// the error set when the file cannot be used.
ImageBuffer *image_stamp_load(const char *path, int *width, int *height, GError **error);
// A new stamp in the middle of the visible page, at 96 pixels per inch and
// never larger than half the page; one undo step; it becomes the selection.
void image_stamp_place(DocTab *tab, ImageBuffer *image, int width, int height);
