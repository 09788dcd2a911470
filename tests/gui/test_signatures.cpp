// Signature reports reach the tab of a signed PDF opened in the window, and
// the signatures panel says what they mean, in the interface language.
#include <gtest/gtest.h>

#include <libintl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "app/settings.h"
#include "app/start/platform.h"
#include "app/tabs/doc_tab.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "sig_fixtures.h"
#include "worker/sig_validation/sig_report.h"

namespace {

struct SignaturesGui : testing::Test {
  std::string dir;
  void SetUp() override
  {
    dir = fixture_temp_dir();
    // Accessible names are kept by GTK's test context, not without one.
    g_setenv("GTK_A11Y", "test", TRUE);
  }
  void TearDown() override { fixture_remove_dir(dir); }

  // The user trusts the root: it is in the trusted-roots folder.
  void trust(const TestPki &pki)
  {
    char *folder = trusted_roots_dir();
    g_mkdir_with_parents(folder, 0700);
    fixture_write_bytes(folder, "root.pem", TestPki::pem(*pki.root));
    g_free(folder);
  }

  // Certified with form filling and signing allowed; then a signature field
  // that nobody signs paints a white box over "Page 1".
  std::string sneaky_signature(const TestPki &pki)
  {
    std::string path = fixture_write_pdf(dir, "sneaky.pdf", FixturePdf());
    SignSpec s;
    s.pki = &pki;
    s.signer = pki.signer;
    s.chain = { pki.inter };
    s.docmdp = 2;
    s.rect[1] = 600;
    s.rect[3] = 660;
    sign_pdf(path, s);
    const double over_text[4] = { 30, 36, 200, 66 };
    add_unsigned_signature_field(path, "Sneaky", 0, over_text);
    return path;
  }
};

GtkWidget *find_menu_button(GtkWidget *root)
{
  if (GTK_IS_MENU_BUTTON(root))
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_menu_button(c))
      return found;
  return NULL;
}

GtkWidget *find_role(GtkWidget *root, GtkAccessibleRole role)
{
  if (gtk_test_accessible_has_role(GTK_ACCESSIBLE(root), role))
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_role(c, role))
      return found;
  return NULL;
}

int count_role(GtkWidget *root, GtkAccessibleRole role)
{
  int n = 0;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    n += gtk_test_accessible_has_role(GTK_ACCESSIBLE(c), role) ? 1 : 0;
  return n;
}

struct PanelTexts {
  const char *summary, *verdict, *note;
};

// The signatures button and its popover once the tab's report is shown:
// the summary names the button, and the entry is an item of a list.
void expect_panel(App *a, const PanelTexts &texts)
{
  ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1) && gui_tab_at(a, 0)->signatures.sig_report_count == 1; }));
  GtkWidget *button = find_menu_button(a->bars.protect_bar);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_visible(button); }));
  EXPECT_NE(gui_find_label(button, texts.summary), nullptr);
  EXPECT_STREQ(gtk_widget_get_tooltip_text(button), texts.summary);
  GtkATContext *context = gtk_accessible_get_at_context(GTK_ACCESSIBLE(button));
  ASSERT_NE(context, nullptr) << "no accessibility context to read the button's name from";
  g_object_unref(context);
  char *wrong = gtk_test_accessible_check_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                   texts.summary);
  EXPECT_EQ(wrong, nullptr) << wrong;
  g_free(wrong);

  GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
  EXPECT_NE(gui_find_label(popover, texts.verdict), nullptr) << texts.verdict;
  EXPECT_NE(gui_find_label(popover, texts.note), nullptr) << texts.note;
  GtkWidget *list = find_role(popover, GTK_ACCESSIBLE_ROLE_LIST);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(count_role(list, GTK_ACCESSIBLE_ROLE_LIST_ITEM), 1);
  GtkWidget *item = find_role(list, GTK_ACCESSIBLE_ROLE_LIST_ITEM);
  EXPECT_NE(gui_find_label(item, texts.note), nullptr);
}

TEST_F(SignaturesGui, OpeningASignedPdfValidatesItsSignatures)
{
  TestPki pki;
  trust(pki);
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
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2) && gui_tab_at(a, 0)->signatures.sig_report_count > 0; }));
    DocTab *tab = gui_tab_at(a, 0);
    ASSERT_EQ(tab->signatures.sig_report_count, 1);
    const SignatureReport &r = tab->signatures.sig_reports[0];
    EXPECT_EQ(r.status, SIG_STATUS_TRUSTED) << r.invalid_reason;
    EXPECT_STREQ(r.signer_cn, "Alice Signer");
    EXPECT_EQ(r.page, 1);
    EXPECT_EQ(r.visible, 1);
    // A PDF without signatures is checked too, and keeps none.
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tab_at(a, 1)->signatures.sig_checked != 0; }));
    EXPECT_EQ(gui_tab_at(a, 1)->signatures.sig_report_count, 0);
    EXPECT_EQ(gui_tab_at(a, 1)->signatures.sig_reports, nullptr);
  });
}

// A certified PDF that received an unsigned signature field over its text
// afterwards reads as changed in a way the signature does not allow.
TEST_F(SignaturesGui, AnUnsignedFieldOverCertifiedTextIsFlagged)
{
  TestPki pki;
  trust(pki);
  std::string path = sneaky_signature(pki);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    expect_panel(a, { "Signed, changed afterwards", "Intact, but the document was changed after signing",
                      "Changed after signing in a way the signature does not allow: unsigned signature field "
                      "\"Sneaky\" added on page 1." });
  });
}

TEST_F(SignaturesGui, AnUnsignedFieldOverCertifiedTextIsFlaggedInItalian)
{
  TestPki pki;
  trust(pki);
  std::string path = sneaky_signature(pki);
  if (!gui_choose_language("it"))
    GTEST_SKIP() << "no locale but C is installed here";
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    expect_panel(a, { "Firmato, modificato in seguito", "Integro, ma il documento è stato modificato dopo la firma",
                      "Modificato dopo la firma in un modo che la firma non consente: campo firma non firmato "
                      "\"Sneaky\" aggiunto a pagina 1." });
  });
}

// Optimizing rewrites the file, which voids its signatures: the dialog says
// so for a document whose signature field has a value, even when signatures
// are not checked on opening; a field nobody signed is no signature.
TEST_F(SignaturesGui, TheOptimizeDialogWarnsOfSignaturesCheckedOrNot)
{
  TestPki pki;
  std::string signed_path = fixture_write_pdf(dir, "signed.pdf", FixturePdf());
  SignSpec s;
  s.pki = &pki;
  s.signer = pki.signer;
  sign_pdf(signed_path, s);
  std::string unsigned_path = fixture_write_pdf(dir, "unsigned.pdf", FixturePdf());
  const double box[4] = { 30, 36, 200, 66 };
  add_unsigned_signature_field(unsigned_path, "Later", 0, box);
  const char *hint = "This document is signed: the signatures will no longer be valid.";

  static App app;
  app_init(&app);
  app.settings.verify_signatures_on_open = FALSE;
  gui_run_app(&app, { signed_path.c_str(), unsigned_path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2); }));
    const struct {
      int tab;
      bool warned;
    } cases[] = { { 0, true }, { 1, false } };
    for (const auto &c : cases) {
      gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), c.tab);
      ASSERT_TRUE(WAIT_UNTIL([&] { return app_current_tab(a) == gui_tab_at(a, c.tab); }));
      EXPECT_EQ(gui_tab_at(a, c.tab)->signatures.sig_checked, 0);
      g_signal_emit_by_name(a->actions.optimize_item, "clicked");
      GtkWidget *window = NULL;
      ASSERT_TRUE(WAIT_UNTIL([&] { return (window = gui_find_window("Optimize PDF")) && gtk_widget_get_mapped(window); }));
      EXPECT_EQ(gui_find_label(window, hint) != nullptr, c.warned) << "tab " << c.tab;
      gtk_window_destroy(GTK_WINDOW(window));
      ASSERT_TRUE(WAIT_UNTIL([&] { return !gui_find_window("Optimize PDF"); }));
    }
  });
}

}  // namespace
