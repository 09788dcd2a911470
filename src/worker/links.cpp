/*
 * Builds the link lists and resolves the destinations that the worker hands to the UI.
 * worker_page_links pairs each library link with the page's Link annotation at the same rectangle
 * to learn its action type and file, then appends unpaired annotations. Internal targets go
 * through the document's LinkMemo, so a repeated URI is resolved once. worker_resolve_dest turns a
 * destination text into a RESULT_DEST_RESOLVED result. The remaining functions free LinkInfo and
 * outline records.
 */
#include "worker/links.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <math.h>
#include <string.h>

#include "worker/link_memo.h"
#include "worker/link_readers.h"
#include "worker/open_guards.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

void link_info_clear(LinkInfo *link)
{
  if (!link)
    return;
  // The strings are set to NULL, so clearing twice does nothing more; the record itself is kept.
  g_clear_pointer(&link->uri, g_free);
  g_clear_pointer(&link->action_name, g_free);
  g_clear_pointer(&link->file, g_free);
  g_clear_pointer(&link->named_dest, g_free);
}

void outline_free_entries(OutlineEntry *entry)
{
  if (!entry)
    return;
  // Children are freed depth-first before their entry.
  for (int i = 0; i < entry->child_count; i++)
    outline_free_entries(entry->children[i]);
  g_free(entry->children);
  g_free(entry->title);
  g_free(entry->uri);
  g_free(entry);
}

void outline_free_tree(OutlineEntry **entries, int count)
{
  if (!entries)
    return;
  for (int i = 0; i < count; i++)
    outline_free_entries(entries[i]);
  g_free(entries);
}

/* ---- link annotations as written in the file ---- */

ActionKind link_action_kind(const char *type_name)
{
  // A non-empty name not listed here, such as "JavaScript", gives ACTION_OTHER.
  static const struct {
    const char *name;
    ActionKind kind;
  } kinds[] = {
    { "GoTo", ACTION_GOTO },
    { "GoToR", ACTION_GOTO_REMOTE },
    { "Launch", ACTION_LAUNCH },
    { "URI", ACTION_URI },
    { "Named", ACTION_NAMED },
    { "GoToE", ACTION_GOTO_EMBEDDED },
    { "ResetForm", ACTION_RESET_FORM },
    { "SubmitForm", ACTION_SUBMIT_FORM },
  };
  if (!type_name || !*type_name)
    return ACTION_NONE;
  for (const auto &k : kinds)
    if (strcmp(type_name, k.name) == 0)
      return k.kind;
  return ACTION_OTHER;
}

static char *non_empty_text(fz_context *ctx, pdf_obj *obj)
{
  if (!pdf_is_string(ctx, obj))
    return NULL;
  const char *text = pdf_to_text_string(ctx, obj);
  return *text ? g_strdup(text) : NULL;
}

char *link_dict_string(pdf_obj *obj)
{
  fz_context *ctx = worker_context();
  if (pdf_is_string(ctx, obj))
    return non_empty_text(ctx, obj);
  if (!pdf_is_dict(ctx, obj))
    return NULL;
  // The keys are tried in this order, so UF wins over F and the platform entries.
  static const char *const keys[] = { "UF", "F", "Unix", "DOS", "Mac" };
  for (const char *key : keys) {
    char *text = non_empty_text(ctx, pdf_dict_gets(ctx, obj, key));
    if (text)
      return text;
  }
  return NULL;
}

// One link annotation of a page with what its action says.
typedef struct {
  fz_rect rect;            // page points
  int kind;                // ActionKind
  char *type_name;
  char *file;
  int new_window;
  gboolean matched;        // already paired with one of the library's links
} RawLink;

static void raw_links_free(RawLink *raw, int count)
{
  for (int i = 0; raw && i < count; i++) {
    g_free(raw[i].type_name);
    g_free(raw[i].file);
  }
  g_free(raw);
}

// Fills `rec` from one element of a page's Annots; FALSE when it is not a link.
static gboolean read_raw_link(fz_context *ctx, pdf_obj *annot, fz_matrix page_ctm, RawLink *rec)
{
  if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link)))
    return FALSE;
  pdf_obj *rect = pdf_dict_get(ctx, annot, PDF_NAME(Rect));
  if (!rect)
    return FALSE;
  rec->rect = fz_transform_rect(pdf_to_rect(ctx, rect), page_ctm);
  // A Dest entry makes the link a GoTo named "Dest", since there is no action dictionary.
  if (pdf_dict_get(ctx, annot, PDF_NAME(Dest))) {
    rec->kind = ACTION_GOTO;
    rec->type_name = g_strdup("Dest");
    return TRUE;
  }
  pdf_obj *action = pdf_dict_get(ctx, annot, PDF_NAME(A));
  if (!action)
    action = pdf_dict_geta(ctx, pdf_dict_get(ctx, annot, PDF_NAME(AA)), PDF_NAME(U), PDF_NAME(D));
  // With neither A nor AA, kind and type name stay as the zeroed record left them.
  const char *type = pdf_to_name(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)));
  if (*type) {
    rec->kind = link_action_kind(type);
    rec->type_name = g_strdup(type);
  }
  if (rec->kind == ACTION_GOTO_REMOTE || rec->kind == ACTION_LAUNCH) {
    rec->file = link_dict_string(pdf_dict_get(ctx, action, PDF_NAME(F)));
    if (!rec->file && rec->kind == ACTION_LAUNCH)
      rec->file = link_dict_string(pdf_dict_get(ctx, pdf_dict_gets(ctx, action, "Win"), PDF_NAME(F)));
  }
  rec->new_window = pdf_dict_get_bool(ctx, action, PDF_NAME(NewWindow));
  return TRUE;
}

// Reads element `i` of `annots` into `rec`; a broken element is reported and
// leaves `rec` empty.
static gboolean read_raw_link_at(fz_context *ctx, pdf_obj *annots, int i, fz_matrix page_ctm, RawLink *rec)
{
  gboolean read = FALSE;
  fz_var(read);
  fz_try(ctx) read = read_raw_link(ctx, pdf_array_get(ctx, annots, i), page_ctm, rec);
  fz_catch(ctx) {
    // Strings set before the failure are freed and the record is zeroed, so the slot takes the
    // next element.
    g_clear_pointer(&rec->type_name, g_free);
    g_clear_pointer(&rec->file, g_free);
    memset(rec, 0, sizeof *rec);
    fz_report_error(ctx);
  }
  return read;
}

// The link annotations of a PDF page, in the order of its Annots array. A
// broken element is reported and skipped.
static RawLink *page_links_from_annots(fz_page *page, int *out_count)
{
  fz_context *ctx = worker_context();
  *out_count = 0;
  pdf_page *pdf = pdf_page_from_fz_page(ctx, page);
  if (!pdf)
    return NULL;
  pdf_obj *annots = NULL;
  int n = 0;
  fz_matrix ctm = fz_identity;
  fz_var(annots);
  fz_var(n);
  fz_try(ctx) {
    // Annots and the transform are read once for all elements; a failure here means no raw links.
    annots = pdf_dict_get(ctx, pdf->obj, PDF_NAME(Annots));
    n = pdf_array_len(ctx, annots);
    if (n > 0)
      pdf_page_transform(ctx, pdf, NULL, &ctm);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    n = 0;
  }
  if (n <= 0)
    return NULL;

  RawLink *records = g_new0(RawLink, n);
  int count = 0;
  // Records are packed: a non-link or broken element leaves its slot to the next, so count may end
  // below n.
  for (int i = 0; i < n; i++)
    if (read_raw_link_at(ctx, annots, i, ctm, &records[count]))
      count++;
  if (count == 0) {
    g_free(records);
    return NULL;
  }
  *out_count = count;
  return records;
}

static gboolean same_rect(fz_rect a, fz_rect b)
{
  // Edges within 0.01 point match, absorbing rounding between the library's rectangle and this
  // transform.
  return fabsf(a.x0 - b.x0) < 0.01f && fabsf(a.y0 - b.y0) < 0.01f && fabsf(a.x1 - b.x1) < 0.01f &&
         fabsf(a.y1 - b.y1) < 0.01f;
}

// The first unmatched record at the link's place, scanning on from the one
// after the last match, so links with the same rectangle pair up in order.
static RawLink *match_raw_link(RawLink *raw, int count, fz_rect rect, int *last)
{
  for (int k = 0; k < count; k++) {
    // The scan wraps from *last+1: with count 4 and *last 2 it tries 3, 0, 1, 2, so two links on
    // one rectangle pair with two annotations in turn.
    int i = (*last + 1 + k) % count;
    if (!raw[i].matched && same_rect(raw[i].rect, rect)) {
      raw[i].matched = TRUE;
      *last = i;
      return &raw[i];
    }
  }
  return NULL;
}

int worker_location_page(fz_document *doc, fz_location loc)
{
  fz_context *ctx = worker_context();
  int page = -1;
  fz_var(page);
  fz_try(ctx) page = fz_page_number_from_location(ctx, doc, loc);
  fz_catch(ctx) {
    fz_report_error(ctx);
    page = -1;
  }
  return page;
}

fz_link_dest worker_resolve_link(fz_document *doc, const char *uri)
{
  fz_context *ctx = worker_context();
  fz_link_dest dest = fz_make_link_dest_none();
  // A name is looked up in the document's name tree, which is not searched
  // when it could make the lookup endless; page numbers need no lookup.
  if (!uri || (!g_str_has_prefix(uri, "#page=") && worker_dests_unsafe(doc)))
    return dest;
  fz_var(dest);
  fz_try(ctx) dest = fz_resolve_link_dest(ctx, doc, uri);
  fz_catch(ctx) {
    fz_report_error(ctx);
    dest = fz_make_link_dest_none();
  }
  return dest;
}

void worker_link_target(fz_document *doc, LinkMemo *memo, const char *uri, int32_t *page, double *y)
{
  int32_t index = -1;
  double top = 0;
  // On a miss the link is resolved and remembered, including -1 for a dead end, so a dead end is
  // not looked up again.
  if (!link_memo_find(memo, uri, &index, &top)) {
    fz_link_dest dest = worker_resolve_link(doc, uri);
    if (dest.loc.page >= 0)
      index = worker_location_page(doc, dest.loc);
    // NaN means the destination gives no y, which becomes 0.
    if (index >= 0)
      top = isnan(dest.y) ? 0 : dest.y;
    link_memo_remember(memo, uri, index, top);
  }
  if (index < 0)
    return;
  *page = index;
  *y = top;
}

static void copy_raw_link(LinkInfo *info, const RawLink *raw)
{
  info->action = raw->kind;
  info->action_name = g_strdup(raw->type_name);
  info->file = g_strdup(raw->file);
  info->new_window = raw->new_window;
}

// Whether the memo knows where `uri` leads.
static gboolean link_target_known(LinkMemo *memo, const char *uri)
{
  int32_t page;
  double y;
  return link_memo_find(memo, uri, &page, &y);
}

LinkInfo *worker_page_links(fz_document *doc, fz_page *page, int *out_count, GPtrArray *deferred)
{
  fz_context *ctx = worker_context();
  *out_count = 0;
  fz_link *links = NULL;
  fz_var(links);
  fz_try(ctx) links = fz_load_links(ctx, page);
  fz_catch(ctx) {
    fz_report_error(ctx);
    return NULL;
  }

  int raw_count = 0;
  RawLink *raw = page_links_from_annots(page, &raw_count);
  int library_count = 0;
  // Room for every library link plus every raw record; skipped links leave part unused.
  for (fz_link *l = links; l; l = l->next)
    library_count++;
  if (library_count + raw_count == 0)
    return NULL;

  LinkMemo *memo = link_memo_of(doc);
  LinkInfo *out = g_new0(LinkInfo, library_count + raw_count);
  int count = 0, last_match = -1;
  for (fz_link *l = links; l; l = l->next) {
    // A link with no URI is skipped before matching, so its annotation stays unmatched and is
    // added by the second loop.
    if (!l->uri || !*l->uri)
      continue;
    LinkInfo *info = &out[count++];
    info->rect[0] = l->rect.x0;
    info->rect[1] = l->rect.y0;
    info->rect[2] = l->rect.x1;
    info->rect[3] = l->rect.y1;
    info->target_page = -1;
    const RawLink *match = match_raw_link(raw, raw_count, l->rect, &last_match);
    if (match) {
      copy_raw_link(info, match);
      // A GoToR link takes its URI's fragment, e.g. "#page=3" from "file.pdf#page=3"; a bare "#"
      // gives none.
      const char *hash = strchr(l->uri, '#');
      if (match->kind == ACTION_GOTO_REMOTE && hash && hash[1])
        info->named_dest = g_strdup(hash);
    }
    if (fz_is_external_link(ctx, l->uri)) {
      info->is_external = 1;
      info->uri = g_strdup(l->uri);
    } else if (deferred && memo && !g_str_has_prefix(l->uri, "#page=") && !link_target_known(memo, l->uri)) {
      info->uri = g_strdup(l->uri);
      g_ptr_array_add(deferred, g_strdup(l->uri));
    } else {
      worker_link_target(doc, memo, l->uri, &info->target_page, &info->target_y);
    }
  }
  fz_drop_link(ctx, links);

  // Link annotations the library has no link for (forms, scripts, launches
  // without a usable file) still reach the UI with their action.
  for (int i = 0; i < raw_count; i++) {
    // An unpaired record with no action gives the UI nothing to act on.
    if (raw[i].matched || raw[i].kind == ACTION_NONE)
      continue;
    LinkInfo *info = &out[count++];
    info->rect[0] = raw[i].rect.x0;
    info->rect[1] = raw[i].rect.y0;
    info->rect[2] = raw[i].rect.x1;
    info->rect[3] = raw[i].rect.y1;
    info->target_page = -1;
    copy_raw_link(info, &raw[i]);
  }
  raw_links_free(raw, raw_count);

  if (count == 0) {
    g_free(out);
    return NULL;
  }
  *out_count = count;
  return out;
}

/* ---- destinations ---- */

// The library reads a text without "#" as a page number, so a bare name is
// turned into a named-destination fragment; other texts keep their form.
static char *destination_uri(const char *text)
{
  // "intro" becomes "#nameddest=intro", "nameddest=intro" becomes "#nameddest=intro", and
  // "doc.pdf#page=3" stays.
  if (strchr(text, '#'))
    return g_strdup(text);
  if (strstr(text, "nameddest="))
    return g_strconcat("#", text, NULL);
  char *escaped = g_uri_escape_string(text, NULL, FALSE);
  char *uri = g_strconcat("#nameddest=", escaped, NULL);
  g_free(escaped);
  return uri;
}

// Explicit page destinations ("#page=3&zoom=...") give y in the PDF's own
// bottom-up space; named ones come back already in page points.
static double page_y_from_pdf_y(fz_document *doc, int page_index, double y)
{
  fz_context *ctx = worker_context();
  fz_page *page = NULL;
  double out = 0;
  fz_var(page);
  fz_var(out);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, page_index);
    // Non-PDF pages flip y against the height: 700 on a 792-point page gives 92.
    pdf_page *pdf = pdf_page_from_fz_page(ctx, page);
    if (pdf) {
      fz_matrix ctm;
      pdf_page_transform(ctx, pdf, NULL, &ctm);
      out = fz_transform_point_xy(0, (float)y, ctm).y;
    } else {
      fz_rect bounds = fz_bound_page(ctx, page);
      out = (bounds.y1 - bounds.y0) - y;
    }
  }
  fz_always(ctx) fz_drop_page(ctx, page);
  fz_catch(ctx) {
    fz_report_error(ctx);
    out = 0;
  }
  // A negative result, such as a y above the page's top, becomes 0.
  return out < 0 ? 0 : out;
}

void worker_resolve_named_dest(fz_document *doc, const char *text, int page_count,
                               WorkerResult *result)
{
  result->dest_page = -1;
  if (!doc || !text || !*text)
    return;
  const char *hash = strchr(text, '#');
  // Only a fragment with "page=" and no "nameddest=" anywhere counts as an explicit page whose y
  // needs converting.
  gboolean explicit_page = hash && strstr(hash, "page=") && !strstr(text, "nameddest=");

  char *uri = destination_uri(text);
  fz_link_dest dest = worker_resolve_link(doc, uri);
  g_free(uri);

  int page = dest.loc.page >= 0 ? worker_location_page(doc, dest.loc) : -1;
  // A page outside the count leaves dest_page -1.
  if (page < 0 || page >= page_count)
    return;
  double y = isnan(dest.y) ? 0 : dest.y;
  double zoom = 0;
  // The library gives zoom in percent, so 150 becomes 1.5; 100, 0, negative values and NaN leave
  // zoom 0.
  if (dest.type == FZ_LINK_DEST_XYZ && !isnan(dest.zoom) && dest.zoom != 100 && dest.zoom > 0)
    zoom = dest.zoom / 100;
  // A y of 0 stays 0 rather than being converted.
  if (explicit_page && y != 0)
    y = page_y_from_pdf_y(doc, page, y);

  result->dest_page = page;
  result->dest_y = y;
  result->dest_zoom = zoom;
}

void worker_resolve_dest(int doc_id, const char *destination)
{
  fz_context *ctx = worker_context();
  WorkerResult *result = worker_result_new(RESULT_DEST_RESOLVED, doc_id);
  result->dest_page = -1;
  fz_document *doc = worker_find_document(doc_id);
  if (doc) {
    int page_count = 0;
    fz_var(page_count);
    // A failed count gives 0, so every destination falls out of range.
    fz_try(ctx) page_count = fz_count_pages(ctx, doc);
    fz_catch(ctx) {
      fz_report_error(ctx);
      page_count = 0;
    }
    worker_resolve_named_dest(doc, destination, page_count, result);
  }
  // The result is posted even when the document is not found, with dest_page -1.
  post_result(result);
}
