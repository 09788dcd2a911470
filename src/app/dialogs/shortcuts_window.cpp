/*
 * Shows a modal, scrolling two-column table of keyboard and pointer shortcuts. shortcut_rows lists
 * each key text with its description, shortcuts_grid turns each entry into one grid row, and
 * shortcuts_window_show puts the grid in a new window every time it is called.
 */
#include "app/dialogs/shortcuts_window.h"

#include <glib/gi18n.h>

#include "app/window/theme.h"

typedef struct {
  const char *keys;          // as the keyboard shows them; the marked ones differ by language
  const char *description;
} ShortcutRow;

// Rows appear in this order. Texts wrapped in N_ are only marked here and are translated when the
// grid is built. A key may appear more than once (Ctrl+C, Esc), with each row's description giving
// its context.
static const ShortcutRow shortcut_rows[] = {
  { "Ctrl+Z", N_("Undo the last action") },
  { N_("Ctrl+Shift+Z / Ctrl+Y"), N_("Redo the last undone action") },
  { "Ctrl+O", N_("Open a document in a new tab") },
  { "Ctrl+S", N_("Save changes") },
  { "Ctrl+W", N_("Close the current tab") },
  { "Q", N_("Close the current tab") },
  { "A", N_("Close other tabs") },
  { "T", N_("Close all tabs") },
  { "N", N_("Move the tab to a new window") },
  { "Ctrl+Tab", N_("Next tab") },
  { N_("Ctrl+Shift+Tab"), N_("Previous tab") },
  { "Ctrl+F", N_("Search the document") },
  { "Ctrl+G", N_("Next search result") },
  { N_("Ctrl+Shift+G"), N_("Previous search result") },
  { "Ctrl+C", N_("Copy the selected text") },
  { "Ctrl+H", N_("Highlight the selected text") },
  { "Ctrl+U", N_("Underline the selected text") },
  { N_("Ctrl+Shift+X / Ctrl+K"), N_("Strike through the selected text") },
  { N_("Ctrl+Shift+U"), N_("Squiggly underline the selected text") },
  { N_("Ctrl+Shift+A"), N_("Show/hide the annotation bar") },
  { "Ctrl+C", N_("Copy the selected annotation") },
  { "Ctrl+V", N_("Paste the copied annotation") },
  { "Ctrl+D", N_("Duplicate the selected annotation") },
  { "Ctrl+R", N_("Rotate the selected annotation 90° clockwise (lines, shapes, drawings, images, free text)") },
  { N_("Del"), N_("Delete the selected annotation") },
  { N_("Shift+click"), N_("Select Tool: add an annotation to the selection, or remove it; copy, paste, duplicate, "
                      "rotate, delete and colour then apply to all of them") },
  { N_("Shift+drag"), N_("Select Tool: drag a rectangle on an empty spot to add every annotation it touches") },
  { "Esc", N_("Select Tool: clear the annotation selection") },
  { N_("Ctrl+Shift+N"), N_("Turn Undercover on/off") },
  { N_("Space"), N_("Undercover: switch between circle and band") },
  { N_("PgUp / PgDn"), N_("Previous / next page") },
  { "+ / -", N_("Zoom in / out") },
  { N_("Ctrl+wheel"), N_("Zoom in / out") },
  { N_("Middle button"), N_("Drag to scroll (pan)") },
  { N_("Tab / Shift+Tab"), N_("Next / previous form field") },
  { N_("Enter / Space"), N_("Activate the selected form field") },
  { "Esc", N_("Exit fullscreen") },
  { N_("F6 / Shift+F6"), N_("Next / previous part of the window") },
  { "F10", N_("Open the main menu") },
};

static GtkWidget *shortcuts_grid(void)
{
  GtkWidget *grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 24);
  gtk_widget_set_margin_start(grid, 16);
  gtk_widget_set_margin_end(grid, 16);
  gtk_widget_set_margin_top(grid, 16);
  gtk_widget_set_margin_bottom(grid, 16);
  for (guint i = 0; i < G_N_ELEMENTS(shortcut_rows); i++) {
    // Every key text goes through _(); texts that were never marked, such as "Ctrl+Z", normally
    // have no translation entry, so gettext returns them unchanged.
    GtkWidget *keys = gtk_label_new(_(shortcut_rows[i].keys));
    gtk_label_set_xalign(GTK_LABEL(keys), 0);
    gtk_widget_set_valign(keys, GTK_ALIGN_START);
    // The keys column keeps its natural width and aligns to the top, so a wrapped description
    // grows downward beside it.
    gtk_widget_add_css_class(keys, "mono-data");
    GtkWidget *what = gtk_label_new(_(shortcut_rows[i].description));
    gtk_label_set_xalign(GTK_LABEL(what), 0);
    gtk_label_set_wrap(GTK_LABEL(what), TRUE);
    gtk_widget_set_hexpand(what, TRUE);
    // Row i of the grid holds entry i: the keys in column 0 and the description in column 1.
    gtk_grid_attach(GTK_GRID(grid), keys, 0, (int)i, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), what, 1, (int)i, 1, 1);
  }
  return grid;
}

void shortcuts_window_show(App *app)
{
  // A new window is made on each call. It is modal and, when a main window exists, stays above it.
  GtkWidget *window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), _("Keyboard Shortcuts"));
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  if (app->window.main_window)
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(app->window.main_window));
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 440);
  dialog_install_header(GTK_WINDOW(window), FALSE);

  GtkWidget *scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  // Propagating the grid's natural width lets the window open wide enough for both columns, while
  // the height scrolls.
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), shortcuts_grid());
  gtk_window_set_child(GTK_WINDOW(window), scrolled);
  gtk_window_present(GTK_WINDOW(window));
}
