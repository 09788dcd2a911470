// The lines the signatures panel shows for a report, as plain strings.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "protect/signature_texts.h"

inline std::vector<std::string> panel_lines(const SignatureReport &r)
{
  GArray *lines = signature_entry_lines(&r);
  std::vector<std::string> texts;
  for (guint i = 0; i < lines->len; i++)
    texts.push_back(g_array_index(lines, SignatureLine, i).text);
  signature_lines_free(lines);
  return texts;
}

inline bool has_line(const std::vector<std::string> &lines, const std::string &text)
{
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}
