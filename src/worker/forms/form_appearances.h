// A form that asks readers to make its fields' appearances (/NeedAppearances)
// is shown with the library's. Worker thread only.
#pragma once

#include <mupdf/pdf.h>

// Once a save has written field values into such a form: every field whose
// shown appearance the file does not hold gets it written, and the form stops
// asking when every field but the signatures has an appearance of its own,
// so that other readers show the fields as the window did.
void form_write_shown_appearances(pdf_document *pdf);
