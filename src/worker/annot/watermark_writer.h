// The watermark written into page content when saving: one marked-content
// block, a pagination artifact of subtype Watermark, drawn over everything
// the page had, in a base-14 font with its own transparency. Worker thread
// only.
#pragma once

#include <mupdf/pdf.h>

#include "worker/edit_records.h"

// Writes the watermark onto one loaded page; throws through the library
// when the page cannot take it.
void watermark_write_page(fz_context *ctx, pdf_document *pdf, pdf_page *page, const WatermarkSpec *spec);
// Writes it onto every page in its scope (`current_page` for a watermark
// limited to the page shown); a page that fails is skipped. Returns the
// number of pages written.
int watermark_write_pages(fz_context *ctx, pdf_document *pdf, const WatermarkSpec *spec, int current_page);
