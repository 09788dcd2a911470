// The window that asks for a document's password.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

void password_prompt_show(App *app, DocTab *tab, gboolean retry);

// The same window for a file that is not a tab: `done` is called exactly
// once, with the password or NULL when cancelled; the password is freed
// after it returns.
typedef void (*PasswordDone)(App *app, const char *password, gpointer data);
void password_prompt_with_callback(App *app, const char *path, gboolean retry, PasswordDone done, gpointer data);
