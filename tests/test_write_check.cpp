// The read-back gate of the writes, through the worker's queue: page plans on
// files the library repairs only while writing, trailers naming a broken
// encryption dictionary, and references to missing objects told apart by
// which objects they are; the gate itself on whole files written with
// object streams, whose objects it reads without building them, and on
// what only looks like a reference; and updates in place damaged before
// they are read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mupdf/pdf.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "save_helpers.h"
#include "worker/safe_copy.h"
#include "worker/write_check.h"
#include "worker_harness.h"

namespace {

enum { OWN = 1 };

// Asks for every page of the open document to be described, as a long
// document is once the view has gone through it, and waits for the end.
bool described_whole(WorkerHarness &h)
{
  WorkerRequest *all = make_request(REQ_OPEN, OWN);
  all->describe_all = 1;
  h.push(all);
  return WAIT_UNTIL([&] {
    for (const WorkerResult *r : h.results)
      if (r->kind == RESULT_OPEN_DONE && r->doc_id == OWN && r->details_end)
        return true;
    return false;
  });
}

// A classic PDF of `pages` pages, page i showing "Page i" (from 1), with
// `extra` added to the trailer and `objects` (numbered from 100, in order)
// after the pages. With `misplaced`, the last page's contents entry in the
// cross-reference table points at the catalog: the file opens as it is,
// and the library repairs it only once it reads that object, as a writer
// reading every object does.
std::string classic_pdf(int pages, bool misplaced, const std::string &extra = "",
                        const std::vector<std::string> &objects = {})
{
  std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::pair<int, size_t>> offsets;
  auto add = [&](int num, const std::string &body) {
    offsets.push_back({ num, out.size() });
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; i++)
    kids += std::to_string(4 + 2 * i) + " 0 R ";
  add(2, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; i++) {
    add(4 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    std::string text = "BT /F1 24 Tf 40 150 Td (Page " + std::to_string(i + 1) + ") Tj ET";
    add(5 + 2 * i, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
  }
  for (size_t k = 0; k < objects.size(); k++)
    add(100 + (int)k, objects[k]);
  int size = objects.empty() ? 4 + 2 * pages : 100 + (int)objects.size();
  std::vector<size_t> table(size, 0);
  for (auto &o : offsets)
    table[o.first] = o.second;
  if (misplaced)
    table[3 + 2 * pages] = offsets[0].second;
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(size) + "\n";
  char line[32];
  for (int n = 0; n < size; n++) {
    bool used = n > 0 && table[n] > 0;
    snprintf(line, sizeof line, "%010zu %05d %c \n", used ? table[n] : 0, used ? 0 : (n == 0 ? 65535 : 0),
             used ? 'n' : 'f');
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R " + extra + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

struct ReadPage {
  std::string text;
  int rotate = 0;
};

// The pages as the file holds them, read without repair; empty when the
// file does not open or needed repairing.
std::vector<ReadPage> read_pages(const std::string &path)
{
  std::vector<ReadPage> pages;
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  pdf_document *pdf = NULL;
  fz_var(pdf);
  fz_try(ctx) {
    pdf = pdf_open_document(ctx, path.c_str());
    int n = pdf_count_pages(ctx, pdf);
    for (int i = 0; i < n; i++) {
      ReadPage p;
      p.rotate = pdf_dict_get_inheritable_int(ctx, pdf_lookup_page_obj(ctx, pdf, i), PDF_NAME(Rotate));
      fz_page *page = fz_load_page(ctx, (fz_document *)pdf, i);
      fz_stext_page *text = NULL;
      fz_buffer *buf = NULL;
      fz_try(ctx) {
        text = fz_new_stext_page_from_page(ctx, page, NULL);
        buf = fz_new_buffer_from_stext_page(ctx, text);
        p.text = fz_string_from_buffer(ctx, buf);
      }
      fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
      }
      fz_catch(ctx) fz_rethrow(ctx);
      while (!p.text.empty() && (p.text.back() == '\n' || p.text.back() == ' '))
        p.text.pop_back();
      pages.push_back(p);
    }
    if (pdf_was_repaired(ctx, pdf))
      pages.clear();
  }
  fz_always(ctx) pdf_drop_document(ctx, pdf);
  fz_catch(ctx) {
    pages.clear();
    fz_ignore_error(ctx);
  }
  fz_drop_context(ctx);
  return pages;
}

PlanEntry entry(int page, int turns = 0)
{
  PlanEntry e = {};
  e.source_doc_id = OWN;
  e.page_index = page;
  e.quarter_turns = turns;
  return e;
}

WorkerResult *plan_save(WorkerHarness &h, const std::string &path, const std::vector<PlanEntry> &plan)
{
  SaveEdits none;
  WorkerRequest *req = none.request(REQ_SAVE_ANNOTATIONS, OWN, path);
  req->plan_count = (int32_t)plan.size();
  req->plan = (PlanEntry *)g_memdup2(plan.data(), sizeof(PlanEntry) * plan.size());
  return run_save(h, req);
}

// A copy of the PDF at `from` as a writer packing its objects into
// compressed object streams leaves one, with `change` made first.
void write_packed(const std::string &from, const std::string &to, void (*change)(fz_context *, pdf_document *))
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *pdf = NULL;
  fz_var(pdf);
  fz_try(ctx) {
    pdf = pdf_open_document(ctx, from.c_str());
    if (change)
      change(ctx, pdf);
    pdf_write_options opts = pdf_default_write_options;
    opts.do_use_objstms = 1;
    opts.do_compress = 1;
    pdf_save_document(ctx, pdf, to.c_str(), &opts);
  }
  fz_always(ctx) pdf_drop_document(ctx, pdf);
  fz_catch(ctx) ADD_FAILURE() << fz_caught_message(ctx);
  fz_drop_context(ctx);
}

pdf_obj *page_object(fz_context *ctx, pdf_document *pdf, int page)
{
  return pdf_lookup_page_obj(ctx, pdf, page);
}

// Object `num` of `pdf` gets `key` referring to object `to`.
void refer(fz_context *ctx, pdf_document *pdf, int num, const char *key, int to)
{
  pdf_obj *obj = pdf_load_object(ctx, pdf, num);
  fz_try(ctx) pdf_dict_puts_drop(ctx, obj, key, pdf_new_indirect(ctx, pdf, to, 0));
  fz_always(ctx) pdf_drop_obj(ctx, obj);
  fz_catch(ctx) fz_rethrow(ctx);
}

struct WriteChecks : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

}  // namespace

// A file that the library repairs only while writing: the plan's pages are
// in the file, turned and in the order asked for, and the file reads back
// without repair.
TEST_F(WriteChecks, APlanOnAFileRepairedWhileWritingHoldsThePlan)
{
  const struct {
    std::vector<PlanEntry> plan;
    std::vector<std::string> texts;
    std::vector<int> rotations;
  } cases[] = {
    { { entry(3), entry(2), entry(1), entry(0) }, { "Page 4", "Page 3", "Page 2", "Page 1" }, { 0, 0, 0, 0 } },
    { { entry(0, 1), entry(1), entry(2), entry(3) }, { "Page 1", "Page 2", "Page 3", "Page 4" }, { 90, 0, 0, 0 } },
    { { entry(0), entry(0, 2), entry(3) }, { "Page 1", "Page 1", "Page 4" }, { 0, 180, 0 } },
  };
  for (const auto &c : cases) {
    std::string path = fixture_write_bytes(dir, "damaged.pdf", classic_pdf(4, true));
    WorkerHarness h;
    ASSERT_NE(h.open(OWN, path), nullptr);
    WorkerResult *r = plan_save(h, path, c.plan);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(r->plan_applied, 1);
    std::vector<ReadPage> pages = read_pages(path);
    ASSERT_EQ(pages.size(), c.texts.size());
    for (size_t i = 0; i < pages.size(); i++) {
      EXPECT_EQ(pages[i].text, c.texts[i]) << i;
      EXPECT_EQ(pages[i].rotate, c.rotations[i]) << i;
    }
  }
}

// A trailer naming an encryption dictionary that is not there: the file is
// read unencrypted, and a plan save neither refuses for what the original
// already lacked nor writes a reference to object 0 in its place.
TEST_F(WriteChecks, APlanSaveDropsAnEncryptEntryThatLeadsNowhere)
{
  for (const char *encrypt : { "/Encrypt 90 0 R", "/Encrypt 100 0 R" }) {
    SCOPED_TRACE(encrypt);
    // Object 90 is free; object 100 is no dictionary.
    std::string path = fixture_write_bytes(dir, "encrypt.pdf", classic_pdf(3, false, encrypt, { "42" }));
    WorkerHarness h;
    ASSERT_NE(h.open(OWN, path), nullptr);
    WorkerResult *r = plan_save(h, path, { entry(2), entry(0), entry(1) });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    std::vector<ReadPage> pages = read_pages(path);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].text, "Page 3");
    EXPECT_EQ(trailer_entry(path, "Encrypt"), "");
    EXPECT_EQ(unresolved_references(path), std::vector<std::string>{});
  }
}

// Missing objects are told apart by which they are: a save keeps the one
// the file already lacked, and is refused for one it would add, even when
// the count stays the same.
TEST_F(WriteChecks, MissingObjectsAreComparedByWhichTheyAre)
{
  std::string path = fixture_write_bytes(dir, "missing.pdf", classic_pdf(2, false, "", { "<< /Dangling 555 0 R >>" }));
  std::string before = fixture_read_file(path);
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);

  const struct {
    const char *text;
    const char *error;
  } cases[] = {
    { "<< /Dangling 777 0 R >>",
      "the written file refers to objects it does not hold; it was discarded and no file was changed" },
    { "<< /Dangling 555 0 R /Kept true >>", NULL },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    h.clear_results();
    WorkerRequest *req = make_request(REQ_SAVE_SOURCE, OWN);
    req->path = g_strdup(path.c_str());
    req->edited_object_count = 1;
    req->edited_objects = g_new0(EditedObject, 1);
    req->edited_objects[0].object_number = 100;
    req->edited_objects[0].text = g_strdup(c.text);
    h.push(req);
    WorkerResult *r = h.wait_for(RESULT_SOURCE_SAVED, OWN);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, c.error);
    std::vector<std::string> unresolved = unresolved_references(path);
    ASSERT_EQ(unresolved.size(), 1u);
    EXPECT_EQ(unresolved[0], "100 -> 555");
    if (c.error)
      EXPECT_TRUE(fixture_read_file(path) == before);
    else
      EXPECT_NE(trailer_entry(path, "Root"), "");
  }
}

// Whole files written with object streams, read back against the file as
// read (two pages; object 100 refers to the missing object 555): the gate
// reads their objects and page tree out of the streams, and tells a new
// missing object, pages out of order or turned, from what the file as read
// already had.
TEST_F(WriteChecks, ObjectsInObjectStreamsAreReadBack)
{
  const char *missing = "the written file refers to objects it does not hold";
  const struct {
    const char *name;
    void (*change)(fz_context *, pdf_document *);
    bool by_key;   // the write renumbers: missing objects are told apart by the key referring to them
    const char *error;
  } cases[] = {
    { "as read", NULL, false, NULL },
    { "another missing object", [](fz_context *ctx, pdf_document *pdf) { refer(ctx, pdf, 100, "Dangling", 556); },
      false, missing },
    { "a page referring to a missing object",
      [](fz_context *ctx, pdf_document *pdf) {
        pdf_dict_puts_drop(ctx, page_object(ctx, pdf, 0), "Extra", pdf_new_indirect(ctx, pdf, 777, 0));
      },
      false, missing },
    { "pages out of order",
      [](fz_context *ctx, pdf_document *pdf) {
        pdf_obj *kids = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Pages/Kids");
        pdf_obj *first = pdf_keep_obj(ctx, pdf_array_get(ctx, kids, 0));
        pdf_array_delete(ctx, kids, 0);
        pdf_array_push_drop(ctx, kids, first);
      },
      false, "the written file does not hold the pages in the order asked for" },
    { "a page turned",
      [](fz_context *ctx, pdf_document *pdf) {
        pdf_dict_put_int(ctx, page_object(ctx, pdf, 1), PDF_NAME(Rotate), 90);
      },
      false, "the written file does not turn the pages as asked" },
    { "a page turned through a reference",
      [](fz_context *ctx, pdf_document *pdf) {
        pdf_dict_put_drop(ctx, page_object(ctx, pdf, 0), PDF_NAME(Rotate),
                          pdf_add_object_drop(ctx, pdf, pdf_new_int(ctx, 270)));
      },
      false, "the written file does not turn the pages as asked" },
    { "by key, the missing object kept", NULL, true, NULL },
    { "by key, another missing object", [](fz_context *ctx, pdf_document *pdf) { refer(ctx, pdf, 100, "Other", 888); },
      true, missing },
  };
  std::string path = fixture_write_bytes(dir, "missing.pdf", classic_pdf(2, false, "", { "<< /Dangling 555 0 R >>" }));
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string copy = dir + "/copy.pdf";
    write_packed(path, copy, c.change);
    int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    WriteExpect expect = write_expect_as_read(OWN);
    expect.renumbered = c.by_key;
    char *failure = write_check_run(fd, &expect);
    close(fd);
    EXPECT_STREQ(failure, c.error);
    g_free(failure);
  }
}

// Only real references count, in a file's plain objects as in its object
// streams: none in a string (parentheses escaped and nested), a comment or
// a stream's data; one at the end of an object longer than the piece of the
// file read first does.
TEST_F(WriteChecks, OnlyRealReferencesCount)
{
  const char *missing = "the written file refers to objects it does not hold";
  std::string long_array = "[";
  while (long_array.size() < 300 * 1024)
    long_array += "3 0 R ";
  const struct {
    const char *name;
    std::string object;
    bool refers;
  } cases[] = {
    { "in a literal string", "<< /S (555 0 R \\) 556 0 R (557 0 R)) /T 1 >>", false },
    { "in a hexadecimal string", "<< /S <35353520302052> /T 1 >>", false },
    { "in a comment", "<< /S 1 % 555 0 R\n>>", false },
    { "in a stream's data", "<< /Length 7 >>\nstream\n555 0 R\nendstream", false },
    { "a real one", "<< /S (x) /A [-1.5 3 0 R 555 0 R] >>", true },
    { "a long object, all held", long_array + "]", false },
    { "a long object, the last missing", long_array + "555 0 R]", true },
  };
  std::string path = fixture_write_bytes(dir, "plain.pdf", classic_pdf(2, false, "", { "<< /Filler true >>" }));
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);
  for (const auto &c : cases) {
    for (bool packed : { false, true }) {
      SCOPED_TRACE(std::string(c.name) + (packed ? ", packed" : ""));
      std::string copy = fixture_write_bytes(dir, "copy.pdf", classic_pdf(2, false, "", { c.object }));
      if (packed) {
        write_packed(copy, dir + "/packed.pdf", NULL);
        copy = dir + "/packed.pdf";
      }
      int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      WriteExpect expect = write_expect_as_read(OWN);
      char *failure = write_check_run(fd, &expect);
      close(fd);
      EXPECT_STREQ(failure, c.refers ? missing : NULL);
      g_free(failure);
    }
  }
}

// The pages of a long file are taken while its pages are described, and
// kept across an update in place: each write is compared with the pages of
// the very file it replaces. After a stroke, the pages reversed twice in a
// row (the second write before the document is described again) come back
// in their order.
TEST_F(WriteChecks, EachWriteIsComparedWithTheFileItReplaces)
{
  enum { PAGES = 40 };
  std::string path = fixture_write_bytes(dir, "long.pdf", classic_pdf(PAGES, false));
  WorkerHarness h;
  ASSERT_NE(h.open(OWN, path), nullptr);
  ASSERT_TRUE(described_whole(h));

  SaveEdits edits;
  edits.stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
  WorkerResult *r = run_save(h, edits.request(REQ_SAVE_ANNOTATIONS, OWN, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;

  SaveEdits none;
  WorkerRequest *plans[2];
  for (WorkerRequest *&req : plans) {
    req = none.request(REQ_SAVE_ANNOTATIONS, OWN, path);
    req->plan_count = PAGES;
    req->plan = g_new0(PlanEntry, PAGES);
    for (int i = 0; i < PAGES; i++)
      req->plan[i] = entry(PAGES - 1 - i);
  }
  h.clear_results();
  h.push_together({ plans[0], plans[1] });
  std::vector<const WorkerResult *> saved;
  ASSERT_TRUE(WAIT_UNTIL([&] {
    saved.clear();
    for (const WorkerResult *res : h.results)
      if (res->kind == RESULT_SAVE_DONE && res->doc_id == OWN)
        saved.push_back(res);
    return saved.size() == 2;
  }));
  for (const WorkerResult *res : saved)
    EXPECT_EQ(res->error, nullptr) << res->error;
  std::vector<ReadPage> pages = read_pages(path);
  ASSERT_EQ(pages.size(), (size_t)PAGES);
  EXPECT_EQ(pages[0].text, "Page 1");
  EXPECT_EQ(pages[PAGES - 1].text, "Page 40");
}

namespace {

// What a damage does to the copy's bytes, the file as read being the first
// `from` of them; every change keeps the length, so only what it aims at
// goes wrong.
typedef void (*Damage)(std::string &bytes, size_t from);
Damage copy_damage;
size_t original_size;

void damage_written_copy(SafeCopyStage stage, const SafeCopy *copy)
{
  if (stage != SAFE_COPY_WRITTEN)
    return;
  struct stat st;
  ASSERT_EQ(fstat(copy->fd, &st), 0);
  std::string bytes((size_t)st.st_size, '\0');
  ASSERT_EQ(pread(copy->fd, &bytes[0], bytes.size(), 0), (ssize_t)bytes.size());
  if (copy_damage)
    copy_damage(bytes, original_size);
  ASSERT_EQ(pwrite(copy->fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
}

// Replaces the first `what` after `from` by `with`, of the same length.
void replace_after(std::string &bytes, size_t from, const std::string &what, const std::string &with)
{
  ASSERT_EQ(what.size(), with.size());
  size_t at = bytes.find(what, from);
  ASSERT_NE(at, std::string::npos) << what;
  bytes.replace(at, what.size(), with);
}

// The update's trailer (or cross-reference stream) sends the reader back
// to another place than the last section of the file as read.
void wrong_prev(std::string &bytes, size_t from)
{
  size_t prev = bytes.find("/Prev ", from);
  ASSERT_NE(prev, std::string::npos);
  size_t digit = prev + strlen("/Prev ");
  bytes[digit] = bytes[digit] == '1' ? '2' : '1';
}

enum Kind { CLASSIC, ENCRYPTED, PACKED };

// The offset of the last cross-reference section.
size_t last_section(const std::string &bytes)
{
  size_t at = bytes.rfind("startxref");
  return at == std::string::npos ? 0 : (size_t)atoll(bytes.c_str() + at + strlen("startxref"));
}

}  // namespace

// Updates appended by a second stroke saved in place, damaged before they
// are read back: each is refused and the file is left as it was, while the
// same update undamaged is saved. The file as read lacks objects 84 to 99,
// and its pages are described, as a tab's are before anyone draws; it has a
// cross-reference table, or streams of cross-reference and of objects
// (packed), or is encrypted.
TEST_F(WriteChecks, DamagedUpdatesAreRefused)
{
  enum { PAGES = 40 };
  const char *damaged = "the written file is damaged; it was discarded and no file was changed";
  const struct {
    const char *name;
    Kind kind;
    Damage damage;
    const char *error;
  } cases[] = {
    { "undamaged", CLASSIC, NULL, NULL },
    { "undamaged, encrypted", ENCRYPTED, NULL, NULL },
    { "undamaged, packed", PACKED, NULL, NULL },
    { "an appended object refers to a missing object", CLASSIC,
      [](std::string &b, size_t from) { replace_after(b, from, "/Annots[101 0 R", "/Annots[099 0 R"); },
      "the written file refers to objects it does not hold; it was discarded and no file was changed" },
    { "an offset points elsewhere", CLASSIC,
      [](std::string &b, size_t) {
        // The first object the section places: one byte on.
        size_t entry = b.find(" 00000 n", last_section(b));
        ASSERT_NE(entry, std::string::npos);
        std::string ofs = b.substr(entry - 10, 10);
        char moved[32];
        snprintf(moved, sizeof moved, "%010lld", atoll(ofs.c_str()) + 1);
        b.replace(entry - 10, 10, moved);
      },
      damaged },
    { "the previous section is elsewhere", CLASSIC, wrong_prev, damaged },
    { "the previous section is elsewhere, packed", PACKED, wrong_prev, damaged },
    { "the encryption is lost", ENCRYPTED,
      [](std::string &b, size_t) {
        // A reference, or a dictionary written in place.
        size_t at = b.find("/Encrypt", last_section(b));
        ASSERT_NE(at, std::string::npos);
        size_t end = at + strlen("/Encrypt");
        while (b[end] == ' ')
          end++;
        if (b.compare(end, 2, "<<") == 0) {
          for (int depth = 0; end < b.size();) {
            if (b.compare(end, 2, "<<") == 0) {
              depth++;
              end += 2;
            } else if (b.compare(end, 2, ">>") == 0) {
              end += 2;
              if (--depth == 0)
                break;
            } else if (b[end] == '<') {   // a string in hexadecimal
              end = b.find('>', end) + 1;
            } else if (b[end] == '(') {   // a literal string
              for (end++; b[end] != ')'; end++)
                end += b[end] == '\\';
              end++;
            } else {
              end++;
            }
          }
        } else {
          end = b.find(" R", end) + 2;
        }
        b.replace(at, end - at, std::string(end - at, ' '));
      },
      "the written file is not encrypted as intended; it was discarded and no file was changed" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    if (c.kind == ENCRYPTED) {
      FixturePdf spec;
      spec.page_count = PAGES;
      spec.owner_password = "owner";
      path = fixture_write_pdf(dir, "update.pdf", spec);
    } else {
      path = fixture_write_bytes(dir, "update.pdf", classic_pdf(PAGES, false, "", { "<< /Filler true >>" }));
      if (c.kind == PACKED) {
        write_packed(path, dir + "/packed.pdf", NULL);
        ASSERT_EQ(rename((dir + "/packed.pdf").c_str(), path.c_str()), 0);
      }
    }
    WorkerHarness h;
    ASSERT_NE(h.open(OWN, path), nullptr);
    ASSERT_TRUE(described_whole(h));
    SaveEdits first;
    first.stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
    WorkerResult *saved = run_save(h, first.request(REQ_SAVE_ANNOTATIONS, OWN, path));
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->error, nullptr) << saved->error;
    std::string before = fixture_read_file(path);
    original_size = before.size();
    SaveEdits edits;
    edits.stroke(0, SHAPE_LINE, { 20, 10, 110, 100 });
    copy_damage = c.damage;
    safe_copy_set_stage_hook(damage_written_copy);
    WorkerResult *r = run_save(h, edits.request(REQ_SAVE_ANNOTATIONS, OWN, path));
    safe_copy_set_stage_hook(NULL);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, c.error);
    if (c.error) {
      EXPECT_TRUE(fixture_read_file(path) == before);
    } else {
      EXPECT_GT(fixture_read_file(path).size(), before.size());
      EXPECT_EQ(unresolved_references(path), std::vector<std::string>{});
    }
  }
}

// A copy packed into object streams, one of them damaged before it is read
// back: refused with the file left as it was, plain or encrypted, while
// the same copy undamaged is saved with its pages as planned.
TEST_F(WriteChecks, DamagedObjectStreamsAreRefused)
{
  enum { PAGES = 40 };
  const Damage flip = [](std::string &b, size_t) {
    // A byte of the first object stream's compressed data.
    size_t dict = b.find("/ObjStm");
    ASSERT_NE(dict, std::string::npos);
    size_t data = b.find("stream\n", dict);
    ASSERT_NE(data, std::string::npos);
    b[data + strlen("stream\n") + 8] ^= 0x5a;
  };
  const struct {
    const char *name;
    bool encrypted;
    Damage damage;
  } cases[] = {
    { "undamaged", false, NULL },
    { "undamaged, encrypted", true, NULL },
    { "damaged", false, flip },
    { "damaged, encrypted", true, flip },
  };
  std::vector<PlanEntry> reversed;
  for (int i = 0; i < PAGES; i++)
    reversed.push_back(entry(PAGES - 1 - i));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    if (c.encrypted) {
      FixturePdf spec;
      spec.page_count = PAGES;
      spec.owner_password = "owner";
      path = fixture_write_pdf(dir, "packed.pdf", spec);
    } else {
      path = fixture_write_bytes(dir, "packed.pdf", classic_pdf(PAGES, false));
    }
    std::string before = fixture_read_file(path);
    WorkerHarness h;
    ASSERT_NE(h.open(OWN, path), nullptr);
    copy_damage = c.damage;
    safe_copy_set_stage_hook(damage_written_copy);
    WorkerResult *r = plan_save(h, path, reversed);
    safe_copy_set_stage_hook(NULL);
    ASSERT_NE(r, nullptr);
    if (c.damage) {
      EXPECT_STREQ(r->error, "the written file is damaged; it was discarded and no file was changed");
      EXPECT_TRUE(fixture_read_file(path) == before);
      continue;
    }
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_NE(fixture_read_file(path).find("/ObjStm"), std::string::npos);
    std::vector<ReadPage> pages = read_pages(path);
    ASSERT_EQ(pages.size(), (size_t)PAGES);
    EXPECT_EQ(pages[0].rotate, 0);
    if (!c.encrypted) {
      EXPECT_EQ(pages[0].text, "Page 40");
      EXPECT_EQ(pages[PAGES - 1].text, "Page 1");
    }
  }
}
