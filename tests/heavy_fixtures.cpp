/*
 * Writes synthetic PDF files for heavy tests: long page trees, a page crowded with annotations,
 * one page object counted thousands of times, many strokes, large forms, and books full of named
 * destinations and outlines. Each writer fills an `Objects` list in which a number is first
 * reserved and its text set later, so objects can point at each other before they are written.
 * Each writer reserves the catalog first, so it is object 1. It then hands the list to
 * heavy_write_objects, which writes the file with a classic cross-reference table, except
 * heavy_write_shared_pages, which writes its own file with a cross-reference stream. Writers that
 * take a counts struct reset it, then add to it as they emit each item.
 */
#include "heavy_fixtures.h"

#include <glib.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <unordered_map>

namespace {

// Kids per node in page_tree; 25 pages give nodes of 10, 10 and 5 under one root.
enum { TREE_FANOUT = 10 };
// Letter size in points, the same as the /MediaBox every page gets; PAGE_H turns the form's
// top-down rows into PDF's bottom-up coordinates.
const double PAGE_W = 612, PAGE_H = 792;

// Objects numbered in the order they are reserved; the catalog is object 1.
struct Objects {
  // Object n's text is at index n - 1, since PDF numbers objects from 1.
  std::vector<std::string> text;
  // Holds a number with empty text, to be filled by set once the objects it refers to exist;
  // returns the new 1-based number.
  int reserve()
  {
    text.emplace_back();
    return (int)text.size();
  }
  int add(std::string object)
  {
    text.push_back(std::move(object));
    return (int)text.size();
  }
  // Replaces the text of an object reserved earlier; `num` must be between 1 and the count so far.
  void set(int num, std::string object) { text[num - 1] = std::move(object); }
};

// An indirect reference to object `num`, generation 0, the only generation these files use.
std::string ref(int num)
{
  return std::to_string(num) + " 0 R";
}

// G_GNUC_PRINTF lets the compiler check the arguments against `fmt`.
std::string format(const char *fmt, ...) G_GNUC_PRINTF(1, 2);
std::string format(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  char *text = g_strdup_vprintf(fmt, args);
  va_end(args);
  std::string s(text);
  g_free(text);
  return s;
}

// /Length counts only `contents`, not the newline written before endstream.
std::string stream(const std::string &entries, const std::string &contents)
{
  return "<< " + entries + " /Length " + std::to_string(contents.size()) + " >>\nstream\n" + contents +
         "\nendstream";
}

// Its bounding box runs from the origin to (w, h); `resources`, when not empty, must start with a
// space.
std::string form_xobject(double w, double h, const std::string &resources, const std::string &contents)
{
  return stream(format("/Type /XObject /Subtype /Form /BBox [0 0 %g %g]", w, h) + resources, contents);
}

// A balanced page tree over `pages`, TREE_FANOUT kids to a node, as
// producers of long documents write it; returns the root. `parent_of`
// gets each page's node.
int page_tree(Objects &o, const std::vector<int> &pages, std::unordered_map<int, int> &parent_of)
{
  // Only the interior nodes are kept here; the pages' own text is set by the caller.
  struct Node {
    int num, count;
    std::vector<int> kids;
  };
  std::vector<Node> nodes;
  // Each level is built from the one below it; the first holds the pages, each counting as one.
  std::vector<std::pair<int, int>> level;   // (object, pages below)
  for (int p : pages)
    level.push_back({ p, 1 });
  // A do-while, so that even one page gets a /Pages node above it and the root is never a page.
  do {
    std::vector<std::pair<int, int>> up;
    // Every run of up to TREE_FANOUT entries gets one new node, reserved now so its kids can name
    // it as /Parent.
    for (size_t i = 0; i < level.size(); i += TREE_FANOUT) {
      Node n = { o.reserve(), 0, {} };
      for (size_t j = i; j < level.size() && j < i + TREE_FANOUT; j++) {
        n.kids.push_back(level[j].first);
        n.count += level[j].second;
        // Records the parent of pages and of inner nodes alike, so the second pass can find each
        // node's /Parent.
        parent_of[level[j].first] = n.num;
      }
      up.push_back({ n.num, n.count });
      nodes.push_back(std::move(n));
    }
    // Goes up one level; the loop ends when one node, the root, is left.
    level = std::move(up);
  } while (level.size() > 1);
  for (const Node &n : nodes) {
    std::string kids;
    for (int k : n.kids)
      kids += ref(k) + " ";
    // The root has no entry in `parent_of`, so it alone is written without /Parent.
    auto parent = parent_of.find(n.num);
    o.set(n.num, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n.count) +
                     (parent != parent_of.end() ? " /Parent " + ref(parent->second) : "") + " >>");
  }
  // The last level built holds just the root.
  return level[0].first;
}

// Page objects with a line of text each; `annots` gives a page's /Annots
// entry ("" none). Returns the page tree's root.
int write_pages(Objects &o, const std::vector<int> &pages, int font,
                const std::function<std::string(int)> &annots)
{
  // Pages look up their /Parent here; page_tree fills it for every page number in `pages`.
  std::unordered_map<int, int> parent_of;
  int root = page_tree(o, pages, parent_of);
  // Each page gets its own content stream added after the tree nodes, so page i's stream comes
  // after every node in object order.
  for (size_t i = 0; i < pages.size(); i++) {
    // Page numbers in the text are 1-based, so page index 0 shows "Page 1".
    int contents = o.add(stream("", format("BT /F1 12 Tf 72 740 Td (Page %zu) Tj ET", i + 1)));
    // The dictionary is left open so that `annots(i)`, a string with a leading space or empty, can
    // be put in before it is closed.
    o.set(pages[i], format("<< /Type /Page /Parent %s /MediaBox [0 0 612 792] /Resources << /Font << /F1 %s >> "
                           ">> /Contents %s",
                           ref(parent_of[pages[i]]).c_str(), ref(font).c_str(), ref(contents).c_str()) +
                        annots((int)i) + " >>");
  }
  return root;
}

const char *const MARKUP_ENTRIES = "/F 4 /T (Reviewer) /M (D:20240501120000Z) /CreationDate (D:20240501120000Z)";

// Annotation k of the crowded page, in turns of ten: three ink strokes, three
// highlights, a note and its popup, two links.
int add_annotation(Objects &o, int k, int annots, int page, const std::vector<int> &pages, HeavyAnnots *counts)
{
  // Lays the annotations on a grid of 120 columns, 4.75 points apart, and 150 rows, 5 points
  // apart, before it repeats; for k = 250 that is x = 67.5, y = 30.
  double x = 20 + (k % 120) * 4.75, y = 20 + (k / 120 % 150) * 5;
  std::string common = format("/Type /Annot /P %s /NM (annot-%d)", ref(page).c_str(), k);
  // The last digit of k picks the kind, so every ten annotations give 3 ink, 3 highlights, 1 note,
  // 1 popup and 2 links.
  switch (k % 10) {
  case 0:
  case 1:
  case 2: {
    counts->ink++;
    // The appearance stream is added before the annotation, so each annotation's number is one
    // above its /AP object.
    int ap = o.add(form_xobject(4, 4, "", "0 0 1 RG 0.5 w 0 0 m 1 3 l 2 1 l 3 4 l 4 2 l S"));
    return o.add(format("<< %s /Subtype /Ink %s /Rect [%g %g %g %g] /C [0 0 1] /BS << /W 0.5 >> "
                        "/InkList [[%g %g %g %g %g %g %g %g %g %g]] /AP << /N %s >> >>",
                        common.c_str(), MARKUP_ENTRIES, x, y, x + 4, y + 4, x, y, x + 1, y + 3, x + 2, y + 1,
                        x + 3, y + 4, x + 4, y + 2, ref(ap).c_str()));
  }
  case 3:
  case 4:
  case 5: {
    counts->highlights++;
    int ap = o.add(form_xobject(4, 3, " /Resources << /ExtGState << /G0 << /BM /Multiply >> >> >>",
                                "/G0 gs 1 1 0 rg 0 0 4 3 re f"));
    return o.add(format("<< %s /Subtype /Highlight %s /Rect [%g %g %g %g] /C [1 1 0] "
                        "/QuadPoints [%g %g %g %g %g %g %g %g] /AP << /N %s >> >>",
                        common.c_str(), MARKUP_ENTRIES, x, y, x + 4, y + 3, x, y + 3, x + 4, y + 3, x, y, x + 4,
                        y, ref(ap).c_str()));
  }
  case 6: {
    counts->notes++;
    int ap = o.add(form_xobject(4, 4, "", "1 1 0 rg 0 g 0 0 4 4 re b"));
    // Its popup comes right after it, when the page has room for one more.
    std::string popup = k + 1 < annots ? " /Popup " + ref((int)o.text.size() + 2) : "";
    // The note is added here, so its number is the current count plus one, and the popup added
    // next in the loop gets the count plus two.
    return o.add(format("<< %s /Subtype /Text %s /Rect [%g %g %g %g] /C [1 1 0] /Name /Comment "
                        "/Contents (Note %d) /AP << /N %s >>%s >>",
                        common.c_str(), MARKUP_ENTRIES, x, y, x + 4, y + 4, k, ref(ap).c_str(), popup.c_str()));
  }
  case 7:
    counts->popups++;
    // The note added just before is the last object, so the current count is its number; case 7
    // always directly follows case 6 in the caller's loop.
    return o.add(format("<< %s /Subtype /Popup /F 28 /Rect [%g %g %g %g] /Parent %s /Open false >>",
                        common.c_str(), x, y, x + 120, y + 60, ref((int)o.text.size()).c_str()));
  // Covers k % 10 of 8 and 9, both counted as links.
  default: {
    counts->links++;
    // Odd k (9) gets a URI action and even k (8) a /Dest to a page picked by k modulo the page
    // count, so links spread over all pages.
    std::string action = k % 2 ? format("/A << /S /URI /URI (https://example.org/note/%d) >>", k)
                               : format("/Dest [%s /XYZ 72 720 null]", ref(pages[k % pages.size()]).c_str());
    return o.add(format("<< %s /Subtype /Link /Rect [%g %g %g %g] /Border [0 0 0] /H /I %s >>", common.c_str(),
                        x, y, x + 4, y + 4, action.c_str()));
  }
  }
}

// A PDF array of references; nothing in it also gives "[]".
std::string refs(const std::vector<int> &nums)
{
  std::string out;
  out.reserve(nums.size() * 10);
  for (int n : nums)
    out += ref(n) + " ";
  return "[" + out + "]";
}

} // namespace

// The header, objects 1 to N in order, then an xref table and a trailer whose /Root is always
// object 1, the catalog each writer reserves first.
std::string heavy_write_objects(const std::string &path, const std::vector<std::string> &objects)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    throw std::runtime_error("cannot write " + path);
  std::vector<long> offsets;
  fputs("%PDF-1.7\n", f);
  for (size_t i = 0; i < objects.size(); i++) {
    // Each object's byte offset is taken before its header, as the xref table requires.
    offsets.push_back(ftell(f));
    fprintf(f, "%zu 0 obj\n", i + 1);
    fwrite(objects[i].data(), 1, objects[i].size(), f);
    fputs("\nendobj\n", f);
  }
  long xref = ftell(f);
  // Entry 0 is the head of the free list. The count is N + 1 to include it, and each entry's
  // format makes it exactly 20 bytes.
  fprintf(f, "xref\n0 %zu\n0000000000 65535 f \n", objects.size() + 1);
  for (long offset : offsets)
    fprintf(f, "%010ld 00000 n \n", offset);
  // "%%%%" gives "%%" in the format, which fprintf prints as a single "%", so the file ends with
  // the usual end-of-file marker.
  fprintf(f, "trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n", objects.size() + 1, xref);
  if (fclose(f) != 0)
    throw std::runtime_error("cannot write " + path);
  return path;
}

// Puts `annots` annotations on page index `heavy`, with every page also getting its text line.
// `counts` ends up with how many of each kind were made. `heavy` must be a valid page index.
std::string heavy_write_annotated(const std::string &path, int page_count, int heavy, int annots,
                                  HeavyAnnots *counts)
{
  Objects o;
  // Pages are reserved before the annotations so that /P and link destinations can name them. The
  // tree nodes come after, from write_pages.
  int catalog = o.reserve();
  int font = o.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::vector<int> pages;
  for (int i = 0; i < page_count; i++)
    pages.push_back(o.reserve());
  *counts = HeavyAnnots();
  std::vector<int> list;
  list.reserve(annots);
  // Every annotation points at the heavy page through /P, and links with /Dest use `pages` to
  // choose their target.
  for (int k = 0; k < annots; k++)
    list.push_back(add_annotation(o, k, annots, pages[heavy], pages, counts));
  std::string heavy_annots = " /Annots " + refs(list);
  // Only the heavy page gets the /Annots array; the others get no entry.
  int root = write_pages(o, pages, font, [&](int i) { return i == heavy ? heavy_annots : std::string(); });
  o.set(catalog, "<< /Type /Catalog /Pages " + ref(root) + " >>");
  return heavy_write_objects(path, o.text);
}

// Writes a document that claims `page_count` pages while holding one page object. Intermediate
// nodes, each listing that page up to PER_NODE times, sit under one root.
std::string heavy_write_shared_pages(const std::string &path, int page_count)
{
  enum { PER_NODE = 1000 };
  Objects o;
  int catalog = o.reserve();
  int root = o.reserve();
  int font = o.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  int contents = o.add(stream("", "BT /F1 12 Tf 72 740 Td (The same page) Tj ET 0 0 1 RG 72 700 m 540 700 l S"));
  int page = o.reserve();
  std::string nodes;
  int first_node = 0;
  // 2500 pages give three nodes listing the page 1000, 1000 and 500 times, each with its own
  // /Count.
  for (int lo = 0; lo < page_count; lo += PER_NODE) {
    int n = std::min((int)PER_NODE, page_count - lo);
    std::string kids;
    // Every kid is the same reference plus a space, so the string's size is known in advance.
    kids.reserve((size_t)n * (ref(page).size() + 1));
    for (int i = 0; i < n; i++)
      kids += ref(page) + " ";
    // Each node's number is added to the list, so the nodes are numbered after the page they list.
    int node = o.add("<< /Type /Pages /Parent " + ref(root) + " /Count " + std::to_string(n) + " /Kids [" + kids + "] >>");
    if (!first_node)
      first_node = node;
    nodes += ref(node) + " ";
  }
  // A page has a single /Parent, so it names only the first node, although every node lists it.
  o.set(page, format("<< /Type /Page /Parent %s /MediaBox [0 0 612 792] /Resources << /Font << /F1 %s >> >> "
                     "/Contents %s >>",
                     ref(first_node).c_str(), ref(font).c_str(), ref(contents).c_str()));
  // The root's /Count is the full claimed count, equal to the sum of its nodes' counts.
  o.set(root, "<< /Type /Pages /Count " + std::to_string(page_count) + " /Kids [" + nodes + "] >>");
  o.set(catalog, "<< /Type /Catalog /Pages " + ref(root) + " >>");

  // Readers take a page count above the number of objects for a lie: such
  // files carry that many entries in their cross-reference stream, the
  // unused ones free.
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    throw std::runtime_error("cannot write " + path);
  std::vector<long> offsets;
  fputs("%PDF-1.7\n", f);
  for (size_t i = 0; i < o.text.size(); i++) {
    offsets.push_back(ftell(f));
    fprintf(f, "%zu 0 obj\n", i + 1);
    fwrite(o.text[i].data(), 1, o.text[i].size(), f);
    fputs("\nendobj\n", f);
  }
  long xref = ftell(f);
  // The xref stream is itself an object, numbered just after the last regular one, and must have
  // an entry for itself.
  size_t xref_num = o.text.size() + 1;
  // In the 2500-page example the objects run to 8, so xref_num is 9. /Size becomes max(10, 2516),
  // so the table claims at least as many entries as pages.
  size_t size = std::max(xref_num + 1, (size_t)page_count + 16);
  // Seven bytes per entry, all zero at first; an all-zero entry reads as type 0, a free object, so
  // every slot not set below is free.
  std::string entries(size * 7, '\0');
  // Writes one entry to match /W [1 4 2]: one byte of type, a 4-byte offset with the high byte
  // first, and a 2-byte generation with the high byte first.
  auto put = [&entries](size_t num, int type, unsigned long offset, int gen) {
    unsigned char *e = (unsigned char *)&entries[num * 7];
    e[0] = (unsigned char)type;
    for (int k = 0; k < 4; k++)
      e[1 + k] = (unsigned char)(offset >> (8 * (3 - k)));
    e[5] = (unsigned char)(gen >> 8);
    e[6] = (unsigned char)gen;
  };
  // Object 0 heads the free list with generation 65535, as in a classic table.
  put(0, 0, 0, 65535);
  for (size_t i = 0; i < offsets.size(); i++)
    put(i + 1, 1, (unsigned long)offsets[i], 0);
  // The stream's own entry points at its own start, which is also where startxref points.
  put(xref_num, 1, (unsigned long)xref, 0);
  // /Length is the size of the raw entries; no filter is given, so the bytes are written as they
  // are.
  fprintf(f, "%zu 0 obj\n<< /Type /XRef /Size %zu /W [1 4 2] /Root %s /Length %zu >>\nstream\n", xref_num, size,
          ref(catalog).c_str(), entries.size());
  fwrite(entries.data(), 1, entries.size(), f);
  fprintf(f, "\nendstream\nendobj\nstartxref\n%ld\n%%%%EOF\n", xref);
  if (fclose(f) != 0)
    throw std::runtime_error("cannot write " + path);
  return path;
}

// Writes two pages: the first has one text line, the second has `strokes` separate line segments,
// each stroked on its own.
std::string heavy_write_strokes(const std::string &path, int strokes)
{
  std::string drawing = "1 J 1 j 0 0 0.6 RG 1.5 w\n";
  drawing.reserve((size_t)strokes * 40);
  // A linear congruential generator with a fixed seed, so every run writes the same drawing.
  guint32 seed = 1;
  // Takes bits from above the lowest eight of the state and reduces them to 0 to range - 1.
  auto next = [&seed](int range) {
    seed = seed * 1664525u + 1013904223u;
    return (int)((seed >> 8) % (guint32)range);
  };
  char line[64];
  for (int i = 0; i < strokes; i++) {
    // Starts stay within 20 to 591 and 20 to 771 points. The ends lie up to 20 points away on each
    // axis, so a segment can cross the page edge by a little.
    int x = 20 + next(572), y = 20 + next(752);
    g_snprintf(line, sizeof line, "%d %d m %d %d l S\n", x, y, x + next(41) - 20, y + next(41) - 20);
    drawing += line;
  }
  Objects o;
  int catalog = o.reserve();
  int font = o.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // Two pages give one /Pages node, which is the root.
  std::vector<int> pages = { o.reserve(), o.reserve() };
  std::unordered_map<int, int> parent_of;
  int root = page_tree(o, pages, parent_of);
  // Index 0 is the text page and index 1 the drawing; the loop below gives each page its own
  // stream, in that order.
  std::vector<std::string> contents = { "BT /F1 12 Tf 72 740 Td (Before the drawing) Tj ET", drawing };
  for (size_t i = 0; i < pages.size(); i++)
    o.set(pages[i], format("<< /Type /Page /Parent %s /MediaBox [0 0 612 792] /Resources << /Font << /F1 %s >> >> "
                           "/Contents %s >>",
                           ref(parent_of[pages[i]]).c_str(), ref(font).c_str(),
                           ref(o.add(stream("", contents[i]))).c_str()));
  o.set(catalog, "<< /Type /Catalog /Pages " + ref(root) + " >>");
  return heavy_write_objects(path, o.text);
}

// Writes `page_count` pages, each with the widgets that `per_page` asks for. Each page's fields
// hang under a parent field named "p" plus the page number. `whole` gets the totals for the
// document.
std::string heavy_write_form(const std::string &path, int page_count, const HeavyForm &per_page, HeavyForm *whole)
{
  Objects o;
  int catalog = o.reserve();
  int font = o.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // Both appearance streams are shared by every check box and radio button in the file.
  int check_on = o.add(form_xobject(14, 14, "", "0 0 1 RG 0.5 0.5 13 13 re S 0 g 3 3 8 8 re f"));
  int off = o.add(form_xobject(14, 14, "", "0 0 1 RG 0.5 0.5 13 13 re S"));
  std::vector<int> pages, parents;
  std::vector<std::vector<int>> widgets(page_count);
  for (int i = 0; i < page_count; i++)
    pages.push_back(o.reserve());
  *whole = HeavyForm();
  // Each page gets text fields, then check boxes, then radio groups, laid out in one run of slots.
  for (int i = 0; i < page_count; i++) {
    // Reserved before its kids so each kid can name it as /Parent.
    int parent = o.reserve();
    parents.push_back(parent);
    std::vector<int> kids;
    int slot = 0;
    // Four widgets to a row, 50 points apart, from the top of the page.
    auto rect = [&](double w, double h) {
      // Slot 5 has x = 176 and top = 90, so a 14-point box gets the rectangle [176 688 190 702].
      double x = 36 + (slot % 4) * 140, top = 40 + (slot / 4) * 50;
      slot++;
      return format("/Rect [%g %g %g %g]", x, PAGE_H - top - h, x + w, PAGE_H - top);
    };
    // Every widget shares these entries; /P ties it to its page.
    std::string widget = format("/Type /Annot /Subtype /Widget /F 4 /P %s", ref(pages[i]).c_str());
    for (int k = 0; k < per_page.text_fields; k++) {
      std::string value = format("Value %d.%d", i + 1, k + 1);
      int ap = o.add(form_xobject(120, 18, format(" /Resources << /Font << /Helv %s >> >>", ref(font).c_str()),
                                  "/Tx BMC q BT /Helv 10 Tf 0 g 2 5 Td (" + value + ") Tj ET Q EMC"));
      // The field's value and its appearance stream show the same text; page 2's third field reads
      // "Value 2.3".
      int w = o.add("<< " + widget + " " + rect(120, 18) + format(" /FT /Tx /Parent %s /T (t%d) /V (%s) ",
                                                                  ref(parent).c_str(), k, value.c_str()) +
                    "/DA (/Helv 10 Tf 0 g) /MK << /BC [0 0 1] /BG [1 1 0.8] >> /AP << /N " + ref(ap) + " >> >>");
      kids.push_back(w);
      widgets[i].push_back(w);
    }
    for (int k = 0; k < per_page.check_boxes; k++) {
      // Check boxes start off. Their appearance dictionary offers /Yes and /Off, both drawn by the
      // shared streams.
      int w = o.add("<< " + widget + " " + rect(14, 14) +
                    format(" /FT /Btn /Parent %s /T (c%d) /V /Off /AS /Off /MK << /CA (4) >> "
                           "/AP << /N << /Yes %s /Off %s >> >> >>",
                           ref(parent).c_str(), k, ref(check_on).c_str(), ref(off).c_str()));
      kids.push_back(w);
      widgets[i].push_back(w);
    }
    // Each group is a field with three widget kids, states a, b and c, so it adds 3 widgets but
    // only one field to the parent.
    for (int k = 0; k < per_page.radio_groups; k++) {
      int group = o.reserve();
      std::vector<int> buttons;
      for (const char *state : { "a", "b", "c" }) {
        int w = o.add("<< " + widget + " " + rect(14, 14) +
                      format(" /Parent %s /AS /Off /MK << /CA (l) >> /AP << /N << /%s %s /Off %s >> >> >>",
                             ref(group).c_str(), state, ref(check_on).c_str(), ref(off).c_str()));
        buttons.push_back(w);
        widgets[i].push_back(w);
      }
      // The group is set after its buttons, since /Kids needs their numbers. It holds the field
      // type, which the buttons, lacking /FT, do not state.
      o.set(group, format("<< /FT /Btn /Ff 49152 /Parent %s /T (r%d) /V /Off /Kids ", ref(parent).c_str(), k) +
                     refs(buttons) + " >>");
      kids.push_back(group);
    }
    // The parent's kids are the fields themselves: text fields, check boxes and radio groups, not
    // the radio buttons.
    o.set(parent, format("<< /T (p%d) /Kids ", i + 1) + refs(kids) + " >>");
    whole->text_fields += per_page.text_fields;
    whole->check_boxes += per_page.check_boxes;
    whole->radio_groups += per_page.radio_groups;
    // Widgets count text fields, check boxes and three per radio group; the group objects are not
    // widgets.
    whole->widgets += (int)widgets[i].size();
  }
  // /Annots holds every widget on the page, radio buttons included, but not the parent or the
  // group fields.
  int root = write_pages(o, pages, font, [&](int i) { return " /Annots " + refs(widgets[i]); });
  // /Fields lists only the per-page parents; the catalog's resources give /Helv to the widgets'
  // /DA strings.
  o.set(catalog, "<< /Type /Catalog /Pages " + ref(root) + " /AcroForm << /Fields " + refs(parents) +
                     format(" /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv %s >> >> >> >>", ref(font).c_str()));
  return heavy_write_objects(path, o.text);
}

namespace {

// Destination name `k` (1-based section) written the `way`-th of the three
// ways: /Dest with a name, a GoTo action with a string, /Dest with a string.
std::string named_dest_entry(int k, int way, bool strings_only)
{
  // Cycles on `way` modulo 3, so consecutive callers switch among the three forms.
  switch (way % 3) {
  case 0:
    // With `strings_only`, the first form also uses a string, so every entry is written as a
    // string.
    return format(strings_only ? "/Dest (section.%d)" : "/Dest /section.%d", k);
  case 1:
    return format("/A << /S /GoTo /D (section.%d) >>", k);
  default:
    return format("/Dest (section.%d)", k);
  }
}

} // namespace

// Writes a book: page 0 holds a table of contents, and each later page is a section with
// `cross_refs` links to other sections, all by name. An outline adds one item per section, and the
// names sit in a name tree or in the catalog's /Dests dictionary.
std::string heavy_write_tex_dests(const std::string &path, int page_count, int cross_refs, TexDests *counts,
                                  bool name_tree)
{
  enum { TOC_LINKS = 40 };
  Objects o;
  int catalog = o.reserve();
  int font = o.add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>");
  int bold = o.add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>");
  std::vector<int> pages;
  for (int i = 0; i < page_count; i++)
    pages.push_back(o.reserve());
  // Page index k is section k, so there is one section per page after the contents page.
  int sections = page_count - 1;
  *counts = TexDests();
  std::unordered_map<int, int> parent_of;
  int tree = page_tree(o, pages, parent_of);
  std::string resources =
      format("/Resources << /Font << /F1 %s /F2 %s >> /ProcSet [/PDF /Text] >>", ref(font).c_str(), ref(bold).c_str());

  // Each name gets its own destination array, an object pointing at the top of its section's page.
  std::vector<std::pair<std::string, int>> names;
  for (int k = 1; k <= sections; k++) {
    names.push_back({ format("section.%d", k), o.add(format("[%s /XYZ 72 720 null]", ref(pages[k]).c_str())) });
    counts->names++;
  }
  std::string dests;
  if (name_tree) {
    // A name tree's keys are in byte order.
    std::sort(names.begin(), names.end());
    for (const auto &n : names)
      dests += "(" + n.first + ") " + ref(n.second) + "\n";
    // The tree is a single node with a flat /Names array. In byte order "section.10" comes before
    // "section.2".
    dests = "/Names << /Dests " + ref(o.add("<< /Names [\n" + dests + "] >>")) + " >>";
  } else {
    // Without a tree, each name is written as a name key in one /Dests dictionary, in section
    // order.
    for (const auto &n : names)
      dests += "/" + n.first + " " + ref(n.second) + "\n";
    dests = "/Dests " + ref(o.add("<<\n" + dests + ">>"));
  }

  // Every link passes the running link count as `way`, so the three forms rotate over all links in
  // the order they are made, contents page first.
  auto link = [&](double x0, double y0, double x1, double y1, int k) {
    return o.add(format("<< /Type /Annot /Subtype /Link /Border [0 0 1] /H /I /C [1 0 0] /Rect [%g %g %g %g] ",
                        x0, y0, x1, y1) +
                 named_dest_entry(k, counts->links++, name_tree) + " >>");
  };
  // Page 0 lists up to TOC_LINKS sections, 15 points apart; every other page gets a heading, its
  // cross-references and a page number.
  for (int i = 0; i < page_count; i++) {
    std::string text;
    std::vector<int> annots;
    if (i == 0) {
      text = "BT /F2 17 Tf 72 720 Td (Contents) Tj ET\n";
      // With no sections (a single page) the contents page has no links and no /Annots.
      for (int k = 1; k <= sections && k <= TOC_LINKS; k++) {
        double y = 690 - 15 * k;
        text += format("BT /F1 10 Tf 72 %g Td (%d Section %d) Tj ET\n", y, k, k);
        annots.push_back(link(71, y - 2, 200, y + 9, k));
      }
    } else {
      text = format("BT /F2 14 Tf 72 720 Td (Section %d) Tj ET\n", i);
      // Skipped when there are fewer than two sections.
      for (int j = 0; j < cross_refs && sections > 1; j++) {
        // Spreads targets over the sections: with 19 sections, page 3's third link (j = 2) gives
        // (21 + 26) % 19 + 1 = 10.
        int k = (i * 7 + j * 13) % sections + 1;
        double y = 690 - 14 * j;
        text += format("BT /F1 10 Tf 72 %g Td (See Section %d for the details of page %d.) Tj ET\n", y, k, i + 1);
        annots.push_back(link(92, y - 2, 140, y + 9, k));
      }
      text += format("BT /F1 10 Tf 300 40 Td (%d) Tj ET", i + 1);
    }
    int contents = o.add(stream("", text));
    o.set(pages[i], format("<< /Type /Page /Parent %s /MediaBox [0 0 612 792] %s /Contents %s",
                           ref(parent_of[pages[i]]).c_str(), resources.c_str(), ref(contents).c_str()) +
                        (annots.empty() ? "" : " /Annots " + refs(annots)) + " >>");
  }

  // All items are reserved first, so each can name its /Prev and /Next before those are set.
  int outlines = o.reserve();
  std::vector<int> items;
  for (int k = 1; k <= sections; k++)
    items.push_back(o.reserve());
  for (int k = 1; k <= sections; k++) {
    std::string links = format("/Parent %s", ref(outlines).c_str());
    if (k > 1)
      links += " /Prev " + ref(items[k - 2]);
    if (k < sections)
      links += " /Next " + ref(items[k]);
    // Outline items rotate the forms again, starting from the first form for section 1.
    o.set(items[k - 1], format("<< /Title (%d Section %d) %s ", k, k, links.c_str()) + named_dest_entry(k, k - 1, name_tree) +
                            " >>");
    counts->outline++;
  }
  // With no sections the outline root has no /First or /Last.
  o.set(outlines, sections > 0 ? format("<< /Type /Outlines /First %s /Last %s /Count %d >>",
                                        ref(items.front()).c_str(), ref(items.back()).c_str(), sections)
                               : std::string("<< /Type /Outlines /Count 0 >>"));
  // `dests` already carries its key, /Names or /Dests, so it goes into the catalog as it is.
  o.set(catalog, format("<< /Type /Catalog /Pages %s %s /Outlines %s /PageMode /UseOutlines >>", ref(tree).c_str(),
                        dests.c_str(), ref(outlines).c_str()));
  return heavy_write_objects(path, o.text);
}

// Writes a book with `names_per_page` named destinations per page and `links_per_page` links per
// page by name. It adds an outline of about `outline` items grouped in chapters. `old_style` puts
// the names in a /Dests dictionary instead of a name tree, and links then use /Dest instead of a
// GoTo action.
std::string heavy_write_linked_book(const std::string &path, int page_count, int names_per_page, int links_per_page,
                                    int outline, TexDests *counts, bool old_style)
{
  enum { FANOUT = 32 };
  Objects o;
  *counts = TexDests();
  int catalog = o.reserve();
  int font = o.add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>");
  std::vector<int> pages;
  for (int i = 0; i < page_count; i++)
    pages.push_back(o.reserve());
  std::unordered_map<int, int> parent_of;
  int tree = page_tree(o, pages, parent_of);

  // Every page's names, and the name tree of them all in byte order.
  auto name_of = [](int page, int k) {
    // Name 0 of a page is "page.N", 1-based; the rest cycle through these kinds, so page index 4,
    // k = 6 gives "cite.5.6".
    static const char *const kinds[] = { "equation", "figure", "cite", "table" };
    // The page number is part of each name, so names never repeat across pages.
    return k == 0 ? format("page.%d", page + 1) : format("%s.%d.%d", kinds[k % 4], page + 1, k);
  };
  std::vector<std::pair<std::string, int>> names;
  for (int i = 0; i < page_count; i++)
    for (int k = 0; k < names_per_page; k++)
      names.push_back({ name_of(i, k), i });
  // Sorts by name and so in byte order, as a name tree's keys must be; the same order fixes each
  // name's y in its destination.
  std::sort(names.begin(), names.end());
  counts->names = (int)names.size();
  struct Node {
    int num;
    std::string first, last;
  };
  // The current level of the name tree, each node with its first and last key for its parent's
  // /Limits.
  std::vector<Node> level;
  // The old style holds its names in /Dests only, without a tree besides.
  for (size_t i = 0; !old_style && i < names.size(); i += FANOUT) {
    // Leaves hold up to FANOUT names, each with an explicit destination array whose y steps down
    // 15 points and wraps every 40 names.
    std::string list;
    size_t end = std::min(names.size(), i + FANOUT);
    for (size_t k = i; k < end; k++)
      list += format("(%s) [%s /XYZ 72 %d null]\n", names[k].first.c_str(), ref(pages[names[k].second]).c_str(),
                     700 - (int)(k % 40) * 15);
    // A leaf's /Limits are its first and last key, which the sort makes its smallest and largest.
    level.push_back({ o.add(format("<< /Limits [(%s) (%s)] /Names [\n", names[i].first.c_str(),
                                   names[end - 1].first.c_str()) +
                            list + "] >>"),
                      names[i].first, names[end - 1].first });
  }
  // Builds levels of up to FANOUT kids until one node is left; each node's limits run from its
  // first kid's first key to its last kid's last key.
  while (level.size() > 1) {
    std::vector<Node> up;
    for (size_t i = 0; i < level.size(); i += FANOUT) {
      size_t end = std::min(level.size(), i + FANOUT);
      std::string kids;
      for (size_t k = i; k < end; k++)
        kids += ref(level[k].num) + " ";
      up.push_back({ o.add(format("<< /Limits [(%s) (%s)] /Kids [%s] >>", level[i].first.c_str(),
                                  level[end - 1].last.c_str(), kids.c_str())),
                     level[i].first, level[end - 1].last });
    }
    level = up;
  }
  // The top node is wrapped in a root holding just /Kids. With no names and no old style, `dests`
  // stays 0 and the catalog gets no destination entry.
  int dests = level.empty() ? 0 : o.add(format("<< /Kids [%s] >>", ref(level[0].num).c_str()));
  // The old style always writes a /Dests dictionary, even when empty, so `dests` is then never 0.
  if (old_style) {
    std::string table;
    for (size_t k = 0; k < names.size(); k++)
      table += format("/%s [%s /XYZ 72 %d null]\n", names[k].first.c_str(), ref(pages[names[k].second]).c_str(),
                      700 - (int)(k % 40) * 15);
    dests = o.add("<<\n" + table + ">>");
  }

  for (int i = 0; i < page_count; i++) {
    std::string text = format("BT /F1 10 Tf 300 40 Td (%d) Tj ET\n", i + 1);
    std::vector<int> annots;
    for (int j = 0; j < links_per_page; j++) {
      // Spreads targets over the book with 64-bit arithmetic so the products cannot overflow; the
      // result is a page index below page_count.
      int target = (int)(((long long)i * 7919 + (long long)j * 104729) % page_count);
      // Picks which of the target page's names to cite. With no names per page it uses "page.N",
      // which the name list then lacks.
      int k = names_per_page > 0 ? (i + j) % names_per_page : 0;
      // Links are laid out in two columns of 38 rows, 18 points apart; j = 40 gives x = 312, y =
      // 664.
      double y = 700 - 18 * (j % 38);
      double x = 72 + 240 * (j / 38 % 2);
      text += format("BT /F1 10 Tf %g %g Td (see %s) Tj ET\n", x, y, name_of(target, k).c_str());
      // The format closes the GoTo dictionary only in the new style, where the string is the /D of
      // an action rather than the /Dest itself.
      annots.push_back(o.add(format("<< /Type /Annot /Subtype /Link /Border [0 0 0] /H /I /Rect [%g %g %g %g] "
                                    "%s (%s)%s >>",
                                    x - 1, y - 2, x + 200, y + 9, old_style ? "/Dest" : "/A << /S /GoTo /D",
                                    name_of(target, k).c_str(), old_style ? "" : " >>")));
      counts->links++;
    }
    int contents = o.add(stream("", text));
    o.set(pages[i], format("<< /Type /Page /Parent %s /MediaBox [0 0 612 792] /Resources << /Font << /F1 %s >> >> "
                           "/Contents %s",
                           ref(parent_of[pages[i]]).c_str(), ref(font).c_str(), ref(contents).c_str()) +
                        (annots.empty() ? "" : " /Annots " + refs(annots)) + " >>");
  }

  // Chapters of ten sections, each item to the name of a page further on.
  int outlines = o.reserve();
  std::vector<int> chapters;
  // Places items `spread` pages apart: 100 pages and 25 items give a spread of 4.
  int made = 0, spread = std::max(1, page_count / std::max(1, outline));
  // A chapter and each of its up to ten sections each count as one item, so `made` ends equal to
  // `outline`.
  while (made < outline) {
    int chapter = o.reserve();
    chapters.push_back(chapter);
    // The chapter's page comes from its own position in the item count: with a spread of 4,
    // chapter 2 is item 11 and goes to page index 44.
    int page = std::min(page_count - 1, made * spread);
    made++;
    std::vector<int> sections;
    // Stops early when the item budget runs out, so the last chapter may have fewer than ten
    // sections or none.
    for (int k = 0; k < 10 && made < outline; k++, made++)
      sections.push_back(o.reserve());
    for (size_t k = 0; k < sections.size(); k++) {
      // Each section's position in the whole item count times `spread`, capped at the last page;
      // chapter 1's sections get pages 4 to 40.
      int at = std::min(page_count - 1, (made - (int)sections.size() + (int)k) * spread);
      std::string chain = "/Parent " + ref(chapter);
      if (k > 0)
        chain += " /Prev " + ref(sections[k - 1]);
      if (k + 1 < sections.size())
        chain += " /Next " + ref(sections[k + 1]);
      o.set(sections[k], format("<< /Title (Section %d) %s /A << /S /GoTo /D (%s) >> >>", at + 1, chain.c_str(),
                                name_of(at, 0).c_str()));
    }
    // A negative /Count shows the chapter closed; a chapter with no sections gets no /First, /Last
    // or /Count.
    std::string kids = sections.empty() ? std::string()
                                        : format(" /First %s /Last %s /Count -%d", ref(sections.front()).c_str(),
                                                 ref(sections.back()).c_str(), (int)sections.size());
    // Left without its closing ">>" so the next loop can add /Prev and /Next once every chapter's
    // number is known.
    o.set(chapter, format("<< /Title (Chapter %d) /Parent %s%s /A << /S /GoTo /D (%s) >>", (int)chapters.size(),
                          ref(outlines).c_str(), kids.c_str(), name_of(page, 0).c_str()));
  }
  // Counts the chapters and sections together.
  counts->outline = made;
  // Closes each chapter's dictionary after linking it to its neighbours; every chapter must pass
  // through here, or its object stays unterminated.
  for (size_t k = 0; k < chapters.size(); k++) {
    std::string &item = o.text[chapters[k] - 1];
    if (k > 0)
      item += " /Prev " + ref(chapters[k - 1]);
    if (k + 1 < chapters.size())
      item += " /Next " + ref(chapters[k + 1]);
    item += " >>";
  }
  // The root's /Count is the number of chapters, since the sections under them start closed.
  o.set(outlines, chapters.empty() ? std::string("<< /Type /Outlines /Count 0 >>")
                                   : format("<< /Type /Outlines /First %s /Last %s /Count %d >>",
                                            ref(chapters.front()).c_str(), ref(chapters.back()).c_str(),
                                            (int)chapters.size()));
  // The old style uses /Dests in the catalog and the tree goes under /Names; neither is written
  // when `dests` is 0.
  o.set(catalog, format("<< /Type /Catalog /Pages %s /Outlines %s /PageMode /UseOutlines", ref(tree).c_str(),
                        ref(outlines).c_str()) +
                     (!dests ? "" : old_style ? " /Dests " + ref(dests) : " /Names << /Dests " + ref(dests) + " >>") +
                     " >>");
  return heavy_write_objects(path, o.text);
}
