#pragma once

// The application's single logger. Every record carries its source file, line
// and function; messages use fmt's "{}" placeholders. Logging before InitLogger
// or after ShutdownLogger does nothing.

#include "Core/File/FilePath.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace ke
{
// The program's level numbering, also used by options and scripts.
enum class CoreMessageLevel : int
{
    Critical = 0,
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

spdlog::level::level_enum ToSpdlogLevel(CoreMessageLevel level);

// Creates the default logger with its duplicate filter and sinks. Always true.
bool InitLogger(const std::string& name, CoreMessageLevel level, bool stdOut, CoreMessageLevel flushLevel);
void SetLogLevel(CoreMessageLevel level);
std::shared_ptr<spdlog::logger> GetLogger();
// Adds a rotating log file (16 MiB, one backup, rotated on open). False only
// when its folder neither exists nor can be created.
bool RegisterLogFile(const FilePath& path);
const std::vector<FilePath>& GetLogFiles();
void FlushLogger();
void ShutdownLogger();

namespace system::detail
{
// Fast path of the log macros: the logger without a reference count.
spdlog::logger* CurrentLogger() noexcept;
} // namespace system::detail

// The Lua error capture (Script) still names the logger from the shared
// older namespace.
namespace detail
{
using system::detail::CurrentLogger;
} // namespace detail
} // namespace ke

// Log the text unchanged (not a format string) and return false, so that
// failing functions can `return kelogerr("...")`.
bool kelogerr(const std::string& message);
bool kelogerr(const char* message);
bool kelogwarn(const std::string& message);
bool kelogwarn(const char* message);

#define KE_LOG_AT(level, ...)                                                                                   \
    do                                                                                                          \
    {                                                                                                           \
        if (::spdlog::logger* keLogger_ = ::ke::system::detail::CurrentLogger(); keLogger_ && keLogger_->should_log(level)) \
            keLogger_->log(::spdlog::source_loc{__FILE__, __LINE__, static_cast<const char*>(__PRETTY_FUNCTION__)}, \
                           level, __VA_ARGS__);                                                                 \
    } while (0)

#define KE_LOG_CRITICAL(...) KE_LOG_AT(::spdlog::level::critical, __VA_ARGS__)
#define KE_LOG_ERROR(...) KE_LOG_AT(::spdlog::level::err, __VA_ARGS__)
#define KE_LOG_WARN(...) KE_LOG_AT(::spdlog::level::warn, __VA_ARGS__)
#define KE_LOG_INFO(...) KE_LOG_AT(::spdlog::level::info, __VA_ARGS__)
#define KE_LOG_DEBUG(...) KE_LOG_AT(::spdlog::level::debug, __VA_ARGS__)
#define KE_LOG_TRACE(...) KE_LOG_AT(::spdlog::level::trace, __VA_ARGS__)
