// The signatures panel of the Protect bar: a menu button that sums up the
// signatures of the current document, and a popover that lists each one with
// its verdict and notes, a button to show it on its page, and a footer about
// the offline checks and the trusted certificates. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

#include "app/app.h"
#include "worker/sig_validation/sig_report.h"

typedef struct DocTab DocTab;

typedef struct SignaturePanel {
  App *app;
  GtkWidget *button;               // the menu button
  GtkWidget *separator;            // shown before it
  GtkWidget *summary_image;
  GtkWidget *summary_label;
  GtkWidget *list;                 // the vertical box inside the popover
  // What the list shows now, so that it is built again only when it
  // changes: a copy, since a new array may reuse a freed one's address.
  int32_t shown_doc_id;            // -1 none
  SignatureReport *shown_reports;
  int32_t shown_count;
} SignaturePanel;

// Packs the separator and the (hidden) menu button into the bar.
void signature_panel_build(SignaturePanel *panel, App *app, GtkActionBar *bar);
void signature_panel_clear(SignaturePanel *panel);
// Shows the button for a tab with reports and rebuilds the list when the
// reports changed; hides it for none.
void protect_bar_update_signatures(SignaturePanel *panel, DocTab *tab);
void protect_bar_fill_signatures(SignaturePanel *panel, DocTab *tab);
