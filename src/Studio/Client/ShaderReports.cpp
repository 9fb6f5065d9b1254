// The scheduled shader reload and the settled-compiles line
// (ShaderReports.h).

#include "Studio/Client/ShaderReports.h"

#include "Core/System/Log.h"

namespace ke::studio
{
namespace
{
constexpr double kShaderReloadDelay = 0.3;
// A transfer that keeps receiving holds a due reload back at most this long.
constexpr double kShaderReloadMaxHold = 10.0;
constexpr double kCompileSettleSeconds = 0.5;
} // namespace

// Every call moves the due time: calls at 10.0 s and 10.2 s give one reload, at 10.5 s.
void ShaderReports::Schedule()
{
    mShaderReloadAt = mHooks.now() + kShaderReloadDelay;
}

void ShaderReports::Update()
{
    const double now = mHooks.now();
    if (mShaderReloadAt != 0.0 && now >= mShaderReloadAt &&
        (!mHooks.assetTransferReceiving() || now >= mShaderReloadAt + kShaderReloadMaxHold))
    {
        // Cleared before the hook runs, so a Schedule made during the reload is kept.
        mShaderReloadAt = 0.0;
        mHooks.reloadShaders();
    }

    const CompileStats stats = mHooks.compileStats();
    if (stats.count != mShaderCompilesSeen.count)
    {
        mShaderCompilesSeen = stats;
        // Each new count restarts the wait, so a burst is reported once it has been quiet for the
        // full time.
        mShaderCompilesSettleAt = now + kCompileSettleSeconds;
    }
    else if (mShaderCompilesSettleAt != 0.0 && now >= mShaderCompilesSettleAt)
    {
        mShaderCompilesSettleAt = 0.0;
        const CompileStats reported = mShaderCompilesReported;
        mShaderCompilesReported = stats;
        // The counts are unsigned, so a count that fell would wrap in the subtraction; it only
        // becomes the new base.
        if (stats.count > reported.count)
            KE_LOG_INFO("GPU shader compiles settled: {} variants in {:.3f} s (total {} in {:.3f} s)",
                        stats.count - reported.count, stats.seconds - reported.seconds, stats.count, stats.seconds);
    }
}
} // namespace ke::studio
