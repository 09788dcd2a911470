// Downsampling and recompressing the images of a PDF for the optimisation,
// each in place, the pages that draw them untouched. Throws library failures.
#pragma once

#include <mupdf/pdf.h>

// Colour and grey images drawn above the preset's resolution (quality index
// 0 high, 1 medium, 2 low) are subsampled to its target; lossless ones stay
// lossless, lossy ones become JPEG of the preset's quality. Bitonal images,
// stencil masks and inline images are left alone. Stops with an error when
// the cookie is aborted.
void rewrite_images(fz_context *ctx, pdf_document *pdf, int quality_index, fz_cookie *cookie);
