// Editing the text of notes: a sticky note in a small popup beside its
// icon, a free-text box in a rich-text editor laid over its box. Both live in
// the canvas overlay, one at a time per tab.
#pragma once

#include "annot/annot_model.h"
#include "annot/annot_undo.h"

// Opens the popup or editor of a note (not of an image stamp); an open one
// is first closed with its text stored.
void note_popup_show(DocTab *tab, int index);
// The same for a note just made, `made` being the undo step recorded before
// it was: left empty by Escape, the note goes, and so does every step since
// `made`, as if it had never been made.
void note_popup_show_new(DocTab *tab, int index, const EditSnapshot *made);
// Closes the open popup or editor; with `store` its text goes into the note
// (one undo step when it changed).
void freetext_editor_commit(DocTab *tab, gboolean store);
// Where a sticky-note popup of w x h pixels goes in the overlay: beside the
// note's icon, on the other side or above it when the page ends first.
void note_popup_place(DocTab *tab, const NoteItem *note, double w, double h, double *x, double *y,
                      gboolean *above);
// Places the open popup or editor again after the layout changed.
void note_popup_relayout(DocTab *tab);
