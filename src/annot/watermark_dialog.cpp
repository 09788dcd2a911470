/*
 * Builds a window of controls for a tab's watermark, filled from the tab's pending spec or from
 * defaults, and turns the controls back into a spec on Apply. A WatermarkWidgets record holds the
 * controls and is the data of every signal handler. The window owns that record through its object
 * data and frees it when the window goes. Handlers look the tab up again by document id on each
 * click, so a tab closed in the meantime is skipped. Apply builds a spec, hands it to
 * tab_set_watermark, which keeps its own copy, and then frees it.
 */
#include "annot/watermark_dialog.h"

#include <glib/gi18n.h>
#include <string.h>

#include "annot/watermark.h"
#include "app/tabs/doc_tab.h"
#include "app/window/drop_down.h"
#include "app/window/theme.h"
#include "worker/edit_records.h"

// The base-font codes in the order of the font drop-down.
static const char *const font_codes[] = { "Helv", "HeBo", "TiRo", "Cour" };

// Controls of one open dialog. The document is named by doc_id rather than a tab pointer, so each
// handler finds the tab afresh.
typedef struct {
  App *app;
  int32_t doc_id;
  GtkWidget *window;
  GtkWidget *text, *font, *size, *color, *opacity, *rotation;
  GtkWidget *tiled, *density, *scope, *ranges;
  GtkWidget *remove, *apply;
} WatermarkWidgets;

// Gets back the record that watermark_dialog stored on the window.
static WatermarkWidgets *widgets_of(GtkWidget *window)
{
  return (WatermarkWidgets *)g_object_get_data(G_OBJECT(window), "watermark-widgets");
}

// Gives focus back to the main window when the dialog goes; does nothing if there is no main
// window.
static void main_window_to_front(App *app)
{
  if (app->window.main_window)
    gtk_window_present(GTK_WINDOW(app->window.main_window));
}

// Reads the controls into a new record.
static WatermarkSpec *spec_from_widgets(const WatermarkWidgets *w)
{
  // The caller owns the result and frees it with watermark_spec_free.
  WatermarkSpec *spec = g_new0(WatermarkSpec, 1);
  spec->text = g_strdup(gtk_editable_get_text(GTK_EDITABLE(w->text)));
  guint font = gtk_drop_down_get_selected(GTK_DROP_DOWN(w->font));
  // A selection past the end of font_codes, including no selection at all, falls back to the
  // Helvetica code; g_strlcpy cuts the code to the size of the field.
  g_strlcpy(spec->font, font < G_N_ELEMENTS(font_codes) ? font_codes[font] : "Helv", sizeof spec->font);
  spec->size = gtk_spin_button_get_value(GTK_SPIN_BUTTON(w->size));
  const GdkRGBA *c = gtk_color_dialog_button_get_rgba(GTK_COLOR_DIALOG_BUTTON(w->color));
  spec->r = c->red;
  spec->g = c->green;
  spec->b = c->blue;
  // The spin shows percent, so 30 becomes an opacity of 0.3.
  spec->opacity = gtk_spin_button_get_value(GTK_SPIN_BUTTON(w->opacity)) / 100;
  spec->rotation = gtk_spin_button_get_value(GTK_SPIN_BUTTON(w->rotation));
  spec->tiled = gtk_check_button_get_active(GTK_CHECK_BUTTON(w->tiled));
  // Drop-down positions are stored as they are, so the row order of the density and scope lists
  // must match the values the spec uses.
  spec->density = (int32_t)gtk_drop_down_get_selected(GTK_DROP_DOWN(w->density));
  spec->scope = (int32_t)gtk_drop_down_get_selected(GTK_DROP_DOWN(w->scope));
  const char *ranges = gtk_editable_get_text(GTK_EDITABLE(w->ranges));
  // An empty range entry is stored as NULL rather than as an empty string.
  spec->ranges = *ranges ? g_strdup(ranges) : NULL;
  return spec;
}

static void on_apply(GtkButton *button, gpointer data)
{
  (void)button;
  WatermarkWidgets *w = (WatermarkWidgets *)data;
  // The tab may have closed since the dialog opened; an empty text applies nothing.
  DocTab *tab = app_find_tab_by_doc_id(w->app, w->doc_id);
  if (!tab || !*gtk_editable_get_text(GTK_EDITABLE(w->text)))
    return;
  WatermarkSpec *spec = spec_from_widgets(w);
  // tab_set_watermark records an undo step and stores its own copy, so this spec is freed right
  // after.
  tab_set_watermark(tab, spec);
  watermark_spec_free(spec);
  // A watermark now exists, so it can be removed.
  gtk_widget_set_sensitive(w->remove, TRUE);
}

static void on_remove(GtkButton *button, gpointer data)
{
  WatermarkWidgets *w = (WatermarkWidgets *)data;
  // A tab closed since the dialog opened comes back as NULL, which tab_remove_watermark ignores;
  // the button is greyed out either way.
  tab_remove_watermark(app_find_tab_by_doc_id(w->app, w->doc_id));
  gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
}

static void on_close(GtkButton *button, gpointer data)
{
  (void)button;
  WatermarkWidgets *w = (WatermarkWidgets *)data;
  // The record belongs to the window and may be freed with it, so the app is read before the
  // window is destroyed.
  App *app = w->app;
  gtk_window_destroy(GTK_WINDOW(w->window));
  main_window_to_front(app);
}

static gboolean on_close_request(GtkWindow *window, gpointer data)
{
  (void)data;
  main_window_to_front(widgets_of(GTK_WIDGET(window))->app);
  // Returning FALSE lets the window close as usual.
  return FALSE;
}

static void on_text_changed(GtkEditable *text, gpointer data)
{
  WatermarkWidgets *w = (WatermarkWidgets *)data;
  // Apply stays off while the text is empty.
  gtk_widget_set_sensitive(w->apply, *gtk_editable_get_text(text) != 0);
}

static void on_tiled_toggled(GtkCheckButton *check, gpointer data)
{
  gtk_widget_set_sensitive(((WatermarkWidgets *)data)->density, gtk_check_button_get_active(check));
}

static void on_scope_changed(GObject *scope, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  // The range entry is used only for the custom-range scope.
  gtk_widget_set_sensitive(((WatermarkWidgets *)data)->ranges,
                           gtk_drop_down_get_selected(GTK_DROP_DOWN(scope)) == WATERMARK_PAGE_RANGES);
}

// A row: a label 140 pixels wide (none when NULL), then the control.
static GtkWidget *add_row(GtkWidget *box, const char *label, GtkWidget *control)
{
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget *name = gtk_label_new(label);
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  gtk_widget_set_size_request(name, 140, -1);
  gtk_box_append(GTK_BOX(row), name);
  gtk_widget_set_hexpand(control, TRUE);
  gtk_box_append(GTK_BOX(row), control);
  gtk_box_append(GTK_BOX(box), row);
  // Screen readers name the control by its label, not by the value it shows.
  if (label)
    gtk_accessible_update_relation(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_RELATION_LABELLED_BY, name, NULL, -1);
  return control;
}

static GtkWidget *spin_new(double min, double max, double step, double value)
{
  GtkWidget *spin = gtk_spin_button_new_with_range(min, max, step);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), value);
  return spin;
}

static GtkWidget *entry_new(const char *placeholder, const char *text)
{
  GtkWidget *entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), placeholder);
  gtk_editable_set_text(GTK_EDITABLE(entry), text ? text : "");
  return entry;
}

// Gives the position of a base-font code in font_codes, which is also its row in the font list; an
// unknown code gives row 0.
static guint font_row(const char *code)
{
  for (guint i = 0; i < G_N_ELEMENTS(font_codes); i++)
    if (strcmp(code, font_codes[i]) == 0)
      return i;
  return 0;
}

void watermark_dialog(App *app, DocTab *tab)
{
  if (!tab)
    return;
  // This is NULL when the tab has no watermark, and each control then takes its default.
  const WatermarkSpec *cur = tab->annots.watermark;
  WatermarkWidgets *w = g_new0(WatermarkWidgets, 1);
  w->app = app;
  w->doc_id = tab->doc.doc_id;
  GtkWidget *window = dialog_window_new(app->window.main_window, _("Watermark"));
  w->window = window;
  gtk_window_set_default_size(GTK_WINDOW(window), 420, -1);
  // From here on the window owns the record and frees it with g_free when the window goes.
  g_object_set_data_full(G_OBJECT(window), "watermark-widgets", w, g_free);
  g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), NULL);

  GtkWidget *box = dialog_content_box(10);

  w->text = add_row(box, _("Text"), entry_new(_("e.g. DRAFT, CONFIDENTIAL, COPY..."), cur ? cur->text : NULL));
  // Font names stay as the fonts are called.
  const char *fonts[] = { "Helvetica", "Helvetica Bold", "Times Roman", "Courier", NULL };
  // The rows follow the order of font_codes, so the row read back in spec_from_widgets maps to the
  // matching code.
  w->font = add_row(box, _("Font"), drop_down_new(fonts, cur ? font_row(cur->font) : 0));
  w->size = add_row(box, _("Size (pt)"), spin_new(6, 300, 1, cur ? cur->size : 48));

  GtkColorDialog *color_dialog = gtk_color_dialog_new();
  gtk_color_dialog_set_title(color_dialog, _("Watermark color"));
  // Alpha stays off because transparency comes from the opacity spin.
  gtk_color_dialog_set_with_alpha(color_dialog, FALSE);
  w->color = gtk_color_dialog_button_new(color_dialog);
  GdkRGBA rgba = { 0.5f, 0.5f, 0.5f, 1 };
  if (cur)
    rgba = { (float)cur->r, (float)cur->g, (float)cur->b, 1 };
  gtk_color_dialog_button_set_rgba(GTK_COLOR_DIALOG_BUTTON(w->color), &rgba);
  add_row(box, _("Color"), w->color);

  // A stored opacity of 0.3 shows as 30.
  w->opacity = add_row(box, _("Opacity (%)"), spin_new(1, 100, 1, cur ? 100 * cur->opacity : 30));
  w->rotation = add_row(box, _("Rotation (°)"), spin_new(-180, 180, 5, cur ? cur->rotation : 45));
  w->tiled = add_row(box, NULL, gtk_check_button_new_with_label(_("Repeat as a tiled pattern")));
  gtk_check_button_set_active(GTK_CHECK_BUTTON(w->tiled), cur && cur->tiled);
  const char *densities[] = { _("Sparse"), _("Medium"), _("Dense"), NULL };
  // CLAMP keeps a stored density or scope within the three rows of each list.
  w->density = add_row(box, _("Density"), drop_down_new(densities, cur ? (guint)CLAMP(cur->density, 0, 2) : 1));
  const char *scopes[] = { _("All pages"), _("Current page only"), _("Custom range"), NULL };
  w->scope = add_row(box, _("Pages"), drop_down_new(scopes, cur ? (guint)CLAMP(cur->scope, 0, 2) : 0));
  // The saved range text is shown only for a custom-range scope; otherwise the entry starts empty.
  gboolean custom = cur && cur->scope == WATERMARK_PAGE_RANGES;
  w->ranges = add_row(box, _("Range"), entry_new(_("e.g. 1-3,5,8-9"), custom ? cur->ranges : NULL));
  // Starting sensitivity is set by hand because the toggled and notify handlers are connected
  // afterwards and do not run for these first values.
  gtk_widget_set_sensitive(w->density, cur && cur->tiled);
  gtk_widget_set_sensitive(w->ranges, custom);
  g_signal_connect(w->tiled, "toggled", G_CALLBACK(on_tiled_toggled), w);
  g_signal_connect(w->scope, "notify::selected", G_CALLBACK(on_scope_changed), w);

  gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_top(buttons, 4);
  w->remove = gtk_button_new_with_label(_("Remove watermark"));
  // Remove and Apply start enabled only when the tab already has a watermark, whose text then
  // fills the entry.
  gtk_widget_set_sensitive(w->remove, cur != NULL);
  GtkWidget *spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(spacer, TRUE);
  GtkWidget *close = gtk_button_new_with_label(_("Close"));
  w->apply = gtk_button_new_with_label(_("Apply"));
  gtk_widget_add_css_class(w->apply, "suggested-action");
  gtk_widget_set_sensitive(w->apply, cur != NULL);
  gtk_box_append(GTK_BOX(buttons), w->remove);
  gtk_box_append(GTK_BOX(buttons), spacer);
  gtk_box_append(GTK_BOX(buttons), close);
  gtk_box_append(GTK_BOX(buttons), w->apply);
  gtk_box_append(GTK_BOX(box), buttons);
  // This is connected after the entry was filled, so the first text did not call on_text_changed.
  g_signal_connect(w->text, "changed", G_CALLBACK(on_text_changed), w);
  g_signal_connect(w->apply, "clicked", G_CALLBACK(on_apply), w);
  g_signal_connect(w->remove, "clicked", G_CALLBACK(on_remove), w);
  g_signal_connect(close, "clicked", G_CALLBACK(on_close), w);

  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_present(GTK_WINDOW(window));
}
