// A tab's outline, as the outline panel lists it.
#pragma once

#include <stdint.h>

typedef struct OutlineEntry OutlineEntry;

typedef struct TabOutline {
  OutlineEntry **outline;
  int32_t outline_count;
  int32_t outline_shown;
} TabOutline;
