#include "worker/stream_prefetch.h"

#include <gio/gio.h>
#include <errno.h>
#include <unistd.h>

// Threads inflating, each every so many streams: the worker scans a stream
// in less time than one thread inflates it.
enum { THREADS = 2 };
// Streams each thread inflates ahead of the one the worker takes, at most:
// what waits for the worker stays a few streams' worth.
enum { AHEAD = 2 };
// Streams longer than this, raw or inflated, are left to the worker.
enum { MAX_STREAM_BYTES = 256 << 20 };
enum { FIRST_OUTPUT = 64 * 1024 };

typedef struct {
  StreamPrefetch *prefetch;
  int first;            // the first of its streams; the next are THREADS apart
  GAsyncQueue *done;    // its streams inflated, in order
  GAsyncQueue *room;    // a token for each stream it may inflate ahead
  GThread *thread;
} Inflater;

struct StreamPrefetch {
  int fd;
  PrefetchStream *streams;
  int count;
  int taken;            // the streams the worker took
  gint stopping;
  Inflater inflaters[THREADS];
};

static gboolean read_raw(int fd, guint8 *to, int64_t at, size_t len)
{
  size_t got = 0;
  while (got < len) {
    ssize_t n = pread(fd, to + got, len - got, (off_t)(at + (int64_t)got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return FALSE;
    got += (size_t)n;
  }
  return TRUE;
}

// Only white space may follow a stream's data within its length.
static gboolean only_space(const guint8 *at, const guint8 *end)
{
  for (; at < end; at++)
    if (*at != ' ' && *at != '\t' && *at != '\r' && *at != '\n' && *at != '\f' && *at != '\0')
      return FALSE;
  return TRUE;
}

// The stream `s` inflated whole, its checksum verified; empty when not.
static GBytes *inflate_stream(GConverter *zlib, int fd, const PrefetchStream *s)
{
  if (s->at <= 0 || s->length <= 0 || s->length > MAX_STREAM_BYTES)
    return g_bytes_new(NULL, 0);
  size_t length = (size_t)s->length;
  g_autofree guint8 *raw = (guint8 *)g_try_malloc(length);
  if (!raw || !read_raw(fd, raw, s->at, length))
    return g_bytes_new(NULL, 0);
  g_converter_reset(zlib);
  size_t cap = CLAMP(length * 4, (size_t)FIRST_OUTPUT, (size_t)MAX_STREAM_BYTES), len = 0, in = 0;
  g_autofree guint8 *out = (guint8 *)g_try_malloc(cap);
  if (!out)
    return g_bytes_new(NULL, 0);
  for (;;) {
    if (len == cap) {
      guint8 *more = cap < MAX_STREAM_BYTES ? (guint8 *)g_try_realloc(out, MIN(cap * 2, (size_t)MAX_STREAM_BYTES)) : NULL;
      if (!more)
        return g_bytes_new(NULL, 0);
      out = more;
      cap = MIN(cap * 2, (size_t)MAX_STREAM_BYTES);
    }
    gsize read = 0, written = 0;
    g_autoptr(GError) error = NULL;
    GConverterResult result = g_converter_convert(zlib, raw + in, length - in, out + len, cap - len,
                                                  G_CONVERTER_INPUT_AT_END, &read, &written, &error);
    in += read;
    len += written;
    if (result == G_CONVERTER_FINISHED)
      break;
    if (result == G_CONVERTER_ERROR || (read == 0 && written == 0))
      return g_bytes_new(NULL, 0);
  }
  if (!only_space(raw + in, raw + length))
    return g_bytes_new(NULL, 0);
  return g_bytes_new_take(g_steal_pointer(&out), len);
}

static gpointer inflater_main(gpointer data)
{
  Inflater *inflater = (Inflater *)data;
  StreamPrefetch *prefetch = inflater->prefetch;
  g_autoptr(GZlibDecompressor) zlib = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB);
  for (int i = inflater->first; i < prefetch->count; i += THREADS) {
    g_async_queue_pop(inflater->room);
    if (g_atomic_int_get(&prefetch->stopping))
      break;
    g_async_queue_push(inflater->done, inflate_stream(G_CONVERTER(zlib), prefetch->fd, &prefetch->streams[i]));
  }
  return NULL;
}

StreamPrefetch *stream_prefetch_start(int fd, const PrefetchStream *streams, int count)
{
  StreamPrefetch *prefetch = g_new0(StreamPrefetch, 1);
  prefetch->fd = fd;
  prefetch->streams = (PrefetchStream *)g_memdup2(streams, sizeof(PrefetchStream) * (size_t)MAX(count, 0));
  prefetch->count = MAX(count, 0);
  for (int k = 0; k < THREADS; k++) {
    Inflater *inflater = &prefetch->inflaters[k];
    inflater->prefetch = prefetch;
    inflater->first = k;
    inflater->done = g_async_queue_new_full((GDestroyNotify)g_bytes_unref);
    inflater->room = g_async_queue_new();
    for (int i = 0; i < AHEAD; i++)
      g_async_queue_push(inflater->room, GINT_TO_POINTER(1));
    inflater->thread = g_thread_new("stream-prefetch", inflater_main, inflater);
  }
  return prefetch;
}

GBytes *stream_prefetch_next(StreamPrefetch *prefetch)
{
  Inflater *inflater = &prefetch->inflaters[prefetch->taken++ % THREADS];
  GBytes *bytes = (GBytes *)g_async_queue_pop(inflater->done);
  g_async_queue_push(inflater->room, GINT_TO_POINTER(1));
  return bytes;
}

void stream_prefetch_stop(StreamPrefetch *prefetch)
{
  if (!prefetch)
    return;
  g_atomic_int_set(&prefetch->stopping, 1);
  for (int k = 0; k < THREADS; k++) {
    Inflater *inflater = &prefetch->inflaters[k];
    // Wakes the thread if it waits for room.
    g_async_queue_push(inflater->room, GINT_TO_POINTER(1));
    g_thread_join(inflater->thread);
    g_async_queue_unref(inflater->done);
    g_async_queue_unref(inflater->room);
  }
  g_free(prefetch->streams);
  g_free(prefetch);
}
