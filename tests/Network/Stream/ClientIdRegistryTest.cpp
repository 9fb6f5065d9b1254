#include "Network/Stream/ClientIdRegistry.h"

#include <gtest/gtest.h>

namespace
{
using ke::Guid;
using ke::network::ClientIdRegistry;

// A sequence of acquisitions and releases on a fresh registry: each step's
// answer as an offset from the first id given out (-1 for refused).
TEST(ClientIdRegistryTest, SessionsShareIdsPerStream)
{
    const Guid a{1, 1}, b{2, 2}, none{};
    struct Step
    {
        bool release;
        Guid session;
        const char* stream;
        const char* ticket;
        int64_t expected;
    };
    const Step steps[] = {
        {false, a, "scene", "t", 0},     // a new session: the first id
        {false, a, "voxel", "t", 0},     // its other stream: the same id
        {false, b, "scene", "u", 1},     // another session: the next id
        {false, a, "scene", "t", -1},    // a stream bound twice
        {false, b, "voxel", "other", -1}, // another ticket
        {false, none, "scene", "", 2},   // no session: always fresh
        {false, none, "scene", "", 3},
        {true, a, "scene", "", 0},
        {false, a, "scene", "t", 0},     // a released stream binds again
        {true, a, "scene", "", 0},
        {true, a, "voxel", "", 0},
        {false, a, "scene", "t", 4},     // all released: a new id
    };
    ClientIdRegistry registry;
    int64_t first = -1;
    for (const Step& step : steps)
    {
        if (step.release)
        {
            registry.Release(step.session, step.stream);
            continue;
        }
        const int64_t id = registry.Acquire(step.session, step.stream, step.ticket);
        if (first < 0)
            first = id;
        EXPECT_EQ(id < 0 ? -1 : id - first, step.expected) << step.stream;
    }
    EXPECT_EQ(first, 1);
}
} // namespace
