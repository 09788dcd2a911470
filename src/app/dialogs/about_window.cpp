/*
 * Builds the About dialog: a title row with the logo, name and version, a wave preview, a short
 * description and a grid of facts (modules, toolkit, build fingerprint, licence, settings folder).
 * Every value label is selectable and named by its caption for screen readers. The content sits in
 * a scrolled window that passes its natural size on to the dialog, which info_window_present then
 * shows.
 */
#include "app/dialogs/about_window.h"

#include <glib/gi18n.h>

#include "app/dialogs/properties_window.h"
#include "app/start/platform.h"
#include "app/window/icons.h"
#include "app/window/theme.h"
#include "app/window/wave_background.h"

// Puts a dim caption in column 0 and its value in column 1 of `row`. The value wraps at word or
// character boundaries within about 36 characters and takes the spare width, and `mono` gives it
// the monospace data style.
static void add_row(GtkWidget *grid, int row, const char *key, const char *value, gboolean mono)
{
  GtkWidget *k = gtk_label_new(key);
  gtk_label_set_xalign(GTK_LABEL(k), 0);
  gtk_widget_set_valign(k, GTK_ALIGN_START);
  gtk_widget_add_css_class(k, "dim-label");
  GtkWidget *v = gtk_label_new(value);
  gtk_label_set_xalign(GTK_LABEL(v), 0);
  gtk_label_set_wrap(GTK_LABEL(v), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(v), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_selectable(GTK_LABEL(v), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(v), 36);
  gtk_widget_set_hexpand(v, TRUE);
  if (mono)
    gtk_widget_add_css_class(v, "mono-data");
  // A selectable value takes the focus: it is read with its caption.
  gtk_accessible_update_relation(GTK_ACCESSIBLE(v), GTK_ACCESSIBLE_RELATION_LABELLED_BY, k, NULL, -1);
  gtk_grid_attach(GTK_GRID(grid), k, 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), v, 1, row, 1, 1);
}

// The heading row: a 56-pixel logo beside the program name over its version string. The version is
// selectable and is read with the name as its label.
static GtkWidget *title_row(void)
{
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
  gtk_widget_set_margin_bottom(row, 18);
  gtk_box_append(GTK_BOX(row), logo_image_new(56));
  GtkWidget *names = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_valign(names, GTK_ALIGN_CENTER);
  GtkWidget *name = gtk_label_new("Larkspindle");
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  gtk_widget_add_css_class(name, "about-name");
  GtkWidget *version = gtk_label_new(build_version_string());
  gtk_label_set_xalign(GTK_LABEL(version), 0);
  gtk_label_set_selectable(GTK_LABEL(version), TRUE);
  gtk_widget_add_css_class(version, "dim-label");
  gtk_accessible_update_relation(GTK_ACCESSIBLE(version), GTK_ACCESSIBLE_RELATION_LABELLED_BY, name, NULL, -1);
  gtk_box_append(GTK_BOX(names), name);
  gtk_box_append(GTK_BOX(names), version);
  gtk_box_append(GTK_BOX(row), names);
  return row;
}

// Rows 0 and 1 hold the modules and the toolkit, and rows 2 and 3 the fingerprint's caption and
// value, each across both columns. Row 4 holds the licence and row 5 the settings folder.
static GtkWidget *facts_grid(void)
{
  GtkWidget *grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 20);

  char *modules = g_strjoin(", ", _("AcroForm fields"), _("JavaScript"), _("External links"),
                            _("Annotation tools"), NULL);
  add_row(grid, 0, _("Modules"), modules, FALSE);
  g_free(modules);
  // Read from the GTK library loaded at run time, not the headers the program was built against;
  // 64 bytes hold the three numbers with room to spare.
  char toolkit[64];
  g_snprintf(toolkit, sizeof toolkit, "GTK %u.%u.%u", gtk_get_major_version(), gtk_get_minor_version(),
             gtk_get_micro_version());
  add_row(grid, 1, _("Toolkit"), toolkit, FALSE);
  // One unbroken line, as it is copied: under its key, across the grid.
  GtkWidget *key = gtk_label_new(_("Build fingerprint"));
  gtk_label_set_xalign(GTK_LABEL(key), 0);
  gtk_widget_add_css_class(key, "dim-label");
  GtkWidget *fingerprint = gtk_label_new(build_fingerprint());
  gtk_label_set_xalign(GTK_LABEL(fingerprint), 0);
  gtk_label_set_single_line_mode(GTK_LABEL(fingerprint), TRUE);
  gtk_label_set_selectable(GTK_LABEL(fingerprint), TRUE);
  gtk_widget_add_css_class(fingerprint, "mono-data");
  gtk_accessible_update_relation(GTK_ACCESSIBLE(fingerprint), GTK_ACCESSIBLE_RELATION_LABELLED_BY, key, NULL, -1);
  gtk_grid_attach(GTK_GRID(grid), key, 0, 2, 2, 1);
  gtk_grid_attach(GTK_GRID(grid), fingerprint, 0, 3, 2, 1);
  add_row(grid, 4, _("License"),
          _("Free software under the GNU Affero General Public License, version 3 or later, with no "
            "warranty. The file NOTICES lists the licenses of the components it uses."),
          FALSE);
  // Where settings, the history and trusted certificates live.
  char *folder = config_dir();
  // The folder text is freed right after, since the label keeps its own copy of the text.
  add_row(grid, 5, _("Settings folder"), folder, TRUE);
  g_free(folder);
  return grid;
}

void about_dialog_show(App *app)
{
  GtkWidget *window = dialog_window_new(app->window.main_window, _("About Larkspindle"));

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_margin_start(box, 24);
  gtk_widget_set_margin_end(box, 24);
  gtk_widget_set_margin_top(box, 20);
  gtk_widget_set_margin_bottom(box, 24);
  gtk_box_append(GTK_BOX(box), title_row());

  // The wave preview sits in a box 150 pixels high that clips its overflow, so the preview draws
  // only within that height.
  GtkWidget *wave = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(wave, "about-wave");
  gtk_widget_set_overflow(wave, GTK_OVERFLOW_HIDDEN);
  gtk_widget_set_size_request(wave, -1, 150);
  gtk_box_append(GTK_BOX(wave), wave_preview_new(app));
  gtk_box_append(GTK_BOX(box), wave);

  // Wraps at 46 characters, both as its asked and its largest width, so the text keeps one width
  // whatever the dialog's size.
  GtkWidget *blurb = gtk_label_new(_("Native document viewer (PDF, EPUB, XPS, OpenXPS, CBZ, FB2, SVG)."));
  gtk_label_set_wrap(GTK_LABEL(blurb), TRUE);
  gtk_label_set_width_chars(GTK_LABEL(blurb), 46);
  gtk_label_set_max_width_chars(GTK_LABEL(blurb), 46);
  gtk_widget_set_margin_top(blurb, 18);
  gtk_widget_set_margin_bottom(blurb, 18);
  gtk_box_append(GTK_BOX(box), blurb);
  gtk_box_append(GTK_BOX(box), facts_grid());

  // Wrapping labels ask for the height of their narrowest form, one letter
  // a line; in a scrolled window the window takes their natural size.
  GtkWidget *scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), box);
  gtk_window_set_child(GTK_WINDOW(window), scrolled);
  info_window_present(window);
}
