/*
 * Checks which VR back end a pointer object follows and when its UpdateViewport agrees to draw. A
 * stub back end with settable validity and poses is registered under a test name, and instances
 * come from that factory. The test then changes the stub step by step and reads the followed back
 * end, the result and the transform after each change.
 */
#include "Studio/Render/VRPointerObject.h"

#include "Support/LoggerFixture.h"
#include "VR/Backends.h"

#include <gtest/gtest.h>

#include <memory>

namespace ke::studio
{
namespace
{
// A back end whose validity and pointer poses the test sets.
class PointingVR final : public NoRuntimeVR
{
public:
    explicit PointingVR(bool valid) { initialised = valid; }
    // Zero and negative hands read pointers[0] and positive ones pointers[1], so no value indexes
    // past the two poses.
    const VRPose* GetPointerPose(int32_t hand) const override { return &pointers[hand <= 0 ? 0 : 1]; }
    VRPose pointers[2];
};

class VRPointerObjectTest : public test::LoggerFixture
{
};

TEST_F(VRPointerObjectTest, APointerFollowsOnlyAValidBackEndWhileItLivesAndReadsItsHand)
{
    VRPointerObject right(1, nullptr, "VRRightPointerObject");
    EXPECT_FALSE(right.UpdateViewport(0)) << "no back end: never drawn";

    // The registry keeps the factory: it reads statics, not the test's frame.
    static bool valid = false;
    // Borrowed from the instance the factory made last; usable only while that instance lives.
    static PointingVR* made = nullptr;
    // The static initialiser runs once per process, so a repeated run needs this assignment to
    // start invalid again.
    valid = false;
    VR::RegisterBackend("PointerTestVR", [] {
        auto vr = std::make_unique<PointingVR>(valid);
        made = vr.get();
        return vr;
    });
    std::unique_ptr<VR> invalid = VR::CreateInstance("PointerTestVR");
    EXPECT_EQ(right.GetFollowed(), nullptr) << "an invalid back end is never followed";
    invalid.reset();

    valid = true;
    std::unique_ptr<VR> vr = VR::CreateInstance("PointerTestVR");
    ASSERT_EQ(right.GetFollowed(), vr.get());
    EXPECT_FALSE(right.UpdateViewport(0)) << "the pointer pose is not tracked";
    made->pointers[1].valid = true;
    // Different values in columns 0 and 2 would expose swapped cells on the way to the transform.
    made->pointers[1].worldMatrix(3, 0) = 4.0f;
    made->pointers[1].worldMatrix(3, 2) = -2.0f;
    for (uint64_t eye : {0u, 1u})
    {
        ASSERT_TRUE(right.UpdateViewport(eye));
        EXPECT_EQ(right.transform(3, 0), 4.0f);
        EXPECT_EQ(right.transform(3, 2), -2.0f);
    }
    made->pointers[1].valid = false;
    EXPECT_FALSE(right.UpdateViewport(0)) << "the pose lost this frame";

    // Each pointer reads its own hand.
    VRPointerObject left(0, vr.get(), "VRLeftPointerObject");
    EXPECT_FALSE(left.UpdateViewport(0));
    made->pointers[0].valid = true;
    made->pointers[0].worldMatrix(3, 1) = 7.0f;
    EXPECT_TRUE(left.UpdateViewport(0));
    EXPECT_EQ(left.transform(3, 1), 7.0f);
    EXPECT_EQ(left.GetVertexBuffer()->topology, graphics::PrimitiveTopology::Triangles);

    // With a tracked pose, the final refusal below can come only from the missing back end.
    made->pointers[1].valid = true;
    vr.reset();
    EXPECT_EQ(right.GetFollowed(), nullptr);
    EXPECT_EQ(left.GetFollowed(), nullptr);
    EXPECT_FALSE(right.UpdateViewport(0)) << "not after the back end's destruction";
}
} // namespace
} // namespace ke::studio
