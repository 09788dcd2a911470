// The PDF source editor in a real window: the text arrives, what may be
// edited takes typed keys and the rest refuses them, a saved edit changes the
// page in the tab, and a text that does not parse keeps the window open.
#include <gtest/gtest.h>

#include <mupdf/pdf.h>

#include <initializer_list>
#include <string>

#include "app/dialogs/source_editor.h"
#include "app/tabs/doc_tab.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "worker/worker.h"

namespace {

struct SourceEditorOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// Page 1 fills a square at (100, 100)-(300, 300) in red through a graphics
// state whose fill opacity is 1.
void add_square(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *page = pdf_lookup_page_obj(ctx, doc, 0);
  pdf_obj *state = fixture_add_object(ctx, doc, "<< /Type /ExtGState /ca 1 >>");
  pdf_obj *states = pdf_dict_puts_dict(ctx, pdf_dict_get(ctx, page, PDF_NAME(Resources)), "ExtGState", 1);
  pdf_dict_puts_drop(ctx, states, "GS0", state);
  const char content[] = "q /GS0 gs 1 0 0 rg 100 492 200 200 re f Q\n";
  fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)content, sizeof content - 1);
  pdf_update_stream(ctx, doc, pdf_dict_get(ctx, page, PDF_NAME(Contents)), buf, 0);
  fz_drop_buffer(ctx, buf);
}

bool page_rendered(DocTab *tab)
{
  return tab->doc.loaded && tab->render.pages && tab->render.pages[0].surface &&
         tab->render.pages[0].surface_generation == tab->render.render_generation;
}

GtkTextBuffer *buffer_of(SourceEditor *editor)
{
  return gtk_text_view_get_buffer(GTK_TEXT_VIEW(source_editor_view(editor)));
}

std::string buffer_text(SourceEditor *editor)
{
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer_of(editor), &start, &end);
  g_autofree char *text = gtk_text_buffer_get_text(buffer_of(editor), &start, &end, FALSE);
  return text;
}

// A key, with Shift held for it when `shift` is set.
struct Key {
  guint keyval;
  bool shift = false;
};

// Puts the cursor at the first occurrence of `text` (plus `offset`
// characters) and presses `keys` with real key events.
void type_at(SourceEditor *editor, const char *text, int offset, std::initializer_list<Key> keys)
{
  GtkTextBuffer *buffer = buffer_of(editor);
  GtkTextIter start, at, end;
  gtk_text_buffer_get_start_iter(buffer, &start);
  ASSERT_TRUE(gtk_text_iter_forward_search(&start, text, GTK_TEXT_SEARCH_TEXT_ONLY, &at, &end, NULL)) << text;
  gtk_text_iter_forward_chars(&at, offset);
  gtk_text_buffer_place_cursor(buffer, &at);
  GtkWidget *view = source_editor_view(editor);
  gtk_widget_grab_focus(view);
  gui_pointer_move(view, 40, 40);
  for (const Key &k : keys) {
    if (k.shift)
      gui_key(GDK_KEY_Shift_L, true);
    gui_key(k.keyval, true);
    gui_key(k.keyval, false);
    if (k.shift)
      gui_key(GDK_KEY_Shift_L, false);
  }
}

// The first mapped label under `root` whose text starts with `prefix`.
GtkWidget *find_label_starting(GtkWidget *root, const char *prefix)
{
  if (GTK_IS_LABEL(root) && gtk_widget_get_mapped(root) &&
      g_str_has_prefix(gtk_label_get_text(GTK_LABEL(root)), prefix))
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_label_starting(c, prefix))
      return found;
  return NULL;
}

// The toplevel showing a label that starts with `prefix`.
GtkWidget *window_saying(const char *prefix)
{
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    if (find_label_starting(w, prefix))
      return w;
  }
  return NULL;
}

}  // namespace

TEST_F(SourceEditorOnDisplay, AnEditSavedChangesThePage)
{
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", FixturePdf());
  fixture_edit_pdf(pdf, add_square);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_rendered(tab); }));
    int before[4];
    ASSERT_TRUE(gui_page_pixel(tab, 0, 200, 200, before));
    EXPECT_GT(before[0], 230);
    EXPECT_LT(before[1], 30);

    ASSERT_TRUE(gtk_widget_get_sensitive(a->actions.pdf_source_item));
    g_signal_emit_by_name(a->actions.pdf_source_item, "clicked");
    SourceEditor *editor = source_editor_find(a, tab->doc.doc_id);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(WAIT_UNTIL([&] { return buffer_text(editor).find("/ExtGState") != std::string::npos; }));
    // A second request presents the same window.
    g_signal_emit_by_name(a->actions.pdf_source_item, "clicked");
    EXPECT_EQ(source_editor_find(a, tab->doc.doc_id), editor);
    EXPECT_EQ(a->source_editors->len, 1u);

    // Nothing can be typed before the warning is accepted.
    std::string text = buffer_text(editor);
    type_at(editor, "/ca 1", 4, { { GDK_KEY_x } });
    EXPECT_EQ(buffer_text(editor), text);
    GtkWidget *window = source_editor_window(editor);
    g_signal_emit_by_name(gui_find_button(window, "Edit"), "clicked");
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Continue"); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_text_view_get_editable(GTK_TEXT_VIEW(source_editor_view(editor))); }));

    // Stream data stays read-only; an object's value takes the keys.
    type_at(editor, "re f Q", 0, { { GDK_KEY_x } });
    EXPECT_EQ(buffer_text(editor), text);
    type_at(editor, "/ca 1", 4, { { GDK_KEY_Delete }, { GDK_KEY_0 }, { GDK_KEY_period }, { GDK_KEY_2 } });
    ASSERT_NE(buffer_text(editor).find("/ca 0.2"), std::string::npos) << buffer_text(editor);

    // Not while the tab has edits of its own that saving would drop.
    // What is asked of the worker meanwhile is looked at before it goes on.
    std::string before_save = fixture_read_file(pdf);
    GAsyncQueue *worker_queue = a->request_queue;
    a->request_queue = g_async_queue_new();
    tab->annots.annots_dirty = 1;
    g_signal_emit_by_name(gui_find_button(window, "Save"), "clicked");
    GtkWidget *refusal = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (refusal = window_saying("Save or discard the changes")); }));
    while (WorkerRequest *req = (WorkerRequest *)g_async_queue_try_pop(a->request_queue)) {
      EXPECT_NE(req->type, REQ_SAVE_SOURCE);
      queue_request(worker_queue, req);
    }
    g_async_queue_unref(a->request_queue);
    a->request_queue = worker_queue;
    ASSERT_NE(refusal, nullptr);
    gtk_window_destroy(GTK_WINDOW(refusal));
    EXPECT_EQ(fixture_read_file(pdf), before_save);
    tab->annots.annots_dirty = 0;

    g_signal_emit_by_name(gui_find_button(window, "Save"), "clicked");
    // The square is drawn at a fifth of its opacity once the file is saved.
    ASSERT_TRUE(WAIT_UNTIL([&] {
      int p[4];
      return page_rendered(tab) && gui_page_pixel(tab, 0, 200, 200, p) && p[0] > 240 && p[1] > 180 &&
             p[1] < 230;
    }));
    // The library writes the number without its leading zero.
    std::string saved = fixture_read_file(pdf);
    EXPECT_NE(saved.find("/ca .2"), std::string::npos);

    // A text that does not parse: closing with "Save" shows why and keeps
    // the window with the text.
    type_at(editor, "/ca 0.2", 7, { { GDK_KEY_space }, { GDK_KEY_parenright, true } });
    ASSERT_NE(buffer_text(editor).find("/ca 0.2 )"), std::string::npos) << buffer_text(editor);
    gtk_window_close(GTK_WINDOW(window));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Save"); }));
    GtkWidget *message = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (message = window_saying("Unable to save the PDF source (object ")); }));
    EXPECT_EQ(source_editor_find(a, tab->doc.doc_id), editor);
    EXPECT_EQ(fixture_read_file(pdf), saved);
    if (message)
      gtk_window_destroy(GTK_WINDOW(message));

    // "Don't save" closes it.
    gtk_window_close(GTK_WINDOW(window));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Don't save"); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return source_editor_find(a, tab->doc.doc_id) == NULL; }));
  });
}

// Escape and Ctrl+W close the window, as its close button does.
TEST_F(SourceEditorOnDisplay, EscapeAndCtrlWCloseTheWindow)
{
  std::string pdf = fixture_write_pdf(dir, "keys.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    const struct {
      guint modifier, keyval;
    } keys[] = { { 0, GDK_KEY_Escape }, { GDK_KEY_Control_L, GDK_KEY_w } };
    for (const auto &k : keys) {
      SCOPED_TRACE(gdk_keyval_name(k.keyval));
      g_signal_emit_by_name(a->actions.pdf_source_item, "clicked");
      SourceEditor *editor = source_editor_find(a, tab->doc.doc_id);
      ASSERT_NE(editor, nullptr);
      ASSERT_TRUE(WAIT_UNTIL([&] { return buffer_text(editor).find("/Type") != std::string::npos; }));
      GtkWidget *view = source_editor_view(editor);
      ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_window_is_active(GTK_WINDOW(source_editor_window(editor))); }));
      gtk_widget_grab_focus(view);
      gui_pointer_move(view, 40, 40);
      if (k.modifier)
        gui_key(k.modifier, true);
      gui_key(k.keyval, true);
      gui_key(k.keyval, false);
      if (k.modifier)
        gui_key(k.modifier, false);
      ASSERT_TRUE(WAIT_UNTIL([&] { return source_editor_find(a, tab->doc.doc_id) == nullptr; }));
    }
  });
}
