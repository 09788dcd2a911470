/*
 * At startup, unless GSK_RENDERER is already set, creates a GL context, reads its renderer name
 * and, when it names a software rasterizer, sets GSK_RENDERER to "cairo".
 */
#include "app/renderer_choice.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <string.h>

#include "app/platform.h"

// Substring match against known software rasterizer names; a NULL name counts as hardware.
int renderer_is_software(const char *gl_renderer)
{
  static const char *const software[] = {
    "llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SwiftShader", "GDI Generic",
    "Microsoft Basic Render Driver",
  };
  if (!gl_renderer)
    return 0;
  for (const char *name : software)
    if (strstr(gl_renderer, name))
      return 1;
  return 0;
}

void renderer_choose(void)
{
  GdkDisplay *display = gdk_display_get_default();
  // A renderer the user set in the environment, or a missing display, leaves the choice alone.
  if (g_getenv("GSK_RENDERER") || !display)
    return;
  GError *error = NULL;
  GdkGLContext *context = gdk_display_create_gl_context(display, &error);
  int software = 0;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    // The name is read only while the context is current.
    software = renderer_is_software((const char *)glGetString(GL_RENDERER));
    gdk_gl_context_clear_current();
  }
  // Without OpenGL at all GTK makes its own choice.
  g_clear_error(&error);
  g_clear_object(&context);
  if (software)
    env_set("GSK_RENDERER", "cairo", TRUE);
}
