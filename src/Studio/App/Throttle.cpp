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

// Both times come in seconds. The console shows whole milliseconds, cut rather than rounded, while
// the log line keeps the fraction: a 1/30 s frame reads 33 on the console.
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

// Members initialise in declaration order, so mClock must stay declared before mLastFrameTime,
// which calls it, and that before mLastRateReport. Setting the last report one period back lets
// the first report through without a wait.
FrameThrottle::FrameThrottle(const ThrottleCaps& caps, Clock clock, Sleeper sleeper)
    : mCaps(caps), mClock(std::move(clock)), mSleeper(std::move(sleeper)), mLastFrameTime(mClock()),
      mLastRateReport(mLastFrameTime - kRateReportPeriod)
{
}

double FrameThrottle::Step(const ThrottleInput& input)
{
    const uint32_t clients = input.serverClients.value_or(0);
    const int32_t cap = SelectFrameCap(mCaps, input.runsServer, input.runsClient, input.nullRenderer, clients != 0);

    const double now = mClock();
    const double previous = mLastFrameTime;
    mLastFrameTime = now;
    // The longer frame time wins: a cap of 30 with a minimum rate of 10 gives 0.1 s, not 0.033 s.
    // Rates below 1 count as no limit, which also keeps zero out of the divisions.
    const double frameTime =
        std::max(cap >= 1 ? 1.0 / cap : 0.0, input.minimumRate >= 1 ? 1.0 / input.minimumRate : 0.0);

    double slept = 0.0;
    {
        const TimerScope sleep("NEW/VPuzzleObject::Sleep");
        // With a 30 fps cap and 10 ms gone since the previous step ended, 23.3 ms remain and the
        // sleeper is asked for 22.3 ms.
        const double remaining = frameTime - (now - previous);
        if (frameTime > 0.0 && remaining > 0.0)
        {
            slept = remaining - kSleepShortening;
            mSleeper(slept);
            // The next budget starts after the sleep; without this second reading the time slept
            // would count as work of the next frame and shorten its delay.
            mLastFrameTime = mClock();
            if (mDelayNotePending)
            {
                mDelayNotePending = false;
                WriteDelayNote(remaining, frameTime);
            }
        }
    }

    // The test is for a count being present, not for it being above zero: a server without clients
    // still reports, a process without a server object does not.
    if (input.serverClients && cap > 0 && now - mLastRateReport >= kRateReportPeriod)
    {
        mLastRateReport = now;
        WriteRateReport(clients, cap);
    }
    return slept;
}
} // namespace detail
} // namespace ke::studio
