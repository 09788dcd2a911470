#include "worker/scratch_appearances.h"

#include <mupdf/pdf.h>

// The library draws an annotation without an appearance from one it makes in
// a scratch section beside the document's objects, to which it moves the
// objects that change: the page object itself when the annotation is written
// into the page's /Annots. While that section still holds them, a page
// loaded afresh takes the document's own copy and the next appearance is
// made up in it instead: the page then carries appearances, and rectangles
// fitted to them, that refer to objects no save writes, and the first edit
// of the page writes them into the file. So before the library loads a page
// (one that is not open already), nothing is left of that section; it is
// made again for the page as needed.
static fz_page *load_page_afresh(fz_context *ctx, fz_document *doc, int chapter, int number)
{
  pdf_document *pdf = (pdf_document *)doc;
  if (pdf->local_xref && pdf->local_xref_nesting == 0)
    pdf_drop_local_xref_and_resources(ctx, pdf);
  return pdf_load_page_imp(ctx, doc, chapter, number);
}

void scratch_appearances_confine(fz_document *doc)
{
  if (doc && doc->load_page == pdf_load_page_imp)
    doc->load_page = load_page_afresh;
}
