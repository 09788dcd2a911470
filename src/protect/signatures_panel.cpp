#include "protect/signatures_panel.h"

#include <glib/gi18n.h>
#include <string.h>

#include "app/icons.h"
#include "app/platform.h"
#include "protect/bounded_text.h"
#include "protect/signature_class.h"
#include "view/page_geometry.h"
#include "view/page_layout.h"
#include "worker/sig_validation/trust_store.h"

// A signature shown this far below the top of the view, in points.
#define SHOW_ON_PAGE_ROOM 60.0
#define NOTE_WIDTH_CHARS 46
#define FOOTER_WIDTH_CHARS 52
// The list's age past which the footer says it is out of date.
#define TRUST_LIST_STALE_DAYS 179

/* ---- texts ---- */

// A text field of the report as valid UTF-8, whatever the certificate held.
static char *report_text(const char *field, size_t size)
{
  return g_utf8_make_valid(field, (gssize)strnlen(field, size));
}

#define REPORT_TEXT(field) report_text(field, sizeof(field))

char *signature_format_time(int64_t time, const char *format)
{
  GDateTime *dt = g_date_time_new_from_unix_local(time);
  char *text = dt ? g_date_time_format(dt, format) : NULL;
  if (dt)
    g_date_time_unref(dt);
  return text ? text : g_strdup("?");
}

static void add_line(GArray *lines, SignatureLineKind kind, char *text)
{
  SignatureLine line = { kind, text };
  g_array_append_val(lines, line);
}

static void add_note(GArray *lines, const char *text)
{
  add_line(lines, SIG_LINE_NOTE, g_strdup(text));
}

static const char *verdict_text(SignatureClass cls)
{
  switch (cls) {
  case SIG_CLASS_TRUSTED:
    return _("Intact, signed by a trusted signer");
  case SIG_CLASS_UNTRUSTED:
    return _("Intact, but the signer is not trusted");
  case SIG_CLASS_UNVERIFIABLE:
    return _("Could not be verified");
  case SIG_CLASS_CHANGED:
    return _("Intact, but the document was changed after signing");
  default:
    return _("The signed content was altered");
  }
}

static const char *certificate_text(int cert_status)
{
  switch (cert_status) {
  case CERT_STATUS_SELF_SIGNED:
    return _("Self-signed certificate.");
  case CERT_STATUS_UNTRUSTED_ISSUER:
    return _("The certificate's issuer is not among the trusted certificates.");
  case CERT_STATUS_EXPIRED:
    return _("The certificate has expired, and no valid timestamp proves the signature was made before.");
  case CERT_STATUS_NO_CERTIFICATE:
    return _("The signature contains no certificate.");
  case CERT_STATUS_UNCHECKED:
    return _("The certificate could not be checked.");
  case CERT_STATUS_REVOKED:
    return _("The certificate was revoked, and no timestamp proves the signature was made before.");
  case CERT_STATUS_BAD_KEY_USAGE:
    return _("The certificate is not meant for signing.");
  default:
    return NULL;
  }
}

static void add_change_notes(GArray *lines, const SignatureReport *r)
{
  if (r->changes_forbidden) {
    g_autofree char *change = REPORT_TEXT(r->change_text);
    add_line(lines, SIG_LINE_NOTE,
             bounded_printf(400, _("Changed after signing in a way the signature does not allow: %s."), change));
    return;
  }
  if (r->changed_since_signing && !r->changes_analysed) {
    add_note(lines, _("Content was added after this signature, and the app could not tell what it is."));
    return;
  }
  if (r->annot_change_count > 0)
    add_note(lines, _("Annotations were added or changed after signing. They are allowed, but they can "
                      "cover the signed text: check them."));
  if (r->annot_change_count < r->change_count)
    add_note(lines, _("Other allowed additions after signing (another signature, a filled-in form, "
                      "revocation evidence)."));
  if (r->change_count == 0 && r->appended_data)
    add_note(lines, _("Data was appended to the file after signing, with no effect on the content."));
}

static void add_time_lines(GArray *lines, const SignatureReport *r)
{
  if (r->proven_time > 0) {
    g_autofree char *date = signature_format_time(r->proven_time, "%x %H:%M");
    g_autofree char *tsa = REPORT_TEXT(r->tsa_name);
    if (*tsa)
      add_line(lines, SIG_LINE_NOTE,
               bounded_printf(400, _("Signed no later than %s (proven by a timestamp from %s)"), date, tsa));
    else
      add_line(lines, SIG_LINE_NOTE,
               bounded_printf(400, _("Signed no later than %s (proven by a document timestamp)"), date));
    if (r->valid_at_proven_time)
      add_note(lines, _("The certificate has expired since, but was valid at that date."));
  } else if (r->claimed_time > 0) {
    g_autofree char *date = signature_format_time(r->claimed_time, "%x %H:%M");
    add_line(lines, SIG_LINE_NOTE, bounded_printf(300, _("Signed on %s (date declared by the signer, not proven)"), date));
  }
}

static void add_revocation_line(GArray *lines, const SignatureReport *r)
{
  switch (r->revocation) {
  case REVOCATION_GOOD:
    add_note(lines, _("Not revoked, according to the evidence included in the document."));
    break;
  case REVOCATION_AFTER_SIGNING:
  case REVOCATION_REVOKED: {
    g_autofree char *date = signature_format_time(r->revocation_time, "%x %H:%M");
    const char *format = r->revocation == REVOCATION_REVOKED
                             ? _("The certificate was revoked on %s.")
                             : _("The certificate was revoked on %s, after the proven signing date.");
    add_line(lines, SIG_LINE_NOTE, bounded_printf(300, format, date));
    break;
  }
  default:
    if (r->cert_status == CERT_STATUS_OK)
      add_note(lines, _("Revocation not checked: the document carries no revocation evidence."));
    break;
  }
}

GArray *signature_entry_lines(const SignatureReport *r)
{
  GArray *lines = g_array_new(FALSE, TRUE, sizeof(SignatureLine));
  SignatureClass cls = signature_class_of(r);

  g_autofree char *cn = REPORT_TEXT(r->signer_cn);
  g_autofree char *field = REPORT_TEXT(r->field_name);
  add_line(lines, SIG_LINE_HEADLINE, g_strdup(*cn ? cn : *field ? field : _("Unknown signer")));

  g_autofree char *org = REPORT_TEXT(r->signer_org);
  g_autofree char *country = REPORT_TEXT(r->signer_country);
  if (*org || *country)
    add_line(lines, SIG_LINE_NOTE, bounded_printf(600, "%s%s%s", org, *org && *country ? " - " : "", country));

  add_line(lines, SIG_LINE_VERDICT, g_strdup(verdict_text(cls)));

  if (cls == SIG_CLASS_UNTRUSTED || cls == SIG_CLASS_CHANGED) {
    const char *cert = certificate_text(r->cert_status);
    if (cert)
      add_note(lines, cert);
  }
  if (r->cert_status == CERT_STATUS_OK && r->anchor == TRUST_ANCHOR_BUILTIN)
    add_note(lines, _("The certificate authority is on the EU trusted list built into this app."));
  if (cls == SIG_CLASS_TRUSTED || cls == SIG_CLASS_UNTRUSTED || cls == SIG_CLASS_CHANGED)
    add_change_notes(lines, r);
  add_time_lines(lines, r);
  add_revocation_line(lines, r);
  if (r->page >= 0 && !r->visible)
    add_note(lines, _("Invisible signature"));
  return lines;
}

void signature_lines_free(GArray *lines)
{
  for (guint i = 0; lines && i < lines->len; i++)
    g_free(g_array_index(lines, SignatureLine, i).text);
  if (lines)
    g_array_free(lines, TRUE);
}

char *signature_trust_list_line(const TrustListInfo *info, int age_days)
{
  if (!info || !info->valid)
    return NULL;
  g_autofree char *date = signature_format_time(info->generated, "%x");
  char *line = g_strdup_printf(_("EU trusted list built into this version: %s."), date);
  if (age_days > TRUST_LIST_STALE_DAYS) {
    char *longer = g_strdup_printf(
        "%s %s", line,
        _("It is more than six months old, so recent changes to the national lists are not reflected. "
          "Install a newer version of the app."));
    g_free(line);
    line = longer;
  }
  return line;
}

/* ---- the list ---- */

typedef struct {
  SignaturePanel *panel;
  int index;
} SignatureGoto;

static void free_signature_goto(gpointer data)
{
  g_free(data);
}

static void on_signature_show_on_page(GtkButton *button, gpointer data)
{
  (void)button;
  SignatureGoto *go = (SignatureGoto *)data;
  SignaturePanel *panel = go->panel;
  DocTab *tab = app_current_tab(panel->app);
  if (!tab || !tab->sig_reports || go->index < 0 || go->index >= tab->sig_report_count)
    return;
  const SignatureReport *r = &tab->sig_reports[go->index];
  if (!tab->pages || r->page < 0 || r->page >= tab->page_count)
    return;
  tab->sig_selected = go->index;
  const PageInfo *p = &tab->pages[r->page];
  double view[4];
  view_map_page_rect(tab->rotation, p->width_pt, p->height_pt, r->rect, view);
  double top = MIN(view[1], view[3]);
  tab_goto_page(tab, r->page, top > SHOW_ON_PAGE_ROOM ? top - SHOW_ON_PAGE_ROOM : 0);
  if (tab->canvas)
    gtk_widget_queue_draw(tab->canvas);
  gtk_menu_button_popdown(GTK_MENU_BUTTON(panel->button));
}

static void on_folder_launched(GObject *launcher, GAsyncResult *result, gpointer data)
{
  (void)data;
  // Whether a file manager opened is not the panel's concern.
  gtk_uri_launcher_launch_finish(GTK_URI_LAUNCHER(launcher), result, NULL);
}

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

static GtkWidget *entry_new(SignaturePanel *panel, const SignatureReport *r, int index)
{
  SignatureClass cls = signature_class_of(r);
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  GtkWidget *icon = symbolic_image_new_sized(signature_class_name(cls), 24);
  gtk_widget_add_css_class(icon, signature_class_name(cls));
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  gtk_box_append(GTK_BOX(row), icon);

  GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_hexpand(column, TRUE);
  GArray *lines = signature_entry_lines(r);
  for (guint i = 0; i < lines->len; i++) {
    const SignatureLine *line = &g_array_index(lines, SignatureLine, i);
    GtkWidget *label;
    if (line->kind == SIG_LINE_HEADLINE) {
      label = wrapping_label(line->text, 0, FALSE);
      gtk_widget_add_css_class(label, "heading");
    } else {
      label = wrapping_label(line->text, NOTE_WIDTH_CHARS, line->kind == SIG_LINE_NOTE);
    }
    gtk_box_append(GTK_BOX(column), label);
  }
  signature_lines_free(lines);
  gtk_box_append(GTK_BOX(row), column);

  if (r->page >= 0 && r->visible) {
    GtkWidget *show = gtk_button_new_with_label(_("Show on page"));
    gtk_widget_set_valign(show, GTK_ALIGN_START);
    SignatureGoto *go = g_new0(SignatureGoto, 1);
    go->panel = panel;
    go->index = index;
    g_object_set_data_full(G_OBJECT(show), "signature-goto", go, free_signature_goto);
    g_signal_connect(show, "clicked", G_CALLBACK(on_signature_show_on_page), go);
    gtk_box_append(GTK_BOX(row), show);
  }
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
  g_signal_connect(folder, "clicked", G_CALLBACK(on_open_trusted_folder), panel);
  gtk_box_append(list, folder);
}

void protect_bar_fill_signatures(SignaturePanel *panel, DocTab *tab)
{
  GtkWidget *child;
  while ((child = gtk_widget_get_first_child(panel->list)))
    gtk_box_remove(GTK_BOX(panel->list), child);
  for (int i = 0; tab && tab->sig_reports && i < tab->sig_report_count; i++) {
    if (i > 0)
      gtk_box_append(GTK_BOX(panel->list), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(panel->list), entry_new(panel, &tab->sig_reports[i], i));
  }
  append_footer(panel);
}

void protect_bar_update_signatures(SignaturePanel *panel, DocTab *tab)
{
  if (!panel->button)
    return;
  if (!tab || !tab->sig_reports || tab->sig_report_count <= 0) {
    gtk_widget_set_visible(panel->button, FALSE);
    gtk_widget_set_visible(panel->separator, FALSE);
    signature_panel_clear(panel);
    return;
  }
  gtk_widget_set_visible(panel->button, TRUE);
  gtk_widget_set_visible(panel->separator, TRUE);
  size_t size = sizeof(SignatureReport) * (size_t)tab->sig_report_count;
  if (tab->doc_id == panel->shown_doc_id && tab->sig_report_count == panel->shown_count &&
      memcmp(tab->sig_reports, panel->shown_reports, size) == 0)
    return;

  SignatureClass cls = signature_document_class(tab->sig_reports, tab->sig_report_count);
  char icon[256];
  g_snprintf(icon, sizeof icon, "%s-symbolic", signature_class_name(cls));
  gtk_image_set_from_icon_name(GTK_IMAGE(panel->summary_image), icon);
  for (int c = 0; c < SIG_CLASS_COUNT; c++)
    gtk_widget_remove_css_class(panel->summary_image, signature_class_name((SignatureClass)c));
  gtk_widget_add_css_class(panel->summary_image, signature_class_name(cls));
  if (tab->sig_report_count == 1) {
    gtk_label_set_text(GTK_LABEL(panel->summary_label), signature_class_text(cls));
  } else {
    g_autofree char *summary =
        g_strdup_printf(_("%d signatures - %s"), tab->sig_report_count, signature_class_text(cls));
    gtk_label_set_text(GTK_LABEL(panel->summary_label), summary);
  }
  protect_bar_fill_signatures(panel, tab);
  signature_panel_clear(panel);
  panel->shown_doc_id = tab->doc_id;
  panel->shown_reports = (SignatureReport *)g_memdup2(tab->sig_reports, size);
  panel->shown_count = tab->sig_report_count;
}

void signature_panel_clear(SignaturePanel *panel)
{
  g_clear_pointer(&panel->shown_reports, g_free);
  panel->shown_doc_id = -1;
  panel->shown_count = 0;
}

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
  gtk_widget_set_tooltip_text(panel->button, _("Digital signatures of this document"));

  panel->list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_margin_top(panel->list, 10);
  gtk_widget_set_margin_bottom(panel->list, 10);
  gtk_widget_set_margin_start(panel->list, 12);
  gtk_widget_set_margin_end(panel->list, 12);
  // Many signatures scroll inside the popover instead of outgrowing the screen.
  GtkWidget *scroller = gtk_scrolled_window_new();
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
