// Text that moves or goes (a label hidden, rows pushed down by a row that
// appears) can keep a row of antialiased pixels outside the area the toolkit
// repaints for it. An empty drawing over the whole widget, new at every
// snapshot, makes each repaint of the widget cover all of it.
#pragma once

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(RepaintBox, repaint_box, LARK, REPAINT_BOX, GtkBox)

// For a widget's own snapshot, before its children's.
void snapshot_cover_whole(GtkWidget *widget, GtkSnapshot *snapshot);
// A vertical box that repaints all of itself whenever anything in it changes.
GtkWidget *repaint_box_new(int spacing);
