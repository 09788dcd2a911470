#include "worker/open_document.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <mupdf/pdf.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "worker/file_stamp.h"
#include "worker/forms/form_events.h"
#include "worker/safe_copy.h"
#include "worker/doc_kind.h"
#include "worker/link_readers.h"
#include "worker/open_guards.h"
#include "worker/open_walk.h"
#include "worker/password_prep.h"
#include "worker/scratch_appearances.h"
#include "worker/sig_validation/sig_fields.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

enum { METADATA_SIZE = 64 };

// What each open document was read from, so that it can be read again after
// a save: the path and the password, which is kept in memory only and wiped
// when the document closes; and the file as it was then, so that nothing is
// written over another program's version of it, held open so that the
// document can be read again from it when another program has renamed its
// own file over it.
typedef struct {
  char *path;
  char *password;
  FileStamp stamp;
  int fd;
  PagesAsRead *pages;   // NULL until known
  ObjectsAsRead *objects;
  char *encryption;     // NULL for a document that is no PDF
} OpenedFrom;

static GHashTable *opened_from;   // doc id -> OpenedFrom

// The file the request under way has just written, as it was written: the
// reopen that follows reads it as the document's own.
static char *written_name;
static FileStamp written_stamp;

static void opened_from_free(gpointer data)
{
  OpenedFrom *from = (OpenedFrom *)data;
  if (from->fd >= 0)
    close(from->fd);
  g_free(from->path);
  secret_free(from->password);
  pages_as_read_free(from->pages);
  objects_as_read_free(from->objects);
  g_free(from->encryption);
  g_free(from);
}

PagesAsRead *pages_as_read_new(int count)
{
  PagesAsRead *pages = g_new0(PagesAsRead, 1);
  pages->count = count;
  pages->objects = g_new0(int, MAX(count, 1));
  pages->turns = g_new0(guint8, MAX(count, 1));
  return pages;
}

void pages_as_read_free(PagesAsRead *pages)
{
  if (!pages)
    return;
  g_free(pages->objects);
  g_free(pages->turns);
  g_free(pages);
}

void objects_as_read_free(ObjectsAsRead *objects)
{
  if (!objects)
    return;
  g_free(objects->type);
  g_free(objects->ofs);
  g_free(objects);
}

// The objects of `doc` as just opened, before any edit; NULL when the
// library repaired it or its offsets do not count from the file's start.
static ObjectsAsRead *objects_as_opened(fz_context *ctx, fz_document *doc)
{
  pdf_document *pdf = pdf_specifics(ctx, doc);
  if (!pdf || pdf->bias != 0 || pdf_was_repaired(ctx, pdf))
    return NULL;
  ObjectsAsRead *objects = g_new0(ObjectsAsRead, 1);
  fz_try(ctx) {
    int len = pdf_xref_len(ctx, pdf);
    objects->type = g_new0(char, MAX(len, 1));
    objects->ofs = g_new0(int64_t, MAX(len, 1));
    objects->len = len;
    for (int num = 1; num < len; num++) {
      pdf_xref_entry *x = pdf_get_xref_entry_no_null(ctx, pdf, num);
      if (x->type == 'n' || x->type == 'o') {
        objects->type[num] = x->type;
        objects->ofs[num] = x->ofs;
      }
    }
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    g_clear_pointer(&objects, objects_as_read_free);
  }
  return objects;
}

char *pdf_encryption_describe(fz_context *ctx, pdf_document *pdf)
{
  pdf_crypt *crypt = pdf->crypt;
  if (!crypt)
    return g_strdup("none");
  return g_strdup_printf("%s V%d R%d %d", pdf_crypt_method(ctx, crypt), pdf_crypt_version(ctx, crypt),
                         pdf_crypt_revision(ctx, crypt), pdf_crypt_length(ctx, crypt));
}

// Takes `pages` (NULL when unknown), read from the file as it is now read,
// and `objects` and `encryption`, as `doc` was just opened from it.
static void remember_opened_from(int doc_id, const char *path, const char *password, const FileStamp *stamp,
                                 int fd, PagesAsRead *pages, ObjectsAsRead *objects, char *encryption)
{
  if (!opened_from)
    opened_from = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, opened_from_free);
  OpenedFrom *from = g_new0(OpenedFrom, 1);
  from->path = g_strdup(path);
  from->password = password && *password ? g_strdup(password) : NULL;
  from->stamp = *stamp;
  from->fd = fd;
  from->pages = pages;
  from->objects = objects;
  from->encryption = encryption;
  g_hash_table_insert(opened_from, GINT_TO_POINTER(doc_id), from);
}

static OpenedFrom *find_opened_from(int doc_id)
{
  return opened_from ? (OpenedFrom *)g_hash_table_lookup(opened_from, GINT_TO_POINTER(doc_id)) : NULL;
}

const PagesAsRead *worker_pages_as_read(int doc_id)
{
  OpenedFrom *from = find_opened_from(doc_id);
  return from ? from->pages : NULL;
}

const char *worker_encryption_as_read(int doc_id)
{
  OpenedFrom *from = find_opened_from(doc_id);
  return from ? from->encryption : NULL;
}

const ObjectsAsRead *worker_objects_as_read(int doc_id)
{
  OpenedFrom *from = find_opened_from(doc_id);
  return from ? from->objects : NULL;
}

const FileStamp *worker_document_stamp(int doc_id)
{
  OpenedFrom *from = find_opened_from(doc_id);
  return from ? &from->stamp : NULL;
}

void worker_note_pages_as_read(int doc_id, PagesAsRead *pages)
{
  OpenedFrom *from = find_opened_from(doc_id);
  if (!from) {
    pages_as_read_free(pages);
    return;
  }
  pages_as_read_free(from->pages);
  from->pages = pages;
}

const char *worker_document_file(int doc_id)
{
  OpenedFrom *from = find_opened_from(doc_id);
  return from ? from->path : NULL;
}

// The name of the file at `path` once its links are resolved; for a file not
// there, that of its folder with the name.
static char *resolved_name(const char *path)
{
  char *real = realpath(path, NULL);
  if (!real) {
    g_autofree char *dir = g_path_get_dirname(path);
    g_autofree char *base = g_path_get_basename(path);
    char *real_dir = realpath(dir, NULL);
    char *name = real_dir ? g_build_filename(real_dir, base, NULL) : g_strdup(path);
    free(real_dir);
    return name;
  }
  char *name = g_strdup(real);
  free(real);
  return name;
}

// Whether `path` names the file the document was read from: the same name
// however it is spelt (through a linked folder, say), or the very file
// under another name.
static gboolean names_file_read(const OpenedFrom *from, const char *path)
{
  GStatBuf st;
  if (g_stat(path, &st) == 0 && (guint64)st.st_dev == from->stamp.device && (guint64)st.st_ino == from->stamp.inode)
    return TRUE;
  g_autofree char *a = resolved_name(from->path);
  g_autofree char *b = resolved_name(path);
  return strcmp(a, b) == 0;
}

int worker_document_reading(const char *path)
{
  GStatBuf target;
  if (!opened_from || !path || g_stat(path, &target) != 0)
    return -1;
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init(&iter, opened_from);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    GStatBuf st;
    const OpenedFrom *from = (const OpenedFrom *)value;
    if (worker_find_document(GPOINTER_TO_INT(key)) && g_stat(from->path, &st) == 0 &&
        st.st_dev == target.st_dev && st.st_ino == target.st_ino)
      return GPOINTER_TO_INT(key);
  }
  return -1;
}

FileChange worker_document_file_change(int doc_id)
{
  OpenedFrom *from = find_opened_from(doc_id);
  return from ? file_stamp_compare(from->path, &from->stamp) : FILE_REWRITTEN;
}

gboolean worker_document_file_named(int doc_id, const char *path)
{
  OpenedFrom *from = find_opened_from(doc_id);
  return from && path && names_file_read(from, path);
}

FileChange worker_file_change_for_readers(const char *path)
{
  if (!opened_from || !path)
    return FILE_AS_READ;
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init(&iter, opened_from);
  while (g_hash_table_iter_next(&iter, NULL, &value)) {
    const OpenedFrom *from = (const OpenedFrom *)value;
    if (!names_file_read(from, path))
      continue;
    FileChange change = file_stamp_compare(from->path, &from->stamp);
    if (change != FILE_AS_READ && change != FILE_MISSING)
      return change;
  }
  return FILE_AS_READ;
}

void worker_file_written(const char *path, const FileStamp *stamp)
{
  g_clear_pointer(&written_name, g_free);
  if (path && stamp && stamp->taken) {
    written_stamp = *stamp;
    written_name = resolved_name(path);
  }
}

// The file a document opened from `path` reads, held open (-1 when it
// cannot be), and the stamp it is remembered with: the file as now read,
// unless the open is a reopen of the same file that keeps what the document
// was: one the user did not ask for, of a file that another program has
// changed since it was read and this worker did not write. The tab's edits
// then never go onto a file it did not read, and the document is read again
// from the file it was read from while that is intact where it is held.
// `read_from` then names it.
static int file_to_read(int doc_id, const char *path, gboolean keeps_reading, FileStamp *stamp, char **read_from)
{
  const OpenedFrom *from = find_opened_from(doc_id);
  g_autofree char *name = written_name;
  written_name = NULL;
  int fd = g_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  file_stamp_take_fd(fd, stamp);
  if (!keeps_reading || !from || !names_file_read(from, path) ||
      file_stamp_compare(from->path, &from->stamp) == FILE_AS_READ)
    return fd;
  g_autofree char *reopened = resolved_name(path);
  if (name && strcmp(name, reopened) == 0 && file_stamps_equal(&written_stamp, stamp))
    return fd;
  *stamp = from->stamp;
  if (fd >= 0)
    close(fd);
  // The file renamed over has lost its name, which changes its change time
  // and nothing else.
  FileStamp held;
  gboolean intact = file_stamp_take_fd(from->fd, &held);
  held.ctime_ns = from->stamp.ctime_ns;
  if (intact && file_stamps_equal(&held, &from->stamp)) {
    fd = fcntl(from->fd, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
      *read_from = g_strdup_printf("/proc/self/fd/%d", fd);
      return fd;
    }
  }
  return -1;
}

void worker_forget_open_files(void)
{
  g_clear_pointer(&opened_from, g_hash_table_destroy);
}

char *worker_file_problem(const char *path)
{
  if (!path || !*path)
    return g_strdup(g_strerror(ENOENT));
  int fd = g_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0)
    return g_strdup(g_strerror(errno));
  struct stat st;
  char *problem = NULL;
  if (fstat(fd, &st) != 0)
    problem = g_strdup(g_strerror(errno));
  else if (S_ISDIR(st.st_mode))
    problem = g_strdup(g_strerror(EISDIR));
  else if (!S_ISREG(st.st_mode))
    problem = g_strdup(_("not a regular file"));
  else if (st.st_size == 0)
    problem = g_strdup(_("the file is empty"));
  close(fd);
  return problem;
}

// A metadata value into a 64-byte buffer; "" when it is missing or cannot be read.
static void lookup_metadata(fz_context *ctx, fz_document *doc, const char *key, char *buf)
{
  buf[0] = 0;
  fz_try(ctx) {
    if (fz_lookup_metadata(ctx, doc, key, buf, METADATA_SIZE) < 0)
      buf[0] = 0;
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    buf[0] = 0;
  }
}

// FALSE when the document stays locked; the result then says why.
static gboolean password_accepted(fz_context *ctx, fz_document *doc, const char *password,
                                  WorkerResult *result)
{
  if (!fz_needs_password(ctx, doc))
    return TRUE;
  gboolean given = password && *password;
  if (given && password_authenticate(ctx, doc, password))
    return TRUE;
  result->needs_password = 1;
  result->bad_password = given;
  return FALSE;
}

// Kind, scripts, pages and the destination; the document is registered so
// that its first pages can be drawn while the walk goes on. Throws on a
// failure of the library before the document is registered, never after.
// `kept` (the pages of the file as read before, or NULL) is taken when the
// file is the one held open and has as many pages.
static OpenWalk *begin_walk(int doc_id, const char *path, const char *password, const FileStamp *stamp,
                            int held, fz_document *doc, const char *destination, int js_enabled,
                            const OpenWalkCarry *carry, PagesAsRead **kept, WorkerResult *result)
{
  fz_context *ctx = worker_context();
  char format[METADATA_SIZE], encryption[METADATA_SIZE];
  lookup_metadata(ctx, doc, FZ_META_FORMAT, format);
  result->doc_kind = doc_kind_detect(path, format[0] ? format : NULL);
  lookup_metadata(ctx, doc, FZ_META_ENCRYPTION, encryption);
  result->encrypted = encryption[0] && strcmp(encryption, "None") != 0;

  int forms = doc_kind_has_feature(result->doc_kind, FEATURE_FORMS);
  int editing = doc_kind_has_feature(result->doc_kind, FEATURE_PDF_EDITING);
  // Whether or not its signatures are checked, a rewrite of the file voids them.
  result->signed_doc = forms && doc_has_signed_signature(ctx, pdf_specifics(ctx, doc));
  // The script engine runs a field's format script whenever the library
  // regenerates that field's appearance, so it is only ever switched on
  // here, when the user allows scripts; the document's scripts are loaded
  // from a name tree, which must be one the library can walk.
  if (forms && js_enabled && worker_name_tree_bounded(doc, "JavaScript"))
    form_scripts_enable(pdf_specifics(ctx, doc));

  int n = MAX(fz_count_pages(ctx, doc), 0);
  OpenWalk *walk = open_walk_new(doc_id, doc, result, n, forms, editing, carry);

  // Nothing below throws: the table owns the document from here on.
  WorkerDoc *record = worker_documents_insert(doc_id, doc);
  PagesAsRead *pages = NULL;
  if (kept && *kept && held >= 0 && (*kept)->count == n) {
    pages = *kept;
    *kept = NULL;
  }
  pdf_document *pdf = pdf_specifics(ctx, doc);
  remember_opened_from(doc_id, path, password, stamp, held, pages, objects_as_opened(ctx, doc),
                       pdf ? pdf_encryption_describe(ctx, pdf) : NULL);
  result->file_stamp = *stamp;
  record->refusal = worker_drawing_refusal(path, result->doc_kind);
  worker_resolve_named_dest(doc, destination, n, result);
  return walk;
}

// A reopen (`carry` set) is answered at once, inside a save or a rewrite
// whose own result must come after.
static void open_document(int doc_id, const char *path, const char *password, const OpenWalkCarry *carry,
                          PagesAsRead **kept, int keep_edits, int asked, const char *destination, int js_enabled)
{
  fz_context *ctx = worker_context();
  WorkerResult *result = worker_result_new(RESULT_OPEN_DONE, doc_id);
  result->reopened = carry != NULL;
  result->keep_edits = keep_edits;
  result->dest_page = -1;
  result->title = path && *path ? g_path_get_basename(path) : g_strdup("");

  // Taken before the library reads the file: a change meanwhile makes the
  // stamp differ, never match a file the document was not read from.
  FileStamp stamp;
  char *from_held = NULL;
  // Both are used after the library's try.
  volatile int held = file_to_read(doc_id, path, carry && !asked, &stamp, &from_held);
  // A document read again from the file it holds needs nothing at the
  // file's name: a save that failed because the folder was renamed or the
  // file deleted keeps the tab as it was.
  result->error = from_held ? NULL : worker_file_problem(path);
  if (result->error) {
    if (held >= 0)
      close(held);
    worker_file_written(NULL, NULL);
    open_walk_discard(carry ? carry->walk : NULL);
    post_result(result);
    return;
  }
  char *volatile read_from = from_held;
  fz_document *doc = NULL;
  OpenWalk *walk = NULL;
  fz_var(doc);
  fz_var(walk);
  fz_try(ctx) {
    doc = fz_open_document(ctx, read_from ? read_from : path);
    scratch_appearances_confine(doc);
    if (password_accepted(ctx, doc, password, result))
      walk = begin_walk(doc_id, path, password, &stamp, held, doc, destination, js_enabled, carry, kept, result);
    else
      fz_drop_document(ctx, doc);
    doc = NULL;
  }
  fz_catch(ctx) {
    result->error = worker_caught_message();
    fz_report_error(ctx);
    fz_drop_document(ctx, doc);
    worker_result_free_pages(result);
  }
  g_free(read_from);
  if (!walk) {
    if (held >= 0)
      close(held);
    // What the document being replaced was described with goes with it.
    open_walk_discard(carry ? carry->walk : NULL);
    post_result(result);
    return;
  }
  open_walk_start(walk);
}

void worker_open_document(int doc_id, const char *path, const char *password, int reopened,
                          const char *destination, int js_enabled)
{
  // Copies that a killed save of this file left beside it.
  safe_copy_remove_stale(path);
  OpenWalkCarry afresh = { NULL, NULL, 0 };
  open_document(doc_id, path, password, reopened ? &afresh : NULL, NULL, 0, TRUE, destination, js_enabled);
}

// With `new_password` NULL, the document is opened with the password it was
// opened with before. `changed` (NULL when the file was written whole) marks
// the pages of a document of `page_count` pages that a save changed in place.
static void reopen(int doc_id, const char *path, fz_document *document, int keep_edits, int asked,
                   const char *new_password, const guint8 *changed, int page_count)
{
  fz_context *ctx = worker_context();
  int js_enabled = 0;
  if (document) {
    pdf_document *pdf = pdf_specifics(ctx, document);
    js_enabled = pdf && pdf_js_supported(ctx, pdf);
  }
  // Copies: the path may be the remembered one, which a new open replaces.
  OpenedFrom *from = find_opened_from(doc_id);
  g_autofree char *file = g_strdup(path);
  char *password = g_strdup(new_password ? new_password : from ? from->password : NULL);
  OpenWalkCarry carry = { worker_open_walk_detach(doc_id), changed, page_count };
  // An update written in place held the pages as read (its read-back
  // compared them), and a save that failed left the file as read: either
  // way the pages of the file read again are those known.
  PagesAsRead *kept = NULL;
  if (changed && from)
    std::swap(kept, from->pages);
  worker_documents_steal(doc_id);
  worker_drop_document_later(document);
  open_document(doc_id, file, password, &carry, &kept, keep_edits, asked, NULL, js_enabled);
  pages_as_read_free(kept);
  secret_free(password);
}

void worker_reopen_document(int doc_id, const char *path, fz_document *document)
{
  reopen(doc_id, path, document, 0, FALSE, NULL, NULL, 0);
}

void worker_reopen_document_with_password(int doc_id, const char *path, fz_document *document,
                                          const char *password)
{
  reopen(doc_id, path, document, 0, FALSE, password ? password : "", NULL, 0);
}

void worker_reopen_after_save(int doc_id, const char *path, fz_document *document, const guint8 *changed,
                              int page_count)
{
  reopen(doc_id, path, document, 1, FALSE, NULL, changed, page_count);
}

// Whether the file at `path` opens, with the document's password, without
// repair and with pages: a producer that is still writing it has not yet
// written its end.
static gboolean opens_whole(int doc_id, const char *path)
{
  fz_context *ctx = worker_context();
  fz_document *doc = NULL;
  volatile gboolean whole = FALSE;
  fz_var(doc);
  fz_try(ctx) {
    doc = worker_open_copy_of(doc_id, path);
    pdf_document *pdf = pdf_specifics(ctx, doc);
    whole = fz_count_pages(ctx, doc) > 0 && !(pdf && pdf_was_repaired(ctx, pdf));
  }
  fz_always(ctx) fz_drop_document(ctx, doc);
  fz_catch(ctx) {
    fz_report_error(ctx);
    whole = FALSE;
  }
  return whole;
}

void worker_reload_document(int doc_id, const char *path, int js_enabled, int when_whole)
{
  fz_document *document = worker_find_document(doc_id);
  // Taken before the file is judged, and again after: a file that changed
  // meanwhile is one still being written.
  FileStamp judged, after;
  if (document && when_whole &&
      (!file_stamp_take(path, &judged) || !opens_whole(doc_id, path) || !file_stamp_take(path, &after) ||
       !file_stamps_equal(&judged, &after))) {
    WorkerResult *result = worker_result_new(RESULT_OPEN_DONE, doc_id);
    result->reopened = 1;
    result->not_ready = 1;
    result->file_stamp = judged;
    post_result(result);
    return;
  }
  if (document)
    reopen(doc_id, path, document, 0, TRUE, NULL, NULL, 0);
  else
    worker_open_document(doc_id, path, NULL, 1, NULL, js_enabled);
}

void worker_reopen_copy(int doc_id, const char *path)
{
  // The copy holds the very bytes the document was read from: no page changed.
  fz_context *ctx = worker_context();
  fz_document *document = worker_find_document(doc_id);
  int page_count = 0;
  fz_var(page_count);
  fz_try(ctx) page_count = document ? fz_count_pages(ctx, document) : 0;
  fz_catch(ctx) {
    fz_report_error(ctx);
    page_count = 0;
  }
  guint8 *unchanged = g_new0(guint8, MAX(page_count, 1));
  reopen(doc_id, path, document, 1, FALSE, NULL, unchanged, page_count);
  g_free(unchanged);
}

fz_document *worker_open_document_again(int doc_id)
{
  return worker_open_copy_of(doc_id, NULL);
}

static fz_document *unlocked(fz_context *ctx, fz_document *doc, const OpenedFrom *from)
{
  fz_try(ctx) {
    scratch_appearances_confine(doc);
    if (fz_needs_password(ctx, doc) && !(from->password && password_authenticate(ctx, doc, from->password)))
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", _("the file no longer opens with its password"));
  }
  fz_catch(ctx) {
    fz_drop_document(ctx, doc);
    fz_rethrow(ctx);
  }
  return doc;
}

fz_document *worker_open_copy_of(int doc_id, const char *path)
{
  fz_context *ctx = worker_context();
  const OpenedFrom *from = find_opened_from(doc_id);
  if (!from || !worker_find_document(doc_id))
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", _("document no longer open"));
  return unlocked(ctx, fz_open_document(ctx, path ? path : from->path), from);
}

fz_document *worker_unlock_as_read(int doc_id, fz_document *doc)
{
  fz_context *ctx = worker_context();
  const OpenedFrom *from = find_opened_from(doc_id);
  if (!from) {
    fz_drop_document(ctx, doc);
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", _("document no longer open"));
  }
  return unlocked(ctx, doc, from);
}

fz_document *worker_open_document_as_read(int doc_id)
{
  fz_context *ctx = worker_context();
  const OpenedFrom *from = find_opened_from(doc_id);
  fz_document *open = worker_find_document(doc_id);
  pdf_document *pdf = open ? pdf_specifics(ctx, open) : NULL;
  if (!from || !pdf)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", _("document no longer open"));
  // The open document's own stream: every read seeks first, so the two
  // instances share it, and the bytes are those it was read from even when
  // another program has put a file of its own under the name since.
  return unlocked(ctx, (fz_document *)pdf_open_document_with_stream(ctx, pdf->file), from);
}

void worker_close_document(int doc_id)
{
  fz_document *doc = worker_documents_steal(doc_id);
  if (doc)
    fz_drop_document(worker_context(), doc);
  if (opened_from)
    g_hash_table_remove(opened_from, GINT_TO_POINTER(doc_id));
}
