// Real files other programs wrote, each showing a fault, kept in a folder
// beside the repository rather than in it.
#pragma once

#include <glib.h>

#include <string>

#include "fixtures.h"

// The file "<name>.pdf" copied into `dir`; "" when the folder is absent.
inline std::string problem_file(const std::string &dir, const std::string &name)
{
  g_autofree char *tests = g_path_get_dirname(__FILE__);
  g_autofree char *from = g_build_filename(tests, "..", "..", "shared", "files", (name + ".pdf").c_str(), NULL);
  if (!g_file_test(from, G_FILE_TEST_IS_REGULAR))
    return "";
  return fixture_write_bytes(dir, name + ".pdf", fixture_read_file(from));
}
