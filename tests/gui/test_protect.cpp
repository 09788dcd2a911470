// The Protect mode in a real window: the signatures panel on generated signed
// PDFs, the password window driven with keys, Undercover checked in the
// pixels, and the page view kept clear of the bars.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <glib/gstdio.h>

#include "app/result_dispatch.h"
#include "app/start/open_files.h"
#include "app/start/platform.h"
#include "app/tabs/doc_tab.h"
#include "app/window/bar_animation.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "protect/password_dialog.h"
#include "protect/password_prompt.h"
#include "protect/undercover.h"
#include "sig_fixtures.h"
#include "view/page_layout.h"
#include "worker/worker.h"

namespace {

// Each test gets its own temporary folder from fixture_temp_dir for the PDFs it writes. TearDown
// removes the folder with its contents, so fixtures do not carry over between tests even when an
// assertion ends a test early.
struct ProtectGui : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

using ProtectOnDisplay = ProtectGui;

// Declared ahead because signatures_button calls it before its definition further down.
GtkWidget *find_by_type(GtkWidget *root, GType type);

// The bar's one menu button.
GtkWidget *signatures_button(App *app)
{
  // The search is depth-first and returns the first GtkMenuButton under the Protect bar, or NULL
  // when the bar holds none.
  return find_by_type(app->bars.protect_bar, GTK_TYPE_MENU_BUTTON);
}

// The list is the child of the button's popover. The tests search its labels without opening the
// popover.
GtkWidget *signatures_list(App *app)
{
  return gtk_popover_get_child(gtk_menu_button_get_popover(GTK_MENU_BUTTON(signatures_button(app))));
}

// A lookup that found nothing counts as hidden, so EXPECT_FALSE(shown(x)) also passes when the
// widget is missing.
bool shown(GtkWidget *widget)
{
  return widget && gtk_widget_get_visible(widget);
}

// Switching the notebook page is how the tests bring a tab to the front. The tests use the same
// index with gui_tab_at.
void select_tab(App *app, int index)
{
  gtk_notebook_set_current_page(GTK_NOTEBOOK(app->window.notebook), index);
}

// The file chooser that GTK shows for a file dialog, once its folder is read.
GtkWidget *chooser_ready(const char *title)
{
  // On timeout the EXPECT records a failure and the last lookup is returned, which may be NULL, so
  // callers assert on it.
  GtkWidget *chooser = NULL;
  // The GtkFileChooser calls are deprecated in GTK 4, so their warnings are silenced around them.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_TRUE(WAIT_UNTIL([&] {
    chooser = gui_find_window(title);
    // A found window is not enough: polling goes on until the chooser reports a current folder.
    // The GFile is a new reference and is released at once, since only its presence matters.
    GFile *folder = chooser ? gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)) : NULL;
    if (folder)
      g_object_unref(folder);
    return folder != NULL;
  }));
  G_GNUC_END_IGNORE_DEPRECATIONS
  return chooser;
}

// Red, green and blue of what the window shows at a point of the canvas.
bool canvas_rgb(DocTab *tab, double x, double y, int rgb[3])
{
  GuiShot shot(tab->widgets.scrolled_window, tab->widgets.canvas);
  int rgba[4];
  // When the pixel lookup fails, false is returned and rgb is left unchanged.
  if (!shot.pixel(x, y, rgba))
    return false;
  // Alpha, the fourth channel, is dropped.
  for (int i = 0; i < 3; i++)
    rgb[i] = rgba[i];
  return true;
}

// A point of a page (in points) on the canvas, the view not rotated.
void page_point(DocTab *tab, int page, double x_pt, double y_pt, double *x, double *y)
{
  // The page's origin on the canvas plus the point scaled by zoom. At zoom 2.0, a page with view_x
  // 40 puts x_pt 100 at canvas x 240. No page-height flip is applied, so y_pt counts down from the
  // page's top as shown.
  const PageInfo &p = tab->render.pages[page];
  *x = p.view_x + x_pt * tab->layout.zoom;
  *y = p.view_y + y_pt * tab->layout.zoom;
}

// Writes a two-page PDF whose Info title holds the "Signed AAAA" marker that alter() looks for. It
// then signs the file in place with the given signer and chain, putting the signature box on page
// index 1.
std::string signed_fixture(const std::string &dir, const char *name, const TestPki &pki, const TestCert *signer,
                           std::vector<const TestCert *> chain)
{
  FixturePdf spec;
  spec.page_count = 2;
  spec.info = { { "Title", "Signed AAAA" } };
  std::string path = fixture_write_pdf(dir, name, spec);
  SignSpec s;
  s.pki = &pki;
  s.signer = signer;
  s.chain = chain;
  // The box is given as 100 and 300, then 300 and 360, in page points. The first test probes at
  // (101, 330): one point in from rect[0], and midway between rect[1] and rect[3].
  s.page = 1;
  s.rect[0] = 100;
  s.rect[1] = 300;
  s.rect[2] = 300;
  s.rect[3] = 360;
  sign_pdf(path, s);
  return path;
}

// Changes one byte of the signed content: the signature no longer matches.
void alter(const std::string &path)
{
  std::string bytes = fixture_read_file(path);
  // find returns the first occurrence, and that is where the change lands.
  size_t at = bytes.find("Signed AAAA");
  // An ASSERT in a void helper only returns from alter. The caller carries on unless it checks for
  // a fatal failure itself.
  ASSERT_NE(at, std::string::npos);
  // "Signed AAAA" has 11 characters, so offset 10 is its last A and the title becomes "Signed
  // AAAB". The file keeps its length, so the byte offsets of the signed range still point at the
  // same places.
  bytes[at + 10] = 'B';
  ASSERT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), (gssize)bytes.size(), NULL));
}

// The shown alert (a modal window other than the main window) holding this text.
GtkWidget *find_alert(App *app, const char *text)
{
  // gui_wait_for_alert is given the one text the alert must hold.
  return gui_wait_for_alert(app, { text });
}

// A full key tap, press then release, with no modifiers of its own. The modifier helpers wrap it.
void press(guint key)
{
  gui_key(key, true);
  gui_key(key, false);
}

// A click of the primary button in the middle of a widget.
void click_widget(GtkWidget *widget)
{
  // The pointer moves to the widget's centre first so the button events go to it. For a 120 by 40
  // widget that is (60, 20).
  gui_pointer_move(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
  gui_button(1, true);
  gui_button(1, false);
}

// Depth-first: the root is checked before its children, and children in order, so the first widget
// in that order with this exact tooltip wins. g_strcmp0 lets widgets without a tooltip be compared
// without a null check.
GtkWidget *find_by_tooltip(GtkWidget *root, const char *tooltip)
{
  if (g_strcmp0(gtk_widget_get_tooltip_text(root), tooltip) == 0)
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_by_tooltip(c, tooltip))
      return found;
  return NULL;
}

GtkWidget *find_by_type(GtkWidget *root, GType type)
{
  // The instance check also matches subclasses, so any widget derived from the type is returned.
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type))
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_by_type(c, type))
      return found;
  return NULL;
}

// Brightness of what the window shows at a point of the canvas, 0 to 255.
int brightness(DocTab *tab, double x, double y)
{
  int rgb[3];
  if (!canvas_rgb(tab, x, y, rgb))
    return -1;
  // A plain mean of the three channels: (30, 200, 30) gives 86. A failed sample yields -1.
  return (rgb[0] + rgb[1] + rgb[2]) / 3;
}

// Holds Control, then Shift, around a tap of the key, and releases them in reverse order, as for
// Ctrl+Shift+N.
void ctrl_shift(guint key)
{
  gui_key(GDK_KEY_Control_L, true);
  gui_key(GDK_KEY_Shift_L, true);
  press(key);
  gui_key(GDK_KEY_Shift_L, false);
  gui_key(GDK_KEY_Control_L, false);
}

DocTab *shown_tab(App *app)
{
  // Waits until every open tab is loaded and at least one exists. A timeout here is the only path
  // that returns nullptr.
  if (!WAIT_UNTIL([&] { return gui_tabs_loaded(app, app->tabs->len) && app->tabs->len > 0; }))
    return nullptr;
  DocTab *tab = app_current_tab(app);
  // The later waits only record failures, so the tab is returned even if its canvas never mapped
  // or page 0 never rendered.
  EXPECT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(tab->widgets.canvas) && gtk_widget_get_height(tab->widgets.canvas) > 0; }));
  // A rendered surface for page 0 means pixel samples show the page rather than an empty canvas.
  EXPECT_TRUE(WAIT_UNTIL([&] { return tab->render.pages[0].surface != nullptr; }));
  return tab;
}

}  // namespace

TEST_F(ProtectGui, SignaturesPanelShowsEachVerdictAndFollowsTheTab)
{
  TestPki pki;
  // The test PKI's root is written into the trusted roots folder before the app starts, so chains
  // ending in pki.root are judged trusted. The folder path is an allocated string, freed once
  // used.
  char *folder = trusted_roots_dir();
  g_mkdir_with_parents(folder, 0700);
  fixture_write_bytes(folder, "protect-test-root.pem", TestPki::pem(*pki.root));
  g_free(folder);
  // valid and altered are signed alike, through the intermediate; only altered is changed
  // afterwards.
  std::string valid = signed_fixture(dir, "valid.pdf", pki, pki.signer, { pki.inter });
  std::string altered = signed_fixture(dir, "altered.pdf", pki, pki.signer, { pki.inter });
  alter(altered);
  // This signer's chain ends in untrusted_root, which is never written to the trusted folder.
  std::string untrusted = signed_fixture(dir, "untrusted.pdf", pki, pki.untrusted_signer, { pki.untrusted_root });
  FixturePdf spec;
  // A default FixturePdf, with no signature, for the tab that has none.
  std::string plain = fixture_write_pdf(dir, "plain.pdf", spec);

  static App app;
  app_init(&app);
  // Only the valid PDF is opened at start, so it is the tab in front when its report arrives.
  gui_run_app(&app, { valid.c_str() }, [&](App *a) {
    // The first signed document in front opens the Protect bar by itself.
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1) && gui_tab_at(a, 0)->signatures.sig_report_count == 1; }));
    DocTab *first = gui_tab_at(a, 0);
    EXPECT_EQ(first->tool_mode, TOOL_MODE_PROTECT);
    EXPECT_TRUE(first->signatures.protect_auto_opened);
    GtkWidget *button = signatures_button(a);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(shown(button));
    EXPECT_TRUE(gui_find_label(button, "Signed, trusted"));
    GtkWidget *list = signatures_list(a);
    EXPECT_TRUE(gui_find_label(list, "Alice Signer"));
    EXPECT_TRUE(gui_find_label(list, "Larkspindle Test - IT"));
    EXPECT_TRUE(gui_find_label(list, "Intact, signed by a trusted signer"));
    EXPECT_TRUE(gui_find_label(list, "Revocation not checked: the document carries no revocation evidence."));
    EXPECT_TRUE(gui_find_button(list, "Open the trusted certificates folder"));

    // "Show on page" goes to the signature and outlines it in green.
    GtkWidget *show = gui_find_button(list, "Show on page");
    ASSERT_NE(show, nullptr);
    // The popover is opened first, so the check after the click shows that Show on page closed it.
    gtk_menu_button_popup(GTK_MENU_BUTTON(button));
    // Emitting clicked runs the handler synchronously, so the selection and the current page can
    // be checked right after without waiting.
    g_signal_emit_by_name(show, "clicked");
    EXPECT_EQ(first->signatures.sig_selected, 0);
    // Page index 1 is where signed_fixture placed the signature box.
    EXPECT_EQ(tab_current_page(first), 1);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)))));
    double x, y;
    page_point(first, 1, 101, 330, &x, &y);
    int rgb[3];
    // Green must beat both red and blue by more than 60. For example, (40, 180, 60) passes and
    // (120, 160, 130) does not. On failure the last sample is printed.
    ASSERT_TRUE(WAIT_UNTIL([&] { return canvas_rgb(first, x, y, rgb) && rgb[1] > rgb[0] + 60 && rgb[1] > rgb[2] + 60; }))
        << rgb[0] << "," << rgb[1] << "," << rgb[2];
    // Leaving the mode takes the outline and the highlight away.
    tool_mode_leave(a, TOOL_MODE_PROTECT);
    EXPECT_EQ(first->signatures.sig_selected, -1);
    // Green may now exceed red by less than 30 only, so the outline's colour has gone from that
    // point.
    ASSERT_TRUE(WAIT_UNTIL([&] { return canvas_rgb(first, x, y, rgb) && rgb[1] - rgb[0] < 30; }))
        << rgb[0] << "," << rgb[1] << "," << rgb[2];

    // The others open behind: the bar opens only once, for the tab in front.
    const char *paths[] = { altered.c_str(), untrusted.c_str(), plain.c_str() };
    // The paths become tabs 1, 2 and 3 in this order, as the expectations below assume. plain.pdf
    // has no report to wait for, so only its loading is awaited.
    open_paths(a, paths, 3);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return gui_tabs_loaded(a, 4) && gui_tab_at(a, 1)->signatures.sig_report_count == 1 && gui_tab_at(a, 2)->signatures.sig_report_count == 1;
    }));
    // None of the later tabs came to the front, so none switched into Protect mode by itself.
    for (int i = 1; i < 4; i++)
      EXPECT_EQ(gui_tab_at(a, i)->tool_mode, TOOL_MODE_NONE) << i;

    struct Expect {
      int tab;
      const char *summary, *signer, *verdict, *note;
    } expects[] = {
      { 1, "Signature altered", "Alice Signer", "The signed content was altered", NULL },
      { 2, "Signed, not trusted", "Mallory Signer", "Intact, but the signer is not trusted",
        "The certificate's issuer is not among the trusted certificates." },
      { 0, "Signed, trusted", "Alice Signer", "Intact, signed by a trusted signer", NULL },
    };
    // Protect mode is entered for each selected tab, checking that the button summary and the list
    // are rebuilt per tab. The last entry returns to tab 0, to show that the list goes back to the
    // first document's signer.
    for (const Expect &e : expects) {
      select_tab(a, e.tab);
      tool_mode_enter(a, TOOL_MODE_PROTECT);
      ASSERT_EQ(gui_tab_at(a, e.tab)->tool_mode, TOOL_MODE_PROTECT) << e.summary;
      EXPECT_TRUE(shown(button)) << e.summary;
      EXPECT_TRUE(gui_find_label(button, e.summary)) << e.summary;
      EXPECT_TRUE(gui_find_label(signatures_list(a), e.verdict)) << e.summary;
      if (e.note) {
        EXPECT_TRUE(gui_find_label(signatures_list(a), e.note)) << e.summary;
      }
      // The list follows the tab: only its own signer is listed.
      EXPECT_TRUE(gui_find_label(signatures_list(a), e.signer)) << e.summary;
      // Each case names the one signer that must be absent: Mallory for Alice's documents, and
      // Alice for Mallory's.
      const char *other = strcmp(e.signer, "Alice Signer") == 0 ? "Mallory Signer" : "Alice Signer";
      EXPECT_FALSE(gui_find_label(signatures_list(a), other)) << e.summary;
    }
    // A PDF without signatures has the mode, but no signatures button.
    select_tab(a, 3);
    tool_mode_enter(a, TOOL_MODE_PROTECT);
    EXPECT_EQ(gui_tab_at(a, 3)->tool_mode, TOOL_MODE_PROTECT);
    EXPECT_FALSE(shown(button));
  });
}

TEST_F(ProtectGui, APasswordProtectedPdfOffersChangeAndRemove)
{
  FixturePdf spec;
  spec.user_password = "opensesame";
  // The two dots in the name test that the suggested copy name changes only at the last extension.
  std::string path = fixture_write_pdf(dir, "report.final.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    GtkWidget *prompt = NULL;
    // The prompt's title carries the file name, and polling stops as soon as the window exists.
    ASSERT_TRUE(WAIT_UNTIL([&] { return (prompt = gui_find_window("Password required - report.final.pdf")) != NULL; }));
    GtkWidget *entry = password_prompt_of(prompt)->entry;
    gtk_editable_set_text(GTK_EDITABLE(entry), "opensesame");
    // Emitting activate on the entry submits the password, as Enter would.
    g_signal_emit_by_name(entry, "activate");
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    ASSERT_TRUE(tab->doc.encrypted);

    tool_mode_enter(a, TOOL_MODE_PROTECT);
    ASSERT_EQ(tab->tool_mode, TOOL_MODE_PROTECT);
    // The three buttons are found by their full tooltip text, so a changed tooltip makes a lookup
    // return NULL and the shown() checks fail.
    GtkWidget *set = find_by_tooltip(a->bars.protect_bar, "Set password - saves an encrypted copy of the document");
    GtkWidget *change = find_by_tooltip(a->bars.protect_bar, "Change password - saves a copy with a new password");
    GtkWidget *remove = find_by_tooltip(a->bars.protect_bar, "Remove password - saves an unprotected copy");
    EXPECT_FALSE(shown(set));
    EXPECT_TRUE(shown(change) && shown(remove));
    EXPECT_TRUE(shown(gui_find_label(a->bars.protect_bar, "Document protected by password")));

    g_signal_emit_by_name(change, "clicked");
    GtkWidget *window = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (window = gui_find_window("Change password")) != NULL; }));
    EXPECT_TRUE(gui_find_label(window, "New password:"));
    // Its tab closed meanwhile, Continue only closes the window.
    password_dialog_of(window)->doc_id = tab->doc.doc_id + 100;
    gtk_editable_set_text(GTK_EDITABLE(password_dialog_of(window)->entry), "secret");
    GtkWidget *confirm = password_dialog_of(window)->confirm;
    gtk_editable_set_text(GTK_EDITABLE(confirm), "secret");
    // Activate on the confirmation entry submits both entries.
    g_signal_emit_by_name(confirm, "activate");
    EXPECT_FALSE(gui_find_window("Change password"));

    // Removing suggests an unprotected copy beside the file; cancelling sends nothing.
    g_signal_emit_by_name(remove, "clicked");
    // The suggested name puts "-unprotected" before the last extension: report.final.pdf becomes
    // report.final-unprotected.pdf.
    GtkWidget *chooser = chooser_ready("Save unprotected copy as");
    ASSERT_NE(chooser, nullptr);
    // A chooser asked for before this one would be shown by now.
    EXPECT_FALSE(gui_find_window("Save protected copy as"));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    char *name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(name, "report.final-unprotected.pdf");
    g_free(name);
    // Cancelling sends no job. Waiting for the window to close keeps the next click from finding
    // this same chooser.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    G_GNUC_END_IGNORE_DEPRECATIONS
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gui_find_window("Save unprotected copy as"); }));

    // Written over the document's own file: the tab reads it again, now unprotected.
    g_signal_emit_by_name(remove, "clicked");
    chooser = chooser_ready("Save unprotected copy as");
    ASSERT_NE(chooser, nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "report.final.pdf");
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // The chooser asks before replacing a file.
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "_Replace"); }));
    GtkWidget *alert = find_alert(a, "Protection removed");
    ASSERT_NE(alert, nullptr);
    // The alert names the written path, here the original file itself.
    EXPECT_TRUE(gui_find_label(alert, ("Copy written to:\n" + path).c_str()));
    gtk_window_destroy(GTK_WINDOW(alert));
    // loaded must be set again and encrypted cleared, both read from the reloaded file.
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->doc.loaded && !tab->doc.encrypted; }));
    EXPECT_TRUE(shown(set));
    // With the password gone, the bar shows Set in place of Change and Remove.
    EXPECT_FALSE(shown(change) || shown(remove));
    // No /Encrypt entry is left in the written file. rfind at position 0 checks that the file
    // still starts with the PDF header.
    EXPECT_EQ(fixture_read_file(path).find("/Encrypt"), std::string::npos);
    EXPECT_TRUE(fixture_read_file(path).rfind("%PDF", 0) == 0);

    // A failure is told in the info bar.
    WorkerResult *failed = worker_result_new(RESULT_PASSWORD_DONE, tab->doc.doc_id);
    failed->password_output = g_strdup("/tmp/copy.pdf");
    failed->error = g_strdup("disk full");
    dispatch_worker_result(failed);
    EXPECT_TRUE(gtk_widget_get_visible(a->info.info_bar));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)), "Unable to protect the document: disk full");
  });
}

TEST_F(ProtectOnDisplay, PasswordWindowChecksThePasswordAndAsksWhereTheCopyGoes)
{
  FixturePdf spec;
  std::string path = fixture_write_pdf(dir, "Q3 report.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    // Real key and pointer events need the X test extension; without it the test is skipped inside
    // the running app.
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    click_widget(a->bars.protect_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tool_mode_current(a) == TOOL_MODE_PROTECT; }));
    // Clicks land once the bar has slid in.
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->bar_anim.tool_bar_ease.value >= 1.0; }));
    GtkWidget *set = find_by_tooltip(a->bars.protect_bar, "Set password - saves an encrypted copy of the document");
    GtkWidget *change = find_by_tooltip(a->bars.protect_bar, "Change password - saves a copy with a new password");
    GtkWidget *remove = find_by_tooltip(a->bars.protect_bar, "Remove password - saves an unprotected copy");
    ASSERT_TRUE(set && change && remove);
    EXPECT_TRUE(shown(set) && gtk_widget_get_sensitive(set));
    EXPECT_FALSE(shown(change) || shown(remove));

    // Unsaved form values would be missing from the copy: refused.
    tab->forms.forms_dirty = 1;
    click_widget(set);
    EXPECT_FALSE(gui_find_window("Set password"));
    GtkWidget *refusal = find_alert(a, "There are unsaved annotations or form fields.");
    ASSERT_NE(refusal, nullptr);
    gtk_window_destroy(GTK_WINDOW(refusal));
    tab->forms.forms_dirty = 0;

    click_widget(set);
    GtkWidget *window = NULL;
    // Waiting for the window to be active makes sure the typed keys reach it.
    ASSERT_TRUE(WAIT_UNTIL([&] { return (window = gui_find_window("Set password")) && gtk_window_is_active(GTK_WINDOW(window)); }));
    GtkWidget *meter = find_by_type(window, GTK_TYPE_LEVEL_BAR);
    ASSERT_NE(meter, nullptr);
    // Empty entries give 0 bits and a meter value of 0.
    EXPECT_TRUE(gui_find_label(window, "Strength: 0 bits"));
    EXPECT_EQ(gtk_level_bar_get_value(GTK_LEVEL_BAR(meter)), 0);
    char expected[64];

    // Enter in the confirmation checks both entries; the window stays.
    GtkWidget *entry = password_dialog_of(window)->entry;
    GtkWidget *confirm = password_dialog_of(window)->confirm;
    ASSERT_TRUE(entry && confirm);
    // Focus goes to the empty confirmation entry, and Enter is pressed while both entries are
    // still empty.
    click_widget(confirm);
    press(GDK_KEY_Return);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_find_label(window, "The password can't be empty."); }));

    // The meter follows what is typed; the file's own name counts for nothing.
    click_widget(entry);
    // gui_type sends real key events, so the meter is read only after the text has arrived.
    gui_type("report");
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(gtk_editable_get_text(GTK_EDITABLE(entry)), "report") == 0; }));
    // "report" alone scores 0, since it appears in the file's name "Q3 report".
    EXPECT_EQ(gtk_level_bar_get_value(GTK_LEVEL_BAR(meter)), 0);
    EXPECT_TRUE(gui_find_label(window, "Strength: 0 bits"));
    // Adding "z" gives "reportz", which must score above 0 but under 28 bits and be labelled very
    // weak.
    gui_type("z");
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_level_bar_get_value(GTK_LEVEL_BAR(meter)) > 0; }));
    double weak = gtk_level_bar_get_value(GTK_LEVEL_BAR(meter));
    EXPECT_GT(weak, 0);
    EXPECT_LT(weak, 28);
    // The label prints the meter's value rounded to whole bits, so 17.4 shows as 17.
    g_snprintf(expected, sizeof expected, "Strength: %.0f bits (very weak)", weak);
    EXPECT_TRUE(gui_find_label(window, expected)) << expected;
    // The entry now holds "reportzq7xM2vL9wK4pT", 20 characters.
    gui_type("q7xM2vL9wK4pT");
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(gtk_editable_get_text(GTK_EDITABLE(entry)), "reportzq7xM2vL9wK4pT") == 0; }));
    double strong = gtk_level_bar_get_value(GTK_LEVEL_BAR(meter));
    EXPECT_GT(strong, 60);
    // Below 128 bits the label reads strong; from 128 bits on it reads very strong.
    g_snprintf(expected, sizeof expected, "Strength: %.0f bits (%s)", strong, strong < 128 ? "strong" : "very strong");
    EXPECT_TRUE(gui_find_label(window, expected)) << expected;

    click_widget(confirm);
    gui_type("different");
    press(GDK_KEY_Return);
    // A mismatch keeps the same window open, shown by the lookup returning the same widget.
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_find_label(window, "The two passwords don't match."); }));
    EXPECT_EQ(gui_find_window("Set password"), window);
    // Ctrl+A selects the confirmation's text, so the typed password replaces "different".
    gui_key(GDK_KEY_Control_L, true);
    press(GDK_KEY_a);
    gui_key(GDK_KEY_Control_L, false);
    gui_type("reportzq7xM2vL9wK4pT");
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(gtk_editable_get_text(GTK_EDITABLE(confirm)), "reportzq7xM2vL9wK4pT") == 0; }));
    press(GDK_KEY_Return);
    // Once both entries match, Enter closes the window and the save chooser follows.
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_find_window("Set password") == nullptr; }));

    // The copy's place: beside the document, named after it.
    GtkWidget *chooser = chooser_ready("Save protected copy as");
    ASSERT_NE(chooser, nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    char *name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    // The suggested name is the base name with "-protected" before the extension, spaces kept. The
    // folder is the one holding the document.
    EXPECT_STREQ(name, "Q3 report-protected.pdf");
    g_free(name);
    // The folder is a new reference, released with g_clear_object, and the path string is freed as
    // well.
    GFile *folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    char *folder_path = folder ? g_file_get_path(folder) : NULL;
    EXPECT_STREQ(folder_path, dir.c_str());
    g_free(folder_path);
    g_clear_object(&folder);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    G_GNUC_END_IGNORE_DEPRECATIONS

    // The worker writes the copy; the document in the tab stays as it was.
    std::string copy = dir + "/Q3 report-protected.pdf";
    GtkWidget *alert = find_alert(a, "Password set");
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(gui_find_label(alert, ("Copy written to:\n" + copy).c_str()));
    gtk_window_destroy(GTK_WINDOW(alert));
    // Writing the copy leaves the open document, and its file on disk, unencrypted.
    EXPECT_FALSE(tab->doc.encrypted);
    EXPECT_EQ(fixture_read_file(path).find("/Encrypt"), std::string::npos);

    // The copy asks for the password typed above.
    open_paths(a, (const char *[]){ copy.c_str() }, 1);
    GtkWidget *prompt = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (prompt = gui_find_window("Password required - Q3 report-protected.pdf")); }));
    GtkWidget *prompt_entry = password_prompt_of(prompt)->entry;
    gtk_editable_set_text(GTK_EDITABLE(prompt_entry), "reportzq7xM2vL9wK4pT");
    g_signal_emit_by_name(prompt_entry, "activate");
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2); }));
    // The copy opens in a second tab only with the password typed above, and that tab is marked
    // encrypted.
    EXPECT_TRUE(gui_tab_at(a, 1)->doc.encrypted);
  });
}

TEST_F(ProtectOnDisplay, UndercoverBlursAllButThePointerAndFollowsTheKeys)
{
  FixturePdf spec;
  spec.page_count = 2;
  spec.lines = { "Alpha Beta Gamma", "Delta Epsilon" };
  std::string path = fixture_write_pdf(dir, "lines.pdf", spec);
  std::string other = fixture_write_pdf(dir, "other.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = shown_tab(a);
    ASSERT_NE(tab, nullptr);
    // Blank page between the text and the page's middle.
    double x, y;
    // The canvas point of page 0 at (250, 300) points. The far points are 250 canvas pixels to its
    // right and 200 below it.
    page_point(tab, 0, 250, 300, &x, &y);
    double far_x = x + 250, far_y = y + 200;
    gui_pointer_move(tab->widgets.canvas, x, y);
    // Before Undercover is on, the point to the right must be bright page, above 200.
    ASSERT_GT(brightness(tab, far_x, y), 200);

    ctrl_shift(GDK_KEY_N);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->undercover.undercover_on != 0; }));
    EXPECT_TRUE(gtk_widget_get_visible(tab->undercover.undercover_hint));
    // Clear around the pointer, dark elsewhere.
    ASSERT_TRUE(WAIT_UNTIL([&] { return brightness(tab, far_x, y) < 100; })) << brightness(tab, far_x, y);
    // The spot at the pointer stays bright, while points farther along the same row and the same
    // column drop below 100.
    EXPECT_GT(brightness(tab, x, y), 200);
    EXPECT_LT(brightness(tab, x, far_y), 100);

    // Space makes the spot a band across the view.
    press(GDK_KEY_space);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->undercover.undercover_band != 0; }));
    // In band mode the point to the right on the pointer's row clears, while the point below stays
    // dark.
    ASSERT_TRUE(WAIT_UNTIL([&] { return brightness(tab, far_x, y) > 200; })) << brightness(tab, far_x, y);
    EXPECT_LT(brightness(tab, x, far_y), 100);

    // Typing in the search entry takes the space.
    gui_key(GDK_KEY_Control_L, true);
    press(GDK_KEY_f);
    gui_key(GDK_KEY_Control_L, false);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(a->window.main_window));
      return focus && gtk_widget_is_ancestor(focus, a->search.search_entry);
    }));
    press(GDK_KEY_space);
    // The space lands in the entry as text, and band mode stays on.
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(gtk_editable_get_text(GTK_EDITABLE(a->search.search_entry)), " ") == 0; }));
    EXPECT_TRUE(tab->undercover.undercover_band);
    tool_mode_leave(a, TOOL_MODE_SEARCH);

    // A document opened from here starts hidden as well.
    open_paths(a, (const char *[]){ other.c_str() }, 1);
    DocTab *second = shown_tab(a);
    ASSERT_NE(second, nullptr);
    // A new tab starts with Undercover on, but in circle mode rather than the band the first tab
    // had.
    EXPECT_TRUE(second->undercover.undercover_on);
    EXPECT_FALSE(second->undercover.undercover_band);
    // Undercover is turned off on the second tab directly, then the first tab is brought back to
    // the front.
    undercover_set(a, &second->undercover, FALSE);
    select_tab(a, 0);

    // The Protect bar's switch shows the state and turns it off.
    tool_mode_enter(a, TOOL_MODE_PROTECT);
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->bar_anim.tool_bar_ease.value >= 1.0; }));
    // The toggle is found by its full tooltip. It reads active because tab 0 still has Undercover
    // on.
    GtkWidget *toggle = find_by_tooltip(a->bars.protect_bar,
                                        "Undercover - blurs and darkens the document except around the pointer, so "
                                        "people nearby can't read it. Space switches circle/band, Ctrl+Shift+N turns "
                                        "it on and off");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)));
    click_widget(toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->undercover.undercover_on; }));
    EXPECT_FALSE(gtk_widget_get_visible(tab->undercover.undercover_hint));
    gui_pointer_move(tab->widgets.canvas, x, y);
    // With Undercover off, the point below the pointer shows bright page again.
    ASSERT_TRUE(WAIT_UNTIL([&] { return brightness(tab, x, far_y) > 200; })) << brightness(tab, x, far_y);

    // Ctrl+Shift+N turns it on again from the keyboard; the pointer gone,
    // nothing is clear.
    ctrl_shift(GDK_KEY_N);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->undercover.undercover_on != 0; }));
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)));
    // Moving to (5, 5) of the main window takes the pointer off the canvas. With no pointer
    // inside, even the point that was clear darkens.
    gui_pointer_move(a->window.main_window, 5, 5);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->undercover.undercover_pointer_inside && brightness(tab, x, y) < 100; }))
        << brightness(tab, x, y);
    ctrl_shift(GDK_KEY_N);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->undercover.undercover_on; }));

    // Another window in front: the spot goes while this one is not active.
    undercover_set(a, &tab->undercover, TRUE);
    gui_pointer_move(tab->widgets.canvas, x, y);
    ASSERT_TRUE(WAIT_UNTIL([&] { return brightness(tab, x, y) > 200; })) << brightness(tab, x, y);
    // A small plain window is presented to take activation away from the main window.
    GtkWidget *front = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(front), 50, 50);
    gtk_window_present(GTK_WINDOW(front));
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gtk_window_is_active(GTK_WINDOW(a->window.main_window)); }));
    // While the main window is inactive, the spot at the pointer darkens too.
    ASSERT_TRUE(WAIT_UNTIL([&] { return brightness(tab, x, y) < 100; })) << brightness(tab, x, y);
    // Destroyed so that no window besides the app's stays open.
    gtk_window_destroy(GTK_WINDOW(front));
  });
}

TEST_F(ProtectOnDisplay, BarsPushThePageViewInsteadOfCoveringIt)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.lines = { "Alpha Beta Gamma", "Delta Epsilon" };
  std::string path = fixture_write_pdf(dir, "lines.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = shown_tab(a);
    ASSERT_NE(tab, nullptr);
    // Small enough that the bar would hide the first line.
    tab_set_zoom(tab, 0.5);
    ASSERT_TRUE(gui_drawn(a->window.main_window));
    // The canvas's top edge in main-window coordinates, or -1 when the point cannot be computed.
    auto canvas_top = [&] {
      graphene_point_t o = GRAPHENE_POINT_INIT(0, 0), r;
      return gtk_widget_compute_point(tab->widgets.canvas, a->window.main_window, &o, &r) ? r.y : -1.0f;
    };
    float before = canvas_top();

    // Opening the search bar moves nothing on the screen...
    gui_pointer_move(tab->widgets.canvas, 200, 200);
    gui_key(GDK_KEY_Control_L, true);
    press(GDK_KEY_f);
    gui_key(GDK_KEY_Control_L, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->tool_mode == TOOL_MODE_SEARCH && a->bar_anim.tool_bar_ease.value >= 1.0; }));
    ASSERT_TRUE(gui_drawn(a->window.main_window));
    // The canvas stays in place under the bar. Instead, the bin gets a top margin equal to the
    // bar's height.
    EXPECT_NEAR(canvas_top(), before, 1.0);
    int bar = gtk_widget_get_height(a->status.tool_bar_box);
    EXPECT_EQ(gtk_widget_get_margin_top(tab->undercover.undercover_bin), bar);

    // ...and scrolling to the top shows the first line below the bar.
    for (int i = 0; i < 20; i++) {
      gui_button(4, true);
      gui_button(4, false);
    }
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_scroll_y(&tab->widgets) == 0; }));
    ASSERT_TRUE(gui_drawn(a->window.main_window));
    graphene_rect_t bar_box;
    ASSERT_TRUE(gtk_widget_compute_bounds(a->status.tool_bar_box, a->window.main_window, &bar_box));
    double x0, y0, x1, y1;
    // page_point gives the box corners in canvas coordinates. Converted to window coordinates, the
    // top must lie at or below the bar's bottom edge.
    page_point(tab, 0, 36, 45, &x0, &y0);   // the box of "Alpha Beta Gamma"
    page_point(tab, 0, 200, 63, &x1, &y1);
    graphene_point_t top = GRAPHENE_POINT_INIT((float)x0, (float)y0), on_window;
    ASSERT_TRUE(gtk_widget_compute_point(tab->widgets.canvas, a->window.main_window, &top, &on_window));
    EXPECT_GE(on_window.y, bar_box.origin.y + bar_box.size.height);
    int width, height;
    std::vector<uint32_t> screen = gui_screen_pixels(a->window.main_window, &width, &height);
    ASSERT_FALSE(screen.empty());
    int dark = 0;
    // Counts pixels in the box whose lowest byte is under 80. With a zoom of 0.5 the box spans
    // (200 - 36) × 0.5 = 82 by (63 - 45) × 0.5 = 9 pixels, 738 in all. More than 50 dark ones
    // means the text shows.
    for (int sy = (int)on_window.y; sy < (int)(on_window.y + (y1 - y0)) && sy < height; sy++)
      for (int sx = (int)on_window.x; sx < (int)(on_window.x + (x1 - x0)) && sx < width; sx++)
        dark += (screen[(size_t)sy * width + sx] & 0xff) < 80;
    EXPECT_GT(dark, 50) << "the text of the first line shows";

    // Leaving the mode takes the margin away; the floating status bar of
    // fullscreen keeps the bottom clear.
    tool_mode_leave(a, TOOL_MODE_SEARCH);
    EXPECT_EQ(gtk_widget_get_margin_top(tab->undercover.undercover_bin), 0);
    // The fullscreen change is called directly. The status bar then has a height and the bin's
    // bottom margin matches it; ending fullscreen sets the margin back to 0.
    bar_animation_fullscreen_changed(a, TRUE);
    EXPECT_GT(a->bar_anim.status_bar_height, 0);
    EXPECT_EQ(gtk_widget_get_margin_bottom(tab->undercover.undercover_bin), a->bar_anim.status_bar_height);
    bar_animation_fullscreen_changed(a, FALSE);
    EXPECT_EQ(gtk_widget_get_margin_bottom(tab->undercover.undercover_bin), 0);
  });
}
