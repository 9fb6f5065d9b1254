// A VoxelData's world bounds: the resource's box through the object's
// translation, rotation, scale and parent; a zero box without content
// bounds.

#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/SceneFixture.h"
#include "Scene/Transform.h"

#include <gtest/gtest.h>

namespace
{
using Vec3 = TVector3<float>;

// Adds nothing to the scene fixture; the name only groups the tests.
class VoxelDataBoundsTest : public ke::test::SceneFixture
{
};

// The tolerance absorbs float rounding, such as the cosine of 90 degrees, which does not come out
// as exactly zero.
void ExpectNear(const Vec3& a, const Vec3& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

TEST_F(VoxelDataBoundsTest, TheContentBoxFollowsTheObjectIntoTheWorld)
{
    const auto parent = Make("Parent");
    parent->GetTransform()->SetLocalPosition({10, 0, 0});
    parent->GetTransform()->SetLocalScale(2.0f);
    struct Case
    {
        Vec3 position;
        Vec3 eulerDegrees;
        Vec3 centre, size;
    };
    // Box (0, 0, 0) to (2, 1, 4) in the object's frame, the object under the
    // parent at (10, 0, 0) with scale 2.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, {12, 1, 4}, {4, 2, 8}},
        {{1, 2, 3}, {0, 0, 0}, {14, 5, 10}, {4, 2, 8}},
        {{0, 0, 0}, {0, 90, 0}, {14, 1, -2}, {8, 2, 4}},
    };
    // In the third case the quarter turn about y takes the local centre (1, 0.5, 2) to (2, 0.5,
    // -1); doubled and moved 10 along x, that is (14, 1, -2). The turn also swaps the x and z
    // extents, so the size (2, 1, 4) becomes (8, 2, 4).
    for (const Case& c : cases)
    {
        const auto object = Make("Voxels", parent.get());
        object->GetTransform()->SetLocalPosition(c.position);
        object->GetTransform()->SetLocalEulerAngles(c.eulerDegrees);
        const auto data = scene->AddVoxelDataComponent(object.get(), false);
        scene->RefreshStaticVoxelData(data.get());
        ASSERT_TRUE(data->resource);
        // The nines show that GetAABounds writes the zero box itself; outputs left untouched would
        // still read 9.
        Vec3 centre{9, 9, 9}, size{9, 9, 9};
        data->GetAABounds(centre, size);
        ExpectNear(centre, {0, 0, 0}, "no content bounds: centre");
        ExpectNear(size, {0, 0, 0}, "no content bounds: size");

        // The box is set on the resource directly, and the next GetAABounds must pick it up
        // without another refresh.
        data->resource->hasBounds = true;
        data->resource->boundsMin = {0, 0, 0};
        data->resource->boundsMax = {2, 1, 4};
        data->GetAABounds(centre, size);
        ExpectNear(centre, c.centre, "centre");
        ExpectNear(size, c.size, "size");
    }
}
} // namespace
