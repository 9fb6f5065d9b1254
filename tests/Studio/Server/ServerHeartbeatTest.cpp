// The platform heartbeat against the fake platform on 127.0.0.1: what each
// post carries, when posts go out on a test clock, a platform that never
// answers (a listener that accepts nothing) holding no thread of the
// server, and the period rule.

#include "Studio/Server/Server.h"
#include "FakeServerStream.h"

#include "Network/Http/FakePlatform.h"
#include "Studio/App/Context.h"
#include "Support/FreePort.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>


#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
class ServerHeartbeatTest : public ke::test::FakePlatformFixture<>
{
protected:
    void SetUp() override
    {
        FakePlatformFixture::SetUp();
        ke::studio::GetContext().Reset();
        ke::studio::GetContext().SetAppDataPath(m_temp.Path() / "Data");
        server = std::make_unique<ke::studio::Server>();
        stream = ke::test::FakeServerStream::GiveTo(*server);
        server->SetClock([this] { return now; });
    }
    void TearDown() override
    {
        ASSERT_TRUE(Idle()) << "a heartbeat thread was left running";
        server.reset();
        ke::studio::GetContext().Reset();
        FakePlatformFixture::TearDown();
    }

    void Point(const std::string& url, const std::string& key)
    {
        ke::network::PlatformSettings settings = ke::network::GetPlatformSettings();
        settings.heartbeatUrl = url;
        settings.internalApiKey = key;
        ke::network::SetPlatformSettings(settings);
    }
    void Event(ke::network::IKvServer::StateSignal state)
    {
        server->OnServerStateChanged({1, "", state, {}, true});
    }
    // Waits (at most 5 s, in 10 ms steps) until no heartbeat is in flight.
    bool Idle()
    {
        for (int step = 0; step < 500 && server && server->IsHeartbeatInFlight(); ++step)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !server || !server->IsHeartbeatInFlight();
    }
    std::vector<ke::test::FakePlatform::Request> Posts()
    {
        EXPECT_TRUE(Idle());
        return s_fake->Requests();
    }

    ke::test::TempDir m_temp;
    std::unique_ptr<ke::studio::Server> server;
    ke::test::FakeServerStream* stream = nullptr;
    double now = 0.0;
};

TEST_F(ServerHeartbeatTest, WithoutAUrlNothingIsPosted)
{
    Point("", "key");
    Event(ke::network::IKvServer::StateSignal::ClientConnected);
    server->UpdateHeartbeat();
    EXPECT_FALSE(server->IsHeartbeatInFlight());
    EXPECT_TRUE(Posts().empty());
}

TEST_F(ServerHeartbeatTest, EachConnectionEventPostsTheCountAndTheKeyOnlyWhenSet)
{
    Point(s_fake->Url("/heartbeat"), "secret-key");
    stream->Connect(1);
    ASSERT_TRUE(Idle());
    stream->Lose(1);
    ASSERT_TRUE(Idle());
    Point(s_fake->Url("/heartbeat"), "");
    Event(ke::network::IKvServer::StateSignal::ClientConnected);

    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].path, "/heartbeat");
    EXPECT_EQ(posts[0].body, "{\"connected_clients\": 1}");
    EXPECT_EQ(posts[0].headers.at("Content-Type"), "application/json");
    EXPECT_EQ(posts[0].headers.at("X-Internal-Api-Key"), "secret-key");
    EXPECT_EQ(posts[1].body, "{\"connected_clients\": 0}");
    EXPECT_EQ(posts[2].headers.count("X-Internal-Api-Key"), 0u);
    EXPECT_FALSE(Logged("secret-key")) << "the key never reaches a log";
}

TEST_F(ServerHeartbeatTest, ThePeriodicPostFollowsTheClock)
{
    Point(s_fake->Url("/heartbeat"), "");
    ASSERT_EQ(ke::studio::QvPlatformHeartbeatPeriodSeconds(), 30.0);
    server->UpdateHeartbeat(); // due at once
    ASSERT_TRUE(Idle());
    now = 29.0;
    server->UpdateHeartbeat();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Posts().size(), 1u);
    now = 30.0;
    server->UpdateHeartbeat();
    EXPECT_EQ(Posts().size(), 2u);
}

TEST_F(ServerHeartbeatTest, ASilentPlatformHoldsNoThreadAndEventsCollapseIntoOneRepost)
{
    // A listener that accepts nothing: the post waits for an answer that
    // never comes.
    ke::test::SilentListener listener;
    ASSERT_NE(listener.Port(), 0);
    // A URL may carry a credential of its own, in its user part or query.
    Point("http://hb:pass-secret@127.0.0.1:" + std::to_string(listener.Port()) + "/heartbeat?token=query-secret",
          "");

    Event(ke::network::IKvServer::StateSignal::ClientConnected);
    EXPECT_TRUE(server->IsHeartbeatInFlight());
    Event(ke::network::IKvServer::StateSignal::ClientConnected);
    Event(ke::network::IKvServer::StateSignal::ClientConnectionLost);
    server->UpdateHeartbeat();
    EXPECT_TRUE(server->IsHeartbeatRepeatRequested()) << "no second thread while one is in flight";

    // The platform goes away: the post fails at the transport level and
    // frees the heartbeat; the next update posts the collapsed repeat.
    listener.Close();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(Logged("qv-platform heartbeat POST to 'http://127.0.0.1:"));
    EXPECT_TRUE(Logged("/heartbeat?<redacted>' failed (status="));
    EXPECT_FALSE(Logged("secret")) << "the URL's credentials never reach a log";
    Point(s_fake->Url("/heartbeat"), "");
    stream->ids = {1, 2};
    server->UpdateHeartbeat();
    EXPECT_FALSE(server->IsHeartbeatRepeatRequested());
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, "{\"connected_clients\": 2}");
}

TEST(ServerHeartbeatPeriod, TheTextGivesThePeriodWithItsOneMessage)
{
    const struct
    {
        const char* text;
        double period;
        const char* message;
    } cases[] = {
        {nullptr, 30.0, nullptr},
        {"", 30.0, nullptr},
        {"abc", 30.0, "QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS='abc' is not a finite non-negative number - falling back "
                      "to 30s"},
        {"10s", 30.0, "QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS='10s' is not a finite non-negative number"},
        {"inf", 30.0, "QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS='inf' is not a finite non-negative number"},
        {"-3", 30.0, "QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS='-3' is not a finite non-negative number"},
        {"0", 0.0, "qv-platform periodic heartbeat disabled by QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS=0"},
        {"2", 5.0, "QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS=2s is outside the supported 5..120s range - using 5s"},
        {"500", 120.0, "QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS=500s is outside the supported 5..120s range - using 120s"},
        {" 7.5", 7.5, nullptr},
    };
    ke::InitLogger("studio", ke::CoreMessageLevel::Trace, false, ke::CoreMessageLevel::Error);
    for (const auto& c : cases)
    {
        const int64_t since = KELog::Get().GetLastMessageId();
        EXPECT_EQ(ke::studio::HeartbeatPeriodFromText(c.text), c.period) << (c.text ? c.text : "unset");
        const auto logged = KELog::Get().GetMessagesSince(since);
        if (c.message)
        {
            ASSERT_EQ(logged.size(), 1u) << c.text;
            EXPECT_NE(logged[0].text.find(c.message), std::string::npos) << logged[0].text;
        }
        else
        {
            EXPECT_TRUE(logged.empty()) << (c.text ? c.text : "unset");
        }
    }
    ke::ShutdownLogger();
}
} // namespace
