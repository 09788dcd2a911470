// Reference-counted image shared by the UI's note list, requests and results.
// The count is atomic: the last unref frees it on whichever thread runs it.
#pragma once

#include <glib.h>
#include <stdint.h>

typedef struct ImageBuffer {
  gint refcount;
  GBytes *bytes;      // encoded file as loaded (PNG or JPEG), or NULL
  int32_t width;
  int32_t height;
  int32_t stride;
  guint8 *pixels;     // premultiplied ARGB32
} ImageBuffer;

// Takes ownership of both buffers; the count starts at 1.
ImageBuffer *image_buffer_new(GBytes *bytes, guint8 *pixels, int width, int height, int stride);
ImageBuffer *image_buffer_ref(ImageBuffer *buf);
void image_buffer_unref(ImageBuffer *buf);
