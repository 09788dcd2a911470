/*
 * Classifies one object that differs between a signed revision and the current document into a
 * change kind and a description of what changed, returned as an entry with the keys that differ.
 * sig_classify_change loads the object from both documents, gathers its changed keys and a few
 * facts, then tries a fixed sequence of roles, and the first one that matches decides. The
 * inventories of both revisions and the signature's field lock feed these tests. Helpers compare
 * dictionaries key by key and arrays element by element, and most of them catch library errors and
 * fall back to a default answer.
 */
#include "worker/sig_validation/obj_roles.h"

#include <string.h>

#include <algorithm>

#include "worker/alloc_guard.h"
#include "worker/sig_validation/sig_file.h"

// Direct elements of an Annots or Fields array compared pairwise, at most.
enum { MAX_DIRECT_ELEMENTS = 1024 };

// Gives an empty string when the name can't be loaded; the library's buffer is freed here.
std::string sig_field_name_string(fz_context *ctx, pdf_obj *field)
{
  std::string name;
  char *text = NULL;
  fz_var(text);
  fz_try(ctx)
    text = pdf_load_field_name(ctx, field);
  fz_catch(ctx) {
    fz_report_error(ctx);
    text = NULL;
  }
  if (text)
    name = text;
  fz_free(ctx, text);
  return name;
}

// True only when the field's inherited /V is a dictionary with /Type /DocTimeStamp; any error
// gives false.
bool sig_is_doc_timestamp(fz_context *ctx, pdf_obj *field)
{
  bool yes = false;
  fz_var(yes);
  fz_try(ctx) {
    pdf_obj *v = pdf_dict_get_inheritable(ctx, field, PDF_NAME(V));
    yes = pdf_is_dict(ctx, v) && sig_name_is(ctx, pdf_dict_get(ctx, v, PDF_NAME(Type)), "DocTimeStamp");
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    yes = false;
  }
  return yes;
}

bool sig_is_widget(fz_context *ctx, pdf_obj *annot)
{
  return pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget));
}

/* ---- comparing dictionaries and arrays ---- */

static bool values_differ(fz_context *ctx, pdf_obj *a, pdf_obj *b)
{
  // A key missing on one side differs from any value; a key missing on both sides does not.
  if (!a || !b)
    return a != b;
  return pdf_objcmp(ctx, a, b) != 0;
}

// The keys of both dictionaries whose values differ, each listed once, in the order of a and then
// b. Example: a = <</A 1 /B 2>> and b = <</B 2 /C 3>> give A then C. A side that is not a
// dictionary adds no keys of its own.
std::vector<std::string> sig_changed_keys(fz_context *ctx, pdf_obj *a, pdf_obj *b)
{
  std::vector<std::string> keys;
  fz_try(ctx) alloc_guard(ctx, [&] {
    for (pdf_obj *side : { a, b }) {
      int n = pdf_is_dict(ctx, side) ? pdf_dict_len(ctx, side) : 0;
      for (int i = 0; i < n; i++) {
        pdf_obj *key = pdf_dict_get_key(ctx, side, i);
        const char *name = pdf_to_name(ctx, key);
        if (std::find(keys.begin(), keys.end(), name) != keys.end())
          continue;
        if (values_differ(ctx, pdf_dict_get(ctx, a, key), pdf_dict_get(ctx, b, key)))
          keys.push_back(name);
      }
    }
  });
  fz_catch(ctx)
    fz_report_error(ctx);
  return keys;
}

// Example: {"V", "AP"} gives "/V, /AP"; an empty list gives an empty string.
std::string sig_join_key_names(const std::vector<std::string> &names)
{
  std::string out;
  for (const std::string &n : names) {
    if (!out.empty())
      out += ", ";
    out += "/" + n;
  }
  return out;
}

// True when every name is in allowed, so an empty list always passes.
bool sig_key_list_equals(const std::vector<std::string> &names, const std::vector<std::string> &allowed)
{
  for (const std::string &n : names)
    if (std::find(allowed.begin(), allowed.end(), n) == allowed.end())
      return false;
  return true;
}

// The elements of `a` that have no equal element in `b`. Indirect elements
// compare by number and generation, direct ones with the library.
static void unpartnered(fz_context *ctx, pdf_obj *a, pdf_obj *b, std::vector<pdf_obj *> *out)
{
  // Indirect elements are kept in a set, so repeats are ignored: [5 0 R 5 0 R] against [5 0 R]
  // leaves no element unpartnered.
  std::set<std::pair<int, int>> refs;
  std::vector<pdf_obj *> direct;
  fz_try(ctx) alloc_guard(ctx, [&] {
    int nb = pdf_array_len(ctx, b);
    for (int i = 0; i < nb; i++) {
      pdf_obj *e = pdf_array_get(ctx, b, i);
      if (pdf_is_indirect(ctx, e))
        refs.insert({ pdf_to_num(ctx, e), pdf_to_gen(ctx, e) });
      else if (direct.size() < MAX_DIRECT_ELEMENTS)
        direct.push_back(e);
    }
    int na = pdf_array_len(ctx, a);
    for (int i = 0; i < na; i++) {
      pdf_obj *e = pdf_array_get(ctx, a, i);
      bool found = false;
      if (pdf_is_indirect(ctx, e))
        found = refs.count({ pdf_to_num(ctx, e), pdf_to_gen(ctx, e) }) > 0;
      else
        for (pdf_obj *d : direct)
          if (pdf_objcmp(ctx, e, d) == 0) {
            found = true;
            break;
          }
      if (!found)
        out->push_back(e);
    }
  });
  fz_catch(ctx)
    fz_report_error(ctx);
}

// out gets the elements of a that are missing from b, followed by those of b that are missing from
// a.
static void differing_elements(fz_context *ctx, pdf_obj *a, pdf_obj *b, std::vector<pdf_obj *> *out)
{
  unpartnered(ctx, a, b, out);
  unpartnered(ctx, b, a, out);
}

// True only when the arrays differ and every unmatched element on either side is a
// document-timestamp field; identical arrays give false.
bool sig_field_arrays_equal(fz_context *ctx, pdf_obj *a, pdf_obj *b)
{
  std::vector<pdf_obj *> lonely;
  differing_elements(ctx, a, b, &lonely);
  if (lonely.empty())
    return false;
  for (pdf_obj *e : lonely)
    if (!sig_is_doc_timestamp(ctx, e))
      return false;
  return true;
}

// The widget tests run under fz_try, so an element that can't be read counts as neither kind.
static bool is_sig_widget(fz_context *ctx, pdf_obj *annot)
{
  bool yes = false;
  fz_var(yes);
  fz_try(ctx)
    yes = sig_is_widget(ctx, annot) &&
          pdf_name_eq(ctx, pdf_dict_get_inheritable(ctx, annot, PDF_NAME(FT)), PDF_NAME(Sig));
  fz_catch(ctx) {
    fz_report_error(ctx);
    yes = false;
  }
  return yes;
}

static bool is_widget_safe(fz_context *ctx, pdf_obj *annot)
{
  bool yes = false;
  fz_var(yes);
  fz_try(ctx)
    yes = sig_is_widget(ctx, annot);
  fz_catch(ctx) {
    fz_report_error(ctx);
    yes = false;
  }
  return yes;
}

// Precedence: differences made up only of document-timestamp fields are PAdES; otherwise signature
// widgets alone count as signing, widgets alone as form filling, and anything else as an
// annotation change.
int sig_annots_change_kind(fz_context *ctx, pdf_obj *old_annots, pdf_obj *new_annots)
{
  if (sig_field_arrays_equal(ctx, old_annots, new_annots))
    return CHANGE_PADES;
  std::vector<pdf_obj *> lonely;
  differing_elements(ctx, old_annots, new_annots, &lonely);
  bool all_sig = true, all_widgets = true;
  for (pdf_obj *e : lonely) {
    all_sig = all_sig && is_sig_widget(ctx, e);
    all_widgets = all_widgets && is_widget_safe(ctx, e);
  }
  if (all_sig)
    return CHANGE_SIGNATURE;
  return all_widgets ? CHANGE_FORM_FILLING : CHANGE_ANNOTATION;
}

/* ---- the field lock ---- */

FieldLock sig_read_field_lock(fz_context *ctx, pdf_obj *field)
{
  // With no /Lock or an /Action that is none of the three, the action keeps FieldLock's default,
  // while /Fields is still read.
  FieldLock lock;
  fz_try(ctx) alloc_guard(ctx, [&] {
    pdf_obj *dict = pdf_dict_get(ctx, field, PDF_NAME(Lock));
    pdf_obj *action = pdf_dict_get(ctx, dict, PDF_NAME(Action));
    if (pdf_name_eq(ctx, action, PDF_NAME(All)))
      lock.action = LOCK_ALL;
    else if (pdf_name_eq(ctx, action, PDF_NAME(Include)))
      lock.action = LOCK_INCLUDE;
    else if (pdf_name_eq(ctx, action, PDF_NAME(Exclude)))
      lock.action = LOCK_EXCLUDE;
    pdf_obj *fields = pdf_dict_get(ctx, dict, PDF_NAME(Fields));
    int n = pdf_array_len(ctx, fields);
    for (int i = 0; i < n; i++)
      lock.fields.push_back(pdf_array_get_text_string(ctx, fields, i));
  });
  fz_catch(ctx)
    fz_report_error(ctx);
  return lock;
}

// Example: Include [a] covers only a, Exclude [a] covers everything but a, and All covers every
// field; any other action covers nothing.
bool sig_lock_covers(const FieldLock &lock, const std::string &name)
{
  bool listed = std::find(lock.fields.begin(), lock.fields.end(), name) != lock.fields.end();
  return lock.action == LOCK_ALL || (lock.action == LOCK_INCLUDE && listed) ||
         (lock.action == LOCK_EXCLUDE && !listed);
}

/* ---- classification ---- */

pdf_obj *sig_load_object(fz_context *ctx, pdf_document *doc, int num)
{
  pdf_obj *obj = NULL;
  fz_var(obj);
  fz_try(ctx) {
    // Numbers out of range and entries that are neither type give NULL without calling the loader;
    // a returned object is a reference the caller drops.
    if (num > 0 && num < pdf_xref_len(ctx, doc)) {
      pdf_xref_entry *entry = pdf_get_xref_entry(ctx, doc, num);
      if (entry && (entry->type == 'n' || entry->type == 'o'))
        obj = pdf_load_object(ctx, doc, num);
    }
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    obj = NULL;
  }
  return obj;
}

// What classification needs to know of the object, read in one guarded go.
typedef struct {
  bool is_dict;
  bool type_sig, type_doc_timestamp;
  bool has_ft, ft_sig, doc_timestamp_field;
  int first_kid;                  // object number of the first of its Kids, 0 none
  std::string subtype;
  std::string field_name;
} ObjectFacts;

// A library error ends the guarded reads where it occurs, leaving the later facts as the caller
// zeroed them.
static void read_facts(fz_context *ctx, pdf_obj *obj, ObjectFacts *f)
{
  fz_try(ctx) {
    f->is_dict = pdf_is_dict(ctx, obj);
    pdf_obj *type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
    f->type_sig = pdf_name_eq(ctx, type, PDF_NAME(Sig));
    f->type_doc_timestamp = sig_name_is(ctx, type, "DocTimeStamp");
    // /FT is looked up through the parents only for dictionaries.
    pdf_obj *ft = f->is_dict ? pdf_dict_get_inheritable(ctx, obj, PDF_NAME(FT)) : NULL;
    f->has_ft = pdf_is_name(ctx, ft);
    f->ft_sig = pdf_name_eq(ctx, ft, PDF_NAME(Sig));
    // An absent or direct first kid gives 0.
    f->first_kid = pdf_to_num(ctx, pdf_array_get(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Kids)), 0));
    pdf_obj *subtype = pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
    if (pdf_is_name(ctx, subtype))
      f->subtype = pdf_to_name(ctx, subtype);
  }
  fz_catch(ctx)
    fz_report_error(ctx);
  // The name and timestamp test run outside the guard because each helper catches its own errors;
  // an object with no field type gets neither.
  if (f->has_ft) {
    f->field_name = sig_field_name_string(ctx, obj);
    f->doc_timestamp_field = f->ft_sig && sig_is_doc_timestamp(ctx, obj);
  }
}

// Gives NULL on a library error, just as for a missing key.
static pdf_obj *dict_get_safe(fz_context *ctx, pdf_obj *dict, pdf_obj *key)
{
  pdf_obj *v = NULL;
  fz_var(v);
  fz_try(ctx)
    v = pdf_dict_get(ctx, dict, key);
  fz_catch(ctx) {
    fz_report_error(ctx);
    v = NULL;
  }
  return v;
}

// The field's value is a signature dictionary that its own byte ranges
// cover: the field was signed, not just put there.
static bool field_is_signed(fz_context *ctx, pdf_document *doc, pdf_obj *field)
{
  int num = 0;
  int64_t ranges[16];
  int count = 0;
  fz_var(num);
  fz_var(count);
  fz_try(ctx) {
    pdf_obj *v = pdf_dict_get_inheritable(ctx, field, PDF_NAME(V));
    pdf_obj *type = pdf_dict_get(ctx, v, PDF_NAME(Type));
    // Only an indirect dictionary, typed /Sig or untyped, can pass, because the test needs the
    // object's offset in the file.
    if (pdf_is_dict(ctx, v) && pdf_is_indirect(ctx, v) && (!type || pdf_name_eq(ctx, type, PDF_NAME(Sig)))) {
      num = pdf_to_num(ctx, v);
      pdf_obj *array = pdf_dict_get(ctx, v, PDF_NAME(ByteRange));
      // At most 16 numbers, rounded down to an even count so that each start has a length: 5
      // entries give 4.
      count = std::min(pdf_array_len(ctx, array), 16) & ~1;
      for (int i = 0; i < count; i++)
        ranges[i] = pdf_to_int64(ctx, pdf_array_get(ctx, array, i));
    }
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    count = 0;
  }
  // Signed when the dictionary's offset falls inside a covered range: with /ByteRange [0 1000 5000
  // 200], offset 500 is covered, but 4000 lies in the gap and is not. An unknown offset (-1) or a
  // negative range start never counts.
  int64_t at = num > 0 ? sig_object_offset(ctx, doc, num) : -1;
  for (int i = 0; at >= 0 && i < count; i += 2)
    if (ranges[i] >= 0 && at >= ranges[i] && at - ranges[i] < ranges[i + 1])
      return true;
  return false;
}

// State for one object, shared by the classifiers: its two versions, both inventories, the lock,
// and the verb and changed keys, which are set before any classifier runs.
typedef struct {
  fz_context *ctx;
  int num;
  pdf_obj *o, *n;                 // the object in the signed revision and now
  pdf_document *current;
  const ObjectInventory *ri, *di;
  const FieldLock *lock;
  int verb;                       // ChangeVerb
  std::vector<std::string> keys;  // changed keys when both exist
} Change;

// Every entry carries the object number, the verb and the changed keys joined for display.
static ChangeEntry entry(const Change *c, int kind, int what)
{
  ChangeEntry e;
  e.num = c->num;
  e.kind = kind;
  e.what = what;
  e.verb = c->verb;
  e.keys = sig_join_key_names(c->keys);
  return e;
}

static ChangeEntry entry_about(const Change *c, int kind, int what, const std::string &subject)
{
  ChangeEntry e = entry(c, kind, what);
  e.subject = subject;
  return e;
}

// Row 2: a changed catalogue is judged key by key.
static ChangeEntry classify_catalogue(Change *c, bool names_only_ap)
{
  // kind is replaced only by a key whose weight exceeds rank[kind], so the weightiest permitted
  // key decides. Any key not listed makes the change not permitted, and the loop stops at the next
  // key. Example: keys {Metadata, Lang} end not permitted. /Names counts as an annotation change
  // only when the Names dictionary changed in /AP alone.
  static const int rank[] = { 1, 2, 2, 3, 4, 0 };
  int kind = CHANGE_PADES;
  for (const std::string &key : c->keys) {
    int weight, key_kind;
    if (key == "DSS" || key == "Extensions")
      weight = 1, key_kind = CHANGE_PADES;
    else if (key == "AcroForm")
      weight = 2, key_kind = CHANGE_FORM_FILLING;
    else if (key == "Names" && names_only_ap)
      weight = 3, key_kind = CHANGE_ANNOTATION;
    else if (key == "Metadata")
      weight = 4, key_kind = CHANGE_METADATA;
    else
      weight = 99, key_kind = CHANGE_NOT_PERMITTED;
    if (kind == CHANGE_NOT_PERMITTED)
      break;
    if (key_kind == CHANGE_NOT_PERMITTED || weight > rank[kind])
      kind = key_kind;
  }
  return entry(c, kind, CHANGE_WHAT_CATALOGUE);
}

// When both sides are missing there are no changed keys, which gives false.
static bool only_ap_changed(fz_context *ctx, pdf_obj *a, pdf_obj *b)
{
  std::vector<std::string> keys = sig_changed_keys(ctx, a, b);
  return keys.size() == 1 && keys[0] == "AP";
}

static bool has_key(const std::vector<std::string> &keys, const char *key)
{
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The page of a field's widget now: its own, or its first kid's.
static int field_page(const ObjectInventory &di, int num, const ObjectFacts &f)
{
  // The field's own number is tried before its first kid; -1 when neither is a widget on a page.
  for (int widget : { num, f.first_kid }) {
    auto found = di.widget_page.find(widget);
    if (widget > 0 && found != di.widget_page.end())
      return found->second;
  }
  return -1;
}

// An added field: a signature counts as signing only once it is signed, as
// an empty signature field's widget can paint over the signed page.
static ChangeEntry classify_added_field(Change *c, const ObjectFacts &f)
{
  // The order matters: an added field that is not a signature is never allowed, a timestamp field
  // is PAdES, a signed one is signing, and only an empty one is judged by the lock.
  if (!f.ft_sig)
    return entry_about(c, CHANGE_NOT_PERMITTED, CHANGE_WHAT_FIELD_ADDED, f.field_name);
  if (f.doc_timestamp_field)
    return entry_about(c, CHANGE_PADES, CHANGE_WHAT_SIGNATURE_FIELD_ADDED, f.field_name);
  if (field_is_signed(c->ctx, c->current, c->n))
    return entry_about(c, CHANGE_SIGNATURE, CHANGE_WHAT_SIGNATURE_FIELD_ADDED, f.field_name);
  ChangeEntry e = entry_about(c, sig_lock_covers(*c->lock, f.field_name) ? CHANGE_NOT_PERMITTED : CHANGE_ANNOTATION,
                              CHANGE_WHAT_UNSIGNED_FIELD_ADDED, f.field_name);
  // Only the unsigned case records the page of the widget.
  e.page = field_page(*c->di, c->num, f);
  return e;
}

// Row 12: a field or what belongs to it.
static ChangeEntry classify_form_part(Change *c, const ObjectFacts &f, bool signed_only)
{
  const ObjectInventory &ri = *c->ri, &di = *c->di;
  int n = c->num;
  if (!f.has_ft) {
    // An appearance or a resource: rewriting the appearance of a locked
    // field, or of a field signed before, is not form filling.
    auto owner = ri.appearance_owner.find(n);
    // The owner in the signed revision is looked up first, and the current one only when both
    // revisions' roles are in use.
    bool found = owner != ri.appearance_owner.end();
    if (!found && !signed_only) {
      owner = di.appearance_owner.find(n);
      found = owner != di.appearance_owner.end();
    }
    // The lock is tested before an earlier signature, so a field that is both locked and signed is
    // reported as locked.
    if (found && sig_lock_covers(*c->lock, owner->second))
      return entry_about(c, CHANGE_NOT_PERMITTED, CHANGE_WHAT_LOCKED_APPEARANCE, owner->second);
    if (found && ri.signed_fields.count(owner->second))
      return entry_about(c, CHANGE_NOT_PERMITTED, CHANGE_WHAT_SIGNED_APPEARANCE, owner->second);
    return entry(c, CHANGE_FORM_FILLING, CHANGE_WHAT_FIELD_APPEARANCE);
  }
  if (!c->o)
    return classify_added_field(c, f);
  if (!c->n)
    return entry_about(c, CHANGE_NOT_PERMITTED, CHANGE_WHAT_FIELD_REMOVED, f.field_name);
  // Any changed key outside the value and appearance keys, such as /Rect or /T, makes the field
  // change not permitted.
  if (!sig_key_list_equals(c->keys, { "V", "I", "RV", "AS", "AP", "MK", "Kids" }))
    return entry_about(c, CHANGE_NOT_PERMITTED, CHANGE_WHAT_FIELD_CHANGED, f.field_name);
  if (f.ft_sig) {
    // Signing an empty signature field is allowed; replacing a signature is not.
    bool resigned = ri.signed_fields.count(f.field_name) && (has_key(c->keys, "V") || has_key(c->keys, "AP"));
    return resigned ? entry_about(c, CHANGE_NOT_PERMITTED, CHANGE_WHAT_SIGNED_FIELD_CHANGED, f.field_name)
                    : entry_about(c, CHANGE_SIGNATURE, CHANGE_WHAT_FIELD_CHANGED, f.field_name);
  }
  if (sig_lock_covers(*c->lock, f.field_name))
    return entry_about(c, CHANGE_NOT_PERMITTED, CHANGE_WHAT_LOCKED_FIELD_CHANGED, f.field_name);
  return entry_about(c, CHANGE_FORM_FILLING, CHANGE_WHAT_FIELD_CHANGED, f.field_name);
}

// Rows 11 to 15: the form, named appearances, annotations and metadata, by
// the inventories given (both revisions, or the signed one alone).
static bool classify_by_role(Change *c, const ObjectFacts &f, bool signed_only, ChangeEntry *out)
{
  fz_context *ctx = c->ctx;
  const ObjectInventory &ri = *c->ri, &di = *c->di;
  int n = c->num;
  // in tests a flag in the signed inventory, and also in the current one unless signed_only is
  // set.
  auto in = [&](const ObjectFlags ObjectInventory::*flags) {
    return flag_get(ri.*flags, n) || (!signed_only && flag_get(di.*flags, n));
  };

  if (n == ri.acroform || (!signed_only && n == di.acroform)) {
    int kind = CHANGE_NOT_PERMITTED;
    // The AcroForm must exist in both versions and change only in these keys; added or removed, it
    // is not permitted.
    if (c->o && c->n && sig_key_list_equals(c->keys, { "Fields", "SigFlags", "DR", "DA", "NeedAppearances" })) {
      kind = CHANGE_FORM_FILLING;
      // PAdES only when /Fields and /SigFlags are all that changed and /Fields differs only by
      // document-timestamp fields.
      if (sig_key_list_equals(c->keys, { "Fields", "SigFlags" }) &&
          sig_field_arrays_equal(ctx, dict_get_safe(ctx, c->o, PDF_NAME(Fields)),
                                 dict_get_safe(ctx, c->n, PDF_NAME(Fields))))
        kind = CHANGE_PADES;
    }
    *out = entry(c, kind, CHANGE_WHAT_ACROFORM);
    return true;
  }
  if (in(&ObjectInventory::form)) {
    *out = classify_form_part(c, f, signed_only);
    return true;
  }
  if (in(&ObjectInventory::named_appearances)) {
    *out = entry(c, CHANGE_ANNOTATION, CHANGE_WHAT_NAMED_APPEARANCE);
    return true;
  }
  if (in(&ObjectInventory::annotations)) {
    *out = f.subtype.empty() ? entry(c, CHANGE_ANNOTATION, CHANGE_WHAT_ANNOTATION_APPEARANCE)
                             : entry_about(c, CHANGE_ANNOTATION, CHANGE_WHAT_ANNOTATION, f.subtype);
    return true;
  }
  if (n == ri.info || n == ri.metadata || (!signed_only && (n == di.info || n == di.metadata))) {
    *out = entry(c, CHANGE_METADATA, CHANGE_WHAT_METADATA);
    return true;
  }
  return false;
}

// The first branch that matches decides, so the order below sets the precedence. The verb follows
// from which revisions hold the object, and the facts come from the current version when it
// exists.
ChangeEntry sig_classify_change(fz_context *ctx, int num, pdf_document *signed_rev, pdf_document *current,
                                const ObjectInventory &ri, const ObjectInventory &di, int sig_num,
                                const FieldLock &lock)
{
  Change c;
  c.ctx = ctx;
  c.num = num;
  // An object absent from a revision, or unreadable there, loads as NULL, and that sets the verb.
  c.o = sig_load_object(ctx, signed_rev, num);
  c.n = sig_load_object(ctx, current, num);
  c.current = current;
  c.ri = &ri;
  c.di = &di;
  c.lock = &lock;
  c.verb = !c.o ? CHANGE_VERB_ADDED : !c.n ? CHANGE_VERB_REMOVED : CHANGE_VERB_MODIFIED;
  // Only an object present in both versions has changed keys; an added or removed one has none.
  if (c.o && c.n)
    c.keys = sig_changed_keys(ctx, c.o, c.n);
  // Zeroed so that facts skipped by an error read as false or empty.
  ObjectFacts f = ObjectFacts();
  read_facts(ctx, c.n ? c.n : c.o, &f);
  auto either = [&](int a, int b) { return num == a || num == b; };
  auto flagged = [&](const ObjectFlags ObjectInventory::*flags) {
    return flag_get(ri.*flags, num) || flag_get(di.*flags, num);
  };

  ChangeEntry e;
  // The signature's own dictionary may not change at all.
  if (num == sig_num) {
    e = entry(&c, CHANGE_NOT_PERMITTED, CHANGE_WHAT_SIGNATURE_DATA);
  } else if (either(ri.catalogue, di.catalogue)) {
    // The Names dictionaries of both versions, to tell whether a change to /Names is confined to
    // /AP.
    pdf_obj *rn = dict_get_safe(ctx, c.o, PDF_NAME(Names)), *dn = dict_get_safe(ctx, c.n, PDF_NAME(Names));
    e = classify_catalogue(&c, only_ap_changed(ctx, rn, dn));
  } else if (either(ri.names, di.names)) {
    e = entry(&c, c.o && c.n && c.keys.size() == 1 && c.keys[0] == "AP" ? CHANGE_ANNOTATION : CHANGE_NOT_PERMITTED,
              CHANGE_WHAT_NAMES);
  } else if (flagged(&ObjectInventory::pages)) {
    int kind = CHANGE_NOT_PERMITTED;
    // A page may change only its /Annots, and then the two annotation arrays decide the kind.
    if (c.o && c.n && c.keys.size() == 1 && c.keys[0] == "Annots")
      kind = sig_annots_change_kind(ctx, dict_get_safe(ctx, c.o, PDF_NAME(Annots)),
                                    dict_get_safe(ctx, c.n, PDF_NAME(Annots)));
    e = entry(&c, kind, CHANGE_WHAT_PAGE);
  } else if (flagged(&ObjectInventory::page_tree_nodes)) {
    e = entry(&c, CHANGE_NOT_PERMITTED, CHANGE_WHAT_PAGE_TREE);
  } else if (flagged(&ObjectInventory::page_contents)) {
    e = entry(&c, CHANGE_NOT_PERMITTED, CHANGE_WHAT_PAGE_CONTENT);
  } else if (flagged(&ObjectInventory::annot_arrays)) {
    // The Annots array object itself changed, so it is compared as an array.
    e = entry(&c, sig_annots_change_kind(ctx, c.o, c.n), CHANGE_WHAT_ANNOTATION_LIST);
  } else if (c.o && (flag_get(ri.form, num) || flag_get(ri.annotations, num) ||
                     flag_get(ri.named_appearances, num) || num == ri.info || num == ri.metadata) &&
             classify_by_role(&c, f, true, &e)) {
    // Keeps the role it had when signed, whatever refers to it now.
  } else if (flag_get(di.validation_data, num) || (!c.n && flag_get(ri.validation_data, num))) {
    // Validation data counts when it is in the DSS now, or when it was in the signed DSS and has
    // since been removed.
    e = entry(&c, CHANGE_PADES, CHANGE_WHAT_VALIDATION_DATA);
  } else if (f.is_dict && f.type_doc_timestamp) {
    // Timestamp and signature dictionaries that hold none of the earlier roles are judged by their
    // type alone.
    e = entry(&c, CHANGE_PADES, CHANGE_WHAT_DOC_TIMESTAMP);
  } else if (f.is_dict && f.type_sig) {
    e = entry(&c, CHANGE_SIGNATURE, CHANGE_WHAT_OTHER_SIGNATURE);
  } else if (classify_by_role(&c, f, false, &e)) {
  } else if (flag_get(di.reachable, num)) {
    // Reachable now but in no role: not permitted.
    e = entry(&c, CHANGE_NOT_PERMITTED, CHANGE_WHAT_NO_ROLE);
  } else {
    // Not reachable from the current trailer, so it counts as unused.
    e = entry(&c, CHANGE_UNUSED, CHANGE_WHAT_UNUSED);
  }
  // Both loaded references are released before the entry is returned.
  pdf_drop_obj(ctx, c.o);
  pdf_drop_obj(ctx, c.n);
  return e;
}
