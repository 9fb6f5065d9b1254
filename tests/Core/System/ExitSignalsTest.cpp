#include "Core/System/ExitSignals.h"

#include <gtest/gtest.h>

#include <csignal>

#include <signal.h>

namespace
{
volatile sig_atomic_t g_seen = 0;

// The handler that stands for the window system's, which reinstalls itself
// the way signal(2)-style handlers do.
void Reinstalling(int signal)
{
    g_seen = g_seen + 1;
    std::signal(signal, &Reinstalling);
}

TEST(ExitSignals, EachSignalRaisesTheFlagAndReachesTheReplacedHandlerOnce)
{
    for (const int signal : {SIGINT, SIGTERM})
    {
        struct sigaction saved{};
        ASSERT_EQ(sigaction(signal, nullptr, &saved), 0);
        std::signal(signal, &Reinstalling);
        g_seen = 0;
        ke::system::WatchExitSignals();
        ke::system::WatchExitSignals(); // never in front of itself
        for (int round = 1; round <= 2; ++round)
        {
            ke::system::ClearExitSignal();
            ASSERT_EQ(raise(signal), 0);
            EXPECT_TRUE(ke::system::ExitSignalPending()) << signal << " round " << round;
            EXPECT_EQ(g_seen, round) << signal;
        }
        ke::system::ClearExitSignal();
        EXPECT_FALSE(ke::system::ExitSignalPending());
        ASSERT_EQ(sigaction(signal, &saved, nullptr), 0);
    }
}
} // namespace
