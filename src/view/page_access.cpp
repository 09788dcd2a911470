#include "view/page_access.h"

#include <glib/gi18n.h>
#include <string.h>

#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "view/page_geometry.h"
#include "view/page_layout.h"

// More pages than this in view (a continuous layout zoomed far out) are read
// from the first: the worker is asked for no more text at a time.
#define READ_PAGES_MAX 4
// Texts kept for pages read before: a view going back and forth reads them
// at once, and one flung through a long document does not keep them all.
#define KEPT_PAGES_MAX 32

struct _ReadingCanvas {
  GtkDrawingArea parent_instance;
  DocTab *tab;
  int first, last;          // the pages read out; first -1 before any
  int asked;                // the page whose text the worker was asked for, -1 none
  GQueue kept;              // pages with their text, the earliest read first
  char *text;               // their texts one after the other
  guint length;             // in characters
  GArray *page_starts;      // guint: each page's first character, first..last
  PangoLogAttr *attrs;      // length + 1 boundaries, for words and sentences
  GPtrArray *links;         // GtkAccessibleHyperlink, in page order
  guint sel_start, sel_end; // the user's selection in characters; equal when none
  gboolean reads_hit;       // the search moved last, not the user's selection
};

static void reading_canvas_text_init(GtkAccessibleTextInterface *iface);
static void reading_canvas_hypertext_init(GtkAccessibleHypertextInterface *iface);
static void reading_canvas_accessible_init(GtkAccessibleInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE(ReadingCanvas, reading_canvas, GTK_TYPE_DRAWING_AREA,
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_ACCESSIBLE, reading_canvas_accessible_init)
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_ACCESSIBLE_TEXT, reading_canvas_text_init)
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_ACCESSIBLE_HYPERTEXT,
                                                    reading_canvas_hypertext_init))

/* ---- the text ---- */

// A copy of characters [start, end), NUL-terminated as assistive technology reads it.
static GBytes *text_slice(ReadingCanvas *self, guint start, guint end)
{
  end = MIN(end, self->length);
  start = MIN(start, end);
  const char *text = self->text ? self->text : "";
  const char *a = g_utf8_offset_to_pointer(text, start);
  const char *b = g_utf8_offset_to_pointer(a, end - start);
  char *copy = g_strndup(a, (gsize)(b - a));
  return g_bytes_new_take(copy, strlen(copy) + 1);
}

static GBytes *get_contents(GtkAccessibleText *accessible, unsigned int start, unsigned int end)
{
  return text_slice(LARK_READING_CANVAS(accessible), start, end);
}

static gboolean is_boundary(ReadingCanvas *self, guint i, GtkAccessibleTextGranularity granularity)
{
  if (i == 0 || i >= self->length)
    return TRUE;
  const char *text = self->text;
  switch (granularity) {
  case GTK_ACCESSIBLE_TEXT_GRANULARITY_CHARACTER:
    return TRUE;
  case GTK_ACCESSIBLE_TEXT_GRANULARITY_WORD:
    return self->attrs[i].is_word_start;
  case GTK_ACCESSIBLE_TEXT_GRANULARITY_SENTENCE:
    return self->attrs[i].is_sentence_start;
  case GTK_ACCESSIBLE_TEXT_GRANULARITY_LINE:
  case GTK_ACCESSIBLE_TEXT_GRANULARITY_PARAGRAPH:
  default:
    // Each line of a page is a line of the text, ended by its newline.
    return g_utf8_get_char(g_utf8_offset_to_pointer(text, i - 1)) == '\n';
  }
}

static GBytes *get_contents_at(GtkAccessibleText *accessible, unsigned int offset,
                               GtkAccessibleTextGranularity granularity, unsigned int *start,
                               unsigned int *end)
{
  ReadingCanvas *self = LARK_READING_CANVAS(accessible);
  guint at = MIN(offset, self->length);
  guint a = at, b = at + 1;
  while (a > 0 && !is_boundary(self, a, granularity))
    a--;
  while (b < self->length && !is_boundary(self, b, granularity))
    b++;
  b = MIN(b, self->length);
  *start = a;
  *end = b;
  return text_slice(self, a, b);
}

static unsigned int get_caret_position(GtkAccessibleText *accessible)
{
  return LARK_READING_CANVAS(accessible)->sel_end;
}

static gboolean get_selection(GtkAccessibleText *accessible, gsize *n_ranges, GtkAccessibleTextRange **ranges)
{
  ReadingCanvas *self = LARK_READING_CANVAS(accessible);
  *n_ranges = 0;
  *ranges = NULL;
  if (self->sel_end <= self->sel_start)
    return FALSE;
  *n_ranges = 1;
  *ranges = g_new(GtkAccessibleTextRange, 1);
  (*ranges)[0].start = self->sel_start;
  (*ranges)[0].length = self->sel_end - self->sel_start;
  return TRUE;
}

static gboolean get_attributes(GtkAccessibleText *accessible, unsigned int offset, gsize *n_ranges,
                               GtkAccessibleTextRange **ranges, char ***names, char ***values)
{
  (void)accessible;
  (void)offset;
  *n_ranges = 0;
  *ranges = NULL;
  *names = g_new0(char *, 1);
  *values = g_new0(char *, 1);
  return FALSE;
}

static void get_default_attributes(GtkAccessibleText *accessible, char ***names, char ***values)
{
  (void)accessible;
  *names = g_new0(char *, 1);
  *values = g_new0(char *, 1);
}

static gboolean valid_page(const DocTab *tab, int page);
static guint page_start(ReadingCanvas *self, int page);

// Where characters [start, end) are on the canvas: those on the page where
// the range starts.
static gboolean get_extents(GtkAccessibleText *accessible, unsigned int start, unsigned int end,
                            graphene_rect_t *extents)
{
  ReadingCanvas *self = LARK_READING_CANVAS(accessible);
  DocTab *tab = self->tab;
  if (self->first < 0 || start >= self->length)
    return FALSE;
  int page = self->first;
  while (page < self->last && page_start(self, page + 1) <= start)
    page++;
  if (!valid_page(tab, page) || !tab->render.pages[page].char_rects)
    return FALSE;
  const PageInfo *p = &tab->render.pages[page];
  guint base = page_start(self, page);
  guint a = start - base, b = MIN(MAX(end, start + 1) - base, (guint)p->char_count);
  if (a >= b)
    return FALSE;
  double box[4] = { G_MAXDOUBLE, G_MAXDOUBLE, -G_MAXDOUBLE, -G_MAXDOUBLE };
  for (guint i = a; i < b; i++) {
    const double *r = &p->char_rects[4 * i];
    box[0] = MIN(box[0], r[0]);
    box[1] = MIN(box[1], r[1]);
    box[2] = MAX(box[2], r[2]);
    box[3] = MAX(box[3], r[3]);
  }
  double out[4];
  view_map_page_rect(tab->layout.rotation, p->width_pt, p->height_pt, box, out);
  double zoom = page_zoom(p, tab->layout.zoom);
  graphene_rect_init(extents, (float)(p->view_x + out[0] * zoom),
                     (float)(p->view_y + out[1] * zoom - tab_canvas_origin(&tab->widgets)),
                     (float)((out[2] - out[0]) * zoom), (float)((out[3] - out[1]) * zoom));
  return TRUE;
}

static void reading_canvas_text_init(GtkAccessibleTextInterface *iface)
{
  iface->get_extents = get_extents;
  iface->get_contents = get_contents;
  iface->get_contents_at = get_contents_at;
  iface->get_caret_position = get_caret_position;
  iface->get_selection = get_selection;
  iface->get_attributes = get_attributes;
  iface->get_default_attributes = get_default_attributes;
}

/* ---- the links ---- */

static unsigned int get_n_links(GtkAccessibleHypertext *accessible)
{
  return LARK_READING_CANVAS(accessible)->links->len;
}

static GtkAccessibleHyperlink *get_link(GtkAccessibleHypertext *accessible, unsigned int index)
{
  GPtrArray *links = LARK_READING_CANVAS(accessible)->links;
  return index < links->len ? (GtkAccessibleHyperlink *)g_ptr_array_index(links, index) : NULL;
}

static unsigned int get_link_at(GtkAccessibleHypertext *accessible, unsigned int offset)
{
  ReadingCanvas *self = LARK_READING_CANVAS(accessible);
  for (guint i = 0; i < self->links->len; i++) {
    const GtkAccessibleTextRange *r =
        (const GtkAccessibleTextRange *)g_object_get_data(G_OBJECT(g_ptr_array_index(self->links, i)), "range");
    if (r && offset >= r->start && offset < r->start + r->length)
      return i;
  }
  return G_MAXUINT;
}

static void reading_canvas_hypertext_init(GtkAccessibleHypertextInterface *iface)
{
  iface->get_n_links = get_n_links;
  iface->get_link = get_link;
  iface->get_link_at = get_link_at;
}

// The links are the canvas's accessible children; the rest of what the
// widget says of itself stays the drawing area's.
static GtkAccessible *get_first_accessible_child(GtkAccessible *accessible)
{
  GPtrArray *links = LARK_READING_CANVAS(accessible)->links;
  return links->len ? GTK_ACCESSIBLE(g_object_ref(g_ptr_array_index(links, 0))) : NULL;
}

static void reading_canvas_accessible_init(GtkAccessibleInterface *iface)
{
  iface->get_first_accessible_child = get_first_accessible_child;
}

/* ---- following the view ---- */

static gboolean valid_page(const DocTab *tab, int page)
{
  return tab && tab->render.pages && page >= 0 && page < tab->doc.page_count;
}

static void rect_centre(const double *r, double *x, double *y)
{
  *x = (r[0] + r[2]) * 0.5;
  *y = (r[1] + r[3]) * 0.5;
}

static gboolean point_in(const double *r, double x, double y)
{
  return x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3];
}

// The characters of `page` whose centres lie in any of `rects`, as the
// range [*a, *b) of the page's characters; false when there are none.
static gboolean chars_within(const PageInfo *p, const double *rects, int rect_count, guint *a, guint *b)
{
  gboolean any = FALSE;
  for (int i = 0; p->char_rects && i < p->char_count; i++) {
    double x, y;
    rect_centre(&p->char_rects[4 * i], &x, &y);
    for (int k = 0; k < rect_count; k++) {
      if (!point_in(&rects[4 * k], x, y))
        continue;
      if (!any)
        *a = (guint)i;
      *b = (guint)i + 1;
      any = TRUE;
      break;
    }
  }
  return any;
}

static guint page_start(ReadingCanvas *self, int page)
{
  return g_array_index(self->page_starts, guint, page - self->first);
}

// What a link is called: the text it covers, else where it leads.
static char *link_name(ReadingCanvas *self, const LinkInfo *link, guint start, guint length)
{
  if (length > 0) {
    GBytes *bytes = text_slice(self, start, start + length);
    char *words = g_strdup((const char *)g_bytes_get_data(bytes, NULL));
    g_bytes_unref(bytes);
    g_strdelimit(words, "\n", ' ');
    g_strstrip(words);
    if (*words)
      return words;
    g_free(words);
  }
  if (link->uri && *link->uri)
    return g_strdup(link->uri);
  if (link->file && *link->file)
    return g_strdup(link->file);
  if (link->target_page >= 0)
    return g_strdup_printf(_("Page %d"), link->target_page + 1);
  return g_strdup(_("Link"));
}

static void build_links(ReadingCanvas *self)
{
  g_ptr_array_set_size(self->links, 0);
  DocTab *tab = self->tab;
  for (int page = self->first; self->first >= 0 && page <= self->last; page++) {
    if (!valid_page(tab, page))
      break;
    const PageInfo *p = &tab->render.pages[page];
    for (int k = 0; k < p->link_count; k++) {
      const LinkInfo *link = &p->links[k];
      guint a = 0, b = 0;
      GtkAccessibleTextRange range = { 0, 0 };
      if (chars_within(p, link->rect, 1, &a, &b)) {
        range.start = page_start(self, page) + a;
        range.length = b - a;
      }
      g_autofree char *target = link->uri && *link->uri ? g_strdup(link->uri)
                              : link->target_page >= 0 ? g_strdup_printf("#page=%d", link->target_page + 1)
                                                       : g_strdup("");
      GtkAccessibleHyperlink *hyperlink =
          gtk_accessible_hyperlink_new(GTK_ACCESSIBLE_HYPERTEXT(self), self->links->len, target, &range);
      g_object_set_data_full(G_OBJECT(hyperlink), "range", g_memdup2(&range, sizeof range), g_free);
      g_autofree char *name = link_name(self, link, (guint)range.start, (guint)range.length);
      gtk_accessible_update_property(GTK_ACCESSIBLE(hyperlink), GTK_ACCESSIBLE_PROPERTY_LABEL, name,
                                     GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, target, -1);
      g_ptr_array_add(self->links, hyperlink);
    }
  }
}

// The characters of the page texts read out that `rects` of `page` cover.
static gboolean range_within(ReadingCanvas *self, int page, const double *rects, int count, guint *start,
                             guint *end)
{
  guint a, b;
  if (self->first < 0 || page < self->first || page > self->last || !valid_page(self->tab, page) || !rects ||
      !chars_within(&self->tab->render.pages[page], rects, count, &a, &b))
    return FALSE;
  *start = page_start(self, page) + a;
  *end = page_start(self, page) + b;
  return TRUE;
}

static gboolean hit_range(ReadingCanvas *self, guint *start, guint *end)
{
  DocTab *tab = self->tab;
  int page = tab->search.current_hit_page, index = tab->search.current_hit_index;
  return valid_page(tab, page) && index >= 0 && index < tab->render.pages[page].hit_count &&
         range_within(self, page, &tab->render.pages[page].hits[4 * index], 1, start, end);
}

// The user's selection or the current search hit, whichever moved last: a
// screen reader reads from where the search took the view.
static void update_selection(ReadingCanvas *self)
{
  DocTab *tab = self->tab;
  guint start = 0, end = 0;
  if (tab) {
    gboolean found = self->reads_hit && hit_range(self, &start, &end);
    if (!found)
      found = range_within(self, tab->text_selection.sel_page, tab->text_selection.sel_rects, tab->text_selection.sel_rect_count, &start, &end);
    if (!found && !self->reads_hit)
      hit_range(self, &start, &end);
  }
  if (start == self->sel_start && end == self->sel_end)
    return;
  self->sel_start = start;
  self->sel_end = end;
  gtk_accessible_text_update_caret_position(GTK_ACCESSIBLE_TEXT(self));
  gtk_accessible_text_update_selection_bound(GTK_ACCESSIBLE_TEXT(self));
}

// Reads out again the texts the pages first..last have now.
static void rebuild(ReadingCanvas *self)
{
  DocTab *tab = self->tab;
  GString *text = g_string_new(NULL);
  guint length = 0;
  g_array_set_size(self->page_starts, 0);
  for (int page = self->first; self->first >= 0 && page <= self->last; page++) {
    g_array_append_val(self->page_starts, length);
    const PageInfo *p = valid_page(tab, page) ? &tab->render.pages[page] : NULL;
    if (p && p->text) {
      g_string_append(text, p->text);
      length += (guint)p->char_count;
    }
  }
  if (g_strcmp0(text->str, self->text ? self->text : "") != 0) {
    GtkAccessibleText *accessible = GTK_ACCESSIBLE_TEXT(self);
    if (self->length > 0)
      gtk_accessible_text_update_contents(accessible, GTK_ACCESSIBLE_TEXT_CONTENT_CHANGE_REMOVE, 0, self->length);
    g_free(self->text);
    self->length = length;
    self->text = g_string_free(text, FALSE);
    g_free(self->attrs);
    self->attrs = g_new0(PangoLogAttr, length + 1);
    pango_get_log_attrs(self->text, -1, -1, pango_language_get_default(), self->attrs, (int)length + 1);
    if (length > 0)
      gtk_accessible_text_update_contents(accessible, GTK_ACCESSIBLE_TEXT_CONTENT_CHANGE_INSERT, 0, length);
  } else {
    g_string_free(text, TRUE);
  }
  build_links(self);
  update_selection(self);
}

static ReadingCanvas *reading_canvas_of(DocTab *tab)
{
  return tab && tab->widgets.canvas && LARK_IS_READING_CANVAS(tab->widgets.canvas) ? LARK_READING_CANVAS(tab->widgets.canvas) : NULL;
}

// One page at a time, at the tail of the queue: pages to draw go first, and
// a view flung through a long document leaves no trail of requests behind.
// Only a page drawn without fault is read: the worker ran it in good time,
// and a page that could not be drawn (too complex, too long) is not run
// again for its text. Each page drawn asks again.
static void ask_next_page(ReadingCanvas *self)
{
  DocTab *tab = self->tab;
  if (self->asked >= 0 || self->first < 0 || !tab->doc.app || !tab->doc.app->request_queue)
    return;
  for (int page = self->first; page <= self->last && valid_page(tab, page); page++) {
    const PageInfo *p = &tab->render.pages[page];
    if (p->text_loaded || !p->surface || p->error)
      continue;
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = REQ_PAGE_TEXT;
    req->doc_id = tab->doc.doc_id;
    req->page = page;
    queue_request(tab->doc.app->request_queue, req);
    self->asked = page;
    return;
  }
}

void page_access_follow_view(DocTab *tab, int first, int last)
{
  ReadingCanvas *self = reading_canvas_of(tab);
  if (!self || !valid_page(tab, first))
    return;
  last = CLAMP(last, first, MIN(first + READ_PAGES_MAX - 1, tab->doc.page_count - 1));
  if (first != self->first || last != self->last) {
    self->first = first;
    self->last = last;
    rebuild(self);
  }
  // Also for the same pages: a document read again has them without text.
  ask_next_page(self);
}

static void forget_page_text(PageInfo *p)
{
  g_clear_pointer(&p->text, g_free);
  g_clear_pointer(&p->char_rects, g_free);
  p->char_count = 0;
  p->text_loaded = 0;
}

// Lets go of the texts of the pages read longest ago, out of view.
static void keep_page_text(ReadingCanvas *self, int page)
{
  g_queue_push_tail(&self->kept, GINT_TO_POINTER(page));
  DocTab *tab = self->tab;
  for (guint turns = 0; self->kept.length > KEPT_PAGES_MAX && turns < KEPT_PAGES_MAX; turns++) {
    int oldest = GPOINTER_TO_INT(g_queue_pop_head(&self->kept));
    if (oldest >= self->first && oldest <= self->last)
      g_queue_push_tail(&self->kept, GINT_TO_POINTER(oldest));
    else if (valid_page(tab, oldest))
      forget_page_text(&tab->render.pages[oldest]);
  }
}

void page_access_apply_text(DocTab *tab, WorkerResult *result)
{
  ReadingCanvas *self = reading_canvas_of(tab);
  if (self && result->page == self->asked)
    self->asked = -1;
  if (!valid_page(tab, result->page)) {
    if (self)
      ask_next_page(self);
    return;
  }
  PageInfo *p = &tab->render.pages[result->page];
  forget_page_text(p);
  p->text_loaded = 1;
  if (result->text && g_utf8_validate(result->text, -1, NULL)) {
    p->text = result->text;
    result->text = NULL;
    p->char_count = (int32_t)g_utf8_strlen(p->text, -1);
    // Rectangles that do not match the characters one to one are no use.
    if (result->char_rects && result->char_rect_count == p->char_count) {
      p->char_rects = result->char_rects;
      result->char_rects = NULL;
    }
  }
  if (!self)
    return;
  keep_page_text(self, result->page);
  if (self->first >= 0 && result->page >= self->first && result->page <= self->last)
    rebuild(self);
  ask_next_page(self);
}

static void moved(DocTab *tab, gboolean hit)
{
  ReadingCanvas *self = reading_canvas_of(tab);
  if (!self)
    return;
  self->reads_hit = hit;
  update_selection(self);
}

void page_access_selection_changed(DocTab *tab)
{
  moved(tab, FALSE);
}

void page_access_hit_changed(DocTab *tab)
{
  moved(tab, TRUE);
}

/* ---- the widget ---- */

static void reading_canvas_dispose(GObject *object)
{
  ReadingCanvas *self = LARK_READING_CANVAS(object);
  // The links point back at the canvas: they go first.
  if (self->links)
    g_ptr_array_set_size(self->links, 0);
  G_OBJECT_CLASS(reading_canvas_parent_class)->dispose(object);
}

static void reading_canvas_finalize(GObject *object)
{
  ReadingCanvas *self = LARK_READING_CANVAS(object);
  g_ptr_array_unref(self->links);
  g_array_unref(self->page_starts);
  g_free(self->text);
  g_free(self->attrs);
  g_queue_clear(&self->kept);
  G_OBJECT_CLASS(reading_canvas_parent_class)->finalize(object);
}

static void reading_canvas_class_init(ReadingCanvasClass *klass)
{
  G_OBJECT_CLASS(klass)->dispose = reading_canvas_dispose;
  G_OBJECT_CLASS(klass)->finalize = reading_canvas_finalize;
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_DOCUMENT);
}

static void reading_canvas_init(ReadingCanvas *self)
{
  self->first = self->last = self->asked = -1;
  g_queue_init(&self->kept);
  self->page_starts = g_array_new(FALSE, FALSE, sizeof(guint));
  self->links = g_ptr_array_new_with_free_func(g_object_unref);
  self->attrs = g_new0(PangoLogAttr, 1);
}

GtkWidget *page_access_canvas_new(DocTab *tab)
{
  ReadingCanvas *self = LARK_READING_CANVAS(g_object_new(reading_canvas_get_type(), NULL));
  self->tab = tab;
  return GTK_WIDGET(self);
}

void page_access_detach(GtkWidget *canvas)
{
  if (LARK_IS_READING_CANVAS(canvas))
    LARK_READING_CANVAS(canvas)->tab = NULL;
}
