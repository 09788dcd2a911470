/*
 * Keeps a tab's page plan: an ordered array of entries, each naming a page of a source document
 * with its turns, crop sides and an entry_id. Alongside it are a selection byte array, an anchor,
 * a focus, and undo and redo stacks of snapshots. An edit finds its targets (the context entry,
 * else the selection, else the focus), pushes an undo snapshot through begin_edit, changes the
 * entries and calls organizer_plan_changed. That call carries selection, anchor and focus to the
 * entries' new indices by entry_id, starts the grid animation, stores the new baseline and
 * refreshes the view and the bar.
 */
#include "organizer/page_plan.h"

#include <glib/gi18n.h>
#include <string.h>

#include "annot/annot_model.h"
#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "organizer/organizer_bar.h"
#include "organizer/organizer_grid.h"
#include "organizer/organizer_notice.h"
#include "organizer/page_sources.h"
#include "view/page_layout.h"

/* ---- entries ---- */

static gboolean entries_reserve(PlanEntry **entries, int32_t *capacity, int needed)
{
  // Grows by doubling from at least 16 and never shrinks; capacity 20 with 21 needed gives 40. On
  // a failed allocation the old array and capacity stay as they were, so callers can report the
  // failure and go on.
  if (needed <= *capacity)
    return TRUE;
  int32_t grown = MAX(needed, MAX(16, *capacity * 2));
  PlanEntry *bigger = g_try_renew(PlanEntry, *entries, grown);
  if (!bigger)
    return FALSE;
  *entries = bigger;
  *capacity = grown;
  return TRUE;
}

static void selection_fit(OrganizerState *s)
{
  // Keeps selected at least one byte longer than count; capacity 16 with count 40 grows 16, 32,
  // 64.
  if (s->selected_capacity < s->count + 1) {
    int32_t grown = MAX(16, s->selected_capacity);
    while (grown < s->count + 1)
      grown *= 2;
    s->selected = g_renew(guint8, s->selected, grown);
    memset(s->selected + s->selected_capacity, 0, grown - s->selected_capacity);
    s->selected_capacity = grown;
  }
  // Bytes past a shrunk count are cleared, so a later growth does not bring stale selections back.
  if (s->selected_length > s->count)
    memset(s->selected + s->count, 0, s->selected_length - s->count);
  s->selected_length = s->count;
}

static void identity_plan(OrganizerState *s, int doc_id, int page_count)
{
  s->count = 0;
  if (s->capacity < page_count) {
    s->entries = g_renew(PlanEntry, s->entries, page_count);
    s->capacity = page_count;
  }
  for (int i = 0; i < page_count; i++) {
    PlanEntry e = {};
    e.source_doc_id = doc_id;
    e.page_index = i;
    // Ids run from 1 to page_count, and next_entry_id continues after them, so entries added later
    // get ids not yet in the plan.
    e.entry_id = i + 1;
    s->entries[s->count++] = e;
  }
  s->next_entry_id = page_count + 1;
}

static void store_previous(OrganizerState *s)
{
  // Reserves at least one entry, so the baseline array exists even for an empty plan. If it cannot
  // grow, previous_valid goes false and the next notification skips following entries by id.
  s->previous_valid = entries_reserve(&s->previous, &s->previous_capacity, MAX(s->count, 1));
  if (!s->previous_valid)
    return;
  if (s->count > 0)
    memcpy(s->previous, s->entries, sizeof(PlanEntry) * s->count);
  s->previous_count = s->count;
  s->previous_next_entry_id = s->next_entry_id;
}

static void snapshot_free(gpointer data)
{
  PlanSnapshot *snap = (PlanSnapshot *)data;
  g_free(snap->entries);
  g_free(snap);
}

static PlanSnapshot *snapshot_take(const OrganizerState *s)
{
  PlanSnapshot *snap = g_new0(PlanSnapshot, 1);
  // At least 1, so a snapshot of an empty plan still owns an array, which history_step adopts as
  // the live entries.
  snap->capacity = MAX(s->count, 1);
  snap->entries = g_new(PlanEntry, snap->capacity);
  if (s->count > 0)
    memcpy(snap->entries, s->entries, sizeof(PlanEntry) * s->count);
  snap->count = s->count;
  snap->next_entry_id = s->next_entry_id;
  return snap;
}

static OrganizerState *state_new(TabDocument *doc)
{
  OrganizerState *s = g_new0(OrganizerState, 1);
  // -1 means none for anchor, focus and context_target; the starting plan is the document's own
  // pages and is also stored as the first baseline.
  s->anchor = -1;
  s->focus = -1;
  s->context_target = -1;
  s->undo_stack = g_ptr_array_new_with_free_func(snapshot_free);
  s->redo_stack = g_ptr_array_new_with_free_func(snapshot_free);
  identity_plan(s, doc->doc_id, doc->page_count);
  selection_fit(s);
  store_previous(s);
  return s;
}

void organizer_state_free(OrganizerState *state)
{
  if (!state)
    return;
  organizer_view_free(state);
  g_free(state->entries);
  g_free(state->selected);
  g_free(state->previous);
  g_ptr_array_unref(state->undo_stack);
  g_ptr_array_unref(state->redo_stack);
  g_free(state);
}

OrganizerState *organizer_state_get(DocTab *tab)
{
  if (!tab)
    return NULL;
  if (!tab->organizer) {
    tab->organizer = state_new(&tab->doc);
    return tab->organizer;
  }
  // The document changed under the plan (a save rearranged it).
  OrganizerState *s = tab->organizer;
  for (int i = 0; i < s->count; i++) {
    const PlanEntry *e = &s->entries[i];
    // An entry of this document pointing past its current page count means the pages changed
    // underneath. The whole plan is rebuilt from the document, and its edits are lost. Entries
    // from other documents are not checked.
    if (e->source_doc_id == tab->doc.doc_id && (e->page_index < 0 || e->page_index >= tab->doc.page_count)) {
      organizer_plan_reset(tab);
      break;
    }
  }
  return s;
}

static int plan_modified(const OrganizerState *s, int doc_id, int page_count)
{
  if (!s)
    return 0;
  // Any difference in count, order, source, turns or sides counts as modified; a 3-page document
  // planned as 0, 2, 1 differs at index 1.
  if (s->count != page_count)
    return 1;
  for (int i = 0; i < s->count; i++) {
    const PlanEntry *e = &s->entries[i];
    // Written so that a NaN side counts as a change.
    if (e->source_doc_id != doc_id || e->page_index != i || e->quarter_turns != 0 || !(e->top == 0) ||
        !(e->right == 0) || !(e->bottom == 0) || !(e->left == 0))
      return 1;
  }
  return 0;
}

int organizer_plan_is_modified(const DocTab *tab)
{
  return tab ? plan_modified(tab->organizer, tab->doc.doc_id, tab->doc.page_count) : 0;
}

void organizer_plan_to_request(WorkerRequest *req, const OrganizerState *state, int doc_id, int page_count)
{
  // An empty or unmodified plan leaves the request as it was. Otherwise any earlier plan in the
  // request is freed and replaced by a copy of the entries.
  if (!state || state->count <= 0 || !plan_modified(state, doc_id, page_count))
    return;
  g_free(req->plan);
  req->plan = (PlanEntry *)g_memdup2(state->entries, sizeof(PlanEntry) * state->count);
  req->plan_count = state->count;
}

/* ---- targets ---- */

int plan_target_count(const OrganizerState *s)
{
  if (!s)
    return 0;
  // The same order as plan_target_mask: a valid context_target alone, else every selected entry,
  // else the focused one, else none.
  if (s->context_target >= 0 && s->context_target < s->count)
    return 1;
  int selected = 0;
  for (int i = 0; i < s->count && i < s->selected_length; i++)
    selected += s->selected[i] != 0;
  if (selected > 0)
    return selected;
  return s->focus >= 0 && s->focus < s->count ? 1 : 0;
}

guint8 *plan_target_mask(const OrganizerState *s, int extra, int *n)
{
  *n = 0;
  if (!s)
    return NULL;
  // Zeroed and count+extra+1 bytes long, so callers may index up to extra entries past the plan;
  // the caller frees it.
  guint8 *mask = g_new0(guint8, s->count + MAX(extra, 0) + 1);
  if (s->context_target >= 0 && s->context_target < s->count) {
    mask[s->context_target] = 1;
    *n = 1;
    return mask;
  }
  for (int i = 0; i < s->count && i < s->selected_length; i++)
    if (s->selected[i]) {
      mask[i] = 1;
      (*n)++;
    }
  if (*n == 0 && s->focus >= 0 && s->focus < s->count) {
    mask[s->focus] = 1;
    *n = 1;
  }
  return mask;
}

PlanEntry *plan_target_entries(const OrganizerState *s, gboolean all_if_none, int *n)
{
  *n = 0;
  if (!s || s->count <= 0)
    return NULL;
  int marked = 0;
  g_autofree guint8 *mask = plan_target_mask(s, 0, &marked);
  // With no targets, the whole plan is copied only when all_if_none is set; the copies keep plan
  // order.
  if (marked == 0 && !all_if_none)
    return NULL;
  PlanEntry *out = g_new(PlanEntry, marked ? marked : s->count);
  for (int i = 0; i < s->count; i++)
    if (!marked || mask[i])
      out[(*n)++] = s->entries[i];
  return out;
}

int organizer_insert_index(const OrganizerState *s)
{
  if (!s)
    return 0;
  // After the last selected entry, else after the focus, else at the end: with entries 2 and 5 of
  // 8 selected, inserting goes at 6.
  for (int i = MIN(s->count, s->selected_length) - 1; i >= 0; i--)
    if (s->selected[i])
      return i + 1;
  if (s->focus >= 0 && s->focus < s->count)
    return s->focus + 1;
  return s->count;
}

/* ---- change notification ---- */

// The selection, anchor and focus follow their entries, matched by id, from
// the plan of the last notification to the plan as it is now; so do the
// cells of the grid.
static void follow_entries(OrganizerState *s)
{
  int old_count = s->previous_count;
  g_autofree int *old_to_new = g_new(int, old_count + 1);
  g_autofree int *new_to_old = g_new(int, s->count + 1);
  for (int i = 0; i < old_count; i++)
    old_to_new[i] = -1;
  for (int j = 0; j < s->count; j++)
    new_to_old[j] = -1;
  GHashTable *by_id = g_hash_table_new(g_direct_hash, g_direct_equal);
  for (int i = old_count - 1; i >= 0; i--)
    g_hash_table_insert(by_id, GINT_TO_POINTER(s->previous[i].entry_id), GINT_TO_POINTER(i + 1));
  // The old selection is copied before selection_fit and the clear below overwrite it.
  g_autofree guint8 *was = (guint8 *)g_memdup2(s->selected, MAX(s->selected_capacity, 1));
  int was_length = s->selected_length;
  for (int j = 0; j < s->count; j++) {
    gpointer found = g_hash_table_lookup(by_id, GINT_TO_POINTER(s->entries[j].entry_id));
    if (!found)
      continue;
    int old = GPOINTER_TO_INT(found) - 1;
    old_to_new[old] = j;
    new_to_old[j] = old;
    // Removing a matched id lets only one new entry claim each old one.
    g_hash_table_remove(by_id, GINT_TO_POINTER(s->entries[j].entry_id));
  }
  g_hash_table_destroy(by_id);

  s->selected_length = 0;
  selection_fit(s);
  memset(s->selected, 0, s->selected_capacity);
  for (int i = 0; i < old_count; i++)
    if (old_to_new[i] >= 0 && i < was_length && was[i])
      s->selected[old_to_new[i]] = 1;
  if (s->anchor >= 0)
    s->anchor = s->anchor < old_count ? old_to_new[s->anchor] : -1;
  if (s->focus >= 0) {
    // The focus goes to the first surviving entry at or after its old place, else to the last
    // entry (-1 on an empty plan). With focus on old 4, olds 4 and 5 deleted and old 6 now at 4,
    // the focus becomes 4.
    int focus = -1;
    for (int i = s->focus; i < old_count && focus < 0; i++)
      focus = old_to_new[i];
    s->focus = focus >= 0 ? focus : s->count - 1;
  }
  organizer_anim_start(s, s->previous, old_count, old_to_new, new_to_old);
}

void organizer_plan_changed(DocTab *tab)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  if (!s)
    return;
  // Following by id runs only with a valid baseline and entries that really differ. A
  // selection-only change leaves the entries equal and skips it.
  if (s->previous_valid && (s->previous_count != s->count ||
                            (s->count > 0 && memcmp(s->previous, s->entries, sizeof(PlanEntry) * s->count) != 0)))
    follow_entries(s);
  store_previous(s);
  selection_fit(s);
  // The clamps cover the case where following was skipped while the count changed.
  if (s->anchor >= s->count)
    s->anchor = -1;
  if (s->focus >= s->count)
    s->focus = s->count - 1;
  tab_refresh_dirty_state(tab);
  organizer_view_refresh(tab);
  // The bar and toolbar show only the current tab, so other tabs skip them.
  if (tab->doc.app && tab == app_current_tab(tab->doc.app)) {
    organizer_bar_refresh(tab->doc.app);
    toolbar_update_page_zoom(tab->doc.app);
  }
}

/* ---- history ---- */

void organizer_push_undo(OrganizerState *s)
{
  if (!s)
    return;
  // The snapshot holds entries and next_entry_id only, not the selection. The oldest snapshot goes
  // past PLAN_HISTORY_LIMIT, and every new edit clears redo.
  g_ptr_array_add(s->undo_stack, snapshot_take(s));
  if (s->undo_stack->len > PLAN_HISTORY_LIMIT)
    g_ptr_array_remove_index(s->undo_stack, 0);
  g_ptr_array_set_size(s->redo_stack, 0);
}

static gboolean history_step(DocTab *tab, GPtrArray *from, GPtrArray *to)
{
  OrganizerState *s = tab->organizer;
  if (from->len == 0)
    return FALSE;
  // The current plan goes onto the other stack first. The top snapshot's array then becomes the
  // live entries and its shell is freed, and the notification carries selection and focus over by
  // id.
  g_ptr_array_add(to, snapshot_take(s));
  PlanSnapshot *snap = (PlanSnapshot *)g_ptr_array_steal_index(from, from->len - 1);
  g_free(s->entries);
  s->entries = snap->entries;
  s->count = snap->count;
  s->capacity = snap->capacity;
  s->next_entry_id = snap->next_entry_id;
  g_free(snap);
  organizer_plan_changed(tab);
  return TRUE;
}

gboolean organizer_undo(DocTab *tab)
{
  return tab && tab->organizer && history_step(tab, tab->organizer->undo_stack, tab->organizer->redo_stack);
}

gboolean organizer_redo(DocTab *tab)
{
  return tab && tab->organizer && history_step(tab, tab->organizer->redo_stack, tab->organizer->undo_stack);
}

void organizer_plan_reset(DocTab *tab)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  if (!s)
    return;
  // The animation stops before the entries are rebuilt. The baseline is then stored equal to the
  // new plan, so the notification finds no difference and follows nothing.
  organizer_anim_stop(s->view);
  identity_plan(s, tab->doc.doc_id, tab->doc.page_count);
  s->selected_length = 0;
  selection_fit(s);
  memset(s->selected, 0, s->selected_capacity);
  s->anchor = -1;
  s->focus = -1;
  store_previous(s);
  organizer_plan_changed(tab);
  if (tab->doc.app)
    organizer_release_unused_sources(tab->doc.app);
}

void organizer_plan_discard(DocTab *tab)
{
  if (!organizer_plan_is_modified(tab))
    return;
  // Pushed to undo first, so a discard can be undone; an unmodified plan pushes nothing.
  organizer_push_undo(tab->organizer);
  organizer_plan_reset(tab);
}

/* ---- selection ---- */

static void select_where(DocTab *tab, int which)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  if (!s)
    return;
  selection_fit(s);
  for (int i = 0; i < s->count; i++)
    s->selected[i] = which == 2 ? 1 : which == 3 ? 0 : (i % 2 == 0) == (which == 1);
  organizer_plan_changed(tab);
}

void organizer_select_all(DocTab *tab)
{
  select_where(tab, 2);
}

void organizer_select_parity(DocTab *tab, gboolean odd)
{
  // Position 1 is index 0.
  select_where(tab, odd ? 1 : 0);
}

void organizer_select_none(DocTab *tab)
{
  select_where(tab, 3);
}

/* ---- edits ---- */

// The signed-document notice, at most once in the life of the state.
static void signed_notice(DocTab *tab)
{
  OrganizerState *s = tab->organizer;
  if (s->signed_notice_shown || tab->signatures.sig_report_count < 1)
    return;
  // The flag is set before the window check, so a tab without a window still uses up its one
  // notice.
  s->signed_notice_shown = 1;
  App *app = tab->doc.app;
  if (!app || !app->window.main_window)
    return;
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", _("This document is digitally signed"));
  gtk_alert_dialog_set_detail(alert, _("Saving the page changes rewrites the file: the signatures will no longer "
                                       "be valid. Until you save, you can undo the changes or discard them."));
  gtk_alert_dialog_set_modal(alert, FALSE);
  gtk_alert_dialog_show(alert, GTK_WINDOW(app->window.main_window));
  g_object_unref(alert);
}

// The steps every edit shares before it changes the entries.
static void begin_edit(DocTab *tab)
{
  signed_notice(tab);
  organizer_push_undo(tab->organizer);
}

void organizer_rotate(DocTab *tab, int delta)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  int n = 0;
  g_autofree guint8 *mask = plan_target_mask(s, 0, &n);
  if (n == 0)
    return;
  begin_edit(tab);
  for (int i = 0; i < s->count; i++)
    if (mask[i])
      s->entries[i].quarter_turns = ((s->entries[i].quarter_turns + delta) % 4 + 4) % 4;
  organizer_plan_changed(tab);
}

void organizer_reverse(DocTab *tab)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  if (!s || s->count < 2)
    return;
  g_autofree int *members = g_new(int, s->count);
  int n = 0;
  for (int i = 0; i < s->count && i < s->selected_length; i++)
    if (s->selected[i])
      members[n++] = i;
  // With fewer than two selected entries the whole plan reverses; context_target is not consulted.
  // Selected entries swap among their own places and unselected ones stay put: selected 1, 3 and 6
  // take the entries from 6, 3 and 1.
  if (n < 2) {
    n = 0;
    for (int i = 0; i < s->count; i++)
      members[n++] = i;
  }
  begin_edit(tab);
  for (int a = 0, b = n - 1; a < b; a++, b--) {
    PlanEntry t = s->entries[members[a]];
    s->entries[members[a]] = s->entries[members[b]];
    s->entries[members[b]] = t;
  }
  organizer_plan_changed(tab);
}

// Room for `extra` more entries, or the message and FALSE.
static gboolean make_room(DocTab *tab, int extra, const char *message)
{
  OrganizerState *s = tab->organizer;
  if (entries_reserve(&s->entries, &s->capacity, s->count + extra))
    return TRUE;
  if (tab->doc.app)
    info_bar_show(tab->doc.app, message);
  return FALSE;
}

void organizer_duplicate(DocTab *tab)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  int n = 0;
  g_autofree guint8 *mask = plan_target_mask(s, 0, &n);
  if (n == 0)
    return;
  // Room is made before begin_edit, so a failure leaves no undo snapshot behind.
  if (!make_room(tab, n, _("Not enough memory to duplicate the pages.")))
    return;
  begin_edit(tab);
  int last = 0;
  for (int i = 0; i < s->count; i++)
    if (mask[i])
      last = i;
  g_autofree PlanEntry *copies = g_new(PlanEntry, n);
  // All copies go in one block after the last target, in plan order and with fresh ids. Targets 1
  // and 3 of 6 put copies at 4 and 5, and old 4 and 5 move to 6 and 7.
  for (int i = 0, k = 0; i < s->count; i++)
    if (mask[i]) {
      copies[k] = s->entries[i];
      copies[k].entry_id = s->next_entry_id++;
      k++;
    }
  memmove(s->entries + last + 1 + n, s->entries + last + 1, sizeof(PlanEntry) * (s->count - last - 1));
  memcpy(s->entries + last + 1, copies, sizeof(PlanEntry) * n);
  s->count += n;
  organizer_plan_changed(tab);
  organizer_reveal_later(tab, last + 1);
}

void organizer_delete(DocTab *tab)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  int n = 0;
  g_autofree guint8 *mask = plan_target_mask(s, 0, &n);
  if (n == 0)
    return;
  // Refuses when every entry is a target, so this path never empties the plan.
  if (n >= s->count) {
    organizer_show_notice(tab, _("At least one page must remain: deselect a page to keep."));
    return;
  }
  begin_edit(tab);
  int kept = 0;
  for (int i = 0; i < s->count; i++)
    if (!mask[i])
      s->entries[kept++] = s->entries[i];
  s->count = kept;
  organizer_plan_changed(tab);
}

void organizer_crop_apply(DocTab *tab, const int32_t *entry_ids, int id_count, const float shown_sides[4],
                          int delete_outside)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  if (!s)
    return;
  g_autofree guint8 *found = g_new0(guint8, s->count + 1);
  int n = 0;
  // Entries are matched by id rather than by index, and each entry is marked at most once even if
  // its id is listed twice.
  for (int k = 0; k < id_count; k++)
    for (int i = 0; i < s->count; i++)
      if (s->entries[i].entry_id == entry_ids[k] && !found[i]) {
        found[i] = 1;
        n++;
      }
  if (n == 0)
    return;
  begin_edit(tab);
  for (int i = 0; i < s->count; i++) {
    if (!found[i])
      continue;
    PlanEntry *e = &s->entries[i];
    float sides[4];
    // The grid shows the entry turned; its sides are kept unturned.
    for (int k = 0; k < 4; k++)
      sides[((k - e->quarter_turns) % 4 + 4) % 4] = shown_sides[k];
    e->top = sides[0];
    e->right = sides[1];
    e->bottom = sides[2];
    e->left = sides[3];
    e->delete_outside = delete_outside ? 1 : 0;
  }
  organizer_plan_changed(tab);
}

gboolean organizer_insert_block(DocTab *tab, int source_doc_id, int count, int index)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  // Returns FALSE with no undo snapshot when the count is not positive or memory cannot be
  // reserved.
  if (!s || count <= 0 || !entries_reserve(&s->entries, &s->capacity, s->count + count))
    return FALSE;
  begin_edit(tab);
  // The index is clamped into 0..count, and the new entries are pages 0..count-1 of the source
  // document, in order.
  index = CLAMP(index, 0, s->count);
  memmove(s->entries + index + count, s->entries + index, sizeof(PlanEntry) * (s->count - index));
  for (int i = 0; i < count; i++) {
    PlanEntry e = {};
    e.source_doc_id = source_doc_id;
    e.page_index = i;
    e.entry_id = s->next_entry_id++;
    s->entries[index + i] = e;
  }
  s->count += count;
  organizer_plan_changed(tab);
  organizer_reveal_later(tab, index);
  return TRUE;
}
