// The frame-rate throttle: sleeps the main dispatcher thread for the rest of
// the frame's budget, measured from the end of the previous throttle.

#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Time/Clock.h"
#include "Studio/App/StudioInternal.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>

namespace ke::studio
{
namespace
{
constexpr double kRateReportPeriod = 20.0;
constexpr double kSleepShortening = 0.001;

void WriteDelayNote(double remaining, double frameTime)
{
    kvOut.SetMsgType(kvMsgMagenta)
        .WriteStr("\nNOTE: Added delay in PuzzleObject::Update (now ")
        .WriteStr(kvIntToStrGrouped(static_cast<int32_t>(remaining * 1000.0), 0, ' ', ','))
        .WriteStr("ms to have a ")
        .WriteStr(kvIntToStrGrouped(static_cast<int32_t>(frameTime * 1000.0), 0, ' ', ','))
        .WriteStr(" ms frame, but will change based on circumstances)\n")
        .SetMsgType(kvMsgGrey);
    KE_LOG_INFO("Added dynamic delay (FPS throttling) in PuzzleObject::RenderEnd (now {} ms to have a {} ms "
                "frame, but will change based on circumstances)",
                remaining * 1000.0, frameTime * 1000.0);
}

void WriteRateReport(uint32_t clients, int32_t cap)
{
    if (clients != 0)
        kvOut.WriteStr(kvIntToStrGrouped(static_cast<int32_t>(clients), 0, ' ', ','))
            .WriteStr(" clients connected - clamping FPS to ");
    else
        kvOut.WriteStr("No client connected - clamping FPS to ");
    kvOut.WriteInt(cap).WriteStr("\n");
}
} // namespace

namespace detail
{
int32_t SelectFrameCap(const ThrottleCaps& caps, bool runsServer, bool runsClient, bool nullRenderer,
                       bool clientsConnected)
{
    if (!runsServer || runsClient)
        return caps.maxClient;
    if (nullRenderer)
        return clientsConnected ? caps.maxNullRendererServer : caps.idleNullRendererServer;
    return caps.maxRenderingServer;
}

FrameThrottle::FrameThrottle(const ThrottleCaps& caps, Clock clock, Sleeper sleeper)
    : m_caps(caps), m_clock(std::move(clock)), m_sleeper(std::move(sleeper)), m_lastFrameTime(m_clock()),
      m_lastRateReport(m_lastFrameTime - kRateReportPeriod)
{
}

double FrameThrottle::Step(const ThrottleInput& input)
{
    const uint32_t clients = input.serverClients.value_or(0);
    const int32_t cap = SelectFrameCap(m_caps, input.runsServer, input.runsClient, input.nullRenderer, clients != 0);

    const double now = m_clock();
    const double previous = m_lastFrameTime;
    m_lastFrameTime = now;
    const double frameTime =
        std::max(cap >= 1 ? 1.0 / cap : 0.0, input.minimumRate >= 1 ? 1.0 / input.minimumRate : 0.0);

    double slept = 0.0;
    {
        const TimerScope sleep("NEW/VPuzzleObject::Sleep");
        const double remaining = frameTime - (now - previous);
        if (frameTime > 0.0 && remaining > 0.0)
        {
            slept = remaining - kSleepShortening;
            m_sleeper(slept);
            m_lastFrameTime = m_clock();
            if (m_delayNotePending)
            {
                m_delayNotePending = false;
                WriteDelayNote(remaining, frameTime);
            }
        }
    }

    if (input.serverClients && cap > 0 && now - m_lastRateReport >= kRateReportPeriod)
    {
        m_lastRateReport = now;
        WriteRateReport(clients, cap);
    }
    return slept;
}
} // namespace detail
} // namespace ke::studio
