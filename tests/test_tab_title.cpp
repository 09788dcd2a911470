/*
 * Checks two tab-slot helpers: the title shortener, which drops a trailing extension but keeps a
 * leading dot and the dirty-marker prefix, and the slot progress curve, an ease-out cubic from a
 * start value to a target over 200000 time units.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "app/tabs/tab_slot.h"

namespace {

TEST(TabTitle, ShortText)
{
  const struct {
    const char *title;
    const char *want;
  } cases[] = {
    { "report.pdf", "report" },
    { "archive.tar.gz", "archive.tar" },
    { "notes.backup-2024", "notes.backup-2024" },   // eleven characters after the dot
    { "scan_2024-01.tiff_v2", "scan_2024-01" },
    { ".bashrc", ".bashrc" },                       // the dot starts the name
    { "ends with a dot.", "ends with a dot." },
    { "no extension", "no extension" },
    { "strange.p df", "strange.p df" },
    { "caf\xc3\xa9.\xc3\xa9t\xc3\xa9", "caf\xc3\xa9.\xc3\xa9t\xc3\xa9" },   // not ASCII
    { TAB_TITLE_DIRTY_MARKER "report.pdf", TAB_TITLE_DIRTY_MARKER "report" },
    { TAB_TITLE_DIRTY_MARKER ".hidden", TAB_TITLE_DIRTY_MARKER ".hidden" },
    { "", "" },
  };
  for (const auto &c : cases) {
    // The test owns the returned string and frees it on each case, even when the title comes back
    // unchanged.
    char *got = tab_title_short_text(c.title);
    EXPECT_STREQ(got, c.want) << c.title;
    g_free(got);
  }
}

TEST(TabSlot, EaseOutCubic)
{
  EXPECT_DOUBLE_EQ(tab_slot_progress_at(1.0, 0.0, 0), 1.0);
  // At half of 200000, 1 - (1 - 0.5)^3 = 0.875 of the way from 1.0 to 0.0, leaving 0.125.
  EXPECT_NEAR(tab_slot_progress_at(1.0, 0.0, 100000), 0.125, 1e-12);   // 87.5 % of the way
  EXPECT_DOUBLE_EQ(tab_slot_progress_at(1.0, 0.0, 200000), 0.0);
  // Any time past the end stays at the target.
  EXPECT_DOUBLE_EQ(tab_slot_progress_at(1.0, 0.0, 900000), 0.0);
  // From 0.5 toward 1.0: 0.5 + 0.5 × 0.875 = 0.9375.
  EXPECT_NEAR(tab_slot_progress_at(0.5, 1.0, 100000), 0.9375, 1e-12); // from where it was
}

}  // namespace
