/*
 * Frees the heap strings and string arrays a WidgetInfo owns, leaving each pointer NULL and each
 * count 0, so clearing the same record twice frees nothing more.
 */
#include "worker/form_widgets.h"

#include <glib.h>

static void free_strings(char ***strings, int32_t *count)
{
  // A NULL array with a nonzero count frees nothing and still ends with the count set to 0.
  for (int i = 0; *strings && i < *count; i++)
    g_free((*strings)[i]);
  g_clear_pointer(strings, g_free);
  *count = 0;
}

void widget_info_clear(WidgetInfo *widget)
{
  if (!widget)
    return;
  g_clear_pointer(&widget->name, g_free);
  g_clear_pointer(&widget->value, g_free);
  g_clear_pointer(&widget->on_state, g_free);
  free_strings(&widget->options, &widget->option_count);
  g_clear_pointer(&widget->label, g_free);
  g_clear_pointer(&widget->default_value, g_free);
  g_clear_pointer(&widget->action_name, g_free);
  g_clear_pointer(&widget->file, g_free);
  g_clear_pointer(&widget->named_dest, g_free);
  g_clear_pointer(&widget->uri, g_free);
  free_strings(&widget->reset_fields, &widget->reset_field_count);
}
