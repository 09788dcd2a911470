// A tab's search: what it looks for and how far the worker got.
#pragma once

#include <stdint.h>

typedef struct TabSearch {
  char *search_text;
  int32_t search_id;
  int32_t search_work_id;   // the SEARCH running for search_id, until its end; 0 when none
  int32_t search_total;
  int32_t search_done;
  int32_t current_hit_page;
  int32_t current_hit_index;
  int32_t search_case_sensitive;
  int32_t search_regex;
  int32_t search_whole_word;
  int32_t search_in_notes;
  int32_t search_in_forms;
  int32_t local_hit_count;
} TabSearch;
