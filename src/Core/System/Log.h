#pragma once

// Logging through the application's single logger: the KE_LOG_* macros,
// kelogerr/kelogwarn and the program's levels. Every record carries the source
// file, line and function of its call. Messages use fmt's "{}" placeholders,
// checked at compile time; a message without arguments is logged as it is
// (its braces stay). The arguments are evaluated and formatted only when the
// logger takes the level. Logging before InitLogger or after ShutdownLogger
// does nothing. Any thread may log.
//
// Setting the logger up (InitLogger, log files, the spdlog logger itself) is
// in LogSetup.h; this header stays free of spdlog.

#include <fmt/core.h>

#include <string>
#include <string_view>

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

namespace system::detail
{
// Whether the logger exists and takes records of the level.
bool ShouldLog(CoreMessageLevel level) noexcept;
// Logs the text as it is.
void LogMessage(CoreMessageLevel level, const char* file, int line, const char* function, std::string_view message);
// Formats the message inside the logger, which reports a failing format
// through its error handler as for any record.
void LogFormatted(CoreMessageLevel level, const char* file, int line, const char* function, fmt::string_view format,
                  fmt::format_args args);

template <typename... Args>
void Log(CoreMessageLevel level, const char* file, int line, const char* function, fmt::format_string<Args...> format,
         Args&&... args)
{
    LogFormatted(level, file, line, function, format, fmt::make_format_args(args...));
}

// Without arguments the text is the message (chosen over the template above).
inline void Log(CoreMessageLevel level, const char* file, int line, const char* function, std::string_view message)
{
    LogMessage(level, file, line, function, message);
}
} // namespace system::detail
} // namespace ke

// Log the text unchanged (not a format string) and return false, so that
// failing functions can `return kelogerr("...")`.
bool kelogerr(const std::string& message);
bool kelogerr(const char* message);
bool kelogwarn(const std::string& message);
bool kelogwarn(const char* message);

#define KE_LOG_AT(level, ...)                                                                                  \
    do                                                                                                         \
    {                                                                                                          \
        if (::ke::system::detail::ShouldLog(level))                                                                    \
            ::ke::system::detail::Log(level, __FILE__, __LINE__, static_cast<const char*>(__PRETTY_FUNCTION__),        \
                              __VA_ARGS__);                                                                    \
    } while (0)

#define KE_LOG_CRITICAL(...) KE_LOG_AT(::ke::CoreMessageLevel::Critical, __VA_ARGS__)
#define KE_LOG_ERROR(...) KE_LOG_AT(::ke::CoreMessageLevel::Error, __VA_ARGS__)
#define KE_LOG_WARN(...) KE_LOG_AT(::ke::CoreMessageLevel::Warn, __VA_ARGS__)
#define KE_LOG_INFO(...) KE_LOG_AT(::ke::CoreMessageLevel::Info, __VA_ARGS__)
#define KE_LOG_DEBUG(...) KE_LOG_AT(::ke::CoreMessageLevel::Debug, __VA_ARGS__)
#define KE_LOG_TRACE(...) KE_LOG_AT(::ke::CoreMessageLevel::Trace, __VA_ARGS__)
