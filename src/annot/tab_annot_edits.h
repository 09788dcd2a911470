// Annotation edits and undo: what a save writes, and the steps back to it.
#pragma once

#include <glib.h>
#include <stdint.h>

typedef struct WatermarkSpec WatermarkSpec;

typedef struct TabAnnotEdits {
  GPtrArray *strokes;              // InkStroke *
  GPtrArray *markups;              // MarkupItem *
  GPtrArray *notes;                // NoteItem *
  GArray *deleted_objs;            // gint32
  // Per page, once its annotations from the file are in the lists (or known
  // to be none): only such a page is edited. NULL until the first open.
  GByteArray *annots_known;
  uint32_t annots_dirty;
  uint32_t edit_generation;        // raised by every edit; a save carries it
  int32_t width_index;
  double pen_color[3];
  int32_t tool;                    // AnnotTool
  WatermarkSpec *watermark;
  GPtrArray *undo_stack;
  GPtrArray *redo_stack;
} TabAnnotEdits;
