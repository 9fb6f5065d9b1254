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
    m_reloadAt = m_hooks.now() + kShaderReloadDelay;
}

void ShaderReports::Update()
{
    const double now = m_hooks.now();
    if (m_reloadAt != 0.0 && now >= m_reloadAt &&
        (!m_hooks.assetTransferReceiving() || now >= m_reloadAt + kShaderReloadMaxHold))
    {
        m_reloadAt = 0.0;
        m_hooks.reloadShaders();
    }

    const CompileStats stats = m_hooks.compileStats();
    if (stats.count != m_compilesSeen.count)
    {
        m_compilesSeen = stats;
        m_compilesSettleAt = now + kCompileSettleSeconds;
    }
    else if (m_compilesSettleAt != 0.0 && now >= m_compilesSettleAt)
    {
        m_compilesSettleAt = 0.0;
        const CompileStats reported = m_compilesReported;
        m_compilesReported = stats;
        if (stats.count > reported.count)
            KE_LOG_INFO("GPU shader compiles settled: {} variants in {:.3f} s (total {} in {:.3f} s)",
                        stats.count - reported.count, stats.seconds - reported.seconds, stats.count, stats.seconds);
    }
}
} // namespace ke::studio
