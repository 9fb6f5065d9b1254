/*
 * Exercises the crash reporter through the files it leaves in a temporary folder. Start configures
 * it with fixed build details; log records, breadcrumbs, tags and captured messages then go in,
 * and the tests read the resulting event or crash file as text. The reporter's state is shared by
 * the whole process, so TearDown closes it after each test. Real crashes happen in a death test's
 * child process, and the parent inspects the report afterwards.
 */
#include "Core/Services/CrashRptUtils.h"
#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace
{
namespace fs = std::filesystem;
namespace crashrpt = ke::crashrpt;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// The part before the @ is the endpoint's key, which must never reach a report or the log; the
// tests search for its first letters.
constexpr const char* kDsn = "https://s3cr3tpublickey@reports.example.org/42";

using ke::test::ReadFile;

// The report files of one kind ("crash-" or "event-") in the folder.
std::vector<fs::path> ReportFiles(const fs::path& folder, const std::string& prefix)
{
    std::vector<fs::path> files;
    // With an error code the iteration does not throw: a folder that does not exist yet gives an
    // empty list, which the tests count as no reports.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(prefix, 0) == 0)
            files.push_back(it->path());
    return files;
}

void LogAsReporter(int level, const char* format, ...)
{
    // SentryLoggerFunc takes a va_list, which only a variadic function can make from ordinary
    // arguments.
    va_list args;
    va_start(args, format);
    crashrpt::SentryLoggerFunc(level, format, args, nullptr);
    va_end(args);
}

class CrashRptTest : public ke::test::LoggerFixture
{
protected:
    void TearDown() override
    {
        // Closing comes first, while the logger and the temporary folder still exist. It also runs
        // after a failed assertion and in tests that never started the reporter.
        crashrpt::Close();
        LoggerFixture::TearDown();
    }

    bool Start(bool debug = false)
    {
        // The four texts after the endpoint come back as the tags version, branch, commit and
        // config, and the commit also as the release. The log path holds a space, which the
        // attachment line must keep.
        return crashrpt::Init(kDsn, "1.2.3", "main", "abc123", "Debug", {m_temp / "Logs" / "studio 1.log"},
                              m_temp.Path(), {}, debug);
    }
    fs::path Reports() const { return m_temp / ".sentry-native"; }

    // The one event file, or an empty text.
    std::string OnlyEvent() const
    {
        const auto events = ReportFiles(Reports(), "event-");
        EXPECT_EQ(events.size(), 1u);
        // A wrong count is already reported above; the empty text keeps the test from reading a
        // file that is not there.
        return events.empty() ? std::string() : ReadFile(events.front());
    }

    // A new folder for each test, so the file counts start at zero.
    ke::test::TempDir m_temp;
};

TEST_F(CrashRptTest, NothingIsRecordedWhileReportingIsOff)
{
    EXPECT_FALSE(crashrpt::IsReporting());
    EXPECT_FALSE(crashrpt::AddBreadcrumb(crashrpt::LevelInfo, "early"));
    EXPECT_FALSE(crashrpt::CaptureMessage(crashrpt::LevelFatal, "early"));
    EXPECT_FALSE(crashrpt::SetTag("flavour", "studio"));

    ASSERT_TRUE(Start());
    EXPECT_TRUE(crashrpt::IsReporting());
    // Even while reporting is on, an empty or null key or value is refused.
    EXPECT_FALSE(crashrpt::SetTag("flavour", ""));
    EXPECT_FALSE(crashrpt::SetTag("", "studio"));
    EXPECT_FALSE(crashrpt::SetTag(nullptr, "studio"));
    EXPECT_FALSE(crashrpt::SetTag("flavour", nullptr));
    EXPECT_TRUE(crashrpt::SetTag("flavour", "studio"));

    crashrpt::Close();
    EXPECT_FALSE(crashrpt::IsReporting());
    EXPECT_FALSE(crashrpt::AddBreadcrumb(crashrpt::LevelInfo, "late"));
    EXPECT_FALSE(crashrpt::CaptureMessage(crashrpt::LevelFatal, "late"));
    EXPECT_FALSE(crashrpt::SetTag("flavour", "studio"));
    // What was sent before the start or after the close is dropped, not kept for a later run.
    EXPECT_TRUE(ReportFiles(Reports(), "event-").empty());
}

TEST_F(CrashRptTest, InitFailsWhenTheReportFolderCannotBeMade)
{
    // An ordinary file stands where the folder's parent should be, so no report folder can be made
    // below it. The temporary stream closes at the end of this statement, so the file is complete
    // before Init.
    std::ofstream(m_temp / "not-a-folder") << "x";
    EXPECT_FALSE(crashrpt::Init("", "1", "b", "c", "d", {}, m_temp / "not-a-folder", {}, false));
    EXPECT_TRUE(Logged("Failed to initialize Sentry crash reporting"));
    EXPECT_FALSE(crashrpt::IsReporting());
}

TEST_F(CrashRptTest, ACriticalLogRecordBecomesAnEventFile)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(crashrpt::SetTag("flavour", "studio"));
    ASSERT_TRUE(crashrpt::SetTag("version", "1.2.4")); // replaces, keeps its place
    // The log lines reach the event as breadcrumbs, and the critical record made below writes the
    // event itself, with no call to CaptureMessage.
    KE_LOG_DEBUG("a debug line");
    KE_LOG_INFO("an info line");
    crashrpt::TriggerCriticalError();

    const std::string event = OnlyEvent();
    EXPECT_THAT(event, HasSubstr("\nlevel: fatal\n"));
    EXPECT_THAT(event, ContainsRegex("\nmessage: [^\n]*Something very bad happened. Error id [0-9]+\n"));
    // One long text also fixes the order: the four tags from Init come first, with version changed
    // in place, and the added flavour last.
    EXPECT_THAT(event, HasSubstr("environment: development\nrelease: abc123\n"
                                 "tag version: 1.2.4\ntag branch: main\ntag commit: abc123\ntag config: Debug\n"
                                 "tag flavour: studio\n"));
    EXPECT_THAT(event, HasSubstr("attachment: " + (m_temp / "Logs" / "studio 1.log").string() + "\n"));
    EXPECT_THAT(event, ContainsRegex("\\[debug\\] [^\n]*a debug line\n"));
    EXPECT_THAT(event, ContainsRegex("\\[info\\] [^\n]*an info line\n"));
    EXPECT_THAT(event, ContainsRegex("\\[fatal\\] [^\n]*Something very bad happened"));
    EXPECT_THAT(event, ContainsRegex("backtrace:\n#0 0x[0-9a-f]+ [^\n]*\\+0x[0-9a-f]+\n"));

    // The endpoint's key appears nowhere, the host does.
    EXPECT_THAT(event, Not(HasSubstr("s3cr3t")));
    EXPECT_FALSE(Logged("s3cr3t"));
    EXPECT_TRUE(Logged("the report endpoint https://reports.example.org is configured"));
}

TEST_F(CrashRptTest, BreadcrumbsCarryLevelNamesAndOnlyTheLatestHundredAreKept)
{
    ASSERT_TRUE(Start());
    // Log records become breadcrumbs too, and a stray one would upset the exact count below.
    ke::ShutdownLogger(); // only the breadcrumbs made here
    for (int i = 0; i < 150; ++i)
        crashrpt::AddBreadcrumb(crashrpt::LevelInfo, "old " + std::to_string(i));
    // Levels -1 to 3 have names of their own; any other, such as 7, is written as info.
    const std::pair<int32_t, const char*> levels[] = {{-1, "debug"}, {0, "info"}, {1, "warning"},
                                                      {2, "error"},  {3, "fatal"}, {7, "info"}};
    // The trailing line break is stripped, and the one inside the message below becomes a space,
    // so each entry stays on one line of the file.
    for (const auto& [level, name] : levels)
        ASSERT_TRUE(crashrpt::AddBreadcrumb(level, "level " + std::to_string(level) + "\r\n"));
    ASSERT_TRUE(crashrpt::CaptureMessage(crashrpt::LevelError, "two\nlines"));

    const std::string event = OnlyEvent();
    EXPECT_THAT(event, HasSubstr("\nlevel: error\nmessage: two lines\n"));
    for (const auto& [level, name] : levels)
        EXPECT_THAT(event, HasSubstr("  [" + std::string(name) + "] level " + std::to_string(level) + "\n"));
    // 150 old entries and 6 levels make 156, of which the last 100 stay: old 0 to old 55 are
    // dropped and old 56 is the first one kept.
    EXPECT_THAT(event, Not(HasSubstr("old 55\n")));
    EXPECT_THAT(event, HasSubstr("  [info] old 56\n"));
}

// Nothing uploads the event files: one run writes a bounded number of them,
// each of bounded size, however often a script asks.
TEST_F(CrashRptTest, EventFilesOfARunAreBoundedInNumberAndSize)
{
    ASSERT_TRUE(Start());
    ke::ShutdownLogger(); // only the events made here
    ASSERT_TRUE(crashrpt::CaptureMessage(crashrpt::LevelError, std::string(100000, 'x')));
    const std::string event = OnlyEvent();
    // Of the 100,000 bytes 16,384 are kept, and the text names the 83,616 left out.
    EXPECT_THAT(event, HasSubstr("x ... (83616 more bytes)\n"));
    EXPECT_LT(event.size(), 40000u);
    // The long message above counts as the first file, so 99 of the next 150 calls succeed and the
    // rest return false.
    int written = 1;
    for (int i = 0; i < 150; ++i)
        written += crashrpt::CaptureMessage(crashrpt::LevelError, "again") ? 1 : 0;
    EXPECT_EQ(written, 100);
    EXPECT_EQ(ReportFiles(Reports(), "event-").size(), 100u);

    crashrpt::Close();
    ASSERT_TRUE(Start()); // a new run writes again
    // The limit counts the files of one run, not those in the folder, which still holds the 100
    // from before.
    EXPECT_TRUE(crashrpt::CaptureMessage(crashrpt::LevelError, "next run"));
}

TEST_F(CrashRptTest, ReporterDiagnosticsAreLoggedAtTheMatchingLevelAndCut)
{
    const auto loggedMatching = [this](const std::string& pattern) {
        const auto lines = LoggedLines();
        // Value only tests the match and records no failure, so lines that do not match do no
        // harm.
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return ::testing::Value(line, ContainsRegex(pattern)); });
    };
    // The reporter's fatal is the logger's critical. An unknown level such as 9 is logged as trace
    // here, whereas a breadcrumb falls back to info.
    const std::pair<int, const char*> levels[] = {{-1, "debug"}, {0, "info"},     {1, "warning"},
                                                  {2, "error"},  {3, "critical"}, {9, "trace"}};
    for (const auto& [level, name] : levels)
    {
        LogAsReporter(level, "diagnostic %d", level);
        EXPECT_TRUE(loggedMatching("\\[" + std::string(name) + "\\] .*\\[Sentry\\] diagnostic " +
                                   std::to_string(level) + "$"))
            << level;
    }

    // The text is one character too long: 2,047 characters are logged, and a separate warning
    // tells that the message was cut.
    LogAsReporter(0, "%s", std::string(2048, 'x').c_str());
    EXPECT_TRUE(loggedMatching("\\[warning\\] .*Insufficient buffer space to log Sentry message fully\\.$"));
    EXPECT_TRUE(loggedMatching("\\[Sentry\\] x{2047}$"));

    // With the debug option the reporter reports on itself.
    ASSERT_TRUE(Start(true));
    EXPECT_TRUE(Logged("[Sentry] fatal signal handlers installed"));
}

class CrashRptDeathTest : public CrashRptTest
{
protected:
    void SetUp() override
    {
        // This style runs the test binary again for the child instead of only forking, so the code
        // before EXPECT_EXIT runs there too. The flag must be set before the test body reaches
        // that macro.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        CrashRptTest::SetUp();
    }

    // The child ended abnormally: by a signal, or by a sanitizer's exit code
    // when its own handler had the last word.
    static bool EndedAbnormally(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }

    std::string OnlyCrashReport() const
    {
        const auto reports = ReportFiles(Reports(), "crash-");
        EXPECT_EQ(reports.size(), 1u);
        return reports.empty() ? std::string() : ReadFile(reports.front());
    }
};

TEST_F(CrashRptDeathTest, AFaultLeavesAReportWhoseAddressesResolve)
{
    // The reporter is started in the child only; the parent knows the crash by the exit status and
    // the file left on disk. The empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            Start();
            crashrpt::SetTag("flavour", "studio");
            KE_LOG_INFO("the last words");
            crashrpt::TriggerCrash();
        },
        EndedAbnormally, "");

    const std::string report = OnlyCrashReport();
    EXPECT_THAT(report, HasSubstr("signal: 11 (SIGSEGV)\nfault address: 0x0\n"));
    EXPECT_THAT(report, HasSubstr("release: abc123\n"));
    EXPECT_THAT(report, HasSubstr("tag commit: abc123\n"));
    EXPECT_THAT(report, HasSubstr("tag flavour: studio\n"));
    EXPECT_THAT(report, HasSubstr("attachment: " + (m_temp / "Logs" / "studio 1.log").string() + "\n"));
    EXPECT_THAT(report, ContainsRegex("\\[info\\] [^\n]*the last words\n"));
    EXPECT_THAT(report, Not(HasSubstr("s3cr3t")));

    // "crash address: 0x<address> <module>+0x<offset>"
    ASSERT_THAT(report, ContainsRegex("crash address: 0x[0-9a-f]+ [^\n]+\\+0x[0-9a-f]+\n"));
    const size_t line = report.find("crash address: 0x");
    // The search starts behind the label, at the address, so the next space is the one before the
    // module. In "crash address: 0x7f10 /bin/t+0x1a" module points at "/bin/t".
    const size_t module = report.find(' ', line + std::strlen("crash address: ")) + 1;
    // Searching backwards from the end of the line finds the last "+0x", so one inside the
    // module's path does no harm. The 1 skips the plus sign, and offset points at "0x1a".
    const size_t offset = report.rfind("+0x", report.find('\n', line)) + 1;
    if (!ke::test::RunTool("command -v addr2line"))
        FAIL() << "addr2line is not installed (package binutils)";
    // addr2line gets the offset within the module, since the address in memory depends on where
    // the module was loaded. The quotes keep a path with spaces in one piece.
    const std::string resolved =
        ke::test::RunTool("addr2line -f -C -e '" + report.substr(module, offset - 1 - module) + "' " +
                          report.substr(offset, report.find('\n', offset) - offset))
            .value_or("");
    EXPECT_THAT(resolved, HasSubstr("ke::crashrpt::TriggerCrash()")) << report;
    // The unwound frames lead back to this test.
    EXPECT_THAT(report, HasSubstr("backtrace:\n#0 "));
}

TEST_F(CrashRptDeathTest, AnExceptionEscapingAThreadLeavesAReport)
{
    // An exception that leaves a thread's function makes C++ call std::terminate, which aborts by
    // default, hence SIGABRT in the report and not SIGSEGV.
    EXPECT_EXIT(
        {
            Start();
            crashrpt::TriggerException();
        },
        EndedAbnormally, "WTH an exception leaked out");

    const std::string report = OnlyCrashReport();
    EXPECT_THAT(report, HasSubstr("signal: 6 (SIGABRT)\n"));
    EXPECT_THAT(report, ContainsRegex("\\[info\\] [^\n]*ke::crashrpt::TriggerException\\(\\)\n"));
}
} // namespace
