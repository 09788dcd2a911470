/*
 * Runs the application inside the test process and reads back what its window shows. gui_run_app
 * installs a 20 ms timeout that polls until the main window is mapped, then runs the test's check
 * on the main loop, releases held input and quits the application. The other helpers are called
 * from inside that check. Finders walk the widget tree depth first or scan the toplevel list.
 * Waiting helpers hand a description and a condition to wait_for_event and return its result.
 * GuiShot snapshots a widget through the cairo renderer into a pixel buffer and maps widget points
 * to its device pixels.
 */
#include "app/tabs/doc_tab.h"
#include "gui/gui_harness.h"

#include <gtest/gtest.h>
#include <libintl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "app/start/platform.h"
#include "worker/worker.h"
#include "app/settings.h"
#include "gui/gui_input.h"
#include "worker_harness.h"

#include "view/page_geometry.h"

namespace {
// Shared between gui_run_app's stack frame and the timeout callback; checked records whether the
// check ran.
struct GuiRun {
  App *app;
  const std::function<void(App *)> *check;
  bool checked;
};

// Keeps polling until the main window exists and is mapped. It sets checked before the check runs,
// so a check that fails still counts as run. gui_input_end then releases any button or key left
// pressed before the application quits.
gboolean run_check(gpointer data)
{
  GuiRun *run = (GuiRun *)data;
  if (!run->app->window.main_window || !gtk_widget_get_mapped(run->app->window.main_window))
    return G_SOURCE_CONTINUE;
  run->checked = true;
  (*run->check)(run->app);
  gui_input_end();
  g_application_quit(g_application_get_default());
  return G_SOURCE_REMOVE;
}
}  // namespace

static void note_painted(bool *painted)
{
  *painted = true;
}

bool gui_drawn(GtkWidget *widget)
{
  // An unmapped widget has no frame clock to wait on, so it counts as drawn at once.
  GdkFrameClock *clock = gtk_widget_get_mapped(widget) ? gtk_widget_get_frame_clock(widget) : NULL;
  if (!clock)
    return true;
  bool painted = false;
  // The handler is connected before the redraw is queued, so the frame it starts cannot be missed;
  // the swapped connect hands note_painted &painted as its argument.
  gulong handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(note_painted), &painted);
  gtk_widget_queue_draw(widget);
  bool drawn = wait_for_event(std::string("a frame of the ") + G_OBJECT_TYPE_NAME(widget) + " drawn",
                              [&] { return painted; });
  // Disconnected whether or not the wait succeeded, since painted lives on this stack frame.
  g_signal_handler_disconnect(clock, handler);
  return drawn;
}

void gui_run_app(App *app, const std::vector<const char *> &args, const std::function<void(App *)> &check,
                 bool primary)
{
  // The program name comes first and a NULL ends the list; argc leaves out the NULL, so two
  // arguments give a vector of four and an argc of three.
  std::vector<const char *> argv = { "larkspindle" };
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(NULL);
  GuiRun run = { app, &check, false };
  // run lives on this stack frame, so the source must not outlive this call.
  guint source = g_timeout_add(20, run_check, &run);
  int status = app_run((int)argv.size() - 1, (char **)argv.data(), app, G_CALLBACK(on_activate),
                       G_CALLBACK(on_open), G_CALLBACK(on_shutdown), !primary);
  // When the check never ran, the timeout is still installed and still points at run.
  if (!run.checked)
    g_source_remove(source);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(run.checked) << "the main window was never shown";
}

bool gui_choose_language(const char *code)
{
  // The language is written where read_language_setting reads it at start, so the program's own
  // path chooses it.
  char *config = config_dir();
  g_mkdir_with_parents(config, 0700);
  char *settings = g_build_filename(config, "settings.ini", NULL);
  char *line = g_strdup_printf("[General]\nlanguage=%s\n", code);
  EXPECT_TRUE(g_file_set_contents(settings, line, -1, NULL));
  g_free(line);
  g_free(settings);
  g_free(config);
  // With LC_ALL forced to C, LC_MESSAGES still reading C after locale_setup means the language
  // could not be set up, and false is returned.
  setenv("LC_ALL", "C", 1);
  char language[8];
  read_language_setting(language, sizeof language);
  EXPECT_STREQ(language, code);
  locale_setup(language);
  bindtextdomain(GETTEXT_PACKAGE, LARKSPINDLE_LOCALE_DIR);
  return strcmp(setlocale(LC_MESSAGES, NULL), "C") != 0;
}

// The pointers borrow each string's storage and are not copied.
std::vector<const char *> gui_args(const std::vector<std::string> &paths)
{
  std::vector<const char *> args;
  for (const std::string &p : paths)
    args.push_back(p.c_str());
  return args;
}

GtkWidget *gui_find_label(GtkWidget *root, const char *text)
{
  // The root is tested before its children, and the text must match exactly; g_strcmp0 accepts a
  // label whose text is NULL.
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
  // A button's text sits in a label below it, so the nearest button ancestor is taken; a label
  // outside any button gives NULL.
  return label ? gtk_widget_get_ancestor(label, GTK_TYPE_BUTTON) : NULL;
}

// Matches the button's own label property rather than a child label, and only when the button is
// mapped.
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
    gboolean question = w != app->window.main_window && gtk_window_get_modal(GTK_WINDOW(w));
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
    // Requires visibility, not mapping, and an exact title match.
    if (gtk_widget_get_visible(w) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(w)), title) == 0)
      return w;
  }
  return NULL;
}

GtkWidget *gui_find_menu_button(GtkWidget *root, const char *tooltip, const char *label)
{
  // A NULL tooltip or label switches that test off; either match is enough.
  if (GTK_IS_MENU_BUTTON(root) &&
      ((tooltip && g_strcmp0(gtk_widget_get_tooltip_text(root), tooltip) == 0) ||
       (label && g_strcmp0(gtk_menu_button_get_label(GTK_MENU_BUTTON(root)), label) == 0)))
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
    GtkWidget *found = gui_find_menu_button(c, tooltip, label);
    if (found)
      return found;
  }
  return NULL;
}

DocTab *gui_tab_at(App *app, int index)
{
  // No bounds check: index must be below app->tabs->len.
  return (DocTab *)g_ptr_array_index(app->tabs, index);
}

// Whether `req` still waits in the queue.
static bool queued(GAsyncQueue *queue, WorkerRequest *req)
{
  // Compares pointers, so only this very request counts.
  return queue_holds(queue, [req](const WorkerRequest *r) { return r == req; });
}

bool gui_hold_worker(App *app, DocTab *endless)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_RENDER;
  req->doc_id = endless->doc.doc_id;
  req->page = 11;
  req->scale = 1.0f;
  // A page for the printer, which no purge of the view's renders drops and
  // no print job waits for.
  req->generation = PRINT_RENDER_GENERATION;
  queue_request(app->request_queue, req);
  // The request leaving the queue means the worker has taken it.
  return wait_for_event("the worker taking the page that holds it",
                        [&] { return !queued(app->request_queue, req); });
}

bool gui_render_taken(App *app, DocTab *tab, int page)
{
  // The doc id is read before waiting so the predicate compares against a fixed value.
  int doc_id = tab->doc.doc_id;
  return wait_for_event("the worker taking the render of page " + std::to_string(page), [&] {
    // Both parts must hold: the page is marked pending, and no render request for this document
    // and page is left in the queue.
    return tab->render.pages[page].render_pending && !queue_holds(app->request_queue, [&](const WorkerRequest *r) {
      return r->type == REQ_RENDER && r->doc_id == doc_id && r->page == page;
    });
  });
}

bool gui_tabs_loaded(App *app, guint count)
{
  // The count must match exactly before any tab is checked.
  if (app->tabs->len != count)
    return false;
  for (guint i = 0; i < count; i++)
    if (!gui_tab_at(app, (int)i)->doc.loaded || gui_tab_at(app, (int)i)->doc.details_pending)
      return false;
  return true;
}

GuiShot::GuiShot(GtkWidget *view_, GtkWidget *target_, int scale_) : view(view_), target(target_), scale(scale_)
{
  gui_drawn(view);
  int view_width = gtk_widget_get_width(view), view_height = gtk_widget_get_height(view);
  // For example, a 400 by 300 view at scale 2 gives 800 by 600 device pixels and a stride of 3200
  // bytes.
  width = view_width * scale;
  height = view_height * scale;
  // A widget whose drawing was just invalidated (a render arrived) has none
  // until the next frame draws it again.
  GskRenderNode *node = NULL;
  // At most 20 attempts, each after a further frame has been drawn.
  for (int frame = 0; !node && frame < 20; frame++) {
    if (frame > 0)
      gui_drawn(view);
    GdkPaintable *paintable = gtk_widget_paintable_new(view);
    GtkSnapshot *snapshot = gtk_snapshot_new();
    // Scaling before the snapshot draws the node at device resolution.
    gtk_snapshot_scale(snapshot, (float)scale, (float)scale);
    gdk_paintable_snapshot(paintable, snapshot, view_width, view_height);
    node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
  }
  stride = width * 4;
  // resize fills the buffer with zeros, which is what stays when no node came.
  data.resize((size_t)stride * height);
  if (!node)   // nothing drawn (yet): all transparent
    return;
  GskRenderer *renderer = gsk_cairo_renderer_new();
  gsk_renderer_realize_for_display(renderer, gtk_widget_get_display(view), NULL);
  graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, (float)width, (float)height);
  GdkTexture *texture = gsk_renderer_render_texture(renderer, node, &area);
  gdk_texture_download(texture, data.data(), stride);
  g_object_unref(texture);
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);
  gsk_render_node_unref(node);
}

bool gui_page_pixel(DocTab *tab, int page, double x_pt, double y_pt, int rgba[4])
{
  // The shot waits for a frame, and a reopen arriving meanwhile replaces the
  // pages: they are looked up only once it is taken.
  GuiShot shot(tab->widgets.scrolled_window, tab->widgets.canvas);
  // Returns false when the tab has no pages or the index is outside its page count.
  if (!tab->render.pages || page < 0 || page >= tab->doc.page_count)
    return false;
  const PageInfo *p = &tab->render.pages[page];
  double x, y;
  // The point is turned by the layout's rotation, scaled by zoom and offset by the page's place in
  // the canvas. A mapped x of 5 at zoom 2, on a page at view_x 10, gives canvas x 20.
  view_map_point(tab->layout.rotation, p->width_pt, p->height_pt, x_pt, y_pt, &x, &y);
  return shot.pixel(p->view_x + x * tab->layout.zoom, p->view_y + y * tab->layout.zoom, rgba);
}

bool GuiShot::pixel(double x, double y, int rgba[4]) const
{
  graphene_point_t in = GRAPHENE_POINT_INIT((float)x, (float)y), out;
  // Converts from target to view coordinates; this fails when the two widgets share no ancestor.
  if (!gtk_widget_compute_point(target, view, &in, &out))
    return false;
  // The cast truncates: a view x of 10.7 at scale 2 becomes device pixel 21.
  return device_pixel((int)(out.x * scale), (int)(out.y * scale), rgba);
}

bool GuiShot::device_pixel(int px, int py, int rgba[4]) const
{
  if (px < 0 || py < 0 || px >= width || py >= height)
    return false;
  // Each row starts stride bytes after the last and holds 4 bytes per pixel. The stored B, G, R, A
  // order is swapped to R, G, B, A, and the values stay premultiplied.
  const guint8 *p = data.data() + (size_t)py * stride + (size_t)px * 4;
  rgba[0] = p[2];
  rgba[1] = p[1];
  rgba[2] = p[0];
  rgba[3] = p[3];
  return true;
}

GtkWidget *gui_wait_for_alert(App *app, const std::vector<const char *> &texts)
{
  GtkWidget *found = NULL;
  // The description only names the texts for the failure message.
  std::string what = "a window showing";
  for (const char *text : texts)
    what = what + " \"" + text + "\"";
  wait_for_event(what, [&] {
    GListModel *toplevels = gtk_window_get_toplevels();
    for (guint i = 0; !found && i < g_list_model_get_n_items(toplevels); i++) {
      GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
      g_object_unref(w);
      for (const char *text : texts)
        if (!found && w != app->window.main_window && gtk_widget_get_mapped(w) && gui_find_label(w, text))
          found = w;
    }
    return found != NULL;
  });
  return found;
}
