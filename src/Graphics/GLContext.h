#pragma once

// The OpenGL back end's window-system side. The OpenGL adapter draws with a
// context on the application window when the program has registered a
// factory (the window layer's SDL context, see Core/UI/GLWindowContext.h);
// without a window, or without a factory, it makes a surfaceless EGL context
// that has no default framebuffer.
//
// The factory and every context operation run on the main dispatcher thread,
// which keeps the context current for the adapter's life.

#include "Graphics/Enums.h"

#include <memory>

namespace ke::graphics
{
struct AdapterDesc;

struct GLContextRequest
{
    // Depth bits at least; 0 asks for none.
    int depthBits = 0;
    int stencilBits = 0;
    bool debug = false;
    VSyncMode vsync = VSyncMode::Default;
};

class IGLContext
{
public:
    virtual ~IGLContext() = default;
    // The address of a GL entry point of the current context, or null.
    virtual void* GetProcAddress(const char* name) = 0;
    virtual bool SwapBuffers() = 0;
    // 1, 0 or -1 (adaptive); false when the window system refused.
    virtual bool SetSwapInterval(int interval) = 0;
    // The drawable's size in pixels; false without a window.
    virtual bool GetDrawableSize(int& width, int& height) const = 0;
    // The bits per channel of the drawable's pixels; false without a window.
    virtual bool GetColorBits(int& red, int& green, int& blue, int& alpha) const = 0;
    virtual bool HasDefaultFramebuffer() const = 0;
};

// Null when the window system cannot make the context (it logs why).
using GLContextFactory = std::unique_ptr<IGLContext> (*)(const AdapterDesc& desc, const GLContextRequest& request);

// Registered once by the program before it makes an adapter; null removes it.
void SetGLContextFactory(GLContextFactory factory);
GLContextFactory GetGLContextFactory();
} // namespace ke::graphics
