/*
 * Lists every open tab in a grid with its name, the memory of its rendered pages, its rendered and
 * total page counts, its zoom, and a button that closes it. A window shows the table and replaces
 * it with a freshly built one every REFRESH_MS through a timeout. The timeout's id lives in a heap
 * PerformanceWindow that is freed when the window is destroyed. Close buttons carry a document id
 * and look the tab up at click time, so a button for a tab closed since the last refresh does
 * nothing.
 */
#include "app/dialogs/performance_window.h"

#include <glib/gi18n.h>

#include "app/tabs/close_prompts.h"
#include "app/tabs/doc_tab.h"
#include "app/window/icons.h"
#include "app/window/theme.h"
#include "view/page_geometry.h"
#include "view/render_schedule.h"

#define REFRESH_MS 2000

static GtkWidget *heading(const char *text)
{
  GtkWidget *label = gtk_label_new(NULL);
  // The text is escaped, so names containing < or & show as written inside the bold markup.
  char *markup = g_markup_printf_escaped("<b>%s</b>", text);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  return label;
}

static GtkWidget *cell(const char *text)
{
  GtkWidget *label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  return label;
}

// The tab a row's close button closes.
typedef struct RowTab {
  App *app;
  int doc_id;
} RowTab;

static void on_close_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  RowTab *row = (RowTab *)data;
  // The tab may have closed since the table was built; then no tab is found and nothing happens.
  DocTab *tab = app_find_tab_by_doc_id(row->app, row->doc_id);
  if (tab)
    tab_close_with_prompt(row->app, tab);
}

static int rendered_page_count(DocTab *tab)
{
  int count = 0;
  // Only pages that hold a surface count; a tab without a pages array counts 0.
  for (int i = 0; tab->render.pages && i < tab->doc.page_count; i++)
    if (tab->render.pages[i].surface)
      count++;
  return count;
}

static void add_tab_row(App *app, GtkGrid *grid, DocTab *tab, int row)
{
  char *base = g_path_get_basename(tab->doc.path ? tab->doc.path : "");
  // A bullet before the name marks a tab with unsaved changes.
  char *name = doc_tab_has_unsaved_changes(tab) ? g_strdup_printf("● %s", base) : g_strdup(base);
  GtkWidget *document = cell(name);
  gtk_label_set_ellipsize(GTK_LABEL(document), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(document), 32);
  gtk_widget_set_tooltip_text(document, tab->doc.path);
  gtk_grid_attach(grid, document, 0, row, 1, 1);
  g_free(name);
  g_free(base);

  char text[64];
  // Bytes are divided by 1,048,576 and shown without decimals; for example, 5,242,880 bytes shows
  // as "5 MB".
  g_snprintf(text, sizeof text, "%.0f MB", tab_rendered_bytes(tab) / 1048576.0);
  gtk_grid_attach(grid, cell(text), 1, row, 1, 1);
  g_snprintf(text, sizeof text, "%d/%d", rendered_page_count(tab), tab->doc.page_count);
  gtk_grid_attach(grid, cell(text), 2, row, 1, 1);
  // The zoom as the status bar shows it.
  g_snprintf(text, sizeof text, "%d%%", zoom_percent(tab->layout.zoom));
  gtk_grid_attach(grid, cell(text), 3, row, 1, 1);

  GtkWidget *close = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(close), symbolic_image_new_sized("ui-close", 12));
  gtk_button_set_has_frame(GTK_BUTTON(close), FALSE);
  gtk_widget_add_css_class(close, "flat");
  gtk_widget_set_tooltip_text(close, _("Close this tab"));
  RowTab *row_tab = g_new(RowTab, 1);
  *row_tab = RowTab{app, tab->doc.doc_id};
  button_connect_owned(close, G_CALLBACK(on_close_clicked), row_tab);
  gtk_grid_attach(grid, close, 4, row, 1, 1);
}

GtkWidget *performance_table_new(App *app)
{
  GtkWidget *widget = gtk_grid_new();
  GtkGrid *grid = GTK_GRID(widget);
  gtk_grid_set_row_spacing(grid, 6);
  gtk_grid_set_column_spacing(grid, 24);
  gtk_grid_attach(grid, heading(_("Document")), 0, 0, 1, 1);
  gtk_grid_attach(grid, heading(_("Memory")), 1, 0, 1, 1);
  gtk_grid_attach(grid, heading(_("Rendered pages")), 2, 0, 1, 1);
  gtk_grid_attach(grid, heading(_("Zoom")), 3, 0, 1, 1);
  gtk_grid_attach(grid, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), 0, 1, 5, 1);

  // A missing tab array counts as no tabs.
  guint count = app->tabs ? app->tabs->len : 0;
  if (count == 0) {
    GtkWidget *none = cell(_("No tabs open."));
    gtk_widget_add_css_class(none, "dim-label");
    gtk_widget_set_margin_top(none, 8);
    gtk_grid_attach(grid, none, 0, 2, 5, 1);
  }
  for (guint i = 0; i < count; i++)
    add_tab_row(app, grid, (DocTab *)g_ptr_array_index(app->tabs, i), 2 + (int)i);
  return widget;
}

typedef struct PerformanceWindow {
  App *app;
  GtkWidget *scroller;   // the window's child, holding the table
  guint timer;
} PerformanceWindow;

static gboolean refresh_table(gpointer data)
{
  PerformanceWindow *window = (PerformanceWindow *)data;
  // The whole table is rebuilt, so figures and close buttons match the tabs open now.
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(window->scroller), performance_table_new(window->app));
  return G_SOURCE_CONTINUE;
}

static void on_window_destroy(GtkWidget *widget, gpointer data)
{
  (void)widget;
  PerformanceWindow *window = (PerformanceWindow *)data;
  // The timeout is removed before the struct is freed, so refresh_table never runs with freed
  // data.
  g_source_remove(window->timer);
  g_free(window);
}

void performance_window_show(App *app)
{
  GtkWidget *window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), _("Performance"));
  gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(app->window.main_window));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 320);
  dialog_install_header(GTK_WINDOW(window), TRUE);

  GtkWidget *scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_widget_set_margin_start(scroller, 16);
  gtk_widget_set_margin_end(scroller, 16);
  gtk_widget_set_margin_top(scroller, 16);
  gtk_widget_set_margin_bottom(scroller, 16);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), performance_table_new(app));
  gtk_window_set_child(GTK_WINDOW(window), scroller);

  PerformanceWindow *parts = g_new(PerformanceWindow, 1);
  *parts = PerformanceWindow{app, scroller, 0};
  // The refresh runs until the window is destroyed, whether it is closed or destroyed with the
  // main window.
  parts->timer = g_timeout_add(REFRESH_MS, refresh_table, parts);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), parts);
  gtk_window_present(GTK_WINDOW(window));
}
