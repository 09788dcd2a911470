// Streams of a file read and inflated ahead of the worker by side threads,
// which read the file's descriptor and inflate with GLib alone, never the
// document library: the worker takes each stream's bytes as it comes to it.
#pragma once

#include <glib.h>
#include <stdint.h>

// A stream's raw data: `length` bytes from `at`, in zlib's format.
typedef struct {
  int64_t at, length;
} PrefetchStream;

typedef struct StreamPrefetch StreamPrefetch;

// Starts reading `streams` (copied), in their order, from `fd`, which stays
// open until the prefetch is stopped.
StreamPrefetch *stream_prefetch_start(int fd, const PrefetchStream *streams, int count);
// The next stream's inflated bytes, waiting for them: empty when it could
// not be read, inflated whole or its checksum verified (the worker reads it
// itself then). Called once for each stream at most.
GBytes *stream_prefetch_next(StreamPrefetch *prefetch);
// Stops the side threads, waits for them and frees what they read.
void stream_prefetch_stop(StreamPrefetch *prefetch);
