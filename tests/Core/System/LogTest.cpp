/*
 * Follows log records from the macros, the shorthands and the engine through the logger and its
 * duplicate filter to the sinks, the lists in KELog and the log files. The filter is first driven
 * directly, with sinks that collect what reaches them. The fixture tests then log through the
 * program's logger and read the lines back. The lifecycle tests stand outside the fixture, because
 * they shut the logger down and make it themselves.
 */
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/System/LogSetup.h"
#include "Core/System/LogSinks.h"
#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "kv_t/EngineLog.h"

#include <gmock/gmock.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <fstream>

namespace
{
// A value whose formatting fails.
struct Unformattable
{
};
} // namespace

// A library template cannot be specialised from inside the unnamed namespace, so that is closed
// before this and opened again after it.
template <>
struct fmt::formatter<Unformattable>
{
    // Consumes nothing, so a plain {} parses well and the failure comes only when the value is
    // written.
    constexpr auto parse(format_parse_context& context) { return context.begin(); }
    auto format(const Unformattable&, format_context& context) const -> decltype(context.out())
    {
        throw fmt::format_error("cannot format");
    }
};

namespace
{
using namespace std::chrono_literals;
using ke::test::LoggerFixture;

// Collects the payloads of the records that reach it.
class CollectSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // Both lists get one entry for each record, so the same index means the same record.
    std::vector<std::string> payloads;
    std::vector<spdlog::level::level_enum> levels;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        // The payload is only a view of the record's text, so it is copied. base_sink holds its
        // mutex around this call, which is why no lock is taken here.
        payloads.emplace_back(msg.payload.data(), msg.payload.size());
        levels.push_back(msg.level);
    }
    void flush_() override {}
};

// The record keeps views of its texts and not copies, so they have to outlive it; the tests pass
// literals.
spdlog::details::log_msg Record(spdlog::log_clock::time_point time, const char* text,
                                spdlog::level::level_enum level = spdlog::level::info)
{
    return spdlog::details::log_msg(time, spdlog::source_loc{"a.cpp", 1, "f"}, "studio", level, text);
}

using ke::test::ReadFile;

TEST(DuplicateFilterSink, CollapsesRepeatsWithinFiveSecondsInclusive)
{
    auto filter = std::make_shared<ke::DuplicateFilterSink>();
    auto first = std::make_shared<CollectSink>();
    auto second = std::make_shared<CollectSink>();
    filter->SetSinks({first, second});

    // The filter goes by the times in the records, so no waiting is needed. "same" passes at 0 s
    // and is skipped at 1 s and 5 s; "other" at 6 s brings out the notice for those two and then
    // passes itself; "other" at 11.001 s comes 5.001 s after the last and passes without a notice.
    const auto t0 = spdlog::log_clock::now();
    filter->log(Record(t0, "same"));
    filter->log(Record(t0 + 1s, "same", spdlog::level::err)); // other level, same text: a duplicate
    filter->log(Record(t0 + 5s, "same"));                     // exactly five seconds after the last forwarded one
    filter->log(Record(t0 + 6s, "other"));
    filter->log(Record(t0 + 6s + 5001ms, "other")); // more than five seconds later: forwarded, nothing skipped

    const std::vector<std::string> expected{"same", "Skipped 2 duplicate messages..", "other", "other"};
    for (const auto& sink : {first, second})
    {
        EXPECT_EQ(sink->payloads, expected);
        // The notice has level info, although one of the skipped records was an error.
        EXPECT_EQ(sink->levels[1], spdlog::level::info);
    }
}

TEST(DuplicateFilterSink, InsertBeforeLastKeepsTheLastSinkLast)
{
    auto filter = std::make_shared<ke::DuplicateFilterSink>();
    auto a = std::make_shared<CollectSink>();
    auto last = std::make_shared<CollectSink>();
    auto inserted = std::make_shared<CollectSink>();
    filter->SetSinks({a, last});
    filter->InsertBeforeLast(inserted);
    // The new sink takes index 1 and the former last one moves from 1 to 2.
    const auto sinks = filter->GetSinks();
    ASSERT_EQ(sinks.size(), 3u);
    EXPECT_EQ(sinks[1], inserted);
    EXPECT_EQ(sinks[2], last);
}

TEST(LogLevel, MapsProgramLevelsToSpdlog)
{
    EXPECT_EQ(ke::ToSpdlogLevel(ke::CoreMessageLevel::Critical), spdlog::level::critical);
    EXPECT_EQ(ke::ToSpdlogLevel(ke::CoreMessageLevel::Error), spdlog::level::err);
    EXPECT_EQ(ke::ToSpdlogLevel(ke::CoreMessageLevel::Warn), spdlog::level::warn);
    EXPECT_EQ(ke::ToSpdlogLevel(ke::CoreMessageLevel::Info), spdlog::level::info);
    EXPECT_EQ(ke::ToSpdlogLevel(ke::CoreMessageLevel::Debug), spdlog::level::debug);
    EXPECT_EQ(ke::ToSpdlogLevel(ke::CoreMessageLevel::Trace), spdlog::level::trace);
    // 9 is no level of the program and maps to off.
    EXPECT_EQ(ke::ToSpdlogLevel(static_cast<ke::CoreMessageLevel>(9)), spdlog::level::off);
}

using Logger = LoggerFixture;

TEST_F(Logger, RecordLayoutAndLineEnd)
{
    KE_LOG_WARN("hello {}", 42);
    const auto lines = LoggedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] )"
                                                  R"(\[studio\] \[warning\] \[LogTest\.cpp:[0-9]+\] hello 42)"));

    // The lines above come without their ends, so the carriage return and line feed are looked for
    // in the whole text.
    const std::string text = KELog::Get().GetLogText();
    EXPECT_NE(text.find("hello 42\r\n"), std::string::npos);
}

TEST_F(Logger, TextWithoutArgumentsIsTakenAsItIs)
{
    const std::string text = "kept {} {{}}";
    KE_LOG_INFO("literal {} {{}}");
    // A string without arguments is text and not a format, so braces that arrive with data are
    // neither replaced nor an error.
    KE_LOG_INFO(text);
    // With an argument the same braces are a format again, and the doubled ones come out single.
    KE_LOG_INFO("{} and {{}}", 1);
    const auto lines = LoggedLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with("] literal {} {{}}")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("] kept {} {{}}")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with("] 1 and {}")) << lines[2];
}

TEST_F(Logger, ArgumentsAreEvaluatedOnlyWhenTheLevelPasses)
{
    int calls = 0;
    const auto counted = [&calls] { return ++calls; };
    ke::SetLogLevel(ke::CoreMessageLevel::Info);
    // Debug is below the level just set, so counted() must not run: the macro tests the level
    // before it evaluates its arguments. Only the info line raises calls, to 1.
    KE_LOG_DEBUG("skipped {}", counted());
    KE_LOG_INFO("taken {}", counted());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(Logged("] taken 1"));
}

TEST_F(Logger, AFailingFormatGoesToTheErrorHandlerNotToTheCaller)
{
    std::string reported;
    ke::GetLogger()->set_error_handler([&reported](const std::string& message) { reported = message; });
    EXPECT_NO_THROW(KE_LOG_INFO("value {}", Unformattable{}));
    // The report adds the file and line of the logging call to the formatter's message, so the
    // faulty call can be found.
    EXPECT_THAT(reported, ::testing::MatchesRegex(R"(cannot format \[.*LogTest\.cpp\([0-9]+\)\])"));
    // The record is dropped whole; no half-formatted line reaches the log.
    EXPECT_TRUE(LoggedLines().empty());
}

TEST_F(Logger, RepeatedMessageCollapsedWithNotice)
{
    for (int i = 0; i < 3; ++i)
        KE_LOG_INFO("repeat me");
    // The notice comes out only with the next different message. Until then the two skipped
    // repeats leave no trace in the log.
    KE_LOG_INFO("next");
    const auto lines = LoggedLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("repeat me"), std::string::npos);
    EXPECT_NE(lines[1].find("[info]"), std::string::npos);
    EXPECT_NE(lines[1].find("Skipped 2 duplicate messages.."), std::string::npos);
    EXPECT_NE(lines[2].find("next"), std::string::npos);
}

TEST_F(Logger, ErrorsGoToTheRecentErrorListAndLevelFilters)
{
    KE_LOG_ERROR("bad thing {}", 1);
    ke::SetLogLevel(ke::CoreMessageLevel::Warn);
    KE_LOG_INFO("below the level");
    KE_LOG_CRITICAL("worse thing");

    EXPECT_FALSE(Logged("below the level"));
    // The info record is below the level and takes no id, so the last two ids belong to the error
    // and the critical record.
    const auto messages = KELog::Get().GetMessagesSince(KELog::Get().GetLastMessageId() - 2);
    ASSERT_EQ(messages.size(), 2u);
    // Error and critical records are both kept as kind 4.
    EXPECT_EQ(messages[0].kind, 4);
    EXPECT_EQ(messages[1].kind, 4);
    const auto errors = KELog::Get().GetErrorMessages();
    // Errors of earlier tests may still be in the list, so only its newest two, at the front, are
    // looked at.
    ASSERT_GE(errors.size(), 2u);
    EXPECT_NE(errors[0].find("worse thing"), std::string::npos);
    EXPECT_NE(errors[1].find("bad thing 1"), std::string::npos);
}

TEST_F(Logger, ShorthandsLogTextUnchangedAndReturnFalse)
{
    // The result is always false, so a failing function can log and return in one statement.
    EXPECT_FALSE(kelogerr("braces {} stay {0}"));
    EXPECT_FALSE(kelogwarn(std::string("warned {}")));
    // The place in the record is inside Log.cpp, where the shorthands do their logging, and not
    // the line that called them.
    EXPECT_TRUE(Logged("[error] [Log.cpp:"));
    EXPECT_TRUE(Logged("braces {} stay {0}"));
    EXPECT_TRUE(Logged("[warning]"));
    EXPECT_TRUE(Logged("warned {}"));
}

TEST_F(Logger, LogFileRotatesOnOpenAndKeepsOneBackup)
{
    ke::test::TempDir dir;
    const auto path = dir / "Logs/Client 2025-03-01 14-05-09.log";
    std::filesystem::create_directories(path.parent_path());
    // With both a log and a backup in place, opening has to rotate: the old run moves to the .1
    // name and replaces the older one there.
    std::ofstream(path) << "old run\n";
    std::ofstream(dir / "Logs/Client 2025-03-01 14-05-09.1.log") << "older run\n";

    ASSERT_TRUE(ke::RegisterLogFile(path));
    ASSERT_FALSE(ke::GetLogFiles().empty());
    EXPECT_EQ(ke::GetLogFiles().back(), path);
    const auto backup = dir / "Logs/Client 2025-03-01 14-05-09.1.log";
    EXPECT_EQ(ReadFile(backup), "old run\n");

    KE_LOG_INFO("first record");
    ke::FlushLogger();
    const std::string content = ReadFile(path);
    EXPECT_NE(content.find("first record\r\n"), std::string::npos);
    EXPECT_EQ(content.find("old run"), std::string::npos);

    // Past 16 MiB the file moves to the backup name and a new one starts.
    const std::string big(1024 * 1024, 'x');
    // The index makes each text different; equal ones would be collapsed by the duplicate filter
    // and the file would not grow.
    for (int i = 0; i < 17; ++i)
        KE_LOG_INFO("{} {}", i, big);
    ke::FlushLogger();
    // 17 records of a little over 1 MiB pass the limit once, so the new file holds only the last
    // one or two of them.
    EXPECT_LT(std::filesystem::file_size(path), 4u * 1024u * 1024u);
    EXPECT_NE(ReadFile(backup).find("first record"), std::string::npos);
    // The second rotation overwrites the .1 file instead of numbering on.
    EXPECT_FALSE(std::filesystem::exists(dir / "Logs/Client 2025-03-01 14-05-09.2.log"));
}

TEST_F(Logger, RegisterLogFileCreatesMissingFoldersAndFailsWhereItCannot)
{
    ke::test::TempDir dir;
    EXPECT_TRUE(ke::RegisterLogFile(dir / "a/b/Logs/x.log"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/Logs"));

    std::ofstream(dir / "plainfile") << "x";
    const size_t files = ke::GetLogFiles().size();
    // A plain file stands where a folder is needed, so the folder cannot be made whatever rights
    // the user has.
    EXPECT_FALSE(ke::RegisterLogFile(dir / "plainfile/Logs/x.log"));
    // A folder there cannot be opened as the file: refused like a folder
    // that cannot be made, and the logger goes on without it.
    EXPECT_FALSE(ke::RegisterLogFile(dir / "a/b/Logs"));
    // A failed registration adds nothing to the list of log files.
    EXPECT_EQ(ke::GetLogFiles().size(), files);
    KE_LOG_INFO("still logging");
    EXPECT_NE(LoggedLines().back().find("still logging"), std::string::npos);
}

// An engine record reaches the program's log at its level, a fatal one (a
// failed assertion) as critical, with the engine's file and line.
TEST_F(Logger, EngineRecordsKeepTheirLevelAndPlace)
{
    // The engine passes a printf format with its arguments, not the brace format of the macros.
    kvLogWrite(kvLogLevel::Warning, "Engine.cpp", 12, "f", "%s %d", "pages", 3);
    // The call returns even for a fatal record and does not end the process, so the test can go on
    // to read the log.
    kvLogWrite(kvLogLevel::Fatal, "Engine.cpp", 7, "g", "%s", "Assertion failed: x (Engine.cpp:7)");
    const auto lines = LoggedLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[warning] [Engine.cpp:12] pages 3"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[critical] [Engine.cpp:7] Assertion failed: x (Engine.cpp:7)"), std::string::npos)
        << lines[1];
}

TEST(LoggerLifecycle, LoggingWithoutLoggerDoesNothing)
{
    // After this GetLogger gives null, so the macros and the shorthands have to cope without a
    // logger. The unchanged message id shows that nothing reached KELog either.
    ke::ShutdownLogger();
    const int64_t before = KELog::Get().GetLastMessageId();
    KE_LOG_ERROR("nobody hears this");
    EXPECT_FALSE(kelogerr("nor this"));
    EXPECT_EQ(KELog::Get().GetLastMessageId(), before);
    EXPECT_EQ(ke::GetLogger(), nullptr);
}

// Threads log while the logger is shut down and made again: a record that
// was on its way when the logger went finishes on it, and none reaches a
// freed one.
TEST(LoggerLifecycle, ShutdownWaitsForTheRecordsOnTheirWay)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i)
        writers.emplace_back([&, i] {
            // Each writer takes three ways into the logger: a formatted record, a plain text and a
            // shorthand.
            while (!stop.load())
            {
                KE_LOG_INFO("writer {}", i);
                KE_LOG_DEBUG("plain text");
                kelogwarn("warned");
            }
        });
    // Many short lives of the logger give the writers many chances to be in the middle of a record
    // when it goes.
    for (int round = 0; round < 200; ++round)
    {
        ke::InitLogger("studio", ke::CoreMessageLevel::Debug, false, ke::CoreMessageLevel::Error);
        ke::ShutdownLogger();
    }
    stop = true;
    // All writers must have ended before the vector goes, since destroying a thread that is not
    // joined terminates the program.
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(ke::GetLogger(), nullptr);
}
} // namespace
