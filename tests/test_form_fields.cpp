// Form fields of a tab without a window: toggles, resets, the field focus,
// what reaches the worker, and which answers of the form scripts apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annot/annot_undo.h"
#include "app/tabs/doc_tab.h"
#include "headless_tab.h"
#include "view/field_actions.h"
#include "view/form_fields.h"
#include "worker/doc_kind.h"

namespace {

struct W {
  int kind;
  const char *name;
  const char *value;
  const char *on_state = NULL;
  int read_only = 0;
  const char *default_value = "";
};

// Pages of 600 x 800 points holding the given widgets, stacked 40 points apart.
struct FormTab : HeadlessTab {
  FormTab(const std::vector<std::vector<W>> &pages, bool scripts = true)
      : HeadlessTab(std::vector<std::pair<double, double>>(pages.size(), { 600, 800 }), 1.0, true)
  {
    app.settings.js_forms_enabled = scripts;
    t.doc.doc_kind = DOC_KIND_PDF;
    form_state_init(&t);
    for (size_t p = 0; p < pages.size(); p++) {
      PageInfo &page = t.render.pages[p];
      page.widget_count = (int)pages[p].size();
      page.widgets = g_new0(WidgetInfo, pages[p].size());
      for (size_t i = 0; i < pages[p].size(); i++) {
        const W &w = pages[p][i];
        WidgetInfo &info = page.widgets[i];
        info.kind = w.kind;
        info.name = g_strdup(w.name);
        info.value = g_strdup(w.value);
        info.on_state = g_strdup(w.on_state);
        info.read_only = w.read_only;
        info.default_value = g_strdup(w.default_value);
        info.target_page = -1;
        double y = 40.0 * i + 20;
        info.rect[0] = 50;
        info.rect[1] = y;
        info.rect[2] = 250;
        info.rect[3] = y + 20;
      }
    }
  }
  ~FormTab()
  {
    forget_events();
    form_state_free(&t);
    tab_free_page_data(&t);
    annot_edit_state_free(&t);
    g_clear_pointer(&t.forms.field_overrides, g_ptr_array_unref);
    if (t.annots.deleted_objs)
      g_array_free(t.annots.deleted_objs, TRUE);
  }
  // The FORM_JS_EVENT requests queued so far, taken off the queue; the
  // renders the answers ask for are dropped.
  std::vector<WorkerRequest *> taken;
  std::vector<WorkerRequest *> &events()
  {
    WorkerRequest *req;
    while ((req = (WorkerRequest *)g_async_queue_try_pop(app.request_queue))) {
      if (req->type == REQ_FORM_JS_EVENT)
        taken.push_back(req);
      else
        worker_request_free(req);
    }
    return taken;
  }
  void forget_events()
  {
    events();
    for (WorkerRequest *r : taken)
      worker_request_free(r);
    taken.clear();
  }
  std::string value(int page, int index) { return field_value(&t, page, index); }
};

// An answer to a FORM_JS_EVENT, as the worker posts it.
WorkerResult *answer(const WorkerRequest *req, std::vector<FieldOverride> changed = {}, bool rejected = false)
{
  WorkerResult *r = worker_result_new(RESULT_FORM_JS_DONE, req->doc_id);
  r->form_event_id = req->form_event_id;
  r->event_page = req->event_page;
  r->event_widget = req->event_widget;
  r->rejected = rejected;
  r->changed_field_count = (int)changed.size();
  r->changed_fields = changed.empty() ? NULL : g_new0(FieldOverride, changed.size());
  for (size_t i = 0; i < changed.size(); i++)
    r->changed_fields[i] = { changed[i].page, changed[i].widget_index, g_strdup(changed[i].value) };
  return r;
}

void apply(FormTab &f, WorkerResult *r)
{
  form_js_result_apply(&f.t, r);
  worker_result_free(r);
}

std::string fields_of(const WorkerRequest *req)
{
  std::string out;
  for (int i = 0; i < req->field_count; i++)
    out += std::to_string(req->fields[i].page) + ":" + std::to_string(req->fields[i].widget_index) + "=" +
           req->fields[i].value + ";";
  return out;
}

TEST(FormFields, CheckBoxesToggleAndARadioChoiceTurnsItsGroupOffOnEveryPage)
{
  FormTab f({ { { WIDGET_CHECK_BOX, "agree", "Off", "Yes" }, { WIDGET_RADIO_BUTTON, "size", "M", "S" },
                { WIDGET_RADIO_BUTTON, "size", "M", "M" }, { WIDGET_CHECK_BOX, "locked", "Off", "Yes", 1 } },
              { { WIDGET_RADIO_BUTTON, "size", "M", "L" }, { WIDGET_RADIO_BUTTON, "other", "A", "A" } } });
  field_toggle(&f.t, 0, 0);
  EXPECT_EQ(f.value(0, 0), "Yes");
  field_toggle(&f.t, 0, 0);
  EXPECT_EQ(f.value(0, 0), "Off");
  EXPECT_EQ(f.t.forms.forms_dirty, 1u);
  f.forget_events();

  field_toggle(&f.t, 0, 1);
  EXPECT_EQ(f.value(0, 1), "S");
  EXPECT_EQ(f.value(0, 2), "Off");
  EXPECT_EQ(f.value(1, 0), "Off");
  EXPECT_EQ(f.value(1, 1), "A");   // another group
  // One event per changed button, each about its own widget.
  ASSERT_EQ(f.events().size(), 3u);
  EXPECT_EQ(f.taken[0]->event_widget, 1);
  EXPECT_EQ(f.taken[1]->event_widget, 2);
  EXPECT_EQ(f.taken[2]->event_page, 1);
  // Clicking the chosen button again changes nothing; a read-only box never changes.
  field_toggle(&f.t, 0, 1);
  field_toggle(&f.t, 0, 3);
  EXPECT_EQ(f.value(0, 3), "Off");
  EXPECT_EQ(f.events().size(), 3u);
}

TEST(FormFields, AResetNamesParentsByTheirFullNameFollowedByADot)
{
  std::vector<W> page = {
    { WIDGET_TEXT, "person.name", "Ada" },     { WIDGET_TEXT, "personal", "x" },
    { WIDGET_CHECK_BOX, "person.ok", "Yes", "Yes" }, { WIDGET_TEXT, "person.city", "Rome", NULL, 0, "Turin" },
    { WIDGET_TEXT, "person.id", "7", NULL, 1 }, { WIDGET_PUSH_BUTTON, "reset", "" },
  };
  char *listed[] = { (char *)"person" };
  struct Case {
    int exclude;
    int fields;   // 0: every field
    std::vector<std::string> after;
  } cases[] = {
    { 0, 1, { "", "x", "Off", "Turin", "7" } },
    { 1, 1, { "Ada", "", "Yes", "Rome", "7" } },
    { 0, 0, { "", "", "Off", "Turin", "7" } },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exclude * 10 + c.fields);
    FormTab f({ page });
    WidgetInfo &button = f.p(0).widgets[5];
    button.action = ACTION_RESET_FORM;
    button.reset_exclude = c.exclude;
    button.reset_fields = c.fields ? g_new0(char *, 1) : NULL;
    if (c.fields) {
      button.reset_fields[0] = g_strdup(listed[0]);
      button.reset_field_count = 1;
    }
    field_push_button(&f.t, 0, 5);
    for (int i = 0; i < 5; i++)
      EXPECT_EQ(f.value(0, i), c.after[i]) << i;
    // The scripts run once, for the last widget changed.
    ASSERT_EQ(f.events().size(), 1u);
    EXPECT_EQ(f.t.forms.focus_widget_index, 5);
  }
}

TEST(FormFields, TabWrapsAroundTheDocumentSkippingWhatTakesNoValue)
{
  FormTab f({ { { WIDGET_TEXT, "a", "" }, { WIDGET_SIGNATURE, "sig", "" } },
              {},
              { { WIDGET_CHECK_BOX, "b", "Off", "Yes" }, { WIDGET_TEXT, "c", "", NULL, 1 } } });
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < 3; i++) {
    field_focus_step(&f.t, 1);
    seen.push_back({ f.t.forms.focus_widget_page, f.t.forms.focus_widget_index });
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{ { 0, 0 }, { 2, 0 }, { 0, 0 } }));
  field_focus_step(&f.t, -1);
  EXPECT_EQ(f.t.forms.focus_widget_page, 2);
  EXPECT_EQ(f.t.forms.focus_widget_index, 0);
  // Return or Space on the focused check box ticks it.
  field_activate_focused(&f.t);
  EXPECT_EQ(f.value(2, 0), "Yes");
}

TEST(FormFields, RefusedAndUndoneValuesNeverReachTheWorker)
{
  FormTab f({ { { WIDGET_TEXT, "a", "1" }, { WIDGET_TEXT, "b", "2" }, { WIDGET_TEXT, "sum", "3" } } });
  field_set_value_and_run_js(&f.t, 0, 0, "40");
  ASSERT_EQ(f.events().size(), 1u);
  EXPECT_EQ(fields_of(f.taken[0]), "0:0=40;");
  apply(f, answer(f.taken[0], { { 0, 2, (char *)"42" } }));
  EXPECT_EQ(f.value(0, 2), "42");

  // A refused value stays on screen with its red frame; the worker and the
  // file get the value the field had.
  undo_push(&f.t);
  field_set_value_and_run_js(&f.t, 0, 0, "500");
  ASSERT_EQ(f.events().size(), 2u);
  apply(f, answer(f.taken[1], {}, true));
  EXPECT_EQ(f.value(0, 0), "500");
  EXPECT_EQ(f.t.forms.refused_widget_index, 0);
  int32_t n = 0;
  FieldOverride *fields = form_request_fields(&f.t, &n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(fields[0].value, "40");
  field_overrides_free(fields, n);

  // Undone, "b" goes back to the file's value in what the worker gets, the
  // refusal stays with the refused value, and answers on their way are stale.
  undo_push(&f.t);
  field_set_value_and_run_js(&f.t, 0, 1, "8");
  ASSERT_EQ(f.events().size(), 3u);
  ASSERT_TRUE(annot_undo(&f.t));
  EXPECT_EQ(f.value(0, 1), "2");
  EXPECT_EQ(f.t.forms.refused_widget_index, 0);
  apply(f, answer(f.taken[2], { { 0, 2, (char *)"51" } }));
  EXPECT_EQ(f.value(0, 2), "42");
  ASSERT_EQ(f.events().size(), 4u);
  EXPECT_EQ(f.taken[3]->event_page, -1);
  EXPECT_EQ(fields_of(f.taken[3]), "0:0=40;0:2=42;0:1=2;");
  // One more undo takes the refused value away, and its mark with it.
  ASSERT_TRUE(annot_undo(&f.t));
  EXPECT_EQ(f.value(0, 0), "40");
  EXPECT_EQ(f.t.forms.refused_widget_index, -1);
}

TEST(FormFields, OnlyCurrentAnswersApplyAndTheirWidgetsAreChecked)
{
  FormTab f({ { { WIDGET_TEXT, "a", "" }, { WIDGET_TEXT, "b", "" }, { WIDGET_TEXT, "total", "" } } });
  field_set_value_and_run_js(&f.t, 0, 0, "1");
  field_set_value_and_run_js(&f.t, 0, 0, "12");
  field_set_value_and_run_js(&f.t, 0, 1, "3");
  ASSERT_EQ(f.events().size(), 3u);
  // The first answer is about a value typed over since: its refusal does not
  // apply, its other changes do; widgets that do not exist are ignored.
  apply(f, answer(f.taken[0], { { 0, 2, (char *)"1" }, { 0, 9, (char *)"x" }, { 4, 0, (char *)"y" } }, true));
  EXPECT_EQ(f.t.forms.refused_widget_index, -1);
  EXPECT_EQ(f.value(0, 2), "1");
  // An answer that never was asked for, and one given twice, change nothing.
  WorkerResult *stray = answer(f.taken[1]);
  stray->form_event_id = 77;
  apply(f, stray);
  apply(f, answer(f.taken[1], { { 0, 2, (char *)"12" } }));
  apply(f, answer(f.taken[1], { { 0, 2, (char *)"99" } }));
  EXPECT_EQ(f.value(0, 2), "12");
  apply(f, answer(f.taken[2], { { 0, 2, (char *)"15" } }));
  EXPECT_EQ(f.value(0, 2), "15");
}

TEST(FormFields, ValuesRefusedOnCommitGoAndValuesThePageShowsAreNotDrawnOverIt)
{
  FormTab f({ { { WIDGET_TEXT, "amount", "7" }, { WIDGET_TEXT, "total", "7" } } });
  // The keystroke script refused the value: it is not kept, nor marked.
  field_set_value_and_run_js(&f.t, 0, 0, "abc");
  ASSERT_EQ(f.events().size(), 1u);
  WorkerResult *refused = answer(f.taken[0]);
  refused->rejected = FORM_REFUSED_ON_COMMIT;
  apply(f, refused);
  EXPECT_EQ(f.value(0, 0), "7");
  EXPECT_EQ(f.t.forms.refused_widget_index, -1);

  // A value is drawn over the page until the worker took it and the page
  // was rendered again since; a calculated one as well.
  field_set_value_and_run_js(&f.t, 0, 0, "12");
  ASSERT_EQ(f.events().size(), 2u);
  EXPECT_FALSE(form_value_rendered(&f.t, 0, 0));
  apply(f, answer(f.taken[1], { { 0, 1, (char *)"19" } }));
  EXPECT_FALSE(form_value_rendered(&f.t, 0, 0));
  PageInfo &page = f.p(0);
  page.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
  page.surface_generation = f.t.render.render_generation - 1;
  EXPECT_FALSE(form_value_rendered(&f.t, 0, 0));
  page.surface_generation = f.t.render.render_generation;
  EXPECT_TRUE(form_value_rendered(&f.t, 0, 0));
  EXPECT_TRUE(form_value_rendered(&f.t, 0, 1));
  // Typed over, it is drawn again until the next answer.
  field_set_value_and_run_js(&f.t, 0, 0, "13");
  EXPECT_FALSE(form_value_rendered(&f.t, 0, 0));
  EXPECT_TRUE(form_value_rendered(&f.t, 0, 1));
}

TEST(FormFields, WithoutScriptsTheWorkerOnlyTakesTheValues)
{
  FormTab f({ { { WIDGET_TEXT, "a", "" }, { WIDGET_CHECK_BOX, "b", "Off", "On" } } }, false);
  field_set_value_and_run_js(&f.t, 0, 0, "x");
  field_toggle(&f.t, 0, 1);
  EXPECT_EQ(f.value(0, 1), "On");
  ASSERT_EQ(f.events().size(), 2u);
  for (WorkerRequest *req : f.taken)
    EXPECT_EQ(req->js_enabled, 0);
  EXPECT_EQ(fields_of(f.taken[1]), "0:0=x;0:1=On;");
  int32_t n = 0;
  FieldOverride *fields = form_request_fields(&f.t, &n);
  EXPECT_EQ(n, 2);
  field_overrides_free(fields, n);
}

}  // namespace
