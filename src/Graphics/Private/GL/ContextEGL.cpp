// The windowless OpenGL context: Mesa's surfaceless EGL platform, a 3.3
// core-profile, forward-compatible context (the debug bit on request),
// current on the calling thread, with no default framebuffer.

#include "Core/System/Log.h"
#include "Graphics/Private/GL/AdapterGL.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace ke::graphics
{
namespace
{
// Takes over a context that is already current and destroys it at the end of its life. With no
// surface behind it, the size and colour queries return false and leave their reference arguments
// unwritten, so callers must check the result before using them.
class SurfacelessContext final : public IGLContext
{
public:
    SurfacelessContext(EGLDisplay display, EGLContext context) : m_display(display), m_context(context) {}
    ~SurfacelessContext() override
    {
        // EGL puts off destroying a context that is still current, so it is released first. The
        // release acts on the calling thread, so destruction belongs on the thread that uses the
        // context.
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        // The display stays initialised: Mesa keeps its driver loaded for
        // the next adapter.
        eglDestroyContext(m_display, m_context);
    }

    void* GetProcAddress(const char* name) override { return reinterpret_cast<void*>(eglGetProcAddress(name)); }
    // There is nothing to present, so a swap simply counts as done.
    bool SwapBuffers() override { return true; }
    bool SetSwapInterval(int) override { return false; }
    bool GetDrawableSize(int&, int&) const override { return false; }
    bool GetColorBits(int&, int&, int&, int&) const override { return false; }
    bool HasDefaultFramebuffer() const override { return false; }

private:
    EGLDisplay m_display;
    EGLContext m_context;
};
} // namespace

// On success the context is already current on the calling thread; each failure is logged and
// returns null.
std::unique_ptr<IGLContext> CreateSurfacelessGLContext(const GLContextRequest& request)
{
    // This is an extension entry point, so it is looked up at run time.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
    {
        KE_LOG_ERROR("EGL: eglGetPlatformDisplayEXT is missing");
        return nullptr;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0;
    EGLint minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
    {
        KE_LOG_ERROR("EGL: no surfaceless display (error 0x{:X})", eglGetError());
        return nullptr;
    }
    // Without surfaces no configuration is needed (EGL_KHR_no_config_context).
    const EGLConfig config = EGL_NO_CONFIG_KHR;
    // EGL's default API is OpenGL ES and the choice is kept per thread, so desktop OpenGL must be
    // bound before eglCreateContext.
    if (!eglBindAPI(EGL_OPENGL_API))
    {
        KE_LOG_ERROR("EGL: no OpenGL API (error 0x{:X})", eglGetError());
        eglTerminate(display);
        return nullptr;
    }
    // Name and value pairs, closed by EGL_NONE.
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
                                        EGL_TRUE,
                                        EGL_CONTEXT_OPENGL_DEBUG,
                                        request.debug ? EGL_TRUE : EGL_FALSE,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    {
        // The error is read before the cleanup, because each further EGL call replaces it.
        KE_LOG_ERROR("EGL: no OpenGL 3.3 core context (error 0x{:X})", eglGetError());
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        eglTerminate(display);
        return nullptr;
    }
    return std::make_unique<SurfacelessContext>(display, context);
}
} // namespace ke::graphics
