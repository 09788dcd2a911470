// The context popover of the free-text editor: clipboard commands, the style
// toggles, and pages for the font size and the text colour.
#include <glib/gi18n.h>
#include <stdio.h>

#include <initializer_list>

#include "annot/rich_editor.h"
#include "app/window/icons.h"
#include "app/window/theme.h"

// Width and height each swatch requests; draw_swatch fits its circle to whatever size it is
// actually given.
#define SWATCH_PIXELS 14

// Sizes on the size page. The one equal to RICH_DEFAULT_SIZE is labelled as the box default, and
// the one equal to the "fmt.size" state gets the check mark.
static const int font_sizes[] = { 6, 8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 36, 48, 72 };

// Fills a circle with the 0xRRGGBB colour carried in the data pointer, then outlines it in the
// widget's text colour at 45% opacity so pale colours still show an edge.
static void draw_swatch(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data)
{
  uint32_t rgb = GPOINTER_TO_UINT(data);
  // One pixel is left for the 1-pixel stroke, so a 14x14 area gives radius 6. An area 2 pixels or
  // smaller draws nothing.
  double radius = MIN(width, height) / 2.0 - 1;
  if (radius <= 0)
    return;
  cairo_arc(cr, width / 2.0, height / 2.0, radius, 0, 2 * G_PI);
  // For 0x3366CC this gives red 0x33/255 = 0.2, green 0x66/255 = 0.4 and blue 0xCC/255 = 0.8.
  cairo_set_source_rgb(cr, (rgb >> 16 & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0, (rgb & 0xff) / 255.0);
  // The path is preserved so the stroke below outlines the same circle.
  cairo_fill_preserve(cr);
  GdkRGBA text;
  gtk_widget_get_color(GTK_WIDGET(area), &text);
  cairo_set_source_rgba(cr, text.red, text.green, text.blue, 0.45);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

static GtkWidget *swatch_new(uint32_t rgb)
{
  GtkWidget *area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, SWATCH_PIXELS, SWATCH_PIXELS);
  gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
  // The colour travels in the pointer value itself, so nothing needs freeing and the destroy
  // notify is NULL.
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw_swatch, GUINT_TO_POINTER(rgb), NULL);
  return area;
}

// What a row of the menu does: shows another page, or activates an action.
typedef struct MenuRowTarget {
  GtkTextView *view;
  // Stored as given, without copying; callers pass string literals naming stack pages.
  const char *page;
  char *action;
  // Held as a sunk reference, so the floating variants from int_param live as long as the handler.
  GVariant *param;   // or NULL
} MenuRowTarget;

// Declared ahead because row_target_connect connects it, while its definition needs show_page.
static void on_row_clicked(GtkButton *row, gpointer target);

// Destroy notify of the clicked handler. It releases the variant reference and the duplicated
// action name when the handler goes away with its row.
static void row_target_free(gpointer data, GClosure *closure)
{
  (void)closure;
  MenuRowTarget *target = (MenuRowTarget *)data;
  if (target->param)
    g_variant_unref(target->param);
  g_free(target->action);
  g_free(target);
}

// Attaches a heap target to the row's clicked signal, owned by that handler. The two wrappers
// below each set only one of page and action.
static void row_target_connect(GtkWidget *row, GtkTextView *view, const char *page, const char *action,
                               GVariant *param)
{
  MenuRowTarget *target = g_new(MenuRowTarget, 1);
  *target = MenuRowTarget{view, page, g_strdup(action), param ? g_variant_ref_sink(param) : NULL};
  g_signal_connect_data(row, "clicked", G_CALLBACK(on_row_clicked), target, row_target_free, (GConnectFlags)0);
}

static void row_connect(GtkWidget *row, GtkTextView *view, const char *action, GVariant *param)
{
  row_target_connect(row, view, NULL, action, param);
}

// Returns the row so the call can nest inside gtk_box_append.
static GtkWidget *page_row(GtkWidget *row, GtkTextView *view, const char *page)
{
  row_target_connect(row, view, page, NULL, NULL);
  return row;
}

// A row of the size and colour pages: check mark, optional swatch, label.
static GtkWidget *check_row_new(const char *label, gint64 swatch, gboolean checked)
{
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  static const char *const check_icons[] = { "object-select-symbolic", "emblem-ok-symbolic", NULL };
  GtkWidget *check = gtk_image_new_from_icon_name(icon_theme_pick(check_icons, "object-select-symbolic"));
  gtk_image_set_pixel_size(GTK_IMAGE(check), 16);
  // Unchecked rows hide the mark through opacity, so it keeps its space and every row's label
  // lines up.
  gtk_widget_set_opacity(check, checked ? 1.0 : 0.0);
  gtk_box_append(GTK_BOX(box), check);
  if (swatch >= 0)
    gtk_box_append(GTK_BOX(box), swatch_new((uint32_t)swatch));
  GtkWidget *text = gtk_label_new(label);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_box_append(GTK_BOX(box), text);
  GtkWidget *button = gtk_button_new();
  gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
  gtk_widget_set_halign(button, GTK_ALIGN_FILL);
  gtk_widget_add_css_class(button, "menu-popover-item");
  gtk_button_set_child(GTK_BUTTON(button), box);
  return button;
}

static GtkWidget *menu_page_new(void)
{
  GtkWidget *page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(page, "menu-page");
  return page;
}

// A sub-page with its Back header, its first child; Escape there returns to
// `back` as the header does.
static GtkWidget *sub_page_new(GtkTextView *view, const char *title, const char *back)
{
  GtkWidget *page = menu_page_new();
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  // The forward arrow, mirrored, stands for going back.
  GtkWidget *icon = symbolic_image_new_sized("nav-next-page", 16);
  gtk_widget_add_css_class(icon, "icon-mirror-h");
  gtk_box_append(GTK_BOX(box), icon);
  GtkWidget *label = gtk_label_new(title);
  gtk_widget_add_css_class(label, "heading");
  gtk_box_append(GTK_BOX(box), label);
  GtkWidget *header = gtk_button_new();
  gtk_button_set_has_frame(GTK_BUTTON(header), FALSE);
  gtk_widget_set_halign(header, GTK_ALIGN_START);
  gtk_widget_add_css_class(header, "menu-popover-item");
  gtk_widget_set_tooltip_text(header, _("Back"));
  gtk_button_set_child(GTK_BUTTON(header), box);
  // The header is the page's first child: show_page focuses it and on_stack_key clicks it on
  // Escape.
  gtk_box_append(GTK_BOX(page), page_row(header, view, back));
  gtk_box_append(GTK_BOX(page), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  return page;
}

static GVariant *int_param(int value)
{
  return g_variant_new_int32(value);
}

// Reads an int32 state from the editor's "fmt" group; a missing state gives 0. rt_editor_install
// must have run, since the editor is dereferenced.
static int action_state_int(GtkTextView *view, const char *name)
{
  GVariant *state = g_action_group_get_action_state(G_ACTION_GROUP(rt_editor_of(view)->actions), name);
  int value = state ? g_variant_get_int32(state) : 0;
  if (state)
    g_variant_unref(state);
  return value;
}

// Builds four clipboard rows, the four style toggles, and two rows opening the size and colour
// pages. `selection` is whether the buffer has a non-empty selection.
static GtkWidget *main_page(GtkTextView *view, gboolean selection)
{
  GtkWidget *page = menu_page_new();
  static const struct {
    const char *icon, *label, *shortcut, *action;
    gboolean needs_selection;
  } clipboard[] = {
    { "menu-cut", N_("Cut"), "Ctrl+X", "clipboard.cut", TRUE },
    { "menu-copy", N_("Copy"), "Ctrl+C", "clipboard.copy", TRUE },
    { "menu-paste", N_("Paste"), "Ctrl+V", "clipboard.paste", FALSE },
    { "menu-select-all", N_("Select all"), "Ctrl+A", "selection.select-all", FALSE },
  };
  for (const auto &c : clipboard) {
    GtkWidget *row = popover_item_new(c.icon, _(c.label), c.shortcut);
    // Cut and Copy need a selection; Paste and Select all are always active.
    gtk_widget_set_sensitive(row, selection || !c.needs_selection);
    // These names are activated on the view itself, so they reach GtkTextView's built-in clipboard
    // and selection actions.
    row_connect(row, view, c.action, NULL);
    gtk_box_append(GTK_BOX(page), row);
  }
  gtk_box_append(GTK_BOX(page), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  for (const RtStyleRow &s : rt_style_rows) {
    GtkWidget *row = popover_item_new(s.icon, _(s.label), _(s.shown));
    gtk_widget_set_sensitive(row, selection);
    // row_connect copies the name, so freeing it when the loop iteration ends is fine.
    g_autofree char *name = g_strdup_printf("fmt.%s", s.action);
    row_connect(row, view, name, NULL);
    gtk_box_append(GTK_BOX(page), row);
  }
  gtk_box_append(GTK_BOX(page), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  // Page names must match the stack child names given in rt_editor_popup, or show_page does
  // nothing.
  gtk_box_append(GTK_BOX(page), page_row(popover_submenu_item_new("menu-font-size", _("Font size")), view, "size"));
  gtk_box_append(GTK_BOX(page), page_row(popover_submenu_item_new("annot-color", _("Text color")), view, "color"));
  return page;
}

static GtkWidget *size_page(GtkTextView *view)
{
  GtkWidget *page = sub_page_new(view, _("Font size"), "main");
  int current = action_state_int(view, "size");
  for (int size : font_sizes) {
    char *label = size == RICH_DEFAULT_SIZE ? g_strdup_printf(_("%d pt (box default)"), size)
                                            : g_strdup_printf(_("%d pt"), size);
    GtkWidget *row = check_row_new(label, -1, size == current);
    g_free(label);
    row_connect(row, view, "fmt.size", int_param(size));
    gtk_box_append(GTK_BOX(page), row);
  }
  return page;
}

// Black (0) until rt_editor_font_css has recorded the box colour.
static guint box_rgb(GtkTextView *view)
{
  RtEditor *editor = rt_editor_of(view);
  return editor->has_box_rgb ? editor->box_rgb : 0;
}

// Packs palette entry i; i must be below ANNOT_PALETTE_SIZE.
static uint32_t palette_rgb(int i)
{
  return rgb_to_hex(annot_palette[i][0], annot_palette[i][1], annot_palette[i][2]);
}

// A negative "fmt.color" state means the text takes the box colour; any other value is 0xRRGGBB.
static GtkWidget *color_page(GtkTextView *view)
{
  GtkWidget *page = sub_page_new(view, _("Text color"), "main");
  int current = action_state_int(view, "color");
  GtkWidget *box_row = check_row_new(_("Box color"), box_rgb(view), current < 0);
  row_connect(box_row, view, "fmt.color", int_param(-1));
  gtk_box_append(GTK_BOX(page), box_row);
  gtk_box_append(GTK_BOX(page), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  gboolean in_palette = FALSE;
  // Any matching palette entry means that entry's row already carries the check mark.
  for (int i = 0; i < ANNOT_PALETTE_SIZE; i++)
    in_palette = in_palette || (int)palette_rgb(i) == current;
  // A colour outside the palette gets its own checked row above the palette, labelled in hex, so
  // 0x12AB34 shows "#12AB34" and can be applied again.
  if (current >= 0 && !in_palette) {
    char label[16];
    snprintf(label, sizeof label, "#%06X", (unsigned)current);
    GtkWidget *row = check_row_new(label, current, TRUE);
    row_connect(row, view, "fmt.color", int_param(current));
    gtk_box_append(GTK_BOX(page), row);
  }
  for (int i = 0; i < ANNOT_PALETTE_SIZE; i++) {
    uint32_t rgb = palette_rgb(i);
    GtkWidget *row = check_row_new(_(annot_palette_names[i]), rgb, (int)rgb == current);
    row_connect(row, view, "fmt.color", int_param((int)rgb));
    gtk_box_append(GTK_BOX(page), row);
  }
  gtk_box_append(GTK_BOX(page), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  gtk_box_append(GTK_BOX(page), page_row(popover_item_new_plain("annot-color", _("More Colors...")), view, "custom"));
  return page;
}

// Relies on custom_page's layout: the chooser is appended just before the box holding the Cancel
// and Apply buttons.
static void on_apply_custom(GtkButton *button, gpointer data)
{
  GtkTextView *view = GTK_TEXT_VIEW(data);
  // The chooser sits above the row of buttons.
  GtkWidget *chooser = gtk_widget_get_prev_sibling(gtk_widget_get_parent(GTK_WIDGET(button)));
  GdkRGBA rgba;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooser), &rgba);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_popover_popdown(GTK_POPOVER(rt_editor_of(view)->menu));
  // The popover closes first, then the colour goes through the same "fmt.color" action as the
  // palette rows, with an "i" parameter.
  gtk_widget_activate_action(GTK_WIDGET(view), "fmt.color", "i", (gint32)rgb_to_hex(rgba.red, rgba.green, rgba.blue));
}

static GtkWidget *custom_page(GtkTextView *view)
{
  GtkWidget *page = sub_page_new(view, _("More Colors..."), "color");
  int current = action_state_int(view, "color");
  // With the box colour in effect, the editor starts from the box colour, or black when it is
  // unknown.
  uint32_t rgb = current >= 0 ? (uint32_t)current : box_rgb(view);
  GdkRGBA initial = { (rgb >> 16 & 0xff) / 255.0f, (rgb >> 8 & 0xff) / 255.0f, (rgb & 0xff) / 255.0f, 1 };
  // The inline colour editor exists only as the deprecated chooser widget.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget *chooser = gtk_color_chooser_widget_new();
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(chooser), FALSE);
  g_object_set(chooser, "show-editor", TRUE, NULL);
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser), &initial);
  G_GNUC_END_IGNORE_DEPRECATIONS
  for (auto set_margin : { gtk_widget_set_margin_start, gtk_widget_set_margin_end, gtk_widget_set_margin_top,
                           gtk_widget_set_margin_bottom })
    set_margin(chooser, 8);
  gtk_box_append(GTK_BOX(page), chooser);
  GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_margin_top(buttons, 6);
  gtk_widget_set_margin_end(buttons, 8);
  GtkWidget *cancel = gtk_button_new_with_label(_("Cancel"));
  // Cancel only returns to the colour page; nothing is applied.
  gtk_box_append(GTK_BOX(buttons), page_row(cancel, view, "color"));
  GtkWidget *apply = gtk_button_new_with_label(_("Apply"));
  gtk_widget_add_css_class(apply, "suggested-action");
  // Apply is wired to the view instead of a row target, because the colour is only known when it
  // is clicked.
  g_signal_connect(apply, "clicked", G_CALLBACK(on_apply_custom), view);
  gtk_box_append(GTK_BOX(buttons), apply);
  gtk_box_append(GTK_BOX(page), buttons);
  return page;
}

// While a page slides in, the popover follows its size frame by frame. The
// stack is looked up at each frame: every popup gives the popover a new one,
// and a tick left from the last popup must not reach the one it replaced.
static gboolean follow_slide(GtkWidget *popover, GdkFrameClock *clock, gpointer editor)
{
  (void)clock;
  // When the popover is unmapped, has no stack or the slide has ended, the tick clears slide_tick
  // so show_page can start a new one.
  GtkWidget *stack = gtk_popover_get_child(GTK_POPOVER(popover));
  if (gtk_widget_get_mapped(popover) && GTK_IS_STACK(stack) && gtk_stack_get_transition_running(GTK_STACK(stack))) {
    gtk_popover_present(GTK_POPOVER(popover));
    return G_SOURCE_CONTINUE;
  }
  ((RtEditor *)editor)->slide_tick = 0;
  return G_SOURCE_REMOVE;
}

// Shows the named page, focuses its first child (the Back header on sub-pages) and presents the
// popover again so it takes the new size. An unknown name does nothing.
static void show_page(GtkTextView *view, const char *name)
{
  RtEditor *editor = rt_editor_of(view);
  GtkWidget *popover = editor->menu;
  GtkStack *stack = GTK_STACK(gtk_popover_get_child(GTK_POPOVER(popover)));
  GtkWidget *page = gtk_stack_get_child_by_name(stack, name);
  if (!page)
    return;
  gtk_widget_set_visible(page, TRUE);
  gtk_stack_set_visible_child(stack, page);
  GtkWidget *first = gtk_widget_get_first_child(page);
  if (first)
    gtk_widget_grab_focus(first);
  gtk_popover_present(GTK_POPOVER(popover));
  // At most one follow_slide tick runs per editor, however quickly pages change.
  if (!editor->slide_tick)
    editor->slide_tick = gtk_widget_add_tick_callback(popover, follow_slide, editor, NULL);
}

// Page rows switch pages and keep the popover open. Action rows close it, then activate the action
// on the view, with a NULL parameter for parameterless actions.
static void on_row_clicked(GtkButton *row, gpointer data)
{
  (void)row;
  MenuRowTarget *target = (MenuRowTarget *)data;
  if (target->page) {
    show_page(target->view, target->page);
    return;
  }
  gtk_popover_popdown(GTK_POPOVER(rt_editor_of(target->view)->menu));
  gtk_widget_activate_action_variant(GTK_WIDGET(target->view), target->action, target->param);
}

// Escape on a sub-page clicks its Back header, so it steps back one level: custom to colour,
// colour or size to main. On the main page, or for other keys, it returns FALSE and the key goes
// on.
static gboolean on_stack_key(GtkEventControllerKey *key, guint keyval, guint keycode, GdkModifierType state,
                             gpointer data)
{
  (void)keycode;
  (void)state;
  (void)data;
  if (keyval != GDK_KEY_Escape)
    return FALSE;
  GtkStack *stack = GTK_STACK(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(key)));
  GtkWidget *page = gtk_stack_get_visible_child(stack);
  if (!page || g_strcmp0(gtk_stack_get_visible_child_name(stack), "main") == 0)
    return FALSE;
  // The first child is the header button from sub_page_new, so emitting clicked runs its page_row
  // target.
  g_signal_emit_by_name(gtk_widget_get_first_child(page), "clicked");
  return TRUE;
}

// The popover hangs from the view's parent, so it is unparented explicitly when the view is
// destroyed, and editor->menu is cleared first.
static void on_view_destroy_menu(GtkWidget *view, gpointer data)
{
  (void)data;
  RtEditor *editor = rt_editor_of(GTK_TEXT_VIEW(view));
  GtkWidget *popover = editor->menu;
  if (!popover)
    return;
  editor->menu = NULL;
  gtk_widget_unparent(popover);
}

// The text view keeps no children of its own making, so the popover hangs
// from the view's parent, and goes when the view goes.
static GtkWidget *menu_popover(GtkTextView *view)
{
  RtEditor *editor = rt_editor_of(view);
  GtkWidget *popover = editor->menu;
  GtkWidget *parent = gtk_widget_get_parent(GTK_WIDGET(view));
  // An existing popover is reused. A view with no parent gets NULL, and rt_editor_popup gives up.
  if (popover || !parent)
    return popover;
  popover = gtk_popover_new();
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_widget_set_halign(popover, GTK_ALIGN_START);
  gtk_widget_set_parent(popover, parent);
  editor->menu = popover;
  // Connected only here, when the popover is created, so the handler is added once per editor.
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy_menu), NULL);
  return popover;
}

// Rebuilds every page on each popup, so check marks and sensitivity reflect the state at that
// moment.
void rt_editor_popup(GtkTextView *view, double x, double y)
{
  if (!rt_editor_of(view))
    return;
  // Runs before the pages are built, since size_page and color_page read the action states it
  // sets.
  rt_sync_actions(view);
  GtkWidget *popover = menu_popover(view);
  if (!popover)
    return;
  GtkTextIter start, end;
  gboolean selection = gtk_text_buffer_get_selection_bounds(gtk_text_view_get_buffer(view), &start, &end);

  // The new stack replaces the popover's previous child, which is why follow_slide looks the stack
  // up on every frame.
  GtkWidget *stack = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
  gtk_stack_set_hhomogeneous(GTK_STACK(stack), FALSE);
  gtk_stack_set_vhomogeneous(GTK_STACK(stack), FALSE);
  // Non-homogeneous sizes with interpolation let the popover grow or shrink to each page as it
  // slides in.
  gtk_stack_set_interpolate_size(GTK_STACK(stack), TRUE);
  gtk_stack_add_named(GTK_STACK(stack), main_page(view, selection), "main");
  gtk_stack_add_named(GTK_STACK(stack), size_page(view), "size");
  gtk_stack_add_named(GTK_STACK(stack), color_page(view), "color");
  gtk_stack_add_named(GTK_STACK(stack), custom_page(view), "custom");
  gtk_stack_set_visible_child_name(GTK_STACK(stack), "main");
  GtkEventController *keys = gtk_event_controller_key_new();
  // The capture phase lets Escape reach on_stack_key before focused widgets inside the pages, such
  // as the colour editor.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_stack_key), NULL);
  gtk_widget_add_controller(stack, keys);
  gtk_popover_set_child(GTK_POPOVER(popover), stack);

  graphene_point_t point = GRAPHENE_POINT_INIT((float)x, (float)y), in_parent;
  // The point is converted from view coordinates into the parent the popover hangs from. If that
  // fails, the raw point is used.
  if (!gtk_widget_compute_point(GTK_WIDGET(view), gtk_widget_get_parent(popover), &point, &in_parent))
    in_parent = point;
  GdkRectangle at = { (int)in_parent.x, (int)in_parent.y, 1, 1 };
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);
  gtk_popover_popup(GTK_POPOVER(popover));
}
