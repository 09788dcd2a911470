/*
 * Tests the settings store through its file in the configuration directory: each test deletes
 * settings.ini, then fills the struct with defaults, so settings_load sees no file unless
 * write_settings puts one there. The tests go through defaults, a save and load round trip with
 * its file mode and group order, values that are unknown, out of range or not numbers, a file that
 * is not a key file, and the migration of legacy group and key names. Migration rewrites the file
 * under the current names, while a file whose legacy values are all overridden is left as it was.
 */
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/stat.h>

#include "app/settings.h"
#include "app/start/platform.h"
#include "fixtures.h"

namespace {

// The directory string from config_dir is freed once copied into the path.
std::string settings_file(void)
{
  char *dir = config_dir();
  std::string path = std::string(dir) + "/settings.ini";
  g_free(dir);
  return path;
}

void write_settings(const std::string &text)
{
  // Length -1 writes the text up to its terminating NUL.
  ASSERT_TRUE(g_file_set_contents(settings_file().c_str(), text.c_str(), -1, NULL));
}

struct SettingsTest : testing::Test {
  // Zero-initialised so settings_clear in TearDown only ever frees what was set.
  Settings s = {};
  void SetUp() override
  {
    // Removes any file a previous test left; if there is none the call simply fails and is
    // ignored.
    g_unlink(settings_file().c_str());
    settings_defaults(&s);
  }
  void TearDown() override { settings_clear(&s); }
};

TEST_F(SettingsTest, Defaults)
{
  EXPECT_FLOAT_EQ(s.sel_color[1], 0.42f);
  EXPECT_DOUBLE_EQ(s.sel_corner_radius, 3.0);
  EXPECT_EQ(s.theme, THEME_SYSTEM);
  EXPECT_TRUE(s.open_continuous);
  EXPECT_TRUE(s.remember_documents);
  EXPECT_TRUE(s.js_forms_enabled);
  EXPECT_TRUE(s.verify_signatures_on_open);
  EXPECT_FALSE(s.link_allow_launch);
  EXPECT_TRUE(s.link_confirm_always);
  EXPECT_TRUE(s.safe_rewrite_on_save_failure);
  EXPECT_FALSE(s.low_memory_mode);
  EXPECT_STREQ(s.language, "");
  EXPECT_EQ(s.canvas_bg_image, nullptr);
  settings_load(&s);   // no file: nothing changes
  EXPECT_EQ(s.theme, THEME_SYSTEM);
}

TEST_F(SettingsTest, RoundTripAndFileMode)
{
  s.theme = THEME_DARK;
  s.canvas_bg = CANVAS_BG_IMAGE;
  s.canvas_bg_image = g_strdup("/pictures/snow.png");
  s.canvas_bg_fit = CANVAS_FIT_CENTER;
  s.open_zoom = OPEN_ZOOM_100;
  g_strlcpy(s.language, "it", sizeof s.language);
  s.link_allow_launch = 1;
  s.js_forms_enabled = 0;
  s.sel_corner_radius = 5.5;
  ASSERT_TRUE(settings_save(&s));

  GStatBuf st;
  ASSERT_EQ(g_stat(settings_file().c_str(), &st), 0);
  // The settings file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = fixture_read_file(settings_file());
  // The float 0.42f widened to double prints as 0.41999998688697815, so the colour is stored as
  // float and written with double digits; loading gives 0.42f back.
  EXPECT_NE(text.find("sel_color_green=0.41999998688697815"), std::string::npos) << text;
  EXPECT_NE(text.find("theme=dark"), std::string::npos);
  // remember_documents is written last and closes the Security group.
  size_t security = text.find("[Security]"), general = text.find("[General]");
  size_t remember = text.find("remember_documents=");
  EXPECT_LT(security, general);
  EXPECT_GT(remember, text.find("link_confirm_always="));
  EXPECT_LT(remember, general);

  Settings back = {};
  settings_defaults(&back);
  settings_load(&back);
  EXPECT_EQ(back.theme, THEME_DARK);
  EXPECT_EQ(back.canvas_bg, CANVAS_BG_IMAGE);
  EXPECT_STREQ(back.canvas_bg_image, "/pictures/snow.png");
  EXPECT_EQ(back.canvas_bg_fit, CANVAS_FIT_CENTER);
  EXPECT_EQ(back.open_zoom, OPEN_ZOOM_100);
  EXPECT_STREQ(back.language, "it");
  EXPECT_TRUE(back.link_allow_launch);
  EXPECT_FALSE(back.js_forms_enabled);
  EXPECT_DOUBLE_EQ(back.sel_corner_radius, 5.5);
  EXPECT_FLOAT_EQ(back.sel_color[1], 0.42f);
  settings_clear(&back);

  // read_language_setting reads the language straight from the file into a caller buffer, without
  // a Settings struct.
  char language[8];
  read_language_setting(language, sizeof language);
  EXPECT_STREQ(language, "it");
}

TEST_F(SettingsTest, UnknownValuesClampsAndBadKeys)
{
  // Each bad value is handled alone: red 1.7 clamps to 1.0, green -2 to 0.0, blue nan leaves 0.45,
  // "wide" leaves the radius at 3.0, "fr" is refused and open_zoom 200 falls back to fit width.
  write_settings("[Personalization]\ntheme=blue\ncanvas_bg_color_red=1.7\ncanvas_bg_color_green=-2\n"
                 "canvas_bg_color_blue=nan\n"
                 "sel_corner_radius=wide\n[General]\nlanguage=fr\nopen_zoom=200\n"
                 "[Security]\nverify_signatures_on_open=maybe\nlink_allow_uri=perhaps\n");
  settings_load(&s);
  EXPECT_EQ(s.theme, THEME_SYSTEM);
  EXPECT_FLOAT_EQ(s.canvas_bg_color[0], 1.0f);
  EXPECT_FLOAT_EQ(s.canvas_bg_color[1], 0.0f);
  EXPECT_FLOAT_EQ(s.canvas_bg_color[2], 0.45f);
  EXPECT_DOUBLE_EQ(s.sel_corner_radius, 3.0);
  EXPECT_STREQ(s.language, "");
  EXPECT_EQ(s.open_zoom, OPEN_ZOOM_FIT_WIDTH);
  // The two malformed booleans end differently: verify_signatures_on_open becomes false, while
  // link_allow_uri keeps true.
  EXPECT_FALSE(s.verify_signatures_on_open);   // present but not a boolean
  EXPECT_TRUE(s.link_allow_uri);               // keeps its default
  char language[8];
  read_language_setting(language, sizeof language);
  EXPECT_STREQ(language, "");

  // The refused theme was never stored, so saving writes the value the struct holds, system.
  settings_save(&s);
  EXPECT_NE(fixture_read_file(settings_file()).find("theme=system"), std::string::npos);
}

TEST_F(SettingsTest, MalformedFileGivesDefaults)
{
  // A file that does not parse leaves every default in place.
  write_settings("\x01\x02 this is [not a key file\n=\n");
  settings_load(&s);
  EXPECT_EQ(s.theme, THEME_SYSTEM);
  EXPECT_TRUE(s.remember_documents);
}

TEST_F(SettingsTest, LegacyOnlyFileIsMigrated)
{
  // A file with only the legacy group still sets link_allow_launch, and the load rewrites it under
  // current names with every key, remember_documents included.
  write_settings("[Sicurezza]\nlink_apri_file=true\n");
  settings_load(&s);
  EXPECT_TRUE(s.link_allow_launch);
  std::string text = fixture_read_file(settings_file());
  EXPECT_EQ(text.find("Sicurezza"), std::string::npos);
  EXPECT_NE(text.find("link_allow_launch=true"), std::string::npos);
  EXPECT_NE(text.find("remember_documents=true"), std::string::npos);
}

TEST_F(SettingsTest, EnglishKeyWinsOverLegacy)
{
  // link_allow_launch exists in both forms and the current one wins; sel_corner_radius exists only
  // in legacy form, so it is taken and the file is rewritten without the legacy group.
  write_settings("[Security]\nlink_allow_launch=false\n[Sicurezza]\nlink_apri_file=true\n"
                 "[Personalizzazione]\nsel_corner_radius=9\n");
  settings_load(&s);
  EXPECT_FALSE(s.link_allow_launch);
  EXPECT_DOUBLE_EQ(s.sel_corner_radius, 9.0);   // legacy used here: the file is rewritten
  std::string text = fixture_read_file(settings_file());
  EXPECT_EQ(text.find("Sicurezza"), std::string::npos);
  EXPECT_NE(text.find("link_allow_launch=false"), std::string::npos);
}

TEST_F(SettingsTest, BothNamesPresentLeaveTheFileAlone)
{
  // The legacy value is overridden and no other legacy key is used, so nothing is migrated and the
  // file stays byte for byte.
  const std::string original = "[Security]\nlink_allow_launch=false\n[Sicurezza]\nlink_apri_file=true\n";
  write_settings(original);
  settings_load(&s);
  EXPECT_FALSE(s.link_allow_launch);
  EXPECT_EQ(fixture_read_file(settings_file()), original);
}

TEST_F(SettingsTest, NoImageMeansNoImageKey)
{
  // Defaults hold no background image, and a null image writes no key at all.
  settings_save(&s);
  EXPECT_EQ(fixture_read_file(settings_file()).find("canvas_bg_image"), std::string::npos);
}

}  // namespace
