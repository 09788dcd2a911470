/*
 * Builds a tab chip's secondary-click popover on its first showing and keeps it on the chip as
 * object data. Each later showing reuses it and only refreshes the memory line at its bottom.
 * Every row carries a TabMenuRow that pairs the tab with one close or move action. A click pops
 * the menu down and then runs that action.
 */
#include "app/tabs/tab_menu.h"

#include <glib/gi18n.h>

#include "app/start/new_window.h"
#include "app/tabs/close_prompts.h"
#include "app/tabs/doc_tab.h"
#include "app/window/icons.h"
#include "view/render_schedule.h"

// Every row's action gets the app and the tab whose chip holds the menu.
typedef void (*TabMenuAction)(App *app, DocTab *tab);

static void close_this(App *app, DocTab *tab)
{
  tab_close_with_prompt(app, tab);
}

static void close_others(App *app, DocTab *tab)
{
  close_other_tabs(app, tab);
}

static void close_all(App *app, DocTab *tab)
{
  (void)tab;
  // Calls close_other_tabs with NULL in place of a tab, where close_others passes this one.
  close_other_tabs(app, NULL);
}

// The chip's menu, built at its first opening.
#define MENU_KEY "tab-menu"

GtkPopover *tab_menu_of(TabWidgets *widgets)
{
  // Without a chip there is no menu, so the result is NULL.
  return widgets->chip ? (GtkPopover *)g_object_get_data(G_OBJECT(widgets->chip), MENU_KEY) : NULL;
}

// A row's action on the tab whose chip holds the menu.
typedef struct TabMenuRow {
  DocTab *tab;
  TabMenuAction action;
} TabMenuRow;

static void on_row_clicked(GtkButton *row, gpointer data)
{
  (void)row;
  TabMenuRow *menu_row = (TabMenuRow *)data;
  DocTab *tab = menu_row->tab;
  // Popped down first, while the chip still exists, because the action may close the tab.
  tab_menu_popdown(&tab->widgets);
  menu_row->action(tab->doc.app, tab);
}

static void add_row(GtkWidget *page, DocTab *tab, const char *text, const char *hint, TabMenuAction action)
{
  GtkWidget *row = popover_text_item_new(text, hint);
  // One TabMenuRow per row, given to button_connect_owned together with the click handler.
  TabMenuRow *menu_row = g_new(TabMenuRow, 1);
  *menu_row = TabMenuRow{tab, action};
  button_connect_owned(row, G_CALLBACK(on_row_clicked), menu_row);
  gtk_box_append(GTK_BOX(page), row);
}

static GtkPopover *menu_build(DocTab *tab)
{
  GtkWidget *page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(page, "menu-page");
  add_row(page, tab, _("Close"), "Q", close_this);
  add_row(page, tab, _("Close Other Tabs"), "A", close_others);
  add_row(page, tab, _("Close All Tabs"), "T", close_all);
  gtk_box_append(GTK_BOX(page), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  add_row(page, tab, _("Move to New Window"), "N", tab_move_to_new_window);
  gtk_box_append(GTK_BOX(page), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  GtkWidget *info = gtk_label_new(NULL);
  gtk_label_set_xalign(GTK_LABEL(info), 0);
  gtk_widget_add_css_class(info, "dim-label");
  gtk_widget_set_margin_start(info, 8);
  gtk_widget_set_margin_end(info, 8);
  gtk_widget_set_margin_top(info, 4);
  gtk_widget_set_margin_bottom(info, 4);
  // Last on the page: tab_menu_show finds it there.
  gtk_box_append(GTK_BOX(page), info);

  GtkWidget *popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(popover), page);
  gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
  // The chip, a box, unparents it when it goes.
  gtk_widget_set_parent(popover, tab->widgets.chip);
  // Stored on the chip so that tab_menu_of finds it on later showings instead of building another.
  g_object_set_data(G_OBJECT(tab->widgets.chip), MENU_KEY, popover);
  return GTK_POPOVER(popover);
}

char *tab_menu_info_text(DocTab *tab)
{
  int rendered = 0;
  // Counts pages holding a surface; with no page array the count stays 0.
  for (int i = 0; tab->render.pages && i < tab->doc.page_count; i++)
    rendered += tab->render.pages[i].surface != NULL;
  // Bytes divided by 1048576 and rounded by %.0f: 5242880 bytes shows as "5 MB".
  return g_strdup_printf(_("%.0f MB memory · %d/%d pages rendered"),
                         (double)tab_rendered_bytes(tab) / 1048576.0, rendered, tab->doc.page_count);
}

void tab_menu_show(App *app, DocTab *tab)
{
  (void)app;
  if (!tab->widgets.chip)
    return;
  GtkPopover *popover = tab_menu_of(&tab->widgets);
  if (!popover)
    popover = menu_build(tab);
  // The info label is the page's last child, appended last in menu_build.
  GtkWidget *info = gtk_widget_get_last_child(gtk_popover_get_child(popover));
  char *text = tab_menu_info_text(tab);
  // The text is escaped before it goes into the italic markup.
  char *markup = g_markup_printf_escaped("<i>%s</i>", text);
  gtk_label_set_markup(GTK_LABEL(info), markup);
  g_free(markup);
  g_free(text);
  // A strip one pixel high along the chip's bottom edge, as wide as the chip, so the popover
  // points at the chip's bottom.
  GdkRectangle edge = { 0, gtk_widget_get_height(tab->widgets.chip), gtk_widget_get_width(tab->widgets.chip), 1 };
  gtk_popover_set_pointing_to(popover, &edge);
  gtk_popover_popup(popover);
}

void tab_menu_popdown(TabWidgets *widgets)
{
  GtkPopover *popover = tab_menu_of(widgets);
  if (popover)
    gtk_popover_popdown(popover);
}
