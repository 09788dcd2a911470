#include "worker/annot/watermark_tiling.h"

#include <math.h>
#include <string.h>

// A page within the format's size limit has far fewer rows even at the
// smallest step; a page of absurd size cannot keep the caller busy.
#define MAX_ROWS 100000

// Row step and extra column gap, in multiples of the font size, by density.
static const double row_factor[3] = { 3.5, 2.2, 1.4 };
static const double gap_factor[3] = { 4.0, 2.0, 1.0 };

// A decimal number after optional blanks; false when no digit starts it.
static gboolean read_number(const char *p, gint64 *out)
{
  while (*p == ' ' || *p == '\t')
    p++;
  if (!g_ascii_isdigit(*p))
    return FALSE;
  gint64 v = 0;
  for (; g_ascii_isdigit(*p); p++)
    v = MIN(v * 10 + (*p - '0'), (gint64)G_MAXINT32 + 1);
  *out = v;
  return TRUE;
}

static gboolean part_matches(const char *part, int n)
{
  const char *dash = strchr(part, '-');
  gint64 a, b;
  if (!dash)
    return read_number(part, &a) && a == n;
  if (!read_number(part, &a) || !read_number(dash + 1, &b))
    return FALSE;
  return n >= MIN(a, b) && n <= MAX(a, b);
}

gboolean page_in_ranges(const char *text, int n)
{
  if (!text || !*text)
    return FALSE;
  char **parts = g_strsplit(text, ",", -1);
  gboolean found = FALSE;
  for (char **p = parts; *p && !found; p++) {
    g_strstrip(*p);
    found = **p && part_matches(*p, n);
  }
  g_strfreev(parts);
  return found;
}

gboolean watermark_scope_has_page(const WatermarkSpec *spec, int page, int current_page)
{
  if (!spec)
    return FALSE;
  switch (spec->scope) {
  case WATERMARK_ALL_PAGES: return TRUE;
  case WATERMARK_CURRENT_PAGE: return page == current_page;
  case WATERMARK_PAGE_RANGES: return page_in_ranges(spec->ranges, page + 1);
  default: return FALSE;
  }
}

// Narrows [k0, k1] to the columns k whose t = k sx + shift can satisfy
// |coef t - offset| <= bound. A coefficient near 0 leaves them all: the
// other bound, whose coefficient is then near 1, does the narrowing.
static void narrow_columns(double coef, double offset, double bound, double sx, double shift, double *k0,
                           double *k1)
{
  if (fabs(coef) < 1e-9)
    return;
  double ta = (offset - bound) / coef, tb = (offset + bound) / coef;
  *k0 = MAX(*k0, floor((MIN(ta, tb) - shift) / sx) - 1);
  *k1 = MIN(*k1, ceil((MAX(ta, tb) - shift) / sx) + 1);
}

int watermark_tiles(const WatermarkSpec *spec, double text_width, double page_w, double page_h,
                    WatermarkTileFunc tile, void *data)
{
  if (!spec)
    return 0;
  int density = CLAMP(spec->density, 0, 2);
  double size = spec->size;
  double sy = size * row_factor[density];
  double sx = text_width + size * gap_factor[density];
  if (!(sx >= 1) || !(sy >= 1) || !isfinite(sx) || !isfinite(sy) || !isfinite(page_w) || !isfinite(page_h))
    return 0;
  double diagonal = sqrt(page_w * page_w + page_h * page_h);
  double rows = ceil(diagonal / 2 / sy), columns = ceil(diagonal / 2 / sx);
  double a = spec->rotation * G_PI / 180;
  double c = cos(a), s = sin(a);
  double half_w = page_w / 2 + text_width / 2, half_h = page_h / 2 + size;

  // Only rows whose line crosses the widened page can hold a tile, and on a
  // row only the columns near the crossing: the others are skipped anyway.
  double reach = half_w * fabs(s) + half_h * fabs(c);
  double first = MAX(-rows, floor(-reach / sy) - 1), last = MIN(rows, ceil(reach / sy) + 1);
  int count = 0, examined = 0;
  for (double i = first; i <= last && examined < MAX_ROWS; i++, examined++) {
    double r = i * sy;
    double shift = fmod(i, 2) != 0 ? sx / 2 : 0;   // odd rows, negative ones too
    double k0 = -columns - 1, k1 = columns + 1;
    narrow_columns(c, s * r, half_w, sx, shift, &k0, &k1);
    narrow_columns(s, -c * r, half_h, sx, shift, &k0, &k1);
    for (double k = k0; k <= k1; k++) {
      double t = k * sx + shift;
      if (fabs(c * t - s * r) > half_w || fabs(s * t + c * r) > half_h)
        continue;
      if (count == WATERMARK_MAX_TILES)
        return count;
      count++;
      tile(t, r, data);
    }
  }
  return count;
}
