#pragma once

// ke::GLWindowContext: an OpenGL context on the application window, made
// through the window system (GLX under X11). The graphics back end reaches
// it through a factory the program registers (Graphics/GLContext.h), so
// that nothing outside this folder includes SDL.
//
// The context asked for is 3.3 core profile, forward-compatible, with the
// debug flag on request, double-buffered, 8 bits per colour channel and
// alpha, and at least the given depth and stencil bits; the granted depth
// and stencil bits are logged ("OpenGL window context: depth {} bits,
// stencil {} bits"). The window system chooses the window's pixel format
// when the window is made, so SetAttributes runs before the SystemWindow
// is created (an OpenGL window) and again, harmlessly, at Create.
//
// Main thread only; the context is current from Create to destruction.

#include <memory>

namespace ke
{
class SystemWindow;

class GLWindowContext
{
public:
    struct Attributes
    {
        int depthBits = 0;
        int stencilBits = 0;
        bool debug = false;
    };

    static void SetAttributes(const Attributes& attributes);
    // Null, with one logged line, when the window is no OpenGL window or the
    // context cannot be made.
    static std::unique_ptr<GLWindowContext> Create(SystemWindow& window, const Attributes& attributes);
    ~GLWindowContext();
    GLWindowContext(const GLWindowContext&) = delete;
    GLWindowContext& operator=(const GLWindowContext&) = delete;

    void* GetProcAddress(const char* name) const;
    bool Swap();
    // 1, 0 or -1 (adaptive); false, logged, when refused.
    bool SetSwapInterval(int interval);
    bool GetDrawableSize(int& width, int& height) const;
    // The bits per channel of the context's default framebuffer.
    bool GetColorBits(int& red, int& green, int& blue, int& alpha) const;

private:
    GLWindowContext(SystemWindow& window, void* context) : m_window(window), m_context(context) {}

    SystemWindow& m_window;
    void* m_context; // SDL_GLContext
};
} // namespace ke
