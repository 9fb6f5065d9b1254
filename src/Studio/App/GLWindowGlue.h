#pragma once

// Connects the OpenGL back end to the window layer: registers the factory
// through which an OpenGL adapter made with a window gets its context on
// that window (Core/UI/GLWindowContext.h). The window must have been made
// as an OpenGL window, after SetGLWindowAttributes with the same options.

#include "Graphics/Adapter.h"

namespace ke::studio
{
// The pixel-format attributes of the options, before the window is made.
void SetGLWindowAttributes(const graphics::GraphicsOptions& options);
void RegisterGLWindowContext();
} // namespace ke::studio
