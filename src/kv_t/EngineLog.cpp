/*
 * Passes log records to one process-wide sink held in an atomic pointer. The setter's release
 * store pairs with the getter's acquire load, so whatever was written before installing the sink
 * is visible to the thread that calls it.
 */
#include "kv_t/EngineLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace
{
constinit std::atomic<kvLogSinkFn> g_logSink = nullptr;
} // namespace

void kvSetLogSink(kvLogSinkFn sink)
{
    g_logSink.store(sink, std::memory_order_release);
}

kvLogSinkFn kvGetLogSink()
{
    return g_logSink.load(std::memory_order_acquire);
}

void kvLogWrite(kvLogLevel level, const char* file, int line, const char* function, const char* format, ...)
{
    // Loaded once: the null check and the call use the same pointer even if another thread swaps
    // the sink meanwhile.
    const kvLogSinkFn sink = kvGetLogSink();
    if (!sink)
        return;
    va_list args;
    va_start(args, format);
    // Measuring consumes an argument list, so it runs on a copy. A negative length, a formatting
    // error, leaves the message empty and the sink is still called.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(message.data(), message.size() + 1, format, args);
    va_end(args);
    sink(level, file, line, function, message.c_str());
}
