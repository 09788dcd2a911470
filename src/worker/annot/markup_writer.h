// Text markups of a save request written into the PDF, each with an
// appearance of our own: highlights as rounded boxes blended by multiplying,
// the line kinds as stroked lines. Worker thread only.
#pragma once

#include <mupdf/pdf.h>

#include "worker/edit_records.h"

// objects[i] receives the object number of markup i's annotation, 0 when it
// was not written. Returns how many were written.
int markup_write_items(pdf_document *pdf, const MarkupItem *markups, int count, int32_t *objects);
