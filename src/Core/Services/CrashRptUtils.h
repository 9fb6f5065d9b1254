#pragma once

// Crash reporting, kept local: while reporting runs, a fatal signal (a fault,
// an abort, an exception that escaped a thread) writes a crash report file,
// and every critical log record an event file, into the report folder
// "<data folder>/.sentry-native". Each file carries the environment, the
// release, the tags, the log files to look at, the latest breadcrumbs (log
// lines) and a backtrace whose addresses are given per module
// ("<module>+0x<offset>", as addr2line takes them).
//
// No report is sent anywhere: the report endpoint (the DSN) is kept as a
// setting, and there is no uploader in this build. The DSN is a secret and is
// never written to the log or to a report in the clear.
//
// Breadcrumbs, events and tags are dropped while reporting is off (before
// Init and from the start of Close).

#include "Core/File/FilePathFwd.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace ke::crashrpt
{
// Crash levels, numbered as the report format numbers them.
enum CrashLevel : int32_t
{
    LevelDebug = -1,
    LevelInfo = 0,
    LevelWarning = 1,
    LevelError = 2,
    LevelFatal = 3,
};

// Starts reporting: creates the report folder, sets the tags "version",
// "branch", "commit" and "config" (the release is the commit) and installs
// the fatal-signal handlers, on an alternate signal stack for the calling
// thread. The crash handler executable of other reporters is not needed: the
// report is written by this process itself. With debug, the reporter's own
// diagnostics reach the log as "[Sentry] ..." lines. False, with an error
// line, when the report folder cannot be made.
bool Init(const std::string& dsn, const std::string& version, const std::string& branch, const std::string& commit,
          const std::string& config, const std::vector<FilePath>& attachments, const FilePath& dataFolder,
          const FilePath& crashHandler, bool debug);
// Stops reporting and gives the fatal signals back to their previous handlers.
void Close();
bool IsReporting();

// Records a breadcrumb (the latest 100 are kept) with the level's name
// ("debug", "info", "warning", "error", "fatal"; any other level is "info").
bool AddBreadcrumb(int32_t level, const std::string& message);
// Writes an event file with the message, the level and the calling thread's
// backtrace, after flushing the log so that the log files are complete. A
// run of reporting writes at most 100 event files (false for the others),
// and a message past 16 KiB is cut, with the count of the bytes left out.
bool CaptureMessage(int32_t level, const std::string& message);
// False, doing nothing, for a null or empty name or value.
bool SetTag(const char* name, const char* value);

// Logs one diagnostic of the reporter as "[Sentry] {}" at the program level
// that matches the crash level (any other level: trace). The text is cut to
// 2047 bytes, after a warning.
void SentryLoggerFunc(int level, const char* format, va_list args, void* userData);

// For checking the whole chain by hand. TriggerCrash and TriggerException end
// the process (a fault, and an exception escaping a thread);
// TriggerCriticalError logs a critical line and the program goes on.
void TriggerCrash();
void TriggerException();
void TriggerCriticalError();
} // namespace ke::crashrpt
