// SET_PASSWORD through the worker's queue: protected and unprotected copies
// read back with a context of the test's own, and writing over files that
// are open.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <mupdf/pdf.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "annot/annot_model.h"
#include "fixtures.h"
#include "save_helpers.h"
#include "worker_harness.h"

namespace {

std::vector<std::string> entries(const std::string &dir)
{
  std::vector<std::string> names;
  GDir *d = g_dir_open(dir.c_str(), 0, NULL);
  while (const char *name = d ? g_dir_read_name(d) : NULL)
    names.push_back(name);
  if (d)
    g_dir_close(d);
  std::sort(names.begin(), names.end());
  return names;
}

struct Protection {
  bool opens = false;          // the file is a PDF the library opens
  bool needs_password = false;
  std::string method;          // the library's "encryption" metadata
  bool repaired = false;       // the library had to repair it to read its pages
};

// With `password` tried when the file asks for one: opens stays false when
// it is refused.
Protection read_protection(const std::string &path, const std::string &password)
{
  Protection p;
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  fz_document *doc = NULL;
  fz_var(doc);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path.c_str());
    p.needs_password = fz_needs_password(ctx, doc);
    if (!p.needs_password || fz_authenticate_password(ctx, doc, password.c_str())) {
      char method[64] = "";
      fz_lookup_metadata(ctx, doc, FZ_META_ENCRYPTION, method, sizeof method);
      p.method = method;
      p.opens = fz_count_pages(ctx, doc) > 0;
      p.repaired = pdf_was_repaired(ctx, pdf_specifics(ctx, doc));
    }
  }
  fz_always(ctx) fz_drop_document(ctx, doc);
  fz_catch(ctx) {
    p.opens = false;
    fz_ignore_error(ctx);
  }
  fz_drop_context(ctx);
  return p;
}

class PdfPassword : public testing::Test {
protected:
  void SetUp() override
  {
    dir = fixture_temp_dir();
    FixturePdf spec;
    spec.page_count = 2;
    spec.text = "Secret page";
    doc = fixture_write_pdf(dir, "doc.pdf", spec);
  }
  void TearDown() override
  {
    g_chmod(dir.c_str(), 0700);
    fixture_remove_dir(dir);
  }

  WorkerResult *set_password(WorkerHarness &h, int id, const char *password, const std::string &out)
  {
    h.clear_results();
    WorkerRequest *req = make_request(REQ_SET_PASSWORD, id);
    req->new_password = password ? g_strdup(password) : NULL;
    req->password_output = g_strdup(out.c_str());
    h.push(req);
    return h.wait_for(RESULT_PASSWORD_DONE, id);
  }

  WorkerResult *open_with(WorkerHarness &h, int id, const std::string &path, const char *password)
  {
    WorkerRequest *req = make_request(REQ_OPEN, id);
    req->path = g_strdup(path.c_str());
    req->password = g_strdup(password);
    h.push(req);
    return h.wait_for(RESULT_OPEN_DONE, id);
  }

  std::string dir, doc;
};

}  // namespace

TEST_F(PdfPassword, ProtectChangeAndRemoveWriteCopies)
{
  std::string original = fixture_read_file(doc);
  FixturePixels page = fixture_render_page(doc, 0);
  WorkerHarness h;
  ASSERT_NE(h.open(1, doc), nullptr);

  std::string locked = dir + "/locked.pdf";
  WorkerResult *r = set_password(h, 1, "s3cret pass", locked);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->password_removed, 0);
  EXPECT_STREQ(r->password_output, locked.c_str());
  Protection p = read_protection(locked, "s3cret pass");
  EXPECT_TRUE(p.needs_password);
  EXPECT_TRUE(p.opens);
  EXPECT_EQ(p.method, "Standard V5 R6 256-bit AES");
  EXPECT_FALSE(read_protection(locked, "wrong").opens);
  EXPECT_EQ(fixture_pixel_difference(fixture_render_page(locked, 0, "s3cret pass"), page), 0);
  // The document and its own file are untouched, and nothing is left beside.
  EXPECT_EQ(fixture_read_file(doc), original);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{ "doc.pdf", "locked.pdf" }));

  // Change: the protected copy opened with its password, written with another.
  WorkerResult *opened = open_with(h, 2, locked, "s3cret pass");
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(opened->needs_password, 0);
  std::string changed = dir + "/changed.pdf";
  r = set_password(h, 2, "n3w", changed);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_TRUE(read_protection(changed, "n3w").opens);
  EXPECT_FALSE(read_protection(changed, "s3cret pass").opens);

  // Remove: an empty password, or none, writes an unprotected copy.
  for (const char *none : { "", (const char *)NULL }) {
    std::string open_copy = dir + (none ? "/open-empty.pdf" : "/open-null.pdf");
    r = set_password(h, 2, none, open_copy);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(r->password_removed, 1);
    p = read_protection(open_copy, "");
    EXPECT_FALSE(p.needs_password);
    EXPECT_TRUE(p.opens);
    EXPECT_EQ(p.method, "None");
  }
}

TEST_F(PdfPassword, OnlyTheFirst127BytesOfAPasswordCount)
{
  std::string password(200, 'x');
  for (int i = 0; i < 200; i++)
    password[i] = (char)('a' + i % 26);
  WorkerHarness h;
  ASSERT_NE(h.open(1, doc), nullptr);
  std::string out = dir + "/long.pdf";
  WorkerResult *r = set_password(h, 1, password.c_str(), out);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_TRUE(read_protection(out, password.substr(0, 127)).opens);
  EXPECT_FALSE(read_protection(out, password.substr(0, 126)).opens);
}

// AES-256 passwords are prepared before use (SASLprep): a soft hyphen is
// dropped, a no-break space is a space, compatibility characters such as
// "ª" and "Ⅳ" read as "a" and "IV". A file whose producer stored the
// password unprepared opens with it as typed.
TEST_F(PdfPassword, UnicodePasswordsOpenAsTheStandardPreparesThem)
{
  struct Case {
    std::string stored, typed;
    bool opens;
  } cases[] = {
    { "SaSLprep", "S\u00aaSL\u00adprep", true },
    { "SaSLprep", "SaSLprep", true },
    { "SaSLprep", "SASLprep", false },
    { "pass word", "pass\u00a0word", true },
    { "IV", "\u2163", true },
    { "S\u00aaSL\u00adprep", "S\u00aaSL\u00adprep", true },
  };
  WorkerHarness h;
  int id = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    FixturePdf spec;
    spec.page_count = 2;
    spec.user_password = c.stored;
    std::string path = fixture_write_pdf(dir, "prep" + std::to_string(id) + ".pdf", spec);
    WorkerResult *r = open_with(h, id, path, c.typed.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(r->needs_password, c.opens ? 0 : 1);
    EXPECT_EQ(r->bad_password, c.opens ? 0 : 1);
    EXPECT_EQ(r->page_count, c.opens ? 2 : 0);

    // The organizer's page sources take the password the same way.
    WorkerRequest *req = make_request(REQ_OPEN_SOURCE, 100 + id);
    req->path = g_strdup(path.c_str());
    req->password = g_strdup(c.typed.c_str());
    h.push(req);
    r = h.wait_for(RESULT_PAGE_SOURCE_DONE, 100 + id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(r->needs_password, c.opens ? 0 : 1);
    id++;
  }
}

// The password is stored prepared, so that every reader, which prepares
// what its user types, opens the file; one that cannot be prepared is
// refused and nothing is written.
TEST_F(PdfPassword, ProtectionStoresThePreparedPassword)
{
  WorkerHarness h;
  ASSERT_NE(h.open(1, doc), nullptr);
  std::string locked = dir + "/locked.pdf";
  WorkerResult *r = set_password(h, 1, "S\u00aaSL\u00adprep", locked);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_TRUE(read_protection(locked, "SaSLprep").opens);
  EXPECT_FALSE(read_protection(locked, "S\u00aaSL\u00adprep").opens);
  WorkerResult *opened = open_with(h, 2, locked, "S\u00aaSL\u00adprep");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->needs_password, 0);
  EXPECT_EQ(opened->page_count, 2);

  // A control character, and a password of nothing but ignorable characters.
  for (const char *bad : { "pass\aword", "\u00ad\u200b" }) {
    SCOPED_TRACE(bad);
    std::string out = dir + "/refused.pdf";
    r = set_password(h, 1, bad, out);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, "the password holds characters that a PDF password cannot contain");
    EXPECT_FALSE(g_file_test(out.c_str(), G_FILE_TEST_EXISTS));
  }
}

TEST_F(PdfPassword, OverTheOpenFileItselfReplacesItWholeAndReadsItAgain)
{
  WorkerHarness h;
  ASSERT_NE(h.open(1, doc), nullptr);
  WorkerResult *r = set_password(h, 1, "pw", doc);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  // The reopen comes first and needs no password from the tab.
  WorkerResult *reopened = h.wait_for(RESULT_OPEN_DONE, 1);
  ASSERT_NE(reopened, nullptr);
  EXPECT_LT(std::find(h.results.begin(), h.results.end(), reopened) - h.results.begin(),
            std::find(h.results.begin(), h.results.end(), r) - h.results.begin());
  EXPECT_EQ(reopened->reopened, 1);
  EXPECT_EQ(reopened->needs_password, 0);
  EXPECT_EQ(reopened->encrypted, 1);
  EXPECT_EQ(reopened->page_count, 2);
  EXPECT_TRUE(read_protection(doc, "pw").opens);
  EXPECT_FALSE(read_protection(doc, "nope").opens);
  EXPECT_EQ(entries(dir), std::vector<std::string>{ "doc.pdf" });

  // And back: removing the password over the same file.
  r = set_password(h, 1, "", doc);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  reopened = h.wait_for(RESULT_OPEN_DONE, 1);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->encrypted, 0);
  EXPECT_FALSE(read_protection(doc, "").needs_password);
  EXPECT_EQ(entries(dir), std::vector<std::string>{ "doc.pdf" });
}

TEST_F(PdfPassword, AnotherOpenDocumentsFileIsRefused)
{
  FixturePdf spec;
  spec.text = "Other";
  std::string other = fixture_write_pdf(dir, "other.pdf", spec);
  std::string other_bytes = fixture_read_file(other);
  std::string link = dir + "/other-link.pdf";
  ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
  WorkerHarness h;
  ASSERT_NE(h.open(1, doc), nullptr);
  ASSERT_NE(h.open(2, other), nullptr);
  for (const std::string &out : { other, link }) {
    WorkerResult *r = set_password(h, 1, "pw", out);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->error, nullptr);
    EXPECT_NE(std::string(r->error).find("open in another tab"), std::string::npos) << r->error;
    EXPECT_EQ(fixture_read_file(other), other_bytes);
  }
}

TEST_F(PdfPassword, ReadOnlyFolderKeepsTheOriginal)
{
  std::string original = fixture_read_file(doc);
  ASSERT_EQ(g_chmod(doc.c_str(), 0644), 0);
  ASSERT_EQ(g_chmod(dir.c_str(), 0555), 0);
  // The file is the user's own: only the folder keeps them from writing.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(doc.c_str(), 65534, 65534), 0);
  }
  // The superuser writes anywhere: the worker thread is started with an
  // ordinary user's file-system identity, which new threads inherit.
  std::unique_ptr<WorkerHarness> h;
  std::thread starter([&] {
    if (geteuid() == 0) {
      setfsgid(65534);
      setfsuid(65534);
    }
    h.reset(new WorkerHarness());
  });
  starter.join();
  ASSERT_NE(h->open(1, doc), nullptr);

  struct Case {
    std::string out, message;
  } cases[] = {
    { doc, "unable to write a copy in the same folder as the original file: Permission denied" },
    { dir + "/new.pdf", "unable to write " + dir + "/new.pdf: Permission denied" },
  };
  for (const Case &c : cases) {
    h->clear_results();
    WorkerResult *r = set_password(*h, 1, "pw", c.out);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, c.message.c_str());
    EXPECT_EQ(fixture_read_file(doc), original);
    EXPECT_EQ(entries(dir), std::vector<std::string>{ "doc.pdf" });
    // Nothing changed, so the document was not read again.
    EXPECT_EQ(h->find(RESULT_OPEN_DONE, 1), nullptr);
  }
  h.reset();
}

TEST_F(PdfPassword, DocumentsThatCannotBeProtected)
{
  WorkerHarness h;
  std::string epub = fixture_write_epub(dir, "book.epub", 1);
  ASSERT_NE(h.open(2, epub), nullptr);
  struct Case {
    int id;
    std::string out, message;
  } cases[] = {
    { 7, dir + "/a.pdf", "document no longer open" },
    { 2, dir + "/b.pdf", "this format does not support password protection" },
  };
  for (const Case &c : cases) {
    WorkerResult *r = set_password(h, c.id, "pw", c.out);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, c.message.c_str());
    EXPECT_FALSE(g_file_test(c.out.c_str(), G_FILE_TEST_EXISTS));
  }
}

// A copy written from an open document leaves that document as it was read:
// a stroke then saved in place writes the file's own encryption, and the
// file opens as before, unrepaired, with the stroke on its first page and
// the second page as it was.
TEST_F(PdfPassword, ACopyLeavesTheDocumentAsReadForTheNextSave)
{
  FixturePdf spec;
  spec.page_count = 2;
  spec.text = "Secret page";
  spec.user_password = "orig";
  spec.owner_password = "orig-owner";
  spec.encrypt_method = PDF_ENCRYPT_RC4_128;
  std::string locked = fixture_write_pdf(dir, "locked.pdf", spec);
  enum Kind { PROTECT, UNPROTECT, OPTIMIZE, EXPORT };
  const struct {
    Kind kind;
    std::string file;
    const char *password;
  } cases[] = {
    { PROTECT, doc, "" },
    { UNPROTECT, locked, "orig" },
    { OPTIMIZE, locked, "orig" },
    { EXPORT, doc, "" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " of " << c.file);
    std::string in = fixture_write_bytes(dir, "in.pdf", fixture_read_file(c.file));
    std::string copy = dir + "/copy.pdf";
    Protection before = read_protection(in, c.password);
    ASSERT_TRUE(before.opens);
    FixturePixels first = fixture_render_page(in, 0, c.password), second = fixture_render_page(in, 1, c.password);
    WorkerHarness h;
    ASSERT_NE(open_with(h, 1, in, c.password), nullptr);

    WorkerResult *r = NULL;
    h.clear_results();
    if (c.kind == PROTECT || c.kind == UNPROTECT) {
      r = set_password(h, 1, c.kind == PROTECT ? "copy-pw" : "", copy);
    } else if (c.kind == OPTIMIZE) {
      WorkerRequest *req = make_request(REQ_OPTIMIZE, 1);
      req->path = g_strdup(in.c_str());
      std::fill(req->optimize_options, req->optimize_options + OPTIMIZE_OPTION_COUNT, 1);
      req->optimize_output = g_strdup(copy.c_str());
      h.push(req);
      r = h.wait_for(RESULT_OPTIMIZE_DONE, 1);
    } else {
      WorkerRequest *req = make_request(REQ_EXPORT_PAGES_PDF, 1);
      req->path = g_strdup(copy.c_str());
      req->plan_count = 1;
      req->plan = g_new0(PlanEntry, 1);
      req->plan[0].source_doc_id = 1;
      req->plan[0].page_index = 1;
      h.push(req);
      r = h.wait_for(RESULT_PAGES_EXPORTED, 1);
    }
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    const char *copy_password = c.kind == PROTECT ? "copy-pw" : c.kind == OPTIMIZE ? c.password : "";
    EXPECT_TRUE(read_protection(copy, copy_password).opens);

    SaveEdits e;
    e.stroke(0, SHAPE_FREEHAND, { 100, 600, 300, 650, 400, 600 }, 4);
    r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, in));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(r->file_written, 1);
    Protection after = read_protection(in, c.password);
    EXPECT_TRUE(after.opens);
    EXPECT_FALSE(after.repaired);
    EXPECT_EQ(after.needs_password, before.needs_password);
    EXPECT_EQ(after.method, before.method);
    EXPECT_GT(fixture_pixel_difference(fixture_render_page(in, 0, c.password), first), 0);
    EXPECT_EQ(fixture_pixel_difference(fixture_render_page(in, 1, c.password), second), 0);
    h.stop();
    g_unlink(copy.c_str());
  }
}
