#pragma once

// Log records of the engine layer. They reach the program's default logger
// through a sink that the program installs (the engine layer does not depend
// on the logging library); while no sink is installed nothing is logged and
// the caller goes on. Each record carries its source file, line and function.

#include <cstdint>

enum class kvLogLevel : int32_t
{
    Info,
    Warning,
    Error,
    // A broken invariant (KE_ASSERT): the process aborts once the sink
    // returns, so the sink writes the record out before returning.
    Fatal,
};

using kvLogSinkFn = void (*)(kvLogLevel level, const char* file, int line, const char* function, const char* message);

// A null sink switches logging off. Safe from any thread.
void kvSetLogSink(kvLogSinkFn sink);
kvLogSinkFn kvGetLogSink();

// Formats the message printf-style and hands it to the sink, if any.
void kvLogWrite(kvLogLevel level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

#define KV_LOG_INFO(...) kvLogWrite(kvLogLevel::Info, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
#define KV_LOG_WARN(...) kvLogWrite(kvLogLevel::Warning, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
#define KV_LOG_ERROR(...) kvLogWrite(kvLogLevel::Error, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
