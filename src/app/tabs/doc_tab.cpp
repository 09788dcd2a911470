/*
 * Tells whether a tab has unsaved annotation, form or page-plan edits, and gives its parts,
 * returning NULL for a NULL tab.
 */
#include "app/tabs/doc_tab.h"

#include "organizer/page_plan.h"

int doc_tab_has_unsaved_changes(const DocTab *tab)
{
  return tab && (tab->annots.annots_dirty || tab->forms.forms_dirty || organizer_plan_is_modified(tab));
}

TabDocument *tab_document_of(DocTab *tab)
{
  return tab ? &tab->doc : NULL;
}

TabWidgets *tab_widgets_of(DocTab *tab)
{
  return tab ? &tab->widgets : NULL;
}

OrganizerState *tab_organizer_of(DocTab *tab)
{
  return tab ? tab->organizer : NULL;
}
