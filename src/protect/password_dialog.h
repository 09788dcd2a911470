// Password protection of a PDF from the Protect bar: the password window with
// its strength meter, the dialog that picks where the protected or
// unprotected copy goes, and the answer of the worker. The document in the
// tab is never changed: each choice writes a copy of its saved file.
// Passwords live only in memory and are wiped once handed on.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// The window that asks for a new password ("Set password", or "Change
// password" for a document opened with one), for the current tab.
void password_protect_dialog(App *app, gboolean is_change);
// That window's parts, and the tab it writes a copy of.
typedef struct PasswordDialog {
  App *app;
  int doc_id;
  char **user_words;   // of the file's name, which make a password weak
  GtkWidget *window, *entry, *meter, *strength, *confirm, *error;
} PasswordDialog;
// The dialog shown in `window`, or NULL when it is another window.
PasswordDialog *password_dialog_of(GtkWidget *window);
// Writes an unprotected copy of the current tab's protected PDF.
void password_remove(App *app);
// Asks where to write the copy and queues SET_PASSWORD; takes `password`
// (empty to remove the protection), which is wiped when not handed on.
void protect_save_dialog(App *app, DocTab *tab, char *password);
// The worker's answer: the info bar on failure, an alert on success.
void on_set_password_done(App *app, gboolean removed, const char *output, const char *error);

// The file name's words that make a password weak: the name without its
// extension, split at " -_.,()[]", pieces of three characters or more.
char **password_user_words(const char *path);
// The zxcvbn estimate in bits; 0 for an empty password.
double password_strength_bits(const char *password, const char *const *user_words);
// "Strength: %.0f bits (%s)" with the rating, or "Strength: 0 bits".
char *password_strength_text(double bits);
// The copy's suggested name: the file name with `suffix` before its
// extension, or at its end without one.
char *protect_suggested_name(const char *path, const char *suffix);

#define PASSWORD_METER_MAX 128.0
