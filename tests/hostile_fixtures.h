// Small files made to break a reader that trusts what they say, each with
// pages a careful viewer can still show.
#pragma once

#include <string>

enum class Hostile {
  DeepOutline,     // PDF, 2 pages: an outline nested 70,000 levels deep
  NameTreeLoop,    // PDF, 2 pages: a destination name tree of 258 levels, each naming its kid
                   // twice; page 1 links to the name "foo", and so do a button on it and the
                   // first outline entry
  EndlessPage,     // PDF, 12 pages: the last one's forms draw each other a billion times (the
                   // library can stop it); it lies beyond where a first look prefetches
  SvgFanOut,       // SVG: references that expand to a billion rectangles
  BrokenComic,     // CBZ, 4 pages: page 2 is not an image, page 3 claims to be 1 GiB
  HugePage,        // PDF, 3 pages: page 2 is 46 million points wide (a UserUnit of 75,000)
  NulText,         // PDF, 1 page: its text holds a NUL character just before "needle"
  MissingPage,     // PDF: its page tree counts 3 pages but holds 2
};

// Writes the file into `dir` and returns its path.
std::string fixture_write_hostile(const std::string &dir, Hostile kind);
