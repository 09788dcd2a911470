// Replacing a document's file through a complete copy beside it: the
// permissions of what is written, copies left by a killed save, and quitting
// while a copy is written.
//
// The replacement runs inside the handlers that save. Here it is called on
// the test thread while the worker waits for its next request, on the
// worker's own documents and context, so its reopen goes through the worker's
// table and its results reach the harness as they would reach the UI.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <limits.h>
#include <mupdf/pdf.h>
#include <signal.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "save_helpers.h"
#include "worker/open_document.h"
#include "worker/optimize/optimize.h"
#include "worker/safe_replace.h"
#include "worker/worker_internal.h"
#include "worker_harness.h"

namespace {

const char COPY_MESSAGE[] = "unable to write a copy in the same folder as the original file: Permission denied";
const char REPLACE_MESSAGE[] = "unable to replace the original file (folder permissions?)";

mode_t mode_of(const std::string &path)
{
  struct stat st;
  return g_stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct PdfFacts {
  int pages = -1;   // -1: does not open
  bool repaired = false;
};

// Read back with a context of the test's own.
PdfFacts read_pdf(const std::string &path)
{
  PdfFacts facts;
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *pdf = NULL;
  fz_var(pdf);
  fz_try(ctx) {
    pdf = pdf_open_document(ctx, path.c_str());
    facts.pages = pdf_count_pages(ctx, pdf);
    facts.repaired = pdf_was_repaired(ctx, pdf);
  }
  fz_always(ctx) pdf_drop_document(ctx, pdf);
  fz_catch(ctx) {
    facts.pages = -1;
    fz_ignore_error(ctx);
  }
  fz_drop_context(ctx);
  return facts;
}

// Appends `count` pages, each holding a long run of drawing operators so that
// writing them takes a while.
bool add_pages(fz_context *ctx, pdf_document *pdf, int count)
{
  fz_buffer *content = NULL;
  pdf_obj *page = NULL;
  fz_var(content);
  fz_var(page);
  bool ok = true;
  fz_try(ctx) {
    content = fz_new_buffer(ctx, 16384);
    for (int i = 0; i < 400; i++)
      fz_append_printf(ctx, content, "0 0 1 rg %d %d 20 20 re f\n", i % 500, i % 700);
    for (int i = 0; i < count; i++) {
      page = pdf_add_page(ctx, pdf, fz_make_rect(0, 0, 612, 792), 0, NULL, content);
      pdf_insert_page(ctx, pdf, -1, page);
      pdf_drop_obj(ctx, page);
      page = NULL;
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, page);
    fz_drop_buffer(ctx, content);
  }
  fz_catch(ctx) {
    ok = false;
    fz_ignore_error(ctx);
  }
  return ok;
}

// What a rewrite of a grown document is read back against: its pages are
// not those of the file as read.
WriteExpect grown_expect()
{
  WriteExpect expect = write_expect_as_read(1);
  expect.pages_edited = 1;
  return expect;
}

// The document written whole into a copy, which replaces its file; the
// document is read again from the file whenever the copy was written.
void rewrite_document(const char *path, pdf_document *pdf, WorkerResult *result)
{
  const WriteExpect grown = grown_expect();
  SafeCopy *copy = safe_copy_write_whole(path, pdf, &grown, result);
  if (copy)
    safe_replace_file(1, copy, worker_find_document(1), result);
}

class SafeReplace : public ::testing::Test {
protected:
  void SetUp() override
  {
    dir = fixture_temp_dir();
    FixturePdf spec;
    spec.page_count = 2;
    original_spec = spec;
  }
  void TearDown() override
  {
    safe_copy_set_stage_hook(NULL);
    g_chmod(dir.c_str(), 0700);
    fixture_remove_dir(dir);
  }

  // Opens `path` as document `id` and adds pages to it in memory.
  pdf_document *open_and_grow(WorkerHarness &h, int id, const std::string &path, int pages)
  {
    WorkerResult *r = h.open(id, path);
    if (!r || r->error)
      return NULL;
    h.clear_results();
    pdf_document *pdf = pdf_specifics(worker_context(), worker_find_document(id));
    return pdf && add_pages(worker_context(), pdf, pages) ? pdf : NULL;
  }

  std::string dir;
  FixturePdf original_spec;
};

TEST_F(SafeReplace, RewriteKeepsPermissionsAndLeavesNothingBeside)
{
  // Through a link, the file it points to is replaced and the link stays.
  for (bool through_link : { false, true }) {
    SCOPED_TRACE(through_link ? "through a link" : "direct");
    std::string folder = dir + (through_link ? "/real-linked" : "/real");
    ASSERT_EQ(g_mkdir(folder.c_str(), 0700), 0);
    std::string real = fixture_write_pdf(folder, "doc.pdf", original_spec);
    ASSERT_EQ(g_chmod(real.c_str(), 0640), 0);
    std::string path = real;
    if (through_link) {
      path = dir + "/link.pdf";
      ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
    }

    WorkerHarness h;
    pdf_document *pdf = open_and_grow(h, 1, path, 3);
    ASSERT_NE(pdf, nullptr);
    WorkerResult *result = worker_result_new(RESULT_SAVE_DONE, 1);
    rewrite_document(path.c_str(), pdf, result);
    EXPECT_EQ(result->error, nullptr) << result->error;
    EXPECT_EQ(result->offer_save_as, 0);
    worker_result_free(result);

    WorkerResult *reopened = h.wait_for(RESULT_OPEN_DONE, 1);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->reopened, 1);
    EXPECT_EQ(reopened->error, nullptr);
    EXPECT_EQ(reopened->page_count, 5);

    PdfFacts facts = read_pdf(real);
    EXPECT_EQ(facts.pages, 5);
    EXPECT_FALSE(facts.repaired);
    EXPECT_EQ(mode_of(real), 0640u);
    EXPECT_EQ(fixture_dir_names(folder), std::vector<std::string>{ "doc.pdf" });
    if (through_link) {
      EXPECT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK));
    }
  }
}

TEST_F(SafeReplace, IncrementalUpdateKeepsEveryEarlierByte)
{
  std::string path = fixture_write_pdf(dir, "doc.pdf", original_spec);
  std::string before = fixture_read_file(path);
  WorkerHarness h;
  pdf_document *pdf = open_and_grow(h, 1, path, 1);
  ASSERT_NE(pdf, nullptr);
  WorkerResult *result = worker_result_new(RESULT_SAVE_DONE, 1);
  // The file's bytes, then the document's changes after them.
  pdf_write_options opts = pdf_default_write_options;
  opts.do_incremental = 1;
  WriteExpect update = grown_expect();
  update.appended_from = pdf->file_size;
  SafeCopy *copy = safe_copy_write_document(worker_context(), path.c_str(), pdf, &opts, COPY_PDF, &update, FALSE,
                                            NULL, result);
  ASSERT_NE(copy, nullptr) << result->error;
  safe_replace_file(1, copy, worker_find_document(1), result);
  EXPECT_EQ(result->error, nullptr) << result->error;
  worker_result_free(result);

  std::string after = fixture_read_file(path);
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  // Only the update follows, not a second copy of the document.
  EXPECT_EQ(after.find("%PDF-", before.size()), std::string::npos);
  PdfFacts facts = read_pdf(path);
  EXPECT_EQ(facts.pages, 3);
  EXPECT_FALSE(facts.repaired);
  WorkerResult *reopened = h.wait_for(RESULT_OPEN_DONE, 1);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->page_count, 3);
  EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });
}

TEST_F(SafeReplace, LeftoversAndLinksAtOldNamesAreLeftAlone)
{
  std::string path = fixture_write_pdf(dir, "doc.pdf", original_spec);
  std::string victim = fixture_write_bytes(dir, "victim.txt", "keep me");
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tessaloom-tmp").c_str()), 0);
  // A link named as a copy is no copy: neither followed nor removed.
  ASSERT_EQ(symlink(victim.c_str(), (path + ".Ab12Cd.tessaloom-tmp").c_str()), 0);
  fixture_write_bytes(dir, "doc.pdf.tessaloom-bak", "stale backup");
  std::vector<std::string> planted = fixture_dir_names(dir);

  WorkerHarness h;
  pdf_document *pdf = open_and_grow(h, 1, path, 1);
  ASSERT_NE(pdf, nullptr);
  WorkerResult *result = worker_result_new(RESULT_SAVE_DONE, 1);
  rewrite_document(path.c_str(), pdf, result);
  EXPECT_EQ(result->error, nullptr) << result->error;
  worker_result_free(result);

  EXPECT_EQ(read_pdf(path).pages, 3);
  EXPECT_EQ(fixture_dir_names(dir), planted);
  EXPECT_EQ(fixture_read_file(victim), "keep me");
  EXPECT_EQ(fixture_read_file(dir + "/doc.pdf.tessaloom-bak"), "stale backup");
}

// What stands at the copy's name when it is renamed is what would replace the
// file, so it is checked there: a link is never followed and a missing copy
// restores nothing because nothing was moved.
std::string victim_path;

void swap_copy_for_link(SafeCopyStage stage, const SafeCopy *copy)
{
  if (stage != SAFE_COPY_CREATED)
    return;
  g_unlink(copy->tmp_path);
  if (!victim_path.empty()) {
    ASSERT_EQ(symlink(victim_path.c_str(), copy->tmp_path), 0);
  }
}

TEST_F(SafeReplace, CopyTamperedWithAtItsNameIsNotUsed)
{
  std::string path = fixture_write_pdf(dir, "doc.pdf", original_spec);
  std::string before = fixture_read_file(path);
  std::string victim = fixture_write_bytes(dir, "victim.txt", "keep me");
  for (bool link : { true, false }) {
    SCOPED_TRACE(link ? "a link planted at the copy's name" : "the copy removed");
    victim_path = link ? victim : "";
    safe_copy_set_stage_hook(swap_copy_for_link);

    WorkerHarness h;
    pdf_document *pdf = open_and_grow(h, 1, path, 1);
    ASSERT_NE(pdf, nullptr);
    WorkerResult *result = worker_result_new(RESULT_SAVE_DONE, 1);
    rewrite_document(path.c_str(), pdf, result);
    EXPECT_STREQ(result->error, REPLACE_MESSAGE);
    EXPECT_EQ(result->offer_save_as, 1);
    worker_result_free(result);

    EXPECT_EQ(fixture_read_file(path), before);
    EXPECT_EQ(fixture_read_file(victim), "keep me");
    EXPECT_EQ(fixture_dir_names(dir), (std::vector<std::string>{ "doc.pdf", "victim.txt" }));
    // The document is read from the file again, dropping what was only in memory.
    WorkerResult *reopened = h.wait_for(RESULT_OPEN_DONE, 1);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->reopened, 1);
    EXPECT_EQ(reopened->page_count, 2);
  }
}

TEST_F(SafeReplace, ReadOnlyFolderGivesTheCopyMessage)
{
  std::string path = fixture_write_pdf(dir, "doc.pdf", original_spec);
  std::string before = fixture_read_file(path);
  WorkerHarness h;
  pdf_document *pdf = open_and_grow(h, 1, path, 1);
  ASSERT_NE(pdf, nullptr);
  fz_document *doc = worker_find_document(1);
  ASSERT_EQ(g_chmod(dir.c_str(), 0555), 0);
  // The file is the user's own: only the folder keeps them from writing.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }

  WorkerResult *result = worker_result_new(RESULT_SAVE_DONE, 1);
  // The superuser writes anywhere: the save runs under an ordinary user's
  // file-system identity, which belongs to the calling thread only.
  std::thread saver([&] {
    if (geteuid() == 0) {
      setfsgid(65534);
      setfsuid(65534);
    }
    rewrite_document(path.c_str(), pdf, result);
  });
  saver.join();
  EXPECT_STREQ(result->error, COPY_MESSAGE);
  EXPECT_EQ(result->offer_save_as, 1);
  worker_result_free(result);

  EXPECT_EQ(fixture_read_file(path), before);
  EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });
  // Nothing was moved, so the document stays open as it was.
  EXPECT_EQ(worker_find_document(1), doc);
  h.wait_until([] { return false; }, 100);
  EXPECT_EQ(h.wait_for(RESULT_OPEN_DONE, 1, 0), nullptr);
}

// An ordinary user never replaces a file they may not write, nor one whose
// owner, group and mode the new file cannot keep: the rename would allow
// both, since only the folder's permissions govern it. The superuser keeps
// another user's file theirs. Saved as Ctrl+S saves, through the queue.
TEST_F(SafeReplace, AFileIsReplacedOnlyByOneWithItsOwnerGroupAndMode)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs the superuser, to give files to other users and write as one";
  const uid_t NOBODY = 65534;
  const char NOT_WRITABLE[] = "doc.pdf is left as it is: you do not have permission to write it";
  const char OWNER_NOT_KEPT[] =
      "doc.pdf is left as it is: the new file cannot keep its owner, group and permissions (Operation not permitted)";
  const struct {
    const char *what;
    bool as_user;    // saved by the ordinary user, else by the superuser
    uid_t uid;
    gid_t gid;
    mode_t mode;
    const char *refusal;   // NULL: replaced
  } cases[] = {
    { "their own file, read-only", true, NOBODY, NOBODY, 0444, NOT_WRITABLE },
    { "another user's file they may read", true, 0, 0, 0644, NOT_WRITABLE },
    { "another user's file they may write", true, 0, 0, 0666, OWNER_NOT_KEPT },
    { "their own file in a group they are not in", true, NOBODY, 1000, 0640, OWNER_NOT_KEPT },
    { "their own file", true, NOBODY, NOBODY, 0604, NULL },
    { "another user's file, by the superuser", false, 1000, 1000, 0640, NULL },
  };
  ASSERT_EQ(g_chmod(dir.c_str(), 0777), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = fixture_write_pdf(dir, "doc.pdf", original_spec);
    ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(g_chmod(path.c_str(), c.mode), 0);
    std::string before = fixture_read_file(path);
    WorkerHarness h(c.as_user);
    ASSERT_NE(h.open(1, path), nullptr);
    SaveEdits e;
    e.stroke(0, 0, { 10, 10, 100, 100 });
    WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
    ASSERT_NE(r, nullptr);
    if (c.refusal) {
      EXPECT_STREQ(r->error, c.refusal);
      EXPECT_EQ(r->offer_save_as, 1);
      EXPECT_EQ(fixture_read_file(path), before);
    } else {
      EXPECT_EQ(r->error, nullptr) << r->error;
      std::string after = fixture_read_file(path);
      EXPECT_GT(after.size(), before.size());
      EXPECT_EQ(after.compare(0, before.size(), before), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });
  }
}

// A process that saves is killed, or stops dead, at points of the save; the
// file at the path is then the old one byte for byte or the complete new one.
enum { ADDED_PAGES = 150 };

// The saving process, with a worker of its own: never returns.
[[noreturn]] void save_and_exit(const std::string &path, bool incremental, int ready_fd)
{
  int status = 2;
  {
    WorkerHarness h;
    WorkerResult *opened = h.open(1, path);
    fz_context *ctx = worker_context();
    pdf_document *pdf = opened && !opened->error ? pdf_specifics(ctx, worker_find_document(1)) : NULL;
    if (pdf && add_pages(ctx, pdf, ADDED_PAGES) && write(ready_fd, "w", 1) == 1) {
      WorkerResult *result = worker_result_new(RESULT_SAVE_DONE, 1);
      const WriteExpect grown = grown_expect();
      if (incremental) {
        status = safe_write_update(ctx, path.c_str(), pdf, &grown, result) == UPDATE_WRITTEN ? 0 : 3;
      } else {
        SafeCopy *copy = safe_copy_write_whole(path.c_str(), pdf, &grown, result);
        status = copy && safe_copy_commit(copy, result) ? 0 : 3;
      }
    }
  }
  _exit(status);
}

TEST_F(SafeReplace, KilledSaveLeavesOldOrCompleteNewFile)
{
  std::string path = fixture_write_pdf(dir, "doc.pdf", original_spec);
  std::string old_bytes = fixture_read_file(path);
  const int expected_pages = original_spec.page_count + ADDED_PAGES;
  for (bool incremental : { false, true }) {
    SCOPED_TRACE(incremental ? "incremental" : "full");
    check_killed_saves(
        path, old_bytes, { 0, 300, 1000, 2000, 4000, 8000, 15000, 30000, 60000, 100000 },
        [&](int ready_fd) { save_and_exit(path, incremental, ready_fd); },
        [&](const std::string &now) {
          PdfFacts facts = read_pdf(path);
          EXPECT_EQ(facts.pages, expected_pages);
          EXPECT_FALSE(facts.repaired);
          if (incremental) {
            EXPECT_EQ(now.compare(0, old_bytes.size(), old_bytes), 0);
          }
        });
  }
}

/* ---- the permissions of what is written ---- */

PlanEntry first_page_of(int doc_id)
{
  PlanEntry e = {};
  e.source_doc_id = doc_id;
  return e;
}

// Each way the worker writes a file the user chose; returns the file written
// for `target`, "" when it failed.
struct Writer {
  const char *what;
  std::string (*write)(WorkerHarness &h, const std::string &target);
};

std::string expect_no_error(WorkerResult *r, const std::string &written)
{
  EXPECT_NE(r, nullptr);
  if (!r)
    return "";
  EXPECT_EQ(r->error, nullptr) << r->error;
  return r->error ? "" : written;
}

const Writer writers[] = {
  { "Save As", [](WorkerHarness &h, const std::string &target) {
     WorkerRequest *req = make_request(REQ_SAVE_ANNOTATIONS, 1);
     req->path = g_strdup(target.c_str());
     req->save_as = 1;
     return expect_no_error(run_save(h, req), target);
   } },
  { "pages as a PDF", [](WorkerHarness &h, const std::string &target) {
     WorkerRequest *req = make_request(REQ_EXPORT_PAGES_PDF, 1);
     req->path = g_strdup(target.c_str());
     req->plan_count = 1;
     req->plan = g_new0(PlanEntry, 1);
     req->plan[0] = first_page_of(1);
     h.push(req);
     return expect_no_error(h.wait_for(RESULT_PAGES_EXPORTED, 1), target);
   } },
  { "pages as images", [](WorkerHarness &h, const std::string &target) {
     g_autofree char *folder = g_path_get_dirname(target.c_str());
     g_autofree char *base = g_path_get_basename(target.c_str());
     WorkerRequest *req = make_request(REQ_EXPORT_PAGES_IMAGES, 1);
     req->path = g_strdup(folder);
     req->export_base_name = g_strdup(base);
     req->export_dpi = 36;
     req->plan_count = 1;
     req->plan = g_new0(PlanEntry, 1);
     req->plan[0] = first_page_of(1);
     h.push(req);
     return expect_no_error(h.wait_for(RESULT_PAGES_EXPORTED, 1), target + "-001.png");
   } },
  { "an optimised copy", [](WorkerHarness &h, const std::string &target) {
     WorkerRequest *req = make_request(REQ_OPTIMIZE, 1);
     req->path = g_strdup(worker_document_file(1));
     // Enough to make it smaller: a copy that is not is not written.
     req->optimize_options[OPTIMIZE_GARBAGE] = 1;
     req->optimize_options[OPTIMIZE_COMPRESS] = 1;
     req->optimize_options[OPTIMIZE_OBJECT_STREAMS] = 1;
     req->optimize_output = g_strdup(target.c_str());
     h.push(req);
     return expect_no_error(h.wait_for(RESULT_OPTIMIZE_DONE, 1), target);
   } },
  { "a protected copy", [](WorkerHarness &h, const std::string &target) {
     WorkerRequest *req = make_request(REQ_SET_PASSWORD, 1);
     req->new_password = g_strdup("secret");
     req->password_output = g_strdup(target.c_str());
     h.push(req);
     return expect_no_error(h.wait_for(RESULT_PASSWORD_DONE, 1), target);
   } },
  { "an unprotected copy", [](WorkerHarness &h, const std::string &target) {
     WorkerRequest *req = make_request(REQ_SET_PASSWORD, 1);
     req->password_output = g_strdup(target.c_str());
     h.push(req);
     return expect_no_error(h.wait_for(RESULT_PASSWORD_DONE, 1), target);
   } },
};

TEST_F(SafeReplace, NewFilesGetAPlainCreationsModeAndReplacedFilesKeepTheirs)
{
  mode_t saved_umask = umask(027);
  std::string path = fixture_write_pdf(dir, "doc.pdf", original_spec);
  ASSERT_EQ(g_chmod(path.c_str(), 0600), 0);
  for (const Writer &w : writers) {
    for (bool existing : { false, true }) {
      SCOPED_TRACE(std::string(w.what) + (existing ? " over an existing file" : " to a new file"));
      std::string target = dir + "/" + w.what + (existing ? " old" : " new");
      // The images are named from the target; the file that exists is the first.
      std::string first = std::string(w.what) == "pages as images" ? target + "-001.png" : target;
      if (existing) {
        g_autofree char *name = g_path_get_basename(first.c_str());
        fixture_write_bytes(dir, name, "an older file");
        ASSERT_EQ(g_chmod(first.c_str(), 0604), 0);
      }
      WorkerHarness h;
      ASSERT_NE(h.open(1, path), nullptr);
      h.clear_results();
      std::string written = w.write(h, target);
      ASSERT_EQ(written, first);
      EXPECT_NE(fixture_read_file(written), "an older file");
      EXPECT_EQ(mode_of(written), existing ? 0604u : 0640u);
    }
  }

  // The document's own file, deleted while open, is made again by a save.
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  ASSERT_EQ(g_unlink(path.c_str()), 0);
  SaveEdits e;
  e.stroke(0, 0, { 10, 10, 100, 100 });
  WorkerResult *r = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(read_pdf(path).pages, 2);
  EXPECT_EQ(mode_of(path), 0640u);
  umask(saved_umask);
}

/* ---- copies that a killed save left ---- */

TEST_F(SafeReplace, CopiesNoProcessHoldsAreRemovedWhenTheFileIsOpenedOrSaved)
{
  std::string path = fixture_write_pdf(dir, "doc.pdf", original_spec);
  std::string other = fixture_write_pdf(dir, "other.pdf", original_spec);
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  std::string killed, writing, others;
  pid_t k = copy_in_child(path, hold, &killed);
  pid_t w = copy_in_child(path, hold, &writing);
  pid_t o = copy_in_child(other, hold, &others);
  close(hold[0]);
  ASSERT_GT(k, 0);
  ASSERT_GT(w, 0);
  ASSERT_GT(o, 0);
  for (pid_t pid : { k, o }) {
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
  }
  ASSERT_FALSE(killed.empty());
  ASSERT_FALSE(writing.empty());
  ASSERT_FALSE(others.empty());
  std::vector<std::string> all = { "doc.pdf", killed, writing, "other.pdf", others };
  std::sort(all.begin(), all.end());
  ASSERT_EQ(fixture_dir_names(dir), all);

  // Opening: the copy of the killed save goes; the one still being written
  // and another file's copy stay.
  WorkerHarness h;
  pdf_document *pdf = open_and_grow(h, 1, path, 1);
  ASSERT_NE(pdf, nullptr);
  std::vector<std::string> left = { "doc.pdf", writing, "other.pdf", others };
  std::sort(left.begin(), left.end());
  EXPECT_EQ(fixture_dir_names(dir), left);

  // Its writer ends without finishing it: the next save removes it.
  close(hold[1]);
  waitpid(w, NULL, 0);
  WorkerResult *result = worker_result_new(RESULT_SAVE_DONE, 1);
  rewrite_document(path.c_str(), pdf, result);
  EXPECT_EQ(result->error, nullptr) << result->error;
  worker_result_free(result);
  EXPECT_EQ(fixture_dir_names(dir), (std::vector<std::string>{ "doc.pdf", "other.pdf", others }));
  EXPECT_EQ(read_pdf(path).pages, 3);
}

TEST_F(SafeReplace, SaveAsRemovesFromItsFolderTheCopiesNoProcessHolds)
{
  std::string path = fixture_write_pdf(dir, "doc.pdf", original_spec);
  std::string out = dir + "/out";
  ASSERT_EQ(g_mkdir(out.c_str(), 0700), 0);
  // A Save As killed while it wrote, to a name never used again, and one
  // still being written by another process.
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  std::string killed, writing;
  pid_t k = copy_in_child(out + "/never.pdf", hold, &killed);
  pid_t w = copy_in_child(out + "/elsewhere.pdf", hold, &writing);
  close(hold[0]);
  ASSERT_GT(k, 0);
  ASSERT_GT(w, 0);
  kill(k, SIGKILL);
  waitpid(k, NULL, 0);
  ASSERT_FALSE(killed.empty());
  ASSERT_FALSE(writing.empty());

  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  WorkerRequest *req = make_request(REQ_SAVE_ANNOTATIONS, 1);
  req->path = g_strdup((out + "/copy.pdf").c_str());
  req->save_as = 1;
  WorkerResult *r = run_save(h, req);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  std::vector<std::string> left = { "copy.pdf", writing };
  std::sort(left.begin(), left.end());
  EXPECT_EQ(fixture_dir_names(out), left);
  EXPECT_EQ(read_pdf(out + "/copy.pdf").pages, 2);
  close(hold[1]);
  waitpid(w, NULL, 0);
}

/* ---- the library's output over the copy ---- */

// An allocator that refuses the output's buffer, and that opens a file at
// the first release after refusing: it gets the lowest descriptor free.
struct RefusingAllocator {
  bool armed = false, refused = false;
  int opened = -1;
} refusing;

void *refusing_malloc(void *, size_t size)
{
  if (refusing.armed && size == 64 * 1024) {
    refusing.refused = true;
    return NULL;
  }
  return malloc(size);
}

void *refusing_realloc(void *, void *old, size_t size)
{
  return realloc(old, size);
}

void refusing_free(void *, void *ptr)
{
  free(ptr);
  if (refusing.refused && refusing.opened < 0)
    refusing.opened = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void write_nothing(fz_context *, fz_output *, void *) {}

TEST_F(SafeReplace, AnOutputThatCannotBeMadeClosesItsDescriptorOnlyOnce)
{
  std::string path = fixture_write_pdf(dir, "doc.pdf", original_spec);
  const fz_alloc_context allocator = { NULL, refusing_malloc, refusing_realloc, refusing_free };
  fz_context *ctx = fz_new_context(&allocator, NULL, FZ_STORE_DEFAULT);
  ASSERT_NE(ctx, nullptr);
  // The descriptor the output takes, and gives back when it fails: the one
  // after the copy's own.
  int copy_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(next);
  close(copy_fd);

  refusing = RefusingAllocator();
  refusing.armed = true;
  WorkerResult *result = worker_result_new(RESULT_SAVE_DONE, 1);
  CopyWrite how = { COPY_NOT_PDF, NULL, -1, write_nothing, NULL, NULL, TRUE };
  EXPECT_EQ(safe_copy_write(ctx, path.c_str(), &how, result), nullptr);
  refusing.armed = false;
  EXPECT_TRUE(refusing.refused);
  EXPECT_NE(result->error, nullptr);
  worker_result_free(result);
  // The file opened at that number after the library closed it stays open.
  EXPECT_EQ(refusing.opened, next);
  EXPECT_NE(fcntl(refusing.opened, F_GETFD), -1) << "closed a second time";
  close(refusing.opened);
  fz_drop_context(ctx);
  EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });
}

/* ---- quitting while a copy is written ---- */

bool wait_for_at_most(int ms, const std::function<bool()> &done)
{
  gint64 end = g_get_monotonic_time() + (gint64)ms * 1000;
  while (!done() && g_get_monotonic_time() < end)
    g_usleep(2000);
  return done();
}

bool wait_for(const std::function<bool()> &done)
{
  return wait_for_at_most(30000, done);
}

TEST_F(SafeReplace, QuittingDropsACopyBeingWrittenButWaitsForItsRename)
{
  for (SafeCopyStage stage : { SAFE_COPY_CREATED, SAFE_COPY_FLUSHED }) {
    bool renaming = stage == SAFE_COPY_FLUSHED;
    SCOPED_TRACE(renaming ? "held in the rename" : "held while written");
    std::string path = fixture_write_pdf(dir, "doc.pdf", original_spec);
    std::string before = fixture_read_file(path);
    copy_gate_arm(stage);
    WorkerHarness h;
    ASSERT_NE(h.open(1, path), nullptr);
    // Protecting the document's own file: a copy that takes its place.
    WorkerRequest *req = make_request(REQ_SET_PASSWORD, 1);
    req->new_password = g_strdup("secret");
    req->password_output = g_strdup(path.c_str());
    h.push(req);
    ASSERT_TRUE(wait_for(copy_gate_reached));

    if (!renaming) {
      // Quitting does not wait for the copy; once let go, the work stops at
      // its next write and removes the copy.
      EXPECT_FALSE(h.stop_as_on_quit(100));
      EXPECT_FALSE(copy_gate_gave_up());
      copy_gate_open();
      ASSERT_TRUE(wait_for([] { return !worker_is_running(); }));
      EXPECT_EQ(fixture_read_file(path), before);
    } else {
      // Quitting waits for the rename, however long it takes, and for
      // nothing after it.
      std::atomic<bool> stopped(false);
      std::string when_stopped;
      std::thread quitting([&] {
        h.stop_as_on_quit(0);
        when_stopped = fixture_read_file(path);
        stopped = true;
      });
      wait_for_at_most(2000, [&] { return stopped.load(); });
      copy_gate_open();
      quitting.join();
      EXPECT_NE(when_stopped.find("/Encrypt"), std::string::npos);
      ASSERT_TRUE(wait_for([] { return !worker_is_running(); }));
    }
    EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });
  }
}

}  // namespace
