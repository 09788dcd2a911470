/*
 * Turns a tab's unsaved edits into save and flatten requests for the worker queue.
 * tab_save_with_prompt asks first when a watermark would be flattened, then tab_save and
 * tab_save_request build the request with tab_build_save_request, mark it sent and begin a
 * file-watch write before queueing it. While one save is in flight, a new one is not built but
 * asked for again. The question helpers put alert dialogs over the main window.
 */
#include "app/tab_save.h"

#include <glib/gi18n.h>

#include "annot/annot_gestures.h"
#include "annot/annot_model.h"
#include "annot/note_popup.h"
#include "annot/annot_saving.h"
#include "app/file_watch.h"
#include "app/main_window.h"
#include "organizer/organizer_bar.h"
#include "organizer/page_plan.h"
#include "view/field_editor.h"
#include "view/form_fields.h"
#include "view/page_layout.h"

WorkerRequest *tab_build_save_request(DocTab *tab, int type)
{
  // Open editors are committed first, so their text is part of the lists copied below.
  field_editor_close(tab, TRUE);
  freetext_editor_commit(tab, TRUE);
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = type;
  req->doc_id = tab->doc_id;
  req->path = g_strdup(tab->path);
  req->strokes = tab_copy_ink_list(tab, &req->stroke_count);
  req->markups = tab_copy_markup_list(tab, &req->markup_count);
  req->notes = tab_copy_note_list(tab, &req->note_count);
  req->fields = form_request_fields(tab, &req->field_count);
  req->watermark = watermark_spec_copy(tab->watermark);
  // When nothing was deleted, the count stays zero and the pointer NULL, as g_new0 left them.
  if (tab->deleted_objs && tab->deleted_objs->len > 0) {
    req->deleted_obj_count = (int32_t)tab->deleted_objs->len;
    req->deleted_objs = (int32_t *)g_memdup2(tab->deleted_objs->data, sizeof(gint32) * tab->deleted_objs->len);
  }
  req->watermark_page = tab_current_page(tab);
  req->safe_rewrite = tab->app->settings.safe_rewrite_on_save_failure ? 1 : 0;
  organizer_plan_to_request(req, tab->organizer, tab->doc_id, tab->page_count);
  return req;
}

gboolean tab_has_pending_edits(DocTab *tab)
{
  // Any non-empty edit list, a watermark or a changed page plan counts; NULL lists count as empty.
  return (tab->strokes && tab->strokes->len) || (tab->markups && tab->markups->len) ||
         (tab->notes && tab->notes->len) || (tab->field_overrides && tab->field_overrides->len) ||
         tab->watermark || (tab->deleted_objs && tab->deleted_objs->len) || organizer_plan_is_modified(tab);
}

gboolean tab_save_request(App *app, DocTab *tab)
{
  freetext_editor_commit(tab, TRUE);
  // FALSE means nothing needed saving; TRUE means a request was queued or deferred.
  if (!tab_has_pending_edits(tab))
    return FALSE;
  // One save at a time: a second one built now would carry edits the first
  // is writing, and write them twice.
  if (annot_save_in_flight(tab)) {
    annot_save_ask_again(tab);
    return TRUE;
  }
  WorkerRequest *req = tab_build_save_request(tab, REQ_SAVE_ANNOTATIONS);
  annot_save_sent(tab, req);
  file_watch_write_begin(app, tab->doc_id);
  queue_request(app->request_queue, req);
  return TRUE;
}

gboolean tab_save(App *app, DocTab *tab)
{
  return tab && tab->loaded && tab_save_request(app, tab);
}

gboolean tab_flatten_annotations(App *app, DocTab *tab)
{
  // Unlike a save, flattening goes ahead even without pending edits, after any polygon being drawn
  // is finished.
  if (!tab || !tab->loaded)
    return FALSE;
  polygon_finish_if_active(tab, TRUE);
  freetext_editor_commit(tab, TRUE);
  if (annot_save_in_flight(tab)) {
    annot_flatten_ask_again(tab);
    return TRUE;
  }
  WorkerRequest *req = tab_build_save_request(tab, REQ_FLATTEN_ANNOTATIONS);
  annot_save_sent(tab, req);
  file_watch_write_begin(app, tab->doc_id);
  queue_request(app->request_queue, req);
  return TRUE;
}

typedef struct {
  // The tab is looked up again by doc_id when the answer comes, so a tab closed while the dialog
  // was open is skipped.
  App *app;
  int doc_id;
  gboolean feedback;
} SavePrompt;

static void on_flatten_answer(GObject *source, GAsyncResult *res, gpointer data)
{
  SavePrompt *prompt = (SavePrompt *)data;
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  DocTab *tab = app_find_tab_by_doc_id(prompt->app, prompt->doc_id);
  // Button 1 is "Save and flatten"; any other answer counts as a refusal, which cancels a pending
  // organizer entry.
  if (button == 1 && tab) {
    if (prompt->feedback)
      save_feedback_arm(prompt->app, tab->doc_id);
    tab_save(prompt->app, tab);
  } else if (tab) {
    organizer_cancel_pending_enter(tab);
  }
  // Freed on every answer, including one for a tab that has gone.
  g_free(prompt);
}

// A question on the main window; "Cancel" is always the first button and the
// cancel button.
void ask_question_over(GtkWindow *parent, const char *message, const char *detail,
                       const char *const *buttons, int default_button, GAsyncReadyCallback done,
                       gpointer data)
{
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", message);
  if (detail && *detail)
    gtk_alert_dialog_set_detail(alert, detail);
  gtk_alert_dialog_set_buttons(alert, buttons);
  // Escape and closing the dialog answer as button 0.
  gtk_alert_dialog_set_cancel_button(alert, 0);
  gtk_alert_dialog_set_default_button(alert, default_button);
  gtk_alert_dialog_choose(alert, parent, NULL, done, data);
  g_object_unref(alert);
}

void ask_question(App *app, const char *message, const char *detail, const char *const *buttons,
                  int default_button, GAsyncReadyCallback done, gpointer data)
{
  ask_question_over(GTK_WINDOW(app->main_window), message, detail, buttons, default_button, done,
                    data);
}

const char *watermark_flatten_detail(void)
{
  return _("Saving writes the watermark permanently into the page content. After that it can no "
           "longer be edited or removed.");
}

void tab_save_with_prompt(App *app, DocTab *tab, gboolean feedback)
{
  if (!tab)
    return;
  // Without a watermark nothing becomes permanent, so the save runs without a question.
  if (!tab->watermark) {
    if (feedback)
      save_feedback_arm(app, tab->doc_id);
    tab_save(app, tab);
    return;
  }
  const char *buttons[] = { _("Cancel"), _("Save and flatten"), NULL };
  SavePrompt *prompt = g_new0(SavePrompt, 1);
  prompt->app = app;
  prompt->doc_id = tab->doc_id;
  prompt->feedback = feedback;
  // Default button 0 makes Enter cancel, so flattening needs a deliberate choice.
  ask_question(app, _("Flatten the watermark into the pages?"), watermark_flatten_detail(), buttons, 0,
      on_flatten_answer, prompt);
}
