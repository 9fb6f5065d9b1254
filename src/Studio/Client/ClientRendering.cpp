// The client's two render steps (its scene pass and the UI over the 3D
// view), and the hooks of its shader reports (ShaderReports.h).

#include "Core/Math/Matrix.h"
#include "Core/Time/Clock.h"
#include "Graphics/Adapter.h"
#include "Renderer/Context.h"
#include "Renderer/Effect.h"
#include "Renderer/Renderer.h"
#include "Scene/Scene.h"
#include "Studio/App/Context.h"
#include "Studio/App/ShaderReload.h"
#include "Studio/App/TimerScope.h"
#include "Studio/Client/Client.h"
#include "UI/UI.h"
#include "UI/UIMeshPresenter.h"

#include <cmath>

namespace ke::studio
{
namespace
{
// Null while there is no renderer. The renderer keeps ownership of the adapter, so use the pointer
// at once and do not store it.
graphics::IAdapter* CurrentAdapter()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    return renderer ? renderer->adapter.get() : nullptr;
}
} // namespace

void Client::RenderClientScene(uint32_t pass)
{
    // The region keeps the pass findable in a graphics debugger.
    const graphics::ScopedRegion region(CurrentAdapter(), "RenderClientScene");
    if (mScene)
        mScene->RenderScene(static_cast<int>(pass));
}

// Both products are cut toward zero, not rounded: 1001 pixels at a density of 1.5 give 1501.
std::array<int32_t, 2> Client::GetUIViewSize(float pixelDensity) const
{
    return {static_cast<int32_t>(static_cast<float>(mWindowSizePx[0]) * pixelDensity),
            static_cast<int32_t>(static_cast<float>(mWindowSizePx[1]) * pixelDensity)};
}

void Client::RenderUI()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (!renderer)
        return;
    renderer->UseOneView();
    const float width = static_cast<float>(mWindowSizePx[0]);
    const float height = static_cast<float>(mWindowSizePx[1]);
    const std::array<int32_t, 2> size = GetUIViewSize(mContext.GetDisplayScale());
    // The projection spans the unscaled window size while the view rectangle has the scaled one.
    // At 1920x1080 and a display scale of 2, UI coordinates still run to 1920x1080 but cover
    // 3840x2160 pixels.
    const renderer::Context view({0, 0, size[0], size[1]}, TMatrix4<float>(),
                                 TMatrix4<float>::Ortho(0.0f, width, height, 0.0f, 0.0f, 1.0f), TMatrix4<float>());
    renderer->SetViewContext(0, view);
    if (graphics::IAdapter* adapter = renderer->adapter.get())
    {
        graphics::ViewportState viewport;
        viewport.viewport = {0, 0, size[0], size[1]};
        adapter->SetViewport(&viewport);
    }
    // Checked only after view 0 and the viewport are set, so both are set even when there is no UI
    // to draw.
    if (!mUserInterface || !mWidgetRenderer)
        return;
    // Declared outside the timed blocks so that building the list and drawing it are measured
    // separately.
    std::vector<ui::UIRenderEntry> entries;
    {
        const TimerScope update("ZIDu/Render UI Update");
        entries = mUserInterface->BuildRenderList();
    }
    {
        const TimerScope render("ZIDu/Render UI Render");
        mWidgetRenderer->SetDrawLists(std::move(entries));
        mWidgetRenderer->Draw();
    }
}

// Only the hooks left empty get a default, so a caller can replace one and keep the rest.
void Client::SetShaderReportHooks(ShaderReportHooks hooks)
{
    if (!hooks.now)
        hooks.now = [] { return SecondsSinceStartup(); };
    // This default captures the client and is stored in its own mShaderReports, so it must not be
    // called once the client is gone. One open transfer is enough to count as receiving.
    if (!hooks.assetTransferReceiving)
        hooks.assetTransferReceiving = [this] { return mAssetSync.GetOpenTransfers() > 0; };
    if (!hooks.reloadShaders)
        hooks.reloadShaders = [] { ReloadShaders(); };
    if (!hooks.compileStats)
        hooks.compileStats = [] {
            const auto [count, seconds] = renderer::Effect::GetCompileStats();
            return ShaderCompileStats{count, seconds};
        };
    mShaderReports.SetHooks(std::move(hooks));
}

void Client::ScheduleShaderReload()
{
    mShaderReports.Schedule();
}

void Client::UpdateShaderReports()
{
    mShaderReports.Update();
}
} // namespace ke::studio
