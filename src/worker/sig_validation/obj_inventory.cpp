/*
 * Builds the inventory of one revision: sets of object numbers by role (page tree nodes, pages,
 * page contents, annotation arrays, annotations, form, validation data, named appearances, all
 * that is reachable from the trailer), plus page order, each widget's page, each appearance's
 * owner and the signed field names. sig_object_inventory walks the page tree first, then marks
 * each role with sig_mark_reachable, an explicit-stack walk that stops at numbers already flagged
 * in the set it is given. Because a set can be shared by several walks, an object is walked once
 * per set but can hold several roles. A library error ends a walk with the marks made so far.
 */
#include "worker/sig_validation/obj_roles.h"

#include "worker/alloc_guard.h"

// The inventory of one revision: the roles of its objects, found by walking
// the document's structure with explicit stacks, each object once per walk.

bool flag_get(const ObjectFlags &flags, int num)
{
  // Numbers out of range or never set read as unset; number 0 is never flagged.
  return num > 0 && (size_t)num < flags.size() && flags[num];
}

// Grows the vector on demand; numbers outside 1 to limit-1 are ignored, so the vector never holds
// more than limit entries.
static void flag_set(ObjectFlags &flags, int num, int limit)
{
  if (num <= 0 || num >= limit)
    return;
  if ((size_t)num >= flags.size())
    flags.resize((size_t)num + 1, 0);
  flags[num] = 1;
}

static bool key_skipped(fz_context *ctx, pdf_obj *key, const std::vector<pdf_obj *> &skip)
{
  for (pdf_obj *k : skip)
    if (pdf_name_eq(ctx, key, k))
      return true;
  return false;
}

// Depth-first walk from start. Each indirect object not yet flagged is flagged, added to marked
// and resolved; then dictionary values (except under skipped keys) and array elements are pushed.
// Direct objects have no number, so they are walked every time they are met.
void sig_mark_reachable(fz_context *ctx, pdf_obj *start, ObjectFlags *flags, int limit,
                        const std::vector<pdf_obj *> &skip, std::vector<int> *marked)
{
  std::vector<pdf_obj *> stack;
  fz_try(ctx) alloc_guard(ctx, [&] {
    stack.push_back(start);
    while (!stack.empty()) {
      pdf_obj *obj = stack.back();
      stack.pop_back();
      if (!obj)
        continue;
      if (pdf_is_indirect(ctx, obj)) {
        int num = pdf_to_num(ctx, obj);
        // An already flagged number ends the walk here, which breaks reference cycles and keeps a
        // walk from re-entering objects that an earlier walk on the same set claimed.
        if (num <= 0 || num >= limit || flag_get(*flags, num))
          continue;
        flag_set(*flags, num, limit);
        if (marked)
          marked->push_back(num);
        obj = pdf_resolve_indirect_chain(ctx, obj);
        if (!obj)
          continue;
      }
      if (pdf_is_dict(ctx, obj)) {
        int n = pdf_dict_len(ctx, obj);
        for (int i = 0; i < n; i++)
          if (!key_skipped(ctx, pdf_dict_get_key(ctx, obj, i), skip))
            stack.push_back(pdf_dict_get_val(ctx, obj, i));
      } else if (pdf_is_array(ctx, obj)) {
        int n = pdf_array_len(ctx, obj);
        for (int i = 0; i < n; i++)
          stack.push_back(pdf_array_get(ctx, obj, i));
      }
    }
  });
  fz_catch(ctx)
    fz_report_error(ctx);
}

static int indirect_num(fz_context *ctx, pdf_obj *obj)
{
  return pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : 0;
}

ObjectInventory sig_object_inventory(fz_context *ctx, pdf_document *doc)
{
  ObjectInventory inv;
  std::vector<pdf_obj *> stack, tree_nodes, pages;
  std::vector<int> marked;
  std::set<int> seen;
  ObjectFlags appearances;
  std::string owner;
  const std::vector<pdf_obj *> none;
  // Page walks skip /Annots and /Parent so that annotations and the page tree are not counted as
  // page contents; the annotation and form walks skip /P for the same reason.
  const std::vector<pdf_obj *> skip_page = { PDF_NAME(Annots), PDF_NAME(Parent), PDF_NAME(B) };
  const std::vector<pdf_obj *> skip_annot = { PDF_NAME(P), PDF_NAME(Parent), PDF_NAME(Data) };
  const std::vector<pdf_obj *> skip_form = { PDF_NAME(P), PDF_NAME(Data) };
  const std::vector<pdf_obj *> skip_trailer = { PDF_NAME(Prev), PDF_NAME(XRefStm) };
  fz_try(ctx) alloc_guard(ctx, [&] {
    inv.limit = pdf_xref_len(ctx, doc);
    pdf_obj *trailer = pdf_trailer(ctx, doc);
    pdf_obj *root = pdf_dict_get(ctx, trailer, PDF_NAME(Root));
    inv.catalogue = indirect_num(ctx, root);
    inv.info = indirect_num(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Info)));
    inv.metadata = indirect_num(ctx, pdf_dict_get(ctx, root, PDF_NAME(Metadata)));
    pdf_obj *acroform = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
    inv.acroform = indirect_num(ctx, acroform);
    pdf_obj *names = pdf_dict_get(ctx, root, PDF_NAME(Names));
    inv.names = indirect_num(ctx, names);

    // The page tree, depth first in order; each object once.
    stack.push_back(pdf_dict_get(ctx, root, PDF_NAME(Pages)));
    while (!stack.empty()) {
      pdf_obj *node = stack.back();
      stack.pop_back();
      int num = indirect_num(ctx, node);
      // Only indirect nodes are kept, and the seen set stops a loop in /Kids from walking forever.
      if (num <= 0 || num >= inv.limit || !seen.insert(num).second)
        continue;
      pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
      if (pdf_is_array(ctx, kids)) {
        flag_set(inv.page_tree_nodes, num, inv.limit);
        // An indirect Kids array gets the same role as the node that holds it.
        flag_set(inv.page_tree_nodes, indirect_num(ctx, kids), inv.limit);
        tree_nodes.push_back(node);
        // Kids are pushed last to first so that they pop in order: for Kids [4 0 R 7 0 R], object
        // 4 is listed before object 7.
        for (int i = pdf_array_len(ctx, kids) - 1; i >= 0; i--)
          stack.push_back(pdf_array_get(ctx, kids, i));
      } else {
        // A node without a Kids array is a page, so page_list keeps document order.
        flag_set(inv.pages, num, inv.limit);
        inv.page_list.push_back(num);
        pages.push_back(node);
        flag_set(inv.annot_arrays, indirect_num(ctx, pdf_dict_get(ctx, node, PDF_NAME(Annots))), inv.limit);
      }
    }

    for (pdf_obj *page : pages)
      sig_mark_reachable(ctx, page, &inv.page_contents, inv.limit, skip_page);
    // Resources on tree nodes are inherited by pages, so they count as page contents too.
    for (pdf_obj *node : tree_nodes)
      sig_mark_reachable(ctx, pdf_dict_get(ctx, node, PDF_NAME(Resources)), &inv.page_contents, inv.limit, none);
    sig_mark_reachable(ctx, pdf_dict_gets(ctx, root, "DSS"), &inv.validation_data, inv.limit, none);
    sig_mark_reachable(ctx, pdf_dict_get(ctx, names, PDF_NAME(AP)), &inv.named_appearances, inv.limit, none);
    sig_mark_reachable(ctx, acroform, &inv.form, inv.limit, skip_form);

    // p is the page's index in page_list; widgets are marked as form, other annotations as
    // annotations.
    for (size_t p = 0; p < pages.size(); p++) {
      pdf_obj *annots = pdf_dict_get(ctx, pages[p], PDF_NAME(Annots));
      int n = pdf_array_len(ctx, annots);
      for (int i = 0; i < n; i++) {
        pdf_obj *annot = pdf_array_get(ctx, annots, i);
        if (!sig_is_widget(ctx, annot)) {
          sig_mark_reachable(ctx, annot, &inv.annotations, inv.limit, skip_annot);
          continue;
        }
        sig_mark_reachable(ctx, annot, &inv.form, inv.limit, skip_annot);
        if (indirect_num(ctx, annot) > 0)
          inv.widget_page.emplace(indirect_num(ctx, annot), (int)p);
        // Which field each appearance belongs to, and which fields are signed.
        owner = sig_field_name_string(ctx, annot);
        marked.clear();
        // The appearances set is shared by every widget, so marked holds only the objects first
        // reached from this widget, and emplace keeps the first owner of any number.
        sig_mark_reachable(ctx, pdf_dict_get(ctx, annot, PDF_NAME(AP)), &appearances, inv.limit, skip_annot,
                           &marked);
        for (int num : marked)
          inv.appearance_owner.emplace(num, owner);
        // A field counts as signed when its inherited /FT is /Sig and its inherited /V is a
        // dictionary.
        if (pdf_name_eq(ctx, pdf_dict_get_inheritable(ctx, annot, PDF_NAME(FT)), PDF_NAME(Sig)) &&
            pdf_is_dict(ctx, pdf_dict_get_inheritable(ctx, annot, PDF_NAME(V))))
          inv.signed_fields.insert(owner);
      }
    }
    // Last, all that is reachable from the trailer, so that objects in no role can still be told
    // apart from unused ones.
    sig_mark_reachable(ctx, trailer, &inv.reachable, inv.limit, skip_trailer);
  });
  fz_catch(ctx)
    fz_report_error(ctx);
  return inv;
}
