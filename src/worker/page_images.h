// The images a page draws: where they are (IMAGE_RECTS), one of them as a PNG
// file (EXTRACT_IMAGE) and its facts with any EXIF data (EXTRACT_EXIF). Image
// n is the n-th image the page draws, counted from 0; images drawn as stencil
// masks are not counted.
#pragma once

void worker_image_rects(int doc_id, int page);
void worker_extract_image(int doc_id, int page, int image_index, int to_clipboard);
void worker_extract_exif(int doc_id, int page, int image_index);
