/*
 * Tells whether a tab has unsaved edits; NULL counts as none.
 */
#include "app/doc_tab.h"

int doc_tab_has_unsaved_changes(const DocTab *tab)
{
  return tab && (tab->annots_dirty || tab->forms_dirty || tab->plan_modified);
}
