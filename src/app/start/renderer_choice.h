// Which of GTK's renderers draws the windows when the user has not chosen
// one with GSK_RENDERER.
#pragma once

// Before the first window is made: OpenGL run by a software rasterizer
// (no GPU) starts windows several times slower than GTK's cairo renderer
// and draws documents no faster, so it is then left for cairo.
void renderer_choose(void);
// Whether an OpenGL renderer name is that of a software rasterizer.
int renderer_is_software(const char *gl_renderer);
