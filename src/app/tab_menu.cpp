/*
 * Builds and shows the popover menu of a tab's chip: rows for closing, a move to a new window, and
 * a dimmed line with memory use and rendered-page counts. The popover is built on first show and
 * kept on the chip under "tab-menu", with its info label kept on the popover. Later shows only
 * refresh the label and the pointing edge. Each row carries its action as object data and runs it
 * after the menu pops down.
 */
#include "app/tab_menu.h"

#include <glib/gi18n.h>

#include "app/close_prompts.h"
#include "app/icons.h"
#include "app/new_window.h"
#include "view/render_schedule.h"

// Same shape as tab_move_to_new_window, which serves as a row action unchanged.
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
  // Differs from close_others only in passing NULL instead of this tab.
  close_other_tabs(app, NULL);
}

static GtkPopover *menu_of(DocTab *tab)
{
  // NULL when the tab has no chip or its menu has not been built yet.
  return tab->widgets.chip ? (GtkPopover *)g_object_get_data(G_OBJECT(tab->widgets.chip), "tab-menu") : NULL;
}

static void on_row_clicked(GtkButton *row, gpointer data)
{
  DocTab *tab = (DocTab *)data;
  TabMenuAction action = (TabMenuAction)g_object_get_data(G_OBJECT(row), "tab-action");
  // The menu goes first because an action can close the tab; nothing reads the tab after the
  // action runs.
  tab_menu_popdown(tab);
  action(tab->doc.app, tab);
}

static void add_row(GtkWidget *page, DocTab *tab, const char *text, const char *hint, TabMenuAction action)
{
  GtkWidget *row = popover_text_item_new(text, hint);
  g_object_set_data(G_OBJECT(row), "tab-action", (gpointer)action);
  g_signal_connect(row, "clicked", G_CALLBACK(on_row_clicked), tab);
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
  gtk_box_append(GTK_BOX(page), info);

  GtkWidget *popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(popover), page);
  gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
  // The chip, a box, unparents it when it goes.
  gtk_widget_set_parent(popover, tab->widgets.chip);
  g_object_set_data(G_OBJECT(popover), "tab-menu-info", info);
  g_object_set_data(G_OBJECT(tab->widgets.chip), "tab-menu", popover);
  return GTK_POPOVER(popover);
}

char *tab_menu_info_text(DocTab *tab)
{
  int rendered = 0;
  // A page counts as rendered while it holds a surface; with no page array the count stays 0.
  for (int i = 0; tab->render.pages && i < tab->doc.page_count; i++)
    rendered += tab->render.pages[i].surface != NULL;
  // Bytes are shown in whole mebibytes: 5242880 bytes print as "5 MB".
  return g_strdup_printf(_("%.0f MB memory · %d/%d pages rendered"),
                         (double)tab_rendered_bytes(tab) / 1048576.0, rendered, tab->doc.page_count);
}

void tab_menu_show(App *app, DocTab *tab)
{
  (void)app;
  if (!tab->widgets.chip)
    return;
  GtkPopover *popover = menu_of(tab);
  if (!popover)
    popover = menu_build(tab);
  GtkWidget *info = (GtkWidget *)g_object_get_data(G_OBJECT(popover), "tab-menu-info");
  char *text = tab_menu_info_text(tab);
  char *markup = g_markup_printf_escaped("<i>%s</i>", text);
  gtk_label_set_markup(GTK_LABEL(info), markup);
  g_free(markup);
  g_free(text);
  // A one-pixel strip along the chip's bottom: a 120×30 chip gives {0, 30, 120, 1}, so the menu
  // opens below the whole chip.
  GdkRectangle edge = { 0, gtk_widget_get_height(tab->widgets.chip), gtk_widget_get_width(tab->widgets.chip), 1 };
  gtk_popover_set_pointing_to(popover, &edge);
  gtk_popover_popup(popover);
}

void tab_menu_popdown(DocTab *tab)
{
  GtkPopover *popover = menu_of(tab);
  if (popover)
    gtk_popover_popdown(popover);
}
