// Form values and form scripts on the worker: the FORM_JS_EVENT handler, the
// alert callback that collects what scripts say, and writing the values the
// user typed into the PDF. Worker thread only.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "worker/edit_records.h"

// Turns the script engine on for a PDF and routes its alerts to the form
// event running at the time. A failure leaves the document without scripts.
void form_scripts_enable(pdf_document *pdf);

// FORM_JS_EVENT: writes the values into the document, with the appearances
// saving gives them, so that its pages show them. With `scripts`, also runs
// the changed field's keystroke script on commit and its validate script,
// the calculate scripts and the format scripts of the fields that changed.
// Posts RESULT_FORM_JS_DONE carrying event_id. An event_page below 0 only
// writes the values and recalculates.
void worker_form_js_event(int doc_id, int event_id, int event_page, int event_widget,
                          const FieldOverride *fields, int count, int scripts);

// Writes each value into its widget (page, index in the page's widget order)
// with its appearance, firing no field events; returns how many were
// written. With scripts on, the calculated fields are computed afresh, so
// they hold values rather than the formatted texts shown for them. The save
// driver calls it before storing the document.
int form_write_values(pdf_document *pdf, const FieldOverride *fields, int count);
