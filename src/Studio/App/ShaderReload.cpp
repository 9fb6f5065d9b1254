/*
 * Works in two timed passes over the asset database. The first unloads the shader files and the
 * second reloads the effects, so that no effect is rebuilt while old shader text is still held.
 * Counters read before and after the passes give the figures of the report.
 */
#include "Studio/App/ShaderReload.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/System/Log.h"
#include "Graphics/ShaderErrors.h"
#include "Renderer/Effect.h"
#include "Renderer/Renderer.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>

namespace ke::studio
{
std::string ReloadShaders()
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    const Clock::time_point t0 = Clock::now();
    // The counters are running totals: 120 opens here and 150 at the end are reported as 30.
    const FileSystem::OpStats before = FileSystem::GetOpStats();
    const auto [variants, compileSeconds] = renderer::Effect::GetCompileStats();

    // Has to come before the first compile, or it would wipe the errors of this reload.
    graphics::ClearShaderErrors();
    size_t files = 0;
    for (const Assets::AssetPtr& asset : Assets::GetAssetsByType(CoreTypeId::ShaderFile))
        if (asset)
        {
            asset->Unload();
            ++files;
        }
    const Clock::time_point t1 = Clock::now();

    size_t effects = 0;
    const renderer::Renderer* renderer = renderer::GetRenderer();
    for (const Assets::AssetPtr& asset : Assets::GetAssetsByType(renderer::kEffectTypeId))
    {
        // The type test guards the static_cast below, which checks nothing itself.
        if (!asset || !asset->EnsureLoaded() || asset->object.GetType() != renderer::kEffectTypeId)
            continue;
        const auto* held = static_cast<const std::shared_ptr<renderer::Effect>*>(asset->object.GetObject());
        if (held == nullptr || !*held)
            continue;
        renderer::Effect& effect = **held;
        effect.Reload();
        // An effect that is not ready skips the compile but still counts. Without a renderer there
        // are no state flags to build the key from.
        if (effect.ready && renderer != nullptr)
            effect.CompileShaders(effect.StateKey(renderer->stateFlags));
        ++effects;
    }
    const Clock::time_point t2 = Clock::now();
    const FileSystem::OpStats after = FileSystem::GetOpStats();
    const FileSystem::OpStats ops{after.stat - before.stat, after.open - before.open, after.dir - before.dir};

    std::string report = fmt::format(
        "ReloadShaders: re-read {} shader files ({:.3f} s) and re-expanded {} effects ({:.3f} s), {} [GPU shader "
        "variants so far: {} in {:.3f} s]",
        files, seconds(t0, t1), effects, seconds(t1, t2), ops.ToString(), variants, compileSeconds);
    KE_LOG_INFO("{}", report);
    return report;
}
} // namespace ke::studio
