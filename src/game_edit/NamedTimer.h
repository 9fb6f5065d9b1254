#pragma once

// A KELog timer that runs for the scope of the object: started under its
// name when made, stopped when it goes.

#include "Core/System/KELog.h"

#include <string>

struct NamedTimer
{
    explicit NamedTimer(const char* name) : name(name) { KELog::Get().StartTime(name); }
    ~NamedTimer() { KELog::Get().StopTime(name); }
    std::string name;
};
