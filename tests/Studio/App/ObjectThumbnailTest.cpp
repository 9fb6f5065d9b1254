// The thumbnail camera framed from an entity's box: a box that frames
// nothing ends the request instead of writing an empty picture.

#include "Studio/App/Captures.h"
#include "Studio/App/Context.h"
#include "Studio/App/SessionHooks.h"
#include "Support/LoggerFixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace
{
using ke::studio::GetContext;
using ke::studio::GetSessionHooks;

class ObjectThumbnailFramingTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        GetContext().Reset();
        m_savedLookup = std::move(GetSessionHooks().volumeEntityBox);
        LoggerFixture::SetUp();
    }
    void TearDown() override
    {
        GetSessionHooks().volumeEntityBox = std::move(m_savedLookup);
        GetContext().Reset();
        LoggerFixture::TearDown();
    }

    std::function<bool(int32_t, std::array<float, 12>&)> m_savedLookup;
};

TEST_F(ObjectThumbnailFramingTest, BoundsThatFrameNothingEndTheRequest)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kHuge = std::numeric_limits<float>::max();
    // Origin and three edges, in DC.
    const struct
    {
        std::array<float, 12> box;
        bool framed;
    } cases[] = {
        {{0, 0, 0, 8192, 0, 0, 0, 8192, 0, 0, 0, 8192}, true},
        {{kNaN, 0, 0, 8192, 0, 0, 0, 8192, 0, 0, 0, 8192}, false},
        {{0, 0, 0, kNaN, 0, 0, 0, 8192, 0, 0, 0, 8192}, false},
        {{0, 0, 0, kHuge, 0, 0, 0, kHuge, 0, 0, 0, kHuge}, false},
        {{1.0e9f, 0, 0, 8192, 0, 0, 0, 8192, 0, 0, 0, 8192}, true},
        // So far out that the camera, a metre off, is the centre's float.
        {{kHuge, kHuge, kHuge, 1, 0, 0, 0, 1, 0, 0, 0, 1}, false},
    };
    // Each case its own entity: the log folds a repeated line into one.
    int32_t entity = 10;
    for (const auto& c : cases)
    {
        ++entity;
        GetSessionHooks().volumeEntityBox = [&c, entity](int32_t asked, std::array<float, 12>& box) {
            box = c.box;
            return asked == entity;
        };
        ke::studio::ObjectThumbnailRequest request;
        request.entity = entity;
        EXPECT_EQ(ke::studio::FrameObjectThumbnail(request), c.framed) << c.box[0] << " " << c.box[3];
        const std::string refusal = fmt::format("Object thumbnail: entity {} has no finite bounds to frame", entity);
        EXPECT_EQ(CountLogged(refusal), c.framed ? 0u : 1u) << entity;
        if (c.framed)
            for (int row = 0; row < 4; ++row)
                for (int column = 0; column < 4; ++column)
                {
                    EXPECT_TRUE(std::isfinite(request.pose(row, column))) << c.box[0];
                    EXPECT_TRUE(std::isfinite(request.projection(row, column))) << c.box[0];
                }
    }

    // Bounds given by a script, finite but so large that the far plane is
    // infinite, frame nothing either; an entity the renderer lacks is named.
    ke::studio::ObjectThumbnailRequest request;
    request.entity = 7;
    request.hasFocus = true;
    request.radius = 1.0e38f;
    EXPECT_FALSE(ke::studio::FrameObjectThumbnail(request));
    EXPECT_EQ(CountLogged("Object thumbnail: entity 7 has no finite bounds to frame"), 1u);
    request.hasFocus = false;
    request.entity = 8;
    EXPECT_FALSE(ke::studio::FrameObjectThumbnail(request));
    EXPECT_EQ(CountLogged("Object thumbnail: entity 8 not found"), 1u);
}
} // namespace
