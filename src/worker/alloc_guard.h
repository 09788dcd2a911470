// Standard containers used inside a library try block.
#pragma once

#include <new>

#include <mupdf/fitz.h>

// Runs `body`, a part of a library try block that grows standard containers,
// and turns their failed allocation into the library's own out-of-memory
// error, thrown after the C++ exception has ended: a C++ exception must never
// unwind through the try's frame, which would leave the library's error stack
// unbalanced. `body` must hold no value with a destructor across a library
// call, as anything inside a try.
template <typename Body> void alloc_guard(fz_context *ctx, Body &&body)
{
  bool out_of_memory = false;
  try {
    body();
  } catch (const std::bad_alloc &) {
    out_of_memory = true;
  }
  if (out_of_memory)
    fz_throw(ctx, FZ_ERROR_SYSTEM, "Out of memory in a container");
}
