// One open document in the main window, and its pages.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <stdint.h>

#include "app/tabs/history.h"
#include "app/tabs/tab_search.h"
#include "worker/doc_kind.h"
#include "worker/edit_records.h"
#include "worker/file_stamp.h"
#include "worker/form_widgets.h"
#include "worker/links.h"

typedef struct App App;
typedef struct SelectionRef SelectionRef;
typedef struct EditSnapshot EditSnapshot;
typedef struct SaveInFlight SaveInFlight;
typedef struct OrganizerState OrganizerState;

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

// Identity and document: which file the tab shows and how far it is read.
typedef struct TabDocument {
  App *app;
  int32_t doc_id;
  char *path;
  int32_t loaded;
  int32_t details_pending;         // laid out, but some pages' links, widgets and annotations still to come
  int32_t doc_kind;
  int32_t page_count;
  int32_t encrypted;
  int32_t signed_doc;              // a signature field has a value, checked or not
} TabDocument;

// Layout and zoom: how the pages are placed in the view.
typedef struct TabLayout {
  float zoom;
  int32_t zoom_not_rendered;
  int32_t rotation;
  double layout_width;
  double layout_height;
  double largest_page_side;
  int32_t continuous;
  int32_t dual_page;
  int32_t shown_page;
  int32_t fit_width_mode;
  int32_t fit_page_mode;           // the zoom follows the view's size: the whole page shows
  guint resize_timer;
  int32_t refit_on_next_resize;
  int32_t fit_page_pending;
  guint fit_width_tick;
  guint scroll_tick;
} TabLayout;

// Render state: the pages and what of them the worker drew.
typedef struct TabRender {
  int32_t render_generation;
  int32_t render_scale;            // device pixels per view pixel the generation renders at; 0 before the first
  PageInfo *pages;
  GArray *sharp_parts;             // SharpPart, of pages in view only
} TabRender;

// Panning with the middle button and smooth scrolling (app/pan_zoom)
typedef struct TabPanZoom {
  double pan_origin_x, pan_origin_y;   // scroll values at the press
  uint32_t panning;
  double pan_target_x, pan_target_y;
  double pan_current_x, pan_current_y;
  int64_t pan_last_frame;              // frame time in microseconds, 0 none
  guint pan_tick;
  // Zooming with Ctrl+wheel and pinch
  float pinch_start_zoom;
  double pinch_anchor_x, pinch_anchor_y;   // document point under the centre, in points
  double pinch_centre_x, pinch_centre_y;   // view coordinates at the start
  guint zoom_settle_timer;
} TabPanZoom;

typedef struct TabOutline {
  OutlineEntry **outline;
  int32_t outline_count;
  int32_t outline_shown;
} TabOutline;

// The tab's widgets in the notebook page and the tab strip.
typedef struct TabWidgets {
  GtkWidget *scrolled_window;      // weak
  GtkWidget *overlay_fixed;
  GtkWidget *canvas;
  GtkWidget *hit_strip;
  GtkWidget *background;
  GtkWidget *message_label;        // over the view: why it shows no pages
  GtkWidget *title_label;
  GtkWidget *chip;
  GtkWidget *chip_close;
  GtkWidget *slot;
  GtkWidget *page_box;             // the notebook page
  GtkWidget *banner_box;           // the banners above the pages
} TabWidgets;

// Text selection: the two ends in page points and the worker's highlight
typedef struct TabTextSelection {
  int32_t sel_page;                // -1 none
  double *sel_rects;               // x0, y0, x1, y1 in page points
  int32_t sel_rect_count;
  double selection_start_x, selection_start_y;
  double selection_end_x, selection_end_y;
  int32_t selection_id;            // of the latest SELECT; other answers are stale
  int64_t last_select_time;        // monotonic microseconds
} TabTextSelection;

// Pointer on the canvas
typedef struct TabPointer {
  double last_pointer_x, last_pointer_y;   // canvas pixels
  int32_t pointer_inside;
  char *cursor_name;               // last set; NULL the default cursor
  LinkInfo *pressed_link;          // link under the primary press, NULL none
  int32_t link_dests_asked;        // targets of clicked links asked of the worker, unanswered
  int32_t pressed_widget_page, pressed_widget_index;   // form widget under it, -1 none
  int32_t hover_widget_page, hover_widget_index;       // -1 none
  int32_t text_drag;               // the primary press selects text
  double press_x, press_y;         // layout pixels
  double press_origin;             // the canvas's origin at the press (page_layout.h)
  int32_t double_click_armed;
  double double_click_x, double_click_y;
} TabPointer;

typedef struct TabProtection {
  int32_t protected_mode;
  GtkWidget *protected_banner;
} TabProtection;

// The file as the worker read it, watched (through its links) for other
// programs' changes
typedef struct TabFileWatch {
  GFileMonitor *file_monitor;
  char *watched_path;
  FileStamp file_stamp;
  int32_t file_writes;             // requests under way that may write the file
  int32_t file_check_pending;      // the file changed while one was under way
  int32_t reload_pending;          // the next open result drops the edits
  guint settle_timer;              // a tab without edits waits for the changed file to settle
  FileStamp settling;              // the file when that wait began
  GtkWidget *changed_banner;       // offers to read the changed file again
} TabFileWatch;

// Annotation edits and undo: what a save writes, and the steps back to it.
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

// Annotation editing (src/annot): the selection; page-space values are
// points of the item's page.
typedef struct TabAnnotSelection {
  int32_t pressed_item_kind, pressed_item_index;   // browse-mode press on an item, index -1 none
  int32_t primary_kind, primary_index;             // (0, -1) nothing selected
  SelectionRef *selection;
  int32_t selection_count, selection_capacity;
  int32_t reduce_on_click;
  int32_t band_active, band_page;
  double band_x0, band_y0, band_x1, band_y1;
} TabAnnotSelection;

// Annotation editing: moving, resizing or turning the selected items.
typedef struct TabAnnotDrag {
  double group_move_dx, group_move_dy;
  int32_t drag_mode;               // DRAG_NONE, DRAG_MOVE, a resize handle 0..7, DRAG_ROTATE
  int32_t drag_active;
  int32_t press_on_item;
  const EditSnapshot *drag_step;    // the undo step the edit drag recorded at its press
  double orig_x0, orig_y0, orig_x1, orig_y1;
  float orig_angle;
  double *orig_points;
  int32_t orig_point_count;
  double *orig_rects;
  int32_t orig_rect_count;
  double pointer_x, pointer_y;         // canvas pixels during an edit drag
} TabAnnotDrag;

// Annotation editing: drawing, erasing or placing a polygon with a tool.
typedef struct TabAnnotDrawing {
  int32_t drawing;
  int32_t swallow_release;
  int32_t erase_undo_taken;
  int32_t erase_page;
  double erase_last_x, erase_last_y;
  int32_t polygon_active;
  double polygon_preview_x, polygon_preview_y;
} TabAnnotDrawing;

// Annotation editing: the note popup and the canvas's context menu.
typedef struct TabAnnotMenus {
  GtkWidget *note_popup;           // the open note popup or free-text editor
  int32_t note_popup_index;        // the note it shows, -1 none
  GtkWidget *context_popover;      // the canvas context menu, made on first use
  int32_t context_image_page, context_image_index;
  int32_t context_markup_page;     // where the menu was opened on markups, -1 none
  double context_markup_x, context_markup_y;
  int32_t paste_page;              // where the menu's "Paste" puts the items
  double paste_x, paste_y;
} TabAnnotMenus;

// Form values the user entered and the worker's answers to them.
typedef struct TabForms {
  GPtrArray *field_overrides;      // FieldOverride *
  uint32_t forms_dirty;
  GtkWidget *field_editor;         // inline editor over a text field, NULL none
  int32_t field_editor_page, field_editor_index;
  int32_t focus_widget_page, focus_widget_index;
  int32_t refused_widget_page, refused_widget_index;
  char *refused_value;             // the value the document's validation refused
  char *refused_keep;              // what the refused widget holds in the document
  GtkWidget *choice_popover;
  int32_t form_event_id;           // of the latest FORM_JS_EVENT
  int32_t form_event_floor;        // answers to requests up to this id are stale
  GArray *form_pending;            // FormPending: requests still to be answered
  GHashTable *form_sent;           // widgets whose values the worker was given
  GHashTable *form_drawn;          // widget -> the value the worker's pages show for it
  int32_t form_generation;         // pages rendered at this generation or later show form_drawn
} TabForms;

// Signatures: the reports of the last validation (SignatureReport array)
typedef struct TabSignatures {
  struct SignatureReport *sig_reports;
  int32_t sig_report_count;
  int32_t sig_checked;             // a validation has answered (perhaps with no reports)
  int32_t protect_auto_opened;     // the Protect bar opened itself once already
  int32_t sig_selected;            // outlined thicker on the canvas, -1 none
} TabSignatures;

// Undercover: the page view blurred except around the pointer
typedef struct TabUndercover {
  GtkWidget *undercover_bin;       // weak
  int32_t undercover_on;
  int32_t undercover_band;         // the clear spot: 0 a circle, 1 a band
  int32_t undercover_pointer_inside;
  double undercover_pointer_x, undercover_pointer_y;   // in the scrolled window
  GtkWidget *undercover_hint;      // weak
  guint undercover_hint_timer;
} TabUndercover;

// What this tab waits for from its last save (see tab_after_save)
typedef struct TabSaving {
  SaveInFlight *save_in_flight;    // the save queued last, until its result
  char *save_as_pending;           // a Save As target waiting for that result
  int32_t close_after_save;
  int32_t move_after_save;         // moves to a new window once its save succeeded
  int32_t move_waiting;            // its new window is starting; it closes here once that shows it
  int32_t organize_pending_enter;  // the Organize mode opens once a save succeeds
} TabSaving;

typedef struct DocTab {
  TabDocument doc;
  TabLayout layout;
  TabRender render;
  TabPanZoom pan_zoom;
  ViewState view_state;
  TabOutline toc;
  TabWidgets widgets;
  TabSearch search;
  int32_t tool_mode;
  TabTextSelection text_selection;
  TabPointer pointer;
  char *pending_dest;              // named destination asked for by a link into this document
  TabProtection protection;
  TabFileWatch watch;
  TabAnnotEdits annots;
  TabAnnotSelection annot_selection;
  TabAnnotDrag annot_drag;
  TabAnnotDrawing annot_drawing;
  TabAnnotMenus annot_menus;
  TabForms forms;
  TabSignatures signatures;
  TabUndercover undercover;
  OrganizerState *organizer;       // the page plan, made on first use
  TabSaving saving;
} DocTab;

// Unsaved annotation edits, form edits or a modified page plan.
int doc_tab_has_unsaved_changes(const DocTab *tab);
void doc_tab_free(DocTab *tab);
