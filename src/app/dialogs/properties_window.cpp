/*
 * Builds the modal, read-only information windows for a tab's properties and for an image's Exif
 * data. Each window comes from info_window_new and holds a padded vertical box of label/value
 * grids made by info_grid_new. properties_window_show first gathers its rows into paired
 * GPtrArrays of owned strings: the caller's rows, then page size and count, then the file's rows.
 * It then hands each pair's pdata to a grid. Content that can grow goes into a scrolled window
 * capped by the screen height, and info_window_present shows the window with no focus so no value
 * starts out selected.
 */
#include "app/dialogs/properties_window.h"

#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <math.h>
#include <stdlib.h>

#include "app/start/platform.h"
#include "app/tabs/doc_tab.h"
#include "app/window/main_window.h"
#include "app/window/theme.h"
#include "worker/number_text.h"

// Centimetres per PostScript point: 72 points make an inch of 2.54 cm, so a 595 pt width is about
// 21.0 cm.
static const double CM_PER_POINT = 2.54 / 72;

// A left-aligned label that may break inside a word, so a long unbroken value such as a path still
// wraps; its natural width is capped at about 48 characters.
static GtkWidget *wrapping_label_new(const char *text)
{
  GtkWidget *label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
  return label;
}

// One row per index from 0 to count-1, with a dimmed caption in column 0 and a selectable value in
// column 1 that takes the spare width. labels and values must each hold count entries, and a NULL
// value shows as an empty cell.
GtkWidget *info_grid_new(const char *const *labels, const char *const *values, int count)
{
  GtkWidget *grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 16);
  for (int i = 0; i < count; i++) {
    GtkWidget *label = gtk_label_new(labels[i]);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // Top-aligned, so the caption stays beside the first line when its value wraps onto several.
    gtk_widget_set_valign(label, GTK_ALIGN_START);
    gtk_widget_add_css_class(label, "dim-label");
    // Set as text: whatever the document says is shown as it stands.
    GtkWidget *value = wrapping_label_new(values[i] ? values[i] : "");
    gtk_label_set_selectable(GTK_LABEL(value), TRUE);
    gtk_widget_set_hexpand(value, TRUE);
    gtk_widget_add_css_class(value, "mono-data");
    // A selectable value takes the focus: it is read with its caption.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(value), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, NULL, -1);
    gtk_grid_attach(GTK_GRID(grid), label, 0, i, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), value, 1, i, 1, 1);
  }
  return grid;
}

// Shows the window with nothing focused: the first value would otherwise
// take the focus and come up selected.
void info_window_present(GtkWidget *window)
{
  gtk_window_present(GTK_WINDOW(window));
  // Presenting lets the window pick a focus, and a focused selectable label has its text selected;
  // the selection is reduced to an empty region before the focus is dropped.
  GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (focus && GTK_IS_LABEL(focus))
    gtk_label_select_region(GTK_LABEL(focus), 0, 0);
  gtk_window_set_focus(GTK_WINDOW(window), NULL);
}

// Modal and kept above the main window when one exists; with no main window it stands alone.
static GtkWidget *info_window_new(App *app, const char *title)
{
  GtkWidget *window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), title);
  if (app->window.main_window)
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(app->window.main_window));
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  dialog_install_header(GTK_WINDOW(window), TRUE);
  return window;
}

// 16 px spacing and margins and a 520 px minimum width; the height follows the content.
static GtkWidget *content_box_new(void)
{
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_margin_top(box, 16);
  gtk_widget_set_margin_bottom(box, 16);
  gtk_widget_set_margin_start(box, 16);
  gtk_widget_set_margin_end(box, 16);
  gtk_widget_set_size_request(box, 520, -1);
  return box;
}

// Grows with its content up to three quarters of the screen's height.
static GtkWidget *scrolled_new(App *app, GtkWidget *child)
{
  GtkWidget *scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  GdkRectangle monitor;
  // 560 px is the cap when there is no main window or no monitor geometry; a 1080 px tall monitor
  // gives 1080 * 3 / 4 = 810 px.
  int height = 560;
  if (app->window.main_window && primary_monitor_geometry(app->window.main_window, &monitor))
    height = monitor.height * 3 / 4;
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), height);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), child);
  return scrolled;
}

// Needs pages[0] to exist and page_count entries in render.pages, as properties_window_show
// checks. An A4 page of 595 x 842 pt gives about 20.99 x 29.70 cm and 623.5 cm². Once the longer
// side reaches 100 cm (about 2835 pt), the sides are divided by 100 and the area by 100², all with
// two decimals, so they read in metres.
char *page_size_text(const DocTab *tab)
{
  const PageInfo *first = &tab->render.pages[0];
  double w = first->width_pt * CM_PER_POINT, h = first->height_pt * CM_PER_POINT;
  gboolean metres = MAX(w, h) >= 100;
  int decimals = metres ? 2 : 1;
  double unit = metres ? 100 : 1;
  g_autofree char *width = number_text(w / unit, decimals);
  g_autofree char *height = number_text(h / unit, decimals);
  g_autofree char *area = number_text(w * h / (unit * unit), decimals);
  char *size = metres ? g_strdup_printf(_("%s x %s m (%s m²)"), width, height, area)
                      : g_strdup_printf(_("%s x %s cm (%s cm²)"), width, height, area);
  gboolean mixed = FALSE;
  // A page counts as different when its width or height is more than half a point off the first
  // page's; the loop stops at the first such page.
  for (int i = 1; i < tab->doc.page_count && !mixed; i++)
    mixed = fabs(tab->render.pages[i].width_pt - first->width_pt) > 0.5 ||
            fabs(tab->render.pages[i].height_pt - first->height_pt) > 0.5;
  if (!mixed)
    return size;
  char *text = g_strdup_printf(_("%s (first page; the document has pages of different sizes)"), size);
  g_free(size);
  return text;
}

// The label is copied but the value is taken over, so callers pass a freshly allocated string,
// which the array's g_free later releases.
static void add_row(GPtrArray *labels, GPtrArray *values, const char *label, char *value)
{
  g_ptr_array_add(labels, g_strdup(label));
  g_ptr_array_add(values, value);
}

static void file_rows(const char *path, GPtrArray *labels, GPtrArray *values)
{
  add_row(labels, values, _("File name"), g_filename_display_basename(path));
  // The folder comes from the resolved path when final_path_name gives one, otherwise from the
  // path as given.
  char *canonical = final_path_name(path);
  g_autofree char *folder = g_path_get_dirname(canonical ? canonical : path);
  free(canonical);
  add_row(labels, values, _("Path"), g_filename_display_name(folder));
  GStatBuf st;
  // When stat fails the size row is simply left out.
  if (g_stat(path, &st) == 0) {
    g_autofree char *size = file_size_text((guint64)st.st_size);
    g_autofree char *bytes = count_text((guint64)st.st_size);
    add_row(labels, values, _("File size"), g_strdup_printf(_("%s (%s bytes)"), size, bytes));
  }
}

static void append_grid(GtkWidget *box, GPtrArray *labels, GPtrArray *values)
{
  // The arrays' pdata is read as plain string arrays of labels->len entries; the arrays stay with
  // the caller.
  gtk_box_append(GTK_BOX(box), info_grid_new((const char *const *)labels->pdata,
                                             (const char *const *)values->pdata, (int)labels->len));
}

// The caller's labels and values are copied, so the caller keeps ownership. Page rows need both a
// page array and a positive page count, and file rows need a path. The g_autoptr arrays free their
// strings on return, after the grids have read them.
void properties_window_show(App *app, DocTab *tab, char **labels, char **values, int count)
{
  g_autoptr(GPtrArray) doc_labels = g_ptr_array_new_with_free_func(g_free);
  g_autoptr(GPtrArray) doc_values = g_ptr_array_new_with_free_func(g_free);
  for (int i = 0; i < count; i++)
    add_row(doc_labels, doc_values, labels[i], g_strdup(values[i]));
  if (tab->render.pages && tab->doc.page_count > 0) {
    add_row(doc_labels, doc_values, _("Page size"), page_size_text(tab));
    add_row(doc_labels, doc_values, _("Number of pages"), g_strdup_printf("%d", tab->doc.page_count));
  }
  g_autoptr(GPtrArray) file_labels = g_ptr_array_new_with_free_func(g_free);
  g_autoptr(GPtrArray) file_values = g_ptr_array_new_with_free_func(g_free);
  if (tab->doc.path)
    file_rows(tab->doc.path, file_labels, file_values);

  GtkWidget *window = info_window_new(app, _("Properties"));
  GtkWidget *box = content_box_new();
  // With no document rows a note takes their place; the file grid, when there is one, follows a
  // separator.
  if (doc_labels->len > 0)
    append_grid(box, doc_labels, doc_values);
  else
    gtk_box_append(GTK_BOX(box), wrapping_label_new(_("No metadata available for this document.")));
  if (file_labels->len > 0) {
    gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    append_grid(box, file_labels, file_values);
  }
  gtk_window_set_child(GTK_WINDOW(window), scrolled_new(app, box));
  info_window_present(window);
}

// An error wins over any rows and is shown alone. Only a non-empty grid is wrapped in the
// height-capped scrolled window; the error and the "no data" note sit directly in the window.
void exif_window_show(App *app, const char *error, char **labels, char **values, int count)
{
  GtkWidget *window = info_window_new(app, _("Image Exif Data"));
  GtkWidget *box = content_box_new();
  if (error) {
    gtk_box_append(GTK_BOX(box), wrapping_label_new(error));
    gtk_window_set_child(GTK_WINDOW(window), box);
  } else if (count > 0) {
    gtk_box_append(GTK_BOX(box), info_grid_new((const char *const *)labels,
                                               (const char *const *)values, count));
    gtk_window_set_child(GTK_WINDOW(window), scrolled_new(app, box));
  } else {
    gtk_box_append(GTK_BOX(box), wrapping_label_new(_("No Exif data available for this image.")));
    gtk_window_set_child(GTK_WINDOW(window), box);
  }
  info_window_present(window);
}
