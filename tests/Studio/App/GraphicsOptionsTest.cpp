#include "Studio/App/GraphicsOptions.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// The scale comes from the command line or the user configuration, both
// of which a user edits; every value must leave a defined render size.
TEST(GraphicsOptionsTest, ViewportScalesStayWithinTheirRange)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct
    {
        float given;
        float kept;
    } cases[] = {
        {1.0f, 1.0f},   {0.5f, 0.5f},   {8.0f, 4.0f},  {0.1f, 0.25f},
        {-2.0f, 0.25f}, {kInf, 4.0f},   {-kInf, 0.25f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ke::studio::ClampViewportScale(c.given), c.kept) << c.given;
}
} // namespace
