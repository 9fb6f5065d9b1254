// Object records that carry voxel data in every stored form: a VoxelData of
// each version, the retired StaticVoxelData and VoxelRenderer records. Whole,
// each loads as the form says; cut short anywhere, each is refused with a
// reader text and the object stays as it was.

#include "Core/Asset/AssetLink.h"
#include "Core/File/XFile.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/SceneFixture.h"
#include "Scene/VoxelDataParams.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
using ke::XFile;

// The component base record (tag, version, id, active) of a VoxelData.
std::string ComponentBase()
{
    XFile file;
    // A default component is written in the current form, and only its base part is used.
    ke::scene::VoxelData().XSave(file);
    // Skips the 4 bytes of the VoxelData's own tag and version, then takes the base: 2 for tag, 2
    // for version, 16 for the id and 1 for the active flag. A change to the base record's size
    // must be followed here.
    return file.data.substr(4, 21);
}

// A VoxelData record of a version, its file named by path before version 3.
std::string VoxelDataRecord(uint16_t version)
{
    XFile file;
    file.WriteUInt16(ke::scene::TypeId::VoxelData);
    file.WriteUInt16(version);
    // The base is already encoded, so it is appended as raw bytes and not through a Write call,
    // which could add a length.
    file.data += ComponentBase();
    if (version < 3)
        file.WritePackedString("Voxels/t.kv");
    file.WriteBool(true);
    file.WriteBool(false);
    ke::scene::VoxelDataParams().XSave(file);
    if (version >= 2)
    {
        // The first of these flags is the outline; the test expects it set from version 2 on and
        // clear in versions 0 and 1.
        file.WriteBool(true);
        file.WriteBool(true);
        file.WriteFloat(1.5f);
    }
    if (version >= 3)
        ke::AssetLink().XSave(file);
    if (version >= 4)
        file.WriteBool(false);
    return file.data;
}

// Holds nothing but the base and a path. It must load as a VoxelData with isStatic set.
std::string StaticVoxelDataRecord()
{
    XFile file;
    file.WriteUInt16(ke::scene::TypeId::StaticVoxelData);
    file.WriteUInt16(1);
    file.data += ComponentBase();
    file.WritePackedString("Voxels/terrain.kv");
    return file.data;
}

// Gives no component of its own in the test: its outline flag must end up on the VoxelData stored
// beside it. Version 1 of VoxelData alone loads without an outline, but followed by this record it
// has one.
std::string VoxelRendererRecord()
{
    XFile file;
    file.WriteUInt16(ke::scene::TypeId::VoxelRenderer);
    file.WriteUInt16(1);
    file.data += ComponentBase();
    file.WriteBool(true);
    file.WriteBool(false);
    file.WriteFloat(2.0f);
    return file.data;
}

// An object "Crate" whose own record holds the component records, without
// children.
std::string ObjectRecord(const std::string& components)
{
    const auto object = std::make_shared<ke::scene::Object>();
    object->SetSelf(object);
    object->SetName("Crate");
    XFile own;
    object->XSaveOwn(own);
    object->ReleaseDetached();
    // The own record ends with the component list's terminator.
    std::string record = own.data.substr(0, own.data.size() - 2) + components;
    // The first two zero bytes put back the component list's terminator, now behind the added
    // records; the other two stand for the empty list of children.
    record.append(4, '\0');
    return record;
}

class VoxelDataRecordsTest : public ke::test::SceneFixture
{
protected:
    // The name differs from the record's "Crate" and there are no components, so a load that
    // failed halfway would show in either.
    std::shared_ptr<ke::scene::Object> Fresh()
    {
        auto object = std::make_shared<ke::scene::Object>();
        object->SetSelf(object);
        object->SetName("Before");
        return object;
    }
};

TEST_F(VoxelDataRecordsTest, EveryCutOfAVoxelRecordIsRefusedAndLeavesTheObject)
{
    // Which text appears depends on where the cut falls, so any of the three will do; another
    // text, or "no throw", fails the test.
    const std::set<std::string> readerTexts = {"XFile: File data load failed.",
                                               "XFile: LoadTypeVer: Serializable type mismatch.",
                                               "Object XLoad failed"};
    const struct
    {
        const char* what;
        std::string components;
        bool isStatic;
        bool outline;
    } records[] = {
        {"VoxelData version 0", VoxelDataRecord(0), false, false},
        {"VoxelData version 1", VoxelDataRecord(1), false, false},
        {"VoxelData version 2", VoxelDataRecord(2), false, true},
        {"VoxelData version 3", VoxelDataRecord(3), false, true},
        {"VoxelData version 4", VoxelDataRecord(4), false, true},
        {"StaticVoxelData", StaticVoxelDataRecord(), true, false},
        {"VoxelData and VoxelRenderer", VoxelDataRecord(1) + VoxelRendererRecord(), false, true},
    };
    for (const auto& r : records)
    {
        const std::string bytes = ObjectRecord(r.components);
        {
            const auto whole = Fresh();
            XFile file;
            file.data = bytes;
            // The whole record has to load first. If it did not, the refusal of its cut versions
            // would prove nothing about the cuts.
            ASSERT_EQ(ke::test::ThrownMessage([&] { whole->XLoad(file); }), "no throw") << r.what;
            EXPECT_EQ(whole->GetName(), "Crate") << r.what;
            const ke::scene::VoxelData* data = nullptr;
            // Searches by type because the object may hold components of other kinds.
            for (const auto& component : whole->GetComponents())
                if (const auto* found = dynamic_cast<const ke::scene::VoxelData*>(component.get()))
                    data = found;
            ASSERT_NE(data, nullptr) << r.what;
            EXPECT_EQ(data->isStatic, r.isStatic) << r.what;
            EXPECT_EQ(data->outline, r.outline) << r.what;
            whole->ReleaseDetached();
        }
        for (size_t cut = 0; cut < bytes.size(); ++cut)
        {
            // A new object for each cut keeps one failed load from influencing the next.
            const auto object = Fresh();
            XFile file;
            file.data = bytes.substr(0, cut);
            const std::string thrown = ke::test::ThrownMessage([&] { object->XLoad(file); });
            // The set has no "no throw" entry, so a cut record that loads quietly is caught here
            // too.
            EXPECT_TRUE(readerTexts.count(thrown)) << r.what << " cut at " << cut << ": " << thrown;
            EXPECT_EQ(object->GetName(), "Before") << r.what << " cut at " << cut;
            EXPECT_TRUE(object->HasNoComponents()) << r.what << " cut at " << cut;
            object->ReleaseDetached();
        }
    }
}
} // namespace
