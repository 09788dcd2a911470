// The appearances the library makes for form fields: a form that asks
// readers to make them (/NeedAppearances) is shown with the library's, and a
// widget drawn afresh keeps the look its author gave it. Worker thread only.
#pragma once

#include <mupdf/pdf.h>

// Once a save has written field values into such a form: every field whose
// shown appearance the file does not hold gets it written, and the form stops
// asking when every field but the signatures has an appearance of its own,
// so that other readers show the fields as the window did.
void form_write_shown_appearances(pdf_document *pdf);

// Before the library draws the widget afresh: the look its author gave the
// field above it (/MK colours, /BS or /Border), which the library reads from
// the widget alone, is put on the widget, so that the appearance keeps the
// border and ground the author drew. Throws.
void form_widget_take_field_look(fz_context *ctx, pdf_annot *widget);
