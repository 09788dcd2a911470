// A tab's annotation edits: strokes and shapes, text markups and notes in
// page space, the tool in use, the pen's widths, the dirty state and the
// lifecycle of the three lists. Main thread only; the worker gets copies.
#pragma once

#include "worker/worker.h"
#include <gtk/gtk.h>
#include <stdint.h>

typedef struct DocTab DocTab;
typedef struct TabWidgets TabWidgets;
typedef struct TabForms TabForms;
typedef struct TabAnnotEdits TabAnnotEdits;

typedef enum { SEL_NONE = 0, SEL_STROKE = 1, SEL_MARKUP = 2, SEL_NOTE = 3 } SelectionKind;

struct SelectionRef {
  int32_t kind;            // SelectionKind
  int32_t index;           // position in that kind's list
};

typedef enum {
  ANNOT_TOOL_NONE = 0,
  ANNOT_TOOL_PEN = 1,
  ANNOT_TOOL_HIGHLIGHTER = 2,
  ANNOT_TOOL_ERASER = 3,
  ANNOT_TOOL_RECT = 4,
  ANNOT_TOOL_ELLIPSE = 5,
  ANNOT_TOOL_LINE = 6,
  ANNOT_TOOL_ARROW = 7,
  ANNOT_TOOL_POLYGON = 8,
  ANNOT_TOOL_POLYLINE = 9,
  ANNOT_TOOL_NOTE = 10,
  ANNOT_TOOL_FREETEXT = 11,
  ANNOT_TOOL_SELECT = 12,
} AnnotTool;

enum { DRAG_NONE = -1, DRAG_MOVE = -2, DRAG_ROTATE = 8 };

#define LINE_WIDTH_COUNT 5
extern const double line_widths[LINE_WIDTH_COUNT];
// The width of an index; one out of range counts as index 1.
double line_width_at(int index);
// The index whose width is nearest to `width`.
int line_width_index_nearest(double width);
#define HIGHLIGHTER_WIDTH 10.0

// The tab's own lists, typed.
InkStroke *tab_stroke(TabAnnotEdits *annots, int index);
MarkupItem *tab_markup(TabAnnotEdits *annots, int index);
NoteItem *tab_note(TabAnnotEdits *annots, int index);
int tab_stroke_count(TabAnnotEdits *annots);
int tab_markup_count(TabAnnotEdits *annots);
int tab_note_count(TabAnnotEdits *annots);

// Deep copies of single items, new heap records.
InkStroke *ink_stroke_dup(const InkStroke *s);
MarkupItem *markup_item_dup(const MarkupItem *m);
NoteItem *note_item_dup(const NoteItem *n);
// Deep copies of a list as plain arrays (undo steps, save requests).
InkStroke *tab_copy_ink_list(TabAnnotEdits *annots, int32_t *count);
MarkupItem *tab_copy_markup_list(TabAnnotEdits *annots, int32_t *count);
NoteItem *tab_copy_note_list(TabAnnotEdits *annots, int32_t *count);
FieldOverride *tab_copy_field_overrides(TabForms *forms, int32_t *count);

// Zero state of a new tab's editing fields; the lists are created when missing.
void annot_edit_state_init(DocTab *tab);
void annot_lists_ensure(DocTab *tab);
// Frees everything editing keeps in the tab: lists, selection, undo steps.
void annot_edit_state_free(DocTab *tab);

// The annotation tools work on a loaded PDF, on the pages whose annotations
// are known (annot_page_valid); what acts on every page (clearing them all,
// embedding them, a watermark) waits until all of them are.
gboolean tab_can_annotate(DocTab *tab);
gboolean tab_annotations_all_known(DocTab *tab);
// Whether the file's annotations of the page are in the tab's lists.
gboolean tab_page_annotations_known(const TabAnnotEdits *annots, int page);
// Leaving the select tool clears the selection; a polygon in progress is
// finished and kept when it has enough vertices.
void tab_set_annot_tool(DocTab *tab, int tool);

// An item read from the file is changed for the first time: the page is
// drawn again without the file's version, which the canvas now draws.
void annot_mark_changed(DocTab *tab, int kind, int index);
void tab_mark_annotation_deleted(TabAnnotEdits *annots, int object_number);
// Object numbers that rendered pages leave out; NULL and 0 when none.
int32_t *tab_hidden_annotation_ids(TabAnnotEdits *annots, int32_t *count);

// Sets the dirty flag and brings the tab title and Save button up to date.
void annot_set_dirty(DocTab *tab);
void tab_refresh_dirty_state(DocTab *tab);
// With the select tool, the pen takes the primary item's colour and width.
void tab_sync_style_from_selection(DocTab *tab);
void annot_tool_modes_refresh(DocTab *tab);

// Per-kind deletion; each keeps the selection in step and sets the dirty flag.
void annot_delete_markup(DocTab *tab, int index);
// Also removes the other strokes of the same ink annotation from the file.
void annot_delete_stroke(DocTab *tab, int index);
void annot_delete_note(DocTab *tab, int index);

// One undo step: every item goes, those from the file recorded as deleted.
void tab_clear_all_annotations(DocTab *tab);
void edit_lists_clear(DocTab *tab);
void edit_lists_reload(DocTab *tab);
// The same for a document read again on the marked pages only: the items
// of the other pages stay.
void edit_lists_reload_pages(DocTab *tab, const guint8 *pages, int page_count);
void edit_lists_after_save(DocTab *tab);
// The file's annotations of an OPEN result move into the lists, and the
// pages it describes are known from then on. A page known already keeps its
// items: a description that comes again for it (a document read again while
// the tab's items stood) adds nothing twice.
void edit_lists_take_open_result(DocTab *tab, WorkerResult *result);
// The tab's page count changed (a document opened or read again): every
// page is unknown when the count is not the one known.
void edit_lists_fit_pages(DocTab *tab);
