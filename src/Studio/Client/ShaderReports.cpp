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

void ShaderReports::Schedule()
{
    mReloadAt = mHooks.now() + kShaderReloadDelay;
}

void ShaderReports::Update()
{
    const double now = mHooks.now();
    if (mReloadAt != 0.0 && now >= mReloadAt &&
        (!mHooks.assetTransferReceiving() || now >= mReloadAt + kShaderReloadMaxHold))
    {
        mReloadAt = 0.0;
        mHooks.reloadShaders();
    }

    const CompileStats stats = mHooks.compileStats();
    if (stats.count != mCompilesSeen.count)
    {
        mCompilesSeen = stats;
        mCompilesSettleAt = now + kCompileSettleSeconds;
    }
    else if (mCompilesSettleAt != 0.0 && now >= mCompilesSettleAt)
    {
        mCompilesSettleAt = 0.0;
        const CompileStats reported = mCompilesReported;
        mCompilesReported = stats;
        if (stats.count > reported.count)
            KE_LOG_INFO("GPU shader compiles settled: {} variants in {:.3f} s (total {} in {:.3f} s)",
                        stats.count - reported.count, stats.seconds - reported.seconds, stats.count, stats.seconds);
    }
}
} // namespace ke::studio
