// Form values the user entered and the worker's answers to them.
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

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
