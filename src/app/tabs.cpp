/*
 * Opens documents into notebook tabs and closes them again, with the prompts that go with both.
 * Paths from the Open dialog, drag and drop or a file list are checked and opened with open_paths,
 * which reuses tabs that are already open; tab_open then builds a tab's chip and page and queues
 * an open request for the worker, keyed by the tab's doc_id. Saving copies the tab's edits into a
 * worker request. Closing a tab or the window waits on that save through close_after_save,
 * saves_before_close and quit_after_saves until tab_after_save reports the outcome. Callbacks that
 * outlive a dialog look their tab up again by doc_id, so a tab closed meanwhile is skipped.
 */
#include "app/tabs.h"

#include <glib/gi18n.h>
#include <string.h>

#include "app/history.h"
#include "app/icons.h"
#include "app/main_window.h"
#include "app/tab_slot.h"
#include "app/theme.h"
#include "app/tool_modes.h"
#include "app/wave_background.h"
#include "view/page_layout.h"
#include "view/page_view.h"
#include "worker/result_dispatch.h"

// The order matters: open_dialog_show builds its per-format filters from fixed indices into this
// array (the XPS filter takes the two entries from index 2), so reordering or inserting here
// changes those filters.
static const char *const supported_patterns[] = {
  "*.pdf", "*.epub", "*.xps", "*.oxps", "*.cbz", "*.fb2", "*.svg",
};

gboolean supported_extension_match(const char *path)
{
  // Only the text after the last dot counts, so "notes.v2.PDF" is tested as ".PDF"; a path with no
  // dot at all never matches.
  const char *dot = strrchr(path, '.');
  if (!dot)
    return FALSE;
  // Each pattern is compared without its leading '*', case-insensitively: ".PDF" equals ".pdf"
  // taken from "*.pdf".
  for (const char *pattern : supported_patterns)
    if (g_ascii_strcasecmp(dot, pattern + 1) == 0)
      return TRUE;
  return FALSE;
}

gboolean path_is_supported_document(const char *path)
{
  // Same test as supported_extension_match, but a NULL path gives FALSE instead of being
  // dereferenced.
  return path && supported_extension_match(path);
}

static void tab_switch_to(App *app, DocTab *tab)
{
  // A tab that is not in app->tabs gives a negative index and is ignored.
  int index = app_tab_index(app, tab);
  if (index >= 0)
    gtk_notebook_set_current_page(GTK_NOTEBOOK(app->notebook), index);
}

/* ---- the Open dialog ---- */

static void add_filter(GListStore *filters, const char *name, const char *const *patterns, int count)
{
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (int i = 0; i < count; i++)
    gtk_file_filter_add_pattern(filter, patterns[i]);
  // The store keeps its own reference, so the local one is dropped right after.
  g_list_store_append(filters, filter);
  g_object_unref(filter);
}

static void on_open_dialog_done(GObject *source, GAsyncResult *res, gpointer data)
{
  App *app = (App *)data;
  // A cancelled or failed dialog gives NULL, and so does a file with no local path; both end up on
  // the cancelled branch.
  GFile *file = gtk_file_dialog_open_finish(GTK_FILE_DIALOG(source), res, NULL);
  char *path = file ? g_file_get_path(file) : NULL;
  if (!path) {
    g_debug("user interaction: open dialog cancelled");
  } else {
    g_debug("user interaction: file chosen in dialog: %s", path);
    // A document that is already open is brought forward instead of opening a second tab; this
    // path goes straight to tab_open_path without the checks open_paths makes.
    DocTab *open = app_find_tab_by_path(app, path);
    if (open)
      tab_switch_to(app, open);
    else
      tab_open_path(app, path);
  }
  g_free(path);
  g_clear_object(&file);
}

void open_dialog_show(App *app)
{
  g_debug("user interaction: click 'Open'");
  GtkFileDialog *dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, _("Open document"));
  GListStore *filters = g_list_store_new(GTK_TYPE_FILE_FILTER);
  // The first filter takes all patterns; it is also made the default below.
  add_filter(filters, _("All supported documents"), supported_patterns, G_N_ELEMENTS(supported_patterns));
  add_filter(filters, "PDF", &supported_patterns[0], 1);
  add_filter(filters, "EPUB", &supported_patterns[1], 1);
  add_filter(filters, _("Comics (CBZ)"), &supported_patterns[4], 1);
  add_filter(filters, "XPS", &supported_patterns[2], 2);
  add_filter(filters, "FictionBook (FB2)", &supported_patterns[5], 1);
  add_filter(filters, "SVG", &supported_patterns[6], 1);
  gtk_file_dialog_set_filters(dialog, G_LIST_MODEL(filters));
  // g_list_model_get_item returns a new reference, hence the unref once it is set as default.
  GtkFileFilter *all = GTK_FILE_FILTER(g_list_model_get_item(G_LIST_MODEL(filters), 0));
  gtk_file_dialog_set_default_filter(dialog, all);
  g_object_unref(all);
  g_object_unref(filters);
  gtk_file_dialog_set_modal(dialog, TRUE);
  gtk_file_dialog_open(dialog, GTK_WINDOW(app->main_window), NULL, on_open_dialog_done, app);
  g_object_unref(dialog);
}

/* ---- opening path lists ---- */

// Why a path given to open cannot become a tab, or NULL when it can.
static char *path_problem(const char *path)
{
  // Existence is checked first so the folder and type messages only ever name paths that exist;
  // the folder check comes before the extension so a folder called "x.pdf" is reported as a
  // folder. The returned message is newly allocated and freed by the caller.
  if (!g_file_test(path, G_FILE_TEST_EXISTS))
    return g_strdup_printf(_("File not found: %s"), path);
  if (g_file_test(path, G_FILE_TEST_IS_DIR))
    return g_strdup_printf(_("Not a document: %s is a folder"), path);
  if (!supported_extension_match(path))
    return g_strdup_printf(_("Unsupported file type: %s"), path);
  return NULL;
}

void open_paths(App *app, const char *const *paths, int count)
{
  // fresh owns copies of the paths to open; it frees them on unref.
  GPtrArray *fresh = g_ptr_array_new_with_free_func(g_free);
  // Holds the last already-open tab met in the list, used only when nothing new is opened.
  DocTab *already = NULL;
  // Every problem found is collected here, one per line, and shown once at the end.
  char *problems = NULL;
  for (int i = 0; i < count; i++) {
    const char *path = paths[i];
    if (!path)
      continue;
    char *problem = path_problem(path);
    if (problem) {
      // Say so instead of opening a tab that can never load.
      char *joined = problems ? g_strjoin("\n", problems, problem, NULL) : g_strdup(problem);
      g_free(problems);
      g_free(problem);
      problems = joined;
      continue;
    }
    DocTab *open = app_find_tab_by_path(app, path);
    if (open)
      already = open;
    else
      g_ptr_array_add(fresh, g_strdup(path));
  }
  // When nothing new is opened, the last already-open path named is brought forward; if every path
  // had a problem and none was open, only the info bar is shown.
  if (fresh->len == 0) {
    if (already)
      tab_switch_to(app, already);
  } else {
    // A batch is counted only when more than one file opens at once. If an earlier batch is still
    // running it grows: 1 of 3 done plus 2 new gives batch_size 5 with batch_done still 1.
    // Otherwise a new batch starts from zero with an empty id list.
    if (fresh->len > 1) {
      if (app->batch_size > 0 && app->batch_done < app->batch_size) {
        app->batch_size += fresh->len;
      } else {
        app->batch_size = fresh->len;
        app->batch_done = 0;
        g_array_set_size(app->batch_doc_ids, 0);
      }
    }
    for (guint i = 0; i < fresh->len; i++) {
      const char *dest = NULL;
      char *owned_dest = NULL;
      // The pending destination is handed over and cleared, so later files and later calls do not
      // reuse it; tab_open keeps its own copy, so it is freed right after.
      if (i == 0 && app->pending_goto_dest) {
        owned_dest = app->pending_goto_dest;   // only the first file of the first open
        app->pending_goto_dest = NULL;
        dest = owned_dest;
      }
      DocTab *tab = tab_open(app, (const char *)g_ptr_array_index(fresh, i), dest);
      g_free(owned_dest);
      // Doc ids are recorded whenever batch_size exceeds one, so they can be matched to this batch
      // later.
      if (tab && app->batch_size > 1)
        g_array_append_val(app->batch_doc_ids, tab->doc_id);
    }
  }
  // Shown after the loop on purpose: tab_open hides the info bar, so showing it earlier would lose
  // the messages.
  if (problems)
    info_bar_show(app, problems);
  g_free(problems);
  g_ptr_array_unref(fresh);
}

void open_gfiles(App *app, GFile **files, int count)
{
  GPtrArray *paths = g_ptr_array_new_with_free_func(g_free);
  for (int i = 0; i < count; i++) {
    // Files with no local path are skipped, so count can shrink before open_paths sees it.
    char *path = g_file_get_path(files[i]);
    if (path)
      g_ptr_array_add(paths, path);
  }
  open_paths(app, (const char *const *)paths->pdata, (int)paths->len);
  g_ptr_array_unref(paths);
}

void open_file_list(App *app, GSList *files)
{
  // The array only borrows the list's GFile pointers; freeing it below releases its storage, not
  // the files.
  GPtrArray *array = g_ptr_array_new();
  for (GSList *l = files; l; l = l->next)
    g_ptr_array_add(array, l->data);
  open_gfiles(app, (GFile **)array->pdata, (int)array->len);
  g_ptr_array_free(array, TRUE);
}

void open_gfile(App *app, GFile *file)
{
  open_gfiles(app, &file, 1);
}

gboolean on_window_drop_files(GtkDropTarget *target, const GValue *value, double x, double y,
                              gpointer data)
{
  (void)target;
  (void)x;
  (void)y;
  App *app = (App *)data;
  // A drop carrying neither a file list nor a single file is refused by returning FALSE.
  if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
    open_file_list(app, gdk_file_list_get_files((GdkFileList *)g_value_get_boxed(value)));
    return TRUE;
  }
  if (G_VALUE_HOLDS(value, G_TYPE_FILE)) {
    open_gfile(app, G_FILE(g_value_get_object(value)));
    return TRUE;
  }
  return FALSE;
}

/* ---- creating a tab ---- */

static void tab_init(App *app, DocTab *tab, const char *path)
{
  tab->app = app;
  // Each tab gets a new id from the app's counter; worker requests, replies and prompts refer to
  // the tab by this id, not by pointer.
  tab->doc_id = app->next_doc_id++;
  tab->path = g_strdup(path);
  // Defaults for a new tab; continuous layout and protected mode come from the user settings.
  tab->zoom = 1.5f;
  tab->fit_width_mode = 1;
  tab->continuous = app->settings.open_continuous ? 1 : 0;
  tab->protected_mode = app->settings.protected_mode_default ? 1 : 0;
  // -1 marks no current search hit and no selection page.
  tab->current_hit_page = -1;
  tab->sel_page = -1;
  tab->width_index = 1;
  tab->pen_color[0] = 1.0;
  tab->pen_color[1] = 0.92;
  tab->pen_color[2] = 0.2;
  // Every list is created up front, though the save and free code below also copes with NULL
  // lists.
  tab->strokes = g_ptr_array_new();
  tab->markups = g_ptr_array_new();
  tab->notes = g_ptr_array_new();
  tab->field_overrides = g_ptr_array_new();
  tab->undo_stack = g_ptr_array_new();
  tab->redo_stack = g_ptr_array_new();
  // Holds gint32 object numbers; tab_build_save_request copies them as int32_t.
  tab->deleted_objs = g_array_new(FALSE, FALSE, sizeof(gint32));
}

static void on_chip_pressed(GtkGestureClick *gesture, int n_press, double x, double y, gpointer data)
{
  (void)n_press;
  (void)x;
  (void)y;
  DocTab *tab = (DocTab *)data;
  // The gesture listens to every button (set to 0 in build_chip), so the pressed button decides:
  // primary selects the tab, middle closes it, others do nothing.
  guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  if (button == GDK_BUTTON_PRIMARY)
    tab_switch_to(tab->app, tab);
  else if (button == GDK_BUTTON_MIDDLE)
    tab_close_with_prompt(tab->app, tab);
}

static void on_chip_close(GtkButton *button, gpointer data)
{
  (void)button;
  DocTab *tab = (DocTab *)data;
  tab_close_with_prompt(tab->app, tab);
}

static void build_chip(App *app, DocTab *tab)
{
  // The basename serves as both tooltip and title, and is freed once both have taken it.
  char *base = g_path_get_basename(tab->path);
  tab->chip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_add_css_class(tab->chip, "tab-chip");
  gtk_widget_set_tooltip_text(tab->chip, base);
  GtkWidget *title = tab_title_new(base, &tab->title_label);
  gtk_widget_set_hexpand(title, TRUE);
  gtk_box_append(GTK_BOX(tab->chip), title);
  GtkWidget *close = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_add_css_class(close, "flat");
  gtk_widget_add_css_class(close, "small-button");
  gtk_widget_set_tooltip_text(close, _("Close"));
  g_signal_connect(close, "clicked", G_CALLBACK(on_chip_close), tab);
  gtk_box_append(GTK_BOX(tab->chip), close);
  GtkGesture *click = gtk_gesture_click_new();
  // Button 0 makes the click gesture report any mouse button, which on_chip_pressed sorts out.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  g_signal_connect(click, "pressed", G_CALLBACK(on_chip_pressed), tab);
  gtk_widget_add_controller(tab->chip, GTK_EVENT_CONTROLLER(click));
  g_free(base);

  tab->slot = tab_slot_new(tab->chip, 2);
  // The new slot goes after the last existing tab's slot. This must run before the tab joins
  // app->tabs, or the last entry would be the tab itself; with no tabs, after stays NULL and the
  // slot goes first.
  GtkWidget *after = NULL;
  if (app->tabs->len > 0)
    after = ((DocTab *)g_ptr_array_index(app->tabs, app->tabs->len - 1))->slot;
  // Without a tab bar the slot is built but not placed anywhere.
  if (app->tab_bar)
    gtk_box_insert_child_after(GTK_BOX(app->tab_bar), tab->slot, after);
}

void tab_set_title(DocTab *tab, const char *title)
{
  // Ignored when the chip has no label yet or the title is NULL.
  if (tab->title_label && title)
    gtk_label_set_text(GTK_LABEL(tab->title_label), title);
}

static void queue_open(App *app, DocTab *tab, const char *password)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_OPEN;
  req->doc_id = tab->doc_id;
  req->path = g_strdup(tab->path);
  // password is NULL on the first open; the password window calls this again with the entered
  // text.
  req->password = g_strdup(password);
  // The pending destination travels with every open request, so a retry after a password still
  // lands on it.
  req->destination = g_strdup(tab->pending_dest);
  req->js_enabled = app->settings.js_forms_enabled ? 1 : 0;
  queue_request(app->request_queue, req);
  // The loading label is tied to this doc_id.
  loading_label_show_for(app, tab->doc_id);
}

DocTab *tab_open(App *app, const char *path, const char *destination)
{
  DocTab *tab = g_new0(DocTab, 1);
  tab_init(app, tab, path);
  // An empty destination is treated like none.
  if (destination && *destination)
    tab->pending_dest = g_strdup(destination);

  GtkWidget *view = page_view_build(tab);
  build_chip(app, tab);

  // The page box wraps the view and is the notebook page; the notebook gets no label of its own,
  // as the chip acts as the tab's label.
  tab->page_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(tab->page_box), view);
  // app->tabs and the notebook pages are appended together, so index i in one is page i in the
  // other; tab_close_now removes both at the same index to keep that true.
  g_ptr_array_add(app->tabs, tab);
  int index = gtk_notebook_append_page(GTK_NOTEBOOK(app->notebook), tab->page_box, NULL);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(app->notebook), index);
  wave_background_update(app);
  tab_chips_select(app, index);
  // Any earlier message is cleared when a tab opens; open_paths shows its problems after this.
  info_bar_hide(app);

  // The tab is returned at once, before the document loads; loaded stays unset until the worker
  // answers, so saves and loaded-only actions stay off until then.
  queue_open(app, tab, NULL);
  return tab;
}

DocTab *tab_open_path(App *app, const char *path)
{
  return tab_open(app, path, NULL);
}

DocTab *tab_open_path_at_dest(App *app, const char *path, const char *destination)
{
  return tab_open(app, path, destination);
}

void tab_chips_select(App *app, int index)
{
  // Only the chip at index gets the "selected" class; an index of -1 clears it from all chips.
  for (guint i = 0; i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    if (!tab->chip)
      continue;
    if ((int)i == index)
      gtk_widget_add_css_class(tab->chip, "selected");
    else
      gtk_widget_remove_css_class(tab->chip, "selected");
  }
  window_title_update_if_built(app);
}

/* ---- the password window ---- */

static void password_window_answer(GtkWidget *window, gboolean open)
{
  // The window carries its app, doc id and entry as object data; no tab pointer is kept, because
  // the tab may close while the window is open.
  App *app = (App *)g_object_get_data(G_OBJECT(window), "pw-app");
  int doc_id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), "pw-doc-id"));
  GtkWidget *entry = (GtkWidget *)g_object_get_data(G_OBJECT(window), "pw-entry");
  // Answer once: destroying the window below must not answer again.
  g_object_set_data(G_OBJECT(window), "pw-app", NULL);
  // A tab closed meanwhile is not found, and the window just goes away.
  DocTab *tab = app ? app_find_tab_by_doc_id(app, doc_id) : NULL;
  if (tab) {
    if (open)
      queue_open(app, tab, gtk_editable_get_text(GTK_EDITABLE(entry)));
    else
      tab_close_with_prompt(app, tab);
  }
  gtk_window_destroy(GTK_WINDOW(window));
}

static void on_password_open(GtkWidget *widget, gpointer window)
{
  (void)widget;
  password_window_answer(GTK_WIDGET(window), TRUE);
}

static void on_password_cancel(GtkWidget *widget, gpointer window)
{
  (void)widget;
  password_window_answer(GTK_WIDGET(window), FALSE);
}

static gboolean on_password_close_request(GtkWindow *window, gpointer data)
{
  (void)data;
  // pw-app is still set only if no answer was given yet, so closing the window counts as Cancel.
  if (g_object_get_data(G_OBJECT(window), "pw-app")) {
    password_window_answer(GTK_WIDGET(window), FALSE);
    // TRUE stops the default close, which would act on a window that password_window_answer has
    // just destroyed.
    return TRUE;   // already destroyed
  }
  return FALSE;
}

void password_prompt_show(App *app, DocTab *tab, gboolean retry)
{
  // A tab without a path is titled with a generic word instead.
  char *base = tab->path ? g_path_get_basename(tab->path) : g_strdup(_("document"));
  char title[256];
  // g_snprintf truncates a very long name to fit the 256-byte title.
  g_snprintf(title, sizeof title, "%s - %s", _("Password required"), base);
  g_free(base);

  GtkWidget *window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(app->main_window));
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  dialog_install_header(GTK_WINDOW(window), FALSE);

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_margin_top(box, 16);
  gtk_widget_set_margin_bottom(box, 16);
  gtk_widget_set_margin_start(box, 16);
  gtk_widget_set_margin_end(box, 16);
  gtk_widget_set_size_request(box, 280, -1);
  GtkWidget *label = gtk_label_new(_("This PDF is password protected."));
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_append(GTK_BOX(box), label);
  // Only a retry shows the error line under the message.
  if (retry) {
    GtkWidget *error = gtk_label_new(_("Incorrect password, try again."));
    gtk_label_set_xalign(GTK_LABEL(error), 0);
    gtk_widget_add_css_class(error, "error-text");
    gtk_box_append(GTK_BOX(box), error);
  }
  GtkWidget *entry = gtk_password_entry_new();
  gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
  gtk_box_append(GTK_BOX(box), entry);
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(row, GTK_ALIGN_END);
  GtkWidget *cancel = gtk_button_new_with_label(_("Cancel"));
  GtkWidget *open = gtk_button_new_with_label(_("Open"));
  gtk_widget_add_css_class(open, "suggested-action");
  gtk_box_append(GTK_BOX(row), cancel);
  gtk_box_append(GTK_BOX(row), open);
  gtk_box_append(GTK_BOX(box), row);
  gtk_window_set_child(GTK_WINDOW(window), box);

  g_object_set_data(G_OBJECT(window), "pw-app", app);
  g_object_set_data(G_OBJECT(window), "pw-doc-id", GINT_TO_POINTER(tab->doc_id));
  g_object_set_data(G_OBJECT(window), "pw-entry", entry);
  g_signal_connect(open, "clicked", G_CALLBACK(on_password_open), window);
  // Pressing Enter in the entry does the same as the Open button.
  g_signal_connect(entry, "activate", G_CALLBACK(on_password_open), window);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_password_cancel), window);
  g_signal_connect(window, "close-request", G_CALLBACK(on_password_close_request), NULL);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
}

/* ---- saving ---- */

template <typename T>
static T *copy_items(GPtrArray *list, int32_t *count, void (*deep)(T *))
{
  *count = list ? (int32_t)list->len : 0;
  // A NULL or empty list gives NULL with a count of 0.
  if (*count == 0)
    return NULL;
  T *out = g_new0(T, *count);
  for (int i = 0; i < *count; i++) {
    // Each item is copied by value first, then deep fixes the pointers it owns, so the request
    // does not share memory with the tab's lists.
    out[i] = *(T *)g_ptr_array_index(list, i);
    deep(&out[i]);
  }
  return out;
}

static void deep_stroke(InkStroke *s)
{
  // point_count points of two doubles each: 3 points copy 6 doubles, 48 bytes.
  s->points = (double *)g_memdup2(s->points, sizeof(double) * 2 * s->point_count);
}

static void deep_markup(MarkupItem *m)
{
  // Four doubles per rectangle: 2 rects copy 8 doubles.
  m->rects = (double *)g_memdup2(m->rects, sizeof(double) * 4 * m->rect_count);
}

static void deep_note(NoteItem *n)
{
  n->contents = g_strdup(n->contents);
  n->rich_contents = g_strdup(n->rich_contents);
  // The image is passed through image_buffer_ref instead of duplicating its data.
  n->image = image_buffer_ref(n->image);
}

static void deep_field(FieldOverride *f)
{
  f->value = g_strdup(f->value);
}

WorkerRequest *tab_build_save_request(DocTab *tab, int type)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  // The caller picks the request type; tab_save_request uses REQ_SAVE_ANNOTATIONS.
  req->type = type;
  req->doc_id = tab->doc_id;
  req->path = g_strdup(tab->path);
  req->strokes = copy_items(tab->strokes, &req->stroke_count, deep_stroke);
  req->markups = copy_items(tab->markups, &req->markup_count, deep_markup);
  req->notes = copy_items(tab->notes, &req->note_count, deep_note);
  req->fields = copy_items(tab->field_overrides, &req->field_count, deep_field);
  req->watermark = watermark_spec_copy(tab->watermark);
  // Deleted object numbers are copied only when there are some; otherwise the count and pointer
  // stay zero from g_new0.
  if (tab->deleted_objs && tab->deleted_objs->len > 0) {
    req->deleted_obj_count = (int32_t)tab->deleted_objs->len;
    req->deleted_objs = (int32_t *)g_memdup2(tab->deleted_objs->data, sizeof(gint32) * tab->deleted_objs->len);
  }
  req->watermark_page = tab_current_page(tab);
  req->safe_rewrite = tab->app->settings.safe_rewrite_on_save_failure ? 1 : 0;
  return req;
}

static gboolean tab_has_pending_edits(DocTab *tab)
{
  // Any non-empty edit list, a watermark, deleted objects or a modified plan counts; the undo and
  // redo stacks do not.
  return (tab->strokes && tab->strokes->len) || (tab->markups && tab->markups->len) ||
         (tab->notes && tab->notes->len) || (tab->field_overrides && tab->field_overrides->len) ||
         tab->watermark || (tab->deleted_objs && tab->deleted_objs->len) || tab->plan_modified;
}

gboolean tab_save_request(App *app, DocTab *tab)
{
  if (!tab_has_pending_edits(tab))
    return FALSE;
  queue_request(app->request_queue, tab_build_save_request(tab, REQ_SAVE_ANNOTATIONS));
  return TRUE;
}

gboolean tab_save(App *app, DocTab *tab)
{
  // FALSE for a NULL or not yet loaded tab, or when there is nothing to save; the close paths take
  // FALSE to mean the tab can go at once.
  return tab && tab->loaded && tab_save_request(app, tab);
}

typedef struct {
  App *app;
  int doc_id;
  gboolean feedback;
} SavePrompt;

static void on_flatten_answer(GObject *source, GAsyncResult *res, gpointer data)
{
  SavePrompt *prompt = (SavePrompt *)data;
  // Button 1 is "Save and flatten"; Cancel gives 0, and a failed or dismissed dialog gives no save
  // either.
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  // Looked up by id, as the tab may have been closed while the dialog was open.
  DocTab *tab = app_find_tab_by_doc_id(prompt->app, prompt->doc_id);
  if (button == 1 && tab) {
    if (prompt->feedback)
      save_feedback_arm(prompt->app, tab->doc_id);
    tab_save(prompt->app, tab);
  }
  g_free(prompt);
}

// A question on the main window; "Cancel" is always the first button and the
// cancel button.
static void ask(App *app, const char *message, const char *detail, const char *const *buttons,
                int default_button, GAsyncReadyCallback done, gpointer data)
{
  // The message goes through "%s" so any '%' in it is not read as a format.
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", message);
  if (detail && *detail)
    gtk_alert_dialog_set_detail(alert, detail);
  gtk_alert_dialog_set_buttons(alert, buttons);
  // Index 0 as cancel button means Escape or closing the alert answers 0.
  gtk_alert_dialog_set_cancel_button(alert, 0);
  gtk_alert_dialog_set_default_button(alert, default_button);
  gtk_alert_dialog_choose(alert, GTK_WINDOW(app->main_window), NULL, done, data);
  g_object_unref(alert);
}

static const char *watermark_detail(void)
{
  return _("Saving writes the watermark permanently into the page content. After that it can no "
           "longer be edited or removed.");
}

void tab_save_with_prompt(App *app, DocTab *tab, gboolean feedback)
{
  if (!tab)
    return;
  // Without a watermark there is nothing to confirm and the save goes ahead at once.
  if (!tab->watermark) {
    if (feedback)
      save_feedback_arm(app, tab->doc_id);
    tab_save(app, tab);
    return;
  }
  const char *buttons[] = { _("Cancel"), _("Save and flatten"), NULL };
  SavePrompt *prompt = g_new0(SavePrompt, 1);
  prompt->app = app;
  prompt->doc_id = tab->doc_id;
  prompt->feedback = feedback;
  // Default button 0 makes Cancel the default here, as flattening cannot be undone.
  ask(app, _("Flatten the watermark into the pages?"), watermark_detail(), buttons, 0,
      on_flatten_answer, prompt);
}

/* ---- closing ---- */

// What a tab waits for before it goes: its own close, or the window's.
enum { CLOSE_AFTER_SAVE_TAB = 1, CLOSE_AFTER_SAVE_WINDOW = 2 };

static void finish_window_close(App *app)
{
  // Set before closing so prompt_unsaved_all returns FALSE on the close this starts and lets it
  // through.
  app->close_confirmed = 1;
  // 2 quits the application, 1 only closes the main window; the flag is reset afterwards either
  // way.
  if (app->quit_after_saves == 2)
    g_application_quit(g_application_get_default());
  else if (app->main_window)
    gtk_window_close(GTK_WINDOW(app->main_window));
  app->quit_after_saves = 0;
}

void tab_after_save(App *app, DocTab *tab, gboolean ok)
{
  // The flag is read and cleared first, so each save outcome is acted on once and a later save of
  // the same tab is not taken as part of a close.
  int waiting = tab->close_after_save;
  tab->close_after_save = 0;
  if (waiting == CLOSE_AFTER_SAVE_TAB) {
    // A failed save keeps the tab and its edits; the error is in the info bar.
    if (ok)
      tab_close_now(app, tab);
    return;
  }
  if (waiting != CLOSE_AFTER_SAVE_WINDOW || !app->quit_after_saves)
    return;
  // One failure stops the whole window close: the counters and every tab's flag are cleared, so
  // saves still running no longer count toward closing.
  if (!ok) {
    // The window stays: nothing else is closed behind the user's back.
    app->quit_after_saves = 0;
    app->saves_before_close = 0;
    for (guint i = 0; i < app->tabs->len; i++)
      ((DocTab *)g_ptr_array_index(app->tabs, i))->close_after_save = 0;
    return;
  }
  // Each successful save counts down; with three saves the window closes when the third one
  // succeeds.
  if (--app->saves_before_close <= 0)
    finish_window_close(app);
}

typedef struct {
  App *app;
  int doc_id;
} ClosePrompt;

static void on_close_answer(GObject *source, GAsyncResult *res, gpointer data)
{
  ClosePrompt *prompt = (ClosePrompt *)data;
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  DocTab *tab = app_find_tab_by_doc_id(prompt->app, prompt->doc_id);
  if (tab) {
    // Button 2 is Save, 1 is Don't save; Cancel (0) or a failed dialog leaves the tab open.
    if (button == 2) {
      // When a save is queued the close waits for tab_after_save; when there is nothing to queue
      // the tab closes right away.
      if (tab_save(prompt->app, tab))
        tab->close_after_save = CLOSE_AFTER_SAVE_TAB;
      else
        tab_close_now(prompt->app, tab);
    } else if (button == 1) {
      tab_close_now(prompt->app, tab);
    }
  }
  g_free(prompt);
}

void tab_close_with_prompt(App *app, DocTab *tab)
{
  if (!tab)
    return;
  // Tabs without unsaved changes close without a question.
  if (!doc_tab_has_unsaved_changes(tab)) {
    tab_close_now(app, tab);
    return;
  }
  char *base = g_path_get_basename(tab->path);
  char message[512];
  g_snprintf(message, sizeof message, _("Save changes to \"%s\"?"), base);
  g_free(base);
  const char *buttons[] = { _("Cancel"), _("Don't save"), _("Save"), NULL };
  ClosePrompt *prompt = g_new0(ClosePrompt, 1);
  prompt->app = app;
  prompt->doc_id = tab->doc_id;
  // Save is the default button; the watermark warning is added only when saving would flatten one.
  ask(app, message, tab->watermark ? watermark_detail() : NULL, buttons, 2, on_close_answer, prompt);
}

static void tab_destroy(DocTab *tab)
{
  page_view_detach(tab);
  tab_free_page_data(tab);
  g_free(tab->path);
  g_free(tab->pending_dest);
  g_free(tab->search_text);
  g_free(tab->sel_rects);
  g_free(tab->cursor_name);
  // Each item is freed with a count of 1, since every list entry is a separately allocated item.
  for (guint i = 0; tab->strokes && i < tab->strokes->len; i++)
    ink_strokes_free((InkStroke *)g_ptr_array_index(tab->strokes, i), 1);
  for (guint i = 0; tab->markups && i < tab->markups->len; i++)
    markup_items_free((MarkupItem *)g_ptr_array_index(tab->markups, i), 1);
  for (guint i = 0; tab->notes && i < tab->notes->len; i++)
    note_items_free((NoteItem *)g_ptr_array_index(tab->notes, i), 1);
  for (guint i = 0; tab->field_overrides && i < tab->field_overrides->len; i++)
    field_overrides_free((FieldOverride *)g_ptr_array_index(tab->field_overrides, i), 1);
  g_clear_pointer(&tab->strokes, g_ptr_array_unref);
  g_clear_pointer(&tab->markups, g_ptr_array_unref);
  g_clear_pointer(&tab->notes, g_ptr_array_unref);
  g_clear_pointer(&tab->field_overrides, g_ptr_array_unref);
  g_clear_pointer(&tab->undo_stack, g_ptr_array_unref);
  g_clear_pointer(&tab->redo_stack, g_ptr_array_unref);
  if (tab->deleted_objs)
    g_array_free(tab->deleted_objs, TRUE);
  watermark_spec_free(tab->watermark);
  g_free(tab);
}

void doc_tab_free(DocTab *tab)
{
  // A NULL tab is ignored.
  if (tab)
    tab_destroy(tab);
}

void tab_close_now(App *app, DocTab *tab)
{
  int index = app_tab_index(app, tab);
  // A tab that is not open is ignored, so a second close of the same tab does nothing.
  if (index < 0)
    return;
  // The worker is told to close the document before the tab is freed; the request carries only the
  // id.
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_CLOSE;
  req->doc_id = tab->doc_id;
  queue_request(app->request_queue, req);

  // History is stored from the tab's data, so it must happen before tab_destroy.
  history_store_tab(tab);
  history_save();

  // The tab list entry and the notebook page are removed at the same index to keep the two
  // aligned.
  g_ptr_array_remove_index(app->tabs, index);
  if (tab->slot && app->tab_bar)
    gtk_box_remove(GTK_BOX(app->tab_bar), tab->slot);
  gtk_notebook_remove_page(GTK_NOTEBOOK(app->notebook), index);
  tab_destroy(tab);

  wave_background_update(app);
  // The chips, toolbar and actions are refreshed for whatever page the notebook now shows, which
  // is -1 when none is left.
  tab_chips_select(app, gtk_notebook_get_current_page(GTK_NOTEBOOK(app->notebook)));
  toolbar_update_page_zoom(app);
  window_update_actions(app);
  if (app->tabs->len == 0)
    tool_mode_request_refresh(app);
  // A detached window closes itself once its last tab is gone, unless the application is already
  // quitting.
  if (app->tabs->len == 0 && app->detached_tab && !app->quitting && app->main_window)
    gtk_window_close(GTK_WINDOW(app->main_window));
}

typedef struct {
  App *app;
  gboolean quit;
} QuitPrompt;

static void on_unsaved_all_answer(GObject *source, GAsyncResult *res, gpointer data)
{
  // The fields are copied out so the prompt can be freed before any early return.
  QuitPrompt *prompt = (QuitPrompt *)data;
  App *app = prompt->app;
  gboolean quit = prompt->quit;
  g_free(prompt);
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  // Cancel (0) or a failed dialog keeps everything; so does an answer that arrives after quitting
  // began or after the window is gone.
  if (app->quitting || !app->main_window || button <= 0)
    return;
  // 2 asks finish_window_close to quit, 1 only to close the window.
  app->quit_after_saves = quit ? 2 : 1;
  app->saves_before_close = 0;
  if (button == 2) {
    for (guint i = 0; i < app->tabs->len; i++) {
      DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
      // Only tabs whose save was actually queued are counted and marked; a tab with nothing to
      // queue does not hold up the close.
      if (doc_tab_has_unsaved_changes(tab) && tab_save(app, tab)) {
        tab->close_after_save = CLOSE_AFTER_SAVE_WINDOW;
        app->saves_before_close++;
      }
    }
  }
  // The window goes only once every save has reported success.
  if (app->saves_before_close == 0)
    finish_window_close(app);
}

gboolean prompt_unsaved_all(App *app, gboolean quit)
{
  // Returns FALSE when the close may proceed: it was already confirmed, there are no tabs, or
  // nothing is unsaved. TRUE means the caller must stop the close, because a question is shown or
  // saves are still pending.
  if (app->close_confirmed || !app->tabs)
    return FALSE;
  GPtrArray *unsaved = g_ptr_array_new();
  gboolean watermark = FALSE;
  for (guint i = 0; i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    if (doc_tab_has_unsaved_changes(tab)) {
      g_ptr_array_add(unsaved, tab);
      watermark |= tab->watermark != NULL;
    }
  }
  if (unsaved->len == 0) {
    g_ptr_array_free(unsaved, TRUE);
    return FALSE;
  }
  if (app->saves_before_close > 0) {
    // Saves for an earlier answer are still running: wait for them.
    g_ptr_array_free(unsaved, TRUE);
    return TRUE;
  }
  char message[512];
  GString *detail = g_string_new(NULL);
  // One document is named in the message; several are counted there and listed in the detail, one
  // per line.
  if (unsaved->len == 1) {
    char *base = g_path_get_basename(((DocTab *)g_ptr_array_index(unsaved, 0))->path);
    g_snprintf(message, sizeof message, _("Save changes to \"%s\" before closing?"), base);
    g_free(base);
  } else {
    g_snprintf(message, 256, _("%u documents have unsaved changes"), unsaved->len);
    for (guint i = 0; i < unsaved->len; i++) {
      char *base = g_path_get_basename(((DocTab *)g_ptr_array_index(unsaved, i))->path);
      g_string_append_printf(detail, "%s%s", i ? "\n" : "", base);
      g_free(base);
    }
  }
  // The watermark warning is separated from the file list by a blank line, or stands alone.
  if (watermark)
    g_string_append_printf(detail, "%s%s", detail->len ? "\n\n" : "", watermark_detail());
  // The third button is the same answer either way and is handled as index 2.
  const char *buttons[] = { _("Cancel"), _("Don't save"), unsaved->len == 1 ? _("Save") : _("Save all"), NULL };
  QuitPrompt *prompt = g_new0(QuitPrompt, 1);
  prompt->app = app;
  prompt->quit = quit;
  ask(app, message, detail->str, buttons, 2, on_unsaved_all_answer, prompt);
  g_string_free(detail, TRUE);
  g_ptr_array_free(unsaved, TRUE);
  return TRUE;
}

/* ---- actions ---- */

void window_update_actions(App *app)
{
  DocTab *tab = app_current_tab(app);
  gboolean loaded = tab && tab->loaded;
  // Page and zoom controls work only on a loaded document; controls that are not built are NULL
  // and skipped.
  GtkWidget *loaded_only[] = {
    app->prev_page_button, app->next_page_button, app->zoom_out_button, app->zoom_in_button,
    app->fit_width_button, app->fit_page_button, app->page_entry, app->page_count_label,
    app->zoom_label,
  };
  for (GtkWidget *w : loaded_only)
    if (w)
      gtk_widget_set_sensitive(w, loaded);
  GtkWidget *menu_rows[] = {
    app->close_tab_item, app->continuous_item, app->dual_item, app->rotate_left_item,
    app->rotate_right_item, app->tool_buttons,
  };
  for (GtkWidget *w : menu_rows)
    if (w)
      gtk_widget_set_sensitive(w, loaded);
  // With no current tab both check items show unchecked.
  if (app->continuous_item)
    menu_check_item_set(app->continuous_item, tab && tab->continuous);
  if (app->dual_item)
    menu_check_item_set(app->dual_item, tab && tab->dual_page);
}
