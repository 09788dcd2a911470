/*
 * Builds a PDF of plain text pages, one of which carries many pseudo-random review annotations,
 * entirely in memory before writing it to `path`. Writer hands out object numbers through reserve
 * before their bodies exist, so objects can refer forward to each other. object then records each
 * body's byte offset, and the cross-reference table is built from those offsets. Annotations
 * alternate between ink strokes and filled squares, each with its own appearance stream and
 * transparency state.
 */
#include "heavy_page_fixture.h"

#include <stdio.h>

#include <algorithm>

#include <vector>

namespace {

struct Writer {
  std::string out;
  std::vector<size_t> offsets{ 0 };   // object 0 is the free list's head

  // Adds a placeholder offset and returns the new object number; every reserved number needs a
  // later object call, or its xref entry points at byte 0.
  int reserve()
  {
    offsets.push_back(0);
    return (int)offsets.size() - 1;
  }
  void object(int num, const std::string &body)
  {
    // The offset is taken before appending, so it marks where "num 0 obj" begins.
    offsets[num] = out.size();
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  void stream(int num, const std::string &dict, const std::string &data)
  {
    // /Length counts only the data; the newline before endstream is not part of it.
    object(num, "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                    "\nendstream");
  }
};

std::string num(double v)
{
  char buf[32];
  snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string rect(double x0, double y0, double x1, double y1)
{
  return "[" + num(x0) + " " + num(y0) + " " + num(x1) + " " + num(y1) + "]";
}

// A linear congruential step; the shift and mask keep 24 bits, giving 0 to 16777215.
unsigned next_random(unsigned *state)
{
  *state = *state * 1103515245u + 12345u;
  return (*state >> 8) & 0xffffff;
}

double uniform(unsigned *state, double lo, double hi)
{
  // Dividing by 2^24 keeps the result in [lo, hi), never reaching hi.
  return lo + (hi - lo) * (next_random(state) / 16777216.0);
}

std::string text_page(int index)
{
  // Lines start at y 740 with 14 units of leading, and each ' moves down before showing, so the
  // 45th line sits at 740 - 44 * 14 = 124.
  std::string s = "BT /F1 11 Tf 14 TL 56 740 Td\n";
  for (int line = 0; line < 45; line++)
    s += "(Line " + std::to_string(line + 1) + " of page " + std::to_string(index + 1) +
         ": the quick brown fox jumps over the lazy dog) '\n";
  return s + "ET\n";
}

// An annotation and its appearance, as a review program writes them.
void add_annot(Writer &w, int annot, int appearance, int page_obj, int index, unsigned *rng)
{
  static const double colors[][3] = { { 0.85, 0.1, 0.1 }, { 0.1, 0.45, 0.85 }, { 0.1, 0.6, 0.2 },
                                      { 0.95, 0.75, 0.0 }, { 0.5, 0.2, 0.7 } };
  const double *c = colors[index % 5];
  std::string color = num(c[0]) + " " + num(c[1]) + " " + num(c[2]);
  double x = uniform(rng, 30, 540), y = uniform(rng, 30, 720);
  double wdt = uniform(rng, 8, 40), hgt = uniform(rng, 8, 40);
  // Every third annotation (index 0, 3, 6, …) is half transparent, and its opacity goes into both
  // /CA and the appearance's ExtGState.
  double opacity = index % 3 == 0 ? 0.5 : 1.0;
  std::string common = " /F 4 /P " + std::to_string(page_obj) + " 0 R /C [" + color + "] /CA " + num(opacity) +
                       " /NM (annot-" + std::to_string(index) + ") /T (Reviewer) /M (D:20240315101500Z)" +
                       " /AP << /N " + std::to_string(appearance) + " 0 R >>";
  std::string resources = " /Resources << /ExtGState << /G0 << /CA " + num(opacity) + " /ca " + num(opacity) +
                          " >> >> >>";
  // Even indices become ink strokes and odd ones squares, so index 0 is a half-transparent ink
  // stroke in the first color.
  if (index % 2 == 0) {
    // A stroke of a pen: a few points with round ends.
    std::string points, path;
    // The bounding box starts at the first point and grows with each of the six points.
    double px = x, py = y, x0 = x, y0 = y, x1 = x, y1 = y;
    for (int i = 0; i < 6; i++) {
      if (i > 0) {
        px += uniform(rng, -wdt / 3, wdt / 3);
        py += uniform(rng, -hgt / 3, hgt / 3);
      }
      points += num(px) + " " + num(py) + " ";
      path += num(px) + " " + num(py) + (i == 0 ? " m\n" : " l\n");
      x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
    }
    // The box is padded by 2 units so the round-capped, 2-wide stroke stays inside the rectangle
    // and BBox.
    std::string r = rect(x0 - 2, y0 - 2, x1 + 2, y1 + 2);
    w.object(annot, "<< /Type /Annot /Subtype /Ink /Rect " + r + " /InkList [[" + points +
                        "]] /BS << /W 2 /S /S >>" + common + " >>");
    w.stream(appearance, "/Type /XObject /Subtype /Form /BBox " + r + resources,
             "/G0 gs " + color + " RG 2 w 1 J 1 j\n" + path + "S\n");
  } else {
    std::string r = rect(x, y, x + wdt, y + hgt);
    w.object(annot, "<< /Type /Annot /Subtype /Square /Rect " + r + " /IC [1 1 0.8] /BS << /W 1 >>" + common +
                        " >>");
    w.stream(appearance, "/Type /XObject /Subtype /Form /BBox " + r + resources,
             "/G0 gs " + color + " RG 1 1 0.8 rg 1 w\n" + num(x + 0.5) + " " + num(y + 0.5) + " " +
                 num(wdt - 1) + " " + num(hgt - 1) + " re B\n");
  }
}

}  // namespace

// The fixed seed makes the output identical on every run; if heavy_page is out of range, no page
// gets annotations.
bool fixture_write_heavy_page(const std::string &path, int pages, int heavy_page, int annots)
{
  Writer w;
  w.out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  // Page objects are reserved before any content or annotation, so every annotation's /P can name
  // its page.
  int catalog = w.reserve(), tree = w.reserve(), font = w.reserve();
  std::vector<int> page_objs;
  for (int i = 0; i < pages; i++)
    page_objs.push_back(w.reserve());
  w.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  std::string kids;
  for (int obj : page_objs)
    kids += std::to_string(obj) + " 0 R ";
  w.object(tree, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  w.object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  unsigned rng = 20240315;
  for (int i = 0; i < pages; i++) {
    int contents = w.reserve();
    w.stream(contents, "", text_page(i));
    std::string annot_refs;
    if (i == heavy_page) {
      std::string refs;
      for (int a = 0; a < annots; a++) {
        // Each annotation and its appearance get consecutive object numbers.
        int annot = w.reserve(), appearance = w.reserve();
        add_annot(w, annot, appearance, page_objs[i], a, &rng);
        refs += std::to_string(annot) + " 0 R\n";
      }
      annot_refs = " /Annots [" + refs + "]";
    }
    w.object(page_objs[i], "<< /Type /Page /Parent " + std::to_string(tree) +
                               " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + std::to_string(font) +
                               " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R" + annot_refs + " >>");
  }
  size_t xref = w.out.size();
  w.out += "xref\n0 " + std::to_string(w.offsets.size()) + "\n0000000000 65535 f \n";
  char line[24];
  for (size_t i = 1; i < w.offsets.size(); i++) {
    // Each entry is exactly 20 bytes, which the xref format requires.
    snprintf(line, sizeof line, "%010zu 00000 n \n", w.offsets[i]);
    w.out += line;
  }
  w.out += "trailer\n<< /Size " + std::to_string(w.offsets.size()) + " /Root " + std::to_string(catalog) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = fwrite(w.out.data(), 1, w.out.size(), f) == w.out.size();
  // Returns true only when every byte was written and the file closed without error.
  return fclose(f) == 0 && ok;
}
