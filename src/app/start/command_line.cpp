/*
 * Scans the arguments for --new-instance, --detached-tab and --goto-dest= before anything else,
 * leaving every other argument alone. A repeated --goto-dest keeps its last value.
 */
#include <string.h>

#include "app/app.h"

void command_line_prescan(int argc, char **argv, CommandLineScan *scan)
{
  static const char goto_prefix[] = "--goto-dest=";
  const size_t prefix_len = sizeof goto_prefix - 1;
  char *candidate = NULL;

  memset(scan, 0, sizeof *scan);
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (strcmp(arg, "--new-instance") == 0) {
      scan->new_instance = TRUE;
    } else if (strlen(arg) >= prefix_len && strncmp(arg, goto_prefix, prefix_len) == 0) {
      g_free(candidate);
      candidate = g_strdup(arg + prefix_len);
    } else if (strcmp(arg, "--detached-tab") == 0) {
      scan->detached_tab = TRUE;
    }
  }
  // An empty destination leaves goto_dest NULL; otherwise scan owns the string.
  if (candidate && *candidate)
    scan->goto_dest = candidate;
  else
    g_free(candidate);
}
