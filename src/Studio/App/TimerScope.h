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
} // namespace ke::studio
