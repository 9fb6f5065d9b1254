// What the shell's frame gives the client session and asks of it: the view
// sizes at the start of a frame (and again after the updates when they
// moved), and the client's UI with the objects over it, drawn over the 3D
// view on the window's back buffer (into the eye's image with VR).

#include "Core/System/KELog.h"
#include "Graphics/Adapter.h"
#include "Studio/App/Context.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"
#include "Studio/App/StudioInternal.h"
#include "Studio/Render/Render.h"

#include <cmath>
#include <vector>

namespace ke::studio
{
bool Studio::GiveClientScreenSizes(bool onlyWhenChanged)
{
    const auto& give = GetSessionHooks().clientSetScreenSizes;
    if (!give)
        return false;
    const Context& context = GetContext();
    const Recti32 render = GetRenderSize();
    const Recti32 viewport = GetViewportRect();
    const std::array<float, 4> sizes{static_cast<float>(viewport.width), static_cast<float>(viewport.height),
                                     static_cast<float>(render.width), static_cast<float>(render.height)};
    if (onlyWhenChanged && sizes == mClientViewSizes)
        return false;
    mClientViewSizes = sizes;
    give(context.GetFramebufferWidth(), context.GetFramebufferHeight(), sizes[0], sizes[1], sizes[2], sizes[3]);
    return true;
}

void Studio::RenderClientUI(uint32_t view, bool vr)
{
    graphics::IAdapter* adapter = GetAdapter();
    if (!mRenderer || !adapter)
        return;
    const auto& renderUI = GetSessionHooks().clientRenderUI;
    const TimerScope scope("ZIDu/Render UI");
    const graphics::ScopedRegion region(adapter, "Render UI");
    const Context& context = GetContext();
    const graphics::RefPtr<graphics::IRenderTarget> target = mRenderer->currentRenderTarget;
    // The UI takes view 0 for its flat view; the eyes' views must outlast it.
    const std::vector<renderer::Context> views = mRenderer->contextStack.back();
    const renderer::Context::Viewport remembered =
        view < views.size() ? views[view].viewport : renderer::Context::Viewport{0, 0, 0, 0};
    if (!vr)
    {
        const auto scaled = [&](int32_t value) {
            return static_cast<int32_t>(std::lround(static_cast<float>(value) * context.GetDisplayScale()));
        };
        const renderer::Context::Viewport window{0, 0, scaled(context.GetFramebufferWidth()),
                                                 scaled(context.GetFramebufferHeight())};
        mRenderer->SetViewport(window);
        graphics::ViewportState viewport;
        viewport.viewport = {window[0], window[1], window[2], window[3]};
        adapter->SetViewport(&viewport);
        mRenderer->SetRenderTarget(nullptr);
    }
    if (renderUI)
        renderUI();
    if (vr)
        mRenderer->contextStack.back() = views;
    {
        const TimerScope overUI("ZIDu/Render Over UI");
        RenderObjectsOverUI(false, view);
    }
    if (!vr)
    {
        mRenderer->SetViewport(remembered);
        graphics::ViewportState viewport;
        viewport.viewport = {remembered[0], remembered[1], remembered[2], remembered[3]};
        adapter->SetViewport(&viewport);
        mRenderer->SetRenderTarget(target.Get());
    }
}
} // namespace ke::studio
