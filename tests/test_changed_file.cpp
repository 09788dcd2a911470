// Writing a document's file after another program changed it: every kind of
// save that writes in place finds that the file is no longer the one the
// document was read from, writes nothing and says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "save_helpers.h"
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

// Changed while the save writes its copy: the copy never takes the file's place.
std::string changing_path;
std::string changing_bytes;

void change_when_copy_created(SafeCopyStage stage, const SafeCopy *)
{
  if (stage == SAFE_COPY_CREATED)
    write_in_place(changing_path, changing_bytes);
}

TEST_F(ChangedFile, AChangeWhileTheCopyIsWrittenKeepsItFromTakingThePlace)
{
  WorkerHarness h;
  ASSERT_NE(h.open(1, path), nullptr);
  changing_path = path;
  changing_bytes = other_version(dir, fixture_read_file(path).size());
  safe_copy_set_stage_hook(change_when_copy_created);
  WorkerResult *r = run_save(h, stroke_save(REQ_SAVE_ANNOTATIONS, path));
  safe_copy_set_stage_hook(NULL);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, CHANGED);
  EXPECT_EQ(fixture_read_file(path), changing_bytes);
  EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });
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
  EXPECT_EQ(o->file_inode, (uint64_t)st.st_ino);
  EXPECT_EQ(o->file_size, (int64_t)st.st_size);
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
  EXPECT_EQ(reopened->file_inode, (uint64_t)st.st_ino);
  EXPECT_EQ(reopened->file_size, (int64_t)st.st_size);
  EXPECT_EQ(annot_facts(path, 0).size(), 2u);
}

}  // namespace
