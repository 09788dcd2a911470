// Saving a tab's edits: the request, and the question about a pending watermark.
#pragma once

#include "app/app.h"
#include "worker/worker.h"

typedef struct DocTab DocTab;

WorkerRequest *tab_build_save_request(DocTab *tab, int type);
// Edit items (read from the file or not), form values, a watermark, deleted
// annotations or a modified page plan: what a save carries.
gboolean tab_has_pending_edits(DocTab *tab);
// Queues a save only when there is something to save; returns whether it did.
gboolean tab_save_request(App *app, DocTab *tab);
gboolean tab_save(App *app, DocTab *tab);
// Queues FLATTEN_ANNOTATIONS whatever is pending; after a save in flight
// when there is one. Returns whether it queued or deferred.
gboolean tab_flatten_annotations(App *app, DocTab *tab);
void tab_save_with_prompt(App *app, DocTab *tab, gboolean feedback);

// A question on the main window; "Cancel" is always the first button and the
// cancel button.
void ask_question(App *app, const char *message, const char *detail, const char *const *buttons,
                  int default_button, GAsyncReadyCallback done, gpointer data);
// The same over another window of the application.
void ask_question_over(GtkWindow *parent, const char *message, const char *detail,
                       const char *const *buttons, int default_button, GAsyncReadyCallback done,
                       gpointer data);
// A question about a tab: once answered, `answered` gets the button chosen
// (-1 for none) and the tab, found again by its id; it is not called when
// the tab has closed meanwhile.
typedef void (*TabAnswered)(App *app, DocTab *tab, int button, gpointer data);
void ask_about_tab(App *app, DocTab *tab, const char *message, const char *detail, const char *const *buttons,
                   int default_button, TabAnswered answered, gpointer data);
// Why saving a pending watermark deserves a question.
const char *watermark_flatten_detail(void);
