#include "Core/System/Log.h"

#include "Core/System/KELog.h"
#include "Core/System/LogSetup.h"
#include "Core/System/LogSinks.h"
#include "kv_t/EngineLog.h"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// The installed library instantiates its base sink only for the plain mutex;
// the filter and the crash-report sink need a recursive one (see LogSinks.h).
template class spdlog::sinks::base_sink<std::recursive_mutex>;

namespace ke
{
namespace
{
constexpr size_t kLogFileMaxBytes = 16u * 1024u * 1024u;

struct LoggerState
{
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<DuplicateFilterSink> filter;
    std::vector<std::filesystem::path> logFiles;
    std::string name;
};

LoggerState& State()
{
    static LoggerState state;
    return state;
}

// The logger, able to report a message whose formatting failed through its
// error handler, with the record's place, as spdlog does for the records it
// formats itself. Messages are formatted by fmt's compiled vformat, so that
// spdlog's formatting templates are instantiated nowhere.
class AppLogger final : public spdlog::logger
{
public:
    using spdlog::logger::logger;

    void LogFormatted(spdlog::source_loc where, spdlog::level::level_enum level, fmt::string_view format,
                      fmt::format_args args)
    {
        std::string text;
        try
        {
            text = fmt::vformat(format, args);
        }
        catch (const std::exception& error)
        {
            err_handler_(fmt::format("{} [{}({})]", error.what(), where.filename, where.line));
            return;
        }
        catch (...)
        {
            err_handler_("Rethrowing unknown exception in logger");
            throw;
        }
        log(where, level, spdlog::string_view_t(text));
    }
};

std::atomic<AppLogger*> g_currentLogger{nullptr};
// The logger's level, kept beside it so that a record below the level is
// refused without touching the logger; off while there is none.
std::atomic<int> g_currentLevel{spdlog::level::off};
// The log calls that hold the logger at this moment. ShutdownLogger frees
// the logger only once none does, so a thread that took it just before the
// slot was cleared finishes its record on a live logger. The counter and the
// slot are accessed in sequential consistency: a call either is counted
// before the shutdown looks at the count or finds the slot cleared.
std::atomic<int> g_loggerUsers{0};
std::atomic<CrashReportHook> g_crashReportHook{nullptr};

// The current logger (null without one) for the length of one log call.
class LoggerUse
{
public:
    LoggerUse() noexcept
    {
        g_loggerUsers.fetch_add(1);
        m_logger = g_currentLogger.load();
    }
    ~LoggerUse() { g_loggerUsers.fetch_sub(1); }
    LoggerUse(const LoggerUse&) = delete;
    LoggerUse& operator=(const LoggerUse&) = delete;

    AppLogger* Logger(spdlog::level::level_enum level) const
    {
        return m_logger && m_logger->should_log(level) ? m_logger : nullptr;
    }

private:
    AppLogger* m_logger;
};

// The first warning or error since the last TakeFirstLoggedProblem, and the
// first error since the last TakeFirstLoggedError.
std::mutex g_problemLock;
std::string g_firstProblem; // guarded by g_problemLock
std::string g_firstError;   // guarded by g_problemLock

// The engine layer logs through the application logger once it exists; a
// fatal record is a critical one, which every flush level writes out at once.
void ForwardEngineLog(kvLogLevel level, const char* file, int line, const char* function, const char* message)
{
    const spdlog::level::level_enum spdLevel = level == kvLogLevel::Fatal     ? spdlog::level::critical
                                               : level == kvLogLevel::Error   ? spdlog::level::err
                                               : level == kvLogLevel::Warning ? spdlog::level::warn
                                                                              : spdlog::level::info;
    const LoggerUse use;
    if (AppLogger* logger = use.Logger(spdLevel))
        logger->log(spdlog::source_loc{file, line, function}, spdLevel, spdlog::string_view_t(message ? message : ""));
}

// Clears the slot and frees the logger once no log call holds it.
void ReleaseLogger(LoggerState& state)
{
    g_currentLevel.store(spdlog::level::off);
    g_currentLogger.store(nullptr);
    while (g_loggerUsers.load() != 0)
        std::this_thread::yield();
    state.logger.reset();
    state.filter.reset();
}

std::string GenericSeparators(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}
} // namespace

std::unique_ptr<spdlog::formatter> MakeLogFormatter()
{
    return std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, std::string("\r\n"));
}

spdlog::level::level_enum ToSpdlogLevel(CoreMessageLevel level)
{
    switch (level)
    {
    case CoreMessageLevel::Critical: return spdlog::level::critical;
    case CoreMessageLevel::Error: return spdlog::level::err;
    case CoreMessageLevel::Warn: return spdlog::level::warn;
    case CoreMessageLevel::Info: return spdlog::level::info;
    case CoreMessageLevel::Debug: return spdlog::level::debug;
    case CoreMessageLevel::Trace: return spdlog::level::trace;
    }
    return spdlog::level::off;
}

bool InitLogger(const std::string& name, CoreMessageLevel level, bool stdOut, CoreMessageLevel flushLevel)
{
    LoggerState& state = State();
    state.name = name;

    std::vector<spdlog::sink_ptr> sinks;
    if (stdOut)
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    sinks.push_back(std::make_shared<DebugOutputLogSink>());
    sinks.push_back(std::make_shared<KELogSink>());
    sinks.push_back(std::make_shared<ProfilerLogSink>());
    sinks.push_back(std::make_shared<CrashReportLogSink>());
    for (auto& sink : sinks)
        sink->set_formatter(MakeLogFormatter());

    auto filter = std::make_shared<DuplicateFilterSink>();
    filter->SetSinks(std::move(sinks));

    auto logger = std::make_shared<AppLogger>(name, filter);
    logger->set_level(ToSpdlogLevel(level));
    logger->flush_on(ToSpdlogLevel(flushLevel));

    ReleaseLogger(state);
    state.filter = filter;
    state.logger = logger;
    g_currentLogger.store(logger.get());
    g_currentLevel.store(logger->level());
    kvSetLogSink(&ForwardEngineLog);
    return true;
}

bool InitToolLogger(const std::string& name)
{
    InitLogger(name, CoreMessageLevel::Warn, false, CoreMessageLevel::Warn);
    auto errors = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    // A terminal's line end, where the files keep theirs.
    errors->set_formatter(std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n"));
    errors->set_level(spdlog::level::warn);
    State().filter->InsertBeforeLast(std::move(errors));
    return true;
}

void SetLogLevel(CoreMessageLevel level)
{
    if (auto& logger = State().logger)
    {
        logger->set_level(ToSpdlogLevel(level));
        g_currentLevel.store(logger->level());
    }
}

std::shared_ptr<spdlog::logger> GetLogger()
{
    return State().logger;
}

bool RegisterLogFile(const std::filesystem::path& path)
{
    LoggerState& state = State();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
    {
        const std::filesystem::path folder = path.parent_path();
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec) &&
            !std::filesystem::create_directories(folder, ec))
            return false;
    }
    if (state.filter)
    {
        // Opening (and the rotation on open) throws where the file cannot be
        // written: a folder of that name, a file without write permission.
        std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> fileSink;
        try
        {
            fileSink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), kLogFileMaxBytes, 1, true);
        }
        catch (const spdlog::spdlog_ex& error)
        {
            KE_LOG_WARN("{}", error.what());
            return false;
        }
        fileSink->set_formatter(MakeLogFormatter());
        state.filter->InsertBeforeLast(std::move(fileSink));
    }
    state.logFiles.emplace_back(GenericSeparators(path.string()));
    return true;
}

const std::vector<std::filesystem::path>& GetLogFiles()
{
    return State().logFiles;
}

void FlushLogger()
{
    if (auto& logger = State().logger)
        logger->flush();
}

void ShutdownLogger()
{
    LoggerState& state = State();
    if (state.logger)
    {
        state.logger->flush();
        spdlog::drop(state.name);
    }
    kvSetLogSink(nullptr);
    ReleaseLogger(state);
}

std::string TakeFirstLoggedProblem()
{
    const std::lock_guard lock(g_problemLock);
    return std::exchange(g_firstProblem, std::string());
}

std::string TakeFirstLoggedError()
{
    const std::lock_guard lock(g_problemLock);
    return std::exchange(g_firstError, std::string());
}

void PrintToolFailure(const char* tool, std::string_view what, std::string_view subject, std::string_view otherwise)
{
    const std::string reason = TakeFirstLoggedProblem();
    fmt::print(stderr, "{}: cannot {} {}: {}\n", tool, what, subject, reason.empty() ? otherwise : reason);
}

void SetCrashReportHook(CrashReportHook hook)
{
    g_crashReportHook.store(hook, std::memory_order_release);
}

namespace system::detail
{
bool ShouldLog(CoreMessageLevel level) noexcept
{
    return ToSpdlogLevel(level) >= g_currentLevel.load(std::memory_order_relaxed);
}

void LogMessage(CoreMessageLevel level, const char* file, int line, const char* function, std::string_view message)
{
    const spdlog::level::level_enum spdLevel = ToSpdlogLevel(level);
    const LoggerUse use;
    if (AppLogger* logger = use.Logger(spdLevel))
        logger->log(spdlog::source_loc{file, line, function}, spdLevel,
                    spdlog::string_view_t(message.data(), message.size()));
}

void LogFormatted(CoreMessageLevel level, const char* file, int line, const char* function, fmt::string_view format,
                  fmt::format_args args)
{
    const spdlog::level::level_enum spdLevel = ToSpdlogLevel(level);
    const LoggerUse use;
    if (AppLogger* logger = use.Logger(spdLevel))
        logger->LogFormatted(spdlog::source_loc{file, line, function}, spdLevel, format, args);
}
} // namespace system::detail

// --- Sinks ---------------------------------------------------------------

DuplicateFilterSink::DuplicateFilterSink(std::chrono::milliseconds window) : m_window(window) {}

void DuplicateFilterSink::SetSinks(std::vector<spdlog::sink_ptr> sinks)
{
    std::lock_guard lock(mutex_);
    m_sinks = std::move(sinks);
}

void DuplicateFilterSink::InsertBeforeLast(spdlog::sink_ptr sink)
{
    std::lock_guard lock(mutex_);
    auto where = m_sinks.empty() ? m_sinks.end() : std::prev(m_sinks.end());
    m_sinks.insert(where, std::move(sink));
}

std::vector<spdlog::sink_ptr> DuplicateFilterSink::GetSinks()
{
    std::lock_guard lock(mutex_);
    return m_sinks;
}

void DuplicateFilterSink::sink_it_(const spdlog::details::log_msg& msg)
{
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    if (m_hasLast && msg.time - m_lastTime <= m_window && payload == m_lastPayload)
    {
        ++m_skipped;
        return;
    }
    if (m_skipped > 0)
    {
        const std::string notice = fmt::format("Skipped {} duplicate messages..", m_skipped);
        spdlog::details::log_msg skippedMsg(msg.time, msg.source, msg.logger_name, spdlog::level::info, notice);
        skippedMsg.thread_id = msg.thread_id;
        for (auto& sink : m_sinks)
            if (sink->should_log(skippedMsg.level))
                sink->log(skippedMsg);
    }
    for (auto& sink : m_sinks)
        if (sink->should_log(msg.level))
            sink->log(msg);
    m_lastTime = msg.time;
    m_lastPayload.assign(payload);
    m_hasLast = true;
    m_skipped = 0;
}

void DuplicateFilterSink::flush_()
{
    for (auto& sink : m_sinks)
        sink->flush();
}

KELogSink::KELogSink()
{
    set_formatter_(MakeLogFormatter());
}

void KELogSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line(formatted.data(), formatted.size());
    KELog::Get().AddLogEntry(line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (msg.level >= spdlog::level::err && msg.level != spdlog::level::off)
        KELog::Get().AddErrorMessage(line);
    else
        KELog::Get().AddMessage(line);
    if (msg.level >= spdlog::level::warn && msg.level != spdlog::level::off)
    {
        const std::lock_guard lock(g_problemLock);
        if (g_firstProblem.empty())
            g_firstProblem.assign(msg.payload.data(), msg.payload.size());
        if (g_firstError.empty() && msg.level >= spdlog::level::err)
            g_firstError.assign(msg.payload.data(), msg.payload.size());
    }
}

CrashReportLogSink::CrashReportLogSink()
{
    set_formatter_(MakeLogFormatter());
}

void CrashReportLogSink::sink_it_(const spdlog::details::log_msg& msg)
{
    const CrashReportHook hook = g_crashReportHook.load(std::memory_order_acquire);
    if (m_sending || !hook)
        return;
    CoreMessageLevel level;
    switch (msg.level)
    {
    case spdlog::level::trace: level = CoreMessageLevel::Trace; break;
    case spdlog::level::debug: level = CoreMessageLevel::Debug; break;
    case spdlog::level::info: level = CoreMessageLevel::Info; break;
    case spdlog::level::warn: level = CoreMessageLevel::Warn; break;
    case spdlog::level::err: level = CoreMessageLevel::Error; break;
    case spdlog::level::critical: level = CoreMessageLevel::Critical; break;
    default: return;
    }
    m_sending = true;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    hook(level, std::string(formatted.data(), formatted.size()));
    m_sending = false;
}
} // namespace ke

namespace
{
bool LogPlain(ke::CoreMessageLevel level, const char* function, const char* message)
{
    ke::system::detail::LogMessage(level, __FILE__, __LINE__, function, message ? message : "");
    return false;
}
} // namespace

bool kelogerr(const std::string& message)
{
    return LogPlain(ke::CoreMessageLevel::Error, "kelogerr", message.c_str());
}

bool kelogerr(const char* message)
{
    return LogPlain(ke::CoreMessageLevel::Error, "kelogerr", message);
}

bool kelogwarn(const std::string& message)
{
    return LogPlain(ke::CoreMessageLevel::Warn, "kelogwarn", message.c_str());
}

bool kelogwarn(const char* message)
{
    return LogPlain(ke::CoreMessageLevel::Warn, "kelogwarn", message);
}
