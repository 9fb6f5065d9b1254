#include "Studio/App/StudioInternal.h"

#include <gtest/gtest.h>

namespace
{
TEST(ThrottleTest, TheCapFollowsTheFlavourTheAdapterAndTheConnectedClients)
{
    ke::studio::detail::ThrottleCaps caps;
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
} // namespace
