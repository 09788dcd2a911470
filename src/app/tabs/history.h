// The document history: when each file was last opened and where the user
// left it. Kept in documents.ini while "remember documents" is on.
#pragma once

#include <glib.h>
#include <stdint.h>

typedef struct App App;
typedef struct DocTab DocTab;

typedef struct ViewState {
  int64_t opened_at;       // microseconds since 1970
  int32_t page;
  double y_pt;
  double x_pt;
  double zoom;
  int32_t fit_width;
  int32_t rotation;
  int32_t continuous;
  int32_t dual;
  int32_t toc_open;
  int32_t valid;
} ViewState;

void history_load(void);
void history_save(void);
gboolean history_is_on(void);
ViewState history_read_view_state(const char *path);
void history_write_view_state(const char *path, const ViewState *state);
void history_touch(const char *path);
void history_forget(const char *path);
// At most 10 paths, most recent first; free with g_strfreev.
char **history_recent_list(void);
void history_clear(void);
void history_clear_and_free(void);

void history_store_tab(DocTab *tab);
void history_store_all(App *app);

char *history_key_for_path(const char *path);
char *percent_encode_key(const char *text);
char *percent_decode_key(const char *key);
