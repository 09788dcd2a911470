// Page pixels for the canvas and printing (RENDER) and for thumbnails (THUMB),
// laid out as cairo ARGB32 so the main thread wraps them without converting.
#pragma once

#include <mupdf/fitz.h>

#include "worker/worker.h"

// A page with very many annotations is drawn in steps (req->step), the rest
// of the queue answered between them; one RESULT_RENDER_DONE ends it.
void worker_render_page(WorkerRequest *req);
void worker_render_thumb(int doc_id, int source_doc_id, int page, int quarter_turns, int thumb_size,
                         int generation, const float thumb_sides[4]);
// Labelled boxes over a PDF page's 3D annotations, which are never rendered.
// The device's own transform is the identity; `ctm` places the boxes.
void thumb_draw_3d_placeholders(fz_page *page, fz_device *device, fz_matrix ctm);
