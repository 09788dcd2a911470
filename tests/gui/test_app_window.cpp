/*
 * Starts the app with no files and checks that its worker and queue exist, the main window's title
 * and attached App pointer, and that the info bar shows and hides; after shutdown, checks that the
 * worker and queue are cleared.
 */
#include <gtest/gtest.h>

#include "gui/gui_harness.h"
#include "worker/worker.h"

namespace {

TEST(AppWindow, StartsWithWorkerAndTitledWindowAndShutsDown)
{
  static App app;
  app_init(&app);
  ASSERT_NE(app.worker_thread, nullptr);
  ASSERT_NE(app.request_queue, nullptr);
  gui_run_app(&app, {}, [](App *a) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(a->window.main_window)), "Larkspindle [v0.3.11 velmira]");
    EXPECT_EQ(g_object_get_data(G_OBJECT(a->window.main_window), "app"), a);
    EXPECT_FALSE(gtk_widget_get_visible(a->info.info_bar));
    info_bar_show(a, "Something went wrong");
    EXPECT_TRUE(gtk_widget_get_visible(a->info.info_bar));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)), "Something went wrong");
    info_bar_hide(a);
    EXPECT_FALSE(gtk_widget_get_visible(a->info.info_bar));
    // Started with an empty file list, the app opens no tab, so none is current.
    EXPECT_EQ(app_current_tab(a), nullptr);
  });
  // Shutdown stopped the worker and released the queue.
  EXPECT_TRUE(app.closing.quitting);
  EXPECT_EQ(app.worker_thread, nullptr);
  EXPECT_EQ(app.request_queue, nullptr);
}

}  // namespace
