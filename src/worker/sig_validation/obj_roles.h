// What the objects of one revision of a PDF are for (pages, page content,
// annotations, form fields and their appearances, validation data,
// metadata ...), and the classification of an object that changed between
// the signed revision and the current file, with what the panel needs to
// name the change.
#pragma once

#include <mupdf/pdf.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "worker/sig_validation/sig_report.h"

typedef enum {
  CHANGE_PADES = 0,         // validation data, a document timestamp
  CHANGE_SIGNATURE = 1,
  CHANGE_FORM_FILLING = 2,
  CHANGE_ANNOTATION = 3,
  CHANGE_METADATA = 4,
  CHANGE_UNUSED = 5,        // not reachable from the trailer
  CHANGE_NOT_PERMITTED = 6,
} ChangeKind;

typedef struct ChangeEntry {
  int num = 0;
  int kind = CHANGE_NOT_PERMITTED;
  int what = CHANGE_WHAT_NONE;
  int verb = CHANGE_VERB_NONE;
  std::string subject;      // the field's full name or the annotation's subtype
  std::string keys;         // the changed keys joined, "/Fields, /SigFlags"
  int page = -1;            // 0-based page of an added field's widget
} ChangeEntry;

typedef enum { LOCK_NONE = 0, LOCK_ALL = 1, LOCK_INCLUDE = 2, LOCK_EXCLUDE = 3 } LockAction;

typedef struct FieldLock {
  int action = LOCK_NONE;
  std::vector<std::string> fields;
} FieldLock;

// One byte per object number; numbers beyond the end are not flagged.
typedef std::vector<unsigned char> ObjectFlags;

typedef struct ObjectInventory {
  int limit = 0;            // the revision's cross-reference length
  int catalogue = 0, info = 0, metadata = 0, acroform = 0, names = 0;
  ObjectFlags page_tree_nodes, pages, annot_arrays;
  std::vector<int> page_list;
  ObjectFlags named_appearances, page_contents, validation_data, form, annotations, reachable;
  // The field whose widget's appearance reaches an object (the first one).
  std::map<int, std::string> appearance_owner;
  // Full names of the signature fields that carry a signature.
  std::set<std::string> signed_fields;
  // The 0-based page of each widget annotation, by object number.
  std::map<int, int> widget_page;
} ObjectInventory;

bool flag_get(const ObjectFlags &flags, int num);

ObjectInventory sig_object_inventory(fz_context *ctx, pdf_document *doc);
// Flags every indirect object reachable from `start`, not through `skip`
// keys; `marked` (when given) receives the numbers flagged by this call.
// May throw (the caller holds the library's guard).
void sig_mark_reachable(fz_context *ctx, pdf_obj *start, ObjectFlags *flags, int limit,
                        const std::vector<pdf_obj *> &skip, std::vector<int> *marked = NULL);
ChangeEntry sig_classify_change(fz_context *ctx, int num, pdf_document *signed_rev, pdf_document *current,
                                const ObjectInventory &ri, const ObjectInventory &di, int sig_num,
                                const FieldLock &lock);
FieldLock sig_read_field_lock(fz_context *ctx, pdf_obj *field);
bool sig_lock_covers(const FieldLock &lock, const std::string &name);

std::vector<std::string> sig_changed_keys(fz_context *ctx, pdf_obj *a, pdf_obj *b);
std::string sig_join_key_names(const std::vector<std::string> &names);
bool sig_key_list_equals(const std::vector<std::string> &names, const std::vector<std::string> &allowed);
bool sig_field_arrays_equal(fz_context *ctx, pdf_obj *a, pdf_obj *b);
int sig_annots_change_kind(fz_context *ctx, pdf_obj *old_annots, pdf_obj *new_annots);
std::string sig_field_name_string(fz_context *ctx, pdf_obj *field);
bool sig_is_doc_timestamp(fz_context *ctx, pdf_obj *field);
// The annotation's Subtype is Widget; may throw.
bool sig_is_widget(fz_context *ctx, pdf_obj *annot);
// The object `num` of the document (kept), or NULL when it is not in use or
// does not load.
pdf_obj *sig_load_object(fz_context *ctx, pdf_document *doc, int num);
