// Strokes and shapes of a save request written into the PDF: new ones as new
// annotations, changed ones read from the file into the annotation they came
// from, with appearances the library generates. Worker thread only.
#pragma once

#include <mupdf/pdf.h>

#include "worker/edit_records.h"

// objects[i] receives the object number that stroke i's annotation has in
// the document, 0 when the stroke was not written (it failed, or needed no
// writing). Returns how many annotations were created or updated.
int ink_write_strokes(pdf_document *pdf, const InkStroke *strokes, int count, int32_t *objects);
// The stroke's points turned by its angle about the centre of their bounding
// box, as the canvas shows them; `out` holds point_count points.
void ink_stroke_path_points(const InkStroke *stroke, fz_point *out);
