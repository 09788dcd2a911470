// A tab's pages and what of them the worker drew.
#pragma once

#include <cairo.h>
#include <glib.h>
#include <stdint.h>

typedef struct LinkInfo LinkInfo;
typedef struct WidgetInfo WidgetInfo;

typedef struct PageInfo {
  double width_pt;
  double height_pt;
  double view_y;
  double view_x;
  double view_width;
  double view_height;
  int32_t off_row;         // outside the one row shown when the layout is not continuous
  cairo_surface_t *surface;
  int32_t surface_rotation;
  int32_t surface_generation;
  int32_t render_pending;
  int32_t render_urgent;
  int32_t render_work_id;  // the pending render's: an answer to an earlier one leaves it pending
  double *hits;            // x0, y0, x1, y1 per hit, sorted by y0 then x0
  int32_t hit_count;
  LinkInfo *links;
  int32_t link_count;
  WidgetInfo *widgets;
  int32_t widget_count;
  double *image_rects;
  int32_t image_rect_count;
  int32_t image_rects_requested;
  int32_t image_rects_loaded;
  double *text_rects;
  int32_t text_rect_count;
  int32_t text_rects_requested;
  int32_t text_rects_loaded;
  char *text;              // what the page reads, a line of the page to a line; NULL until it came
  double *char_rects;      // x0, y0, x1, y1 per character of `text`, or NULL
  int32_t char_count;
  int32_t text_loaded;
  char *error;             // why the page is not shown, drawn on it; NULL when it is
  int32_t error_generation;  // render generation the error belongs to; PAGE_ERROR_LASTING for good
} PageInfo;

// The generation of an error that no new render can mend (the page cannot be opened).
#define PAGE_ERROR_LASTING (-1)

// The visible part of a page whose whole surface is held below the screen's
// resolution (a side would pass the limit in device pixels), drawn at that
// resolution over it. Rectangles are device pixels of the page as drawn at
// `zoom`, x0, y0, x1, y1 from its top-left corner.
typedef struct SharpPart {
  int32_t page;
  cairo_surface_t *surface;  // NULL until the first arrives
  int32_t rect[4];
  double zoom;               // device pixels per point
  int32_t rotation;
  int32_t generation;
  int32_t failed_generation; // the worker could not draw it at this generation: not asked again
  int32_t work_id;           // the part asked for and not answered yet; 0 when none
  int32_t wanted[4];
  double wanted_zoom;
  int32_t wanted_rotation;
  int32_t wanted_generation;
} SharpPart;

// Render state: the pages and what of them the worker drew.
typedef struct TabRender {
  int32_t render_generation;
  int32_t render_scale;            // device pixels per view pixel the generation renders at; 0 before the first
  PageInfo *pages;
  GArray *sharp_parts;             // SharpPart, of pages in view only
} TabRender;
