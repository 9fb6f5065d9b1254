#pragma once

// Setting up the application logger that Log.h logs through: its creation
// with the duplicate filter and sinks (LogSinks.h), its level, the log files,
// the hand-over of records to crash reporting, and the spdlog logger for the
// few places that drive spdlog themselves. Call InitLogger, ShutdownLogger and
// RegisterLogFile from one thread; the rest from any.
//
// The logger sits below Core/File, so paths are named by their standard type,
// which is ke::FilePath.

#include "Core/System/Log.h"

#if __has_include(<bits/fs_fwd.h>)
#include <bits/fs_fwd.h>
#else
#include <filesystem>
#endif

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog
{
class logger;
}

namespace ke
{
// Creates the default logger with its duplicate filter and sinks. Always true.
bool InitLogger(const std::string& name, CoreMessageLevel level, bool stdOut, CoreMessageLevel flushLevel);
// A command-line tool's logger: warnings and errors on stderr (stdout stays
// the tool's own output), the rest dropped. Always true.
bool InitToolLogger(const std::string& name);
void SetLogLevel(CoreMessageLevel level);
std::shared_ptr<spdlog::logger> GetLogger();
// Adds a rotating log file (16 MiB, one backup, rotated on open). False,
// with the logger going on without the file, when its folder neither exists
// nor can be created, and when the file cannot be opened or rotated (logged
// as a warning).
bool RegisterLogFile(const std::filesystem::path& path);
const std::vector<std::filesystem::path>& GetLogFiles();
void FlushLogger();
// Flushes and frees the logger; log calls of other threads that already hold
// it finish first, later ones find none. InitLogger frees a previous logger
// the same way.
void ShutdownLogger();

// The text of the first warning or error logged since the last call (no
// time, logger, level or place), empty when there was none: the reason a
// command-line tool names in its one line when a step fails. Any thread.
std::string TakeFirstLoggedProblem();
// The same for the first error (or critical record) alone: the reason a
// program names when it cannot start, past the warnings before it.
std::string TakeFirstLoggedError();
// A command-line tool's one line on stderr for a step that failed: "{tool}:
// cannot {what} {subject}: {reason}", the reason being TakeFirstLoggedProblem
// or, when nothing was logged, `otherwise`.
void PrintToolFailure(const char* tool, std::string_view what, std::string_view subject,
                      std::string_view otherwise = "no reason given");

// Receives every record that the last sink of the logger sees (after the
// duplicate filter), as its formatted line with the line end. Crash reporting
// installs it, since it sits above the logger; records logged from inside the
// hook do not reach it again. Null (the start) hands over nothing.
using CrashReportHook = void (*)(CoreMessageLevel level, const std::string& line);
void SetCrashReportHook(CrashReportHook hook);

} // namespace ke
