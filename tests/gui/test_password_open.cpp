// Opening a PDF that asks for a user password, with real keys: the prompt,
// what it tells a screen reader, a wrong password and the right one; and the
// same in the optimised program, as a user starts it.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include <mupdf/pdf.h>

#include "app/tabs/doc_tab.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "protect/password_prompt.h"

namespace {

const char *const PASSWORD = "opensesame7";

struct PasswordOpenOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override
  {
    g_unsetenv("GTK_A11Y");
    fixture_remove_dir(dir);
  }
};

std::string protected_pdf(const std::string &dir, const char *name, int method)
{
  FixturePdf spec;
  spec.lines = { "Quarterly figures" };
  spec.user_password = PASSWORD;
  spec.encrypt_method = method;
  return fixture_write_pdf(dir, name, spec);
}

void press(guint key)
{
  gui_key(key, true);
  gui_key(key, false);
}

// The prompt's password field: the one editable under it.
GtkWidget *prompt_entry(GtkWidget *prompt)
{
  return password_prompt_of(prompt)->entry;
}

// The label under `root` showing `text`, as a reference for the relation checks.
GtkWidget *label(GtkWidget *root, const char *text)
{
  GtkWidget *found = gui_find_label(root, text);
  EXPECT_NE(found, nullptr) << text;
  return found;
}

TEST_F(PasswordOpenOnDisplay, ThePromptDescribesItsFieldAndTakesTheTypedPassword)
{
  g_setenv("GTK_A11Y", "test", TRUE);
  std::string path = protected_pdf(dir, "figures.pdf", PDF_ENCRYPT_AES_256);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    const char *title = "Password required - figures.pdf";
    GtkWidget *prompt = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (prompt = gui_find_window(title)) != NULL; }));
    GtkAccessible *entry = GTK_ACCESSIBLE(prompt_entry(prompt));
    // The field is described by why the password is asked, and by nothing else.
    GtkWidget *why = label(prompt, "This PDF is password protected.");
    g_autofree char *described = gtk_test_accessible_check_relation(entry, GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                                                    why, NULL);
    EXPECT_EQ(described, nullptr) << described;
    EXPECT_FALSE(gtk_test_accessible_has_relation(entry, GTK_ACCESSIBLE_RELATION_ACTIVE_DESCENDANT));

    gui_window_focus(prompt);
    gui_type("wrong");
    press(GDK_KEY_Return);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      GtkWidget *again = gui_find_window(title);
      return again && gui_find_label(again, "Incorrect password, try again.");
    }));
    prompt = gui_find_window(title);
    entry = GTK_ACCESSIBLE(prompt_entry(prompt));
    g_autofree char *retry = gtk_test_accessible_check_relation(
        entry, GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, label(prompt, "This PDF is password protected."),
        label(prompt, "Incorrect password, try again."), NULL);
    EXPECT_EQ(retry, nullptr) << retry;
    EXPECT_FALSE(gtk_test_accessible_has_relation(entry, GTK_ACCESSIBLE_RELATION_ACTIVE_DESCENDANT));

    gui_window_focus(prompt);
    gui_type(PASSWORD);
    press(GDK_KEY_Return);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    EXPECT_EQ(gui_find_window(title), nullptr);
    EXPECT_TRUE(gui_tab_at(a, 0)->doc.encrypted);
  });
}

// What a screen reader reads of the page view of process `pid`; "" until
// its page is there.
std::string page_text(GPid pid)
{
  g_autofree char *id = g_strdup_printf("%d", (int)pid);
  const char *argv[] = { LARKSPINDLE_ATSPI_READER, id, NULL };
  g_autofree char *out = NULL;
  int status = 0;
  if (!g_spawn_sync(NULL, (char **)argv, NULL, G_SPAWN_STDERR_TO_DEV_NULL, NULL, NULL, &out, NULL, &status, NULL) ||
      !g_spawn_check_wait_status(status, NULL))
    return "";
  return out ? out : "";
}

// The optimised program when the test command built it, else this build's.
const char *program(void)
{
  const char *optimised = g_getenv("LARKSPINDLE_OPTIMISED_EXECUTABLE");
  return optimised && *optimised ? optimised : LARKSPINDLE_EXECUTABLE;
}

struct Method {
  int method;
  const char *name;
};

TEST_F(PasswordOpenOnDisplay, TheProgramAsStartedOpensEachKindOfEncryptionAfterItsPrompt)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    for (Method m : { Method{ PDF_ENCRYPT_AES_256, "aes256" }, Method{ PDF_ENCRYPT_AES_128, "aes128" },
                      Method{ PDF_ENCRYPT_RC4_128, "rc4" } }) {
      SCOPED_TRACE(m.name);
      std::string name = std::string(m.name) + ".pdf";
      std::string path = protected_pdf(dir, name.c_str(), m.method);
      char **env = g_environ_setenv(g_get_environ(), "GTK_A11Y", "atspi", TRUE);
      const char *argv[] = { program(), "--new-instance", path.c_str(), NULL };
      GPid pid = 0;
      ASSERT_TRUE(g_spawn_async(NULL, (char **)argv, env, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, &pid, NULL));
      g_strfreev(env);
      // Static: the watch outlives this turn of the loop when the child does.
      static bool exited;
      static int status;
      exited = false;
      g_child_watch_add(pid, [](GPid, gint st, gpointer) {
        exited = true;
        status = st;
      }, NULL);

      std::string title = "Password required - " + name;
      EXPECT_TRUE(gui_foreign_window_focus(title.c_str())) << "no prompt; the program exited: " << exited
                                                           << " with status " << status;
      gui_type(PASSWORD);
      press(GDK_KEY_Return);
      std::string read;
      ASSERT_TRUE(WAIT_UNTIL([&] {
        if (exited)
          return true;
        read = page_text(pid);
        return read.find("Quarterly figures") != std::string::npos;
      })) << read;
      EXPECT_FALSE(exited) << "the program ended with status " << status;
      if (!exited)
        kill(pid, SIGTERM);
      if (!WAIT_UNTIL([&] { return exited; })) {
        kill(pid, SIGKILL);
        ASSERT_TRUE(WAIT_UNTIL([&] { return exited; }));
      }
      g_spawn_close_pid(pid);
    }
  });
}

}  // namespace
