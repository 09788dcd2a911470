// Page plans applied by the worker through its queue, as the organizer uses
// it: saved into the document and read back from the file, pages copied and
// taken from other PDFs, and pages exported as a PDF or as images.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "heavy_fixtures.h"
#include "hostile_fixtures.h"
#include "problem_files.h"
#include "save_helpers.h"
#include "worker/organizer/export_names.h"
#include "worker/organizer/organizer_worker.h"
#include "worker/organizer/plan_engine.h"
#include "worker/safe_replace.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"
#include "worker_harness.h"

namespace {

enum { OWN = 1, SOURCE = 2, BLANK = 3, COPY = 4 };

PlanEntry entry(int source, int page, int turns = 0, std::vector<float> sides = { 0, 0, 0, 0 },
                int delete_outside = 0)
{
  PlanEntry e = {};
  e.source_doc_id = source;
  e.page_index = page;
  e.quarter_turns = turns;
  e.top = sides[0];
  e.right = sides[1];
  e.bottom = sides[2];
  e.left = sides[3];
  e.delete_outside = delete_outside;
  return e;
}

void put_plan(WorkerRequest *req, const std::vector<PlanEntry> &plan)
{
  req->plan_count = (int32_t)plan.size();
  req->plan = (PlanEntry *)g_memdup2(plan.data(), sizeof(PlanEntry) * plan.size());
}

WorkerRequest *plan_save(const std::string &path, const std::vector<PlanEntry> &plan, bool save_as = false)
{
  SaveEdits none;
  WorkerRequest *req = none.request(REQ_SAVE_ANNOTATIONS, OWN, path);
  put_plan(req, plan);
  req->save_as = save_as;
  return req;
}

// What a saved PDF shows, read back with a library context of the test's own.
struct PageFacts {
  std::string text;
  int rotate = 0;
  fz_rect media = {}, crop = {};
  std::vector<std::string> annots;   // subtypes in /Annots order
};

struct Reader {
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *pdf = NULL;
  explicit Reader(const std::string &path)
  {
    fz_register_document_handlers(ctx);
    fz_try(ctx) pdf = pdf_open_document(ctx, path.c_str());
    fz_catch(ctx) {
      ADD_FAILURE() << path << ": " << fz_caught_message(ctx);
      fz_ignore_error(ctx);
    }
  }
  ~Reader()
  {
    pdf_drop_document(ctx, pdf);
    fz_drop_context(ctx);
  }
};

std::string page_text(fz_context *ctx, fz_page *page)
{
  fz_stext_page *text = fz_new_stext_page_from_page(ctx, page, NULL);
  fz_buffer *buf = fz_new_buffer_from_stext_page(ctx, text);
  std::string s = fz_string_from_buffer(ctx, buf);
  fz_drop_buffer(ctx, buf);
  fz_drop_stext_page(ctx, text);
  while (!s.empty() && isspace((unsigned char)s.back()))
    s.pop_back();
  return s;
}

std::vector<PageFacts> read_pages(const std::string &path)
{
  std::vector<PageFacts> out;
  Reader r(path);
  fz_context *ctx = r.ctx;
  if (!r.pdf)
    return out;
  fz_page *page = NULL;
  fz_var(page);
  fz_try(ctx) {
    for (int i = 0, n = pdf_count_pages(ctx, r.pdf); i < n; i++) {
      PageFacts f;
      pdf_obj *obj = pdf_lookup_page_obj(ctx, r.pdf, i);
      f.rotate = pdf_dict_get_inheritable_int(ctx, obj, PDF_NAME(Rotate));
      f.media = pdf_dict_get_inheritable_rect(ctx, obj, PDF_NAME(MediaBox));
      f.crop = pdf_dict_get_inheritable(ctx, obj, PDF_NAME(CropBox))
                   ? pdf_dict_get_inheritable_rect(ctx, obj, PDF_NAME(CropBox))
                   : f.media;
      pdf_obj *annots = pdf_dict_get(ctx, obj, PDF_NAME(Annots));
      for (int k = 0; k < pdf_array_len(ctx, annots); k++)
        f.annots.push_back(pdf_to_name(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, annots, k), PDF_NAME(Subtype))));
      page = fz_load_page(ctx, (fz_document *)r.pdf, i);
      f.text = page_text(ctx, page);
      fz_drop_page(ctx, page);
      page = NULL;
      out.push_back(f);
    }
  }
  fz_always(ctx) fz_drop_page(ctx, page);
  fz_catch(ctx) {
    ADD_FAILURE() << fz_caught_message(ctx);
    fz_ignore_error(ctx);
  }
  return out;
}

std::vector<std::string> texts(const std::string &path)
{
  std::vector<std::string> out;
  for (const PageFacts &f : read_pages(path))
    out.push_back(f.text);
  return out;
}

// Page objects that the file still holds although its page tree does not:
// something in the file points at a page that no longer exists.
int orphan_pages(const std::string &path)
{
  Reader r(path);
  fz_context *ctx = r.ctx;
  int orphans = 0;
  for (int num = 1; r.pdf && num < pdf_xref_len(ctx, r.pdf); num++) {
    pdf_obj *obj = NULL;
    fz_var(obj);
    fz_try(ctx) {
      obj = pdf_new_indirect(ctx, r.pdf, num, 0);
      if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Page)) &&
          pdf_lookup_page_number(ctx, r.pdf, obj) < 0)
        orphans++;
    }
    fz_always(ctx) pdf_drop_obj(ctx, obj);
    fz_catch(ctx) fz_ignore_error(ctx);
  }
  return orphans;
}

// Objects that an object stream of the file holds while its cross-reference
// table lists them as free: bytes written for nothing.
int dead_objects(const std::string &path)
{
  Reader r(path);
  fz_context *ctx = r.ctx;
  if (!r.pdf)
    return -1;
  int dead = 0;
  for (int num = 1; num < pdf_xref_len(ctx, r.pdf); num++) {
    pdf_obj *obj = NULL;
    fz_buffer *data = NULL;
    fz_var(obj);
    fz_var(data);
    fz_try(ctx) {
      obj = pdf_load_object(ctx, r.pdf, num);
      if (pdf_obj_num_is_stream(ctx, r.pdf, num) &&
          pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(ObjStm))) {
        data = pdf_load_stream_number(ctx, r.pdf, num);
        std::string header(fz_string_from_buffer(ctx, data),
                           std::min<size_t>(data->len, pdf_dict_get_int(ctx, obj, PDF_NAME(First))));
        const char *p = header.c_str();
        for (int k = 0; k < pdf_dict_get_int(ctx, obj, PDF_NAME(N)); k++) {
          char *end = NULL;
          int held = (int)strtol(p, &end, 10);
          strtol(end, &end, 10);
          p = end;
          pdf_xref_entry *x =
              held > 0 && held < pdf_xref_len(ctx, r.pdf) ? pdf_get_xref_entry_no_null(ctx, r.pdf, held) : NULL;
          dead += !x || x->type != 'o' || x->ofs != num;
        }
      }
    }
    fz_always(ctx) {
      fz_drop_buffer(ctx, data);
      pdf_drop_obj(ctx, obj);
    }
    fz_catch(ctx) {
      ADD_FAILURE() << fz_caught_message(ctx);
      fz_ignore_error(ctx);
    }
  }
  return dead;
}

// Where each link of a page leads (page index, -1 outside the document).
std::vector<int> link_targets(const std::string &path, int page_index)
{
  std::vector<int> out;
  Reader r(path);
  fz_context *ctx = r.ctx;
  fz_page *page = NULL;
  fz_link *links = NULL;
  fz_var(page);
  fz_var(links);
  fz_try(ctx) {
    page = fz_load_page(ctx, (fz_document *)r.pdf, page_index);
    links = fz_load_links(ctx, page);
    for (fz_link *l = links; l; l = l->next) {
      fz_location loc = fz_resolve_link(ctx, (fz_document *)r.pdf, l->uri, NULL, NULL);
      out.push_back(fz_page_number_from_location(ctx, (fz_document *)r.pdf, loc));
    }
  }
  fz_always(ctx) {
    fz_drop_link(ctx, links);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    ADD_FAILURE() << fz_caught_message(ctx);
    fz_ignore_error(ctx);
  }
  return out;
}

struct PlanEngine : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override
  {
    safe_copy_set_stage_hook(NULL);
    fixture_remove_dir(dir);
  }
  std::string pdf(int pages, const char *name = "doc.pdf", const char *text = "Page")
  {
    FixturePdf spec;
    spec.page_count = pages;
    spec.text = text;
    spec.sizes.assign(pages, { 595, 842 });
    return fixture_write_pdf(dir, name, spec);
  }
  // Only the document itself in its folder: no copy or backup left behind.
  std::vector<std::string> folder()
  {
    std::vector<std::string> names;
    GDir *d = g_dir_open(dir.c_str(), 0, NULL);
    for (const char *n; d && (n = g_dir_read_name(d));)
      names.push_back(n);
    if (d)
      g_dir_close(d);
    std::sort(names.begin(), names.end());
    return names;
  }
};

using Texts = std::vector<std::string>;

TEST_F(PlanEngine, SavedPlanMovesTurnsDuplicatesAndDeletesPages)
{
  FixturePdf spec;
  spec.page_count = 4;
  FixtureField radio;
  radio.kind = "radio";
  radio.parent = "choice";
  radio.on_state = "A";
  radio.rect[2] = radio.rect[3] = 20;
  spec.fields = { radio };
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
    pdf_dict_put_int(ctx, pdf_lookup_page_obj(ctx, doc, 3), PDF_NAME(Rotate), 90);
  });
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);

  WorkerResult *r = run_save(h, plan_save(path, { entry(OWN, 3, 1), entry(OWN, 0), entry(OWN, 0, 3), entry(OWN, 2) }));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->plan_applied, 1);
  EXPECT_EQ(r->file_written, 1);
  std::vector<PageFacts> pages = read_pages(path);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(texts(path), (Texts{ "Page 4", "Page 1", "Page 1", "Page 3" }));
  EXPECT_EQ(pages[0].rotate, 180);   // its own 90, turned once more
  EXPECT_EQ(pages[1].rotate, 0);
  EXPECT_EQ(pages[2].rotate, 270);
  EXPECT_EQ(orphan_pages(path), 0);
  EXPECT_EQ(folder(), (std::vector<std::string>{ "doc.pdf" }));
  // The duplicated page's radio button is one more widget of the same field.
  {
    Reader rd(path);
    pdf_obj *field = pdf_array_get(rd.ctx, pdf_dict_getp(rd.ctx, pdf_trailer(rd.ctx, rd.pdf), "Root/AcroForm/Fields"), 0);
    pdf_obj *kids = pdf_dict_get(rd.ctx, field, PDF_NAME(Kids));
    ASSERT_EQ(pdf_array_len(rd.ctx, kids), 2);
    for (int k = 0; k < 2; k++)
      EXPECT_EQ(pdf_lookup_page_number(rd.ctx, rd.pdf, pdf_dict_get(rd.ctx, pdf_array_get(rd.ctx, kids, k), PDF_NAME(P))),
                k + 1);
  }
  EXPECT_EQ(fixture_field_values(path).size(), 1u);
  // The document was read again from the new file before the save's result.
  ASSERT_GE(h.results.size(), 2u);
  WorkerResult *o = h.results[h.results.size() - 2];
  EXPECT_EQ(o->kind, RESULT_OPEN_DONE);
  EXPECT_EQ(o->reopened, 1);
  EXPECT_EQ(o->page_count, 4);

  // Keeping every page in its order with a turn only changes /Rotate.
  r = run_save(h, plan_save(path, { entry(OWN, 0), entry(OWN, 1, 2), entry(OWN, 2), entry(OWN, 3) }));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  pages = read_pages(path);
  EXPECT_EQ(texts(path), (Texts{ "Page 4", "Page 1", "Page 1", "Page 3" }));
  EXPECT_EQ(pages[1].rotate, 180);
  EXPECT_EQ(pages[2].rotate, 270);
}

TEST_F(PlanEngine, WhatPointedAtPagesFollowsThemOrGoesWithThem)
{
  FixturePdf spec;
  spec.page_count = 4;
  spec.links = { { 0, { 10, 10, 50, 50 }, "#page=4", "" }, { 0, { 60, 10, 90, 50 }, "#page=2", "" },
                 { 2, { 10, 10, 50, 50 }, "#page=1", "" } };
  spec.outline = { { "Fourth", "#page=4", {} }, { "Second", "#page=2", {} } };
  spec.named_dests = { { "keep", 3 }, { "gone", 1 } };
  FixtureField kept = fixture_text_field(0, "kept", 0, 0, 100, 100), lost = kept;
  lost.page = 1;
  lost.name = "lost";
  spec.fields = { kept, lost };
  spec.calc_order = { "lost", "kept" };
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  // A tagged document: one structure element per page, and the document
  // opens at the page that is deleted.
  edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
    pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj *tree = pdf_add_new_dict(ctx, doc, 3);
    pdf_dict_put(ctx, tree, PDF_NAME(Type), PDF_NAME(StructTreeRoot));
    pdf_obj *kids = pdf_dict_put_array(ctx, tree, PDF_NAME(K), 4);
    pdf_obj *parents = pdf_add_new_dict(ctx, doc, 1);
    pdf_obj *nums = pdf_dict_put_array(ctx, parents, PDF_NAME(Nums), 8);
    for (int i = 0; i < 4; i++) {
      pdf_obj *page = pdf_lookup_page_obj(ctx, doc, i);
      pdf_obj *elem = pdf_add_new_dict(ctx, doc, 4);
      pdf_dict_put(ctx, elem, PDF_NAME(S), PDF_NAME(P));
      pdf_dict_put(ctx, elem, PDF_NAME(P), tree);
      pdf_dict_puts(ctx, elem, "Pg", page);
      pdf_dict_put_int(ctx, elem, PDF_NAME(K), 0);
      pdf_array_push(ctx, kids, elem);
      pdf_dict_put_int(ctx, page, PDF_NAME(StructParents), i);
      pdf_array_push_int(ctx, nums, i);
      pdf_obj *list = pdf_array_push_array(ctx, nums, 1);
      pdf_array_push(ctx, list, elem);
      pdf_drop_obj(ctx, elem);
    }
    pdf_dict_put(ctx, tree, PDF_NAME(ParentTree), parents);
    pdf_dict_put(ctx, root, PDF_NAME(StructTreeRoot), tree);
    pdf_obj *open = pdf_new_array(ctx, doc, 2);
    pdf_array_push(ctx, open, pdf_lookup_page_obj(ctx, doc, 1));
    pdf_array_push(ctx, open, PDF_NAME(Fit));
    pdf_dict_puts_drop(ctx, root, "OpenAction", open);
    pdf_drop_obj(ctx, parents);
    pdf_drop_obj(ctx, tree);
  });
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);

  // Page 2 goes; page 4 moves to the front.
  WorkerResult *r = run_save(h, plan_save(path, { entry(OWN, 3), entry(OWN, 0), entry(OWN, 2) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(texts(path), (Texts{ "Page 4", "Page 1", "Page 3" }));
  // The link to the moved page still lands on it; the one to the deleted page is gone.
  EXPECT_EQ(link_targets(path, 1), (std::vector<int>{ 0 }));
  EXPECT_EQ(link_targets(path, 2), (std::vector<int>{ 1 }));
  EXPECT_EQ(fixture_field_values(path).size(), 1u);
  EXPECT_EQ(fixture_field_values(path)[0].first, "kept");
  EXPECT_EQ(orphan_pages(path), 0);

  Reader rd(path);
  fz_context *ctx = rd.ctx;
  fz_outline *outline = fz_load_outline(ctx, (fz_document *)rd.pdf);
  ASSERT_NE(outline, nullptr);
  EXPECT_STREQ(outline->title, "Fourth");
  EXPECT_EQ(outline->page.page, 0);
  EXPECT_EQ(outline->next, nullptr);
  fz_drop_outline(ctx, outline);
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, rd.pdf), PDF_NAME(Root));
  EXPECT_EQ(pdf_dict_gets(ctx, root, "OpenAction"), nullptr);
  pdf_obj *order = pdf_dict_getp(ctx, root, "AcroForm/CO");
  ASSERT_EQ(pdf_array_len(ctx, order), 1);
  EXPECT_STREQ(pdf_dict_get_text_string(ctx, pdf_array_get(ctx, order, 0), PDF_NAME(T)), "kept");
  pdf_obj *dests = pdf_dict_get(ctx, root, PDF_NAME(Dests));
  EXPECT_EQ(pdf_dict_len(ctx, dests), 1);
  EXPECT_NE(pdf_dict_gets(ctx, dests, "keep"), nullptr);
  EXPECT_EQ(pdf_array_len(ctx, pdf_dict_getp(ctx, root, "StructTreeRoot/K")), 3);
  // The parent tree in key order, without the deleted page's key.
  pdf_obj *nums = pdf_dict_getp(ctx, root, "StructTreeRoot/ParentTree/Nums");
  ASSERT_EQ(pdf_array_len(ctx, nums), 6);
  EXPECT_EQ(pdf_array_get_int(ctx, nums, 0), 0);
  EXPECT_EQ(pdf_array_get_int(ctx, nums, 2), 2);
  EXPECT_EQ(pdf_array_get_int(ctx, nums, 4), 3);
}

// A reorder that keeps every page leaves what is around the pages as it
// was: the structure parent tree keeps the entry of a tagged link.
TEST_F(PlanEngine, AReorderKeepsWhatIsAroundThePages)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.links = { { 0, { 10, 10, 50, 50 }, "#page=3", "" } };
  std::string path = fixture_write_pdf(dir, "tagged.pdf", spec);
  edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
    pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj *tree = pdf_dict_put_dict(ctx, root, PDF_NAME(StructTreeRoot), 3);
    pdf_dict_put(ctx, tree, PDF_NAME(Type), PDF_NAME(StructTreeRoot));
    pdf_obj *nums = pdf_dict_put_array(ctx, pdf_dict_put_dict(ctx, tree, PDF_NAME(ParentTree), 1), PDF_NAME(Nums), 8);
    for (int i = 0; i < 3; i++) {
      pdf_dict_put_int(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(StructParents), i);
      pdf_array_push_int(ctx, nums, i);
      pdf_array_push_array(ctx, nums, 0);
    }
    // The link's own entry, after the pages'.
    pdf_obj *link = pdf_array_get(ctx, pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Annots)), 0);
    pdf_dict_put_int(ctx, link, PDF_NAME(StructParent), 10);
    pdf_obj *elem = pdf_add_new_dict(ctx, doc, 3);
    pdf_dict_put(ctx, elem, PDF_NAME(S), PDF_NAME(Link));
    pdf_obj *ref = pdf_dict_put_dict(ctx, elem, PDF_NAME(K), 2);
    pdf_dict_put(ctx, ref, PDF_NAME(Type), PDF_NAME(OBJR));
    pdf_dict_puts(ctx, ref, "Obj", link);
    pdf_array_push_int(ctx, nums, 10);
    pdf_array_push(ctx, nums, elem);
    pdf_drop_obj(ctx, elem);
  });
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);

  WorkerResult *r = run_save(h, plan_save(path, { entry(OWN, 2), entry(OWN, 1), entry(OWN, 0) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(texts(path), (Texts{ "Page 3", "Page 2", "Page 1" }));
  EXPECT_EQ(link_targets(path, 2), (std::vector<int>{ 0 }));
  Reader rd(path);
  pdf_obj *tree = pdf_dict_getp(rd.ctx, pdf_trailer(rd.ctx, rd.pdf), "Root/StructTreeRoot/ParentTree");
  pdf_obj *link = pdf_lookup_number(rd.ctx, tree, 10);
  EXPECT_TRUE(pdf_name_eq(rd.ctx, pdf_dict_get(rd.ctx, link, PDF_NAME(S)), PDF_NAME(Link)));
  EXPECT_EQ(pdf_array_len(rd.ctx, pdf_dict_get(rd.ctx, tree, PDF_NAME(Nums))), 8);
}

// Every page links to the same destinations, which the worker looks up once
// for the document it has read; the document read back after a plan moved
// the pages is looked up afresh.
TEST_F(PlanEngine, DescribedLinksLeadWhereTheDocumentReadSays)
{
  FixturePdf spec;
  spec.page_count = 6;
  spec.named_dests = { { "late", 4 }, { "early", 1 } };
  spec.outline = { { "Late", "#nameddest=late", {} }, { "Fifth", "#page=5", {} } };
  const char *const entries[] = { "", "/Dest (late)", "/Dest (early)", "/Dest (missing)" };
  for (int page = 0; page < 6; page++)
    for (int k = 0; k < 4; k++)
      spec.links.push_back({ page, { 10.0 + 40 * k, 100, 40.0 + 40 * k, 120 }, k == 0 ? "#page=5" : "", entries[k] });
  std::string path = fixture_write_pdf(dir, "book.pdf", spec);
  // The names in a name tree, as books hold them.
  edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
    pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj *dests = pdf_dict_get(ctx, root, PDF_NAME(Dests));
    pdf_obj *leaf = pdf_dict_put_dict(ctx, pdf_dict_put_dict(ctx, root, PDF_NAME(Names), 1), PDF_NAME(Dests), 1);
    pdf_obj *names = pdf_dict_put_array(ctx, leaf, PDF_NAME(Names), 4);
    for (const char *name : { "early", "late" }) {
      pdf_array_push_string(ctx, names, name, strlen(name));
      pdf_array_push(ctx, names, pdf_dict_gets(ctx, dests, name));
    }
    pdf_dict_del(ctx, root, PDF_NAME(Dests));
  });
  WorkerHarness h;

  // Page and y of each link of every page, and the outline's pages. Links to
  // a name the file lacks lead nowhere; a rearrangement of the pages may drop
  // them, so `with_nowhere` says whether they are looked for.
  using Target = std::pair<int, double>;
  auto expect_targets = [](const WorkerResult *r, std::vector<Target> want, bool with_nowhere,
                           std::vector<int> outline) {
    ASSERT_EQ(r->error, nullptr) << r->error;
    ASSERT_EQ(r->page_count, 6);
    for (int p = 0; p < 6; p++) {
      std::vector<Target> got;
      for (int k = 0; k < r->link_counts[p]; k++)
        if (with_nowhere || r->links[p][k].target_page >= 0)
          got.push_back({ r->links[p][k].target_page, r->links[p][k].target_y });
      EXPECT_EQ(got, want) << "page " << p;
    }
    ASSERT_EQ(r->outline_count, (int)outline.size());
    for (size_t i = 0; i < outline.size(); i++)
      EXPECT_EQ(r->outline[i]->page, outline[i]) << i;
  };
  WorkerResult *open = h.open(OWN, path);
  ASSERT_NE(open, nullptr);
  // The page link to its top; named destinations at 700 up from the bottom.
  expect_targets(open, { { 4, 0 }, { 4, 92 }, { 1, 92 }, { -1, 0 } }, true, { 4, 4 });

  // The pages in reverse order: the destinations follow their pages.
  WorkerResult *r = run_save(h, plan_save(path, { entry(OWN, 5), entry(OWN, 4), entry(OWN, 3), entry(OWN, 2),
                                                  entry(OWN, 1), entry(OWN, 0) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  ASSERT_GE(h.results.size(), 2u);
  WorkerResult *reopened = h.results[h.results.size() - 2];
  ASSERT_EQ(reopened->kind, RESULT_OPEN_DONE);
  ASSERT_EQ(reopened->reopened, 1);
  expect_targets(reopened, { { 1, 0 }, { 1, 92 }, { 4, 92 } }, false, { 1, 1 });
}

TEST_F(PlanEngine, ProtectedDocumentStaysProtected)
{
  FixturePdf spec;
  spec.page_count = 2;
  spec.user_password = "secret";
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  WorkerHarness h;
  WorkerRequest *open = make_request(REQ_OPEN, OWN);
  open->path = g_strdup(path.c_str());
  open->password = g_strdup("secret");
  h.push(open);
  WorkerResult *o = h.wait_for(RESULT_OPEN_DONE, OWN);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->error, nullptr) << o->error;

  WorkerResult *r = run_save(h, plan_save(path, { entry(OWN, 1), entry(OWN, 0) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  // Read again with the password it was opened with.
  o = h.results.at(h.results.size() - 2);
  EXPECT_EQ(o->kind, RESULT_OPEN_DONE);
  EXPECT_EQ(o->needs_password, 0);
  EXPECT_EQ(o->page_count, 2);
  Reader rd(path);
  ASSERT_TRUE(pdf_needs_password(rd.ctx, rd.pdf));
  ASSERT_TRUE(pdf_authenticate_password(rd.ctx, rd.pdf, "secret"));
  fz_page *page = fz_load_page(rd.ctx, (fz_document *)rd.pdf, 0);
  EXPECT_EQ(page_text(rd.ctx, page), "Page 2");
  fz_drop_page(rd.ctx, page);
}

TEST_F(PlanEngine, CropsAndMarginsSetTheBoxes)
{
  std::string path = pdf(3);
  edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
    pdf_dict_put_int(ctx, pdf_lookup_page_obj(ctx, doc, 2), PDF_NAME(Rotate), 90);
    pdf_dict_put_rect(ctx, pdf_lookup_page_obj(ctx, doc, 1), PDF_NAME(TrimBox), fz_make_rect(10, 10, 585, 832));
  });
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);

  WorkerResult *r = run_save(h, plan_save(path, {
      entry(OWN, 0, 0, { 20, 20, 20, 20 }),        // a margin all round
      entry(OWN, 1, 0, { -100, 0, 0, -50 }),       // a crop from the top and the left
      entry(OWN, 2, 0, { -30, 0, 0, 0 }),          // on a page turned by 90: the shown top is the left side
  }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  std::vector<PageFacts> pages = read_pages(path);
  ASSERT_EQ(pages.size(), 3u);
  auto expect_rect = [](fz_rect got, fz_rect want) {
    EXPECT_FLOAT_EQ(got.x0, want.x0);
    EXPECT_FLOAT_EQ(got.y0, want.y0);
    EXPECT_FLOAT_EQ(got.x1, want.x1);
    EXPECT_FLOAT_EQ(got.y1, want.y1);
  };
  expect_rect(pages[0].media, fz_make_rect(-20, -20, 615, 862));
  expect_rect(pages[0].crop, fz_make_rect(-20, -20, 615, 862));
  expect_rect(pages[1].media, fz_make_rect(0, 0, 595, 842));
  expect_rect(pages[1].crop, fz_make_rect(50, 0, 595, 742));
  expect_rect(pages[2].crop, fz_make_rect(30, 0, 595, 842));
  Reader rd(path);
  expect_rect(pdf_dict_get_rect(rd.ctx, pdf_lookup_page_obj(rd.ctx, rd.pdf, 1), PDF_NAME(TrimBox)),
              fz_make_rect(50, 10, 585, 742));

  // A crop that leaves nothing fails and changes nothing.
  std::string before = fixture_read_file(path);
  r = run_save(h, plan_save(path, { entry(OWN, 0, 0, { 0, -400, 0, -400 }), entry(OWN, 1) }));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "unable to apply the page changes: page 1: crop leaves nothing");
  EXPECT_EQ(r->plan_applied, 0);
  EXPECT_EQ(r->file_written, 0);
  EXPECT_EQ(fixture_read_file(path), before);
  EXPECT_EQ(folder(), (std::vector<std::string>{ "doc.pdf" }));
  // The document is still the file's: a later plan starts from its 3 pages.
  r = run_save(h, plan_save(path, { entry(OWN, 2), entry(OWN, 1), entry(OWN, 0) }));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(texts(path), (Texts{ "Page 3", "Page 2", "Page 1" }));
}

// The RGB samples of a page drawn at 72 dpi.
std::vector<unsigned char> page_pixels(const std::string &path, int page_index)
{
  std::vector<unsigned char> out;
  Reader r(path);
  fz_context *ctx = r.ctx;
  fz_pixmap *pix = NULL;
  fz_var(pix);
  fz_try(ctx) {
    pix = fz_new_pixmap_from_page_number(ctx, (fz_document *)r.pdf, page_index, fz_identity,
                                         fz_device_rgb(ctx), 0);
    out.assign(pix->samples, pix->samples + (size_t)pix->stride * pix->h);
  }
  fz_always(ctx) fz_drop_pixmap(ctx, pix);
  fz_catch(ctx) {
    ADD_FAILURE() << fz_caught_message(ctx);
    fz_ignore_error(ctx);
  }
  return out;
}

TEST_F(PlanEngine, DuplicatedThenCroppedPagesAreIndependent)
{
  FixturePdf spec;
  spec.sizes = { { 400, 400 } };
  spec.lines = { "Heading", "", "", "", "", "", "", "", "", "", "", "", "Footer" };
  spec.images = { FixtureImage{} };
  spec.image_draws = { { 0, { 100, 20, 300, 380 } } };   // reaches into the top strip
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::vector<unsigned char> original = page_pixels(path, 0);
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);

  // The first copy loses its top 200 points for good; the second keeps all.
  WorkerResult *r = run_save(h, plan_save(path, { entry(OWN, 0, 0, { -200, 0, 0, 0 }, 1), entry(OWN, 0) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  std::vector<PageFacts> pages = read_pages(path);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].text, "Footer");
  EXPECT_FLOAT_EQ(pages[0].media.y1, 200);
  EXPECT_EQ(pages[1].text, "Heading\nFooter");
  EXPECT_EQ(page_pixels(path, 1), original);

  // The same from another document's pages, grafted twice into a copy.
  WorkerRequest *copy = make_request(REQ_PAGES_COPY, COPY);
  put_plan(copy, { entry(OWN, 1, 0, { 0, 0, -200, 0 }, 1), entry(OWN, 1) });
  h.push(copy);
  r = h.wait_for(RESULT_PAGES_COPY_DONE, COPY);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  WorkerRequest *out = make_request(REQ_EXPORT_PAGES_PDF, OWN);
  out->path = g_strdup((dir + "/copy.pdf").c_str());
  put_plan(out, { entry(COPY, 0), entry(COPY, 1) });
  h.push(out);
  r = h.wait_for(RESULT_PAGES_EXPORTED, OWN);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(texts(dir + "/copy.pdf"), (Texts{ "Heading", "Heading\nFooter" }));
}

std::string first_line(const std::string &text)
{
  return text.substr(0, text.find('\n'));
}

// Where the links of one page, the outline items and the names
// "section.1" to "section.<sections>" lead: the first line of the page each
// reaches, "" for nowhere.
struct Destinations {
  Texts links, outline, names;
};

Destinations destinations(const std::string &path, int links_page, int sections)
{
  Destinations d;
  Texts pages = texts(path);
  auto heading = [&](int page) { return page >= 0 && page < (int)pages.size() ? first_line(pages[page]) : ""; };
  for (int page : link_targets(path, links_page))
    d.links.push_back(heading(page));
  Reader r(path);
  fz_context *ctx = r.ctx;
  fz_document *doc = (fz_document *)r.pdf;
  fz_outline *outline = NULL;
  fz_var(outline);
  fz_try(ctx) {
    outline = fz_load_outline(ctx, doc);
    std::function<void(fz_outline *)> walk = [&](fz_outline *item) {
      for (; item; item = item->next) {
        d.outline.push_back(heading(item->page.page));
        walk(item->down);
      }
    };
    walk(outline);
    for (int k = 1; k <= sections; k++) {
      std::string uri = "#nameddest=section." + std::to_string(k);
      fz_location loc = fz_resolve_link(ctx, doc, uri.c_str(), NULL, NULL);
      d.names.push_back(loc.page < 0 ? "" : heading(fz_page_number_from_location(ctx, doc, loc)));
    }
  }
  fz_always(ctx) fz_drop_outline(ctx, outline);
  fz_catch(ctx) {
    ADD_FAILURE() << fz_caught_message(ctx);
    fz_ignore_error(ctx);
  }
  return d;
}

// TeX documents name their destinations in the catalog's /Dests dictionary or
// in a name tree, and links and outline items use the names: whichever way,
// a reorder keeps every one leading to the same page, and a deleted page
// takes what led to it along (an outline item with children stays, without
// its destination).
TEST_F(PlanEngine, NamedDestinationsFollowTheirPagesHoweverStored)
{
  const Texts sections = { "Section 1", "Section 2", "Section 3" };
  for (bool name_tree : { false, true }) {
    SCOPED_TRACE(name_tree ? "name tree" : "/Dests dictionary");
    TexDests counts;
    std::string path = heavy_write_tex_dests(dir + "/tex.pdf", 4, 0, &counts, name_tree);
    ASSERT_EQ(counts.names, 3);
    ASSERT_EQ(counts.links, 3);
    ASSERT_EQ(counts.outline, 3);
    // Section 3 is a subsection of section 2 in the outline.
    edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
      pdf_obj *outlines = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Outlines");
      pdf_obj *second = pdf_dict_getp(ctx, outlines, "First/Next");
      pdf_obj *third = pdf_dict_get(ctx, second, PDF_NAME(Next));
      pdf_dict_del(ctx, second, PDF_NAME(Next));
      pdf_dict_del(ctx, third, PDF_NAME(Prev));
      pdf_dict_put(ctx, third, PDF_NAME(Parent), second);
      pdf_dict_put(ctx, second, PDF_NAME(First), third);
      pdf_dict_put(ctx, second, PDF_NAME(Last), third);
      pdf_dict_put_int(ctx, second, PDF_NAME(Count), 1);
      pdf_dict_put(ctx, outlines, PDF_NAME(Last), second);
    });
    Destinations d = destinations(path, 0, 3);
    ASSERT_EQ(d.links, sections);
    ASSERT_EQ(d.outline, sections);
    ASSERT_EQ(d.names, sections);
    std::vector<std::vector<unsigned char>> drawn;
    for (int i = 0; i < 4; i++)
      drawn.push_back(page_pixels(path, i));
    // The catalog's table of names: its object number, 0 when it is written
    // into the catalog itself (never compressed), -1 without one.
    auto dests_table = [](const std::string &file) {
      Reader r(file);
      pdf_obj *table = pdf_dict_getp(r.ctx, pdf_trailer(r.ctx, r.pdf), "Root/Dests");
      return table ? pdf_to_num(r.ctx, table) : -1;
    };
    int table = dests_table(path);
    ASSERT_EQ(table > 0, !name_tree);
    WorkerHarness h;
    ASSERT_NE(h.open(OWN, path), nullptr);

    WorkerResult *r = run_save(h, plan_save(path, { entry(OWN, 3), entry(OWN, 2), entry(OWN, 1), entry(OWN, 0) }));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    for (int i = 0; i < 4; i++)
      EXPECT_TRUE(page_pixels(path, i) == drawn[3 - i]) << i;
    d = destinations(path, 3, 3);
    EXPECT_EQ(d.links, sections);
    EXPECT_EQ(d.outline, sections);
    EXPECT_EQ(d.names, sections);
    EXPECT_TRUE(unresolved_references(path).empty());
    EXPECT_EQ(orphan_pages(path), 0);
    // Every name still leads to a page kept: the table is the one it was.
    EXPECT_EQ(dests_table(path), table);
    // Nor is the name tree the library wrote anew written twice.
    EXPECT_EQ(dead_objects(path), 0);

    // Back in order without section 2's page.
    r = run_save(h, plan_save(path, { entry(OWN, 3), entry(OWN, 2), entry(OWN, 0) }));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(texts(path).size(), 3u);
    d = destinations(path, 0, 3);
    EXPECT_EQ(d.links, (Texts{ "Section 1", "Section 3" }));
    EXPECT_EQ(d.outline, (Texts{ "Section 1", "", "Section 3" }));
    EXPECT_EQ(d.names, (Texts{ "Section 1", "", "Section 3" }));
    EXPECT_TRUE(unresolved_references(path).empty());
    EXPECT_EQ(orphan_pages(path), 0);
    if (!name_tree) {
      EXPECT_GT(dests_table(path), 0);
    }
    EXPECT_EQ(dead_objects(path), 0);
  }
}

// A long book names its destinations in a name tree of several levels and
// links to them with GoTo actions: reversed, every link still leads to the
// page it led to; a deleted page takes the links to it along, and only them.
TEST_F(PlanEngine, LinksToNamesInATreeOfLevelsFollowTheirPages)
{
  enum { PAGES = 40 };
  TexDests counts;
  std::string path = heavy_write_linked_book(dir + "/book.pdf", PAGES, 3, 4, 6, &counts);
  ASSERT_EQ(counts.names, 3 * PAGES);
  Texts before = texts(path);
  std::vector<std::vector<int>> targets;
  for (int i = 0; i < PAGES; i++) {
    targets.push_back(link_targets(path, i));
    ASSERT_EQ(targets.back().size(), 4u);
  }
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);
  std::vector<PlanEntry> reversed;
  for (int i = PAGES - 1; i >= 0; i--)
    reversed.push_back(entry(OWN, i));
  WorkerResult *r = run_save(h, plan_save(path, reversed));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  Texts after = texts(path);
  ASSERT_EQ(after.size(), before.size());
  for (int i = 0; i < PAGES; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[PAGES - 1 - i], before[i]);
    std::vector<int> now = link_targets(path, PAGES - 1 - i);
    ASSERT_EQ(now.size(), targets[i].size());
    for (size_t k = 0; k < now.size(); k++)
      EXPECT_EQ(after[now[k]], before[targets[i][k]]);
  }

  // Back in order without the original first page.
  std::vector<PlanEntry> without_first;
  for (int i = PAGES - 2; i >= 0; i--)
    without_first.push_back(entry(OWN, i));
  r = run_save(h, plan_save(path, without_first));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  Texts kept = texts(path);
  ASSERT_EQ(kept.size(), (size_t)PAGES - 1);
  for (int i = 1; i < PAGES; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kept[i - 1], before[i]);
    std::vector<int> expected;
    for (int t : targets[i])
      if (t != 0)
        expected.push_back(t - 1);
    EXPECT_EQ(link_targets(path, i - 1), expected);
  }
  EXPECT_TRUE(unresolved_references(path).empty());
}

// A two-page form as a form designer writes one with layers: "Body" shown,
// "Banner" (a band across page 1), "Answers" (a box drawn through a form
// XObject of its own) and "Notes" (a band on page 2) hidden by default.
std::string layered_pdf(const std::string &path)
{
  auto stream = [](std::string dict, std::string data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  return heavy_write_objects(path, {
      "<< /Type /Catalog /Pages 2 0 R /PageMode /UseOC /OCProperties << /OCGs [5 0 R 6 0 R 7 0 R 8 0 R] "
      "/D << /Name (Default) /Order [(Form) [6 0 R 5 0 R 7 0 R] 8 0 R] /ON [6 0 R] /OFF [5 0 R 7 0 R 8 0 R] "
      "/RBGroups [[5 0 R 8 0 R]] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 11 0 R /Resources << /Font << /F1 9 0 R >> "
      "/Properties << /MC0 5 0 R /MC1 6 0 R >> /XObject << /Key 10 0 R >> >> >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 12 0 R /Resources << /Font << /F1 9 0 R >> "
      "/Properties << /MC0 8 0 R >> >> >>",
      "<< /Type /OCG /Name (Banner) >>",
      "<< /Type /OCG /Name (Body) /Usage << /View << /ViewState /ON >> >> >>",
      "<< /Type /OCG /Name (Answers) >>",
      "<< /Type /OCG /Name (Notes) >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      stream("/Type /XObject /Subtype /Form /BBox [0 0 300 200] /OC 7 0 R", "0 0 1 rg 20 20 100 30 re f"),
      stream("", "/OC /MC1 BDC BT /F1 12 Tf 20 150 Td (Form A) Tj ET EMC\n"
                 "/OC /MC0 BDC 1 0 0 rg 0 80 300 40 re f EMC\n/Key Do"),
      stream("", "BT /F1 12 Tf 20 150 Td (Page two) Tj ET /OC /MC0 BDC 0 1 0 rg 0 0 300 50 re f EMC"),
  });
}

// The layers a file lists, by name, and those hidden by default.
struct Layers {
  std::vector<std::string> all, hidden;
};

Layers layers(const std::string &path)
{
  Layers out;
  Reader r(path);
  fz_context *ctx = r.ctx;
  pdf_obj *props = pdf_dict_getp(ctx, pdf_trailer(ctx, r.pdf), "Root/OCProperties");
  auto names = [&](pdf_obj *list) {
    std::vector<std::string> v;
    for (int i = 0; i < pdf_array_len(ctx, list); i++)
      v.push_back(pdf_dict_get_text_string(ctx, pdf_array_get(ctx, list, i), PDF_NAME(Name)));
    std::sort(v.begin(), v.end());
    return v;
  };
  out.all = names(pdf_dict_get(ctx, props, PDF_NAME(OCGs)));
  out.hidden = names(pdf_dict_getp(ctx, props, "D/OFF"));
  return out;
}

// Pages taken from a PDF with layers, exported or saved into another
// document, keep what was hidden hidden: the layers they use come along
// with their default states, the others stay behind.
TEST_F(PlanEngine, PagesKeepTheirHiddenLayersHidden)
{
  std::string layered = layered_pdf(dir + "/layered.pdf");
  std::vector<unsigned char> first = page_pixels(layered, 0), second = page_pixels(layered, 1);
  std::string plain = pdf(1);
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, plain), nullptr);
  WorkerRequest *open = make_request(REQ_OPEN_SOURCE, SOURCE);
  open->path = g_strdup(layered.c_str());
  h.push(open);
  WorkerResult *r = h.wait_for(RESULT_PAGE_SOURCE_DONE, SOURCE);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;

  using Names = std::vector<std::string>;
  struct Case {
    std::vector<PlanEntry> plan;
    std::vector<std::vector<unsigned char> *> drawn;
    Layers want;
  } cases[] = {
    { { entry(SOURCE, 0) }, { &first }, { { "Answers", "Banner", "Body" }, { "Answers", "Banner" } } },
    { { entry(SOURCE, 1), entry(SOURCE, 0) }, { &second, &first },
      { { "Answers", "Banner", "Body", "Notes" }, { "Answers", "Banner", "Notes" } } },
    { { entry(SOURCE, 1) }, { &second }, { { "Notes" }, { "Notes" } } },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want.all.size());
    std::string out = dir + "/out.pdf";
    WorkerRequest *req = make_request(REQ_EXPORT_PAGES_PDF, OWN);
    req->path = g_strdup(out.c_str());
    put_plan(req, c.plan);
    h.clear_results();
    h.push(req);
    r = h.wait_for(RESULT_PAGES_EXPORTED, OWN);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    for (size_t i = 0; i < c.drawn.size(); i++)
      EXPECT_TRUE(page_pixels(out, (int)i) == *c.drawn[i]) << i;
    Layers got = layers(out);
    EXPECT_EQ(got.all, c.want.all);
    EXPECT_EQ(got.hidden, c.want.hidden);
    EXPECT_TRUE(unresolved_references(out).empty());
  }

  // Saved into a document without layers of its own.
  r = run_save(h, plan_save(plain, { entry(OWN, 0), entry(SOURCE, 0) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_TRUE(page_pixels(plain, 1) == first);
  EXPECT_EQ(layers(plain).all, (Names{ "Answers", "Banner", "Body" }));
  EXPECT_EQ(layers(plain).hidden, (Names{ "Answers", "Banner" }));
  EXPECT_TRUE(unresolved_references(plain).empty());
}

TEST_F(PlanEngine, PagesFromAnotherPdfAndABlankPage)
{
  FixturePdf other;
  other.page_count = 2;
  other.text = "Other";
  other.links = { { 0, { 10, 10, 50, 50 }, "#page=2", "" }, { 0, { 60, 10, 90, 50 }, "https://example.org/", "" } };
  other.fields = { fixture_text_field(0, "name", 0, 0, 100, 100) };
  std::string source = fixture_write_pdf(dir, "other.pdf", other);
  edit_pdf(source, [](fz_context *ctx, pdf_document *doc) {
    pdf_page *page = pdf_load_page(ctx, doc, 0);
    pdf_annot *note = pdf_create_annot(ctx, page, PDF_ANNOT_TEXT);
    pdf_set_annot_popup(ctx, note, fz_make_rect(200, 200, 400, 300));
    pdf_drop_annot(ctx, note);
    fz_drop_page(ctx, (fz_page *)page);
  });
  std::string path = pdf(2);
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);

  WorkerRequest *open = make_request(REQ_OPEN_SOURCE, SOURCE);
  open->path = g_strdup(source.c_str());
  h.push(open);
  WorkerResult *r = h.wait_for(RESULT_PAGE_SOURCE_DONE, SOURCE);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->page_count, 2);
  EXPECT_STREQ(r->title, "other.pdf");
  WorkerRequest *blank = make_request(REQ_BLANK_SOURCE, BLANK);
  blank->blank_width = 200;
  blank->blank_height = 300;
  h.push(blank);
  r = h.wait_for(RESULT_PAGE_SOURCE_DONE, BLANK);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->page_count, 1);

  r = run_save(h, plan_save(path, { entry(OWN, 0), entry(SOURCE, 0), entry(BLANK, 0, 1), entry(OWN, 1) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  std::vector<PageFacts> pages = read_pages(path);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(texts(path), (Texts{ "Page 1", "Other 1", "", "Page 2" }));
  // No widget and no link into the other PDF; the outside link and the note
  // with its pop-up came along.
  EXPECT_EQ(pages[1].annots, (std::vector<std::string>{ "Link", "Text", "Popup" }));
  EXPECT_EQ(link_targets(path, 1), (std::vector<int>{ -1 }));
  EXPECT_FLOAT_EQ(pages[2].media.x1, 200);
  EXPECT_EQ(pages[2].rotate, 90);
  EXPECT_EQ(orphan_pages(path), 0);
  Reader rd(path);
  pdf_obj *annots = pdf_dict_get(rd.ctx, pdf_lookup_page_obj(rd.ctx, rd.pdf, 1), PDF_NAME(Annots));
  EXPECT_EQ(pdf_to_num(rd.ctx, pdf_dict_get(rd.ctx, pdf_array_get(rd.ctx, annots, 2), PDF_NAME(Parent))),
            pdf_to_num(rd.ctx, pdf_array_get(rd.ctx, annots, 1)));

  // Released sources are gone from the worker.
  h.push(make_request(REQ_RELEASE_SOURCE, SOURCE));
  r = run_save(h, plan_save(path, { entry(SOURCE, 0) }));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "unable to apply the page changes: source document 2 is not open");
}

TEST_F(PlanEngine, SaveAsThenSaveAppliesThePlanOnce)
{
  std::string path = pdf(3);
  std::string copy = dir + "/copy.pdf";
  std::string before = fixture_read_file(path);
  std::vector<PlanEntry> reverse = { entry(OWN, 2), entry(OWN, 1), entry(OWN, 0) };
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);

  // The document's own file keeps its pages; the document reads the copy,
  // which holds the plan, from then on.
  WorkerResult *r = run_save(h, plan_save(copy, reverse, true));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->plan_applied, 1);
  EXPECT_STREQ(r->saved_as, copy.c_str());
  EXPECT_EQ(texts(copy), (Texts{ "Page 3", "Page 2", "Page 1" }));
  EXPECT_EQ(fixture_read_file(path), before);

  r = run_save(h, plan_save(path, { entry(OWN, 0), entry(OWN, 1), entry(OWN, 2) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(texts(path), (Texts{ "Page 3", "Page 2", "Page 1" }));

  // A save that fails at the last step leaves the file, and the next one
  // applies the plan once.
  before = fixture_read_file(path);
  safe_copy_set_stage_hook([](SafeCopyStage stage, const SafeCopy *c) {
    if (stage == SAFE_COPY_FLUSHED)
      g_unlink(c->tmp_path);
  });
  r = run_save(h, plan_save(path, { entry(OWN, 1), entry(OWN, 0), entry(OWN, 2) }));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "unable to replace the original file (folder permissions?)");
  EXPECT_EQ(r->plan_applied, 0);
  EXPECT_EQ(fixture_read_file(path), before);
  safe_copy_set_stage_hook(NULL);
  r = run_save(h, plan_save(path, { entry(OWN, 1), entry(OWN, 0), entry(OWN, 2) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(texts(path), (Texts{ "Page 2", "Page 3", "Page 1" }));
}

namespace {

// As some producers write a small file: objects numbered in the thousands,
// and a cross-reference whose size says otherwise, repaired on opening.
std::string far_numbered_pdf(const std::string &dir)
{
  std::string body = "%PDF-1.7\n";
  std::vector<std::pair<int, size_t>> offsets;
  auto add = [&](int num, const std::string &obj) {
    offsets.push_back({ num, body.size() });
    body += std::to_string(num) + " 0 obj\n" + obj + "\nendobj\n";
  };
  auto content = [](const char *text) {
    std::string ops = std::string("BT /F1 20 Tf 10 20 Td (") + text + ") Tj ET";
    return "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
  };
  add(8797, "<< /Type /Catalog /Pages 8798 0 R >>");
  add(8798, "<< /Type /Pages /MediaBox [0 0 200 50] /Count 2 /Kids [8799 0 R 8802 0 R] >>");
  add(8799, "<< /Type /Page /Parent 8798 0 R /Resources << /Font << /F1 8800 0 R >> >> /Contents 8801 0 R >>");
  add(8800, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  add(8801, content("One"));
  add(8802, "<< /Type /Page /Parent 8798 0 R /Resources << /Font << /F1 8800 0 R >> >> /Contents 8803 0 R >>");
  add(8803, content("Two"));
  size_t xref = body.size();
  body += "xref\n0 1\n0000000000 65535 f \n";
  for (const auto &o : offsets) {
    char entry[32];
    g_snprintf(entry, sizeof entry, "%010zu 00000 n \n", o.second);
    body += std::to_string(o.first) + " 1\n" + entry;
  }
  body += "trailer\n<< /Size 8 /Root 8797 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return fixture_write_bytes(dir, "far.pdf", body);
}

}  // namespace

// A plan writes objects numbered anew from 1: strict readers open the file,
// whose highest object number is near the number of its objects.
TEST_F(PlanEngine, APlanWriteNumbersObjectsCompactly)
{
  std::string path = far_numbered_pdf(dir);
  std::string copy = dir + "/reversed.pdf";
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);
  WorkerResult *r = run_save(h, plan_save(copy, { entry(OWN, 1), entry(OWN, 0) }, true));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(texts(copy), (Texts{ "Two", "One" }));
  {
    Reader back(copy);
    ASSERT_NE(back.pdf, nullptr);
    EXPECT_LT(pdf_xref_len(back.ctx, back.pdf), 16);
  }
  const char *argv[] = { "qpdf", "--check", copy.c_str(), NULL };
  g_autofree char *out = NULL;
  int status = 0;
  g_autoptr(GError) error = NULL;
  ASSERT_TRUE(g_spawn_sync(NULL, (char **)argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, &out, NULL, &status, &error))
      << error->message;
  EXPECT_TRUE(g_spawn_check_wait_status(status, NULL)) << out;
}

TEST_F(PlanEngine, CopiesAndPdfExports)
{
  std::string path = pdf(3);
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);

  WorkerRequest *copy = make_request(REQ_PAGES_COPY, COPY);
  put_plan(copy, { entry(OWN, 2, 1), entry(OWN, 0, 0, { -42, 0, 0, 0 }) });
  h.push(copy);
  WorkerResult *r = h.wait_for(RESULT_PAGES_COPY_DONE, COPY);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->page_count, 2);

  // The copy is a source like any other: exported with the own pages.
  std::string out = dir + "/out.pdf";
  fixture_write_bytes(dir, "out.pdf", "an older file");
  WorkerRequest *req = make_request(REQ_EXPORT_PAGES_PDF, OWN);
  req->path = g_strdup(out.c_str());
  put_plan(req, { entry(COPY, 0), entry(COPY, 1), entry(OWN, 1) });
  h.push(req);
  r = h.wait_for(RESULT_PAGES_EXPORTED, OWN);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->pages_exported, 1);
  std::vector<PageFacts> pages = read_pages(out);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(texts(out), (Texts{ "Page 3", "Page 1", "Page 2" }));
  EXPECT_EQ(pages[0].rotate, 90);
  EXPECT_FLOAT_EQ(pages[1].crop.y1, 800);
  EXPECT_EQ(folder(), (std::vector<std::string>{ "doc.pdf", "out.pdf" }));

  struct Case {
    std::vector<PlanEntry> plan;
    int new_id;
    const char *error;
  } cases[] = {
    { { entry(OWN, 0) }, COPY, "unable to copy the pages: doc_id 4 already in use" },
    { {}, 9, "unable to copy the pages: a PDF needs at least one page" },
    { { entry(OWN, -1) }, 9, "unable to copy the pages: invalid page -1 in plan entry 0" },
    { { entry(OWN, 3) }, 9, "unable to copy the pages: page 3 out of range in document 1" },
    { { entry(77, 0) }, 9, "unable to copy the pages: source document 77 is not open" },
  };
  for (const Case &c : cases) {
    WorkerRequest *bad = make_request(REQ_PAGES_COPY, c.new_id);
    put_plan(bad, c.plan);
    h.clear_results();
    h.push(bad);
    r = h.wait_for(RESULT_PAGES_COPY_DONE, c.new_id);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, c.error);
    EXPECT_EQ(r->page_count, 0);
  }
  // The document's own file is not replaced under it.
  req = make_request(REQ_EXPORT_PAGES_PDF, OWN);
  req->path = g_strdup(path.c_str());
  put_plan(req, { entry(OWN, 0) });
  h.clear_results();
  h.push(req);
  r = h.wait_for(RESULT_PAGES_EXPORTED, OWN);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "\"doc.pdf\" is open in another tab: close it first or choose another file");
  EXPECT_EQ(r->pages_exported, 0);
  EXPECT_EQ(texts(path).size(), 3u);

  // A failed copy leaves nothing under its id.
  req = make_request(REQ_EXPORT_PAGES_PDF, OWN);
  req->path = g_strdup(out.c_str());
  put_plan(req, { entry(9, 0) });
  h.clear_results();
  h.push(req);
  r = h.wait_for(RESULT_PAGES_EXPORTED, OWN);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "unable to export the pages: source document 9 is not open");
  EXPECT_EQ(texts(out).size(), 3u);
}

// The size of a PNG file's image, from its header.
std::pair<int, int> png_size(const std::string &path)
{
  std::string bytes = fixture_read_file(path);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
    return { -1, -1 };
  auto be32 = [&](size_t at) {
    return (int)((unsigned char)bytes[at] << 24 | (unsigned char)bytes[at + 1] << 16 |
                 (unsigned char)bytes[at + 2] << 8 | (unsigned char)bytes[at + 3]);
  };
  return { be32(16), be32(20) };
}

TEST_F(PlanEngine, PagesExportedAsNumberedImages)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.sizes = { { 300, 200 }, { 300, 200 }, { 2000, 10 } };
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string images = dir + "/images";
  g_mkdir(images.c_str(), 0700);
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);
  auto run = [&](std::vector<PlanEntry> plan, const char *base, int format, int dpi) {
    WorkerRequest *req = make_request(REQ_EXPORT_PAGES_IMAGES, OWN);
    req->path = g_strdup(images.c_str());
    req->export_base_name = base ? g_strdup(base) : NULL;
    req->export_format = format;
    req->export_dpi = dpi;
    req->export_quality = 90;
    put_plan(req, plan);
    h.clear_results();
    h.push(req);
    return h.wait_for(RESULT_PAGES_EXPORTED, OWN);
  };

  // At 72 dpi a point is a pixel: a turn swaps the sides, a crop narrows
  // them and a margin adds white.
  fixture_write_bytes(images, "page-002.png", "an older file");
  WorkerResult *r = run({ entry(OWN, 0), entry(OWN, 1, 1, { 0, -100, 0, 0 }), entry(OWN, 0, 0, { 10, 10, 10, 10 }) },
                        NULL, 0, 72);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->pages_exported, 3);
  EXPECT_EQ(png_size(images + "/page-001.png"), std::make_pair(300, 200));
  EXPECT_EQ(png_size(images + "/page-002.png"), std::make_pair(200, 200));
  EXPECT_EQ(png_size(images + "/page-003.png"), std::make_pair(320, 220));

  r = run({ entry(OWN, 1) }, "scan", 1, 144);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  std::string jpeg = fixture_read_file(images + "/scan-001.jpg");
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ((unsigned char)jpeg[0], 0xFF);
  EXPECT_EQ((unsigned char)jpeg[1], 0xD8);

  // 2000 points at 1200 dpi would be 33333 pixels wide; 1080 dpi gives 30000.
  r = run({ entry(OWN, 2) }, "wide", 0, 1200);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "unable to export the pages: page 1 too large at 1200 dpi");
  EXPECT_EQ(r->pages_exported, 0);
  r = run({ entry(OWN, 2) }, "wide", 0, 1080);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(png_size(images + "/wide-001.png").first, 30000);

  // The first failure ends the export; files written before it stay, counted.
  r = run({ entry(OWN, 0), entry(OWN, 1, 0, { 0, -300, 0, 0 }) }, "cut", 0, 72);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "unable to export the pages: page 2: crop leaves nothing");
  EXPECT_EQ(r->pages_exported, 1);
  EXPECT_STREQ(r->export_target, images.c_str());
  EXPECT_TRUE(g_file_test((images + "/cut-001.png").c_str(), G_FILE_TEST_EXISTS));
  r = run({ entry(OWN, 0) }, "../escape", 0, 72);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->error, nullptr);
  EXPECT_FALSE(g_file_test((dir + "/escape-001.png").c_str(), G_FILE_TEST_EXISTS));

  std::vector<std::string> names;
  GDir *d = g_dir_open(images.c_str(), 0, NULL);
  for (const char *n; (n = g_dir_read_name(d));)
    names.push_back(n);
  g_dir_close(d);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{ "cut-001.png", "page-001.png", "page-002.png", "page-003.png",
                                              "scan-001.jpg", "wide-001.png" }));
}

TEST_F(PlanEngine, PageSourcesAndTheirFailures)
{
  std::string path = pdf(1);
  FixturePdf locked;
  locked.user_password = "secret";
  std::string protected_pdf = fixture_write_pdf(dir, "locked.pdf", locked);
  std::string svg = fixture_write_svg(dir, "picture.svg", 100, 100);
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);
  auto open = [&](int id, const std::string &file, const char *password) {
    WorkerRequest *req = make_request(REQ_OPEN_SOURCE, id);
    req->path = g_strdup(file.c_str());
    req->password = password ? g_strdup(password) : NULL;
    h.clear_results();
    h.push(req);
    return h.wait_for(RESULT_PAGE_SOURCE_DONE, id);
  };
  auto blank = [&](int id, double w, double hgt) {
    WorkerRequest *req = make_request(REQ_BLANK_SOURCE, id);
    req->blank_width = w;
    req->blank_height = hgt;
    h.clear_results();
    h.push(req);
    return h.wait_for(RESULT_PAGE_SOURCE_DONE, id);
  };

  WorkerResult *r = open(10, protected_pdf, NULL);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->needs_password, 1);
  EXPECT_EQ(r->bad_password, 0);
  r = open(10, protected_pdf, "wrong");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->needs_password, 1);
  EXPECT_EQ(r->bad_password, 1);
  r = open(10, protected_pdf, "secret");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->needs_password, 0);
  EXPECT_EQ(r->page_count, 1);

  r = open(11, svg, NULL);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "the file is not a PDF document");
  r = open(12, dir, NULL);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->error, nullptr);
  r = open(OWN, path, NULL);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "doc_id 1 already in use");

  r = blank(13, 0.5, 842);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "unable to create the blank page: invalid page size 0.5x842");
  r = blank(13, 14400, 14400);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;

  // Only the sources that opened can be used.
  r = run_save(h, plan_save(path, { entry(OWN, 0), entry(10, 0), entry(13, 0) }));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(read_pages(path).size(), 3u);
  std::vector<PageFacts> saved = read_pages(path);
  ASSERT_EQ(saved.size(), 3u);
  r = run_save(h, plan_save(path, { entry(OWN, 0), entry(10, 0), entry(11, 0) }));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "unable to apply the page changes: source document 11 is not open");

  // That plan stopped after grafting a page: the next one starts from the
  // file as saved.
  r = run_save(h, plan_save(path, { entry(OWN, 2), entry(OWN, 0) }));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  std::vector<PageFacts> now = read_pages(path);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].text, saved[2].text);
  EXPECT_EQ(now[1].text, saved[0].text);
  EXPECT_TRUE(unresolved_references(path).empty());
}

// An export of many pages goes in steps at the tail of the queue: a render
// queued behind it is answered before its end, and its tab's closing ends
// it between two pages with its one result: an image export counts the
// files it wrote, a PDF export writes nothing.
TEST_F(PlanEngine, ExportsGoInSteps)
{
  enum { PAGES = 3 * EXPORT_STEP_PAGES + 1, ENDLESS = 20, EXPORTED = 30 };
  std::string path = pdf(PAGES);
  std::string images = dir + "/images";
  g_mkdir(images.c_str(), 0700);
  worker_set_time_budget(10 * 60 * 1000);
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);
  std::string out = dir + "/pages.pdf";
  // Images named `base` into the folder, or with a NULL base the PDF.
  auto exporting = [&](const char *base) {
    WorkerRequest *req = make_request(base ? REQ_EXPORT_PAGES_IMAGES : REQ_EXPORT_PAGES_PDF, OWN);
    req->path = g_strdup(base ? images.c_str() : out.c_str());
    req->export_base_name = g_strdup(base);
    req->export_dpi = 36;
    std::vector<PlanEntry> plan;
    for (int i = 0; i < PAGES; i++)
      plan.push_back(entry(OWN, i));
    put_plan(req, plan);
    return req;
  };
  auto index_of = [&](int kind, int doc_id) {
    for (size_t i = 0; i < h.results.size(); i++)
      if (h.results[i]->kind == kind && h.results[i]->doc_id == doc_id)
        return (int)i;
    return -1;
  };
  auto exported = [&](const char *base, int number) {
    g_autofree char *name = export_image_file_name(base, number, PAGES, EXPORT_PNG);
    return g_file_test((images + "/" + name).c_str(), G_FILE_TEST_EXISTS);
  };

  for (const char *base : { "all", (const char *)NULL }) {
    h.clear_results();
    WorkerRequest *render = make_request(REQ_RENDER, OWN);
    render->page = 0;
    render->scale = 1.0f;
    h.push_together({ exporting(base), render });
    WorkerResult *r = h.wait_for(RESULT_PAGES_EXPORTED, OWN);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(r->pages_exported, base ? (int)PAGES : 1);
    EXPECT_FALSE(r->cancelled);
    EXPECT_LT(index_of(RESULT_RENDER_DONE, OWN), index_of(RESULT_PAGES_EXPORTED, OWN));
    EXPECT_GE(index_of(RESULT_RENDER_DONE, OWN), 0);
  }
  for (int i = 1; i <= PAGES; i++)
    EXPECT_TRUE(exported("all", i)) << i;
  WorkerResult *copy = h.open(EXPORTED, out);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->page_count, (int)PAGES);
  h.push(make_request(REQ_CLOSE, EXPORTED));
  g_unlink(out.c_str());

  // A render of a page that never ends holds the worker after the first
  // step, until the tab of the export closes.
  WorkerRequest *open = make_request(REQ_OPEN, ENDLESS);
  open->path = g_strdup(fixture_write_hostile(dir, Hostile::EndlessPage).c_str());
  h.push(open);
  ASSERT_NE(h.wait_for(RESULT_OPEN_DONE, ENDLESS), nullptr);
  for (const char *base : { "cut", (const char *)NULL }) {
    h.clear_results();
    WorkerRequest *endless = make_request(REQ_RENDER, ENDLESS);
    endless->page = 11;
    endless->scale = 1.0f;
    h.push_together({ exporting(base), endless });
    ASSERT_TRUE(WAIT_UNTIL([] { return worker_running_request_type() == REQ_RENDER; }));
    worker_jobs_abandon_document(OWN);
    worker_jobs_abandon_document(ENDLESS);
    WorkerResult *r = h.wait_for(RESULT_PAGES_EXPORTED, OWN);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_TRUE(r->cancelled);
    EXPECT_STREQ(r->export_target, base ? images.c_str() : out.c_str());
    EXPECT_GT(index_of(RESULT_PAGES_EXPORTED, OWN), index_of(RESULT_RENDER_DONE, ENDLESS));
    if (base) {
      int written = r->pages_exported;
      EXPECT_GT(written, 0);
      EXPECT_LT(written, (int)PAGES);
      EXPECT_TRUE(exported("cut", written));
      EXPECT_FALSE(exported("cut", written + 1));
    } else {
      EXPECT_EQ(r->pages_exported, 0);
      EXPECT_FALSE(g_file_test(out.c_str(), G_FILE_TEST_EXISTS));
    }
    worker_jobs_forget_document(OWN);
    worker_jobs_forget_document(ENDLESS);
  }
  h.stop();
  int ends = 0;
  for (WorkerResult *result : h.results)
    ends += result->kind == RESULT_PAGES_EXPORTED;
  EXPECT_EQ(ends, 1);
  worker_set_time_budget(0);
}

}  // namespace

namespace {

std::string stream(const std::string &dict, const std::string &data)
{
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

WorkerResult *export_pdf(WorkerHarness &h, const std::string &out, const std::vector<PlanEntry> &plan)
{
  WorkerRequest *req = make_request(REQ_EXPORT_PAGES_PDF, OWN);
  req->path = g_strdup(out.c_str());
  put_plan(req, plan);
  h.clear_results();
  h.push(req);
  return h.wait_for(RESULT_PAGES_EXPORTED, OWN);
}

WorkerResult *open_source(WorkerHarness &h, const std::string &path)
{
  WorkerRequest *open = make_request(REQ_OPEN_SOURCE, SOURCE);
  open->path = g_strdup(path.c_str());
  h.push(open);
  return h.wait_for(RESULT_PAGE_SOURCE_DONE, SOURCE);
}

}  // namespace

// A page taken from another PDF draws as in its source: into a document whose
// page tree turns every page by 180 (as an imposition tool writes it), and
// exported, with the transparency group that sets the colours it blends in.
TEST_F(PlanEngine, InsertedAndExportedPagesDrawAsInTheirSource)
{
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  std::string target = fixture_write_raw_pdf(dir, "target.pdf", {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 180 /MediaBox [0 0 300 200] >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      stream("", "BT /F1 12 Tf 20 150 Td (Own page) Tj ET"),
      font,
  });
  std::string source = fixture_write_raw_pdf(dir, "source.pdf", {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
      "/Group << /S /Transparency /CS /DeviceCMYK /I true >> "
      "/Resources << /Font << /F1 5 0 R >> /ExtGState << /M << /BM /Multiply /ca 0.6 >> >> >> >>",
      stream("", "BT /F1 12 Tf 20 170 Td (Source page) Tj ET 0.1 0.9 0 0 k 20 20 160 100 re f "
                 "/M gs 0.8 0 0.7 0.1 k 100 50 160 100 re f"),
      font,
  });
  std::vector<unsigned char> drawn = page_pixels(source, 0);
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, target), nullptr);
  WorkerResult *r = open_source(h, source);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;

  std::string out = dir + "/out.pdf";
  r = export_pdf(h, out, { entry(SOURCE, 0) });
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_TRUE(page_pixels(out, 0) == drawn);

  r = run_save(h, plan_save(target, { entry(OWN, 0), entry(SOURCE, 0) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  std::vector<PageFacts> pages = read_pages(target);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].rotate, 180);
  EXPECT_EQ(pages[1].rotate, 0);
  EXPECT_TRUE(page_pixels(target, 1) == drawn);
  EXPECT_TRUE(unresolved_references(target).empty());
}

// Pages that take their size, turn and fonts from a branch of the page tree
// (as writers of trees of branches put them) keep them when they move, a
// page deleted between them, and the branches go.
TEST_F(PlanEngine, MovedPagesKeepWhatTheirBranchGaveThem)
{
  auto text = [](const char *words) { return stream("", std::string("BT /F1 12 Tf 20 150 Td (") + words + ") Tj ET"); };
  std::string path = fixture_write_raw_pdf(dir, "doc.pdf", {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 /MediaBox [0 0 612 792] >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 300 200] /Rotate 90 "
      "/Resources << /Font << /F1 11 0 R >> >> >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 /MediaBox [0 0 400 500] "
      "/Resources << /Font << /F1 11 0 R >> >> >>",
      "<< /Type /Page /Parent 3 0 R /Contents 9 0 R >>",
      "<< /Type /Page /Parent 3 0 R /Contents 10 0 R >>",
      "<< /Type /Page /Parent 4 0 R /Contents 12 0 R >>",
      "<< /Type /Page /Parent 4 0 R /Contents 13 0 R /Rotate 180 >>",
      text("Page 1"),
      text("Page 2"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      text("Page 3"),
      text("Page 4"),
  });
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);
  WorkerResult *r = run_save(h, plan_save(path, { entry(OWN, 3), entry(OWN, 2), entry(OWN, 0, 1) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  std::vector<PageFacts> pages = read_pages(path);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(texts(path), (Texts{ "Page 4", "Page 3", "Page 1" }));
  const int rotate[] = { 180, 0, 180 };
  const fz_rect media[] = { { 0, 0, 400, 500 }, { 0, 0, 400, 500 }, { 0, 0, 300, 200 } };
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(pages[i].rotate, rotate[i]) << "page " << i + 1;
    EXPECT_TRUE(fz_is_valid_rect(pages[i].media) && pages[i].media.x1 == media[i].x1 && pages[i].media.y1 == media[i].y1)
        << "page " << i + 1;
  }
  EXPECT_EQ(orphan_pages(path), 0);
  EXPECT_TRUE(unresolved_references(path).empty());
}

namespace {

// Widgets on pages that /AcroForm's fields do not reach through /Kids, and
// the signature fields with a value.
struct FormReach {
  int unreachable = 0, signed_fields = 0;
  std::vector<int> kids;   // the number of kids of each top field
};

FormReach form_reach(const std::string &path)
{
  FormReach out;
  Reader r(path);
  fz_context *ctx = r.ctx;
  if (!r.pdf)
    return out;
  std::vector<int> reached;
  std::function<void(pdf_obj *, int)> walk = [&](pdf_obj *node, int depth) {
    int num = pdf_to_num(ctx, node);
    if (depth > 32 || std::find(reached.begin(), reached.end(), num) != reached.end())
      return;
    reached.push_back(num);
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, node, PDF_NAME(FT)), PDF_NAME(Sig)) && pdf_dict_get(ctx, node, PDF_NAME(V)))
      out.signed_fields++;
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    for (int i = 0; i < pdf_array_len(ctx, kids); i++)
      walk(pdf_array_get(ctx, kids, i), depth + 1);
  };
  pdf_obj *fields = pdf_dict_getp(ctx, pdf_trailer(ctx, r.pdf), "Root/AcroForm/Fields");
  for (int i = 0; i < pdf_array_len(ctx, fields); i++) {
    pdf_obj *field = pdf_array_get(ctx, fields, i);
    out.kids.push_back(pdf_array_len(ctx, pdf_dict_get(ctx, field, PDF_NAME(Kids))));
    walk(field, 0);
  }
  for (int p = 0; p < pdf_count_pages(ctx, r.pdf); p++) {
    pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, r.pdf, p), PDF_NAME(Annots));
    for (int k = 0; k < pdf_array_len(ctx, annots); k++) {
      pdf_obj *annot = pdf_array_get(ctx, annots, k);
      if (pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget)) &&
          std::find(reached.begin(), reached.end(), pdf_to_num(ctx, annot)) == reached.end())
        out.unreachable++;
    }
  }
  return out;
}

// Two pages as a form designer writes them: a radio group of two buttons
// on page 1 whose widgets name no page (/P), and an invisible signature, a
// signed field whose widget is on no page. With `loop`, page 2 holds a text
// field whose /Parent chain comes back to itself.
std::string form_pdf(const std::string &dir, const std::string &name, bool loop)
{
  const std::string on = stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 g 5 5 10 10 re f");
  const std::string off = stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 G 1 1 18 18 re s");
  return fixture_write_raw_pdf(dir, name, {
      std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 10 0 R") + (loop ? " 16 0 R" : "") +
          "] /SigFlags 3 >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 5 0 R "
      "/Resources << /Font << /F1 9 0 R >> >> /Annots [7 0 R 8 0 R] >>",
      std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 11 0 R "
                  "/Resources << /Font << /F1 9 0 R >> >>") + (loop ? " /Annots [15 0 R]" : "") + " >>",
      stream("", "BT /F1 12 Tf 20 150 Td (Choices) Tj ET"),
      "<< /FT /Btn /Ff 49152 /T (choice) /V /B /Kids [7 0 R 8 0 R] >>",
      "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /Rect [20 20 40 40] /AS /Off /AP << /N << /A 12 0 R /Off 13 0 R >> >> >>",
      "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /Rect [60 20 80 40] /AS /B /AP << /N << /B 12 0 R /Off 13 0 R >> >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /FT /Sig /T (Signature1) /V 14 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 >>",
      stream("", "BT /F1 12 Tf 20 150 Td (Second) Tj ET"),
      on,
      off,
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 10] /Contents <3000> >>",
      "<< /Type /Annot /Subtype /Widget /Parent 16 0 R /P 4 0 R /Rect [20 20 200 40] >>",
      "<< /FT /Tx /T (name) /Kids [15 0 R] /Parent 17 0 R >>",
      "<< /T (loop) /Kids [16 0 R] /Parent 16 0 R >>",
  });
}

}  // namespace

// Plans keep every field with its widgets: the radio buttons of a group whose
// widgets name no page, duplicated or beside an inserted page; the invisible
// signature; and a field whose /Parent chain loops, which is cut where it
// closes rather than followed for good.
TEST_F(PlanEngine, FormFieldsKeepTheirWidgets)
{
  std::string other = pdf(1, "other.pdf", "Other");
  struct Case {
    bool loop;
    std::vector<PlanEntry> plan;
    Texts texts;
    int radio_kids;
  } cases[] = {
    { false, { entry(OWN, 0), entry(OWN, 0), entry(OWN, 1) }, { "Choices", "Choices", "Second" }, 4 },
    { false, { entry(OWN, 0), entry(SOURCE, 0) }, { "Choices", "Other 1" }, 2 },
    { true, { entry(OWN, 1), entry(OWN, 0) }, { "Second", "Choices" }, 2 },
    { true, { entry(OWN, 1) }, { "Second" }, 0 },
    { true, { entry(OWN, 0), entry(SOURCE, 0), entry(OWN, 1) }, { "Choices", "Other 1", "Second" }, 2 },
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(n);
    std::string path = form_pdf(dir, "form" + std::to_string(n++) + ".pdf", c.loop);
    ASSERT_EQ(form_reach(path).unreachable, 0);
    WorkerHarness h;
    ASSERT_NE(h.open(OWN, path), nullptr);
    WorkerResult *r = open_source(h, other);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    r = run_save(h, plan_save(path, c.plan));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(texts(path), c.texts);
    FormReach reach = form_reach(path);
    EXPECT_EQ(reach.unreachable, 0);
    EXPECT_EQ(reach.signed_fields, 1);
    ASSERT_FALSE(reach.kids.empty());
    EXPECT_EQ(reach.kids[0], c.radio_kids);
    EXPECT_TRUE(unresolved_references(path).empty());
    EXPECT_EQ(orphan_pages(path), 0);
  }
}

namespace {

// Where the links of a page, the outline items and the document's opening
// lead, by the first line of the page reached ("" for nowhere): a name is
// looked up in the catalog's /Dests, then in the name tree.
struct NamedTargets {
  Texts links, outline;
  std::string opening;
};

NamedTargets named_targets(const std::string &path, int links_page)
{
  NamedTargets out;
  Texts pages = texts(path);
  Reader r(path);
  fz_context *ctx = r.ctx;
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, r.pdf), PDF_NAME(Root));
  auto target = [&](pdf_obj *dest) -> std::string {
    if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest)) {
      const char *key = pdf_is_name(ctx, dest) ? pdf_to_name(ctx, dest) : pdf_to_str_buf(ctx, dest);
      pdf_obj *found = pdf_dict_gets(ctx, pdf_dict_get(ctx, root, PDF_NAME(Dests)), key);
      if (!found) {
        pdf_obj *text = pdf_new_string(ctx, key, strlen(key));
        found = pdf_lookup_name(ctx, r.pdf, PDF_NAME(Dests), text);
        pdf_drop_obj(ctx, text);
      }
      dest = found;
    }
    if (pdf_is_dict(ctx, dest))
      dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
    int page = pdf_lookup_page_number(ctx, r.pdf, pdf_array_get(ctx, dest, 0));
    return page >= 0 && page < (int)pages.size() ? first_line(pages[page]) : "";
  };
  auto item_target = [&](pdf_obj *item) {
    pdf_obj *dest = pdf_dict_get(ctx, item, PDF_NAME(Dest));
    return target(dest ? dest : pdf_dict_getp(ctx, item, "A/D"));
  };
  pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, r.pdf, links_page), PDF_NAME(Annots));
  for (int k = 0; k < pdf_array_len(ctx, annots); k++)
    out.links.push_back(item_target(pdf_array_get(ctx, annots, k)));
  for (pdf_obj *item = pdf_dict_getp(ctx, root, "Outlines/First"); item; item = pdf_dict_get(ctx, item, PDF_NAME(Next)))
    out.outline.push_back(item_target(item));
  pdf_obj *open = pdf_dict_gets(ctx, root, "OpenAction");
  out.opening = open ? target(pdf_dict_get(ctx, open, PDF_NAME(D))) : "none";
  return out;
}

}  // namespace

// A document naming its destinations in both the catalog's /Dests and a
// name tree, each name in one of them: a name found in either place leads
// where it did after a reorder; a deletion takes along what led to the page,
// also the named destination the document opens at.
TEST_F(PlanEngine, NamesInBothPlacesAndTheOpeningPage)
{
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Dests << /one [4 0 R /XYZ 0 200 0] >> "
      "/Names << /Dests << /Names [(three) [6 0 R /XYZ 0 200 0] (two) [5 0 R /XYZ 0 200 0]] >> >> "
      "/Outlines 7 0 R /OpenAction << /S /GoTo /D (three) >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>",
  };
  for (int i = 0; i < 4; i++)
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents " + std::to_string(11 + i) +
                      " 0 R /Resources << /Font << /F1 15 0 R >> >>" + (i == 0 ? " /Annots [16 0 R 17 0 R 18 0 R]" : "") +
                      " >>");
  objects.push_back("<< /Type /Outlines /First 8 0 R /Last 10 0 R /Count 3 >>");
  objects.push_back("<< /Title (One) /Parent 7 0 R /Next 9 0 R /Dest /one >>");
  objects.push_back("<< /Title (Two) /Parent 7 0 R /Prev 8 0 R /Next 10 0 R /A << /S /GoTo /D (two) >> >>");
  objects.push_back("<< /Title (Three) /Parent 7 0 R /Prev 9 0 R /Dest (three) >>");
  for (int i = 0; i < 4; i++)
    objects.push_back(stream("", "BT /F1 12 Tf 20 150 Td (Page " + std::to_string(i + 1) + ") Tj ET"));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  objects.push_back("<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /Border [0 0 0] /Dest /one >>");
  objects.push_back("<< /Type /Annot /Subtype /Link /Rect [60 10 90 50] /Border [0 0 0] /A << /S /GoTo /D (two) >> >>");
  objects.push_back("<< /Type /Annot /Subtype /Link /Rect [100 10 140 50] /Border [0 0 0] /Dest (three) >>");
  std::string path = fixture_write_raw_pdf(dir, "names.pdf", objects);
  NamedTargets t = named_targets(path, 0);
  ASSERT_EQ(t.links, (Texts{ "Page 2", "Page 3", "Page 4" }));
  ASSERT_EQ(t.outline, (Texts{ "Page 2", "Page 3", "Page 4" }));
  ASSERT_EQ(t.opening, "Page 4");
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);

  WorkerResult *r = run_save(h, plan_save(path, { entry(OWN, 3), entry(OWN, 2), entry(OWN, 1), entry(OWN, 0) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  t = named_targets(path, 3);
  EXPECT_EQ(t.links, (Texts{ "Page 2", "Page 3", "Page 4" }));
  EXPECT_EQ(t.outline, (Texts{ "Page 2", "Page 3", "Page 4" }));
  EXPECT_EQ(t.opening, "Page 4");
  EXPECT_TRUE(unresolved_references(path).empty());

  // Back in order without page 4.
  r = run_save(h, plan_save(path, { entry(OWN, 3), entry(OWN, 2), entry(OWN, 1) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(texts(path), (Texts{ "Page 1", "Page 2", "Page 3" }));
  t = named_targets(path, 0);
  EXPECT_EQ(t.links, (Texts{ "Page 2", "Page 3" }));
  EXPECT_EQ(t.outline, (Texts{ "Page 2", "Page 3" }));
  EXPECT_EQ(t.opening, "none");
  EXPECT_TRUE(unresolved_references(path).empty());
  EXPECT_EQ(orphan_pages(path), 0);
}

// A Type 3 font whose glyph has the empty name, and an encoding (an object
// of its own) naming it before a code, beside a glyph already named as the
// new name would be: an export, a saved plan and a protected copy draw the
// page as it was.
TEST_F(PlanEngine, EmptyGlyphNamesSurviveWholeWrites)
{
  std::string widths = "[12 12";
  for (int i = 2; i < 44; i++)
    widths += " 0";
  widths += " 12]";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 5 0 R /Resources << /Font << /T3 6 0 R >> >> >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 5 0 R /Resources << /Font << /T3 6 0 R >> >> >>",
      stream("", "BT /T3 24 Tf 72 100 Td <00012C> Tj ET"),
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] /Resources << >> "
      "/FirstChar 0 /LastChar 44 /Widths " + widths + " /Encoding 9 0 R "
      "/CharProcs << / 7 0 R /a 8 0 R /empty 10 0 R >> >>",
      stream("", "12 0 0 0 10 10 d1 0 0 10 10 re f"),
      stream("", "12 0 0 0 10 10 d1 0 0 10 4 re f"),
      "<< /Type /Encoding /Differences [0 / /empty 44 /a] >>",
      stream("", "12 0 0 0 10 10 d1 0 6 10 4 re f"),
  };
  std::string path = fixture_write_raw_pdf(dir, "type3.pdf", objects);
  std::string fresh = fixture_write_raw_pdf(dir, "fresh.pdf", objects);
  std::vector<unsigned char> drawn = page_pixels(path, 0);
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);
  std::string out = dir + "/out.pdf";
  WorkerResult *r = export_pdf(h, out, { entry(OWN, 1) });
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_TRUE(page_pixels(out, 0) == drawn);

  r = run_save(h, plan_save(path, { entry(OWN, 1) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_TRUE(page_pixels(path, 0) == drawn);
  EXPECT_TRUE(unresolved_references(path).empty());

  std::string locked = dir + "/locked.pdf";
  ASSERT_NE(h.open(COPY, fresh), nullptr);
  WorkerRequest *protect = make_request(REQ_SET_PASSWORD, COPY);
  protect->new_password = g_strdup("secret");
  protect->password_output = g_strdup(locked.c_str());
  h.clear_results();
  h.push(protect);
  r = h.wait_for(RESULT_PASSWORD_DONE, COPY);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(fixture_pixel_difference(fixture_render_page(locked, 0, "secret"), fixture_render_page(fresh, 0)), 0);
}

// An outline whose last item leads back to its first, as a broken producer
// writes it: plans still rearrange the pages, and the items of a deleted
// page go.
TEST_F(PlanEngine, LoopingOutlineDoesNotStopAPlan)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.outline = { { "First", "#page=1", {} }, { "Third", "#page=3", {} } };
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
    pdf_obj *outlines = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Outlines");
    pdf_dict_put(ctx, pdf_dict_get(ctx, outlines, PDF_NAME(Last)), PDF_NAME(Next),
                 pdf_dict_get(ctx, outlines, PDF_NAME(First)));
  });
  // The titles along /Next, at most five.
  auto titles = [](const std::string &file) {
    Texts out;
    Reader r(file);
    pdf_obj *item = pdf_dict_getp(r.ctx, pdf_trailer(r.ctx, r.pdf), "Root/Outlines/First");
    for (; item && out.size() < 5; item = pdf_dict_get(r.ctx, item, PDF_NAME(Next)))
      out.push_back(pdf_dict_get_text_string(r.ctx, item, PDF_NAME(Title)));
    return out;
  };
  ASSERT_EQ(titles(path), (Texts{ "First", "Third", "First", "Third", "First" }));
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);

  WorkerResult *r = run_save(h, plan_save(path, { entry(OWN, 2), entry(OWN, 1), entry(OWN, 0) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(texts(path), (Texts{ "Page 3", "Page 2", "Page 1" }));

  r = run_save(h, plan_save(path, { entry(OWN, 2), entry(OWN, 1) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(texts(path), (Texts{ "Page 1", "Page 2" }));
  EXPECT_EQ(titles(path), (Texts{ "First" }));
  EXPECT_TRUE(unresolved_references(path).empty());
}

namespace {

// Every widget the pages show, as object numbers, and those the form reaches
// from /AcroForm/Fields down through /Kids.
std::pair<std::vector<int>, std::vector<int>> widgets_and_form(const std::string &path)
{
  std::vector<int> shown, reached;
  Reader r(path);
  fz_context *ctx = r.ctx;
  for (int i = 0; r.pdf && i < pdf_count_pages(ctx, r.pdf); i++) {
    pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, r.pdf, i), PDF_NAME(Annots));
    for (int k = 0; k < pdf_array_len(ctx, annots); k++)
      if (pdf_name_eq(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, annots, k), PDF_NAME(Subtype)), PDF_NAME(Widget)))
        shown.push_back(pdf_to_num(ctx, pdf_array_get(ctx, annots, k)));
  }
  std::vector<pdf_obj *> todo;
  pdf_obj *fields = r.pdf ? pdf_dict_getp(ctx, pdf_trailer(ctx, r.pdf), "Root/AcroForm/Fields") : NULL;
  for (int i = 0; i < pdf_array_len(ctx, fields); i++)
    todo.push_back(pdf_array_get(ctx, fields, i));
  while (!todo.empty() && reached.size() < 10000) {
    pdf_obj *node = todo.back();
    todo.pop_back();
    reached.push_back(pdf_to_num(ctx, node));
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    for (int i = 0; i < pdf_array_len(ctx, kids); i++)
      todo.push_back(pdf_array_get(ctx, kids, i));
  }
  std::sort(shown.begin(), shown.end());
  std::sort(reached.begin(), reached.end());
  return { shown, reached };
}

// A page drawn without its annotations, RGB at 72 dpi.
FixturePixels contents_pixels(const std::string &path, int page_index)
{
  FixturePixels out;
  Reader r(path);
  fz_context *ctx = r.ctx;
  fz_page *page = NULL;
  fz_pixmap *pix = NULL;
  fz_var(page);
  fz_var(pix);
  fz_try(ctx) {
    page = fz_load_page(ctx, (fz_document *)r.pdf, page_index);
    pix = fz_new_pixmap_from_page_contents(ctx, page, fz_identity, fz_device_rgb(ctx), 0);
    out.width = pix->w;
    out.height = pix->h;
    for (int y = 0; y < pix->h; y++)
      out.rgb.insert(out.rgb.end(), pix->samples + (size_t)y * pix->stride,
                     pix->samples + (size_t)y * pix->stride + (size_t)pix->w * 3);
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    ADD_FAILURE() << fz_caught_message(ctx);
    fz_ignore_error(ctx);
  }
  return out;
}

// Fully qualified field names of the widgets of a page, sorted.
std::vector<std::string> widget_names(const std::string &path, int page_index)
{
  std::vector<std::string> names;
  Reader r(path);
  fz_context *ctx = r.ctx;
  pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, r.pdf, page_index), PDF_NAME(Annots));
  for (int k = 0; k < pdf_array_len(ctx, annots); k++) {
    pdf_obj *w = pdf_array_get(ctx, annots, k);
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, w, PDF_NAME(Subtype)), PDF_NAME(Widget)))
      continue;
    char *name = pdf_load_field_name(ctx, w);
    names.push_back(name);
    fz_free(ctx, name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Files other programs wrote, each with a fault of its own (references to
// numbers the cross-reference table leaves undefined, objects damaged past
// repair, a stream's filter parameters missing, an encryption dictionary
// whose crypt filters are an object apart): a plan that reverses the pages
// and repeats the first, saved and exported, draws every page as the file
// did, and every reference in it resolves.
TEST_F(PlanEngine, FilesOtherProgramsWroteTakeEveryPlan)
{
  const char *const names[] = { "bug1811510",    "issue7200",         "issue16633", "issue20319_1",
                                "xobject-image", "filled-background", "issue7665" };
  for (const char *name : names) {
    SCOPED_TRACE(name);
    std::string path = problem_file(dir, name);
    if (path.empty())
      GTEST_SKIP() << "the folder of problem files is absent";
    WorkerHarness h;
    WorkerResult *o = h.open(OWN, path);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->error, nullptr) << o->error;
    int n = o->page_count;
    std::vector<PlanEntry> plan;
    std::vector<int> shown;
    for (int i = n - 1; i >= 0; i--)
      shown.push_back(i);
    shown.push_back(0);
    for (int i : shown)
      plan.push_back(entry(OWN, i));
    std::vector<FixturePixels> before, contents;
    for (int i = 0; i < n; i++) {
      before.push_back(fixture_render_page(path, i));
      contents.push_back(contents_pixels(path, i));
    }

    std::string exported = dir + "/" + name + "-pages.pdf";
    WorkerRequest *req = make_request(REQ_EXPORT_PAGES_PDF, OWN);
    req->path = g_strdup(exported.c_str());
    put_plan(req, plan);
    h.push(req);
    WorkerResult *r = h.wait_for(RESULT_PAGES_EXPORTED, OWN);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;

    std::string saved = dir + "/" + name + "-plan.pdf";
    r = run_save(h, plan_save(saved, plan, true));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(r->file_written, 1);

    // Exported pages come without their form widgets.
    for (const std::string &out : { exported, saved }) {
      SCOPED_TRACE(out);
      EXPECT_EQ(unresolved_references(out), std::vector<std::string>{});
      ASSERT_EQ(pdf_pages_unrepaired(out), (int)shown.size());
      for (size_t k = 0; k < shown.size(); k++) {
        int difference = out == saved
                             ? fixture_pixel_difference(before[shown[k]], fixture_render_page(out, (int)k))
                             : fixture_pixel_difference(contents[shown[k]], contents_pixels(out, (int)k));
        EXPECT_LE(difference, 2) << "page " << k;
      }
    }
  }
}

// A page planned twice keeps every widget on both copies, each reachable
// from the form: fields merged with their only widget, and widgets the form
// lists themselves, beside those under a field of several.
TEST_F(PlanEngine, APagePlannedTwiceKeepsEveryWidget)
{
  std::string path = problem_file(dir, "opt_demo");
  if (path.empty())
    GTEST_SKIP() << "the folder of problem files is absent";
  std::vector<std::string> names = widget_names(path, 0);
  ASSERT_EQ(names.size(), 9u);
  FixturePixels page = fixture_render_page(path, 0);
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);
  WorkerResult *r = run_save(h, plan_save(path, { entry(OWN, 0), entry(OWN, 0) }));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;

  EXPECT_EQ(widget_names(path, 0), names);
  EXPECT_EQ(widget_names(path, 1), names);
  auto [shown, reached] = widgets_and_form(path);
  EXPECT_EQ(shown.size(), 18u);
  for (int num : shown)
    EXPECT_TRUE(std::binary_search(reached.begin(), reached.end(), num)) << "widget " << num << " out of the form";
  for (int k = 0; k < 2; k++)
    EXPECT_EQ(fixture_pixel_difference(page, fixture_render_page(path, k)), 0) << "page " << k;
  EXPECT_EQ(unresolved_references(path), std::vector<std::string>{});
}

// The targets of each page's links in an export of `order` (source page
// indices) of the document open as OWN.
std::vector<std::vector<int>> exported_link_targets(WorkerHarness &h, const std::string &out,
                                                    const std::vector<int> &order)
{
  std::vector<PlanEntry> plan;
  for (int i : order)
    plan.push_back(entry(OWN, i));
  WorkerRequest *req = make_request(REQ_EXPORT_PAGES_PDF, OWN);
  req->path = g_strdup(out.c_str());
  put_plan(req, plan);
  h.clear_results();
  h.push(req);
  WorkerResult *r = h.wait_for(RESULT_PAGES_EXPORTED, OWN);
  std::vector<std::vector<int>> targets;
  if (!r || r->error) {
    ADD_FAILURE() << (r ? r->error : "no result");
    return targets;
  }
  EXPECT_EQ(unresolved_references(out), std::vector<std::string>{});
  for (size_t k = 0; k < order.size(); k++)
    targets.push_back(link_targets(out, (int)k));
  return targets;
}

// An export's links into the document lead to the pages kept, wherever the
// plan put them, whether they named their destination (in the catalog's
// /Dests or in the name tree) or gave it; a link to a page left out goes,
// and links out of the document stay.
TEST_F(PlanEngine, ExportedLinksLeadToThePagesKept)
{
  std::string path = problem_file(dir, "issue19474");
  if (path.empty())
    GTEST_SKIP() << "the folder of problem files is absent";
  {
    WorkerHarness h;
    ASSERT_NE(h.open(OWN, path), nullptr);
    // The last page links to the first three, by the names /A, (B) and /C.
    using Targets = std::vector<std::vector<int>>;
    EXPECT_EQ(exported_link_targets(h, dir + "/out.pdf", { 3, 2, 1, 0 }), (Targets{ { 3, 2, 1 }, {}, {}, {} }));
    EXPECT_EQ(exported_link_targets(h, dir + "/out.pdf", { 3, 1, 2 }), (Targets{ { 1, 2 }, {}, {} }));
    EXPECT_EQ(exported_link_targets(h, dir + "/out.pdf", { 3, 3 }), (Targets{ {}, {} }));
  }

  // Explicit destinations and links out of the document.
  path = problem_file(dir, "issue17730");
  WorkerHarness h;
  WorkerResult *o = h.open(OWN, path);
  ASSERT_NE(o, nullptr);
  int links = 0;
  for (const std::vector<int> &order : { std::vector<int>{ 1, 0 }, std::vector<int>{ 0 } }) {
    std::vector<std::vector<int>> got = exported_link_targets(h, dir + "/out.pdf", order);
    ASSERT_EQ(got.size(), order.size());
    for (size_t k = 0; k < order.size(); k++) {
      std::vector<int> want;
      for (int target : link_targets(path, order[k])) {
        auto at = std::find(order.begin(), order.end(), target);
        if (target < 0)
          want.push_back(-1);
        else if (at != order.end())
          want.push_back((int)(at - order.begin()));
      }
      links += (int)want.size();
      EXPECT_EQ(got[k], want) << "page " << k;
    }
  }
  EXPECT_GT(links, 0);
}
