// The settings window's Appearance page: theme, text selection and the
// document background.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gi18n.h>

#include "app/dialogs/settings_rows.h"
#include "app/window/theme.h"
#include "view/canvas_background.h"

// Stores the dropdown index (0 system, 1 light, 2 dark, in the order built below) and applies the
// theme at once.
static void apply_theme(App *app, int index)
{
  app->settings.theme = index;
  theme_apply(index);
}

/* ---- text selection ---- */

static void on_selection_color(GObject *button, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  App *app = (App *)data;
  // settings_ui.guard is set while code moves a widget itself, so that change is not written back.
  if (settings_ui.guard)
    return;
  const GdkRGBA *c = gtk_color_dialog_button_get_rgba(GTK_COLOR_DIALOG_BUTTON(button));
  // Stored as four floats from 0 to 1 (red, green, blue, alpha); the canvases are redrawn with it
  // and the settings are then saved.
  float *sel = app->settings.sel_color;
  sel[0] = c->red;
  sel[1] = c->green;
  sel[2] = c->blue;
  sel[3] = c->alpha;
  settings_redraw_canvases(app);
  settings_save(&app->settings);
}

static void on_corner_radius(GtkSpinButton *spin, gpointer data)
{
  App *app = (App *)data;
  if (settings_ui.guard)
    return;
  // The spin button limits this to 0 to 20 px in steps of 1.
  app->settings.sel_corner_radius = gtk_spin_button_get_value(spin);
  settings_redraw_canvases(app);
  settings_save(&app->settings);
}

// color[3] is read only when with_alpha is TRUE; otherwise the button starts fully opaque.
static GtkWidget *color_button_new(const char *title, gboolean with_alpha, const float *color)
{
  GtkColorDialog *dialog = gtk_color_dialog_new();
  gtk_color_dialog_set_title(dialog, title);
  gtk_color_dialog_set_with_alpha(dialog, with_alpha);
  GtkWidget *button = gtk_color_dialog_button_new(dialog);
  GdkRGBA rgba = { color[0], color[1], color[2], with_alpha ? color[3] : 1.0f };
  gtk_color_dialog_button_set_rgba(GTK_COLOR_DIALOG_BUTTON(button), &rgba);
  return button;
}

/* ---- document background ---- */

static void background_rows_refresh(App *app)
{
  // The colour row shows only for the colour kind, and the image, placement and parallax rows only
  // for the image kind. A row that was never built is NULL and is skipped.
  int kind = app->settings.canvas_bg;
  if (settings_ui.bg_color_row)
    gtk_widget_set_visible(settings_ui.bg_color_row, kind == CANVAS_BG_COLOR);
  GtkWidget *image_rows[] = { settings_ui.bg_image_row, settings_ui.bg_fit_row,
                              settings_ui.bg_parallax_row };
  for (GtkWidget *row : image_rows)
    if (row)
      gtk_widget_set_visible(row, kind == CANVAS_BG_IMAGE);
}

// The button shows the image's base name, or "Choose..." when there is none. The full path goes
// into the tooltip of the label's parent, the button, and a NULL tooltip removes it when there is
// no path.
static void image_label_refresh(App *app)
{
  GtkWidget *label = settings_ui.bg_image_label;
  if (!label)
    return;
  const char *path = app->settings.canvas_bg_image;
  if (path && *path) {
    char *base = g_path_get_basename(path);
    gtk_label_set_text(GTK_LABEL(label), base);
    g_free(base);
  } else {
    gtk_label_set_text(GTK_LABEL(label), _("Choose..."));
  }
  gtk_widget_set_tooltip_text(gtk_widget_get_parent(label), path && *path ? path : NULL);
}

// A new kind changes which rows show and redraws every canvas.
static void apply_background(App *app, int index)
{
  app->settings.canvas_bg = index;
  background_rows_refresh(app);
  canvas_bg_redraw_all(app);
}

static void apply_placement(App *app, int index)
{
  app->settings.canvas_bg_fit = index;
  canvas_bg_redraw_all(app);
}

static void on_background_color(GObject *button, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  App *app = (App *)data;
  if (settings_ui.guard)
    return;
  const GdkRGBA *c = gtk_color_dialog_button_get_rgba(GTK_COLOR_DIALOG_BUTTON(button));
  float *color = app->settings.canvas_bg_color;
  color[0] = c->red;
  color[1] = c->green;
  color[2] = c->blue;
  // Alpha is fixed at 1, matching the button that was built without alpha.
  color[3] = 1.0f;
  canvas_bg_redraw_all(app);
  settings_save(&app->settings);
}

// Stores a copy of path, switches the background to the image kind and has canvas_bg drop its
// current image. The dropdown is moved to Image under the guard, so its handler does not apply the
// kind a second time. The rows, the label and the canvases are then refreshed and the settings
// saved.
void settings_background_image_chosen(App *app, const char *path)
{
  Settings *s = &app->settings;
  g_free(s->canvas_bg_image);
  s->canvas_bg_image = g_strdup(path);
  s->canvas_bg = CANVAS_BG_IMAGE;
  canvas_bg_drop_image(app);
  if (settings_ui.bg_dropdown) {
    settings_ui.guard = 1;
    gtk_drop_down_set_selected(GTK_DROP_DOWN(settings_ui.bg_dropdown), CANVAS_BG_IMAGE);
    settings_ui.guard = 0;
  }
  background_rows_refresh(app);
  image_label_refresh(app);
  canvas_bg_redraw_all(app);
  settings_save(s);
}

static void on_image_chosen(GObject *source, GAsyncResult *result, gpointer data)
{
  // No error is requested, so a cancelled or failed dialog just yields NULL. Only a file with a
  // local path is applied.
  GFile *file = gtk_file_dialog_open_finish(GTK_FILE_DIALOG(source), result, NULL);
  char *path = file ? g_file_get_path(file) : NULL;
  if (path)
    settings_background_image_chosen((App *)data, path);
  g_free(path);
  if (file)
    g_object_unref(file);
}

// Every format the image loader reads.
static GtkFileFilter *image_filter_new(void)
{
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, _("Images"));
  GSList *formats = gdk_pixbuf_get_formats();
  for (GSList *l = formats; l; l = l->next) {
    GdkPixbufFormat *format = (GdkPixbufFormat *)l->data;
    char **types = gdk_pixbuf_format_get_mime_types(format);
    for (char **t = types; t && *t; t++)
      gtk_file_filter_add_mime_type(filter, *t);
    g_strfreev(types);
    char **extensions = gdk_pixbuf_format_get_extensions(format);
    for (char **e = extensions; e && *e; e++)
      gtk_file_filter_add_suffix(filter, *e);
    g_strfreev(extensions);
  }
  g_slist_free(formats);
  return filter;
}

// Opens the file dialog with the image filter as its only and default filter, starting at the
// current image when one is set. The local references are dropped once they have been handed over.
static void on_choose_image(GtkButton *button, gpointer data)
{
  App *app = (App *)data;
  GtkFileDialog *dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, _("Background image"));
  GListStore *filters = g_list_store_new(GTK_TYPE_FILE_FILTER);
  GtkFileFilter *filter = image_filter_new();
  g_list_store_append(filters, filter);
  gtk_file_dialog_set_filters(dialog, G_LIST_MODEL(filters));
  gtk_file_dialog_set_default_filter(dialog, filter);
  g_object_unref(filter);
  g_object_unref(filters);
  const char *current = app->settings.canvas_bg_image;
  if (current && *current) {
    GFile *file = g_file_new_for_path(current);
    gtk_file_dialog_set_initial_file(dialog, file);
    g_object_unref(file);
  }
  GtkRoot *root = gtk_widget_get_root(GTK_WIDGET(button));
  // The window holding the button becomes the parent when the button's root is a window.
  gtk_file_dialog_open(dialog, GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : NULL, NULL, on_image_chosen, app);
  g_object_unref(dialog);
}

// Builds the rows in display order and records the background dropdown and rows in settings_ui, so
// the functions above can show, hide and update them. Each stored index is clamped to 0..2 before
// it selects a dropdown entry.
void settings_appearance_page_add(App *app, GtkWidget *stack)
{
  Settings *s = &app->settings;
  GtkWidget *page = settings_page_add(stack, "appearance", _("Appearance"));
  const char *themes[] = { _("System default"), _("Light"), _("Dark"), NULL };
  settings_row_add(page, _("Theme"), NULL,
                   settings_dropdown_new(themes, CLAMP(s->theme, 0, 2), apply_theme));

  settings_heading_add(page, _("Text selection"));
  GtkWidget *selection = color_button_new(_("Selection color"), TRUE, s->sel_color);
  g_signal_connect(selection, "notify::rgba", G_CALLBACK(on_selection_color), app);
  settings_row_add(page, _("Color"), NULL, selection);
  GtkWidget *radius = gtk_spin_button_new_with_range(0, 20, 1);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(radius), s->sel_corner_radius);
  g_signal_connect(radius, "value-changed", G_CALLBACK(on_corner_radius), app);
  settings_row_add(page, _("Corner radius (px)"), NULL, radius);

  settings_heading_add(page, _("Document background"));
  const char *kinds[] = { _("Theme default"), _("Color"), _("Image"), NULL };
  settings_ui.bg_dropdown = settings_dropdown_new(kinds, CLAMP(s->canvas_bg, 0, 2), apply_background);
  settings_row_add(page, _("Background"), _("What you see around and between the pages."),
                   settings_ui.bg_dropdown);

  GtkWidget *color = color_button_new(_("Background color"), FALSE, s->canvas_bg_color);
  g_signal_connect(color, "notify::rgba", G_CALLBACK(on_background_color), app);
  settings_ui.bg_color_row = settings_row_add(page, _("Color"), NULL, color);

  GtkWidget *choose = gtk_button_new();
  settings_ui.bg_image_label = gtk_label_new(NULL);
  gtk_label_set_ellipsize(GTK_LABEL(settings_ui.bg_image_label), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(settings_ui.bg_image_label), 20);
  gtk_button_set_child(GTK_BUTTON(choose), settings_ui.bg_image_label);
  g_signal_connect(choose, "clicked", G_CALLBACK(on_choose_image), app);
  settings_ui.bg_image_row = settings_row_add(page, _("Image"), NULL, choose);
  // The button shows a file name: read it after the row's title.
  GtkWidget *title = gtk_widget_get_first_child(gtk_widget_get_first_child(settings_ui.bg_image_row));
  gtk_accessible_update_relation(GTK_ACCESSIBLE(choose), GTK_ACCESSIBLE_RELATION_LABELLED_BY, title,
                                 settings_ui.bg_image_label, NULL, -1);
  image_label_refresh(app);

  const char *placements[] = { _("Fill"), _("Tile"), _("Center"), NULL };
  settings_ui.bg_fit_row =
      settings_row_add(page, _("Image placement"), NULL,
                       settings_dropdown_new(placements, CLAMP(s->canvas_bg_fit, 0, 2), apply_placement));
  settings_ui.bg_parallax_row =
      settings_switch_row_add(page, _("Parallax"), _("The image follows the scrolling, but only slightly."),
                              &s->canvas_bg_parallax, canvas_bg_redraw_all);
  // Hides the rows that do not fit the current background kind, now that all of them exist.
  background_rows_refresh(app);
}
