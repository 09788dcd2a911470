#include "worker/write_check.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <mupdf/pdf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "worker/object_scan.h"
#include "worker/open_document.h"
#include "worker/organizer/page_boxes.h"
#include "worker/stream_prefetch.h"
#include "worker/worker_internal.h"

enum {
  CHECK_ORIGINAL,        // the file as read: its encryption
  CHECK_OPEN,            // the copy opens, as intended, holding the edit
  CHECK_COPY_REFS,       // the copy's objects read: which missing objects they refer to
  CHECK_COPY_STREAMS,    // the copy's streams decoded
  CHECK_PAGES,           // the copy's pages against those asked for, unless they are kept by construction
  CHECK_ORIGINAL_REFS,   // only when it refers to some: those of the file as read
  CHECK_ORIGINAL_STREAMS,   // only when some of the copy's do not decode: those of the file as read
  CHECK_DONE,
};

// Page trees nested deeper are taken for broken ones, as no writer nests this far.
enum { PAGE_TREE_DEPTH = 64 };
// An object outside object streams is read from a piece of its file this
// long at first, and from one twice as long each time it runs past the end,
// up to the longest that any object but a stream's data may take.
enum { OBJECT_PIECE = 4096, MAX_OBJECT_BYTES = 64 << 20 };
// Objects are read through a window this long over their file, as they
// mostly come in the order of their places.
enum { WINDOW_SIZE = 256 * 1024 };


struct WriteCheck {
  int stage;
  FILE *file;                       // the copy, through its own descriptor
  WriteExpect expect;               // its arrays and password owned
  fz_document *copy, *original;
  int root;                         // the copy's catalog
  PagesAsRead *original_pages;      // NULL without a file as read
  FileStamp original_stamp;         // the file as read, when its open took it
  char *original_encryption;
  gboolean compare_pages;           // the copy's pages are compared with those asked for
  gboolean whole_walk;              // the copy's objects are all read, not only those appended
  gboolean damaged;                 // an object is not where the copy's cross-reference says
  // The walk over a file's objects under way: the next object number, the
  // objects as the file's cross-reference gives them, the object streams
  // among them, the objects found in the streams read.
  int next;
  ObjectsAsRead walked;
  guint8 *streams, *found;
  unsigned char *window;            // bytes of the file walked, from window_at
  size_t window_cap, window_len;
  int64_t window_at;
  fz_stream *window_from;           // whose: NULL for the copy's descriptor
  gboolean window_valid, window_last;   // window_last: it ends where the file does
  fz_buffer *stream_data;           // the object stream being read, decoded
  // The copy's plain object streams inflated ahead of the walk: their
  // numbers in the walk's order, and how many of them it took.
  StreamPrefetch *prefetch;
  int *prefetch_nums;
  int prefetch_len, prefetch_taken;
  pdf_lexbuf lexbuf;
  gboolean lexbuf_ready;
  ObjectLevels levels;
  GHashTable *copy_missing, *original_missing;   // which missing objects each refers to
  GHashTable *tree;                 // the copy's catalog and page tree objects: number -> object
  int copy_undecoded, original_undecoded;   // streams that do not decode
  gint64 decode_us;                 // spent decoding the copy's streams
  guint8 *held;                     // while objects are read: those the file holds (an update's: the copy)
  int held_len;
  char *failure;
};

static void prefetch_end(WriteCheck *check)
{
  g_clear_pointer(&check->prefetch, stream_prefetch_stop);
  g_clear_pointer(&check->prefetch_nums, g_free);
  check->prefetch_len = check->prefetch_taken = 0;
}

static void *copy_array(const void *from, int count, size_t size)
{
  return from && count > 0 ? g_memdup2(from, size * (size_t)count) : NULL;
}

WriteCheck *write_check_new(int fd, const WriteExpect *expect)
{
  WriteCheck *check = g_new0(WriteCheck, 1);
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  check->file = own >= 0 ? fdopen(own, "rb") : NULL;
  if (own >= 0 && !check->file)
    close(own);
  check->expect = *expect;
  check->expect.password = g_strdup(expect->password);
  check->expect.pages = (const WritePage *)copy_array(expect->pages, expect->page_count, sizeof(WritePage));
  check->expect.edit_objects = (const int *)copy_array(expect->edit_objects, expect->edit_object_count, sizeof(int));
  check->copy_missing = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  check->original_missing = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  check->tree = g_hash_table_new(g_direct_hash, g_direct_equal);
  return check;
}

const char *write_check_failure(const WriteCheck *check)
{
  return check->failure;
}

gboolean write_check_passed(const WriteCheck *check)
{
  return check->stage == CHECK_DONE && !check->failure;
}

void write_check_free(fz_context *ctx, WriteCheck *check)
{
  if (!check)
    return;
  prefetch_end(check);
  GHashTableIter iter;
  gpointer obj;
  g_hash_table_iter_init(&iter, check->tree);
  while (g_hash_table_iter_next(&iter, NULL, &obj))
    pdf_drop_obj(ctx, (pdf_obj *)obj);
  g_hash_table_destroy(check->tree);
  if (check->lexbuf_ready)
    pdf_lexbuf_fin(ctx, &check->lexbuf);
  fz_drop_buffer(ctx, check->stream_data);
  g_free(check->walked.type);
  g_free(check->walked.ofs);
  g_free(check->streams);
  g_free(check->found);
  g_free(check->held);
  g_free(check->window);
  fz_drop_document(ctx, check->copy);
  fz_drop_document(ctx, check->original);
  if (check->file)
    fclose(check->file);
  secret_free((char *)check->expect.password);
  g_free((void *)check->expect.pages);
  g_free((void *)check->expect.edit_objects);
  pages_as_read_free(check->original_pages);
  g_free(check->original_encryption);
  g_hash_table_destroy(check->copy_missing);
  g_hash_table_destroy(check->original_missing);
  g_free(check->failure);
  g_free(check);
}

static void fail(WriteCheck *check, char *failure)
{
  check->failure = failure;
  check->stage = CHECK_DONE;
}

static gboolean spend(fz_context *ctx, OptimizeBudget *budget, int units)
{
  return budget && optimize_spend(ctx, budget, units);
}

static PagesAsRead *pages_copy(const PagesAsRead *pages)
{
  PagesAsRead *copy = pages_as_read_new(pages->count);
  memcpy(copy->objects, pages->objects, sizeof(int) * (size_t)pages->count);
  memcpy(copy->turns, pages->turns, (size_t)pages->count);
  return copy;
}

// The file as read: its encryption and pages as its open noted them down.
// It is opened again at once for what the open did not note, and for an
// update appended to it; else only once the copy refers to objects it does
// not hold, when its own objects are read.
static void read_original(fz_context *ctx, WriteCheck *check)
{
  int doc_id = check->expect.doc_id;
  if (doc_id < 0) {
    check->original_encryption = g_strdup("none");
    return;
  }
  const char *encryption = worker_encryption_as_read(doc_id);
  const PagesAsRead *pages = worker_pages_as_read(doc_id);
  const FileStamp *stamp = worker_document_stamp(doc_id);
  if (pages)
    check->original_pages = pages_copy(pages);
  if (stamp && stamp->taken)
    check->original_stamp = *stamp;
  if (!encryption || !pages || !check->original_stamp.taken || check->expect.appended_from > 0)
    check->original = worker_open_document_as_read(doc_id);
  check->original_encryption = encryption ? g_strdup(encryption)
                                          : pdf_encryption_describe(ctx, pdf_specifics(ctx, check->original));
}

// The file as read, opened again now if it was not at first: the document
// must still read the very file it read then. Throws.
static pdf_document *original_pdf(fz_context *ctx, WriteCheck *check)
{
  if (!check->original) {
    const FileStamp *stamp = worker_document_stamp(check->expect.doc_id);
    if (!stamp || !file_stamps_equal(stamp, &check->original_stamp))
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", _("document no longer open"));
    check->original = worker_open_document_as_read(check->expect.doc_id);
  }
  return pdf_specifics(ctx, check->original);
}

// The pages of the file as read, unless its open noted them down: read here
// from the file as read, for this write and the next ones.
static void read_original_pages(fz_context *ctx, WriteCheck *check)
{
  if (!check->original || check->original_pages)
    return;
  pdf_document *pdf = pdf_specifics(ctx, check->original);
  int n = pdf_count_pages(ctx, pdf);
  PagesAsRead *pages = pages_as_read_new(MAX(n, 0));
  fz_try(ctx) {
    for (int i = 0; i < n; i++) {
      pdf_obj *page = pdf_lookup_page_obj(ctx, pdf, i);
      pages->objects[i] = pdf_to_num(ctx, page);
      pages->turns[i] = (guint8)page_quarter_turns(ctx, page);
    }
  }
  fz_catch(ctx) {
    pages_as_read_free(pages);
    fz_rethrow(ctx);
  }
  check->original_pages = pages;
  // Kept for later writes while the document still reads those very bytes.
  fz_document *open = worker_find_document(check->expect.doc_id);
  pdf_document *open_pdf = open ? pdf_specifics(ctx, open) : NULL;
  if (open_pdf && open_pdf->file == pdf->file)
    worker_note_pages_as_read(check->expect.doc_id, pages_copy(pages));
}

static fz_document *open_copy(fz_context *ctx, const WriteCheck *check)
{
  const WriteExpect *expect = &check->expect;
  if (!check->file)
    fz_throw(ctx, FZ_ERROR_SYSTEM, "cannot read the copy: %s", g_strerror(errno));
  fz_stream *stream = fz_open_file_ptr_no_close(ctx, check->file);
  fz_document *copy = NULL;
  fz_try(ctx) copy = (fz_document *)pdf_open_document_with_stream(ctx, stream);
  fz_always(ctx) fz_drop_stream(ctx, stream);
  fz_catch(ctx) fz_rethrow(ctx);
  if (expect->encryption == WRITE_ENCRYPTION_KEPT && expect->doc_id >= 0)
    return worker_unlock_as_read(expect->doc_id, copy);
  fz_try(ctx) {
    if (fz_needs_password(ctx, copy) && !fz_authenticate_password(ctx, copy, expect->password ? expect->password : ""))
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "the copy does not open with its password");
  }
  fz_catch(ctx) {
    fz_drop_document(ctx, copy);
    fz_rethrow(ctx);
  }
  return copy;
}

static gboolean encrypted_as_intended(fz_context *ctx, const WriteCheck *check, pdf_document *pdf)
{
  g_autofree char *encryption = pdf_encryption_describe(ctx, pdf);
  switch (check->expect.encryption) {
  case WRITE_ENCRYPTION_KEPT:
    return strcmp(encryption, check->original_encryption) == 0;
  case WRITE_ENCRYPTION_NONE:
    return pdf->crypt == NULL;
  case WRITE_ENCRYPTION_AES_256:
    return pdf->crypt && pdf_crypt_version(ctx, pdf->crypt) == 5 &&
           g_str_has_prefix(pdf_crypt_method(ctx, pdf->crypt), "AES") && pdf_crypt_length(ctx, pdf->crypt) == 256;
  }
  return FALSE;
}

/* ---- the copy's page tree ---- */

// The object `ref` stands for: itself when direct, else the copy's object
// as the walk met it, or as the library reads it (borrowed, NULL when it
// cannot be read). Throws.
static pdf_obj *tree_object(fz_context *ctx, WriteCheck *check, pdf_document *pdf, pdf_obj *ref)
{
  if (!pdf_is_indirect(ctx, ref))
    return ref;
  int num = pdf_to_num(ctx, ref);
  gpointer key = GINT_TO_POINTER(num);
  pdf_obj *obj = (pdf_obj *)g_hash_table_lookup(check->tree, key);
  if (!obj && !g_hash_table_contains(check->tree, key)) {
    obj = pdf_load_object(ctx, pdf, num);
    g_hash_table_insert(check->tree, key, obj);
  }
  return obj;
}

// A page's rotation as the library inherits it, up its /Parent links.
static int tree_turns(fz_context *ctx, WriteCheck *check, pdf_document *pdf, pdf_obj *page)
{
  pdf_obj *node = page;
  for (int up = 0; pdf_is_dict(ctx, node) && up < PAGE_TREE_DEPTH; up++) {
    pdf_obj *rotate = pdf_dict_get(ctx, node, PDF_NAME(Rotate));
    if (rotate)
      return quarter_turns_of(pdf_to_int(ctx, tree_object(ctx, check, pdf, rotate)));
    node = tree_object(ctx, check, pdf, pdf_dict_get(ctx, node, PDF_NAME(Parent)));
  }
  return 0;
}

// A kid is a node of the tree as the library tells one from a page: by its
// type, or without one by having kids and no media box of its own.
static gboolean tree_node(fz_context *ctx, pdf_obj *kid)
{
  pdf_obj *type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
  if (type)
    return pdf_name_eq(ctx, type, PDF_NAME(Pages));
  return pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
}

// Appends the pages under `node` (object `num`, 0 when direct) in order,
// each page's object number and turns; the number of them, or -1 when the
// tree may not be one that every reader follows alike: a cycle, too deep, a
// kid that is no dictionary, or a count that is not the number of pages
// below. Throws.
static int tree_pages(fz_context *ctx, WriteCheck *check, pdf_document *pdf, pdf_obj *node, int num, int depth,
                      GArray *objects, GArray *turns, GHashTable *path)
{
  if (depth > PAGE_TREE_DEPTH || (num > 0 && !g_hash_table_add(path, GINT_TO_POINTER(num))))
    return -1;
  pdf_obj *kids = tree_object(ctx, check, pdf, pdf_dict_get(ctx, node, PDF_NAME(Kids)));
  int n = pdf_array_len(ctx, kids), pages = 0;
  for (int k = 0; k < n; k++) {
    pdf_obj *ref = pdf_array_get(ctx, kids, k);
    pdf_obj *kid = tree_object(ctx, check, pdf, ref);
    if (!pdf_is_dict(ctx, kid))
      return -1;
    if (tree_node(ctx, kid)) {
      int below = tree_pages(ctx, check, pdf, kid, pdf_to_num(ctx, ref), depth + 1, objects, turns, path);
      if (below < 0)
        return -1;
      pages += below;
    } else {
      int num_kid = pdf_to_num(ctx, ref);
      guint8 turn = (guint8)tree_turns(ctx, check, pdf, kid);
      g_array_append_val(objects, num_kid);
      g_array_append_val(turns, turn);
      pages++;
    }
  }
  g_hash_table_remove(path, GINT_TO_POINTER(num));
  return pdf_to_int(ctx, tree_object(ctx, check, pdf, pdf_dict_get(ctx, node, PDF_NAME(Count)))) == pages ? pages
                                                                                                          : -1;
}

// The pages of `doc` as the library counts them and finds them, each one's
// object number and turns appended unless NULL; -1 when it cannot count
// them. Throws when it cannot find one.
static int library_pages(fz_context *ctx, fz_document *doc, GArray *objects, GArray *turns)
{
  int count = -1;
  fz_var(count);
  fz_try(ctx) count = fz_count_pages(ctx, doc);
  fz_catch(ctx) {
    fz_report_error(ctx);
    return -1;
  }
  pdf_document *pdf = pdf_specifics(ctx, doc);
  for (int i = 0; objects && i < count; i++) {
    pdf_obj *page = pdf_lookup_page_obj(ctx, pdf, i);
    int num = pdf_to_num(ctx, page);
    guint8 turn = (guint8)page_quarter_turns(ctx, page);
    g_array_append_val(objects, num);
    g_array_append_val(turns, turn);
  }
  return count;
}

// The pages asked for, against those of the copy, found into `objects`
// and `turns` (empty) on the way: NULL when they match. Throws.
static char *pages_compared(fz_context *ctx, WriteCheck *check, pdf_document *pdf, GArray *objects, GArray *turns,
                            GHashTable *path)
{
  const WriteExpect *expect = &check->expect;
  const PagesAsRead *original = check->original_pages;
  int original_count = original ? original->count : 0;
  pdf_obj *root = tree_object(ctx, check, pdf, pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root)));
  pdf_obj *top_ref = pdf_dict_get(ctx, root, PDF_NAME(Pages));
  pdf_obj *top = tree_object(ctx, check, pdf, top_ref);
  int pages = pdf_is_dict(ctx, top) ? tree_pages(ctx, check, pdf, top, pdf_to_num(ctx, top_ref), 0, objects, turns, path)
                                    : -1;
  if (pages < 0) {
    // A tree readers may follow differently (a cycle, counts that are not
    // the pages'): the pages as the library finds them.
    g_array_set_size(objects, 0);
    g_array_set_size(turns, 0);
    pages = library_pages(ctx, check->copy, objects, turns);
    if (pages < 0)
      return g_strdup(_("the written file does not open"));
  }
  int expected = expect->pages ? expect->page_count : original_count;
  if (pages != expected)
    return g_strdup_printf(ngettext("the written file has %d page instead of %d",
                                    "the written file has %d pages instead of %d", pages),
                           pages, expected);
  for (int i = 0; i < pages; i++) {
    WritePage want = expect->pages ? expect->pages[i] : WritePage{ i, 0, !expect->renumbered };
    if (want.source < 0 || want.source >= original_count)
      continue;
    if (want.same_object && g_array_index(objects, int, i) != original->objects[want.source])
      return g_strdup(_("the written file does not hold the pages in the order asked for"));
    if (g_array_index(turns, guint8, i) != (original->turns[want.source] + want.quarter_turns % 4 + 4) % 4)
      return g_strdup(_("the written file does not turn the pages as asked"));
  }
  return NULL;
}

// The pages asked for, against those of the copy: NULL when they match. Throws.
static char *pages_failure(fz_context *ctx, WriteCheck *check, pdf_document *pdf)
{
  read_original_pages(ctx, check);
  GArray *objects = g_array_new(FALSE, FALSE, sizeof(int));
  GArray *turns = g_array_new(FALSE, FALSE, sizeof(guint8));
  GHashTable *path = g_hash_table_new(g_direct_hash, g_direct_equal);
  char *failure = NULL;
  fz_var(failure);
  fz_try(ctx) failure = pages_compared(ctx, check, pdf, objects, turns, path);
  fz_always(ctx) {
    g_array_unref(objects);
    g_array_unref(turns);
    g_hash_table_unref(path);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return failure;
}

// Whether the object `num` of the copy lies past the bytes of the file as
// read, in the update appended to them.
static gboolean appended(fz_context *ctx, pdf_document *pdf, int num, int64_t from)
{
  pdf_xref_entry *x = pdf_get_xref_entry_no_null(ctx, pdf, num);
  if (x->type == 'o')
    x = pdf_get_xref_entry_no_null(ctx, pdf, (int)x->ofs);
  return x->type != 'n' || x->ofs >= from;
}

// Whether the object `num` the update wrote is no page-tree node and, when it
// is a page, turns as the same object of the file as read. Throws.
static gboolean object_keeps_pages(fz_context *ctx, pdf_document *copy, pdf_document *original, int num)
{
  pdf_obj *obj = NULL, *before = NULL;
  gboolean kept = TRUE;
  fz_var(obj);
  fz_var(before);
  fz_var(kept);
  fz_try(ctx) {
    obj = pdf_load_object(ctx, copy, num);
    pdf_obj *type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
    if (pdf_name_eq(ctx, type, PDF_NAME(Pages))) {
      kept = FALSE;
    } else if (pdf_name_eq(ctx, type, PDF_NAME(Page))) {
      if (num < pdf_xref_len(ctx, original) && pdf_object_exists(ctx, original, num))
        before = pdf_load_object(ctx, original, num);
      kept = before && page_quarter_turns(ctx, obj) == page_quarter_turns(ctx, before);
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, before);
    pdf_drop_obj(ctx, obj);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return kept;
}

// For an update appended to the file as read, whose page tree it does not
// touch: the pages are the original's in count and order by construction,
// and only a page object the update wrote again can turn. TRUE when that
// holds and the turns match; FALSE when the pages must be compared whole.
static gboolean update_keeps_pages(fz_context *ctx, const WriteCheck *check, pdf_document *copy)
{
  pdf_document *original = pdf_specifics(ctx, check->original);
  int64_t from = check->expect.appended_from;
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, copy), PDF_NAME(Root));
  pdf_obj *root_before = pdf_dict_get(ctx, pdf_trailer(ctx, original), PDF_NAME(Root));
  if (pdf_to_num(ctx, root) != pdf_to_num(ctx, root_before) ||
      pdf_to_num(ctx, pdf_dict_get(ctx, root, PDF_NAME(Pages))) !=
          pdf_to_num(ctx, pdf_dict_get(ctx, root_before, PDF_NAME(Pages))))
    return FALSE;
  int len = pdf_xref_len(ctx, copy);
  for (int num = 1; num < len; num++)
    if (pdf_object_exists(ctx, copy, num) && appended(ctx, copy, num, from) &&
        !object_keeps_pages(ctx, copy, original, num))
      return FALSE;
  return TRUE;
}

static gboolean holds_edit(fz_context *ctx, const WriteCheck *check, pdf_document *pdf)
{
  int len = pdf_xref_len(ctx, pdf);
  for (int i = 0; i < check->expect.edit_object_count; i++) {
    int num = check->expect.edit_objects[i];
    if (num <= 0 || num >= len || !pdf_object_exists(ctx, pdf, num))
      return FALSE;
    pdf_obj *obj = pdf_load_object(ctx, pdf, num);
    gboolean held = !pdf_is_null(ctx, obj);
    pdf_drop_obj(ctx, obj);
    if (!held)
      return FALSE;
  }
  return TRUE;
}

static gboolean removes_objects(fz_context *ctx, pdf_document *copy, pdf_document *original);

// A copy needs repairing only when it is the file as read, byte for byte,
// and that file needed it too.
static gboolean repaired_only_as_read(fz_context *ctx, WriteCheck *check, pdf_document *copy)
{
  if (!pdf_was_repaired(ctx, copy))
    return TRUE;
  volatile gboolean as_read = FALSE;
  if (check->expect.bytes_as_read) {
    fz_try(ctx) as_read = pdf_was_repaired(ctx, original_pdf(ctx, check));
    fz_catch(ctx) fz_report_error(ctx);
  }
  return as_read;
}

static void check_copy(fz_context *ctx, WriteCheck *check)
{
  fz_document *copy = NULL;
  fz_var(copy);
  fz_try(ctx) copy = open_copy(ctx, check);
  fz_catch(ctx) {
    fz_report_error(ctx);
    fail(check, g_strdup(_("the written file does not open")));
    return;
  }
  check->copy = copy;
  pdf_document *pdf = pdf_specifics(ctx, copy);
  // The writer's own output never needs repairing: one that does is damaged.
  if (!pdf || !repaired_only_as_read(ctx, check, pdf)) {
    fail(check, g_strdup(_("the written file is damaged")));
    return;
  }
  if (!encrypted_as_intended(ctx, check, pdf)) {
    fail(check, g_strdup(_("the written file is not encrypted as intended")));
    return;
  }
  volatile gboolean compared = TRUE;
  fz_try(ctx) {
    const WriteExpect *expect = &check->expect;
    gboolean as_read = !expect->pages && !expect->pages_edited && !expect->renumbered;
    compared = !expect->pages_edited &&
               !(as_read && expect->appended_from > 0 && check->original && update_keeps_pages(ctx, check, pdf));
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    fail(check, g_strdup(_("the written file is damaged")));
    return;
  }
  // Pages compared are counted on the page tree the walk reads; others must
  // at least be counted.
  if (!compared && library_pages(ctx, copy, NULL, NULL) < 0) {
    fail(check, g_strdup(_("the written file does not open")));
    return;
  }
  check->compare_pages = compared;
  check->root = pdf_to_num(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root)));
  check->whole_walk = !check->expect.appended_from || !check->original ||
                      removes_objects(ctx, pdf, pdf_specifics(ctx, check->original));
  check->stage = CHECK_COPY_REFS;
}

// The pages asked for and the edit, once the copy was read through.
static void check_pages(fz_context *ctx, WriteCheck *check)
{
  pdf_document *pdf = pdf_specifics(ctx, check->copy);
  char *failure = NULL;
  gboolean held = FALSE;
  fz_var(failure);
  fz_var(held);
  fz_try(ctx) {
    if (check->compare_pages)
      failure = pages_failure(ctx, check, pdf);
    held = failure || holds_edit(ctx, check, pdf);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    g_free(failure);
    failure = g_strdup(_("the written file is damaged"));
  }
  if (!failure && !held)
    failure = g_strdup(_("the written file does not hold the changes"));
  // An object found elsewhere than the cross-reference says, or reading
  // every object, shows the copy damaged after all.
  if (!failure && ((check->damaged && !check->expect.bytes_as_read) || !repaired_only_as_read(ctx, check, pdf)))
    failure = g_strdup(_("the written file is damaged"));
  if (failure)
    fail(check, failure);
}

// Notes in `missing` the object `num` that an object refers to, when the
// file read does not hold it: by its number, or by the key that refers to
// it when the write renumbers.
static void note_reference(const WriteCheck *check, int64_t num, const char *key, int by_key, GHashTable *missing)
{
  gboolean held = num > 0 && num < check->held_len && check->held[num];
  if (!held)
    g_hash_table_add(missing, by_key ? g_strdup(key) : g_strdup_printf("%" G_GINT64_FORMAT, num));
}

// The same for every object `obj` refers to.
static void note_missing(fz_context *ctx, const WriteCheck *check, pdf_obj *obj, const char *key, int by_key,
                         GHashTable *missing, int depth)
{
  if (pdf_is_indirect(ctx, obj)) {
    note_reference(check, pdf_to_num(ctx, obj), key, by_key, missing);
    return;
  }
  if (depth > MAX_DIRECT_DEPTH)
    return;
  if (pdf_is_dict(ctx, obj))
    for (int i = 0; i < pdf_dict_len(ctx, obj); i++)
      note_missing(ctx, check, pdf_dict_get_val(ctx, obj, i), pdf_to_name(ctx, pdf_dict_get_key(ctx, obj, i)), by_key,
                   missing, depth + 1);
  else if (pdf_is_array(ctx, obj))
    for (int i = 0; i < pdf_array_len(ctx, obj); i++)
      note_missing(ctx, check, pdf_array_get(ctx, obj, i), key, by_key, missing, depth + 1);
}

// An update that removes an object may leave the objects before it
// referring to it: those are walked too.
static gboolean removes_objects(fz_context *ctx, pdf_document *copy, pdf_document *original)
{
  int len = MIN(pdf_xref_len(ctx, copy), pdf_xref_len(ctx, original));
  for (int num = 1; num < len; num++)
    if (!pdf_object_exists(ctx, copy, num) && pdf_object_exists(ctx, original, num))
      return TRUE;
  return FALSE;
}

/* ---- reading a file's objects ---- */

typedef struct {
  const WriteCheck *check;
  GHashTable *missing;
} ReferenceNote;

static void on_reference(int64_t num, const char *key, void *data)
{
  ReferenceNote *note = (ReferenceNote *)data;
  note_reference(note->check, num, key, note->check->expect.renumbered, note->missing);
}

// Reads one object from `s`, noting in `missing` which missing objects it
// refers to.
static ObjectScan read_object(WriteCheck *check, ByteScan *s, GHashTable *missing, gboolean *tree_part)
{
  ReferenceNote note = { check, missing };
  return object_scan_read(s, &check->levels, check->expect.renumbered, on_reference, &note, tree_part);
}

// An object of the walk that the library could not read: in the copy, one
// not where the cross-reference says makes the copy damaged; any other
// counts as missing itself.
static void unreadable(fz_context *ctx, WriteCheck *check, pdf_document *pdf, int num, gboolean misplaced,
                       GHashTable *missing)
{
  if (misplaced && pdf == pdf_specifics(ctx, check->copy))
    check->damaged = TRUE;
  else
    g_hash_table_add(missing, check->expect.renumbered ? g_strdup("") : g_strdup_printf("%d", num));
}

// The bytes from `at` of the copy (`from` NULL, read through its own
// descriptor) or of the stream `from`: at least `want` of them unless the
// file ends first. Read into the window unless it holds them already.
static const unsigned char *window_bytes(fz_context *ctx, WriteCheck *check, fz_stream *from, int64_t at,
                                         size_t want, size_t *len, gboolean *last)
{
  if (check->window_valid && check->window_from == from && at >= check->window_at &&
      at - check->window_at <= (int64_t)check->window_len) {
    size_t skip = (size_t)(at - check->window_at), left = check->window_len - skip;
    if (left >= want || check->window_last) {
      *len = left;
      *last = check->window_last;
      return check->window + skip;
    }
  }
  size_t size = MAX(want, (size_t)WINDOW_SIZE);
  if (size > check->window_cap) {
    g_free(check->window);
    check->window = (unsigned char *)g_malloc(size);
    check->window_cap = size;
  }
  check->window_valid = FALSE;
  size_t got = 0;
  if (from) {
    fz_seek(ctx, from, at, SEEK_SET);
    got = fz_read(ctx, from, check->window, size);
  } else {
    int fd = fileno(check->file);
    while (got < size) {
      ssize_t n = pread(fd, check->window + got, size - got, (off_t)(at + (int64_t)got));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        fz_throw(ctx, FZ_ERROR_SYSTEM, "cannot read the copy: %s", g_strerror(errno));
      if (n == 0)
        break;
      got += (size_t)n;
    }
  }
  check->window_valid = TRUE;
  check->window_from = from;
  check->window_at = at;
  check->window_len = got;
  check->window_last = got < size;
  *len = got;
  *last = check->window_last;
  return check->window;
}

typedef enum { PLAIN_READ, PLAIN_MISPLACED, PLAIN_UNREADABLE } PlainObject;

// Reads the object `num` at `at` of the copy (`from` NULL) or of `from`,
// where the cross-reference says it is: it must be that very object. Its
// bytes are read in pieces of growing length until it ends in one.
static PlainObject read_plain_at(fz_context *ctx, WriteCheck *check, fz_stream *from, int64_t at, int num,
                                 GHashTable *missing, gboolean *tree_part)
{
  for (size_t want = OBJECT_PIECE; want <= MAX_OBJECT_BYTES; want *= 2) {
    ByteScan s = {};
    size_t len = 0;
    s.at = window_bytes(ctx, check, from, at, want, &len, &s.last);
    s.end = s.at + len;
    ScanToken num_tok = object_scan_token(&s);
    int64_t found = s.i;
    ScanToken gen_tok = num_tok == SCAN_INT ? object_scan_token(&s) : num_tok;
    ScanToken obj_tok = gen_tok == SCAN_INT ? object_scan_token(&s) : gen_tok;
    if (obj_tok == SCAN_SHORT)
      continue;
    if (num_tok != SCAN_INT || found != num || gen_tok != SCAN_INT || obj_tok != SCAN_OTHER || !object_scan_word_is(&s, "obj", 3))
      return PLAIN_MISPLACED;
    *tree_part = FALSE;
    ObjectScan got = read_object(check, &s, missing, tree_part);
    if (got != OBJECT_SHORT)
      return got == OBJECT_READ ? PLAIN_READ : PLAIN_UNREADABLE;
  }
  return PLAIN_UNREADABLE;
}

// The object `num` outside object streams. The catalog, a page or a node
// of the page tree is kept for the pages' check.
static void read_plain_object(fz_context *ctx, WriteCheck *check, pdf_document *pdf, int num, int64_t ofs,
                              GHashTable *missing, gboolean tree)
{
  gboolean tree_part = FALSE;
  fz_stream *from = pdf == pdf_specifics(ctx, check->copy) ? NULL : pdf->file;
  PlainObject got = read_plain_at(ctx, check, from, pdf->bias + ofs, num, missing, &tree_part);
  if (got != PLAIN_READ)
    unreadable(ctx, check, pdf, num, got == PLAIN_MISPLACED, missing);
  else if (tree && (tree_part || num == check->root) && !g_hash_table_contains(check->tree, GINT_TO_POINTER(num)))
    g_hash_table_insert(check->tree, GINT_TO_POINTER(num), pdf_load_object(ctx, pdf, num));
}
// stream is read into in turn (a reference to it).
static fz_buffer *read_stream(fz_context *ctx, WriteCheck *check, pdf_document *pdf, int num)
{
  if (!check->stream_data)
    check->stream_data = fz_new_buffer(ctx, 64 * 1024);
  fz_buffer *data = check->stream_data;
  fz_stream *stm = pdf_open_stream_number(ctx, pdf, num);
  fz_try(ctx) {
    data->len = 0;
    for (;;) {
      if (data->len == data->cap)
        fz_grow_buffer(ctx, data);
      size_t n = fz_read(ctx, stm, data->data + data->len, data->cap - data->len);
      if (n == 0)
        break;
      data->len += n;
    }
  }
  fz_always(ctx) fz_drop_stream(ctx, stm);
  fz_catch(ctx) fz_rethrow(ctx);
  return fz_keep_buffer(ctx, data);
}

// The entries of the catalog and of the page tree's objects that the pages'
// check reads (a media box only tells a node from a page without a type).
static const char *const TREE_KEYS[] = { "Pages", "Type", "Kids", "Count", "Parent", "Rotate" };

// Integers of this many bytes at most are read alike by the library and the
// scanner; longer ones are left to the library.
enum { TREE_INT_BYTES = 9 };

typedef struct {
  int64_t num, gen;   // gen -1 for an integer
} TreeItem;

// An integer token is its signs, then its digits: one sign at most here.
static gboolean tree_int(const ByteScan *s)
{
  size_t signs = s->word[0] == '-';
  return s->word_len <= TREE_INT_BYTES && s->word_len > signs && g_ascii_isdigit(s->word[signs]);
}

// The value of an entry in `s`, after its key, in the shapes writers give
// the page tree: a name, or integers and references alone or in an array.
// Notes them in `items`; `*array` tells an array, `*name` a name. FALSE for
// any other shape.
static gboolean tree_value_read(ByteScan *s, GArray *items, gboolean *array, char name[KEY_SIZE])
{
  ScanToken tok = object_scan_token(s);
  name[0] = 0;
  if (tok == SCAN_NAME) {
    if (s->word_len == 0 || s->word_len >= KEY_SIZE || memchr(s->word, '#', s->word_len))
      return FALSE;
    memcpy(name, s->word, s->word_len);
    name[s->word_len] = 0;
    return object_scan_token(s) == SCAN_END;
  }
  *array = tok == SCAN_OPEN_ARRAY;
  if (*array)
    tok = object_scan_token(s);
  // The integers read last, until an R makes the last two a reference.
  guint pending = 0;
  for (;; tok = object_scan_token(s)) {
    if (tok == SCAN_INT && tree_int(s)) {
      TreeItem item = { s->i, -1 };
      g_array_append_val(items, item);
      pending++;
    } else if (tok == SCAN_R && pending >= 2) {
      TreeItem *gen = &g_array_index(items, TreeItem, items->len - 1);
      gen[-1].gen = gen->num;
      g_array_set_size(items, items->len - 1);
      pending = 0;
    } else {
      break;
    }
  }
  if (*array && tok == SCAN_CLOSE_ARRAY)
    tok = object_scan_token(s);
  return tok == SCAN_END && (*array || items->len == 1);
}

static pdf_obj *tree_item(fz_context *ctx, pdf_document *pdf, const TreeItem *item)
{
  return item->gen < 0 ? pdf_new_int(ctx, item->num) : pdf_new_indirect(ctx, pdf, (int)item->num, (int)item->gen);
}

// The dictionary of the entries in `spans` built as the library builds it,
// or NULL when one is of a shape left to the library. Throws.
static pdf_obj *tree_entries_built(fz_context *ctx, pdf_document *pdf, const ByteSpan spans[])
{
  g_autoptr(GArray) items = g_array_new(FALSE, FALSE, sizeof(TreeItem));
  pdf_obj *dict = pdf_new_dict(ctx, pdf, G_N_ELEMENTS(TREE_KEYS));
  fz_try(ctx) {
    for (guint k = 0; k < G_N_ELEMENTS(TREE_KEYS) && dict; k++) {
      if (!spans[k].at)
        continue;
      ByteScan s = {};
      s.at = spans[k].at;
      s.end = spans[k].at + spans[k].len;
      s.last = TRUE;
      object_scan_token(&s);   // the key
      gboolean array = FALSE;
      char name[KEY_SIZE];
      g_array_set_size(items, 0);
      if (!tree_value_read(&s, items, &array, name)) {
        pdf_drop_obj(ctx, dict);
        dict = NULL;
        break;
      }
      pdf_obj *key = pdf_new_name(ctx, TREE_KEYS[k]);
      if (name[0]) {
        pdf_dict_put_drop(ctx, dict, key, pdf_new_name(ctx, name));
      } else if (!array) {
        pdf_dict_put_drop(ctx, dict, key, tree_item(ctx, pdf, &g_array_index(items, TreeItem, 0)));
      } else {
        pdf_obj *value = pdf_dict_put_array(ctx, dict, key, (int)items->len);
        for (guint i = 0; i < items->len; i++)
          pdf_array_push_drop(ctx, value, tree_item(ctx, pdf, &g_array_index(items, TreeItem, i)));
      }
    }
  }
  fz_catch(ctx) {
    pdf_drop_obj(ctx, dict);
    fz_rethrow(ctx);
  }
  return dict;
}

// The object in `bytes` as the library builds it, with only the entries the
// pages' check reads when it is a dictionary: built here in the shapes
// writers give them, else by the library from those entries alone. Throws.
static pdf_obj *tree_part_object(fz_context *ctx, WriteCheck *check, pdf_document *pdf, const unsigned char *bytes,
                                 size_t len)
{
  ByteScan s = {};
  s.at = bytes;
  s.end = bytes + len;
  s.last = TRUE;
  ByteSpan spans[G_N_ELEMENTS(TREE_KEYS)];
  gboolean dict = object_scan_entries(&s, &check->levels, TREE_KEYS, G_N_ELEMENTS(TREE_KEYS), spans);
  pdf_obj *obj = dict ? tree_entries_built(ctx, pdf, spans) : NULL;
  if (obj)
    return obj;
  fz_buffer *entries = NULL;
  fz_stream *part = NULL;
  fz_var(entries);
  fz_var(part);
  fz_try(ctx) {
    if (dict) {
      entries = fz_new_buffer(ctx, 256);
      fz_append_string(ctx, entries, "<<");
      for (const ByteSpan &span : spans)
        if (span.at) {
          fz_append_byte(ctx, entries, ' ');
          fz_append_data(ctx, entries, span.at, span.len);
        }
      fz_append_string(ctx, entries, ">>");
      part = fz_open_buffer(ctx, entries);
    } else {
      part = fz_open_memory(ctx, bytes, len);
    }
    obj = pdf_parse_stm_obj(ctx, pdf, part, &check->lexbuf);
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, part);
    fz_drop_buffer(ctx, entries);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return obj;
}

// The objects of the object stream `num`, as the library finds them there:
// the objects whose cross-reference entries name that stream. Returns how
// many it read.
static int read_object_stream(fz_context *ctx, WriteCheck *check, pdf_document *pdf, int num, GHashTable *missing,
                              gboolean tree)
{
  pdf_obj *dict = NULL;
  fz_buffer *data = NULL;
  GBytes *ahead = NULL;
  int64_t *nums = NULL, *offsets = NULL;
  int count = 0, read = 0;
  int len = check->walked.len;
  if (check->prefetch_taken < check->prefetch_len && check->prefetch_nums[check->prefetch_taken] == num) {
    check->prefetch_taken++;
    ahead = stream_prefetch_next(check->prefetch);
  }
  fz_var(ahead);
  fz_var(dict);
  fz_var(data);
  fz_var(nums);
  fz_var(offsets);
  fz_var(read);
  fz_try(ctx) {
    dict = pdf_load_object(ctx, pdf, num);
    count = pdf_dict_get_int(ctx, dict, PDF_NAME(N));
    int64_t first = pdf_dict_get_int64(ctx, dict, PDF_NAME(First));
    if (count < 0 || count > len || first < 0)
      fz_throw(ctx, FZ_ERROR_FORMAT, "object stream %d out of range", num);
    // What the side threads could not inflate is read through the library,
    // whose verdict it is then.
    const unsigned char *bytes;
    size_t size = ahead ? g_bytes_get_size(ahead) : 0;
    if (size > 0) {
      bytes = (const unsigned char *)g_bytes_get_data(ahead, NULL);
    } else {
      data = read_stream(ctx, check, pdf, num);
      unsigned char *storage;
      size = fz_buffer_storage(ctx, data, &storage);
      bytes = storage;
    }
    if ((uint64_t)first > size)
      fz_throw(ctx, FZ_ERROR_FORMAT, "object stream %d out of range", num);
    nums = (int64_t *)fz_calloc(ctx, MAX(count, 1), sizeof(int64_t));
    offsets = (int64_t *)fz_calloc(ctx, MAX(count, 1), sizeof(int64_t));
    ByteScan header = {};
    header.at = bytes;
    header.end = bytes + first;
    header.last = TRUE;
    for (int i = 0; i < count; i++) {
      if (object_scan_token(&header) != SCAN_INT)
        fz_throw(ctx, FZ_ERROR_FORMAT, "corrupt object stream %d", num);
      nums[i] = header.i;
      if (object_scan_token(&header) != SCAN_INT)
        fz_throw(ctx, FZ_ERROR_FORMAT, "corrupt object stream %d", num);
      offsets[i] = header.i;
    }
    for (int i = 0; i < count; i++) {
      if (nums[i] <= 0 || nums[i] >= len)
        continue;
      int obj = (int)nums[i];
      if (check->walked.type[obj] != 'o' || check->walked.ofs[obj] != num || check->found[obj])
        continue;
      check->found[obj] = 1;
      read++;
      uint64_t start = (uint64_t)first + (uint64_t)MAX(offsets[i], 0);
      uint64_t end = i + 1 < count ? (uint64_t)first + (uint64_t)MAX(offsets[i + 1], 0) : size;
      gboolean tree_part = FALSE;
      if (offsets[i] < 0 || start > size || end > size || end < start) {
        unreadable(ctx, check, pdf, obj, FALSE, missing);
        continue;
      }
      ByteScan s = {};
      s.at = bytes + start;
      s.end = bytes + end;
      s.last = TRUE;
      if (read_object(check, &s, missing, &tree_part) != OBJECT_READ) {
        unreadable(ctx, check, pdf, obj, FALSE, missing);
      } else if (tree && (tree_part || obj == check->root) && !g_hash_table_contains(check->tree, GINT_TO_POINTER(obj))) {
        // Built alone, as the stream's other objects are not needed.
        g_hash_table_insert(check->tree, GINT_TO_POINTER(obj),
                            tree_part_object(ctx, check, pdf, bytes + start, (size_t)(end - start)));
      }
    }
  }
  fz_always(ctx) {
    fz_free(ctx, offsets);
    fz_free(ctx, nums);
    fz_drop_buffer(ctx, data);
    if (ahead)
      g_bytes_unref(ahead);
    pdf_drop_obj(ctx, dict);
  }
  fz_catch(ctx) {
    // Its objects are not found where the cross-reference says: the check
    // after the walk tells the file damaged.
    fz_rethrow_if(ctx, FZ_ERROR_SYSTEM);
    fz_rethrow_if(ctx, FZ_ERROR_ABORT);
    fz_report_error(ctx);
  }
  return read;
}

// Prepares the walk of `pdf`: which of its objects it holds, and which are
// object streams.
static void walk_begin(fz_context *ctx, WriteCheck *check, pdf_document *pdf)
{
  if (!check->lexbuf_ready) {
    pdf_lexbuf_init(ctx, &check->lexbuf, PDF_LEXBUF_SMALL);
    check->lexbuf_ready = TRUE;
  }
  ObjectsAsRead *walked = &check->walked;
  g_free(walked->type);
  g_free(walked->ofs);
  g_free(check->streams);
  g_free(check->found);
  g_free(check->held);
  int len = walked->len = check->held_len = pdf_xref_len(ctx, pdf);
  walked->type = g_new0(char, MAX(len, 1));
  walked->ofs = g_new0(int64_t, MAX(len, 1));
  check->streams = g_new0(guint8, MAX(len, 1));
  check->found = g_new0(guint8, MAX(len, 1));
  check->held = g_new0(guint8, MAX(len, 1));
  for (int num = 1; num < len; num++) {
    pdf_xref_entry *x = pdf_get_xref_entry_no_null(ctx, pdf, num);
    walked->type[num] = x->type;
    walked->ofs[num] = x->ofs;
    if (x->type == 'o' && x->ofs > 0 && x->ofs < len)
      check->streams[x->ofs] = 1;
    check->held[num] = x->type == 'n' || x->type == 'o';
  }
  check->window_valid = FALSE;
  check->next = 1;
}

static pdf_obj *object_at(fz_context *ctx, pdf_document *doc, fz_stream *file, int64_t at, int num, int64_t *stm_ofs);
static int64_t direct_int(fz_context *ctx, pdf_obj *obj);
static gboolean direct_name_is(fz_context *ctx, pdf_obj *obj, pdf_obj *name);

// Whether the stream of `dict` is zlib data alone, of a direct length.
static gboolean plain_zlib(fz_context *ctx, pdf_obj *dict)
{
  pdf_obj *filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
  if (!pdf_is_indirect(ctx, filter) && pdf_is_array(ctx, filter) && pdf_array_len(ctx, filter) == 1)
    filter = pdf_array_get(ctx, filter, 0);
  return direct_name_is(ctx, filter, PDF_NAME(FlateDecode)) && !pdf_dict_get(ctx, dict, PDF_NAME(F)) &&
         !pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms)) && !pdf_dict_get(ctx, dict, PDF_NAME(DP)) &&
         direct_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Length))) >= 0;
}

// Starts inflating, on side threads, the object streams of the unencrypted
// copy that the walk from `from` reads and whose data is plain zlib, while
// the walk scans what comes before them: the walk takes them in its order.
static void prefetch_begin(fz_context *ctx, WriteCheck *check, pdf_document *pdf, int64_t from)
{
  if (pdf->crypt)
    return;
  const ObjectsAsRead *walked = &check->walked;
  GArray *streams = g_array_new(FALSE, FALSE, sizeof(PrefetchStream));
  GArray *nums = g_array_new(FALSE, FALSE, sizeof(int));
  for (int num = 1; num < walked->len; num++) {
    if (!check->streams[num] || walked->type[num] != 'n' || (from > 0 && walked->ofs[num] < from))
      continue;
    PrefetchStream stream = {};
    pdf_obj *dict = NULL;
    fz_var(dict);
    fz_try(ctx) {
      dict = object_at(ctx, pdf, pdf->file, pdf->bias + walked->ofs[num], num, &stream.at);
      if (stream.at > 0 && plain_zlib(ctx, dict)) {
        stream.length = pdf_to_int64(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Length)));
        g_array_append_val(streams, stream);
        g_array_append_val(nums, num);
      }
    }
    fz_always(ctx) pdf_drop_obj(ctx, dict);
    fz_catch(ctx) {
      // Left to the walk, which reads it through the library.
      fz_rethrow_if(ctx, FZ_ERROR_SYSTEM);
      fz_rethrow_if(ctx, FZ_ERROR_ABORT);
      fz_ignore_error(ctx);
    }
  }
  check->prefetch_len = (int)nums->len;
  check->prefetch_nums = (int *)g_array_free(nums, FALSE);
  if (check->prefetch_len > 0)
    check->prefetch = stream_prefetch_start(fileno(check->file), (const PrefetchStream *)(void *)streams->data,
                                            check->prefetch_len);
  g_array_free(streams, TRUE);
}

// The objects in object streams read that were not found there: the
// library cannot read them either.
static void note_unfound(fz_context *ctx, WriteCheck *check, pdf_document *pdf, int64_t from, GHashTable *missing)
{
  for (int num = 1; num < check->walked.len; num++) {
    if (check->walked.type[num] == 'o' && !check->found[num] && (from <= 0 || appended(ctx, pdf, num, from)))
      unreadable(ctx, check, pdf, num, TRUE, missing);
  }
}

// Reads the file's objects, a few a step, without building them. True when done.
static gboolean walk_step(fz_context *ctx, pdf_document *pdf, WriteCheck *check, GHashTable *missing,
                          OptimizeBudget *budget)
{
  gboolean copy = pdf == pdf_specifics(ctx, check->copy);
  int64_t from = copy && !check->whole_walk ? check->expect.appended_from : 0;
  gboolean tree = copy && check->compare_pages;
  if (check->next == 0) {
    walk_begin(ctx, check, pdf);
    note_missing(ctx, check, pdf_trailer(ctx, pdf), "", check->expect.renumbered, missing, 0);
    if (copy)
      prefetch_begin(ctx, check, pdf, from);
  }
  const ObjectsAsRead *walked = &check->walked;
  while (check->next < walked->len) {
    int num = check->next++;
    if (walked->type[num] != 'n' || (from > 0 && walked->ofs[num] < from))
      continue;
    read_plain_object(ctx, check, pdf, num, walked->ofs[num], missing, tree);
    int units = 1 + (check->streams[num] ? read_object_stream(ctx, check, pdf, num, missing, tree) : 0);
    if (spend(ctx, budget, units) && check->next < walked->len)
      return FALSE;
  }
  prefetch_end(check);
  note_unfound(ctx, check, pdf, from, missing);
  g_clear_pointer(&check->held, g_free);
  check->next = 0;
  return TRUE;
}

/* ---- object numbers ---- */

// Strict readers take a file whose object numbers run far beyond the
// objects it holds for a damaged one, and refuse it.
static gboolean numbers_out_of_proportion(const ObjectsAsRead *objects)
{
  int held = 0, highest = 0;
  for (int num = 1; num < objects->len; num++)
    if (objects->type[num] == 'n' || objects->type[num] == 'o') {
      held++;
      highest = num;
    }
  return highest > 2 * held + 256;
}

// A whole copy is refused such numbers when it was renumbered, or when the
// file as read was known not to have them: a write keeping the numbers of a
// file that had them keeps what it was given.
static gboolean numbers_as_intended(const WriteCheck *check)
{
  if (check->expect.appended_from > 0 || !numbers_out_of_proportion(&check->walked))
    return TRUE;
  if (check->expect.renumbered || check->expect.doc_id < 0)
    return FALSE;
  const ObjectsAsRead *original = worker_objects_as_read(check->expect.doc_id);
  return !original || numbers_out_of_proportion(original);
}

/* ---- streams decoded ---- */

// Streams are decoded in steps of about this many bytes of their data.
enum { DECODE_UNIT = 256 * 1024 };

static void count_warning(void *user, const char *message)
{
  (*(int *)user)++;
  g_debug("read-back: %s", message);
}

// Image codecs whose data is only checked for its signature: decoding it
// costs as much as drawing the image, and data the write garbled (an
// encryption lost) fails the signature.
static gboolean codec_signed(fz_context *ctx, pdf_obj *filter, const unsigned char *head, size_t n)
{
  if (pdf_name_eq(ctx, filter, PDF_NAME(DCTDecode)) || pdf_name_eq(ctx, filter, PDF_NAME(DCT)))
    return n >= 2 && head[0] == 0xff && head[1] == 0xd8;
  if (pdf_name_eq(ctx, filter, PDF_NAME(JPXDecode)))
    return (n >= 2 && head[0] == 0xff && head[1] == 0x4f) || (n >= 8 && memcmp(head + 4, "jP  ", 4) == 0);
  return TRUE;
}

static gboolean is_image_codec(fz_context *ctx, pdf_obj *filter)
{
  return pdf_name_eq(ctx, filter, PDF_NAME(DCTDecode)) || pdf_name_eq(ctx, filter, PDF_NAME(DCT)) ||
         pdf_name_eq(ctx, filter, PDF_NAME(JPXDecode)) || pdf_name_eq(ctx, filter, PDF_NAME(JBIG2Decode)) ||
         pdf_name_eq(ctx, filter, PDF_NAME(CCITTFaxDecode)) || pdf_name_eq(ctx, filter, PDF_NAME(CCF));
}

// Reads the stream of object `num`, if it has one, through its filters (an
// image codec alone only to its first bytes): FALSE when the library throws
// or warns meanwhile, as a filter meeting data it cannot decode warns and
// ends the stream early. `*bytes` is what was read. Throws only "Cancelled".
static gboolean stream_decodes(fz_context *ctx, pdf_document *pdf, int num, int *warnings, size_t *bytes)
{
  fz_stream *stm = NULL;
  pdf_obj *dict = NULL;
  volatile gboolean decoded = TRUE, stream = FALSE;
  fz_var(stm);
  fz_var(dict);
  *bytes = 0;
  fz_try(ctx) {
    if (!pdf_obj_num_is_stream(ctx, pdf, num))
      break;
    dict = pdf_load_object(ctx, pdf, num);
    // Cross-reference streams are read as the file opens, and never
    // encrypted; object streams were read by the walk.
    pdf_obj *type = pdf_dict_get(ctx, dict, PDF_NAME(Type));
    if (pdf_name_eq(ctx, type, PDF_NAME(XRef)) || pdf_name_eq(ctx, type, PDF_NAME(ObjStm)))
      break;
    stream = TRUE;
    pdf_obj *filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
    if (pdf_is_array(ctx, filter) && pdf_array_len(ctx, filter) == 1)
      filter = pdf_array_get(ctx, filter, 0);
    // Only what decoding the data says counts, not what reading the object did.
    fz_flush_warnings(ctx);
    *warnings = 0;
    if (pdf_is_name(ctx, filter) && is_image_codec(ctx, filter)) {
      unsigned char head[16];
      stm = pdf_open_raw_stream_number(ctx, pdf, num);
      size_t n = fz_read(ctx, stm, head, sizeof head);
      *bytes = n;
      decoded = codec_signed(ctx, filter, head, n);
    } else {
      unsigned char buf[16 * 1024];
      stm = pdf_open_stream_number(ctx, pdf, num);
      size_t n;
      while ((n = fz_read(ctx, stm, buf, sizeof buf)) > 0)
        *bytes += n;
    }
    fz_flush_warnings(ctx);
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stm);
    pdf_drop_obj(ctx, dict);
  }
  fz_catch(ctx) {
    fz_rethrow_if(ctx, FZ_ERROR_ABORT);
    fz_report_error(ctx);
    decoded = FALSE;
  }
  return !stream || (decoded && *warnings == 0);
}

// Decodes the streams of `pdf` outside object streams (of the copy, those
// at `from` and after), a few a step, counting in `undecoded` those that do
// not decode. True when done.
static gboolean decode_step(fz_context *ctx, WriteCheck *check, pdf_document *pdf, int64_t from, int *undecoded,
                            OptimizeBudget *budget)
{
  void *old_user = NULL;
  fz_warning_cb *old = fz_warning_callback(ctx, &old_user);
  fz_flush_warnings(ctx);
  int warnings = 0;
  fz_set_warning_callback(ctx, count_warning, &warnings);
  gboolean done = FALSE;
  fz_var(done);
  fz_try(ctx) {
    int len = pdf_xref_len(ctx, pdf);
    while (check->next < len) {
      int num = check->next++;
      pdf_xref_entry *x = pdf_get_xref_entry_no_null(ctx, pdf, num);
      if (x->type != 'n' || x->ofs < from)
        continue;
      size_t bytes = 0;
      if (!stream_decodes(ctx, pdf, num, &warnings, &bytes)) {
        g_debug("read-back: stream %d does not decode", num);
        (*undecoded)++;
      }
      if (spend(ctx, budget, 1 + (int)(bytes / DECODE_UNIT)) && check->next < len)
        break;
    }
    done = check->next >= len;
  }
  fz_always(ctx) {
    fz_flush_warnings(ctx);
    fz_set_warning_callback(ctx, old, old_user);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  if (done)
    check->next = 0;
  return done;
}

/* ---- an update read on its own ---- */

// The last "startxref" of a file is in this many bytes before its end.
enum { TAIL_SEARCH = 1024 };
// Cross-reference sections followed back from the last one, at most.
enum { MAX_SECTIONS = 256 };

// One section of a cross-reference: its entries and its trailer.
typedef struct {
  ObjectsAsRead entries;
  pdf_obj *trailer;
} XrefSection;

static void section_fin(fz_context *ctx, XrefSection *s)
{
  g_free(s->entries.type);
  g_free(s->entries.ofs);
  pdf_drop_obj(ctx, s->trailer);
  *s = {};
}

// Room for the objects below `end`.
static void entries_reserve(fz_context *ctx, ObjectsAsRead *e, int64_t end)
{
  if (end < 0 || end > PDF_MAX_OBJECT_NUMBER + 1)
    fz_throw(ctx, FZ_ERROR_FORMAT, "object number out of range");
  if (end > e->len) {
    int len = (int)MIN(MAX(end, (int64_t)e->len * 2), (int64_t)PDF_MAX_OBJECT_NUMBER + 1);
    e->type = g_renew(char, e->type, len);
    e->ofs = g_renew(int64_t, e->ofs, len);
    memset(e->type + e->len, 0, (size_t)(len - e->len));
    e->len = len;
  }
}

static void entries_set(fz_context *ctx, ObjectsAsRead *e, int64_t num, char type, int64_t ofs)
{
  entries_reserve(ctx, e, num + 1);
  e->type[num] = type;
  e->ofs[num] = ofs;
}

static char entry_type(const ObjectsAsRead *e, int num)
{
  return num > 0 && num < e->len ? e->type[num] : 0;
}

static gboolean original_holds(const ObjectsAsRead *e, int num)
{
  char type = entry_type(e, num);
  return type == 'n' || type == 'o';
}

// A number written as itself, not through a reference the check would have
// to follow. Throws otherwise.
static int64_t direct_int(fz_context *ctx, pdf_obj *obj)
{
  if (pdf_is_indirect(ctx, obj) || !pdf_is_int(ctx, obj))
    fz_throw(ctx, FZ_ERROR_FORMAT, "not a direct number");
  return pdf_to_int64(ctx, obj);
}

static gboolean direct_name_is(fz_context *ctx, pdf_obj *obj, pdf_obj *name)
{
  return !pdf_is_indirect(ctx, obj) && pdf_name_eq(ctx, obj, name);
}

// Where the last cross-reference section of the file's first `end` bytes
// is, or -1.
static int64_t last_startxref(int fd, int64_t end)
{
  char tail[TAIL_SEARCH + 1];
  int64_t at = MAX(end - TAIL_SEARCH, 0);
  ssize_t n = pread(fd, tail, (size_t)(end - at), (off_t)at);
  if (n != end - at)
    return -1;
  tail[n] = 0;
  // The tail may hold binary bytes, zeros among them.
  const char *found = NULL;
  for (ssize_t i = n - (ssize_t)strlen("startxref"); i >= 0 && !found; i--)
    if (memcmp(tail + i, "startxref", strlen("startxref")) == 0)
      found = tail + i;
  if (!found)
    return -1;
  char *rest = NULL;
  gint64 ofs = g_ascii_strtoll(found + strlen("startxref"), &rest, 10);
  return rest != found + strlen("startxref") && ofs >= 0 ? ofs : -1;
}

// A cross-reference table and its trailer, after the "xref" keyword.
static void read_table(fz_context *ctx, pdf_document *doc, fz_stream *file, pdf_lexbuf *buf, XrefSection *s)
{
  for (pdf_token tok = pdf_lex(ctx, file, buf); tok != PDF_TOK_TRAILER; tok = pdf_lex(ctx, file, buf)) {
    int64_t start = buf->i;
    if (tok != PDF_TOK_INT || pdf_lex(ctx, file, buf) != PDF_TOK_INT || start < 0 || buf->i < 0 ||
        start + buf->i > PDF_MAX_OBJECT_NUMBER + 1)
      fz_throw(ctx, FZ_ERROR_FORMAT, "broken cross-reference table");
    int64_t count = buf->i;
    for (int64_t k = 0; k < count; k++) {
      if (pdf_lex(ctx, file, buf) != PDF_TOK_INT)
        fz_throw(ctx, FZ_ERROR_FORMAT, "broken cross-reference table");
      int64_t ofs = buf->i;
      if (pdf_lex(ctx, file, buf) != PDF_TOK_INT || pdf_lex(ctx, file, buf) != PDF_TOK_KEYWORD ||
          (strcmp(buf->scratch, "n") != 0 && strcmp(buf->scratch, "f") != 0))
        fz_throw(ctx, FZ_ERROR_FORMAT, "broken cross-reference table");
      entries_set(ctx, &s->entries, start + k, buf->scratch[0], ofs);
    }
  }
  if (pdf_lex(ctx, file, buf) != PDF_TOK_OPEN_DICT)
    fz_throw(ctx, FZ_ERROR_FORMAT, "broken trailer");
  s->trailer = pdf_parse_dict(ctx, doc, file, buf);
}

// The object `num` at `at`, built; throws when another is there. Sets
// `stm_ofs` to where its stream starts, when it has one.
static pdf_obj *object_at(fz_context *ctx, pdf_document *doc, fz_stream *file, int64_t at, int num, int64_t *stm_ofs)
{
  int found = 0, gen = 0, repair = 0;
  int64_t stream = 0;
  fz_seek(ctx, file, at, SEEK_SET);
  pdf_obj *obj = pdf_parse_ind_obj(ctx, doc, file, &found, &gen, &stream, &repair);
  if (found != num || repair) {
    pdf_drop_obj(ctx, obj);
    fz_throw(ctx, FZ_ERROR_FORMAT, "object %d is not where it is said to be", num);
  }
  if (stm_ofs)
    *stm_ofs = stream;
  return obj;
}

// The stream of `dict` starting at `at`, decoded; only a direct length is
// followed.
static fz_buffer *stream_at(fz_context *ctx, pdf_document *doc, fz_stream *file, pdf_obj *dict, int64_t at)
{
  int64_t length = direct_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Length)));
  if (at <= 0 || length < 0)
    fz_throw(ctx, FZ_ERROR_FORMAT, "broken stream");
  fz_stream *raw = fz_open_null_filter(ctx, file, (uint64_t)length, at);
  fz_stream *data = NULL;
  fz_buffer *bytes = NULL;
  fz_var(data);
  fz_try(ctx) {
    data = pdf_open_inline_stream(ctx, doc, dict, (size_t)length, raw, NULL);
    bytes = fz_read_all(ctx, data, (size_t)length * 4);
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, data);
    fz_drop_stream(ctx, raw);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return bytes;
}

// A cross-reference stream: its entries, and its dictionary as the trailer.
static void read_xref_stream(fz_context *ctx, pdf_document *doc, fz_stream *file, int64_t at, XrefSection *s)
{
  ObjectsAsRead *e = &s->entries;
  int64_t stm_ofs = 0;
  fz_seek(ctx, file, at, SEEK_SET);
  int found = 0, gen = 0, repair = 0;
  s->trailer = pdf_parse_ind_obj(ctx, doc, file, &found, &gen, &stm_ofs, &repair);
  pdf_obj *dict = s->trailer;
  pdf_obj *w = pdf_dict_get(ctx, dict, PDF_NAME(W)), *index = pdf_dict_get(ctx, dict, PDF_NAME(Index));
  if (!direct_name_is(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Type)), PDF_NAME(XRef)) || pdf_is_indirect(ctx, w) ||
      pdf_array_len(ctx, w) != 3 || pdf_is_indirect(ctx, index) || (index && pdf_array_len(ctx, index) % 2))
    fz_throw(ctx, FZ_ERROR_FORMAT, "broken cross-reference stream");
  int width[3];
  for (int k = 0; k < 3; k++) {
    int64_t wk = direct_int(ctx, pdf_array_get(ctx, w, k));
    if (wk < 0 || wk > 8)
      fz_throw(ctx, FZ_ERROR_FORMAT, "broken cross-reference stream");
    width[k] = (int)wk;
  }
  int64_t size = direct_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Size)));
  fz_buffer *data = stream_at(ctx, doc, file, dict, stm_ofs);
  fz_try(ctx) {
    unsigned char *bytes;
    size_t len = fz_buffer_storage(ctx, data, &bytes), pos = 0;
    int ranges = index ? pdf_array_len(ctx, index) / 2 : 1;
    for (int r = 0; r < ranges; r++) {
      int64_t start = index ? direct_int(ctx, pdf_array_get(ctx, index, 2 * r)) : 0;
      int64_t count = index ? direct_int(ctx, pdf_array_get(ctx, index, 2 * r + 1)) : size;
      if (start < 0 || count < 0)
        fz_throw(ctx, FZ_ERROR_FORMAT, "broken cross-reference stream");
      entries_reserve(ctx, e, start + count);
      for (int64_t k = 0; k < count; k++) {
        int64_t field[3];
        for (int f = 0; f < 3; f++) {
          field[f] = f == 0 && width[0] == 0 ? 1 : 0;
          for (int b = 0; b < width[f]; b++) {
            if (pos == len)
              fz_throw(ctx, FZ_ERROR_FORMAT, "short cross-reference stream");
            field[f] = (field[f] << 8) | bytes[pos++];
          }
        }
        if (field[0] > 2)
          fz_throw(ctx, FZ_ERROR_FORMAT, "unknown cross-reference entry");
        e->type[start + k] = "fno"[field[0]];
        e->ofs[start + k] = field[1];
      }
    }
  }
  fz_always(ctx) fz_drop_buffer(ctx, data);
  fz_catch(ctx) fz_rethrow(ctx);
}

static void read_section(fz_context *ctx, pdf_document *doc, fz_stream *file, pdf_lexbuf *buf, int64_t at,
                         XrefSection *s)
{
  fz_seek(ctx, file, at, SEEK_SET);
  if (pdf_lex(ctx, file, buf) == PDF_TOK_XREF)
    read_table(ctx, doc, file, buf, s);
  else
    read_xref_stream(ctx, doc, file, at, s);
}

// The trailer of the section at `at`, its entries passed over: those of a
// table are 20 bytes each; a stream's dictionary is its trailer.
static pdf_obj *section_trailer(fz_context *ctx, pdf_document *doc, fz_stream *file, pdf_lexbuf *buf, int64_t at)
{
  fz_seek(ctx, file, at, SEEK_SET);
  if (pdf_lex(ctx, file, buf) != PDF_TOK_XREF) {
    int num = 0, gen = 0, repair = 0;
    int64_t stm_ofs = 0;
    fz_seek(ctx, file, at, SEEK_SET);
    return pdf_parse_ind_obj(ctx, doc, file, &num, &gen, &stm_ofs, &repair);
  }
  for (pdf_token tok = pdf_lex(ctx, file, buf); tok != PDF_TOK_TRAILER; tok = pdf_lex(ctx, file, buf)) {
    if (tok != PDF_TOK_INT || pdf_lex(ctx, file, buf) != PDF_TOK_INT || buf->i < 0 || buf->i > PDF_MAX_OBJECT_NUMBER)
      fz_throw(ctx, FZ_ERROR_FORMAT, "broken cross-reference table");
    int64_t count = buf->i;
    int c = fz_peek_byte(ctx, file);
    while (c == ' ' || c == '\r' || c == '\n') {
      fz_read_byte(ctx, file);
      c = fz_peek_byte(ctx, file);
    }
    fz_seek(ctx, file, fz_tell(ctx, file) + 20 * count, SEEK_SET);
  }
  if (pdf_lex(ctx, file, buf) != PDF_TOK_OPEN_DICT)
    fz_throw(ctx, FZ_ERROR_FORMAT, "broken trailer");
  return pdf_parse_dict(ctx, doc, file, buf);
}

// The object `num` of the file as read, built.
static pdf_obj *original_object(fz_context *ctx, pdf_document *doc, fz_stream *file, pdf_lexbuf *buf,
                                const ObjectsAsRead *original, int num)
{
  if (entry_type(original, num) == 'n')
    return object_at(ctx, doc, file, original->ofs[num], num, NULL);
  int64_t holder = original->ofs[num];
  if (holder <= 0 || holder > INT_MAX || entry_type(original, (int)holder) != 'n')
    fz_throw(ctx, FZ_ERROR_FORMAT, "object %d not found", num);
  int64_t stm_ofs = 0;
  pdf_obj *dict = object_at(ctx, doc, file, original->ofs[holder], (int)holder, &stm_ofs);
  fz_buffer *data = NULL;
  fz_stream *header = NULL, *part = NULL;
  pdf_obj *obj = NULL;
  fz_var(data);
  fz_var(header);
  fz_var(part);
  fz_try(ctx) {
    int64_t count = direct_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(N)));
    int64_t first = direct_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(First)));
    data = stream_at(ctx, doc, file, dict, stm_ofs);
    unsigned char *bytes;
    size_t size = fz_buffer_storage(ctx, data, &bytes);
    if (first < 0 || (uint64_t)first > size)
      fz_throw(ctx, FZ_ERROR_FORMAT, "broken object stream");
    header = fz_open_memory(ctx, bytes, (size_t)first);
    for (int64_t i = 0; i < count && !obj; i++) {
      if (pdf_lex(ctx, header, buf) != PDF_TOK_INT)
        fz_throw(ctx, FZ_ERROR_FORMAT, "broken object stream");
      int64_t found = buf->i;
      if (pdf_lex(ctx, header, buf) != PDF_TOK_INT || buf->i < 0 || (uint64_t)(first + buf->i) > size)
        fz_throw(ctx, FZ_ERROR_FORMAT, "broken object stream");
      if (found != num)
        continue;
      part = fz_open_memory(ctx, bytes + first + buf->i, size - (size_t)(first + buf->i));
      obj = pdf_parse_stm_obj(ctx, doc, part, buf);
    }
    if (!obj)
      fz_throw(ctx, FZ_ERROR_FORMAT, "object %d not found", num);
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, part);
    fz_drop_stream(ctx, header);
    fz_drop_buffer(ctx, data);
    pdf_drop_obj(ctx, dict);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return obj;
}

// A node of a page tree, as tree_node tells one, by direct entries only.
static gboolean tree_node_as_written(fz_context *ctx, pdf_obj *obj)
{
  if (pdf_is_indirect(ctx, obj))
    return TRUE;
  pdf_obj *type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
  if (pdf_is_indirect(ctx, type))
    return TRUE;
  return tree_node(ctx, obj) || (!type && pdf_dict_get(ctx, obj, PDF_NAME(Kids)));
}

static gboolean is_page_of(const PagesAsRead *pages, int num)
{
  for (int i = 0; i < pages->count; i++)
    if (pages->objects[i] == num)
      return TRUE;
  return FALSE;
}

// Whether the object `num` appended, `now`, keeps the pages as they were:
// no node of the tree, and a page of the file as read that hangs where it
// did and turns as it did, by its own entries (the nodes above it are not
// rewritten). Throws when the object as read cannot be read.
static gboolean keeps_pages(fz_context *ctx, pdf_document *doc, fz_stream *file, pdf_lexbuf *buf,
                            const ObjectsAsRead *original, const PagesAsRead *pages, int num, pdf_obj *now)
{
  if (tree_node_as_written(ctx, now))
    return FALSE;
  gboolean page = is_page_of(pages, num);
  if (!original_holds(original, num))
    return !page && !direct_name_is(ctx, pdf_dict_get(ctx, now, PDF_NAME(Type)), PDF_NAME(Page));
  pdf_obj *before = original_object(ctx, doc, file, buf, original, num);
  volatile gboolean kept = FALSE;
  fz_try(ctx) {
    // A value the tree may refer to (its kids, a count, a turn) is no
    // dictionary; an object stream written again changes every object in it.
    if (pdf_is_indirect(ctx, before) || !pdf_is_dict(ctx, before) || tree_node_as_written(ctx, before) ||
        direct_name_is(ctx, pdf_dict_get(ctx, before, PDF_NAME(Type)), PDF_NAME(ObjStm)))
      kept = FALSE;
    else if (!page)
      kept = !direct_name_is(ctx, pdf_dict_get(ctx, now, PDF_NAME(Type)), PDF_NAME(Page));
    else
      kept = direct_name_is(ctx, pdf_dict_get(ctx, now, PDF_NAME(Type)), PDF_NAME(Page)) &&
             pdf_objcmp(ctx, pdf_dict_get(ctx, now, PDF_NAME(Parent)), pdf_dict_get(ctx, before, PDF_NAME(Parent))) == 0 &&
             !pdf_is_indirect(ctx, pdf_dict_get(ctx, now, PDF_NAME(Rotate))) &&
             pdf_objcmp(ctx, pdf_dict_get(ctx, now, PDF_NAME(Rotate)), pdf_dict_get(ctx, before, PDF_NAME(Rotate))) == 0;
  }
  fz_always(ctx) pdf_drop_obj(ctx, before);
  fz_catch(ctx) fz_rethrow(ctx);
  return kept;
}

static gboolean is_edit_object(const WriteExpect *expect, int num)
{
  for (int i = 0; i < expect->edit_object_count; i++)
    if (expect->edit_objects[i] == num)
      return TRUE;
  return FALSE;
}

// The trailer of the update against that of the file as read: it follows
// on from its last section and keeps its catalog, encryption and identity.
static gboolean trailer_kept(fz_context *ctx, pdf_obj *now, pdf_obj *before, int64_t before_at,
                             const ObjectsAsRead *update)
{
  pdf_obj *prev = pdf_dict_get(ctx, now, PDF_NAME(Prev));
  if (!prev || direct_int(ctx, prev) != before_at || pdf_dict_get(ctx, now, PDF_NAME(XRefStm)))
    return FALSE;
  int last = update->len - 1;
  while (last > 0 && update->type[last] == 0)
    last--;
  int64_t size = direct_int(ctx, pdf_dict_get(ctx, now, PDF_NAME(Size)));
  if (size <= last || size < direct_int(ctx, pdf_dict_get(ctx, before, PDF_NAME(Size))))
    return FALSE;
  pdf_obj *root = pdf_dict_get(ctx, now, PDF_NAME(Root));
  pdf_obj *encrypt = pdf_dict_get(ctx, now, PDF_NAME(Encrypt));
  if (!pdf_is_indirect(ctx, root) || pdf_objcmp(ctx, root, pdf_dict_get(ctx, before, PDF_NAME(Root))) != 0 ||
      entry_type(update, pdf_to_num(ctx, root)) != 0)
    return FALSE;
  if (pdf_objcmp(ctx, encrypt, pdf_dict_get(ctx, before, PDF_NAME(Encrypt))) != 0 ||
      (pdf_is_indirect(ctx, encrypt) && entry_type(update, pdf_to_num(ctx, encrypt)) != 0))
    return FALSE;
  // The first half of the identity is part of the key of an encrypted file.
  pdf_obj *id = pdf_dict_get(ctx, now, PDF_NAME(ID)), *id_before = pdf_dict_get(ctx, before, PDF_NAME(ID));
  if (pdf_is_indirect(ctx, id) || pdf_is_indirect(ctx, id_before))
    return FALSE;
  return !id_before || pdf_objcmp(ctx, pdf_array_get(ctx, id, 0), pdf_array_get(ctx, id_before, 0)) == 0;
}

// The objects an update appended, each where its section says, read with
// the lexer for what it refers to, and built when it may touch the pages or
// is the edit. TRUE when all keep the pages and hold the edit.
static gboolean appended_objects_sound(fz_context *ctx, WriteCheck *check, pdf_document *doc, fz_stream *file,
                                       const ObjectsAsRead *original, const ObjectsAsRead *update, int64_t end,
                                       const PagesAsRead *pages)
{
  pdf_lexbuf *buf = &check->lexbuf;
  int64_t from = check->expect.appended_from;
  for (int num = 1; num < update->len; num++) {
    char type = update->type[num];
    if (type == 0)
      continue;
    // Objects removed, or packed into object streams, are left to the library.
    if (type != 'n' || update->ofs[num] < from || update->ofs[num] > end)
      return FALSE;
    gboolean tree_part = FALSE;
    if (read_plain_at(ctx, check, NULL, update->ofs[num], num, check->copy_missing, &tree_part) != PLAIN_READ)
      return FALSE;
    gboolean edit = is_edit_object(&check->expect, num);
    if (!tree_part && !edit && !original_holds(original, num))
      continue;
    pdf_obj *now = object_at(ctx, doc, file, update->ofs[num], num, NULL);
    volatile gboolean kept = FALSE;
    fz_try(ctx) kept = !pdf_is_indirect(ctx, now) && (!edit || !pdf_is_null(ctx, now)) && keeps_pages(ctx, doc, file, buf, original, pages, num, now);
    fz_always(ctx) pdf_drop_obj(ctx, now);
    fz_catch(ctx) fz_rethrow(ctx);
    if (!kept)
      return FALSE;
  }
  for (int i = 0; i < check->expect.edit_object_count; i++)
    if (entry_type(update, check->expect.edit_objects[i]) != 'n')
      return FALSE;
  return TRUE;
}

// The objects the copy holds: those the update wrote, and those of the file
// as read that it did not free.
static void note_held(WriteCheck *check, const ObjectsAsRead *original, const ObjectsAsRead *update)
{
  check->held_len = MAX(original->len, update->len);
  check->held = g_new0(guint8, MAX(check->held_len, 1));
  for (int num = 1; num < check->held_len; num++) {
    char type = entry_type(update, num);
    check->held[num] = type == 'n' || type == 'o' || (type == 0 && original_holds(original, num));
  }
}

// An update of the file as read, whose pages and objects as read are known,
// checked without opening either file: the bytes before it are the file as
// read (its digest), and only the appended section is read. TRUE when it
// passed; FALSE when the whole check must decide.
static gboolean update_passes(fz_context *ctx, WriteCheck *check)
{
  const WriteExpect *expect = &check->expect;
  if (expect->appended_from <= 0 || expect->doc_id < 0 || expect->encryption != WRITE_ENCRYPTION_KEPT ||
      expect->pages || expect->pages_edited || expect->renumbered || !check->file)
    return FALSE;
  fz_document *open = worker_find_document(expect->doc_id);
  pdf_document *doc = open ? pdf_specifics(ctx, open) : NULL;
  const FileStamp *stamp = worker_document_stamp(expect->doc_id);
  const PagesAsRead *pages = worker_pages_as_read(expect->doc_id);
  const ObjectsAsRead *original = worker_objects_as_read(expect->doc_id);
  int fd = fileno(check->file);
  struct stat st;
  guint8 digest[32];
  int64_t from = expect->appended_from;
  if (!doc || !pages || !original || !stamp || !stamp->taken || stamp->size != from || fstat(fd, &st) != 0 || st.st_size <= from ||
      !file_stamp_digest(fd, from, digest) || memcmp(digest, stamp->digest, sizeof digest) != 0)
    return FALSE;
  int64_t before_at = last_startxref(fd, from), at = last_startxref(fd, st.st_size);
  if (before_at < 0 || before_at >= from || at < from || at >= st.st_size)
    return FALSE;
  if (!check->lexbuf_ready) {
    pdf_lexbuf_init(ctx, &check->lexbuf, PDF_LEXBUF_SMALL);
    check->lexbuf_ready = TRUE;
  }
  XrefSection update = {};
  pdf_obj *trailer = NULL;
  fz_stream *file = NULL;
  volatile gboolean passed = FALSE;
  fz_var(file);
  fz_var(trailer);
  fz_try(ctx) {
    file = fz_open_file_ptr_no_close(ctx, check->file);
    trailer = section_trailer(ctx, doc, file, &check->lexbuf, before_at);
    read_section(ctx, doc, file, &check->lexbuf, at, &update);
    if (trailer_kept(ctx, update.trailer, trailer, before_at, &update.entries)) {
      note_held(check, original, &update.entries);
      note_missing(ctx, check, update.trailer, "", 0, check->copy_missing, 0);
      passed = appended_objects_sound(ctx, check, doc, file, original, &update.entries, at, pages) &&
               g_hash_table_size(check->copy_missing) == 0;
    }
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, file);
    pdf_drop_obj(ctx, trailer);
    section_fin(ctx, &update);
    g_clear_pointer(&check->held, g_free);
  }
  fz_catch(ctx) {
    fz_rethrow_if(ctx, FZ_ERROR_SYSTEM);
    fz_report_error(ctx);
    passed = FALSE;
  }
  if (!passed)
    g_hash_table_remove_all(check->copy_missing);
  return passed;
}

static gboolean refers_only_to_missing_of_original(const WriteCheck *check)
{
  GHashTableIter iter;
  gpointer key;
  g_hash_table_iter_init(&iter, check->copy_missing);
  while (g_hash_table_iter_next(&iter, &key, NULL))
    if (!g_hash_table_contains(check->original_missing, key))
      return FALSE;
  return TRUE;
}

gboolean write_check_step(fz_context *ctx, WriteCheck *check, OptimizeBudget *budget)
{
  while (check->stage != CHECK_DONE) {
    switch (check->stage) {
    case CHECK_ORIGINAL:
      if (update_passes(ctx, check)) {
        check->stage = CHECK_DONE;
        break;
      }
      read_original(ctx, check);
      check->stage = CHECK_OPEN;
      break;
    case CHECK_OPEN:
      check_copy(ctx, check);
      break;
    case CHECK_COPY_REFS:
      if (!walk_step(ctx, pdf_specifics(ctx, check->copy), check, check->copy_missing, budget))
        return FALSE;
      if (!numbers_as_intended(check))
        fail(check, g_strdup(_("the written file numbers its objects far beyond those it holds")));
      else
        check->stage = CHECK_COPY_STREAMS;
      break;
    case CHECK_COPY_STREAMS: {
      gint64 start = g_get_monotonic_time();
      gboolean done = decode_step(ctx, check, pdf_specifics(ctx, check->copy),
                                  check->whole_walk ? 0 : check->expect.appended_from, &check->copy_undecoded, budget);
      check->decode_us += g_get_monotonic_time() - start;
      if (!done)
        return FALSE;
      g_debug("read-back: streams decoded in %.1f ms", check->decode_us / 1e3);
      check->stage = CHECK_PAGES;
      break;
    }
    case CHECK_PAGES:
      check_pages(ctx, check);
      if (check->stage == CHECK_DONE)
        break;
      if (g_hash_table_size(check->copy_missing) > 0 && check->expect.doc_id < 0)
        fail(check, g_strdup(_("the written file refers to objects it does not hold")));
      else if (check->copy_undecoded > 0 && check->expect.doc_id < 0)
        fail(check, g_strdup(_("the written file holds data that does not decode")));
      else
        check->stage = g_hash_table_size(check->copy_missing) > 0 ? CHECK_ORIGINAL_REFS : CHECK_ORIGINAL_STREAMS;
      break;
    case CHECK_ORIGINAL_REFS:
      // A file already referring to objects it lacks: its copy may keep
      // those, and only those.
      if (!walk_step(ctx, original_pdf(ctx, check), check, check->original_missing, budget))
        return FALSE;
      if (!refers_only_to_missing_of_original(check))
        fail(check, g_strdup(_("the written file refers to objects it does not hold")));
      else
        check->stage = CHECK_ORIGINAL_STREAMS;
      break;
    case CHECK_ORIGINAL_STREAMS:
      // Streams the file as read could not decode either may stay so; the
      // copy may lose none that it decodes.
      if (check->copy_undecoded == 0) {
        check->stage = CHECK_DONE;
        break;
      }
      if (!decode_step(ctx, check, original_pdf(ctx, check), 0, &check->original_undecoded, budget))
        return FALSE;
      if (check->copy_undecoded > check->original_undecoded)
        fail(check, g_strdup(_("the written file holds data that does not decode")));
      check->stage = CHECK_DONE;
      break;
    }
    if (check->stage != CHECK_DONE && spend(ctx, budget, 0))
      return FALSE;
  }
  return TRUE;
}

char *write_check_run(int fd, const WriteExpect *expect)
{
  fz_context *ctx = worker_context();
  WriteCheck *check = write_check_new(fd, expect);
  char *failure = NULL;
  fz_var(failure);
  fz_try(ctx) {
    write_check_step(ctx, check, NULL);
    failure = g_strdup(write_check_failure(check));
  }
  fz_catch(ctx) {
    failure = worker_caught_message();
    fz_report_error(ctx);
  }
  write_check_free(ctx, check);
  return failure;
}
