// The window that asks for a document's password, and the password field it
// shares with the windows that set one.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

void password_prompt_show(App *app, DocTab *tab, gboolean retry);

// The same window for a file that is not a tab: `done` is called exactly
// once, with the password or NULL when cancelled; the password is freed
// after it returns.
typedef void (*PasswordDone)(App *app, const char *password, gpointer data);

// The window's parts and whom it answers.
typedef struct PasswordPrompt {
  App *app;
  int doc_id;             // the tab's, when `done` is NULL
  PasswordDone done;
  gpointer done_data;
  GtkWidget *window, *entry;
  gboolean answered;      // destroying the window must not answer again
} PasswordPrompt;
// The prompt shown in `window`, or NULL when it is another window.
PasswordPrompt *password_prompt_of(GtkWidget *window);

void password_prompt_with_callback(App *app, const char *path, gboolean retry, PasswordDone done, gpointer data);

// A password field with the button that shows what is typed.
GtkWidget *password_entry_new(void);
