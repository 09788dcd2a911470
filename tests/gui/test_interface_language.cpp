// The interface in the language chosen in the settings, with nothing of the
// other language left over: every text of the menus, the tool bars and the
// windows is held up against the program's catalogue.
#include <gtest/gtest.h>

#include <libintl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "annot/style_bar.h"
#include "app/dialogs/about_window.h"
#include "app/dialogs/performance_window.h"
#include "app/dialogs/settings_window.h"
#include "app/dialogs/shortcuts_window.h"
#include "app/settings.h"
#include "app/start/platform.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_harness.h"

namespace {

/* ---- the catalogue ---- */

std::string unquote(const std::string &line)
{
  size_t open = line.find('"'), close = line.rfind('"');
  std::string out;
  for (size_t i = open + 1; open != std::string::npos && i < close; i++) {
    if (line[i] == '\\' && i + 1 < close) {
      char c = line[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += line[i];
    }
  }
  return out;
}

// English text and its Italian translation, every form of every entry.
std::vector<std::pair<std::string, std::string>> catalogue(const char *path)
{
  std::vector<std::pair<std::string, std::string>> pairs;
  gchar *text = NULL;
  if (!g_file_get_contents(path, &text, NULL, NULL))
    return pairs;
  gchar **lines = g_strsplit(text, "\n", -1);
  g_free(text);
  std::vector<std::string> english, italian;
  std::string *current = nullptr;
  auto flush = [&] {
    for (size_t i = 0; i < italian.size(); i++)
      if (!english.empty() && !english[0].empty())
        pairs.push_back({ english[std::min(i, english.size() - 1)], italian[i] });
    english.clear();
    italian.clear();
    current = nullptr;
  };
  for (int i = 0; lines[i]; i++) {
    std::string line = lines[i];
    if (line.rfind("msgid ", 0) == 0) {
      flush();
      english.push_back(unquote(line));
      current = &english.back();
    } else if (line.rfind("msgid_plural ", 0) == 0) {
      english.push_back(unquote(line));
      current = &english.back();
    } else if (line.rfind("msgstr", 0) == 0) {
      italian.push_back(unquote(line));
      current = &italian.back();
    } else if (line.rfind("\"", 0) == 0 && current) {
      *current += unquote(line);
    } else if (line.rfind("msgctxt", 0) == 0) {
      flush();
    }
  }
  flush();
  g_strfreev(lines);
  return pairs;
}

// The words of a text: runs of two or more letters, in lower case.
std::vector<std::string> words(const std::string &text)
{
  std::vector<std::string> out;
  std::string word;
  int letters = 0;
  auto end_word = [&] {
    if (letters >= 2) {
      char *lower = g_utf8_strdown(word.c_str(), -1);
      out.push_back(lower);
      g_free(lower);
    }
    word.clear();
    letters = 0;
  };
  for (const char *p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (g_unichar_isalpha(c)) {
      word.append(p, g_utf8_next_char(p) - p);
      letters++;
    } else {
      end_word();
    }
  }
  end_word();
  return out;
}

/* ---- what the interface shows ---- */

void add(std::set<std::string> &texts, const char *text)
{
  if (text && *text)
    texts.insert(text);
}

void collect(GtkWidget *widget, std::set<std::string> &texts)
{
  if (GTK_IS_LABEL(widget))
    add(texts, gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_WINDOW(widget))
    add(texts, gtk_window_get_title(GTK_WINDOW(widget)));
  add(texts, gtk_widget_get_tooltip_text(widget));
  if (GTK_IS_ENTRY(widget) || GTK_IS_SEARCH_ENTRY(widget)) {
    char *placeholder = NULL;
    g_object_get(widget, "placeholder-text", &placeholder, NULL);
    add(texts, placeholder);
    g_free(placeholder);
  }
  if (GTK_IS_DROP_DOWN(widget)) {
    GListModel *model = gtk_drop_down_get_model(GTK_DROP_DOWN(widget));
    for (guint i = 0; GTK_IS_STRING_LIST(model) && i < g_list_model_get_n_items(model); i++)
      add(texts, gtk_string_list_get_string(GTK_STRING_LIST(model), i));
  }
  // What the toolkit's own widgets are made of speaks the toolkit's words,
  // from its own catalogue.
  if (GTK_IS_DROP_DOWN(widget) || GTK_IS_EDITABLE_LABEL(widget) || GTK_IS_SEARCH_ENTRY(widget) ||
      GTK_IS_SPIN_BUTTON(widget) || GTK_IS_COLOR_DIALOG_BUTTON(widget))
    return;
  for (GtkWidget *c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
    collect(c, texts);
}

std::vector<GtkWidget *> shown_windows(void)
{
  std::vector<GtkWidget *> out;
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    if (gtk_widget_get_visible(w))
      out.push_back(w);
  }
  return out;
}

// Opens the menus and windows the interface has and gathers their texts.
std::set<std::string> interface_texts(App *a)
{
  std::set<std::string> texts;
  // The File menu's page of recent files, built when it is asked for.
  GtkWidget *recent = gui_find_button(a->window.header, dgettext(GETTEXT_PACKAGE, "Recent"));
  EXPECT_NE(recent, nullptr);
  if (recent)
    g_signal_emit_by_name(recent, "clicked");
  // The annotation bar's menus, the one of what does not fit among them.
  tool_mode_enter(a, TOOL_MODE_ANNOTATE);
  EXPECT_TRUE(WAIT_UNTIL([a] { return gtk_widget_get_mapped(a->bars.annot_bar) && gtk_widget_get_width(a->bars.annot_bar) > 0; }));
  std::vector<GtkWidget *> buttons;
  std::function<void(GtkWidget *)> menus = [&](GtkWidget *w) {
    if (GTK_IS_MENU_BUTTON(w) && gtk_widget_get_mapped(w))
      buttons.push_back(w);
    for (GtkWidget *c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
      menus(c);
  };
  menus(a->bars.annot_bar);
  for (GtkWidget *b : buttons) {
    gtk_menu_button_popup(GTK_MENU_BUTTON(b));
    GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(b)));
    EXPECT_TRUE(WAIT_UNTIL([popover] { return gtk_widget_get_mapped(popover); }));
    collect(popover, texts);
    gtk_menu_button_popdown(GTK_MENU_BUTTON(b));
  }
  // The style block of the canvas menu.
  static const double yellow[3] = { 1.0, 0.92, 0.2 };
  GtkWidget *style = g_object_ref_sink(style_bar_color_button(yellow, 1, NULL, NULL, NULL));
  collect(style, texts);
  g_object_unref(style);

  // The window, its bars (shown or not) and its menus.
  collect(a->window.main_window, texts);
  settings_window_show(a);
  about_dialog_show(a);
  performance_window_show(a);
  shortcuts_window_show(a);
  EXPECT_TRUE(WAIT_UNTIL([] { return shown_windows().size() >= 5; }));
  for (GtkWidget *w : shown_windows())
    if (w != a->window.main_window)
      collect(w, texts);
  return texts;
}

// Every text shown, in words of the language shown: `own` are the words of
// its side of the catalogue, `other` those of the other side; a whole text
// is also refused when it is an entry of the other side that the catalogue
// translates differently.
void expect_one_language(App *a, bool italian)
{
  std::vector<std::pair<std::string, std::string>> pairs = catalogue(LARKSPINDLE_PO_FILE);
  ASSERT_GT(pairs.size(), 100u);
  std::set<std::string> own_words, other_words, foreign_texts;
  for (const auto &[english, translated] : pairs) {
    const std::string &own = italian ? translated : english, &other = italian ? english : translated;
    for (const std::string &w : words(own))
      own_words.insert(w);
    for (const std::string &w : words(other))
      other_words.insert(w);
    if (own != other)
      foreign_texts.insert(other);
  }
  for (const auto &[english, translated] : pairs)
    foreign_texts.erase(italian ? translated : english);
  // Names that are the same in either language: the program and its build,
  // the toolkit, each language under its own name, and the letters of the
  // search's case and whole-word toggles.
  std::set<std::string> names = { "larkspindle", "velmira", "gtk", "italiano", "english", "aa", "ab", "mb" };

  std::set<std::string> texts = interface_texts(a);
  EXPECT_GT(texts.size(), 200u);
  for (const std::string &text : texts) {
    // Data rather than words: paths, the version and the build fingerprint.
    if (text[0] == '/' || text == build_version_string() || text == build_fingerprint())
      continue;
    EXPECT_EQ(foreign_texts.count(text), 0u) << "\"" << text << "\"";
    for (const std::string &w : words(text)) {
      bool known = own_words.count(w) || names.count(w);
      bool foreign = other_words.count(w) && !own_words.count(w) && !names.count(w);
      EXPECT_TRUE(known && !foreign) << "\"" << w << "\" in \"" << text << "\"";
    }
  }
}

struct InterfaceLanguage : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

TEST_F(InterfaceLanguage, ItalianLeavesNoEnglish)
{
  if (!gui_choose_language("it"))
    GTEST_SKIP() << "no locale but C is installed here";
  std::string pdf = fixture_write_pdf(dir, "12.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    expect_one_language(a, true);
  });
}

TEST_F(InterfaceLanguage, EnglishLeavesNoItalian)
{
  gui_choose_language("en");
  std::string pdf = fixture_write_pdf(dir, "12.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    expect_one_language(a, false);
  });
}

// The value shown right of the label `row` in an information window.
std::string info_value(GtkWidget *window, const char *row)
{
  GtkWidget *label = gui_find_label(window, row);
  GtkWidget *grid = label ? gtk_widget_get_parent(label) : NULL;
  if (!grid || !GTK_IS_GRID(grid))
    return "";
  int column, line, w, h;
  gtk_grid_query_child(GTK_GRID(grid), label, &column, &line, &w, &h);
  GtkWidget *value = gtk_grid_get_child_at(GTK_GRID(grid), 1, line);
  return value ? gtk_label_get_text(GTK_LABEL(value)) : "";
}

// Properties in Italian: the encryption in words of the catalogue rather
// than the library's English, and numbers with the decimal comma although
// the process's numeric locale writes a point (the C locale here).
TEST_F(InterfaceLanguage, ItalianPropertiesWriteEncryptionAndNumbersInItalian)
{
  if (!gui_choose_language("it"))
    GTEST_SKIP() << "no locale but C is installed here";
  FixturePdf spec;
  spec.owner_password = "owner";   // AES-256; opens without a password
  std::string pdf = fixture_write_pdf(dir, "letter.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    EXPECT_STREQ(localeconv()->decimal_point, ".");
    g_signal_emit_by_name(a->actions.properties_item, "clicked");
    GtkWidget *window = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (window = gui_find_window("Proprietà")) && gtk_widget_get_mapped(window); }));
    EXPECT_EQ(info_value(window, "Cifratura"), "AES, chiave a 256 bit");
    EXPECT_EQ(info_value(window, "Formato della pagina"), "21,6 × 27,9 cm (603,2 cm²)");
    // Past a thousand bytes: kilobytes with one decimal, after a comma; the
    // bytes in groups of three digits, parted by points.
    std::string size = info_value(window, "Dimensione del file");
    EXPECT_TRUE(g_regex_match_simple("^[0-9]+,[0-9]\u00a0kB \\([0-9]{1,3}(\\.[0-9]{3})+ byte\\)$", size.c_str(),
                                     (GRegexCompileFlags)0, (GRegexMatchFlags)0))
        << size;
    gtk_window_destroy(GTK_WINDOW(window));
  });
}

}  // namespace
