#include "worker/sig_validation/obj_roles.h"

#include <string.h>

#include <algorithm>

#include "worker/sig_validation/sig_file.h"

// Direct elements of an Annots or Fields array compared pairwise, at most.
enum { MAX_DIRECT_ELEMENTS = 1024 };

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
  if (!a || !b)
    return a != b;
  return pdf_objcmp(ctx, a, b) != 0;
}

std::vector<std::string> sig_changed_keys(fz_context *ctx, pdf_obj *a, pdf_obj *b)
{
  std::vector<std::string> keys;
  fz_try(ctx) {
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
  }
  fz_catch(ctx)
    fz_report_error(ctx);
  return keys;
}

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
  std::set<std::pair<int, int>> refs;
  std::vector<pdf_obj *> direct;
  fz_try(ctx) {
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
  }
  fz_catch(ctx)
    fz_report_error(ctx);
}

static void differing_elements(fz_context *ctx, pdf_obj *a, pdf_obj *b, std::vector<pdf_obj *> *out)
{
  unpartnered(ctx, a, b, out);
  unpartnered(ctx, b, a, out);
}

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
  FieldLock lock;
  fz_try(ctx) {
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
  }
  fz_catch(ctx)
    fz_report_error(ctx);
  return lock;
}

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
  bool value_signed;              // a Sig field whose value is a dictionary
  std::string subtype;
  std::string field_name;
} ObjectFacts;

static void read_facts(fz_context *ctx, pdf_obj *obj, ObjectFacts *f)
{
  fz_try(ctx) {
    f->is_dict = pdf_is_dict(ctx, obj);
    pdf_obj *type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
    f->type_sig = pdf_name_eq(ctx, type, PDF_NAME(Sig));
    f->type_doc_timestamp = sig_name_is(ctx, type, "DocTimeStamp");
    pdf_obj *ft = f->is_dict ? pdf_dict_get_inheritable(ctx, obj, PDF_NAME(FT)) : NULL;
    f->has_ft = pdf_is_name(ctx, ft);
    f->ft_sig = pdf_name_eq(ctx, ft, PDF_NAME(Sig));
    f->value_signed = f->ft_sig && pdf_is_dict(ctx, pdf_dict_get_inheritable(ctx, obj, PDF_NAME(V)));
    pdf_obj *subtype = pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
    if (pdf_is_name(ctx, subtype))
      f->subtype = pdf_to_name(ctx, subtype);
  }
  fz_catch(ctx)
    fz_report_error(ctx);
  if (f->has_ft) {
    f->field_name = sig_field_name_string(ctx, obj);
    f->doc_timestamp_field = f->ft_sig && sig_is_doc_timestamp(ctx, obj);
  }
}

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

typedef struct {
  fz_context *ctx;
  int num;
  pdf_obj *o, *n;                 // the object in the signed revision and now
  const ObjectInventory *ri, *di;
  const FieldLock *lock;
  const char *verb;
  std::vector<std::string> keys;  // changed keys when both exist
} Change;

static ChangeEntry entry(int num, int kind, const std::string &description)
{
  ChangeEntry e;
  e.num = num;
  e.kind = kind;
  e.description = description;
  return e;
}

static std::string quoted(const std::string &name)
{
  return "\"" + name + "\"";
}

// Row 2: a changed catalogue is judged key by key.
static ChangeEntry classify_catalogue(Change *c, bool names_only_ap)
{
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
  return entry(c->num, kind, "catalogo: " + sig_join_key_names(c->keys));
}

static bool only_ap_changed(fz_context *ctx, pdf_obj *a, pdf_obj *b)
{
  std::vector<std::string> keys = sig_changed_keys(ctx, a, b);
  return keys.size() == 1 && keys[0] == "AP";
}

// Rows 11 to 15: the form, named appearances, annotations and metadata, by
// the inventories given (both revisions, or the signed one alone).
static bool classify_by_role(Change *c, const ObjectFacts &f, bool signed_only, ChangeEntry *out)
{
  fz_context *ctx = c->ctx;
  const ObjectInventory &ri = *c->ri, &di = *c->di;
  int n = c->num;
  auto in = [&](const ObjectFlags ObjectInventory::*flags) {
    return flag_get(ri.*flags, n) || (!signed_only && flag_get(di.*flags, n));
  };
  bool now_absent = c->n == NULL;

  if (n == ri.acroform || (!signed_only && n == di.acroform)) {
    int kind = CHANGE_NOT_PERMITTED;
    if (c->o && c->n && sig_key_list_equals(c->keys, { "Fields", "SigFlags", "DR", "DA", "NeedAppearances" })) {
      kind = CHANGE_FORM_FILLING;
      if (sig_key_list_equals(c->keys, { "Fields", "SigFlags" }) &&
          sig_field_arrays_equal(ctx, dict_get_safe(ctx, c->o, PDF_NAME(Fields)),
                                 dict_get_safe(ctx, c->n, PDF_NAME(Fields))))
        kind = CHANGE_PADES;
    }
    *out = entry(n, kind, "modulo (/AcroForm): " + sig_join_key_names(c->keys));
    return true;
  }
  if (in(&ObjectInventory::form)) {
    std::string name = quoted(f.field_name);
    if (!f.has_ft) {
      // An appearance or a resource: rewriting the appearance of a locked
      // field, or of a field signed before, is not form filling.
      auto owner = ri.appearance_owner.find(n);
      bool found = owner != ri.appearance_owner.end();
      if (!found && !signed_only) {
        owner = di.appearance_owner.find(n);
        found = owner != di.appearance_owner.end();
      }
      if (found && sig_lock_covers(*c->lock, owner->second))
        *out = entry(n, CHANGE_NOT_PERMITTED, "aspetto del campo " + quoted(owner->second) + " (oggetto " +
                                                  c->verb + ") (campo bloccato da questa firma)");
      else if (found && ri.signed_fields.count(owner->second))
        *out = entry(n, CHANGE_NOT_PERMITTED, "aspetto del campo firmato " + quoted(owner->second) +
                                                  " (oggetto " + c->verb + ")");
      else
        *out = entry(n, CHANGE_FORM_FILLING, std::string("aspetto o risorse dei campi (oggetto ") + c->verb + ")");
      return true;
    }
    if (!c->o) {
      if (f.ft_sig)
        *out = entry(n, f.doc_timestamp_field ? CHANGE_PADES : CHANGE_SIGNATURE, "campo firma aggiunto " + name);
      else
        *out = entry(n, CHANGE_NOT_PERMITTED, "campo modulo aggiunto " + name);
      return true;
    }
    if (now_absent) {
      *out = entry(n, CHANGE_NOT_PERMITTED, "campo modulo tolto " + name);
      return true;
    }
    std::string description = "campo " + name + ": " + sig_join_key_names(c->keys);
    if (!sig_key_list_equals(c->keys, { "V", "I", "RV", "AS", "AP", "MK", "Kids" })) {
      *out = entry(n, CHANGE_NOT_PERMITTED, description);
    } else if (f.ft_sig) {
      // Signing an empty signature field is allowed; replacing a signature is not.
      bool resigned = ri.signed_fields.count(f.field_name) &&
                      (std::find(c->keys.begin(), c->keys.end(), "V") != c->keys.end() ||
                       std::find(c->keys.begin(), c->keys.end(), "AP") != c->keys.end());
      *out = resigned ? entry(n, CHANGE_NOT_PERMITTED, description + " (campo gia' firmato)")
                      : entry(n, CHANGE_SIGNATURE, description);
    } else if (sig_lock_covers(*c->lock, f.field_name)) {
      *out = entry(n, CHANGE_NOT_PERMITTED, description + " (campo bloccato da questa firma)");
    } else {
      *out = entry(n, CHANGE_FORM_FILLING, description);
    }
    return true;
  }
  if (flag_get(ri.named_appearances, n) || (!signed_only && flag_get(di.named_appearances, n))) {
    *out = entry(n, CHANGE_ANNOTATION, "aspetto con nome per le annotazioni (/Names /AP)");
    return true;
  }
  if (in(&ObjectInventory::annotations)) {
    *out = entry(n, CHANGE_ANNOTATION, f.subtype.empty() ? std::string("aspetto di un'annotazione")
                                                         : "annotazione /" + f.subtype + " " + c->verb);
    return true;
  }
  if (n == ri.info || n == ri.metadata || (!signed_only && (n == di.info || n == di.metadata))) {
    *out = entry(n, CHANGE_METADATA, "metadati del documento");
    return true;
  }
  return false;
}

ChangeEntry sig_classify_change(fz_context *ctx, int num, pdf_document *signed_rev, pdf_document *current,
                                const ObjectInventory &ri, const ObjectInventory &di, int sig_num,
                                const FieldLock &lock)
{
  Change c;
  c.ctx = ctx;
  c.num = num;
  c.o = sig_load_object(ctx, signed_rev, num);
  c.n = sig_load_object(ctx, current, num);
  c.ri = &ri;
  c.di = &di;
  c.lock = &lock;
  c.verb = !c.o ? "aggiunto" : !c.n ? "tolto" : "modificato";
  if (c.o && c.n)
    c.keys = sig_changed_keys(ctx, c.o, c.n);
  ObjectFacts f = ObjectFacts();
  read_facts(ctx, c.n ? c.n : c.o, &f);
  std::string keys = sig_join_key_names(c.keys);
  auto either = [&](int a, int b) { return num == a || num == b; };
  auto flagged = [&](const ObjectFlags ObjectInventory::*flags) {
    return flag_get(ri.*flags, num) || flag_get(di.*flags, num);
  };

  ChangeEntry e = entry(num, CHANGE_NOT_PERMITTED, "");
  if (num == sig_num) {
    e.description = "i dati di questa firma (motivo, data, luogo...) sono stati cambiati dopo la firma";
  } else if (either(ri.catalogue, di.catalogue)) {
    pdf_obj *rn = dict_get_safe(ctx, c.o, PDF_NAME(Names)), *dn = dict_get_safe(ctx, c.n, PDF_NAME(Names));
    e = classify_catalogue(&c, only_ap_changed(ctx, rn, dn));
  } else if (either(ri.names, di.names)) {
    e.kind = c.o && c.n && c.keys.size() == 1 && c.keys[0] == "AP" ? CHANGE_ANNOTATION : CHANGE_NOT_PERMITTED;
    e.description = "albero dei nomi (/Names): " + keys;
  } else if (flagged(&ObjectInventory::pages)) {
    if (c.o && c.n && c.keys.size() == 1 && c.keys[0] == "Annots")
      e.kind = sig_annots_change_kind(ctx, dict_get_safe(ctx, c.o, PDF_NAME(Annots)),
                                      dict_get_safe(ctx, c.n, PDF_NAME(Annots)));
    e.description = std::string("pagina ") + c.verb + (c.o && c.n && !c.keys.empty() ? ": " + keys : "");
  } else if (flagged(&ObjectInventory::page_tree_nodes)) {
    e.description = "albero delle pagine: pagine aggiunte, tolte o riordinate";
  } else if (flagged(&ObjectInventory::page_contents)) {
    e.description = std::string("contenuto o risorse delle pagine (oggetto ") + c.verb + ")";
  } else if (flagged(&ObjectInventory::annot_arrays)) {
    e.kind = sig_annots_change_kind(ctx, c.o, c.n);
    e.description = "elenco delle annotazioni di una pagina";
  } else if (c.o && (flag_get(ri.form, num) || flag_get(ri.annotations, num) ||
                     flag_get(ri.named_appearances, num) || num == ri.info || num == ri.metadata) &&
             classify_by_role(&c, f, true, &e)) {
    // Keeps the role it had when signed, whatever refers to it now.
  } else if (flag_get(di.validation_data, num) || (!c.n && flag_get(ri.validation_data, num))) {
    e = entry(num, CHANGE_PADES, "prove di validazione a lungo termine (/DSS)");
  } else if (f.is_dict && f.type_doc_timestamp) {
    e = entry(num, CHANGE_PADES, "marca temporale del documento");
  } else if (f.is_dict && f.type_sig) {
    e = entry(num, CHANGE_SIGNATURE, "un'altra firma");
  } else if (classify_by_role(&c, f, false, &e)) {
  } else if (flag_get(di.reachable, num)) {
    e.description = std::string("oggetto senza un ruolo riconosciuto (") + c.verb + ")";
  } else {
    e = entry(num, CHANGE_UNUSED, std::string("oggetto non usato ") + c.verb);
  }
  pdf_drop_obj(ctx, c.o);
  pdf_drop_obj(ctx, c.n);
  return e;
}
