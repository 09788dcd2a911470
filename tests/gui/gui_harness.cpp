#include "gui/gui_harness.h"

#include <gtest/gtest.h>

#include "view/page_canvas.h"
#include "view/page_geometry.h"

namespace {
struct GuiRun {
  App *app;
  const std::function<void(App *)> *check;
  bool checked;
};

gboolean run_check(gpointer data)
{
  GuiRun *run = (GuiRun *)data;
  if (!run->app->main_window || !gtk_widget_get_mapped(run->app->main_window))
    return G_SOURCE_CONTINUE;
  run->checked = true;
  (*run->check)(run->app);
  g_application_quit(g_application_get_default());
  return G_SOURCE_REMOVE;
}
}  // namespace

bool gui_wait(const std::function<bool()> &done, int ms)
{
  gint64 end = g_get_monotonic_time() + (gint64)ms * 1000;
  while (!done() && g_get_monotonic_time() < end)
    if (!g_main_context_iteration(NULL, FALSE))
      g_usleep(2000);
  return done();
}

void gui_run_app(App *app, const std::vector<const char *> &args, const std::function<void(App *)> &check)
{
  std::vector<const char *> argv = { "larkspindle" };
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(NULL);
  GuiRun run = { app, &check, false };
  guint source = g_timeout_add(20, run_check, &run);
  int status = app_run((int)argv.size() - 1, (char **)argv.data(), app, G_CALLBACK(on_activate),
                       G_CALLBACK(on_open), G_CALLBACK(on_shutdown), TRUE);
  if (!run.checked)
    g_source_remove(source);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(run.checked) << "the main window was never shown";
}

GtkWidget *gui_find_label(GtkWidget *root, const char *text)
{
  if (GTK_IS_LABEL(root) && g_strcmp0(gtk_label_get_text(GTK_LABEL(root)), text) == 0)
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
    GtkWidget *found = gui_find_label(c, text);
    if (found)
      return found;
  }
  return NULL;
}

GtkWidget *gui_find_button(GtkWidget *root, const char *text)
{
  GtkWidget *label = gui_find_label(root, text);
  return label ? gtk_widget_get_ancestor(label, GTK_TYPE_BUTTON) : NULL;
}

static GtkWidget *find_mapped_button(GtkWidget *widget, const char *label)
{
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget) &&
      g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0)
    return widget;
  for (GtkWidget *c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_mapped_button(c, label))
      return found;
  return NULL;
}

bool gui_answer(App *app, const char *label)
{
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    // Questions are modal; the program's own non-modal windows have buttons too.
    gboolean question = w != app->main_window && gtk_window_get_modal(GTK_WINDOW(w));
    GtkWidget *button = question ? find_mapped_button(w, label) : NULL;
    if (button) {
      gtk_widget_activate(button);
      return true;
    }
  }
  return false;
}

GtkWidget *gui_find_window(const char *title)
{
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    if (gtk_widget_get_visible(w) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(w)), title) == 0)
      return w;
  }
  return NULL;
}

GuiPixel gui_canvas_pixel(DocTab *tab, int page, double x_pt, double y_pt)
{
  GuiPixel pixel;
  if (!tab->pages || page < 0 || page >= tab->page_count)
    return pixel;
  const PageInfo *p = &tab->pages[page];
  double x, y;
  view_map_point(tab->rotation, p->width_pt, p->height_pt, x_pt, y_pt, &x, &y);
  x = p->view_x + x * tab->zoom;
  y = p->view_y + y * tab->zoom;
  // One pixel of the canvas, drawn as its draw function paints it.
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(surface);
  cairo_translate(cr, -(int)x, -(int)y);
  page_canvas_draw(cr, (int)tab->layout_width, (int)tab->layout_height, tab);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const guint8 *d = cairo_image_surface_get_data(surface);
  pixel = { d[2], d[1], d[0], d[3] };
  cairo_surface_destroy(surface);
  return pixel;
}

DocTab *gui_tab_at(App *app, int index)
{
  return (DocTab *)g_ptr_array_index(app->tabs, index);
}

bool gui_tabs_loaded(App *app, guint count)
{
  if (app->tabs->len != count)
    return false;
  for (guint i = 0; i < count; i++)
    if (!gui_tab_at(app, (int)i)->loaded)
      return false;
  return true;
}
