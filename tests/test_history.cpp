/*
 * Tests the document history store, which keeps each document's view state and opening time in
 * documents.ini inside the configuration folder, keyed by the percent-encoded resolved path. The
 * store is global: history_load reads and prunes the file, history_touch and
 * history_write_view_state change entries, history_save replaces the file whole, and
 * history_clear_and_free empties the store and switches it off until the next load. Because of
 * that shared state, every test resets the store around itself. The tests cover key encoding, the
 * round trip through the file, deferred writing of opening times, symbolic links, pruning,
 * migration of the old recent_files.txt list, and the refusal of foreign or malformed files.
 */
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/start/platform.h"
#include "app/tabs/history.h"
#include "event_wait.h"
#include "fixtures.h"

namespace {

// Builds a path inside the folder that config_dir returns and frees that string with g_free, so
// the tests look at the same files the history module reads and writes.
std::string config_path(const char *name)
{
  char *dir = config_dir();
  std::string path = std::string(dir) + "/" + name;
  g_free(dir);
  return path;
}

// history_clear_and_free runs in both SetUp and TearDown, so no entries or saved file carry over
// from one test to the next.
struct HistoryTest : testing::Test {
  std::string dir;
  void SetUp() override
  {
    history_clear_and_free();
    // Removes any leftover old-format list, which history_load would otherwise migrate into the
    // store.
    g_unlink(config_path("recent_files.txt").c_str());
    dir = fixture_temp_dir();
  }
  void TearDown() override
  {
    history_clear_and_free();
    fixture_remove_dir(dir);
  }
  // Each document is a real one-byte file, because entries whose files are gone from disk are
  // pruned on load.
  std::string make_file(const std::string &name) { return fixture_write_bytes(dir, name, "x"); }
};

TEST(HistoryKeys, PercentEncoding)
{
  // Each pair is checked both ways. Brackets, "%", control characters and each byte of a UTF-8
  // sequence become upper-case %XX, while "/" and spaces stay as they are.
  struct { const char *plain; const char *key; } cases[] = {
    { "/docs/a.pdf", "/docs/a.pdf" },
    { "/docs/[draft] 100%.pdf", "/docs/%5Bdraft%5D 100%25.pdf" },
    { "/docs/caff\xc3\xa8.pdf", "/docs/caff%C3%A8.pdf" },
    { "/tab\there", "/tab%09here" },
  };
  for (const auto &c : cases) {
    char *key = percent_encode_key(c.plain);
    EXPECT_STREQ(key, c.key);
    char *back = percent_decode_key(key);
    EXPECT_STREQ(back, c.plain);
    g_free(key);
    g_free(back);
  }
  // Lower-case digits decode too; a lone "%" stays as it is.
  char *decoded = percent_decode_key("%5b50%%zz%4");
  EXPECT_STREQ(decoded, "[50%%zz%4");
  g_free(decoded);
}

TEST_F(HistoryTest, ViewStateRoundTripThroughTheFile)
{
  // The brackets check that the group header written to documents.ini holds the encoded key, since
  // a raw "]" would end the header.
  std::string file = make_file("[book].pdf");
  history_load();
  ViewState vs = {};
  vs.page = 12;
  vs.y_pt = 140.5;
  vs.x_pt = -3;
  vs.zoom = 2.0;
  vs.rotation = 3;
  vs.continuous = 1;
  vs.dual = 1;
  vs.toc_open = 1;
  history_write_view_state(file.c_str(), &vs);
  history_save();

  GStatBuf st;
  // Saving must leave the file readable and writable by its owner only.
  ASSERT_EQ(g_stat(config_path("documents.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = fixture_read_file(config_path("documents.ini"));
  // The group header is the encoded path followed by "]". The version=2 stamp is what loading
  // requires, as the test with version=1 shows.
  EXPECT_NE(text.find("%5Bbook%5D.pdf]"), std::string::npos) << text;
  EXPECT_NE(text.find("version=2"), std::string::npos);

  // A fresh store reads the same file back (clearing deletes it, so put it back).
  std::string saved = fixture_read_file(config_path("documents.ini"));
  history_clear_and_free();
  char *cfg = config_dir();
  fixture_write_bytes(cfg, "documents.ini", saved);
  g_free(cfg);
  history_load();
  ViewState back = history_read_view_state(file.c_str());
  EXPECT_TRUE(back.valid);
  EXPECT_EQ(back.page, 12);
  EXPECT_DOUBLE_EQ(back.y_pt, 140.5);
  EXPECT_DOUBLE_EQ(back.x_pt, -3);
  EXPECT_DOUBLE_EQ(back.zoom, 2.0);
  EXPECT_EQ(back.rotation, 3);
  EXPECT_TRUE(back.continuous && back.dual && back.toc_open);
  EXPECT_FALSE(back.fit_width);
  // Writing a view state also stamps an opening time. The document then heads the recent list even
  // though history_touch was never called.
  EXPECT_GT(back.opened_at, 0);

  char **recent = history_recent_list();
  ASSERT_NE(recent[0], nullptr);
  EXPECT_STREQ(recent[0], file.c_str());
  g_strfreev(recent);
}

// Documents opened together have their opening times written together, a
// moment later, not the whole history once per document as each opens.
TEST_F(HistoryTest, OpeningTimesAreWrittenOnceForDocumentsOpenedTogether)
{
  // An initial save gives a documents.ini whose inode marks the state before any touches.
  history_load();
  history_save();
  GStatBuf before, after;
  ASSERT_EQ(g_stat(config_path("documents.ini").c_str(), &before), 0);
  std::vector<std::string> files;
  for (int i = 0; i < 5; i++) {
    files.push_back(make_file("doc" + std::to_string(i) + ".pdf"));
    history_touch(files.back().c_str());
  }
  // Right after the five touches nothing has been written yet; a write would have produced a new
  // inode.
  ASSERT_EQ(g_stat(config_path("documents.ini").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);   // every write replaces the file whole
  // Waits for the deferred write: the wait ends once the file is missing or has a new inode, that
  // is, once it has been replaced.
  ASSERT_TRUE(WAIT_UNTIL([&] {
    return g_stat(config_path("documents.ini").c_str(), &after) != 0 || after.st_ino != before.st_ino;
  }));
  std::string text = fixture_read_file(config_path("documents.ini"));
  for (const std::string &file : files)
    EXPECT_NE(text.find(file + "]"), std::string::npos) << file;
}

TEST_F(HistoryTest, SymbolicLinkAndTargetShareOneEntry)
{
  std::string file = make_file("target.pdf");
  std::string link = dir + "/link.pdf";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  history_load();
  ViewState vs = {};
  vs.page = 4;
  // Writing through the link and reading through the target reach the same entry, because keys
  // come from the resolved path.
  history_write_view_state(link.c_str(), &vs);
  EXPECT_EQ(history_read_view_state(file.c_str()).page, 4);
  history_touch(file.c_str());
  char **recent = history_recent_list();
  // Touching the target afterwards does not add a second recent entry.
  EXPECT_EQ(g_strv_length(recent), 1u);
  g_strfreev(recent);
}

TEST_F(HistoryTest, PruneMissingFilesAndKeepTheNewest200)
{
  // The file is built by hand with 205 entries, more than the 200 the store keeps.
  GKeyFile *kf = g_key_file_new();
  g_key_file_set_integer(kf, "Documents", "version", 2);
  for (int i = 0; i < 205; i++) {
    std::string path = dir + "/doc" + std::to_string(i) + ".pdf";
    if (i % 70 != 5)   // three files are gone from disk: 5, 75 and 145
      fixture_write_bytes(dir, "doc" + std::to_string(i) + ".pdf", "x");
    g_key_file_set_int64(kf, path.c_str(), "opened_at", 1000 + i);   // higher index = newer
  }
  ASSERT_TRUE(config_key_file_save(kf, config_path("documents.ini").c_str(), NULL));
  g_key_file_free(kf);

  // Loading alone prunes and saves, as the reread file shows without history_save being called.
  history_load();
  GKeyFile *saved = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(saved, config_path("documents.ini").c_str(), G_KEY_FILE_NONE, NULL));
  gsize groups = 0;
  g_strfreev(g_key_file_get_groups(saved, &groups));
  EXPECT_EQ(groups, 201u);   // 200 documents and the version group
  // Of the 202 existing ones, the two oldest (0 and 1) are dropped.
  EXPECT_FALSE(g_key_file_has_group(saved, (dir + "/doc0.pdf").c_str()));
  EXPECT_FALSE(g_key_file_has_group(saved, (dir + "/doc1.pdf").c_str()));
  EXPECT_TRUE(g_key_file_has_group(saved, (dir + "/doc2.pdf").c_str()));
  EXPECT_FALSE(g_key_file_has_group(saved, (dir + "/doc75.pdf").c_str()));
  g_key_file_free(saved);

  char **recent = history_recent_list();
  // The recent list is capped at 10, newest first, even though 200 entries remain.
  EXPECT_EQ(g_strv_length(recent), 10u);
  EXPECT_EQ(std::string(recent[0]), dir + "/doc204.pdf");
  g_strfreev(recent);
}

TEST_F(HistoryTest, MigratesRecentFilesTxt)
{
  std::string first = make_file("first.pdf");
  std::string second = make_file("second.pdf");
  char *cfg = config_dir();
  // The leading and trailing spaces and the blank line must be trimmed away, leaving two paths in
  // their old order.
  fixture_write_bytes(cfg, "recent_files.txt", "  " + first + "\n\n" + second + "  \n");
  g_free(cfg);
  history_load();
  // Migration removes the old file, so it is read only once.
  EXPECT_FALSE(g_file_test(config_path("recent_files.txt").c_str(), G_FILE_TEST_EXISTS));
  char **recent = history_recent_list();
  ASSERT_EQ(g_strv_length(recent), 2u);
  EXPECT_STREQ(recent[0], first.c_str());
  EXPECT_STREQ(recent[1], second.c_str());
  g_strfreev(recent);
  EXPECT_FALSE(history_read_view_state(first.c_str()).valid);   // nothing to restore
}

TEST_F(HistoryTest, OtherVersionOrMalformedFileStartsEmpty)
{
  std::string file = make_file("a.pdf");
  for (std::string text : { "[Documents]\nversion=1\n[" + file + "]\npage=3\n",
                            std::string("\x01garbage [[[\nno=group\n") }) {
    history_clear_and_free();
    char *cfg = config_dir();
    fixture_write_bytes(cfg, "documents.ini", text);
    g_free(cfg);
    history_load();
    EXPECT_FALSE(history_read_view_state(file.c_str()).valid);
    char **recent = history_recent_list();
    EXPECT_EQ(g_strv_length(recent), 0u);
    g_strfreev(recent);
  }
}

TEST_F(HistoryTest, MalformedValuesReadAsMissing)
{
  std::string bad = make_file("bad.pdf"), good = make_file("good.pdf");
  std::string text = "[Documents]\nversion=2\n[" + bad + "]\npage=seven\nzoom=nan\ny_pt=inf\nx_pt=-inf\n"
                     "rotation=x\nfit_width=maybe\n[" + good + "]\npage=3\nzoom=1.5\n";
  char *cfg = config_dir();
  fixture_write_bytes(cfg, "documents.ini", text);
  g_free(cfg);
  history_load();
  ViewState vs = history_read_view_state(bad.c_str());
  // The entry still counts as valid. Each field that cannot be parsed, or is not finite, falls
  // back to zero or false on its own.
  EXPECT_TRUE(vs.valid);
  EXPECT_EQ(vs.page, 0);
  EXPECT_EQ(vs.zoom, 0);
  EXPECT_EQ(vs.y_pt, 0);
  EXPECT_EQ(vs.x_pt, 0);
  EXPECT_EQ(vs.rotation, 0);
  EXPECT_FALSE(vs.fit_width);
  // The other document keeps its view.
  vs = history_read_view_state(good.c_str());
  EXPECT_EQ(vs.page, 3);
  EXPECT_EQ(vs.zoom, 1.5);
}

TEST_F(HistoryTest, ForgetAndClear)
{
  std::string file = make_file("a.pdf");
  history_load();
  history_touch(file.c_str());
  // Forgetting removes the entry from the recent list at once.
  history_forget(file.c_str());
  char **recent = history_recent_list();
  EXPECT_EQ(g_strv_length(recent), 0u);
  g_strfreev(recent);
  history_touch(file.c_str());
  // Clearing deletes documents.ini from disk as well.
  history_clear();
  EXPECT_FALSE(g_file_test(config_path("documents.ini").c_str(), G_FILE_TEST_EXISTS));
  // From here the store stays off until the next history_load.
  history_clear_and_free();
  // Off: everything is a no-op and the list is empty.
  history_touch(file.c_str());
  EXPECT_FALSE(g_file_test(config_path("documents.ini").c_str(), G_FILE_TEST_EXISTS));
  recent = history_recent_list();
  // Even when the store is off, history_recent_list returns an empty NULL-terminated array, which
  // g_strfreev frees.
  EXPECT_EQ(recent[0], nullptr);
  g_strfreev(recent);
}

}  // namespace
