// Waiting for the event a test needs. The main loop turns (the worker's
// results and the window's events arrive through it) until `done` holds.
// `done` is asked once per turn and its first yes is the answer: what it
// reads (a shot of the window, say) may change with the next frame.
//
// A wait whose event never comes fails the test, saying what it awaited and
// where, and answers false for its caller to ASSERT. The limit is only a
// backstop, generous for a loaded machine: it measures nothing.
#pragma once

#include <functional>
#include <string>

bool wait_for_event(const std::string &what, const std::function<bool()> &done,
                    const char *file = __builtin_FILE(), int line = __builtin_LINE());

// The same without turning the main loop, for a test that keeps what the
// loop would deliver waiting (a worker's result, say) while it looks.
bool wait_off_loop(const std::string &what, const std::function<bool()> &done,
                   const char *file = __builtin_FILE(), int line = __builtin_LINE());

// The usual form: what is awaited is the condition as written.
#define WAIT_UNTIL(...) wait_for_event(#__VA_ARGS__, __VA_ARGS__)
