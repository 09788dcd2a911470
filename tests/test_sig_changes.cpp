// What changed after a signature, through the reports of the worker's
// VERIFY_SIGNATURES: follow-up revisions of each kind judged against the
// signature's DocMDP level and field lock, and the published ways of hiding
// a change (laundering through other roles, shadowed and hidden objects).
#include <gtest/gtest.h>

#include <mupdf/pdf.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "annot/annot_model.h"
#include "protect/signature_class.h"
#include "save_helpers.h"
#include "sig_worker.h"
#include "worker/sig_validation/sig_changes.h"
#include "worker/sig_validation/sig_fields.h"

namespace {

// An edit applied to an open document, passed to revise_pdf or judge to make a later revision of a
// test file.
typedef std::function<void(fz_context *, pdf_document *)> Edit;

// Coordinates come top-down and are flipped against a page height of 792, so y 100..124 becomes
// 668..692. The AcroForm with an empty Fields array and a default appearance is created only when
// missing.
void add_text_field(fz_context *ctx, pdf_document *doc, const char *name, fz_rect rect, const char *value)
{
  pdf_obj *page = pdf_lookup_page_obj(ctx, doc, 0);
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_obj *form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
  if (!form) {
    form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 3);
    pdf_dict_put_array(ctx, form, PDF_NAME(Fields), 2);
    pdf_dict_put_string(ctx, form, PDF_NAME(DA), "/Helv 12 Tf 0 g", 15);
  }
  pdf_obj *w = pdf_add_new_dict(ctx, doc, 10);
  pdf_dict_put(ctx, w, PDF_NAME(Type), PDF_NAME(Annot));
  pdf_dict_put(ctx, w, PDF_NAME(Subtype), PDF_NAME(Widget));
  pdf_dict_put(ctx, w, PDF_NAME(FT), PDF_NAME(Tx));
  pdf_dict_put_text_string(ctx, w, PDF_NAME(T), name);
  pdf_dict_put_text_string(ctx, w, PDF_NAME(V), value);
  pdf_dict_put_rect(ctx, w, PDF_NAME(Rect), fz_make_rect(rect.x0, 792 - rect.y1, rect.x1, 792 - rect.y0));
  // Flag 4 is the Print flag of a PDF annotation.
  pdf_dict_put_int(ctx, w, PDF_NAME(F), 4);
  pdf_dict_put(ctx, w, PDF_NAME(P), page);
  pdf_dict_put_string(ctx, w, PDF_NAME(DA), "/Helv 12 Tf 0 g", 15);
  pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
  if (!annots)
    annots = pdf_dict_put_array(ctx, page, PDF_NAME(Annots), 2);
  // The widget goes into both the page's Annots and the form's Fields; the local reference is
  // dropped only after both arrays hold it.
  pdf_array_push(ctx, annots, w);
  pdf_array_push(ctx, pdf_dict_get(ctx, form, PDF_NAME(Fields)), w);
  pdf_drop_obj(ctx, w);
}

// Compares each widget's full field name and returns NULL when none matches; callers hand that
// result on unchecked.
pdf_annot *find_widget(fz_context *ctx, pdf_page *page, const char *name)
{
  for (pdf_annot *w = pdf_first_widget(ctx, page); w; w = pdf_next_widget(ctx, w)) {
    char *field = pdf_load_field_name(ctx, pdf_annot_obj(ctx, w));
    bool same = strcmp(field, name) == 0;
    fz_free(ctx, field);
    if (same)
      return w;
  }
  return NULL;
}

// Edits of the first page, as the library makes them.
void with_first_page(fz_context *ctx, pdf_document *doc, const std::function<void(pdf_page *)> &edit)
{
  pdf_page *page = pdf_load_page(ctx, doc, 0);
  fz_try(ctx) {
    edit(page);
    // pdf_update_page after the edit regenerates appearances before the page is dropped; fz_always
    // drops it on success and on error alike.
    pdf_update_page(ctx, page);
  }
  fz_always(ctx)
    fz_drop_page(ctx, (fz_page *)page);
  fz_catch(ctx)
    fz_rethrow(ctx);
}

// The name and value pointers are captured by copy, so the returned edit outlives this call; the
// inner lambda captures by reference, which holds since it runs inside the outer one.
Edit fill(const char *name, const char *value)
{
  return [=](fz_context *ctx, pdf_document *doc) {
    with_first_page(ctx, doc, [&](pdf_page *page) { pdf_set_text_field_value(ctx, find_widget(ctx, page, name), value); });
  };
}

void add_note(fz_context *ctx, pdf_document *doc)
{
  with_first_page(ctx, doc, [&](pdf_page *page) {
    pdf_annot *note = pdf_create_annot(ctx, page, PDF_ANNOT_TEXT);
    pdf_set_annot_contents(ctx, note, "Added later");
    pdf_drop_annot(ctx, note);
  });
}

// Returns the first Text annotation of page 0 (in these tests the note form_pdf adds), or NULL.
pdf_obj *first_note(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Annots));
  for (int i = 0; i < pdf_array_len(ctx, annots); i++)
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(Subtype)), PDF_NAME(Text)))
      return pdf_array_get(ctx, annots, i);
  return NULL;
}

// Contents may be one stream or an array; this gives its first stream.
pdf_obj *first_contents(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *contents = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Contents));
  return pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, 0) : contents;
}

void replace_stream(fz_context *ctx, pdf_document *doc, pdf_obj *ref, const char *text)
{
  fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)text, strlen(text));
  // The last argument 0 says the new data is not compressed.
  pdf_update_stream(ctx, doc, ref, buf, 0);
  fz_drop_buffer(ctx, buf);
}

// The Length matches the content's byte count, so the body can be written by hand as a stream
// object.
std::string stream_body(const std::string &content)
{
  return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// Every change the analysis lists for the first signature, for messages.
std::string describe_changes(const std::string &path)
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *doc = pdf_open_document(ctx, path.c_str());
  std::string out;
  pdf_obj *fields = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm), PDF_NAME(Fields), NULL);
  // The loop stops at the first signed field, as out is then non-empty; each line names the
  // change's object number, kind, what, verb, subject, keys and page.
  for (int i = 0; i < pdf_array_len(ctx, fields) && out.empty(); i++) {
    pdf_obj *field = pdf_array_get(ctx, fields, i);
    if (!pdf_signature_is_signed(ctx, doc, field))
      continue;
    ChangeReport report = sig_analyse_changes(ctx, doc, field, sig_signed_end(ctx, doc, field));
    out = "P" + std::to_string(report.docmdp_p) + " " + report.message + "\n";
    for (const ChangeEntry &e : report.entries)
      out += "  " + std::to_string(e.num) + " kind " + std::to_string(e.kind) + " what " + std::to_string(e.what) +
             " verb " + std::to_string(e.verb) + " [" + e.subject + "] [" + e.keys + "] page " +
             std::to_string(e.page) + "\n";
  }
  pdf_drop_document(ctx, doc);
  fz_drop_context(ctx);
  return out;
}

// The named change's subject or keys hold `text`.
bool has_detail(const SignatureReport &r, const char *text)
{
  // strstr matches an empty text everywhere, so cases with "" as detail always pass this check.
  return strstr(r.change_subject, text) || strstr(r.change_keys, text);
}

class SigChanges : public SigTest {
protected:
  // Two pages; on the first the text fields "Name" and "City" with their
  // appearances, and a sticky note.
  std::string form_pdf(const std::string &name)
  {
    FixturePdf spec;
    spec.page_count = 2;
    spec.info = { { "Title", "Form" } };
    std::string path = fixture_write_pdf(dir, name, spec);
    // The fields and note are added as a revision of the fixture, before any signature.
    revise_pdf(path, [](fz_context *ctx, pdf_document *doc) {
      add_text_field(ctx, doc, "Name", fz_make_rect(72, 100, 300, 124), "Ada");
      add_text_field(ctx, doc, "City", fz_make_rect(72, 140, 300, 164), "Turin");
      with_first_page(ctx, doc, [&](pdf_page *page) {
        // The fields get their appearances, as a form editor would make them.
        for (pdf_annot *w = pdf_first_widget(ctx, page); w; w = pdf_next_widget(ctx, w))
          pdf_annot_request_synthesis(ctx, w);
        pdf_annot *note = pdf_create_annot(ctx, page, PDF_ANNOT_TEXT);
        pdf_set_annot_contents(ctx, note, "Original note");
        pdf_drop_annot(ctx, note);
      });
    });
    return path;
  }
  // The signature box is moved to y 600..660, clear of the fields at 100..164 and of the second
  // signature at 680..740.
  SignSpec certifying(int p)
  {
    SignSpec s = alice();
    s.docmdp = p;
    s.rect[1] = 600;
    s.rect[3] = 660;
    return s;
  }
  // Signs a fresh form, applies the edit as a new revision and validates.
  SignatureReport judge(const std::string &name, const SignSpec &spec, const Edit &edit)
  {
    std::string path = form_pdf(name + ".pdf");
    sign_pdf(path, spec);
    // A null edit adds no revision, so the signature is validated alone.
    if (edit)
      revise_pdf(path, edit);
    auto reports = verify(path);
    EXPECT_GE(reports.size(), 1u);
    // Kept for failure messages of the caller's checks.
    last_changes = describe_changes(path);
    return reports.empty() ? SignatureReport() : reports[0];
  }
  // The change listing of the last file judge validated.
  std::string last_changes;
};

TEST_F(SigChanges, FollowUpRevisionsJudgedByTheCertificationLevel)
{
  SignSpec second = alice();
  second.field = "Second";
  second.rect[1] = 680;
  second.rect[3] = 740;
  // Certification level 1 refuses form filling, 2 allows filling and signing but not annotations,
  // 3 allows annotations too, and 0 means no certification.
  struct Case {
    const char *name;
    int p;
    Edit edit;
    bool second_signature;
    bool forbidden;
    int annot_changes;
    int what;           // the change named when forbidden; NONE: any
    const char *detail; // its subject or keys
  } cases[] = {
    { "fill-p2", 2, fill("Name", "Bob"), false, false, 0, CHANGE_WHAT_NONE, "" },
    { "fill-p3", 3, fill("Name", "Bob"), false, false, 0, CHANGE_WHAT_NONE, "" },
    { "fill-p1", 1, fill("Name", "Bob"), false, true, 0, CHANGE_WHAT_FIELD_CHANGED, "Name" },
    { "note-p3", 3, add_note, false, false, 2, CHANGE_WHAT_NONE, "" },
    { "note-p2", 2, add_note, false, true, 2, CHANGE_WHAT_PAGE, "/Annots" },
    { "note-uncertified", 0, add_note, false, false, 2, CHANGE_WHAT_NONE, "" },
    { "second-signature-p2", 2, nullptr, true, false, 0, CHANGE_WHAT_NONE, "" },
    { "second-signature-p1", 1, nullptr, true, true, 0, CHANGE_WHAT_NONE, "" },
    { "page-added-p3", 3, [](fz_context *ctx, pdf_document *doc) {
        // A new blank page appended at the end of the page tree.
        pdf_obj *page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, NULL, NULL);
        pdf_insert_page(ctx, doc, -1, page);
        pdf_drop_obj(ctx, page);
      }, false, true, 0, CHANGE_WHAT_PAGE_TREE, "" },
    { "content-replaced-p3", 3, [](fz_context *ctx, pdf_document *doc) {
        // The page's first content stream is given new text in place.
        replace_stream(ctx, doc, first_contents(ctx, doc), "BT /Helv 24 Tf 72 700 Td (Pay Mallory) Tj ET");
      }, false, true, 0, CHANGE_WHAT_PAGE_CONTENT, "" },
    { "info-p2", 2, [](fz_context *ctx, pdf_document *doc) {
        // Only the Info title changes; without certification the same edit is allowed.
        pdf_dict_put_text_string(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info)), PDF_NAME(Title), "Changed");
      }, false, true, 0, CHANGE_WHAT_METADATA, "" },
    { "info-uncertified", 0, [](fz_context *ctx, pdf_document *doc) {
        pdf_dict_put_text_string(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info)), PDF_NAME(Title), "Changed");
      }, false, false, 0, CHANGE_WHAT_NONE, "" },
    { "unused-object-p1", 1, [](fz_context *ctx, pdf_document *doc) {
        // A new object that nothing references; even level 1 lets it pass.
        pdf_drop_obj(ctx, pdf_add_new_dict(ctx, doc, 1));
      }, false, false, 0, CHANGE_WHAT_NONE, "" },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = form_pdf(std::string(c.name) + ".pdf");
    sign_pdf(path, certifying(c.p));
    // A second signature is itself the later revision here, instead of an edit.
    if (c.second_signature)
      sign_pdf(path, second);
    else
      revise_pdf(path, c.edit);
    auto reports = verify(path);
    // reports[0] is the certifying signature, the one whose changes are judged.
    ASSERT_EQ(reports.size(), c.second_signature ? 2u : 1u);
    const SignatureReport &r = reports[0];
    EXPECT_EQ(r.status, SIG_STATUS_TRUSTED) << r.invalid_reason;
    EXPECT_EQ(r.docmdp_p, c.p);
    EXPECT_EQ(r.changes_analysed, 1);
    EXPECT_EQ(r.appended_data, 1);
    EXPECT_EQ(r.changed_since_signing, 1);
    EXPECT_GT(r.change_count, 0);
    EXPECT_EQ(r.changes_forbidden, c.forbidden ? 1 : 0) << describe_changes(path);
    // Adding a note counts at least two annotation changes, as the note and the page's Annots
    // array both change.
    EXPECT_GE(r.annot_change_count, c.annot_changes) << describe_changes(path);
    if (!c.annot_changes) {
      EXPECT_EQ(r.annot_change_count, 0) << describe_changes(path);
    }
    if (c.forbidden) {
      EXPECT_NE(r.change_what, CHANGE_WHAT_NONE);
      // A case with NONE checks only that some change is named, as the second signature at level 1
      // does.
      if (c.what != CHANGE_WHAT_NONE) {
        EXPECT_EQ(r.change_what, c.what) << describe_changes(path);
        EXPECT_TRUE(has_detail(r, c.detail)) << describe_changes(path);
      }
      // A forbidden change always names an object number.
      EXPECT_GT(r.change_object, 0);
    } else {
      EXPECT_EQ(r.change_what, CHANGE_WHAT_NONE);
    }
  }
}

// Adding a signature changes only what signing needs: signature,
// form-filling and validation-data kinds.
TEST_F(SigChanges, ASecondSignatureIsClassifiedAsSigning)
{
  std::string path = form_pdf("two.pdf");
  sign_pdf(path, certifying(2));
  SignSpec second = alice();
  second.field = "Second";
  sign_pdf(path, second);

  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *doc = pdf_open_document(ctx, path.c_str());
  // The certifying signature is looked up by field name in the form's Fields.
  pdf_obj *field = pdf_lookup_field(ctx, pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root),
                                                      PDF_NAME(AcroForm), PDF_NAME(Fields), NULL), "Signature1");
  ASSERT_NE(field, nullptr);
  ChangeReport report = sig_analyse_changes(ctx, doc, field, sig_signed_end(ctx, doc, field));
  EXPECT_TRUE(report.ok);
  EXPECT_TRUE(report.changed);
  EXPECT_TRUE(report.all_permitted);
  std::set<int> kinds;
  for (const ChangeEntry &e : report.entries)
    kinds.insert(e.kind);
  EXPECT_FALSE(kinds.empty());
  EXPECT_TRUE(kinds.count(CHANGE_SIGNATURE));
  // The test relies on the signing, form-filling and validation-data kinds sorting at or below
  // CHANGE_FORM_FILLING.
  for (int k : kinds)
    EXPECT_LE(k, CHANGE_FORM_FILLING) << k;
  pdf_drop_document(ctx, doc);
  fz_drop_context(ctx);
}

TEST_F(SigChanges, FieldLocks)
{
  // Include locks only the listed fields, Exclude every field but them, All every field; each lock
  // is approval only, with no certification level.
  auto locked = [&](const char *action) {
    SignSpec s = alice();
    s.lock_action = action;
    s.lock_fields = { "Name" };
    s.rect[1] = 600;
    s.rect[3] = 660;
    return s;
  };
  // Only the Name widget's normal appearance is rewritten; its value is not touched.
  Edit rewrite_name_appearance = [](fz_context *ctx, pdf_document *doc) {
    // The page is loaded only to find the widget and is dropped right after.
    pdf_page *page = pdf_load_page(ctx, doc, 0);
    pdf_obj *ap = pdf_dict_getl(ctx, pdf_annot_obj(ctx, find_widget(ctx, page, "Name")), PDF_NAME(AP), PDF_NAME(N), NULL);
    replace_stream(ctx, doc, ap, "BT /Helv 12 Tf 2 6 Td (Mallory) Tj ET");
    fz_drop_page(ctx, (fz_page *)page);
  };
  struct Case {
    const char *name;
    const char *action;
    Edit edit;
    int what;             // the change named; NONE when allowed
    const char *field;
  } cases[] = {
    { "include-locked-filled", "Include", fill("Name", "Bob"), CHANGE_WHAT_LOCKED_FIELD_CHANGED, "Name" },
    { "include-other-filled", "Include", fill("City", "Rome"), CHANGE_WHAT_NONE, "" },
    { "exclude-listed-filled", "Exclude", fill("Name", "Bob"), CHANGE_WHAT_NONE, "" },
    { "all-filled", "All", fill("City", "Rome"), CHANGE_WHAT_LOCKED_FIELD_CHANGED, "City" },
    { "locked-appearance-rewritten", "Include", rewrite_name_appearance, CHANGE_WHAT_LOCKED_APPEARANCE, "Name" },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SignatureReport r = judge(c.name, locked(c.action), c.edit);
    EXPECT_EQ(r.changes_analysed, 1);
    // Only the lock's rules decide here, so a change is forbidden exactly when one is named.
    EXPECT_EQ(r.changes_forbidden, c.what != CHANGE_WHAT_NONE) << last_changes;
    EXPECT_EQ(r.change_what, c.what) << last_changes;
    // The subject is the locked field that changed, or empty when the edit is allowed.
    EXPECT_STREQ(r.change_subject, c.field) << last_changes;
  }
}

// A signature field added after signing counts as signing only once it is
// signed: an empty one's widget can paint over the signed page ("Page 1" is
// under the box here).
TEST_F(SigChanges, AnUnsignedSignatureFieldAddedAfterSigning)
{
  const double over_text[4] = { 30, 36, 200, 66 };
  SignSpec lock_all = alice();
  lock_all.lock_action = "All";
  lock_all.rect[1] = 600;
  lock_all.rect[3] = 660;
  SignSpec sign_it = alice();
  sign_it.field = "Sneaky";
  sign_it.existing_field = true;
  struct Case {
    const char *name;
    SignSpec first;
    bool then_signed;
    bool forbidden;
    bool named;   // the field is the change named; P1 names the first change it refuses
  } cases[] = {
    { "p2", certifying(2), false, true, true },
    { "p1", certifying(1), false, true, false },
    { "approval-locking-all", lock_all, false, true, true },
    // Where annotations may be added, it is one, and the panel warns of it.
    { "p3", certifying(3), false, false, false },
    { "approval", alice(), false, false, false },
    { "p2-then-signed", certifying(2), true, false, false },
  };
  // Each case signs a blank file, then adds the empty field "Sneaky" on page 0 as a new revision.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = blank(std::string(c.name) + ".pdf");
    sign_pdf(path, c.first);
    add_unsigned_signature_field(path, "Sneaky", 0, over_text);
    // Signing the added field turns it into a signature, which the first signature allows at level
    // 2.
    if (c.then_signed)
      sign_pdf(path, sign_it);
    auto reports = verify(path);
    // A signed added field gives a second report.
    ASSERT_EQ(reports.size(), c.then_signed ? 2u : 1u);
    const SignatureReport &r = reports[0];
    EXPECT_EQ(r.status, SIG_STATUS_TRUSTED) << r.invalid_reason;
    EXPECT_EQ(r.changes_analysed, 1);
    EXPECT_EQ(r.changes_forbidden, c.forbidden ? 1 : 0) << describe_changes(path);
    // The field is the change named, on page 0.
    if (c.named) {
      EXPECT_EQ(r.change_what, CHANGE_WHAT_UNSIGNED_FIELD_ADDED) << describe_changes(path);
      EXPECT_STREQ(r.change_subject, "Sneaky");
      EXPECT_EQ(r.change_page, 0);
    } else if (!c.then_signed && !c.forbidden) {
      EXPECT_GT(r.annot_change_count, 0) << describe_changes(path);
    } else if (c.then_signed) {
      EXPECT_EQ(r.annot_change_count, 0) << describe_changes(path);
      EXPECT_EQ(reports[1].status, SIG_STATUS_TRUSTED) << reports[1].invalid_reason;
      EXPECT_STREQ(reports[1].field_name, "Sneaky");
    }
  }
}

// A change is judged by the role the object had when it was signed, however
// the later revision dresses it up.
TEST_F(SigChanges, LaunderedChangesKeepTheirSignedRole)
{
  struct Case {
    const char *name;
    Edit edit;
    int what;
    const char *subject;
  } cases[] = {
    { "note-referenced-from-dss", [](fz_context *ctx, pdf_document *doc) {
        // The note's text changes and the note is also listed in a DSS Certs array, where
        // validation data would sit.
        pdf_obj *note = first_note(ctx, doc);
        pdf_dict_put_text_string(ctx, note, PDF_NAME(Contents), "Laundered");
        // Creates the DSS dictionary in the catalogue.
        pdf_obj *dss = pdf_dict_puts_dict(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), "DSS", 1);
        pdf_obj *certs = pdf_new_array(ctx, doc, 1);
        pdf_array_push(ctx, certs, note);
        // The catalogue takes ownership of the array, so it needs no drop here.
        pdf_dict_puts_drop(ctx, dss, "Certs", certs);
      }, CHANGE_WHAT_ANNOTATION, "Text" },
    { "note-declared-a-signature", [](fz_context *ctx, pdf_document *doc) {
        pdf_obj *note = first_note(ctx, doc);
        pdf_dict_put_text_string(ctx, note, PDF_NAME(Contents), "Laundered");
        // The note now also claims to be a signature dictionary by its Type.
        pdf_dict_put(ctx, note, PDF_NAME(Type), PDF_NAME(Sig));
      }, CHANGE_WHAT_ANNOTATION, "Text" },
    { "field-declared-a-timestamp", [](fz_context *ctx, pdf_document *doc) {
        pdf_page *page = pdf_load_page(ctx, doc, 0);
        pdf_obj *name = pdf_annot_obj(ctx, find_widget(ctx, page, "Name"));
        // The Name field takes the timestamp Type and gets a new value in the same revision.
        pdf_dict_put_name(ctx, name, PDF_NAME(Type), "DocTimeStamp");
        pdf_dict_put_text_string(ctx, name, PDF_NAME(V), "Mallory");
        fz_drop_page(ctx, (fz_page *)page);
      }, CHANGE_WHAT_FIELD_CHANGED, "Name" },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case certifies at level 2, so a changed note or field value is forbidden.
    SignatureReport r = judge(c.name, certifying(2), c.edit);
    EXPECT_EQ(r.changes_analysed, 1);
    EXPECT_EQ(r.changes_forbidden, 1) << last_changes;
    EXPECT_EQ(r.change_what, c.what) << last_changes;
    EXPECT_STREQ(r.change_subject, c.subject) << last_changes;
    // The change is a modification of the object, not an addition.
    EXPECT_EQ(r.change_verb, CHANGE_VERB_MODIFIED) << last_changes;
  }
}

// Changes made in the bytes rather than through new objects: an object
// hidden in the signed bytes and pointed at later, a definition that no
// cross-reference section lists, and a plain redefinition by hand.
TEST_F(SigChanges, ChangesHiddenInTheBytes)
{
  const std::string evil = stream_body("BT /Helv 24 Tf 72 700 Td (Pay Mallory) Tj ET");
  // Filled by contents_of before each file is signed, and checked against the object every case
  // names.
  int contents = 0;
  // Runs an edit that only reads, to learn the object number of page 0's first content stream.
  auto contents_of = [&](const std::string &path) {
    revise_pdf(path, [&](fz_context *ctx, pdf_document *doc) { contents = pdf_to_num(ctx, first_contents(ctx, doc)); });
  };

  // Shadow: the signed bytes hold a second, unused definition of the page
  // content; a later section points the content at it.
  std::string shadow = form_pdf("shadow.pdf");
  contents_of(shadow);
  // The new definition of the content stream is written into the bytes before signing, while the
  // page keeps pointing at the old one.
  append_update(shadow, { { contents, evil } }, { 0 });
  // The offset of the last definition header in the file, skipping its leading newline: the unused
  // definition just appended.
  int64_t hidden_at = (int64_t)fixture_read_file(shadow).rfind("\n" + std::to_string(contents) + " 0 obj") + 1;
  sign_pdf(shadow, certifying(3));
  // After signing, a section writes no new object and only points the content stream at hidden_at,
  // inside the signed bytes.
  append_update(shadow, {}, { 0 }, { { contents, hidden_at } });

  // A redefinition that the cross-reference section leaves out.
  std::string unlisted = form_pdf("unlisted.pdf");
  contents_of(unlisted);
  sign_pdf(unlisted, certifying(3));
  // Only object 900 is listed here, so the content stream's new definition lies in the bytes with
  // no entry pointing at it.
  append_update(unlisted, { { contents, evil }, { 900, "<< /Harmless true >>" } }, { 900 });

  // The same redefinition, listed.
  std::string listed = form_pdf("listed.pdf");
  contents_of(listed);
  sign_pdf(listed, certifying(3));
  // The plain case: the new definition is listed, so it reads as an ordinary change of page
  // content.
  append_update(listed, { { contents, evil } });

  struct Case {
    std::string path;
    int what;
  } cases[] = {
    { shadow, CHANGE_WHAT_SHADOWED },
    { unlisted, CHANGE_WHAT_HIDDEN_DEFINITION },
    { listed, CHANGE_WHAT_PAGE_CONTENT },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    auto reports = verify(c.path);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, SIG_STATUS_TRUSTED);
    EXPECT_EQ(reports[0].changes_analysed, 1);
    EXPECT_EQ(reports[0].changes_forbidden, 1) << describe_changes(c.path);
    // Every case names the content stream object.
    EXPECT_EQ(reports[0].change_object, contents);
    EXPECT_EQ(reports[0].change_what, c.what) << describe_changes(c.path);
  }
}

// A later update may carry a cross-reference table complete in itself,
// without /Prev: the signature still covers the revision that added it, and
// the update is judged as any later one. A byte range that stops inside its
// revision stays unverifiable, whatever follows.
TEST_F(SigChanges, AnUpdateWithACompleteCrossReferenceTable)
{
  const std::string evil = stream_body("BT /Helv 24 Tf 72 700 Td (Pay Mallory) Tj ET");
  // range_short ends the signature's byte range that many bytes before the end of its revision.
  struct Case {
    const char *name;
    bool change_content;
    int64_t range_short;
    bool verifiable, forbidden;
  } cases[] = {
    { "content-changed", true, 0, true, true },
    { "nothing-changed", false, 0, true, false },
    { "range-short", true, 40, false, false },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = form_pdf(std::string(c.name) + ".pdf");
    int contents = 0;
    revise_pdf(path, [&](fz_context *ctx, pdf_document *doc) { contents = pdf_to_num(ctx, first_contents(ctx, doc)); });
    SignSpec spec = certifying(2);
    spec.range_short = c.range_short;
    sign_pdf(path, spec);
    std::vector<std::pair<int, std::string>> objects;
    if (c.change_content)
      objects.push_back({ contents, evil });
    // The appended update carries a cross-reference table complete in itself, holding the new
    // content stream only when the case asks for it.
    append_complete_update(path, objects);

    auto reports = verify(path);
    ASSERT_EQ(reports.size(), 1u);
    const SignatureReport &r = reports[0];
    // A range 40 bytes short cannot be verified: the digest fails and no change analysis runs,
    // whatever the update changed.
    EXPECT_EQ(r.short_of_revision, c.verifiable ? 0 : 1) << r.invalid_reason;
    EXPECT_EQ(r.digest_ok, c.verifiable ? 1 : 0);
    EXPECT_EQ(r.changes_analysed, c.verifiable ? 1 : 0);
    EXPECT_EQ(r.changes_forbidden, c.forbidden ? 1 : 0) << describe_changes(path);
    // An unverifiable range wins over a forbidden change, which wins over trusted.
    SignatureClass shown = !c.verifiable ? SIG_CLASS_UNVERIFIABLE : c.forbidden ? SIG_CLASS_CHANGED : SIG_CLASS_TRUSTED;
    EXPECT_EQ(signature_class_of(&r), shown);
    if (c.forbidden) {
      EXPECT_EQ(r.change_what, CHANGE_WHAT_PAGE_CONTENT) << describe_changes(path);
      EXPECT_EQ(r.change_object, contents);
    }
  }
}

TEST_F(SigChanges, TrailingBytesAfterTheSignedRevision)
{
  // 4094 spaces plus CR LF make 4096 blank bytes, still not counted as appended; 4097 spaces are,
  // and so is a single NUL.
  struct Case {
    const char *name;
    std::string tail;
    int appended;
  } cases[] = {
    { "nothing", "", 0 },
    { "4096-blanks", std::string(4094, ' ') + "\r\n", 0 },
    { "4097-blanks", std::string(4097, ' '), 1 },
    { "one-nul", std::string(1, '\0'), 1 },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = signed_pdf(std::string(c.name) + ".pdf", alice());
    // Rewrites the signed file with the tail added after its last byte.
    fixture_write_bytes(dir, std::string(c.name) + ".pdf", fixture_read_file(path) + c.tail);
    auto reports = verify(path);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].appended_data, c.appended);
    EXPECT_EQ(reports[0].changes_forbidden, 0);
    // When the tail is not appended data, the analysis runs and finds no change.
    if (!c.appended) {
      EXPECT_EQ(reports[0].changes_analysed, 1);
      EXPECT_EQ(reports[0].change_count, 0);
    }
  }
}

TEST_F(SigChanges, CertificationLevelsOutOfRangeReadAsTwo)
{
  // Level 7 is read as 2, so the added note is forbidden as at level 2.
  SignatureReport r = judge("p7", certifying(7), add_note);
  EXPECT_EQ(r.docmdp_p, 2);
  EXPECT_EQ(r.changes_forbidden, 1);
}

// Save As of an edited signed file writes the file as signed, then the
// edits after it, as a save in place does: the copy's signature stays valid.
TEST_F(SigChanges, SaveAsOfAnEditedSignedFileKeepsItsSignature)
{
  std::string path = form_pdf("signed.pdf");
  sign_pdf(path, alice());
  std::string signed_bytes = fixture_read_file(path);
  std::string copy = dir + "/copy.pdf";
  {
    WorkerHarness h;
    ASSERT_NE(h.open(1, path), nullptr);
    SaveEdits e;
    e.stroke(0, SHAPE_FREEHAND, { 100, 400, 150, 450, 200, 400 });
    e.fields = { { 0, 1, g_strdup("Pisa") } };
    WorkerRequest *req = e.request(REQ_SAVE_ANNOTATIONS, 1, copy);
    // Marks the request as Save As, writing to the copy and not over the opened file.
    req->save_as = 1;
    WorkerResult *r = run_save(h, req);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_STREQ(r->saved_as, copy.c_str());
  }
  // Save As leaves the original file byte for byte.
  EXPECT_EQ(fixture_read_file(path), signed_bytes);
  std::string written = fixture_read_file(copy);
  ASSERT_GT(written.size(), signed_bytes.size());
  // The copy starts with the signed bytes unchanged, so the edits come after them as a new
  // revision.
  EXPECT_EQ(written.compare(0, signed_bytes.size(), signed_bytes), 0);
  EXPECT_EQ(unresolved_references(copy), std::vector<std::string>{});
  // The last annotation of page 0 in the copy is the new Ink stroke.
  EXPECT_EQ(annot_facts(copy, 0).back().subtype, "Ink");

  auto reports = verify(copy);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].digest_ok, 1);
  EXPECT_EQ(reports[0].status, SIG_STATUS_TRUSTED) << reports[0].invalid_reason;
  EXPECT_EQ(reports[0].changed_since_signing, 1);
  // The approval signature without certification lets both the stroke and the field value through.
  EXPECT_EQ(reports[0].changes_forbidden, 0) << describe_changes(copy);
}

}  // namespace
