#pragma once

// The sinks behind the application logger, in the order the logger feeds them.
// They are public so that tests and tools can drive them with records of their
// own making (for example with chosen time stamps).

#include "Core/System/Log.h"

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ke
{
spdlog::level::level_enum ToSpdlogLevel(CoreMessageLevel level);

// Formats a record with the program's layout: spdlog's full pattern in local
// time and the line end "\r\n".
std::unique_ptr<spdlog::formatter> MakeLogFormatter();

// Drops a record whose text equals the last forwarded one within five seconds
// (inclusive), and reports the number of dropped records before the next
// forwarded one. It owns the ordered list of the real sinks.
class DuplicateFilterSink final : public spdlog::sinks::base_sink<std::recursive_mutex>
{
public:
    explicit DuplicateFilterSink(std::chrono::milliseconds window = std::chrono::seconds(5));

    void SetSinks(std::vector<spdlog::sink_ptr> sinks);
    // Inserts a sink before the last one of the list (the crash-report sink
    // stays last).
    void InsertBeforeLast(spdlog::sink_ptr sink);
    std::vector<spdlog::sink_ptr> GetSinks();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
    void set_pattern_(const std::string&) override {}
    void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

private:
    std::chrono::milliseconds m_window;
    std::vector<spdlog::sink_ptr> m_sinks;
    spdlog::log_clock::time_point m_lastTime{};
    std::string m_lastPayload;
    bool m_hasLast = false;
    unsigned m_skipped = 0;
};

// Where a debugger would show the program's output. Linux has no such channel,
// so the sink only formats nothing and writes nothing.
class DebugOutputLogSink final : public spdlog::sinks::base_sink<std::mutex>
{
protected:
    void sink_it_(const spdlog::details::log_msg&) override {}
    void flush_() override {}
};

// Feeds the in-app log text and the recent message lists of KELog.
class KELogSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    KELogSink();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}
};

// Forwards records to a connected profiler; no profiler client exists in this
// build, so there is nothing to send.
class ProfilerLogSink final : public spdlog::sinks::base_sink<std::mutex>
{
protected:
    void sink_it_(const spdlog::details::log_msg&) override {}
    void flush_() override {}
};

// Hands records to the crash-report hook (SetCrashReportHook), which turns
// them into breadcrumbs, and critical records also into message events. A
// record logged while one is being handed over is dropped, so crash reporting
// may itself log without looping.
class CrashReportLogSink final : public spdlog::sinks::base_sink<std::recursive_mutex>
{
public:
    CrashReportLogSink();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    bool m_sending = false;
};
} // namespace ke
