#include "view/page_canvas.h"

#include <math.h>
#include <pango/pangocairo.h>

#include "annot/annot_draw.h"
#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "app/window/tool_modes.h"
#include "protect/signature_class.h"
#include "view/form_draw.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"

// Page-space rectangle to canvas coordinates, through the view rotation.
static void page_rect_to_view(TabLayout *layout, const PageInfo *p, const double *r, double out[4])
{
  double m[4];
  view_map_page_rect(layout->rotation, p->width_pt, p->height_pt, r, m);
  double zoom = page_zoom(p, layout->zoom);
  out[0] = p->view_x + m[0] * zoom;
  out[1] = p->view_y + m[1] * zoom;
  out[2] = p->view_x + m[2] * zoom;
  out[3] = p->view_y + m[3] * zoom;
}

static void rounded_rect(cairo_t *cr, double x0, double y0, double x1, double y1, double radius)
{
  double w = x1 - x0, h = y1 - y0;
  radius = MIN(radius, MIN(w / 2, h / 2));
  if (radius <= 0) {
    cairo_rectangle(cr, x0, y0, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - radius, y0 + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, x0 + radius, y1 - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, x0 + radius, y0 + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// Why the page is not shown, written across it.
static void draw_page_message(cairo_t *cr, const PageInfo *p)
{
  double margin = MIN(24.0, p->view_width / 10);
  double width = p->view_width - 2 * margin;
  if (width < 8 || p->view_height < 8)
    return;
  PangoLayout *layout = pango_cairo_create_layout(cr);
  PangoFontDescription *font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, CLAMP(p->view_width / 28, 7.0, 14.0) * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_width(layout, (int)(width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_text(layout, p->error, -1);
  int text_width, text_height;
  pango_layout_get_pixel_size(layout, &text_width, &text_height);
  cairo_save(cr);
  cairo_rectangle(cr, p->view_x, p->view_y, p->view_width, p->view_height);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
  cairo_move_to(cr, p->view_x + margin, p->view_y + MAX(0.0, (p->view_height - text_height) / 2));
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

// The part of the page drawn at the screen's resolution, pixel for pixel
// over the whole surface.
static void draw_sharp_part(cairo_t *cr, DocTab *tab, int page, const PageInfo *p)
{
  const SharpPart *part = tab_sharp_part(tab, page);
  if (!part)
    return;
  double scale = MAX(1, tab->render.render_scale);
  double x = p->view_x + part->rect[0] / scale, y = p->view_y + part->rect[1] / scale;
  cairo_save(cr);
  cairo_rectangle(cr, p->view_x, p->view_y, p->view_width, p->view_height);
  cairo_clip(cr);
  cairo_set_source_surface(cr, part->surface, x, y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, x, y, (part->rect[2] - part->rect[0]) / scale, (part->rect[3] - part->rect[1]) / scale);
  cairo_fill(cr);
  cairo_restore(cr);
}

// A page's rectangle widened or narrowed to whole pixels of the canvas: a
// clip, fill or copy along pixel edges is a plain copy for the renderer,
// where fractional edges blend every row through a mask.
static void snap_to_pixels(cairo_t *cr, const PageInfo *p, double out[4])
{
  double x0 = p->view_x, y0 = p->view_y, x1 = p->view_x + p->view_width, y1 = p->view_y + p->view_height;
  cairo_user_to_device(cr, &x0, &y0);
  cairo_user_to_device(cr, &x1, &y1);
  x0 = round(x0);
  y0 = round(y0);
  x1 = round(x1);
  y1 = round(y1);
  cairo_device_to_user(cr, &x0, &y0);
  cairo_device_to_user(cr, &x1, &y1);
  out[0] = MIN(x0, x1);
  out[1] = MIN(y0, y1);
  out[2] = fabs(x1 - x0);
  out[3] = fabs(y1 - y0);
}

// A surface of another zoom or rotation is turned and scaled on the fly
// until the worker delivers the new one; a page that cannot be shown says
// why. One of the page's own size, which covers the page and passes it by
// no more than the pixels its edges were rounded out to, is copied unscaled:
// scaling it by a hair cost a filtered pass over every pixel of every frame.
static void draw_page_pixels(cairo_t *cr, DocTab *tab, int page, const PageInfo *p)
{
  gboolean failed = p->error && (p->error_generation == PAGE_ERROR_LASTING ||
                                 p->error_generation == tab->render.render_generation);
  double r[4];
  snap_to_pixels(cr, p, r);
  if (!p->surface || failed) {
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_rectangle(cr, r[0], r[1], r[2], r[3]);
    cairo_fill(cr);
    if (failed)
      draw_page_message(cr, p);
    else
      draw_sharp_part(cr, tab, page, p);
    return;
  }
  int delta = ((tab->layout.rotation - p->surface_rotation) % 4 + 4) % 4;
  // In view pixels: a surface rendered for a HiDPI screen has more pixels.
  double scale_x, scale_y;
  cairo_surface_get_device_scale(p->surface, &scale_x, &scale_y);
  double sw = cairo_image_surface_get_width(p->surface) / scale_x;
  double sh = cairo_image_surface_get_height(p->surface) / scale_y;
  double tw = delta % 2 ? r[3] : r[2];
  double th = delta % 2 ? r[2] : r[3];
  cairo_save(cr);
  cairo_rectangle(cr, r[0], r[1], r[2], r[3]);
  cairo_clip(cr);
  if (delta == 0 && sw >= tw && sw - tw < 2 && sh >= th && sh - th < 2) {
    cairo_set_source_surface(cr, p->surface, r[0], r[1]);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  } else {
    cairo_translate(cr, r[0] + r[2] / 2, r[1] + r[3] / 2);
    cairo_rotate(cr, delta * G_PI / 2);
    cairo_scale(cr, tw / sw, th / sh);
    cairo_set_source_surface(cr, p->surface, -sw / 2, -sh / 2);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  }
  cairo_paint(cr);
  cairo_restore(cr);
  draw_sharp_part(cr, tab, page, p);
}

static void draw_search_hits(cairo_t *cr, DocTab *tab, int page_index, const PageInfo *p)
{
  for (int i = 0; i < p->hit_count; i++) {
    double r[4];
    page_rect_to_view(&tab->layout, p, &p->hits[i * 4], r);
    if (page_index == tab->search.current_hit_page && i == tab->search.current_hit_index)
      cairo_set_source_rgba(cr, 1, 0.55, 0, 0.45);
    else
      cairo_set_source_rgba(cr, 1, 0.92, 0.2, 0.38);
    cairo_rectangle(cr, r[0], r[1], r[2] - r[0], r[3] - r[1]);
    cairo_fill(cr);
  }
}

// In the Protect mode: the visible signatures of the page in their verdict's
// colour, the one picked in the signatures panel outlined thicker.
static void draw_signatures(cairo_t *cr, DocTab *tab, int page_index, const PageInfo *p)
{
  if (tab->tool_mode != TOOL_MODE_PROTECT)
    return;
  for (int i = 0; tab->signatures.sig_reports && i < tab->signatures.sig_report_count; i++) {
    const SignatureReport *report = &tab->signatures.sig_reports[i];
    if (report->page != page_index || !report->visible)
      continue;
    double rgb[3], r[4];
    signature_class_color(signature_class_of(report), rgb);
    page_rect_to_view(&tab->layout, p, report->rect, r);
    double x0 = MIN(r[0], r[2]), y0 = MIN(r[1], r[3]), x1 = MAX(r[0], r[2]), y1 = MAX(r[1], r[3]);
    cairo_set_source_rgba(cr, rgb[0], rgb[1], rgb[2], 0.12);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_fill(cr);
    double width = i == tab->signatures.sig_selected ? 3.5 : 2.0;
    cairo_set_source_rgba(cr, rgb[0], rgb[1], rgb[2], 1.0);
    cairo_set_line_width(cr, width);
    cairo_rectangle(cr, x0 + width / 2, y0 + width / 2, MAX(x1 - x0 - width, 0), MAX(y1 - y0 - width, 0));
    cairo_stroke(cr);
  }
}

static void draw_text_selection(cairo_t *cr, DocTab *tab, const PageInfo *p)
{
  const Settings *s = &tab->doc.app->settings;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
  cairo_set_source_rgba(cr, s->sel_color[0], s->sel_color[1], s->sel_color[2], s->sel_color[3]);
  for (int i = 0; i < tab->text_selection.sel_rect_count; i++) {
    double r[4];
    page_rect_to_view(&tab->layout, p, &tab->text_selection.sel_rects[i * 4], r);
    rounded_rect(cr, r[0], r[1], r[2], r[3], s->sel_corner_radius);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void page_canvas_draw(cairo_t *cr, int width, int height, DocTab *tab)
{
  (void)width;
  (void)height;
  if (!tab->doc.loaded || !tab->render.pages || tab->doc.page_count <= 0)
    return;
  // Drawn in layout pixels, of which the canvas holds a part.
  cairo_translate(cr, 0, -tab_canvas_origin(&tab->widgets));
  double x1, y_top, x2, y_bottom;
  cairo_clip_extents(cr, &x1, &y_top, &x2, &y_bottom);
  double viewport = tab_viewport_height(&tab->widgets);
  if (viewport > 0) {
    // One viewport of margin either side, kept inside the clip.
    double margin = MAX(viewport, 400.0);
    double scroll = tab_scroll_y(&tab->widgets);
    y_top = MAX(y_top, scroll - margin);
    y_bottom = MIN(y_bottom, scroll + viewport + margin);
  }
  int first = 0, last = tab->doc.page_count - 1;
  if (tab->layout.continuous) {
    first = tab_page_at_offset(tab, y_top);
    last = tab_page_at_offset(tab, y_bottom);
    if (tab->layout.dual_page) {
      first -= first % 2;
      last = MIN(last + 1, tab->doc.page_count - 1);
    }
  }
  for (int i = first; i <= last; i++) {
    const PageInfo *p = &tab->render.pages[i];
    if (p->view_y + p->view_height < y_top || p->view_y > y_bottom)
      continue;
    draw_page_pixels(cr, tab, i, p);
    form_draw_editor_blank(cr, tab, i);
    annot_draw_page(cr, tab, i);
    draw_search_hits(cr, tab, i, p);
    form_draw_values(cr, tab, i);
    draw_signatures(cr, tab, i, p);
    form_draw_frames(cr, tab, i);
    if (i == tab->text_selection.sel_page)
      draw_text_selection(cr, tab, p);
  }
  annot_draw_drag_page(cr, tab);
}

void search_ticks_draw(cairo_t *cr, int width, int height, DocTab *tab)
{
  if (!tab->doc.loaded || !tab->render.pages || tab->doc.page_count <= 0 || tab->layout.layout_height <= 0)
    return;
  for (int page = 0; page < tab->doc.page_count; page++) {
    const PageInfo *p = &tab->render.pages[page];
    // The strip spans the canvas: pages off it (outside the shown row) have no place there.
    if (p->off_row)
      continue;
    for (int i = 0; i < p->hit_count; i++) {
      const double *h = &p->hits[i * 4];
      double cx, cy;
      view_map_point(tab->layout.rotation, p->width_pt, p->height_pt, (h[0] + h[2]) / 2, (h[1] + h[3]) / 2,
                     &cx, &cy);
      double y = CLAMP((p->view_y + cy * page_zoom(p, tab->layout.zoom)) / tab->layout.layout_height, 0.0, 1.0) * height;
      if (page == tab->search.current_hit_page && i == tab->search.current_hit_index)
        cairo_set_source_rgba(cr, 1, 0.55, 0, 0.85);
      else
        cairo_set_source_rgba(cr, 0.95, 0.75, 0.1, 0.75);
      cairo_rectangle(cr, 2, y - 1.5, width - 4, 3);
      cairo_fill(cr);
    }
  }
}
