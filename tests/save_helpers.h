// Save requests built from edit items, and what a saved PDF holds, read back
// with a document-library context of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <mupdf/pdf.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "worker/safe_copy.h"
#include "worker/worker.h"
#include "worker_harness.h"

struct SaveEdits {
  std::vector<InkStroke> strokes;
  std::vector<MarkupItem> markups;
  std::vector<NoteItem> notes;
  std::vector<FieldOverride> fields;
  std::vector<int32_t> deleted;

  // Items as the UI draws them; `points` and `rects` are page-space values.
  InkStroke &stroke(int page, int shape, std::vector<double> points, double width = 2.0, bool highlighter = false,
                    float angle = 0);
  MarkupItem &markup(int page, int kind, std::vector<double> rects, double width = 1.0);
  NoteItem &note(int page, int kind, double x0, double y0, double x1, double y1);
  // The request owns copies of everything.
  WorkerRequest *request(int type, int doc_id, const std::string &path) const;
  ~SaveEdits();
};

// Queues the request and waits for its RESULT_SAVE_DONE (owned by the harness).
WorkerResult *run_save(WorkerHarness &h, WorkerRequest *req);

struct AnnotFacts {
  std::string subtype;
  int number = 0;
  float rect[4] = {};       // PDF space
  bool appearance = false;  // /AP /N is a stream
  float opacity = -1;       // /CA, -1 when absent
  std::string line_endings; // "/None /ClosedArrow"
  int ink_strokes = 0;
  int quads = 0;
  std::string blend;        // /BM of the appearance's /H graphics state
  std::string contents;     // the appearance stream
};

// The annotations of a page as the file holds them, in /Annots order;
// empty when the file does not open.
std::vector<AnnotFacts> annot_facts(const std::string &path, int page);
// One entry of an annotation of a page (by its place in /Annots), reached by a
// key path such as "AP/N/Matrix", in PDF syntax without blanks where none are
// needed; "" when absent. An empty key path gives the whole annotation.
std::string annot_entry(const std::string &path, int page, int annot_index, const char *key);
// An entry reached from the trailer by a key path such as
// "Root/AcroForm/NeedAppearances", written as annot_entry writes it.
std::string trailer_entry(const std::string &path, const char *key);
// The decoded content streams of a page, one string each ("" for a single
// stream that is not in an array is returned as one element).
std::vector<std::string> page_content_streams(const std::string &path, int page);
// A line of text a page shows, as text extraction reads it: its direction
// and box on the page as displayed (points, y down).
struct TextLine {
  std::string text;
  float dir[2] = {};
  float bbox[4] = {};
};
// Empty when the file or the page does not open.
std::vector<TextLine> page_text_lines(const std::string &path, int page);
// The lines of text each annotation of a page draws in its appearance, in
// /Annots order, as text extraction reads them from that appearance alone.
std::vector<std::vector<std::string>> annot_text_lines(const std::string &path, int page);
// Whether the file opens without repair, and its page count (-1 when not).
int pdf_pages_unrepaired(const std::string &path);
// "N -> M" for every reference, in any object of the file, to an object M
// that the file does not hold; empty when every reference resolves.
std::vector<std::string> unresolved_references(const std::string &path);

// Changes a fixture with a context of the test's own and writes it whole.
// `edit` may throw through the library (and must own nothing when it does).
template <typename Edit>
void edit_pdf(const std::string &path, Edit edit)
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *doc = NULL;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path.c_str());
    edit(ctx, doc);
    pdf_save_document(ctx, doc, path.c_str(), &pdf_default_write_options);
  }
  fz_always(ctx) pdf_drop_document(ctx, doc);
  fz_catch(ctx) {
    ADD_FAILURE() << fz_caught_message(ctx);
    fz_ignore_error(ctx);
  }
  fz_drop_context(ctx);
}

// A stage hook: from its creation on, the copy takes no more bytes, as on a
// full disk ("No space left on device").
void copy_on_a_full_disk(SafeCopyStage stage, const SafeCopy *copy);

// A gate at one stage of a safe copy: whoever reaches it (the worker, as it
// writes a file) waits there until the test opens it. A guard opens it by
// itself after a minute, so that a test that never does cannot hang.
void copy_gate_arm(SafeCopyStage stage);
bool copy_gate_reached(void);
// Whether the guard had to open it.
bool copy_gate_gave_up(void);
// Opens the gate and removes it.
void copy_gate_open(void);

// A process that starts a copy of `path` and writes part of it, tells its
// name, then waits until `hold` is closed (or is killed first) and ends
// without finishing the copy, as a save stopped dead would.
pid_t copy_in_child(const std::string &path, int hold[2], std::string *name);
// Whether this process still has a copy open (deleted or not): its writer
// has not stopped.
bool copy_open_here(void);

// A save in a child process (`save`, which never returns and writes one byte
// to `ready_fd` once its writing is about to begin) stopped dead at each stage
// of its copy, or killed at each of `kill_us` microseconds after it began.
// After each, the file at `path` is `old_bytes` byte for byte, or a new file
// that `check_new` checks; both are seen.
void check_killed_saves(const std::string &path, const std::string &old_bytes, const std::vector<int> &kill_us,
                        const std::function<void(int ready_fd)> &save,
                        const std::function<void(const std::string &now)> &check_new);
