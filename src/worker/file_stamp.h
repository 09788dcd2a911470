// What a document's file was when it was read, so that a write in place can
// tell whether another program changed the file since. Plain file work.
#pragma once

#include <glib.h>

typedef struct FileStamp {
  guint64 device, inode;
  gint64 size, mtime_ns;
  guint8 digest[32];   // of the file's first bytes and of its last ones
  gboolean taken;
} FileStamp;

typedef enum {
  FILE_AS_READ,     // the very file, with the very bytes
  FILE_MISSING,     // no file at the path any more: writing there overwrites nothing
  FILE_REPLACED,    // the path names another file (or one that cannot be read): the old one
                    // is intact where it is held open
  FILE_REWRITTEN,   // the same file with other bytes: what was read is gone
} FileChange;

// Takes the stamp of the file at `path`; FALSE (stamp->taken unset) when
// it cannot be read.
gboolean file_stamp_take(const char *path, FileStamp *stamp);
// What became of the stamped file at `path`. A stamp never taken matches
// nothing: FILE_REWRITTEN.
FileChange file_stamp_compare(const char *path, const FileStamp *stamp);
