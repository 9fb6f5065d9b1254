#pragma once

// The studio's scope around a named KELog timer: it starts the timer and,
// when the scope ends (also by an exception), stops it or, for an
// accumulating timer, adds the time since its start. A frame phase declares
// its accumulating frame timer first and its own timer second, so its own
// stops before the frame's time is added.

#include "Core/System/KELog.h"

namespace ke::studio
{
class TimerScope
{
public:
    explicit TimerScope(const char* name, bool accumulate = false) : mName(name), mAccumulate(accumulate)
    {
        KELog::Get().StartTime(mName);
    }
    ~TimerScope()
    {
        if (mAccumulate)
            KELog::Get().AddTime(mName);
        else
            KELog::Get().StopTime(mName);
    }
    TimerScope(const TimerScope&) = delete;
    TimerScope& operator=(const TimerScope&) = delete;

private:
    const char* mName;
    bool mAccumulate;
};
} // namespace ke::studio
