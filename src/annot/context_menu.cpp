/*
 * Builds and shows the canvas's right-click popover from what lies under the click.
 * canvas_context_menu gathers facts about the point (text selection, image, markups, selected
 * annotations, clipboard) through facts_at, then appends sections of buttons and style bars to a
 * vertical box and drops a trailing separator. Each button carries a heap ContextItem binding the
 * tab, an action and a markup kind; a click closes the popover and runs the action. Actions that
 * run later on the clicked markup or image read the page and point that were stored in
 * tab->annot_menus while the menu was built, so those fields are set before the matching items are
 * added. The popover is created on first use, parented to the canvas and reused for later menus.
 */
#include "annot/context_menu.h"

#include <glib/gi18n.h>

#include <vector>

#include "annot/annot_clipboard.h"
#include "annot/annot_geometry.h"
#include "annot/annot_model.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "annot/note_popup.h"
#include "annot/selection_edits.h"
#include "annot/style_bar.h"
#include "annot/text_markup.h"
#include "app/tabs/doc_tab.h"
#include "app/window/icons.h"
#include "view/copy_actions.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"
#include "view/undercover_bin.h"
#include "worker/doc_kind.h"

// What an item does; `kind` is the markup kind of a markup item's row.
typedef void (*MenuAction)(DocTab *tab, int kind);

// One row per markup kind, used both to mark selected text and to switch a clicked markup to
// another kind; labels and some shortcuts are marked with N_ and translated with _() where the
// rows are added.
static const struct {
  int kind;
  const char *icon;
  const char *label;
  const char *shortcut;
} markup_rows[] = {
  { MARKUP_HIGHLIGHT, "annot-highlight", N_("Highlight text"), "Ctrl+H" },
  { MARKUP_UNDERLINE, "menu-underline", N_("Underline"), "Ctrl+U" },
  { MARKUP_STRIKEOUT, "menu-strikeout", N_("Strikethrough"), N_("Ctrl+Shift+X") },
  { MARKUP_SQUIGGLY, "menu-squiggly", N_("Squiggly underline"), N_("Ctrl+Shift+U") },
};

/* ---- items ---- */

typedef struct ContextItem {
  DocTab *tab;
  MenuAction action;
  // -1 for items added through add_item, whose actions all ignore it.
  int kind;
} ContextItem;

// Every item closes the menu first, then acts.
static void on_item_clicked(GtkButton *item, gpointer data)
{
  (void)item;
  // The ContextItem that add_kind_item allocated for this button.
  ContextItem *bound = (ContextItem *)data;
  DocTab *tab = bound->tab;
  // The weak pointer set in context_popover turns this field NULL once the popover is gone, hence
  // the check.
  if (tab->annot_menus.context_popover)
    gtk_popover_popdown(GTK_POPOVER(tab->annot_menus.context_popover));
  bound->action(tab, bound->kind);
}

static void add_kind_item(GtkWidget *box, DocTab *tab, const char *icon, const char *label, const char *shortcut,
                          MenuAction action, int kind)
{
  GtkWidget *item = popover_item_new(icon, label, shortcut);
  // One ContextItem per button, handed to button_connect_owned together with the click handler.
  ContextItem *bound = g_new(ContextItem, 1);
  *bound = ContextItem{tab, action, kind};
  button_connect_owned(item, G_CALLBACK(on_item_clicked), bound);
  gtk_box_append(GTK_BOX(box), item);
}

static void add_item(GtkWidget *box, DocTab *tab, const char *icon, const char *label, const char *shortcut,
                     MenuAction action)
{
  // -1 marks an item without a markup kind; every action added this way ignores its kind argument.
  add_kind_item(box, tab, icon, label, shortcut, action, -1);
}

// No separator at the top, and never two in a row.
static void add_separator(GtkWidget *box)
{
  GtkWidget *last = gtk_widget_get_last_child(box);
  // A separator can still end the box; canvas_context_menu removes it once all sections are in.
  if (last && !GTK_IS_SEPARATOR(last))
    gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
}

static void copy_text(DocTab *tab, int kind)
{
  (void)kind;
  request_copy_text(tab);
}

static void toggle_markup(DocTab *tab, int kind)
{
  // Marks the selected text with this row's kind, then drops the text selection.
  markup_toggle_on_selection(tab, kind);
  tab_clear_text_selection(tab);
}

static int context_markup(DocTab *tab)
{
  // Finds the markup again by hit-testing the point stored when the menu was built, rather than
  // keeping an index; -1 when no point was stored (page below 0) or nothing is there.
  return tab->annot_menus.context_markup_page < 0 ? -1
                                      : markup_hit(&tab->annots, tab->annot_menus.context_markup_page, tab->annot_menus.context_markup_x,
                                                   tab->annot_menus.context_markup_y);
}

static void change_markup_kind(DocTab *tab, int kind)
{
  // Nothing happens when no markup is found at the stored point.
  int index = context_markup(tab);
  if (index >= 0)
    markup_set_kind(tab, index, kind);
}

static void clear_formatting(DocTab *tab, int kind)
{
  (void)kind;
  // Passes the stored point, not an index, so markup_clear_formatting decides which markups there
  // are cleared.
  markup_clear_formatting(tab, tab->annot_menus.context_markup_page, tab->annot_menus.context_markup_x, tab->annot_menus.context_markup_y);
}

static void copy_image(DocTab *tab, int kind)
{
  (void)kind;
  // TRUE copies the image, FALSE in save_image saves it; both use the page and index stored when
  // the image items were added.
  request_extract_image(tab, tab->annot_menus.context_image_page, tab->annot_menus.context_image_index, TRUE);
}

static void save_image(DocTab *tab, int kind)
{
  (void)kind;
  request_extract_image(tab, tab->annot_menus.context_image_page, tab->annot_menus.context_image_index, FALSE);
}

static void image_metadata(DocTab *tab, int kind)
{
  (void)kind;
  request_image_exif(tab, tab->annot_menus.context_image_page, tab->annot_menus.context_image_index);
}

static void copy_items(DocTab *tab, int kind)
{
  (void)kind;
  annot_copy_selection(tab);
}

static void paste_items(DocTab *tab, int kind)
{
  (void)kind;
  App *app = tab->doc.app;
  // Pastes at the page and point that fill_annotation_section stored when pasting was possible.
  annot_paste_at(tab, app->clipboard.annot_clip, app->clipboard.annot_clip_count, tab->annot_menus.paste_page, tab->annot_menus.paste_x, tab->annot_menus.paste_y);
  annot_tool_modes_refresh(tab);
}

static void duplicate_items(DocTab *tab, int kind)
{
  (void)kind;
  annot_duplicate_selection(tab);
  annot_tool_modes_refresh(tab);
}

static void rotate_items(DocTab *tab, int kind)
{
  (void)kind;
  annot_rotate_cw(tab);
  annot_tool_modes_refresh(tab);
}

static void delete_items(DocTab *tab, int kind)
{
  (void)kind;
  annot_delete_selection_key(tab);
  // The canvas is redrawn so the deleted items disappear.
  tab_canvas_redraw(&tab->widgets);
  annot_tool_modes_refresh(tab);
}

/* ---- the style block ---- */

static void pen_color_chosen(double r, double g, double b, gpointer data)
{
  DocTab *tab = (DocTab *)data;
  // Sets the pen colour for new marks; the text section's style bar reports here.
  tab->annots.pen_color[0] = r;
  tab->annots.pen_color[1] = g;
  tab->annots.pen_color[2] = b;
  annot_tool_modes_refresh(tab);
}

static void pen_width_chosen(int index, gpointer data)
{
  DocTab *tab = (DocTab *)data;
  // The pen keeps a width index; markup widths are converted from such an index by line_width_at.
  tab->annots.width_index = index;
  annot_tool_modes_refresh(tab);
}

static void markup_changed(DocTab *tab, int index)
{
  // Shared tail of both markup style callbacks, which push an undo step before changing the item.
  annot_mark_changed(tab, SEL_MARKUP, index);
  annot_set_dirty(tab);
  tab_canvas_redraw(&tab->widgets);
  annot_tool_modes_refresh(tab);
}

static void markup_color_chosen(double r, double g, double b, gpointer data)
{
  DocTab *tab = (DocTab *)data;
  // The markup is found again at the stored point; when tab_markup yields NULL nothing is changed
  // and no undo step is recorded.
  int index = context_markup(tab);
  MarkupItem *m = tab_markup(&tab->annots, index);
  if (!m)
    return;
  // The undo step is taken before the colour changes, so undoing brings the old colour back.
  undo_push(tab);
  m->color[0] = r;
  m->color[1] = g;
  m->color[2] = b;
  markup_changed(tab, index);
}

// A highlight covers its lines whatever the width.
static void markup_width_chosen(int width_index, gpointer data)
{
  DocTab *tab = (DocTab *)data;
  int index = context_markup(tab);
  MarkupItem *m = tab_markup(&tab->annots, index);
  if (!m || m->kind == MARKUP_HIGHLIGHT)
    return;
  undo_push(tab);
  // line_width_at turns the chosen index into the stored width, the reverse of
  // line_width_index_nearest used when the menu was built.
  m->width = line_width_at(width_index);
  markup_changed(tab, index);
}

/* ---- the menu ---- */

typedef struct {
  gboolean text;           // a text selection with rectangles
  int page;
  double x, y;             // the click in the page's space, held inside it
  gboolean selected;       // annotation items are selected
  gboolean editing;
  int image;               // image index under the click, -1 none
  gboolean can_paste;
  int markups;             // under the text selection, or else the click
} MenuFacts;

static MenuFacts facts_at(DocTab *tab, double vx, double vy)
{
  // Zero-initialised, so editing, can_paste and markups stay FALSE or 0 when protected mode
  // returns early.
  MenuFacts f = {};
  f.text = tab->text_selection.sel_page >= 0 && tab->text_selection.sel_rect_count > 0;
  f.page = tab_page_at_point(tab, vx, vy);
  if (f.page >= 0)
    view_to_page_point_clamped(tab, f.page, vx, vy, &f.x, &f.y);
  f.selected = selection_count(&tab->annot_selection) > 0;
  f.image = -1;
  // In protected mode only the text, page, point and selection facts are gathered: no image,
  // markup, paste or editing items follow.
  if (tab->protection.protected_mode)
    return f;
  f.editing = doc_kind_has_feature(tab->doc.doc_kind, FEATURE_PDF_EDITING);
  if (f.page >= 0) {
    f.image = page_image_at(tab, f.page, f.x, f.y);
    request_image_rects(tab, f.page);
  }
  // Paste needs editing, a non-empty annotation clipboard and a page under the click.
  f.can_paste = f.editing && tab->doc.app->clipboard.annot_clip_count > 0 && f.page >= 0;
  // Markups are counted only where editing is possible.
  if (f.editing && (f.text || f.page >= 0))
    f.markups = markups_under(tab, f.page, f.x, f.y, NULL);
  return f;
}

static void fill_text_section(GtkWidget *box, DocTab *tab, const MenuFacts *f)
{
  // The pen style bar appears only when editing; Copy always does, the markup rows again only when
  // editing.
  if (f->editing) {
    gtk_box_append(GTK_BOX(box), style_bar_color_button(tab->annots.pen_color, tab->annots.width_index, pen_color_chosen,
                                                        pen_width_chosen, tab));
    add_separator(box);
  }
  add_item(box, tab, "menu-copy", _("Copy"), "Ctrl+C", copy_text);
  if (!f->editing)
    return;
  add_separator(box);
  // Each row marks the selection with its own kind through toggle_markup.
  for (const auto &row : markup_rows) {
    add_kind_item(box, tab, row.icon, _(row.label), _(row.shortcut), toggle_markup, row.kind);
  }
}

static void fill_annotation_section(GtkWidget *box, DocTab *tab, const MenuFacts *f)
{
  // The paste point is stored whenever pasting is possible, before deciding whether the selection
  // items follow.
  if (f->can_paste) {
    tab->annot_menus.paste_page = f->page;
    tab->annot_menus.paste_x = f->x;
    tab->annot_menus.paste_y = f->y;
  }
  // Without a selection only Paste can appear; canvas_context_menu adds the separator ahead of
  // this section only when at least one item will show.
  if (!f->selected) {
    if (f->can_paste)
      add_item(box, tab, "menu-paste", _("Paste"), "Ctrl+V", paste_items);
    return;
  }
  add_item(box, tab, "menu-copy", _("Copy"), "Ctrl+C", copy_items);
  if (f->can_paste)
    add_item(box, tab, "menu-paste", _("Paste"), "Ctrl+V", paste_items);
  add_item(box, tab, "menu-copy", _("Duplicate"), "Ctrl+D", duplicate_items);
  // Rotate is offered only when selection_rotatable allows it.
  if (selection_rotatable(tab))
    add_item(box, tab, "menu-rotate-right", _("Rotate 90° clockwise"), "Ctrl+R", rotate_items);
  add_item(box, tab, "annot-clear", _("Delete"), _("Del"), delete_items);
}

static void fill_markup_section(GtkWidget *box, DocTab *tab, const MenuFacts *f, int hit)
{
  add_separator(box);
  // Kind changes are offered only for a clicked markup with no text selection, skipping its
  // current kind: a highlight gets Underline, Strikethrough and Squiggly underline.
  if (!f->text && hit >= 0) {
    int kind = tab_markup(&tab->annots, hit)->kind;
    for (const auto &row : markup_rows) {
      if (row.kind == kind)
        continue;
      add_kind_item(box, tab, row.icon, _(row.label), NULL, change_markup_kind, row.kind);
    }
    add_separator(box);
  }
  // Clear formatting is always added once the section shows, that is when markups lie under the
  // selection or the click.
  add_item(box, tab, "annot-eraser", _("Clear formatting"), NULL, clear_formatting);
}

// The canvas may go before the tab: it takes its menu with it.
static void on_canvas_destroy(GtkWidget *canvas, gpointer popover)
{
  (void)canvas;
  // Connected with g_signal_connect_object, so this handler goes away when the popover is
  // destroyed first.
  gtk_widget_unparent((GtkWidget *)popover);
}

static GtkWidget *context_popover(DocTab *tab)
{
  // Created on the first menu; the weak pointer clears the field when the popover is destroyed,
  // and the next menu makes a new one.
  if (!tab->annot_menus.context_popover) {
    tab->annot_menus.context_popover = gtk_popover_new();
    gtk_widget_set_parent(tab->annot_menus.context_popover, tab->widgets.canvas);
    g_object_add_weak_pointer(G_OBJECT(tab->annot_menus.context_popover), (gpointer *)&tab->annot_menus.context_popover);
    // The clear spot stays where the menu was asked for while it is open.
    undercover_redraw_on_close(tab->annot_menus.context_popover, &tab->undercover);
    g_signal_connect_object(tab->widgets.canvas, "destroy", G_CALLBACK(on_canvas_destroy), tab->annot_menus.context_popover,
                            (GConnectFlags)0);
  }
  return tab->annot_menus.context_popover;
}

void canvas_context_menu(DocTab *tab, double x, double y)
{
  // No menu for a tab without a loaded document, canvas or pages.
  if (!tab || !tab->doc.loaded || !tab->widgets.canvas || !tab_has_pages(tab))
    return;
  // An open note editor is committed before the menu is built.
  if (tab->annot_menus.note_popup)
    freetext_editor_commit(tab, TRUE);
  MenuFacts f = facts_at(tab, x, y);
  // A single markup is hit-tested only when editing, without a text selection, on a page.
  int hit = f.editing && !f.text && f.page >= 0 ? markup_hit(&tab->annots, f.page, f.x, f.y) : -1;
  gboolean annotation_items = f.selected || f.can_paste;
  // With nothing to offer no popover is shown at all.
  if (!f.text && f.image < 0 && f.markups == 0 && hit < 0 && !annotation_items)
    return;

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(box, "menu-page");
  if (f.text)
    fill_text_section(box, tab, &f);
  if (hit >= 0) {
    MarkupItem *m = tab_markup(&tab->annots, hit);
    // Stored so markup_color_chosen and markup_width_chosen can find this markup again.
    tab->annot_menus.context_markup_page = f.page;
    tab->annot_menus.context_markup_x = f.x;
    tab->annot_menus.context_markup_y = f.y;
    // line_width_index_nearest maps the markup's width to the nearest width choice the style bar
    // shows.
    gtk_box_append(GTK_BOX(box), style_bar_color_button(m->color, line_width_index_nearest(m->width),
                                                        markup_color_chosen, markup_width_chosen, tab));
    add_separator(box);
  }
  if (f.image >= 0) {
    // Stored for copy_image, save_image and image_metadata.
    tab->annot_menus.context_image_page = f.page;
    tab->annot_menus.context_image_index = f.image;
    add_separator(box);
    add_item(box, tab, "menu-copy-image", _("Copy image"), NULL, copy_image);
    add_item(box, tab, "menu-save-image", _("Save image..."), NULL, save_image);
    add_item(box, tab, "menu-properties", _("Show image metadata"), NULL, image_metadata);
  }
  // A separator goes before the annotation items only when fill_annotation_section will add at
  // least one.
  if (annotation_items)
    add_separator(box);
  fill_annotation_section(box, tab, &f);
  if (f.markups > 0) {
    // Stored for change_markup_kind and clear_formatting; also set when markups lie only under the
    // text selection and no single markup was hit.
    tab->annot_menus.context_markup_page = f.page;
    tab->annot_menus.context_markup_x = f.x;
    tab->annot_menus.context_markup_y = f.y;
    fill_markup_section(box, tab, &f, hit);
  }
  // A trailing separator belongs to nothing.
  GtkWidget *last = gtk_widget_get_last_child(box);
  if (last && GTK_IS_SEPARATOR(last))
    gtk_box_remove(GTK_BOX(box), last);

  GtkWidget *popover = context_popover(tab);
  // The new box replaces the previous menu's box as the popover's child.
  gtk_popover_set_child(GTK_POPOVER(popover), box);
  // A 1×1 rectangle at the click, with y shifted by tab_canvas_origin: y 500 with an origin of 120
  // points at 380.
  GdkRectangle at = { (int)x, (int)(y - tab_canvas_origin(&tab->widgets)), 1, 1 };
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);
  gtk_popover_popup(GTK_POPOVER(popover));
}

void canvas_context_menu_free(TabAnnotMenus *menus)
{
  // Unparenting lets the popover go with the tab; the field is cleared so a second call does
  // nothing.
  if (menus->context_popover)
    gtk_widget_unparent(menus->context_popover);
  menus->context_popover = NULL;
}
