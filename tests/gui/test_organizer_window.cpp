// The Organize mode in a real window, driven by real pointer and key events:
// selection, a drag, the bar, the context menu and the crop dialog, pages of
// another PDF, an image export, undo and redo, and the save on leaving.
#include <gtest/gtest.h>
#include <mupdf/pdf.h>

#include <fstream>
#include <string>

#include "app/tabs/doc_tab.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "organizer/export_dialogs.h"
#include "organizer/grid_view.h"
#include "organizer/organizer_grid.h"
#include "organizer/page_plan.h"
#include "organizer/source_insert.h"
#include "organizer/thumb_cache.h"
#include "protect/undercover.h"
#include "save_helpers.h"

namespace {

struct OrganizerOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

struct SavedPage {
  std::string text;
  int rotate = 0;
  float media_height = 0, crop_height = 0;
};

std::vector<SavedPage> saved_pages(const std::string &path)
{
  std::vector<SavedPage> out;
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *pdf = NULL;
  fz_var(pdf);
  fz_try(ctx) {
    pdf = pdf_open_document(ctx, path.c_str());
    for (int i = 0, n = pdf_count_pages(ctx, pdf); i < n; i++) {
      pdf_obj *page = pdf_lookup_page_obj(ctx, pdf, i);
      SavedPage p;
      p.rotate = pdf_dict_get_inheritable_int(ctx, page, PDF_NAME(Rotate));
      fz_rect media = pdf_dict_get_inheritable_rect(ctx, page, PDF_NAME(MediaBox));
      fz_rect crop = pdf_dict_get_inheritable(ctx, page, PDF_NAME(CropBox))
                         ? pdf_dict_get_inheritable_rect(ctx, page, PDF_NAME(CropBox))
                         : media;
      p.media_height = media.y1 - media.y0;
      p.crop_height = crop.y1 - crop.y0;
      out.push_back(p);
    }
  }
  fz_always(ctx) pdf_drop_document(ctx, pdf);
  fz_catch(ctx) {
    ADD_FAILURE() << fz_caught_message(ctx);
    fz_ignore_error(ctx);
  }
  fz_drop_context(ctx);
  for (size_t i = 0; i < out.size(); i++)
    for (const std::string &s : page_content_streams(path, (int)i))
      out[i].text += s;
  return out;
}

OrganizerView *view_of(DocTab *tab)
{
  return tab->organizer ? tab->organizer->view : nullptr;
}

void click_widget(GtkWidget *w, double x, double y, unsigned button = 1)
{
  gui_pointer_move(w, x, y);
  gui_button(button, true);
  gui_button(button, false);
}

void click_center(GtkWidget *w)
{
  click_widget(w, gtk_widget_get_width(w) / 2.0, gtk_widget_get_height(w) / 2.0);
}

// Somewhere in cell i's thumbnail, clear of its check box.
void cell_point(OrganizerView *v, int i, double *x, double *y)
{
  grid_cell_origin(v, i, x, y);
  *x += v->frame_width / 2;
  *y += v->row_height / 2;
}

void click_cell(DocTab *tab, int i, guint modifier = 0)
{
  OrganizerView *v = view_of(tab);
  double x, y;
  cell_point(v, i, &x, &y);
  if (modifier)
    gui_key(modifier, true);
  click_widget(v->area, x, y);
  if (modifier)
    gui_key(modifier, false);
}

void key_combo(guint modifier, guint key)
{
  gui_key(modifier, true);
  gui_key(key, true);
  gui_key(key, false);
  gui_key(modifier, false);
}

GtkWidget *find_by_tooltip(GtkWidget *root, const char *tooltip)
{
  if (g_strcmp0(gtk_widget_get_tooltip_text(root), tooltip) == 0 && gtk_widget_get_mapped(root))
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_by_tooltip(c, tooltip))
      return found;
  return nullptr;
}

std::vector<int> selected(OrganizerState *s)
{
  std::vector<int> out;
  for (int i = 0; i < s->count && i < s->selected_length; i++)
    if (s->selected[i])
      out.push_back(i);
  return out;
}

std::vector<int> pages_of(OrganizerState *s, int doc_id)
{
  std::vector<int> out;
  for (int i = 0; i < s->count; i++)
    out.push_back(s->entries[i].source_doc_id == doc_id ? s->entries[i].page_index : -1);
  return out;
}

TEST_F(OrganizerOnDisplay, OrganizeSelectDragEditExportAndSave)
{
  FixturePdf spec;
  spec.page_count = 4;
  std::string pdf = fixture_write_pdf(dir, "a.pdf", spec);
  FixturePdf other_spec;
  other_spec.page_count = 2;
  other_spec.text = "Other";
  std::string other = fixture_write_pdf(dir, "other.pdf", other_spec);
  std::string broken = dir + "/broken.pdf";
  std::ofstream(broken) << "%PDF-1.7\nnot really a PDF\n";
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no input injection on this display";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(a->bars.organizer_toggle) && gtk_widget_get_sensitive(a->bars.organizer_toggle); }));

    // Enter the mode with its tool button: the grid replaces the page view
    // and every cell gets its thumbnail from the worker.
    click_center(a->bars.organizer_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return organizer_is_active(tab); }));
    OrganizerView *v = view_of(tab);
    OrganizerState *s = tab->organizer;
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(v->area) && v->columns >= 4; }));
    EXPECT_FALSE(gtk_widget_get_visible(tab->widgets.scrolled_window));
    EXPECT_TRUE(gtk_widget_get_visible(a->bars.organizer_bar));
    ASSERT_TRUE(WAIT_UNTIL([&] {
      for (int i = 0; i < 4; i++)
        if (!organizer_cell_surface(tab, i))
          return false;
      return true;
    }));
    EXPECT_NE(gui_find_label(a->bars.organizer_bar, "4 pages"), nullptr);

    // Undercover hides every page but the hovered one.
    {
      double hx, hy, ox, oy;
      cell_point(v, 0, &hx, &hy);
      cell_point(v, 1, &ox, &oy);
      gui_pointer_move(v->area, hx, hy);
      GtkWidget *grid_view = gtk_widget_get_parent(tab->widgets.scrolled_window);
      int open_px[4], hidden_px[4];
      ASSERT_TRUE(GuiShot(grid_view, v->area).pixel(ox, oy, open_px));
      undercover_set(a, &tab->undercover, TRUE);
      ASSERT_TRUE(GuiShot(grid_view, v->area).pixel(ox, oy, hidden_px));
      EXPECT_GT(open_px[1], 245);
      EXPECT_LT(hidden_px[1], 235);
      undercover_set(a, &tab->undercover, FALSE);
    }

    // A plain click focuses without selecting; Ctrl adds; Shift extends from the anchor.
    click_cell(tab, 0);
    EXPECT_EQ(s->focus, 0);
    EXPECT_TRUE(selected(s).empty());

    // Drag the second page behind the last one.
    double x0, y0, x1, y1;
    cell_point(v, 1, &x0, &y0);
    grid_cell_origin(v, 3, &x1, &y1);
    x1 += v->frame_width + 6;
    y1 += 30;
    gui_pointer_move(v->area, x0, y0);
    gui_button(1, true);
    for (int step = 1; step <= 10; step++)
      gui_pointer_move(v->area, x0 + (x1 - x0) * step / 10, y0 + (y1 - y0) * step / 10);
    EXPECT_EQ(v->drop_marker, 4);
    gui_button(1, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return pages_of(s, tab->doc.doc_id) == std::vector<int>({ 0, 2, 3, 1 }); }));
    EXPECT_EQ(v->drop_marker, -1);

    click_cell(tab, 0, GDK_KEY_Control_L);
    click_cell(tab, 1, GDK_KEY_Shift_L);
    EXPECT_EQ(selected(s), std::vector<int>({ 0, 1 }));
    EXPECT_NE(gui_find_label(a->bars.organizer_bar, "2 of 4 pages selected"), nullptr);
    // The check box of a selected cell is blue where the user looks.
    {
      double cx, cy;
      grid_cell_origin(v, 0, &cx, &cy);
      GuiShot shot(tab->widgets.scrolled_window ? gtk_widget_get_parent(tab->widgets.scrolled_window) : v->area, v->area);
      int rgba[4];
      ASSERT_TRUE(shot.pixel(cx + 6, cy + 12, rgba));
      EXPECT_LT(rgba[0], 90);
      EXPECT_GT(rgba[2], 200);
    }

    // Rotate with the bar, then undo and redo with the keys.
    click_center(find_by_tooltip(a->bars.organizer_bar, "Rotate the selected pages right (Ctrl+R)"));
    EXPECT_EQ(s->entries[0].quarter_turns, 1);
    EXPECT_EQ(s->entries[1].quarter_turns, 1);
    key_combo(GDK_KEY_Control_L, GDK_KEY_z);
    EXPECT_EQ(s->entries[0].quarter_turns, 0);
    key_combo(GDK_KEY_Control_L, GDK_KEY_y);
    EXPECT_EQ(s->entries[0].quarter_turns, 1);
    EXPECT_EQ(s->entries[1].quarter_turns, 1);

    // Escape clears the selection; the fourth page alone goes with the bar.
    gui_key(GDK_KEY_Escape, true);
    gui_key(GDK_KEY_Escape, false);
    EXPECT_TRUE(selected(s).empty());
    click_cell(tab, 2, GDK_KEY_Control_L);
    click_center(find_by_tooltip(a->bars.organizer_bar, "Delete the selected pages (Delete)"));
    ASSERT_EQ(pages_of(s, tab->doc.doc_id), std::vector<int>({ 0, 2, 1 }));

    // The pages of another PDF arrive through the worker at the end.
    organizer_insert_pdf_at(tab, other.c_str(), -1);
    ASSERT_TRUE(WAIT_UNTIL([&] { return s->count == 5; }));
    EXPECT_NE(gui_find_label(tab->widgets.scrolled_window ? gtk_widget_get_parent(tab->widgets.scrolled_window) : a->window.main_window,
                             "2 pages added from other.pdf"),
              nullptr);

    // A broken file gives a message and adds nothing.
    organizer_insert_pdf_at(tab, broken.c_str(), 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_visible(a->info.info_bar); }));
    EXPECT_TRUE(g_str_has_prefix(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)), "Unable to add \"broken.pdf\""));
    EXPECT_EQ(s->count, 5);

    // Crop 10 mm off the top of the third cell through its context menu.
    double cx, cy;
    cell_point(v, 2, &cx, &cy);
    click_widget(v->area, cx, cy, 3);
    GtkWidget *menu = (GtkWidget *)g_object_get_data(G_OBJECT(v->area), "organize-context-menu");
    ASSERT_TRUE(menu && WAIT_UNTIL([&] { return gtk_widget_get_mapped(menu); }));
    ASSERT_TRUE(gui_drawn(menu));
    GtkWidget *crop_item = gui_find_button(menu, "Crop or add margin...");
    ASSERT_NE(crop_item, nullptr);
    click_center(crop_item);
    GtkWidget *crop = nullptr;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (crop = gui_find_window("Crop or add margin to 1 page")) != nullptr; }));
    GtkWidget *same_label = gui_find_label(crop, "Same on all sides");
    ASSERT_NE(same_label, nullptr);
    GtkWidget *same = gtk_widget_get_ancestor(same_label, GTK_TYPE_CHECK_BUTTON);
    EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(same)));
    gtk_check_button_set_active(GTK_CHECK_BUTTON(same), FALSE);
    GtkWidget *top_label = gui_find_label(crop, "Top (mm)");
    ASSERT_NE(top_label, nullptr);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(gtk_widget_get_next_sibling(top_label)), 10);
    // The dialog's own window has no window manager to place it: its button
    // is pressed as the other dialog tests press theirs.
    g_signal_emit_by_name(gui_find_button(crop, "Apply"), "clicked");
    ASSERT_TRUE(WAIT_UNTIL([&] { return s->entries[2].top != 0; }));
    EXPECT_NEAR(s->entries[2].top, -28.35, 0.01);

    // Export the two pages of the other PDF as PNG through the bar's menu.
    click_cell(tab, 3, GDK_KEY_Control_L);
    click_cell(tab, 4, GDK_KEY_Control_L);
    GtkWidget *export_menu = gui_find_menu_button(a->bars.organizer_bar, "Export the selected pages", nullptr);
    ASSERT_NE(export_menu, nullptr);
    click_center(export_menu);
    GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(export_menu)));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(popover); }));
    click_center(gui_find_button(popover, "To images..."));
    GtkWidget *images = nullptr;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (images = gui_find_window("Export 2 pages as images")) != nullptr; }));
    // The save dialog's answer, as the user would choose it.
    export_images_file_chosen(images, (dir + "/shot-007.png").c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_file_test((dir + "/shot-002.png").c_str(), G_FILE_TEST_EXISTS); }));
    EXPECT_TRUE(g_file_test((dir + "/shot-001.png").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test((dir + "/shot-003.png").c_str(), G_FILE_TEST_EXISTS));

    // Leaving asks about the modified plan; Save writes it and shows the file.
    gtk_widget_set_visible(a->info.info_bar, FALSE);
    click_center(a->bars.organizer_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Save"); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return !organizer_is_active(tab) && !organizer_plan_is_modified(tab) &&
                                      tab->doc.page_count == 5 && tab->doc.loaded; }));
    EXPECT_TRUE(gtk_widget_get_visible(tab->widgets.scrolled_window));
    EXPECT_FALSE(gtk_widget_get_visible(a->info.info_bar));
  });
  std::vector<SavedPage> pages = saved_pages(pdf);
  ASSERT_EQ(pages.size(), 5u);
  const char *texts[] = { "Page 1", "Page 3", "Page 2", "Other 1", "Other 2" };
  for (int i = 0; i < 5; i++)
    EXPECT_NE(pages[i].text.find(texts[i]), std::string::npos) << i;
  EXPECT_EQ(pages[0].rotate, 90);
  EXPECT_EQ(pages[1].rotate, 90);
  EXPECT_EQ(pages[2].rotate, 0);
  EXPECT_NEAR(pages[2].media_height - pages[2].crop_height, 28.35, 0.05);
  EXPECT_NEAR(pages[0].media_height, pages[0].crop_height, 0.01);
}

}  // namespace
