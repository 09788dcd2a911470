// Form widgets of a page as the worker reads them at opening: records that
// cross to the main loop in the open result.
#pragma once

#include <stdint.h>

typedef enum {
  WIDGET_UNKNOWN = 0,
  WIDGET_PUSH_BUTTON = 1,
  WIDGET_TEXT = 2,
  WIDGET_CHECK_BOX = 3,
  WIDGET_RADIO_BUTTON = 4,
  WIDGET_COMBO_BOX = 5,
  WIDGET_LIST_BOX = 6,
  WIDGET_SIGNATURE = 7,
} WidgetKind;

// The standard font the document library draws a text field's value in.
typedef enum {
  WIDGET_FONT_HELVETICA = 0,
  WIDGET_FONT_TIMES = 1,
  WIDGET_FONT_COURIER = 2,
} WidgetFont;

typedef struct WidgetInfo {
  double rect[4];
  int32_t kind;            // WidgetKind
  char *name;
  char *value;
  char *on_state;
  char **options;
  int32_t option_count;
  int32_t read_only;
  int32_t required;
  int32_t multiline;
  int32_t max_len;
  int32_t password;
  int32_t comb;
  int32_t multi_select;
  int32_t editable;        // combo boxes: a value outside the options may be typed
  int32_t quadding;
  double font_size;        // text fields: points, from the default appearance; 0 fits the field
  int32_t font;            // text fields: WidgetFont
  double text_color[3];    // text fields: RGB, 0..1
  char *label;
  char *default_value;
  int32_t action;          // ActionKind
  char *action_name;
  char *file;
  char *named_dest;
  char *uri;
  int32_t target_page;
  double target_y;
  int32_t new_window;
  char **reset_fields;
  int32_t reset_field_count;
  int32_t reset_exclude;
} WidgetInfo;

void widget_info_clear(WidgetInfo *widget);
