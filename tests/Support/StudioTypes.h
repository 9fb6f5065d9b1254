#pragma once

// The program's types in the registry, once per test process: the tests of
// one process share the registry, and a second registration throws.

#include "Studio/Programs/Registration/Registration.h"

#include <mutex>

namespace ke::test
{
inline void RegisterStudioTypesOnce()
{
    static std::once_flag once;
    std::call_once(once, &ke::studio::RegisterCoreTypes);
}
} // namespace ke::test
