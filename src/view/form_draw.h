// Form fields drawn over a page of the canvas: the values set since opening
// that its rendered pixels do not show yet, the marks of required fields and
// the frames of the hovered, focused and refused widgets.
#pragma once

#include <cairo.h>

typedef struct DocTab DocTab;

// White under the inline editor, so the rendered value does not show through.
void form_draw_editor_blank(cairo_t *cr, DocTab *tab, int page);
// Values the page does not show yet, required marks and the hover frame.
void form_draw_values(cairo_t *cr, DocTab *tab, int page);
// The focus frame and the frame of a refused value.
void form_draw_frames(cairo_t *cr, DocTab *tab, int page);
