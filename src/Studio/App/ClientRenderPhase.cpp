// What the shell's frame gives the client session and asks of it: the view
// sizes at the start of a frame (and again after the updates when they
// moved), the client scene's pass of a view under the scene flag, and the
// client's UI drawn over the 3D view on the window's back buffer.

#include "Core/System/KELog.h"
#include "Graphics/Adapter.h"
#include "Studio/App/Context.h"
#include "Studio/App/ScriptDrawObjects.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"
#include "Studio/App/StudioInternal.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/Render.h"

#include <cmath>

namespace ke::studio
{
namespace
{
// False while the scene pass is held back: no client, voxel rendering
// switched off by a script, or a screen transition still fading.
bool SceneFlagForPass(bool hasClient)
{
    if (!hasClient || IsRenderingOff())
        return false;
    if (!GetContext().IsScreenTransitionEnabled())
        return true;
    const auto* transition =
        dynamic_cast<const ScreenTransitionEffect*>(FindRenderObjectByName("ScreenTransitionEffect"));
    return !transition || transition->progress > 1.0f;
}
} // namespace

void Studio::GiveClientScreenSizes(bool onlyWhenChanged)
{
    const auto& give = GetSessionHooks().clientSetScreenSizes;
    if (!give)
        return;
    const Context& context = GetContext();
    const Recti32 render = GetRenderSize();
    const Recti32 viewport = GetViewportRect();
    const std::array<float, 4> sizes{static_cast<float>(viewport.width), static_cast<float>(viewport.height),
                                     static_cast<float>(render.width), static_cast<float>(render.height)};
    if (onlyWhenChanged && sizes == mClientViewSizes)
        return;
    mClientViewSizes = sizes;
    give(context.GetFramebufferWidth(), context.GetFramebufferHeight(), sizes[0], sizes[1], sizes[2], sizes[3]);
}

void Studio::RenderClientView(uint32_t view)
{
    Context& context = GetContext();
    const SessionHooks& hooks = GetSessionHooks();
    const bool remembered = context.GetRenderSceneFlag();
    context.SetRenderSceneFlag(SceneFlagForPass(static_cast<bool>(hooks.clientRenderScene)));
    if (!context.GetObjectThumbnails().IsRunning() && hooks.clientRenderScene)
    {
        const TimerScope scope("ZIDu/Render Client or Server Scene");
        hooks.clientRenderScene(view);
    }
    context.SetRenderSceneFlag(remembered);
}

void Studio::RenderClientUI(uint32_t view)
{
    const auto& renderUI = GetSessionHooks().clientRenderUI;
    graphics::IAdapter* adapter = GetAdapter();
    if (!renderUI || !mRenderer || !adapter)
        return;
    const TimerScope scope("ZIDu/Render UI");
    const graphics::ScopedRegion region(adapter, "Render UI");
    const Context& context = GetContext();
    const graphics::RefPtr<graphics::IRenderTarget> target = mRenderer->currentRenderTarget;
    const auto& views = mRenderer->contextStack.back();
    const renderer::Context::Viewport remembered =
        view < views.size() ? views[view].viewport : renderer::Context::Viewport{0, 0, 0, 0};
    const auto scaled = [&](int32_t value) {
        return static_cast<int32_t>(std::lround(static_cast<float>(value) * context.GetDisplayScale()));
    };
    graphics::ViewportState viewport;
    viewport.viewport = {0, 0, scaled(context.GetFramebufferWidth()), scaled(context.GetFramebufferHeight())};
    adapter->SetViewport(&viewport);
    mRenderer->SetRenderTarget(nullptr);
    renderUI();
    viewport.viewport = {remembered[0], remembered[1], remembered[2], remembered[3]};
    adapter->SetViewport(&viewport);
    mRenderer->SetRenderTarget(target.Get());
}
} // namespace ke::studio
