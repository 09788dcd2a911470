/*
 * Starts a search in a tab: the previous search is cleared, the new pattern is stored, note texts
 * and form field values are matched here, and a SEARCH request for the document's own text is
 * queued to the worker. Local matches are built with a regex made from the tab's options and
 * grouped per page into flat rectangle arrays that go to tab_search_add_hits, and each match also
 * raises search_total and local_hit_count. Pages described after the start join through
 * tab_search_add_described, which matches against the stored search_text.
 */
#include "view/search_start.h"

#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tabs.h"
#include "view/form_fields.h"
#include "view/search_hits.h"
#include "worker/doc_kind.h"
#include "worker/search_pattern.h"
#include "worker/worker.h"

// NULL or empty text never matches, so notes and fields without contents are skipped before the
// regex runs.
static gboolean text_matches(GRegex *re, const char *text)
{
  return text && *text && g_regex_match(re, text, (GRegexMatchFlags)0, NULL);
}

// Password widgets are left out, so their values never become hits.
static gboolean widget_searchable(const WidgetInfo *w)
{
  return !w->password &&
         (w->kind == WIDGET_TEXT || w->kind == WIDGET_COMBO_BOX || w->kind == WIDGET_LIST_BOX);
}

// The array's element is one double, so a page with n hits holds 4n elements, x0, y0, x1, y1 each.
static void collect(GArray **per_page, int page, const double rect[4])
{
  if (!per_page[page])
    per_page[page] = g_array_new(FALSE, FALSE, sizeof(double));
  g_array_append_vals(per_page[page], rect, 4);
}

// The notes from index `first_note` on and the fields of `pages` (of every
// page when page_count < 0) that match `text` join the hits. Returns how
// many did.
static int add_matches(DocTab *tab, const char *text, guint first_note, const int *pages, int page_count)
{
  // render.pages is required even when only notes are searched; without it nothing is added.
  if (!tab->render.pages || tab->doc.page_count <= 0 || !text)
    return 0;
  GRegex *re = search_regex_build(text, tab->search.search_case_sensitive, tab->search.search_whole_word,
                                  tab->search.search_regex, NULL);
  if (!re)
    return 0;
  // One slot per page, NULL until that page gets a hit, so hits reach tab_search_add_hits in page
  // order whatever order they were found in.
  GArray **per_page = g_new0(GArray *, tab->doc.page_count);
  if (tab->search.search_in_notes) {
    // Starting at first_note lets a caller add only the notes appended since an earlier pass;
    // image notes and notes outside the page range are skipped.
    for (guint i = first_note; tab->annots.notes && i < tab->annots.notes->len; i++) {
      NoteItem *note = (NoteItem *)g_ptr_array_index(tab->annots.notes, i);
      if (note->kind != NOTE_IMAGE && note->page >= 0 && note->page < tab->doc.page_count &&
          text_matches(re, note->contents))
        collect(per_page, note->page, note->box);
    }
  }
  if (tab->search.search_in_forms) {
    // page_count < 0 walks every page; otherwise only the listed pages, skipping entries outside
    // the range.
    for (int k = 0; k < (page_count < 0 ? tab->doc.page_count : page_count); k++) {
      int page = page_count < 0 ? k : pages[k];
      if (page < 0 || page >= tab->doc.page_count)
        continue;
      const PageInfo *p = &tab->render.pages[page];
      for (int w = 0; w < p->widget_count; w++)
        if (widget_searchable(&p->widgets[w]) && text_matches(re, field_value(tab, page, w)))
          collect(per_page, page, p->widgets[w].rect);
    }
  }
  int found = 0;
  for (int page = 0; page < tab->doc.page_count; page++) {
    if (!per_page[page])
      continue;
    int count = (int)per_page[page]->len / 4;
    found += count;
    // g_array_free with FALSE returns the buffer without freeing it, so ownership of the
    // g_malloc'd rectangles passes on; a page with 3 hits hands over 12 doubles and count 3.
    tab_search_add_hits(tab, page, (double *)g_array_free(per_page[page], FALSE), count);
  }
  g_free(per_page);
  g_regex_unref(re);
  tab->search.search_total += found;
  tab->search.local_hit_count += found;
  return found;
}

void tab_search_local_matches(DocTab *tab, const char *text)
{
  // first_note 0 and page_count -1: every note and the fields of every page.
  add_matches(tab, text, 0, NULL, -1);
}

int tab_search_add_described(DocTab *tab, guint first_note, const int *field_pages, int field_page_count)
{
  // Matching against the stored search_text keeps late pages on the running search; without a
  // search, or with neither notes nor forms searched, nothing is added.
  if (!tab->search.search_text || (!tab->search.search_in_notes && !tab->search.search_in_forms))
    return 0;
  return add_matches(tab, tab->search.search_text, first_note, field_pages, field_page_count);
}

void tab_search_start(DocTab *tab, const char *text)
{
  // In these cases the current search is left untouched.
  if (!tab->doc.loaded || !text || !*text || !doc_kind_has_feature(tab->doc.doc_kind, FEATURE_SEARCH))
    return;
  // The text may be the tab's own pattern, which clearing frees.
  char *pattern = g_strdup(text);
  // Clearing forgets search_text, so the new pattern must be stored after it.
  tab_search_clear(tab);
  tab->search.search_text = pattern;
  tab->search.search_id++;
  // The notes of pages not described yet are asked for; they join the hits
  // as they come (tab_search_add_described).
  if (tab->search.search_in_notes)
    tab_queue_describe_all(tab->doc.app, tab);
  tab_search_local_matches(tab, pattern);

  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_SEARCH;
  req->doc_id = tab->doc.doc_id;
  req->pattern = g_strdup(pattern);
  req->search_id = tab->search.search_id;
  req->case_sensitive = tab->search.search_case_sensitive;
  req->regex = tab->search.search_regex;
  // Whole-word is dropped from the request in regex mode, while the local regex gets both flags as
  // the tab holds them.
  req->whole_word = tab->search.search_whole_word && !tab->search.search_regex;
  req->work_id = tab->search.search_work_id = worker_jobs_new_work_id();
  queue_request(tab->doc.app->request_queue, req);
}
