// Product analytics against the fake platform on 127.0.0.1: the batch as
// posted, the answers that accept, retry (with the wait asked of a test
// sleep) or drop it, the attribution of client events, and a full queue.

#include "Studio/Server/Server.h"
#include "FakeServerStream.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"
#include "Network/Http/FakePlatform.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/App/Context.h"
#include "Support/FreePort.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace
{
// Runs a real server against the fake platform, with the clock and the back-off sleep replaced.
// Tests queue answers on s_fake, send events through Track, wait in Settled and then read
// requests, counters and logs.
class ServerAnalyticsTest : public ke::test::FakePlatformFixture<>
{
protected:
    void SetUp() override
    {
        FakePlatformFixture::SetUp();
        RegisterCoreTypes();
        ke::scene::RegisterSceneTypes();
        ke::scene::RegisterScriptTypes();
        m_pools = new ke::ThreadPools(false);
        auto main = std::make_shared<ke::Dispatcher>("main dispatcher");
        ASSERT_TRUE(main->Start(nullptr, nullptr, nullptr));
        ke::studio::Context& context = ke::studio::GetContext();
        context.Reset();
        context.SetAppDataPath(m_temp.Path() / "Data");
        context.SetMainDispatcher(main);
        server = std::make_unique<ke::studio::Server>();
        stream = ke::test::FakeServerStream::GiveTo(*server);
        // The server reads the fixture's own field, so a test moves time on by adding to now.
        server->SetClock([this] { return now; });
        // Records the wait instead of serving it, so retries run at once. The lock is there
        // because the sleep may be called on another thread than the one reading the list.
        server->SetAnalyticsSleep([this](double seconds) {
            std::lock_guard lock(m_sleepsLock);
            m_sleeps.push_back(seconds);
        });
        server->Init();
        Point(s_fake->Url("/analytics"), "the-key");
        // The property chunks use string.rep and print, which a state has only once the libraries
        // are open.
        luaL_openlibs(m_lua.Lua());
    }
    void TearDown() override
    {
        // The program runs its main dispatcher on the thread that ends the
        // server; here it has a thread of its own, which must be done with
        // the server's answers before the server goes.
        m_pools->Release();
        // Taking the dispatcher out of the context leaves this function to stop and join it. The
        // test guards against a SetUp that ended before handing one over.
        if (auto main = ke::studio::GetContext().TakeMainDispatcher())
        {
            main->Stop(false);
            main->Join();
        }
        server.reset();
        ke::studio::GetContext().Reset();
        FakePlatformFixture::TearDown();
    }

    // Starts from the current settings and changes two fields, so the other platform settings keep
    // their values.
    void Point(const std::string& url, const std::string& key)
    {
        ke::network::PlatformSettings settings = ke::network::GetPlatformSettings();
        settings.analyticsUrl = url;
        settings.internalApiKey = key;
        ke::network::SetPlatformSettings(settings);
    }
    ke::lua::Reference Table(const std::string& chunk)
    {
        // at(0) throws if the chunk returned no value, so a broken chunk does not pass as a table.
        return m_lua.Run("return " + chunk).values.at(0);
    }
    // "" when queued, else the error text.
    std::string Track(const std::string& name, const std::string& properties = "{}",
                      std::optional<int64_t> client = std::nullopt)
    {
        const std::string thrown =
            ke::test::ThrownMessage([&] { server->TrackAnalyticsLua(name, Table(properties), client); });
        return thrown == "no throw" ? "" : thrown;
    }
    // Waits (at most 10 s, in 10 ms steps) for the batch in flight to end.
    bool Settled()
    {
        // Counts real time, not the test's clock, and gives up with false so that a stuck batch
        // fails the test instead of hanging it.
        for (int step = 0; step < 1000; ++step)
        {
            if (!server->IsAnalyticsBatchInFlight())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    ke::test::TempDir m_temp;
    ke::ThreadPools* m_pools = nullptr;
    ke::lua::State m_lua;
    std::unique_ptr<ke::studio::Server> server;
    // Owned by the server, so it must not be used after server.reset().
    ke::test::FakeServerStream* stream = nullptr;
    double now = 1000.0;
    std::mutex m_sleepsLock;
    std::vector<double> m_sleeps;
};

TEST_F(ServerAnalyticsTest, AnEventIsPostedAsABatchAndAnAcknowledgementAcceptsIt)
{
    // The answer is queued before the event, since the batch may be posted as soon as Track
    // returns.
    s_fake->Push("/analytics", 200, "{\"acknowledged\": 1}");
    ASSERT_EQ(Track("e", "{a=1}"), "");
    ASSERT_TRUE(Settled());
    const auto requests = s_fake->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.at("X-Internal-Api-Key"), "the-key");
    EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/json");
    // The event id differs on each run, so only its form of 32 lowercase hex digits is matched. An
    // event tracked without a client carries no presence_id.
    EXPECT_THAT(requests[0].body,
                ::testing::MatchesRegex(R"(\{"events":\[\{"source_event_id":"[0-9a-f]{32}","name":"e",)"
                                        R"("properties":\{"a":1\}\}\]\})"));
    EXPECT_EQ(server->GetAnalyticsCounters().accepted, 1u);
    EXPECT_EQ(server->GetAnalyticsQueueSize(), 0u);
    EXPECT_FALSE(Logged("the-key")) << "the key never reaches a log";
}

TEST_F(ServerAnalyticsTest, RetriesWaitLongerAndARejectionDropsTheBatchForGood)
{
    s_fake->Push("/analytics", 503, "{}");
    s_fake->Push("/analytics", 503, "{}");
    s_fake->Push("/analytics", 200, "{\"accepted\": 1}");
    ASSERT_EQ(Track("retried"), "");
    ASSERT_TRUE(Settled());
    EXPECT_EQ(s_fake->Requests().size(), 3u);
    EXPECT_EQ(server->GetAnalyticsCounters().retries, 2u);
    EXPECT_EQ(server->GetAnalyticsCounters().accepted, 1u);
    {
        std::lock_guard lock(m_sleepsLock);
        // Two failures leave one recorded wait: the retry after the first 503 goes out at once,
        // and the second 503 brings the 1 s wait.
        EXPECT_EQ(m_sleeps, (std::vector<double>{1.0})) << "the first attempt does not wait, the failed retry does";
    }

    // The body holds a backslash followed by n, not a real newline, and the log line below repeats
    // it unchanged.
    s_fake->Push("/analytics", 400, "{\"error\":\"bad\\nevent\"}");
    ASSERT_EQ(Track("rejected"), "");
    ASSERT_TRUE(Settled());
    const auto counters = server->GetAnalyticsCounters();
    EXPECT_EQ(counters.permanentRejected, 1u);
    EXPECT_EQ(server->GetAnalyticsQueueSize(), 0u);
    // The counters run on over the server's life, so the accepted event and the two retries of the
    // first half appear here too.
    EXPECT_TRUE(Logged("TrackAnalytics final_drop status=400 events=1 response_prefix='{\"error\":\"bad\\nevent\"}' "
                       "counters={accepted:1,retries:2,permanent_rejected:1,queue_full_drops:0,"
                       "missing_identity_drops:0}"));
}

// Whatever the job throws, standard or not, the batch is retried and the
// queue goes on: nothing holds the batch in flight for good.
TEST_F(ServerAnalyticsTest, AJobThatThrowsRetriesItsBatch)
{
    // Replaces the recording sleep. The first call throws an int, which a handler for
    // std::exception would miss, and later calls throw a standard exception.
    server->SetAnalyticsSleep([calls = 0](double) mutable {
        if (++calls == 1)
            throw 7;
        throw std::runtime_error("no back-off");
    });
    for (int i = 0; i < 3; ++i)
        s_fake->Push("/analytics", 503, "{}");
    s_fake->Push("/analytics", 200, "{\"accepted\": 1}");
    ASSERT_EQ(Track("thrown"), "");
    ASSERT_TRUE(Settled());
    EXPECT_EQ(s_fake->Requests().size(), 4u);
    // Three 503 answers give three retries and, with the final 200, four requests; the throwing
    // sleeps add to neither count.
    EXPECT_EQ(server->GetAnalyticsCounters().retries, 3u);
    EXPECT_EQ(server->GetAnalyticsCounters().accepted, 1u);
    EXPECT_EQ(server->GetAnalyticsQueueSize(), 0u);
}

TEST_F(ServerAnalyticsTest, ClientEventsNeedAPresenceWithinTheAttributionWindow)
{
    // Two answers for the two events that should be posted, "joined" and "left".
    s_fake->Push("/analytics", 200, "{\"acknowledged\": 1}");
    s_fake->Push("/analytics", 200, "{\"acknowledged\": 1}");
    stream->Connect(7);
    stream->Connect(8);
    // Connect only reports the state change; the client contexts are looked up after the server
    // has processed it.
    server->CheckProcessConnections();
    ASSERT_NE(server->FindClientContext(7), nullptr);
    // Client 8 is left without a presence id on purpose, for the dropped event below.
    server->FindClientContext(7)->SetPresenceId("p-7");

    ASSERT_EQ(Track("joined", "{}", 7), "");
    ASSERT_TRUE(Settled());
    EXPECT_NE(s_fake->Requests().at(0).body.find("\"presence_id\":\"p-7\""), std::string::npos);

    EXPECT_EQ(Track("anonymous", "{}", 8), "") << "dropped without an error";
    // A connected client without a presence id costs a count and a warning, whereas an unknown
    // client makes the call throw.
    EXPECT_EQ(server->GetAnalyticsCounters().missingIdentityDrops, 1u);
    EXPECT_TRUE(Logged("TrackAnalytics: dropping client event 'anonymous' because clientID 8 has no platform "
                       "presenceId"));

    server->RemoveClient(7, "left");
    // 100 s after the removal lies within the 120 s window, so an event of the departed client is
    // still taken.
    now += 100.0;
    ASSERT_EQ(Track("left", "{}", 7), "");
    ASSERT_TRUE(Settled());
    // Now 121 s have passed since the removal, one more than the window allows.
    now += 21.0;
    EXPECT_EQ(Track("late", "{}", 7),
              "TrackAnalytics: clientID 7 not connected and outside the 120s attribution window");
    // A client that was never connected gets the same error as one whose window has run out.
    EXPECT_EQ(Track("never", "{}", 99),
              "TrackAnalytics: clientID 99 not connected and outside the 120s attribution window");
    // The anonymous, late and never events sent no request.
    EXPECT_EQ(s_fake->Requests().size(), 2u);
}

TEST_F(ServerAnalyticsTest, NamesAndPropertiesAreCheckedBeforeAnythingIsQueued)
{
    ke::test::SilentListener listener;
    ASSERT_NE(listener.Port(), 0);
    // A platform that never answers keeps the first batch in flight.
    Point("http://127.0.0.1:" + std::to_string(listener.Port()) + "/analytics", "the-key");

    EXPECT_EQ(Track(std::string(129, 'n')), "TrackAnalytics: name length must be 1..128 bytes");
    EXPECT_EQ(Track(""), "TrackAnalytics: name length must be 1..128 bytes");
    EXPECT_EQ(Track("e", "{f=print}"), "TrackAnalytics: unsupported property value type: unsupported Lua type 6");
    // Each string stays under the 1024-byte limit for one value. This event starts the batch that
    // remains in flight.
    EXPECT_EQ(Track("e", "{s=string.rep('x', 1000), t=string.rep('x', 1000)}"), "");
    EXPECT_EQ(server->GetAnalyticsQueueSize(), 1u);
    // 20 strings of 1000 bytes pass the limits on fields and on single values, but their 20000
    // bytes exceed the limit on the whole JSON text.
    EXPECT_EQ(Track("big", "(function() local t={} for i=1,20 do t['k'..i]=string.rep('x',1000) end return t end)()"),
              "TrackAnalytics: properties JSON exceeds 16384 bytes");
    EXPECT_EQ(Track(std::string(128, 'n')), "");
    for (int i = 0; i < 510; ++i)
        Track("fill");
    // 1 + 1 + 510 events make 512. The one in flight still counts, because an event leaves the
    // queue only when its batch is settled.
    EXPECT_EQ(server->GetAnalyticsQueueSize(), 512u);
    EXPECT_EQ(Track("513th"), "");
    EXPECT_EQ(Track("514th"), "");
    EXPECT_EQ(server->GetAnalyticsCounters().queueFullDrops, 2u);
    // The test's clock stands still, so the second drop falls within the same 5 s and is counted
    // without a warning.
    EXPECT_EQ(CountLogged("TrackAnalytics: dropping event '"), 1u) << "one warning per 5 s";
    EXPECT_TRUE(Logged("TrackAnalytics: dropping event '513th' because queue is full (512)"));

    Point("", "");
    // An empty name was refused above; with no address and no key the call returns before that
    // check.
    EXPECT_EQ(Track(""), "") << "switched off, nothing is even checked";
    // A request is still waiting on this port, so the listener closes before TearDown releases the
    // pools.
    listener.Close();
}
} // namespace
