// Pointer input on a tab's page canvas in browse mode: a primary-button
// drag selects text, a double click selects a word, and motion keeps the
// hover state and cursor current. With an annotation tool, or on an
// annotation item, the gestures go to the annotation editing.
#pragma once

typedef struct DocTab DocTab;

void canvas_gestures_attach(DocTab *tab);
