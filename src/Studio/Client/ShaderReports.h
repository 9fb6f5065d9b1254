#pragma once

// ke::studio::ShaderReports: the client's scheduled shader reload and the
// report of settled GPU shader compiles. Schedule sets the reload 0.3 s
// ahead, so a burst of shader changes gives one reload 0.3 s after the
// last; Update (once per frame) reloads when due, unless the asset transfer
// still receives and the reload is due less than 10 s, then logs one line
// per settled burst of GPU shader compiles, 0.5 s after the count last
// changed: "GPU shader compiles settled: <n> variants in <s> s (total <n>
// in <s> s)". A burst whose seconds grew without a new variant logs nothing.
//
// Everything it reads and calls comes through its hooks, all four set (the
// client gives its own, tests theirs). Main thread only.

#include <cstdint>
#include <functional>
#include <utility>

namespace ke::studio
{
class ShaderReports
{
public:
    struct CompileStats
    {
        uint64_t count = 0;
        double seconds = 0.0;
    };
    struct Hooks
    {
        std::function<double()> now;
        std::function<bool()> assetTransferReceiving;
        std::function<void()> reloadShaders;
        std::function<CompileStats()> compileStats;
    };
    void SetHooks(Hooks hooks) { mHooks = std::move(hooks); }

    void Schedule();
    void Update();
    // When the scheduled reload is due; 0 while none is.
    double GetReloadAt() const { return mShaderReloadAt; }
    void Cancel() { mShaderReloadAt = 0.0; }

private:
    Hooks mHooks;
    double mShaderReloadAt = 0.0;
    CompileStats mShaderCompilesSeen;
    CompileStats mShaderCompilesReported;
    double mShaderCompilesSettleAt = 0.0;
};
} // namespace ke::studio
