// Short notices over a tab's pages, gone after a few seconds. Main thread only.
#pragma once

typedef struct DocTab DocTab;

// Nothing is shown for a tab whose page view is not in a window.
void organizer_show_notice(DocTab *tab, const char *text);
