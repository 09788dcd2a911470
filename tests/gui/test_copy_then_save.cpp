// A copy written from the open document, then a rectangle drawn and saved
// with Ctrl+S, in a real window: the save in place writes the document's own
// encryption, and its file opens as before with the rectangle on its page.
#include <gtest/gtest.h>

#include <mupdf/fitz.h>

#include <string>

#include "annot/annot_saving.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/canvas_input.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "protect/password_dialog.h"
#include "protect/password_prompt.h"

namespace {

struct CopyThenSave : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

using CopyThenSaveOnDisplay = CopyThenSave;

// The library's description of a file's encryption, opened with `password`;
// "" when it does not open with it or has no pages.
std::string encryption_of(const std::string &path, const char *password)
{
  std::string method;
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  fz_document *doc = NULL;
  fz_var(doc);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path.c_str());
    if ((!fz_needs_password(ctx, doc) || fz_authenticate_password(ctx, doc, password)) &&
        fz_count_pages(ctx, doc) > 0) {
      char text[64] = "";
      fz_lookup_metadata(ctx, doc, FZ_META_ENCRYPTION, text, sizeof text);
      method = text;
    }
  }
  fz_always(ctx) fz_drop_document(ctx, doc);
  fz_catch(ctx) fz_ignore_error(ctx);
  fz_drop_context(ctx);
  return method;
}

void key_with_control(guint keyval)
{
  gui_key(GDK_KEY_Control_L, true);
  gui_key(keyval, true);
  gui_key(keyval, false);
  gui_key(GDK_KEY_Control_L, false);
}

// Through the protect bar: a password set (or removed when `password` is
// empty) into a copy named `copy_name` beside the document.
void write_protection_copy(App *a, const char *password, const char *copy_name)
{
  bool removing = !*password;
  tool_mode_enter(a, TOOL_MODE_PROTECT);
  ASSERT_TRUE(tool_bar_still(a));
  GtkWidget *button = find_by_tooltip(a->bars.protect_bar, removing ? "Remove password - saves an unprotected copy"
                                                                : "Set password - saves an encrypted copy of the document");
  ASSERT_NE(button, nullptr);
  click_widget(button);
  if (!removing) {
    GtkWidget *window = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (window = gui_find_window("Set password")) != NULL; }));
    gtk_editable_set_text(GTK_EDITABLE(password_dialog_of(window)->entry), password);
    GtkWidget *confirm = password_dialog_of(window)->confirm;
    gtk_editable_set_text(GTK_EDITABLE(confirm), password);
    click_widget(confirm);
    gui_key(GDK_KEY_Return, true);
    gui_key(GDK_KEY_Return, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_find_window("Set password") == NULL; }));
  }
  const char *title = removing ? "Save unprotected copy as" : "Save protected copy as";
  GtkWidget *chooser = NULL;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  ASSERT_TRUE(WAIT_UNTIL([&] {
    chooser = gui_find_window(title);
    GFile *folder = chooser ? gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)) : NULL;
    if (folder)
      g_object_unref(folder);
    return folder != NULL;
  }));
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), copy_name);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  G_GNUC_END_IGNORE_DEPRECATIONS
  GtkWidget *alert = gui_wait_for_alert(a, { removing ? "Protection removed" : "Password set" });
  ASSERT_NE(alert, nullptr);
  gtk_window_destroy(GTK_WINDOW(alert));
  tool_mode_leave(a, TOOL_MODE_PROTECT);
}

// The document open in the window (unlocked with `password` when it asks),
// a copy written, then a rectangle drawn on page 1 and saved with Ctrl+S.
void copy_then_save(const std::string &path, const char *password, const char *copy_password)
{
  std::string before = encryption_of(path, password);
  ASSERT_NE(before, "");
  FixturePixels page = fixture_render_page(path, 0, password);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    if (*password) {
      GtkWidget *prompt = NULL;
      ASSERT_TRUE(WAIT_UNTIL([&] { return (prompt = gui_find_window("Password required - doc.pdf")) != NULL; }));
      GtkWidget *entry = password_prompt_of(prompt)->entry;
      gtk_editable_set_text(GTK_EDITABLE(entry), password);
      g_signal_emit_by_name(entry, "activate");
    }
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    write_protection_copy(a, copy_password, "copy.pdf");
    g_autofree char *folder = g_path_get_dirname(path.c_str());
    EXPECT_NE(encryption_of(std::string(folder) + "/copy.pdf", copy_password), "");

    annotate_mode_on(a);
    click_widget(find_by_tooltip(a->bars.annot_bar, "Rectangle"));
    drag_line(tab, 100, 300, 250, 400);
    ASSERT_TRUE(tab->annots.annots_dirty);
    key_with_control(GDK_KEY_s);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->annots.annots_dirty && !annot_save_in_flight(&tab->saving); }));
    // Read again after the save, the tab still shows its pages, with no
    // word of another program.
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->doc.loaded && tab->doc.page_count == 1; }));
    EXPECT_FALSE(gtk_widget_get_visible(a->info.info_bar));
    EXPECT_EQ(encryption_of(path, password), before);
    EXPECT_GT(fixture_pixel_difference(fixture_render_page(path, 0, password), page), 0);
  });
}

}  // namespace

TEST_F(CopyThenSaveOnDisplay, AProtectedCopyLeavesThePlainDocumentToItsOwnSave)
{
  FixturePdf spec;
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  copy_then_save(path, "", "copy-pw");
}

TEST_F(CopyThenSaveOnDisplay, AnUnprotectedCopyLeavesTheEncryptedDocumentToItsOwnSave)
{
  FixturePdf spec;
  spec.user_password = "orig";
  spec.owner_password = "orig-owner";
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  copy_then_save(path, "orig", "");
}
