#include <gtest/gtest.h>

#include <vector>

#include "app/app.h"
#include "app/start/renderer_choice.h"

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

// --help says that documents are given as paths or file:// URIs, beside the
// toolkit's own options.
TEST(CommandLine, HelpSaysFilesMayBeGiven)
{
  const char *argv[] = { LARKSPINDLE_EXECUTABLE, "--help", NULL };
  // The program ends from inside the option parser: its leaks are not this test's.
  char **env = g_environ_setenv(g_get_environ(), "ASAN_OPTIONS", "detect_leaks=0", TRUE);
  char *out = NULL, *err = NULL;
  int status = -1;
  ASSERT_TRUE(g_spawn_sync(NULL, (char **)argv, env, G_SPAWN_DEFAULT, NULL, NULL, &out, &err, &status, NULL));
  g_strfreev(env);
  std::string text = out ? out : "";
  EXPECT_TRUE(g_spawn_check_wait_status(status, NULL)) << err;
  EXPECT_NE(text.find("[FILE…]"), std::string::npos) << text;
  EXPECT_NE(text.find("file://"), std::string::npos) << text;
  EXPECT_NE(text.find("PDF"), std::string::npos) << text;
  // The hidden options stay hidden.
  EXPECT_EQ(text.find("new-instance"), std::string::npos) << text;
  g_free(out);
  g_free(err);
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
