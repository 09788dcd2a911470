// Documents for the tests, generated with the document library's own API.
#pragma once

#include <string>
#include <vector>

struct FixtureLink {
  int page;                 // page the link sits on
  double rect[4];           // x0, y0, x1, y1 in page points
  std::string uri;          // "#page=3", "https://…", "file.pdf#nameddest=x", …
  // Without a URI: a link annotation written as it stands, with these extra
  // entries in PDF syntax, e.g. "/A << /S /SubmitForm /F (https://x) >>".
  std::string entries;
};

struct FixtureOutline {
  std::string title;
  std::string uri;          // "#page=2", or an external address
  std::vector<FixtureOutline> children;
  bool open = false;
};

struct FixturePdf {
  int page_count = 1;
  std::vector<std::pair<double, double>> sizes;   // per page; missing pages use 612 x 792
  std::string text = "Page";                      // each page shows "<text> <n>"
  std::vector<FixtureLink> links;
  std::vector<FixtureOutline> outline;
  std::vector<std::pair<std::string, int>> named_dests;   // name -> 0-based page
  std::string user_password;
  std::string owner_password;
  std::string version;                            // e.g. "2.0"; default library choice
};

// Each writes the file and returns its path (inside `dir`).
std::string fixture_write_pdf(const std::string &dir, const std::string &name, const FixturePdf &spec);
// A one-page PDF with this outline (every entry leading to the page), written
// as plain text so that outlines of many thousand entries are quick to make.
std::string fixture_write_outline_pdf(const std::string &dir, const std::string &name,
                                      const std::vector<FixtureOutline> &outline);
std::string fixture_write_epub(const std::string &dir, const std::string &name, int chapters);
// A page at `broken_page` (0-based) holds no page description.
std::string fixture_write_xps(const std::string &dir, const std::string &name, int pages, bool openxps,
                              int broken_page = -1);
std::string fixture_write_cbz(const std::string &dir, const std::string &name, int pages);
std::string fixture_write_fb2(const std::string &dir, const std::string &name, int sections);
std::string fixture_write_svg(const std::string &dir, const std::string &name, double width, double height);
std::string fixture_write_bytes(const std::string &dir, const std::string &name, const std::string &bytes);

// A fresh temporary folder, removed with its contents by fixture_remove_dir.
std::string fixture_temp_dir(void);
void fixture_remove_dir(const std::string &dir);
std::string fixture_read_file(const std::string &path);
