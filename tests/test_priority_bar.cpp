#include <gtest/gtest.h>

#include <vector>

#include "app/window/priority_bar.h"

namespace {

PriorityBarItem item(int group, int priority, int minimum, int natural = -1)
{
  PriorityBarItem it = {};
  it.group = group;
  it.priority = priority;
  it.minimum = minimum;
  it.natural = natural < 0 ? minimum : natural;
  it.spacing_before = -1;
  it.visible = TRUE;
  return it;
}

std::vector<bool> shown(const std::vector<PriorityBarItem> &items)
{
  std::vector<bool> s;
  for (const PriorityBarItem &it : items)
    s.push_back(it.shown);
  return s;
}

const int S = PRIORITY_BAR_START, C = PRIORITY_BAR_CENTER, E = PRIORITY_BAR_END;
const int NEVER = PRIORITY_BAR_NEVER_HIDDEN;

TEST(PriorityBar, EverythingFitsAndGrowsTowardNatural)
{
  std::vector<PriorityBarItem> items = { item(S, 3, 20, 40), item(S, 1, 50, 100), item(E, 2, 30) };
  priority_bar_layout(items.data(), 3, 6, 300);
  EXPECT_EQ(shown(items), std::vector<bool>({ true, true, true }));
  EXPECT_EQ(items[0].x, 0);
  EXPECT_EQ(items[0].width, 40);
  EXPECT_EQ(items[1].x, 46);
  EXPECT_EQ(items[1].width, 100);
  EXPECT_EQ(items[2].x, 270);

  // Less room: every child keeps at least its minimum and the room is used up.
  priority_bar_layout(items.data(), 3, 6, 140);
  EXPECT_EQ(shown(items), std::vector<bool>({ true, true, true }));
  EXPECT_GE(items[0].width, 20);
  EXPECT_LE(items[0].width, 40);
  EXPECT_GE(items[1].width, 50);
  EXPECT_EQ(items[0].width + items[1].width + items[2].width + 12, 140);
  EXPECT_EQ(items[2].x, 110);
}

TEST(PriorityBar, WholeLevelsHideLowestFirst)
{
  std::vector<PriorityBarItem> items = { item(S, 1, 50), item(S, 2, 50), item(E, 2, 50), item(E, 3, 50) };
  priority_bar_layout(items.data(), 4, 0, 200);
  EXPECT_EQ(shown(items), std::vector<bool>({ true, true, true, true }));
  priority_bar_layout(items.data(), 4, 0, 160);
  EXPECT_EQ(shown(items), std::vector<bool>({ false, true, true, true }));
  EXPECT_EQ(items[1].x, 0);   // the start group closes up
  priority_bar_layout(items.data(), 4, 0, 120);
  EXPECT_EQ(shown(items), std::vector<bool>({ false, false, false, true }));
  priority_bar_layout(items.data(), 4, 0, 40);
  EXPECT_EQ(shown(items), std::vector<bool>({ false, false, false, false }));
}

TEST(PriorityBar, NeverHiddenStaysWhenTooNarrow)
{
  std::vector<PriorityBarItem> items = { item(S, 5, 20), item(E, NEVER, 80) };
  priority_bar_layout(items.data(), 2, 6, 50);
  EXPECT_EQ(shown(items), std::vector<bool>({ false, true }));
  EXPECT_EQ(items[1].width, 80);
  EXPECT_EQ(items[1].x, -30);   // still right-aligned
}

TEST(PriorityBar, CentreChildPlacement)
{
  struct Case {
    const char *what;
    std::vector<PriorityBarItem> items;
    int width;
    int centre;   // index of the centre child
    int want_x;
  };
  const Case cases[] = {
    { "alone: exactly centred", { item(C, 1, 50) }, 200, 0, 75 },
    { "pushed left of the end group", { item(C, 1, 120), item(E, 1, 40) }, 200, 0, 34 },
    { "kept after the start group", { item(S, 1, 90), item(C, 1, 70), item(E, 1, 30) }, 202, 1, 96 },
    { "start group wins over the end group",
      { item(S, NEVER, 90), item(C, NEVER, 100), item(E, NEVER, 30) }, 150, 1, 96 },
  };
  for (Case c : cases) {
    priority_bar_layout(c.items.data(), (int)c.items.size(), 6, c.width);
    EXPECT_TRUE(c.items[c.centre].shown) << c.what;
    EXPECT_EQ(c.items[c.centre].x, c.want_x) << c.what;
  }
}

TEST(PriorityBar, GapsFloorsAndHiddenChildren)
{
  std::vector<PriorityBarItem> items = { item(S, 1, 40), item(S, 1, 500), item(S, 1, 40),
                                         item(E, 1, 30), item(E, 1, 20) };
  items[1].visible = FALSE;          // takes no space and no gap
  items[4].spacing_before = 0;       // the window controls sit flush
  priority_bar_layout(items.data(), 5, 6, 200);
  EXPECT_EQ(shown(items), std::vector<bool>({ true, false, true, true, true }));
  EXPECT_EQ(items[2].x, 46);
  EXPECT_EQ(items[3].x, 150);
  EXPECT_EQ(items[4].x, 180);

  // The floor keeps a child at its natural width up to the floor before
  // anything else grows; without room for it, the child's level goes.
  std::vector<PriorityBarItem> strip = { item(S, 1, 10, 300), item(E, 4, 50) };
  strip[0].natural_floor = 120;
  priority_bar_layout(strip.data(), 2, 6, 176);
  EXPECT_EQ(shown(strip), std::vector<bool>({ true, true }));
  EXPECT_EQ(strip[0].width, 120);
  priority_bar_layout(strip.data(), 2, 6, 175);
  EXPECT_EQ(shown(strip), std::vector<bool>({ false, true }));
}

// The overflow child shows only while something else is hidden, and its
// room comes from the levels hidden next.
TEST(PriorityBar, AnOverflowChildStandsInForWhatIsHidden)
{
  std::vector<PriorityBarItem> items = { item(S, 2, 50), item(S, 1, 50), item(E, NEVER, 20), item(E, NEVER, 30) };
  items[2].overflow = TRUE;
  const struct {
    int width;
    std::vector<bool> want;
  } cases[] = {
    { 130, { true, true, false, true } },   // all fit: no overflow
    { 129, { true, false, true, true } },   // level 1 goes, the overflow comes
    { 100, { true, false, true, true } },
    { 99, { false, false, true, true } },   // with the overflow, level 2 goes too
    { 10, { false, false, true, true } },   // never hidden, even when nothing fits
  };
  for (const auto &c : cases) {
    priority_bar_layout(items.data(), 4, 0, c.width);
    EXPECT_EQ(shown(items), c.want) << c.width;
  }
  EXPECT_EQ(items[2].x, 10 - 50);
  EXPECT_EQ(items[3].x, 10 - 30);
}

}  // namespace
