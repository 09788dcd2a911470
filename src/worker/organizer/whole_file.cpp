#include "worker/organizer/whole_file.h"

#include <errno.h>
#include <glib/gi18n.h>

#include "worker/safe_replace.h"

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
  // An image holds no PDF to read back.
  CopyWrite how = { COPY_NOT_PDF, NULL, -1, write, data, NULL, TRUE };
  WorkerResult result = {};
  SafeCopy *copy = safe_copy_write(ctx, path, &how, &result);
  gboolean written = copy != NULL;
  if (written && safe_copy_commit(copy, &result))
    return;
  int err = errno;
  char shown[1024];
  g_strlcpy(shown, result.error ? result.error : "", sizeof shown);
  g_free(result.error);
  // A copy that could not take the file's place: its message speaks of an original.
  if (written)
    cannot_write(ctx, path, err);
  fz_throw(ctx, FZ_ERROR_SYSTEM, "%s", shown);
}
