#include "app/doc_tab.h"

#include "app/app.h"

#include <glib.h>

int doc_tab_has_unsaved_changes(const DocTab *tab)
{
  return tab && (tab->annots_dirty || tab->forms_dirty || tab->plan_modified);
}

void doc_tab_free(DocTab *tab)
{
  if (!tab)
    return;
  g_free(tab->path);
  g_free(tab);
}

gboolean prompt_unsaved_all(App *app, int quit)
{
  (void)quit;
  if (app->close_confirmed || !app->tabs)
    return FALSE;
  // Asking what to do with the unsaved tabs comes with saving; until it is
  // answered the close waits.
  for (guint i = 0; i < app->tabs->len; i++)
    if (doc_tab_has_unsaved_changes((DocTab *)g_ptr_array_index(app->tabs, i)))
      return TRUE;
  return FALSE;
}
