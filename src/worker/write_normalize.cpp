#include "worker/write_normalize.h"

/* ---- the encryption dictionary ---- */

// Crypt filters sit one or two levels down; a deeper or circular chain is
// left as it is rather than copied without end.
enum { ENCRYPTION_DEPTH = 8 };

// `obj` (direct, or the encryption dictionary itself) with every reference
// in it replaced by a copy of what it leads to.
static void make_direct(fz_context *ctx, pdf_obj *obj, int depth)
{
  if (depth > ENCRYPTION_DEPTH)
    return;
  if (pdf_is_dict(ctx, obj)) {
    for (int i = 0; i < pdf_dict_len(ctx, obj); i++) {
      pdf_obj *value = pdf_dict_get_val(ctx, obj, i);
      pdf_obj *target = pdf_is_indirect(ctx, value) ? pdf_resolve_indirect(ctx, value) : NULL;
      if (target && !pdf_is_stream(ctx, value))
        pdf_dict_put_drop(ctx, obj, pdf_dict_get_key(ctx, obj, i), pdf_deep_copy_obj(ctx, target));
      make_direct(ctx, pdf_dict_get_val(ctx, obj, i), depth + 1);
    }
  } else if (pdf_is_array(ctx, obj)) {
    for (int i = 0; i < pdf_array_len(ctx, obj); i++) {
      pdf_obj *value = pdf_array_get(ctx, obj, i);
      pdf_obj *target = pdf_is_indirect(ctx, value) ? pdf_resolve_indirect(ctx, value) : NULL;
      if (target && !pdf_is_stream(ctx, value))
        pdf_array_put_drop(ctx, obj, i, pdf_deep_copy_obj(ctx, target));
      make_direct(ctx, pdf_array_get(ctx, obj, i), depth + 1);
    }
  }
}

void make_encryption_entries_direct(fz_context *ctx, pdf_document *pdf)
{
  pdf_obj *encrypt = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Encrypt));
  if (pdf_is_dict(ctx, encrypt))
    make_direct(ctx, encrypt, 0);
}

/* ---- objects that cannot be read ---- */

static gboolean readable(fz_context *ctx, pdf_document *pdf, int num)
{
  gboolean ok = TRUE;
  fz_try(ctx) pdf_drop_obj(ctx, pdf_load_object(ctx, pdf, num));
  fz_catch(ctx) {
    int code = fz_caught(ctx);
    if (code == FZ_ERROR_SYSTEM || code == FZ_ERROR_ABORT || code == FZ_ERROR_TRYLATER)
      fz_rethrow(ctx);
    fz_report_error(ctx);
    ok = FALSE;
  }
  return ok;
}

static gboolean undefined(fz_context *ctx, pdf_document *pdf, int num)
{
  pdf_xref_entry *x = pdf_get_xref_entry_no_null(ctx, pdf, num);
  return !x || x->type == 0;
}

enum { NESTING_LIMIT = 100 };

static gboolean missing(fz_context *ctx, pdf_document *pdf, pdf_obj *ref)
{
  int num = pdf_to_num(ctx, ref);
  if (num <= 0 || num >= pdf_xref_len(ctx, pdf))
    return TRUE;
  pdf_xref_entry *x = pdf_get_xref_entry_no_null(ctx, pdf, num);
  return !x || x->type == 0 || x->type == 'f';
}

// References in `obj` (direct containers followed) to objects the file
// does not hold become the null they stand for.
static void null_missing_references(fz_context *ctx, pdf_document *pdf, pdf_obj *obj, int depth)
{
  if (depth > NESTING_LIMIT)
    return;
  int dict = pdf_is_dict(ctx, obj);
  int n = dict ? pdf_dict_len(ctx, obj) : pdf_array_len(ctx, obj);
  for (int i = 0; i < n; i++) {
    pdf_obj *kid = dict ? pdf_dict_get_val(ctx, obj, i) : pdf_array_get(ctx, obj, i);
    if (pdf_is_indirect(ctx, kid)) {
      if (!missing(ctx, pdf, kid))
        continue;
      if (dict)
        pdf_dict_put(ctx, obj, pdf_dict_get_key(ctx, obj, i), PDF_NULL);
      else
        pdf_array_put(ctx, obj, i, PDF_NULL);
    } else if (pdf_is_dict(ctx, kid) || pdf_is_array(ctx, kid)) {
      null_missing_references(ctx, pdf, kid, depth + 1);
    }
  }
}

void forget_unreadable_objects(fz_context *ctx, pdf_document *pdf)
{
  // A repair while reading may change how many objects there are.
  for (int num = 1; num < pdf_xref_len(ctx, pdf); num++)
    if (!undefined(ctx, pdf, num) && !readable(ctx, pdf, num))
      pdf_update_object(ctx, pdf, num, PDF_NULL);
  pdf_obj *trailer = pdf_trailer(ctx, pdf);
  null_missing_references(ctx, pdf, trailer, 0);
  for (int num = 1, len = pdf_xref_len(ctx, pdf); num < len; num++) {
    if (undefined(ctx, pdf, num))
      continue;
    pdf_obj *obj = pdf_load_object(ctx, pdf, num);
    fz_try(ctx) null_missing_references(ctx, pdf, obj, 0);
    fz_always(ctx) pdf_drop_obj(ctx, obj);
    fz_catch(ctx) fz_rethrow(ctx);
  }
}

gboolean has_undefined_objects(fz_context *ctx, pdf_document *pdf)
{
  for (int num = 1, len = pdf_xref_len(ctx, pdf); num < len; num++)
    if (undefined(ctx, pdf, num))
      return TRUE;
  return FALSE;
}

/* ---- empty glyph names ---- */

#define NEW_NAME "empty"

struct GlyphNaming {
  int next;             // the next object number to look at
  GArray *holders;      // numbers of the objects that hold an empty glyph name
  GHashTable *taken;    // names of the document beginning as the new one does
};

static gboolean is_empty_name(fz_context *ctx, pdf_obj *obj)
{
  return pdf_is_name(ctx, obj) && pdf_to_name(ctx, obj)[0] == 0;
}

// Notes the direct object `obj` when it is a name the new one must not be.
// The library's own names, every key a reader knows among them, never begin
// as the new one does.
static void note_name(fz_context *ctx, GlyphNaming *naming, pdf_obj *obj)
{
  if ((uintptr_t)obj < (uintptr_t)PDF_LIMIT || !pdf_is_name(ctx, obj))
    return;
  const char *text = pdf_to_name(ctx, obj);
  if (g_str_has_prefix(text, NEW_NAME))
    g_hash_table_add(naming->taken, g_strdup(text));
}

static gboolean has_empty_name(fz_context *ctx, pdf_obj *array)
{
  for (int i = 0; i < pdf_array_len(ctx, array); i++)
    if (is_empty_name(ctx, pdf_array_get(ctx, array, i)))
      return TRUE;
  return FALSE;
}

// Whether a dictionary's entry holds an empty glyph name, noting its key
// among the names the new one must not be. Encodings and glyph tables held
// in objects of their own are followed from their font.
static gboolean entry_holds(fz_context *ctx, GlyphNaming *naming, pdf_obj *key, pdf_obj *value)
{
  // The parser gives every name the library knows as the library's own.
  if (key == PDF_NAME(Differences))
    return has_empty_name(ctx, value);
  if (key == PDF_NAME(CharProcs))
    return pdf_dict_gets(ctx, value, "") != NULL;
  note_name(ctx, naming, key);
  return FALSE;
}

// Whether the direct object `obj` holds an empty glyph name, noting the
// names the new one must not be.
static gboolean look(fz_context *ctx, GlyphNaming *naming, pdf_obj *obj, int depth)
{
  if (depth > MAX_DIRECT_DEPTH || pdf_is_indirect(ctx, obj))
    return FALSE;
  gboolean holds = FALSE;
  if (pdf_is_dict(ctx, obj)) {
    for (int i = 0; i < pdf_dict_len(ctx, obj); i++) {
      pdf_obj *key = pdf_dict_get_key(ctx, obj, i), *value = pdf_dict_get_val(ctx, obj, i);
      holds |= entry_holds(ctx, naming, key, value);
      holds |= look(ctx, naming, value, depth + 1);
    }
  } else if (pdf_is_array(ctx, obj)) {
    for (int i = 0; i < pdf_array_len(ctx, obj); i++)
      holds |= look(ctx, naming, pdf_array_get(ctx, obj, i), depth + 1);
  } else {
    note_name(ctx, naming, obj);
  }
  return holds;
}

static void note_holder(GlyphNaming *naming, int num)
{
  GArray *holders = naming->holders;
  if (num > 0 && (holders->len == 0 || g_array_index(holders, int, holders->len - 1) != num))
    g_array_append_val(holders, num);
}

static void rename_empty(fz_context *ctx, pdf_obj *obj, pdf_obj *name, int depth)
{
  if (depth > MAX_DIRECT_DEPTH || pdf_is_indirect(ctx, obj))
    return;
  if (pdf_is_dict(ctx, obj)) {
    for (int i = 0; i < pdf_dict_len(ctx, obj); i++) {
      pdf_obj *key = pdf_dict_get_key(ctx, obj, i), *value = pdf_dict_get_val(ctx, obj, i);
      if (pdf_name_eq(ctx, key, PDF_NAME(Differences))) {
        for (int k = 0; k < pdf_array_len(ctx, value); k++)
          if (is_empty_name(ctx, pdf_array_get(ctx, value, k)))
            pdf_array_put(ctx, value, k, name);
      } else if (pdf_name_eq(ctx, key, PDF_NAME(CharProcs))) {
        pdf_obj *glyph = pdf_dict_gets(ctx, value, "");
        if (glyph) {
          pdf_dict_put(ctx, value, name, glyph);
          pdf_dict_dels(ctx, value, "");
        }
      } else {
        rename_empty(ctx, value, name, depth + 1);
      }
    }
  } else if (pdf_is_array(ctx, obj)) {
    for (int i = 0; i < pdf_array_len(ctx, obj); i++)
      rename_empty(ctx, pdf_array_get(ctx, obj, i), name, depth + 1);
  }
}

static void rename_all(fz_context *ctx, pdf_document *pdf, GlyphNaming *naming)
{
  char text[32] = NEW_NAME;
  for (int i = 1; g_hash_table_contains(naming->taken, text); i++)
    g_snprintf(text, sizeof text, NEW_NAME "%d", i);
  pdf_obj *name = pdf_new_name(ctx, text);
  pdf_obj *obj = NULL;
  fz_var(obj);
  fz_try(ctx) {
    for (guint i = 0; i < naming->holders->len; i++) {
      obj = optimize_load_object(ctx, pdf, g_array_index(naming->holders, int, i));
      rename_empty(ctx, obj, name, 0);
      pdf_drop_obj(ctx, obj);
      obj = NULL;
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, obj);
    pdf_drop_obj(ctx, name);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

GlyphNaming *glyph_naming_new(fz_context *)
{
  GlyphNaming *naming = g_new0(GlyphNaming, 1);
  naming->holders = g_array_new(FALSE, FALSE, sizeof(int));
  naming->taken = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  return naming;
}

gboolean glyph_naming_step(fz_context *ctx, pdf_document *pdf, GlyphNaming *naming, OptimizeBudget *budget)
{
  int len = pdf_xref_len(ctx, pdf);
  while (naming->next < len) {
    int num = naming->next++;
    pdf_obj *obj = optimize_load_object(ctx, pdf, num);
    gboolean holds = FALSE;
    fz_var(holds);
    fz_try(ctx) holds = look(ctx, naming, obj, 0);
    fz_always(ctx) pdf_drop_obj(ctx, obj);
    fz_catch(ctx) fz_rethrow(ctx);
    if (holds)
      note_holder(naming, num);
    if (optimize_spend(ctx, budget, 1) && naming->next < len)
      return FALSE;
  }
  glyph_naming_finish(ctx, pdf, naming);
  return TRUE;
}

void glyph_naming_note_entry(fz_context *ctx, GlyphNaming *naming, int owner, pdf_obj *key, pdf_obj *value)
{
  if (entry_holds(ctx, naming, key, value))
    note_holder(naming, owner);
}

void glyph_naming_note_value(fz_context *ctx, GlyphNaming *naming, pdf_obj *obj)
{
  note_name(ctx, naming, obj);
}

void glyph_naming_finish(fz_context *ctx, pdf_document *pdf, GlyphNaming *naming)
{
  if (naming->holders->len > 0)
    rename_all(ctx, pdf, naming);
}

void glyph_naming_free(fz_context *, GlyphNaming *naming)
{
  if (!naming)
    return;
  g_array_unref(naming->holders);
  g_hash_table_unref(naming->taken);
  g_free(naming);
}

void name_empty_glyphs(fz_context *ctx, pdf_document *pdf)
{
  GlyphNaming *naming = glyph_naming_new(ctx);
  OptimizeBudget budget = { G_MAXINT64, G_MAXINT, NULL };
  fz_try(ctx) {
    while (!glyph_naming_step(ctx, pdf, naming, &budget))
      budget.units = G_MAXINT;
  }
  fz_always(ctx) glyph_naming_free(ctx, naming);
  fz_catch(ctx) fz_rethrow(ctx);
}

void unshare_trailer(fz_context *ctx, pdf_document *pdf)
{
  pdf_obj *own = pdf_copy_dict(ctx, pdf_trailer(ctx, pdf));
  fz_try(ctx) pdf_set_trailer(ctx, pdf, own);
  fz_always(ctx) pdf_drop_obj(ctx, own);
  fz_catch(ctx) fz_rethrow(ctx);
}
