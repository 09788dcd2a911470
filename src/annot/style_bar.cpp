/*
 * Builds a colour and line-width picker out of GTK menu buttons and popovers, all sharing one heap
 * MarkupStyleBar record that is attached to the root widget under RECORD_KEY and freed with it.
 * The colour button opens a popover whose content swaps between a palette grid and a full colour
 * chooser. Picking from either updates the record's colour, redraws every swatch and calls
 * on_color. The thickness button opens a column of width rows kept in width_items, and a row's
 * place there is the width index passed to on_width. The draw functions read the record at each
 * draw, so a change only needs a queued redraw.
 */
#include "annot/style_bar.h"

#include <glib/gi18n.h>
#include <math.h>
#include <stdio.h>

#include "annot/annot_model.h"
#include "app/window/icons.h"
#include "app/window/theme.h"
#include "worker/number_text.h"

// Swatches fill rows of four, left to right; palette_index relies on this to turn a grid cell back
// into a palette index.
#define PALETTE_COLUMNS 4
// Key under which the root widget carries its record; style_bar_set_width looks the record up
// here, and the record is freed when the widget drops this data.
#define RECORD_KEY "markup-style-bar"

// Strokes the current path in the widget's foreground colour at the given alpha, so outlines
// follow the theme's text colour; the path is consumed by the stroke.
static void outline_in_foreground(GtkWidget *widget, cairo_t *cr, double alpha, double width)
{
  GdkRGBA fg;
  gtk_widget_get_color(widget, &fg);
  cairo_set_source_rgba(cr, fg.red, fg.green, fg.blue, alpha);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

static void draw_face(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data)
{
  MarkupStyleBar *bar = (MarkupStyleBar *)data;
  // One pixel inside the smaller side keeps the outline within the area: a 16 by 16 face gives a
  // radius of 7.
  double radius = MIN(width, height) / 2.0 - 1;
  if (radius <= 0)
    return;
  cairo_arc(cr, width / 2.0, height / 2.0, radius, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, bar->color[0], bar->color[1], bar->color[2]);
  // The path is kept after filling so the outline strokes the same circle.
  cairo_fill_preserve(cr);
  outline_in_foreground(GTK_WIDGET(area), cr, 0.45, 1);
}

static gboolean palette_is_current(const MarkupStyleBar *bar, int index)
{
  // Each channel must be within 0.001, so a colour that differs from a palette entry only by float
  // rounding still marks that entry as current.
  for (int i = 0; i < 3; i++)
    if (fabs(annot_palette[index][i] - bar->color[i]) >= 0.001)
      return FALSE;
  return TRUE;
}

// The palette's colour a swatch's button shows, by its place in the grid.
static int palette_index(GtkWidget *button)
{
  int column, row;
  gtk_grid_query_child(GTK_GRID(gtk_widget_get_parent(button)), button, &column, &row, NULL, NULL);
  // For a button at column 2, row 1 this gives 1 * 4 + 2 = 6.
  return row * PALETTE_COLUMNS + column;
}

static void draw_palette_swatch(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data)
{
  MarkupStyleBar *bar = (MarkupStyleBar *)data;
  // The area's parent is its swatch button, and that button's grid cell names the palette entry.
  int index = palette_index(gtk_widget_get_parent(GTK_WIDGET(area)));
  // Two pixels inside leaves room for the current colour's ring, which is drawn at radius + 1.5.
  double radius = MIN(width, height) / 2.0 - 2;
  if (radius <= 0)
    return;
  cairo_arc(cr, width / 2.0, height / 2.0, radius, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, annot_palette[index][0], annot_palette[index][1], annot_palette[index][2]);
  cairo_fill_preserve(cr);
  outline_in_foreground(GTK_WIDGET(area), cr, 0.45, 1);
  if (palette_is_current(bar, index)) {
    cairo_arc(cr, width / 2.0, height / 2.0, radius + 1.5, 0, 2 * G_PI);
    outline_in_foreground(GTK_WIDGET(area), cr, 0.85, 1.5);
  }
}

static void redraw_palette(MarkupStyleBar *bar)
{
  gtk_widget_queue_draw(bar->swatch);
  // The grid heads the popover's box.
  GtkWidget *grid = gtk_widget_get_first_child(bar->palette_box);
  // Each grid child is a swatch button whose child is the drawing area, so every swatch redraws
  // and the ring moves to the new current colour.
  for (GtkWidget *b = grid ? gtk_widget_get_first_child(grid) : NULL; b; b = gtk_widget_get_next_sibling(b))
    gtk_widget_queue_draw(gtk_button_get_child(GTK_BUTTON(b)));
}

static void choose_color(MarkupStyleBar *bar, double r, double g, double b)
{
  // Closing first also runs on_color_popover_closed, which puts the palette back if the chooser
  // was showing.
  gtk_popover_popdown(GTK_POPOVER(bar->color_popover));
  bar->color[0] = r;
  bar->color[1] = g;
  bar->color[2] = b;
  redraw_palette(bar);
  // The record already holds the new colour when the callback runs.
  if (bar->on_color)
    bar->on_color(r, g, b, bar->user_data);
}

static void on_swatch_clicked(GtkButton *button, gpointer data)
{
  int index = palette_index(GTK_WIDGET(button));
  choose_color((MarkupStyleBar *)data, annot_palette[index][0], annot_palette[index][1], annot_palette[index][2]);
}

static void on_chooser_cancel(GtkButton *button, gpointer data)
{
  (void)button;
  // Only closes: the colour stays as it was, and the closed handler restores the palette.
  gtk_popover_popdown(GTK_POPOVER(((MarkupStyleBar *)data)->color_popover));
}

static void on_chooser_apply(GtkButton *button, gpointer data)
{
  (void)button;
  MarkupStyleBar *bar = (MarkupStyleBar *)data;
  GdkRGBA rgba;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(bar->chooser), &rgba);
  G_GNUC_END_IGNORE_DEPRECATIONS
  choose_color(bar, rgba.red, rgba.green, rgba.blue);
}

static void on_more_colors(GtkButton *button, gpointer data)
{
  (void)button;
  MarkupStyleBar *bar = (MarkupStyleBar *)data;
  // The chooser opens on the bar's current colour, fully opaque.
  GdkRGBA rgba = { (float)bar->color[0], (float)bar->color[1], (float)bar->color[2], 1.0f };
  // A fresh chooser box replaces the palette as the popover's content; palette_box survives the
  // swap through the reference taken in color_menu_new.
  bar->chooser_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  bar->chooser = gtk_color_chooser_widget_new();
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(bar->chooser), FALSE);
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(bar->chooser), &rgba);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_set(bar->chooser, "show-editor", TRUE, NULL);
  gtk_box_append(GTK_BOX(bar->chooser_box), bar->chooser);

  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_halign(row, GTK_ALIGN_END);
  GtkWidget *cancel = gtk_button_new_with_label(_("Cancel"));
  GtkWidget *apply = gtk_button_new_with_label(_("Apply"));
  gtk_widget_add_css_class(apply, "suggested-action");
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_chooser_cancel), bar);
  g_signal_connect(apply, "clicked", G_CALLBACK(on_chooser_apply), bar);
  gtk_box_append(GTK_BOX(row), cancel);
  gtk_box_append(GTK_BOX(row), apply);
  gtk_box_append(GTK_BOX(bar->chooser_box), row);
  gtk_popover_set_child(GTK_POPOVER(bar->color_popover), bar->chooser_box);
}

// The next opening shows the palette again.
static void on_color_popover_closed(GtkPopover *popover, gpointer data)
{
  MarkupStyleBar *bar = (MarkupStyleBar *)data;
  // Nothing to do when the palette is already the content, as after a pick from the palette
  // itself.
  if (!bar->chooser_box)
    return;
  // Clearing chooser_box marks the palette as the content again, which the check above tests on
  // the next close.
  bar->chooser_box = NULL;
  bar->chooser = NULL;
  gtk_popover_set_child(popover, bar->palette_box);
}

static GtkWidget *palette_grid_new(MarkupStyleBar *bar)
{
  GtkWidget *grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
  gtk_widget_set_halign(grid, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(grid, 2);
  gtk_widget_set_margin_bottom(grid, 2);
  // The button's grid cell, not a stored index, carries the palette position; the tooltip names
  // the colour from annot_palette_names.
  for (int i = 0; i < ANNOT_PALETTE_SIZE; i++) {
    GtkWidget *area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, 20, 20);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw_palette_swatch, bar, NULL);
    GtkWidget *button = gtk_button_new();
    gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(button, "markup-color-swatch");
    gtk_widget_set_tooltip_text(button, _(annot_palette_names[i]));
    gtk_button_set_child(GTK_BUTTON(button), area);
    g_signal_connect(button, "clicked", G_CALLBACK(on_swatch_clicked), bar);
    // i % 4 and i / 4 place entry 6 at column 2, row 1, the inverse of palette_index.
    gtk_grid_attach(GTK_GRID(grid), button, i % PALETTE_COLUMNS, i / PALETTE_COLUMNS, 1, 1);
  }
  return grid;
}

static GtkWidget *color_menu_new(MarkupStyleBar *bar)
{
  bar->swatch = gtk_drawing_area_new();
  gtk_widget_set_size_request(bar->swatch, 16, 16);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(bar->swatch), draw_face, bar, NULL);

  GtkWidget *button = gtk_menu_button_new();
  menu_button_make_flat(GTK_MENU_BUTTON(button));
  menu_button_set_name(GTK_MENU_BUTTON(button), _("Color"));
  gtk_menu_button_set_child(GTK_MENU_BUTTON(button), bar->swatch);

  bar->palette_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  // The bar holds its own reference so the palette box survives being replaced by the chooser box;
  // style_bar_free drops it.
  g_object_ref_sink(bar->palette_box);
  GtkWidget *grid = palette_grid_new(bar);
  gtk_box_append(GTK_BOX(bar->palette_box), grid);
  gtk_box_append(GTK_BOX(bar->palette_box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  GtkWidget *more = popover_item_new_plain("annot-color", _("More Colors..."));
  g_signal_connect(more, "clicked", G_CALLBACK(on_more_colors), bar);
  gtk_box_append(GTK_BOX(bar->palette_box), more);

  bar->color_popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(bar->color_popover), bar->palette_box);
  g_signal_connect(bar->color_popover, "closed", G_CALLBACK(on_color_popover_closed), bar);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), bar->color_popover);
  return button;
}

/* ---- thickness ---- */

static void draw_width(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data)
{
  MarkupStyleBar *bar = (MarkupStyleBar *)data;
  // A row of the menu draws its own width, the button the current one.
  guint row;
  // The menu's rows are the item buttons in width_items, so an area whose parent is found there
  // draws that row's width. The preview's parent is the menu button, which is not in the array, so
  // it draws width_index.
  int index = g_ptr_array_find(bar->width_items, gtk_widget_get_parent(GTK_WIDGET(area)), &row) ? (int)row
                                                                                                  : bar->width_index;
  // Widths are drawn at 1.6 pixels per point and never thinner than one pixel: 2 pt draws 3.2
  // pixels, 0.5 pt draws 1.0. An index outside the table draws 1.6.
  double pixels = index >= 0 && index < LINE_WIDTH_COUNT ? MAX(1.6 * line_widths[index], 1.0) : 1.6;
  cairo_move_to(cr, 2, height / 2.0);
  cairo_line_to(cr, width - 2, height / 2.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  outline_in_foreground(GTK_WIDGET(area), cr, 1.0, pixels);
}

static void select_width(MarkupStyleBar *bar, int index)
{
  bar->width_index = index;
  // The row at index gets the selected class and a checked accessible state; every other row has
  // both cleared.
  for (guint i = 0; i < bar->width_items->len; i++) {
    GtkWidget *item = (GtkWidget *)g_ptr_array_index(bar->width_items, i);
    if ((int)i == index)
      gtk_widget_add_css_class(item, "selected");
    else
      gtk_widget_remove_css_class(item, "selected");
    gtk_accessible_update_state(GTK_ACCESSIBLE(item), GTK_ACCESSIBLE_STATE_CHECKED,
                                (int)i == index ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
  }
  gtk_widget_queue_draw(bar->width_preview);
  // The closed menu says the width it shows too.
  GtkWidget *button = gtk_widget_get_ancestor(bar->width_preview, GTK_TYPE_MENU_BUTTON);
  // The button's description becomes the chosen row's tooltip, the width in points; nothing is set
  // while the preview is not yet inside its menu button.
  if (button && index >= 0 && index < (int)bar->width_items->len)
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   gtk_widget_get_tooltip_text((GtkWidget *)g_ptr_array_index(bar->width_items, index)),
                                   -1);
}

static void on_width_item(GtkButton *button, gpointer data)
{
  MarkupStyleBar *bar = (MarkupStyleBar *)data;
  guint row = 0;
  // The button's position in width_items is the width index; row stays 0 if the button is not
  // found.
  g_ptr_array_find(bar->width_items, button, &row);
  int index = (int)row;
  // The popover closes and the record is updated before on_width runs.
  gtk_popover_popdown(GTK_POPOVER(bar->width_popover));
  select_width(bar, index);
  if (bar->on_width)
    bar->on_width(index, bar->user_data);
}

GtkWidget *style_bar_width_menu(MarkupStyleBar *bar)
{
  bar->width_preview = gtk_drawing_area_new();
  gtk_widget_set_size_request(bar->width_preview, 28, 16);
  gtk_widget_set_valign(bar->width_preview, GTK_ALIGN_CENTER);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(bar->width_preview), draw_width, bar, NULL);

  GtkWidget *button = gtk_menu_button_new();
  gtk_menu_button_set_always_show_arrow(GTK_MENU_BUTTON(button), TRUE);
  menu_button_make_flat(GTK_MENU_BUTTON(button));
  menu_button_set_name(GTK_MENU_BUTTON(button), _("Line Width"));
  gtk_menu_button_set_child(GTK_MENU_BUTTON(button), bar->width_preview);

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  for (int i = 0; i < LINE_WIDTH_COUNT; i++) {
    GtkWidget *area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, 48, 16);
    gtk_widget_set_hexpand(area, TRUE);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw_width, bar, NULL);
    // One of a set: screen readers say which width is the current one.
    GtkWidget *item =
        GTK_WIDGET(g_object_new(GTK_TYPE_BUTTON, "accessible-role", GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO, NULL));
    gtk_button_set_has_frame(GTK_BUTTON(item), FALSE);
    gtk_widget_set_halign(item, GTK_ALIGN_START);
    gtk_widget_add_css_class(item, "markup-width-item");
    // Labels read like "2 pt", with the width from number_text_short; the same text becomes the
    // tooltip, the accessible label and, once chosen, the menu button's description.
    g_autofree char *width = number_text_short(line_widths[i]);
    g_autofree char *tip = g_strdup_printf(_("%s pt"), width);
    gtk_widget_set_tooltip_text(item, tip);
    gtk_accessible_update_property(GTK_ACCESSIBLE(item), GTK_ACCESSIBLE_PROPERTY_LABEL, tip, -1);
    gtk_button_set_child(GTK_BUTTON(item), area);
    g_signal_connect(item, "clicked", G_CALLBACK(on_width_item), bar);
    gtk_box_append(GTK_BOX(box), item);
    // Rows are appended in index order, so a row's place in width_items equals its index into
    // line_widths.
    g_ptr_array_add(bar->width_items, item);
  }
  bar->width_popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(bar->width_popover), box);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), bar->width_popover);
  // Marks the starting width in the new rows; this needs width_items filled and the preview
  // already inside the button.
  select_width(bar, bar->width_index);
  return button;
}

static MarkupStyleBar *style_bar_record_new(int width_index, StyleWidthFunc on_width, gpointer user_data)
{
  MarkupStyleBar *bar = g_new0(MarkupStyleBar, 1);
  // An out-of-range width index falls back to index 1.
  bar->width_index = width_index >= 0 && width_index < LINE_WIDTH_COUNT ? width_index : 1;
  // The array has no free function: it only lists the rows, which the widget tree owns.
  bar->width_items = g_ptr_array_new();
  bar->on_width = on_width;
  bar->user_data = user_data;
  return bar;
}

static GtkWidget *centred_label(const char *text)
{
  GtkWidget *label = gtk_label_new(text);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  return label;
}

GtkWidget *style_bar_color_button(const double color[3], int width_index, StyleColorFunc on_color,
                                  StyleWidthFunc on_width, gpointer user_data)
{
  MarkupStyleBar *bar = style_bar_record_new(width_index, on_width, user_data);
  bar->on_color = on_color;
  for (int i = 0; i < 3; i++)
    bar->color[i] = color[i];
  bar->root = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_add_css_class(bar->root, "markup-style-bar");
  // The box owns the record: destroying the box frees it through style_bar_free.
  g_object_set_data_full(G_OBJECT(bar->root), RECORD_KEY, bar, (GDestroyNotify)style_bar_free);
  GtkBox *box = GTK_BOX(bar->root);
  gtk_box_append(box, centred_label(_("Color")));
  gtk_box_append(box, color_menu_new(bar));
  gtk_box_append(box, gtk_separator_new(GTK_ORIENTATION_VERTICAL));
  gtk_box_append(box, centred_label(_("Thickness")));
  gtk_box_append(box, style_bar_width_menu(bar));
  return bar->root;
}

GtkWidget *style_bar_width_only(int width_index, StyleWidthFunc on_width, gpointer user_data)
{
  MarkupStyleBar *bar = style_bar_record_new(width_index, on_width, user_data);
  // Here the menu button itself is the root and carries the record.
  bar->root = style_bar_width_menu(bar);
  g_object_set_data_full(G_OBJECT(bar->root), RECORD_KEY, bar, (GDestroyNotify)style_bar_free);
  return bar->root;
}

void style_bar_set_width(GtkWidget *widget, int index)
{
  MarkupStyleBar *bar = widget ? (MarkupStyleBar *)g_object_get_data(G_OBJECT(widget), RECORD_KEY) : NULL;
  // A NULL widget, a widget without a record, or an index outside the width table is ignored;
  // on_width is not called, since the choice came from outside.
  if (bar && index >= 0 && index < LINE_WIDTH_COUNT)
    select_width(bar, index);
}

void style_bar_free(MarkupStyleBar *bar)
{
  if (!bar)
    return;
  // Only the array's storage is freed; the rows belong to their widgets.
  g_ptr_array_free(bar->width_items, TRUE);
  // Drops the palette reference taken in color_menu_new; palette_box is NULL for a width-only bar,
  // which g_clear_object accepts.
  g_clear_object(&bar->palette_box);
  g_free(bar);
}
