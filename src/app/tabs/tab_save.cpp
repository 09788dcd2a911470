/*
 * Builds and queues the worker request that writes a tab's edits back to its document, and asks
 * questions over the main window. tab_build_save_request first closes or commits any open editor,
 * then gathers the ink, markup, note, form, watermark, deleted-object and page-plan state into a
 * newly allocated WorkerRequest. tab_save_request and tab_flatten_annotations hand that request to
 * annot_save_sent and file_watch_write_begin before queuing it. While a save is in flight, they
 * instead record a repeat in the tab's saving state. Saving with a pending watermark first goes
 * through ask_about_tab, which looks the tab up again by document id once the answer arrives.
 */
#include "app/tabs/tab_save.h"

#include <glib/gi18n.h>

#include "annot/annot_gestures.h"
#include "annot/annot_model.h"
#include "annot/note_popup.h"
#include "annot/annot_saving.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/file_watch.h"
#include "app/window/main_window.h"
#include "organizer/organizer_bar.h"
#include "organizer/page_plan.h"
#include "view/field_editor.h"
#include "view/form_fields.h"
#include "view/page_layout.h"

WorkerRequest *tab_build_save_request(DocTab *tab, int type)
{
  // The editors are closed and committed first so that their last input is already in the lists
  // read below; built the other way round, the request would miss it.
  field_editor_close(tab, TRUE);
  freetext_editor_commit(tab, TRUE);
  // g_new0 zeroes every field, so fields set nowhere below stay 0 and NULL, such as the
  // deleted-object count and array when nothing was deleted.
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = type;
  req->doc_id = tab->doc.doc_id;
  req->path = g_strdup(tab->doc.path);
  // Each list helper returns its array and writes the matching count into the request through the
  // pointer it is given.
  req->strokes = tab_copy_ink_list(&tab->annots, &req->stroke_count);
  req->markups = tab_copy_markup_list(&tab->annots, &req->markup_count);
  req->notes = tab_copy_note_list(&tab->annots, &req->note_count);
  req->fields = form_request_fields(tab, &req->field_count);
  req->watermark = watermark_spec_copy(tab->annots.watermark);
  // A missing or empty array leaves deleted_objs NULL and its count 0; otherwise g_memdup2 gives
  // the request its own buffer of the gint32 ids.
  if (tab->annots.deleted_objs && tab->annots.deleted_objs->len > 0) {
    req->deleted_obj_count = (int32_t)tab->annots.deleted_objs->len;
    req->deleted_objs = (int32_t *)g_memdup2(tab->annots.deleted_objs->data, sizeof(gint32) * tab->annots.deleted_objs->len);
  }
  req->watermark_page = tab_current_page(tab);
  // The boolean setting is passed to the worker as a plain 0 or 1.
  req->safe_rewrite = tab->doc.app->settings.safe_rewrite_on_save_failure ? 1 : 0;
  organizer_plan_to_request(req, tab->organizer, tab->doc.doc_id, tab->doc.page_count);
  return req;
}

gboolean tab_has_pending_edits(DocTab *tab)
{
  // Any non-empty list, a set watermark or a modified organizer plan counts; a NULL array counts
  // as empty, so a tab that never allocated one reports FALSE.
  return (tab->annots.strokes && tab->annots.strokes->len) || (tab->annots.markups && tab->annots.markups->len) ||
         (tab->annots.notes && tab->annots.notes->len) || (tab->forms.field_overrides && tab->forms.field_overrides->len) ||
         tab->annots.watermark || (tab->annots.deleted_objs && tab->annots.deleted_objs->len) || organizer_plan_is_modified(tab);
}

gboolean tab_save_request(App *app, DocTab *tab)
{
  // Committing the free-text editor before the check lets text that was typed but not yet
  // committed count as a pending edit.
  freetext_editor_commit(tab, TRUE);
  if (!tab_has_pending_edits(tab))
    return FALSE;
  // One save at a time: a second one built now would carry edits the first
  // is writing, and write them twice.
  if (annot_save_in_flight(&tab->saving)) {
    // Returns TRUE, as for a queued save, after recording the wish with annot_save_ask_again.
    annot_save_ask_again(&tab->saving);
    return TRUE;
  }
  WorkerRequest *req = tab_build_save_request(tab, REQ_SAVE_ANNOTATIONS);
  // The in-flight state and the file watch are set before the request is queued, so both are in
  // place before the worker can take it.
  annot_save_sent(tab, req);
  file_watch_write_begin(app, tab->doc.doc_id);
  queue_request(app->request_queue, req);
  return TRUE;
}

gboolean tab_save(App *app, DocTab *tab)
{
  // A NULL or unloaded tab short-circuits to FALSE without building anything.
  return tab && tab->doc.loaded && tab_save_request(app, tab);
}

gboolean tab_flatten_annotations(App *app, DocTab *tab)
{
  if (!tab || !tab->doc.loaded)
    return FALSE;
  // Unlike a plain save, flattening skips tab_has_pending_edits. An unfinished polygon is finished
  // first so that it is part of what gets written.
  polygon_finish_if_active(tab, TRUE);
  freetext_editor_commit(tab, TRUE);
  if (annot_save_in_flight(&tab->saving)) {
    annot_flatten_ask_again(&tab->saving);
    return TRUE;
  }
  WorkerRequest *req = tab_build_save_request(tab, REQ_FLATTEN_ANNOTATIONS);
  annot_save_sent(tab, req);
  file_watch_write_begin(app, tab->doc.doc_id);
  queue_request(app->request_queue, req);
  return TRUE;
}

static void on_flatten_answer(App *app, DocTab *tab, int button, gpointer data)
{
  // Button 1 is "Save and flatten" in the list built by tab_save_with_prompt. Cancel (0) and no
  // choice (-1) both take the else branch. data carries the feedback flag packed as a pointer.
  if (button == 1) {
    if (GPOINTER_TO_INT(data))
      save_feedback_arm(app, tab->doc.doc_id);
    tab_save(app, tab);
  } else {
    // Declining means no save follows, so the Organize entry that was waiting for one is withdrawn
    // here.
    organizer_cancel_pending_enter(tab);
  }
}

// A question on the main window; "Cancel" is always the first button and the
// cancel button.
void ask_question_over(GtkWindow *parent, const char *message, const char *detail,
                       const char *const *buttons, int default_button, GAsyncReadyCallback done,
                       gpointer data)
{
  // Passing the message through "%s" keeps a '%' inside it from being read as a format directive.
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", message);
  // An empty detail is skipped in the same way as NULL.
  if (detail && *detail)
    gtk_alert_dialog_set_detail(alert, detail);
  gtk_alert_dialog_set_buttons(alert, buttons);
  gtk_alert_dialog_set_cancel_button(alert, 0);
  gtk_alert_dialog_set_default_button(alert, default_button);
  gtk_alert_dialog_choose(alert, parent, NULL, done, data);
  g_object_unref(alert);
}

void ask_question(App *app, const char *message, const char *detail, const char *const *buttons,
                  int default_button, GAsyncReadyCallback done, gpointer data)
{
  ask_question_over(GTK_WINDOW(app->window.main_window), message, detail, buttons, default_button, done,
                    data);
}

// Holds the document id rather than the DocTab pointer, so the answer can look the tab up again.
// It is freed in on_tab_question_answer.
typedef struct {
  App *app;
  int32_t doc_id;
  TabAnswered answered;
  gpointer data;
} TabQuestion;

static void on_tab_question_answer(GObject *source, GAsyncResult *res, gpointer data)
{
  TabQuestion *q = (TabQuestion *)data;
  // Errors are discarded; gtk_alert_dialog_choose_finish returns -1 when no button was chosen.
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  // The tab may have closed while the question was open.
  DocTab *tab = app_find_tab_by_doc_id(q->app, q->doc_id);
  if (tab)
    q->answered(q->app, tab, button, q->data);
  // q is freed whether or not the tab was found, so each question's state is released exactly
  // once.
  g_free(q);
}

void ask_about_tab(App *app, DocTab *tab, const char *message, const char *detail, const char *const *buttons,
                   int default_button, TabAnswered answered, gpointer data)
{
  TabQuestion *q = g_new0(TabQuestion, 1);
  q->app = app;
  q->doc_id = tab->doc.doc_id;
  q->answered = answered;
  q->data = data;
  ask_question(app, message, detail, buttons, default_button, on_tab_question_answer, q);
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
  // Without a watermark there is nothing to warn about. Feedback is armed before tab_save so that
  // it is in place when the save is queued.
  if (!tab->annots.watermark) {
    if (feedback)
      save_feedback_arm(app, tab->doc.doc_id);
    tab_save(app, tab);
    return;
  }
  // "Cancel" at index 0 is the cancel button set by ask_question_over, and default 0 makes Enter
  // cancel too. Index 1 is the button that on_flatten_answer checks.
  const char *buttons[] = { _("Cancel"), _("Save and flatten"), NULL };
  // The feedback flag travels as GINT_TO_POINTER because ask_about_tab passes a single pointer
  // through to the callback.
  ask_about_tab(app, tab, _("Flatten the watermark into the pages?"), watermark_flatten_detail(), buttons, 0,
                on_flatten_answer, GINT_TO_POINTER(feedback));
}
