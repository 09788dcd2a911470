// The small layer between the shell and the operating system: paths of the
// executable and of the configuration folder, canonical file names, the
// environment, and the translation set-up.
#pragma once

#include <glib.h>

// Free the results with g_free().
char *executable_path(void);
char *executable_dir(void);
// Without overwrite an existing variable is left alone (and that counts as
// success). NULL arguments fail.
gboolean env_set(const char *name, const char *value, gboolean overwrite);
// The file's canonical path (links resolved); NULL when it cannot be reached.
char *final_path_name(const char *path);

// Allocated with g_malloc.
char *config_dir(void);
char *trusted_roots_dir(void);
// Writes a configuration file owner-only, replacing the old one atomically.
gboolean config_key_file_save(GKeyFile *kf, const char *path, GError **error);

void locale_setup(const char *language);

// Client-side decorations only when TESSALOOM_CSD is "1".
gboolean csd_disabled(void);
// Before GTK starts: tells GTK whether to draw its own decorations.
void platform_early_setup(void);
