// Documents far heavier than usual, written as their producers write them:
// a page crowded with a reviewer's annotations, and a form of a hundred
// thousand fields. Shared by the tests and the benchmarks; each is written
// as plain PDF text, so that even the largest takes a moment.
#pragma once

#include <string>
#include <vector>

// What the crowded page holds, by the kind a reader gives it.
struct HeavyAnnots {
  int ink = 0;          // ink annotations, one stroke each
  int highlights = 0;   // highlights, one quad each
  int notes = 0;        // text notes, each with its popup
  int popups = 0;
  int links = 0;        // half to a page of the document, half to the web
  int total() const { return ink + highlights + notes + popups + links; }
};

// `pages` US Letter pages with a line of text each; page `heavy` (0-based)
// holds `annots` annotations, each with /P, /NM, /M and an appearance of its
// own, in turns of ink, highlights, notes with their popups and links.
// `counts` gets what it holds.
std::string heavy_write_annotated(const std::string &path, int pages, int heavy, int annots,
                                  HeavyAnnots *counts);

// What a form page holds, and the form whole.
struct HeavyForm {
  int text_fields = 0;
  int check_boxes = 0;
  int radio_groups = 0;   // of three buttons each
  int widgets = 0;
  int fields() const { return text_fields + check_boxes + radio_groups; }
};

// A form as a designer writes it: `pages` pages, each with the fields of
// `per_page` under a field "p<n>" of its own (/AcroForm /Fields lists
// those), every widget naming its page, text fields with appearances of
// their own, check boxes and radio buttons sharing theirs. `whole` gets
// the form's totals.
std::string heavy_write_form(const std::string &path, int pages, const HeavyForm &per_page, HeavyForm *whole);

// A document of `pages` identical pages that are all one page object,
// listed again and again under nodes of a thousand kids each, as tools that
// repeat a page write it (a form printed a thousand times).
std::string heavy_write_shared_pages(const std::string &path, int pages);

// Two pages; page 1 (0-based) is a drawing of `strokes` short pen strokes,
// each stroked on its own, as a plotter or a drawing program's export
// writes them: the library takes about 15 s a million to draw them.
std::string heavy_write_strokes(const std::string &path, int strokes);

// Writes `objects` (objects[0] is object 1, the catalog) as a PDF.
std::string heavy_write_objects(const std::string &path, const std::vector<std::string> &objects);

// What a TeX document with old-style named destinations holds.
struct TexDests {
  int names = 0;     // in the catalog's /Dests dictionary
  int links = 0;     // every one to a name
  int outline = 0;   // outline items, every one to a name
};

// A document as TeX writes one through PostScript with hyperref: the named
// destinations "section.<n>" in the catalog's /Dests dictionary (the
// PDF 1.1 way), one for every page but the first, at its heading. Page 1 is
// the table of contents with a link to each of the first 40 sections; each
// section page shows "Section <n>" and links to `cross_refs` other sections;
// the outline lists every section. Links and outline items name their
// destinations in turns as such files do: /Dest with a name, a GoTo action
// with a string, /Dest with a string. With `name_tree` the names are in a
// name tree instead, as newer TeX engines write them, and every one is used
// as a string. `counts` gets what it holds.
std::string heavy_write_tex_dests(const std::string &path, int pages, int cross_refs, TexDests *counts,
                                  bool name_tree = false);

// A long book as pdfTeX writes one with hyperref: `names_per_page` named
// destinations on every page ("page.<n>", then equations, figures and
// citations) in a balanced name tree of leaves holding 32 names each with
// their /Limits, `links_per_page` links on every page, each a GoTo action to
// a name somewhere else in the book, and an outline of `outline` items
// (chapters of up to ten sections) to the pages' names. With `old_style`
// the names are in the catalog's /Dests dictionary instead, as TeX through
// PostScript writes them, and links use them as /Dest strings. `counts` gets
// what it holds.
std::string heavy_write_linked_book(const std::string &path, int pages, int names_per_page, int links_per_page,
                                    int outline, TexDests *counts, bool old_style = false);
