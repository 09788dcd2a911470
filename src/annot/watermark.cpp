#include "annot/watermark.h"

#include <math.h>
#include <pango/pangocairo.h>
#include <string.h>

#include "annot/annot_model.h"
#include "annot/annot_undo.h"
#include "annot/rich_text.h"
#include "app/tabs/doc_tab.h"
#include "view/page_layout.h"
#include "worker/annot/watermark_tiling.h"

static const struct {
  const char *code;
  const char *family;
} font_families[] = {
  { "Helv", "sans-serif" },
  { "HeBo", "sans-serif bold" },
  { "TiRo", "serif" },
  { "Cour", "monospace" },
};

// The font family of the canvas preview for a base-font code.
static const char *watermark_font_family(const char *code)
{
  for (const auto &f : font_families)
    if (code && strcmp(code, f.code) == 0)
      return f.family;
  return "sans-serif";
}

void tab_set_watermark(DocTab *tab, const WatermarkSpec *spec)
{
  if (!tab || !spec)
    return;
  undo_push(tab);
  watermark_spec_free(tab->annots.watermark);
  tab->annots.watermark = watermark_spec_copy(spec);
  annot_set_dirty(tab);
  tab_canvas_redraw(&tab->widgets);
}

void tab_remove_watermark(DocTab *tab)
{
  if (!tab || !tab->annots.watermark)
    return;
  undo_push(tab);
  g_clear_pointer(&tab->annots.watermark, watermark_spec_free);
  annot_set_dirty(tab);
  tab_canvas_redraw(&tab->widgets);
}

gboolean tab_watermark_on_page(DocTab *tab, int page)
{
  if (!tab || !tab->annots.watermark)
    return FALSE;
  return watermark_scope_has_page(tab->annots.watermark, page, tab_current_page(tab));
}

/* ---- the preview ---- */

typedef struct {
  cairo_t *cr;
  PangoLayout *layout;
  double width;                 // the text's width in points
  double baseline;              // from the layout's top, in points
  double size;
  double clip[4];               // what can be seen, in the turned frame
} TileDraw;

// Draws the text with its left edge at t - W / 2 and its baseline at -r:
// y runs down on the canvas while r runs up the text's vertical.
static void canvas_draw_centered_label(double t, double r, void *data)
{
  TileDraw *d = (TileDraw *)data;
  double x = t - d->width / 2, y = -r - d->baseline;
  // A tiny text on a large page can give thousands of tiles: those out of
  // sight cost nothing.
  if (x > d->clip[2] || x + d->width < d->clip[0] || y > d->clip[3] || y + 2 * d->size < d->clip[1])
    return;
  cairo_move_to(d->cr, x, y);
  pango_cairo_show_layout(d->cr, d->layout);
}

static PangoLayout *preview_layout(cairo_t *cr, const WatermarkSpec *spec)
{
  PangoLayout *layout = file_metrics_layout(cr);
  PangoFontDescription *font = pango_font_description_from_string(watermark_font_family(spec->font));
  pango_font_description_set_style(font, PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(font, spec->size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  // What the user typed is shown as it stands, never read as markup.
  file_metrics_set_text(layout, spec->text ? spec->text : "");
  return layout;
}

void watermark_draw_preview(cairo_t *cr, DocTab *tab, int page)
{
  const WatermarkSpec *spec = tab->annots.watermark;
  if (!tab_watermark_on_page(tab, page) || !spec->text || !*spec->text || !tab->render.pages || page >= tab->doc.page_count)
    return;
  const PageInfo *p = &tab->render.pages[page];
  double w = p->width_pt, h = p->height_pt;
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  cairo_translate(cr, w / 2, h / 2);
  // Positive angles turn counter-clockwise on the page as shown.
  cairo_rotate(cr, -spec->rotation * G_PI / 180);
  cairo_set_source_rgba(cr, spec->r, spec->g, spec->b, spec->opacity);

  PangoLayout *layout = preview_layout(cr, spec);
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  if (spec->tiled) {
    TileDraw d = { cr, layout, (double)logical.width / PANGO_SCALE,
                   (double)pango_layout_get_baseline(layout) / PANGO_SCALE, spec->size, {} };
    cairo_clip_extents(cr, &d.clip[0], &d.clip[1], &d.clip[2], &d.clip[3]);
    watermark_tiles(spec, d.width, w, h, canvas_draw_centered_label, &d);
  } else {
    cairo_move_to(cr, -(ink.x + ink.width / 2.0) / PANGO_SCALE, -(ink.y + ink.height / 2.0) / PANGO_SCALE);
    pango_cairo_show_layout(cr, layout);
  }
  g_object_unref(layout);
  cairo_restore(cr);
}
