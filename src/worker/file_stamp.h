// What a document's file was when it was read, so that a write in place and
// the tab's watch on the file answer alike whether another program changed
// the file since. Plain file work, safe on any thread.
#pragma once

#include <glib.h>

typedef struct FileStamp {
  guint64 device, inode;
  gint64 size, mtime_ns, ctime_ns;
  guint8 digest[32];   // of the file's first bytes and of its last ones
  gboolean taken;
} FileStamp;

typedef enum {
  FILE_AS_READ,     // the very file, with the very bytes
  FILE_MISSING,     // no file at the path any more: writing there overwrites nothing
  FILE_REPLACED,    // the path names another file (or one that cannot be read): the old one
                    // is intact where it is held open
  FILE_REWRITTEN,   // the same file with other bytes: what was read is gone
  FILE_UNKNOWN,     // the file cannot be looked at now (errno says why): no write may go ahead
} FileChange;

// Takes the stamp of the file at `path`; FALSE (stamp->taken unset) when
// it cannot be read.
gboolean file_stamp_take(const char *path, FileStamp *stamp);
// The same for the file open on `fd`.
gboolean file_stamp_take_fd(int fd, FileStamp *stamp);
// The digest a stamp takes of a file `size` bytes long, of the first `size`
// bytes of the file open on `fd`.
gboolean file_stamp_digest(int fd, gint64 size, guint8 digest[32]);
// What became of the stamped file at `path`. A stamp never taken matches
// nothing: FILE_REWRITTEN. A file that is there but cannot be opened or read
// is FILE_UNKNOWN, with errno set.
FileChange file_stamp_compare(const char *path, const FileStamp *stamp);
// Whether two stamps, both taken, are of the very file with the very bytes.
gboolean file_stamps_equal(const FileStamp *a, const FileStamp *b);
// What the user is told of a change that keeps the file at `path` from
// being written (FILE_REPLACED, FILE_REWRITTEN, or FILE_UNKNOWN with the
// system's reason `err`), or that the tab's banner shows.
char *file_change_message(const char *path, FileChange change, int err);
