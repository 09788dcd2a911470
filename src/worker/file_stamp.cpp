#include "worker/file_stamp.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "worker/safe_copy.h"

// The digest covers the head and the tail of the file: an incremental
// update is written after the tail, and both hold what a producer rewrites
// (the header's version, the trailer, the cross-reference offsets).
enum { HEAD_BYTES = 4096, TAIL_BYTES = 64 * 1024 };

gboolean file_stamp_digest(int fd, gint64 size, guint8 digest[32])
{
  gint64 head = MIN(size, (gint64)HEAD_BYTES);
  gint64 tail_at = MAX(head, size - TAIL_BYTES);
  g_autofree guint8 *buf = (guint8 *)g_malloc(HEAD_BYTES + TAIL_BYTES);
  size_t n = (size_t)(head + (size - tail_at));
  if (!safe_read_at(fd, buf, (size_t)head, 0) || !safe_read_at(fd, buf + head, (size_t)(size - tail_at), tail_at))
    return FALSE;
  g_autoptr(GChecksum) sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, buf, (gssize)n);
  gsize len = 32;
  g_checksum_get_digest(sum, digest, &len);
  return len == 32;
}

// The stamp of the file open on `fd`.
static gboolean stamp_fd(int fd, FileStamp *stamp)
{
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return FALSE;
  stamp->device = (guint64)st.st_dev;
  stamp->inode = (guint64)st.st_ino;
  stamp->size = (gint64)st.st_size;
  stamp->mtime_ns = (gint64)st.st_mtim.tv_sec * G_GINT64_CONSTANT(1000000000) + st.st_mtim.tv_nsec;
  // A program that restores the modification time after writing cannot
  // restore this one.
  stamp->ctime_ns = (gint64)st.st_ctim.tv_sec * G_GINT64_CONSTANT(1000000000) + st.st_ctim.tv_nsec;
  return file_stamp_digest(fd, stamp->size, stamp->digest);
}

static int open_plain(const char *path)
{
  return path ? g_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0) : -1;
}

gboolean file_stamp_take_fd(int fd, FileStamp *stamp)
{
  memset(stamp, 0, sizeof *stamp);
  stamp->taken = fd >= 0 && stamp_fd(fd, stamp);
  return stamp->taken;
}

gboolean file_stamp_take(const char *path, FileStamp *stamp)
{
  memset(stamp, 0, sizeof *stamp);
  int fd = open_plain(path);
  if (fd < 0)
    return FALSE;
  stamp->taken = stamp_fd(fd, stamp);
  close(fd);
  return stamp->taken;
}

gboolean file_stamps_equal(const FileStamp *a, const FileStamp *b)
{
  return a->taken && b->taken && a->device == b->device && a->inode == b->inode && a->size == b->size &&
         a->mtime_ns == b->mtime_ns && a->ctime_ns == b->ctime_ns &&
         memcmp(a->digest, b->digest, sizeof a->digest) == 0;
}

FileChange file_stamp_compare(const char *path, const FileStamp *stamp)
{
  if (!stamp->taken)
    return FILE_REWRITTEN;
  int fd = open_plain(path);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return FILE_MISSING;
    // A file we may not open now may still be the one read: the open
    // cannot tell, so it is not taken for a change.
    struct stat st;
    int err = errno;
    if (g_stat(path, &st) == 0 && ((guint64)st.st_dev != stamp->device || (guint64)st.st_ino != stamp->inode))
      return FILE_REPLACED;
    errno = err;
    return FILE_UNKNOWN;
  }
  FileStamp now = {};
  gboolean read = stamp_fd(fd, &now);
  int err = errno;
  close(fd);
  now.taken = read;
  if (now.device != stamp->device || now.inode != stamp->inode)
    return FILE_REPLACED;
  if (now.size != stamp->size || now.mtime_ns != stamp->mtime_ns || now.ctime_ns != stamp->ctime_ns)
    return FILE_REWRITTEN;
  if (!read) {
    errno = err ? err : EIO;
    return FILE_UNKNOWN;
  }
  return file_stamps_equal(&now, stamp) ? FILE_AS_READ : FILE_REWRITTEN;
}

char *file_change_message(const char *path, FileChange change, int err)
{
  g_autofree char *name = g_filename_display_basename(path ? path : "");
  if (change == FILE_UNKNOWN)
    return g_strdup_printf(_("cannot tell whether %s was changed by another program: %s"), name,
                           g_strerror(err));
  return g_strdup_printf(_("%s was changed by another program since it was opened"), name);
}
