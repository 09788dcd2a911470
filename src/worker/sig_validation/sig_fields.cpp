/*
 * Reads a PDF's signature fields through the library's object API and the raw file bytes. It finds
 * signed or document-timestamp fields in the AcroForm field tree, locates a signature's widget on
 * a page, measures how far a signature's byte ranges reach, and extracts what a document timestamp
 * covers. Every walk and page search is bounded by node, depth and page budgets that the caller
 * threads through repeated calls. Collected field objects are kept references, which the caller
 * must release with sig_drop_objects. Library errors are reported and then turned into empty, zero
 * or false results.
 */
#include "worker/sig_validation/sig_fields.h"

#include <algorithm>
#include <string>

// Bounds of the field-tree walks: 17 levels (0 to 16), 8192 nodes; 8 byte ranges.
enum {
  MAX_FIELD_VISITS = 8192,
  MAX_FIELD_DEPTH = 17,
  MAX_RANGES = 8,
};

// How far before the covered end revision ends are looked for.
enum { COVERED_TAIL = 64 * 1024 };

/* ---- the field tree ---- */

typedef struct {
  pdf_document *doc;
  FieldCollect what;
  // A pointer, so one node count can be shared by several collection calls of a run and each call
  // continues the budget.
  int *visits;
  std::set<int> *visited;      // NULL: shared Kids are not deduplicated
  std::vector<pdf_obj *> *found;
  size_t limit;
} FieldWalk;

// FT is looked up with inheritance, so a kid widget without its own FT counts when an ancestor
// says Sig.
static bool is_sig_field(fz_context *ctx, pdf_obj *field)
{
  return pdf_name_eq(ctx, pdf_dict_get_inheritable(ctx, field, PDF_NAME(FT)), PDF_NAME(Sig));
}

static bool value_is_doc_timestamp(fz_context *ctx, pdf_obj *field)
{
  pdf_obj *v = pdf_dict_get_inheritable(ctx, field, PDF_NAME(V));
  return pdf_is_dict(ctx, v) && sig_name_is(ctx, pdf_dict_get(ctx, v, PDF_NAME(Type)), "DocTimeStamp");
}

// Depth first in array order; may throw (the caller holds the guard). The
// frames hold no C++ objects, so a throw skips nothing.
static void walk_node(fz_context *ctx, pdf_obj *node, int depth, FieldWalk *w)
{
  // The visit is counted before the node's type is checked, so array entries that are not
  // dictionaries also use up the 8192-node budget.
  if (depth >= MAX_FIELD_DEPTH || w->found->size() >= w->limit || *w->visits >= MAX_FIELD_VISITS)
    return;
  (*w->visits)++;
  if (!pdf_is_dict(ctx, node))
    return;
  // Only indirect objects have a number; direct dictionaries (num 0) are never deduplicated, even
  // when `visited` is given.
  int num = pdf_is_indirect(ctx, node) ? pdf_to_num(ctx, node) : 0;
  if (w->visited && num > 0 && !w->visited->insert(num).second)
    return;
  // A matching field is collected and its Kids are not descended into, so a signed parent hides
  // any signed fields below it.
  if (is_sig_field(ctx, node)) {
    if (w->what == COLLECT_DOC_TIMESTAMPS && value_is_doc_timestamp(ctx, node)) {
      // Each collected object holds a reference that sig_drop_objects must release.
      w->found->push_back(pdf_keep_obj(ctx, node));
      return;
    }
    if (w->what == COLLECT_SIGNED && pdf_signature_is_signed(ctx, w->doc, node)) {
      w->found->push_back(pdf_keep_obj(ctx, node));
      return;
    }
  }
  // A node with no Kids array gives a length of 0 and ends this branch.
  pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  int n = pdf_array_len(ctx, kids);
  for (int i = 0; i < n && *w->visits < MAX_FIELD_VISITS; i++)
    walk_node(ctx, pdf_array_get(ctx, kids, i), depth + 1, w);
}

static pdf_obj *form_fields(fz_context *ctx, pdf_document *doc)
{
  return pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm), PDF_NAME(Fields), NULL);
}

// Fields are walked in AcroForm /Fields order from depth 0; the walk stops adding once `found`
// reaches `limit`.
void sig_collect_fields(fz_context *ctx, pdf_document *doc, FieldCollect what, size_t limit, int *visits,
                        std::set<int> *visited, std::vector<pdf_obj *> *found)
{
  FieldWalk walk = { doc, what, visits, visited, found, limit };
  FieldWalk *w = &walk;
  fz_try(ctx) {
    pdf_obj *fields = form_fields(ctx, doc);
    int n = pdf_array_len(ctx, fields);
    for (int i = 0; i < n; i++)
      walk_node(ctx, pdf_array_get(ctx, fields, i), 0, w);
  }
  // On an error, the references already pushed stay in `found` for the caller to drop.
  fz_catch(ctx)
    fz_report_error(ctx);
}

// Drops each reference and empties the vector, so calling it twice is harmless.
void sig_drop_objects(fz_context *ctx, std::vector<pdf_obj *> &objects)
{
  for (pdf_obj *o : objects)
    pdf_drop_obj(ctx, o);
  objects.clear();
}

// Nodes whose type is Sig and whose value is a dictionary.
static bool walk_has_signed(fz_context *ctx, pdf_obj *node, int depth, int *visits, std::set<int> *visited)
{
  // Unlike the collecting walk, this walk always deduplicates and only asks whether V is a
  // dictionary, not whether the library considers the field signed.
  if (depth >= MAX_FIELD_DEPTH || *visits >= MAX_FIELD_VISITS)
    return false;
  (*visits)++;
  if (!pdf_is_dict(ctx, node))
    return false;
  int num = pdf_is_indirect(ctx, node) ? pdf_to_num(ctx, node) : 0;
  if (num > 0 && !visited->insert(num).second)
    return false;
  if (is_sig_field(ctx, node) && pdf_is_dict(ctx, pdf_dict_get_inheritable(ctx, node, PDF_NAME(V))))
    return true;
  pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  int n = pdf_array_len(ctx, kids);
  for (int i = 0; i < n; i++)
    if (walk_has_signed(ctx, pdf_array_get(ctx, kids, i), depth + 1, visits, visited))
      return true;
  return false;
}

// Returns 1 at the first match and 0 on null arguments, on an empty form, or when the library
// throws.
int doc_has_signed_signature(fz_context *ctx, pdf_document *doc)
{
  if (!ctx || !doc)
    return 0;
  std::set<int> visited;
  int visits = 0, found = 0;
  fz_var(found);
  fz_try(ctx) {
    pdf_obj *fields = form_fields(ctx, doc);
    int n = pdf_array_len(ctx, fields);
    for (int i = 0; i < n && !found; i++)
      found = walk_has_signed(ctx, pdf_array_get(ctx, fields, i), 0, &visits, &visited);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    found = 0;
  }
  return found;
}

/* ---- pieces of one signature ---- */

int64_t sig_signed_end(fz_context *ctx, pdf_document *doc, pdf_obj *field)
{
  int64_t end = 0;
  fz_var(end);
  fz_try(ctx) {
    // The first call with NULL only counts the ranges; the array is filled only when there are 1
    // to 8 of them.
    int n = pdf_signature_byte_range(ctx, doc, field, NULL);
    if (n >= 1 && n <= MAX_RANGES) {
      fz_range ranges[MAX_RANGES];
      pdf_signature_byte_range(ctx, doc, field, ranges);
      // Ranges with a negative offset, or whose end would overflow int64, are skipped. Example:
      // ranges [0,100] and [300,50] give an end of 350.
      for (int i = 0; i < n; i++)
        if (ranges[i].offset >= 0 && ranges[i].length <= (uint64_t)(INT64_MAX - ranges[i].offset))
          end = std::max(end, ranges[i].offset + (int64_t)ranges[i].length);
    }
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    end = 0;
  }
  return end;
}

// The sections that the revision ends in the bytes ("startxref", a number
// and "%%EOF": a revision's last lines) name, in file order.
static std::vector<int64_t> revision_ends(const Bytes &bytes)
{
  // Example: "startxref\n1234\n%%EOF" yields 1234. A marker whose number or "%%EOF" is malformed
  // is skipped.
  static const char marker[] = "startxref";
  const size_t marker_length = sizeof marker - 1;
  std::vector<int64_t> named;
  auto at = bytes.begin();
  while ((at = std::search(at, bytes.end(), marker, marker + marker_length)) != bytes.end()) {
    auto p = at + marker_length;
    while (p != bytes.end() && sig_is_pdf_space(*p))
      p++;
    int64_t offset = 0;
    auto digits = p;
    // Stopping at 18 digits keeps `offset` below INT64_MAX. A 19th digit then fails the `number`
    // test, so the whole value is rejected.
    while (p != bytes.end() && *p >= '0' && *p <= '9' && p - digits < 18)
      offset = offset * 10 + (*p++ - '0');
    bool number = p != digits && (p == bytes.end() || *p < '0' || *p > '9');
    while (p != bytes.end() && sig_is_pdf_space(*p))
      p++;
    if (number && bytes.end() - p >= 5 && std::equal(p, p + 5, "%%EOF"))
      named.push_back(offset);
    // The search resumes just past the marker, so each "startxref" is examined exactly once.
    at += marker_length;
  }
  return named;
}

// A cross-reference section starts at the offset: a table ("xref") or the
// header of the object holding a stream ("12 0 obj").
static bool starts_xref_section(fz_context *ctx, pdf_document *doc, int64_t offset)
{
  // Only the first 32 bytes are read, which is enough for leading white space plus "xref" or an "N
  // G obj" header.
  Bytes head = sig_read_file_range(ctx, doc, offset, 32);
  auto p = head.begin();
  while (p != head.end() && sig_is_pdf_space(*p))
    p++;
  if (head.end() - p >= 4 && std::equal(p, p + 4, "xref"))
    return true;
  // Two runs of digits, each followed by white space (the object and generation numbers), must
  // come before "obj".
  for (int number = 0; number < 2; number++) {
    auto digits = p;
    while (p != head.end() && *p >= '0' && *p <= '9')
      p++;
    if (p == digits || p == head.end() || !sig_is_pdf_space(*p))
      return false;
    while (p != head.end() && sig_is_pdf_space(*p))
      p++;
  }
  return head.end() - p >= 3 && std::equal(p, p + 3, "obj");
}

// Returns false only when a revision end can be shown to lie beyond covered_end.
bool sig_covers_own_revision(fz_context *ctx, pdf_document *doc, pdf_obj *field, int64_t covered_end)
{
  int num = 0;
  bool repaired = true;
  fz_var(num);
  fz_var(repaired);
  fz_try(ctx) {
    pdf_obj *v = pdf_dict_get_inheritable(ctx, field, PDF_NAME(V));
    // The number of the signature dictionary is used when V is indirect; otherwise the number of
    // the field object is used.
    num = pdf_to_num(ctx, pdf_is_indirect(ctx, v) ? v : field);
    repaired = pdf_was_repaired(ctx, doc);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    return true;
  }
  // Example: with the dictionary at offset 1000 and covered_end 5200, the search continues; with
  // the dictionary at 6000, it stops here with true.
  int64_t defined_at = num > 0 && !repaired ? sig_object_offset(ctx, doc, num) : -1;
  if (defined_at < 0 || defined_at >= covered_end)
    return true;

  // The revision holding the dictionary ends with the first cross-reference
  // section after it: one that the sections read point to, or one that a
  // revision end in the covered bytes names, since a later section that is
  // complete in itself need not point back to the earlier ones.
  int64_t next = INT64_MAX;
  int64_t bias = 0;
  fz_var(next);
  fz_var(bias);
  fz_try(ctx) {
    // The offsets in the trailers are relative to the bias, so each one is shifted by it before
    // comparing with file positions.
    bias = doc->bias;
    int64_t found = doc->bias + doc->startxref;
    if (found > defined_at)
      next = found;
    // Each read section's Prev and XRefStm is a candidate; `next` ends up as the smallest
    // candidate after the dictionary.
    for (int k = 0; k < doc->num_xref_sections; k++)
      for (pdf_obj *key : { PDF_NAME(Prev), PDF_NAME(XRefStm) }) {
        pdf_obj *ofs = pdf_dict_get(ctx, doc->xref_sections[k].trailer, key);
        found = pdf_is_int(ctx, ofs) ? doc->bias + pdf_to_int64(ctx, ofs) : -1;
        if (found > defined_at && found < next)
          next = found;
      }
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    return true;
  }
  // Only the last 64 KiB of the covered bytes, and never bytes before the dictionary, are scanned
  // for revision ends.
  int64_t tail_start = std::max(defined_at, covered_end - (int64_t)COVERED_TAIL);
  for (int64_t named : revision_ends(sig_read_file_range(ctx, doc, tail_start, covered_end - tail_start))) {
    // The overflow guard gives -1, which the comparison with defined_at then rejects.
    int64_t at = named <= INT64_MAX - bias ? bias + named : -1;
    if (at > defined_at && at < next && starts_xref_section(ctx, doc, at))
      next = at;
  }
  // No cross-reference section follows the dictionary, so the answer cannot be told.
  if (next == INT64_MAX)
    return true;
  // Example: if next is 5000 and the bytes 5000 to 5200 contain "startxref\n5000\n%%EOF", the
  // signature covers its revision; with covered_end 4000 it does not.
  return next < covered_end && !revision_ends(sig_read_file_range(ctx, doc, next, covered_end - next)).empty();
}

// The widget on this page whose object is the field or one of its Kids.
static bool search_page(fz_context *ctx, pdf_document *doc, int number, const int *nums, int num_count,
                        SignatureReport *report)
{
  pdf_page *page = NULL;
  bool found = false;
  fz_var(page);
  fz_var(found);
  fz_try(ctx) {
    page = pdf_load_page(ctx, doc, number);
    for (pdf_annot *w = pdf_first_widget(ctx, page); w && !found; w = pdf_next_widget(ctx, w)) {
      // A widget matches when its object number equals the field's number or one of its first 63
      // Kids' numbers.
      int num = pdf_to_num(ctx, pdf_annot_obj(ctx, w));
      for (int k = 0; num > 0 && k < num_count && !found; k++)
        if (nums[k] == num) {
          fz_rect r = pdf_bound_widget(ctx, w);
          int flags = pdf_annot_flags(ctx, w);
          report->page = number;
          report->rect[0] = r.x0;
          report->rect[1] = r.y0;
          report->rect[2] = r.x1;
          report->rect[3] = r.y1;
          // A widget counts as visible only when it is at least 2 by 2 points and is not flagged
          // hidden or no-view.
          report->visible = r.x1 - r.x0 >= 2 && r.y1 - r.y0 >= 2 &&
                            !(flags & (PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW));
          found = true;
        }
    }
  }
  fz_always(ctx)
    fz_drop_page(ctx, (fz_page *)page);
  fz_catch(ctx) {
    fz_report_error(ctx);
    found = false;
  }
  return found;
}

void sig_locate_widget(fz_context *ctx, pdf_document *doc, pdf_obj *field, SignatureReport *report,
                       int *page_budget)
{
  // These defaults remain when no widget is found or the library throws.
  report->page = -1;
  report->visible = 0;
  // The field's own object and its Kids' are what a widget can be.
  enum { MAX_NUMS = 64 };
  int nums[MAX_NUMS];
  int num_count = 0, page_number = -1, page_total = 0;
  fz_var(page_number);
  fz_var(page_total);
  fz_try(ctx) {
    // The field's own number comes first, then those of its Kids, capped at 64 in all.
    nums[num_count++] = pdf_to_num(ctx, field);
    pdf_obj *kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
    for (int i = 0; i < pdf_array_len(ctx, kids) && num_count < MAX_NUMS; i++)
      nums[num_count++] = pdf_to_num(ctx, pdf_array_get(ctx, kids, i));
    // The page hint comes from the field's /P entry, or else from its first kid's /P.
    pdf_obj *page = pdf_dict_get(ctx, field, PDF_NAME(P));
    if (!page)
      page = pdf_dict_get(ctx, pdf_array_get(ctx, kids, 0), PDF_NAME(P));
    if (page)
      page_number = pdf_lookup_page_number(ctx, doc, page);
    page_total = pdf_count_pages(ctx, doc);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    return;
  }
  // The hinted page is searched even when the budget is exhausted, but it takes one unit from the
  // budget when one remains.
  if (page_number >= 0) {
    if (*page_budget > 0)
      (*page_budget)--;
    if (search_page(ctx, doc, page_number, nums, num_count, report))
      return;
  }
  // The fallback scan goes through pages from 0, stopping at 500 pages or when the shared budget
  // runs out. Because the budget is shared, many unlocated signatures cannot each load hundreds of
  // pages.
  int pages = std::min(page_total, (int)SIG_PAGE_BUDGET);
  for (int i = 0; i < pages && *page_budget > 0; i++) {
    (*page_budget)--;
    if (search_page(ctx, doc, i, nums, num_count, report))
      return;
  }
}

bool sig_doc_timestamp_data(fz_context *ctx, pdf_document *doc, pdf_obj *field, Bytes *token,
                            Bytes *data, int64_t *covered_end)
{
  // The outputs are cleared first, so on a false return they are empty and the covered end is 0.
  token->clear();
  data->clear();
  *covered_end = 0;
  pdf_obj *sigdict = NULL;
  fz_var(sigdict);
  fz_try(ctx)
    sigdict = pdf_dict_get_inheritable(ctx, field, PDF_NAME(V));
  fz_catch(ctx) {
    fz_report_error(ctx);
    return false;
  }
  std::vector<SigByteRange> ranges;
  // The byte ranges must pass every structural check before any bytes are hashed; any reason text
  // ends the call.
  if (!sig_check_byte_ranges(ctx, doc, sigdict, &ranges).empty())
    return false;

  char *contents = NULL;
  size_t length = 0;
  fz_stream *stm = NULL;
  fz_buffer *buf = NULL;
  int64_t end = 0;
  bool ok = false;
  fz_var(length);
  fz_var(end);
  fz_var(ok);
  fz_var(contents);
  fz_var(stm);
  fz_var(buf);
  fz_try(ctx) {
    length = pdf_signature_contents(ctx, doc, field, &contents);
    end = sig_signed_end(ctx, doc, field);
    // Contents must be 1 byte to 1 MiB long, and the ranges must reach past offset 0.
    if (length >= 1 && length <= SIG_MAX_CONTENTS && end > 0) {
      stm = pdf_signature_hash_bytes(ctx, doc, field);
      buf = fz_read_all(ctx, stm, 64 * 1024);
      ok = true;
    }
  }
  fz_always(ctx)
    fz_drop_stream(ctx, stm);
  fz_catch(ctx) {
    fz_report_error(ctx);
    ok = false;
  }
  if (ok) {
    unsigned char *bytes = NULL;
    size_t size = fz_buffer_storage(ctx, buf, &bytes);
    // Assigned only on success; `contents` is owned here and freed with fz_free afterwards.
    token->assign((unsigned char *)contents, (unsigned char *)contents + length);
    data->assign(bytes, bytes + size);
    *covered_end = end;
  }
  // Both releases run on every path: on failure buf and contents may still hold data read before
  // the throw.
  fz_drop_buffer(ctx, buf);
  fz_free(ctx, contents);
  return ok;
}
