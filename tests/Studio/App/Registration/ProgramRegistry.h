#pragma once

// The program's registry, filled once per test process.

#include "Studio/App/Registration/Registration.h"

#include <mutex>

namespace ke::test
{
inline void RegisterProgramTypes()
{
    static std::once_flag once;
    std::call_once(once, [] { ke::studio::RegisterCoreTypes(); });
}
} // namespace ke::test
