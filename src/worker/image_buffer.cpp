/*
 * Creates, shares and frees ImageBuffer records: the count starts at 1, each ref adds one, and the
 * unref that reaches zero frees bytes, pixels and record.
 */
#include "worker/image_buffer.h"

ImageBuffer *image_buffer_new(GBytes *bytes, guint8 *pixels, int width, int height, int stride)
{
  ImageBuffer *buf = g_new0(ImageBuffer, 1);
  buf->refcount = 1;
  buf->bytes = bytes;
  buf->pixels = pixels;
  buf->width = width;
  buf->height = height;
  buf->stride = stride;
  return buf;
}

ImageBuffer *image_buffer_ref(ImageBuffer *buf)
{
  if (buf)
    g_atomic_int_inc(&buf->refcount);
  return buf;
}

void image_buffer_unref(ImageBuffer *buf)
{
  if (!buf || !g_atomic_int_dec_and_test(&buf->refcount))
    return;
  if (buf->bytes)
    g_bytes_unref(buf->bytes);
  g_free(buf->pixels);
  g_free(buf);
}
