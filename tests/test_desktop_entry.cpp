#include <gio/gio.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/app.h"
#include "app/start/open_files.h"

namespace {

// The desktop offers the program for exactly the files it opens: a file of
// each kind the Open dialog offers, named as the desktop names its type.
TEST(DesktopEntry, OffersTheProgramForEveryKindItOpens)
{
  g_autofree char *path = g_build_filename(LARKSPINDLE_DATA_DIR, APP_ID ".desktop", NULL);
  g_autoptr(GKeyFile) entry = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(entry, path, G_KEY_FILE_NONE, NULL)) << path;
  gsize count = 0;
  g_auto(GStrv) listed = g_key_file_get_string_list(entry, "Desktop Entry", "MimeType", &count, NULL);
  ASSERT_NE(listed, nullptr);

  const char *const samples[] = { "a.pdf", "a.epub", "a.xps", "a.oxps", "a.cbz", "a.fb2", "a.svg" };
  std::set<std::string> opened;
  for (const char *name : samples) {
    EXPECT_TRUE(path_is_supported_document(name)) << name;
    g_autofree char *type = g_content_type_guess(name, NULL, 0, NULL);
    g_autofree char *mime = g_content_type_get_mime_type(type);
    ASSERT_NE(mime, nullptr) << name;
    opened.insert(mime);
  }
  EXPECT_EQ(std::set<std::string>(listed, listed + count), opened);
}

}  // namespace
