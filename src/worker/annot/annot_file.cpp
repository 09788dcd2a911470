/*
 * Small helpers over the PDF library that the worker's annotation readers and writers share:
 * finding a page's annotation by object number, reading that number, setting a three-component
 * colour and getting the page transform.
 */
#include "worker/annot/annot_file.h"

pdf_annot *annot_find_by_number(fz_context *ctx, pdf_page *page, int number)
{
  for (pdf_annot *annot = pdf_first_annot(ctx, page); annot; annot = pdf_next_annot(ctx, annot))
    if (annot_number(ctx, annot) == number)
      return annot;
  return NULL;
}

int annot_number(fz_context *ctx, pdf_annot *annot)
{
  return pdf_to_num(ctx, pdf_annot_obj(ctx, annot));
}

void annot_set_rgb(fz_context *ctx, pdf_annot *annot, const double color[3])
{
  // The doubles are narrowed to the float array the library takes.
  float rgb[3] = { (float)color[0], (float)color[1], (float)color[2] };
  pdf_set_annot_color(ctx, annot, 3, rgb);
}

fz_matrix annot_page_transform(fz_context *ctx, pdf_page *page)
{
  fz_matrix ctm;
  pdf_page_transform(ctx, page, NULL, &ctm);
  return ctm;
}
