/*
 * Shows the current tab's outline as an indented tree of buttons and keeps it in step with tabs,
 * the toggle and search. entry_row builds each entry recursively: a connector drawing, an expander
 * when the entry has children, and a title button that carries an OutlineRow as object data. Rows
 * are built only while the panel is open. outline_rows_doc records which document they show, and
 * clear_rows resets it to -1 so the next sync builds them again. Each title's count label is
 * listed in outline_count_labels, and outline_update_search_counts fills these labels from the
 * page hit counts. sync sets the toggle with on_toggle blocked, so only a user's toggle rebuilds
 * the rows or changes the tab's outline_shown.
 */
#include "app/dialogs/outline_panel.h"

#include <glib/gi18n.h>

#include "app/tabs/doc_tab.h"
#include "app/window/icons.h"
#include "organizer/organizer_grid.h"
#include "view/link_activate.h"
#include "view/page_layout.h"
#include "view/search_hits.h"

#define OUTLINE_PANEL_WIDTH 140
// Pixels per depth level: a connector area is depth * 14 wide, and the line for level i sits at 14
// * i + 7.5.
#define OUTLINE_INDENT 14
#define OUTLINE_EXPANDER_WIDTH 18

/* ---- the entries in reading order ---- */

static void add_preorder(GPtrArray *list, OutlineEntry **entries, int count)
{
  // The walk is depth-first, with each parent before its children. The list borrows the entries,
  // and a NULL array adds nothing.
  for (int i = 0; entries && i < count; i++) {
    g_ptr_array_add(list, entries[i]);
    add_preorder(list, entries[i]->children, entries[i]->child_count);
  }
}

// The caller frees the list with g_ptr_array_free(list, TRUE), which releases only the array,
// since no free function was given.
static GPtrArray *tab_outline_preorder(TabOutline *toc)
{
  GPtrArray *list = g_ptr_array_new();
  add_preorder(list, toc->outline, toc->outline_count);
  return list;
}

// Entries with a negative page never end a range. The result is raised to the entry's own page.
// Example: an entry on page 4 followed by one on page 9 gives 8. If the next entry is also on page
// 4, last becomes 3 and the function returns 4.
int outline_entry_last_page(DocTab *tab, const OutlineEntry *entry)
{
  GPtrArray *list = tab_outline_preorder(&tab->toc);
  int last = tab->doc.page_count - 1;
  gboolean after = FALSE;
  for (guint i = 0; i < list->len; i++) {
    const OutlineEntry *e = (const OutlineEntry *)g_ptr_array_index(list, i);
    if (after && e->page >= 0) {
      last = e->page - 1;
      break;
    }
    // `after` is set only after the check, so the entry itself never ends its own range.
    after = after || e == entry;
  }
  g_ptr_array_free(list, TRUE);
  return last < entry->page ? entry->page : last;
}

void outline_entry_activate(App *app, DocTab *tab, const OutlineEntry *entry, int last_page)
{
  // Protected mode ignores every entry, both external and internal.
  if (!app || !tab || !entry || tab->protection.protected_mode)
    return;
  if (entry->is_external) {
    link_open_target_string(app, tab, entry->uri);
    return;
  }
  if (!tab->render.pages || entry->page < 0 || entry->page >= tab->doc.page_count)
    return;
  if (tab->search.search_text && *tab->search.search_text) {
    // last_page is capped at the document's last page. The first page in range with hits gets its
    // first hit (index 0); with no hits, the view goes to the entry's own position.
    for (int page = entry->page; page <= MIN(last_page, tab->doc.page_count - 1); page++) {
      if (tab->render.pages[page].hit_count > 0) {
        tab_search_goto_hit(tab, page, 0);
        return;
      }
    }
  }
  tab_goto_page_position(tab, entry->page, entry->y);
}

/* ---- rows ---- */

// What a connector drawing needs: its depth, whether its entry is the last
// child, and the same flag for each ancestor at depths 1 to depth - 1.
typedef struct {
  int depth;
  gboolean last;
  // Index i holds the flag for the ancestor at depth i + 1. The array is a copy owned by the
  // Connector and released in connector_free.
  gboolean *ancestors_last;
} Connector;

static void connector_free(gpointer data)
{
  Connector *c = (Connector *)data;
  g_free(c->ancestors_last);
  g_free(c);
}

static void draw_connector(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data)
{
  (void)width;
  const Connector *c = (const Connector *)data;
  GdkRGBA color;
  gtk_widget_get_color(GTK_WIDGET(area), &color);
  gdk_cairo_set_source_rgba(cr, &color);
  cairo_set_line_width(cr, 1);
  double m = floor(height / 2.0);
  for (int i = 0; i < c->depth - 1; i++) {
    if (c->ancestors_last[i])
      continue;
    cairo_move_to(cr, OUTLINE_INDENT * i + 7.5, 0);
    cairo_line_to(cr, OUTLINE_INDENT * i + 7.5, height);
  }
  double x = OUTLINE_INDENT * (c->depth - 1) + 7.5;
  cairo_move_to(cr, x, 0);
  cairo_line_to(cr, x, c->last ? m + 0.5 : height);
  cairo_move_to(cr, x, m + 0.5);
  cairo_line_to(cr, OUTLINE_INDENT * c->depth, m + 0.5);
  cairo_stroke(cr);
}

// Matches by pointer identity and searches the whole tree, so its cost grows with the number of
// entries.
static gboolean entry_in(OutlineEntry **entries, int count, const OutlineEntry *entry)
{
  for (int i = 0; entries && i < count; i++)
    if (entries[i] == entry || entry_in(entries[i]->children, entries[i]->child_count, entry))
      return TRUE;
  return FALSE;
}

// What an entry's title button holds: the entry, and for one with entries
// under it, their box and the expander that shows them.
typedef struct OutlineRow {
  const OutlineEntry *entry;
  GtkWidget *children, *expander;
} OutlineRow;

// The OutlineRow is freed with the title button. Its children and expander fields are borrowed
// widgets.
#define ROW_KEY "outline-row"

static OutlineRow *outline_row_of(GtkWidget *title)
{
  return (OutlineRow *)g_object_get_data(G_OBJECT(title), ROW_KEY);
}

static void on_entry_clicked(GtkButton *button, gpointer data)
{
  App *app = (App *)data;
  DocTab *tab = app_current_tab(app);
  const OutlineEntry *entry = outline_row_of(GTK_WIDGET(button))->entry;
  // Rows only ever show the current tab's outline; anything else is stale.
  if (!tab || !entry || !entry_in(tab->toc.outline, tab->toc.outline_count, entry))
    return;
  outline_entry_activate(app, tab, entry, outline_entry_last_page(tab, entry));
}

// Shows or hides the entries under the row's title: the expander's arrow
// shows it, and the title, a tree item, says it to screen readers.
static void set_expanded(GtkWidget *title, gboolean open)
{
  // A row without children has no expander or child box, so there is nothing to change. Each call
  // also replaces the expander's icon.
  OutlineRow *row = outline_row_of(title);
  if (!row->children)
    return;
  gtk_widget_set_visible(row->children, open);
  gtk_button_set_child(GTK_BUTTON(row->expander), symbolic_image_new(open ? "toc-expand" : "nav-next-page"));
  gtk_accessible_update_state(GTK_ACCESSIBLE(title), GTK_ACCESSIBLE_STATE_EXPANDED, open, -1);
}

static void on_expander_clicked(GtkButton *button, gpointer title)
{
  (void)button;
  // The new state is the opposite of the child box's current visibility.
  set_expanded(GTK_WIDGET(title), !gtk_widget_get_visible(outline_row_of(GTK_WIDGET(title))->children));
}

// The keyboard opens and closes a title's entries as in any tree: Right or
// plus opens, Left or minus closes.
static gboolean on_title_key(GtkEventControllerKey *key, guint keyval, guint keycode, GdkModifierType state,
                             gpointer data)
{
  (void)keycode;
  (void)data;
  GtkWidget *title = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(key));
  // Keys with Ctrl, Alt or Super are left to other handlers, and so are keys on childless titles;
  // returning FALSE lets them propagate. Shift is not in the mask, so a plus typed with Shift
  // still opens.
  if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK) ||
      !outline_row_of(title)->children)
    return FALSE;
  // In right-to-left text the arrows swap, so Left opens and Right closes.
  gboolean rtl = gtk_widget_get_direction(title) == GTK_TEXT_DIR_RTL;
  if (keyval == GDK_KEY_plus || keyval == GDK_KEY_KP_Add ||
      keyval == (rtl ? GDK_KEY_Left : GDK_KEY_Right)) {
    set_expanded(title, TRUE);
    return TRUE;
  }
  if (keyval == GDK_KEY_minus || keyval == GDK_KEY_KP_Subtract ||
      keyval == (rtl ? GDK_KEY_Right : GDK_KEY_Left)) {
    set_expanded(title, FALSE);
    return TRUE;
  }
  return FALSE;
}

// A row is a vertical box holding the entry's line (connector, expander, title) and, under it, the
// box of its children. Top-level rows (depth 0) draw no connector. `ancestors` holds the
// last-child flags of the ancestors at depth 1 and deeper. Example: when building a grandchild
// under a child that is not last, ancestors is [FALSE], so the grandchild draws a line in column 0
// for the child's later siblings.
static GtkWidget *entry_row(App *app, GtkSizeGroup *expanders, OutlineEntry *entry, int depth, gboolean last,
                            GArray *ancestors)
{
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget *line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_append(GTK_BOX(row), line);
  if (depth > 0) {
    Connector *c = g_new0(Connector, 1);
    c->depth = depth;
    c->last = last;
    // The drawing keeps its own copy because `ancestors` grows and shrinks while the later rows
    // are built.
    c->ancestors_last = (gboolean *)g_memdup2(ancestors->data, sizeof(gboolean) * MAX(ancestors->len, 1));
    GtkWidget *area = gtk_drawing_area_new();
    gtk_widget_add_css_class(area, "dim-label");
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), depth * OUTLINE_INDENT);
    // connector_free releases the Connector when the area is destroyed.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw_connector, c, connector_free);
    gtk_box_append(GTK_BOX(line), area);
  }

  GtkWidget *expander;
  GtkWidget *children = NULL;
  if (entry->child_count > 0) {
    // The initial icon follows entry->open; set_expanded replaces it below once the children
    // exist.
    expander = icon_button_new(entry->open ? "toc-expand" : "nav-next-page", _("Expand/collapse"));
    gtk_widget_add_css_class(expander, "toc-toggle-btn");
    // For the pointer: the keyboard and screen readers open the title itself.
    gtk_widget_set_focusable(expander, FALSE);
    gtk_accessible_update_state(GTK_ACCESSIBLE(expander), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  } else {
    expander = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  }
  gtk_widget_set_size_request(expander, OUTLINE_EXPANDER_WIDTH, -1);
  // A theme may pad the button beyond its width: every expander, button or
  // not, takes the widest one's, so the titles of a depth line up.
  gtk_size_group_add_widget(expanders, expander);
  gtk_box_append(GTK_BOX(line), expander);

  // The title is a tree item whose level starts at 1 for top-level entries, hence depth + 1.
  GtkWidget *title =
      GTK_WIDGET(g_object_new(GTK_TYPE_BUTTON, "accessible-role", GTK_ACCESSIBLE_ROLE_TREE_ITEM, NULL));
  gtk_accessible_update_property(GTK_ACCESSIBLE(title), GTK_ACCESSIBLE_PROPERTY_LABEL, entry->title,
                                 GTK_ACCESSIBLE_PROPERTY_LEVEL, depth + 1, -1);
  gtk_button_set_has_frame(GTK_BUTTON(title), FALSE);
  gtk_widget_set_hexpand(title, TRUE);
  gtk_widget_add_css_class(title, "menu-popover-item");
  gtk_widget_set_tooltip_text(title, entry->title);
  GtkWidget *content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  GtkWidget *label = gtk_label_new(entry->title);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_box_append(GTK_BOX(content), label);
  GtkWidget *count = gtk_label_new(NULL);
  gtk_widget_add_css_class(count, "toc-search-count");
  gtk_widget_set_halign(count, GTK_ALIGN_START);
  gtk_widget_set_valign(count, GTK_ALIGN_CENTER);
  // The count stays hidden until a search gives the entry's range at least one hit.
  gtk_widget_set_visible(count, FALSE);
  gtk_box_append(GTK_BOX(content), count);
  gtk_button_set_child(GTK_BUTTON(title), content);
  OutlineRow *title_row = g_new0(OutlineRow, 1);
  title_row->entry = entry;
  g_object_set_data_full(G_OBJECT(title), ROW_KEY, title_row, g_free);
  // The list holds plain pointers in build order. clear_rows empties it together with the rows, so
  // no label outlives its entry in the list.
  g_ptr_array_add(app->outline.outline_count_labels, count);
  // An entry with neither a page nor an external target cannot be followed, so its title is
  // insensitive.
  gtk_widget_set_sensitive(title, entry->page >= 0 || entry->is_external);
  // The callback gets the app rather than a tab, so each click resolves the tab that is current at
  // that moment.
  g_signal_connect(title, "clicked", G_CALLBACK(on_entry_clicked), app);
  gtk_box_append(GTK_BOX(line), title);

  if (entry->child_count > 0) {
    children = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL, "accessible-role",
                                       GTK_ACCESSIBLE_ROLE_GROUP, NULL));
    // This row's last-child flag is pushed only for its children's connectors and popped once they
    // are built. Depth 0 pushes nothing, because depth-1 rows draw no ancestor lines.
    if (depth > 0)
      g_array_append_val(ancestors, last);
    for (int i = 0; i < entry->child_count; i++)
      gtk_box_append(GTK_BOX(children),
                     entry_row(app, expanders, entry->children[i], depth + 1, i == entry->child_count - 1, ancestors));
    if (depth > 0)
      g_array_set_size(ancestors, ancestors->len - 1);
    gtk_box_append(GTK_BOX(row), children);
    title_row->children = children;
    title_row->expander = expander;
    // children and expander must be set first, or set_expanded returns without doing anything.
    set_expanded(title, entry->open != 0);
    g_signal_connect(expander, "clicked", G_CALLBACK(on_expander_clicked), title);
    GtkEventController *keys = gtk_event_controller_key_new();
    // Only titles with children get the key handler, since only they can open and close.
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_title_key), NULL);
    gtk_widget_add_controller(title, keys);
  }
  return row;
}

// Removing the children drops the box's hold on every row, and with the rows their OutlineRow and
// Connector data. The empty label survives removal through the reference taken in
// outline_panel_new.
static void clear_rows(App *app)
{
  GtkWidget *child;
  while ((child = gtk_widget_get_first_child(app->outline.outline_entries_box)))
    gtk_box_remove(GTK_BOX(app->outline.outline_entries_box), child);
  g_ptr_array_set_size(app->outline.outline_count_labels, 0);
  // -1 matches no document, so the next sync with the panel open builds the rows again.
  app->outline.outline_rows_doc = -1;
}

// A long document's outline is thousands of widgets: they are built for the
// panel in view, never for a tab merely passed through or opened behind it.
static void rebuild(App *app)
{
  // Before outline_panel_new has run there is no box to fill.
  if (!app->outline.outline_entries_box)
    return;
  clear_rows(app);
  DocTab *tab = app_current_tab(app);
  if (tab)
    app->outline.outline_rows_doc = tab->doc.doc_id;
  if (!tab || !tab->doc.loaded || tab->toc.outline_count <= 0) {
    gtk_widget_set_visible(app->outline.outline_empty_label, TRUE);
    // The empty label goes back into the box; the next clear_rows takes it out again.
    gtk_box_append(GTK_BOX(app->outline.outline_entries_box), app->outline.outline_empty_label);
    return;
  }
  gtk_widget_set_visible(app->outline.outline_empty_label, FALSE);
  GArray *ancestors = g_array_new(FALSE, FALSE, sizeof(gboolean));
  // The expanders hold the group; it goes with the last of them.
  GtkSizeGroup *expanders = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  for (int i = 0; i < tab->toc.outline_count; i++)
    gtk_box_append(GTK_BOX(app->outline.outline_entries_box),
                   entry_row(app, expanders, tab->toc.outline[i], 0, FALSE, ancestors));
  g_object_unref(expanders);
  g_array_free(ancestors, TRUE);
  // The newly built count labels get their values straight away.
  outline_update_search_counts(app);
}

/* ---- search counts ---- */

void outline_update_search_counts(App *app)
{
  if (!app->outline.outline_count_labels)
    return;
  DocTab *tab = app_current_tab(app);
  GHashTable *counts = g_hash_table_new(g_direct_hash, g_direct_equal);
  // Without search text, the map stays empty and every label below is hidden.
  if (tab && tab->search.search_text && *tab->search.search_text && tab->toc.outline_count > 0 && tab->render.pages) {
    GPtrArray *list = tab_outline_preorder(&tab->toc);
    int following_start = tab->doc.page_count;
    // The walk runs backwards, so following_start is the page of the next later entry with a valid
    // page, or page_count for the last one. This gives the same range as outline_entry_last_page
    // in a single pass. Example with 10 pages and entries on pages 0, 3, 3: the last entry sums
    // pages 3–9, the middle one only page 3, and the first pages 0–2.
    for (int i = (int)list->len - 1; i >= 0; i--) {
      const OutlineEntry *e = (const OutlineEntry *)g_ptr_array_index(list, i);
      if (e->page < 0 || e->page >= tab->doc.page_count)
        continue;
      int end = MIN(MAX(e->page, following_start - 1), tab->doc.page_count - 1);
      int sum = 0;
      for (int page = e->page; page <= end; page++)
        sum += tab->render.pages[page].hit_count;
      g_hash_table_insert(counts, (gpointer)e, GINT_TO_POINTER(sum));
      following_start = e->page;
    }
    g_ptr_array_free(list, TRUE);
  }
  for (guint i = 0; i < app->outline.outline_count_labels->len; i++) {
    GtkWidget *label = (GtkWidget *)g_ptr_array_index(app->outline.outline_count_labels, i);
    // The count sits in its entry's title.
    const OutlineEntry *entry = outline_row_of(gtk_widget_get_ancestor(label, GTK_TYPE_BUTTON))->entry;
    // An entry without a valid page has no key in the map; the lookup returns NULL, which reads as
    // 0.
    int n = GPOINTER_TO_INT(g_hash_table_lookup(counts, entry));
    if (n > 0) {
      // 16 bytes fit any int in decimal.
      char text[16];
      g_snprintf(text, sizeof text, "%d", n);
      gtk_label_set_text(GTK_LABEL(label), text);
    }
    gtk_widget_set_visible(label, n > 0);
  }
  g_hash_table_destroy(counts);
}

/* ---- opening and closing ---- */

static void set_panel_open(App *app, DocTab *tab, gboolean open)
{
  // The page view changes width: its next size change refits at once.
  if (tab && gtk_widget_get_visible(app->outline.outline_panel) != open)
    tab->layout.refit_on_next_resize = 1;
  gtk_widget_set_visible(app->outline.outline_panel, open);
}

static void on_toggle(GtkToggleButton *toggle, gpointer data)
{
  App *app = (App *)data;
  gboolean open = gtk_toggle_button_get_active(toggle);
  // Opening always rebuilds, even for the same document. Closing leaves the rows in place until a
  // sync clears them.
  if (open)
    rebuild(app);
  DocTab *tab = app_current_tab(app);
  if (tab)
    tab->toc.outline_shown = open;
  set_panel_open(app, tab, open);
}

static void on_close(GtkButton *button, gpointer data)
{
  (void)button;
  App *app = (App *)data;
  DocTab *tab = app_current_tab(app);
  if (tab)
    tab->toc.outline_shown = 0;
  set_panel_open(app, tab, FALSE);
  if (app->outline.outline_toggle)
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(app->outline.outline_toggle), FALSE);
}

void outline_panel_sync(App *app)
{
  if (!app->outline.outline_panel)
    return;
  DocTab *tab = app_current_tab(app);
  // The organizer's grid hides the panel without forgetting that it was open.
  gboolean open = tab && tab->toc.outline_shown && !organizer_is_active(tab);
  if (open && app->outline.outline_rows_doc != tab->doc.doc_id)
    rebuild(app);
  else if (!open && app->outline.outline_entries_box && gtk_widget_get_first_child(app->outline.outline_entries_box))
    clear_rows(app);
  if (app->outline.outline_toggle) {
    // With on_toggle blocked, following the tab neither rebuilds the rows nor writes back to
    // outline_shown.
    g_signal_handlers_block_by_func(app->outline.outline_toggle, (gpointer)on_toggle, app);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(app->outline.outline_toggle), open);
    g_signal_handlers_unblock_by_func(app->outline.outline_toggle, (gpointer)on_toggle, app);
  }
  set_panel_open(app, tab, open);
}

void outline_panel_outline_changed(App *app, DocTab *tab)
{
  // Only the current tab's outline is on screen, and another tab gets its rows when it becomes
  // current.
  if (tab != app_current_tab(app))
    return;
  // Resetting the id makes the sync rebuild even though the document id is unchanged.
  app->outline.outline_rows_doc = -1;
  outline_panel_sync(app);
}

static void on_panel_destroy(GtkWidget *panel, gpointer data)
{
  (void)panel;
  App *app = (App *)data;
  // Clearing these fields makes sync, rebuild and the count update return early once the panel is
  // gone. The empty label's own reference is dropped here.
  g_clear_object(&app->outline.outline_empty_label);
  g_clear_pointer(&app->outline.outline_count_labels, g_ptr_array_unref);
  app->outline.outline_entries_box = NULL;
  app->outline.outline_panel = NULL;
}

GtkWidget *outline_panel_new(App *app)
{
  GtkWidget *panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(panel, OUTLINE_PANEL_WIDTH, -1);

  GtkWidget *header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_margin_start(header, 8);
  gtk_widget_set_margin_end(header, 4);
  gtk_widget_set_margin_top(header, 6);
  gtk_widget_set_margin_bottom(header, 6);
  GtkWidget *title = gtk_label_new(_("Outline"));
  gtk_widget_add_css_class(title, "heading");
  gtk_label_set_xalign(GTK_LABEL(title), 0.0f);
  gtk_widget_set_hexpand(title, TRUE);
  gtk_box_append(GTK_BOX(header), title);
  GtkWidget *close = icon_button_new("ui-close", _("Close the outline"));
  g_signal_connect(close, "clicked", G_CALLBACK(on_close), app);
  gtk_box_append(GTK_BOX(header), close);
  gtk_box_append(GTK_BOX(panel), header);
  gtk_box_append(GTK_BOX(panel), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

  app->outline.outline_entries_box = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL,
                                                      "accessible-role", GTK_ACCESSIBLE_ROLE_TREE, NULL));
  // The tree is labelled by the panel's heading.
  gtk_accessible_update_relation(GTK_ACCESSIBLE(app->outline.outline_entries_box), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                 title, NULL, -1);
  gtk_widget_set_margin_bottom(app->outline.outline_entries_box, 8);
  // A group, so that it has a name: the toolkit's own role for it forbids one.
  GtkWidget *scrolled =
      GTK_WIDGET(g_object_new(GTK_TYPE_SCROLLED_WINDOW, "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, NULL));
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(scrolled), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Outline"), -1);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), app->outline.outline_entries_box);
  gtk_box_append(GTK_BOX(panel), scrolled);

  app->outline.outline_empty_label = gtk_label_new(_("This document has no outline."));
  // The extra reference keeps the label alive while clear_rows repeatedly removes it from the box.
  g_object_ref_sink(app->outline.outline_empty_label);
  gtk_widget_add_css_class(app->outline.outline_empty_label, "dim-label");
  gtk_label_set_wrap(GTK_LABEL(app->outline.outline_empty_label), TRUE);
  gtk_widget_set_margin_start(app->outline.outline_empty_label, 8);
  gtk_widget_set_margin_end(app->outline.outline_empty_label, 8);
  gtk_widget_set_margin_top(app->outline.outline_empty_label, 8);
  app->outline.outline_count_labels = g_ptr_array_new();
  // No document shown yet, so the first sync with the panel open builds the rows.
  app->outline.outline_rows_doc = -1;

  gtk_widget_set_visible(panel, FALSE);
  app->outline.outline_panel = panel;
  g_signal_connect(panel, "destroy", G_CALLBACK(on_panel_destroy), app);
  // The toggle must already exist in the app for it to be connected; otherwise the panel only
  // follows sync and its close button.
  if (app->outline.outline_toggle)
    g_signal_connect(app->outline.outline_toggle, "toggled", G_CALLBACK(on_toggle), app);
  return panel;
}
