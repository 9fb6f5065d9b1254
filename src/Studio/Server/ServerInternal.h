#pragma once

// Shared inside Studio/Server only.

#include "Core/System/KELog.h"

namespace ke::studio::detail
{
// Starts a KELog timer and, when the scope ends (also by an exception),
// stops it or, for an accumulating timer, adds the time since its start.
class ServerTimer
{
public:
    explicit ServerTimer(const char* name, bool accumulate = false) : m_name(name), m_accumulate(accumulate)
    {
        KELog::Get().StartTime(m_name);
    }
    ~ServerTimer()
    {
        if (m_accumulate)
            KELog::Get().AddTime(m_name);
        else
            KELog::Get().StopTime(m_name);
    }
    ServerTimer(const ServerTimer&) = delete;
    ServerTimer& operator=(const ServerTimer&) = delete;

private:
    const char* m_name;
    bool m_accumulate;
};

// Logs, once per process and name, that a part of the server's work is not
// in this build.
void LogAbsentOnce(const char* what);
} // namespace ke::studio::detail
