/*
 * Decides whether the application draws light or dark and writes that into GTK's interface colour
 * scheme setting. A user override decides when it is light or dark; otherwise the desktop's
 * preference, read over the session bus from the settings portal, decides. All of this is kept in
 * the file-level theme record. theme_hooks_install applies the current choice, then asynchronously
 * gets the bus, subscribes to changes and reads the preference; every answer passes through
 * theme_reevaluate. The rest builds the application stylesheet and the annotation palette, and
 * gives dialogs headers, close keys and standard rows.
 */
#include "app/window/theme.h"

#include <glib/gi18n.h>
#include <string.h>

#include "app/settings.h"
#include "app/start/platform.h"

#define PORTAL_NAME "org.freedesktop.portal.Desktop"
#define PORTAL_PATH "/org/freedesktop/portal/desktop"
#define PORTAL_SETTINGS "org.freedesktop.portal.Settings"
#define APPEARANCE_NAMESPACE "org.freedesktop.appearance"
#define COLOR_SCHEME_KEY "color-scheme"

// Zero-initialised as a static: no override value, light in effect, the portal's preference light,
// and no bus until bus_ready stores one. The connection is then kept for the life of the process.
static struct {
  int override;                    // ThemeChoice
  gboolean dark;                   // in effect
  gboolean reread_pending;
  gboolean hooks_installed;
  gboolean portal_dark;            // the desktop's preference as last read
  GDBusConnection *bus;
} theme;

/* ---- light or dark ---- */

gboolean system_prefers_dark(void)
{
  // Any override other than light or dark defers to the portal's last answer, which is FALSE until
  // a read succeeds.
  if (theme.override == THEME_LIGHT)
    return FALSE;
  if (theme.override == THEME_DARK)
    return TRUE;
  return theme.portal_dark;
}

void color_scheme_apply(gboolean dark)
{
  theme.dark = dark;
  GtkSettings *settings = gtk_settings_get_default();
  // Without a default display there are no settings. theme.dark is still recorded, so
  // theme_reevaluate compares against this value later.
  if (settings)
    g_object_set(settings, "gtk-interface-color-scheme",
                 dark ? GTK_INTERFACE_COLOR_SCHEME_DARK : GTK_INTERFACE_COLOR_SCHEME_LIGHT, NULL);
  // GTK draws the title bars itself here, so they follow the scheme already.
}

static void theme_reevaluate(void)
{
  gboolean dark = system_prefers_dark();
  // Only a real change touches GtkSettings, so repeated portal answers with the same value cause
  // no restyling.
  if (dark != theme.dark)
    color_scheme_apply(dark);
}

void theme_apply(int choice)
{
  theme.override = choice;
  // Without a display nothing is applied yet. theme_hooks_install applies the override later
  // through system_prefers_dark.
  if (gtk_settings_get_default())
    theme_reevaluate();
}

/* ---- the desktop's preference, from the settings portal ---- */

// color-scheme: 0 no preference, 1 prefers dark, 2 prefers light. The older
// Read method wraps the value in one more variant.
static gboolean color_scheme_value_is_dark(GVariant *value)
{
  // Takes its own reference so the loop can drop each layer it unwraps. The caller's reference to
  // value stays intact.
  GVariant *inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant *next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  // Anything other than a uint32 equal to 1 counts as light, including no preference, a preference
  // for light and a value of an unexpected type.
  gboolean dark = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) &&
                  g_variant_get_uint32(inner) == 1;
  g_variant_unref(inner);
  return dark;
}

static void portal_call(const char *method);

static void portal_read_done(GObject *source, GAsyncResult *result, gpointer data)
{
  // method points to one of the string literals given to portal_call, so it outlives the
  // asynchronous call.
  const char *method = (const char *)data;
  GError *error = NULL;
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    gboolean unknown_method = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    // A portal without ReadOne answers with an unknown-method error. That case alone retries with
    // Read, and the retry does not reevaluate. A failed Read goes to the light branch, so the
    // retry happens at most once.
    if (unknown_method && strcmp(method, "ReadOne") == 0) {
      portal_call("Read");
      return;
    }
    theme.portal_dark = FALSE;   // no portal: the desktop counts as light
  } else {
    // The reply was checked against (v), so child 0 exists. It is the variant that
    // color_scheme_value_is_dark unwraps.
    GVariant *value = g_variant_get_child_value(reply, 0);
    theme.portal_dark = color_scheme_value_is_dark(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  theme_reevaluate();
}

static void portal_call(const char *method)
{
  // NO_AUTO_START keeps the bus from launching a portal that is not running; the call then fails
  // and the desktop counts as light. The timeout of -1 takes the bus's default.
  g_dbus_connection_call(theme.bus, PORTAL_NAME, PORTAL_PATH, PORTAL_SETTINGS, method,
                         g_variant_new("(ss)", APPEARANCE_NAMESPACE, COLOR_SCHEME_KEY),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, NULL,
                         portal_read_done, (gpointer)method);
}

static gboolean portal_reread(gpointer data)
{
  (void)data;
  // Cleared before the read is sent, so a change that arrives while the read is in flight
  // schedules another read.
  theme.reread_pending = FALSE;
  portal_call("ReadOne");
  return G_SOURCE_REMOVE;
}

// A burst of changes leads to one re-read.
static void on_setting_changed(GDBusConnection *bus, const char *sender, const char *path,
                               const char *interface, const char *signal, GVariant *parameters,
                               gpointer data)
{
  (void)bus;
  (void)sender;
  (void)path;
  (void)interface;
  (void)signal;
  (void)data;
  const char *name_space = NULL, *key = NULL;
  // Signals of any other shape are ignored, so the unchecked g_variant_get below always matches
  // the format.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
    return;
  // The &s form borrows the strings from parameters, and NULL skips the value. Nothing here needs
  // freeing.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, NULL);
  if (strcmp(name_space, APPEARANCE_NAMESPACE) != 0 || strcmp(key, COLOR_SCHEME_KEY) != 0)
    return;
  if (theme.reread_pending)
    return;
  theme.reread_pending = TRUE;
  // Only the first change before the idle callback runs schedules a read. Later ones find the flag
  // set and return.
  g_idle_add(portal_reread, NULL);
}

static void bus_ready(GObject *source, GAsyncResult *result, gpointer data)
{
  (void)source;
  (void)data;
  // The error is dropped; theme.bus stays NULL, and no call is ever made.
  theme.bus = g_bus_get_finish(result, NULL);
  if (!theme.bus)
    return;   // no session bus: the desktop stays light
  // The namespace is given as the arg0 match, so only appearance changes reach the handler. The
  // handler still checks the key.
  g_dbus_connection_signal_subscribe(theme.bus, PORTAL_NAME, PORTAL_SETTINGS, "SettingChanged",
                                     PORTAL_PATH, APPEARANCE_NAMESPACE,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, NULL, NULL);
  // The first read happens after the subscription, so a change made between the two still leads to
  // a later read.
  portal_call("ReadOne");
}

void theme_hooks_install(GdkDisplay *display)
{
  (void)display;
  // Later calls return at once, so the bus is fetched and the signal subscribed only once.
  if (theme.hooks_installed)
    return;
  theme.hooks_installed = TRUE;
  color_scheme_apply(system_prefers_dark());
  // Asked without waiting, so start-up never blocks on the bus.
  g_bus_get(G_BUS_TYPE_SESSION, NULL, bus_ready, NULL);
}

/* ---- stylesheet ---- */

static const char app_css[] =
  ".app-header { min-height: 28px; border-bottom: 1px solid alpha(currentColor, 0.15); }\n"
  ".header-action, .header-file, .header-toolbar button, .header-hamburger, .header-save {\n"
  "  min-height: 24px; margin-top: 4px; margin-bottom: 4px; }\n"
  ".header-toolbar { margin-top: 4px; margin-bottom: 4px; }\n"
  ".status-bar, .toolbar-bar { background-color: @theme_bg_color; }\n"
  ".toolbar-bar { min-height: 38px; }\n"
  ".toolbar-bar image { -gtk-icon-size: 16px; }\n"
  ".toolbar-bar button { padding: 6px; border-radius: 6px; }\n"
  ".tabbar { padding: 0 2px; }\n"
  ".tab-chip { border-radius: 4px; min-height: 24px; padding: 0 4px 0 8px;\n"
  "  background-color: transparent; }\n"
  ".tab-chip:hover { background-color: alpha(currentColor, 0.08); }\n"
  ".tab-chip.selected { background-color: alpha(currentColor, 0.14); }\n"
  ".tab-chip.selected:hover { background-color: alpha(currentColor, 0.20); }\n"
  ".tab-drop-arrow { color: currentColor; }\n"
  ".tab-drag-icon { background-color: rgba(0, 0, 0, 0.74); border-radius: 10px; color: white;\n"
  "  padding: 6px 10px; }\n"
  ".tab-drag-icon.tear { background-color: rgba(0, 0, 0, 0.82);\n"
  "  border: 1px solid rgba(255, 255, 255, 0.35); min-width: 240px; min-height: 150px; }\n"
  ".tab-drag-row { min-height: 24px; }\n"
  ".tab-drag-body { margin-top: 8px; }\n"
  ".close-button { min-width: 18px; min-height: 18px; padding: 0; border-radius: 9px; }\n"
  ".menu-page { min-width: 240px; padding: 4px 0; }\n"
  ".menu-popover-item { padding: 4px 8px; border-radius: 6px; }\n"
  ".menu-check-indicator { min-width: 16px; }\n"
  "dropdown popover listview row image { margin-left: 12px; }\n"
  ".menu-check-indicator.checked { color: @theme_selected_bg_color; }\n"
  ".icon-mirror-h { -gtk-icon-transform: scaleX(-1); }\n"
  ".markup-style-bar { padding: 4px; }\n"
  ".markup-color-swatch { min-width: 14px; min-height: 14px; }\n"
  ".markup-width-item.selected { background-color: alpha(currentColor, 0.14); }\n"
  ".annot-swatch { min-width: 18px; min-height: 18px; border-radius: 9px; padding: 0;\n"
  "  border: 2px solid alpha(currentColor, 0.25); }\n"
  ".annot-swatch.selected { border: 3px solid @theme_selected_bg_color; }\n"
  ".annot-swatch-popover { padding: 6px; }\n"
  ".gl3d-zoom-osd { border-radius: 999px; padding: 4px 12px; font-feature-settings: \"tnum\";\n"
  "  transition: opacity 250ms ease-in-out; }\n"
  ".search-flag-btn { min-width: 24px; padding: 2px 6px; }\n"
  ".mono-data { font-family: \"JetBrains Mono\", \"Cascadia Code\", \"DejaVu Sans Mono\", monospace; }\n"
  ".page-entry { min-width: 3em; }\n"
  ".toc-toggle-btn { min-width: 0; min-height: 0; padding: 0; }\n"
  ".toc-search-count { background-color: #ffeb33; color: black; font-weight: bold;\n"
  "  border-radius: 8px; padding: 0 6px; }\n"
  ".error { border-left: 2px solid @error_color; background-color: alpha(@error_color, 0.10);\n"
  "  padding: 4px 8px; }\n"
  ".error-text { color: @error_color; }\n"
  ".sig-trusted { color: @success_color; }\n"
  ".sig-untrusted, .sig-changed { color: @warning_color; }\n"
  ".sig-altered { color: @error_color; }\n"
  ".sig-unverifiable { color: alpha(currentColor, 0.60); }\n"
  ".wave-bg { color: alpha(currentColor, 0.16); font-size: 7px; }\n"
  ".wave-preview { color: alpha(currentColor, 0.55); font-size: 9px; }\n"
  ".about-name { font-size: 26px; font-weight: bold; }\n"
  ".comb-field { font-family: monospace; letter-spacing: 0.35em; }\n"
  ".field-editor, .freetext-editor, .freetext-editor textview, .field-editor text, .freetext-editor text {\n"
  "  background-color: transparent; color: black; }\n"
  ".note-popup { border-radius: 6px; background-color: #fff8c4; color: black; }\n"
  ".note-popup-header { padding: 2px 6px; }\n"
  ".note-popup-title { font-weight: bold; }\n"
  ".note-popup-buttons button { min-height: 20px; min-width: 20px; padding: 0; }\n"
  ".note-popup-body { padding: 4px 6px; }\n"
  ".note-popup-footer { padding: 2px 6px; }\n"
  ".note-popup-grip { min-width: 12px; min-height: 12px; }\n"
  // The page view and the organizer's grid show the keyboard's focus too.
  "drawingarea:focus-visible { outline: 2px solid alpha(currentColor, 0.5); outline-offset: -2px; }\n";

// Red, green and blue as shares of 1, in the same order as annot_palette_names. The index is also
// the number in each generated annot-swatch class.
const double annot_palette[ANNOT_PALETTE_SIZE][3] = {
  { 1.0, 0.92, 0.2 },   // yellow
  { 0.3, 0.85, 0.35 },  // green
  { 0.25, 0.6, 1.0 },   // light blue
  { 1.0, 0.45, 0.7 },   // pink
  { 1.0, 0.55, 0.1 },   // orange
  { 0.65, 0.35, 0.9 },  // violet
  { 0.9, 0.15, 0.15 },  // red
  { 0.1, 0.1, 0.1 },    // black
};

// Marked with N_ only, so the strings are collected for translation but must be translated where
// they are shown.
const char *const annot_palette_names[ANNOT_PALETTE_SIZE] = {
  N_("Yellow"), N_("Green"), N_("Light blue"), N_("Pink"), N_("Orange"), N_("Violet"), N_("Red"), N_("Black"),
};

char *app_stylesheet_css(void)
{
  GString *css = g_string_new(app_css);
  // Components are scaled to 0-255 and truncated, not rounded. Example: yellow { 1.0, 0.92, 0.2 }
  // gives 255, 234 (from 234.6) and 51, so class annot-swatch-0 gets rgb(255,234,51).
  for (int i = 0; i < ANNOT_PALETTE_SIZE; i++)
    g_string_append_printf(css, ".annot-swatch-%d { background-color: rgb(%d,%d,%d); }\n", i,
                           (int)(annot_palette[i][0] * 255), (int)(annot_palette[i][1] * 255),
                           (int)(annot_palette[i][2] * 255));
  // Hands back the character buffer, which the caller frees with g_free.
  return g_string_free(css, FALSE);
}

void app_stylesheet_install(GdkDisplay *display)
{
  // Only the first call installs anything, so a display passed in any later call gets no
  // stylesheet from here.
  static gboolean installed;
  if (installed)
    return;
  installed = TRUE;
  GtkCssProvider *provider = gtk_css_provider_new();
  char *css = app_stylesheet_css();
  gtk_css_provider_load_from_string(provider, css);
  g_free(css);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display keeps its own reference to the provider, so dropping this one leaves the styles in
  // place.
  g_object_unref(provider);
}

/* ---- dialog headers ---- */

void window_close_keys_install(GtkWindow *window)
{
  GtkEventController *keys = gtk_shortcut_controller_new();
  // Either Escape or Ctrl+W activates the window's window.close action.
  GtkShortcutTrigger *trigger = gtk_alternative_trigger_new(gtk_keyval_trigger_new(GDK_KEY_Escape, (GdkModifierType)0),
                                                            gtk_keyval_trigger_new(GDK_KEY_w, GDK_CONTROL_MASK));
  gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                       gtk_shortcut_new(trigger, gtk_named_action_new("window.close")));
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

void dialog_install_header(GtkWindow *window, gboolean with_maximize)
{
  // When client-side decorations are off, the window keeps the system's title bar and gets no
  // header bar. The close keys are installed either way.
  if (!csd_disabled()) {
    GtkWidget *header = gtk_header_bar_new();
    // The leading colon leaves the start side empty, so the buttons sit at the end only.
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header),
                                         with_maximize ? ":maximize,close" : ":close");
    gtk_window_set_titlebar(window, header);
  }
  window_close_keys_install(window);
}

GtkWidget *dialog_window_new(GtkWidget *parent, const char *title)
{
  GtkWidget *window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), title);
  // A NULL parent gives a dialog that is modal but belongs to no window.
  if (parent)
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(parent));
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  dialog_install_header(GTK_WINDOW(window), FALSE);
  return window;
}

GtkWidget *dialog_content_box(int spacing)
{
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
  gtk_widget_set_margin_top(box, 16);
  gtk_widget_set_margin_bottom(box, 16);
  gtk_widget_set_margin_start(box, 16);
  gtk_widget_set_margin_end(box, 16);
  return box;
}

GtkWidget *dialog_action_row(GtkWidget *box, const char *action, GtkWidget **cancel)
{
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(row, GTK_ALIGN_END);
  *cancel = gtk_button_new_with_label(_("Cancel"));
  GtkWidget *go = gtk_button_new_with_label(action);
  gtk_widget_add_css_class(go, "suggested-action");
  gtk_box_append(GTK_BOX(row), *cancel);
  gtk_box_append(GTK_BOX(row), go);
  gtk_box_append(GTK_BOX(box), row);
  return go;
}

GtkWidget *dialog_form_row(GtkWidget *box, const char *label, GtkWidget *control)
{
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget *text = gtk_label_new(label);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  // A fixed 120-pixel label width lines up the controls of every row built this way.
  gtk_widget_set_size_request(text, 120, -1);
  gtk_box_append(GTK_BOX(row), text);
  gtk_box_append(GTK_BOX(row), control);
  gtk_box_append(GTK_BOX(box), row);
  // Screen readers name the control by the label beside it.
  gtk_accessible_update_relation(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_RELATION_LABELLED_BY, text, NULL, -1);
  return row;
}

// Returns the widget the caller should use as the window's content. That is content itself when
// the header became the title bar, or a new box holding both otherwise.
GtkWidget *window_with_header(GtkWindow *window, GtkWidget *header_bar, GtkWidget *content)
{
  if (!csd_disabled()) {
    gtk_window_set_titlebar(window, header_bar);
    return content;
  }
  // Without client-side decorations the system frame already has the window buttons, so the header
  // bar drops its own and sits inside the window above the content.
  gtk_header_bar_set_show_title_buttons(GTK_HEADER_BAR(header_bar), FALSE);
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), header_bar);
  gtk_box_append(GTK_BOX(box), content);
  return box;
}
