/*
 * Finds and judges what changed in a PDF after a signature. It reopens the file's first
 * covered_end bytes as a document of their own and compares that document with the current one. A
 * ChangeAnalysis carries the state between sig_changes_step calls, which move it through opening,
 * the two inventories, an audit of the appended bytes, and runs of object comparisons of bounded
 * size. Objects whose cross-reference entries or contents match are skipped, the others go to
 * sig_classify_change, and the finished report records whether each entry is permitted at the
 * signature's DocMDP level.
 */
#include "worker/sig_validation/sig_changes.h"

#include <string.h>

#include <algorithm>
#include <set>

#include "worker/alloc_guard.h"

// A tail up to this size is read and tested for white space only; a longer tail always counts as a
// change.
enum { MAX_TRAILING_SPACE = 4096 };

// With p 0 (no DocMDP), every kind but CHANGE_NOT_PERMITTED passes. At p 2, an annotation change
// fails, while a form filling passes.
bool sig_change_permitted(int kind, int p)
{
  switch (kind) {
  case CHANGE_PADES:
  case CHANGE_UNUSED:
    return true;
  case CHANGE_SIGNATURE:
  case CHANGE_FORM_FILLING:
    return p == 0 || p == 2 || p == 3;
  case CHANGE_ANNOTATION:
    return p == 0 || p == 3;
  case CHANGE_METADATA:
    return p == 0;
  default:
    return false;
  }
}

// The P of the signature's DocMDP reference: 1 to 3, 2 for anything else,
// 0 without such a reference.
static int docmdp_level(fz_context *ctx, pdf_obj *field)
{
  int level = 0;
  fz_var(level);
  fz_try(ctx) {
    // V is looked up as an inheritable key, so a widget kid reaches its parent field's signature
    // dictionary.
    pdf_obj *refs = pdf_dict_get(ctx, pdf_dict_get_inheritable(ctx, field, PDF_NAME(V)), PDF_NAME(Reference));
    int n = pdf_array_len(ctx, refs);
    for (int i = 0; i < n && level == 0; i++) {
      pdf_obj *ref = pdf_array_get(ctx, refs, i);
      if (!pdf_name_eq(ctx, pdf_dict_get(ctx, ref, PDF_NAME(TransformMethod)), PDF_NAME(DocMDP)))
        continue;
      pdf_obj *p = pdf_dict_get(ctx, pdf_dict_get(ctx, ref, PDF_NAME(TransformParams)), PDF_NAME(P));
      int value = pdf_is_int(ctx, p) ? pdf_to_int(ctx, p) : 0;
      // The first DocMDP reference decides the level. A missing, non-integer or out-of-range P
      // counts as 2; for example, P 5 gives 2.
      level = value >= 1 && value <= 3 ? value : 2;
    }
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    // Any error reads as no DocMDP reference.
    level = 0;
  }
  return level;
}

typedef struct {
  char type;       // 'n' or 'o'; 0 when absent
  int64_t ofs;     // offset, or the containing object stream
  int gen;         // generation, or the index in the object stream
} XrefFacts;

// Object 0, numbers outside the table, and free entries all give type 0.
static XrefFacts xref_facts(fz_context *ctx, pdf_document *doc, int num)
{
  XrefFacts f = { 0, 0, 0 };
  fz_try(ctx) {
    if (num > 0 && num < pdf_xref_len(ctx, doc)) {
      pdf_xref_entry *e = pdf_get_xref_entry(ctx, doc, num);
      if (e && (e->type == 'n' || e->type == 'o')) {
        f.type = e->type;
        f.ofs = e->ofs;
        f.gen = e->gen;
      }
    }
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    f.type = 0;
  }
  return f;
}

static bool entries_equal(fz_context *ctx, pdf_document *r, pdf_document *d, int num, int depth)
{
  XrefFacts a = xref_facts(ctx, r, num), b = xref_facts(ctx, d, num);
  // An entry absent from both documents counts as equal; an entry absent from only one counts as
  // different.
  if (!a.type || !b.type)
    return !a.type && !b.type;
  if (a.type != b.type || a.ofs != b.ofs || a.gen != b.gen)
    return false;
  if (a.type == 'n')
    return true;
  // The same place in the same object stream: that stream must be the same.
  if (depth >= 2 || a.ofs <= 0 || a.ofs > INT32_MAX)
    return false;
  return entries_equal(ctx, r, d, (int)a.ofs, depth + 1);
}

bool sig_xref_entries_equal(fz_context *ctx, pdf_document *signed_rev, pdf_document *current, int num)
{
  return entries_equal(ctx, signed_rev, current, num, 0);
}

int sig_count_pages(fz_context *ctx, pdf_document *doc)
{
  int pages = -1;
  fz_var(pages);
  fz_try(ctx)
    pages = pdf_count_pages(ctx, doc);
  fz_catch(ctx) {
    fz_report_error(ctx);
    pages = -1;
  }
  return pages;
}

// Returns NULL when covered_end is outside the file, the prefix cannot be read in full, the prefix
// does not open, it needed repair, or its pages cannot be counted.
pdf_document *sig_open_signed_revision(fz_context *ctx, pdf_document *doc, int64_t covered_end)
{
  int64_t length = sig_file_length(ctx, doc);
  if (covered_end <= 0 || covered_end > length)
    return NULL;
  fz_buffer *buf = NULL;
  fz_stream *stm = NULL;
  pdf_document *rev = NULL;
  fz_var(buf);
  fz_var(stm);
  fz_var(rev);
  fz_try(ctx) {
    // Straight from the file into the buffer: the prefix may be large.
    buf = fz_new_buffer(ctx, (size_t)covered_end);
    // Reads through the current document's own file stream, starting from byte 0.
    fz_seek(ctx, doc->file, 0, SEEK_SET);
    unsigned char chunk[65536];
    int64_t left = covered_end;
    while (left > 0) {
      size_t n = fz_read(ctx, doc->file, chunk, (size_t)std::min(left, (int64_t)sizeof chunk));
      if (n == 0)
        break;
      fz_append_data(ctx, buf, chunk, n);
      left -= (int64_t)n;
    }
    // A short read leaves `left` above 0, and no document is opened.
    if (left == 0) {
      stm = fz_open_buffer(ctx, buf);
      rev = pdf_open_document_with_stream(ctx, stm);
    }
  }
  fz_always(ctx) {
    // Dropped in every case: the opened document keeps its own reference to the stream, and the
    // stream keeps the buffer.
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    rev = NULL;
  }
  bool repaired = false;
  fz_var(repaired);
  if (rev) {
    fz_try(ctx)
      repaired = pdf_was_repaired(ctx, rev);
    fz_catch(ctx) {
      fz_report_error(ctx);
      repaired = true;
    }
  }
  if (rev && (repaired || sig_count_pages(ctx, rev) < 0)) {
    pdf_drop_document(ctx, rev);
    rev = NULL;
  }
  return rev;
}

// The stored, still encoded bytes of the stream; the result is empty when the object is not a
// stream or does not load.
Bytes sig_load_raw_stream(fz_context *ctx, pdf_document *doc, int num)
{
  Bytes out;
  fz_buffer *buf = NULL;
  fz_var(buf);
  fz_try(ctx)
    buf = pdf_load_raw_stream_number(ctx, doc, num);
  fz_catch(ctx) {
    fz_report_error(ctx);
    buf = NULL;
  }
  if (buf) {
    unsigned char *data = NULL;
    size_t size = fz_buffer_storage(ctx, buf, &data);
    out.assign(data, data + size);
  }
  fz_drop_buffer(ctx, buf);
  return out;
}

static bool is_stream(fz_context *ctx, pdf_document *doc, int num)
{
  bool yes = false;
  fz_var(yes);
  fz_try(ctx)
    yes = pdf_obj_num_is_stream(ctx, doc, num);
  fz_catch(ctx) {
    fz_report_error(ctx);
    yes = false;
  }
  return yes;
}

// The object is the same in both: equal dictionaries, and for streams the
// same stored bytes.
static bool objects_equal(fz_context *ctx, pdf_document *r, pdf_document *d, int num)
{
  pdf_obj *a = sig_load_object(ctx, r, num), *b = sig_load_object(ctx, d, num);
  // An object that is missing on either side never counts as equal.
  bool equal = a && b && pdf_objcmp(ctx, a, b) == 0;
  pdf_drop_obj(ctx, a);
  pdf_drop_obj(ctx, b);
  if (!equal)
    return false;
  bool sa = is_stream(ctx, r, num), sb = is_stream(ctx, d, num);
  if (sa != sb)
    return false;
  // Streams compare by their stored bytes, so the same data under a different filter counts as
  // changed.
  return !sa || sig_load_raw_stream(ctx, r, num) == sig_load_raw_stream(ctx, d, num);
}

static bool is_container(fz_context *ctx, pdf_document *doc, int num)
{
  pdf_obj *obj = sig_load_object(ctx, doc, num);
  bool yes = false;
  fz_var(yes);
  fz_try(ctx) {
    pdf_obj *type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
    yes = pdf_name_eq(ctx, type, PDF_NAME(ObjStm)) || pdf_name_eq(ctx, type, PDF_NAME(XRef));
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    yes = false;
  }
  pdf_drop_obj(ctx, obj);
  return yes;
}

/* ---- the appended bytes ---- */

static bool is_space(unsigned char c)
{
  // NUL counts as white space here, as PDF white space includes it.
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

static bool is_delimiter_or_space(unsigned char c)
{
  return is_space(c) || strchr("()<>[]{}/%", c) != NULL;
}

typedef struct {
  int num;
  int64_t offset;   // of the object number's first digit, in the file
} ObjectHeader;

// Every "N G obj" of the bytes, outside stream data.
static std::vector<ObjectHeader> object_headers(const Bytes &bytes, int64_t base)
{
  std::vector<ObjectHeader> headers;
  const unsigned char *p = bytes.data();
  size_t size = bytes.size();
  // A "stream" keyword jumps the scan to its "endstream", so "obj" inside stream data is never
  // taken as a header; without an "endstream", the rest is skipped.
  for (size_t i = 0; i + 3 <= size; i++) {
    if (i + 6 <= size && memcmp(p + i, "stream", 6) == 0 && (i == 0 || is_space(p[i - 1]) || p[i - 1] == '>')) {
      const unsigned char *end = (const unsigned char *)memmem(p + i + 6, size - i - 6, "endstream", 9);
      if (!end)
        break;
      i = (size_t)(end - p) + 8;
      continue;
    }
    // "obj" must end the bytes or be followed by a delimiter, so "objx" is not a header.
    if (memcmp(p + i, "obj", 3) != 0 || (i + 3 < size && !is_delimiter_or_space(p[i + 3])))
      continue;
    // Backwards: white space, generation, white space, number.
    size_t j = i;
    size_t spaces = 0;
    while (j > 0 && is_space(p[j - 1]))
      j--, spaces++;
    size_t gen_end = j;
    while (j > 0 && p[j - 1] >= '0' && p[j - 1] <= '9')
      j--;
    if (!spaces || j == gen_end)
      continue;
    spaces = 0;
    while (j > 0 && is_space(p[j - 1]))
      j--, spaces++;
    size_t num_end = j;
    while (j > 0 && p[j - 1] >= '0' && p[j - 1] <= '9')
      j--;
    // For "\n12 0 obj", the scan steps back over the space, "0", the space and "12", and records
    // the offset of "1". At most 9 digits keeps atoi inside int, and a preceding letter, as in
    // "x12 0 obj", rejects the match.
    if (!spaces || j == num_end || num_end - j > 9 || (j > 0 && !is_delimiter_or_space(p[j - 1])))
      continue;
    int num = atoi(std::string((const char *)p + j, num_end - j).c_str());
    headers.push_back({ num, base + (int64_t)j });
  }
  return headers;
}

// Every (object, offset) that some cross-reference section of the file lists,
// the offsets moved past white space to where the definition starts.
static std::set<std::pair<int, int64_t>> listed_definitions(fz_context *ctx, pdf_document *doc, const Bytes &tail,
                                                            int64_t base)
{
  std::set<std::pair<int, int64_t>> listed;
  fz_try(ctx) alloc_guard(ctx, [&] {
    // Every section is walked, older ones included, so a definition that any section lists is not
    // reported as hidden.
    for (int k = 0; k < doc->num_xref_sections; k++)
      for (pdf_xref_subsec *sub = doc->xref_sections[k].subsec; sub; sub = sub->next)
        for (int j = 0; j < sub->len; j++) {
          const pdf_xref_entry *e = &sub->table[j];
          if (e->type != 'n')
            continue;
          int64_t ofs = e->ofs;
          // White space is skipped only inside the tail, so a listed offset pointing at the
          // newline before "12 0 obj" still matches the header's first digit.
          while (ofs >= base && ofs - base < (int64_t)tail.size() && is_space(tail[(size_t)(ofs - base)]))
            ofs++;
          listed.insert({ sub->start + j, ofs });
        }
  });
  fz_catch(ctx)
    fz_report_error(ctx);
  return listed;
}

// Objects of the signed revision that the appended bytes change behind the
// cross-reference sections: definitions no section lists (hidden), entries
// pointed at other bytes of the signed part (shadowed), and entries of the
// signed revision that point past its end.
static void audit_appended_bytes(fz_context *ctx, pdf_document *rev, pdf_document *doc, int64_t covered_end,
                                 const Bytes &tail, int limit, std::map<int, int> *forced)
{
  std::set<std::pair<int, int64_t>> listed = listed_definitions(ctx, doc, tail, covered_end);
  // A definition is hidden when its number exists in the signed revision but no section lists it
  // at that offset; emplace keeps the first reason found for each number.
  for (const ObjectHeader &h : object_headers(tail, covered_end))
    if (h.num > 0 && h.num < limit && xref_facts(ctx, rev, h.num).type && !listed.count({ h.num, h.offset }))
      forced->emplace(h.num, CHANGE_WHAT_HIDDEN_DEFINITION);
  for (int num = 1; num < limit; num++) {
    XrefFacts a = xref_facts(ctx, rev, num), b = xref_facts(ctx, doc, num);
    // The signed revision's own entry already points past the bytes the signature covers.
    if (a.type == 'n' && a.ofs >= covered_end)
      forced->emplace(num, CHANGE_WHAT_OUTSIDE_SIGNED_BYTES);
    else if (b.type == 'n' && b.ofs < covered_end && (a.type != 'n' || a.ofs != b.ofs || a.gen != b.gen))
      forced->emplace(num, CHANGE_WHAT_SHADOWED);
  }
}

/* ---- the analysis ---- */

static ChangeEntry forbidden_entry(int num, int what)
{
  ChangeEntry e;
  e.num = num;
  e.kind = CHANGE_NOT_PERMITTED;
  e.what = what;
  return e;
}

static int catalogue_num(fz_context *ctx, pdf_document *doc)
{
  int num = 0;
  fz_var(num);
  fz_try(ctx)
    num = pdf_to_num(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)));
  fz_catch(ctx) {
    fz_report_error(ctx);
    num = 0;
  }
  return num;
}

static int value_num(fz_context *ctx, pdf_obj *field)
{
  int num = 0;
  fz_var(num);
  fz_try(ctx) {
    pdf_obj *v = pdf_dict_get_inheritable(ctx, field, PDF_NAME(V));
    // A direct V gives 0, as there is no object number to match.
    num = pdf_is_indirect(ctx, v) ? pdf_to_num(ctx, v) : 0;
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    num = 0;
  }
  return num;
}

static int xref_length(fz_context *ctx, pdf_document *doc)
{
  int n = 0;
  fz_var(n);
  fz_try(ctx)
    n = pdf_xref_len(ctx, doc);
  fz_catch(ctx) {
    fz_report_error(ctx);
    n = 0;
  }
  return n;
}

static bool was_repaired(fz_context *ctx, pdf_document *doc)
{
  // Starts as true, so a failed query counts as repaired.
  bool repaired = true;
  fz_var(repaired);
  fz_try(ctx)
    repaired = pdf_was_repaired(ctx, doc);
  fz_catch(ctx)
    fz_report_error(ctx);
  return repaired;
}

static bool only_white_space(const Bytes &bytes)
{
  // Only these four characters pass, a narrower set than is_space.
  for (unsigned char c : bytes)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
      return false;
  return true;
}

// An analysis in parts: the signed revision opened, the inventory of each
// revision, the appended bytes audited, then the objects compared a bounded
// run at a time.
typedef enum { PART_OPEN, PART_REVISION, PART_CURRENT, PART_AUDIT, PART_COMPARE, PART_DONE } ChangePart;

struct ChangeAnalysis {
  ChangeReport report;
  int part = PART_OPEN;
  int64_t covered_end = 0;
  FieldLock lock;
  int sig_num = 0;
  pdf_document *rev = NULL;   // the signed revision, owned
  ObjectInventory ri, di;
  // Filled by the audit with a reason for each object number; compare_object reports these before
  // any other test.
  std::map<int, int> forced;
  // The larger of the two cross-reference lengths, so objects present in only one revision are
  // visited too.
  int limit = 0;
  int next = 1;               // the next object to compare
};

ChangeAnalysis *sig_changes_begin(fz_context *ctx, pdf_obj *field, int64_t covered_end)
{
  // Owned by the caller, who releases it with sig_changes_free; the field is read only here.
  ChangeAnalysis *a = new ChangeAnalysis;
  a->covered_end = covered_end;
  a->report.docmdp_p = docmdp_level(ctx, field);
  a->lock = sig_read_field_lock(ctx, field);
  a->sig_num = value_num(ctx, field);
  return a;
}

static void open_part(fz_context *ctx, ChangeAnalysis *a, pdf_document *doc)
{
  ChangeReport &report = a->report;
  // Set to done first, so each early return below ends the analysis.
  a->part = PART_DONE;
  int64_t length = sig_file_length(ctx, doc);
  // Nothing follows the signed bytes, for example when covered_end equals the file length: the
  // report is ok and unchanged.
  if (length - a->covered_end < 1) {
    report.ok = true;
    return;
  }
  if (length - a->covered_end <= MAX_TRAILING_SPACE &&
      only_white_space(sig_read_file_range(ctx, doc, a->covered_end, length - a->covered_end))) {
    report.ok = true;
    return;
  }
  // From here on, a failure leaves ok false with a message.
  report.changed = true;
  if (was_repaired(ctx, doc)) {
    report.message = "il documento e' danneggiato ed e' stato ricostruito in apertura";
    return;
  }
  a->rev = sig_open_signed_revision(ctx, doc, a->covered_end);
  if (!a->rev) {
    report.message = "la revisione firmata non si apre come PDF a se'";
    return;
  }
  a->part = PART_REVISION;
}

static void audit_part(fz_context *ctx, ChangeAnalysis *a, pdf_document *doc)
{
  int rev_catalogue = catalogue_num(ctx, a->rev), doc_catalogue = catalogue_num(ctx, doc);
  if (rev_catalogue != doc_catalogue)
    a->report.entries.push_back(forbidden_entry(doc_catalogue, CHANGE_WHAT_CATALOGUE_REPLACED));
  a->limit = std::max(xref_length(ctx, a->rev), xref_length(ctx, doc));
  int64_t length = sig_file_length(ctx, doc);
  audit_appended_bytes(ctx, a->rev, doc, a->covered_end,
                       sig_read_file_range(ctx, doc, a->covered_end, length - a->covered_end), a->limit, &a->forced);
}

static void compare_object(fz_context *ctx, ChangeAnalysis *a, pdf_document *doc, int num)
{
  pdf_document *rev = a->rev;
  auto hidden = a->forced.find(num);
  // A forced reason overrides every equality test below.
  if (hidden != a->forced.end()) {
    a->report.entries.push_back(forbidden_entry(num, hidden->second));
    return;
  }
  if (sig_xref_entries_equal(ctx, rev, doc, num))
    return;
  bool in_rev = xref_facts(ctx, rev, num).type != 0, in_doc = xref_facts(ctx, doc, num).type != 0;
  if (!in_rev && !in_doc)
    return;
  if (in_doc) {
    if (in_rev && objects_equal(ctx, rev, doc, num))
      return;
    // Object and cross-reference streams reachable from neither trailer hold storage, not content,
    // and are skipped.
    if (!flag_get(a->ri.reachable, num) && !flag_get(a->di.reachable, num) && is_container(ctx, doc, num))
      return;
  }
  // This also covers objects present in the signed revision but gone from the current one.
  a->report.entries.push_back(sig_classify_change(ctx, num, rev, doc, a->ri, a->di, a->sig_num, a->lock));
}

static void finish(fz_context *ctx, ChangeAnalysis *a)
{
  // The signed revision is dropped as soon as the comparison ends.
  pdf_drop_document(ctx, a->rev);
  a->rev = NULL;
  a->report.ok = true;
  for (const ChangeEntry &e : a->report.entries)
    if (!sig_change_permitted(e.kind, a->report.docmdp_p)) {
      a->report.all_permitted = false;
      break;
    }
  a->part = PART_DONE;
}

bool sig_changes_step(fz_context *ctx, ChangeAnalysis *a, pdf_document *doc)
{
  switch (a->part) {
  case PART_OPEN:
    open_part(ctx, a, doc);
    break;
  case PART_REVISION:
    a->ri = sig_object_inventory(ctx, a->rev);
    a->part = PART_CURRENT;
    break;
  case PART_CURRENT:
    a->di = sig_object_inventory(ctx, doc);
    a->part = PART_AUDIT;
    break;
  case PART_AUDIT:
    audit_part(ctx, a, doc);
    a->part = PART_COMPARE;
    break;
  case PART_COMPARE: {
    // With limit 10000, the runs compare 1 to 4096, then 4097 to 8192, then 8193 to 9999, and the
    // third run finishes.
    int end = (int)std::min<int64_t>(a->limit, (int64_t)a->next + SIG_CHANGES_STEP_OBJECTS);
    for (; a->next < end; a->next++)
      compare_object(ctx, a, doc, a->next);
    // A limit of 0 or 1 finishes on the first comparison step.
    if (a->next >= a->limit)
      finish(ctx, a);
    break;
  }
  default:
    break;
  }
  return a->part == PART_DONE;
}

const ChangeReport &sig_changes_report(const ChangeAnalysis *a)
{
  return a->report;
}

void sig_changes_free(fz_context *ctx, ChangeAnalysis *a)
{
  if (!a)
    return;
  // Also drops the signed revision when the analysis stopped before finishing.
  pdf_drop_document(ctx, a->rev);
  delete a;
}

ChangeReport sig_analyse_changes(fz_context *ctx, pdf_document *doc, pdf_obj *field, int64_t covered_end)
{
  ChangeAnalysis *a = sig_changes_begin(ctx, field, covered_end);
  while (!sig_changes_step(ctx, a, doc))
    ;
  // The report is copied out before the analysis is freed.
  ChangeReport report = a->report;
  sig_changes_free(ctx, a);
  return report;
}
