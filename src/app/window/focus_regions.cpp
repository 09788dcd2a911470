#include "app/window/focus_regions.h"

#include "app/tabs/doc_tab.h"
#include "organizer/organizer_grid.h"

// Where the document is shown: the page view, or the organizer's grid.
static GtkWidget *page_region(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (!tab)
    return NULL;
  return organizer_is_active(tab) ? organizer_grid_area(tab) : tab->widgets.canvas;
}

// Focus into `region` when it is on screen: the region itself when it takes
// the focus (the page), else its first control that does.
static gboolean enter_region(GtkWidget *region)
{
  if (!region || !gtk_widget_is_drawable(region) || !gtk_widget_is_sensitive(region))
    return FALSE;
  if (gtk_widget_get_focusable(region) && gtk_widget_grab_focus(region))
    return TRUE;
  return gtk_widget_child_focus(region, GTK_DIR_TAB_FORWARD);
}

static void cycle(App *app, int direction)
{
  DocTab *tab = app_current_tab(app);
  GtkWidget *regions[] = {
    app->window.header,      app->status.tool_bar_box,  tab ? tab->watch.changed_banner : NULL, app->outline.outline_panel,
    page_region(app), app->info.info_bar,      app->status.status_bar,
  };
  const int n = G_N_ELEMENTS(regions);
  GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(app->window.main_window));
  int current = -1;
  for (int i = 0; i < n && current < 0 && focus; i++)
    if (regions[i] && (focus == regions[i] || gtk_widget_is_ancestor(focus, regions[i])))
      current = i;
  // From nowhere in particular, F6 starts at the page and Shift+F6 before it.
  if (current < 0)
    current = direction > 0 ? 3 : 4;
  for (int k = 1; k <= n; k++)
    if (enter_region(regions[((current + direction * k) % n + n) % n]))
      return;
}

gboolean focus_regions_key(App *app, guint keyval, GdkModifierType state)
{
  if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK))
    return FALSE;
  if (keyval == GDK_KEY_F6) {
    cycle(app, (state & GDK_SHIFT_MASK) ? -1 : 1);
    return TRUE;
  }
  if (keyval == GDK_KEY_F10 && !(state & GDK_SHIFT_MASK) && app->window.main_menu_button &&
      gtk_widget_is_drawable(app->window.main_menu_button)) {
    gtk_menu_button_popup(GTK_MENU_BUTTON(app->window.main_menu_button));
    return TRUE;
  }
  return FALSE;
}
