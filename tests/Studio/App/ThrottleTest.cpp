#include "Studio/App/StudioInternal.h"

#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using ke::studio::detail::FrameThrottle;
using ke::studio::detail::ThrottleCaps;
using ke::studio::detail::ThrottleInput;

TEST(ThrottleTest, TheCapFollowsTheFlavourTheAdapterAndTheConnectedClients)
{
    ThrottleCaps caps;
    caps.maxClient = 45;
    const struct
    {
        bool server, client, nullRenderer, connected;
        int expected;
    } cases[] = {
        {false, true, true, false, 45}, // the client app, whatever the adapter
        {true, true, true, true, 45},   // the studio runs a client
        {true, false, true, false, 10}, // a windowless server without clients
        {true, false, true, true, 30},  // ... with clients
        {true, false, false, false, 30}, // a server that renders
    };
    for (const auto& c : cases)
        EXPECT_EQ(ke::studio::detail::SelectFrameCap(caps, c.server, c.client, c.nullRenderer, c.connected),
                  c.expected)
            << c.server << c.client << c.nullRenderer << c.connected;
}

// A clock that only the frames and the sleeps move.
class FakeClockThrottleTest : public ke::test::LoggerFixture
{
protected:
    FrameThrottle Make(const ThrottleCaps& caps)
    {
        return FrameThrottle(
            caps, [this] { return now; },
            [this](double seconds) {
                sleeps.push_back(seconds);
                now += seconds;
            });
    }
    // One frame of the given length, then the throttle.
    double Frame(FrameThrottle& throttle, double seconds, const ThrottleInput& input)
    {
        now += seconds;
        return throttle.Step(input);
    }

    double now = 100.0;
    std::vector<double> sleeps;
};

TEST_F(FakeClockThrottleTest, ThirtyFramesPerSecondWithTenMillisecondFramesSleepsTheRest)
{
    ThrottleCaps caps;
    caps.maxClient = 30;
    FrameThrottle throttle = Make(caps);
    const ThrottleInput client;
    // The first step measures from its own start.
    EXPECT_NEAR(throttle.Step(client), 1.0 / 30 - 0.001, 1e-9);
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_NEAR(Frame(throttle, 0.010, client), 0.02233333, 1e-6) << frame;
    // Over budget: no sleep; the next frame's budget starts after it.
    EXPECT_EQ(Frame(throttle, 0.050, client), 0.0);
    EXPECT_NEAR(Frame(throttle, 0.010, client), 0.02233333, 1e-6);
    EXPECT_EQ(CountLogged("Added dynamic delay (FPS throttling) in PuzzleObject::RenderEnd (now "), 1u);
    EXPECT_TRUE(Logged("ms to have a 33.3"));

    // A minimum rate asks for longer frames where it is the slower.
    ThrottleInput slower;
    slower.minimumRate = 20;
    EXPECT_NEAR(Frame(throttle, 0.010, slower), 0.039, 1e-6);
}

TEST_F(FakeClockThrottleTest, CapsOfZeroOrLessAndUncappedClientsNeverSleep)
{
    for (const int cap : {0, -5})
    {
        ThrottleCaps caps;
        caps.maxClient = cap;
        FrameThrottle throttle = Make(caps);
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_EQ(Frame(throttle, 0.001, ThrottleInput{}), 0.0);
    }
    EXPECT_TRUE(sleeps.empty());
    EXPECT_FALSE(Logged("Added dynamic delay"));
}

TEST_F(FakeClockThrottleTest, ServersRunAtTheirIdleBusyAndRenderingRates)
{
    const ThrottleCaps caps;
    FrameThrottle throttle = Make(caps);
    ThrottleInput server;
    server.runsServer = true;
    server.runsClient = false;
    server.nullRenderer = true;
    server.serverClients = 0u;
    throttle.Step(server);
    EXPECT_NEAR(Frame(throttle, 0.0, server), 0.100 - 0.001, 1e-9);
    server.serverClients = 3u;
    EXPECT_NEAR(Frame(throttle, 0.0, server), 1.0 / 30 - 0.001, 1e-9);
    server.nullRenderer = false;
    server.serverClients = 0u;
    EXPECT_NEAR(Frame(throttle, 0.0, server), 1.0 / 30 - 0.001, 1e-9);
}
} // namespace
