// The client's two render steps (its scene pass and the UI over the 3D
// view), the scheduled shader reload and the report of settled GPU shader
// compiles.

#include "Core/Math/Matrix.h"
#include "Core/System/Log.h"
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

#include <cmath>

namespace ke::studio
{
namespace
{
constexpr double kShaderReloadDelay = 0.3;
// A transfer that keeps receiving holds a due reload back at most this long.
constexpr double kShaderReloadMaxHold = 10.0;
constexpr double kCompileSettleSeconds = 0.5;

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
    const std::array<int32_t, 2> size = GetUIViewSize(GetContext().GetDisplayScale());
    const renderer::Context view({0, 0, size[0], size[1]}, TMatrix4<float>(),
                                 TMatrix4<float>::Ortho(0.0f, width, height, 0.0f, 0.0f, 1.0f), TMatrix4<float>());
    renderer->SetViewContext(0, view);
    if (graphics::IAdapter* adapter = renderer->adapter.get())
    {
        graphics::ViewportState viewport;
        viewport.viewport = {0, 0, size[0], size[1]};
        adapter->SetViewport(&viewport);
    }
    {
        // No UI manager in this build: no meshes to build or draw.
        const TimerScope update("ZIDu/Render UI Update");
    }
    {
        const TimerScope render("ZIDu/Render UI Render");
    }
}

void Client::ScheduleShaderReload()
{
    const double now = m_shaderReportHooks.now ? m_shaderReportHooks.now() : SecondsSinceStartup();
    mShaderReloadAt = now + kShaderReloadDelay;
}

void Client::UpdateShaderReports()
{
    const double now = m_shaderReportHooks.now ? m_shaderReportHooks.now() : SecondsSinceStartup();
    if (mShaderReloadAt != 0.0 && now >= mShaderReloadAt)
    {
        const bool receiving = m_shaderReportHooks.assetTransferReceiving ? m_shaderReportHooks.assetTransferReceiving()
                                                                         : mAssetSync.GetOpenTransfers() > 0;
        if (!receiving || now >= mShaderReloadAt + kShaderReloadMaxHold)
        {
            mShaderReloadAt = 0.0;
            if (m_shaderReportHooks.reloadShaders)
                m_shaderReportHooks.reloadShaders();
            else
                ReloadShaders();
        }
    }

    ShaderCompileStats stats;
    if (m_shaderReportHooks.compileStats)
        stats = m_shaderReportHooks.compileStats();
    else
    {
        const auto [count, seconds] = renderer::Effect::GetCompileStats();
        stats = {count, seconds};
    }
    if (stats.count != mShaderCompilesSeen.count)
    {
        mShaderCompilesSeen = stats;
        mShaderCompilesSettleAt = now + kCompileSettleSeconds;
    }
    else if (mShaderCompilesSettleAt != 0.0 && now >= mShaderCompilesSettleAt)
    {
        mShaderCompilesSettleAt = 0.0;
        const ShaderCompileStats reported = mShaderCompilesReported;
        mShaderCompilesReported = stats;
        if (stats.count > reported.count)
            KE_LOG_INFO("GPU shader compiles settled: {} variants in {:.3f} s (total {} in {:.3f} s)",
                        stats.count - reported.count, stats.seconds - reported.seconds, stats.count, stats.seconds);
    }
}
} // namespace ke::studio
