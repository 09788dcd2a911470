#include "gui/gui_harness.h"

#include <gtest/gtest.h>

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

const guint8 *GuiPixels::at(int x, int y) const
{
  if (x < 0 || y < 0 || x >= width || y >= height)
    return NULL;
  return data.data() + (size_t)y * stride + (size_t)x * 4;
}

GuiPixels gui_widget_pixels(GtkWidget *widget)
{
  GuiPixels pixels;
  pixels.width = gtk_widget_get_width(widget);
  pixels.height = gtk_widget_get_height(widget);
  pixels.stride = pixels.width * 4;
  pixels.data.resize((size_t)pixels.stride * pixels.height);
  if (pixels.width <= 0 || pixels.height <= 0)
    return pixels;
  GdkPaintable *paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot *snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, pixels.width, pixels.height);
  GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
  GskRenderer *renderer = gsk_cairo_renderer_new();
  gsk_renderer_realize_for_display(renderer, gtk_widget_get_display(widget), NULL);
  graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, (float)pixels.width, (float)pixels.height);
  if (node) {
    GdkTexture *texture = gsk_renderer_render_texture(renderer, node, &area);
    gdk_texture_download(texture, pixels.data.data(), pixels.stride);
    g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);
  g_object_unref(paintable);
  return pixels;
}
