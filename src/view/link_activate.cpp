/*
 * Decides what a clicked link may do and carries it out. link_activate turns a LinkInfo into an
 * action kind and checks it against the security settings. It then moves within the document,
 * opens another document or file through link_open_file, or asks for confirmation before handing a
 * web address to the system; refusals are shown in the info bar. Every outside effect goes through
 * the static opener, whose launch, confirm and new-window hooks link_set_opener can replace; the
 * defaults are GTK's URI launcher and an alert dialog. Asynchronous steps carry heap records that
 * their callbacks free. In protected mode, clicks are ignored until the banner's button turns the
 * mode off.
 */
#include "view/link_activate.h"

#include <glib/gi18n.h>
#include <stdio.h>
#include <string.h>

#include "app/start/new_window.h"
#include "app/start/open_files.h"
#include "app/start/platform.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tabs.h"
#include "view/field_editor.h"
#include "view/page_layout.h"
#include "worker/worker.h"

/* ---- what leaves the program ---- */

typedef struct {
  App *app;
  // Owned copy of the address, shown in the failure message and freed by the callback.
  char *uri;
} UriLaunch;

static void on_uri_launched(GObject *source, GAsyncResult *res, gpointer data)
{
  UriLaunch *launch = (UriLaunch *)data;
  g_autoptr(GError) error = NULL;
  App *app = launch->app;
  // A failure is reported unless the app is quitting, there is no main window, or the user
  // dismissed the chooser.
  if (!gtk_uri_launcher_launch_finish(GTK_URI_LAUNCHER(source), res, &error) && !app->closing.quitting &&
      app->window.main_window && !g_error_matches(error, GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_DISMISSED)) {
    g_autofree char *text = g_strdup_printf(_("Nothing could open the address “%s”: no browser answered (%s)."),
                                            launch->uri, error ? error->message : "");
    info_bar_show(app, text);
  }
  // The record is freed whatever the outcome.
  g_free(launch->uri);
  g_free(launch);
}

// The system's handler opens the address, or the info bar says nothing could.
static void system_launch_uri(App *app, const char *uri, gpointer data)
{
  (void)data;
  // Freed by on_uri_launched once the launch finishes.
  UriLaunch *launch = g_new0(UriLaunch, 1);
  launch->app = app;
  launch->uri = g_strdup(uri);
  GtkUriLauncher *launcher = gtk_uri_launcher_new(uri);
  gtk_uri_launcher_launch(launcher, app->window.main_window ? GTK_WINDOW(app->window.main_window) : NULL, NULL, on_uri_launched,
                          launch);
  g_object_unref(launcher);
}

typedef struct {
  // Called once with the answer; the record is freed right after.
  void (*done)(gboolean open, gpointer data);
  gpointer data;
} ConfirmAnswer;

static void on_confirm_answer(GObject *source, GAsyncResult *res, gpointer data)
{
  ConfirmAnswer *answer = (ConfirmAnswer *)data;
  // Only button 1, "Open", counts as yes; Cancel, Escape and an error (-1) all count as no.
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  answer->done(button == 1, answer->data);
  g_free(answer);
}

static void system_confirm(App *app, const char *message, const char *detail,
                           void (*done)(gboolean open, gpointer done_data), gpointer done_data, gpointer data)
{
  (void)data;
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", message);
  gtk_alert_dialog_set_detail(alert, detail);
  // Cancel is button 0 and also answers Escape; Open, button 1, is the default.
  const char *buttons[] = { _("Cancel"), _("Open"), NULL };
  gtk_alert_dialog_set_buttons(alert, buttons);
  gtk_alert_dialog_set_cancel_button(alert, 0);
  gtk_alert_dialog_set_default_button(alert, 1);
  ConfirmAnswer *answer = g_new0(ConfirmAnswer, 1);
  answer->done = done;
  answer->data = done_data;
  gtk_alert_dialog_choose(alert, app->window.main_window ? GTK_WINDOW(app->window.main_window) : NULL, NULL,
                          on_confirm_answer, answer);
  g_object_unref(alert);
}

// open_new_window NULL: relaunch_for_link.
static LinkOpener opener = { system_launch_uri, NULL, system_confirm, NULL };

void link_set_opener(const LinkOpener *replacement)
{
  // A NULL replacement, or one with NULL launch or confirm hooks, falls back to the system
  // versions. open_new_window and data are copied as given, and a NULL open_new_window means
  // relaunch_for_link is used.
  opener.launch_uri = replacement && replacement->launch_uri ? replacement->launch_uri : system_launch_uri;
  opener.open_new_window = replacement ? replacement->open_new_window : NULL;
  opener.confirm = replacement && replacement->confirm ? replacement->confirm : system_confirm;
  opener.data = replacement ? replacement->data : NULL;
}

/* ---- kinds ---- */

static gboolean is_file_uri(const char *uri)
{
  // A case-insensitive "file:" prefix; strlen > 4 only guards the five-byte compare.
  return uri && strlen(uri) > 4 && g_ascii_strncasecmp(uri, "file:", 5) == 0;
}

ActionKind link_kind_from_uri(const char *uri)
{
  // The order decides: file addresses first, then anything starting with '#' or without a colon
  // counts as a jump within this document. So "#p3" and "chapter2" give ACTION_GOTO, "FILE:a.pdf"
  // gives ACTION_GOTO_REMOTE, and "mailto:x" gives ACTION_URI.
  if (!uri || !*uri)
    return ACTION_NONE;
  if (is_file_uri(uri))
    return ACTION_GOTO_REMOTE;
  if (uri[0] == '#' || !strchr(uri, ':'))
    return ACTION_GOTO;
  return ACTION_URI;
}

const char *link_kind_label(int kind)
{
  switch (kind) {
  case ACTION_GOTO: return _("a jump within this document");
  case ACTION_GOTO_REMOTE: return _("opening another document");
  case ACTION_LAUNCH: return _("opening a file");
  case ACTION_URI: return _("opening an address");
  case ACTION_NAMED: return _("a page move");
  case ACTION_GOTO_EMBEDDED: return _("opening a file embedded in the document");
  case ACTION_RESET_FORM: return _("clearing the form");
  case ACTION_SUBMIT_FORM: return _("sending the form's data over the network");
  case ACTION_OTHER: return _("an action this viewer doesn't perform");
  default: return _("an unknown action");
  }
}

static void refuse_unsupported(App *app, int kind, const char *what)
{
  char text[512];
  g_snprintf(text, sizeof text, _("This link requests %s (%s): not supported"), link_kind_label(kind),
             what && *what ? what : "?");
  info_bar_show(app, text);
}

static void refuse_not_allowed(App *app, int kind)
{
  char text[512];
  g_snprintf(text, sizeof text, _("This link requests %s: not allowed (Settings > Security)"),
             link_kind_label(kind));
  info_bar_show(app, text);
}

// Web addresses are the only ones handed to the system: every other scheme
// may start a program, which a confirmation does not make safe.
static gboolean is_web_address(const char *uri)
{
  // No scheme gives NULL and therefore FALSE; schemes are compared case-insensitively.
  char *scheme = g_uri_parse_scheme(uri);
  gboolean web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0 ||
                            g_ascii_strcasecmp(scheme, "mailto") == 0);
  g_free(scheme);
  return web;
}

/* ---- addresses ---- */

static void on_uri_confirmed(gboolean open, gpointer data)
{
  UriLaunch *confirmed = (UriLaunch *)data;
  // The address goes to the current launch hook only on "Open"; the record is freed either way.
  if (open)
    opener.launch_uri(confirmed->app, confirmed->uri, opener.data);
  g_free(confirmed->uri);
  g_free(confirmed);
}

// Every address opened here asks first, with the address itself as the dialog's detail.
void confirm_open_uri(App *app, const char *uri)
{
  UriLaunch *confirmed = g_new0(UriLaunch, 1);
  confirmed->app = app;
  confirmed->uri = g_strdup(uri);
  opener.confirm(app, _("Open this link in the browser?"), uri, on_uri_confirmed, confirmed, opener.data);
}

/* ---- other documents and files ---- */

typedef struct {
  App *app;
  char *path;            // canonical
  char *destination;     // may be NULL
  // Whether the link asked for a new window; the settings decide whether it gets one.
  int new_window;
} PendingLinkOpen;

static void pending_link_open_free(PendingLinkOpen *p)
{
  g_free(p->path);
  g_free(p->destination);
  g_free(p);
}

static void linked_document_open(PendingLinkOpen *p)
{
  App *app = p->app;
  DocTab *open = app_find_tab_by_path(app, p->path);
  // An already open document is reused. A destination is resolved by the worker for that tab, and
  // only once it has loaded.
  if (open) {
    tab_switch_to(app, open);
    if (p->destination && open->doc.loaded) {
      WorkerRequest *req = g_new0(WorkerRequest, 1);
      req->type = REQ_RESOLVE_DEST;
      req->doc_id = open->doc.doc_id;
      req->destination = g_strdup(p->destination);
      queue_request(app->request_queue, req);
    }
    return;
  }
  // A new window is tried only when the link asks for one and settings allow it; if the hook or
  // relaunch reports failure, the document opens in a tab instead.
  if (p->new_window && app->settings.link_allow_new_window &&
      (opener.open_new_window ? opener.open_new_window(p->path, p->destination, opener.data)
                              : relaunch_for_link(app, p->path, p->destination)))
    return;
  tab_open_path_at_dest(app, p->path, p->destination);
}

static void on_confirm_linked_document(gboolean open, gpointer data)
{
  PendingLinkOpen *p = (PendingLinkOpen *)data;
  if (open)
    linked_document_open(p);
  // Frees the record whether or not the user agreed.
  pending_link_open_free(p);
}

// The path and destination of a "file:" address, on this machine only. An
// address with an authority ("file:///", "file://localhost/") is GLib's to
// read; a relative one ("file:other.pdf") is no URI GLib reads, so its path is
// only percent-decoded, and kept as it is when that fails.
static char *file_uri_path(const char *uri, char **fragment)
{
  const char *hash = strchr(uri, '#');
  *fragment = hash && hash[1] ? g_strdup(hash) : NULL;
  g_autofree char *address = g_strndup(uri, hash ? (gsize)(hash - uri) : strlen(uri));
  // Skips "file:"; callers check is_file_uri first, so the address is at least that long.
  const char *rest = address + 5;
  if (strncmp(rest, "//", 2) == 0) {
    g_autofree char *host = NULL;
    char *path = g_filename_from_uri(address, &host, NULL);
    // A host other than localhost is refused, and the empty path that results is reported by
    // link_open_file as no file given.
    if (path && host && g_ascii_strcasecmp(host, "localhost") != 0)
      g_clear_pointer(&path, g_free);
    return path ? path : g_strdup("");
  }
  char *decoded = g_uri_unescape_string(rest, NULL);
  return decoded ? decoded : g_strdup(rest);
}

// A file that is itself a program, or that the system would hand to one
// that runs it: never opened from a link.
static gboolean file_may_run_code(const char *path)
{
  // The executable bit alone is enough to refuse.
  if (g_file_test(path, G_FILE_TEST_IS_EXECUTABLE))
    return TRUE;
  static const char *const runnable[] = {
    "application/x-executable", "application/x-sharedlib", "application/x-desktop",
    "application/x-ms-dos-executable", "application/x-msdownload", "application/x-msi",
    "application/vnd.microsoft.portable-executable", "application/x-java-archive",
    "application/x-shellscript", "text/x-shellscript", "application/x-perl", "text/x-python",
    "application/x-ms-shortcut", "application/javascript", "text/javascript",
  };
  // The name and the first bytes, as the system would judge the file.
  guchar head[4096];
  // An unreadable file is judged by its name only, because got stays 0.
  gsize got = 0;
  FILE *f = fopen(path, "rb");
  if (f) {
    got = fread(head, 1, sizeof head, f);
    fclose(f);
  }
  char *type = g_content_type_guess(path, got ? head : NULL, got, NULL);
  gboolean runs = FALSE;
  for (const char *kind : runnable)
    runs = runs || g_content_type_is_a(type, kind);
  g_free(type);
  return runs;
}

void link_open_file(App *app, DocTab *tab, const LinkInfo *link)
{
  char *path = NULL, *destination = NULL;
  // The link's own file field wins over a file: address, and named_dest wins over the address's
  // fragment.
  if (link->file && *link->file) {
    path = g_strdup(link->file);
    destination = g_strdup(link->named_dest);
  } else if (is_file_uri(link->uri)) {
    char *fragment = NULL;
    path = file_uri_path(link->uri, &fragment);
    destination = link->named_dest ? g_strdup(link->named_dest) : g_strdup(fragment);
    g_free(fragment);
  }
  if (!path || !*path) {
    info_bar_show(app, _("The link doesn't indicate which file to open"));
    g_free(path);
    g_free(destination);
    return;
  }
  // Backslashes become slashes before the absolute test, so "sub\\a.pdf" resolves as "sub/a.pdf".
  g_strdelimit(path, "\\", '/');
  char *absolute = NULL;
  if (g_path_is_absolute(path)) {
    absolute = g_strdup(path);
  } else if (tab && tab->doc.path) {
    char *folder = g_path_get_dirname(tab->doc.path);
    absolute = g_build_filename(folder, path, NULL);
    g_free(folder);
  }
  char *canonical = absolute ? final_path_name(absolute) : NULL;
  g_free(absolute);
  g_free(path);
  // The canonical path must name a regular file; it is also the key used to find an already open
  // tab.
  if (!canonical || !g_file_test(canonical, G_FILE_TEST_IS_REGULAR)) {
    info_bar_show(app, _("The file the link points to doesn't exist next to this document"));
    free(canonical);
    g_free(destination);
    return;
  }

  if (path_is_supported_document(canonical)) {
    PendingLinkOpen *p = g_new0(PendingLinkOpen, 1);
    p->app = app;
    p->path = g_strdup(canonical);
    p->destination = destination;
    p->new_window = link->new_window;
    // The record goes to the confirm callback, which frees it, or is opened and freed here.
    if (app->settings.link_confirm_always) {
      const char *question =
          link->action == ACTION_LAUNCH ? _("Open the file this document points to?") : _("Open the linked document?");
      opener.confirm(app, question, p->path, on_confirm_linked_document, p, opener.data);
    } else {
      linked_document_open(p);
      pending_link_open_free(p);
    }
  } else if (!app->settings.link_allow_system_handler) {
    info_bar_show(app, _("The link points to a file this app doesn't open (to allow opening it with the system's "
                         "program: Settings > Security)"));
    g_free(destination);
  } else if (file_may_run_code(canonical)) {
    info_bar_show(app, _("The link points to a program or a script, which this app never runs"));
    g_free(destination);
  } else {
    char *uri = g_filename_to_uri(canonical, NULL, NULL);
    if (uri)
      confirm_open_uri(app, uri);
    else
      info_bar_show(app, _("File path can't be represented as a URI"));
    g_free(uri);
    g_free(destination);
  }
  free(canonical);
}

/* ---- the policy ---- */

// A named destination not looked up yet (the page was drawn before its
// links' targets were found): the worker finds it now, and the answer
// moves the view.
static void ask_link_target(DocTab *tab, const char *uri)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_RESOLVE_DEST;
  req->doc_id = tab->doc.doc_id;
  req->destination = g_strdup(uri);
  queue_request(tab->doc.app->request_queue, req);
  // Counts the lookups this tab has asked the worker for.
  tab->pointer.link_dests_asked++;
}

void link_activate(App *app, DocTab *tab, const LinkInfo *link)
{
  const Settings *s = &app->settings;
  // An explicit action wins; a zero action falls back to the kind read from the address.
  int kind = link->action ? link->action : link_kind_from_uri(link->uri);
  // A file address is a link to a file whatever its action says.
  if (kind == ACTION_URI && is_file_uri(link->uri))
    kind = ACTION_GOTO_REMOTE;
  switch (kind) {
  case ACTION_GOTO:
  case ACTION_NAMED:
    if (!s->link_allow_internal)
      refuse_not_allowed(app, kind);
    else if (tab && tab->render.pages && link->target_page < 0 && link->uri && link->uri[0] == '#')
      ask_link_target(tab, link->uri);
    else if (!tab || !tab->render.pages || link->target_page < 0 || link->target_page >= tab->doc.page_count)
      info_bar_show(app, _("This link's destination doesn't exist in this document"));
    else
      tab_goto_page_position(tab, link->target_page, link->target_y);
    break;
  case ACTION_GOTO_REMOTE:
    if (!s->link_allow_remote_goto)
      refuse_not_allowed(app, kind);
    else
      link_open_file(app, tab, link);
    break;
  case ACTION_LAUNCH:
    if (!s->link_allow_launch)
      refuse_not_allowed(app, kind);
    else
      link_open_file(app, tab, link);
    break;
  case ACTION_URI:
    // An empty address does nothing; a non-web scheme is refused, naming the scheme.
    if (!s->link_allow_uri) {
      refuse_not_allowed(app, kind);
    } else if (link->uri && *link->uri) {
      if (is_web_address(link->uri)) {
        confirm_open_uri(app, link->uri);
      } else {
        char *scheme = g_uri_parse_scheme(link->uri);
        refuse_unsupported(app, kind, scheme);
        g_free(scheme);
      }
    }
    break;
  // Every other kind, including reset, submit and embedded files, is refused, naming the link's
  // action.
  default:
    refuse_unsupported(app, kind, link->action_name);
    break;
  }
}

void link_activate_checked(App *app, DocTab *tab, const LinkInfo *link)
{
  if (app && tab && link)
    link_activate(app, tab, link);
}

void link_click(DocTab *tab, const LinkInfo *link)
{
  // In protected mode every click is ignored.
  if (tab && !tab->protection.protected_mode)
    link_activate_checked(tab->doc.app, tab, link);
}

// target_page -1 makes a '#' string go to the worker for resolution instead of being refused as
// missing.
void link_open_target_string(App *app, DocTab *tab, const char *target)
{
  LinkInfo link = {};
  link.uri = (char *)target;
  link.target_page = -1;
  link.action = link_kind_from_uri(target);
  link_activate_checked(app, tab, &link);
}

/* ---- protected mode ---- */

GtkWidget *protected_banner_new(DocTab *tab)
{
  GtkWidget *banner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_start(banner, 8);
  gtk_widget_set_margin_end(banner, 8);
  gtk_widget_set_margin_top(banner, 8);
  gtk_widget_set_margin_bottom(banner, 8);
  gtk_widget_add_css_class(banner, "protected-mode-banner");
  gtk_box_append(GTK_BOX(banner), gtk_image_new_from_icon_name("channel-secure-symbolic"));
  GtkWidget *label = gtk_label_new(
      _("This PDF was opened in Protected Mode: links and external components (e.g. 3D models) are disabled."));
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_box_append(GTK_BOX(banner), label);
  GtkWidget *button = gtk_button_new_with_label(_("Disable for this PDF"));
  g_signal_connect(button, "clicked", G_CALLBACK(on_protected_mode_disable), tab);
  gtk_box_append(GTK_BOX(banner), button);
  // Shown only while the tab is in protected mode; the button passes the tab to
  // on_protected_mode_disable.
  gtk_widget_set_visible(banner, tab->protection.protected_mode != 0);
  return banner;
}

void on_protected_mode_disable(GtkButton *button, gpointer data)
{
  (void)button;
  DocTab *tab = (DocTab *)data;
  // Turns protected mode off for this tab only, hides its banner, then repositions the inline
  // editor and redraws.
  tab->protection.protected_mode = 0;
  if (tab->protection.protected_banner)
    gtk_widget_set_visible(tab->protection.protected_banner, FALSE);
  field_editor_reposition(tab);
  tab_canvas_redraw(&tab->widgets);
}
