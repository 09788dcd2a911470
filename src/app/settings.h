// User settings, kept in settings.ini in the configuration folder.
#pragma once

#include <glib.h>
#include <stdint.h>

typedef enum { THEME_SYSTEM = 0, THEME_LIGHT, THEME_DARK } ThemeChoice;
typedef enum { CANVAS_BG_THEME = 0, CANVAS_BG_COLOR, CANVAS_BG_IMAGE } CanvasBgKind;
typedef enum { CANVAS_FIT_FILL = 0, CANVAS_FIT_TILE, CANVAS_FIT_CENTER } CanvasBgFit;
typedef enum { OPEN_ZOOM_FIT_WIDTH = 0, OPEN_ZOOM_FIT_PAGE, OPEN_ZOOM_100 } OpenZoom;

typedef struct Settings {
  float sel_color[4];
  double sel_corner_radius;
  int32_t theme;
  int32_t canvas_bg;
  float canvas_bg_color[4];
  char *canvas_bg_image;
  int32_t canvas_bg_fit;
  guint32 canvas_bg_parallax;
  char language[8];
  int32_t open_zoom;
  guint32 open_continuous;
  guint32 remember_documents;
  guint32 protected_mode_default;
  guint32 undercover_default;
  guint32 js_forms_enabled;
  guint32 verify_signatures_on_open;
  guint32 link_allow_internal;
  guint32 link_allow_remote_goto;
  guint32 link_allow_launch;
  guint32 link_allow_system_handler;
  guint32 link_allow_new_window;
  guint32 link_allow_uri;
  guint32 link_confirm_always;
  guint32 safe_rewrite_on_save_failure;
  guint32 low_memory_mode;
} Settings;

void settings_defaults(Settings *s);
// Reads settings.ini over the current values; a missing or malformed file
// changes nothing. Files with the old Italian key names are rewritten.
void settings_load(Settings *s);
gboolean settings_save(const Settings *s);
void settings_clear(Settings *s);

// The language ("it", "en" or "") before anything else is set up.
void read_language_setting(char *out, size_t size);

gboolean settings_read_double(GKeyFile *kf, const char *key, const char *legacy_group,
                              const char *legacy_key, double *out, gboolean *migrated);
gboolean settings_read_bool(GKeyFile *kf, const char *group, const char *key,
                            const char *legacy_group, const char *legacy_key, guint32 *out,
                            gboolean *migrated);
