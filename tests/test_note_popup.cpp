// Where a sticky note's popup opens: beside the note's icon, on its other
// side near the page's right edge, above it near the bottom edge, and below
// it still when the page has no room above either.
#include <gtest/gtest.h>

#include "annot/annot_geometry.h"
#include "annot/note_popup.h"
#include "annot_tab.h"

namespace {

TEST(NotePopup, PlacedBesideTheNoteWithinThePage)
{
  struct {
    double page_h, zoom;
    double x, y;                 // the note's top-left corner on the page
    double dx, dy;               // the popup's corner from the note's, in pixels
    bool above;
  } cases[] = {
    { 500, 1.0, 100, 100, 18 + 4, 4, false },
    { 500, 2.0, 100, 100, 36 + 4, 4, false },
    { 500, 1.0, 350, 100, -240 - 4, 4, false },    // near the right edge: on the left
    { 500, 1.0, 100, 450, 18 + 4, -150 - 4, true },   // near the bottom: above
    { 200, 1.0, 100, 100, 18 + 4, 4, false },      // no room above either: below
  };
  for (const auto &c : cases) {
    AnnotTab tab({ { 400, c.page_h } }, c.zoom);
    NoteItem *note = tab.add_note(0, NOTE_STICKY, c.x, c.y, c.x + 18, c.y + 18);
    double lx, ty, x, y;
    page_point_to_view(&tab.t, 0, c.x, c.y, &lx, &ty);
    gboolean above = -1;
    note_popup_place(&tab.t, note, 240, 150, &x, &y, &above);
    EXPECT_NEAR(x - lx, c.dx, 1e-6) << c.x << "," << c.y;
    EXPECT_NEAR(y - ty, c.dy, 1e-6) << c.x << "," << c.y;
    EXPECT_EQ(above, c.above) << c.x << "," << c.y;
  }
}

}  // namespace
