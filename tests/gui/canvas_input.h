// Real pointer input on a tab's first page, given in page points, and what
// the canvas then shows there, for the annotation tests in a real window.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "app/tabs/doc_tab.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "view/page_geometry.h"

inline GtkWidget *find_by_tooltip(GtkWidget *root, const char *tooltip)
{
  if (g_strcmp0(gtk_widget_get_tooltip_text(root), tooltip) == 0)
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_by_tooltip(c, tooltip))
      return found;
  return NULL;
}

inline void click(void)
{
  gui_button(1, true);
  gui_button(1, false);
}

// The pointer rests on the widget until the widget shows it is under it
// (a popover takes its pointer grab a moment after it shows, and a click
// before that can be lost), then the button goes down and up. A popup still
// taking its place may move from under the pointer: the pointer follows it.
inline void click_widget(GtkWidget *widget)
{
  int sent_x = -1, sent_y = -1;
  auto follow = [&] {
    double x = gtk_widget_get_width(widget) / 2.0, y = gtk_widget_get_height(widget) / 2.0;
    int at_x, at_y;
    if (gui_screen_point(widget, x, y, &at_x, &at_y) && (at_x != sent_x || at_y != sent_y)) {
      gui_pointer_move(widget, x, y);
      gui_screen_point(widget, x, y, &sent_x, &sent_y);
    }
  };
  // Always moved once: a row already lit under a pointer that has not moved
  // since its popover showed may not have the popover's grab behind it yet.
  follow();
  ASSERT_TRUE(wait_for_event(std::string("the pointer shown over the ") + G_OBJECT_TYPE_NAME(widget), [&] {
    follow();
    return (gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_PRELIGHT) != 0;
  }));
  click();
}

// A popover shown and laid out: its rows have their places.
inline bool popover_shown(GtkWidget *popover)
{
  return popover && gtk_widget_get_mapped(popover) && gtk_widget_get_width(popover) > 0;
}

inline void canvas_point(DocTab *tab, double x, double y, double *cx, double *cy)
{
  const PageInfo &p = tab->render.pages[0];
  double X, Y;
  view_map_point(tab->layout.rotation, p.width_pt, p.height_pt, x, y, &X, &Y);
  *cx = p.view_x + X * tab->layout.zoom;
  *cy = p.view_y + Y * tab->layout.zoom;
}

inline void pointer_to(DocTab *tab, double x, double y)
{
  double cx, cy;
  canvas_point(tab, x, y, &cx, &cy);
  gui_pointer_move(tab->widgets.canvas, cx, cy);
}

// Chooses the row of a tool bar's "More tools" menu that offers the control
// with this tooltip (a narrow bar keeps its least used controls there).
inline void bar_overflow_choose(GtkWidget *bar, const char *tooltip)
{
  GtkWidget *more = find_by_tooltip(bar, "More tools");
  ASSERT_TRUE(more && gtk_widget_get_mapped(more));
  click_widget(more);
  GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(more)));
  ASSERT_TRUE(WAIT_UNTIL([popover] { return popover_shown(popover); }));
  GtkWidget *row = find_by_tooltip(popover, tooltip);
  ASSERT_TRUE(row) << tooltip;
  click_widget(row);
}

// Waits until the tool bar has finished sliding in or out and the window is
// drawn so, so a click lands where the bar has come to rest.
inline bool tool_bar_still(App *a)
{
  bool ok = WAIT_UNTIL([a] { return a->bar_anim.tool_bar_ease.value == a->bar_anim.tool_bar_ease.target; });
  return gui_drawn(a->window.main_window) && ok;
}

// The only tab loaded and rendered, and the window laid out around it.
inline bool sole_tab_rendered(App *a, DocTab **out)
{
  bool ok = WAIT_UNTIL([a, out] {
    DocTab *t = a->tabs->len == 1 ? gui_tab_at(a, 0) : NULL;
    *out = t;
    return t && t->doc.loaded && t->widgets.canvas && gtk_widget_get_mapped(t->widgets.canvas) && t->render.pages[0].surface &&
           t->render.pages[0].surface_generation == t->render.render_generation && !t->render.pages[0].render_pending;
  });
  if (*out) {
    ok = gui_drawn((*out)->widgets.canvas) && ok;
    (*out)->layout.fit_width_mode = 0;   // no refit while a bar slides in
  }
  return ok;
}

inline void annotate_mode_on(App *a)
{
  click_widget(a->bars.annot_toggle);
  ASSERT_TRUE(WAIT_UNTIL([a] { return gtk_widget_get_mapped(a->bars.annot_bar); }));
  ASSERT_TRUE(tool_bar_still(a));
}

// A press at the first point, the pointer through the others, the release at the last.
inline void drag_through(DocTab *tab, std::vector<std::pair<double, double>> points)
{
  pointer_to(tab, points[0].first, points[0].second);
  gui_button(1, true);
  for (size_t i = 1; i < points.size(); i++)
    pointer_to(tab, points[i].first, points[i].second);
  gui_button(1, false);
}

inline void drag_line(DocTab *tab, double x0, double y0, double x1, double y1, int steps = 8)
{
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i <= steps; i++)
    points.push_back({ x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps });
  drag_through(tab, points);
}

struct Shown {
  GuiShot shot;
  DocTab *tab;
  explicit Shown(DocTab *t) : shot(t->widgets.scrolled_window, t->widgets.canvas), tab(t) {}
  bool at(double x, double y, int rgba[4]) const
  {
    double cx, cy;
    canvas_point(tab, x, y, &cx, &cy);
    return shot.pixel(cx, cy, rgba);
  }
  bool white(double x, double y) const
  {
    int c[4];
    return at(x, y, c) && c[0] > 245 && c[1] > 245 && c[2] > 245;
  }
  // The pen's yellow over white, whether translucent or partly covering the
  // pixel: red and green high, blue well below them.
  bool yellow(double x, double y) const
  {
    int c[4];
    return at(x, y, c) && c[0] > 200 && c[1] > 180 && c[2] < c[1] - 40;
  }
  // Yellow within two pixels of the point: thin lines fall between samples.
  bool yellow_near(double x, double y) const
  {
    for (double dx = -2; dx <= 2; dx += 0.5)
      for (double dy = -2; dy <= 2; dy += 0.5)
        if (yellow(x + dx / tab->layout.zoom, y + dy / tab->layout.zoom))
          return true;
    return false;
  }
};
