// Signature reports reach the tab of a signed PDF opened in the window.
#include <gtest/gtest.h>

#include <string>

#include "app/platform.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "sig_fixtures.h"
#include "worker/sig_validation/sig_report.h"

namespace {

struct SignaturesGui : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

TEST_F(SignaturesGui, OpeningASignedPdfValidatesItsSignatures)
{
  TestPki pki;
  // The user trusts the root: it is in the trusted-roots folder.
  char *folder = trusted_roots_dir();
  g_mkdir_with_parents(folder, 0700);
  fixture_write_bytes(folder, "root.pem", TestPki::pem(*pki.root));
  g_free(folder);

  FixturePdf spec;
  spec.page_count = 2;
  std::string path = fixture_write_pdf(dir, "signed.pdf", spec);
  SignSpec s;
  s.pki = &pki;
  s.signer = pki.signer;
  s.chain = { pki.inter };
  s.page = 1;
  sign_pdf(path, s);
  std::string plain = fixture_write_pdf(dir, "plain.pdf", spec);

  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str(), plain.c_str() }, [&](App *a) {
    ASSERT_TRUE(gui_wait([&] { return gui_tabs_loaded(a, 2) && gui_tab_at(a, 0)->sig_report_count > 0; }, 20000));
    DocTab *tab = gui_tab_at(a, 0);
    ASSERT_EQ(tab->sig_report_count, 1);
    const SignatureReport &r = tab->sig_reports[0];
    EXPECT_EQ(r.status, SIG_STATUS_TRUSTED) << r.invalid_reason;
    EXPECT_STREQ(r.signer_cn, "Alice Signer");
    EXPECT_EQ(r.page, 1);
    EXPECT_EQ(r.visible, 1);
    // A PDF without signatures keeps none.
    gui_wait([] { return false; }, 300);
    EXPECT_EQ(gui_tab_at(a, 1)->sig_report_count, 0);
    EXPECT_EQ(gui_tab_at(a, 1)->sig_reports, nullptr);
  });
}

}  // namespace
