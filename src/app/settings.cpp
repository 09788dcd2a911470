/*
 * Keeps the user's settings in settings.ini in the configuration folder. settings_defaults fills a
 * struct, settings_load reads every known key over it, and settings_save writes all values back
 * under English group and key names. Choices are stored as names from NULL-ended tables whose
 * index is the enum value. Values found only under their older Italian names are still read, and
 * their presence makes settings_load rewrite the whole file in the English form.
 * read_language_setting reads the language alone, without a Settings struct.
 */
#include "app/settings.h"

#include <math.h>
#include <string.h>

#include "app/start/platform.h"

// A name's position is the stored value, e.g. "dark" at index 2 is THEME_DARK, so each order must
// match its enum in settings.h; the NULL ends read_choice's search.
static const char *const theme_names[] = { "system", "light", "dark", NULL };
static const char *const canvas_bg_names[] = { "theme", "color", "image", NULL };
static const char *const canvas_fit_names[] = { "fill", "tile", "center", NULL };
static const char *const open_zoom_names[] = { "fit-width", "fit-page", "100", NULL };

// Shared by load and save: index i names sel_color[i], and the legacy group uses the same key
// names.
static const char *const sel_color_keys[4] = {
  "sel_color_red", "sel_color_green", "sel_color_blue", "sel_color_alpha",
};
// Only three keys, so canvas_bg_color[3] keeps its default of 1.0 and is never read or written.
static const char *const canvas_color_keys[3] = {
  "canvas_bg_color_red", "canvas_bg_color_green", "canvas_bg_color_blue",
};

void settings_defaults(Settings *s)
{
  // Freed before the memset drops the pointer, so s must already hold NULL or an owned string
  // here.
  g_free(s->canvas_bg_image);
  // Each field not set below starts at zero: FALSE, THEME_SYSTEM, OPEN_ZOOM_FIT_WIDTH, an empty
  // language.
  memset(s, 0, sizeof *s);
  s->sel_color[0] = 0.0f;
  s->sel_color[1] = 0.42f;
  s->sel_color[2] = 0.73f;
  s->sel_color[3] = 1.0f;
  s->sel_corner_radius = 3.0;
  s->canvas_bg_color[0] = 0.40f;
  s->canvas_bg_color[1] = 0.42f;
  s->canvas_bg_color[2] = 0.45f;
  s->canvas_bg_color[3] = 1.0f;
  s->open_continuous = TRUE;
  s->remember_documents = TRUE;
  s->js_forms_enabled = TRUE;
  s->verify_signatures_on_open = TRUE;
  s->link_allow_internal = TRUE;
  s->link_allow_remote_goto = TRUE;
  s->link_allow_uri = TRUE;
  s->link_confirm_always = TRUE;
  s->safe_rewrite_on_save_failure = TRUE;
}

void settings_clear(Settings *s)
{
  // The only heap field; the struct can be refilled afterwards.
  g_clear_pointer(&s->canvas_bg_image, g_free);
}

// Returns a newly allocated path the caller frees.
static char *settings_path(void)
{
  char *dir = config_dir();
  char *path = g_build_filename(dir, "settings.ini", NULL);
  g_free(dir);
  return path;
}

// NULL on any failure: a missing file passes silently, other read or parse errors are logged. The
// caller frees the result.
static GKeyFile *settings_file_load(void)
{
  char *path = settings_path();
  GKeyFile *kf = g_key_file_new();
  GError *error = NULL;
  if (!g_key_file_load_from_file(kf, path, G_KEY_FILE_NONE, &error)) {
    if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
      g_message("settings: cannot read %s: %s", path, error->message);
    g_error_free(error);
    g_key_file_free(kf);
    kf = NULL;
  }
  g_free(path);
  return kf;
}

// The English key when present, else the legacy one (which marks the file
// for migration); FALSE when neither is there.
static gboolean find_key(GKeyFile *kf, const char **group, const char **key,
                         const char *legacy_group, const char *legacy_key, gboolean *migrated)
{
  // The English key wins even when the legacy one also exists. group and key are in-out: on
  // fallback they point at the legacy pair, which the caller then reads.
  if (g_key_file_has_key(kf, *group, *key, NULL))
    return TRUE;
  // A NULL legacy name means the value never had an old name.
  if (!legacy_group || !legacy_key || !g_key_file_has_key(kf, legacy_group, legacy_key, NULL))
    return FALSE;
  *group = legacy_group;
  *key = legacy_key;
  if (migrated)
    *migrated = TRUE;
  return TRUE;
}

gboolean settings_read_double(GKeyFile *kf, const char *key, const char *legacy_group,
                              const char *legacy_key, double *out, gboolean *migrated)
{
  // Doubles are only read from Personalization; the group is fixed here.
  const char *group = "Personalization";
  if (!find_key(kf, &group, &key, legacy_group, legacy_key, migrated))
    return FALSE;
  GError *error = NULL;
  double v = g_key_file_get_double(kf, group, key, &error);
  // A present but non-numeric value leaves *out alone and returns FALSE, though migrated may
  // already have been set by the fallback.
  if (error) {
    g_error_free(error);
    return FALSE;
  }
  *out = v;
  return TRUE;
}

gboolean settings_read_bool(GKeyFile *kf, const char *group, const char *key,
                            const char *legacy_group, const char *legacy_key, guint32 *out,
                            gboolean *migrated)
{
  if (!find_key(kf, &group, &key, legacy_group, legacy_key, migrated))
    return FALSE;
  GError *error = NULL;
  gboolean v = g_key_file_get_boolean(kf, group, key, &error);
  if (error) {
    g_error_free(error);
    return FALSE;
  }
  *out = v ? 1 : 0;
  return TRUE;
}

static void read_choice(GKeyFile *kf, const char *group, const char *key,
                        const char *const *names, int32_t *out)
{
  // A missing key gives NULL and skips the loop; an unknown or differently cased name leaves *out
  // as it was.
  char *text = g_key_file_get_string(kf, group, key, NULL);
  for (int i = 0; text && names[i]; i++) {
    if (strcmp(text, names[i]) == 0) {
      *out = i;
      break;
    }
  }
  g_free(text);
}

static gboolean language_valid(const char *text)
{
  // Anything but these two, the empty string included, is ignored by callers, which keep their
  // current value.
  return text && (strcmp(text, "it") == 0 || strcmp(text, "en") == 0);
}

// One table entry: the English key, the legacy key, and where the guint32 field lies in Settings.
typedef struct {
  const char *key;
  const char *legacy_key;
  size_t offset;
} BoolKey;

// #key turns the field name into the key, so the English key is always the field name, e.g.
// "js_forms_enabled".
#define BOOL_KEY(key, legacy) { #key, legacy, offsetof(Settings, key) }

static guint32 *bool_field(Settings *s, const BoolKey *k)
{
  // The offset must name a guint32 field, since the pointer is cast to one.
  return (guint32 *)((char *)s + k->offset);
}

void settings_load(Settings *s)
{
  // Without a readable file s keeps what it held, usually the defaults.
  GKeyFile *kf = settings_file_load();
  if (!kf)
    return;
  // Set by any read that fell back to a legacy name; triggers the rewrite at the end.
  gboolean migrated = FALSE;

  // Each parsed component is applied as read, without the clamping the canvas colour gets below.
  for (int i = 0; i < 4; i++) {
    double v;
    if (settings_read_double(kf, sel_color_keys[i], "Personalizzazione", sel_color_keys[i], &v,
                             &migrated))
      s->sel_color[i] = (float)v;
  }
  settings_read_double(kf, "sel_corner_radius", "Personalizzazione", "sel_corner_radius",
                       &s->sel_corner_radius, &migrated);

  settings_read_bool(kf, "Security", "protected_mode_default", "Sicurezza",
                     "modalita_protetta_default", &s->protected_mode_default, &migrated);
  settings_read_bool(kf, "Security", "undercover_default", NULL, NULL, &s->undercover_default,
                     &migrated);
  // No legacy name, and unlike settings_read_bool a present but malformed value reads as FALSE,
  // since the error is ignored.
  if (g_key_file_has_key(kf, "Security", "verify_signatures_on_open", NULL))
    s->verify_signatures_on_open =
        g_key_file_get_boolean(kf, "Security", "verify_signatures_on_open", NULL) ? 1 : 0;

  // Static: the offsets are constants, built once.
  static const BoolKey security_keys[] = {
    BOOL_KEY(js_forms_enabled, "javascript_form_abilitato"),
    BOOL_KEY(link_allow_internal, "link_salti_interni"),
    BOOL_KEY(link_allow_remote_goto, "link_altro_documento"),
    BOOL_KEY(link_allow_launch, "link_apri_file"),
    BOOL_KEY(link_allow_system_handler, "link_gestore_di_sistema"),
    BOOL_KEY(link_allow_new_window, "link_finestra_separata"),
    BOOL_KEY(link_allow_uri, "link_indirizzi_web"),
    BOOL_KEY(link_confirm_always, "link_chiedi_conferma"),
  };
  for (const BoolKey &k : security_keys)
    settings_read_bool(kf, "Security", k.key, "Sicurezza", k.legacy_key, bool_field(s, &k),
                       &migrated);
  static const BoolKey general_keys[] = {
    BOOL_KEY(safe_rewrite_on_save_failure, "riscrittura_sicura_su_salvataggio_fallito"),
    BOOL_KEY(low_memory_mode, "risparmia_memoria_documenti_lunghi"),
  };
  for (const BoolKey &k : general_keys)
    settings_read_bool(kf, "General", k.key, "Generale", k.legacy_key, bool_field(s, &k),
                       &migrated);

  // Choice keys have no legacy names and never set migrated.
  read_choice(kf, "Personalization", "theme", theme_names, &s->theme);
  read_choice(kf, "Personalization", "canvas_bg", canvas_bg_names, &s->canvas_bg);
  read_choice(kf, "Personalization", "canvas_bg_fit", canvas_fit_names, &s->canvas_bg_fit);

  // A missing or non-numeric component keeps its current value; others are clamped, e.g. 1.7
  // becomes 1.0 and -0.2 becomes 0.0.
  for (int i = 0; i < 3; i++) {
    GError *error = NULL;
    double v = g_key_file_get_double(kf, "Personalization", canvas_color_keys[i], &error);
    if (error)
      g_error_free(error);
    else if (isfinite(v))   // "nan" parses, but has no place in [0, 1]
      s->canvas_bg_color[i] = (float)CLAMP(v, 0.0, 1.0);
  }

  settings_read_bool(kf, "Personalization", "canvas_bg_parallax", NULL, NULL,
                     &s->canvas_bg_parallax, NULL);
  // An empty string counts as absent; a non-empty one is handed to s, which owns it from then on.
  char *image = g_key_file_get_string(kf, "Personalization", "canvas_bg_image", NULL);
  if (image && *image) {
    g_free(s->canvas_bg_image);
    s->canvas_bg_image = image;
  } else {
    g_free(image);
  }

  read_choice(kf, "General", "open_zoom", open_zoom_names, &s->open_zoom);
  char *language = g_key_file_get_string(kf, "General", "language", NULL);
  // The buffer holds seven characters and the NUL, enough for either accepted code.
  if (language_valid(language))
    g_strlcpy(s->language, language, sizeof s->language);
  g_free(language);
  settings_read_bool(kf, "General", "open_continuous", NULL, NULL, &s->open_continuous, NULL);
  // Read from Security, where settings_save also writes it, though the General keys surround it.
  settings_read_bool(kf, "Security", "remember_documents", NULL, NULL, &s->remember_documents,
                     NULL);
  g_key_file_free(kf);

  // The rewrite writes every field, so keys missing from the file appear with the values s now
  // holds, and the legacy names are gone.
  if (migrated) {
    g_message("settings: migrazione dei nomi di chiave italiani al formato inglese");
    settings_save(s);
  }
}

static const char *choice_name(const char *const *names, int count, int32_t value)
{
  // An out-of-range value saves as the first name, e.g. a theme of 7 is written as "system"; each
  // call passes the table's count of 3.
  return names[value >= 0 && value < count ? value : 0];
}

gboolean settings_save(const Settings *s)
{
  // A fresh key file, not the loaded one: any key not set below, legacy names included, is dropped
  // from the saved file.
  GKeyFile *kf = g_key_file_new();
  const char *p = "Personalization";
  for (int i = 0; i < 4; i++)
    g_key_file_set_double(kf, p, sel_color_keys[i], s->sel_color[i]);
  g_key_file_set_double(kf, p, "sel_corner_radius", s->sel_corner_radius);
  g_key_file_set_string(kf, p, "theme", choice_name(theme_names, 3, s->theme));
  g_key_file_set_string(kf, p, "canvas_bg", choice_name(canvas_bg_names, 3, s->canvas_bg));
  for (int i = 0; i < 3; i++)
    g_key_file_set_double(kf, p, canvas_color_keys[i], s->canvas_bg_color[i]);
  // With no image no key is written, and a later load keeps whatever s held.
  if (s->canvas_bg_image)
    g_key_file_set_string(kf, p, "canvas_bg_image", s->canvas_bg_image);
  g_key_file_set_string(kf, p, "canvas_bg_fit", choice_name(canvas_fit_names, 3, s->canvas_bg_fit));
  g_key_file_set_boolean(kf, p, "canvas_bg_parallax", s->canvas_bg_parallax);

  const char *sec = "Security";
  g_key_file_set_boolean(kf, sec, "protected_mode_default", s->protected_mode_default);
  g_key_file_set_boolean(kf, sec, "js_forms_enabled", s->js_forms_enabled);
  g_key_file_set_boolean(kf, sec, "undercover_default", s->undercover_default);
  g_key_file_set_boolean(kf, sec, "verify_signatures_on_open", s->verify_signatures_on_open);
  g_key_file_set_boolean(kf, sec, "link_allow_internal", s->link_allow_internal);
  g_key_file_set_boolean(kf, sec, "link_allow_remote_goto", s->link_allow_remote_goto);
  g_key_file_set_boolean(kf, sec, "link_allow_launch", s->link_allow_launch);
  g_key_file_set_boolean(kf, sec, "link_allow_system_handler", s->link_allow_system_handler);
  g_key_file_set_boolean(kf, sec, "link_allow_new_window", s->link_allow_new_window);
  g_key_file_set_boolean(kf, sec, "link_allow_uri", s->link_allow_uri);
  g_key_file_set_boolean(kf, sec, "link_confirm_always", s->link_confirm_always);

  const char *gen = "General";
  g_key_file_set_boolean(kf, gen, "safe_rewrite_on_save_failure", s->safe_rewrite_on_save_failure);
  g_key_file_set_boolean(kf, gen, "low_memory_mode", s->low_memory_mode);
  g_key_file_set_string(kf, gen, "language", s->language);
  g_key_file_set_string(kf, gen, "open_zoom", choice_name(open_zoom_names, 3, s->open_zoom));
  g_key_file_set_boolean(kf, gen, "open_continuous", s->open_continuous);
  g_key_file_set_boolean(kf, sec, "remember_documents", s->remember_documents);

  char *path = settings_path();
  GError *error = NULL;
  gboolean ok = config_key_file_save(kf, path, &error);
  // The failure is logged and FALSE returned; nothing here retries.
  if (!ok) {
    g_message("settings: failed to save %s: %s", path, error->message);
    g_error_free(error);
  }
  g_free(path);
  g_key_file_free(kf);
  return ok;
}

void read_language_setting(char *out, size_t size)
{
  // Emptied first, so callers see "" when the file is missing or the language invalid; a size of 0
  // writes nothing.
  if (size > 0)
    out[0] = '\0';
  GKeyFile *kf = settings_file_load();
  if (!kf)
    return;
  char *language = g_key_file_get_string(kf, "General", "language", NULL);
  if (language_valid(language))
    g_strlcpy(out, language, size);
  g_free(language);
  g_key_file_free(kf);
}
