#include "app/start/renderer_choice.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <string.h>

#include "app/start/platform.h"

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

// On Linux a GPU shows as a node under /dev/dri (NVIDIA's own driver also as
// /dev/nvidia0). Without one OpenGL can only run in software, and asking it
// would cost much of the time the choice saves.
static int no_gpu_device(void)
{
#ifdef __linux__
  if (g_file_test("/dev/nvidia0", G_FILE_TEST_EXISTS))
    return 0;
  GDir *dir = g_dir_open("/dev/dri", 0, NULL);
  if (!dir)
    return 1;
  int found = 0;
  const char *name;
  while (!found && (name = g_dir_read_name(dir)))
    found = g_str_has_prefix(name, "renderD") || g_str_has_prefix(name, "card");
  g_dir_close(dir);
  return !found;
#else
  return 0;
#endif
}

void renderer_choose(void)
{
  GdkDisplay *display = gdk_display_get_default();
  if (g_getenv("GSK_RENDERER") || !display)
    return;
  if (no_gpu_device()) {
    env_set("GSK_RENDERER", "cairo", TRUE);
    return;
  }
  GError *error = NULL;
  GdkGLContext *context = gdk_display_create_gl_context(display, &error);
  int software = 0;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    software = renderer_is_software((const char *)glGetString(GL_RENDERER));
    gdk_gl_context_clear_current();
  }
  // Without OpenGL at all GTK makes its own choice.
  g_clear_error(&error);
  g_clear_object(&context);
  if (software)
    env_set("GSK_RENDERER", "cairo", TRUE);
}
