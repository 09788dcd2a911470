#include "worker/safe_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/platform.h"
#include "worker/open_document.h"
#include "worker/worker_internal.h"

#define COPY_FAILED N_("unable to write a copy in the same folder as the original file (permissions?)")
#define REPLACE_FAILED N_("unable to replace the original file (folder permissions?)")

// The random part keeps a leftover of an earlier, interrupted save (or
// anything planted at a predictable name) out of the way.
static const char TMP_SUFFIX[] = ".XXXXXX.tessaloom-tmp";
enum { OUTPUT_BUFFER = 64 * 1024 };

static void (*stage_hook)(SafeCopyStage stage, const SafeCopy *copy);

void safe_copy_set_stage_hook(void (*hook)(SafeCopyStage stage, const SafeCopy *copy))
{
  stage_hook = hook;
}

static void run_stage(SafeCopyStage stage, const SafeCopy *copy)
{
  if (stage_hook)
    stage_hook(stage, copy);
}

static void safe_copy_free(SafeCopy *copy)
{
  if (copy->fd >= 0)
    close(copy->fd);
  g_free(copy->path);
  g_free(copy->target);
  g_free(copy->tmp_path);
  g_free(copy);
}

// Deletes the copy and sets the failure; when the copy cannot be deleted the
// message says where it is.
static void fail(SafeCopy *copy, WorkerResult *result, const char *message)
{
  g_free(result->error);
  if (copy->tmp_path && g_unlink(copy->tmp_path) != 0 && errno != ENOENT) {
    g_autofree char *where = g_filename_display_name(copy->tmp_path);
    g_autofree char *left = g_strdup_printf(_("the copy is left at %s"), where);
    result->error = g_strdup_printf("%s; %s", message, left);
  } else {
    result->error = g_strdup(message);
  }
  result->offer_save_as = 1;
  safe_copy_free(copy);
}

static gboolean write_all(int fd, const void *data, size_t n)
{
  const char *p = (const char *)data;
  while (n > 0) {
    ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR)
      continue;
    if (done <= 0)
      return FALSE;
    p += done;
    n -= (size_t)done;
  }
  return TRUE;
}

SafeCopy *safe_copy_new(const char *path, WorkerResult *result)
{
  SafeCopy *copy = g_new0(SafeCopy, 1);
  copy->fd = -1;
  if (!path || !*path) {
    fail(copy, result, _(COPY_FAILED));
    return NULL;
  }
  copy->path = g_strdup(path);
  // Through a link the file it points to is replaced, not the link.
  char *real = final_path_name(path);
  copy->target = g_strdup(real ? real : path);
  free(real);

  g_autofree char *dir = g_path_get_dirname(copy->target);
  g_autofree char *base = g_path_get_basename(copy->target);
  size_t room = NAME_MAX - (sizeof TMP_SUFFIX - 1);
  if (strlen(base) > room)
    base[room] = 0;
  g_autofree char *name = g_strconcat(base, TMP_SUFFIX, NULL);
  copy->tmp_path = g_build_filename(dir, name, NULL);
  // Created exclusively: an existing name, a link included, is never opened.
  // Owner-only until the original's permissions are given at the end.
  copy->fd = g_mkstemp_full(copy->tmp_path, O_RDWR | O_CLOEXEC, 0600);
  if (copy->fd < 0) {
    g_clear_pointer(&copy->tmp_path, g_free);   // the name was never ours
    fail(copy, result, _(COPY_FAILED));
    return NULL;
  }
  run_stage(SAFE_COPY_CREATED, copy);
  return copy;
}

// The output writes straight to the descriptor, so every failure to write,
// the last flush included, reaches the caller as a throw.
static void output_write(fz_context *ctx, void *state, const void *data, size_t n)
{
  if (!write_all(GPOINTER_TO_INT(state), data, n))
    fz_throw(ctx, FZ_ERROR_SYSTEM, "cannot write the copy: %s", g_strerror(errno));
}

static void output_seek(fz_context *ctx, void *state, int64_t offset, int whence)
{
  if (lseek(GPOINTER_TO_INT(state), (off_t)offset, whence) < 0)
    fz_throw(ctx, FZ_ERROR_SYSTEM, "cannot seek in the copy: %s", g_strerror(errno));
}

static int64_t output_tell(fz_context *ctx, void *state)
{
  off_t at = lseek(GPOINTER_TO_INT(state), 0, SEEK_CUR);
  if (at < 0)
    fz_throw(ctx, FZ_ERROR_SYSTEM, "cannot seek in the copy: %s", g_strerror(errno));
  return at;
}

static void output_drop(fz_context *, void *state)
{
  close(GPOINTER_TO_INT(state));
}

fz_output *safe_copy_output(fz_context *ctx, SafeCopy *copy)
{
  int fd = fcntl(copy->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0 || lseek(fd, 0, SEEK_END) < 0) {
    int err = errno;
    if (fd >= 0)
      close(fd);
    fz_throw(ctx, FZ_ERROR_SYSTEM, "cannot write %s: %s", copy->tmp_path, g_strerror(err));
  }
  fz_output *out = NULL;
  fz_try(ctx) out = fz_new_output(ctx, OUTPUT_BUFFER, GINT_TO_POINTER(fd), output_write, NULL,
                                  output_drop);
  fz_catch(ctx) {
    close(fd);
    fz_rethrow(ctx);
  }
  out->seek = output_seek;
  out->tell = output_tell;
  return out;
}

void safe_copy_abandon(SafeCopy *copy, WorkerResult *result)
{
  fail(copy, result, _(COPY_FAILED));
}

void safe_copy_discard(SafeCopy *copy)
{
  if (copy->tmp_path)
    g_unlink(copy->tmp_path);
  safe_copy_free(copy);
}

// The original's permission bits, and its group where we may give it.
static void keep_permissions(int fd, const char *original)
{
  struct stat orig, own;
  if (g_stat(original, &orig) != 0 || fstat(fd, &own) != 0)
    return;
  if (own.st_gid != orig.st_gid && fchown(fd, (uid_t)-1, orig.st_gid) != 0)
    g_debug("safe replace: the copy of %s keeps its own group: %s", original, g_strerror(errno));
  if (fchmod(fd, orig.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0)
    g_debug("safe replace: the copy of %s keeps owner-only permissions: %s", original,
            g_strerror(errno));
}

// Makes the rename itself durable; the file is already replaced, so a
// failure here is not reported.
static void sync_folder(const char *file)
{
  g_autofree char *dir = g_path_get_dirname(file);
  int fd = g_open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

gboolean safe_copy_commit(SafeCopy *copy, WorkerResult *result)
{
  close(copy->fd);
  copy->fd = -1;
  // By name again, since a caller may have written the copy through its
  // name; what stands there now must be a plain file, never a link (and
  // opening a planted pipe must not block).
  const char *failure = NULL;
  int fd = g_open(copy->tmp_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    failure = REPLACE_FAILED;
  } else {
    keep_permissions(fd, copy->target);
    if (fsync(fd) != 0)
      failure = COPY_FAILED;
  }
  if (fd >= 0 && close(fd) != 0 && !failure)
    failure = COPY_FAILED;
  if (!failure) {
    run_stage(SAFE_COPY_FLUSHED, copy);
    if (g_rename(copy->tmp_path, copy->target) != 0)
      failure = REPLACE_FAILED;
  }
  if (failure) {
    fail(copy, result, _(failure));
    return FALSE;
  }
  run_stage(SAFE_COPY_RENAMED, copy);
  sync_folder(copy->target);
  safe_copy_free(copy);
  return TRUE;
}

void safe_replace_file(int doc_id, SafeCopy *copy, fz_document *document, WorkerResult *result)
{
  g_autofree char *path = g_strdup(copy->path);
  safe_copy_commit(copy, result);
  worker_reopen_document(doc_id, path, document);
}

SafeCopy *safe_copy_write_whole(const char *path, pdf_document *pdf, WorkerResult *result)
{
  SafeCopy *copy = safe_copy_new(path, result);
  if (!copy)
    return NULL;
  fz_context *ctx = worker_context();
  fz_output *out = NULL;
  int written = 0;
  fz_var(out);
  fz_var(written);
  fz_try(ctx) {
    out = safe_copy_output(ctx, copy);
    pdf_write_document(ctx, pdf, out, &pdf_default_write_options);
    fz_close_output(ctx, out);
    written = 1;
  }
  fz_always(ctx) fz_drop_output(ctx, out);
  fz_catch(ctx) fz_report_error(ctx);
  if (!written) {
    safe_copy_abandon(copy, result);
    return NULL;
  }
  return copy;
}

void safe_rewrite_document(int doc_id, const char *path, fz_document *document, pdf_document *pdf,
                           WorkerResult *result)
{
  SafeCopy *copy = safe_copy_write_whole(path, pdf, result);
  if (copy)
    safe_replace_file(doc_id, copy, document, result);
}
