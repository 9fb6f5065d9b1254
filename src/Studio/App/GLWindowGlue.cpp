/*
 * Turns the window layer's OpenGL context into the interface the graphics back end draws through.
 * Registration stores a factory; when the back end later calls it with a window, the factory
 * creates a context on that window, applies the requested swap interval and returns it wrapped in
 * an adapter object. The attributes set before the window is made and those requested with the
 * context pass through the same helper, so both describe depth, stencil and debug alike.
 */
#include "Studio/App/GLWindowGlue.h"

#include "Core/UI/GLWindowContext.h"
#include "Core/UI/SystemWindow.h"
#include "Graphics/GLContext.h"

namespace ke::studio
{
namespace
{
// Sole owner of the window's context, which is destroyed with this wrapper; the calls forward to
// it unchanged.
class WindowContext final : public graphics::IGLContext
{
public:
    explicit WindowContext(std::unique_ptr<GLWindowContext> context) : mContext(std::move(context)) {}

    void* GetProcAddress(const char* name) override { return mContext->GetProcAddress(name); }
    bool SwapBuffers() override { return mContext->Swap(); }
    bool SetSwapInterval(int interval) override { return mContext->SetSwapInterval(interval); }
    bool GetDrawableSize(int& width, int& height) const override { return mContext->GetDrawableSize(width, height); }
    bool GetColorBits(int& red, int& green, int& blue, int& alpha) const override
    {
        return mContext->GetColorBits(red, green, blue, alpha);
    }
    bool HasDefaultFramebuffer() const override { return true; }

private:
    std::unique_ptr<GLWindowContext> mContext;
};

GLWindowContext::Attributes AttributesOf(int depthBits, int stencilBits, bool debug)
{
    GLWindowContext::Attributes attributes;
    attributes.depthBits = depthBits;
    attributes.stencilBits = stencilBits;
    attributes.debug = debug;
    return attributes;
}

std::unique_ptr<graphics::IGLContext> MakeContext(const graphics::AdapterDesc& desc,
                                                  const graphics::GLContextRequest& request)
{
    if (!desc.window)
        return nullptr;
    auto context = GLWindowContext::Create(*desc.window,
                                           AttributesOf(request.depthBits, request.stencilBits, request.debug));
    if (!context)
        return nullptr;
    // Default leaves the interval as the new context has it. Otherwise Disabled gives 0, Adaptive
    // -1 and the remaining modes 1; the result is not checked, so a refused interval does not fail
    // the creation.
    if (request.vsync != graphics::VSyncMode::Default)
        context->SetSwapInterval(request.vsync == graphics::VSyncMode::Disabled   ? 0
                                 : request.vsync == graphics::VSyncMode::Adaptive ? -1
                                                                                  : 1);
    return std::make_unique<WindowContext>(std::move(context));
}
} // namespace

void SetGLWindowAttributes(const graphics::GraphicsOptions& options)
{
    // DepthAndStencil asks for 24 and 8 bits, None for 0 and 0, other modes for 24 and 0. Debug
    // needs level 2 or more.
    const bool depth = options.depthBufferMode != graphics::DepthBufferMode::None;
    const bool stencil = options.depthBufferMode == graphics::DepthBufferMode::DepthAndStencil;
    GLWindowContext::SetAttributes(AttributesOf(depth ? 24 : 0, stencil ? 8 : 0, options.debugLevel > 1));
}

void RegisterGLWindowContext()
{
    graphics::SetGLContextFactory(&MakeContext);
}
} // namespace ke::studio
