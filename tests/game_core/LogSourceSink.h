#pragma once

// A sink added to the application logger for one scope that keeps the
// source name and text of each record, for the streaming tests that check
// under which operation a report is logged. Use it inside a LoggerFixture.

#include "Core/System/LogSetup.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ke::kvstreaming::test
{
class LogSourceSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // {source name, text} of each record, oldest first.
    std::vector<std::pair<std::string, std::string>> records;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        records.emplace_back(msg.source.funcname == nullptr ? "" : msg.source.funcname,
                             std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

// Adds a LogSourceSink to the logger while it lives.
class ScopedLogSourceSink
{
public:
    ScopedLogSourceSink() : m_sink(std::make_shared<LogSourceSink>()) { GetLogger()->sinks().push_back(m_sink); }
    ~ScopedLogSourceSink()
    {
        auto& sinks = GetLogger()->sinks();
        std::erase(sinks, m_sink);
    }
    ScopedLogSourceSink(const ScopedLogSourceSink&) = delete;
    ScopedLogSourceSink& operator=(const ScopedLogSourceSink&) = delete;

    const std::vector<std::pair<std::string, std::string>>& Records() const { return m_sink->records; }

private:
    std::shared_ptr<LogSourceSink> m_sink;
};
} // namespace ke::kvstreaming::test
