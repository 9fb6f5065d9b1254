#pragma once

// Shared inside Studio/App only.

#include "Core/System/KELog.h"
#include "Core/UI/WindowSystem.h"

#include <cstdint>

namespace ke::studio::detail
{
// Starts a KELog timer and, when the scope ends (also by an exception),
// stops it or, for an accumulating timer, adds the time since its start.
class TimerScope
{
public:
    explicit TimerScope(const char* name, bool accumulate = false) : m_name(name), m_accumulate(accumulate)
    {
        KELog::Get().StartTime(m_name);
    }
    ~TimerScope()
    {
        if (m_accumulate)
            KELog::Get().AddTime(m_name);
        else
            KELog::Get().StopTime(m_name);
    }
    TimerScope(const TimerScope&) = delete;
    TimerScope& operator=(const TimerScope&) = delete;

private:
    const char* m_name;
    bool m_accumulate;
};

// The frame-rate cap of the throttle, in frames per second (0: none): a
// process that runs a client (or no server) takes the client cap; a server
// on the null adapter takes its busy cap while clients are connected and its
// idle cap otherwise; a server that renders takes the rendering cap.
struct ThrottleCaps
{
    int32_t maxNullRendererServer = 30;
    int32_t idleNullRendererServer = 10;
    int32_t maxRenderingServer = 30;
    int32_t maxClient = 0;
};
int32_t SelectFrameCap(const ThrottleCaps& caps, bool runsServer, bool runsClient, bool nullRenderer,
                       bool clientsConnected);
// The lifecycle watch's handler; `user` is the Studio.
void OnAppLifecycleEvent(AppLifecycleEvent event, void* user);
} // namespace ke::studio::detail
