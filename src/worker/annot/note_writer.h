// Sticky notes, free-text boxes and image stamps of a save request written
// into the PDF: Text annotations with the "Comment" icon, FreeText with a
// default appearance and, when formatted, rich contents, and Stamp
// annotations carrying the image. Turned boxes carry their angle in the
// appearance's /Matrix. Worker thread only.
#pragma once

#include <mupdf/pdf.h>

#include "worker/edit_records.h"

// objects[i] (when given) receives the object number of note i's annotation,
// 0 when it was not written (it failed, or is a file note left unchanged).
// Returns how many were written. Each note has its own error guard; the
// library's message of a failure goes to the error report and the note is
// skipped.
int note_write_items(pdf_document *pdf, const NoteItem *notes, int count, int32_t *objects);
// The default style of a formatted free-text box, in a buffer of 64 bytes.
void note_rich_defaults(const double color[3], char out[64]);
