#include "worker/page_pieces.h"

#include <glib/gi18n.h>
#include <math.h>
#include <mupdf/pdf.h>

#include "worker/annot/annot_readers.h"
#include "worker/forms/widget_extract.h"
#include "worker/link_readers.h"
#include "worker/worker_internal.h"

// A page of more annotations than this is read in pieces; a piece reads at
// most PIECE_ITEMS widgets or annotations, PIECE_CHUNK at a time between
// looks at the clock.
enum { CROWDED_ANNOTS = 2000, PIECE_ITEMS = 2000, PIECE_CHUNK = 250 };

typedef enum { PIECE_PARSE, PIECE_LOAD, PIECE_LINKS, PIECE_WIDGETS, PIECE_ANNOTS, PIECE_DONE } Piece;

struct PagePieces {
  fz_document *doc;
  int index, page_count, forms, editing;
  Piece next;
  int parsed;              // annotations parsed ahead of the load
  fz_page *page;           // kept from the load to the last piece
  double width, height;
  char *error;
  LinkInfo *links;
  int link_count;
  GArray *widgets;         // of WidgetInfo
  int widgets_done;
  AnnotReading *annots;
};

gboolean page_pieces_needed(fz_document *doc, int index)
{
  fz_context *ctx = worker_context();
  pdf_document *pdf = pdf_specifics(ctx, doc);
  gboolean crowded = FALSE;
  if (!pdf)
    return FALSE;
  fz_try(ctx) {
    pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, pdf, index), PDF_NAME(Annots));
    crowded = pdf_array_len(ctx, annots) > CROWDED_ANNOTS;
  }
  fz_catch(ctx) fz_report_error(ctx);
  return crowded;
}

PagePieces *page_pieces_new(fz_document *doc, int index, int page_count, int forms, int editing)
{
  PagePieces *p = g_new0(PagePieces, 1);
  p->doc = doc;
  p->index = index;
  p->page_count = page_count;
  p->forms = forms;
  p->editing = editing;
  p->width = p->height = NAN;
  p->widgets = g_array_new(FALSE, TRUE, sizeof(WidgetInfo));
  p->annots = annot_reading_new(index);
  return p;
}

int page_pieces_page(const PagePieces *p)
{
  return p->index;
}

gboolean page_annots_parse_step(fz_document *doc, int index, int *next, gint64 until)
{
  fz_context *ctx = worker_context();
  pdf_document *pdf = pdf_specifics(ctx, doc);
  gboolean done = TRUE;
  if (!pdf)
    return TRUE;
  fz_var(done);
  fz_try(ctx) {
    pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, pdf, index), PDF_NAME(Annots));
    int n = pdf_array_len(ctx, annots);
    done = FALSE;
    while (*next < n) {
      pdf_obj *annot = pdf_array_get(ctx, annots, (*next)++);
      // What the load reads of each: the annotation, its appearance, the
      // popup it opens and the field a widget belongs to.
      pdf_obj *ap = pdf_dict_getp(ctx, annot, "AP/N");
      if (pdf_is_dict(ctx, ap) && !pdf_is_stream(ctx, ap))
        ap = pdf_dict_get(ctx, ap, pdf_dict_get(ctx, annot, PDF_NAME(AS)));
      pdf_resolve_indirect(ctx, ap);
      pdf_resolve_indirect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Popup)));
      pdf_resolve_indirect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Parent)));
      if (*next % PIECE_CHUNK == 0 && g_get_monotonic_time() >= until)
        break;
    }
    done = *next >= n;
  }
  fz_catch(ctx) {
    // What could not be parsed ahead is the load's to report.
    fz_report_error(ctx);
    done = TRUE;
  }
  return done;
}

static void load(PagePieces *p)
{
  fz_context *ctx = worker_context();
  worker_take_refused_allocation();
  fz_try(ctx) {
    p->page = fz_load_page(ctx, p->doc, p->index);
    fz_rect bounds = fz_bound_page(ctx, p->page);
    p->width = (double)bounds.x1 - bounds.x0;
    p->height = (double)bounds.y1 - bounds.y0;
  }
  fz_catch(ctx) {
    p->error = g_strdup_printf(_("Unable to load this page: %s"), fz_caught_message(ctx));
    fz_report_error(ctx);
  }
}

// Up to PIECE_ITEMS widgets or annotations, as long as time is left; TRUE
// once the last was read.
static gboolean read_items(PagePieces *p, Piece piece, gint64 until)
{
  for (int n = 0; n < PIECE_ITEMS; n += PIECE_CHUNK) {
    gboolean end = piece == PIECE_WIDGETS ? worker_extract_widgets_step(p->doc, p->page, p->index, p->page_count,
                                                                        p->widgets, &p->widgets_done, PIECE_CHUNK)
                                          : annot_reading_step(p->annots, p->page, PIECE_CHUNK);
    if (end)
      return TRUE;
    if (g_get_monotonic_time() >= until)
      break;
  }
  return FALSE;
}

gboolean page_pieces_step(PagePieces *p)
{
  gint64 until = g_get_monotonic_time() + WORKER_STEP_US;
  switch (p->next) {
  case PIECE_PARSE:
    if (page_annots_parse_step(p->doc, p->index, &p->parsed, until))
      p->next = PIECE_LOAD;
    break;
  case PIECE_LOAD:
    load(p);
    p->next = p->page ? PIECE_LINKS : PIECE_DONE;
    break;
  case PIECE_LINKS:
    p->links = worker_page_links(p->doc, p->page, &p->link_count);
    p->next = PIECE_WIDGETS;
    break;
  case PIECE_WIDGETS:
    if (!p->forms || read_items(p, PIECE_WIDGETS, until))
      p->next = PIECE_ANNOTS;
    break;
  case PIECE_ANNOTS:
    if (!p->editing || read_items(p, PIECE_ANNOTS, until))
      p->next = PIECE_DONE;
    break;
  case PIECE_DONE:
    break;
  }
  // An allocation refused on the way (an archive entry claiming a
  // gigabyte) is the reason, whatever the library made of it.
  char *refused = worker_page_failure_message(NULL);
  if (refused) {
    g_free(p->error);
    p->error = refused;
  }
  return p->next == PIECE_DONE;
}

void page_pieces_finish(PagePieces *p, WorkerResult *result, int slot)
{
  result->page_widths[slot] = p->width;
  result->page_heights[slot] = p->height;
  g_free(result->page_errors[slot]);
  result->page_errors[slot] = g_steal_pointer(&p->error);
  result->links[slot] = g_steal_pointer(&p->links);
  result->link_counts[slot] = p->link_count;
  result->widget_counts[slot] = (int)p->widgets->len;
  result->widgets[slot] = (WidgetInfo *)g_array_free(g_steal_pointer(&p->widgets), result->widget_counts[slot] == 0);
  annot_reading_take(g_steal_pointer(&p->annots), &result->strokes[slot], &result->stroke_counts[slot],
                     &result->markups[slot], &result->markup_counts[slot], &result->notes[slot],
                     &result->note_counts[slot]);
  page_pieces_free(p);
}

void page_pieces_free(PagePieces *p)
{
  if (!p)
    return;
  fz_drop_page(worker_context(), p->page);
  g_free(p->error);
  for (int i = 0; p->links && i < p->link_count; i++)
    link_info_clear(&p->links[i]);
  g_free(p->links);
  if (p->widgets) {
    for (guint i = 0; i < p->widgets->len; i++)
      widget_info_clear(&g_array_index(p->widgets, WidgetInfo, i));
    g_array_free(p->widgets, TRUE);
  }
  annot_reading_free(p->annots);
  g_free(p);
}
