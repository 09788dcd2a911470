// The two small widgets of a tab chip: TabSlot wraps the chip and can shrink
// it away and grow it back; TabTitle shows the file name, or a shorter form of
// it when the chip is narrow.
#pragma once

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(TabSlot, tab_slot, LARK, TAB_SLOT, GtkWidget)
G_DECLARE_FINAL_TYPE(TabTitle, tab_title, LARK, TAB_TITLE, GtkWidget)

// `extra` pixels are added to the child's width.
GtkWidget *tab_slot_new(GtkWidget *child, int extra);
// Animates the width factor to `target` (0 collapsed, 1 full width).
void tab_slot_animate_to(TabSlot *slot, double target);
// The width factor of an animation from `from` to `to` after `elapsed_us`.
double tab_slot_progress_at(double from, double to, gint64 elapsed_us);

// The full label is returned through `full_label` when given; writing its
// text updates the short form.
GtkWidget *tab_title_new(const char *text, GtkWidget **full_label);
// The short form of a title: the unsaved marker kept, a file extension of
// up to eight letters, digits, '-' or '_' dropped. Free with g_free.
char *tab_title_short_text(const char *text);

// The marker in front of the title of a tab with unsaved changes.
#define TAB_TITLE_DIRTY_MARKER "\xe2\x97\x8f "
