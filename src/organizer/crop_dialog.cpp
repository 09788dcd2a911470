/*
 * Opens a dialog for the pages the organizer targets, prefilled from the first target's stored
 * sides, and hands the result to organizer_crop_apply. Stored sides are in points, negative for a
 * crop and positive for a margin. The dialog shows them in millimetres, unsigned, and turned as
 * the grid draws the page. A context with the document id, copied entry ids and widgets lives on
 * the window and is freed with it. Every button closes the window, and the tab is looked up again
 * by id only when applying.
 */
#include "organizer/crop_dialog.h"

#include <glib/gi18n.h>
#include <math.h>

#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "app/window/drop_down.h"
#include "app/window/theme.h"
#include "organizer/page_plan.h"

// 25.4 mm per inch over 72 points per inch: 10 mm is about 28.35 points.
static const double MM_PER_POINT = 25.4 / 72;

double crop_mm_to_points(double mm)
{
  return mm / MM_PER_POINT;
}

double crop_points_to_mm(double points)
{
  return points * MM_PER_POINT;
}

enum { SIDE_TOP = 0, SIDE_RIGHT, SIDE_BOTTOM, SIDE_LEFT };

typedef struct CropDialogCtx {
  App *app;
  int32_t doc_id;
  // An owned copy of the targeted entries' ids, freed with the context.
  int32_t *entry_ids;
  int32_t count;
  GtkWidget *window;
  GtkWidget *action;             // 0 crop, 1 add margin
  GtkWidget *spins[4];           // top, right, bottom, left
  GtkWidget *same;
  GtkWidget *delete_outside;
  // Non-zero while set_all_sides writes the spins, so their value-changed handlers do not start
  // another round of copying.
  int32_t syncing;
} CropDialogCtx;

static void crop_ctx_free(gpointer data)
{
  CropDialogCtx *ctx = (CropDialogCtx *)data;
  g_free(ctx->entry_ids);
  g_free(ctx);
}


static void set_all_sides(CropDialogCtx *ctx, double value)
{
  ctx->syncing = 1;
  for (GtkWidget *spin : ctx->spins)
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), value);
  ctx->syncing = 0;
}

static void on_side_changed(GtkSpinButton *spin, gpointer data)
{
  CropDialogCtx *ctx = (CropDialogCtx *)data;
  // With "Same on all sides" ticked, a value typed into any side is copied to the other three.
  if (!ctx->syncing && gtk_check_button_get_active(GTK_CHECK_BUTTON(ctx->same)))
    set_all_sides(ctx, gtk_spin_button_get_value(spin));
}

static void on_same_toggled(GtkCheckButton *check, gpointer data)
{
  CropDialogCtx *ctx = (CropDialogCtx *)data;
  if (gtk_check_button_get_active(check))
    set_all_sides(ctx, gtk_spin_button_get_value(GTK_SPIN_BUTTON(ctx->spins[SIDE_TOP])));
}

static void on_action_changed(GObject *dropdown, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  CropDialogCtx *ctx = (CropDialogCtx *)data;
  // Deleting the content outside applies only to a crop (entry 0), so the box is disabled for
  // margins.
  gtk_widget_set_sensitive(ctx->delete_outside, gtk_drop_down_get_selected(GTK_DROP_DOWN(dropdown)) == 0);
}

static void apply_sides(CropDialogCtx *ctx, gboolean restore)
{
  // The tab may have closed while the dialog was open. Nothing is applied then, but the window
  // still closes.
  DocTab *tab = app_find_tab_by_doc_id(ctx->app, ctx->doc_id);
  if (tab) {
    // Restore sends all four sides as 0 with no deletion.
    float sides[4] = { 0, 0, 0, 0 };
    int delete_outside = 0;
    if (!restore) {
      gboolean crop = gtk_drop_down_get_selected(GTK_DROP_DOWN(ctx->action)) == 0;
      for (int k = 0; k < 4; k++) {
        double points = crop_mm_to_points(gtk_spin_button_get_value(GTK_SPIN_BUTTON(ctx->spins[k])));
        // A crop is negative and a margin positive: 10 mm cropped gives about -28.35 points.
        sides[k] = (float)(crop ? -points : points);
      }
      delete_outside = crop && gtk_check_button_get_active(GTK_CHECK_BUTTON(ctx->delete_outside));
    }
    organizer_crop_apply(tab, ctx->entry_ids, ctx->count, sides, delete_outside);
  }
  gtk_window_destroy(GTK_WINDOW(ctx->window));
}

static void on_apply(GtkButton *button, gpointer data)
{
  (void)button;
  apply_sides((CropDialogCtx *)data, FALSE);
}

static void on_restore(GtkButton *button, gpointer data)
{
  (void)button;
  apply_sides((CropDialogCtx *)data, TRUE);
}

static void on_cancel(GtkButton *button, gpointer data)
{
  (void)button;
  gtk_window_destroy(GTK_WINDOW(((CropDialogCtx *)data)->window));
}

void organizer_crop_dialog(DocTab *tab)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  if (!s || !tab->doc.app)
    return;
  int n = 0;
  // One flag per plan entry, with n the number set; with no target, no dialog opens.
  g_autofree guint8 *mask = plan_target_mask(s, 0, &n);
  if (n == 0)
    return;
  CropDialogCtx *ctx = g_new0(CropDialogCtx, 1);
  ctx->app = tab->doc.app;
  ctx->doc_id = tab->doc.doc_id;
  ctx->entry_ids = g_new0(int32_t, n);
  const PlanEntry *first = NULL;
  for (int i = 0; i < s->count; i++)
    if (mask[i]) {
      if (!first)
        first = &s->entries[i];
      ctx->entry_ids[ctx->count++] = s->entries[i].entry_id;
    }
  // The sides as the grid shows the first target, turned.
  const float stored[4] = { first->top, first->right, first->bottom, first->left };
  double shown[4];
  gboolean margin = FALSE, any = FALSE;
  for (int k = 0; k < 4; k++) {
    // Shown side k reads the stored side quarter_turns places before it, wrapped into 0..3 even
    // for negative turns. Example: one quarter turn makes the shown top (k 0) the stored left (3),
    // and the shown right the stored top.
    shown[k] = stored[((k - first->quarter_turns) % 4 + 4) % 4];
    // Any positive shown side opens the dialog on Add margin. Any non-zero stored side enables
    // Restore Page.
    margin |= shown[k] > 0;
    any |= stored[k] != 0;
  }

  char title[128];
  g_snprintf(title, sizeof title, ngettext("Crop or add margin to %d page", "Crop or add margin to %d pages", n), n);
  GtkWidget *window = dialog_window_new(tab->doc.app->window.main_window, title);
  ctx->window = window;
  g_object_set_data_full(G_OBJECT(window), "crop-dialog", ctx, crop_ctx_free);

  GtkWidget *box = dialog_content_box(10);

  const char *actions[] = { _("Crop"), _("Add margin"), NULL };
  ctx->action = drop_down_new(actions, margin ? 1 : 0);
  dialog_form_row(box, _("Action"), ctx->action);
  struct {
    const char *label;
    int side;
  } rows[] = { { N_("Top (mm)"), SIDE_TOP }, { N_("Bottom (mm)"), SIDE_BOTTOM },
               { N_("Left (mm)"), SIDE_LEFT }, { N_("Right (mm)"), SIDE_RIGHT } };
  for (const auto &row : rows) {
    GtkWidget *spin = gtk_spin_button_new_with_range(0, 500, 0.5);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), 1);
    // The spins hold magnitudes only; the action drop-down carries the sign.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), fabs(crop_points_to_mm(shown[row.side])));
    ctx->spins[row.side] = spin;
    dialog_form_row(box, _(row.label), spin);
  }
  ctx->same = gtk_check_button_new_with_label(_("Same on all sides"));
  gtk_check_button_set_active(GTK_CHECK_BUTTON(ctx->same),
                              shown[0] == shown[1] && shown[1] == shown[2] && shown[2] == shown[3]);
  gtk_box_append(GTK_BOX(box), ctx->same);
  ctx->delete_outside =
      gtk_check_button_new_with_label(_("Delete the content outside the crop (cannot be undone after saving)"));
  // Starts from the first target's stored choice, disabled below when that page has a margin.
  gtk_check_button_set_active(GTK_CHECK_BUTTON(ctx->delete_outside), first->delete_outside != 0);
  gtk_widget_set_sensitive(ctx->delete_outside, !margin);
  gtk_box_append(GTK_BOX(box), ctx->delete_outside);
  GtkWidget *hint = gtk_label_new(_("Sides as the page appears in the grid. Without deleting, the content outside "
                                    "a crop stays in the file, only hidden."));
  gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(hint), 48);
  gtk_label_set_xalign(GTK_LABEL(hint), 0);
  gtk_widget_add_css_class(hint, "dim-label");
  gtk_box_append(GTK_BOX(box), hint);
  gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

  GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget *restore = gtk_button_new_with_label(_("Restore Page"));
  gtk_widget_set_sensitive(restore, any);
  GtkWidget *space = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(space, TRUE);
  GtkWidget *cancel = gtk_button_new_with_label(_("Cancel"));
  GtkWidget *apply = gtk_button_new_with_label(_("Apply"));
  gtk_widget_add_css_class(apply, "suggested-action");
  GtkWidget *children[] = { restore, space, cancel, apply };
  for (GtkWidget *w : children)
    gtk_box_append(GTK_BOX(buttons), w);
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_set_default_widget(GTK_WINDOW(window), apply);

  // Handlers are connected after the initial values are set, so filling the spins and the box does
  // not trigger copying.
  for (GtkWidget *spin : ctx->spins)
    g_signal_connect(spin, "value-changed", G_CALLBACK(on_side_changed), ctx);
  g_signal_connect(ctx->same, "toggled", G_CALLBACK(on_same_toggled), ctx);
  g_signal_connect(ctx->action, "notify::selected", G_CALLBACK(on_action_changed), ctx);
  g_signal_connect(apply, "clicked", G_CALLBACK(on_apply), ctx);
  g_signal_connect(restore, "clicked", G_CALLBACK(on_restore), ctx);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel), ctx);
  gtk_window_present(GTK_WINDOW(window));
}
