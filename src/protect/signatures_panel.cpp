/*
 * Builds the Protect bar's signatures button and the popover list behind it from the current tab's
 * signature reports. protect_bar_update_signatures is the entry point: it hides the button when
 * the tab has no reports. Otherwise it compares the reports with the copy kept in the panel, and
 * only when they differ does it reset the summary icon, text and accessible name, rebuild the list
 * through protect_bar_fill_signatures and store a new copy. Each entry's Show on page button
 * carries the report's index, not a pointer, and its handler checks that index again against
 * whatever the current tab holds when clicked. A footer about the offline checks and the trusted
 * certificates folder ends the list.
 */
#include "protect/signatures_panel.h"

#include <glib/gi18n.h>
#include <string.h>

#include "app/start/platform.h"
#include "app/tabs/doc_tab.h"
#include "app/window/icons.h"
#include "protect/signature_class.h"
#include "protect/signature_texts.h"
#include "view/page_geometry.h"
#include "view/page_layout.h"
#include "worker/sig_validation/trust_store.h"

// A signature shown this far below the top of the view, in points.
#define SHOW_ON_PAGE_ROOM 60.0
// Widths in characters past which verdict and note lines wrap; the footer's lines may run a little
// wider.
#define NOTE_WIDTH_CHARS 46
#define FOOTER_WIDTH_CHARS 52

/* ---- the list ---- */

typedef struct {
  // Click data of one Show on page button, handed to button_connect_owned with it; the report is
  // found again by index at click time, since the tab's array may have been replaced since the
  // list was built.
  SignaturePanel *panel;
  int index;
} SignatureGoto;

// Selects the report's signature so the canvas outlines it thicker, maps its rectangle through the
// current rotation into view coordinates, scrolls so the signature's top lands SHOW_ON_PAGE_ROOM
// points below the top of the view, redraws and closes the popover so the page is in sight.
static void on_signature_show_on_page(GtkButton *button, gpointer data)
{
  (void)button;
  SignatureGoto *go = (SignatureGoto *)data;
  SignaturePanel *panel = go->panel;
  DocTab *tab = app_current_tab(panel->app);
  // The current tab is looked up again, and the index is checked against its count now, not
  // against the count when the list was built.
  if (!tab || !tab->signatures.sig_reports || go->index < 0 || go->index >= tab->signatures.sig_report_count)
    return;
  const SignatureReport *r = &tab->signatures.sig_reports[go->index];
  if (!tab->render.pages || r->page < 0 || r->page >= tab->doc.page_count)
    return;
  tab->signatures.sig_selected = go->index;
  const PageInfo *p = &tab->render.pages[r->page];
  double view[4];
  view_map_page_rect(tab->layout.rotation, p->width_pt, p->height_pt, r->rect, view);
  // After rotation the mapped rectangle's two y values may come in either order, so the smaller
  // one is the top.
  double top = MIN(view[1], view[3]);
  // Clamped at zero: a top at 200 scrolls to 140, while a top at 30 scrolls to 0 instead of a
  // negative offset.
  tab_goto_page(tab, r->page, top > SHOW_ON_PAGE_ROOM ? top - SHOW_ON_PAGE_ROOM : 0);
  tab_canvas_redraw(&tab->widgets);
  gtk_menu_button_popdown(GTK_MENU_BUTTON(panel->button));
}

static void on_folder_launched(GObject *launcher, GAsyncResult *result, gpointer data)
{
  (void)data;
  // Whether a file manager opened is not the panel's concern.
  gtk_uri_launcher_launch_finish(GTK_URI_LAUNCHER(launcher), result, NULL);
}

// Creates the trusted roots folder if needed, readable by the owner only (0700), and asks the
// desktop to open it as a file URI, parented to the main window when there is one. Nothing happens
// when the folder has no path or cannot be created.
static void on_open_trusted_folder(GtkButton *button, gpointer data)
{
  (void)button;
  SignaturePanel *panel = (SignaturePanel *)data;
  g_autofree char *folder = trusted_roots_dir();
  if (!folder || g_mkdir_with_parents(folder, 0700) != 0)
    return;
  g_autoptr(GFile) file = g_file_new_for_path(folder);
  g_autofree char *uri = g_file_get_uri(file);
  g_autoptr(GtkUriLauncher) launcher = gtk_uri_launcher_new(uri);
  GtkWidget *window = app_main_window(panel->app);
  gtk_uri_launcher_launch(launcher, window ? GTK_WINDOW(window) : NULL, NULL, on_folder_launched, NULL);
}

// Left-aligned label that wraps at word boundaries and breaks inside a word only when the word
// alone is too wide. A width of 0 leaves the label uncapped, as for headlines; dim gives it the
// dim-label style.
static GtkWidget *wrapping_label(const char *text, int width_chars, gboolean dim)
{
  GtkWidget *label = gtk_label_new(text);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  if (width_chars > 0)
    gtk_label_set_max_width_chars(GTK_LABEL(label), width_chars);
  if (dim)
    gtk_widget_add_css_class(label, "dim-label");
  return label;
}

// One list item: the class icon, a column holding every line from signature_entry_lines, and a
// Show on page button for a signature placed visibly on a page. The icon's name and CSS class both
// come from the signature's class, and its accessible label is the class text.
static GtkWidget *entry_new(SignaturePanel *panel, const SignatureReport *r, int index)
{
  SignatureClass cls = signature_class_of(r);
  GtkWidget *row = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing", 10,
                                           "accessible-role", GTK_ACCESSIBLE_ROLE_LIST_ITEM, NULL));
  // The keyboard reaches each entry, which a screen reader reads by its
  // signer and verdict.
  gtk_widget_set_focusable(row, TRUE);
  GtkWidget *icon = symbolic_image_new_sized(signature_class_name(cls), 24);
  gtk_widget_add_css_class(icon, signature_class_name(cls));
  gtk_accessible_update_property(GTK_ACCESSIBLE(icon), GTK_ACCESSIBLE_PROPERTY_LABEL, signature_class_text(cls), -1);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  gtk_box_append(GTK_BOX(row), icon);

  GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_hexpand(column, TRUE);
  GArray *lines = signature_entry_lines(r);
  // The headline names the signer, or the field when the signer is unknown.
  const char *headline = g_array_index(lines, SignatureLine, 0).text;
  GString *details = g_string_new(NULL);
  for (guint i = 0; i < lines->len; i++) {
    const SignatureLine *line = &g_array_index(lines, SignatureLine, i);
    // The headline is left out because it becomes the accessible label; the rest are joined with
    // newlines between them, so the lines headline, verdict, note give "verdict\nnote" as the
    // description.
    if (i > 0)
      g_string_append_printf(details, "%s%s", details->len ? "\n" : "", line->text);
    GtkWidget *label;
    // The headline gets heading style and no width cap, the verdict a normal capped label, and a
    // note a capped, dimmed one.
    if (line->kind == SIG_LINE_HEADLINE) {
      label = wrapping_label(line->text, 0, FALSE);
      gtk_widget_add_css_class(label, "heading");
    } else {
      label = wrapping_label(line->text, NOTE_WIDTH_CHARS, line->kind == SIG_LINE_NOTE);
    }
    gtk_box_append(GTK_BOX(column), label);
  }
  gtk_accessible_update_property(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_PROPERTY_LABEL, headline,
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, details->str, -1);
  gtk_box_append(GTK_BOX(row), column);

  if (r->page >= 0 && r->visible) {
    GtkWidget *show = gtk_button_new_with_label(_("Show on page"));
    // Page numbers are shown one-based, so report page 0 reads as page 1.
    g_autofree char *show_name = g_strdup_printf(_("Show the signature of %s on page %d"), headline, r->page + 1);
    // Named for its signature rather than by its label, which every entry shares.
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(show), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
    gtk_accessible_update_property(GTK_ACCESSIBLE(show), GTK_ACCESSIBLE_PROPERTY_LABEL, show_name, -1);
    gtk_widget_set_valign(show, GTK_ALIGN_START);
    SignatureGoto *go = g_new0(SignatureGoto, 1);
    go->panel = panel;
    go->index = index;
    button_connect_owned(show, G_CALLBACK(on_signature_show_on_page), go);
    gtk_box_append(GTK_BOX(row), show);
  }
  // Freed only here, after show_name's last use of headline, which points into these lines.
  signature_lines_free(lines);
  g_string_free(details, TRUE);
  return row;
}

static void append_footer(SignaturePanel *panel)
{
  GtkBox *list = GTK_BOX(panel->list);
  gtk_box_append(list, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  gtk_box_append(list, wrapping_label(_("The app never goes online: revocation is checked only with the evidence "
                                        "the document carries. Without a timestamp, signing dates are declared "
                                        "by the signer."),
                                      FOOTER_WIDTH_CHARS, TRUE));
  // The list's age is counted from the current Unix time in seconds; the line is left out when
  // there is no valid description.
  TrustListInfo info = {};
  trust_list_info(&info);
  g_autofree char *trust_line =
      signature_trust_list_line(&info, trust_list_age_days(g_get_real_time() / G_USEC_PER_SEC));
  if (trust_line)
    gtk_box_append(list, wrapping_label(trust_line, FOOTER_WIDTH_CHARS, TRUE));
  GtkWidget *folder = gtk_button_new_with_label(_("Open the trusted certificates folder"));
  gtk_widget_set_halign(folder, GTK_ALIGN_START);
  gtk_widget_set_tooltip_text(folder,
                              _("Copy a certificate file (.pem, .crt, .cer) here to trust its signatures, in "
                                "addition to the EU trusted list built into the app. The app never downloads or "
                                "installs certificates by itself. Re-open the document to apply."));
  // The handler gets only the panel and reads its app for the window to open the folder over.
  g_signal_connect(folder, "clicked", G_CALLBACK(on_open_trusted_folder), panel);
  gtk_box_append(list, folder);
}

// Empties panel->list and fills it again, so repeated calls never stack up entries. A NULL tab or
// an empty report array leaves the footer alone.
void protect_bar_fill_signatures(SignaturePanel *panel, DocTab *tab)
{
  GtkWidget *child;
  while ((child = gtk_widget_get_first_child(panel->list)))
    gtk_box_remove(GTK_BOX(panel->list), child);
  // The entries are read as a list of their own, apart from the footer.
  GtkWidget *entries = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL, "spacing", 8,
                                               "accessible-role", GTK_ACCESSIBLE_ROLE_LIST, NULL));
  for (int i = 0; tab && tab->signatures.sig_reports && i < tab->signatures.sig_report_count; i++) {
    // Separators go only between entries, with the presentation role so that screen readers do not
    // count them as list items.
    if (i > 0)
      gtk_box_append(GTK_BOX(entries),
                     GTK_WIDGET(g_object_new(GTK_TYPE_SEPARATOR, "orientation", GTK_ORIENTATION_HORIZONTAL,
                                             "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, NULL)));
    gtk_box_append(GTK_BOX(entries), entry_new(panel, &tab->signatures.sig_reports[i], i));
  }
  gtk_box_append(GTK_BOX(panel->list), entries);
  append_footer(panel);
}

// Does nothing before signature_panel_build has made the button.
void protect_bar_update_signatures(SignaturePanel *panel, DocTab *tab)
{
  if (!panel->button)
    return;
  if (!tab || !tab->signatures.sig_reports || tab->signatures.sig_report_count <= 0) {
    gtk_widget_set_visible(panel->button, FALSE);
    gtk_widget_set_visible(panel->separator, FALSE);
    // Dropping the copy makes the next set of reports always rebuild, even one equal to the last.
    signature_panel_clear(panel);
    return;
  }
  gtk_widget_set_visible(panel->button, TRUE);
  gtk_widget_set_visible(panel->separator, TRUE);
  size_t size = sizeof(SignatureReport) * (size_t)tab->signatures.sig_report_count;
  // The list is kept only when document id, count and every byte of the reports match the stored
  // copy; a revalidation that yields identical reports therefore rebuilds nothing.
  if (tab->doc.doc_id == panel->shown_doc_id && tab->signatures.sig_report_count == panel->shown_count &&
      memcmp(tab->signatures.sig_reports, panel->shown_reports, size) == 0)
    return;

  SignatureClass cls = signature_document_class(tab->signatures.sig_reports, tab->signatures.sig_report_count);
  char icon[256];
  // Icon name is the class name plus "-symbolic"; g_snprintf cuts it to fit the 256-byte buffer.
  g_snprintf(icon, sizeof icon, "%s-symbolic", signature_class_name(cls));
  gtk_image_set_from_icon_name(GTK_IMAGE(panel->summary_image), icon);
  // Every class's CSS class is removed first, so the image carries exactly one class style.
  for (int c = 0; c < SIG_CLASS_COUNT; c++)
    gtk_widget_remove_css_class(panel->summary_image, signature_class_name((SignatureClass)c));
  gtk_widget_add_css_class(panel->summary_image, signature_class_name(cls));
  // One report shows the class text alone; three read as "3 signatures - " followed by that text.
  g_autofree char *summary = tab->signatures.sig_report_count == 1
                                 ? g_strdup(signature_class_text(cls))
                                 : g_strdup_printf(_("%d signatures - %s"), tab->signatures.sig_report_count,
                                                   signature_class_text(cls));
  gtk_label_set_text(GTK_LABEL(panel->summary_label), summary);
  // The summary names the button; left to itself, its name would be read
  // from everything in the popover.
  gtk_widget_set_tooltip_text(panel->button, summary);
  gtk_accessible_update_property(GTK_ACCESSIBLE(panel->button), GTK_ACCESSIBLE_PROPERTY_LABEL, summary, -1);
  protect_bar_fill_signatures(panel, tab);
  // Frees the previous copy before the fields below record the new one; clearing after them would
  // discard the new copy.
  signature_panel_clear(panel);
  panel->shown_doc_id = tab->doc.doc_id;
  panel->shown_reports = (SignatureReport *)g_memdup2(tab->signatures.sig_reports, size);
  panel->shown_count = tab->signatures.sig_report_count;
}

// Frees the stored copy and marks nothing as shown, so the next update rebuilds the list.
void signature_panel_clear(SignaturePanel *panel)
{
  g_clear_pointer(&panel->shown_reports, g_free);
  panel->shown_doc_id = -1;
  panel->shown_count = 0;
}

// Packs the separator, then the button, at the start of the bar. Both stay hidden until an update
// finds reports.
void signature_panel_build(SignaturePanel *panel, App *app, GtkActionBar *bar)
{
  panel->app = app;
  panel->shown_doc_id = -1;
  panel->separator = gtk_separator_new(GTK_ORIENTATION_VERTICAL);
  gtk_action_bar_pack_start(bar, panel->separator);

  panel->summary_image = symbolic_image_new("sig-unverifiable");
  panel->summary_label = gtk_label_new(NULL);
  GtkWidget *summary = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_append(GTK_BOX(summary), panel->summary_image);
  gtk_box_append(GTK_BOX(summary), panel->summary_label);
  panel->button = gtk_menu_button_new();
  gtk_menu_button_set_child(GTK_MENU_BUTTON(panel->button), summary);
  menu_button_make_flat(GTK_MENU_BUTTON(panel->button));

  panel->list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_margin_top(panel->list, 10);
  gtk_widget_set_margin_bottom(panel->list, 10);
  gtk_widget_set_margin_start(panel->list, 12);
  gtk_widget_set_margin_end(panel->list, 12);
  // Many signatures scroll inside the popover instead of outgrowing the screen.
  GtkWidget *scroller = gtk_scrolled_window_new();
  // No horizontal scrolling; the scroller takes the list's natural size, so the popover fits its
  // content and starts scrolling only past 640 pixels of height.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 640);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), panel->list);
  GtkWidget *popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(popover), scroller);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(panel->button), popover);
  gtk_action_bar_pack_start(bar, panel->button);

  gtk_widget_set_visible(panel->separator, FALSE);
  gtk_widget_set_visible(panel->button, FALSE);
}
