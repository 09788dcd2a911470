// What this tab waits for from its last save (see tab_after_save)
#pragma once

#include <stdint.h>

typedef struct SaveInFlight SaveInFlight;

typedef struct TabSaving {
  SaveInFlight *save_in_flight;    // the save queued last, until its result
  char *save_as_pending;           // a Save As target waiting for that result
  int32_t close_after_save;
  int32_t move_after_save;         // moves to a new window once its save succeeded
  int32_t move_waiting;            // its new window is starting; it closes here once that shows it
  int32_t organize_pending_enter;  // the Organize mode opens once a save succeeds
} TabSaving;
