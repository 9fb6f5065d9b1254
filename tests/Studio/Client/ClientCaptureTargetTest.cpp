// A screenshot target in the client scene: the texts of every refusal and
// the hint that frames an object the client has no live bounds of.

#include "ClientFixture.h"

#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <memory>

namespace
{
// Runs the client's capture target resolution through a table of objects and hint flags, and
// compares the exact error text or the resulting frame. One scene holds an object for each
// outcome, and the table pairs their ids with the expected message. An empty message means
// success, in which case focus and extent must equal the hint passed in.
class ClientCaptureTargetTest : public ke::test::ClientFixture
{
};

TEST_F(ClientCaptureTargetTest, RefusalsNameTheObjectAndTheHintFramesIt)
{
    StartClient();
    ke::scene::Scene& scene = *client->GetScene();
    const auto make = [&](const char* name) {
        const auto object = scene.CreateObject(scene.GetRoot().get(), name);
        // The id has to exist before the table is built, because the cases and the expected texts
        // read it back through GetUid.
        object->GetUidOrCreate();
        return object;
    };
    const auto plain = make("Plain");
    const auto hidden = make("Hidden");
    hidden->SetActive(false);
    const auto empty = make("Empty");
    scene.AddVoxelDataComponent(empty.get(), false)->resource = std::make_shared<ke::scene::VoxelDataResource>();
    const auto filled = make("Filled");
    auto voxels = scene.AddVoxelDataComponent(filled.get(), false);
    voxels->resource = std::make_shared<ke::scene::VoxelDataResource>();
    // The count is the only difference between "Filled" and "Empty": both have a component and a
    // resource, so a zero count alone gives the "no voxel content" refusal.
    voxels->resource->voxelCount = 42;

    const ke::Guid missing = ke::Guid::FromHexString("0123456789abcdef0123456789abcdef");
    const auto named = [](const std::shared_ptr<ke::scene::Object>& object) {
        return "object " + object->GetUid().ToHexString() + " (" + object->GetName() + ")";
    };
    struct Case
    {
        ke::Guid id;
        bool hint;
        std::string error; // empty: framed at the hint
    };
    // The first three cases pass a hint and are still refused, so a hint does not override a
    // missing, inactive or empty object. The last two repeat earlier ids with the hint turned on,
    // which turns their refusal into a frame.
    const Case cases[] = {
        {missing, true, "no object with id 0123456789abcdef0123456789abcdef on this client - is it replicated?"},
        {hidden->GetUid(), true, named(hidden) + " is not visible on this client - inactive in hierarchy"},
        {empty->GetUid(), true, named(empty) + " has no voxel content to frame"},
        {filled->GetUid(), false, named(filled) + " is not streamed yet - retry"},
        {plain->GetUid(), false, named(plain) + " has no VoxelData to frame"},
        {filled->GetUid(), true, ""},
        {plain->GetUid(), true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id.ToHexString() + (c.hint ? " with hint" : ""));
        std::array<float, 3> focus{};
        float extent = 0.0f;
        std::string error;
        // A new cache for each case keeps one resolution from influencing the next.
        std::unordered_map<int32_t, std::array<float, 3>> cache;
        const bool framed =
            client->ResolveCaptureTarget(c.id, c.hint, {1.0f, 2.0f, 3.0f}, 4.5f, cache, focus, extent, error);
        EXPECT_EQ(framed, c.error.empty());
        EXPECT_EQ(error, c.error);
        if (framed)
        {
            EXPECT_EQ(focus, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
            EXPECT_EQ(extent, 4.5f);
        }
    }
}
} // namespace
