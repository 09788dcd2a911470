#include "worker/organizer/whole_file.h"

#include <errno.h>
#include <glib/gi18n.h>

#include "worker/safe_replace.h"

// The copy's own messages speak of an original file, which a new file lacks.
FZ_NORETURN static void cannot_write(fz_context *ctx, const char *path, int err)
{
  char shown[1024];
  char *name = g_filename_display_name(path ? path : "");
  g_strlcpy(shown, name, sizeof shown);
  g_free(name);
  fz_throw(ctx, FZ_ERROR_SYSTEM, _("unable to write %s: %s"), shown, g_strerror(err));
}

void write_whole_file(fz_context *ctx, const char *path, WholeFileWriter write, void *data)
{
  WorkerResult scratch = {};
  SafeCopy *copy = safe_copy_new(path, &scratch);
  int err = errno;
  g_free(scratch.error);
  if (!copy)
    cannot_write(ctx, path, err);
  fz_output *out = NULL;
  fz_var(out);
  fz_try(ctx) {
    out = safe_copy_output(ctx, copy);
    write(ctx, out, data);
    fz_close_output(ctx, out);
  }
  fz_always(ctx) fz_drop_output(ctx, out);
  fz_catch(ctx) {
    safe_copy_discard(copy);
    fz_rethrow(ctx);
  }
  scratch = WorkerResult{};
  gboolean committed = safe_copy_commit(copy, &scratch);
  err = errno;
  g_free(scratch.error);
  if (!committed)
    cannot_write(ctx, path, err);
}
