#include <gtest/gtest.h>

#include <vector>

#include "app/app.h"
#include "app/renderer_choice.h"

namespace {

CommandLineScan scan(std::vector<const char *> args)
{
  args.insert(args.begin(), "larkspindle");
  CommandLineScan s;
  command_line_prescan((int)args.size(), (char **)args.data(), &s);
  return s;
}

TEST(CommandLine, Options)
{
  CommandLineScan s = scan({ "a.pdf", "--new-instance", "--detached-tab", "b.pdf" });
  EXPECT_TRUE(s.new_instance);
  EXPECT_TRUE(s.detached_tab);
  EXPECT_EQ(s.goto_dest, nullptr);

  s = scan({ "a.pdf" });
  EXPECT_FALSE(s.new_instance);
  EXPECT_FALSE(s.detached_tab);
}

TEST(CommandLine, GotoDest)
{
  struct { std::vector<const char *> args; const char *dest; } cases[] = {
    { { "--goto-dest=one", "--goto-dest=two" }, "two" },       // the later one wins
    { { "--goto-dest=" }, NULL },                               // empty: no destination
    { { "--goto-dest=one", "--goto-dest=" }, NULL },            // an empty last one clears it
    { { "--goto-dest", "chapter" }, NULL },                     // separate value: not for the pre-scan
    { { "--goto-dest=nameddest=intro" }, "nameddest=intro" },
    { { "--new-instance=x" }, NULL },
  };
  for (const auto &c : cases) {
    CommandLineScan s = scan(c.args);
    if (c.dest)
      EXPECT_STREQ(s.goto_dest, c.dest);
    else
      EXPECT_EQ(s.goto_dest, nullptr);
    g_free(s.goto_dest);
  }
  EXPECT_FALSE(scan({ "--new-instance=x" }).new_instance);
}

// OpenGL without a GPU: the names Mesa, SwiftShader and Windows give their
// software rasterizers, and never a GPU's.
TEST(RendererChoice, SoftwareRasterizersAreKnownByTheirNames)
{
  const struct {
    const char *name;
    int software;
  } cases[] = {
    { "llvmpipe (LLVM 19.1.7, 256 bits)", 1 }, { "softpipe", 1 }, { "Google SwiftShader", 1 },
    { "GDI Generic", 1 }, { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 0 },
    { "NVIDIA GeForce RTX 3060/PCIe/SSE2", 0 }, { "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 19.1.7)", 0 },
    { NULL, 0 },
  };
  for (const auto &c : cases)
    EXPECT_EQ(renderer_is_software(c.name), c.software) << (c.name ? c.name : "(none)");
}

}  // namespace
