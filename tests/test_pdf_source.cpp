// EXTRACT_SOURCE and SAVE_SOURCE through the worker's queue, on generated
// PDFs read back with a context of the test's own.
#include <gtest/gtest.h>

#include <mupdf/pdf.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "worker/pdf_source.h"
#include "worker_harness.h"

namespace {

// The extracted source as the tests read it: the text split into lines, one entry per object
// giving line indexes into those lines, the line index of each page's object (or a negative
// value), and the percentages of any progress results that came before the final result.
struct Source {
  std::string error;
  std::vector<std::string> lines;
  std::vector<SourceObjectEntry> objects;
  std::vector<int> page_lines;
  std::vector<int> progress;

  // Linear scan that returns the first entry with that object number, or NULL when the object is
  // not listed.
  const SourceObjectEntry *object(int num) const
  {
    for (const SourceObjectEntry &e : objects)
      if (e.object_number == num)
        return &e;
    return NULL;
  }
  // What the editor sends for an object: the lines after its first line, up
  // to where its editable part ends.
  std::string value(int num) const
  {
    const SourceObjectEntry *e = object(num);
    std::string text;
    for (int l = e ? e->first_line + 1 : 0; e && l < e->value_end_line; l++)
      text += lines[l] + "\n";
    return text;
  }
  std::string block(int num) const
  {
    // Unlike value(), this starts at the "N 0 obj" line and runs up to end_line, exclusive. The
    // round-trip test shows that this range takes in the closing "endobj" and the empty line after
    // it.
    const SourceObjectEntry *e = object(num);
    std::string text;
    for (int l = e ? e->first_line : 0; e && l < e->end_line; l++)
      text += lines[l] + "\n";
    return text;
  }
};

// getline drops each newline, so text ending in "\n" gives no empty last element. Empty lines in
// the middle are kept, and that keeps the line indexes of SourceObjectEntry aligned with this
// vector.
std::vector<std::string> split_lines(const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

Source extract(WorkerHarness &h, int id)
{
  // Results are cleared first, so the progress collected below belongs only to this extraction.
  h.clear_results();
  h.push(make_request(REQ_EXTRACT_SOURCE, id));
  Source s;
  WorkerResult *r = h.wait_for(RESULT_SOURCE_EXTRACTED, id);
  // On a missing result the test is marked failed but goes on with an empty Source. Callers then
  // see no lines or objects rather than a crash.
  if (!r) {
    ADD_FAILURE() << "no EXTRACT_SOURCE result";
    return s;
  }
  // Progress results arrive before the final result, so all of them are already in h.results once
  // wait_for returns.
  for (WorkerResult *p : h.results)
    if (p->kind == RESULT_SOURCE_PROGRESS)
      s.progress.push_back(p->source_percent);
  if (r->error)
    s.error = r->error;
  if (r->source_text)
    s.lines = split_lines(r->source_text);
  // Copies the worker's arrays, so the Source stays usable after clear_results drops the results.
  s.objects.assign(r->source_objects, r->source_objects + r->source_object_count);
  s.page_lines.assign(r->page_objects, r->page_objects + r->page_object_count);
  return s;
}

typedef std::vector<std::pair<int, std::string>> Edits;

WorkerResult *save(WorkerHarness &h, int id, const std::string &path, const Edits &edits,
                   int safe_rewrite = 0)
{
  h.clear_results();
  WorkerRequest *req = make_request(REQ_SAVE_SOURCE, id);
  req->path = g_strdup(path.c_str());
  req->safe_rewrite = safe_rewrite;
  req->edited_object_count = (int)edits.size();
  // At least one entry is allocated, so an empty edit list still gets a valid array;
  // edited_object_count stays 0 in that case.
  req->edited_objects = g_new0(EditedObject, MAX(edits.size(), 1));
  for (size_t i = 0; i < edits.size(); i++) {
    req->edited_objects[i].object_number = edits[i].first;
    req->edited_objects[i].text = g_strdup(edits[i].second.c_str());
  }
  h.push(req);
  return h.wait_for(RESULT_SOURCE_SAVED, id);
}

// Every editable object as the editor would send it unchanged.
Edits all_values(const Source &s)
{
  // Read-only objects are left out, just as an editor that cannot change them would leave them
  // out.
  Edits edits;
  for (const SourceObjectEntry &e : s.objects)
    if (!e.read_only)
      edits.emplace_back(e.object_number, s.value(e.object_number));
  return edits;
}

int page_object_number(const Source &s, int page)
{
  // page_lines holds a line index, not an object number. The number is read back from that
  // object's "N 0 obj" line with atoi, which stops at the first space. .at throws for a page
  // beyond the list.
  int line = s.page_lines.at(page);
  return line >= 0 ? atoi(s.lines.at(line).c_str()) : -1;
}

// The raw (still encoded) bytes of a stream object of a file.
std::string raw_stream(const std::string &path, int num)
{
  // Only the PDF layer is used here, so no document handlers are registered.
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *doc = NULL;
  fz_buffer *buf = NULL;
  std::string bytes;
  fz_var(doc);
  fz_var(buf);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path.c_str());
    buf = pdf_load_raw_stream_number(ctx, doc, num);
  }
  fz_always(ctx) pdf_drop_document(ctx, doc);
  // Any failure to open the file or load the stream leaves bytes empty, which callers assert
  // against.
  fz_catch(ctx) {
    buf = NULL;
    fz_ignore_error(ctx);
  }
  if (buf)
    bytes.assign((const char *)buf->data, buf->len);
  fz_drop_buffer(ctx, buf);
  fz_drop_context(ctx);
  return bytes;
}

fz_rect page_box(const std::string &path, int page)
{
  // Handlers are registered because fz_open_document picks the format by the file; a failure
  // returns fz_empty_rect.
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  fz_rect box = fz_empty_rect;
  fz_try(ctx) {
    fz_document *doc = fz_open_document(ctx, path.c_str());
    fz_page *p = fz_load_page(ctx, doc, page);
    box = fz_bound_page(ctx, p);
    fz_drop_page(ctx, p);
    fz_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    box = fz_empty_rect;
    fz_ignore_error(ctx);
  }
  fz_drop_context(ctx);
  return box;
}

// The harness is a member, so each test gets its own worker, built before SetUp and stopped with
// the fixture.
class PdfSource : public testing::Test {
protected:
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }

  // Always writes doc.pdf in the test folder, so a second call replaces the first file.
  std::string write_doc(int pages = 2)
  {
    FixturePdf spec;
    spec.page_count = pages;
    spec.info = { { "Title", "Source test" } };
    return fixture_write_pdf(dir, "doc.pdf", spec);
  }

  WorkerHarness h;
  std::string dir;
};

// The streams of the display test, by the text they should show.
std::vector<std::string> stream_bodies;
// Written by add_streams in the same order as stream_bodies, so index i of both names the same
// stream.
std::vector<int> stream_numbers;
// Read by add_streams; the display test sets it before the file is edited.
bool compress_first;

// Each body becomes a new stream object. When compress_first is set, the first body is deflated
// and marked FlateDecode. The last argument of pdf_add_stream tells the library the buffer is
// already compressed, so it is not encoded a second time.
void add_streams(fz_context *ctx, pdf_document *doc)
{
  stream_numbers.clear();
  for (size_t i = 0; i < stream_bodies.size(); i++) {
    const std::string &body = stream_bodies[i];
    fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)body.data(), body.size());
    pdf_obj *dict = pdf_new_dict(ctx, doc, 2);
    if (i == 0 && compress_first) {
      size_t length = 0;
      unsigned char *packed = fz_new_deflated_data_from_buffer(ctx, &length, buf, FZ_DEFLATE_DEFAULT);
      fz_drop_buffer(ctx, buf);
      buf = fz_new_buffer_from_data(ctx, packed, length);
      pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    }
    pdf_obj *ref = pdf_add_stream(ctx, doc, buf, dict, i == 0 && compress_first);
    stream_numbers.push_back(pdf_to_num(ctx, ref));
    pdf_drop_obj(ctx, ref);
    pdf_drop_obj(ctx, dict);
    fz_drop_buffer(ctx, buf);
  }
}

}  // namespace

TEST_F(PdfSource, RoundTripOfEveryObjectKeepsTheDocument)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.images = { FixtureImage() };
  spec.image_draws = { { 0, { 100, 100, 200, 200 } } };
  spec.links = { { 0, { 36, 36, 200, 60 }, "#page=3", "" } };
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string before = fixture_read_file(path);
  FixturePixels page = fixture_render_page(path, 0);
  ASSERT_NE(h.open(1, path), nullptr);

  Source s = extract(h, 1);
  ASSERT_EQ(s.error, "");
  ASSERT_FALSE(s.objects.empty());
  // Three pages are below the size at which extraction sends progress results.
  EXPECT_TRUE(s.progress.empty());   // only long documents report progress
  int last_end = 0;
  // Checks the layout rule: each object's block starts on the line where the previous one ended.
  // It opens with "N 0 obj", its editable part ends at "stream" or "endobj", and it closes with
  // "endobj" and an empty line. The last block ends exactly at the last line.
  for (const SourceObjectEntry &e : s.objects) {
    SCOPED_TRACE(e.object_number);
    EXPECT_EQ(e.first_line, last_end);
    EXPECT_EQ(s.lines.at(e.first_line), std::to_string(e.object_number) + " 0 obj");
    EXPECT_EQ(s.lines.at(e.value_end_line), e.is_stream ? "stream" : "endobj");
    EXPECT_EQ(s.lines.at(e.end_line - 2), "endobj");
    EXPECT_EQ(s.lines.at(e.end_line - 1), "");
    EXPECT_EQ(e.read_only, 0);
    last_end = e.end_line;
  }
  EXPECT_EQ(last_end, (int)s.lines.size());
  ASSERT_EQ(s.page_lines.size(), 3u);
  for (int p = 0; p < 3; p++)
    EXPECT_NE(s.value(page_object_number(s, p)).find("/Type /Page"), std::string::npos);

  // Every editable object is sent back unchanged, as an editor that touched nothing would send it.
  WorkerResult *r = save(h, 1, path, all_values(s));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->source_saved, 1);
  EXPECT_EQ(r->bad_object, -1);
  // An update appended to the unchanged bytes, and the same pages.
  std::string after = fixture_read_file(path);
  // The saved file must begin with the original bytes unchanged, which shows the save appended an
  // update rather than rewriting the file.
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  EXPECT_EQ(fixture_pixel_difference(fixture_render_page(path, 0), page), 0);
  WorkerResult *reopened = h.wait_for(RESULT_OPEN_DONE, 1);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->page_count, 3);
  // links[0] is guarded because the entry may be null; the fixture puts one link on page 0.
  EXPECT_EQ(reopened->links[0] ? reopened->link_counts[0] : 0, 1);
  // A second extraction after the reopen must give identical blocks for every object.
  Source again = extract(h, 1);
  for (const SourceObjectEntry &e : s.objects)
    EXPECT_EQ(again.block(e.object_number), s.block(e.object_number)) << e.object_number;
}

TEST_F(PdfSource, EditedMediaBoxIsSavedAndReadBack)
{
  std::string path = write_doc();
  ASSERT_NE(h.open(1, path), nullptr);
  Source s = extract(h, 1);
  int page = page_object_number(s, 1);
  std::string value = s.value(page);
  size_t at = value.find("/MediaBox");
  ASSERT_NE(at, std::string::npos) << value;
  // The replacement runs from "/MediaBox" through the first "]" after it, so the whole old array
  // is replaced.
  size_t end = value.find(']', at);
  value.replace(at, end + 1 - at, "/MediaBox [ 0 0 300 400 ]");

  WorkerResult *r = save(h, 1, path, { { page, value } });
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  fz_rect box = page_box(path, 1);
  EXPECT_EQ(box.x1 - box.x0, 300);
  EXPECT_EQ(box.y1 - box.y0, 400);
  box = page_box(path, 0);
  // Page 0 must keep its original 612-point width; only page 1 was edited.
  EXPECT_EQ(box.x1 - box.x0, 612);
  // The tab gets the new size from the document read again.
  WorkerResult *reopened = h.wait_for(RESULT_OPEN_DONE, 1);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->page_widths[1], 300);
}

// Every case must be refused as a whole: bad_object names the offending object, nothing is saved,
// and the file's bytes stay the same.
TEST_F(PdfSource, TextsThatAreNotOneObjectOfTheSameKindChangeNothing)
{
  std::string path = write_doc();
  ASSERT_NE(h.open(1, path), nullptr);
  Source s = extract(h, 1);
  int page = page_object_number(s, 0);
  int other = page_object_number(s, 1);
  std::string page_value = s.value(page);
  std::string other_value = s.value(other);
  std::string edited_other = other_value;
  edited_other.insert(edited_other.find("<<") + 2, " /Edited true");
  std::string before = fixture_read_file(path);

  struct Case {
    const char *what;
    Edits edits;
    int bad;
  } cases[] = {
    { "something after the object", { { page, page_value + "junk\n" } }, page },
    { "a second object", { { page, page_value + "<< /B 2 >>\n" } }, page },
    { "\"endobj\" after the object", { { page, page_value + "endobj\n" } }, page },
    { "an array for a dictionary", { { page, "[ 0 0 612 792 ]\n" } }, page },
    { "a number for a dictionary", { { page, "12\n" } }, page },
    { "nothing", { { page, "  % all gone\n" } }, page },
    { "an unbalanced dictionary", { { page, "<< /Type /Page /Parent 2 0 R\n" } }, page },
    { "an object that does not exist", { { 99999, "<< >>\n" } }, 99999 },
    // The first text is fine, the second is not: neither is saved.
    { "a good edit before a bad one", { { other, edited_other }, { page, "<< /A 1\n" } }, page },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WorkerResult *r = save(h, 1, path, c.edits);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bad_object, c.bad);
    EXPECT_EQ(r->source_saved, 0);
    EXPECT_EQ(std::string(r->error ? r->error : ""),
              "object " + std::to_string(c.bad) + " is not a valid PDF dictionary/array - no changes saved");
    EXPECT_EQ(fixture_read_file(path), before);
  }
  // Nothing reached the open document either.
  Source again = extract(h, 1);
  // The good edit from the last case must not have reached the open document either, which shows
  // all texts are checked before any is applied.
  EXPECT_EQ(again.value(other), other_value);

  // White space and comments after the object are fine.
  WorkerResult *r = save(h, 1, path, { { other, edited_other + "  % a note\n\n" } });
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  ASSERT_NE(h.wait_for(RESULT_OPEN_DONE, 1), nullptr);
  EXPECT_NE(extract(h, 1).value(other).find("/Edited true"), std::string::npos);
}

TEST_F(PdfSource, EditingAStreamsDictionaryKeepsItsBytes)
{
  std::string path = write_doc();
  // A compressed content stream, so that a wrong length would show.
  fixture_edit_pdf(path, [](fz_context *ctx, pdf_document *doc) {
    pdf_obj *page = pdf_lookup_page_obj(ctx, doc, 0);
    pdf_obj *contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    fz_buffer *plain = pdf_load_stream(ctx, contents);
    size_t length = 0;
    unsigned char *packed = fz_new_deflated_data_from_buffer(ctx, &length, plain, FZ_DEFLATE_BEST);
    fz_drop_buffer(ctx, plain);
    fz_buffer *buf = fz_new_buffer_from_data(ctx, packed, length);
    pdf_dict_put(ctx, contents, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    pdf_update_stream(ctx, doc, contents, buf, 1);
    fz_drop_buffer(ctx, buf);
  });
  FixturePixels page = fixture_render_page(path, 0);
  ASSERT_NE(h.open(1, path), nullptr);
  Source s = extract(h, 1);
  int contents = -1;
  for (const SourceObjectEntry &e : s.objects)
    if (e.is_stream && s.block(e.object_number).find("Page 1") != std::string::npos)
      contents = e.object_number;
  ASSERT_GT(contents, 0);
  // Shown decompressed, after the editable dictionary.
  EXPECT_NE(s.lines.at(s.object(contents)->value_end_line + 1).find("Page 1"), std::string::npos);
  std::string raw = raw_stream(path, contents);
  ASSERT_FALSE(raw.empty());

  std::string value = s.value(contents);
  // A false /Length 3 is inserted; the raw bytes must still match afterwards, so the stream keeps
  // its real length.
  value.insert(value.find("<<") + 2, " /Note (kept) /Length 3");
  WorkerResult *r = save(h, 1, path, { { contents, value } });
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(raw_stream(path, contents), raw);
  EXPECT_EQ(fixture_pixel_difference(fixture_render_page(path, 0), page), 0);
  ASSERT_NE(h.wait_for(RESULT_OPEN_DONE, 1), nullptr);
  EXPECT_NE(extract(h, 1).value(contents).find("/Note (kept)"), std::string::npos);
}

TEST_F(PdfSource, StreamsAreShownOnlyAsPrintableText)
{
  // five has 5 bytes of 0x01 in 100, making it 95 % printable. six adds a 0xFF, making it 94 %.
  // zero has a single NUL byte. two_mib is exactly 2097152 bytes with a newline every 80
  // characters.
  std::string text100(100, 'a');
  std::string five = text100, six = text100, zero = text100;
  for (int i = 0; i < 5; i++)
    five[i * 10] = (char)0x01;
  six = five;
  six[95] = (char)0xFF;
  zero[50] = '\0';
  std::string two_mib(2 * 1024 * 1024, 'x');
  for (size_t i = 79; i < two_mib.size(); i += 80)
    two_mib[i] = '\n';
  stream_bodies = { "BT (flate) Tj ET", five, six, zero, two_mib, two_mib + "y", "" };
  // Only the first body, "BT (flate) Tj ET", is stored deflated.
  compress_first = true;
  std::string path = write_doc(1);
  fixture_edit_pdf(path, add_streams);
  ASSERT_NE(h.open(1, path), nullptr);
  Source s = extract(h, 1);
  ASSERT_EQ(stream_numbers.size(), stream_bodies.size());

  const std::string binary = "% [tessaloom] binary or non-text content not shown (";
  // The cases are in the same order as stream_bodies, since they are looked up by the same index
  // below.
  struct Case {
    const char *what;
    std::string first_line;   // the line after "stream"
  } cases[] = {
    { "a compressed stream, shown decompressed", "BT (flate) Tj ET" },
    { "95 % printable", five.substr(0, 100) },
    { "94 % printable", binary + "100 bytes) - read-only" },
    { "a zero byte", binary + "100 bytes) - read-only" },
    { "exactly 2 MiB of text", two_mib.substr(0, 79) },
    { "one byte more", binary + "2097153 bytes) - read-only" },
    { "empty", binary + "0 bytes) - read-only" },
  };
  // Each stream's block ends with "endstream", "endobj" and an empty line, so endstream sits three
  // lines before end_line.
  for (size_t i = 0; i < stream_bodies.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    const SourceObjectEntry *e = s.object(stream_numbers[i]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->is_stream, 1);
    EXPECT_EQ(s.lines.at(e->value_end_line), "stream");
    EXPECT_EQ(s.lines.at(e->value_end_line + 1), cases[i].first_line);
    EXPECT_EQ(s.lines.at(e->end_line - 3), "endstream");
  }
  // Clears the shared list, so no later edit through add_streams reuses these bodies.
  stream_bodies.clear();
}

TEST_F(PdfSource, LongDocumentsReportProgress)
{
  // Four hundred pages are enough for extraction to send progress results.
  std::string path = write_doc(400);
  ASSERT_NE(h.open(1, path), nullptr);
  Source s = extract(h, 1);
  ASSERT_EQ(s.error, "");
  ASSERT_GE(s.progress.size(), 1u);
  // Percentages must rise strictly and stay below 100; only the final result marks the end.
  for (size_t i = 1; i < s.progress.size(); i++)
    EXPECT_GT(s.progress[i], s.progress[i - 1]);
  EXPECT_LT(s.progress.back(), 100);
  EXPECT_EQ(s.page_lines.size(), 400u);
}

// A long extraction goes in steps at the tail of the queue: what is queued
// behind it is answered before its end, and a document read again between
// two steps is read anew, with one result.
TEST_F(PdfSource, LongDocumentsGoInSteps)
{
  std::string first = write_doc(1000);
  FixturePdf spec;
  spec.page_count = 1100;
  std::string second = fixture_write_pdf(dir, "second.pdf", spec);
  ASSERT_NE(h.open(2, second), nullptr);
  // The 1100-page file is extracted on its own first, as the expected result of the reopen below.
  Source expected = extract(h, 2);
  ASSERT_EQ(expected.error, "");
  ASSERT_NE(h.open(1, first), nullptr);
  // More objects than one step handles, so this extraction must take more than one step.
  ASSERT_GT(extract(h, 1).objects.size(), (size_t)SOURCE_STEP_OBJECTS);

  h.clear_results();
  WorkerRequest *rects = make_request(REQ_TEXT_RECTS, 1);
  WorkerRequest *reopen = make_request(REQ_OPEN, 1);
  reopen->path = g_strdup(second.c_str());
  reopen->reopen = 1;
  // With the queue locked, all three requests go in together and in this order, before the worker
  // can take the first.
  g_async_queue_lock(h.queue());
  for (WorkerRequest *req : { make_request(REQ_EXTRACT_SOURCE, 1), rects, reopen })
    g_async_queue_push_unlocked(h.queue(), req);
  g_async_queue_unlock(h.queue());
  ASSERT_NE(h.wait_for(RESULT_SOURCE_EXTRACTED, 1), nullptr);
  // Waiting for this later request makes sure every result of the three queued requests has
  // arrived.
  h.push(make_request(REQ_TEXT_RECTS, 2));
  ASSERT_NE(h.wait_for(RESULT_TEXT_RECTS_DONE, 2), nullptr);

  int extracted = -1, rects_at = -1, reopened = -1, ends = 0;
  for (size_t i = 0; i < h.results.size(); i++) {
    WorkerResult *r = h.results[i];
    if (r->kind == RESULT_SOURCE_EXTRACTED)
      extracted = (int)i, ends++;
    if (r->kind == RESULT_TEXT_RECTS_DONE && r->doc_id == 1)
      rects_at = (int)i;
    if (r->kind == RESULT_OPEN_DONE && r->reopened)
      reopened = (int)i;
  }
  EXPECT_EQ(ends, 1);
  ASSERT_GE(rects_at, 0);
  ASSERT_GE(reopened, 0);
  EXPECT_LT(rects_at, extracted);
  // The text-rects answer and the reopen must both come before the extraction's single final
  // result.
  EXPECT_LT(reopened, extracted);
  WorkerResult *r = h.results[(size_t)extracted];
  ASSERT_EQ(r->error, nullptr) << r->error;
  // Because the document was reopened between steps, the result must match the 1100-page file, not
  // the one the extraction began on.
  EXPECT_EQ(split_lines(r->source_text), expected.lines);
  EXPECT_EQ(r->source_object_count, (int)expected.objects.size());
  EXPECT_EQ(r->page_object_count, 1100);
}

TEST_F(PdfSource, ARepairedFileIsRewrittenOnlyWhenAllowed)
{
  std::string path = write_doc();
  // A wrong cross-reference offset: the library repairs the file on opening.
  std::string bytes = fixture_read_file(path);
  size_t at = bytes.rfind("startxref");
  ASSERT_NE(at, std::string::npos);
  // Pointing startxref at offset 12 makes the library repair the file when it opens it.
  bytes = bytes.substr(0, at) + "startxref\n12\n%%EOF\n";
  fixture_write_bytes(dir, "doc.pdf", bytes);
  ASSERT_NE(h.open(1, path), nullptr);
  Source s = extract(h, 1);
  int page = page_object_number(s, 0);
  std::string value = s.value(page);
  value.insert(value.find("<<") + 2, " /Edited true");

  // Without safe_rewrite, the worker must refuse the save and leave the file's bytes as written
  // above.
  WorkerResult *r = save(h, 1, path, { { page, value } }, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "this PDF has a damaged structure, repaired on open, and cannot be updated "
                         "in place with an incremental source save.");
  EXPECT_EQ(fixture_read_file(path), bytes);
  // The edit left the open document too.
  ASSERT_NE(h.wait_for(RESULT_OPEN_DONE, 1), nullptr);
  // The refused save still reopens the document, and the edit must not be in it.
  EXPECT_EQ(extract(h, 1).value(page).find("/Edited"), std::string::npos);

  // With safe_rewrite set, the same edit is accepted and saved.
  r = save(h, 1, path, { { page, value } }, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->source_saved, 1);
  ASSERT_NE(h.wait_for(RESULT_OPEN_DONE, 1), nullptr);
  EXPECT_NE(extract(h, 1).value(page).find("/Edited true"), std::string::npos);
}

TEST_F(PdfSource, DocumentsWithoutASource)
{
  // Id 7 is never opened, and id 2 is an EPUB, which has no PDF source to show or save.
  ASSERT_NE(h.open(2, fixture_write_epub(dir, "b.epub", 1)), nullptr);
  struct Case {
    int id;
    const char *extract_error, *save_error;
  } cases[] = {
    { 7, "document no longer open", "document no longer open" },
    { 2, "this format has no PDF source to show", "this format does not support saving the source" },
  };
  for (const Case &c : cases) {
    EXPECT_EQ(extract(h, c.id).error, c.extract_error);
    WorkerResult *r = save(h, c.id, dir + "/b.epub", { { 1, "<< >>" } });
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, c.save_error);
    EXPECT_EQ(r->source_saved, 0);
  }
}
