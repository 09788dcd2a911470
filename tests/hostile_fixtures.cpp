/*
 * Builds each hostile test file as text. Small helpers format PDF stream objects and references,
 * and text_pages lays out a plain multi-page document as a vector of object bodies in which index
 * plus one is the object number. Each PDF builder appends or rewrites objects in that vector, then
 * hands it to fixture_write_raw_pdf. The SVG and comic builders write raw bytes instead; the comic
 * builder reads back a generated CBZ and patches it in memory. fixture_write_hostile only
 * dispatches on the kind.
 */
#include "hostile_fixtures.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <string.h>

#include <vector>

#include "fixtures.h"

namespace {

// Wraps `data` as a stream object whose /Length is its byte count; `entries` go before it in the
// same dictionary.
std::string stream(const std::string &data, const std::string &entries = "")
{
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// Makes an indirect reference with generation 0; object numbers here are the vector index plus
// one.
std::string ref(size_t object)
{
  return std::to_string(object) + " 0 R";
}

const char *const font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// A document of `pages` Letter pages, each showing "Page n", as objects: 1
// the catalog (with `catalog_entries`), 2 the page tree, 3 the font, then
// each page followed by its contents. `page_entries` adds to a page's dictionary.
std::vector<std::string> text_pages(int pages, const std::string &catalog_entries = "",
                                    const std::vector<std::string> &page_entries = {})
{
  // Object 2, the page tree, stays empty until the page numbers are known.
  std::vector<std::string> objects = { "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + " >>", "",
                                       font };
  std::string kids;
  for (int i = 0; i < pages; i++) {
    // The page takes the next number and its contents the one after, so page i (0-based) sits at
    // index 3 + 2i.
    size_t page = objects.size() + 1;
    kids += ref(page) + " ";
    // Pages beyond the end of page_entries get no extra entries.
    std::string extra = i < (int)page_entries.size() ? page_entries[i] : "";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + ref(page + 1) +
                      " /Resources << /Font << /F1 3 0 R >> >> " + extra + " >>");
    objects.push_back(stream("BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET"));
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return objects;
}

std::string deep_outline(const std::string &dir)
{
  const int levels = 70000;
  std::vector<std::string> objects = text_pages(2);
  // Two text pages use 7 objects, so the outline root is object 8 and item k is object 9 + k.
  size_t root = objects.size() + 1, first = root + 1;
  objects.push_back("<< /Type /Outlines /First " + ref(first) + " /Last " + ref(first) + " /Count 1 >>");
  for (int level = 0; level < levels; level++) {
    size_t self = first + level;
    // Each item's parent is the item before it, and the first item's parent is the outline root;
    // every destination points at object 4, the first page.
    std::string item = "<< /Title (Level " + std::to_string(level) + ") /Parent " +
                       ref(level == 0 ? root : self - 1) + " /Dest [4 0 R /XYZ 0 792 null]";
    // Every item but the last has one child, the next item, so the chain is `levels` deep.
    if (level + 1 < levels)
      item += " /First " + ref(self + 1) + " /Last " + ref(self + 1) + " /Count 1";
    objects.push_back(item + " >>");
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines " + ref(root) + " >>";
  return fixture_write_raw_pdf(dir, "deep-outline.pdf", objects);
}

std::string name_tree_loop(const std::string &dir)
{
  const int levels = 258;
  // Page 1 gets a placeholder in its Annots array, filled in once the link and button numbers are
  // known.
  std::vector<std::string> objects = text_pages(2, "", { "/Annots [PLACE]" });
  size_t top = objects.size() + 1;
  // 257 inner nodes each list the next node twice, and one leaf follows. A walk that follows every
  // kid reaches the leaf 2^257 times, because each level doubles the paths.
  for (int level = 0; level + 1 < levels; level++)
    objects.push_back("<< /Kids [" + ref(top + level + 1) + " " + ref(top + level + 1) + "] >>");
  objects.push_back("<< /Names [(foo) [4 0 R /XYZ 0 700 null]] >>");
  size_t link = objects.size() + 1;
  objects.push_back("<< /Type /Annot /Subtype /Link /Rect [72 600 300 650] /Border [0 0 0] /Dest (foo) >>");
  size_t outline = objects.size() + 1;
  objects.push_back("<< /Type /Outlines /First " + ref(outline + 1) + " /Last " + ref(outline + 1) + " /Count 1 >>");
  objects.push_back("<< /Title (Named) /Parent " + ref(outline) + " /Dest (foo) >>");
  size_t button = objects.size() + 1;
  objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (go) /Rect [72 500 300 550] "
                    "/A << /S /GoTo /D (foo) >> >>");
  // The catalog points its Dests name tree at the top node and gains the outline and the form.
  objects[0] = "<< /Type /Catalog /Pages 2 0 R /Names << /Dests " + ref(top) + " >> /Outlines " +
               ref(outline) + " /AcroForm << /Fields [" + ref(button) + "] >> >>";
  // objects[3] is page 1's dictionary (object 4); 5 is the length of PLACE.
  std::string &page = objects[3];
  page.replace(page.find("PLACE"), 5, ref(link) + " " + ref(button));
  return fixture_write_raw_pdf(dir, "name-tree.pdf", objects);
}

std::string endless_page(const std::string &dir)
{
  const int depth = 9, pages = 12;
  std::vector<std::string> objects = text_pages(pages);
  size_t forms = objects.size() + 1;
  // Form k (object forms + k) draws form k - 1 ten times, and form 0 fills a 1x1 square, so the
  // top form draws 10^9 squares.
  for (int k = 0; k <= depth; k++) {
    std::string body, resources;
    if (k == 0) {
      body = "0 0 1 1 re f";
    } else {
      for (int i = 0; i < 10; i++)
        body += "/X Do ";
      resources = "/Resources << /XObject << /X " + ref(forms + k - 1) + " >> >>";
    }
    objects.push_back(stream(body, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + resources));
  }
  // The last page draws the top form instead of its text.
  size_t last = 3 + 2 * (pages - 1);   // index of its dictionary; its contents follow
  // With 12 pages, last is 25: object 26 is the page and object 27 holds its contents, which now
  // only draw /X, the top form.
  objects[last + 1] = stream("/X Do");
  objects[last] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + ref(last + 2) +
                  " /Resources << /XObject << /X " + ref(forms + depth) + " >> >> >>";
  return fixture_write_raw_pdf(dir, "endless.pdf", objects);
}

std::string svg_fan_out(const std::string &dir)
{
  // Same fan-out as the endless page: group a0 holds one rect, and each group from a1 to a9 uses
  // the previous group ten times, so the final use of a9 expands to 10^9 rects.
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                    "width=\"200\" height=\"200\"><defs><g id=\"a0\"><rect x=\"1\" y=\"1\" width=\"2\" "
                    "height=\"2\" fill=\"red\"/></g>";
  for (int level = 1; level <= 9; level++) {
    svg += "<g id=\"a" + std::to_string(level) + "\">";
    for (int i = 0; i < 10; i++)
      svg += "<use xlink:href=\"#a" + std::to_string(level - 1) + "\"/>";
    svg += "</g>";
  }
  svg += "</defs><use xlink:href=\"#a9\"/></svg>\n";
  return fixture_write_bytes(dir, "fan-out.svg", svg);
}

// Rewrites the uncompressed size that the archive declares for `name`, in
// its local header and in the central directory.
void claim_size(std::string &zip, const std::string &name, uint32_t size)
{
  // For each header kind, the table gives its signature, how far before the stored name the
  // signature lies, and where the size field sits relative to the signature.
  struct Header {
    const char *signature;
    size_t name_at, size_at;
  } headers[] = { { "PK\x03\x04", 30, 22 }, { "PK\x01\x02", 46, 24 } };
  // Every occurrence of the name is tried. One counts only when the matching signature lies
  // name_at bytes before it, so a stray copy of the name elsewhere is left alone.
  for (size_t at = zip.find(name); at != std::string::npos; at = zip.find(name, at + 1))
    for (const Header &h : headers)
      if (at >= h.name_at && zip.compare(at - h.name_at, 4, h.signature) == 0)
        for (int b = 0; b < 4; b++)
          zip[at - h.name_at + h.size_at + b] = (char)((size >> (8 * b)) & 0xff);
}

std::string broken_comic(const std::string &dir)
{
  // A valid four-page comic is made, read into memory and its file removed, so only the patched
  // copy remains.
  std::string made = fixture_write_cbz(dir, "broken-made.cbz", 4);
  std::string zip = fixture_read_file(made);
  g_remove(made.c_str());
  // Page 2's image loses its body; page 3 claims a gigabyte.
  size_t at = zip.find("page002.png");
  size_t data = at + strlen("page002.png") + 8;   // past the name, into the compressed data
  // Sixteen bytes are overwritten, stopping early at the end of the archive.
  for (size_t i = data; i < data + 16 && i < zip.size(); i++)
    zip[i] = '!';
  // 1u << 30 is 1,073,741,824 bytes.
  claim_size(zip, "page003.png", 1u << 30);
  return fixture_write_bytes(dir, "broken.cbz", zip);
}

std::string huge_page(const std::string &dir)
{
  // The second page_entries slot lands on page 2; 612 points times 75000 gives 45,900,000 points
  // of width.
  return fixture_write_raw_pdf(dir, "huge-page.pdf", text_pages(3, "", { "", "/UserUnit 75000" }));
}

std::string nul_text(const std::string &dir)
{
  // "A" stands for "A" and a NUL character in the text of the page.
  std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Nul def "
                     "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <0041 0000> "
                     "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
  // Objects are numbered by hand here: the page's font (5) carries a ToUnicode map (6).
  std::vector<std::string> objects = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    stream("BT /F1 24 Tf 72 700 Td (xAneedle and more) Tj ET"),
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode 6 0 R >>",
    stream(cmap),
  };
  return fixture_write_raw_pdf(dir, "nul-text.pdf", objects);
}

std::string missing_page(const std::string &dir)
{
  std::vector<std::string> objects = text_pages(2);
  // Only the count changes; 8 is the length of "/Count 2", and Kids still lists two pages.
  objects[1].replace(objects[1].find("/Count 2"), 8, "/Count 3");
  return fixture_write_raw_pdf(dir, "missing-page.pdf", objects);
}

}  // namespace

std::string fixture_write_hostile(const std::string &dir, Hostile kind)
{
  // Each kind maps to one builder; a value outside the enum falls through to an empty path.
  switch (kind) {
  case Hostile::DeepOutline: return deep_outline(dir);
  case Hostile::NameTreeLoop: return name_tree_loop(dir);
  case Hostile::EndlessPage: return endless_page(dir);
  case Hostile::SvgFanOut: return svg_fan_out(dir);
  case Hostile::BrokenComic: return broken_comic(dir);
  case Hostile::HugePage: return huge_page(dir);
  case Hostile::NulText: return nul_text(dir);
  case Hostile::MissingPage: return missing_page(dir);
  }
  return "";
}
