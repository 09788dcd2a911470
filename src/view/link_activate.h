// Following links under the link settings of the Security group: jumps in
// the document, other documents and files, web addresses; with the
// confirmations they need and the messages of every refusal. Also the
// protected mode of a tab. Main thread only.
#pragma once

#include "app/app.h"
#include "worker/links.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// What leaves the program: the system's handler for an address, a new
// window for a document, and the question asked before either. Tests put
// their own in place; NULL members keep the system's.
typedef struct LinkOpener {
  void (*launch_uri)(App *app, const char *uri, gpointer data);
  // FALSE when no window could be started.
  gboolean (*open_new_window)(const char *path, const char *destination, gpointer data);
  // Asks; calls done(TRUE, done_data) only for "Open".
  void (*confirm)(App *app, const char *message, const char *detail,
                  void (*done)(gboolean open, gpointer done_data), gpointer done_data, gpointer data);
  gpointer data;
} LinkOpener;
void link_set_opener(const LinkOpener *opener);

ActionKind link_kind_from_uri(const char *uri);
const char *link_kind_label(int kind);

void link_activate(App *app, DocTab *tab, const LinkInfo *link);
// Nothing when an argument is missing.
void link_activate_checked(App *app, DocTab *tab, const LinkInfo *link);
// A click on a link: nothing in protected mode.
void link_click(DocTab *tab, const LinkInfo *link);
void link_open_file(App *app, DocTab *tab, const LinkInfo *link);
// An address or file given as text (outline entries).
void link_open_target_string(App *app, DocTab *tab, const char *target);
void confirm_open_uri(App *app, const char *uri);

// The banner of a tab opened in protected mode; its button turns links and
// form fields on for that tab.
GtkWidget *protected_banner_new(DocTab *tab);
void on_protected_mode_disable(GtkButton *button, gpointer tab);
