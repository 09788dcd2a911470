/*
 * A vertical GtkBox subclass whose only change is its snapshot, plus a shared helper that makes a
 * widget's snapshot span its whole allocation.
 */
#include "app/window/repaint_box.h"

struct _RepaintBox {
  GtkBox parent_instance;
};

G_DEFINE_TYPE(RepaintBox, repaint_box, GTK_TYPE_BOX)

void snapshot_cover_whole(GtkWidget *widget, GtkSnapshot *snapshot)
{
  graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, (float)gtk_widget_get_width(widget),
                                           (float)gtk_widget_get_height(widget));
  // The cairo context is destroyed without drawing anything. The node still has the widget's full
  // bounds, so each snapshot covers all of the widget.
  cairo_destroy(gtk_snapshot_append_cairo(snapshot, &all));
}

static void repaint_box_snapshot(GtkWidget *widget, GtkSnapshot *snapshot)
{
  snapshot_cover_whole(widget, snapshot);
  // The cover goes first, and the parent class then draws the children over it.
  GTK_WIDGET_CLASS(repaint_box_parent_class)->snapshot(widget, snapshot);
}

static void repaint_box_class_init(RepaintBoxClass *klass)
{
  GTK_WIDGET_CLASS(klass)->snapshot = repaint_box_snapshot;
}

static void repaint_box_init(RepaintBox *box)
{
  (void)box;
}

GtkWidget *repaint_box_new(int spacing)
{
  return GTK_WIDGET(g_object_new(repaint_box_get_type(), "orientation", GTK_ORIENTATION_VERTICAL, "spacing",
                                 spacing, NULL));
}
