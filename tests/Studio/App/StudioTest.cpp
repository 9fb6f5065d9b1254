// The two programs run as processes: start-up in order, frames, the closing
// reason, the exit code, the log file and the user configuration file; the
// start-up failures and a taken port, each told on stderr; the signals that
// end a windowless run.

#include "Studio/App/StudioProcess.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::FirstOutOfOrder;
using ke::test::StudioProcess;
using ke::test::kClient;
using ke::test::kServer;

std::vector<fs::path> LogFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".log")
                files.push_back(entry.path());
    return files;
}

struct FlavourCase
{
    const char* name;
    const std::string* program;
    std::vector<std::string> extra;
    const char* flavourWord;
    const char* title;
    const char* configFile;
    const char* logFolder; // below the user data folder
    // Start-up's lines for the sessions it creates, before the preload and
    // video.
    std::vector<std::string> sessionLines;
    // Whether the run makes the voxel scene: a server after its first
    // frame; a client only once connected, which no server here allows.
    bool voxelScene;
};

void PrintTo(const FlavourCase& flavour, std::ostream* out)
{
    *out << flavour.name;
}

class StudioRunTest : public ::testing::TestWithParam<FlavourCase>
{
};

TEST_P(StudioRunTest, StartsRunsFramesAndClosesWithTheAutoExitReason)
{
    const FlavourCase& flavour = GetParam();
    const ke::test::TempDir temp;
    const StudioProcess process(temp.Path());
    std::vector<std::string> arguments{"--windowless", "1", "--force-stdout-logsink", "1", "--auto-exit-after",
                                       "0.3"};
    arguments.insert(arguments.end(), flavour.extra.begin(), flavour.extra.end());
    const ke::test::StudioRun run = process.Run(*flavour.program, arguments);

    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const std::string reason = "auto-exit-after timer elapsed (0.3)";
    EXPECT_EQ(FirstOutOfOrder(run.out, {"Logger Initialized", "main dispatcher initialized", "UserData Path: '",
                                        "log file : ", "Kelvora", flavour.flavourWord, "Windowless mode: true",
                                        "Command line:", "Loading user config, file ", "SDL initialized ok",
                                        std::string("Target app: ") + flavour.title, "Init Assets: App Data",
                                        "Initializing Studio", "Initializing video",
                                        "Initial Renderer Viewport Scale: [1, 1]", "Studio::Init done.",
                                        "App exit requested: " + reason, "Closing Kelvora Studio, reason: " + reason,
                                        "closing main dispatcher"}),
              "")
        << run.out;
    std::vector<std::string> sessionLines{"Initializing Studio"};
    sessionLines.insert(sessionLines.end(), flavour.sessionLines.begin(), flavour.sessionLines.end());
    sessionLines.push_back("PreloadAssets loaded ");
    sessionLines.push_back("Initializing video");
    EXPECT_EQ(FirstOutOfOrder(run.out, sessionLines), "") << run.out;

    // The voxel scene, made by the frames, ends the start-up profile.
    if (flavour.voxelScene)
    {
        EXPECT_EQ(FirstOutOfOrder(run.out, {"Studio::Init done.", "Creating FirstScene", "FirstScene created",
                                            "-> Create FirstScene", "-> Create Done", "AppStartupProfiler total: "}),
                  "")
            << run.out;
    }
    else
    {
        EXPECT_THAT(run.out, Not(HasSubstr("FirstScene created")));
        EXPECT_THAT(run.out, Not(HasSubstr("AppStartupProfiler total: ")));
    }

    const std::vector<fs::path> logs = LogFiles(process.UserData() / flavour.logFolder);
    ASSERT_EQ(logs.size(), 1u) << run.out;
    EXPECT_EQ(logs[0].filename().string().rfind(std::string(flavour.flavourWord) + " ", 0), 0u);
    const std::string logText = ke::test::ReadFile(logs[0]);
    EXPECT_EQ(FirstOutOfOrder(logText, {"Kelvora", "Studio::Init done.", "Closing Kelvora Studio, reason: " + reason}),
              "");
    EXPECT_TRUE(fs::is_regular_file(process.UserData() / flavour.configFile));
    for (const char* other : {"UserCfg.keConfig", "ServerCfg.keConfig", "StudioCfg.keConfig"})
    {
        if (std::string(other) != flavour.configFile)
        {
            EXPECT_FALSE(fs::exists(process.UserData() / other)) << other;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flavours, StudioRunTest,
    ::testing::Values(FlavourCase{"Client",
                                  &kClient,
                                  {"--max-client-fps", "30"},
                                  "Client",
                                  "Qovira 0.1.0",
                                  "UserCfg.keConfig",
                                  "Logs",
                                  {"Create Client", "Create Client URL: ", "Creating Client",
                                   "Client::SetCorvaneURL: "},
                                  false},
                      FlavourCase{"Server", &kServer, {}, "Server", "Kelvora Server 0.1.0", "ServerCfg.keConfig",
                                  "Logs", {"Create Server"}, true},
                      FlavourCase{"StandaloneServer", &kServer, {"--standalone-server", "1"}, "Server",
                                  "Kelvora Server 0.1.0", "ServerCfg.keConfig", "Corvane-Server/Logs",
                                  {"Create Server"}, true}),
    [](const ::testing::TestParamInfo<FlavourCase>& info) { return info.param.name; });

TEST(StudioThrottleTest, StandaloneServerRunsAtItsIdleRateAndTheClientUncappedByDefault)
{
    const ke::test::TempDir temp;
    const StudioProcess process(temp.Path());
    const ke::test::StudioRun server = process.Run(
        kServer, {"--windowless", "1", "--force-stdout-logsink", "1", "--auto-exit-after", "0.3",
                  "--standalone-server", "1"});
    EXPECT_EQ(server.code, 0);
    // The null adapter without connected clients: 10 frames per second.
    EXPECT_THAT(server.out, HasSubstr("Added dynamic delay (FPS throttling) in PuzzleObject::RenderEnd (now "));
    EXPECT_THAT(server.out, HasSubstr(" ms to have a 100 ms frame"));

    const ke::test::StudioRun client =
        process.Run(kClient, {"--windowless", "1", "--force-stdout-logsink", "1", "--auto-exit-after", "0.2"});
    EXPECT_EQ(client.code, 0);
    EXPECT_THAT(client.out, Not(HasSubstr("Added dynamic delay")));
}

struct FailureCase
{
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> expected; // in order
    // The one line on stderr: "kelvora: cannot start: ", the reason and,
    // once a log file was opened, its path.
    std::string reason;
    bool logFile = true;
};

void PrintTo(const FailureCase& failure, std::ostream* out)
{
    *out << failure.name;
}

class StudioFailureTest : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(StudioFailureTest, EndsWithExitCodeOneAndTheFailureReason)
{
    const FailureCase& failure = GetParam();
    const ke::test::TempDir temp;
    StudioProcess process(temp.Path());
    if (std::string(failure.name) == "UserDataIsAFile")
    {
        fs::create_directories(process.UserData().parent_path());
        std::ofstream(process.UserData()) << "not a folder";
    }
    if (std::string(failure.name) == "NoDisplay")
    {
        process.Unset("DISPLAY");
        process.Unset("WAYLAND_DISPLAY");
        process.Unset("SDL_VIDEODRIVER");
    }
    const ke::test::StudioRun run = process.Run(kClient, failure.arguments);
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    std::vector<std::string> expected = failure.expected;
    expected.push_back("Closing Kelvora Studio, reason: Studio::Init() failed - see the errors above");
    EXPECT_EQ(FirstOutOfOrder(run.out, expected), "") << run.out;
    EXPECT_THAT(run.out, Not(HasSubstr("Studio::Init done.")));
    // The terminal hears why, not only the log file.
    // (The window system's libraries may print lines of their own.)
    const size_t start = run.err.find("kelvora: cannot start: ");
    ASSERT_NE(start, std::string::npos) << run.err;
    const std::string line = run.err.substr(start, run.err.find('\n', start) - start);
    EXPECT_THAT(line, HasSubstr(failure.reason));
    EXPECT_EQ(line.find(" (log: ") != std::string::npos && line.find("/Logs/Client ") != std::string::npos,
              failure.logFile)
        << line;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StudioFailureTest,
    ::testing::Values(
        FailureCase{"ServerOptionInTheClient",
                    {"--windowless", "1", "--force-stdout-logsink", "1", "--server", "1"},
                    {"SDL initialized ok", "Init Assets: App Data",
                     "Specified to run Server, but this is not Server app."},
                    "Specified to run Server, but this is not Server app."},
        FailureCase{"UserDataIsAFile",
                    {"--windowless", "1", "--force-stdout-logsink", "1"},
                    {"/UserData' exists, but is not a directory", "Failed to initialize paths"},
                    "/UserData' exists, but is not a directory",
                    false},
        FailureCase{"NoDisplay",
                    {"--force-stdout-logsink", "1"},
                    {"Windowless mode: false", "Failed to initialize SDL", "Failed to initialize window"},
                    "Failed to initialize SDL: no display found (only the 'offscreen' video driver is available); use "
                    "--windowless 1 to run without a window"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A server whose scene port another program holds runs on and tries again;
// the terminal hears so once.
TEST(StudioPortTest, ATakenScenePortIsToldOnStderrOnce)
{
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(57575);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(listen(holder, 1), 0);
    const ke::test::TempDir temp;
    const StudioProcess process(temp.Path());
    const ke::test::StudioRun run = process.Run(kServer, {"--windowless", "1", "--auto-exit-after", "3"});
    close(holder);
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string line = "kelvora-server: cannot listen for clients on port 57575 (the log says why); trying again\n";
    EXPECT_THAT(run.err, HasSubstr(line));
    EXPECT_EQ(run.err.find(line), run.err.rfind(line)) << run.err;
}

class StudioSignalTest : public ::testing::TestWithParam<int>
{
};

TEST_P(StudioSignalTest, WindowlessRunClosesCleanly)
{
    const ke::test::TempDir temp;
    const StudioProcess process(temp.Path());
    const ke::test::StudioRun run = process.Run(kClient, {"--windowless", "1", "--force-stdout-logsink", "1"},
                                                "Studio::Init done.", [](pid_t pid) { kill(pid, GetParam()); });
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_THAT(run.out,
                HasSubstr("Closing Kelvora Studio, reason: SDL_EVENT_QUIT event (window close / SIGINT / SIGTERM)"));
    EXPECT_TRUE(fs::is_regular_file(process.UserData() / "UserCfg.keConfig"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StudioSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? std::string("SIGINT") : std::string("SIGTERM");
                         });

TEST(StudioCommandLineTest, LinksInOptionsReachTheLogRedacted)
{
    const ke::test::TempDir temp;
    const StudioProcess process(temp.Path());
    const ke::test::StudioRun run =
        process.Run(kClient, {"--windowless", "1", "--force-stdout-logsink", "1", "--auto-exit-after", "0",
                              "--corvane-url", "https://ana:hunter2@play.example.org/w/1?ticket=s3cret#x"});
    EXPECT_EQ(run.code, 0);
    EXPECT_THAT(run.out, HasSubstr("{ \"corvane_url\", \"https://play.example.org/w/1?<redacted>\" }"));
    EXPECT_THAT(run.out, Not(HasSubstr("s3cret")));
    EXPECT_THAT(run.out, Not(HasSubstr("hunter2")));
}

TEST(StudioVRTest, AChosenBackendWithoutHeadsetFailsAndTheRunGoesOn)
{
    const ke::test::TempDir temp;
    const StudioProcess process(temp.Path());
    struct Case
    {
        const char* name;
        const char* error;
    };
    for (const Case& c : {Case{"OpenXR", "creating VR failed, class name OpenXR"},
                          Case{"openxr", "openxr is not a registered VR type"}})
    {
        const ke::test::StudioRun run = process.Run(
            kClient, {"--windowless", "1", "--force-stdout-logsink", "1", "--auto-exit-after", "0", "--vr", c.name});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        const size_t creating = run.out.find(std::string("creating VR, class name ").append(c.name));
        ASSERT_NE(creating, std::string::npos) << run.out;
        EXPECT_LT(run.out.find("Initializing video"), creating) << "the back end binds to the adapter";
        EXPECT_THAT(run.out, HasSubstr(c.error));
        EXPECT_THAT(run.out, Not(HasSubstr("Multi view rendering enabled")));
    }
}

TEST(StudioCrashReportTest, AFaultLeavesATaggedLocalRecordWithoutSecrets)
{
    const ke::test::TempDir temp;
    const StudioProcess process(temp.Path());
    const ke::test::StudioRun run = process.Run(
        kClient,
        {"--windowless", "1", "--force-stdout-logsink", "1", "--corvane-url", "https://h/p?t=SECRET", "--framing-url",
         "https://u:SECRET@h/f"},
        "Studio::Init done.", [](pid_t pid) { kill(pid, SIGSEGV); });
    // The fault ends the run: by the signal, or by a sanitizer's exit code
    // when its handler has the last word.
    EXPECT_TRUE(run.signal == SIGSEGV || run.code > 0) << run.out << run.err;
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(process.UserData() / ".sentry-native"))
        if (entry.path().filename().string().starts_with("crash-"))
            records.push_back(entry.path());
    ASSERT_EQ(records.size(), 1u);
    const std::string record = ke::test::ReadFile(records[0]);
    EXPECT_THAT(record, HasSubstr("tag flavour-run: Client\n"));
    EXPECT_THAT(record, HasSubstr("tag flavour-build: Client\n"));
    EXPECT_THAT(record, HasSubstr("tag Corvane URL: https://h/p?<redacted>\n"));
    EXPECT_THAT(record, HasSubstr("tag Framing URL: https://h/f\n"));
    EXPECT_THAT(record, Not(HasSubstr("SECRET")));
    EXPECT_THAT(run.out, Not(HasSubstr("SECRET")));

    // The commit link ends in the commit, and the build time reads back as
    // "%Y-%m-%dT%H:%M%z".
    const size_t commit = record.find("tag commit: ");
    ASSERT_NE(commit, std::string::npos);
    const std::string hash = record.substr(commit + 12, record.find('\n', commit) - commit - 12);
    const size_t link = record.find("tag Commit URL: https://");
    ASSERT_NE(link, std::string::npos);
    EXPECT_EQ(record.substr(record.find('\n', link) - hash.size() - 1, hash.size() + 1), "/" + hash);
    const size_t time = record.find("tag Build Time: ");
    ASSERT_NE(time, std::string::npos);
    std::tm parsed{};
    const std::string stamp = record.substr(time + 16, record.find('\n', time) - time - 16);
    const char* end = strptime(stamp.c_str(), "%Y-%m-%dT%H:%M%z", &parsed);
    ASSERT_NE(end, nullptr) << stamp;
    EXPECT_EQ(*end, '\0') << stamp;
}

TEST(StudioCrashReportTest, WithoutLinkOptionsNeitherLinkTagIsSet)
{
    const ke::test::TempDir temp;
    const StudioProcess process(temp.Path());
    const ke::test::StudioRun run = process.Run(kClient, {"--windowless", "1", "--force-stdout-logsink", "1"},
                                                "Studio::Init done.", [](pid_t pid) { kill(pid, SIGSEGV); });
    EXPECT_TRUE(run.signal == SIGSEGV || run.code > 0);
    for (const auto& entry : fs::directory_iterator(process.UserData() / ".sentry-native"))
    {
        const std::string record = ke::test::ReadFile(entry.path());
        EXPECT_THAT(record, HasSubstr("tag flavour-run: Client\n"));
        EXPECT_THAT(record, Not(HasSubstr("tag Corvane URL")));
        EXPECT_THAT(record, Not(HasSubstr("tag Framing URL")));
    }
}

TEST(StudioUserConfigTest, UndecodableFileIsMovedAsideAndTheRunStartsWithDefaults)
{
    const ke::test::TempDir temp;
    const StudioProcess process(temp.Path());
    fs::create_directories(process.UserData());
    const fs::path config = process.UserData() / "UserCfg.keConfig";
    {
        // The XFile file signature, then a record that is cut short.
        std::ofstream file(config, std::ios::binary);
        const unsigned char bytes[] = {0xff, 0x5b, 0xff, 0x01, 0x7f, 0x00};
        file.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    const std::string before = ke::test::ReadFile(config);
    const ke::test::StudioRun run =
        process.Run(kClient, {"--windowless", "1", "--force-stdout-logsink", "1", "--auto-exit-after", "0"});
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("cannot be decoded"));
    EXPECT_EQ(ke::test::ReadFile(fs::path(config.string() + ".bad")), before);
    EXPECT_TRUE(fs::is_regular_file(config));
    EXPECT_NE(ke::test::ReadFile(config), before);
}
// A program folder of its own: the client linked into it, beside a data
// folder whose system scripts the test writes.
fs::path ClientWithScripts(const fs::path& root, const std::string& bootstrapExtra)
{
    const fs::path bin = root / "bin";
    const fs::path scripts = bin / "Data/Studio/Script/ke";
    fs::create_directories(scripts);
    std::error_code error;
    fs::create_hard_link(kClient, bin / "kelvora", error);
    if (error)
        fs::copy_file(kClient, bin / "kelvora");
    const fs::path system = fs::path(kClient).parent_path() / "Data/Studio/Script/ke";
    fs::copy_file(system / "errorHandler.lua", scripts / "errorHandler.lua");
    fs::copy_file(system / "bootstrap.lua", scripts / "bootstrap.lua");
    std::ofstream(scripts / "bootstrap.lua", std::ios::app) << "\n" << bootstrapExtra << "\n";
    return bin / "kelvora";
}

TEST(StudioClientTest, ClientStartsItsLuaStateAndRunsTheFirstUpdate)
{
    const ke::test::TempDir temp;
    const fs::path program = ClientWithScripts(temp.Path(), R"(
local printed = false
Callbacks.update = function()
  if printed then return end
  printed = true
  print(KE:OnClient(), KE:OnServer(), KE.clientID, VSyncMode.Adaptive, dofile)
  print(table.concat(KE:GetEnumValues("TmpLayerFlags"), " "))
end)");
    const StudioProcess process(temp.Path() / "home");
    const ke::test::StudioRun run = process.Run(
        program.string(), {"--windowless", "1", "--auto-exit-after", "5", "--force-stdout-logsink", "1"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(FirstOutOfOrder(run.out, {"Creating Client", "Init Client", "Create Client Scene",
                                        "Client::RegisterLua", "Register Lua Classes", "Lua bindings checked OK.",
                                        "true\tfalse\t-1\t3\tnil", "None 0 Atlas 2 Common 1"}),
              "")
        << run.out;
}

TEST(StudioClientTest, ScriptConfigValuesAreSavedInTheirNamespaceAndReadNextRun)
{
    const ke::test::TempDir temp;
    const fs::path program = ClientWithScripts(temp.Path(), R"(
Callbacks.update = function()
  if done then return end
  done = true
  print("t is " .. tostring(Config:GetInt("t", -1)))
  Config:SetInt("t", 3)
  Config:Save()
end)");
    const StudioProcess process(temp.Path() / "home");
    const std::vector<std::string> arguments{"--windowless", "1", "--auto-exit-after", "1", "--force-stdout-logsink",
                                             "1"};
    const ke::test::StudioRun first = process.Run(program.string(), arguments);
    EXPECT_THAT(first.out, HasSubstr("t is -1"));
    const std::string saved = ke::test::ReadFile(process.UserData() / "UserCfg.keConfig");
    EXPECT_THAT(saved, HasSubstr("Script/00000000000000000000000000000000/t"));
    const ke::test::StudioRun second = process.Run(program.string(), arguments);
    EXPECT_THAT(second.out, HasSubstr("t is 3"));
}
} // namespace
