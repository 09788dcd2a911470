// Records that travel between the UI's edit lists and the worker: annotation
// edit items, form value overrides, the pending watermark and page plans.
// Each owning record has one function that frees what it owns.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "worker/image_buffer.h"

typedef enum {
  SHAPE_FREEHAND = 0,
  SHAPE_RECT = 1,
  SHAPE_ELLIPSE = 2,
  SHAPE_LINE = 3,
  SHAPE_ARROW = 4,
  SHAPE_POLYGON = 5,
  SHAPE_POLYLINE = 6,
} InkShape;

typedef enum {
  MARKUP_HIGHLIGHT = 0,
  MARKUP_UNDERLINE = 1,
  MARKUP_STRIKEOUT = 2,
  MARKUP_SQUIGGLY = 3,
} MarkupKind;

// How a line's ends are drawn, in the file's order of names.
typedef enum {
  LINE_END_NONE = 0,
  LINE_END_SQUARE = 1,
  LINE_END_CIRCLE = 2,
  LINE_END_DIAMOND = 3,
  LINE_END_OPEN_ARROW = 4,
  LINE_END_CLOSED_ARROW = 5,
  LINE_END_BUTT = 6,
  LINE_END_R_OPEN_ARROW = 7,
  LINE_END_R_CLOSED_ARROW = 8,
  LINE_END_SLASH = 9,
} LineEnd;

// Longer dash patterns keep their first entries; the file keeps them all.
#define LINE_DASH_MAX 8

typedef struct InkStroke {
  int32_t page;
  int32_t highlighter;
  double color[3];
  double width;
  int32_t point_capacity;
  double *points;          // (x, y) pairs in page space
  int32_t point_count;
  int32_t shape;           // InkShape
  float angle;
  int32_t from_document;
  int32_t modified;
  int32_t object_number;
  // Lines as the file draws them: ends, dash, inner colour of closed ends,
  // and the caption (NULL when none) with its place.
  int32_t line_ends[2];    // LineEnd, start and end
  int32_t dash_count;
  float dash[LINE_DASH_MAX];
  int32_t has_interior;
  double interior[3];
  char *caption;
  int32_t caption_top;     // above the line rather than in it
  double caption_offset[2];  // along the line, and away from it
} InkStroke;

// The ends a line is drawn with: an arrow that names none has a closed head
// at its end.
void ink_stroke_line_ends(const InkStroke *stroke, int ends[2]);

typedef struct MarkupItem {
  int32_t page;
  int32_t kind;            // MarkupKind
  double color[3];
  double width;
  double *rects;           // x0, y0, x1, y1 per rectangle
  int32_t rect_count;
  int32_t from_document;
  int32_t modified;
  int32_t object_number;
} MarkupItem;

typedef enum { NOTE_STICKY = 0, NOTE_FREETEXT = 1, NOTE_IMAGE = 2 } NoteKind;

typedef struct NoteItem {
  int32_t page;
  int32_t kind;            // NoteKind
  double box[4];
  double color[3];
  char *contents;
  char *rich_contents;
  ImageBuffer *image;
  float angle;
  int32_t from_document;
  int32_t modified;
  int32_t object_number;
} NoteItem;

typedef struct FieldOverride {
  int32_t page;
  int32_t widget_index;
  char *value;
} FieldOverride;

typedef enum {
  WATERMARK_ALL_PAGES = 0,
  WATERMARK_CURRENT_PAGE = 1,
  WATERMARK_PAGE_RANGES = 2,
} WatermarkScope;

typedef struct WatermarkSpec {
  char *text;              // never empty in a stored record
  char font[8];            // base-font code: "Helv", "HeBo", "TiRo" or "Cour"
  double size;
  double r, g, b;
  double opacity;
  double rotation;         // degrees, counter-clockwise on the displayed page
  int32_t scope;           // WatermarkScope
  char *ranges;            // page ranges such as "1-3,5", kept whatever the scope
  int32_t tiled;
  int32_t density;         // 0 sparse, 1 medium, 2 dense
} WatermarkSpec;

// Nine 4-byte fields, no pointers: copied whole into requests and snapshots.
typedef struct PlanEntry {
  int32_t source_doc_id;
  int32_t page_index;
  int32_t quarter_turns;
  int32_t entry_id;
  float top, right, bottom, left;
  int32_t delete_outside;
} PlanEntry;

// Free the contents of an array of records, then the array itself.
void ink_strokes_free(InkStroke *strokes, int count);
void markup_items_free(MarkupItem *markups, int count);
void note_items_free(NoteItem *notes, int count);
void field_overrides_free(FieldOverride *fields, int count);

void watermark_spec_free(WatermarkSpec *spec);
WatermarkSpec *watermark_spec_copy(const WatermarkSpec *spec);
