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

#include "app/safe_copy.h"
#include "worker/file_stamp.h"
#include "worker/forms/form_events.h"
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
// written over another program's version of it.
typedef struct {
  char *path;
  char *password;
  FileStamp stamp;
} OpenedFrom;

static GHashTable *opened_from;   // doc id -> OpenedFrom

static void opened_from_free(gpointer data)
{
  OpenedFrom *from = (OpenedFrom *)data;
  g_free(from->path);
  secret_free(from->password);
  g_free(from);
}

static void remember_opened_from(int doc_id, const char *path, const char *password, const FileStamp *stamp)
{
  if (!opened_from)
    opened_from = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, opened_from_free);
  OpenedFrom *from = g_new0(OpenedFrom, 1);
  from->path = g_strdup(path);
  from->password = password && *password ? g_strdup(password) : NULL;
  from->stamp = *stamp;
  g_hash_table_insert(opened_from, GINT_TO_POINTER(doc_id), from);
}

static OpenedFrom *find_opened_from(int doc_id)
{
  return opened_from ? (OpenedFrom *)g_hash_table_lookup(opened_from, GINT_TO_POINTER(doc_id)) : NULL;
}

const char *worker_document_file(int doc_id)
{
  OpenedFrom *from = find_opened_from(doc_id);
  return from ? from->path : NULL;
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

gboolean worker_file_as_read(const char *path)
{
  if (!opened_from || !path)
    return TRUE;
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init(&iter, opened_from);
  while (g_hash_table_iter_next(&iter, NULL, &value)) {
    const OpenedFrom *from = (const OpenedFrom *)value;
    FileChange change = g_strcmp0(from->path, path) == 0 ? file_stamp_compare(path, &from->stamp) : FILE_AS_READ;
    if (change != FILE_AS_READ && change != FILE_MISSING)
      return FALSE;
  }
  return TRUE;
}

char *worker_file_changed_message(const char *path)
{
  g_autofree char *name = g_filename_display_basename(path ? path : "");
  return g_strdup_printf(_("%s was changed by another program since it was opened"), name);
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
static OpenWalk *begin_walk(int doc_id, const char *path, const char *password, const FileStamp *stamp,
                            fz_document *doc, const char *destination, int js_enabled,
                            const OpenWalkCarry *carry, WorkerResult *result)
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
  remember_opened_from(doc_id, path, password, stamp);
  result->file_device = stamp->device;
  result->file_inode = stamp->inode;
  result->file_size = stamp->size;
  result->file_mtime_ns = stamp->mtime_ns;
  record->dests_unsafe = !worker_name_tree_bounded(doc, "Dests");
  record->refusal = worker_drawing_refusal(path, result->doc_kind);
  worker_resolve_named_dest(doc, destination, n, result);
  return walk;
}

// A reopen (`carry` set) is answered at once, inside a save or a rewrite
// whose own result must come after.
static void open_document(int doc_id, const char *path, const char *password, const OpenWalkCarry *carry,
                          int keep_edits, const char *destination, int js_enabled)
{
  fz_context *ctx = worker_context();
  WorkerResult *result = worker_result_new(RESULT_OPEN_DONE, doc_id);
  result->reopened = carry != NULL;
  result->keep_edits = keep_edits;
  result->dest_page = -1;
  result->title = path && *path ? g_path_get_basename(path) : g_strdup("");

  result->error = worker_file_problem(path);
  if (result->error) {
    open_walk_discard(carry ? carry->walk : NULL);
    post_result(result);
    return;
  }
  // Taken before the library reads the file: a change meanwhile makes the
  // stamp differ, never match a file the document was not read from.
  FileStamp stamp;
  file_stamp_take(path, &stamp);
  fz_document *doc = NULL;
  OpenWalk *walk = NULL;
  fz_var(doc);
  fz_var(walk);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path);
    scratch_appearances_confine(doc);
    if (password_accepted(ctx, doc, password, result))
      walk = begin_walk(doc_id, path, password, &stamp, doc, destination, js_enabled, carry, result);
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
  if (!walk) {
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
  open_document(doc_id, path, password, reopened ? &afresh : NULL, 0, destination, js_enabled);
}

// With `new_password` NULL, the document is opened with the password it was
// opened with before. `changed` (NULL when the file was written whole) marks
// the pages of a document of `page_count` pages that a save changed in place.
static void reopen(int doc_id, const char *path, fz_document *document, int keep_edits,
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
  worker_documents_steal(doc_id);
  worker_drop_document_later(document);
  open_document(doc_id, file, password, &carry, keep_edits, NULL, js_enabled);
  secret_free(password);
}

void worker_reopen_document(int doc_id, const char *path, fz_document *document)
{
  reopen(doc_id, path, document, 0, NULL, NULL, 0);
}

void worker_reopen_document_with_password(int doc_id, const char *path, fz_document *document,
                                          const char *password)
{
  reopen(doc_id, path, document, 0, password ? password : "", NULL, 0);
}

void worker_reopen_after_save(int doc_id, const char *path, fz_document *document, const guint8 *changed,
                              int page_count)
{
  reopen(doc_id, path, document, 1, NULL, changed, page_count);
}

void worker_reload_document(int doc_id, const char *path, int js_enabled)
{
  fz_document *document = worker_find_document(doc_id);
  if (document)
    reopen(doc_id, path, document, 0, NULL, NULL, 0);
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
  reopen(doc_id, path, document, 1, NULL, unchanged, page_count);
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
