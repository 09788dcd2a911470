/*
 * Polls `done` until it holds or a five-minute backstop passes, recording a gtest failure at the
 * caller's file and line on timeout; between polls it turns the default main context without
 * blocking, or sleeps two milliseconds when the loop is not to turn or had nothing to dispatch.
 */
#include "event_wait.h"

#include <glib.h>
#include <gtest/gtest.h>

static bool wait(const std::string &what, const std::function<bool()> &done, bool turn_loop, const char *file,
                 int line)
{
  const gint64 BACKSTOP_MINUTES = 5;
  gint64 end = g_get_monotonic_time() + BACKSTOP_MINUTES * 60 * G_USEC_PER_SEC;
  for (;;) {
    if (done())
      return true;
    if (g_get_monotonic_time() >= end) {
      ADD_FAILURE_AT(file, line) << "waited " << BACKSTOP_MINUTES << " minutes in vain for " << what;
      return false;
    }
    if (!turn_loop || !g_main_context_iteration(NULL, FALSE))
      g_usleep(2000);
  }
}

bool wait_for_event(const std::string &what, const std::function<bool()> &done, const char *file, int line)
{
  return wait(what, done, true, file, line);
}

bool wait_off_loop(const std::string &what, const std::function<bool()> &done, const char *file, int line)
{
  return wait(what, done, false, file, line);
}
