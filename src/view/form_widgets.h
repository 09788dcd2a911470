// Form widgets of a page as the worker reads them at opening.
#pragma once

#include <stdint.h>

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
  int32_t quadding;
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
