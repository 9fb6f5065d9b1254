// The frame-rate throttle: sleeps the main dispatcher thread for the rest of
// the frame's budget, measured from the end of the previous throttle.

#include "Core/Misc/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Thread/Thread.h"
#include "Core/Time/Clock.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Studio/App/Context.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"
#include "Studio/App/StudioInternal.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>

namespace ke::studio
{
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
} // namespace detail

namespace
{
bool ServerHasClients()
{
    const SessionHooks& hooks = GetSessionHooks();
    return hooks.serverClientCount && hooks.serverClientCount() > 0;
}

int32_t ReadCap(const CommandLine& commandLine, const char* option, int32_t defaultValue)
{
    const int32_t value = commandLine.GetOptionInt(option, defaultValue);
    return value < 1 ? 0 : value;
}

struct ThrottleState
{
    detail::ThrottleCaps caps;
    double lastFrameTime = 0.0;
    bool delayNotePending = true;
};

ThrottleState& State(const CommandLine& commandLine)
{
    static ThrottleState state = [&commandLine] {
        ThrottleState made;
        made.caps.maxNullRendererServer = ReadCap(commandLine, "max-nullrenderer-server-fps", 30);
        made.caps.idleNullRendererServer = ReadCap(commandLine, "idle-nullrenderer-server-fps", 10);
        made.caps.maxRenderingServer = ReadCap(commandLine, "max-rendering-server-fps", 30);
        made.caps.maxClient = ReadCap(commandLine, "max-client-fps", 0);
        made.lastFrameTime = SecondsSinceStartup();
        return made;
    }();
    return state;
}
} // namespace

void Studio::ThrottleFps(int32_t minimumRate)
{
    KE_SCOPE_TIME_GUARD(0.1, "ThrottleFps", true, 10.0, ScopeTimeGuard::kNoFrame, 1.0);
    const Context& context = GetContext();
    ThrottleState& state = State(*mCommandLine);

    const bool nullRenderer = GetAdapter() && GetAdapter()->GetType() == graphics::AdapterType::Null;
    const int32_t cap =
        detail::SelectFrameCap(state.caps, context.RunsServer(), context.RunsClient(), nullRenderer,
                               ServerHasClients());

    const double now = SecondsSinceStartup();
    const double previous = state.lastFrameTime;
    state.lastFrameTime = now;
    const double frameTime =
        std::max(cap >= 1 ? 1.0 / cap : 0.0, minimumRate >= 1 ? 1.0 / minimumRate : 0.0);

    const detail::TimerScope sleep("NEW/VPuzzleObject::Sleep");
    if (frameTime <= 0.0)
        return;
    const double remaining = frameTime - (now - previous);
    if (remaining <= 0.0)
        return;
    Thread::SleepPrecise(remaining - 0.001);
    state.lastFrameTime = SecondsSinceStartup();
    if (state.delayNotePending)
    {
        state.delayNotePending = false;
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
}
} // namespace ke::studio
