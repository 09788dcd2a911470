// The one application record of the process and the services every part of
// the shell calls: the info bar, the Save button's feedback and tab lookups.
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

#include "app/settings.h"
#include "app/window/bar_animation.h"

typedef struct DocTab DocTab;
typedef struct AnnotClipItem AnnotClipItem;
typedef struct PageSources PageSources;

// Where the dispatcher leaves the one page a print job waits for.
typedef struct PrintSlot {
  int32_t done;
  char *error;
  guint8 *pixels;                  // premultiplied ARGB32, as the worker renders
  int32_t width, height, stride;
  int32_t waiting;                 // a job waits for this document's page
  int32_t doc_id;
  int32_t page;
} PrintSlot;

#define APP_ID "org.larkspindle.Viewer.velmira"
#define APP_VERSION "0.3.11"
#define APP_EDITION "velmira"

// The main window and its tab strip.
typedef struct AppWindow {
  GtkWidget *main_window;
  GtkWidget *header;               // the "app-header" box, or the header bar with decorations
  GtkWidget *notebook;
  GtkWidget *tab_bar;
  GtkWidget *new_tab_button;
  double tab_drop_x;               // the drop indicator's animated position
  GtkWidget *tab_drop_indicator;
  guint32 tab_chips_guard;         // set while the chips' selection classes change
  GtkWidget *save_button;          // weak: cleared when the button goes away
  GtkWidget *main_menu_button;     // the menu F10 opens
} AppWindow;

// The Save button's "Saved!" feedback.
typedef struct SaveFeedback {
  guint32 save_feedback_armed;
  int32_t save_feedback_doc_id;
  guint save_feedback_timer;
} SaveFeedback;

// Status bar and content
typedef struct StatusBar {
  GtkWidget *page_entry;
  GtkWidget *page_count_label;
  GtkWidget *zoom_label;
  GtkWidget *prev_page_button;
  GtkWidget *next_page_button;
  GtkWidget *zoom_out_button;
  GtkWidget *zoom_in_button;
  GtkWidget *fit_width_button;
  GtkWidget *fit_page_button;
  GtkWidget *status_bar;
  GtkWidget *content_box;
  GtkWidget *document_overlay;
  GtkWidget *tool_bar_box;
} StatusBar;

// The sliding of the tool bars and of the fullscreen status bar.
typedef struct BarAnimation {
  guint autohide_timer;
  int32_t status_bar_height;
  EasedValue tool_bar_ease;
  EasedValue status_bar_ease;
  guint bar_tick_id;
} BarAnimation;

// Multi-file opening
typedef struct OpenProgress {
  GtkWidget *loading_label;
  int32_t loading_doc_id;
  int32_t batch_size;
  int32_t batch_done;
  GArray *batch_doc_ids;
} OpenProgress;

// Empty-window background
typedef struct EmptyBackground {
  GtkWidget *background_area;
  GtkWidget *background_buttons;
  guint wave_timer;
  double wave_phase;
  int32_t wave_style;              // 0 mountain, 1 waves
  GBytes *wave_image;
  const guint8 *wave_pixels;
  int32_t wave_image_width, wave_image_height;
  int32_t wave_image_tried;
} EmptyBackground;

// The canvas background image, decoded once and shared by every tab
typedef struct CanvasBackground {
  cairo_surface_t *canvas_bg_image;
  char *canvas_bg_path;
  int32_t canvas_bg_generation;
  int32_t canvas_bg_decoding;      // decodes started and not yet answered
} CanvasBackground;

// Printing
typedef struct AppPrint {
  GtkWidget *print_button;
  int32_t printing;
  PrintSlot print_slot;
} AppPrint;

// What the command line and a restart ask of this process.
typedef struct AppLaunch {
  char startup_language[8];
  char **respawn_argv;
  char *pending_goto_dest;
  guint32 detached_tab;
} AppLaunch;

// Closing the window or quitting.
typedef struct AppClosing {
  int32_t close_confirmed;
  int32_t quit_after_saves;        // 1 close the window, 2 quit, once the saves succeed
  int32_t saves_before_close;
  guint32 quitting;
} AppClosing;

typedef struct InfoBar {
  GtkWidget *info_bar;
  GtkWidget *info_bar_label;
  int32_t info_bar_kind;           // InfoKind of the message shown
  int32_t info_bar_doc_id;         // the document it is about, -1 any
} InfoBar;

typedef struct SearchBar {
  GtkWidget *search_bar;
  GtkWidget *search_entry;
  GtkWidget *search_case_toggle;
  GtkWidget *search_word_toggle;
  GtkWidget *search_regex_toggle;
  GtkWidget *search_notes_toggle;
  GtkWidget *search_forms_toggle;
  GtkWidget *search_prev_button;
  GtkWidget *search_next_button;
  GtkWidget *search_status_label;
  char search_announced[64];       // what a screen reader was last told of the search
  GtkWidget *search_close_button;
  guint32 search_guard;            // set while the bar writes the tab's options into its toggles
  int32_t search_entry_doc_id;     // the tab and search text the entry last showed (-1 none)
  char *search_entry_text;
} SearchBar;

// Window actions: what window_update_actions enables and disables
typedef struct WindowActions {
  GtkWidget *tool_buttons;
  GtkWidget *close_tab_item;
  GtkWidget *save_as_item;
  GtkWidget *move_window_item;
  GtkWidget *open_folder_item;
  GtkWidget *continuous_item;
  GtkWidget *dual_item;
  GtkWidget *rotate_left_item;
  GtkWidget *rotate_right_item;
  GtkWidget *properties_item;
  GtkWidget *pdf_source_item;
  GtkWidget *optimize_item;
  GtkWidget *optimize_working;     // the Optimize dialog waiting for the worker's answer, NULL none
} WindowActions;

// Tool bars: each mode's bar and its toggle among the tool buttons
typedef struct ToolBars {
  GtkWidget *search_toggle;
  GtkWidget *annot_bar;
  GtkWidget *annot_toggle;
  GtkWidget *protect_bar;
  GtkWidget *protect_toggle;
  GtkWidget *organizer_bar;
  GtkWidget *organizer_toggle;
} ToolBars;

typedef struct OutlinePanel {
  GtkWidget *outline_panel;
  GtkWidget *outline_toggle;
  GtkWidget *outline_entries_box;
  GtkWidget *outline_empty_label;  // an extra reference: taken out and put back
  GPtrArray *outline_count_labels; // the search-count labels of the rows built
  int32_t outline_rows_doc;        // the tab whose outline the rows show, -1 for none built
} OutlinePanel;

// Copied annotations and pages, for pasting in any tab
typedef struct AppClipboard {
  AnnotClipItem *annot_clip;
  int32_t annot_clip_count;
  PageSources *page_sources;       // the organizer's page clipboard and page sources
} AppClipboard;

typedef struct App {
  AppWindow window;
  SaveFeedback save_feedback;
  StatusBar status;
  BarAnimation bar_anim;
  OpenProgress loading;
  EmptyBackground empty_bg;
  CanvasBackground canvas_bg;
  AppPrint print;
  Settings settings;
  AppLaunch launch;
  AppClosing closing;
  InfoBar info;
  SearchBar search;
  WindowActions actions;
  ToolBars bars;
  OutlinePanel outline;
  AppClipboard clipboard;

  // Core
  GThread *worker_thread;
  GAsyncQueue *request_queue;
  GPtrArray *tabs;
  int32_t next_doc_id;
  int32_t window_width;
  GPtrArray *source_editors;
} App;

// Options found by the pre-scan of the command line.
typedef struct CommandLineScan {
  gboolean new_instance;
  gboolean detached_tab;
  char *goto_dest;                 // NULL, or a non-empty destination
} CommandLineScan;

void command_line_prescan(int argc, char **argv, CommandLineScan *scan);

int app_main(int argc, char **argv);
void app_init(App *app);
int app_run(int argc, char **argv, App *app, GCallback activate, GCallback open,
            GCallback shutdown, gboolean non_unique);
void app_shutdown(App *app);
// The GtkApplication's "activate", "open" and "shutdown" handlers.
void on_activate(GApplication *application, gpointer app);
void on_open(GApplication *application, GFile **files, int count, const char *hint, gpointer app);
void on_shutdown(GApplication *application, gpointer app);

// What a message of the info bar reports. It stays until the user closes
// it, a later message takes its place, or a later action of its kind
// succeeds; a render failure never takes the place of another kind's message.
typedef enum {
  INFO_OTHER,     // hidden only by the user or by a later message
  INFO_OPEN,      // opening a document failed
  INFO_RENDER,    // drawing a page failed
  INFO_SAVE,      // saving a document failed
} InfoKind;

void info_bar_show(App *app, const char *text);
// `doc_id` -1: about no document in particular.
void info_bar_show_kind(App *app, InfoKind kind, int doc_id, const char *text);
// An action of `kind` for `doc_id` succeeded: its failure's message goes.
void info_bar_clear(App *app, InfoKind kind, int doc_id);
void info_bar_hide(App *app);

void save_button_update(App *app, gboolean dirty);
void save_feedback_arm(App *app, int doc_id);
void save_feedback_on_saved(App *app, int doc_id, gboolean ok);

DocTab *app_current_tab(App *app);
DocTab *app_find_tab_by_doc_id(App *app, int id);
DocTab *app_find_tab_by_path(App *app, const char *path);
int app_tab_index(App *app, DocTab *tab);
GtkWidget *app_main_window(App *app);
#define app_get_current_tab app_current_tab
#define app_get_tab_by_doc_id app_find_tab_by_doc_id

const char *build_version_string(void);
const char *build_fingerprint(void);
