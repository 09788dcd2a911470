/*
 * Supports save tests in three groups. SaveEdits collects ink strokes, markups, notes, field
 * overrides and deleted object numbers and owns their buffers. Its request() deep-copies all of
 * these into a worker request, and run_save pushes that request and waits for the save result.
 * Inspection functions reopen a saved PDF with MuPDF in a fresh context and report annotations,
 * entries, content streams, text and dangling references, giving empty results on any error. The
 * rest works through the safe-copy stage hook: a full-disk fault, a gate that holds a save at one
 * stage, a child holding a copy open, and a loop that kills saves.
 */
#include "save_helpers.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <mupdf/pdf.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "annot/annot_model.h"
#include "fixtures.h"

// Copies the x,y pairs in `points` into a buffer the builder owns; point_count is half the number
// of values. The returned reference points into the vector and stays valid only until another
// stroke is added.
InkStroke &SaveEdits::stroke(int page, int shape, std::vector<double> points, double width, bool highlighter,
                             float angle)
{
  InkStroke s = {};
  s.page = page;
  s.shape = shape;
  s.width = width;
  s.highlighter = highlighter;
  s.angle = angle;
  // The default colour has red at 1 and blue at 0.5; green stays 0 from the zero initialisation.
  s.color[0] = 1;
  s.color[2] = 0.5;
  s.point_count = (int)points.size() / 2;
  s.points = (double *)g_memdup2(points.data(), sizeof(double) * points.size());
  strokes.push_back(s);
  return strokes.back();
}

MarkupItem &SaveEdits::markup(int page, int kind, std::vector<double> rects, double width)
{
  MarkupItem m = {};
  m.page = page;
  m.kind = kind;
  m.width = width;
  m.color[1] = 0.5;
  m.color[2] = 1;
  m.rect_count = (int)rects.size() / 4;
  // An empty `rects` gives a NULL buffer and a rect_count of 0.
  m.rects = rects.empty() ? NULL : (double *)g_memdup2(rects.data(), sizeof(double) * rects.size());
  markups.push_back(m);
  return markups.back();
}

NoteItem &SaveEdits::note(int page, int kind, double x0, double y0, double x1, double y1)
{
  NoteItem n = {};
  n.page = page;
  n.kind = kind;
  n.box[0] = x0;
  n.box[1] = y0;
  n.box[2] = x1;
  n.box[3] = y1;
  // Every note starts with the text "note"; rich_contents and image stay empty unless the caller
  // sets them through the returned reference.
  n.contents = g_strdup("note");
  notes.push_back(n);
  return notes.back();
}

SaveEdits::~SaveEdits()
{
  // Frees each owned buffer and drops one reference on every note image. request() duplicates all
  // of these, so a request shares no buffer with the builder.
  for (InkStroke &s : strokes) {
    g_free(s.points);
    g_free(s.caption);
  }
  for (MarkupItem &m : markups)
    g_free(m.rects);
  for (NoteItem &n : notes) {
    g_free(n.contents);
    g_free(n.rich_contents);
    image_buffer_unref(n.image);
  }
  for (FieldOverride &f : fields)
    g_free(f.value);
}

WorkerRequest *SaveEdits::request(int type, int doc_id, const std::string &path) const
{
  WorkerRequest *req = make_request(type, doc_id);
  req->path = g_strdup(path.c_str());
  req->stroke_count = (int32_t)strokes.size();
  // Each array gets one zeroed entry past the count, so it is never a zero-size allocation and
  // ends with a blank item.
  req->strokes = g_new0(InkStroke, strokes.size() + 1);
  for (size_t i = 0; i < strokes.size(); i++) {
    req->strokes[i] = strokes[i];
    // The struct copy above still points at the builder's buffers, so each pointer is replaced by
    // a copy of its own.
    req->strokes[i].points = (double *)g_memdup2(strokes[i].points, sizeof(double) * 2 * strokes[i].point_count);
    req->strokes[i].caption = g_strdup(strokes[i].caption);
  }
  req->markup_count = (int32_t)markups.size();
  req->markups = g_new0(MarkupItem, markups.size() + 1);
  for (size_t i = 0; i < markups.size(); i++) {
    req->markups[i] = markups[i];
    req->markups[i].rects = (double *)g_memdup2(markups[i].rects, sizeof(double) * 4 * markups[i].rect_count);
  }
  req->note_count = (int32_t)notes.size();
  req->notes = g_new0(NoteItem, notes.size() + 1);
  for (size_t i = 0; i < notes.size(); i++) {
    req->notes[i] = notes[i];
    req->notes[i].contents = g_strdup(notes[i].contents);
    req->notes[i].rich_contents = g_strdup(notes[i].rich_contents);
    // Images are shared by reference count rather than copied.
    req->notes[i].image = image_buffer_ref(notes[i].image);
  }
  req->field_count = (int32_t)fields.size();
  req->fields = g_new0(FieldOverride, fields.size() + 1);
  for (size_t i = 0; i < fields.size(); i++) {
    req->fields[i] = fields[i];
    req->fields[i].value = g_strdup(fields[i].value);
  }
  req->deleted_obj_count = (int32_t)deleted.size();
  req->deleted_objs = (int32_t *)g_memdup2(deleted.data(), sizeof(int32_t) * deleted.size());
  return req;
}

WorkerResult *run_save(WorkerHarness &h, WorkerRequest *req)
{
  // doc_id is read before the push, so nothing reads req after it is handed over. Results are
  // cleared first so that an older save result for the same document cannot satisfy the wait.
  int doc_id = req->doc_id;
  h.clear_results();
  h.push(req);
  return h.wait_for(RESULT_SAVE_DONE, doc_id);
}

namespace {

struct Doc {
  // Each Doc has its own context, so inspections share no store with the code under test. pdf
  // stays NULL when opening fails, and the destructor drops the document before its context.
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *pdf = NULL;
  explicit Doc(const std::string &path)
  {
    fz_try(ctx) pdf = pdf_open_document(ctx, path.c_str());
    fz_catch(ctx) {
      pdf = NULL;
      fz_ignore_error(ctx);
    }
  }
  ~Doc()
  {
    pdf_drop_document(ctx, pdf);
    fz_drop_context(ctx);
  }
};

std::string stream_text(fz_context *ctx, pdf_obj *stream)
{
  std::string text;
  fz_buffer *buf = NULL;
  // fz_var keeps buf's value across an error's jump, so fz_always drops whatever was loaded.
  fz_var(buf);
  fz_try(ctx) {
    // The stream is loaded decoded, so filtered content comes back as plain bytes; any error
    // yields an empty string.
    buf = pdf_load_stream(ctx, stream);
    unsigned char *data = NULL;
    size_t n = fz_buffer_storage(ctx, buf, &data);
    text.assign((const char *)data, n);
  }
  fz_always(ctx) fz_drop_buffer(ctx, buf);
  fz_catch(ctx) {
    text.clear();
    fz_ignore_error(ctx);
  }
  return text;
}

}  // namespace

// Returns one entry per item in the page's /Annots, in array order. A file that does not open, or
// any error during the walk, gives an empty list rather than a partial one.
std::vector<AnnotFacts> annot_facts(const std::string &path, int page_index)
{
  std::vector<AnnotFacts> out;
  Doc d(path);
  fz_context *ctx = d.ctx;
  if (!d.pdf)
    return out;
  fz_try(ctx) {
    pdf_obj *page = pdf_lookup_page_obj(ctx, d.pdf, page_index);
    pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
    for (int i = 0; i < pdf_array_len(ctx, annots); i++) {
      pdf_obj *a = pdf_array_get(ctx, annots, i);
      AnnotFacts f;
      f.subtype = pdf_to_name(ctx, pdf_dict_get(ctx, a, PDF_NAME(Subtype)));
      f.number = pdf_to_num(ctx, a);
      fz_rect r = pdf_dict_get_rect(ctx, a, PDF_NAME(Rect));
      f.rect[0] = r.x0;
      f.rect[1] = r.y0;
      f.rect[2] = r.x1;
      f.rect[3] = r.y1;
      pdf_obj *ap = pdf_dict_getp(ctx, a, "AP/N");
      f.appearance = pdf_is_stream(ctx, ap);
      if (f.appearance)
        f.contents = stream_text(ctx, ap);
      pdf_obj *ca = pdf_dict_get(ctx, a, PDF_NAME(CA));
      // An opacity of -1 marks an absent /CA, keeping it apart from an explicit 0.
      f.opacity = ca ? pdf_to_real(ctx, ca) : -1;
      pdf_obj *le = pdf_dict_get(ctx, a, PDF_NAME(LE));
      for (int k = 0; k < pdf_array_len(ctx, le); k++)
        f.line_endings += std::string(k ? " /" : "/") + pdf_to_name(ctx, pdf_array_get(ctx, le, k));
      f.ink_strokes = pdf_array_len(ctx, pdf_dict_get(ctx, a, PDF_NAME(InkList)));
      // QuadPoints holds 8 numbers per quadrilateral, so 16 numbers count as 2 quads.
      f.quads = pdf_array_len(ctx, pdf_dict_get(ctx, a, PDF_NAME(QuadPoints))) / 8;
      // The blend mode is read from the appearance's ExtGState entry named H, through a key path
      // on the appearance stream.
      f.blend = pdf_to_name(ctx, pdf_dict_getp(ctx, ap, "Resources/ExtGState/H/BM"));
      out.push_back(f);
    }
  }
  fz_catch(ctx) {
    out.clear();
    fz_ignore_error(ctx);
  }
  return out;
}

namespace {

// An entry of the object `from` picks, by a key path ("" for the object
// itself), in PDF syntax; "" when absent.
std::string entry_text(const std::string &path, const std::function<pdf_obj *(fz_context *, pdf_document *)> &from,
                       const char *key)
{
  std::string out;
  Doc d(path);
  fz_context *ctx = d.ctx;
  if (!d.pdf)
    return out;
  char *text = NULL;
  fz_var(text);
  fz_try(ctx) {
    pdf_obj *obj = from(ctx, d.pdf);
    // A key path such as "AP/N" walks nested dictionaries; an empty key takes the object itself,
    // resolved if it is a reference.
    pdf_obj *value = *key ? pdf_dict_getp(ctx, obj, key) : pdf_resolve_indirect(ctx, obj);
    if (value) {
      size_t n = 0;
      // The object is printed tight and without forcing ASCII; n gives the length, so the text is
      // copied by size rather than up to a terminator.
      text = pdf_sprint_obj(ctx, NULL, 0, &n, value, 1, 0);
      out.assign(text, n);
    }
  }
  fz_always(ctx) fz_free(ctx, text);
  fz_catch(ctx) {
    out.clear();
    fz_ignore_error(ctx);
  }
  return out;
}

}  // namespace

std::string annot_entry(const std::string &path, int page_index, int annot_index, const char *key)
{
  // The picker runs inside entry_text's fz_try, so a bad page index ends as an empty string. An
  // annotation index past the array gives a null object and also an empty string.
  return entry_text(path, [&](fz_context *ctx, pdf_document *pdf) {
    pdf_obj *page = pdf_lookup_page_obj(ctx, pdf, page_index);
    return pdf_array_get(ctx, pdf_dict_get(ctx, page, PDF_NAME(Annots)), annot_index);
  }, key);
}

std::string trailer_entry(const std::string &path, const char *key)
{
  // An empty key prints the whole trailer dictionary.
  return entry_text(path, [](fz_context *ctx, pdf_document *pdf) { return pdf_trailer(ctx, pdf); }, key);
}

std::vector<std::string> page_content_streams(const std::string &path, int page_index)
{
  std::vector<std::string> out;
  Doc d(path);
  fz_context *ctx = d.ctx;
  if (!d.pdf)
    return out;
  fz_try(ctx) {
    pdf_obj *contents = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, d.pdf, page_index), PDF_NAME(Contents));
    // /Contents may be one stream or an array of streams; array elements come back separately and
    // in order, and a missing entry gives none.
    if (pdf_is_array(ctx, contents)) {
      for (int i = 0; i < pdf_array_len(ctx, contents); i++)
        out.push_back(stream_text(ctx, pdf_array_get(ctx, contents, i)));
    } else if (contents) {
      out.push_back(stream_text(ctx, contents));
    }
  }
  fz_catch(ctx) {
    out.clear();
    fz_ignore_error(ctx);
  }
  return out;
}

std::vector<TextLine> page_text_lines(const std::string &path, int page_index)
{
  std::vector<TextLine> out;
  Doc d(path);
  fz_context *ctx = d.ctx;
  if (!d.pdf)
    return out;
  fz_page *page = NULL;
  fz_stext_page *text = NULL;
  fz_var(page);
  fz_var(text);
  fz_try(ctx) {
    page = fz_load_page(ctx, (fz_document *)d.pdf, page_index);
    text = fz_new_stext_page_from_page(ctx, page, NULL);
    for (fz_stext_block *b = text->first_block; b; b = b->next) {
      if (b->type != FZ_STEXT_BLOCK_TEXT)
        continue;
      for (fz_stext_line *l = b->u.t.first_line; l; l = l->next) {
        TextLine line;
        for (fz_stext_char *c = l->first_char; c; c = c->next) {
          char utf8[8];
          // fz_runetochar writes the UTF-8 bytes of one character and returns their count, at most
          // 4, so the 8-byte buffer is enough.
          line.text.append(utf8, fz_runetochar(utf8, c->c));
        }
        // dir is the line's writing direction, for example (1, 0) for horizontal left-to-right
        // text.
        line.dir[0] = l->dir.x;
        line.dir[1] = l->dir.y;
        line.bbox[0] = l->bbox.x0;
        line.bbox[1] = l->bbox.y0;
        line.bbox[2] = l->bbox.x1;
        line.bbox[3] = l->bbox.y1;
        out.push_back(line);
      }
    }
  }
  fz_always(ctx) {
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    out.clear();
    fz_ignore_error(ctx);
  }
  return out;
}

std::vector<std::vector<std::string>> annot_text_lines(const std::string &path, int page_index)
{
  std::vector<std::vector<std::string>> out;
  Doc d(path);
  fz_context *ctx = d.ctx;
  if (!d.pdf)
    return out;
  pdf_page *page = NULL;
  fz_stext_page *text = NULL;
  fz_device *dev = NULL;
  fz_var(page);
  fz_var(text);
  fz_var(dev);
  fz_try(ctx) {
    page = pdf_load_page(ctx, d.pdf, page_index);
    // Each annotation is run on its own into a fresh text page sized to the crop box, so its lines
    // stay apart from the page text and from other annotations.
    for (pdf_annot *a = pdf_first_annot(ctx, page); a; a = pdf_next_annot(ctx, a)) {
      text = fz_new_stext_page(ctx, pdf_bound_page(ctx, page, FZ_CROP_BOX));
      dev = fz_new_stext_device(ctx, text, NULL);
      pdf_run_annot(ctx, a, dev, fz_identity, NULL);
      // The device is closed before its text is read. Then dev is set to NULL, and later text too,
      // so that fz_always never drops either of them twice.
      fz_close_device(ctx, dev);
      fz_drop_device(ctx, dev);
      dev = NULL;
      std::vector<std::string> lines;
      for (fz_stext_block *b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
          continue;
        for (fz_stext_line *l = b->u.t.first_line; l; l = l->next) {
          std::string line;
          for (fz_stext_char *c = l->first_char; c; c = c->next) {
            char utf8[8];
            line.append(utf8, fz_runetochar(utf8, c->c));
          }
          lines.push_back(line);
        }
      }
      fz_drop_stext_page(ctx, text);
      text = NULL;
      // An annotation without text still adds an empty list, so the outer index matches the
      // annotation's position.
      out.push_back(lines);
    }
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, (fz_page *)page);
  }
  fz_catch(ctx) {
    out.clear();
    fz_ignore_error(ctx);
  }
  return out;
}

int pdf_pages_unrepaired(const std::string &path)
{
  Doc d(path);
  int pages = -1;
  fz_context *ctx = d.ctx;
  if (!d.pdf)
    return -1;
  fz_try(ctx) {
    pages = pdf_count_pages(ctx, d.pdf);
    // A count that needed the file repaired is reported as -1, the same as a file that fails to
    // open or count.
    if (pdf_was_repaired(ctx, d.pdf))
      pages = -1;
  }
  fz_catch(ctx) {
    pages = -1;
    fz_ignore_error(ctx);
  }
  return pages;
}

namespace {

// Whether object `num` is in the file: listed in its cross-reference and
// not free. A reference to anything else reads as null.
bool object_exists(fz_context *ctx, pdf_document *pdf, int num)
{
  // Object 0 heads the free list and is never a real object; numbers at or past the table length
  // don't exist.
  if (num <= 0 || num >= pdf_xref_len(ctx, pdf))
    return false;
  pdf_xref_entry *entry = pdf_get_xref_entry_no_null(ctx, pdf, num);
  // 'n' marks an object in the file body and 'o' one packed in an object stream; free entries fail
  // the test.
  return entry->type == 'n' || entry->type == 'o';
}

void collect_unresolved(fz_context *ctx, pdf_document *pdf, int from, pdf_obj *obj, int depth,
                        std::vector<std::string> &out)
{
  // References are checked but never followed, so recursion covers only nesting inside one object;
  // the depth limit of 64 stops runaway nesting.
  if (!obj || depth > 64)
    return;
  if (pdf_is_indirect(ctx, obj)) {
    if (!object_exists(ctx, pdf, pdf_to_num(ctx, obj)))
      out.push_back(std::to_string(from) + " -> " + std::to_string(pdf_to_num(ctx, obj)));
  } else if (pdf_is_dict(ctx, obj)) {
    for (int i = 0; i < pdf_dict_len(ctx, obj); i++)
      collect_unresolved(ctx, pdf, from, pdf_dict_get_val(ctx, obj, i), depth + 1, out);
  } else if (pdf_is_array(ctx, obj)) {
    for (int i = 0; i < pdf_array_len(ctx, obj); i++)
      collect_unresolved(ctx, pdf, from, pdf_array_get(ctx, obj, i), depth + 1, out);
  }
}

}  // namespace

std::vector<std::string> unresolved_references(const std::string &path)
{
  std::vector<std::string> out;
  Doc d(path);
  fz_context *ctx = d.ctx;
  // A file that won't open is reported as one problem instead of an empty list, which would read
  // as a pass.
  if (!d.pdf)
    return { "the file does not open" };
  collect_unresolved(ctx, d.pdf, 0, pdf_trailer(ctx, d.pdf), 0, out);
  // Every existing object is loaded and scanned on its own; one that fails to load is recorded,
  // and the scan goes on.
  for (int num = 1; num < pdf_xref_len(ctx, d.pdf); num++) {
    pdf_obj *obj = NULL;
    fz_var(obj);
    fz_try(ctx) {
      if (object_exists(ctx, d.pdf, num)) {
        obj = pdf_load_object(ctx, d.pdf, num);
        collect_unresolved(ctx, d.pdf, num, obj, 0, out);
      }
    }
    fz_always(ctx) pdf_drop_obj(ctx, obj);
    fz_catch(ctx) out.push_back(std::to_string(num) + " does not load");
  }
  return out;
}

void copy_on_a_full_disk(SafeCopyStage stage, const SafeCopy *copy)
{
  // Acts only when the temporary copy has just been created, before anything is written to it.
  if (stage != SAFE_COPY_CREATED)
    return;
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // The copy's descriptor now refers to /dev/full, where every write fails with ENOSPC, so the
  // save meets a full disk from its first write.
  dup2(full, copy->fd);
  close(full);
}

/* ---- a gate in a safe copy ---- */

namespace {
// A single gate is shared by the whole process. Every field changes under the lock, and changed is
// broadcast whenever reached or open is set.
struct CopyGate {
  GMutex lock;
  GCond changed;
  SafeCopyStage stage;
  bool reached, open, gave_up;
} gate;

void hold_at_gate(SafeCopyStage stage, const SafeCopy *)
{
  g_mutex_lock(&gate.lock);
  // Only a call at the armed stage waits, and only while the gate is closed; once open is set,
  // later calls pass straight through.
  if (stage == gate.stage && !gate.open) {
    gate.reached = true;
    g_cond_broadcast(&gate.changed);
    // After 60 seconds the waiting thread gives up: it sets gave_up and opens the gate itself, so
    // a test that never opens it cannot hang.
    gint64 end = g_get_monotonic_time() + 60 * G_TIME_SPAN_SECOND;
    // The loop checks open again after every wake, which covers spurious wakeups.
    while (!gate.open)
      if (!g_cond_wait_until(&gate.changed, &gate.lock, end)) {
        gate.gave_up = gate.open = true;
      }
  }
  g_mutex_unlock(&gate.lock);
}
}  // namespace

void copy_gate_arm(SafeCopyStage stage)
{
  g_mutex_lock(&gate.lock);
  gate.stage = stage;
  // State is reset before the hook is installed, so a stage reached at once finds a closed gate.
  gate.reached = gate.open = gate.gave_up = false;
  g_mutex_unlock(&gate.lock);
  safe_copy_set_stage_hook(hold_at_gate);
}

bool copy_gate_reached(void)
{
  g_mutex_lock(&gate.lock);
  bool reached = gate.reached;
  g_mutex_unlock(&gate.lock);
  return reached;
}

bool copy_gate_gave_up(void)
{
  g_mutex_lock(&gate.lock);
  bool gave_up = gate.gave_up;
  g_mutex_unlock(&gate.lock);
  return gave_up;
}

void copy_gate_open(void)
{
  g_mutex_lock(&gate.lock);
  gate.open = true;
  g_cond_broadcast(&gate.changed);
  g_mutex_unlock(&gate.lock);
  // The hook is removed only after the gate opens, so a thread that is already waiting is released
  // first.
  safe_copy_set_stage_hook(NULL);
}

// The caller keeps hold[1]. The child keeps its copy open until every write end of that pipe is
// closed, so closing hold[1] in the parent lets it exit with 0. Exit status 2 means the copy could
// not be made.
pid_t copy_in_child(const std::string &path, int hold[2], std::string *name)
{
  int told[2];
  if (pipe(told) != 0)
    return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(told[0]);
    close(hold[1]);
    SafeCopy *copy = safe_copy_create(path.c_str());
    // The child reports the temporary path over told; failing to create the copy, write its header
    // or send the path ends it with status 2.
    if (!copy || write(copy->fd, "%PDF-1.7\n", 9) != 9 ||
        write(told[1], copy->tmp_path, strlen(copy->tmp_path)) < 0)
      _exit(2);
    close(told[1]);
    char byte;
    // read returns 0 only once no process still holds hold[1] open, which is the release signal.
    while (read(hold[0], &byte, 1) > 0)
      ;
    _exit(0);
  }
  // The parent closes its write end, so the reads below see end of file once the child closes its
  // own end.
  close(told[1]);
  char buffer[PATH_MAX];
  ssize_t got = 0, n;
  while (got < (ssize_t)sizeof buffer && (n = read(told[0], buffer + got, sizeof buffer - got)) > 0)
    got += n;
  close(told[0]);
  g_autofree char *base = g_path_get_basename(std::string(buffer, got > 0 ? got : 0).c_str());
  *name = got > 0 ? base : "";
  return pid;
}

// Scans this process's open descriptors for one whose target path contains the safe-copy temporary
// marker, stopping at the first match.
bool copy_open_here(void)
{
  GDir *fds = g_dir_open("/proc/self/fd", 0, NULL);
  if (!fds)
    return false;
  bool open = false;
  const char *name;
  while (!open && (name = g_dir_read_name(fds))) {
    g_autofree char *link = g_build_filename("/proc/self/fd", name, NULL);
    g_autofree char *target = g_file_read_link(link, NULL);
    open = target && strstr(target, ".tessaloom-tmp");
  }
  g_dir_close(fds);
  return open;
}

static SafeCopyStage exit_stage;

// _exit leaves at once, without exit handlers or flushing, as a crash at that stage would.
static void exit_at_stage(SafeCopyStage stage, const SafeCopy *)
{
  if (stage == exit_stage)
    _exit(0);
}

void check_killed_saves(const std::string &path, const std::string &old_bytes, const std::vector<int> &kill_us,
                        const std::function<void(int ready_fd)> &save,
                        const std::function<void(const std::string &now)> &check_new)
{
  struct Case {
    int stage;      // a stage to stop dead at, or -1
    int kill_us;    // else killed this long after the writing begins
  };
  // The three stage cases run first, then one case for each delay in kill_us.
  std::vector<Case> cases = { { SAFE_COPY_CREATED, 0 }, { SAFE_COPY_FLUSHED, 0 }, { SAFE_COPY_RENAMED, 0 } };
  for (int us : kill_us)
    cases.push_back({ -1, us });
  int saw_old = 0, saw_new = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE("stage " + std::to_string(c.stage) + ", kill after " + std::to_string(c.kill_us) + " us");
    std::string dir = path.substr(0, path.rfind('/'));
    // Each case starts from the old bytes, written back to path.
    fixture_write_bytes(dir, path.substr(dir.size() + 1), old_bytes);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The hook is set before fork so the child inherits it. The parent clears it right after the
    // fork, so the test process itself never exits through it.
    if (c.stage >= 0) {
      exit_stage = (SafeCopyStage)c.stage;
      safe_copy_set_stage_hook(exit_at_stage);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      save(ready[1]);
      _exit(2);
    }
    safe_copy_set_stage_hook(NULL);
    // The parent closes its write end so that its read ends at end of file if the child dies
    // without sending the byte.
    close(ready[1]);
    char signal_byte;
    // In a stage case the byte may never come, and got is 0 once the child exits.
    ssize_t got = read(ready[0], &signal_byte, 1);
    close(ready[0]);
    if (c.stage < 0) {
      ASSERT_EQ(got, 1);
      // Timed cases wait for the byte and then kill after kill_us microseconds; for example, 500
      // lets the save run about half a millisecond.
      g_usleep(c.kill_us);
      kill(pid, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A stage stop must end with exit status 0 from the hook; a timed case accepts either death by
    // signal or a normal exit with 0.
    if (c.stage >= 0)
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    else
      ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

    std::string now = fixture_read_file(path);
    // The file must be wholly old or wholly new. Old bytes are an error only after the rename
    // stage. New bytes are allowed only there or after a kill, and check_new then checks them.
    if (now == old_bytes) {
      saw_old++;
      EXPECT_NE(c.stage, SAFE_COPY_RENAMED);
    } else {
      saw_new++;
      EXPECT_TRUE(c.stage < 0 || c.stage == SAFE_COPY_RENAMED);
      check_new(now);
    }
  }
  // Across all cases, at least one save must have left the old file and at least one the new file.
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
}
