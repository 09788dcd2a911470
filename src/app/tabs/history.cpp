/*
 * Keeps, for each document, when it was last opened and the view it was left in, in one static
 * GKeyFile store with one group per document, and writes it to documents.ini in the config
 * directory. Groups are named by the percent-encoded real path. history_load must run first. Until
 * it does, and after history_clear_and_free, kf is NULL: reads return empty state and writes do
 * nothing. Setting a view state or an opening time only marks the store dirty; the file changes
 * only through history_save, history_forget, the delayed write history_touch schedules, and
 * history_store_all. Loading drops entries whose files are gone and keeps at most the 200 most
 * recently opened.
 */
#include "app/tabs/history.h"

#include <glib/gstdio.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "app/app.h"
#include "app/start/platform.h"
#include "app/tabs/doc_tab.h"
#include "view/page_layout.h"

// The group holding only the format version; every other group is one document.
#define HISTORY_GROUP "Documents"
// A stored version other than this makes history_load discard the whole file.
#define HISTORY_VERSION 2
#define HISTORY_MAX_DOCUMENTS 200
// history_recent_list returns at most this many paths.
#define HISTORY_RECENT_COUNT 10

// dirty marks changes not yet written: history_load saves at its end only when it is set, and
// history_save and history_clear reset it.
typedef struct HistoryStore {
  GKeyFile *kf;            // NULL while the history is off
  gboolean dirty;
  guint save_source;       // a write of the opening times waiting, or 0
} HistoryStore;

// Opening times are written a moment later, once for all the documents
// opened meanwhile: thirty files opened together made thirty synced writes
// of the whole history on the main loop.
#define HISTORY_TOUCH_DELAY_MS 1000

static HistoryStore history;

// Returns a newly allocated path inside config_dir(); the caller frees it with g_free.
static char *config_file(const char *name)
{
  char *dir = config_dir();
  char *path = g_build_filename(dir, name, NULL);
  g_free(dir);
  return path;
}

gboolean history_is_on(void)
{
  return history.kf != NULL;
}

// Bytes at or below 0x1F, at or above 0x7F, and '%', '[' and ']' become "%XX" in uppercase hex, so
// a path can stand as a group name between the key file's brackets; "/a[1].pdf" gives
// "/a%5B1%5D.pdf", and a UTF-8 "é" gives "%C3%A9".
char *percent_encode_key(const char *text)
{
  GString *out = g_string_new(NULL);
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    if (*p <= 0x1F || *p >= 0x7F || *p == '%' || *p == '[' || *p == ']')
      g_string_append_printf(out, "%%%02X", *p);
    else
      g_string_append_c(out, (char)*p);
  }
  return g_string_free(out, FALSE);
}

// Reverses percent_encode_key; a '%' not followed by two hex digits is copied as it is, so "%4"
// stays "%4".
char *percent_decode_key(const char *key)
{
  GString *out = g_string_new(NULL);
  for (const char *p = key; *p; p++) {
    if (p[0] == '%' && g_ascii_isxdigit(p[1]) && g_ascii_isxdigit(p[2])) {
      g_string_append_c(out, (char)(g_ascii_xdigit_value(p[1]) * 16 + g_ascii_xdigit_value(p[2])));
      p += 2;
    } else {
      g_string_append_c(out, *p);
    }
  }
  return g_string_free(out, FALSE);
}

// A file reached through a link or another spelling has one key: its real path.
char *history_key_for_path(const char *path)
{
  // final_path_name's result is released with free, not g_free. When it gives NULL, the path is
  // only made absolute, with "." and ".." resolved as text, so links are not followed.
  char *real = final_path_name(path);
  char *key;
  if (real) {
    key = percent_encode_key(real);
    free(real);
  } else {
    char *absolute = g_canonicalize_filename(path, NULL);
    key = percent_encode_key(absolute);
    g_free(absolute);
  }
  return key;
}

void history_save(void)
{
  // A pending delayed write is cancelled first, because this write already carries those opening
  // times.
  g_clear_handle_id(&history.save_source, g_source_remove);
  if (!history.kf)
    return;
  g_key_file_set_integer(history.kf, HISTORY_GROUP, "version", HISTORY_VERSION);
  char *path = config_file("documents.ini");
  // Write errors are not reported: the history is a convenience.
  config_key_file_save(history.kf, path, NULL);
  g_free(path);
  history.dirty = FALSE;
}

// Sorts group names, newest opened_at first. The sort passes pointers to the array's elements,
// hence the double dereference. A group without opened_at reads as 0 and sorts last.
static gint compare_opened_at_desc(gconstpointer a, gconstpointer b, gpointer data)
{
  GKeyFile *kf = (GKeyFile *)data;
  gint64 ta = g_key_file_get_int64(kf, *(char *const *)a, "opened_at", NULL);
  gint64 tb = g_key_file_get_int64(kf, *(char *const *)b, "opened_at", NULL);
  return ta < tb ? 1 : ta > tb ? -1 : 0;
}

// Document groups, in file order (the version group left out).
static GPtrArray *document_groups(void)
{
  // The names from g_key_file_get_groups move into the array, which frees them; only the outer
  // vector is freed here.
  GPtrArray *groups = g_ptr_array_new_with_free_func(g_free);
  gsize count = 0;
  char **names = g_key_file_get_groups(history.kf, &count);
  for (gsize i = 0; i < count; i++) {
    if (strcmp(names[i], HISTORY_GROUP) == 0)
      g_free(names[i]);
    else
      g_ptr_array_add(groups, names[i]);
  }
  g_free(names);
  return groups;
}

// Removes groups whose decoded path no longer exists, then trims the rest to HISTORY_MAX_DOCUMENTS
// by recency.
static void history_prune(void)
{
  GPtrArray *groups = document_groups();
  GPtrArray *kept = g_ptr_array_new();
  for (guint i = 0; i < groups->len; i++) {
    const char *group = (const char *)g_ptr_array_index(groups, i);
    char *path = percent_decode_key(group);
    if (g_file_test(path, G_FILE_TEST_EXISTS)) {
      g_ptr_array_add(kept, (gpointer)group);
    } else {
      g_key_file_remove_group(history.kf, group, NULL);
      history.dirty = TRUE;
    }
    g_free(path);
  }
  // With 230 surviving groups, the sort puts the newest first and indices 200 to 229, the 30
  // oldest, are removed.
  if (kept->len > HISTORY_MAX_DOCUMENTS) {
    g_ptr_array_sort_with_data(kept, compare_opened_at_desc, history.kf);
    for (guint i = HISTORY_MAX_DOCUMENTS; i < kept->len; i++)
      g_key_file_remove_group(history.kf, (const char *)g_ptr_array_index(kept, i), NULL);
    history.dirty = TRUE;
  }
  // kept only borrows names owned by groups, so it is freed first and frees no strings.
  g_ptr_array_free(kept, TRUE);
  g_ptr_array_unref(groups);
}

// Imports the one-path-per-line recent_files.txt into the store.
static void history_migrate_recent_files(void)
{
  char *legacy = config_file("recent_files.txt");
  char *text = NULL;
  if (g_file_get_contents(legacy, &text, NULL, NULL)) {
    gint64 now = g_get_real_time();
    char **lines = g_strsplit(text, "\n", -1);
    int i = 0;
    for (char **line = lines; *line; line++) {
      g_strstrip(*line);
      if (!**line)
        continue;
      char *key = history_key_for_path(*line);
      // Each later line is one second older, so the file's order becomes recency order: three
      // lines get now, now minus 1 s and now minus 2 s.
      g_key_file_set_int64(history.kf, key, "opened_at", now - (gint64)i * 1000000);
      g_free(key);
      i++;
    }
    g_strfreev(lines);
    g_free(text);
    history.dirty = TRUE;
    // The legacy file is deleted once imported, so the import happens at most once.
    g_unlink(legacy);
  }
  g_free(legacy);
}

void history_load(void)
{
  // Does nothing while the history is already on.
  if (history.kf)
    return;
  history.kf = g_key_file_new();
  history.dirty = FALSE;
  char *path = config_file("documents.ini");
  if (g_key_file_load_from_file(history.kf, path, G_KEY_FILE_KEEP_COMMENTS, NULL)) {
    // Any other version, including a missing one, which reads as 0, starts an empty store marked
    // dirty, so the empty file replaces the old one on disk.
    if (g_key_file_get_integer(history.kf, HISTORY_GROUP, "version", NULL) == HISTORY_VERSION) {
      history_prune();
    } else {
      g_key_file_free(history.kf);
      history.kf = g_key_file_new();
      history.dirty = TRUE;
    }
  } else {
    // A failed load may leave part of the file behind: start clean.
    g_key_file_free(history.kf);
    history.kf = g_key_file_new();
    // recent_files.txt is imported only when documents.ini cannot be loaded.
    history_migrate_recent_files();
    history_prune();
  }
  g_free(path);
  if (history.dirty)
    history_save();
}

// A hand-edited "nan" or "inf" reads as a missing value.
static double read_double(GKeyFile *kf, const char *group, const char *key)
{
  // A missing or unparsable value also comes back as 0.0.
  double value = g_key_file_get_double(kf, group, key, NULL);
  return isfinite(value) ? value : 0.0;
}

ViewState history_read_view_state(const char *path)
{
  ViewState state;
  memset(&state, 0, sizeof state);
  if (!history.kf || !path)
    return state;
  char *key = history_key_for_path(path);
  GKeyFile *kf = history.kf;
  // A group without "page" holds only an opening time from history_touch. Then the state stays all
  // zero with valid 0, as it does while the history is off or for a NULL path.
  if (g_key_file_has_key(kf, key, "page", NULL)) {
    state.opened_at = g_key_file_get_int64(kf, key, "opened_at", NULL);
    state.page = g_key_file_get_integer(kf, key, "page", NULL);
    state.y_pt = read_double(kf, key, "y_pt");
    state.x_pt = read_double(kf, key, "x_pt");
    state.zoom = read_double(kf, key, "zoom");
    state.fit_width = g_key_file_get_boolean(kf, key, "fit_width", NULL);
    state.rotation = g_key_file_get_integer(kf, key, "rotation", NULL);
    state.continuous = g_key_file_get_boolean(kf, key, "continuous", NULL);
    state.dual = g_key_file_get_boolean(kf, key, "dual", NULL);
    state.toc_open = g_key_file_get_boolean(kf, key, "toc_open", NULL);
    state.valid = 1;
  }
  g_free(key);
  return state;
}

void history_write_view_state(const char *path, const ViewState *state)
{
  if (!history.kf || !path)
    return;
  char *key = history_key_for_path(path);
  GKeyFile *kf = history.kf;
  // Refreshes opened_at as well. Nothing reaches the disk until the next history_save.
  g_key_file_set_int64(kf, key, "opened_at", g_get_real_time());
  g_key_file_set_integer(kf, key, "page", state->page);
  g_key_file_set_double(kf, key, "y_pt", state->y_pt);
  g_key_file_set_double(kf, key, "x_pt", state->x_pt);
  g_key_file_set_double(kf, key, "zoom", state->zoom);
  // The int fields are stored as true or false; any nonzero value becomes true.
  g_key_file_set_boolean(kf, key, "fit_width", state->fit_width != 0);
  g_key_file_set_integer(kf, key, "rotation", state->rotation);
  g_key_file_set_boolean(kf, key, "continuous", state->continuous != 0);
  g_key_file_set_boolean(kf, key, "dual", state->dual != 0);
  g_key_file_set_boolean(kf, key, "toc_open", state->toc_open != 0);
  history.dirty = TRUE;
  g_free(key);
}

static gboolean save_touched(gpointer data)
{
  (void)data;
  // Reset first, so the g_clear_handle_id in history_save does not remove this source, which
  // returning G_SOURCE_REMOVE ends anyway.
  history.save_source = 0;
  history_save();
  return G_SOURCE_REMOVE;
}

void history_touch(const char *path)
{
  if (!history.kf || !path)
    return;
  char *key = history_key_for_path(path);
  g_key_file_set_int64(history.kf, key, "opened_at", g_get_real_time());
  g_free(key);
  history.dirty = TRUE;
  // Only one timer runs at a time: thirty touches within the delay share one write, about a second
  // after the first.
  if (!history.save_source)
    history.save_source = g_timeout_add(HISTORY_TOUCH_DELAY_MS, save_touched, NULL);
}

void history_forget(const char *path)
{
  if (!history.kf || !path)
    return;
  char *key = history_key_for_path(path);
  // The file is written at once, but only when a group was actually removed.
  if (g_key_file_remove_group(history.kf, key, NULL))
    history_save();
  g_free(key);
}

char **history_recent_list(void)
{
  GPtrArray *out = g_ptr_array_new();
  if (history.kf) {
    GPtrArray *groups = document_groups();
    g_ptr_array_sort_with_data(groups, compare_opened_at_desc, history.kf);
    for (guint i = 0; i < groups->len && out->len < HISTORY_RECENT_COUNT; i++)
      g_ptr_array_add(out, percent_decode_key((const char *)g_ptr_array_index(groups, i)));
    g_ptr_array_unref(groups);
  }
  // NULL-terminated; while the history is off, the array holds only that NULL.
  g_ptr_array_add(out, NULL);
  return (char **)g_ptr_array_free(out, FALSE);
}

// Cancels any pending write, empties the store while keeping the history on, and deletes the file.
void history_clear(void)
{
  g_clear_handle_id(&history.save_source, g_source_remove);
  if (history.kf) {
    g_key_file_free(history.kf);
    history.kf = g_key_file_new();
  }
  char *path = config_file("documents.ini");
  g_unlink(path);
  g_free(path);
  history.dirty = FALSE;
}

void history_clear_and_free(void)
{
  history_clear();
  // With kf NULL afterwards, history_is_on reports FALSE and every history call does nothing until
  // history_load.
  g_clear_pointer(&history.kf, g_key_file_free);
}

void history_store_tab(DocTab *tab)
{
  // Where the user is now: a horizontal scroll alone refreshes nothing else.
  if (tab)
    tab_capture_view_state(tab);
  // Written only for a tab with a path whose captured state is valid.
  if (tab && tab->doc.path && tab->view_state.valid)
    history_write_view_state(tab->doc.path, &tab->view_state);
}

// Captures every tab's view, then writes the file once for all of them.
void history_store_all(App *app)
{
  for (guint i = 0; app->tabs && i < app->tabs->len; i++)
    history_store_tab((DocTab *)g_ptr_array_index(app->tabs, i));
  history_save();
}
