#include "worker/forms/form_appearances.h"

#include <glib.h>

#include "worker/worker_internal.h"

static pdf_obj *acro_form(fz_context *ctx, pdf_document *pdf)
{
  return pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/AcroForm");
}

static gboolean is_widget(fz_context *ctx, pdf_obj *annot)
{
  return pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget));
}

static gboolean is_signature(fz_context *ctx, pdf_obj *widget)
{
  return pdf_name_eq(ctx, pdf_dict_get_inheritable(ctx, widget, PDF_NAME(FT)), PDF_NAME(Sig));
}

// Counts the widgets of a page, as its /Annots lists them, that a reader
// would draw from nothing: no signature and no normal appearance. -1 when
// the page has no widget at all.
static int widgets_without_appearance(fz_context *ctx, pdf_document *pdf, int page)
{
  pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, pdf, page), PDF_NAME(Annots));
  int widgets = 0, missing = 0;
  for (int i = 0; i < pdf_array_len(ctx, annots); i++) {
    pdf_obj *annot = pdf_array_get(ctx, annots, i);
    if (!is_widget(ctx, annot))
      continue;
    widgets++;
    missing += !is_signature(ctx, annot) && !pdf_dict_getp(ctx, annot, "AP/N");
  }
  return widgets ? missing : -1;
}

// Whether the window shows the widget with an appearance the library made up
// for it, kept beside the document's objects rather than in them.
static gboolean shows_made_up(fz_context *ctx, pdf_document *pdf, pdf_annot *widget)
{
  pdf_obj *obj = pdf_annot_obj(ctx, widget);
  pdf_obj *ref = pdf_new_indirect(ctx, pdf, pdf_to_num(ctx, obj), 0);
  int local = pdf_is_local_object(ctx, pdf, ref);
  pdf_drop_obj(ctx, ref);
  return local || !pdf_dict_getp(ctx, obj, "AP/N");
}

void form_widget_take_field_look(fz_context *ctx, pdf_annot *widget)
{
  pdf_obj *const keys[] = { PDF_NAME(MK), PDF_NAME(BS), PDF_NAME(Border) };
  pdf_obj *obj = pdf_annot_obj(ctx, widget);
  for (pdf_obj *key : keys) {
    if (pdf_dict_get(ctx, obj, key))
      continue;
    pdf_obj *field = pdf_dict_get(ctx, obj, PDF_NAME(Parent));
    for (int depth = 0; field && depth < 32; depth++, field = pdf_dict_get(ctx, field, PDF_NAME(Parent))) {
      pdf_obj *look = pdf_dict_get(ctx, field, key);
      if (!look)
        continue;
      // A direct object belongs to one container: the widget gets its own.
      pdf_dict_put_drop(ctx, obj, key,
                        pdf_is_indirect(ctx, look) ? pdf_keep_obj(ctx, look) : pdf_deep_copy_obj(ctx, look));
      break;
    }
  }
}

// A widget whose appearance cannot be made keeps what it had.
static void write_widget(fz_context *ctx, pdf_annot *widget)
{
  fz_try(ctx) {
    form_widget_take_field_look(ctx, widget);
    pdf_annot_request_resynthesis(ctx, widget);
    pdf_update_annot(ctx, widget);
  }
  fz_catch(ctx) fz_report_error(ctx);
}

// Writes the appearances the page's widgets are shown with.
static void write_page(fz_context *ctx, pdf_document *pdf, int index)
{
  pdf_page *page = NULL;
  GPtrArray *made_up = g_ptr_array_new();
  fz_var(page);
  fz_try(ctx) {
    page = pdf_load_page(ctx, pdf, index);
    for (pdf_annot *w = pdf_first_widget(ctx, page); w; w = pdf_next_widget(ctx, w))
      if (!is_signature(ctx, pdf_annot_obj(ctx, w)) && shows_made_up(ctx, pdf, w))
        g_ptr_array_add(made_up, w);
    g_ptr_array_foreach(made_up, [](gpointer w, gpointer c) { write_widget((fz_context *)c, (pdf_annot *)w); }, ctx);
  }
  fz_always(ctx) {
    g_ptr_array_free(made_up, TRUE);
    fz_drop_page(ctx, (fz_page *)page);
  }
  fz_catch(ctx) fz_report_error(ctx);
}

// -1 when the page cannot be read.
static int page_widgets_without_appearance(fz_context *ctx, pdf_document *pdf, int index)
{
  int missing = -1;
  fz_var(missing);
  fz_try(ctx) missing = widgets_without_appearance(ctx, pdf, index);
  fz_catch(ctx) fz_report_error(ctx);
  return missing;
}

void form_write_shown_appearances(pdf_document *pdf)
{
  fz_context *ctx = worker_context();
  int pages = 0;
  fz_var(pages);
  fz_try(ctx) {
    if (pdf_dict_get_bool(ctx, acro_form(ctx, pdf), PDF_NAME(NeedAppearances)))
      pages = pdf_count_pages(ctx, pdf);
  }
  fz_catch(ctx) fz_report_error(ctx);
  if (pages <= 0)
    return;

  for (int i = 0; i < pages; i++)
    if (page_widgets_without_appearance(ctx, pdf, i) >= 0)
      write_page(ctx, pdf, i);
  gboolean complete = TRUE;
  fz_var(complete);
  fz_try(ctx) {
    for (int i = 0; i < pages && complete; i++)
      complete = widgets_without_appearance(ctx, pdf, i) <= 0;
    if (complete)
      pdf_dict_del(ctx, acro_form(ctx, pdf), PDF_NAME(NeedAppearances));
  }
  fz_catch(ctx) fz_report_error(ctx);
}
