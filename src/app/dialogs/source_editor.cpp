/*
 * Shows, and lets the user edit, the raw source of a PDF tab in its own window, one window per
 * document. source_editor_request commits pending field and note edits and, if the tab is dirty,
 * asks to save or discard first; source_editor_open builds the window on a loading page and queues
 * an extraction request. Worker results come back through the source_editor_on_* functions, which
 * find the editor by doc_id: progress updates a label, the extracted text fills the buffer with a
 * mark pair per editable object, and a save result reports errors or refreshes the tab's pages.
 */
#include "app/dialogs/source_editor.h"

#include <glib/gi18n.h>
#include <gtksourceview/gtksource.h>

#include "annot/note_popup.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/file_watch.h"
#include "app/tabs/tab_save.h"
#include "app/tabs/tabs.h"
#include "app/window/theme.h"
#include "view/field_editor.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"
#include "worker/doc_kind.h"
#include "worker/pdf_source.h"

// The highlighting of the source text comes with the program's resources.
#define LANGUAGE_SPECS "resource:///org/tessaloom/language-specs/"

// One editable object in the buffer. The gravities keep typing at either edge inside the region:
// text inserted at start stays after the left-gravity mark, and text inserted at end pushes the
// right-gravity mark along.
typedef struct {
  int32_t object_number;
  GtkTextMark *start;   // left gravity, at the start of the object's first line
  GtkTextMark *end;     // right gravity, where its editable text ends
} SourceRegion;

// Lives from source_editor_open until its window is destroyed; meanwhile the window's
// "source-editor" data points here.
struct SourceEditor {
  App *app;
  GtkWidget *window;
  GtkWidget *edit_button;
  GtkWidget *save_button;
  GtkWidget *stack;
  GtkWidget *spinner;
  GtkWidget *progress_label;
  GtkWidget *view;
  char *path;
  int32_t doc_id;
  // Set by any buffer change made after the text is filled; the close request asks only while it
  // is set.
  int32_t modified;
  // 1 from opening until the extraction result arrives; progress is shown only while it is set.
  int32_t loading;
  int32_t editing;
  GArray *regions;        // SourceRegion, none until the text arrives
  int32_t close_after_save;   // closing with "Save" waits for the save's outcome
  gulong changed_handler;
};

static void source_editor_free(SourceEditor *editor)
{
  if (editor->regions)
    g_array_free(editor->regions, TRUE);
  g_free(editor->path);
  g_free(editor);
}

SourceEditor *source_editor_find(App *app, int doc_id)
{
  // A linear search. There is at most one editor per doc_id, since source_editor_open reuses an
  // existing one.
  for (guint i = 0; app->source_editors && i < app->source_editors->len; i++) {
    SourceEditor *editor = (SourceEditor *)g_ptr_array_index(app->source_editors, i);
    if (editor->doc_id == doc_id)
      return editor;
  }
  return NULL;
}

GtkWidget *source_editor_window(SourceEditor *editor)
{
  return editor->window;
}

GtkWidget *source_editor_view(SourceEditor *editor)
{
  return editor->view;
}

static GtkTextBuffer *editor_buffer(SourceEditor *editor)
{
  return gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor->view));
}

static char *base_name(const char *path)
{
  return path ? g_filename_display_basename(path) : g_strdup("");
}

// A question on the source window; "Cancel" first and the cancel button.
static void ask(SourceEditor *editor, const char *message, const char *detail,
                const char *const *buttons, int default_button, GAsyncReadyCallback done)
{
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", message);
  if (detail)
    gtk_alert_dialog_set_detail(alert, detail);
  gtk_alert_dialog_set_buttons(alert, buttons);
  gtk_alert_dialog_set_cancel_button(alert, 0);
  gtk_alert_dialog_set_default_button(alert, default_button);
  // The window is referenced until answered_editor drops it, so its data can still be read when an
  // answer arrives after a close.
  gtk_alert_dialog_choose(alert, GTK_WINDOW(editor->window), NULL, done,
                          g_object_ref(editor->window));
  g_object_unref(alert);
}

// The editor of a window an answer comes back to, NULL once it is closed.
static SourceEditor *answered_editor(GObject *source, GAsyncResult *res, gpointer window, int *button)
{
  *button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  // NULL once on_window_destroy has cleared the data, which tells the caller the editor is gone.
  SourceEditor *editor = (SourceEditor *)g_object_get_data(G_OBJECT(window), "source-editor");
  g_object_unref(window);
  return editor;
}

static void show_message(GtkWidget *parent, const char *text)
{
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", text);
  gtk_alert_dialog_show(alert, GTK_WINDOW(parent));
  g_object_unref(alert);
}

/* ---- the language ---- */

static GtkSourceLanguage *source_language(void)
{
  // Created once per process and then kept. The language spec is looked up under the program's
  // resources, and NULL comes back when no spec with that id is found.
  static GtkSourceLanguageManager *manager;
  if (!manager) {
    gtk_source_init();
    // A manager of our own, so the language joins nobody else's list.
    manager = gtk_source_language_manager_new();
    gtk_source_language_manager_prepend_search_path(manager, LANGUAGE_SPECS);
  }
  return gtk_source_language_manager_get_language(manager, "pdf-source");
}

/* ---- saving ---- */

gboolean source_editor_save(SourceEditor *editor)
{
  // There is nothing to send before the text has arrived, or when every object is read-only. The
  // FALSE result also keeps a pending close from happening.
  if (!editor->regions || editor->regions->len == 0)
    return FALSE;
  // The saved file is read again, and with it the tab's annotations and
  // fields: edits the tab has not saved would be lost.
  DocTab *tab = app_find_tab_by_doc_id(editor->app, editor->doc_id);
  if (tab && doc_tab_has_unsaved_changes(tab)) {
    show_message(editor->window, _("Save or discard the changes to this document first."));
    return FALSE;
  }
  GtkTextBuffer *buffer = editor_buffer(editor);
  guint n = editor->regions->len;
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_SAVE_SOURCE;
  req->doc_id = editor->doc_id;
  req->path = g_strdup(editor->path);
  req->safe_rewrite = editor->app->settings.safe_rewrite_on_save_failure ? 1 : 0;
  req->edited_objects = g_new0(EditedObject, n);
  req->edited_object_count = (int32_t)n;
  for (guint i = 0; i < n; i++) {
    const SourceRegion *region = &g_array_index(editor->regions, SourceRegion, i);
    GtkTextIter start, end;
    gtk_text_buffer_get_iter_at_mark(buffer, &start, region->start);
    gtk_text_buffer_get_iter_at_mark(buffer, &end, region->end);
    // The object's first line, "N 0 obj", is never sent.
    gtk_text_iter_forward_line(&start);
    if (gtk_text_iter_compare(&start, &end) > 0)
      start = end;
    req->edited_objects[i].object_number = region->object_number;
    req->edited_objects[i].text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  }
  // Called before the request is queued, so the write is announced before the worker can make it.
  file_watch_write_begin(editor->app, editor->doc_id);
  queue_request(editor->app->request_queue, req);
  return TRUE;
}

static void on_save_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  source_editor_save((SourceEditor *)data);
}

/* ---- editing ---- */

static void on_edit_answer(GObject *source, GAsyncResult *res, gpointer window)
{
  int button;
  SourceEditor *editor = answered_editor(source, res, window, &button);
  if (!editor || button != 1)
    return;
  // Only after Continue (button 1) does the view become editable and Save take the place of Edit.
  editor->editing = 1;
  gtk_text_view_set_editable(GTK_TEXT_VIEW(editor->view), TRUE);
  gtk_widget_set_visible(editor->edit_button, FALSE);
  gtk_widget_set_visible(editor->save_button, TRUE);
  gtk_widget_grab_focus(editor->view);
}

static void on_edit_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  const char *buttons[] = { _("Cancel"), _("Continue"), NULL };
  ask((SourceEditor *)data, _("Editing the source can irreversibly corrupt the PDF."),
      _("A syntax error in an object, or an edit to a reference inconsistent with the rest of the "
        "document, can make the file unreadable by other PDF readers (or by this viewer itself). "
        "Are you sure you want to continue?"),
      buttons, 0, on_edit_answer);
}

static void on_buffer_changed(GtkTextBuffer *buffer, gpointer data)
{
  (void)buffer;
  ((SourceEditor *)data)->modified = 1;
}

/* ---- closing ---- */

static void on_close_answer(GObject *source, GAsyncResult *res, gpointer window)
{
  int button;
  SourceEditor *editor = answered_editor(source, res, window, &button);
  if (!editor)
    return;
  // Button 2 is Save, 1 is Don't save, 0 is Cancel. With nothing to save, Save closes like Don't
  // save. A refused save, such as one blocked by unsaved tab changes, leaves close_after_save at 0
  // and the window open.
  if (button == 2 && editor->regions && editor->regions->len > 0) {
    // The window goes once the save is known to have worked; a failure is
    // shown on it and leaves the text to correct.
    editor->close_after_save = source_editor_save(editor);
  } else if (button == 1 || button == 2) {
    gtk_window_destroy(GTK_WINDOW(editor->window));
  }
}

static gboolean on_close_request(GtkWindow *window, gpointer data)
{
  (void)window;
  SourceEditor *editor = (SourceEditor *)data;
  // Returning TRUE keeps the window open while the question is asked; an unmodified editor closes
  // at once.
  if (!editor->modified)
    return FALSE;
  g_autofree char *base = base_name(editor->path);
  char message[512];
  g_snprintf(message, sizeof message, _("Save changes to the source of \"%s\"?"), base);
  const char *buttons[] = { _("Cancel"), _("Don't save"), _("Save"), NULL };
  ask(editor, message, NULL, buttons, 2, on_close_answer);
  return TRUE;
}

static void on_window_destroy(GtkWidget *window, gpointer data)
{
  SourceEditor *editor = (SourceEditor *)data;
  // Cleared first so that answers still pending find no editor; then the editor leaves the list
  // and is freed.
  g_object_set_data(G_OBJECT(window), "source-editor", NULL);
  if (editor->app->source_editors)
    g_ptr_array_remove(editor->app->source_editors, editor);
  source_editor_free(editor);
}

/* ---- the window ---- */

static GtkWidget *loading_page(SourceEditor *editor)
{
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_hexpand(box, TRUE);
  gtk_widget_set_vexpand(box, TRUE);
  // The spinner and the progress label are kept for on_extracted and on_progress.
  editor->spinner = gtk_spinner_new();
  gtk_widget_set_size_request(editor->spinner, 32, 32);
  gtk_spinner_start(GTK_SPINNER(editor->spinner));
  gtk_box_append(GTK_BOX(box), editor->spinner);
  gtk_box_append(GTK_BOX(box), gtk_label_new(_("Loading source...")));
  editor->progress_label = gtk_label_new("");
  gtk_widget_add_css_class(editor->progress_label, "dim-label");
  gtk_box_append(GTK_BOX(box), editor->progress_label);
  return box;
}

static GtkWidget *editor_page(SourceEditor *editor)
{
  GtkSourceBuffer *buffer = gtk_source_buffer_new(NULL);
  GtkSourceLanguage *language = source_language();
  if (language)
    gtk_source_buffer_set_language(buffer, language);
  // The handler id is kept so filling in the extracted text can be blocked and does not count as a
  // change.
  editor->changed_handler = g_signal_connect(buffer, "changed", G_CALLBACK(on_buffer_changed), editor);
  editor->view = gtk_source_view_new_with_buffer(buffer);
  // The view holds its own reference to the buffer.
  g_object_unref(buffer);
  gtk_source_view_set_show_line_numbers(GTK_SOURCE_VIEW(editor->view), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(editor->view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(editor->view), TRUE);
  // Read-only until the Edit warning is accepted.
  gtk_text_view_set_editable(GTK_TEXT_VIEW(editor->view), FALSE);
  GtkWidget *scrolled = gtk_scrolled_window_new();
  gtk_widget_set_hexpand(scrolled, TRUE);
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), editor->view);
  return scrolled;
}

void source_editor_open(App *app, DocTab *tab)
{
  if (!tab)
    return;
  // A second request for the same document presents the window that already exists.
  SourceEditor *existing = source_editor_find(app, tab->doc.doc_id);
  if (existing) {
    gtk_window_present(GTK_WINDOW(existing->window));
    return;
  }
  SourceEditor *editor = g_new0(SourceEditor, 1);
  editor->app = app;
  editor->doc_id = tab->doc.doc_id;
  editor->path = g_strdup(tab->doc.path);
  editor->loading = 1;

  GtkWidget *window = gtk_window_new();
  editor->window = window;
  gtk_window_set_default_size(GTK_WINDOW(window), 700, 800);
  gtk_window_set_icon_name(GTK_WINDOW(window), "text-x-generic-symbolic");
  g_autofree char *base = base_name(tab->doc.path);
  g_autofree char *title = g_strdup_printf(_("Source of %s"), base);
  gtk_window_set_title(GTK_WINDOW(window), title);

  GtkWidget *header = gtk_header_bar_new();
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":minimize,maximize,close");
  GtkWidget *title_label = gtk_label_new(title);
  gtk_widget_add_css_class(title_label, "title");
  gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), title_label);
  editor->edit_button = gtk_button_new_with_label(_("Edit"));
  editor->save_button = gtk_button_new_with_label(_("Save"));
  gtk_widget_add_css_class(editor->save_button, "suggested-action");
  // Both buttons stay hidden until the text arrives; on_extracted then shows Edit.
  gtk_widget_set_visible(editor->edit_button, FALSE);
  gtk_widget_set_visible(editor->save_button, FALSE);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), editor->edit_button);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), editor->save_button);

  editor->stack = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(editor->stack), loading_page(editor), "loading");
  gtk_stack_add_named(GTK_STACK(editor->stack), editor_page(editor), "editor");
  gtk_stack_set_visible_child_name(GTK_STACK(editor->stack), "loading");
  gtk_window_set_child(GTK_WINDOW(window), window_with_header(GTK_WINDOW(window), header, editor->stack));

  g_object_set_data(G_OBJECT(window), "source-editor", editor);
  g_signal_connect(editor->edit_button, "clicked", G_CALLBACK(on_edit_clicked), editor);
  g_signal_connect(editor->save_button, "clicked", G_CALLBACK(on_save_clicked), editor);
  g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), editor);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), editor);
  window_close_keys_install(GTK_WINDOW(window));
  // Registered before the extraction request is queued, so the results can find it by doc_id.
  g_ptr_array_add(app->source_editors, editor);
  gtk_window_present(GTK_WINDOW(window));

  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_EXTRACT_SOURCE;
  req->doc_id = tab->doc.doc_id;
  queue_request(app->request_queue, req);
}

/* ---- opening from the menu ---- */

static void on_unsaved_answer(App *app, DocTab *tab, int button, gpointer data)
{
  (void)data;
  if (button == 2) {
    // Requests are served in order: the extraction reads the saved file.
    tab_save(app, tab);
    source_editor_open(app, tab);
  } else if (button == 1 && tab->doc.path) {
    g_autofree char *path = g_strdup(tab->doc.path);
    tab_close_now(app, tab);
    source_editor_open(app, tab_open_path(app, path));
  }
}

void source_editor_request(App *app)
{
  DocTab *tab = app_current_tab(app);
  // Only a loaded PDF tab has a source to show.
  if (!tab || !tab->doc.loaded || tab->doc.doc_kind != DOC_KIND_PDF)
    return;
  // A value being typed into a field or a note counts as an edit of the tab.
  field_editor_close(tab, TRUE);
  freetext_editor_commit(tab, TRUE);
  // A clean tab opens directly; otherwise the user chooses between Save (the default) and Discard.
  if (!tab->annots.annots_dirty && !tab->forms.forms_dirty) {
    source_editor_open(app, tab);
    return;
  }
  g_autofree char *base = base_name(tab->doc.path);
  char message[512];
  g_snprintf(message, sizeof message,
             _("You need to save the changes to \"%s\" before opening the source, otherwise they "
               "will be lost."), base);
  const char *buttons[] = { _("Cancel"), _("Discard changes"), _("Save"), NULL };
  ask_about_tab(app, tab, message, NULL, buttons, 2, on_unsaved_answer, NULL);
}

/* ---- results ---- */

void source_editor_on_progress(App *app, const WorkerResult *result)
{
  SourceEditor *editor = source_editor_find(app, result->doc_id);
  // Progress is dropped once loading has ended or the editor has closed. Example: 40 shows
  // "Loading: 40%".
  if (!editor || !editor->loading)
    return;
  char text[64];
  g_snprintf(text, sizeof text, _("Loading: %d%%"), result->source_percent);
  gtk_label_set_text(GTK_LABEL(editor->progress_label), text);
}

static void on_extract_failed_answered(GObject *source, GAsyncResult *res, gpointer window)
{
  int button;
  // Any answer closes the window, unless it has already closed.
  if (answered_editor(source, res, window, &button))
    gtk_window_destroy(GTK_WINDOW(window));
}

static void fill_regions(SourceEditor *editor, const WorkerResult *result)
{
  GtkTextBuffer *buffer = editor_buffer(editor);
  // An anonymous tag in this buffer's tag table; its "editable" property set to FALSE stops typing
  // inside the text it covers.
  GtkTextTag *read_only = gtk_text_buffer_create_tag(buffer, NULL, "editable", FALSE, NULL);
  editor->regions = g_array_new(FALSE, FALSE, sizeof(SourceRegion));
  for (int i = 0; i < result->source_object_count; i++) {
    const SourceObjectEntry *e = &result->source_objects[i];
    GtkTextIter first, value_end, end;
    gtk_text_buffer_get_iter_at_line(buffer, &first, e->first_line);
    gtk_text_buffer_get_iter_at_line(buffer, &value_end, e->value_end_line);
    gtk_text_buffer_get_iter_at_line(buffer, &end, e->end_line);
    // Read-only objects are tagged from their first line up to end_line and get no region, so they
    // are never sent on save.
    if (e->read_only) {
      gtk_text_buffer_apply_tag(buffer, read_only, &first, &end);
      continue;
    }
    SourceRegion region = { e->object_number,
                            gtk_text_buffer_create_mark(buffer, NULL, &first, TRUE),
                            gtk_text_buffer_create_mark(buffer, NULL, &value_end, FALSE) };
    g_array_append_val(editor->regions, region);
    if (e->is_stream && e->end_line > e->value_end_line)
      gtk_text_buffer_apply_tag(buffer, read_only, &value_end, &end);
  }
}

void source_editor_on_extracted(App *app, const WorkerResult *result)
{
  SourceEditor *editor = source_editor_find(app, result->doc_id);
  if (!editor)
    return;
  // Loading ends on error too; the failure is shown with a single Close button, and its answer
  // closes the window.
  editor->loading = 0;
  gtk_spinner_stop(GTK_SPINNER(editor->spinner));
  if (result->error) {
    char text[512];
    g_snprintf(text, sizeof text, _("Unable to extract the PDF source: %s"), result->error);
    const char *buttons[] = { _("Close"), NULL };
    ask(editor, text, NULL, buttons, 0, on_extract_failed_answered);
    return;
  }
  GtkTextBuffer *buffer = editor_buffer(editor);
  // Blocked so that filling the buffer does not mark the editor modified.
  g_signal_handler_block(buffer, editor->changed_handler);
  // The filled text is where undoing stops.
  gtk_text_buffer_begin_irreversible_action(buffer);
  gtk_text_buffer_set_text(buffer, result->source_text ? result->source_text : "", -1);
  fill_regions(editor, result);
  gtk_text_buffer_end_irreversible_action(buffer);
  g_signal_handler_unblock(buffer, editor->changed_handler);
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_place_cursor(buffer, &start);
  gtk_widget_set_visible(editor->edit_button, TRUE);
  gtk_stack_set_visible_child_name(GTK_STACK(editor->stack), "editor");
  gtk_widget_grab_focus(editor->view);
}

void source_editor_on_saved(App *app, const WorkerResult *result)
{
  SourceEditor *editor = source_editor_find(app, result->doc_id);
  // A failed save cancels any pending close, so the message stays with the text to correct. When
  // bad_object is 0 or more, the message names that object.
  if (editor && result->error) {
    editor->close_after_save = 0;
    char text[1024];
    if (result->bad_object >= 0)
      g_snprintf(text, sizeof text, _("Unable to save the PDF source (object %d): %s"),
                 result->bad_object, result->error);
    else
      g_snprintf(text, sizeof text, _("Unable to save the PDF source: %s"), result->error);
    show_message(editor->window, text);
    return;
  }
  // An error that arrives after the editor has gone is dropped.
  if (result->error)
    return;
  if (editor) {
    editor->modified = 0;
    if (editor->close_after_save)
      gtk_window_destroy(GTK_WINDOW(editor->window));
  }
  // On success the tab's pages are rendered again even if the editor has closed: the bumped render
  // generation and the invalidation force new renders.
  DocTab *tab = app_find_tab_by_doc_id(app, result->doc_id);
  if (tab && tab->render.pages) {
    // The pages show the rewritten file.
    tab->render.render_generation++;
    tab_invalidate_renders(tab);
    tab_canvas_redraw(&tab->widgets);
  }
}
