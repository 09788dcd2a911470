// Highlight, underline, strike-out and squiggly markups made from the text
// selection: toggling a kind on the selected text, merging markups of the
// same style, clearing markups under the selection or a point, and the
// line-by-line rectangle subtraction all of them (and the eraser) share.
#pragma once

#include <vector>

#include "annot/annot_model.h"

// Half of the smaller line height must overlap for a cut to touch a line.
#define MARKUP_LINE_THRESHOLD 0.5

gboolean markup_matches_style(const MarkupItem *item, int kind, const double color[3], double width);
// Rectangles of A minus those of B (x0, y0, x1, y1 each); `changed` tells
// whether any rectangle of A was cut.
std::vector<double> markup_rects_subtract(const double *a, int a_count, const double *b, int b_count,
                                          double threshold, gboolean *changed);
// Cuts B out of the page's markups of `kind` (-1 any); the first change
// records an undo step unless *undo_taken says one was (it is then set).
int markup_remove_rects(DocTab *tab, int page, const double *b, int b_count, double threshold, int kind,
                        int32_t *undo_taken);

void markup_toggle_on_selection(DocTab *tab, int kind);
void markup_set_kind(DocTab *tab, int index, int kind);
// Markups the text selection would change, or, without one, those with a
// rectangle containing (x, y) on `page`; their indexes go to `indexes`.
int markups_under(DocTab *tab, int page, double x, double y, std::vector<int> *indexes);
int markup_clear_formatting(DocTab *tab, int page, double x, double y);
