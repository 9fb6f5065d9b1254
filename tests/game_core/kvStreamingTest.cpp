/*
 * Runs whole frames of the streaming engine, mostly as a server and in the later tests as a
 * client, and checks what it tells its surroundings. Blocks and texts enter through the receive
 * entries, DoServerClientStreaming works them off, and the results are read from FakeVoxelServer,
 * FakeRenderer, the engine's counters and the printed text. Printed text reaches the global
 * g_printed only while Capture is set on kvOut, so tests clear the string, set the callback and
 * take it off again around the calls they watch. Most tests step a manual clock, which makes
 * intervals exact; the loopback test runs against real time.
 */
#include "game_core/kvStreaming.h"
#include "Core/Thread/Dispatcher.h"
#include "game_core/FakeRenderer.h"
#include "kvRendScene/kvRendVolumeVideo/PrintCapture.h"
#include "kv_t/PrintStream.h"
#include "Support/LoggerFixture.h"
#include "game_core/FakeVoxelServer.h"
#include "game_core/LogSourceSink.h"
#include "game_core/LoopbackVoxelStream.h"
#include "Network/Stream/ClientStream.h"
#include "Network/Stream/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ke::kvstreaming
{
namespace
{
using test::Block;
using test::kNoTimes;
using kvtest::Capture;
using kvtest::g_printed;

// Each test gets an engine with a fake server stream and a fake renderer behind it. Setting
// server.clients changes who is connected, but the engine notices only at the next Frame().
class StreamingServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is set before the engine is constructed, so the engine's whole life runs on
        // manual time starting at 0.
        StreamingClock::Get().SetManual(0);
        engine = std::make_unique<_KvStreaming>();
        engine->SetRenderer(&renderer);
        engine->SetUpServer(&server, 1);
    }
    void TearDown() override
    {
        // The engine goes first, while the clock is still manual and the fakes it points to still
        // exist.
        engine.reset();
        StreamingClock::Get().SetReal();
    }
    void Frame()
    {
        // The index grows by one per call. A jump would make the engine report a wrong frame index
        // and add lines to the printed text.
        engine->DoServerClientStreaming(true, frame++);
    }
    void Receive(uint64_t client, const std::vector<uint8_t>& block)
    {
        // Stores the block or refuses it at once. Stored messages are handled, and senders of
        // refused ones disconnected, in the next Frame().
        engine->OnServerBinMessage(client, block.data(), block.size(), kNoTimes);
    }

    test::FakeVoxelServer server;
    test::FakeRenderer renderer;
    std::unique_ptr<_KvStreaming> engine;
    uint64_t frame = 0;
};

TEST_F(StreamingServerTest, FirstClientsGetLowRecordsAndOneInvalidation)
{
    // Both clients arrive at an empty server in one update, which costs a single invalidation and
    // not one per client.
    server.clients = {501, 502};
    Frame();
    EXPECT_EQ(engine->GetClientRecord(0).clientId, 501u);
    EXPECT_EQ(engine->GetClientRecord(1).clientId, 502u);
    EXPECT_EQ(renderer.invalidations, 1);
    EXPECT_EQ(renderer.cameras, (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(renderer.serverStreaming);

    // A third client while others stay: no invalidation. A leaver's record is
    // given to a newcomer of the same update only when no other is free.
    server.clients = {502, 503};
    Frame();
    EXPECT_EQ(renderer.invalidations, 1);
    // The fake notes record indices, not client ids: 0 is the record that 501 had. Client 503 went
    // to record 2 because 502 still holds record 1.
    EXPECT_EQ(renderer.removed, (std::vector<int32_t>{0}));
    EXPECT_EQ(engine->GetClientRecord(2).clientId, 503u);
    EXPECT_FALSE(engine->GetClientRecord(0).InUse());
    EXPECT_EQ(engine->GetClientLists().FindCurrent(503), 2);

    // Once the server has been empty, the next arrival counts as a first client again: the second
    // invalidation comes and record 0 is reused.
    server.clients = {};
    Frame();
    server.clients = {504};
    Frame();
    EXPECT_EQ(renderer.invalidations, 2);
    EXPECT_EQ(engine->GetClientRecord(0).clientId, 504u);
}

// A client's loader-full text makes the next frame treat its slot as a
// client that left and came back, with one warning, at most every 10 s per
// client (a notice within them waits for them); other texts are counted and
// dropped.
// A client's debug text is normal traffic: counted and dropped with no
// warning, where a block too short for its header is warned about.
TEST_F(StreamingServerTest, DebugTextsRaiseNoWarning)
{
    ke::InitLogger("studio", ke::CoreMessageLevel::Trace, false, ke::CoreMessageLevel::Error);
    server.clients = {501};
    Frame();
    // The message id is taken after the first frame, so only lines logged by the calls under test
    // are counted.
    const int64_t since = KELog::Get().GetLastMessageId();
    std::string body = "client debug text";
    XFile message(body.data(), body.size());
    engine->OnServerMessage(501, NetMsgType::Text, NetMsgTimestamps{}, message);
    EXPECT_EQ(engine->GetDropCounts().textMessages, 1u);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "dropped a message"), 0u);
    // Three bytes cannot hold a header. The single warning also shows that the counting works, so
    // the zero above means something.
    Receive(501, {1, 2, 3});
    EXPECT_EQ(ke::test::CountLoggedSince(since, "dropped a message"), 1u);
    ke::ShutdownLogger();
}

TEST_F(StreamingServerTest, AFullClientLoaderIsStreamedAgainAndOtherTextsAreDropped)
{
    server.clients = {501, 502};
    Frame();
    // Forgets the marks of the two arrivals, so from here on the lists hold only what a resend
    // adds.
    renderer.removed.clear();
    renderer.cameras.clear();
    // body is taken by value to give XFile a writable buffer that lives until the call returns.
    const auto text = [this](uint64_t client, std::string body) {
        XFile message(body.data(), body.size());
        engine->OnServerMessage(client, NetMsgType::Text, NetMsgTimestamps{}, message);
    };
    g_printed.clear();
    kvOut.SetOutputCallback(&Capture);
    // Three texts count as three, but the two notices, one of them with a suffix, lead to one
    // resend of record 1. The resend shows as a removal followed by a new camera for the same
    // record.
    text(502, "hello");
    text(502, std::string(kLoaderFullText) + " (3 refused)");
    text(502, kLoaderFullText);
    Frame();
    EXPECT_EQ(renderer.removed, (std::vector<int32_t>{1}));
    EXPECT_EQ(renderer.cameras, (std::vector<int32_t>{1}));
    EXPECT_EQ(engine->GetDropCounts().textMessages, 3u);

    // 9.999 s after the resend at time 0 the interval is still running, so this notice must not
    // cause a second one yet.
    StreamingClock::Get().StepUs(9'999'000);
    text(502, kLoaderFullText);
    text(501, "_KvStreaming::_DoClientStreaming: message loader");
    Frame();
    EXPECT_EQ(renderer.removed.size(), 1u) << "once per 10 s, and only for the full text";

    // Now 10.001 s have passed. The notice that waited and the new one are served by one resend,
    // which brings the warnings to two.
    StreamingClock::Get().StepUs(2'000);
    text(502, kLoaderFullText);
    text(777, kLoaderFullText); // no record: nothing to stream again
    Frame();
    kvOut.SetOutputCallback(nullptr);
    EXPECT_EQ(renderer.removed, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(renderer.cameras, (std::vector<int32_t>{1, 1}));
    const std::string warning = "Warning: _KvStreaming: the message loader of client GID=502 got full";
    size_t warnings = 0;
    // Restarting the search one character behind each hit counts the occurrences in the whole
    // captured text.
    for (size_t at = g_printed.find(warning); at != std::string::npos; at = g_printed.find(warning, at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 2u) << g_printed;
    EXPECT_EQ(g_printed.find("GID=777"), std::string::npos);
    EXPECT_EQ(engine->GetClientRecord(1).clientId, 502u) << "the record itself stays";

    // Alone, it is streamed again as a client arriving at an empty server:
    // from the renderer's data invalidated, not from its forgotten marks.
    EXPECT_EQ(renderer.invalidations, 1);
    // Client 501 leaves, which makes 502 the only client. A resend to a lone client also
    // invalidates the renderer's data, so the count goes from 1 to 2.
    server.clients = {502};
    Frame();
    StreamingClock::Get().StepUs(10'000'000);
    text(502, kLoaderFullText);
    Frame();
    EXPECT_EQ(renderer.invalidations, 2);
    EXPECT_EQ(renderer.cameras, (std::vector<int32_t>{1, 1, 1}));

    // Full again 1 s after that resend, and silent after: the notice waits
    // for the 10 s, and is acted on once.
    StreamingClock::Get().StepUs(1'000'000);
    text(502, kLoaderFullText);
    Frame();
    // 1 s + 8.999 s is 1 ms short of the interval. The next step reaches exactly 10 s, which is
    // enough, and the extra Frame() shows that the notice was used up.
    StreamingClock::Get().StepUs(8'999'000);
    Frame();
    EXPECT_EQ(renderer.cameras.size(), 3u) << "not before the 10 s";
    StreamingClock::Get().StepUs(1'000);
    Frame();
    Frame();
    EXPECT_EQ(renderer.cameras, (std::vector<int32_t>{1, 1, 1, 1}));
}

// The time of a client's last resend is forgotten when it leaves: client
// ids are never given again, so a peer that joins, says its loader got
// full and leaves, over and over, would otherwise leave one entry each time.
TEST_F(StreamingServerTest, AClientThatLeftTakesItsResendTimeAlong)
{
    kvOut.SetOutputCallback(&Capture);
    // Each of the 40 ids is used once and the clock never moves. The 10 s limit is kept per
    // client, so it holds none of them back.
    for (uint64_t client = 601; client < 641; ++client)
    {
        server.clients = {client};
        Frame();
        std::string body = kLoaderFullText;
        XFile message(body.data(), body.size());
        engine->OnServerMessage(client, NetMsgType::Text, NetMsgTimestamps{}, message);
        Frame();
        server.clients = {};
        Frame();
    }
    kvOut.SetOutputCallback(nullptr);
    // 40 clients make 80 cameras: one on arrival and one for the resend.
    EXPECT_EQ(renderer.cameras.size(), 80u) << "each client was streamed again once";
    EXPECT_EQ(engine->GetFullLoaderResendCount(), 0u);
}

// The engine clock against the start-up limits: 3 s to initialisation and
// 5 s to the first frame, both inclusive.
TEST(StreamingOrderingArray, GrowsByTheEngineRuleAndNeverShrinks)
{
    MsgOrderingArray array;
    std::vector<uint32_t> capacities;
    for (int32_t i = 0; i < 49; ++i)
    {
        MsgOrderingEntry entry;
        entry.recordIndex = i;
        array.Push(entry);
        // Notes the capacity only when it changes, so the list shows the growth steps and not one
        // entry per push.
        if (capacities.empty() || capacities.back() != array.Capacity())
            capacities.push_back(array.Capacity());
    }
    // The 49th entry no longer fits 48 and brings the capacity to 64. Growth doubles up to 32 and
    // then goes to 48, 64 and 96, so it is not a fixed factor: half as much again would turn 48
    // into 72.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{4, 8, 16, 32, 48, 64}));
    ASSERT_EQ(array.Count(), 49);
    for (int32_t i = 0; i < 49; ++i)
        EXPECT_EQ(array[i].recordIndex, i);

    // Clear resets the count but keeps the memory and the old entries, which is why index 0 can
    // still be read below. Grow carries them over and gives the new places a recordIndex of -1.
    array.Clear();
    EXPECT_EQ(array.Count(), 0);
    EXPECT_EQ(array.Capacity(), 64u);
    array.Grow();
    EXPECT_EQ(array.Capacity(), 96u);
    EXPECT_EQ(array[0].recordIndex, 0);
    EXPECT_EQ(array[95].recordIndex, -1);
}

TEST(StreamingDiagnostics, StartUpTimesAgainstTheirLimits)
{
    struct Case
    {
        int64_t us;
        bool frame;
        const char* printed;
    };
    // Each limit is tested at its exact value, which is still fine, and just above it. The lines
    // differ only in the words that announce an anomaly.
    const Case cases[] = {
        {3'000'000, false, "p: kv_streaming object initialized 3000.000ms after it was created\n"},
        {3'001'000, false, "p: Possible anomaly - kv_streaming object initialized 3001.000ms after it was created\n"},
        {5'000'000, true, "p: first frame started 5000.000ms after kv_streaming was created\n"},
        {5'000'500, true, "p: Possible anomaly - first frame started 5000.500ms after kv_streaming was created\n"},
    };
    for (const Case& c : cases)
    {
        // The engine is created at time 0 and the clock moved afterwards, so the time given in the
        // case is the age that gets printed.
        StreamingClock::Get().SetManual(0);
        _KvStreaming engine;
        StreamingClock::Get().SetManual(c.us);
        g_printed.clear();
        kvOut.SetOutputCallback(&Capture);
        if (c.frame)
            engine.DebugEvalCtorToFrameTime("p: ");
        else
            engine.DebugEvalCtorToInitTime("p: ");
        kvOut.SetOutputCallback(nullptr);
        EXPECT_EQ(g_printed, c.printed);
    }
    StreamingClock::Get().SetReal();
}

// Each printed piece with the message type it was written under.
std::vector<std::pair<int16_t, std::string>> g_pieces;
// The type has to be read inside the callback, because the engine changes it between the pieces of
// one line.
void CapturePiece(const char* text)
{
    g_pieces.emplace_back(kvOut.GetMsgType(), text);
}

// Crafted flow records: the states by name, the factors, and the colours
// of the silence, lag, data-volume and final parts.
TEST_F(StreamingServerTest, ClientFlowControlLinesShowStatesFactorsAndColours)
{
    server.clients = {501};
    Frame();
    FlowControl::FlowRecord& flow = engine->GetClientRecord(0).flow;
    // One set of crafted flow values with the line and the colours expected for it. The message
    // types belong to the silence, lag, data-volume and final parts, in that order.
    struct Case
    {
        int64_t silenceUs;
        float silence, lag, volume;
        int32_t lagState;
        int64_t balance;
        const char* line;
        int16_t silenceType, lagType, volumeType, finalType;
    };
    // The final throttle is the smallest factor: 50%, 9% and 100% give 9%, where a product would
    // give 4.5%. A balance of -1,000,000 against a limit of 2,000,000 prints as 0.500s. The lag
    // state 7 has no name and is shown as inv, still grey because its factor is 100%.
    const Case cases[] = {
        {0, 1.0f, 1.0f, 1.0f, FlowControl::FLOWING, 0,
         "  #0/GID=501 silent for ~ 0.00s->FLOWING (100%),  lag dev=FLW (100%), data vol=FLW (cap=2.000MB->0.000s@100%)"
         "-> throttling to 100%\n",
         kvMsgGrey, kvMsgGrey, kvMsgWhite, kvMsgGrey},
        {1'500'000, 0.5f, 0.09f, 1.0f, FlowControl::STALLING, 0,
         "  #0/GID=501 silent for ~ 1.50s->JAMMING (50%),  lag dev=STL (9%), data vol=FLW (cap=2.000MB->0.000s@100%)"
         "-> throttling to 9%\n",
         kvMsgYellow, kvMsgRed, kvMsgWhite, kvMsgRed},
        {10'000, 1.0f, 1.0f, 0.0f, 7, -1'000'000,
         "  #0/GID=501 silent for ~ 0.01s->JAMMING (100%),  lag dev=inv (100%), data vol=FLW (cap=2.000MB->0.500s@0%)"
         "-> throttling to 0%\n",
         kvMsgYellow, kvMsgGrey, kvMsgRed, kvMsgRed},
    };
    for (const Case& c : cases)
    {
        flow.silence.silenceUs = c.silenceUs;
        // The silence state follows the silence time here. That gives the third case JAMMING and
        // yellow although its factor is a full 100%.
        flow.silence.state = FlowControl::JAMMING;
        if (c.silenceUs == 0)
            flow.silence.state = FlowControl::FLOWING;
        flow.silence.fraction = c.silence;
        flow.lag.fraction = c.lag;
        flow.lag.state = c.lagState;
        flow.dataVolume.fraction = c.volume;
        flow.dataVolume.state = FlowControl::FLOWING;
        flow.dataVolume.limit = 2'000'000;
        flow.dataVolume.balance = c.balance;
        g_pieces.clear();
        kvOut.SetOutputCallback(&CapturePiece);
        engine->DebugPrintClientFlowControl(0);
        kvOut.SetOutputCallback(nullptr);
        std::string text;
        // Looks up the type of the first piece whose text matches exactly, and returns -1 when no
        // such piece was written.
        const auto typeOf = [](const char* piece) {
            for (const auto& [type, p] : g_pieces)
                if (p == piece)
                    return type;
            return int16_t{-1};
        };
        for (const auto& [type, piece] : g_pieces)
            text += piece;
        // The comparison stops where the sender side part begins. That part is checked separately
        // at the end of the loop.
        EXPECT_EQ(text.substr(0, text.find("    sender side")), c.line);
        EXPECT_EQ(typeOf(" silent for ~ "), c.silenceType) << c.line;
        EXPECT_EQ(typeOf(" lag dev="), c.lagType) << c.line;
        EXPECT_EQ(typeOf(" data vol="), c.volumeType) << c.line;
        EXPECT_EQ(typeOf("-> throttling to "), c.finalType) << c.line;
        EXPECT_EQ(typeOf("  #"), kvMsgWhite);
        EXPECT_NE(text.find("    sender side: recvLagDev=0ms->100%->NOT_SET msgFreq=100%->NOT_SET\n"), std::string::npos)
            << text;
    }
}

// With the report level 3 the summary waits 8,000 ms while every client
// flows; its lines list the clients.
TEST_F(StreamingServerTest, FlowControlSummaryEveryIntervalOfEngineTime)
{
    server.clients = {501};
    Frame();
    ASSERT_EQ(engine->GetWorstClients().stallingCount + engine->GetWorstClients().jammingCount, 0);
    // Returns only what this one call prints, so an empty string means that the summary was not
    // due.
    const auto printed = [this] {
        g_printed.clear();
        kvOut.SetOutputCallback(&Capture);
        engine->DebugPrintClientsFlowControlSummary();
        kvOut.SetOutputCallback(nullptr);
        return g_printed;
    };
    // The first summary is due at once, without waiting for an interval.
    const std::string first = printed();
    EXPECT_EQ(first.rfind("It seems that 0 clients' connections are jamming and 0 clients seem to be stalling\n  #0/GID=501", 0),
              0u)
        << first;
    EXPECT_EQ(first.find("Unresponsive clients"), std::string::npos);
    // One microsecond short of 8 s prints nothing. The refused call must not restart the interval
    // either, or the next microsecond would not bring the summary.
    StreamingClock::Get().StepUs(7'999'999);
    EXPECT_EQ(printed(), "");
    StreamingClock::Get().StepUs(1);
    EXPECT_NE(printed(), "");

    // A silent client stalls: the server's flow step prints the summary
    // itself, and the next one is due after 1,333 ms.
    engine->GetClientRecord(0).camera.useTime = engine->EngineNowUs();
    // Steps of 250 ms for at most 10 s. The text is cleared on each pass because the moment of the
    // change itself is not checked.
    for (int i = 0; i < 40 && engine->GetWorstClients().stallingCount == 0; ++i)
    {
        StreamingClock::Get().StepUs(250'000);
        g_printed.clear();
        kvOut.SetOutputCallback(&Capture);
        Frame();
        kvOut.SetOutputCallback(nullptr);
    }
    ASSERT_GT(engine->GetWorstClients().stallingCount, 0);
    StreamingClock::Get().StepUs(1'333'000);
    g_printed.clear();
    kvOut.SetOutputCallback(&Capture);
    Frame();
    kvOut.SetOutputCallback(nullptr);
    EXPECT_NE(g_printed.find("It seems that 0 clients' connections are jamming and 1 clients seem to be stalling\n"
                             "Unresponsive clients (throttling to %):\n  #0/GID=501 silent for ~ "),
              std::string::npos)
        << g_printed;
    // The frame has just printed the summary, and direct calls share its interval, so nothing is
    // due. 1,332 ms later it is still too early, and 1 ms more is enough.
    EXPECT_EQ(printed(), "");
    StreamingClock::Get().StepUs(1'332'000);
    EXPECT_EQ(printed(), "");
    StreamingClock::Get().StepUs(1'000);
    EXPECT_NE(printed(), "");
}

// An unresponsive client's disconnection is followed by what the server
// knew of it, in order.
TEST_F(StreamingServerTest, ADroppedClientsReportFollowsItsDisconnection)
{
    server.clients = {501};
    Frame();
    // One camera message with index 0 gives the report something to show, both in the index test
    // part and in the received data.
    Receive(501, Block(CAMERA_INFO, 0, std::vector<uint8_t>(152)));
    Frame();
    engine->GetClientRecord(0).camera.useTime = engine->EngineNowUs();
    g_printed.clear();
    kvOut.SetOutputCallback(&Capture);
    // Allows up to 100 s of engine time and stops at the first disconnection. The limit keeps the
    // test from hanging if none comes.
    for (int i = 0; i < 400 && server.disconnected.empty(); ++i)
    {
        StreamingClock::Get().StepUs(250'000);
        Frame();
    }
    kvOut.SetOutputCallback(nullptr);
    ASSERT_EQ(server.disconnected.size(), 1u);
    size_t at = g_printed.find("Disconnecting client w/ GID=501 that is unresponsive");
    ASSERT_NE(at, std::string::npos);
    for (const char* next : {"Camera infos received: ", "SenderMsgIdxConsistencyTest:\n",
                             "Client 501 message with sent-index 0 was acked", "Flow control summary:\n",
                             "  #0/GID=501 silent for ~ ", "Sent data stats:\n", "Frm=0 ctx=0 t[s]=",
                             " sent-per-s[kB/msgs]: ", " sent-per-frame[KB]: ", " sent-per-type[MB]: ",
                             " sent-messages[KB]: ", "Received data stats:\n", " recv-per-s[kB/msgs]: ",
                             " recv-per-type[MB]: CAMERA_INFO:0.0/1 "})
    {
        // Each search starts where the previous text was found, so the parts must appear in the
        // listed order and not merely somewhere in the output.
        const size_t found = g_printed.find(next, at);
        ASSERT_NE(found, std::string::npos) << next << "\n" << g_printed.substr(at);
        at = found;
    }
}

// Clients that leave in one update are reported one after the other, each
// line followed by that client's own report.
TEST_F(StreamingServerTest, LeaversAreEachReportedAfterTheirOwnLine)
{
    server.clients = {501, 502};
    Frame();
    server.clients = {};
    g_printed.clear();
    kvOut.SetOutputCallback(&Capture);
    Frame();
    kvOut.SetOutputCallback(nullptr);
    size_t at = 0;
    // With this order a report of 501 that came only after the line of 502 would fail, as would
    // both lines printed together ahead of the reports.
    for (const char* next : {"Client #0 with GID=501 disconnected.\n", "Client 501 message rec",
                             "Client #1 with GID=502 disconnected.\n", "Client 502 message rec"})
    {
        const size_t found = g_printed.find(next, at);
        ASSERT_NE(found, std::string::npos) << next << "\n" << g_printed.substr(at);
        at = found;
    }
}

// With the switch on, every client's sent data at most every 500 ms, the
// per-type line naming only types over 100,000 bytes.
TEST_F(StreamingServerTest, PeriodicStatsNameTheHeavyTypesEvery500Ms)
{
    server.clients = {501};
    Frame();
    const int32_t slot = 0;
    // One payload lies above the 100,000 byte mark and one below it. Both are sent, but only the
    // first may be named in the per-type line.
    const std::vector<uint8_t> big(150'000, 7);
    const std::vector<uint8_t> small(5'000, 7);
    engine->SendMessageTo(&slot, 1, RA_UNCOMPR_DATA, -1, big.data(), static_cast<uint32_t>(big.size()), nullptr);
    engine->SendMessageTo(&slot, 1, REND_SOURCE_INFO, -1, small.data(), static_cast<uint32_t>(small.size()),
                          nullptr);
    const auto printed = [this] {
        g_printed.clear();
        kvOut.SetOutputCallback(&Capture);
        engine->PrintPeriodicStatsWhenDue(engine->EngineNowUs());
        kvOut.SetOutputCallback(nullptr);
        return g_printed;
    };
    EXPECT_EQ(printed(), "") << "off from construction";
    engine->SetPeriodicStats(true);
    const std::string first = printed();
    const size_t line = first.find(" sent-per-type[MB]: ");
    ASSERT_NE(line, std::string::npos) << first;
    const std::string types = first.substr(line, first.find('\n', line) - line);
    // 150,000 bytes are 0.15 MB, printed as 0.2, and the 1 behind the slash is the number of
    // messages.
    EXPECT_EQ(types, " sent-per-type[MB]: RA_UNCOMPR_DATA:0.2/1 ");
    // One microsecond short of the interval prints nothing, and the next one completes the 500 ms.
    StreamingClock::Get().StepUs(499'999);
    EXPECT_EQ(printed(), "");
    StreamingClock::Get().StepUs(1);
    EXPECT_NE(printed(), "");
}

// The text goes out as a text message of exactly its bytes.
TEST_F(StreamingServerTest, DebugTextsAreTheBareTextBytes)
{
    server.clients = {9};
    Frame();
    server.sent.clear();
    const uint64_t index = engine->GetSenderMsgIdx();
    engine->SendDebugTextMessage(0, "abcde", false, false);
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.sent[0].clientId, 9u);
    EXPECT_EQ(server.sent[0].kind, 1u);
    // Five bytes in all: a text has no header, no padding and no check word, unlike the binary
    // blocks.
    EXPECT_EQ(server.sent[0].bytes, (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
    EXPECT_EQ(engine->GetSenderMsgIdx(), index) << "a text does not advance the sender index";
}

TEST_F(StreamingServerTest, MemoryReportAndReleasedBuffers)
{
    server.clients = {9};
    Frame();
    Receive(9, Block(CAMERA_INFO, 0, std::vector<uint8_t>(152)));
    Frame();
    std::vector<MemoryReportEntry> report;
    // The report must have nine entries that add up to the returned total. Asking without a list
    // must give the same number.
    const uint64_t bytes = engine->GetMemoryUsage(&report);
    ASSERT_EQ(report.size(), 9u);
    EXPECT_EQ(report[0].name, "kv_streaming.msgComprBuff");
    EXPECT_EQ(report[6].name, "kv_streaming.mMessageLoader.upsz_buff");
    uint64_t sum = 0;
    for (const auto& entry : report)
        sum += entry.objSize;
    EXPECT_EQ(sum, bytes);
    EXPECT_EQ(engine->GetMemoryUsage(nullptr), bytes);

    // Released: the server stream is gone, so every client counts as gone.
    engine->ReleaseBuffers();
    Frame();
    EXPECT_FALSE(renderer.serverStreaming);
    EXPECT_FALSE(engine->GetClientRecord(0).InUse());
    EXPECT_FALSE(engine->HasCompressionContext());
}

TEST_F(StreamingServerTest, HostileBlocksAreCountedDroppedAndTheirSendersDisconnected)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> block;
    };
    std::vector<Case> cases;
    // The lengths run up to 35, one below the shortest valid block of 36. 32 is a complete header
    // without a check word.
    for (size_t n : {0, 1, 31, 32, 35})
        cases.push_back({"short", std::vector<uint8_t>(n, 0x11)});
    {
        auto wrong = Block(CAMERA_INFO, 0, std::vector<uint8_t>(152));
        // Byte 24 is the low byte of dataSize, which goes from 152 to 200. The length would then
        // have to be 236, but the block has 188 bytes.
        wrong[24] = 200; // dataSize no longer matches the length
        cases.push_back({"wrong dataSize", wrong});
    }
    cases.push_back({"type 42", Block(42, 0, {})});
    cases.push_back({"type -2", Block(-2, 0, {})});
    for (int16_t type : {RA_UNCOMPR_DATA, FRAME_COMPLETED, REND_SOURCE_INFO, INITIAL_SERVER_INFO})
        cases.push_back({"server-only type", Block(type, 0, std::vector<uint8_t>(8))});
    {
        auto zeroHint = Block(6, 0, std::vector<uint8_t>(16));
        // Clears the size hint, the last 4 bytes of the 32-byte header. Length and type stay
        // valid, so only the hint check can refuse the block.
        std::memset(zeroHint.data() + 28, 0, 4);
        cases.push_back({"hint 0", zeroHint});
        cases.push_back({"hint 0xFFFFFFFF", Block(6, 0, std::vector<uint8_t>(16), 0xFFFFFFFFu)});
    }

    // Each case gets a client of its own, so that every disconnection can be traced to one kind of
    // block.
    std::vector<uint64_t> ids;
    for (size_t k = 0; k < cases.size(); ++k)
        ids.push_back(1000 + k);
    server.clients = ids;
    Frame();
    // Taken before the blocks arrive. An equal count afterwards shows that 700 refused blocks did
    // not keep a single chunk.
    const uint64_t before = engine->GetLoader().FreeChunks();
    for (size_t k = 0; k < cases.size(); ++k)
    {
        SCOPED_TRACE(cases[k].what);
        for (int repeat = 0; repeat < 50; ++repeat)
            Receive(ids[k], cases[k].block);
        EXPECT_EQ(engine->GetLoader().UsedRecords(), 0);
    }
    EXPECT_EQ(static_cast<uint64_t>(engine->GetLoader().FreeChunks()), before);
    const DropCounts& drops = engine->GetDropCounts();
    EXPECT_EQ(drops.shortBlocks, 5u * 50);
    EXPECT_EQ(drops.wrongLength, 50u);
    EXPECT_EQ(drops.badType, 2u * 50);
    EXPECT_EQ(drops.refusedType, 4u * 50);
    EXPECT_EQ(drops.badHint, 2u * 50);

    // The same blocks at a client: what a server may send is stored, the
    // rest refused and counted alike.
    _KvStreaming client;
    // No server set-up reserves chunks for this engine, so the test does it. 256 leaves room for
    // the 200 blocks that will be stored.
    client.GetLoader().ReserveChunks(256);
    for (const Case& c : cases)
        for (int repeat = 0; repeat < 50; ++repeat)
            client.OnClientBinMessage(c.block.data(), c.block.size(), kNoTimes);
    // The four types refused at the server are accepted here, 50 of each. That they all repeat
    // index 0 does not matter when they are stored.
    EXPECT_EQ(client.GetLoader().UsedRecords(), 4 * 50);
    EXPECT_EQ(client.GetDropCounts().shortBlocks, 5u * 50);
    EXPECT_EQ(client.GetDropCounts().wrongLength, 50u);
    EXPECT_EQ(client.GetDropCounts().badType, 2u * 50);
    EXPECT_EQ(client.GetDropCounts().badHint, 2u * 50);
    client.ResetClientReceiveState();
    EXPECT_EQ(client.GetLoader().FreeChunks(), 256);

    // Refusing only marks the sender. The disconnections follow in this frame, in the order of the
    // client ids and once per client despite 50 bad blocks each.
    Frame();
    ASSERT_EQ(server.disconnected.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k)
    {
        EXPECT_EQ(server.disconnected[k].first, ids[k]);
        EXPECT_NE(server.disconnected[k].second.find("refused"), std::string::npos) << server.disconnected[k].second;
    }
    // Case 9 follows five short blocks, one wrong length, two bad types and RA_UNCOMPR_DATA, so it
    // is FRAME_COMPLETED, and the reason names it.
    EXPECT_NE(server.disconnected[9].second.find("FRAME_COMPLETED"), std::string::npos);
}

TEST_F(StreamingServerTest, BrokenIndicesMarkTheClientAndGoodOnesAreIngested)
{
    server.clients = {7, 8};
    Frame();
    const std::vector<uint8_t> empty;
    Receive(7, Block(REND_ENTITY_TRANSF, 0, std::vector<uint8_t>(4)));
    Receive(7, Block(REND_ENTITY_TRANSF, 1, std::vector<uint8_t>(4)));
    Receive(8, Block(REND_ENTITY_TRANSF, 0, std::vector<uint8_t>(4)));
    Receive(8, Block(REND_ENTITY_TRANSF, 2, std::vector<uint8_t>(4))); // skips one
    // All four are stored, because the indices are judged only when the frame takes the messages
    // in.
    EXPECT_EQ(engine->GetLoader().UsedRecords(), 4);
    Frame();
    EXPECT_EQ(engine->GetLoader().UsedRecords(), 0);
    // The message that skipped index 1 is counted as received too. It costs only client 8 its
    // connection, and client 7 stays.
    EXPECT_EQ(engine->GetStats().recvMsgs, 4u);
    ASSERT_EQ(server.disconnected.size(), 1u);
    EXPECT_EQ(server.disconnected[0].first, 8u);
    EXPECT_EQ(server.disconnected[0].second, "Disconnected due to messed up message indices, status=BAD_LATER_INDEX");
    EXPECT_EQ(engine->GetIndexTest().failed, 1u);
    EXPECT_EQ(engine->GetIndexTest().succeeded, 3u);
}

// Two receiving threads store while the main thread runs frames: every
// message is handled exactly once and nothing is lost or left.
TEST_F(StreamingServerTest, ReceiveEntriesRunWhileTheMainThreadIngests)
{
    server.clients = {61, 62};
    Frame();
    constexpr uint64_t kMessages = 1000;
    std::atomic<int> done{0};
    // Each thread sends as its own client with indices from 0 without gaps, so a lost or reordered
    // message would show up as a failed index test.
    auto sender = [&](uint64_t client) {
        const std::vector<uint8_t> payload(100, static_cast<uint8_t>(client));
        for (uint64_t i = 0; i < kMessages; ++i)
        {
            const auto block = Block(REND_ENTITY_TRANSF, i, payload);
            engine->OnServerBinMessage(client, block.data(), block.size(), kNoTimes);
        }
        done.fetch_add(1);
    };
    std::thread first(sender, 61);
    std::thread second(sender, 62);
    // Frames run alongside the senders until both have reported that they finished.
    while (done.load() < 2)
    {
        StreamingClock::Get().StepUs(1000);
        Frame();
    }
    first.join();
    second.join();
    // The last pass of the loop may have run before the final messages were stored, so one more
    // frame after the joins picks up the rest.
    Frame();
    EXPECT_EQ(engine->GetStats().recvMsgs, 2 * kMessages);
    EXPECT_EQ(engine->GetLoader().UsedRecords(), 0);
    EXPECT_EQ(engine->GetIndexTest().failed, 0u);
    EXPECT_TRUE(server.disconnected.empty());
}

TEST(StreamingStatsTest, CountsAndPrintsGroups)
{
    StreamingStats stats;
    // A hint that differs from dataSize marks a compressed message. The total counts it at its
    // unpacked size, so 5000 + 152 = 5152, while recvCompr counts the 1200 bytes as sent.
    MessageHeader compressed;
    compressed.dataSize = 1200;
    compressed.uncomprDataSizeHint = 5000;
    MessageHeader plain;
    plain.dataSize = 152;
    plain.uncomprDataSizeHint = 152;
    stats.CountReceived(compressed);
    stats.CountReceived(plain);
    EXPECT_EQ(stats.recvMsgs, 2u);
    EXPECT_EQ(stats.recvCompr, 1200u);
    EXPECT_EQ(stats.recvPlain, 152u);
    EXPECT_EQ(stats.recvTotal, 5152u);

    g_printed.clear();
    kvOut.SetOutputCallback(&Capture);
    stats.PrintStats(false, 1234);
    kvOut.SetOutputCallback(nullptr);
    // With no sort calls there is nothing to divide by, and the average is printed as N/A.
    EXPECT_NE(g_printed.find("MSG SORT: calls:0  last msgs:0"), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find("  ops average:N/A  RAST SORT: calls:0"), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find("RECV: msgs:2  cam infos:0  plain data[B]:152  compr data[B]:1,200"), std::string::npos)
        << g_printed;
    EXPECT_NE(g_printed.find("netw_thr_recv_msg_c:1,234/0"), std::string::npos) << g_printed;
}

TEST(StreamingFrameDriver, RateLimitsFrameIndexAndIndexTestLines)
{
    StreamingClock::Get().SetManual(0);
    _KvStreaming engine;
    auto count = [](const char* text) {
        size_t n = 0;
        for (size_t at = g_printed.find(text); at != std::string::npos; at = g_printed.find(text, at + 1))
            ++n;
        return n;
    };
    g_printed.clear();
    kvOut.SetOutputCallback(&Capture);
    // A frame index that jumps by 2 every second from the second frame on:
    // 10 reports in the window of 60 s that the first opens, the next 60 s
    // after it.
    for (uint64_t k = 0; k < 62; ++k)
    {
        // Indices 0, 2, 4 and so on. The first wrong one comes at 1 s and opens the window, so the
        // reports stop after 10 s and the eleventh comes at 61 s, in the last pass.
        engine.DoServerClientStreaming(true, 2 * k);
        if (k == 59)
        {
            // After 60 frames there are 10 reports of the wrong index but only two index test
            // lines, which have a rate limit of their own.
            EXPECT_EQ(count("incoming rendFrameIdx seems to be wrong"), 10u);
            EXPECT_EQ(count("Successful message index tests: 0, failed tests: 0"), 2u);
        }
        StreamingClock::Get().StepUs(1000000);
    }
    kvOut.SetOutputCallback(nullptr);
    EXPECT_EQ(count("incoming rendFrameIdx seems to be wrong"), 11u);
    EXPECT_EQ(count("Early anomaly not detected"), 1u);
    EXPECT_EQ(count("Later anomaly not detected"), 1u) << "frame 0 follows the initial -1";
    StreamingClock::Get().SetReal();
}

TEST(StreamingIndexTest, AcknowledgesPerSender)
{
    struct Step
    {
        int64_t sender;
        uint64_t index;
        bool checkOrder;
        bool checkFirst;
        MsgIdxStatus status;
    };
    // Sender 1 repeats index 1 and then skips 2, and both fail. Without the order check a jump
    // from 3 to 5 passes, but a repeat does not, as sender -2 shows. Sender 2 fails because it
    // starts at 5 with the first index checked, while sender 3 may start there unchecked.
    const Step steps[] = {
        {1, 0, true, true, ALL_OK},          {1, 1, true, true, ALL_OK},         {1, 1, true, true, BAD_LATER_INDEX},
        {1, 3, true, true, BAD_LATER_INDEX}, {1, 5, false, true, ALL_OK},        {2, 5, true, true, BAD_FIRST_INDEX},
        {3, 5, true, false, ALL_OK},         {-2, 9, false, false, ALL_OK},      {-2, 9, false, false, BAD_LATER_INDEX},
    };
    SenderMsgIdxConsistencyTest test;
    for (const Step& s : steps)
    {
        MessageHeader header;
        header.senderMsgIdx = s.index;
        EXPECT_EQ(test.AckRecvMsg(s.sender, header, s.checkOrder, s.checkFirst), s.status)
            << s.sender << " #" << s.index;
    }
    // Five steps return ALL_OK but only three count as succeeded, so this counter is not the
    // number of accepted messages.
    EXPECT_EQ(test.succeeded, 3u);
    EXPECT_EQ(test.failed, 4u);

    SenderMsgIdxConsistencyTest full;
    MessageHeader header;
    // Fills the 64 sender records with ids 100 to 163. Sender 100 comes first and is therefore the
    // one idle longest.
    for (int64_t s = 0; s < 64; ++s)
        full.AckRecvMsg(100 + s, header, false, false);
    // All records taken: the one idle longest (over 50 acknowledgments ago)
    // goes to the newcomer, untested.
    header.senderMsgIdx = 5;
    EXPECT_EQ(full.AckRecvMsg(999, header, true, true), ALL_OK);
    // The newcomer has taken record 0 from sender 100, which can no longer be found. Its first
    // index of 5 passes although the first-index check was asked for.
    EXPECT_EQ(full.FindSender(999), 0);
    EXPECT_EQ(full.FindSender(100), -1);
    EXPECT_EQ(full.failed, 0u);
}

using StreamingIndexLogTest = ::ke::test::LoggerFixture;

TEST_F(StreamingIndexLogTest, LinesNameTheTestOperationAsSource)
{
    const test::ScopedLogSourceSink sink;
    const std::string ack = "kvstreaming::_KvStreaming::SenderMsgIdxConsistencyTest::AckRecvMsg";
    const std::string dump = "kvstreaming::_KvStreaming::SenderMsgIdxConsistencyTest::DebugDumpInfo";
    SenderMsgIdxConsistencyTest test;
    MessageHeader header;
    // A first index other than 0, then a repeated and a skipping index.
    const uint64_t indices[] = {4, 4, 9};
    for (const uint64_t index : indices)
    {
        header.senderMsgIdx = index;
        test.AckRecvMsg(7, header, true, true);
    }
    size_t ackLines = 0;
    size_t dumpLines = 0;
    for (const auto& [source, text] : sink.Records())
    {
        // Decides by the text which operation wrote the line. The position 4 picks out the dump's
        // lines that are indented by four characters.
        const bool isDump = text.find("DebugDumpInfo") != std::string::npos || text.find("client ID=") == 4 ||
                            text.find("Total current last acked msg=") == 4;
        EXPECT_EQ(source, isDump ? dump : ack) << text;
        ++(isDump ? dumpLines : ackLines);
    }
    // Each failure logs its error, the type line and the closing critical line.
    EXPECT_EQ(ackLines, 9u);
    EXPECT_GE(dumpLines, 6u);
}

TEST(StreamingClientIngest, RenderDataWaitsForFrameCompleted)
{
    StreamingClock::Get().SetManual(0);
    _KvStreaming engine;
    engine.GetLoader().ReserveChunks(64);
    auto receive = [&](const std::vector<uint8_t>& block) {
        engine.OnClientBinMessage(block.data(), block.size(), kNoTimes);
    };
    const std::vector<uint8_t> payload(40, 1);
    receive(Block(RA_RENDER_LIST, 1, payload));
    receive(Block(RA_ACTION_LIST, 2, payload));
    receive(Block(INITIAL_SERVER_INFO, 3, payload));
    // The initial info is handled at once, while the render list and the action list stay stored
    // because no frame marker has come.
    engine.IngestAccumulatedMessages(false, 0);
    EXPECT_EQ(engine.GetLoader().UsedRecords(), 2) << "render data stays until its frame completes";

    receive(Block(FRAME_COMPLETED, 4, {}));
    receive(Block(RA_RENDER_LIST, 5, payload));
    receive(Block(RA_ACTION_LIST, 6, payload));
    receive(Block(FRAME_COMPLETED, 7, {}));
    receive(Block(RA_RENDER_LIST, 8, payload));
    engine.IngestAccumulatedMessages(false, 0);
    // The marker with index 7 releases everything up to it, both frames at once, and only the
    // render list with index 8 is left.
    EXPECT_EQ(engine.GetLoader().UsedRecords(), 1) << "what follows the last frame waits";
    const FrameCompletedInfo frames = engine.FindFrameCompletedMessages();
    // Both markers are still reported after the messages themselves have been taken in.
    EXPECT_EQ(frames.count, 2);
    EXPECT_EQ(engine.GetStats().sortCalls, 2u);
    // Counted: initial info, the two action lists, the unsuperseded render
    // list and both frame markers; the superseded render list went unread.
    EXPECT_EQ(engine.GetStats().recvMsgs, 6u);
    StreamingClock::Get().SetReal();
}

TEST(StreamingClientIngest, ClientEntryRefusesBadBlocksAndKeepsCounting)
{
    _KvStreaming engine;
    engine.GetLoader().ReserveChunks(4);
    const std::vector<uint8_t> shortBlock(20, 0);
    engine.OnClientBinMessage(shortBlock.data(), shortBlock.size(), kNoTimes);
    const auto badHint = Block(RA_COMPR_DATA, 0, std::vector<uint8_t>(16), 0xFFFFFFFFu);
    engine.OnClientBinMessage(badHint.data(), badHint.size(), kNoTimes);
    const auto good = Block(CAMERA_INFO, 1, std::vector<uint8_t>(152));
    engine.OnClientBinMessage(good.data(), good.size(), kNoTimes);
    EXPECT_EQ(engine.GetLoader().UsedRecords(), 1);
    // The good block is the third to arrive and gets receive index 2, so refused blocks use up
    // indices as well.
    EXPECT_EQ(engine.GetLoader().Record(0).recvIndex, 2u);
    EXPECT_EQ(engine.GetDropCounts().shortBlocks, 1u);
    EXPECT_EQ(engine.GetDropCounts().badHint, 1u);
    engine.ResetClientReceiveState();
    EXPECT_EQ(engine.GetLoader().UsedRecords(), 0);
}

// Every connection of a client is a new client to the server, whose index
// test takes only 0 as a new client's first index; a voxel scene restarting
// on a live connection goes on with its indices. The own flow record starts
// afresh with the receive side, so a restarted server's send times are not
// judged against the last server's clock.
TEST(StreamingClientIngest, EachConnectionStartsTheClientsOwnSideAfresh)
{
    // The loopback is declared before the client, so its stream outlives everything the client
    // does with it.
    test::LoopbackVoxelStream loopback;
    ASSERT_NE(loopback.server, nullptr);
    network::ClientStream* const stream = loopback.stream.get();
    ke::test::ServerRecorder& recorder = loopback.recorder;
    _KvStreaming client;
    client.GetLoader().ReserveChunks(16);
    // Bound without a dispatcher: the test acknowledges the stream itself.
    client.CreateClient(stream, nullptr);
    auto connect = [&] {
        // As the client session does: a new session, the receive side emptied.
        stream->SetSessionGuid(Guid::Generate());
        // Without this reset the second connection would go on with the old indices, and the
        // server would refuse its first message.
        client.ResetClientReceiveState();
        ASSERT_TRUE(loopback.Join());
    };
    auto fromServer = [&](uint64_t index, uint64_t sendTime) {
        // The send time is in microseconds of the sending server's clock, so the two servers below
        // differ by almost ten hours.
        const auto block = Block(CAMERA_INFO, index, std::vector<uint8_t>(152), 0, sendTime);
        client.OnClientBinMessage(block.data(), block.size(), kNoTimes);
    };
    uint64_t frame = 0;
    // Client commands go out at most every 100 ms: each frame sends some.
    auto streamFrame = [&] {
        // A real sleep, slightly longer than the 100 ms between client commands, because this test
        // uses no manual clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        client.DoServerClientStreaming(false, frame++);
    };

    connect();
    // The first server has been running for ten hours.
    for (uint64_t i = 0; i < 3; ++i)
        fromServer(i, 36'000'000'000 + i * 1000);
    streamFrame();
    // Same connection, so the indices must continue. Starting at 0 again would look like a repeat
    // to the server.
    client.ResetClientReceiveState(); // a new voxel scene on the live connection
    streamFrame();
    connect();
    // The new server started a second ago.
    for (uint64_t i = 0; i < 4; ++i)
        fromServer(i, 1'000'000 + i * 1000);
    streamFrame();

    const FlowControl::FlowRecord& own = client.GetOwnFlowRecord();
    // 3 is the last index from the new server. A fresh detector then judges the collected
    // statistics: old send times left among them would look like a lag of hours.
    EXPECT_EQ(own.lagStats.lastIndex, 3);
    FlowControl::LagDetector lag;
    lag.Update(0, own.lagStats, own.peerReport, own.settings);
    EXPECT_EQ(lag.recvLagState, FlowControl::FLOWING) << "the last server's clock left behind";

    // The network delivers on its own time, so wait until the newest recorded message comes from
    // another client id than the oldest.
    ASSERT_TRUE(ke::test::WaitUntil([&] {
        const auto messages = recorder.Messages();
        return !messages.empty() && messages.back().clientId != messages.front().clientId;
    }));
    // Replays what the server recorded through the server's own index test, with order and first
    // index checked. Each connection has its own client id and must start at 0 and go on without a
    // gap.
    SenderMsgIdxConsistencyTest serverSide;
    std::set<uint64_t> clients;
    for (const auto& message : recorder.Messages())
    {
        MessageHeader header;
        ASSERT_GE(message.payload.size(), sizeof header);
        std::memcpy(&header, message.payload.data(), sizeof header);
        clients.insert(message.clientId);
        EXPECT_EQ(serverSide.AckRecvMsg(static_cast<int64_t>(message.clientId), header, true, true), ALL_OK)
            << "client " << message.clientId << " index " << header.senderMsgIdx;
    }
    EXPECT_EQ(clients.size(), 2u);
    // Lets go of the stream while the loopback that owns it still exists.
    client.ReleaseClient();
}

// The voxel scene's shutdown releases the client while a state the stream
// reported still waits on the dispatcher: the state finds no stream and is
// dropped.
TEST(StreamingClientBinding, AStateWaitingWhenTheClientIsReleasedIsDropped)
{
    using State = network::ClientStream::ClientState;
    for (const State state : {State::ReadyToAcknowledge, State::Connected})
    {
        SCOPED_TRACE(network::ClientStream::StateName(state));
        _KvStreaming engine;
        network::ClientStream stream("voxel-stream", network::ClientStreamConfig{});
        const auto dispatcher = std::make_shared<Dispatcher>("voxel scene");
        ASSERT_TRUE(dispatcher->Start(nullptr, nullptr, nullptr));
        // Holds the dispatcher until the client is released.
        std::promise<void> released;
        // This task occupies the dispatcher until the promise is set. A state change made
        // meanwhile has to wait behind it.
        dispatcher->Post("busy frame", [done = released.get_future().share()] { done.wait(); });
        engine.CreateClient(&stream, dispatcher);
        EXPECT_EQ(engine.GetClientStream(), &stream);
        stream.ChangeState(state, nullptr);
        // The release happens with the state still queued, which is the order the test is about.
        // The stream must be gone from the engine right away, without waiting for the dispatcher.
        engine.ReleaseClient();
        EXPECT_EQ(engine.GetClientStream(), nullptr);
        // Must come before Invoke, which would otherwise wait behind a task that never ends.
        released.set_value();
        // Invoke returns once the dispatcher has worked through the queue up to this point, so the
        // late state has been run and has found no stream.
        EXPECT_TRUE(dispatcher->Invoke("after the state", [] {}));
        dispatcher->Stop(false);
        dispatcher->Join();
    }
}
} // namespace
} // namespace ke::kvstreaming
