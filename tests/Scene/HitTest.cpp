/*
 * Checks that a Hit survives its binary and its tree form, and that bad or partial input leaves
 * existing fields alone. FullHit supplies a record with every optional part set, the tests save
 * it, change or cut the saved form, load it again and compare through ExpectSame. The scene types
 * must be registered before the registry lookup works, which the fixture does once for the suite.
 */
#include "Scene/Hit.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Scene/Scene.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
using namespace ke::scene;

class HitTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Registration affects the whole process, so the flag keeps a repeated suite setup from
        // registering the types a second time.
        static std::once_flag once;
        std::call_once(once, [] {
            RegisterSceneTypes();
            // Another suite of this program may have registered the kind first.
            if (KETypeOf<HitType>() == 0)
                RegisterSceneEnum(1105);
        });
    }
};

Hit FullHit()
{
    Hit hit;
    hit.pos = {1.5f, -2.0f, 3.25f};
    hit.distance = 4.5f;
    // Static, so that each call returns the same id; otherwise two results of FullHit could not be
    // compared with each other.
    static const ke::Guid id = ke::Guid::Generate();
    hit.obj.id = id;
    hit.type = HitType::ObjectVoxel;
    hit.hasNormal = hit.hasColor = hit.hasMaterial = true;
    hit.normal = {0.0f, 1.0f, 0.0f};
    // The alpha of 0.5 differs from the 1.0 that a version 1 record gets, so a lost alpha would
    // show.
    hit.color = {0.25f, 0.5f, 0.75f, 0.5f};
    hit.material = "Granite";
    return hit;
}

void ExpectSame(const Hit& a, const Hit& b)
{
    EXPECT_EQ(a.pos, b.pos);
    EXPECT_EQ(a.distance, b.distance);
    EXPECT_EQ(a.obj.id, b.obj.id);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.hasNormal, b.hasNormal);
    EXPECT_EQ(a.hasColor, b.hasColor);
    EXPECT_EQ(a.hasMaterial, b.hasMaterial);
    EXPECT_EQ(a.normal, b.normal);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.material, b.material);
}

// A tree as a parsed document has it: the loading flag on every node.
void MarkLoading(XNode& node)
{
    node.loading = true;
    for (auto& child : node.children)
        MarkLoading(*child);
}

TEST_F(HitTest, BinaryFormKeepsEveryFieldThroughTheRegistry)
{
    // 602 is the type tag of Hit, and appears in the saved bytes as 0x5a, 0x02, low byte first.
    const KETypeInfo* info = KETypeTryGetInfo(602);
    ASSERT_NE(info, nullptr);
    const Hit source = FullHit();
    ke::XFile file;
    info->XFileSave(&source, file);
    // Tag, version, pos, distance, link (4 + 16), kind and flags, normal,
    // RGBA, then the material.
    EXPECT_EQ(file.data.substr(0, 4), ke::test::Bytes({0x5a, 0x02, 2, 0}));
    // Reading continues from pos, which stands at the end after the save.
    file.pos = 0;
    // Starts as null: the registry's load creates the object, and Destroy below has to release it.
    void* loaded = nullptr;
    info->XFileLoad(loaded, file);
    EXPECT_EQ(file.Remaining(), 0u);
    ExpectSame(*static_cast<Hit*>(loaded), source);
    info->Destroy(loaded);

    // Without its flags a record carries no normal, colour or material.
    Hit bare;
    ke::XFile small;
    bare.XSave(small);
    // The sum is 44 bytes, the part that is present whatever the flags say.
    EXPECT_EQ(small.data.size(), 4u + 12u + 4u + 20u + 4u);
}

TEST_F(HitTest, VersionOneColourLoadsWithFullAlpha)
{
    // Writes the older layout by hand, since XSave produces version 2.
    ke::XFile file;
    file.SaveTypeVer(602, 1);
    TVector3<float>{1.0f, 2.0f, 3.0f}.SaveXFile(file);
    file.WriteFloat(7.0f);
    ObjectLink().XSave(file);
    // The kind comes first, then the flags for normal, colour and material; only colour is set, so
    // nothing but its floats may follow.
    for (const int byte : {1, 0, 1, 0})
        file.WriteUInt8(static_cast<uint8_t>(byte));
    // Three floats without alpha; the loader has to supply 1.0 and must not read a fourth, which
    // would run past the end.
    for (const float component : {0.1f, 0.2f, 0.3f})
        file.WriteFloat(component);
    file.pos = 0;
    Hit hit;
    hit.XLoad(file);
    EXPECT_EQ(file.Remaining(), 0u);
    EXPECT_EQ(hit.type, HitType::StaticCommon);
    EXPECT_EQ(hit.color, (ke::Colorf{0.1f, 0.2f, 0.3f, 1.0f}));
    EXPECT_EQ(hit.distance, 7.0f);
}

TEST_F(HitTest, RefusedRecordsLeaveTheHitAsItWas)
{
    ke::XFile valid;
    FullHit().XSave(valid);
    std::string wrongTag = valid.data;
    wrongTag[0] = static_cast<char>(0x59); // 601, the filter's tag
    std::string newer = valid.data;
    newer[2] = 3;
    // The flags in the record are set, so a cut at 44 bytes ends just where the normal should
    // begin. The cut in the material comes much later, after all other fields could be read.
    const struct
    {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"tag 601", wrongTag, "XFile: LoadTypeVer: Serializable type mismatch."},
        {"version 3", newer, "XFile: LoadTypeVer: Serializable version mismatch."},
        {"cut in the material", valid.data.substr(0, valid.data.size() - 2), "XFile: File data load failed."},
        {"cut after the flags", valid.data.substr(0, 44), "XFile: File data load failed."},
    };
    for (const auto& c : cases)
    {
        ke::XFile file;
        file.data = c.bytes;
        Hit hit;
        // The value 9 marks the hit's earlier state. The cut records hold a readable distance of
        // 4.5, so a loader that wrote fields as it went would be caught.
        hit.distance = 9.0f;
        EXPECT_EQ(ke::test::ThrownMessage([&] { hit.XLoad(file); }), c.error) << c.name;
        ExpectSame(hit, [] {
            Hit kept;
            kept.distance = 9.0f;
            return kept;
        }());
    }
}

TEST_F(HitTest, TreeFormWritesOptionalChildrenOnlyWithTheirFlag)
{
    Hit source = FullHit();
    XNode node;
    source.XSer(node);
    EXPECT_EQ(node.FindChild("HitType")->value.GetText(), "ObjectVoxel");
    // The node was filled with the flag off; setting it throughout turns the next XSer from
    // writing to reading.
    MarkLoading(node);
    Hit loaded;
    loaded.XSer(node);
    ExpectSame(loaded, source);

    Hit bare;
    XNode bareNode;
    bare.XSer(bareNode);
    EXPECT_EQ(bareNode.FindChild("Normal"), nullptr);
    EXPECT_EQ(bareNode.FindChild("Color"), nullptr);
    EXPECT_EQ(bareNode.FindChild("Material"), nullptr);

    // A cleared flag skips its child; an unknown kind and a missing child keep
    // the field.
    node.FindChild("HasMaterial")->value.SetBool(false);
    // The kind is stored by name, and a name that matches no kind must not overwrite the field.
    node.FindChild("HitType")->value.SetText("Nowhere");
    Hit partial;
    partial.type = HitType::StaticTmp;
    // The tree still holds a Material child with "Granite", so "Kept" survives only if the cleared
    // flag is obeyed.
    partial.material = "Kept";
    partial.XSer(node);
    EXPECT_EQ(partial.type, HitType::StaticTmp);
    EXPECT_EQ(partial.material, "Kept");
    EXPECT_EQ(partial.normal, source.normal);

    XNode empty;
    empty.loading = true;
    Hit untouched = FullHit();
    untouched.XSer(empty);
    ExpectSame(untouched, FullHit());
}
} // namespace
