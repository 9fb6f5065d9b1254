// A screenshot target in a session's scene: every refusal in the server's
// and the client's wording, and the hint that frames the object.

#include "Studio/Kelvora/CaptureTargets.h"

#include "Scene/Component.h"
#include "Scene/SceneFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Adds nothing of its own: the scene and Make() come from SceneFixture.
class CaptureTargetsTest : public ke::test::SceneFixture
{
};

TEST_F(CaptureTargetsTest, RefusalsInEachSidesWordingAndTheHintFrames)
{
    // The cases below look objects up by id, so each object gets its uid here, before GetUid()
    // fills the table.
    const auto make = [&](const char* name) {
        auto object = Make(name);
        object->GetUidOrCreate();
        return object;
    };
    // Plain has no voxel component at all, Empty has one whose resource keeps its default voxel
    // count, and Filled has voxels but no bounds. Each ends in a different refusal.
    const auto plain = make("Plain");
    const auto hidden = make("Hidden");
    hidden->SetActive(false);
    const auto empty = make("Empty");
    scene->AddVoxelDataComponent(empty.get(), false)->resource = std::make_shared<ke::scene::VoxelDataResource>();
    const auto filled = make("Filled");
    auto voxels = scene->AddVoxelDataComponent(filled.get(), false);
    voxels->resource = std::make_shared<ke::scene::VoxelDataResource>();
    // A voxel count without hasBounds: there is content, but no box to frame, so the caller's hint
    // decides. Without a hint the answer is to retry; with one the object is framed.
    voxels->resource->voxelCount = 42;

    const ke::Guid missing = ke::Guid::FromHexString("0123456789abcdef0123456789abcdef");
    // Refusals for an object that was found open with its id and name. The missing id has no name
    // to give, so its two messages are spelled out in the table.
    const auto named = [](const std::shared_ptr<ke::scene::Object>& object) {
        return std::string("object ").append(object->GetUid().ToHexString()).append(" (").append(object->GetName())
            .append(")");
    };
    struct Case
    {
        bool onClient;
        ke::Guid id;
        bool hint;
        std::string error; // empty: framed at the hint
    };
    // A hint does not rescue a missing, inactive or empty object. It does frame Filled and Plain,
    // whose refusals appear only in the rows without one.
    const Case cases[] = {
        {false, missing, true, "no object with id 0123456789abcdef0123456789abcdef"},
        {true, missing, true, "no object with id 0123456789abcdef0123456789abcdef on this client - is it replicated?"},
        {false, hidden->GetUid(), true, named(hidden) + " is not visible on the server - inactive in hierarchy"},
        {true, hidden->GetUid(), true, named(hidden) + " is not visible on this client - inactive in hierarchy"},
        {false, empty->GetUid(), true, named(empty) + " has no voxel content to frame"},
        {false, filled->GetUid(), false, named(filled) + " is not streamed yet - retry"},
        {false, plain->GetUid(), false, named(plain) + " has no VoxelData to frame"},
        {false, filled->GetUid(), true, ""},
        {true, plain->GetUid(), true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id.ToHexString() + (c.onClient ? " on the client" : " on the server") +
                     (c.hint ? " with hint" : ""));
        std::array<float, 3> focus{};
        float extent = 0.0f;
        std::string error;
        // A new cache for each case, so nothing kept from one lookup can answer the next.
        ke::studio::FramingCache cache;
        const bool framed = ke::studio::ResolveSceneCaptureTarget(*scene, c.onClient, c.id, c.hint, {1.0f, 2.0f, 3.0f},
                                                                  4.5f, cache, focus, extent, error);
        // Success and an empty error must go together, so a framed case also checks that no
        // message was left behind.
        EXPECT_EQ(framed, c.error.empty());
        EXPECT_EQ(error, c.error);
        if (framed)
        {
            // The hint has to come back unchanged, hence the exact comparison.
            EXPECT_EQ(focus, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
            EXPECT_EQ(extent, 4.5f);
        }
    }
}

// Shown content frames the object on the centre of its world bounds, with
// half their diagonal as its extent, hint or none.
TEST_F(CaptureTargetsTest, VoxelBoundsFrameTheObject)
{
    auto object = Make("Bounded");
    object->GetUidOrCreate();
    // Moves the object off the origin so that local and world bounds differ. The local centre is
    // (0, 2, 0), which this position carries to (10, 2, -4).
    object->GetTransform()->SetLocalPosition({10.0f, 0.0f, -4.0f});
    auto voxels = scene->AddVoxelDataComponent(object.get(), false);
    voxels->resource = std::make_shared<ke::scene::VoxelDataResource>();
    voxels->resource->voxelCount = 8;
    voxels->resource->hasBounds = true;
    voxels->resource->boundsMin = {-1.0f, 0.0f, -2.0f};
    voxels->resource->boundsMax = {1.0f, 4.0f, 2.0f};
    // The hint passed below, (1, 2, 3) with extent 4.5, differs from the expected framing in focus
    // and extent, so a hint that won over the bounds would fail here.
    for (const bool hint : {false, true})
    {
        SCOPED_TRACE(hint ? "with hint" : "without");
        ke::studio::FramingCache cache;
        std::array<float, 3> focus{};
        float extent = 0.0f;
        std::string error;
        ASSERT_TRUE(ke::studio::ResolveSceneCaptureTarget(*scene, false, object->GetUid(), hint, {1.0f, 2.0f, 3.0f},
                                                          4.5f, cache, focus, extent, error))
            << error;
        EXPECT_EQ(focus, (std::array<float, 3>{10.0f, 2.0f, -4.0f}));
        EXPECT_FLOAT_EQ(extent, 3.0f); // half of sqrt(4 + 16 + 16)
    }
}
} // namespace
