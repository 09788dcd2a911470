// Style rules for one widget alone, such as an editor whose font follows the
// zoom. Main thread only.
#pragma once

#include <gtk/gtk.h>

// The widget's own style class, made with a display-wide style sheet for it
// on first use; both go with the widget.
const char *widget_own_css_class(GtkWidget *widget);
// Replaces the rules of the widget's own style sheet; `css` selects the
// widget by the class widget_own_css_class gives.
void widget_own_css_load(GtkWidget *widget, const char *css);
