// Writing a document's file after another program changed it: every kind of
// save that writes in place finds that the file is no longer the one the
// document was read from, writes nothing and says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sys/fsuid.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "save_helpers.h"
#include "worker/file_stamp.h"
#include "worker/optimize/optimize.h"
#include "worker_harness.h"

namespace {

const char CHANGED[] = "doc.pdf was changed by another program since it was opened";

// What another program does to the file.
enum Change {
  REWRITTEN_SAME_SIZE,   // written over in place, its size and time kept
  REPLACED_BY_RENAME,    // a new file renamed over it
  TRUNCATED,             // cut short in place
};

const char *change_name(Change c)
{
  return c == REWRITTEN_SAME_SIZE ? "rewritten in place" : c == REPLACED_BY_RENAME ? "replaced" : "truncated";
}

FixturePdf spec_with_text(const char *text)
{
  FixturePdf spec;
  spec.page_count = 2;
  spec.text = text;
  return spec;
}

// Another program's version of doc.pdf, the same size as the original.
std::string other_version(const std::string &dir, size_t size)
{
  std::string other = fixture_read_file(fixture_write_pdf(dir, "other.tmp", spec_with_text("Final")));
  unlink((dir + "/other.tmp").c_str());
  other.resize(size, '\n');   // trailing blank lines keep it a PDF
  return other;
}

// Writes `bytes` into the file itself, keeping its modification time.
void write_in_place(const std::string &path, const std::string &bytes)
{
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  close(fd);
  struct timespec times[2] = { before.st_atim, before.st_mtim };
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Changes doc.pdf as another program would; returns what it then holds.
std::string change_file(const std::string &dir, const std::string &path, Change change)
{
  std::string old_bytes = fixture_read_file(path);
  std::string other = other_version(dir, old_bytes.size());
  switch (change) {
  case REWRITTEN_SAME_SIZE:
    write_in_place(path, other);
    break;
  case REPLACED_BY_RENAME: {
    std::string fresh = fixture_write_bytes(dir, "doc.pdf.new", other);
    EXPECT_EQ(rename(fresh.c_str(), path.c_str()), 0);
    break;
  }
  case TRUNCATED:
    EXPECT_EQ(truncate(path.c_str(), (off_t)(old_bytes.size() / 2)), 0);
    break;
  }
  return fixture_read_file(path);
}

void wait_for_next_file_time_tick(gint64 after_ns)
{
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if ((gint64)now.tv_sec * 1000000000 + now.tv_nsec > after_ns)
      return;
    sched_yield();
  }
}

WorkerRequest *stroke_save(int type, const std::string &path)
{
  SaveEdits e;
  e.stroke(0, SHAPE_LINE, { 10, 10, 100, 100 });
  return e.request(type, 1, path);
}

struct SaveKind {
  const char *name;
  int result_kind;
  WorkerRequest *(*request)(const std::string &path);
};

const SaveKind SAVE_KINDS[] = {
  { "incremental save", RESULT_SAVE_DONE,
    [](const std::string &path) { return stroke_save(REQ_SAVE_ANNOTATIONS, path); } },
  { "flatten", RESULT_SAVE_DONE,
    [](const std::string &path) { return stroke_save(REQ_FLATTEN_ANNOTATIONS, path); } },
  { "page plan", RESULT_SAVE_DONE,
    [](const std::string &path) {
      WorkerRequest *req = stroke_save(REQ_SAVE_ANNOTATIONS, path);
      req->plan_count = 2;
      req->plan = g_new0(PlanEntry, 2);
      req->plan[0] = { 1, 1, 0, 1, 0, 0, 0, 0, 0 };
      req->plan[1] = { 1, 0, 0, 2, 0, 0, 0, 0, 0 };
      return req;
    } },
  { "source save", RESULT_SOURCE_SAVED,
    [](const std::string &path) {
      WorkerRequest *req = make_request(REQ_SAVE_SOURCE, 1);
      req->path = g_strdup(path.c_str());
      req->edited_object_count = 1;
      req->edited_objects = g_new0(EditedObject, 1);
      req->edited_objects[0].object_number = 1;
      req->edited_objects[0].text = g_strdup("<< /Edited true >>");
      return req;
    } },
  { "optimize in place", RESULT_OPTIMIZE_DONE,
    [](const std::string &path) {
      WorkerRequest *req = make_request(REQ_OPTIMIZE, 1);
      req->path = g_strdup(path.c_str());
      req->optimize_options[OPTIMIZE_GARBAGE] = 1;
      return req;
    } },
  { "password in place", RESULT_PASSWORD_DONE,
    [](const std::string &path) {
      WorkerRequest *req = make_request(REQ_SET_PASSWORD, 1);
      req->new_password = g_strdup("secret");
      req->password_output = g_strdup(path.c_str());
      return req;
    } },
};

class ChangedFile : public ::testing::Test {
protected:
  void SetUp() override
  {
    dir = fixture_temp_dir();
    path = fixture_write_pdf(dir, "doc.pdf", spec_with_text("Draft"));
  }
  std::string dir, path;
};

TEST_F(ChangedFile, EveryWriteInPlaceRefusesAndLeavesTheOtherProgramsFile)
{
  for (const SaveKind &kind : SAVE_KINDS) {
    for (Change change : { REWRITTEN_SAME_SIZE, REPLACED_BY_RENAME, TRUNCATED }) {
      SCOPED_TRACE(std::string(kind.name) + ", " + change_name(change));
      fixture_write_pdf(dir, "doc.pdf", spec_with_text("Draft"));
      WorkerHarness h;
      ASSERT_NE(h.open(1, path), nullptr);
      std::string theirs = change_file(dir, path, change);
      h.push(kind.request(path));
      WorkerResult *r = h.wait_for(kind.result_kind, 1);
      ASSERT_NE(r, nullptr);
      ASSERT_NE(r->error, nullptr);
      EXPECT_NE(strstr(r->error, CHANGED), nullptr) << r->error;
      if (kind.result_kind == RESULT_SAVE_DONE) {
        EXPECT_EQ(r->offer_save_as, change == REPLACED_BY_RENAME);
      }
      EXPECT_EQ(fixture_read_file(path), theirs);
      EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });
    }
  }
}

// The document still reads the file the other program renamed away: Save As
// writes that one with the edits. A file rewritten in place no longer holds
// what the document was read from: Save As writes nothing.
TEST_F(ChangedFile, SaveAsWritesTheDocumentOnlyWhileItsBytesAreHeld)
{
  for (Change change : { REPLACED_BY_RENAME, REWRITTEN_SAME_SIZE }) {
    SCOPED_TRACE(change_name(change));
    fixture_write_pdf(dir, "doc.pdf", spec_with_text("Draft"));
    unlink((dir + "/copy.pdf").c_str());
    WorkerHarness h;
    ASSERT_NE(h.open(1, path), nullptr);
    std::string theirs = change_file(dir, path, change);
    std::string copy = dir + "/copy.pdf";
    WorkerRequest *req = stroke_save(REQ_SAVE_ANNOTATIONS, copy);
    req->save_as = 1;
    WorkerResult *r = run_save(h, req);
    ASSERT_NE(r, nullptr);
    if (change == REPLACED_BY_RENAME) {
      EXPECT_EQ(r->error, nullptr) << r->error;
      ASSERT_EQ(page_text_lines(copy, 0).size(), 1u);
      EXPECT_EQ(page_text_lines(copy, 0)[0].text, "Draft 1");
      EXPECT_EQ(annot_facts(copy, 0).size(), 1u);
    } else {
      EXPECT_STREQ(r->error, CHANGED);
      EXPECT_EQ(r->offer_save_as, 0);
      EXPECT_FALSE(g_file_test(copy.c_str(), G_FILE_TEST_EXISTS));
    }
    EXPECT_EQ(fixture_read_file(path), theirs);
  }
}

// Changed while the save writes its copy, once the copy is on disk, or
// after the last look at the file, just before the copy takes its place:
// the copy never takes it.
std::string changing_path;
std::string changing_bytes;
SafeCopyStage changing_stage;
Change changing_how;

void change_at_stage(SafeCopyStage stage, const SafeCopy *)
{
  if (stage != changing_stage)
    return;
  if (changing_how == REWRITTEN_SAME_SIZE) {
    write_in_place(changing_path, changing_bytes);
  } else {
    std::string fresh = changing_path + ".theirs";
    g_file_set_contents(fresh.c_str(), changing_bytes.data(), (gssize)changing_bytes.size(), NULL);
    rename(fresh.c_str(), changing_path.c_str());
  }
}

void change_during_saves(const std::string &path, SafeCopyStage stage, Change how, const std::string &bytes)
{
  changing_path = path;
  changing_bytes = bytes;
  changing_stage = stage;
  changing_how = how;
  safe_copy_set_stage_hook(change_at_stage);
}

TEST_F(ChangedFile, AChangeWhileTheCopyIsWrittenOrFlushedKeepsItFromTakingThePlace)
{
  const struct {
    SafeCopyStage stage;
    Change how;
  } cases[] = {
    { SAFE_COPY_CREATED, REWRITTEN_SAME_SIZE },
    { SAFE_COPY_FLUSHED, REPLACED_BY_RENAME },
    { SAFE_COPY_FLUSHED, REWRITTEN_SAME_SIZE },
    { SAFE_COPY_CHECKED, REPLACED_BY_RENAME },
    { SAFE_COPY_CHECKED, REWRITTEN_SAME_SIZE },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(change_name(c.how)) + (c.stage == SAFE_COPY_CREATED   ? " while written"
                                                    : c.stage == SAFE_COPY_FLUSHED ? " once flushed"
                                                                                   : " after the last look"));
    fixture_write_pdf(dir, "doc.pdf", spec_with_text("Draft"));
    WorkerHarness h;
    ASSERT_NE(h.open(1, path), nullptr);
    std::string theirs = other_version(dir, fixture_read_file(path).size());
    change_during_saves(path, c.stage, c.how, theirs);
    WorkerResult *r = run_save(h, stroke_save(REQ_SAVE_ANNOTATIONS, path));
    safe_copy_set_stage_hook(NULL);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, CHANGED);
    EXPECT_EQ(r->file_written, 0);
    EXPECT_EQ(fixture_read_file(path), theirs);
    EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });
  }
}

// The save that found another program's version read the document again,
// but the tab keeps its edits: the document holds on to the file it read
// (while that is intact where it is held), so every later save in place is
// refused too, until the user reloads; Save As writes what was read.
TEST_F(ChangedFile, ARefusedSaveStaysRefusedUntilReloadOrSaveAs)
{
  for (bool reload : { true, false }) {
    SCOPED_TRACE(reload ? "then reloaded" : "then saved as");
    fixture_write_pdf(dir, "doc.pdf", spec_with_text("Draft"));
    WorkerHarness h;
    ASSERT_NE(h.open(1, path), nullptr);
    std::string theirs = other_version(dir, fixture_read_file(path).size());
    change_during_saves(path, SAFE_COPY_FLUSHED, REPLACED_BY_RENAME, theirs);
    WorkerResult *r = run_save(h, stroke_save(REQ_SAVE_ANNOTATIONS, path));
    safe_copy_set_stage_hook(NULL);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, CHANGED);
    for (int again = 0; again < 2; again++) {
      SCOPED_TRACE(again);
      r = run_save(h, stroke_save(REQ_SAVE_ANNOTATIONS, path));
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r->error, CHANGED);
      EXPECT_EQ(r->offer_save_as, 1);
      EXPECT_EQ(fixture_read_file(path), theirs);
    }

    if (!reload) {
      std::string copy = dir + "/copy.pdf";
      WorkerRequest *req = stroke_save(REQ_SAVE_ANNOTATIONS, copy);
      req->save_as = 1;
      r = run_save(h, req);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->error, nullptr) << r->error;
      ASSERT_EQ(page_text_lines(copy, 0).size(), 1u);
      EXPECT_EQ(page_text_lines(copy, 0)[0].text, "Draft 1");
      EXPECT_EQ(fixture_read_file(path), theirs);
      unlink(copy.c_str());
      continue;
    }
    WorkerRequest *req = make_request(REQ_OPEN, 1);
    req->path = g_strdup(path.c_str());
    req->reload = 1;
    h.clear_results();
    h.push(req);
    ASSERT_NE(h.wait_for(RESULT_OPEN_DONE, 1), nullptr);
    r = run_save(h, stroke_save(REQ_SAVE_ANNOTATIONS, path));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    std::string saved = fixture_read_file(path);
    EXPECT_EQ(saved.compare(0, theirs.size(), theirs), 0);
    EXPECT_EQ(annot_facts(path, 0).size(), 1u);
  }
}

// Another program's rename lands just after our save's: the reopen that
// follows never takes their file for the one we wrote, so the tab sees it
// as changed by another program.
TEST_F(ChangedFile, AFileRenamedOverOurSaveIsNotTakenForOurs)
{
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  std::string theirs = other_version(dir, fixture_read_file(path).size());
  change_during_saves(path, SAFE_COPY_RENAMED, REPLACED_BY_RENAME, theirs);
  h.clear_results();
  WorkerResult *r = run_save(h, stroke_save(REQ_SAVE_ANNOTATIONS, path));
  safe_copy_set_stage_hook(NULL);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  ASSERT_EQ(fixture_read_file(path), theirs);
  WorkerResult *reopened = nullptr;
  for (WorkerResult *res : h.results)
    if (res->kind == RESULT_OPEN_DONE && res->reopened)
      reopened = res;
  ASSERT_NE(reopened, nullptr);
  EXPECT_NE(file_stamp_compare(path.c_str(), &reopened->file_stamp), FILE_AS_READ);
}

// A reload that waits for the file to be whole: a half-written file leaves
// the document as it was and is answered with the stamp of what was judged,
// so that a change after it is known to be newer; the whole file is read.
TEST_F(ChangedFile, AReloadWhenWholeJudgesTheFileAsItThenWas)
{
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  std::string theirs = fixture_read_file(fixture_write_pdf(dir, "other.tmp", spec_with_text("Final")));
  unlink((dir + "/other.tmp").c_str());
  auto reload = [&] {
    WorkerRequest *req = make_request(REQ_OPEN, 1);
    req->path = g_strdup(path.c_str());
    req->reload = 1;
    req->reload_when_whole = 1;
    h.clear_results();
    h.push(req);
    return h.wait_for(RESULT_OPEN_DONE, 1);
  };

  write_in_place(path, theirs.substr(0, theirs.size() / 2));
  FileStamp half;
  ASSERT_TRUE(file_stamp_take(path.c_str(), &half));
  WorkerResult *r = reload();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->not_ready, 1);
  EXPECT_TRUE(file_stamps_equal(&r->file_stamp, &half));

  write_in_place(path, theirs);
  r = reload();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->not_ready, 0);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->page_count, 2);
  EXPECT_EQ(file_stamp_compare(path.c_str(), &r->file_stamp), FILE_AS_READ);
}

// A Save As to the document's own file under another spelling (through a
// linked folder) is a write in place: refused once another program put its
// version there.
TEST_F(ChangedFile, SaveAsToTheSameFileUnderAnotherNameIsRefused)
{
  std::string linked = dir + "/linked";
  ASSERT_EQ(symlink(dir.c_str(), linked.c_str()), 0);
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  std::string theirs = change_file(dir, path, REPLACED_BY_RENAME);
  WorkerRequest *req = stroke_save(REQ_SAVE_ANNOTATIONS, linked + "/doc.pdf");
  req->save_as = 1;
  WorkerResult *r = run_save(h, req);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, CHANGED);
  EXPECT_EQ(fixture_read_file(path), theirs);
}

// One answer to "is it the file that was read?" for writes and the tab's
// watch: each kind of change is seen, and a file that cannot be looked at
// is said to be so, not taken for a change.
TEST_F(ChangedFile, TheStampSeesEveryChangeAndSaysWhenItCannotLook)
{
  const struct {
    const char *what;
    std::function<void(const std::string &)> change;
    FileChange expected;
  } cases[] = {
    { "untouched", [](const std::string &) {}, FILE_AS_READ },
    { "rewritten in place, size and time kept",
      [&](const std::string &p) { write_in_place(p, other_version(dir, fixture_read_file(p).size())); },
      FILE_REWRITTEN },
    { "a byte in the middle rewritten, size and time kept",
      [](const std::string &p) {
        std::string bytes = fixture_read_file(p);
        bytes[bytes.size() / 2] = '%';
        write_in_place(p, bytes);
      },
      FILE_REWRITTEN },
    { "replaced", [&](const std::string &p) { change_file(dir, p, REPLACED_BY_RENAME); }, FILE_REPLACED },
    { "removed", [](const std::string &p) { unlink(p.c_str()); }, FILE_MISSING },
  };
  // Long enough that its middle is in none of the bytes the stamp reads.
  std::string draft = fixture_read_file(path) + std::string(256 * 1024, '\n');
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fixture_write_bytes(dir, "doc.pdf", draft);
    FileStamp stamp;
    ASSERT_TRUE(file_stamp_take(path.c_str(), &stamp));
    // The file system's clock moves in ticks: a change within the tick of
    // the stamp could not be told by its times.
    wait_for_next_file_time_tick(stamp.ctime_ns);
    c.change(path);
    EXPECT_EQ(file_stamp_compare(path.c_str(), &stamp), c.expected);
  }

  // Unreadable for an ordinary user: the superuser reads anything, so the
  // look is taken under an ordinary user's file-system identity.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs to run as the superuser to look as another user";
  fixture_write_pdf(dir, "doc.pdf", spec_with_text("Draft"));
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  FileStamp stamp;
  ASSERT_TRUE(file_stamp_take(path.c_str(), &stamp));
  FileChange seen = FILE_AS_READ;
  std::string message;
  std::thread looker([&] {
    setfsgid(65534);
    setfsuid(65534);
    seen = file_stamp_compare(path.c_str(), &stamp);
    g_autofree char *text = file_change_message(path.c_str(), seen, errno);
    message = text;
  });
  looker.join();
  EXPECT_EQ(seen, FILE_UNKNOWN);
  EXPECT_EQ(message, "cannot tell whether doc.pdf was changed by another program: Permission denied");
}

// Our own saves are no other program's: each builds on the last, and the
// file the tab is told of is the one written.
TEST_F(ChangedFile, OwnSavesFollowOneAnother)
{
  WorkerHarness h;
  WorkerResult *o = h.open(1, path);
  ASSERT_NE(o, nullptr);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(o->file_stamp.inode, (uint64_t)st.st_ino);
  EXPECT_EQ(o->file_stamp.size, (int64_t)st.st_size);
  std::string before = fixture_read_file(path);
  for (int i = 0; i < 2; i++) {
    WorkerResult *r = run_save(h, stroke_save(REQ_SAVE_ANNOTATIONS, path));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    std::string after = fixture_read_file(path);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    before = after;
  }
  WorkerResult *reopened = nullptr;
  for (WorkerResult *res : h.results)
    if (res->kind == RESULT_OPEN_DONE && res->reopened)
      reopened = res;
  ASSERT_NE(reopened, nullptr);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(reopened->file_stamp.inode, (uint64_t)st.st_ino);
  EXPECT_EQ(reopened->file_stamp.size, (int64_t)st.st_size);
  EXPECT_EQ(annot_facts(path, 0).size(), 2u);
}

}  // namespace
