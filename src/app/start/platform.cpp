#include "app/start/platform.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libintl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define TEXT_DOMAIN "tessaloom"

char *executable_path(void)
{
  return g_file_read_link("/proc/self/exe", NULL);
}

char *executable_dir(void)
{
  g_autofree char *path = executable_path();
  return path ? g_path_get_dirname(path) : NULL;
}

gboolean env_set(const char *name, const char *value, gboolean overwrite)
{
  if (!name || !value)
    return FALSE;
  return setenv(name, value, overwrite ? 1 : 0) == 0;
}

char *final_path_name(const char *path)
{
  if (!path)
    return NULL;
  return realpath(path, NULL);
}

char *config_dir(void)
{
  char *dir = g_build_filename(g_get_user_config_dir(), "larkspindle-velmira", NULL);
  g_mkdir_with_parents(dir, 0700);
  return dir;
}

char *trusted_roots_dir(void)
{
  char *dir = config_dir();
  char *roots = g_build_filename(dir, "trusted-roots", NULL);
  g_free(dir);
  return roots;
}

gboolean config_key_file_save(GKeyFile *kf, const char *path, GError **error)
{
  char *dir = g_path_get_dirname(path);
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  gsize length = 0;
  char *data = g_key_file_to_data(kf, &length, NULL);
  gboolean ok = g_file_set_contents_full(path, data, (gssize)length,
                                         G_FILE_SET_CONTENTS_CONSISTENT, 0600, error);
  g_free(data);
  return ok;
}

// The C library ignores LANGUAGE while the messages locale is C (C.UTF-8
// too). A chosen language then needs a real locale for the messages: the
// language's own when installed, else any that is, as LANGUAGE picks the
// catalogue.
static void messages_locale_for(const char *language)
{
  const char *current = setlocale(LC_MESSAGES, NULL);
  if (!current || !(strcmp(current, "C") == 0 || strcmp(current, "POSIX") == 0 ||
                    strncmp(current, "C.", 2) == 0))
    return;
  char own[32];
  g_snprintf(own, sizeof own, "%s_%s.UTF-8", language, language);
  for (char *c = own + strlen(language) + 1; *c && *c != '.'; c++)
    *c = g_ascii_toupper(*c);
  const char *candidates[] = { own, "en_US.UTF-8", "en_GB.UTF-8" };
  for (const char *name : candidates)
    if (setlocale(LC_MESSAGES, name))
      return;
}

void locale_setup(const char *language)
{
  if (language && *language)
    env_set("LANGUAGE", language, TRUE);
  setlocale(LC_ALL, "");
  if (language && *language)
    messages_locale_for(language);
  // GTK would set the locale from the environment again, undoing the above.
  gtk_disable_setlocale();
  // Run from the build tree, the catalogues are in "locale" beside the
  // program; installed, where the installation put them relative to it.
  char *dir = executable_dir();
  if (dir) {
    const char *const places[] = { "locale", INSTALLED_LOCALE_DIR };
    for (const char *place : places) {
      g_autofree char *locale_dir = g_build_filename(dir, place, NULL);
      if (g_file_test(locale_dir, G_FILE_TEST_IS_DIR)) {
        bindtextdomain(TEXT_DOMAIN, locale_dir);
        break;
      }
    }
    g_free(dir);
  }
  bind_textdomain_codeset(TEXT_DOMAIN, "UTF-8");
  textdomain(TEXT_DOMAIN);
}

gboolean csd_disabled(void)
{
  return g_strcmp0(g_getenv("TESSALOOM_CSD"), "1") != 0;
}

void platform_early_setup(void)
{
  if (csd_disabled())
    env_set("GTK_CSD", "0", TRUE);
}
