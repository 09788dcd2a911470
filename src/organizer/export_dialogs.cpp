/*
 * Runs the two export flows for the pages the organizer targets, each ending in a worker request
 * that carries its own copy of the plan entries. The PDF flow is a save dialog. Its answer gets a
 * ".pdf" suffix if it lacks one and is refused when that file is open in a tab. The images flow is
 * an options dialog whose Export button opens a save dialog. The chosen file's folder and stripped
 * name become the output folder and numbering base. A replace question appears first when any
 * numbered file exists. The PDF context is freed on every way out of its flow, while the images
 * context hangs on its window and goes with it. The image options persist in a static for the rest
 * of the run.
 */
#include "organizer/export_dialogs.h"

#include <glib/gi18n.h>
#include <string.h>

#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_save.h"
#include "app/window/drop_down.h"
#include "app/window/theme.h"
#include "organizer/page_plan.h"
#include "organizer/source_insert.h"
#include "worker/organizer/export_names.h"

// The request gets fresh copies of the entries and the path, so the caller keeps and frees its
// own.
static void queue_export(App *app, int type, int doc_id, const PlanEntry *entries, int count, const char *path)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = type;
  req->doc_id = doc_id;
  req->plan = (PlanEntry *)g_memdup2(entries, sizeof(PlanEntry) * count);
  req->plan_count = count;
  req->path = g_strdup(path);
  queue_request(app->request_queue, req);
}

static GFile *document_folder(TabDocument *doc)
{
  // A document with no path starts from the home folder.
  g_autofree char *folder = doc->path ? g_path_get_dirname(doc->path) : g_strdup(g_get_home_dir());
  return g_file_new_for_path(folder);
}

// The document's file name without a final ".pdf" in any case.
static char *document_stem(TabDocument *doc, const char *fallback)
{
  if (!doc->path)
    return g_strdup(fallback);
  char *name = g_path_get_basename(doc->path);
  size_t len = strlen(name);
  // Requiring more than 4 characters keeps a name that is only ".pdf" whole.
  if (len > 4 && g_ascii_strcasecmp(name + len - 4, ".pdf") == 0)
    name[len - 4] = '\0';
  return name;
}

/* ---- to PDF ---- */

typedef struct ExportPdfCtx {
  App *app;
  int32_t doc_id;
  PlanEntry *entries;
  int32_t count;
} ExportPdfCtx;

static void export_pdf_ctx_free(ExportPdfCtx *ctx)
{
  g_free(ctx->entries);
  g_free(ctx);
}

// Declared ahead because export_pdf_to may show the dialog again.
static void show_pdf_save_dialog(ExportPdfCtx *ctx, GFile *folder, const char *name);

static gboolean is_open_in_a_tab(App *app, const char *path)
{
  // Both sides are canonicalized, so relative and ".." forms of the same path compare equal.
  g_autofree char *wanted = g_canonicalize_filename(path, NULL);
  for (guint i = 0; app->tabs && i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    g_autofree char *open = tab->doc.path ? g_canonicalize_filename(tab->doc.path, NULL) : NULL;
    if (open && strcmp(open, wanted) == 0)
      return TRUE;
  }
  return FALSE;
}

// The answer of the save dialog. The dialog has confirmed replacing the
// name the user chose; a ".pdf" added here is a new name, shown again
// when a file of that name exists.
static void export_pdf_to(ExportPdfCtx *ctx, const char *chosen)
{
  DocTab *tab = app_find_tab_by_doc_id(ctx->app, ctx->doc_id);
  // The tab may have closed while the save dialog was open; the context is freed and nothing is
  // exported.
  if (!tab) {
    export_pdf_ctx_free(ctx);
    return;
  }
  size_t len = strlen(chosen);
  gboolean has_suffix = len >= 4 && g_ascii_strcasecmp(chosen + len - 4, ".pdf") == 0;
  g_autofree char *path = has_suffix ? g_strdup(chosen) : g_strconcat(chosen, ".pdf", NULL);
  // Example: the user types "report" and report.pdf exists, so the dialog reopens on report.pdf
  // and its overwrite confirmation covers the real name. The context passes to that dialog and is
  // not freed here.
  if (!has_suffix && g_file_test(path, G_FILE_TEST_EXISTS)) {
    g_autofree char *dir = g_path_get_dirname(path);
    g_autofree char *name = g_path_get_basename(path);
    g_autoptr(GFile) folder = g_file_new_for_path(dir);
    show_pdf_save_dialog(ctx, folder, name);
    return;
  }
  if (is_open_in_a_tab(ctx->app, path)) {
    info_bar_show(ctx->app, _("Export failed: the file is open in Larkspindle. Choose another name."));
  } else {
    // Recorded on the tab with FALSE and the file path; the image flow passes TRUE and a folder.
    organizer_export_queue_push(tab, FALSE, path);
    queue_export(ctx->app, REQ_EXPORT_PAGES_PDF, ctx->doc_id, ctx->entries, ctx->count, path);
  }
  // Reached after both the refusal and the export, so the context is freed once either way.
  export_pdf_ctx_free(ctx);
}

static void on_export_pdf_file_chosen(GObject *source, GAsyncResult *res, gpointer data)
{
  ExportPdfCtx *ctx = (ExportPdfCtx *)data;
  g_autoptr(GFile) file = gtk_file_dialog_save_finish(GTK_FILE_DIALOG(source), res, NULL);
  g_autofree char *path = file ? g_file_get_path(file) : NULL;
  // A cancelled dialog, a file with no local path or a quit in progress ends the flow and frees
  // the context.
  if (path && !ctx->app->closing.quitting)
    export_pdf_to(ctx, path);
  else
    export_pdf_ctx_free(ctx);
}

static void show_pdf_save_dialog(ExportPdfCtx *ctx, GFile *folder, const char *name)
{
  GtkFileDialog *dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, _("Export pages to PDF"));
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, _("PDF documents"));
  gtk_file_filter_add_suffix(filter, "pdf");
  GListStore *filters = g_list_store_new(GTK_TYPE_FILE_FILTER);
  g_list_store_append(filters, filter);
  gtk_file_dialog_set_filters(dialog, G_LIST_MODEL(filters));
  gtk_file_dialog_set_default_filter(dialog, filter);
  g_object_unref(filters);
  g_object_unref(filter);
  gtk_file_dialog_set_initial_folder(dialog, folder);
  gtk_file_dialog_set_initial_name(dialog, name);
  gtk_file_dialog_set_modal(dialog, TRUE);
  gtk_file_dialog_save(dialog, GTK_WINDOW(ctx->app->window.main_window), NULL, on_export_pdf_file_chosen, ctx);
  g_object_unref(dialog);
}

void organizer_export_pdf_dialog(DocTab *tab)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  if (!s || !tab->doc.app)
    return;
  int n = 0;
  PlanEntry *entries = plan_target_entries(s, TRUE, &n);
  if (n == 0)
    return;
  ExportPdfCtx *ctx = g_new0(ExportPdfCtx, 1);
  *ctx = ExportPdfCtx{ tab->doc.app, tab->doc.doc_id, entries, n };
  g_autofree char *stem = document_stem(&tab->doc, "document");
  // Example: /docs/report.PDF suggests report-pages.pdf in /docs; an unsaved document suggests
  // document-pages.pdf in the home folder.
  g_autofree char *name = g_strdup_printf("%s-pages.pdf", stem);
  g_autoptr(GFile) folder = document_folder(&tab->doc);
  show_pdf_save_dialog(ctx, folder, name);
}

/* ---- as images ---- */

typedef struct ExportImageChoices {
  int32_t format;       // 0 PNG, 1 JPEG, 2 PPM
  int32_t quality;
  int32_t resolution;   // 0..3 for 72, 150, 300, 600 dpi, 4 custom
  int32_t custom_dpi;
} ExportImageChoices;

// Remembered while the program runs.
static ExportImageChoices image_choices = { 0, 90, 1, 200 };

// Indexed by the resolution choices 0 to 3; choice 4 reads the custom spin instead.
static const int PRESET_DPI[] = { 72, 150, 300, 600 };

typedef struct ExportImagesDialogCtx {
  App *app;
  int32_t doc_id;
  PlanEntry *entries;
  int32_t count;
  GtkWidget *window;
  GtkWidget *format;
  GtkWidget *quality_row, *quality;
  GtkWidget *resolution;
  GtkWidget *custom_dpi;
  char *folder;
  char *base_name;
} ExportImagesDialogCtx;

static void images_ctx_free(gpointer data)
{
  ExportImagesDialogCtx *ctx = (ExportImagesDialogCtx *)data;
  g_free(ctx->entries);
  g_free(ctx->folder);
  g_free(ctx->base_name);
  g_free(ctx);
}

// Turns a file name from the save dialog back into a numbering base. The last extension goes
// unless its dot is the first character, then a trailing dash with exactly three digits goes too.
// Examples: scan-003.png gives scan, page-12.png gives page-12, and .hidden stays .hidden.
char *export_images_base_name(const char *file_name)
{
  char *base = g_strdup(file_name);
  char *dot = strrchr(base, '.');
  if (dot && dot != base)
    *dot = '\0';
  size_t len = strlen(base);
  if (len > 4 && base[len - 4] == '-' && g_ascii_isdigit(base[len - 3]) && g_ascii_isdigit(base[len - 2]) &&
      g_ascii_isdigit(base[len - 1]))
    base[len - 4] = '\0';
  return base;
}

static void export_images_run(ExportImagesDialogCtx *ctx)
{
  int format = (int)gtk_drop_down_get_selected(GTK_DROP_DOWN(ctx->format));
  int quality = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(ctx->quality));
  int resolution = (int)gtk_drop_down_get_selected(GTK_DROP_DOWN(ctx->resolution));
  int custom = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(ctx->custom_dpi));
  // Choices 0 to 3 index PRESET_DPI; 4 is Custom.
  int dpi = resolution < 4 ? PRESET_DPI[resolution] : custom;
  image_choices.format = format;
  image_choices.quality = quality;
  image_choices.resolution = resolution;
  // The custom value is remembered only when Custom is chosen, so picking a preset keeps the last
  // custom value for next time.
  if (resolution == 4)
    image_choices.custom_dpi = custom;
  // If the tab closed meanwhile nothing is queued, but the dialog still closes.
  DocTab *tab = app_find_tab_by_doc_id(ctx->app, ctx->doc_id);
  if (tab) {
    organizer_export_queue_push(tab, TRUE, ctx->folder);
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = REQ_EXPORT_PAGES_IMAGES;
    req->doc_id = ctx->doc_id;
    req->plan = (PlanEntry *)g_memdup2(ctx->entries, sizeof(PlanEntry) * ctx->count);
    req->plan_count = ctx->count;
    req->path = g_strdup(ctx->folder);
    // An empty base name falls back to "page".
    req->export_base_name = g_strdup(ctx->base_name && *ctx->base_name ? ctx->base_name : "page");
    req->export_format = format;
    req->export_quality = quality;
    req->export_dpi = dpi;
    queue_request(ctx->app->request_queue, req);
  }
  gtk_window_destroy(GTK_WINDOW(ctx->window));
}

static void on_replace_answer(GObject *source, GAsyncResult *res, gpointer data)
{
  GtkWidget *window = GTK_WIDGET(data);
  // Button 1 is Replace, the second of the buttons offered. The window reference taken when asking
  // is dropped at the end.
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  ExportImagesDialogCtx *ctx = (ExportImagesDialogCtx *)g_object_get_data(G_OBJECT(window), "export-images");
  if (button == 1 && ctx)
    export_images_run(ctx);
  g_object_unref(window);
}

static void export_images_check_existing(ExportImagesDialogCtx *ctx)
{
  int format = (int)gtk_drop_down_get_selected(GTK_DROP_DOWN(ctx->format));
  int found = 0;
  g_autofree char *example = NULL;
  // Checks every file the export would write, numbered 1 to count with export_image_file_name,
  // counting clashes and keeping the first clash's name for the message.
  for (int i = 1; i <= ctx->count; i++) {
    g_autofree char *name = export_image_file_name(ctx->base_name, i, ctx->count, format);
    g_autofree char *path = g_build_filename(ctx->folder, name, NULL);
    if (g_file_test(path, G_FILE_TEST_EXISTS)) {
      if (!example)
        example = g_strdup(name);
      found++;
    }
  }
  // Nothing would be replaced, so the export runs without asking.
  if (found == 0) {
    export_images_run(ctx);
    return;
  }
  char message[256], detail[512];
  g_snprintf(message, sizeof message,
             ngettext("%d file already exists in the folder", "%d files already exist in the folder", found), found);
  g_snprintf(detail, sizeof detail, _("For example \"%s\". Exporting replaces them."), example);
  const char *buttons[] = { _("Cancel"), _("Replace"), NULL };
  // The window is referenced for the callback, which releases it.
  ask_question_over(GTK_WINDOW(ctx->window), message, detail, buttons, 0, on_replace_answer,
                    g_object_ref(ctx->window));
}

// Example: /tmp/out/scan-001.png sets the folder /tmp/out and the base scan. It does nothing if
// the window has no context or no path was given.
void export_images_file_chosen(GtkWidget *window, const char *path)
{
  ExportImagesDialogCtx *ctx = (ExportImagesDialogCtx *)g_object_get_data(G_OBJECT(window), "export-images");
  if (!ctx || !path)
    return;
  g_free(ctx->folder);
  ctx->folder = g_path_get_dirname(path);
  g_autofree char *name = g_path_get_basename(path);
  g_free(ctx->base_name);
  ctx->base_name = export_images_base_name(name);
  export_images_check_existing(ctx);
}

static void on_export_images_file_chosen(GObject *source, GAsyncResult *res, gpointer data)
{
  GtkWidget *window = GTK_WIDGET(data);
  g_autoptr(GFile) file = gtk_file_dialog_save_finish(GTK_FILE_DIALOG(source), res, NULL);
  g_autofree char *path = file ? g_file_get_path(file) : NULL;
  // A cancelled dialog or a file with no local path leaves the options dialog open.
  if (path)
    export_images_file_chosen(window, path);
  g_object_unref(window);
}

static void on_export_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  ExportImagesDialogCtx *ctx = (ExportImagesDialogCtx *)data;
  int format = (int)gtk_drop_down_get_selected(GTK_DROP_DOWN(ctx->format));
  // Suggests the base name with the current format's extension, "page" when the base is empty.
  g_autofree char *name = g_strdup_printf("%s.%s", ctx->base_name && *ctx->base_name ? ctx->base_name : "page",
                                          export_format_extension(format));
  GtkFileDialog *dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, _("Export as images"));
  g_autoptr(GFile) folder = g_file_new_for_path(ctx->folder);
  gtk_file_dialog_set_initial_folder(dialog, folder);
  gtk_file_dialog_set_initial_name(dialog, name);
  gtk_file_dialog_set_modal(dialog, TRUE);
  gtk_file_dialog_save(dialog, GTK_WINDOW(ctx->window), NULL, on_export_images_file_chosen,
                       g_object_ref(ctx->window));
  g_object_unref(dialog);
}

static void on_cancel_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  gtk_window_destroy(GTK_WINDOW(((ExportImagesDialogCtx *)data)->window));
}

static void on_choice_changed(GObject *dropdown, GParamSpec *pspec, gpointer data)
{
  (void)dropdown;
  (void)pspec;
  ExportImagesDialogCtx *ctx = (ExportImagesDialogCtx *)data;
  // Quality shows only for JPEG (1), and the custom spin only for Custom (4).
  gtk_widget_set_visible(ctx->quality_row, gtk_drop_down_get_selected(GTK_DROP_DOWN(ctx->format)) == 1);
  gtk_widget_set_visible(ctx->custom_dpi, gtk_drop_down_get_selected(GTK_DROP_DOWN(ctx->resolution)) == 4);
}

void organizer_export_images_dialog(DocTab *tab)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  if (!s || !tab->doc.app)
    return;
  int n = 0;
  PlanEntry *entries = plan_target_entries(s, TRUE, &n);
  if (n == 0)
    return;
  ExportImagesDialogCtx *ctx = g_new0(ExportImagesDialogCtx, 1);
  ctx->app = tab->doc.app;
  ctx->doc_id = tab->doc.doc_id;
  ctx->entries = entries;
  ctx->count = n;
  // Same starting folder and base name rule as the PDF flow, with "page" for an unsaved document.
  ctx->folder = tab->doc.path ? g_path_get_dirname(tab->doc.path) : g_strdup(g_get_home_dir());
  ctx->base_name = document_stem(&tab->doc, "page");

  char title[128];
  g_snprintf(title, sizeof title, ngettext("Export %d page as images", "Export %d pages as images", n), n);
  GtkWidget *window = dialog_window_new(tab->doc.app->window.main_window, title);
  ctx->window = window;
  g_object_set_data_full(G_OBJECT(window), "export-images", ctx, images_ctx_free);
  // 420 wide, with -1 leaving the height to the content.
  gtk_window_set_default_size(GTK_WINDOW(window), 420, -1);

  GtkWidget *box = dialog_content_box(10);

  const char *formats[] = { "PNG", "JPEG", _("PPM (uncompressed)"), NULL };
  ctx->format = drop_down_new(formats, (guint)image_choices.format);
  dialog_form_row(box, _("Format"), ctx->format);
  ctx->quality = gtk_spin_button_new_with_range(1, 100, 1);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(ctx->quality), image_choices.quality);
  ctx->quality_row = dialog_form_row(box, _("JPEG quality"), ctx->quality);
  const char *resolutions[] = { _("72 DPI"), _("150 DPI"), _("300 DPI"), _("600 DPI"), _("Custom"), NULL };
  ctx->resolution = drop_down_new(resolutions, (guint)image_choices.resolution);
  GtkWidget *resolution_row = dialog_form_row(box, _("Resolution"), ctx->resolution);
  ctx->custom_dpi = gtk_spin_button_new_with_range(10, 1200, 10);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(ctx->custom_dpi), image_choices.custom_dpi);
  gtk_box_append(GTK_BOX(resolution_row), ctx->custom_dpi);
  // Named by the row's label, as the drop-down beside it.
  gtk_accessible_update_relation(GTK_ACCESSIBLE(ctx->custom_dpi), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                 gtk_widget_get_first_child(resolution_row), NULL, -1);
  if (n > 1) {
    GtkWidget *hint = gtk_label_new(_("One file per page, numbered: name-001, name-002..."));
    gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    gtk_widget_add_css_class(hint, "dim-label");
    gtk_box_append(GTK_BOX(box), hint);
  }
  gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget *cancel = gtk_button_new_with_label(_("Cancel"));
  GtkWidget *export_button = gtk_button_new_with_label(_("Export..."));
  gtk_widget_add_css_class(export_button, "suggested-action");
  gtk_box_append(GTK_BOX(buttons), cancel);
  gtk_box_append(GTK_BOX(buttons), export_button);
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_set_default_widget(GTK_WINDOW(window), export_button);

  // Run once so the visible rows match the remembered choices before any change.
  on_choice_changed(NULL, NULL, ctx);
  g_signal_connect(ctx->format, "notify::selected", G_CALLBACK(on_choice_changed), ctx);
  g_signal_connect(ctx->resolution, "notify::selected", G_CALLBACK(on_choice_changed), ctx);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel_clicked), ctx);
  g_signal_connect(export_button, "clicked", G_CALLBACK(on_export_clicked), ctx);
  gtk_window_present(GTK_WINDOW(window));
}
