// The program's own reader of EXIF data in JPEG files. Its input comes
// straight from documents, so every read is checked against the bytes it was
// given: damaged or hostile data ends the reading with the rows found so far.
#pragma once

#include <glib.h>

// Appends label/value rows (allocated UTF-8 strings, plain text) to `names`
// and `values`; returns whether it added any row.
gboolean exif_read_jpeg(const guint8 *bytes, gsize length, GPtrArray *names, GPtrArray *values);

// The resolution a JPEG declares: EXIF's XResolution and YResolution with
// their unit, else the JFIF density. FALSE when it declares none (no
// values, or only an aspect ratio).
typedef struct {
  double x, y;
  gboolean per_cm;   // dots per centimetre; otherwise per inch
} JpegResolution;
gboolean jpeg_declared_resolution(const guint8 *bytes, gsize length, JpegResolution *out);
