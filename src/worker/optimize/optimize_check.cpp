#include "worker/optimize/optimize_check.h"

#include <glib.h>
#include <glib/gi18n.h>

#include "worker/open_document.h"
#include "worker/worker_internal.h"

enum {
  CHECK_OPEN,            // the copy opens and has the document's pages
  CHECK_COPY_REFS,       // what the copy refers to and does not hold
  CHECK_ORIGINAL_OPEN,   // only when it does: the same of the document's file
  CHECK_ORIGINAL_REFS,
  CHECK_DONE,
};

struct CopyCheck {
  int stage;
  int doc_id;
  char *path;
  fz_document *copy, *original;
  int next;                         // the next object number of the current walk
  int copy_missing, original_missing;
  char *failure;
};

CopyCheck *copy_check_new(int doc_id, const char *path)
{
  CopyCheck *check = g_new0(CopyCheck, 1);
  check->doc_id = doc_id;
  check->path = g_strdup(path);
  check->next = 1;
  return check;
}

const char *copy_check_failure(const CopyCheck *check)
{
  return check->failure;
}

void copy_check_free(fz_context *ctx, CopyCheck *check)
{
  if (!check)
    return;
  fz_drop_document(ctx, check->copy);
  fz_drop_document(ctx, check->original);
  g_free(check->path);
  g_free(check->failure);
  g_free(check);
}

static void fail(CopyCheck *check, char *failure)
{
  check->failure = failure;
  check->stage = CHECK_DONE;
}

static void open_copy(fz_context *ctx, CopyCheck *check)
{
  fz_document *copy = NULL;
  int pages = -1;
  fz_var(copy);
  fz_var(pages);
  fz_try(ctx) {
    copy = worker_open_copy_of(check->doc_id, check->path);
    pages = fz_count_pages(ctx, copy);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    fz_drop_document(ctx, copy);
    fail(check, g_strdup(_("the optimized copy does not open")));
    return;
  }
  check->copy = copy;
  // The writer's own output never needs repairing: one that does is damaged.
  if (pdf_was_repaired(ctx, pdf_specifics(ctx, copy))) {
    fail(check, g_strdup(_("the optimized copy is damaged")));
    return;
  }
  fz_document *tab = worker_find_document(check->doc_id);
  if (!tab)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", _("document no longer open"));
  int expected = fz_count_pages(ctx, tab);
  if (pages != expected) {
    fail(check, g_strdup_printf(ngettext("the optimized copy has %d page instead of %d",
                                         "the optimized copy has %d pages instead of %d", pages),
                                pages, expected));
    return;
  }
  check->stage = CHECK_COPY_REFS;
}

// References to objects `pdf` does not hold, in `obj`.
static int missing_in(fz_context *ctx, pdf_document *pdf, pdf_obj *obj, int depth)
{
  if (pdf_is_indirect(ctx, obj)) {
    int num = pdf_to_num(ctx, obj);
    return num <= 0 || num >= pdf_xref_len(ctx, pdf) || !pdf_object_exists(ctx, pdf, num);
  }
  if (depth > MAX_DIRECT_DEPTH)
    return 0;
  int missing = 0;
  if (pdf_is_dict(ctx, obj))
    for (int i = 0; i < pdf_dict_len(ctx, obj); i++)
      missing += missing_in(ctx, pdf, pdf_dict_get_val(ctx, obj, i), depth + 1);
  else if (pdf_is_array(ctx, obj))
    for (int i = 0; i < pdf_array_len(ctx, obj); i++)
      missing += missing_in(ctx, pdf, pdf_array_get(ctx, obj, i), depth + 1);
  return missing;
}

// Counts the references to missing objects in the file's objects, a few a
// step; an object that cannot be read counts as one. True when done.
static gboolean walk_step(fz_context *ctx, pdf_document *pdf, CopyCheck *check, int *missing,
                          OptimizeBudget *budget)
{
  if (check->next == 1)
    *missing += missing_in(ctx, pdf, pdf_trailer(ctx, pdf), 0);
  int len = pdf_xref_len(ctx, pdf);
  while (check->next < len) {
    int num = check->next++;
    if (!pdf_object_exists(ctx, pdf, num))
      continue;
    pdf_obj *obj = NULL;
    fz_var(obj);
    fz_try(ctx) {
      obj = pdf_load_object(ctx, pdf, num);
      *missing += missing_in(ctx, pdf, obj, 0);
    }
    fz_always(ctx) pdf_drop_obj(ctx, obj);
    fz_catch(ctx) {
      fz_report_error(ctx);
      (*missing)++;
    }
    if (optimize_spend(ctx, budget, 1) && check->next < len)
      return FALSE;
  }
  check->next = 1;
  return TRUE;
}

gboolean copy_check_step(fz_context *ctx, CopyCheck *check, OptimizeBudget *budget)
{
  while (check->stage != CHECK_DONE) {
    switch (check->stage) {
    case CHECK_OPEN:
      open_copy(ctx, check);
      break;
    case CHECK_COPY_REFS:
      if (!walk_step(ctx, pdf_specifics(ctx, check->copy), check, &check->copy_missing, budget))
        return FALSE;
      check->stage = check->copy_missing > 0 ? CHECK_ORIGINAL_OPEN : CHECK_DONE;
      break;
    case CHECK_ORIGINAL_OPEN:
      // A file already referring to objects it lacks: its copy may keep those.
      check->original = worker_open_copy_of(check->doc_id, NULL);
      check->stage = CHECK_ORIGINAL_REFS;
      return FALSE;
    case CHECK_ORIGINAL_REFS:
      if (!walk_step(ctx, pdf_specifics(ctx, check->original), check, &check->original_missing, budget))
        return FALSE;
      if (check->copy_missing > check->original_missing)
        fail(check, g_strdup(_("the optimized copy refers to objects it does not hold")));
      check->stage = CHECK_DONE;
      break;
    }
    if (check->stage != CHECK_DONE && optimize_spend(ctx, budget, 0))
      return FALSE;
  }
  return TRUE;
}
