#include "app/safe_copy.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The random part keeps a leftover of an earlier, interrupted save (or
// anything planted at a predictable name) out of the way.
static const char TMP_SUFFIX[] = ".tessaloom-tmp";
enum { RANDOM_PART = 6, CREATE_ATTEMPTS = 4 };

static void (*stage_hook)(SafeCopyStage stage, const SafeCopy *copy);

// The copies this process is writing, so that quitting can take away those
// it abandons. Renames take the same lock: none happens once they are.
static GMutex written_lock;
static GPtrArray *being_written;   // SafeCopy records, owned by their writers
static gboolean abandoned;

void safe_copy_set_stage_hook(void (*hook)(SafeCopyStage stage, const SafeCopy *copy))
{
  stage_hook = hook;
}

static void run_stage(SafeCopyStage stage, const SafeCopy *copy)
{
  if (stage_hook)
    stage_hook(stage, copy);
}

void safe_copy_written(const SafeCopy *copy)
{
  run_stage(SAFE_COPY_WRITTEN, copy);
}

// The copies of a file are named from its own name, cut so that the copy's
// name still fits: "NAME.XXXXXX.tessaloom-tmp".
static char *copy_prefix(const char *target)
{
  char *base = g_path_get_basename(target);
  size_t room = NAME_MAX - (1 + RANDOM_PART + sizeof TMP_SUFFIX - 1);
  if (strlen(base) > room)
    base[room] = 0;
  char *prefix = g_strconcat(base, ".", NULL);
  g_free(base);
  return prefix;
}

// The random part and the suffix that end every copy's name.
static gboolean ends_as_copy(const char *rest)
{
  for (int i = 0; i < RANDOM_PART; i++)
    if (!g_ascii_isalnum(rest[i]))
      return FALSE;
  return strcmp(rest + RANDOM_PART, TMP_SUFFIX) == 0;
}

// A copy of the file named by `prefix`, or of any file when it is NULL.
static gboolean is_copy_name(const char *name, const char *prefix)
{
  if (prefix) {
    size_t n = strlen(prefix);
    return strncmp(name, prefix, n) == 0 && ends_as_copy(name + n);
  }
  size_t len = strlen(name), rest = RANDOM_PART + sizeof TMP_SUFFIX - 1;
  return len > rest + 1 && name[len - rest - 1] == '.' && ends_as_copy(name + len - rest);
}

static char *target_of(const char *path)
{
  // Through a link the file it points to is replaced, not the link. The
  // canonical name comes from the system itself: this file is below the UI.
  char *real = realpath(path, NULL);
  char *target = g_strdup(real ? real : path);
  free(real);
  return target;
}

// A copy of ours that no process holds: locking it succeeds. It is removed
// while locked, so that a save creating it at this moment sees it go.
static void remove_if_unheld(int dir_fd, const char *name)
{
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return;
  struct stat held, named;
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
      flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino && unlinkat(dir_fd, name, 0) != 0)
    g_debug("safe copy: cannot remove the stale copy %s: %s", name, g_strerror(errno));
  close(fd);
}

// The copies in `target`'s folder of that file, or of any file when `all`.
static void remove_stale_beside(const char *target, gboolean all)
{
  g_autofree char *dir = g_path_get_dirname(target);
  g_autofree char *prefix = all ? NULL : copy_prefix(target);
  DIR *d = opendir(dir);
  if (!d)
    return;
  struct dirent *entry;
  while ((entry = readdir(d)))
    if (is_copy_name(entry->d_name, prefix))
      remove_if_unheld(dirfd(d), entry->d_name);
  closedir(d);
}

void safe_copy_remove_stale(const char *path)
{
  if (!path || !*path)
    return;
  g_autofree char *target = target_of(path);
  remove_stale_beside(target, FALSE);
}

void safe_copy_remove_stale_in_folder(const char *path)
{
  if (!path || !*path)
    return;
  g_autofree char *target = target_of(path);
  remove_stale_beside(target, TRUE);
}

// Whether the copy's name still stands for the file we created and wrote,
// never a link or a file put there since (errno EEXIST).
static gboolean still_named(const SafeCopy *copy)
{
  struct stat own, named;
  if (fstat(copy->fd, &own) != 0 || g_lstat(copy->tmp_path, &named) != 0)
    return FALSE;
  if (!S_ISREG(named.st_mode) || named.st_dev != own.st_dev || named.st_ino != own.st_ino) {
    errno = EEXIST;
    return FALSE;
  }
  return TRUE;
}

void safe_copy_abandon_all(void)
{
  g_mutex_lock(&written_lock);
  abandoned = TRUE;
  for (guint i = 0; being_written && i < being_written->len; i++) {
    const SafeCopy *copy = (const SafeCopy *)g_ptr_array_index(being_written, i);
    if (still_named(copy) && g_unlink(copy->tmp_path) != 0)
      g_debug("safe copy: cannot remove the abandoned copy %s: %s", copy->tmp_path, g_strerror(errno));
  }
  g_mutex_unlock(&written_lock);
}

void safe_copy_resume(void)
{
  g_mutex_lock(&written_lock);
  abandoned = FALSE;
  g_mutex_unlock(&written_lock);
}

// Counted among the copies being written, unless they are abandoned.
static gboolean register_copy(SafeCopy *copy)
{
  g_mutex_lock(&written_lock);
  gboolean taken = !abandoned;
  if (taken) {
    if (!being_written)
      being_written = g_ptr_array_new();
    g_ptr_array_add(being_written, copy);
  }
  g_mutex_unlock(&written_lock);
  return taken;
}

void safe_copy_free(SafeCopy *copy)
{
  g_mutex_lock(&written_lock);
  if (being_written)
    g_ptr_array_remove_fast(being_written, copy);
  g_mutex_unlock(&written_lock);
  if (copy->fd >= 0)
    close(copy->fd);
  g_free(copy->path);
  g_free(copy->target);
  g_free(copy->tmp_path);
  g_free(copy);
}

// Created exclusively (an existing name, a link included, is never opened)
// and owner-only until the end. The lock is taken right after creation; a
// copy removed as stale in between is made again under another name.
static int create_locked(const char *dir, const char *prefix, char **tmp_path)
{
  for (int attempt = 0; attempt < CREATE_ATTEMPTS; attempt++) {
    g_autofree char *name = g_strconcat(prefix, "XXXXXX", TMP_SUFFIX, NULL);
    char *candidate = g_build_filename(dir, name, NULL);
    int fd = g_mkstemp_full(candidate, O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      int err = errno;
      g_free(candidate);
      errno = err;
      return -1;
    }
    // Where the folder cannot lock, no cleanup can lock the copy either, so
    // it goes on without one.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR)
      ;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_nlink > 0) {
      *tmp_path = candidate;
      return fd;
    }
    close(fd);
    g_free(candidate);
  }
  errno = EEXIST;
  return -1;
}

SafeCopy *safe_copy_create(const char *path)
{
  if (!path || !*path) {
    errno = ENOENT;
    return NULL;
  }
  SafeCopy *copy = g_new0(SafeCopy, 1);
  copy->path = g_strdup(path);
  copy->target = target_of(path);
  copy->from_doc = -1;
  remove_stale_beside(copy->target, FALSE);
  g_autofree char *dir = g_path_get_dirname(copy->target);
  g_autofree char *prefix = copy_prefix(copy->target);
  copy->fd = create_locked(dir, prefix, &copy->tmp_path);
  if (copy->fd < 0) {
    int err = errno;
    safe_copy_free(copy);
    errno = err;
    return NULL;
  }
  if (!register_copy(copy)) {
    g_unlink(copy->tmp_path);
    safe_copy_free(copy);
    errno = ECANCELED;
    return NULL;
  }
  run_stage(SAFE_COPY_CREATED, copy);
  return copy;
}

gboolean safe_copy_remove(SafeCopy *copy)
{
  return !copy->tmp_path || g_unlink(copy->tmp_path) == 0 || errno == ENOENT;
}

// The process's umask, read without changing it (umask() would, for every
// thread at once).
static mode_t current_umask(void)
{
  mode_t mask = 022;
  FILE *status = fopen("/proc/self/status", "re");
  if (!status)
    return mask;
  char line[256];
  unsigned int value;
  while (fgets(line, sizeof line, status))
    if (sscanf(line, "Umask: %o", &value) == 1) {
      mask = (mode_t)value & 0777;
      break;
    }
  fclose(status);
  return mask;
}

gboolean safe_copy_may_write_target(const char *path)
{
  g_autofree char *target = target_of(path);
  // As the process's effective (and file-system) identity, not the real one.
  // Only a refused permission says so: any other failure (a read-only file
  // system, say) comes with the system's own reason when the copy is made.
  if (faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) == 0)
    return TRUE;
  return errno != EACCES && errno != EPERM;
}

// A file replaced keeps its owner, group and mode; a new file gets the mode
// of a plain creation. FALSE (errno set) when the copy cannot be given them:
// the file is then not replaced by one that someone else owns or can read.
static gboolean give_permissions(int fd, const char *target)
{
  struct stat orig, own;
  if (g_stat(target, &orig) != 0) {
    if (fchmod(fd, 0666 & ~current_umask()) != 0)
      g_debug("safe copy: %s keeps owner-only permissions: %s", target, g_strerror(errno));
    return TRUE;
  }
  if (fstat(fd, &own) != 0)
    return FALSE;
  // Before the mode: a change of owner clears the set-id bits.
  if ((own.st_uid != orig.st_uid || own.st_gid != orig.st_gid) &&
      fchown(fd, own.st_uid != orig.st_uid ? orig.st_uid : (uid_t)-1,
             own.st_gid != orig.st_gid ? orig.st_gid : (gid_t)-1) != 0)
    return FALSE;
  return fchmod(fd, orig.st_mode & 07777) == 0;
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

gboolean safe_read_at(int fd, guint8 *buf, size_t n, off_t at)
{
  while (n > 0) {
    ssize_t got = pread(fd, buf, n, at);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return FALSE;
    buf += got;
    n -= (size_t)got;
    at += got;
  }
  return TRUE;
}

// The file at `path` as the last check approves it, or as an exchange
// swapped it out. FALSE, with errno ENOENT when nothing is there (EIO when
// what is there cannot be read), when there is no plain file to stamp.
static gboolean take_version(const char *path, FileStamp *v)
{
  if (file_stamp_take(path, v))
    return TRUE;
  struct stat st;
  errno = lstat(path, &st) != 0 && errno == ENOENT ? ENOENT : EIO;
  return FALSE;
}

// The same file with the same bytes. The change time is left out: the
// exchange itself sets it.
static gboolean same_version(FileStamp out, const FileStamp *approved)
{
  out.ctime_ns = approved->ctime_ns;
  return file_stamps_equal(&out, approved);
}

// The file system offers no exchange (or no rename that keeps from replacing).
static gboolean cannot_exchange(int err)
{
  return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

// Puts the copy in the target's place. Another program may put its file
// there between the last check and this step: where the file system can,
// the copy and the file are exchanged in one step and what came out must be
// `approved`; otherwise they are swapped back and the copy stays out
// (ESTALE). Where nothing was, nothing made since is overwritten. Elsewhere
// (or with no `approved` file it could read) a plain rename, which leaves
// that moment open.
static int put_in_place(SafeCopy *copy, const FileStamp *approved, gboolean was_absent)
{
  if (was_absent) {
    if (renameat2(AT_FDCWD, copy->tmp_path, AT_FDCWD, copy->target, RENAME_NOREPLACE) == 0)
      return 0;
    if (errno == EEXIST)
      errno = ESTALE;
    return cannot_exchange(errno) ? g_rename(copy->tmp_path, copy->target) : -1;
  }
  if (!approved)
    return g_rename(copy->tmp_path, copy->target);
  if (renameat2(AT_FDCWD, copy->tmp_path, AT_FDCWD, copy->target, RENAME_EXCHANGE) != 0) {
    // Removed since the check: nothing is lost by writing there.
    if (errno == ENOENT && still_named(copy))
      return put_in_place(copy, NULL, TRUE);
    return cannot_exchange(errno) ? g_rename(copy->tmp_path, copy->target) : -1;
  }
  FileStamp out;
  if (take_version(copy->tmp_path, &out) && same_version(out, approved)) {
    if (g_unlink(copy->tmp_path) != 0)
      g_debug("safe copy: cannot remove the replaced file %s: %s", copy->tmp_path, g_strerror(errno));
    return 0;
  }
  if (renameat2(AT_FDCWD, copy->tmp_path, AT_FDCWD, copy->target, RENAME_EXCHANGE) != 0)
    g_warning("safe copy: cannot put back %s, moved to %s: %s", copy->target, copy->tmp_path, g_strerror(errno));
  errno = ESTALE;
  return -1;
}

SafeCopyOutcome safe_copy_finish(SafeCopy *copy, FileStamp *written)
{
  // What stands at the copy's name is what the rename would put in place.
  if (!still_named(copy))
    return SAFE_COPY_NOT_RENAMED;
  if (!safe_copy_may_write_target(copy->target))
    return SAFE_COPY_NOT_WRITABLE;
  if (!give_permissions(copy->fd, copy->target))
    return SAFE_COPY_OWNER_NOT_KEPT;
  if (fsync(copy->fd) != 0)
    return SAFE_COPY_NOT_FLUSHED;
  run_stage(SAFE_COPY_FLUSHED, copy);
  // The flush of a large copy takes long enough for another program to
  // replace the file meanwhile: the last look at it comes after. What it
  // approves is taken first, so that a change after the look shows too.
  FileStamp approved;
  gboolean readable = take_version(copy->target, &approved);
  gboolean absent = !readable && errno == ENOENT;
  if (copy->may_replace && !copy->may_replace(copy))
    return SAFE_COPY_REFUSED;
  run_stage(SAFE_COPY_CHECKED, copy);
  // Still locked, so that no cleanup takes it for a stale copy meanwhile.
  g_mutex_lock(&written_lock);
  int renamed = abandoned ? -1 : put_in_place(copy, readable ? &approved : NULL, absent);
  int err = abandoned ? ECANCELED : errno;
  g_mutex_unlock(&written_lock);
  if (renamed != 0) {
    errno = err;
    return err == ESTALE ? SAFE_COPY_REFUSED : SAFE_COPY_NOT_RENAMED;
  }
  if (written)
    file_stamp_take_fd(copy->fd, written);
  run_stage(SAFE_COPY_RENAMED, copy);
  sync_folder(copy->target);
  safe_copy_free(copy);
  return SAFE_COPY_DONE;
}
