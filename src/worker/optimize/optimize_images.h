// Downsampling and recompressing the images of a PDF for the optimisation,
// each in place, the pages that draw them untouched. Throws library failures.
#pragma once

#include <mupdf/pdf.h>

#include "worker/optimize/optimize_objects.h"

// Colour and grey images drawn above the preset's resolution (quality index
// 0 high, 1 medium, 2 low) are subsampled to its target; lossless ones stay
// lossless, lossy ones become JPEG of the preset's quality. Bitonal images,
// stencil masks, inline images and images stored as JPEG 2000 are left
// alone, and so is an image the library fails to read. The pages are looked
// at a few a step, then the images rewritten a few a step; nothing else may
// change the document between the steps.
typedef struct ImageRewrite ImageRewrite;
ImageRewrite *image_rewrite_new(fz_context *ctx, pdf_document *pdf, int quality_index);
gboolean image_rewrite_step(fz_context *ctx, pdf_document *pdf, ImageRewrite *rewrite, OptimizeBudget *budget);
void image_rewrite_free(fz_context *ctx, ImageRewrite *rewrite);
