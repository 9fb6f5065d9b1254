// A server's VoxelData components reach its clients: the records the server
// scene writes when a synced component attaches, changes its flag, goes away
// or a client joins, applied to a client scene as the client session applies
// them.

#include "Core/File/XFile.h"
#include "Scene/Object.h"
#include "Scene/ScriptFixture.h"
#include "Scene/ScriptSync.h"
#include "Scene/SyncApplier.h"

#include <gtest/gtest.h>

namespace
{
using ke::XFile;

class VoxelDataSyncTest : public ke::test::ScriptFixture
{
protected:
    void SetUp() override
    {
        // Calls the logger's SetUp directly and bypasses ScriptFixture's, because the scene is
        // opened by the next line with its own argument.
        LoggerFixture::SetUp();
        Open(true);
        client = std::make_unique<ke::scene::ClientScene>("ClientScene", nullptr, nullptr, nullptr, nullptr, false,
                                                          nullptr);
        crate = scene->CreateObject(nullptr, "Crate");
        // The tests look for this id in the records and on the client's copy; an object that was
        // given none has -1.
        crate->mEntityId = 5;
    }

    // The client scene's objects go before the scene itself, and both before the base fixture
    // takes down the server side.
    void TearDown() override
    {
        client->ForceDestroyAllObjects();
        client.reset();
        ScriptFixture::TearDown();
    }

    // Attaches a new VoxelData to the crate as a script's AddVoxelData does.
    std::shared_ptr<ke::scene::VoxelData> AddToCrate()
    {
        auto data = scene->AddVoxelDataComponent(crate.get(), false);
        scene->RefreshStaticVoxelData(data.get());
        return data;
    }

    // The record types waiting for that client, in order.
    std::vector<ke::SyncRecordType> Pending(uint64_t clientId)
    {
        // Works on a copy, so looking at the pending records does not consume them and a later
        // Deliver still applies them.
        XFile message = lua->clientSyncBuffers[clientId];
        std::vector<ke::SyncRecordType> types;
        // An empty buffer has no header either, so it must not reach ReadSyncHeader.
        if (message.data.empty())
            return types;
        ke::ReadSyncHeader(message);
        ke::SyncRecord record;
        while (message.Remaining() > 0 && ke::ReadSyncRecord(message, record))
            types.push_back(record.type);
        return types;
    }

    // Client 1's message applied to the client scene; every buffer emptied.
    void Deliver()
    {
        // The copy must be taken before the reset, which empties client 1's buffer as well.
        // Records for the other clients are dropped unread, so a Pending after a Deliver shows
        // only what was written since.
        XFile message = lua->clientSyncBuffers[1];
        lua->ResetSyncBuffers(0);
        if (!message.data.empty())
            ke::scene::SyncApplier(*client, ke::scene::SyncApplier::Side::Client).ApplyMessage(message);
    }

    // Gives null when the client has no component with that id. The pointer does not keep the
    // component alive, so tests look it up again after each Deliver.
    ke::scene::VoxelData* ClientCopy(const ke::Guid& id) const
    {
        return dynamic_cast<ke::scene::VoxelData*>(client->FindComponentByUid(id).get());
    }

    std::unique_ptr<ke::scene::ClientScene> client;
    std::shared_ptr<ke::scene::Object> crate;
};

TEST_F(VoxelDataSyncTest, AnAttachedSyncedComponentAppearsOnTheClientOnItsObject)
{
    const auto data = AddToCrate();
    // Each client has its own buffer, and the record must be in all three.
    for (uint64_t id : {1, 2, 3})
        EXPECT_EQ(Pending(id), std::vector{ke::SyncRecordType::AddVoxelDataComponent}) << "client " << id;
    Deliver();
    ke::scene::VoxelData* copy = ClientCopy(data->GetUid());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->GetObject(), nullptr);
    EXPECT_EQ(copy->GetObject()->GetName(), "Crate");
    EXPECT_EQ(copy->GetObject()->GetUid(), crate->GetUid());
    EXPECT_EQ(copy->GetObject()->mEntityId, 5);
    EXPECT_TRUE(copy->syncToClients);
    EXPECT_FALSE(copy->isStatic) << "a client never holds a static VoxelData";
    EXPECT_TRUE(copy->IsAttached());
}

TEST_F(VoxelDataSyncTest, ANestedObjectWithoutEntityTravelsWithItsPath)
{
    // Neither object gets an entity id, so the client has to rebuild the box from its path, parent
    // included.
    auto parent = scene->CreateObject(nullptr, "Shelf");
    auto child = scene->CreateObject(parent.get(), "Box");
    auto data = scene->AddVoxelDataComponent(child.get(), false);
    scene->RefreshStaticVoxelData(data.get());
    Deliver();
    ke::scene::VoxelData* copy = ClientCopy(data->GetUid());
    ASSERT_NE(copy, nullptr);
    ke::scene::Object* box = copy->GetObject();
    EXPECT_EQ(box->mEntityId, -1);
    ASSERT_NE(box->GetParent(), nullptr);
    EXPECT_EQ(box->GetParent()->GetName(), "Shelf");
    // The client's parent carries the server's id, so it is the same object to both sides and not
    // just one of the same name.
    EXPECT_EQ(box->GetParent()->GetUid(), parent->GetUid());
}

TEST_F(VoxelDataSyncTest, TheScriptFlagWithdrawsAndAnnouncesTheComponent)
{
    const auto data = AddToCrate();
    // Takes the add record out of the buffers, so that the flag change below leaves the delete
    // record alone in them.
    Deliver();
    ke::lua::StateView(L()).Set("vd", data);
    // Run returns the script's error text, and an empty string means it ran through.
    ASSERT_EQ(Run("vd.syncToClients = false"), "");
    EXPECT_FALSE(data->syncToClients);
    EXPECT_EQ(Pending(2), std::vector{ke::SyncRecordType::DeleteVoxelDataComponent});
    Deliver();
    EXPECT_EQ(ClientCopy(data->GetUid()), nullptr);
    EXPECT_EQ(client->FindObjectByUid(crate->GetUid()), nullptr) << "its last component gone, the object goes";
    // The same value again writes nothing.
    ASSERT_EQ(Run("vd.syncToClients = false"), "");
    EXPECT_TRUE(Pending(1).empty());
    ASSERT_EQ(Run("vd.syncToClients = true"), "");
    Deliver();
    EXPECT_NE(ClientCopy(data->GetUid()), nullptr);
    // Drops Lua's reference to the component before the scenes are taken down.
    ke::lua::StateView(L()).Set("vd", ke::lua::Nil{});
}

TEST_F(VoxelDataSyncTest, TheBareFlagSetterTellsNoClient)
{
    const auto data = AddToCrate();
    // Clears the add record written by AddToCrate, so that anything pending below would come from
    // the setter.
    lua->ResetSyncBuffers(0);
    // Both directions are tried: unlike the script property in the test above, neither off nor on
    // may write a record.
    for (const bool on : {false, true})
    {
        data->SetSyncToClientsFlag(on);
        EXPECT_EQ(data->GetSyncToClients(), on);
        EXPECT_TRUE(Pending(1).empty()) << on;
    }
}

TEST_F(VoxelDataSyncTest, AClientJoiningLaterGetsOnlyTheSyncedComponents)
{
    const auto synced = AddToCrate();
    auto quiet = scene->AddVoxelDataComponent(scene->CreateObject(nullptr, "Quiet").get(), false);
    // Turned off before the refresh, so this component is never offered for syncing.
    quiet->syncToClients = false;
    scene->RefreshStaticVoxelData(quiet.get());
    // Empties the buffers of what attaching wrote; from here on only the announcement can fill
    // them.
    lua->ResetSyncBuffers(0);
    ke::scene::AnnounceSyncedVoxelData(*scene, 2);
    EXPECT_TRUE(Pending(1).empty());
    EXPECT_TRUE(Pending(3).empty());
    XFile message = lua->clientSyncBuffers[2];
    ke::ReadSyncHeader(message);
    ke::SyncRecord record;
    ASSERT_TRUE(ke::ReadSyncRecord(message, record));
    EXPECT_EQ(record.type, ke::SyncRecordType::AddVoxelDataComponent);
    EXPECT_EQ(record.componentId, synced->GetUid());
    EXPECT_EQ(record.entityId, 5);
    // The synced component's record is the only one, which shows that the quiet one was left out.
    EXPECT_EQ(message.Remaining(), 0u);
}

TEST_F(VoxelDataSyncTest, RemovingOrDestroyingASyncedComponentWithdrawsIt)
{
    const auto removed = AddToCrate();
    auto lamp = scene->CreateObject(nullptr, "Lamp");
    auto destroyed = scene->AddVoxelDataComponent(lamp.get(), false);
    scene->RefreshStaticVoxelData(destroyed.get());
    // Both components must first exist on the client, or their absence at the end would mean
    // nothing.
    Deliver();
    ASSERT_NE(ClientCopy(removed->GetUid()), nullptr);
    ASSERT_NE(ClientCopy(destroyed->GetUid()), nullptr);
    // Two ways to lose a component: taken off an object that stays, and destroyed along with its
    // object. Each must write one delete record.
    scene->RemoveVoxelData(removed.get());
    scene->DestroyObject(lamp.get());
    EXPECT_EQ(Pending(3), (std::vector{ke::SyncRecordType::DeleteVoxelDataComponent,
                                       ke::SyncRecordType::DeleteVoxelDataComponent}));
    Deliver();
    EXPECT_EQ(ClientCopy(removed->GetUid()), nullptr);
    EXPECT_EQ(ClientCopy(destroyed->GetUid()), nullptr);
}

} // namespace
