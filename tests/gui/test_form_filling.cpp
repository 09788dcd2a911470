// A form with a field of every kind filled through a real window with real
// pointer and key events, saved, and checked in the file and in a render of
// the saved page: what the canvas shows of a field left after typing is what
// the saved file shows.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "annot/annot_saving.h"
#include "fixtures.h"
#include "gui/canvas_input.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "save_helpers.h"
#include "view/form_fields.h"
#include "view/page_layout.h"

namespace {

struct FormFillingOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

void type_key(guint keyval)
{
  gui_key(keyval, true);
  gui_key(keyval, false);
}

void with_control(guint keyval)
{
  gui_key(GDK_KEY_Control_L, true);
  type_key(keyval);
  gui_key(GDK_KEY_Control_L, false);
}

// The centre of a widget of the form.
void click_field(DocTab *tab, int widget)
{
  const double *r = fixture_full_form_rects[widget];
  pointer_to(tab, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
  click();
}

bool editor_focused(App *app, DocTab *tab, int widget)
{
  GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(app->window.main_window));
  return tab->forms.field_editor && tab->forms.field_editor_index == widget && focus &&
         (focus == tab->forms.field_editor || gtk_widget_is_ancestor(focus, tab->forms.field_editor));
}

// No alert is shown any more.
bool alert_gone(App *app)
{
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    if (w != app->window.main_window && gtk_widget_get_visible(w) && gtk_window_get_modal(GTK_WINDOW(w)))
      return false;
  }
  return true;
}

// Every page pixel current and every value shown by the page's own pixels.
bool pixels_settled(DocTab *tab)
{
  const PageInfo &p = tab->render.pages[0];
  if (!p.surface || p.surface_generation != tab->render.render_generation || p.render_pending)
    return false;
  for (guint i = 0; i < tab->forms.field_overrides->len; i++) {
    const FieldOverride *o = (const FieldOverride *)g_ptr_array_index(tab->forms.field_overrides, i);
    if (!form_value_rendered(tab, o->page, o->widget_index))
      return false;
  }
  return true;
}

// Red, green and blue of every pixel inside a widget's rectangle, one pixel
// in from its edges, at 72 dpi: from the canvas at zoom 1, or from a render.
std::vector<int> canvas_field(DocTab *tab, int widget)
{
  std::vector<int> out;
  const double *r = fixture_full_form_rects[widget];
  Shown shown(tab);
  for (int y = (int)r[1] + 1; y < (int)r[3] - 1; y++)
    for (int x = (int)r[0] + 1; x < (int)r[2] - 1; x++) {
      int c[4] = { -1, -1, -1, -1 };
      shown.at(x + 0.5, y + 0.5, c);
      out.insert(out.end(), { c[0], c[1], c[2] });
    }
  return out;
}

std::vector<int> render_field(const FixturePixels &p, int widget)
{
  std::vector<int> out;
  const double *r = fixture_full_form_rects[widget];
  for (int y = (int)r[1] + 1; y < (int)r[3] - 1; y++)
    for (int x = (int)r[0] + 1; x < (int)r[2] - 1; x++) {
      size_t at = ((size_t)y * p.width + x) * 3;
      out.insert(out.end(), { p.rgb[at], p.rgb[at + 1], p.rgb[at + 2] });
    }
  return out;
}

// The share of pixels whose colour differs by more than a faint shade (the
// fields' pale ground against white counts).
double differing(const std::vector<int> &a, const std::vector<int> &b)
{
  if (a.size() != b.size() || a.empty())
    return 1;
  int n = 0;
  for (size_t i = 0; i < a.size(); i += 3)
    n += abs(a[i] - b[i]) > 20 || abs(a[i + 1] - b[i + 1]) > 20 || abs(a[i + 2] - b[i + 2]) > 20;
  return (double)n / (a.size() / 3);
}

GtkWidget *find_of_type(GtkWidget *root, GType type)
{
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type))
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_of_type(c, type))
      return found;
  return NULL;
}

TEST_F(FormFillingOnDisplay, EveryKindIsFilledSavedAndShownAsTheSavedFile)
{
  std::string pdf = fixture_write_full_form(dir, "form.pdf");
  std::string original = fixture_write_bytes(dir, "original.pdf", fixture_read_file(pdf));
  static App app;
  app_init(&app);
  app.settings.js_forms_enabled = 1;
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    ASSERT_EQ(tab->render.pages[0].widget_count, FORM_WIDGET_COUNT);
    tab_set_zoom(tab, 1.0);
    tab_goto_page(tab, 0, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return pixels_settled(tab); }));

    // The inline editor writes in the field's font at its size at this zoom
    // (12 points: 12 pixels), inside a frame that shows.
    click_field(tab, FORM_NAME);
    ASSERT_TRUE(WAIT_UNTIL([&] { return editor_focused(a, tab, FORM_NAME); }));
    PangoFontDescription *font =
        pango_context_get_font_description(gtk_widget_get_pango_context(gtk_root_get_focus(GTK_ROOT(a->window.main_window))));
    EXPECT_NEAR(pango_font_description_get_size(font) / (double)PANGO_SCALE, 12, 0.5);
    EXPECT_TRUE(pango_font_description_get_size_is_absolute(font));
    EXPECT_NE(std::string(pango_font_description_get_family(font)).find("Helvetica"), std::string::npos);
    // The frame, once the editor is drawn in its place.
    int edge[4] = {};
    const double *name = fixture_full_form_rects[FORM_NAME];
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return Shown(tab).at(name[0] + 0.5, (name[1] + name[3]) / 2, edge) && abs(edge[0] - edge[2]) > 60;
    })) << edge[0] << " " << edge[1] << " " << edge[2];
    gui_type("Ada");
    type_key(GDK_KEY_Return);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->forms.field_editor; }));

    // Letters in the number field: its keystroke script refuses them, the
    // user is told, and the field keeps what it had.
    click_field(tab, FORM_AMOUNT);
    ASSERT_TRUE(WAIT_UNTIL([&] { return editor_focused(a, tab, FORM_AMOUNT); }));
    gui_type("abc");
    type_key(GDK_KEY_Return);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "OK"); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return alert_gone(a); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->forms.form_pending || tab->forms.form_pending->len == 0; }));
    EXPECT_STREQ(field_value(tab, 0, FORM_AMOUNT), "");
    click_field(tab, FORM_AMOUNT);
    ASSERT_TRUE(WAIT_UNTIL([&] { return editor_focused(a, tab, FORM_AMOUNT); }));
    gui_type("1234.5");
    type_key(GDK_KEY_Return);
    // The sum follows; the field holds the number typed, shown formatted.
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(field_value(tab, 0, FORM_TOTAL), "1,244.50") == 0; }));
    EXPECT_STREQ(field_value(tab, 0, FORM_AMOUNT), "1234.5");

    // Boxes, a radio button, the list's choices, the combo's own value.
    click_field(tab, FORM_AGREE);
    click_field(tab, FORM_BLUE);
    EXPECT_STREQ(field_value(tab, 0, FORM_AGREE), "Agree");
    EXPECT_STREQ(field_value(tab, 0, FORM_BLUE), "Blue");
    EXPECT_STREQ(field_value(tab, 0, FORM_RED), "Off");
    click_field(tab, FORM_DAYS);
    ASSERT_TRUE(WAIT_UNTIL([&] { return popover_shown(tab->forms.choice_popover); }));
    for (const char *day : { "Mon", "Wed" })
      click_widget(gtk_widget_get_ancestor(gui_find_label(tab->forms.choice_popover, day), GTK_TYPE_CHECK_BUTTON));
    click_widget(gui_find_button(tab->forms.choice_popover, "Apply"));
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(field_value(tab, 0, FORM_DAYS), "Mon\nWed") == 0; }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gtk_widget_get_mapped(tab->forms.choice_popover); }));
    click_field(tab, FORM_FRUIT);
    ASSERT_TRUE(WAIT_UNTIL([&] { return popover_shown(tab->forms.choice_popover); }));
    GtkWidget *custom = find_of_type(tab->forms.choice_popover, GTK_TYPE_ENTRY);
    ASSERT_NE(custom, nullptr);
    click_widget(custom);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_has_focus(find_of_type(custom, GTK_TYPE_TEXT)); }));
    gui_type("Kiwi");
    type_key(GDK_KEY_Return);
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(field_value(tab, 0, FORM_FRUIT), "Kiwi") == 0; }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gtk_widget_get_mapped(tab->forms.choice_popover); }));

    // The comb stops at its length; a read-only field takes no editor.
    click_field(tab, FORM_PIN);
    ASSERT_TRUE(WAIT_UNTIL([&] { return editor_focused(a, tab, FORM_PIN); }));
    gui_type("12345");
    type_key(GDK_KEY_Return);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->forms.field_editor; }));
    EXPECT_STREQ(field_value(tab, 0, FORM_PIN), "1234");
    click_field(tab, FORM_ID);
    EXPECT_EQ(tab->forms.field_editor, nullptr);

    // Multi-line: Return breaks the line, Ctrl+Return commits; opened again,
    // the whole text is selected, ready to be typed over or walked.
    click_field(tab, FORM_NOTES);
    ASSERT_TRUE(WAIT_UNTIL([&] { return editor_focused(a, tab, FORM_NOTES); }));
    gui_type("one");
    type_key(GDK_KEY_Return);
    gui_type("two");
    with_control(GDK_KEY_Return);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->forms.field_editor; }));
    EXPECT_STREQ(field_value(tab, 0, FORM_NOTES), "one\ntwo");
    click_field(tab, FORM_NOTES);
    ASSERT_TRUE(WAIT_UNTIL([&] { return editor_focused(a, tab, FORM_NOTES); }));
    GtkTextBuffer *buffer =
        gtk_text_view_get_buffer(GTK_TEXT_VIEW(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(tab->forms.field_editor))));
    GtkTextIter start, end;
    ASSERT_TRUE(gtk_text_buffer_get_selection_bounds(buffer, &start, &end));
    EXPECT_EQ(gtk_text_iter_get_offset(&start), 0);
    EXPECT_EQ(gtk_text_iter_get_offset(&end), 7);
    type_key(GDK_KEY_Escape);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->forms.field_editor; }));

    // Fields left after typing show what the saved file will show.
    pointer_to(tab, 500, 700);
    ASSERT_TRUE(WAIT_UNTIL([&] { return pixels_settled(tab); }));
    ASSERT_TRUE(gui_drawn(tab->widgets.canvas));
    const int compared[] = { FORM_NAME, FORM_AMOUNT, FORM_TOTAL, FORM_AGREE, FORM_BLUE, FORM_FRUIT, FORM_PIN };
    std::vector<std::vector<int>> shown;
    for (int w : compared)
      shown.push_back(canvas_field(tab, w));

    with_control(GDK_KEY_s);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->forms.forms_dirty && !annot_save_in_flight(&tab->saving); }));

    // In the file: button values as names, the authors' appearances kept,
    // numbers shown formatted.
    EXPECT_EQ(annot_entry(pdf, 0, FORM_AGREE, "V"), "/Agree");
    EXPECT_EQ(annot_entry(pdf, 0, FORM_BLUE, "Parent/V"), "/Blue");
    EXPECT_EQ(annot_entry(pdf, 0, FORM_YES, "AS"), "/Off");
    for (int w : { FORM_YES, FORM_AGREE, FORM_RED, FORM_GREEN, FORM_BLUE })
      EXPECT_EQ(annot_entry(pdf, 0, w, "AP"), annot_entry(original, 0, w, "AP")) << w;
    std::vector<AnnotFacts> facts = annot_facts(pdf, 0);
    ASSERT_EQ(facts.size(), (size_t)FORM_WIDGET_COUNT);
    std::vector<std::pair<int, const char *>> drawn = {
      { FORM_NAME, "(Ada)" }, { FORM_AMOUNT, "(1,234.50)" }, { FORM_TOTAL, "(1,244.50)" },
      { FORM_FRUIT, "(Kiwi)" }, { FORM_NOTES, "(one)" }, { FORM_NOTES, "(two)" },
    };
    for (const auto &d : drawn)
      EXPECT_NE(facts[d.first].contents.find(d.second), std::string::npos) << facts[d.first].contents;
    EXPECT_EQ(annot_entry(pdf, 0, FORM_AMOUNT, "V"), "(1234.5)");
    EXPECT_EQ(annot_entry(pdf, 0, FORM_DAYS, "V"), "[(Mon)(Wed)]");

    // In a render of the saved page: each field as the canvas showed it,
    // the boxes left unticked exactly as before.
    FixturePixels saved = fixture_render_page(pdf, 0);
    FixturePixels before = fixture_render_page(original, 0);
    for (size_t i = 0; i < G_N_ELEMENTS(compared); i++)
      EXPECT_LT(differing(shown[i], render_field(saved, compared[i])), 0.02) << compared[i];
    for (int w : { FORM_YES, FORM_RED, FORM_GREEN })
      EXPECT_EQ(render_field(saved, w), render_field(before, w)) << w;
  });
}

// A combo box takes a typed value only when its Edit flag allows one: a
// closed list offers its options and nothing to type into, and what it
// saves is one of them.
TEST_F(FormFillingOnDisplay, OnlyAnEditableComboBoxTakesATypedValue)
{
  FixturePdf spec;
  FixtureField planet;
  planet.kind = "combo";
  planet.name = "planet";
  const double planet_rect[4] = { 72, 100, 250, 120 };
  std::copy(planet_rect, planet_rect + 4, planet.rect);
  planet.options = { "Earth", "Mars" };
  planet.value = "Earth";
  FixtureField city = planet;
  city.name = "city";
  const double city_rect[4] = { 72, 200, 250, 220 };
  std::copy(city_rect, city_rect + 4, city.rect);
  city.options = { "Rome", "Oslo" };
  city.value = "Rome";
  city.flags = PDF_CH_FIELD_IS_EDIT;
  spec.fields = { planet, city };
  std::string pdf = fixture_write_pdf(dir, "combos.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(sole_tab_rendered(a, &tab));
    ASSERT_EQ(tab->render.pages[0].widget_count, 2);
    auto open_choices = [&](const double *r) {
      pointer_to(tab, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
      click();
      return WAIT_UNTIL([&] { return popover_shown(tab->forms.choice_popover); });
    };

    // The closed list: its options only; typing there changes nothing.
    ASSERT_TRUE(open_choices(planet_rect));
    EXPECT_EQ(find_of_type(tab->forms.choice_popover, GTK_TYPE_ENTRY), nullptr);
    gui_type("Martian");
    gui_drawn(tab->forms.choice_popover);   // the keys handled
    EXPECT_STREQ(field_value(tab, 0, 0), "Earth");
    if (gtk_widget_get_mapped(tab->forms.choice_popover))
      click_widget(gui_find_button(tab->forms.choice_popover, "Mars"));
    else
      ADD_FAILURE() << "the list closed on typing";
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(field_value(tab, 0, 0), "Mars") == 0; }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gtk_widget_get_mapped(tab->forms.choice_popover); }));

    // The editable one takes what is typed.
    ASSERT_TRUE(open_choices(city_rect));
    GtkWidget *custom = find_of_type(tab->forms.choice_popover, GTK_TYPE_ENTRY);
    ASSERT_NE(custom, nullptr);
    click_widget(custom);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_has_focus(find_of_type(custom, GTK_TYPE_TEXT)); }));
    with_control(GDK_KEY_a);
    gui_type("Turin");
    type_key(GDK_KEY_Return);
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(field_value(tab, 0, 1), "Turin") == 0; }));

    with_control(GDK_KEY_s);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->forms.forms_dirty && !annot_save_in_flight(&tab->saving); }));
    EXPECT_EQ(annot_entry(pdf, 0, 0, "V"), "(Mars)");
    EXPECT_EQ(annot_entry(pdf, 0, 1, "V"), "(Turin)");
  });
}

}  // namespace
