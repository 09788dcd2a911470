// Form widgets read at opening, and form events with their scripts, through
// the worker's queue on generated forms; values written into a PDF are read
// back from the saved file.
#include <gtest/gtest.h>

#include <mupdf/pdf.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "save_helpers.h"
#include "worker/forms/form_events.h"
#include "worker/worker_internal.h"
#include "worker_harness.h"

namespace {

const char *VALIDATE_UNDER_100 =
    "/AA << /V << /S /JavaScript /JS (if (Number(event.value) > 100) { app.alert('Too large'); "
    "app.alert('Use at most 100'); event.rc = false; }) >> >>";
const char *SUM_OF_A_AND_B =
    "/AA << /C << /S /JavaScript /JS (event.value = Number(this.getField('a').value) + "
    "Number(this.getField('b').value);) >> /F << /S /JavaScript /JS (event.value = 'Total ' + event.value;) >> >>";

// Two numbers and their total, a check box and a radio group of three.
FixturePdf calculating_form(void)
{
  FixturePdf spec;
  spec.fields = {
    { 0, "text", "a", "", { 50, 50, 200, 70 }, "1", 0, {}, "", VALIDATE_UNDER_100 },
    { 0, "text", "b", "", { 50, 80, 200, 100 }, "2", 0, {}, "", "" },
    { 0, "text", "sum", "", { 50, 110, 200, 130 }, "3", PDF_FIELD_IS_READ_ONLY, {}, "", SUM_OF_A_AND_B },
    { 0, "check", "agree", "", { 50, 140, 64, 154 }, "", 0, {}, "Yes", "" },
    { 0, "radio", "", "size", { 50, 170, 64, 184 }, "M", 0, {}, "S", "" },
    { 0, "radio", "", "size", { 70, 170, 84, 184 }, "M", 0, {}, "M", "" },
    { 0, "radio", "", "size", { 90, 170, 104, 184 }, "M", 0, {}, "L", "" },
  };
  spec.calc_order = { "sum" };
  return spec;
}
enum { W_A, W_B, W_SUM, W_AGREE, W_SMALL, W_MEDIUM, W_LARGE };

struct FormEvents : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }

  WorkerResult *open(WorkerHarness &h, int doc_id, const std::string &path, bool scripts)
  {
    WorkerRequest *req = make_request(REQ_OPEN, doc_id);
    req->path = g_strdup(path.c_str());
    req->js_enabled = scripts;
    h.push(req);
    return h.wait_for(RESULT_OPEN_DONE, doc_id);
  }

  // One FORM_JS_EVENT carrying `fields`, and its result (owned by the harness).
  WorkerResult *event(WorkerHarness &h, int doc_id, int id, int page, int widget,
                      const std::vector<std::pair<int, std::string>> &fields)
  {
    h.clear_results();
    WorkerRequest *req = make_request(REQ_FORM_JS_EVENT, doc_id);
    req->form_event_id = id;
    req->js_enabled = 1;
    req->event_page = page;
    req->event_widget = widget;
    req->field_count = (int)fields.size();
    req->fields = g_new0(FieldOverride, fields.size());
    for (size_t i = 0; i < fields.size(); i++)
      req->fields[i] = { 0, fields[i].first, g_strdup(fields[i].second.c_str()) };
    h.push(req);
    return h.wait_for(RESULT_FORM_JS_DONE, doc_id);
  }

  // The worker's document written to a new file, with `fields` written into
  // it first. Runs while the worker waits for its next request.
  std::string save(int doc_id, const std::vector<std::pair<int, std::string>> &fields, int *written = NULL)
  {
    fz_context *ctx = worker_context();
    pdf_document *pdf = pdf_specifics(ctx, worker_find_document(doc_id));
    std::vector<FieldOverride> list;
    for (const auto &f : fields)
      list.push_back({ 0, f.first, (char *)f.second.c_str() });
    int n = form_write_values(pdf, list.data(), (int)list.size());
    if (written)
      *written = n;
    std::string out = dir + "/saved-" + std::to_string(doc_id) + ".pdf";
    fz_try(ctx) pdf_save_document(ctx, pdf, out.c_str(), NULL);
    fz_catch(ctx) {
      ADD_FAILURE() << fz_caught_message(ctx);
      fz_ignore_error(ctx);
    }
    return out;
  }
};

std::string value_of(const std::vector<std::pair<std::string, std::string>> &values, const std::string &name)
{
  for (const auto &v : values)
    if (v.first == name)
      return v.second;
  return "<missing>";
}

TEST_F(FormEvents, EveryWidgetKindIsReadWithItsValueFlagsAndOptions)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.named_dests = { { "chapter", 2 } };
  spec.fields = {
    { 0, "text", "name", "person", { 50, 50, 250, 70 }, "Ada", PDF_FIELD_IS_REQUIRED, {}, "",
      "/TU (Your name) /Q 1 /DV (Nobody)" },
    { 0, "text", "pin", "", { 50, 80, 150, 100 }, "", PDF_TX_FIELD_IS_COMB | PDF_TX_FIELD_IS_PASSWORD, {}, "",
      "/MaxLen 4 /Q 7" },
    { 0, "text", "notes", "", { 50, 110, 250, 170 }, "one\ntwo", PDF_TX_FIELD_IS_MULTILINE | PDF_FIELD_IS_READ_ONLY, {}, "", "" },
    { 0, "check", "bare", "", { 50, 180, 64, 194 }, "", 0, {}, "", "" },
    { 0, "check", "agree", "", { 70, 180, 84, 194 }, "On", 0, {}, "On", "/DV /Off" },
    { 0, "radio", "", "size", { 50, 200, 64, 214 }, "L", 0, {}, "S", "" },
    { 0, "radio", "", "size", { 70, 200, 84, 214 }, "L", 0, {}, "L", "" },
    { 0, "combo", "fruit", "", { 50, 220, 200, 240 }, "kiwi", PDF_CH_FIELD_IS_SORT, { "pear", "Apple", "kiwi" }, "", "" },
    { 0, "list", "days", "", { 50, 250, 200, 300 }, "", PDF_CH_FIELD_IS_MULTI_SELECT, { "Mon", "Tue" }, "", "" },
    { 0, "signature", "sig", "", { 300, 50, 400, 90 }, "", 0, {}, "", "" },
    { 0, "button", "clear", "", { 300, 100, 360, 120 }, "", 0, {}, "",
      "/A << /S /JavaScript /JS ( this.resetForm ( ) ; ; ) >>" },
    { 0, "button", "prev", "", { 300, 130, 360, 150 }, "", 0, {}, "", "/A << /S /Named /N /PrevPage >>" },
    { 0, "button", "print", "", { 300, 160, 360, 180 }, "", 0, {}, "", "/A << /S /Named /N /Print >>" },
    { 0, "button", "go", "", { 300, 190, 360, 210 }, "", 0, {}, "", "/A << /S /GoTo /D (chapter) >>" },
    { 0, "button", "web", "", { 300, 220, 360, 240 }, "", 0, {}, "", "/A << /S /URI /URI (https://example.org/) >>" },
    { 0, "button", "send", "", { 300, 250, 360, 270 }, "", 0, {}, "", "/A << /S /SubmitForm /F (https://example.org/in) >>" },
    { 0, "button", "reset", "", { 300, 280, 360, 300 }, "", 0, {}, "",
      "/A << /S /ResetForm /Fields [(person) ()] /Flags 1 >>" },
    { 0, "button", "other", "", { 300, 310, 360, 330 }, "", 0, {}, "",
      "/A << /S /GoToR /F (other.pdf) /D /intro /NewWindow true >>" },
    { 0, "button", "run", "", { 300, 340, 360, 360 }, "", 0, {}, "", "/AA << /U << /S /Launch /Win << /F (tool.exe) >> >> >>" },
    { 2, "button", "next", "", { 300, 100, 360, 120 }, "", 0, {}, "", "/A << /S /Named /N /NextPage >>" },
  };
  std::string path = fixture_write_pdf(dir, "kinds.pdf", spec);
  WorkerHarness h;
  WorkerResult *r = open(h, 1, path, false);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  ASSERT_EQ(r->widget_counts[0], 19);
  ASSERT_EQ(r->widget_counts[1], 0);
  ASSERT_EQ(r->widget_counts[2], 1);
  const WidgetInfo *w = r->widgets[0];

  EXPECT_EQ(w[0].kind, WIDGET_TEXT);
  EXPECT_STREQ(w[0].name, "person.name");
  EXPECT_STREQ(w[0].value, "Ada");
  EXPECT_STREQ(w[0].label, "Your name");
  EXPECT_STREQ(w[0].default_value, "Nobody");
  EXPECT_EQ(w[0].quadding, 1);
  EXPECT_EQ(w[0].required, 1);
  EXPECT_NEAR(w[0].rect[0], 50, 0.01);
  EXPECT_NEAR(w[0].rect[1], 50, 0.01);
  EXPECT_NEAR(w[0].rect[3], 70, 0.01);

  EXPECT_EQ(w[1].max_len, 4);
  EXPECT_EQ(w[1].comb, 1);
  EXPECT_EQ(w[1].password, 1);
  EXPECT_EQ(w[1].quadding, 0);   // above 2
  EXPECT_STREQ(w[1].label, "pin");

  EXPECT_EQ(w[2].multiline, 1);
  EXPECT_EQ(w[2].read_only, 1);
  EXPECT_STREQ(w[2].value, "one\ntwo");

  EXPECT_EQ(w[3].kind, WIDGET_CHECK_BOX);
  EXPECT_STREQ(w[3].on_state, "Yes");
  EXPECT_STREQ(w[4].on_state, "On");
  EXPECT_STREQ(w[4].value, "On");
  EXPECT_STREQ(w[4].default_value, "Off");

  EXPECT_EQ(w[5].kind, WIDGET_RADIO_BUTTON);
  EXPECT_STREQ(w[5].name, "size");
  EXPECT_STREQ(w[5].on_state, "S");
  EXPECT_STREQ(w[6].on_state, "L");
  EXPECT_STREQ(w[5].value, "L");   // the group's choice

  EXPECT_EQ(w[7].kind, WIDGET_COMBO_BOX);
  ASSERT_EQ(w[7].option_count, 3);
  EXPECT_STREQ(w[7].options[0], "Apple");   // byte order
  EXPECT_STREQ(w[7].options[1], "kiwi");
  EXPECT_STREQ(w[7].options[2], "pear");
  EXPECT_EQ(w[7].multi_select, 0);
  EXPECT_EQ(w[8].kind, WIDGET_LIST_BOX);
  EXPECT_EQ(w[8].multi_select, 1);
  ASSERT_EQ(w[8].option_count, 2);
  EXPECT_STREQ(w[8].options[0], "Mon");
  EXPECT_EQ(w[9].kind, WIDGET_SIGNATURE);

  struct ButtonCase {
    int index, action, target_page;
    const char *action_name, *uri, *file, *named_dest;
  } buttons[] = {
    { 10, ACTION_RESET_FORM, -1, "ResetForm", NULL, NULL, NULL },
    { 11, ACTION_NAMED, -1, "Named", NULL, NULL, NULL },
    { 12, ACTION_OTHER, -1, "Print", NULL, NULL, NULL },
    { 13, ACTION_GOTO, 2, "GoTo", NULL, NULL, NULL },
    { 14, ACTION_URI, -1, "URI", "https://example.org/", NULL, NULL },
    { 15, ACTION_SUBMIT_FORM, -1, "SubmitForm", "https://example.org/in", NULL, NULL },
    { 16, ACTION_RESET_FORM, -1, "ResetForm", NULL, NULL, NULL },
    { 17, ACTION_GOTO_REMOTE, -1, "GoToR", NULL, "other.pdf", "#nameddest=intro" },
    { 18, ACTION_LAUNCH, -1, "Launch", NULL, "tool.exe", NULL },
  };
  for (const ButtonCase &c : buttons) {
    SCOPED_TRACE(c.index);
    const WidgetInfo &b = w[c.index];
    EXPECT_EQ(b.kind, WIDGET_PUSH_BUTTON);
    EXPECT_EQ(b.action, c.action);
    EXPECT_EQ(b.target_page, c.target_page);
    EXPECT_STREQ(b.action_name, c.action_name);
    EXPECT_STREQ(b.uri, c.uri);
    EXPECT_STREQ(b.file, c.file);
    EXPECT_STREQ(b.named_dest, c.named_dest);
  }
  // The named destination sits at y 700 of a 792-point page.
  EXPECT_NEAR(w[13].target_y, 92, 0.01);
  EXPECT_EQ(w[10].reset_field_count, 0);
  ASSERT_EQ(w[16].reset_field_count, 1);   // the empty name is skipped
  EXPECT_STREQ(w[16].reset_fields[0], "person");
  EXPECT_EQ(w[16].reset_exclude, 1);
  EXPECT_EQ(w[17].new_window, 1);
  EXPECT_EQ(r->widgets[2][0].target_page, -1);   // no page after the last
}

TEST_F(FormEvents, AValueIsValidatedCalculatedFormattedAndSaved)
{
  std::string path = fixture_write_pdf(dir, "calc.pdf", calculating_form());
  WorkerHarness h;
  ASSERT_NE(open(h, 1, path, true), nullptr);

  // a = 40: accepted; the total follows, formatted for display.
  WorkerResult *r = event(h, 1, 7, 0, W_A, { { W_A, "40" } });
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->form_event_id, 7);
  EXPECT_EQ(r->event_page, 0);
  EXPECT_EQ(r->event_widget, W_A);
  EXPECT_EQ(r->rejected, 0);
  EXPECT_EQ(r->new_value, nullptr);
  EXPECT_EQ(r->alert, nullptr);
  ASSERT_EQ(r->changed_field_count, 1);
  EXPECT_EQ(r->changed_fields[0].widget_index, W_SUM);
  EXPECT_STREQ(r->changed_fields[0].value, "Total 42");

  // a = 150 is refused with both alerts; the total is still computed, from
  // the value a keeps.
  r = event(h, 1, 8, 0, W_A, { { W_A, "150" }, { W_SUM, "Total 42" } });
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rejected, 1);
  EXPECT_STREQ(r->alert, "Too large\n\nUse at most 100");
  ASSERT_EQ(r->changed_field_count, 1);
  EXPECT_STREQ(r->changed_fields[0].value, "Total 42");

  // The check box, and a radio choice sent as the UI sends it: the chosen
  // button on, the others off, in any order.
  r = event(h, 1, 9, 0, W_LARGE,
            { { W_SUM, "Total 42" }, { W_AGREE, "Yes" }, { W_SMALL, "Off" }, { W_LARGE, "L" }, { W_MEDIUM, "Off" } });
  ASSERT_NE(r, nullptr);

  // Saved, the file holds values, not the texts shown for them.
  int written = 0;
  std::string saved = save(1, { { W_SUM, "Total 42" } }, &written);
  EXPECT_EQ(written, 1);
  auto values = fixture_field_values(saved);
  EXPECT_EQ(value_of(values, "a"), "40");
  EXPECT_EQ(value_of(values, "sum"), "42");
  EXPECT_EQ(value_of(values, "agree"), "Yes");
  EXPECT_EQ(value_of(values, "size"), "L");
}

TEST_F(FormEvents, ValuesAreWrittenAndReadBackWithoutScripts)
{
  FixturePdf spec = calculating_form();
  spec.fields.push_back({ 0, "list", "days", "", { 250, 50, 350, 100 }, "", PDF_CH_FIELD_IS_MULTI_SELECT,
                          { "Mon", "Tue", "Wed" }, "", "" });
  spec.fields.push_back({ 0, "check", "bare", "", { 250, 110, 264, 124 }, "", 0, {}, "", "" });
  std::string path = fixture_write_pdf(dir, "plain.pdf", spec);
  WorkerHarness h;
  ASSERT_NE(open(h, 1, path, false), nullptr);

  // Without scripts the event only answers: nothing is set or computed.
  WorkerResult *r = event(h, 1, 1, 0, W_A, { { W_A, "500" } });
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rejected, 0);
  EXPECT_EQ(r->changed_field_count, 0);
  EXPECT_EQ(r->alert, nullptr);

  int written = 0;
  std::string saved = save(1,
                           { { W_A, "500" }, { W_MEDIUM, "Off" }, { W_SMALL, "S" }, { 7, "Mon\nWed" }, { 8, "Yes" },
                             { 40, "no such widget" } },
                           &written);
  EXPECT_EQ(written, 5);
  auto values = fixture_field_values(saved);
  EXPECT_EQ(value_of(values, "a"), "500");     // no validation ran
  EXPECT_EQ(value_of(values, "sum"), "3");     // nor any calculation
  EXPECT_EQ(value_of(values, "size"), "S");
  EXPECT_EQ(value_of(values, "bare"), "Yes");

  // What another reader sees: the chosen states and the list's choices.
  WorkerResult *reopened = open(h, 2, saved, false);
  ASSERT_NE(reopened, nullptr);
  ASSERT_EQ(reopened->widget_counts[0], 9);
  EXPECT_STREQ(reopened->widgets[0][7].value, "Mon\nWed");
  fz_context *ctx = worker_context();
  pdf_document *pdf = pdf_specifics(ctx, worker_find_document(2));
  pdf_page *page = pdf_load_page(ctx, pdf, 0);
  std::vector<std::string> states;
  int chosen = 0;
  const char *choices[4];
  for (pdf_annot *w = pdf_first_widget(ctx, page); w; w = pdf_next_widget(ctx, w)) {
    states.push_back(pdf_dict_get_name(ctx, pdf_annot_obj(ctx, w), PDF_NAME(AS)));
    if (pdf_widget_type(ctx, w) == PDF_WIDGET_TYPE_LISTBOX)
      chosen = pdf_choice_widget_value(ctx, w, choices);
  }
  fz_drop_page(ctx, (fz_page *)page);
  EXPECT_EQ(states[W_SMALL], "S");
  EXPECT_EQ(states[W_MEDIUM], "Off");
  EXPECT_EQ(states[W_LARGE], "Off");
  EXPECT_EQ(states[8], "Yes");
  ASSERT_EQ(chosen, 2);
  EXPECT_STREQ(choices[0], "Mon");
  EXPECT_STREQ(choices[1], "Wed");
}

// The colour of a pixel of a render, at a page point.
std::vector<int> pixel_at(const FixturePixels &p, double x, double y)
{
  size_t at = ((size_t)y * p.width + (size_t)x) * 3;
  if (p.rgb.size() < at + 3)
    return {};
  return { p.rgb[at], p.rgb[at + 1], p.rgb[at + 2] };
}

// Whether two renders agree over a widget's rectangle.
bool same_over(const FixturePixels &a, const FixturePixels &b, int widget)
{
  const double *r = fixture_full_form_rects[widget];
  for (int y = (int)r[1]; y < (int)r[3]; y++)
    for (int x = (int)r[0]; x < (int)r[2]; x++)
      if (pixel_at(a, x, y) != pixel_at(b, x, y))
        return false;
  return !pixel_at(a, r[0], r[1]).empty();
}

TEST_F(FormEvents, AFilledFormIsWrittenAsPdfRequiresAndAsItsAuthorDrewIt)
{
  std::string path = fixture_write_full_form(dir, "form.pdf");
  std::string original = fixture_write_bytes(dir, "original.pdf", fixture_read_file(path));
  FixturePixels before = fixture_render_page(path, 0);
  WorkerHarness h;
  ASSERT_NE(open(h, 1, path, true), nullptr);

  // Letters in the number field: its keystroke script refuses them on
  // commit and says why; the field keeps what it had, and the sum too.
  WorkerResult *r = event(h, 1, 1, 0, FORM_AMOUNT, { { FORM_AMOUNT, "abc" } });
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rejected, FORM_REFUSED_ON_COMMIT);
  EXPECT_NE(r->alert, nullptr);
  EXPECT_EQ(r->changed_field_count, 0);
  // A number is taken; the sum follows, formatted by its own script.
  r = event(h, 1, 2, 0, FORM_AMOUNT, { { FORM_AMOUNT, "1234.5" } });
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rejected, FORM_ACCEPTED);
  EXPECT_EQ(r->alert, nullptr);
  ASSERT_EQ(r->changed_field_count, 1);
  EXPECT_EQ(r->changed_fields[0].widget_index, FORM_TOTAL);
  EXPECT_STREQ(r->changed_fields[0].value, "1,244.50");

  SaveEdits e;
  std::vector<std::pair<int, const char *>> values = {
    { FORM_NAME, "Ada" },    { FORM_AMOUNT, "1234.5" }, { FORM_TOTAL, "1,244.50" }, { FORM_AGREE, "Agree" },
    { FORM_RED, "Off" },     { FORM_BLUE, "Blue" },     { FORM_GREEN, "Off" },      { FORM_DAYS, "Mon\nWed" },
    { FORM_FRUIT, "Kiwi" },  { FORM_PIN, "1234" },      { FORM_NOTES, "one\ntwo" },
  };
  for (const auto &v : values)
    e.fields.push_back({ 0, v.first, g_strdup(v.second) });
  WorkerResult *saved = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->error, nullptr) << saved->error;

  // Button values are names, and each widget shows the state it names.
  EXPECT_EQ(annot_entry(path, 0, FORM_AGREE, "V"), "/Agree");
  EXPECT_EQ(annot_entry(path, 0, FORM_AGREE, "AS"), "/Agree");
  EXPECT_EQ(annot_entry(path, 0, FORM_BLUE, "Parent/V"), "/Blue");
  EXPECT_EQ(annot_entry(path, 0, FORM_BLUE, "AS"), "/Blue");
  EXPECT_EQ(annot_entry(path, 0, FORM_GREEN, "AS"), "/Off");
  // The appearances their author drew stay, and so does the look of every
  // box left unticked.
  for (int w : { FORM_YES, FORM_AGREE, FORM_RED, FORM_GREEN, FORM_BLUE }) {
    SCOPED_TRACE(w);
    EXPECT_EQ(annot_entry(path, 0, w, "AP"), annot_entry(original, 0, w, "AP"));
  }
  FixturePixels after = fixture_render_page(path, 0);
  for (int w : { FORM_YES, FORM_RED, FORM_GREEN })
    EXPECT_TRUE(same_over(before, after, w)) << w;
  EXPECT_FALSE(same_over(before, after, FORM_AGREE));
  // Text and choice fields are drawn afresh from their values, in their
  // frame and on their ground; numbers as their format script shows them.
  for (int w : { FORM_NAME, FORM_AMOUNT, FORM_DAYS, FORM_FRUIT, FORM_NOTES }) {
    SCOPED_TRACE(w);
    const double *rect = fixture_full_form_rects[w];
    EXPECT_EQ(pixel_at(after, rect[0], (rect[1] + rect[3]) / 2), (std::vector<int>{ 0, 0, 255 }));
    std::vector<int> ground = pixel_at(after, rect[2] - 3, rect[1] + 3);
    ASSERT_EQ(ground.size(), 3u);
    EXPECT_TRUE(ground[0] == 255 && ground[1] == 255 && abs(ground[2] - 217) <= 1) << ground[2];
  }
  std::vector<AnnotFacts> facts = annot_facts(path, 0);
  ASSERT_EQ(facts.size(), (size_t)FORM_WIDGET_COUNT);
  std::vector<std::pair<int, const char *>> drawn = {
    { FORM_NAME, "(Ada)" }, { FORM_AMOUNT, "(1,234.50)" }, { FORM_TOTAL, "(1,244.50)" }, { FORM_FRUIT, "(Kiwi)" },
    { FORM_NOTES, "(two)" },
  };
  for (const auto &d : drawn)
    EXPECT_NE(facts[d.first].contents.find(d.second), std::string::npos) << facts[d.first].contents;
  auto read = fixture_field_values(path);
  EXPECT_EQ(value_of(read, "amount"), "1234.5");
  EXPECT_EQ(value_of(read, "total"), "1244.5");
}

TEST_F(FormEvents, AFormEventOnADocumentWithoutFormsGivesAnEmptyAnswer)
{
  FixturePdf spec;
  std::string path = fixture_write_pdf(dir, "plain.pdf", spec);
  WorkerHarness h;
  ASSERT_NE(open(h, 1, path, true), nullptr);
  for (int doc_id : { 1, 99 }) {
    WorkerResult *r = event(h, doc_id, 3, 0, 0, { { 0, "x" } });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->form_event_id, 3);
    EXPECT_EQ(r->rejected, 0);
    EXPECT_EQ(r->changed_field_count, 0);
    EXPECT_EQ(r->new_value, nullptr);
  }
}

// A PDF of `objects` (numbered from 1, the first the catalog), as a producer
// writes one: a classic cross-reference table at the end.
std::string pdf_of(const std::vector<std::string> &objects)
{
  std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < objects.size(); i++) {
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : at) {
    char line[24];
    snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  return out + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

// A combo box whose field holds its look above its one widget: a blue
// border on a pale ground, drawn so in the appearance the file came with.
std::string combo_with_look_in_field(void)
{
  const std::string drawn = "/Tx BMC q 1 1 0.8 rg 0 0 150 20 re f 0 0 1 RG 1 w 0.5 0.5 149 19 re s Q "
                            "BT /Helv 12 Tf 0 g 2 5 Td (Apple) Tj ET EMC";
  return pdf_of({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] /DA (/Helv 0 Tf 0 g) "
      "/DR << /Font << /Helv 6 0 R >> >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << >> /Annots [4 0 R] >>",
      "<< /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [50 100 200 120] /F 4 /P 3 0 R /AP << /N 5 0 R >> >>",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 150 20] /Resources << /Font << /Helv 6 0 R >> >> /Length " +
          std::to_string(drawn.size()) + " >>\nstream\n" + drawn + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /FT /Ch /Ff 131072 /T (fruit) /V (Apple) /Opt [(Apple) (Pear) (Plum)] /DA (/Helv 12 Tf 0 g) "
      "/MK << /BC [0 0 1] /BG [1 1 0.8] >> /BS << /W 1 /S /S >> /Kids [4 0 R] >>",
  });
}

// A combo box given a new value, as the window gives it (with or without the
// document's scripts), is drawn afresh with the border and ground its author
// gave it in the field above the widget: in the worker's document, which the
// canvas shows, and in the saved file.
TEST_F(FormEvents, AComboBoxDrawnAfreshKeepsTheBorderItsFieldGivesIt)
{
  for (bool scripts : { false, true }) {
    SCOPED_TRACE(scripts ? "with scripts" : "without scripts");
    std::string path = fixture_write_bytes(dir, "combo.pdf", combo_with_look_in_field());
    auto border_and_ground = [](const FixturePixels &px) {
      // The widget spans x 50..200, y 80..100 from the top of the page.
      return std::vector<std::vector<int>>{ pixel_at(px, 120, 80.5), pixel_at(px, 50.5, 90), pixel_at(px, 120, 90) };
    };
    const std::vector<std::vector<int>> expected = { { 0, 0, 255 }, { 0, 0, 255 }, { 255, 255, 204 } };
    ASSERT_EQ(border_and_ground(fixture_render_page(path, 0)), expected);
    WorkerHarness h;
    ASSERT_NE(open(h, 1, path, scripts), nullptr);
    WorkerResult *r = event(h, 1, 1, 0, 0, { { 0, "Pear" } });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(border_and_ground(fixture_render_page(save(1, {}), 0)), expected);

    SaveEdits e;
    e.fields.push_back({ 0, 0, g_strdup("Pear") });
    WorkerResult *saved = run_save(h, e.request(REQ_SAVE_ANNOTATIONS, 1, path));
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->error, nullptr) << saved->error;
    EXPECT_EQ(annot_entry(path, 0, 0, "Parent/V"), "(Pear)");
    EXPECT_NE(annot_facts(path, 0)[0].contents.find("(Pear)"), std::string::npos);
    EXPECT_EQ(border_and_ground(fixture_render_page(path, 0)), expected);
  }
}

}  // namespace
