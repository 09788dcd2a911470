// A new file written beside the file it replaces (or creates), under a
// fresh name, that takes the file's place by one rename only when it is
// complete and on disk. The copy is locked while it is written: one that no
// process holds was left by a save that was killed, and is removed the next
// time that file is opened or saved, or a Save As writes into its folder.
// Plain file work, safe on any thread.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include "worker/file_stamp.h"

typedef struct SafeCopy {
  char *path;       // the file as the document names it
  char *target;     // the file that is replaced: `path` with its links resolved
  char *tmp_path;   // the copy, created exclusively in the target's folder
  int fd;           // open on the copy as it was created, holding its lock
  // Asked last, once the copy is on disk and just before the rename: FALSE,
  // with errno set, keeps the copy from taking the target's place. NULL: none.
  gboolean (*may_replace)(const struct SafeCopy *copy);
  int from_doc;       // for may_replace: the open document the copy was made from, or -1
  gboolean read_back; // read back as intended, or holding nothing to read back: it may be committed
} SafeCopy;

// Reads exactly `n` bytes at offset `at` of `fd`; FALSE when it cannot.
gboolean safe_read_at(int fd, guint8 *buf, size_t n, off_t at);

// Removes the copies of `path`'s file that no process holds.
void safe_copy_remove_stale(const char *path);
// Removes the copies that no process holds of any file in `path`'s folder.
// A Save As cut short leaves its copy beside a file that never came to be,
// which no later open or save of that file would find.
void safe_copy_remove_stale_in_folder(const char *path);

// Quitting, once every write it waits for is done: the copies still being
// written are abandoned. Each is deleted now, none takes its file's place
// and no new one is made, so that nothing is left beside a file when the
// writers end with the process.
void safe_copy_abandon_all(void);
// A new run of the program (tests start several in one process): copies are
// made again.
void safe_copy_resume(void);

// Creates the empty, owner-only copy beside `path` (stale copies of that file
// are removed first). NULL with errno set when it cannot be created
// (ECANCELED once the copies are abandoned).
SafeCopy *safe_copy_create(const char *path);

// Whether the user may replace the file at `path` (through its links): FALSE
// with errno set only when permission to write it is refused; TRUE otherwise
// (no such file, or another failure, which making the copy then reports).
// A file the user may not write is never replaced by a rename, which only
// the folder's permissions would allow.
gboolean safe_copy_may_write_target(const char *path);

typedef enum {
  SAFE_COPY_DONE,           // the copy has taken the target's place
  SAFE_COPY_NOT_FLUSHED,    // the copy could not be brought to disk
  SAFE_COPY_NOT_RENAMED,    // the copy is not ours any more, or cannot be renamed
  SAFE_COPY_NOT_WRITABLE,   // the user may not write the target
  SAFE_COPY_OWNER_NOT_KEPT, // the copy cannot be given the target's owner, group or mode
  SAFE_COPY_REFUSED,        // `may_replace` said no
} SafeCopyOutcome;
// Gives the copy the owner, group and mode of the file it replaces (else the
// mode of a plain new file: 0666 less the umask), flushes it to disk, asks
// `may_replace` and renames it over the target (exchanged with it, where the
// file system can, and refused with errno ESTALE when what came out is not
// the file `may_replace` approved). Frees `copy` on success; on
// failure (errno set, ECANCELED when the copy was abandoned) the original is
// untouched and `copy` is left to the caller. `written` (or NULL) receives
// the stamp of the copy as it took the target's place, taken on the copy
// itself: another program's file renamed over it at once is not ours.
SafeCopyOutcome safe_copy_finish(SafeCopy *copy, FileStamp *written);
// Deletes the copy's file; FALSE when it is still there.
gboolean safe_copy_remove(SafeCopy *copy);
// Closes the copy (releasing its lock) and frees the record.
void safe_copy_free(SafeCopy *copy);

// For tests: a function called as a copy passes each stage.
typedef enum {
  SAFE_COPY_CREATED,    // the empty copy exists
  SAFE_COPY_WRITTEN,    // the writer is done with the copy, which is read back next
  SAFE_COPY_FLUSHED,    // the copy is complete on disk, the original still in place
  SAFE_COPY_CHECKED,    // the last look found the original as read; the rename is next
  SAFE_COPY_RENAMED,    // the copy has taken the original's place
} SafeCopyStage;
void safe_copy_set_stage_hook(void (*hook)(SafeCopyStage stage, const SafeCopy *copy));
// The writer is done with the copy (SAFE_COPY_WRITTEN).
void safe_copy_written(const SafeCopy *copy);
