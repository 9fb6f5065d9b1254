// Drives kvstream-probe as separate processes, with the Python peer of the
// streams (written from the voxel message tables alone) as a further client.

#include "game_core/kvStreaming.h"

#include "Database/KvScene.h"
#include "Database/Layer.h"
#include "Database/BtHandle.h"

#include "Support/ExternalTool.h"
#include "Support/FreePort.h"
#include "Support/ProgramsFixture.h"
#include "Support/TextSearch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

using ke::test::Python3;
using ke::test::ReadFile;

class KvstreamProbeTest : public ke::test::ProgramsFixture
{
protected:
    void SetUp() override
    {
        m_port = ke::test::FreePort();
        ASSERT_NE(m_port, 0);
    }

    // kevvtool's 512 m terrain in the test's folder; empty when it failed.
    std::string MakeTerrain512()
    {
        const std::string terrain = (m_temp / "T.kevv").string();
        const bool made = ke::test::RunCommand(std::string(KE_KEVVTOOL_PATH " make-terrain ") + terrain +
                                               " --size 512 >/dev/null 2>&1")
                              .status == 0;
        return made ? terrain : std::string();
    }

    pid_t StartServer(std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments = {KE_KVSTREAM_PROBE_PATH, "--server", "--port", std::to_string(m_port)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const pid_t pid = Start(arguments, "server.txt");
        EXPECT_TRUE(WaitForText("server.txt", "kvstream-probe: serving voxel-stream")) << ReadFile(m_temp / "server.txt");
        return pid;
    }

    pid_t StartClient(const std::string& output, std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments = {KE_KVSTREAM_PROBE_PATH, "--client",
                                              "127.0.0.1:" + std::to_string(m_port)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return Start(arguments, output);
    }

    std::string Stop(pid_t pid, const std::string& output)
    {
        Signal(pid, SIGTERM);
        EXPECT_EQ(Wait(pid, 10.0), 0) << output;
        return ReadFile(m_temp / output);
    }

    uint16_t m_port = 0;
};

TEST_F(KvstreamProbeTest, TwoClientsAndThePythonPeerStreamCameras)
{
    const pid_t server = StartServer();
    const pid_t first = StartClient("first.txt");
    ASSERT_TRUE(WaitForText("server.txt", "assigned to cam/ctx idx=0"));
    const pid_t second = StartClient("second.txt");
    ASSERT_TRUE(WaitForText("server.txt", "assigned to cam/ctx idx=1"));
    const pid_t peer = Start({Python3(), KE_STREAM_PEER, "voxel", std::to_string(m_port), "1.5"}, "peer.txt");
    EXPECT_EQ(Wait(peer), 0) << ReadFile(m_temp / "peer.txt");
    EXPECT_THAT(ReadFile(m_temp / "peer.txt"), ContainsRegex("ok voxel [0-9]+ camera infos sent"));
    EXPECT_TRUE(WaitForText("first.txt", "Successful message index tests: ")) << ReadFile(m_temp / "first.txt");
    const std::string firstLog = Stop(first, "first.txt");
    Stop(second, "second.txt");
    const std::string serverLog = Stop(server, "server.txt");
    EXPECT_THAT(firstLog, ContainsRegex("camera infos received: [1-9]"));
    EXPECT_THAT(firstLog, HasSubstr("own flow: final FLOWING"));
    EXPECT_THAT(firstLog, ContainsRegex("_KvStreaming::UseInitialServerInfoMessage: Frame=[0-9]+ received pbr=0 "
                                        "raGrouping=0"));
    EXPECT_THAT(serverLog, ContainsRegex("assigned to cam/ctx idx=2"));
    EXPECT_THAT(serverLog, ContainsRegex("camera infos received: [1-9]"));
    EXPECT_THAT(serverLog, ContainsRegex("data limit [0-9]+ B/s"));
    EXPECT_THAT(serverLog, ContainsRegex("Successful message index tests: [1-9][0-9]*, failed tests: 0"));
    EXPECT_THAT(serverLog, Not(HasSubstr("Disconnecting client")));
}

// The client's full loader reaches the server as a debug text, which the
// server answers by streaming to it again; the periodic statistics name the
// flooded type.
TEST_F(KvstreamProbeTest, FloodFillsASmallLoader)
{
    const pid_t server = StartServer({"--flood", "--periodic-stats"});
    const pid_t peer = Start({Python3(), KE_STREAM_PEER, "voxel-flood", std::to_string(m_port)}, "peer.txt");
    EXPECT_EQ(Wait(peer), 0) << ReadFile(m_temp / "peer.txt");
    EXPECT_THAT(ReadFile(m_temp / "peer.txt"), HasSubstr("ok voxel flood 5 compressed payloads restored"));
    const pid_t client = StartClient("client.txt", {"--streaming-buffer-megs", "1"});
    EXPECT_TRUE(WaitForText("client.txt", "Not enough space available to load message"))
        << ReadFile(m_temp / "client.txt");
    EXPECT_TRUE(WaitForText("server.txt", "got full - streaming everything to it again as to a client that came back"))
        << ReadFile(m_temp / "server.txt");
    EXPECT_TRUE(WaitForText("server.txt", " sent-per-type[MB]: RA_")) << ReadFile(m_temp / "server.txt");
    Stop(client, "client.txt");
    Stop(server, "server.txt");
}

// The position of each text in the log, searched in order from `from`;
// npos from the first one missing on.
std::vector<size_t> InOrder(const std::string& log, size_t from, const std::vector<std::string>& texts)
{
    std::vector<size_t> at;
    for (const std::string& text : texts)
    {
        from = from == std::string::npos ? from : log.find(text, from);
        at.push_back(from);
    }
    return at;
}

// One of two clients stops (SIGSTOP): while it is silent the server names
// it stalling, and once its silence passes the 10 s of several clients it is
// dropped with the report of what it sent and received, printed and logged.
TEST_F(KvstreamProbeTest, AStoppedClientIsReportedStallingThenDroppedWithItsReport)
{
    const pid_t server = StartServer();
    const pid_t running = StartClient("running.txt");
    ASSERT_TRUE(WaitForText("server.txt", "assigned to cam/ctx idx=0"));
    const pid_t stopped = StartClient("stopped.txt");
    ASSERT_TRUE(WaitForText("server.txt", "assigned to cam/ctx idx=1"));
    // "New client with GID=G assigned to cam/ctx idx=1".
    const std::vector<std::string> assigned =
        ke::test::Search(ReadFile(m_temp / "server.txt"), "New client with GID=([0-9]+) assigned to cam/ctx idx=1");
    ASSERT_EQ(assigned.size(), 2u);
    const std::string gid = assigned[1];
    ASSERT_TRUE(WaitForText("stopped.txt", "camera infos received: ")) << ReadFile(m_temp / "stopped.txt");
    Signal(stopped, SIGSTOP);
    const std::string dropped = "Disconnecting client w/ GID=" + gid + " that is unresponsive for about 10.";
    const bool wasDropped = WaitForText("server.txt", dropped, 40.0);
    Signal(stopped, SIGCONT);
    EXPECT_TRUE(wasDropped) << ReadFile(m_temp / "server.txt");
    Signal(stopped, SIGTERM);
    Wait(stopped, 10.0);
    Stop(running, "running.txt");
    const std::string log = Stop(server, "server.txt");

    const size_t stalling = log.find("It seems that 0 clients' connections are jamming and 1 clients seem to be "
                                     "stalling\nUnresponsive clients (throttling to %):\n");
    EXPECT_NE(stalling, std::string::npos) << log;
    EXPECT_LT(stalling, log.find(dropped));
    const std::string slot = "  #1/GID=" + gid + " silent for ~ ";
    const std::vector<size_t> report =
        InOrder(log, log.find(dropped),
                {"Camera infos received: ", "SenderMsgIdxConsistencyTest:\n", "Flow control summary:\n", slot,
                 "Sent data stats:\n", "Frm=", " ctx=1 t[s]=", " sent-per-s[kB/msgs]: ", " sent-per-frame[KB]: ",
                 " sent-per-type[MB]: CAMERA_INFO:", " sent-messages[KB]: ", "Received data stats:\n",
                 " recv-per-s[kB/msgs]: ", " recv-per-type[MB]: CAMERA_INFO:"});
    EXPECT_EQ(std::count(report.begin(), report.end(), std::string::npos), 0) << log.substr(log.find(dropped));
    // Each heading is logged too.
    for (const char* heading : {"] Camera infos received: ", "] SenderMsgIdxConsistencyTest:\r\n",
                                "] Flow control summary:\r\n", "] Sent data stats:\r\n", "] Received data stats:\r\n"})
        EXPECT_NE(log.find(heading, log.find(dropped)), std::string::npos) << heading;
}

TEST_F(KvstreamProbeTest, ASkippedIndexDisconnectsTheClient)
{
    const pid_t server = StartServer();
    const pid_t client = StartClient("client.txt", {"--skip-index"});
    EXPECT_TRUE(WaitForText("server.txt", "message indices status: BAD_LATER_INDEX"))
        << ReadFile(m_temp / "server.txt");
    Stop(client, "client.txt");
    Stop(server, "server.txt");
}

// The peer as a client: 129 events sent at once execute in order under the
// sender's id (128 with one warning when they meet in one frame), a
// continued stroke is replaced by its next segment, keys are printed, the
// bubble reaches the renderer and only the client's own entity moves.
TEST_F(KvstreamProbeTest, ThePeersInputReachesTheServer)
{
    const pid_t server = StartServer({"--executor", "record"});
    const pid_t peer = Start({Python3(), KE_STREAM_PEER, "voxel-input", std::to_string(m_port)}, "peer.txt");
    EXPECT_EQ(Wait(peer), 0) << ReadFile(m_temp / "peer.txt");
    EXPECT_THAT(ReadFile(m_temp / "peer.txt"), HasSubstr("ok voxel input 6 messages sent"));
    EXPECT_TRUE(WaitForText("server.txt", "moved to")) << ReadFile(m_temp / "server.txt");
    const std::string log = Stop(server, "server.txt");

    std::vector<int> strokes;
    std::string client;
    // Lines "kvstream-probe: execute client=C stroke=S ... r[0]=R".
    const std::string execute = "kvstream-probe: execute client=";
    for (const std::string& line : ke::test::Lines(log))
    {
        const size_t at = line.find(execute);
        if (at == std::string::npos)
            continue;
        const std::string sender = ke::test::RunOf(line, at + execute.size(), "0123456789");
        const size_t strokeAt = at + execute.size() + sender.size();
        const std::string stroke = line.compare(strokeAt, 8, " stroke=") == 0
                                       ? ke::test::RunOf(line, strokeAt + 8, "0123456789")
                                       : std::string();
        const size_t radius = line.rfind(" r[0]=");
        const size_t rest = strokeAt + 8 + stroke.size();
        if (sender.empty() || stroke.empty() || radius == std::string::npos || radius <= rest ||
            line[rest] != ' ')
            continue;
        const std::string r0 = ke::test::RunOf(line, radius + 6, "0123456789.");
        if (r0.empty())
            continue;
        if (client.empty())
            client = sender;
        EXPECT_EQ(sender, client) << "every event runs for its sender";
        strokes.push_back(std::stoi(stroke));
        if (strokes.back() == 500)
        {
            EXPECT_EQ(r0, "2") << "the later segment replaced the first";
        }
    }
    // The two event messages go out in one write and nearly always reach
    // one server frame, which executes 128 and warns once. On a loaded
    // machine a frame can start between them; then both fit and all 129
    // run without the warning. (The cap itself is the engine tests'.)
    const std::string tooMany = "Too many interaction events put into the event manager - some will be discarded.";
    const bool oneFrame = log.find(tooMany) != std::string::npos;
    std::vector<int> want;
    for (int i = 0; i < (oneFrame ? 128 : 129); ++i)
        want.push_back(i);
    want.push_back(500);
    EXPECT_EQ(strokes, want);
    EXPECT_NE(client, "999");
    EXPECT_EQ(log.find(tooMany), log.rfind(tooMany));
    EXPECT_THAT(log, HasSubstr("Updated previous brush stroke events"));
    EXPECT_THAT(log, HasSubstr("{3->64}{200->261}"));
    EXPECT_THAT(log, HasSubstr("kvstream-probe: client #0 (560 B) player bubble received!"));
    EXPECT_THAT(log, HasSubstr("kvstream-probe: entity #100 moved to (1, 2, 3)"));
    EXPECT_THAT(log, Not(HasSubstr("entity #101 moved")));
    EXPECT_THAT(log, HasSubstr("Skipped transforms of entities client " + client + " may not move (1 so far)"));
    EXPECT_THAT(log, Not(HasSubstr("Disconnecting client")));
}

// The peer decodes, from the tables alone, what the renderer's actions
// become: RA data restored by zstd -d to its hint, record batches of their
// sizes with the own-entity bit on its own entity only, and frame ends.
TEST_F(KvstreamProbeTest, RenderActionsReachThePeerAsRenderData)
{
    const pid_t server = StartServer({"--render-actions"});
    const fs::path seeds = m_temp / "seeds";
    const pid_t peer =
        Start({Python3(), KE_STREAM_PEER, "voxel-render", std::to_string(m_port), seeds.string()}, "peer.txt");
    EXPECT_EQ(Wait(peer), 0) << ReadFile(m_temp / "peer.txt");
    EXPECT_THAT(ReadFile(m_temp / "peer.txt"), ContainsRegex("ok voxel render [1-9][0-9]* frames, [1-9][0-9]* states, "
                                                             "own entity 100"));
    // The render data fuzz target's seeds, as they came (plain or
    // compressed): the type's index in the target's list, the hint, the
    // payload.
    struct Seed
    {
        int plainType;
        uint8_t plainIndex;
    };
    for (const Seed& seed : {Seed{11, 0}, Seed{30, 13}})
    {
        const fs::path plain = seeds / ("peer-type-" + std::to_string(seed.plainType));
        const fs::path compressed = seeds / ("peer-type-" + std::to_string(seed.plainType + 1));
        const std::string bytes = ReadFile(fs::exists(plain) ? plain : compressed);
        ASSERT_GT(bytes.size(), 5u) << seed.plainType;
        EXPECT_EQ(static_cast<uint8_t>(bytes[0]), seed.plainIndex + (fs::exists(plain) ? 0 : 1)) << seed.plainType;
    }
    const std::string log = Stop(server, "server.txt");
    EXPECT_THAT(log, Not(HasSubstr("Disconnecting client")));
    EXPECT_THAT(log, Not(HasSubstr("Unknown action")));
}

TEST_F(KvstreamProbeTest, BadArgumentsGiveUsage)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{KE_KVSTREAM_PROBE_PATH}, {KE_KVSTREAM_PROBE_PATH, "--server"},
          {KE_KVSTREAM_PROBE_PATH, "--client", "localhost"}, {KE_KVSTREAM_PROBE_PATH, "--server", "--port", "0"},
          {KE_KVSTREAM_PROBE_PATH, "--server", "--port", "5", "--client", "h:5"},
          {KE_KVSTREAM_PROBE_PATH, "--server", "--port", "5", "--executor", "run"},
          {KE_KVSTREAM_PROBE_PATH, "--client", "h:5", "--executor", "record"},
          {KE_KVSTREAM_PROBE_PATH, "--client", "h:5", "--render-actions"},
          {KE_KVSTREAM_PROBE_PATH, "--client", "h:5", "--kevv", "T.kevv"},
          {KE_KVSTREAM_PROBE_PATH, "--server", "--port", "5", "--dump", "D"},
          {KE_KVSTREAM_PROBE_PATH, "--server", "--port", "5", "--wait-clients", "2"},
          {KE_KVSTREAM_PROBE_PATH, "--server", "--port", "5", "--kevv", "T.kevv", "--render-actions"},
          {KE_KVSTREAM_PROBE_PATH, "--server", "--port", "5", "--kevv", "T.kevv", "--wait-clients", "0"},
          {KE_KVSTREAM_PROBE_PATH, "--server", "--port", "5", "--kevv", "T.kevv", "--wait-clients", "65"},
          {KE_KVSTREAM_PROBE_PATH, "--client", "h:5", "--loader-chunks", "0"},
          {KE_KVSTREAM_PROBE_PATH, "--server", "--port", "5", "--loader-chunks", "64"}})
    {
        const pid_t pid = Start(arguments, "usage.txt");
        EXPECT_EQ(Wait(pid, 10.0), 2);
        EXPECT_THAT(ReadFile(m_temp / "usage.txt"), HasSubstr("usage: kvstream-probe"));
    }
    const pid_t missing = Start({KE_KVSTREAM_PROBE_PATH, "--server", "--port", std::to_string(m_port), "--kevv",
                                 (m_temp / "none.kevv").string()},
                                "missing.txt");
    EXPECT_EQ(Wait(missing, 10.0), 1);
    EXPECT_THAT(ReadFile(m_temp / "missing.txt"), HasSubstr("kvstream-probe: cannot read "));
}

// A .kv file of 1 m voxels: 27 in the geometry, 5 of them in the sand mask.
TEST_F(KvstreamProbeTest, VoxelStatsOfAFile)
{
    using namespace ke::database;
    auto manager = LayerManager::CreateInMemory(13);
    for (const char* name : {"solid", "sand mask"})
    {
        ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(10, true);
        layer->name = name;
        layer->contentType = 4;
        layer->AddLod(3, 13);
        layer->AddNextLod();
        // The voxels of a 3x3x3 cube at the BT's corner, by their Morton slots.
        const int count = std::string(name) == "solid" ? 27 : 5;
        BtHandle bt = layer->GetBtForWrite(0, {0, 0, 0});
        uint8_t* bytes = bt.GetBtForWrite();
        std::fill(bytes, bytes + 64, uint8_t(0));
        for (int i = 0; i < count; ++i)
        {
            const int x = i % 3, y = i / 3 % 3, z = i / 9;
            const int slot = (x & 1) | (y & 1) << 1 | (z & 1) << 2 | (x >> 1) << 3 | (y >> 1) << 4 | (z >> 1) << 5;
            bytes[slot >> 3] = uint8_t(bytes[slot >> 3] | 1 << (slot & 7));
        }
    }
    manager->RebuildBtDictionary();
    const fs::path file = m_temp / "rocks.kv";
    ASSERT_TRUE(ExportKvScene(*manager, file.string(), nullptr, nullptr));

    const pid_t pid = Start({KE_KVSTREAM_PROBE_PATH, "voxel-stats", file.string()}, "stats.txt");
    ASSERT_EQ(Wait(pid, 30.0), 0) << ReadFile(m_temp / "stats.txt");
    const std::string out = ReadFile(m_temp / "stats.txt");
    EXPECT_THAT(out, HasSubstr("Generating stats for ph[0]='rocks' ..\nall: 0.00M voxels; 27.00m^3\n"
                               "SAND: 0.00M voxels; 5.00m^3\n"));
    EXPECT_THAT(out, HasSubstr("CONCRETE: 0.00M voxels; 0.00m^3\nROCK: 0.00M voxels; 22.00m^3\n"
                               "Full templ BT elms: "));

    const pid_t missing = Start({KE_KVSTREAM_PROBE_PATH, "voxel-stats", (m_temp / "none.kv").string()}, "none.txt");
    EXPECT_EQ(Wait(missing, 30.0), 1);
    const pid_t bad = Start({KE_KVSTREAM_PROBE_PATH, "voxel-stats"}, "bad.txt");
    EXPECT_EQ(Wait(bad, 10.0), 2);
    EXPECT_THAT(ReadFile(m_temp / "bad.txt"), HasSubstr("usage: kvstream-probe voxel-stats X.kv"));
}

// The last "prefix N..." line of the log, from the prefix on; empty when none.
std::string LastLine(const std::string& log, const std::string& prefix)
{
    std::string last;
    for (const std::string& line : ke::test::Lines(log))
        if (const size_t at = line.find(prefix); at != std::string::npos)
            last = line.substr(at + prefix.size());
    return last;
}

// The time of day in seconds of each logged line ("[2026-01-02 10:20:30.456]
// ...") that holds the text.
std::vector<double> LoggedAt(const std::string& log, const std::string& text)
{
    std::vector<double> at;
    for (const std::string& line : ke::test::Lines(log))
    {
        int hours = 0;
        int minutes = 0;
        double seconds = 0;
        if (line.find(text) != std::string::npos &&
            std::sscanf(line.c_str(), "[%*d-%*d-%*d %d:%d:%lf]", &hours, &minutes, &seconds) == 3)
            at.push_back(hours * 3600.0 + minutes * 60.0 + seconds);
    }
    return at;
}

// A dump's lines "x y z level from to T G tsegm-sha geometry-sha" keyed by
// all but the time range, with the ranges alongside.
std::map<std::string, std::string> ReadDump(const fs::path& path)
{
    std::map<std::string, std::string> states;
    for (const std::string& line : ke::test::Lines(ReadFile(path)))
    {
        std::istringstream fields(line);
        std::string x, y, z, level, from, to, rest;
        fields >> x >> y >> z >> level >> from >> to;
        std::getline(fields, rest);
        states[x + " " + y + " " + z + " " + level + rest] = from + " " + to;
    }
    return states;
}

// The real renderer plays a terrain to two clients that joined before it
// started: each holds its states byte for byte as the server's file has
// them (the RA data message carries the time range 0 to 1), its marks equal
// the server's mirror of them, and the second client's copies came from
// the first one's cached messages.
TEST_F(KvstreamProbeTest, TwoClientsHoldTheServersTerrainByteForByte)
{
    const std::string terrain = MakeTerrain512();
    ASSERT_FALSE(terrain.empty());
    const pid_t server =
        StartServer({"--kevv", terrain, "--dump", (m_temp / "server.dump").string(), "--wait-clients", "2"});
    const pid_t first = StartClient("first.txt", {"--dump", (m_temp / "first.dump").string()});
    ASSERT_TRUE(WaitForText("server.txt", "assigned to cam/ctx idx=0"));
    const pid_t second = StartClient("second.txt", {"--dump", (m_temp / "second.dump").string()});

    // Streaming is done once every client's marks equal their mirror.
    const auto settled = [&]() {
        const std::string log = ReadFile(m_temp / "server.txt");
        const std::string a = LastLine(ReadFile(m_temp / "first.txt"), "kvstream-probe: client ");
        const std::string b = LastLine(ReadFile(m_temp / "second.txt"), "kvstream-probe: client ");
        return !a.empty() && a != "EMPTY=0 NOSURF=0" && a == LastLine(log, "client slot 0 mirror ") &&
               b == LastLine(log, "client slot 1 mirror ");
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!settled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(settled()) << ReadFile(m_temp / "server.txt");
    const std::string firstLog = Stop(first, "first.txt");
    const std::string secondLog = Stop(second, "second.txt");
    const std::string serverLog = Stop(server, "server.txt");

    const std::map<std::string, std::string> served = ReadDump(m_temp / "server.dump");
    for (const char* name : {"first.dump", "second.dump"})
    {
        const std::map<std::string, std::string> held = ReadDump(m_temp / name);
        EXPECT_GT(held.size(), 100u) << name;
        for (const auto& [state, range] : held)
        {
            EXPECT_TRUE(served.count(state)) << name << ": " << state;
            EXPECT_EQ(range, "0 1") << name << ": " << state;
        }
    }
    EXPECT_THAT(firstLog, ContainsRegex("_KvStreaming::UseInitialServerInfoMessage: Frame=[0-9]+ received pbr=0 "
                                        "raGrouping=0"));
    EXPECT_THAT(secondLog, HasSubstr("kvstream-probe: dumped "));
    EXPECT_THAT(serverLog, ContainsRegex("SendKEVVRASTData: Cache hit ratio: messages=[1-9][0-9,]* \\([1-9]"));
    EXPECT_THAT(serverLog, Not(HasSubstr("Disconnecting client")));
}

// A client with a 128-chunk loader stops for 2 s while the terrain streams:
// the burst that meets it when it runs again fills its loader, the server
// warns and streams everything to it again (at most every 10 s), and it ends
// up holding what the server believes it holds.
TEST_F(KvstreamProbeTest, AClientWhoseLoaderFilledIsStreamedEverythingAgain)
{
    const std::string terrain = MakeTerrain512();
    ASSERT_FALSE(terrain.empty());
    const pid_t server =
        StartServer({"--kevv", terrain, "--dump", (m_temp / "server.dump").string(), "--wait-clients", "1"});
    const pid_t client =
        StartClient("client.txt", {"--loader-chunks", "128", "--dump", (m_temp / "client.dump").string()});
    ASSERT_TRUE(WaitForText("server.txt", "assigned to cam/ctx idx=0"));
    // Every message takes a chunk of its own. Once the server sees the
    // stopped client fall silent it sends only camera infos, about 25 a
    // second: with the terrain it sent before that, a 2 s stop piles up about
    // what the 128 chunks hold, and a stop that came after the terrain was
    // through fills them by the third, 8 s stop, whatever the machine's load.
    // Fewer chunks would not hold what the server streams again while a
    // client on a loaded machine catches up, so it would never settle. A
    // client that kept up is stopped again for twice as long.
    const std::string full = "Not enough space available to load message";
    for (int stop = 0; stop < 4 && ReadFile(m_temp / "client.txt").find(full) == std::string::npos; ++stop)
    {
        Signal(client, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(2 << stop));
        Signal(client, SIGCONT);
        WaitForText("client.txt", full, 2.0);
    }
    EXPECT_TRUE(WaitForText("client.txt", full)) << ReadFile(m_temp / "client.txt");
    const std::string warning = "Warning: _KvStreaming: the message loader of client GID=";
    EXPECT_TRUE(WaitForText("server.txt", warning)) << ReadFile(m_temp / "server.txt");

    const auto settled = [&]() {
        const std::string held = LastLine(ReadFile(m_temp / "client.txt"), "kvstream-probe: client ");
        return !held.empty() && held != "EMPTY=0 NOSURF=0" &&
               held == LastLine(ReadFile(m_temp / "server.txt"), "client slot 0 mirror ");
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!settled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(settled()) << ReadFile(m_temp / "server.txt");
    Stop(client, "client.txt");
    const std::string log = Stop(server, "server.txt");
    // Once, unless the burst filled the loader again after the resend had
    // begun: then once more, no sooner than 10 s after.
    const std::vector<double> warned = LoggedAt(log, warning.substr(std::string("Warning: ").size()));
    ASSERT_FALSE(warned.empty()) << log;
    for (size_t i = 1; i < warned.size(); ++i)
        EXPECT_GE(std::fmod(warned[i] - warned[i - 1] + 86400.0, 86400.0), 9.99) << log;

    const std::map<std::string, std::string> served = ReadDump(m_temp / "server.dump");
    const std::map<std::string, std::string> held = ReadDump(m_temp / "client.dump");
    EXPECT_GT(held.size(), 100u);
    for (const auto& [state, range] : held)
    {
        EXPECT_TRUE(served.count(state)) << state;
        EXPECT_EQ(range, "0 1") << state;
    }
}

// Frames made by the zstd program at every level decode to their hint.
TEST_F(KvstreamProbeTest, ZstdFramesOfEveryLevelDecompress)
{
    const pid_t seeds = Start({Python3(), KE_STREAM_PEER, "voxel-seeds", (m_temp / "seeds").string()}, "seeds.txt");
    ASSERT_EQ(Wait(seeds), 0) << ReadFile(m_temp / "seeds.txt");
    const std::string plain = ReadFile(m_temp / "seeds" / "zstd-plain");
    ke::kvstreaming::_KvStreaming engine;
    for (int level = 1; level <= 19; ++level)
    {
        char name[32];
        std::snprintf(name, sizeof name, "zstd-level-%02d", level);
        const std::string frame = ReadFile(m_temp / "seeds" / name);
        ke::kvstreaming::StreamBuffer out;
        ASSERT_EQ(engine.DecompressMessageData(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(),
                                               plain.size(), out),
                  0)
            << name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Bytes()), plain.size()), plain) << name;
    }
}
} // namespace
