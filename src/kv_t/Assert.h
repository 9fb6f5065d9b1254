#pragma once

// KE_ASSERT(condition): the one check of an invariant, a state that only a
// programming error in this program can reach. Never a check of outside
// input (files, peers, scripts, the user): bad input is logged, thrown or
// refused, and never ends the process.
//
// Where NDEBUG is not defined (the dev, tsan and fuzz builds) a false
// condition logs one record at fatal level, "Assertion failed: <condition>
// (<file>:<line>)", with the calling function, and aborts. The record goes
// through the engine log sink, which the program's logger installs (there
// it is a critical record, written out at once); while no sink is
// installed it goes to stderr.
// Where NDEBUG is defined (the release build) the condition is not
// evaluated, and nothing happens. Any thread may fail an assertion.

#include "kv_t/EngineLog.h"

#include <cstdio>
#include <cstdlib>

// Kept out of line and cold, so that a passing check costs one test and
// branch at its call.
[[noreturn, gnu::cold, gnu::noinline]] inline void kvAssertFailed(const char* condition, const char* file, int line,
                                                                   const char* function)
{
    char message[1024];
    std::snprintf(message, sizeof message, "Assertion failed: %s (%s:%d)", condition, file, line);
    if (const kvLogSinkFn sink = kvGetLogSink())
        sink(kvLogLevel::Fatal, file, line, function, message);
    else
        std::fprintf(stderr, "%s in %s\n", message, function);
    std::abort();
}

#ifdef NDEBUG
// sizeof keeps the names in the condition used without evaluating it.
#define KE_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#else
#define KE_ASSERT(condition)                                                                                           \
    ((condition) ? static_cast<void>(0) : kvAssertFailed(#condition, __FILE__, __LINE__, __PRETTY_FUNCTION__))
#endif
