// Appearances the library makes up to draw annotations that have none of
// their own, kept apart from the document's objects. Worker thread only.
#pragma once

#include <mupdf/fitz.h>

// From now on, every page of the document (when it is a PDF) is loaded with
// none of those appearances left from earlier pages. Calling it again does
// nothing.
void scratch_appearances_confine(fz_document *doc);
