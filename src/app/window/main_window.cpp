/*
 * Builds the application's single main window and keeps its title up to date. main_window_build
 * creates the window, then builds the pieces in a fixed order: header, status bar, info bar,
 * notebook, search bar, outline panel and document area. It stacks them into a vertical box, with
 * a paned split between the outline and the pages, and only then connects actions, search, keys
 * and presents the window. The pieces reach each other only through the App's fields, so a builder
 * must run after the builders whose fields it reads. On client-side decorations the header becomes
 * the window's title bar; otherwise it is the first row of the content box.
 */
#include "app/window/main_window.h"

#include <glib/gi18n.h>

#include "annot/annot_bar.h"
#include "app/dialogs/outline_panel.h"
#include "app/dialogs/search_bar.h"
#include "app/start/platform.h"
#include "app/start/renderer_choice.h"
#include "app/tabs/close_prompts.h"
#include "app/tabs/tab_document.h"
#include "app/tabs/tab_strip.h"
#include "app/window/icons.h"
#include "app/window/key_handler.h"
#include "app/window/menus.h"
#include "app/window/priority_bar.h"
#include "app/window/theme.h"
#include "app/window/tool_modes.h"
#include "app/window/wave_background.h"
#include "app/window/window_actions.h"
#include "app/window/window_geometry.h"
#include "app/window/x11_image_pool.h"
#include "organizer/organizer_bar.h"
#include "protect/protect_bar.h"
#include "protect/undercover.h"

// The tab strip's natural width is never reported below this, so the priority bar hides other
// header items before squeezing the tabs.
#define TAB_STRIP_MIN_WIDTH 120
// Lower bound of the computed default width, itself capped by the monitor's width.
#define MIN_DEFAULT_WIDTH 640
// Initial width in pixels of the outline side of the paned split.
#define OUTLINE_WIDTH 240

/* ---- title and size ---- */

void window_title_update(App *app)
{
  // The current tab may be NULL; the shown code relies on tab_document_of accepting that and on
  // doc being NULL then.
  DocTab *tab = app_current_tab(app);
  char *title;
  const TabDocument *doc = tab_document_of(tab);
  // Only a non-empty path puts a file name in the title: "/tmp/report.pdf" gives "report.pdf -
  // Larkspindle [<build version>]", while no tab, no document or an empty path gives "Larkspindle
  // [<build version>]".
  if (doc && doc->path && *doc->path) {
    char *base = g_path_get_basename(doc->path);
    title = g_strdup_printf("%s - Larkspindle [%s]", base ? base : "Larkspindle",
                            build_version_string());
    g_free(base);
  } else {
    title = g_strdup_printf("Larkspindle [%s]", build_version_string());
  }
  gtk_window_set_title(GTK_WINDOW(app->window.main_window), title);
  g_free(title);
}

// main_window is NULL before main_window_build and again after the window is destroyed, because of
// the weak pointer set on it, so this is the form to call from code that may run at those times.
void window_title_update_if_built(App *app)
{
  if (app->window.main_window)
    window_title_update(app);
}

// The first monitor in the display's list stands in for the primary one. g_list_model_get_item
// returns a new reference, hence the unref. On an empty list it returns FALSE and leaves geometry
// untouched.
gboolean primary_monitor_geometry(GtkWidget *widget, GdkRectangle *geometry)
{
  GListModel *monitors = gdk_display_get_monitors(gtk_widget_get_display(widget));
  GdkMonitor *monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
  if (!monitor)
    return FALSE;
  gdk_monitor_get_geometry(monitor, geometry);
  g_object_unref(monitor);
  return TRUE;
}

void main_window_default_size(GtkWidget *widget, int *width, int *height)
{
  GdkRectangle monitor;
  // Worked numbers for the width rule below: a 2560 px monitor gives MAX(1280, 640) = 1280; a 1000
  // px one gives MAX(500, 640) = 640; a 600 px one gives MAX(300, 600) = 600, never wider than the
  // screen. Height is 85%, so 1080 gives 918. With no monitor the size is 900 by 1000.
  if (primary_monitor_geometry(widget, &monitor)) {
    // Half of a small screen (a HiDPI one counts half its pixels) leaves no
    // room for a tab's name and the page number: the header and status bar
    // need about this much.
    *width = MAX((int)(monitor.width * 0.5), MIN(monitor.width, MIN_DEFAULT_WIDTH));
    *height = (int)(monitor.height * 0.85);
  } else {
    *width = 900;
    *height = 1000;
  }
}

/* ---- pieces ---- */

static void add_css_classes(GtkWidget *widget, const char *first, const char *second)
{
  // second may be NULL, for callers that need one class only.
  gtk_widget_add_css_class(widget, first);
  if (second)
    gtk_widget_add_css_class(widget, second);
}

static GtkWidget *mono_label(const char *text)
{
  GtkWidget *label = gtk_label_new(text);
  gtk_widget_add_css_class(label, "mono-data");
  return label;
}

static void on_info_bar_close(GtkButton *button, gpointer data)
{
  (void)button;
  info_bar_hide((App *)data);
}

// The bar is built hidden. The button carries an explicit accessible label because it shows only
// an icon, and its click hides the bar through info_bar_hide.
static void build_info_bar(App *app)
{
  app->info.info_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_start(app->info.info_bar, 8);
  gtk_widget_set_margin_end(app->info.info_bar, 8);
  gtk_widget_set_margin_top(app->info.info_bar, 8);
  gtk_widget_add_css_class(app->info.info_bar, "error");
  gtk_box_append(GTK_BOX(app->info.info_bar), gtk_image_new_from_icon_name("dialog-warning-symbolic"));
  app->info.info_bar_label = gtk_label_new(NULL);
  gtk_label_set_wrap(GTK_LABEL(app->info.info_bar_label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(app->info.info_bar_label), 0.0f);
  gtk_widget_set_hexpand(app->info.info_bar_label, TRUE);
  gtk_box_append(GTK_BOX(app->info.info_bar), app->info.info_bar_label);
  GtkWidget *close = icon_button_new("ui-close", _("Dismiss"));
  gtk_accessible_update_property(GTK_ACCESSIBLE(close), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Dismiss"), -1);
  gtk_widget_set_valign(close, GTK_ALIGN_CENTER);
  g_signal_connect(close, "clicked", G_CALLBACK(on_info_bar_close), app);
  gtk_box_append(GTK_BOX(app->info.info_bar), close);
  gtk_widget_set_visible(app->info.info_bar, FALSE);
}

// Their actions belong to page navigation and zoom; until a document is
// loaded they stay insensitive.
static void build_status_bar(App *app)
{
  app->status.status_bar = gtk_action_bar_new();
  gtk_widget_add_css_class(app->status.status_bar, "status-bar");
  PriorityBar *bar = LARK_PRIORITY_BAR(priority_bar_new(6));
  gtk_action_bar_pack_start(GTK_ACTION_BAR(app->status.status_bar), GTK_WIDGET(bar));

  app->outline.outline_toggle = icon_toggle_button_new("toc-toggle", _("Show/hide the document outline"));

  app->status.prev_page_button = icon_button_new("nav-prev-page", _("Previous page (Page Up)"));
  app->status.next_page_button = icon_button_new("nav-next-page", _("Next page (Page Down)"));
  // A field to screen readers, not the toolkit's unnamed panel.
  app->status.page_entry = GTK_WIDGET(
      g_object_new(GTK_TYPE_EDITABLE_LABEL, "text", "-", "accessible-role", GTK_ACCESSIBLE_ROLE_TEXT_BOX, NULL));
  // Right-aligned so the number sits against the "/ N" label that follows it.
  gtk_editable_set_alignment(GTK_EDITABLE(app->status.page_entry), 1.0f);
  add_css_classes(app->status.page_entry, "mono-data", "page-entry");
  gtk_widget_set_tooltip_text(app->status.page_entry, _("Click to go to a specific page"));
  app->status.page_count_label = mono_label("/ -");
  // The described-by relation lets a screen reader announce the page count label along with the
  // page number field.
  gtk_accessible_update_property(GTK_ACCESSIBLE(app->status.page_entry), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Page number"), -1);
  gtk_accessible_update_relation(GTK_ACCESSIBLE(app->status.page_entry), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                 app->status.page_count_label, NULL, -1);
  GtkWidget *page = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_append(GTK_BOX(page), app->status.page_entry);
  gtk_box_append(GTK_BOX(page), app->status.page_count_label);

  app->status.zoom_in_button = icon_button_new("zoom-in", _("Zoom in (Ctrl+scroll)"));
  app->status.zoom_label = mono_label("--%");
  // A fixed width of five characters keeps the neighbouring zoom buttons from moving as the
  // percentage text changes length; "--%" shows until a document sets it.
  gtk_label_set_width_chars(GTK_LABEL(app->status.zoom_label), 5);
  app->status.zoom_out_button = icon_button_new("zoom-out", _("Zoom out (Ctrl+scroll)"));
  GtkWidget *zoom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_box_append(GTK_BOX(zoom), app->status.zoom_in_button);
  gtk_box_append(GTK_BOX(zoom), app->status.zoom_label);
  gtk_box_append(GTK_BOX(zoom), app->status.zoom_out_button);

  // NULL-terminated lists, as icon_toggle_new_fallback expects; when the theme has none of the
  // names, the label text is shown instead.
  static const char *const fit_page_icons[] = { "fit-page", NULL };
  static const char *const fit_width_icons[] = { "fit-width", NULL };
  // Toggles: the fit mode in effect shows pressed.
  app->status.fit_page_button = icon_toggle_new_fallback(fit_page_icons, _("Fit Page"), _("Fit Page"));
  app->status.fit_width_button = icon_toggle_new_fallback(fit_width_icons, _("Fit Width"), _("Fit Width"));
  GtkWidget *fit = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_box_append(GTK_BOX(fit), app->status.fit_page_button);
  gtk_box_append(GTK_BOX(fit), app->status.fit_width_button);

  // Hidden and empty at first. It sits alone in the centre slot and is left out of the insensitive
  // list below, since it is hidden rather than greyed.
  app->loading.loading_label = mono_label(NULL);
  gtk_widget_set_visible(app->loading.loading_label, FALSE);

  priority_bar_add(bar, app->outline.outline_toggle, PRIORITY_BAR_START, 3);
  // In a narrow window the page number stays when the buttons around it go.
  priority_bar_add(bar, app->status.prev_page_button, PRIORITY_BAR_START, 1);
  priority_bar_add(bar, page, PRIORITY_BAR_START, 4);
  priority_bar_set_spacing_before(bar, page, 2);
  priority_bar_add(bar, app->status.next_page_button, PRIORITY_BAR_START, 1);
  priority_bar_set_spacing_before(bar, app->status.next_page_button, 2);
  priority_bar_add(bar, zoom, PRIORITY_BAR_END, 2);
  priority_bar_add(bar, gtk_separator_new(GTK_ORIENTATION_VERTICAL), PRIORITY_BAR_END, 2);
  priority_bar_add(bar, fit, PRIORITY_BAR_END, 3);
  priority_bar_add(bar, app->loading.loading_label, PRIORITY_BAR_CENTER, 0);

  // Every control that acts on a document is greyed until one is loaded; the loading label is
  // handled by hiding it instead.
  GtkWidget *insensitive[] = {
    app->outline.outline_toggle,  app->status.prev_page_button, app->status.next_page_button, app->status.page_entry,
    app->status.page_count_label, app->status.zoom_in_button,  app->status.zoom_label,       app->status.zoom_out_button,
    app->status.fit_page_button, app->status.fit_width_button,
  };
  for (GtkWidget *widget : insensitive)
    gtk_widget_set_sensitive(widget, FALSE);
}

// csd picks the form: a GtkHeaderBar set as the window's title bar with our own window controls,
// or a plain box that main_window_build puts at the top of the content box.
static void build_header(App *app, gboolean csd)
{
  PriorityBar *bar = LARK_PRIORITY_BAR(priority_bar_new(6));

  GtkWidget *file_menu = file_menu_new(app);
  GtkWidget *main_menu = main_menu_new(app);
  // Kept in the App so other code can reach the main menu button after the build.
  app->window.main_menu_button = main_menu;

  GtkWidget *strip = tab_strip_new(app);

  GtkWidget *save = gtk_button_new_with_label(_("Save"));
  gtk_widget_add_css_class(save, "suggested-action");
  gtk_widget_set_tooltip_text(save, _("Save changes (Ctrl+S)"));
  // The Save button starts hidden.
  gtk_widget_set_visible(save, FALSE);
  app->window.save_button = save;
  // The weak pointer sets app->window.save_button to NULL when the button is destroyed, so holders
  // of the App can test it instead of touching a freed widget.
  g_object_add_weak_pointer(G_OBJECT(save), (gpointer *)&app->window.save_button);

  GtkWidget *tools = tool_buttons_new(app);

  priority_bar_add(bar, file_menu, PRIORITY_BAR_START, 3);
  priority_bar_add(bar, strip, PRIORITY_BAR_START, 1);
  priority_bar_set_natural_floor(bar, strip, TAB_STRIP_MIN_WIDTH);
  priority_bar_add(bar, save, PRIORITY_BAR_END, 4);
  priority_bar_add(bar, tools, PRIORITY_BAR_END, 2);
  priority_bar_add(bar, main_menu, PRIORITY_BAR_END, 4);

  // The header bar's own title buttons are turned off so they do not duplicate the
  // GtkWindowControls added to the priority bar. Those controls are marked never hidden and added
  // with no spacing before them.
  if (csd) {
    GtkWidget *controls = gtk_window_controls_new(GTK_PACK_END);
    gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls),
                                              ":minimize,maximize,close");
    priority_bar_add(bar, controls, PRIORITY_BAR_END, PRIORITY_BAR_NEVER_HIDDEN);
    priority_bar_set_spacing_before(bar, controls, 0);
    GtkWidget *header = gtk_header_bar_new();
    gtk_header_bar_set_show_title_buttons(GTK_HEADER_BAR(header), FALSE);
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), GTK_WIDGET(bar));
    gtk_window_set_titlebar(GTK_WINDOW(app->window.main_window), header);
    app->window.header = header;
  } else {
    // Without a header bar these classes give the header's items their look.
    add_css_classes(file_menu, "header-action", "header-file");
    add_css_classes(tools, "header-action", "header-toolbar");
    add_css_classes(main_menu, "header-action", "header-hamburger");
    gtk_widget_add_css_class(save, "header-save");
    app->window.header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(app->window.header, "app-header");
    gtk_box_append(GTK_BOX(app->window.header), GTK_WIDGET(bar));
  }
}

// Only the whole-word flag passes markup; the others, including the translated "Notes" and
// "Forms", go in as plain text, so a translation containing "<" or "&" is shown as written rather
// than parsed.
static GtkWidget *flag_toggle(const char *text, gboolean markup, const char *tooltip)
{
  GtkWidget *label = gtk_label_new(NULL);
  if (markup)
    gtk_label_set_markup(GTK_LABEL(label), text);
  else
    gtk_label_set_text(GTK_LABEL(label), text);
  GtkWidget *toggle = gtk_toggle_button_new();
  gtk_button_set_child(GTK_BUTTON(toggle), label);
  add_css_classes(toggle, "flat", "search-flag-btn");
  gtk_widget_set_valign(toggle, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text(toggle, tooltip);
  // Read by what it does, not by its glyphs ("Aa", ".*").
  gtk_accessible_update_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL, tooltip, -1);
  return toggle;
}

// Its signals are connected by the search bar's own code.
static void build_search_bar(App *app)
{
  // The bar is built hidden and packed nowhere here; build_document_area later puts it into the
  // tool bar box, so this must run first.
  app->search.search_bar = gtk_action_bar_new();
  gtk_widget_add_css_class(app->search.search_bar, "toolbar-bar");
  GtkActionBar *bar = GTK_ACTION_BAR(app->search.search_bar);

  app->search.search_entry = gtk_search_entry_new();
  // At least 200 px wide; -1 leaves the height to the toolkit.
  gtk_widget_set_size_request(app->search.search_entry, 200, -1);
  gtk_search_entry_set_placeholder_text(GTK_SEARCH_ENTRY(app->search.search_entry), _("Search..."));
  // A placeholder is no name: it goes once the user types.
  gtk_accessible_update_property(GTK_ACCESSIBLE(app->search.search_entry), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Search the document"), -1);
  app->search.search_case_toggle = flag_toggle("Aa", FALSE, _("Case sensitive"));
  app->search.search_word_toggle = flag_toggle("<u>ab</u>", TRUE, _("Whole word"));
  app->search.search_regex_toggle = flag_toggle(".*", FALSE, _("Regular expression"));
  app->search.search_notes_toggle =
      flag_toggle(_("Notes"), FALSE, _("Also search the text of notes and text boxes"));
  app->search.search_forms_toggle =
      flag_toggle(_("Forms"), FALSE, _("Also search the values of form fields"));
  app->search.search_prev_button = icon_button_new("search-prev", _("Previous result (Ctrl+Shift+G)"));
  app->search.search_next_button = icon_button_new("search-next", _("Next result (Ctrl+G)"));
  app->search.search_status_label = gtk_label_new(NULL);
  add_css_classes(app->search.search_status_label, "dim-label", "mono-data");
  gtk_label_set_xalign(GTK_LABEL(app->search.search_status_label), 0.0f);
  gtk_widget_set_margin_start(app->search.search_status_label, 4);
  // Esc closing the bar is handled by the key code, which leaves the active mode when the focus is
  // inside the tool bar box.
  app->search.search_close_button = close_button_new(_("Close search (Esc)"));

  gtk_action_bar_pack_start(bar, app->search.search_entry);
  gtk_action_bar_pack_start(bar, app->search.search_case_toggle);
  gtk_action_bar_pack_start(bar, app->search.search_word_toggle);
  gtk_action_bar_pack_start(bar, app->search.search_regex_toggle);
  gtk_action_bar_pack_start(bar, gtk_separator_new(GTK_ORIENTATION_VERTICAL));
  gtk_action_bar_pack_start(bar, app->search.search_notes_toggle);
  gtk_action_bar_pack_start(bar, app->search.search_forms_toggle);
  gtk_action_bar_pack_start(bar, gtk_separator_new(GTK_ORIENTATION_VERTICAL));
  gtk_action_bar_pack_start(bar, app->search.search_prev_button);
  gtk_action_bar_pack_start(bar, app->search.search_next_button);
  gtk_action_bar_pack_start(bar, app->search.search_status_label);
  gtk_action_bar_pack_end(bar, app->search.search_close_button);
  gtk_widget_set_visible(app->search.search_bar, FALSE);
}

// Round on-screen-display buttons over the empty background; no click handler is connected here.
static GtkWidget *background_button(const char *icon, const char *tooltip)
{
  GtkWidget *button = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(button), symbolic_image_new(icon));
  add_css_classes(button, "osd", "circular");
  gtk_widget_set_tooltip_text(button, tooltip);
  return button;
}

// Needs app->window.notebook and app->search.search_bar to exist already: both are placed into the
// overlay built here.
static void build_document_area(App *app)
{
  app->empty_bg.background_area = gtk_drawing_area_new();
  add_css_classes(app->empty_bg.background_area, "mono-data", "wave-bg");
  gtk_widget_set_hexpand(app->empty_bg.background_area, TRUE);
  gtk_widget_set_vexpand(app->empty_bg.background_area, TRUE);

  app->empty_bg.background_buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_append(GTK_BOX(app->empty_bg.background_buttons),
                 background_button("nav-prev-page", _("Previous background")));
  gtk_box_append(GTK_BOX(app->empty_bg.background_buttons),
                 background_button("nav-next-page", _("Next background")));
  gtk_widget_set_halign(app->empty_bg.background_buttons, GTK_ALIGN_END);
  gtk_widget_set_valign(app->empty_bg.background_buttons, GTK_ALIGN_END);
  gtk_widget_set_margin_end(app->empty_bg.background_buttons, 12);
  gtk_widget_set_margin_bottom(app->empty_bg.background_buttons, 12);

  // Search, annotation, protection and organizer bars stacked in one box, each in a strip
  // scroller. The key handler's Escape test checks whether the focus lies inside this box.
  app->status.tool_bar_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(app->status.tool_bar_box), strip_scroller_new(app->search.search_bar));
  gtk_box_append(GTK_BOX(app->status.tool_bar_box), strip_scroller_new(annot_bar_new(app)));
  gtk_box_append(GTK_BOX(app->status.tool_bar_box), strip_scroller_new(protect_bar_new(app)));
  gtk_box_append(GTK_BOX(app->status.tool_bar_box), strip_scroller_new(organizer_bar_new(app)));
  gtk_widget_set_visible(app->status.tool_bar_box, FALSE);

  // The drawing area is the base child. The notebook, the background buttons and the tool bar box
  // are overlays drawn above it in that order, so the tool bars cover the pages and the buttons
  // cover the notebook.
  app->status.document_overlay = gtk_overlay_new();
  GtkOverlay *overlay = GTK_OVERLAY(app->status.document_overlay);
  gtk_overlay_set_child(overlay, app->empty_bg.background_area);
  gtk_overlay_add_overlay(overlay, app->window.notebook);
  gtk_overlay_add_overlay(overlay, app->empty_bg.background_buttons);
  gtk_overlay_add_overlay(overlay, app->status.tool_bar_box);
  // Clips the overlays to the overlay's own area.
  gtk_widget_set_overflow(app->status.document_overlay, GTK_OVERFLOW_HIDDEN);
}

// The App outlives its window; what it reaches through these must not dangle.
static void on_window_destroy(GtkWidget *window, gpointer data)
{
  (void)window;
  App *app = (App *)data;
  // Only these two fields are cleared here; main_window and save_button are cleared by their weak
  // pointers.
  app->window.notebook = NULL;
  app->info.info_bar = NULL;
}

// GTK keeps the window open when a close-request handler returns TRUE, so the result of
// prompt_unsaved_all decides whether the window closes.
static gboolean on_close_request(GtkWindow *window, gpointer data)
{
  (void)window;
  return prompt_unsaved_all((App *)data, 0);
}

/* ---- the window ---- */

static void on_window_realized(GtkWidget *window, gpointer data)
{
  (void)data;
  // Connected with g_signal_connect_after, so this runs after the window's own realize handler has
  // done its work.
  x11_image_pool_keep(window);
}

void main_window_build(App *app, GtkApplication *application)
{
  // Called before the first widget is created.
  renderer_choose();
  gboolean csd = !csd_disabled();
  GtkWidget *window = gtk_application_window_new(application);
  app->window.main_window = window;
  // The weak pointer resets main_window to NULL on destruction, which window_title_update_if_built
  // relies on.
  g_object_add_weak_pointer(G_OBJECT(window), (gpointer *)&app->window.main_window);
  // Lets code that has only the window look up the App under the key "app".
  g_object_set_data(G_OBJECT(window), "app", app);
  g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), app);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), app);
  g_signal_connect_after(window, "realize", G_CALLBACK(on_window_realized), NULL);
  // The title is set as soon as main_window is assigned, because window_title_update reads it.
  window_title_update(app);

  GdkDisplay *display = gtk_widget_get_display(window);
  app_stylesheet_install(display);
  theme_hooks_install(display);
  theme_apply(app->settings.theme);
  icons_register(display);
  int width, height;
  main_window_default_size(window, &width, &height);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  // A restored geometry may replace the computed default, so the size is read back and the
  // effective width stored in window_width.
  window_geometry_restore(GTK_WINDOW(window));
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  app->window_width = width;

  build_header(app, csd);
  build_status_bar(app);
  build_info_bar(app);

  // Its own tabs are hidden; the tab strip made in build_header is what shows in the header.
  app->window.notebook = gtk_notebook_new();
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(app->window.notebook), FALSE);
  gtk_notebook_set_show_border(GTK_NOTEBOOK(app->window.notebook), FALSE);
  gtk_widget_set_vexpand(app->window.notebook, TRUE);

  build_search_bar(app);

  outline_panel_new(app);

  build_document_area(app);
  wave_background_attach(app);

  // A group, so that it has a name: the toolkit's own role for it forbids one.
  GtkWidget *paned = GTK_WIDGET(g_object_new(GTK_TYPE_PANED, "orientation", GTK_ORIENTATION_HORIZONTAL,
                                             "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, NULL));
  gtk_accessible_update_property(GTK_ACCESSIBLE(paned), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Outline and pages"), -1);
  gtk_paned_set_start_child(GTK_PANED(paned), app->outline.outline_panel);
  // The outline keeps its width and does not shrink below its own size when the window is resized;
  // the pages side takes the change.
  gtk_paned_set_resize_start_child(GTK_PANED(paned), FALSE);
  gtk_paned_set_shrink_start_child(GTK_PANED(paned), FALSE);
  gtk_paned_set_end_child(GTK_PANED(paned), app->status.document_overlay);
  gtk_paned_set_resize_end_child(GTK_PANED(paned), TRUE);
  gtk_paned_set_position(GTK_PANED(paned), OUTLINE_WIDTH);
  gtk_widget_set_vexpand(paned, TRUE);

  app->status.content_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // With client-side decorations the header is already the title bar and must not be added again.
  if (!csd)
    gtk_box_append(GTK_BOX(app->status.content_box), app->window.header);
  gtk_box_append(GTK_BOX(app->status.content_box), app->info.info_bar);
  gtk_box_append(GTK_BOX(app->status.content_box), paned);
  gtk_box_append(GTK_BOX(app->status.content_box), app->status.status_bar);
  gtk_window_set_child(GTK_WINDOW(window), app->status.content_box);

  // Everything connected from here on reads widgets stored in the App above, so these calls come
  // after every builder. The window is presented last, with every widget and handler in place.
  bar_animation_setup(app);
  window_actions_connect(app);
  search_bar_connect(app);
  key_handler_attach(app);
  undercover_keys_attach(app);
  gtk_window_present(GTK_WINDOW(window));
}
