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
    if (!gui_tab_at(app, (int)i)->loaded || gui_tab_at(app, (int)i)->details_pending)
      return false;
  return true;
}
