// A PDF with one page that carries a very large number of annotations, as a
// drawing or review program writes them: ink strokes and squares, each with
// its own appearance stream, many half transparent, overlapping over text.
#pragma once

#include <string>

// Writes `path`: `pages` pages of text, page `heavy_page` (0-based) with
// `annots` annotations. False when the file cannot be written.
bool fixture_write_heavy_page(const std::string &path, int pages, int heavy_page, int annots);
