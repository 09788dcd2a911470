/*
 * Dispatches organizer actions to the edit, export and dialog functions, and builds the grid's
 * right-click popover. Each of its buttons carries its own record of tab, action, insert position
 * and target. A click closes the popover and sets the state's context_target to the record's
 * target, so the action works on that one entry, or on the selection when the target is -1. It
 * then runs the action through organizer_run_action and sets context_target back to -1. The
 * popover is made once per drawing area, kept on it under a data key, and unparented when the area
 * is destroyed or detached.
 */
#include "organizer/organizer_menu.h"

#include <glib/gi18n.h>

#include "app/tabs/doc_tab.h"
#include "app/window/icons.h"
#include "organizer/crop_dialog.h"
#include "organizer/export_dialogs.h"
#include "organizer/organizer_grid.h"
#include "organizer/page_plan.h"
#include "organizer/page_sources.h"
#include "organizer/source_insert.h"

void organizer_run_action(DocTab *tab, int action, int position)
{
  // A tab without organizer state does nothing, and unknown action numbers reach the default case
  // and do nothing.
  OrganizerState *s = tab ? tab->organizer : NULL;
  if (!s)
    return;
  switch (action) {
  case ORGANIZER_COPY:
    organizer_copy(tab);
    break;
  case ORGANIZER_PASTE:
    // A negative position pastes after the last entry: with 7 entries, -1 becomes 7.
    organizer_paste(tab, position < 0 ? s->count : position);
    break;
  case ORGANIZER_DUPLICATE:
    organizer_duplicate(tab);
    break;
  case ORGANIZER_DELETE:
    organizer_delete(tab);
    break;
  case ORGANIZER_ROTATE_LEFT:
    // The delta -1 lowers quarter_turns by one, modulo 4.
    organizer_rotate(tab, -1);
    break;
  case ORGANIZER_ROTATE_RIGHT:
    organizer_rotate(tab, 1);
    break;
  case ORGANIZER_EXPORT_PDF:
    organizer_export_pdf_dialog(tab);
    break;
  case ORGANIZER_EXPORT_IMAGES:
    organizer_export_images_dialog(tab);
    break;
  case ORGANIZER_INSERT_BLANK:
    // Unlike paste, the position is passed on unchanged, -1 included.
    organizer_insert_blank(tab, position);
    break;
  case ORGANIZER_REVERSE:
    organizer_reverse(tab);
    break;
  case ORGANIZER_CROP:
    organizer_crop_dialog(tab);
    break;
  default:
    break;
  }
}

/* ---- the context menu ---- */

typedef struct ContextItem {
  DocTab *tab;
  // One of the OrganizerAction values, handed to organizer_run_action.
  int32_t action;
  // Where paste and blank pages go: -1 for the end, or the clicked cell's index or the index after
  // it.
  int32_t position;
  int32_t target;                  // the entry it acts on, -1 the selection
} ContextItem;

static void on_context_item_clicked(GtkButton *button, gpointer data)
{
  const ContextItem *item = (const ContextItem *)data;
  GtkWidget *popover = gtk_widget_get_ancestor(GTK_WIDGET(button), GTK_TYPE_POPOVER);
  if (popover)
    gtk_popover_popdown(GTK_POPOVER(popover));
  // The popover is closed before anything else, even when the action is then dropped.
  OrganizerState *s = item ? item->tab->organizer : NULL;
  // The plan may have shrunk since the menu was built, so a target index past the end is dropped;
  // -1, the selection, always passes.
  if (!s || item->target >= s->count)
    return;
  // context_target narrows plan_target_count and plan_target_mask to this entry for the duration
  // of the action only. Setting it back afterwards lets keyboard and bar actions use the selection
  // again.
  s->context_target = item->target;
  organizer_run_action(item->tab, item->action, item->position);
  s->context_target = -1;
}

static GtkWidget *add_item(GtkWidget *page, DocTab *tab, const char *icon, const char *label, const char *hint,
                           int action, int position, int target)
{
  GtkWidget *button = popover_item_new(icon, label, hint);
  // Each button gets its own zero-filled record, handed to button_connect_owned along with the
  // click handler.
  ContextItem *item = g_new0(ContextItem, 1);
  *item = ContextItem{ tab, action, position, target };
  button_connect_owned(button, G_CALLBACK(on_context_item_clicked), item);
  gtk_box_append(GTK_BOX(page), button);
  return button;
}

// The area may go before the tab: it takes its menu with it.
static void on_area_destroy(GtkWidget *area, gpointer data)
{
  (void)data;
  organizer_menu_detach(area);
}

static GtkWidget *context_popover(GtkWidget *area)
{
  // One popover per area, reused for every menu; only its child page is replaced each time.
  GtkWidget *popover = (GtkWidget *)g_object_get_data(G_OBJECT(area), "organize-context-menu");
  if (popover)
    return popover;
  popover = gtk_popover_new();
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
  gtk_widget_set_halign(popover, GTK_ALIGN_START);
  // Parented to the area, so pointing_to rectangles are in the area's coordinates.
  gtk_widget_set_parent(popover, area);
  g_object_set_data(G_OBJECT(area), "organize-context-menu", popover);
  // Connected only when the popover is first made, so the handler is added once per area.
  g_signal_connect(area, "destroy", G_CALLBACK(on_area_destroy), NULL);
  return popover;
}

void organizer_menu_detach(GtkWidget *area)
{
  // Stealing the data clears the key without a destroy notify, so a later context_popover call
  // builds a fresh popover.
  GtkWidget *popover = (GtkWidget *)g_object_steal_data(G_OBJECT(area), "organize-context-menu");
  if (popover)
    gtk_widget_unparent(popover);
}

void organizer_context_menu(DocTab *tab, int index, double x, double y)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  GtkWidget *area = s ? organizer_grid_area(tab) : NULL;
  // No menu when the tab has no organizer state, the grid was never shown, or the document has no
  // app.
  if (!area || !tab->doc.app)
    return;
  const PageClipboard *clip = &page_sources_get(tab->doc.app)->clipboard;
  // clip_ready: the clipboard has finished reading and holds pages.
  gboolean clip_ready = clip->ready && clip->page_count >= 1;
  // Paste shows once something was copied (doc_id set) and the clipboard is either still reading
  // or holds pages. A pending clipboard shows Paste greyed out; a finished empty one hides it.
  gboolean show_paste = clip->doc_id >= 0 && (!clip->ready || clip->page_count >= 1);

  GtkWidget *page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(page, "menu-page");
  // Empty space: paste and blank pages go at the end, as position -1.
  if (index < 0) {
    if (show_paste)
      gtk_widget_set_sensitive(add_item(page, tab, "menu-paste", _("Paste"), "Ctrl+V", ORGANIZER_PASTE, -1, -1),
                               clip_ready);
    add_item(page, tab, "organize-blank-page", _("Insert blank page"), NULL, ORGANIZER_INSERT_BLANK, -1, -1);
  } else {
    // k counts the entries the actions will touch: the whole selection when the clicked cell is
    // selected, else only that cell.
    gboolean on_selection = index < s->selected_length && s->selected[index];
    int k = 1;
    if (on_selection) {
      k = 0;
      for (int i = 0; i < s->count && i < s->selected_length; i++)
        k += s->selected[i] != 0;
    }
    // A click on a selected cell acts on the selection (-1); a click on an unselected cell acts on
    // that cell alone and leaves the selection as it is.
    int target = on_selection ? -1 : index;
    add_item(page, tab, "menu-copy", _("Copy"), "Ctrl+C", ORGANIZER_COPY, 0, target);
    if (show_paste) {
      // Right-clicking cell 3 gives paste positions 3 (before) and 4 (after).
      gtk_widget_set_sensitive(add_item(page, tab, "menu-paste", _("Paste before"), NULL, ORGANIZER_PASTE, index,
                                        target),
                               clip_ready);
      gtk_widget_set_sensitive(add_item(page, tab, "menu-paste", _("Paste after"), NULL, ORGANIZER_PASTE,
                                        index + 1, target),
                               clip_ready);
    }
    add_item(page, tab, "organize-blank-page", _("Insert blank page before"), NULL, ORGANIZER_INSERT_BLANK, index,
             target);
    add_item(page, tab, "organize-blank-page", _("Insert blank page after"), NULL, ORGANIZER_INSERT_BLANK,
             index + 1, target);
    add_item(page, tab, "organize-duplicate", _("Duplicate"), "Ctrl+D", ORGANIZER_DUPLICATE, 0, target);
    // Delete is greyed out when it would remove every entry, matching the refusal in
    // organizer_delete.
    gtk_widget_set_sensitive(add_item(page, tab, "annot-clear", _("Delete"), _("Del"), ORGANIZER_DELETE, 0, target),
                             k < s->count);
    add_item(page, tab, "menu-rotate-left", _("Rotate left"), _("Ctrl+Shift+R"), ORGANIZER_ROTATE_LEFT, 0, target);
    add_item(page, tab, "menu-rotate-right", _("Rotate right"), "Ctrl+R", ORGANIZER_ROTATE_RIGHT, 0, target);
    // Offered only for a selection of two or more entries, which organizer_reverse reverses among
    // their own places.
    if (on_selection && k >= 2)
      add_item(page, tab, "organize-reverse", _("Reverse order"), NULL, ORGANIZER_REVERSE, 0, target);
    add_item(page, tab, "organize-crop", _("Crop or add margin..."), NULL, ORGANIZER_CROP, 0, target);
    gtk_box_append(GTK_BOX(page), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    add_item(page, tab, "organize-export-pdf", _("Export to PDF..."), NULL, ORGANIZER_EXPORT_PDF, 0, target);
    add_item(page, tab, "organize-export-image", _("Export as images..."), NULL, ORGANIZER_EXPORT_IMAGES, 0,
             target);
  }
  GtkWidget *popover = context_popover(area);
  // Replacing the child drops the previous menu page.
  gtk_popover_set_child(GTK_POPOVER(popover), page);
  // A 1x1 rectangle at the pointer, in the area's coordinates.
  GdkRectangle at = { (int)x, (int)y, 1, 1 };
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);
  gtk_popover_popup(GTK_POPOVER(popover));
}
