/*
 * Tests the object world's ownership rules: objects with their frames, meshes, collision volumes
 * and octree entries. Most tests build an object through NewObject, change it, release it or empty
 * the world, and then compare pool counts to find records lost on the way. Failed allocations are
 * provoked with a budget on pool takes. Since the world and the pools are process-wide, the
 * fixture restores the budget and tears the world down after each test; the two mesh tests at the
 * end manage without that world.
 */
#include "kvPhys/QvObj2.h"

#include "ProgramSlot.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/SceneCell.h"
#include "kvPhys/VolumeHierarchy.h"
#include "kvGfxStructs/keGlslShaders.h"

#include <gtest/gtest.h>

#include <cstdlib>

using kvphys::PoolUsed;

namespace
{
// Lives at namespace scope so that the lambda installed as the world's hook can count without
// capturing anything.
int s_textureClears = 0;

// Constructing one takes the snapshot, through the member initialisers. `Pools{}` therefore means
// the counts right now, and comparing it with an earlier object shows whether anything leaked.
struct Pools
{
    uint32_t objects = PoolUsed<_QvObj2_>();
    uint32_t frames = PoolUsed<QvJointf>();
    uint32_t meshes = PoolUsed<_QvMesh_>();
    uint32_t meshObjects = PoolUsed<QvMeshObjectf>();
    uint32_t meshLinks = PoolUsed<_TSimpleChain_<_QvMesh_*>>();
    uint32_t objectLinks = PoolUsed<_TSimpleChain_<QvMeshObjectf*>>();
    uint32_t volumes = PoolUsed<_KvCDVolumeStruc>();

    bool operator==(const Pools&) const = default;
};

// Tears the world down after each test.
class QvObj2Test : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // -1 lifts the limit. A test that stops at a failed ASSERT may leave a budget behind,
        // which would starve the tests after it.
        kvphys::SetPoolTakeBudget(-1);
        QvObjWorld::TearDown();
    }

    // The object set-up's order.
    _QvObj2_* NewObject(const TMatrix4<float>& m)
    {
        const int32_t slot = world.objects.Acquire(true);
        _QvObj2_* object = QvObj2::Create(true);
        world.objects.Set(slot, object);
        const TMatrix4<float> identity;
        // The identity call creates the frame; SetFrameMatrix further down then puts the real
        // matrix into it and derives the integer position.
        EXPECT_EQ(object->SetFrame(&identity, false), 0);
        object->classIndex = object->dynamicPropsIndex = -1;
        object->SetIndex(slot);
        object->flags = (object->flags & ~0x20eu) | 1u;
        object->name.Assign("car");
        EXPECT_EQ(object->SetFrameMatrix(&m, false), 0);
        EXPECT_EQ(object->SetCDVolumes(-1, -1), 0);
        return object;
    }

    // An object at (at, at, at) of the radius and octree placement given,
    // for the octree's registration tests.
    _QvObj2_* PlacedObject(int32_t at, int32_t radius, uint32_t placement)
    {
        _QvObj2_* object = NewObject(TMatrix4<float>());
        object->position[0] = object->position[1] = object->position[2] = at;
        object->radius = radius;
        object->cellPlacement = placement;
        return object;
    }

    // The low three bits of the volume's flags hold the simple kind and the complex kind starts at
    // bit 3, so callers may pass both already combined.
    int32_t NewVolume(uint32_t simpleKind, void* simple)
    {
        const int32_t slot = world.AllocLegacyCDVolume();
        _KvCDVolumeStruc* volume = world.cdVolumes.Get(slot);
        volume->flags = simpleKind;
        volume->simple = simple;
        return slot;
    }

    QvObjWorld& world = QvObjWorld::Get();
};

TEST_F(QvObj2Test, CreationPlacesTheObjectAndRoundsHalvesAwayFromZero)
{
    EXPECT_EQ(world.worldBox.minX, -33554432);
    EXPECT_EQ(world.worldBox.maxZ, 33554432);

    TMatrix4<float> m;
    // Exact halves tell the rounding modes apart: away from zero gives -3 and 3, where
    // round-to-even would give -2 and 2. 1e30 does not fit an int32_t and has to saturate, since
    // the plain conversion is undefined.
    m(3, 0) = -2.5f;
    m(3, 1) = 2.5f;
    m(3, 2) = 1e30f;
    _QvObj2_* object = NewObject(m);
    EXPECT_EQ(object->position[0], -3);
    EXPECT_EQ(object->position[1], 3);
    EXPECT_EQ(object->position[2], INT32_MAX);
    EXPECT_EQ(object->frame->Kind(), 1u);
    EXPECT_EQ(object->meshIndex, -1);
    EXPECT_EQ(QvObjArray::GetValid(world.objects, object->index), object);

    // A frame that exists keeps its kind bits other than bit 2.
    object->frame->flags = 3u | 6u << kQvJointKindShift | kQvJointWorldMatrixValid;
    TMatrix4<float> moved;
    moved(3, 0) = 7.0f;
    ASSERT_EQ(object->SetFrame(&moved, false), 0);
    // Kind 6 (binary 110) becomes 7 (111): the matrix bit is added while the rotation and offset
    // bits and the valid flag stay.
    EXPECT_EQ(object->frame->flags, 3u | 7u << kQvJointKindShift | kQvJointWorldMatrixValid);
    EXPECT_EQ(object->frame->matrix(3, 0), 7.0f);
    EXPECT_EQ(object->position[0], 7);
}

TEST_F(QvObj2Test, SetCDVolumesDerivesTheVolumeTypes)
{
    _QvObj2_* object = NewObject(TMatrix4<float>());
    // The simple type follows the world volume's kind, but the complex type depends on both
    // volumes: a hierarchy in each gives V_COMPLEX_HOCOMBI, a hierarchy in the world volume alone
    // gives V_COMPLEX_HO. With no simple kind the type is still V_SCENE_SPHERE.
    struct Case
    {
        uint32_t simpleKind, complexKind;
        bool withLocal;
        uint32_t localComplexKind;
        uint32_t simpleType, complexType;
        int32_t volumeIndex; // 0: the local slot, -1: none
    } const cases[] = {
        {CDV_SIMPLE_CAPSF32, CDV_COMPLEX_NONE, false, 0, V_BCAPS_COMBI, V_COMPLEX_NONE, -1},
        {CDV_SIMPLE_SPHF32, CDV_COMPLEX_NONE, true, 0, V_SCENE_SPHERE, V_COMPLEX_NONE, 0},
        {CDV_SIMPLE_SPHI32, CDV_COMPLEX_HIERARCHY, true, CDV_COMPLEX_HIERARCHY, V_BSPHERE_COMBI, V_COMPLEX_HOCOMBI, 0},
        {CDV_SIMPLE_SPHI32, CDV_COMPLEX_HIERARCHY, true, 0, V_BSPHERE_COMBI, V_COMPLEX_HO, 0},
        {CDV_SIMPLE_NONE, CDV_COMPLEX_VSEGM, false, 0, V_SCENE_SPHERE, V_COMPLEX_WC_AA, -1},
    };
    // Taken after the object exists, so its frame is part of the baseline and the volumes made in
    // the loop must all be returned.
    const Pools before;
    for (const Case& c : cases)
    {
        const int32_t local = c.withLocal ? NewVolume(0, nullptr) : -1;
        if (c.withLocal)
            world.cdVolumes.Get(local)->flags = c.localComplexKind << 3;
        const int32_t wc = NewVolume(c.simpleKind | c.complexKind << 3, nullptr);
        ASSERT_EQ(object->SetCDVolumes(local, wc), 0);
        EXPECT_EQ(object->SimpleType(), c.simpleType);
        EXPECT_EQ(object->ComplexType(), c.complexType);
        EXPECT_EQ(object->volumeIndex, c.volumeIndex < 0 ? -1 : local);
        EXPECT_EQ(object->worldVolumeIndex, wc);
        object->ReleaseCDVolumes(true);
        EXPECT_EQ(object->flags & kQvObjVolumeTypeMask, 0u);
    }
    EXPECT_EQ(Pools{}, before);

    // A box's rotation follows the frame's matrix.
    QvCDOBBm4 box{};
    const int32_t wc = NewVolume(CDV_SIMPLE_EXTERNAL, &box);
    world.cdVolumes.Get(wc)->flags = CDV_SIMPLE_OBBM4;
    ASSERT_EQ(object->SetCDVolumes(-1, wc), 0);
    EXPECT_EQ(object->SimpleType(), V_BBOX);
    // The box points at the frame's matrix instead of holding a copy, so it turns with the object
    // and depends on the frame staying alive.
    EXPECT_EQ(box.rotation, &object->frame->matrix);
    world.cdVolumes.Get(wc)->flags = CDV_SIMPLE_EXTERNAL; // the box is this test's
    // A slot number not in use is treated as no volume: the call succeeds, the old volume is
    // dropped and the type bits are cleared.
    ASSERT_EQ(object->SetCDVolumes(-1, 12345), 0);
    EXPECT_EQ(object->worldVolumeIndex, -1);
    EXPECT_EQ(object->flags & kQvObjVolumeTypeMask, 0u);
}

TEST_F(QvObj2Test, WorldVolumesFollowTheFrame)
{
    TMatrix4<float> m;
    m(0, 0) = 2.0f; // doubles radii
    m(3, 0) = 1000.0f;
    _QvObj2_* object = NewObject(m);
    // Both capsules come from the pool because the volumes take ownership of them and give them
    // back at teardown.
    auto* localCapsule = kvphys::PoolTake<Capsule<float>>();
    *localCapsule = {{0, 0, 0}, {0, 1, 0}, 100.0f, 10.0f};
    auto* worldCapsule = kvphys::PoolTakeZeroed<Capsule<float>>();
    const int32_t local = NewVolume(CDV_SIMPLE_CAPSF32, localCapsule);
    const int32_t wc = NewVolume(CDV_SIMPLE_CAPSF32, worldCapsule);
    ASSERT_EQ(object->SetCDVolumes(local, wc), 0);
    // The matrix scales x alone. The capsule runs along y, so its length stays 100, while its
    // radius takes the larger scale and goes from 10 to 20. The object's radius reaches to the far
    // end: 100 + 20 = 120.
    object->SetPosition({1000, 0, 0}, true, true);
    EXPECT_EQ(worldCapsule->p0, (KvVec3f{1000, 0, 0}));
    EXPECT_EQ(worldCapsule->dir, (KvVec3f{0, 1, 0}));
    EXPECT_EQ(worldCapsule->length, 100.0f);
    EXPECT_EQ(worldCapsule->radius, 20.0f);
    EXPECT_EQ(object->radius, 120); // the far end sphere

    // With no length there is no direction to normalise, so the world capsule falls back to the x
    // axis and a tiny positive length.
    localCapsule->length = 0.0f; // collapses
    object->SetPosition({1000, 0, 0}, true, false);
    EXPECT_EQ(worldCapsule->dir, (KvVec3f{1, 0, 0}));
    EXPECT_EQ(worldCapsule->length, 1e-6f);

    // The box is relative to the object's position: the capsule lies at x = 1000, yet minX is -20
    // and not 980.
    const AABB3f box = object->GetABBBOcFromCDVolume(false, false);
    EXPECT_EQ(box.minX, -20.0f);
    EXPECT_EQ(box.maxZ, 20.0f);
}

TEST_F(QvObj2Test, PoolsRunningDryLeaveNothingHalfBuilt)
{
    _QvObj2_* object = NewObject(TMatrix4<float>());
    const int32_t meshSlot = world.AcquireMesh();
    const Pools before;
    // A mesh object, its mesh link and its frame link.
    for (int budget = 0; budget < 3; ++budget)
    {
        // The budget is the number of takes that still succeed, so 0, 1 and 2 make AttachMesh fail
        // at its first, second and third take.
        kvphys::SetPoolTakeBudget(budget);
        EXPECT_EQ(object->AttachMesh(meshSlot), -1) << budget;
        EXPECT_EQ(object->meshIndex, -1);
        EXPECT_EQ(Pools{}, before) << budget;
        EXPECT_NE(QvObjArray::GetValid(world.meshes, meshSlot), nullptr) << "the slot keeps its mesh";
    }
    kvphys::SetPoolTakeBudget(-1);
    EXPECT_EQ(object->AttachMesh(-1), -1);
    EXPECT_EQ(object->AttachMesh(meshSlot + 1), -1);

    // A new object's frame, a mesh slot and record, then AttachMesh's three.
    _QvObj2_* bare = QvObj2::Create(true);
    // A second baseline is needed because the bare object itself now counts as in use.
    const Pools beforeBare;
    const int32_t meshesUsed = world.meshes.GetUsedCount();
    // Five takes are needed: the frame, the mesh record and AttachMesh's three; the slot costs
    // none. Budgets 0 to 4 thus break the call at each stage, and the budget of exactly 5
    // afterwards shows that no stage was missed.
    for (int budget = 0; budget < 5; ++budget)
    {
        kvphys::SetPoolTakeBudget(budget);
        EXPECT_EQ(bare->SetFrame(nullptr, true), -1) << budget;
        EXPECT_EQ(bare->frame, nullptr);
        EXPECT_EQ(Pools{}, beforeBare) << budget;
        EXPECT_EQ(world.meshes.GetUsedCount(), meshesUsed);
    }
    kvphys::SetPoolTakeBudget(5);
    ASSERT_EQ(bare->SetFrame(nullptr, true), 0);
    kvphys::SetPoolTakeBudget(-1);
    EXPECT_EQ(bare->frame->Kind(), 0u);
    EXPECT_GE(bare->meshIndex, 0);
    // This object was not entered in the object table, so the world's teardown would not find it.
    bare->Release();
}

TEST_F(QvObj2Test, DestroyAllObjectsReleasesEachObjectOnceAndEmptiesEveryPool)
{
    const Pools empty;
    std::vector<_QvObj2_*> objects;
    for (int i = 0; i < 300; ++i)
    {
        TMatrix4<float> m;
        m(3, 0) = float(i);
        _QvObj2_* object = NewObject(m);
        if (i % 3 == 0)
        {
            const int32_t meshSlot = world.AcquireMesh();
            ASSERT_EQ(object->AttachMesh(meshSlot), 0);
        }
        const int32_t local = world.AllocLegacyCDVolume();
        QvvHierarchyElm* tree = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, nullptr);
        world.cdVolumes.Get(local)->SetComplexVolume(CDV_COMPLEX_HIERARCHY, tree);
        const int32_t wc = world.AllocLegacyCDVolume();
        // Each volume owns its tree. Sharing one between both volumes would release it twice.
        world.cdVolumes.Get(wc)->SetComplexVolume(CDV_COMPLEX_HIERARCHY, QvvHierarchyElm::CopyTree(tree));
        ASSERT_EQ(object->SetCDVolumes(local, wc), 0);
        objects.push_back(object);
    }
    // Some objects are also owned by a chain.
    for (int i = 0; i < 300; i += 7)
    {
        // Pushes a link at the head of the chain. The object is now reachable from the table and
        // from a chain, and must still be released once.
        auto* link = kvphys::PoolTake<QvObjWorld::ObjectChain>();
        *link = {world.objectChains[size_t(i % 1024)], objects[size_t(i)]};
        world.objectChains[size_t(i % 1024)] = link;
    }
    // Two materials in use name one program, a third past the count too.
    KE_GLSL_SHADERS::_Program* program = KE_GLSL_SHADERS::NewProgram();
    const int32_t programId = PutProgram(program);
    for (int i = 0; i < 3; ++i)
        world.materials[size_t(i)].programId = programId;
    world.materialCount = 2;
    ASSERT_TRUE(world.SetLayerManager(1, 13));
    s_textureClears = 0;
    world.clearTextureRecords = [] { ++s_textureClears; };
    // Without full, layer managers survive. Two of the three materials lie below materialCount, so
    // the program's useCount ends at 2.
    _QvObj2_::DestroyAllObjects(world, false);
    world.clearTextureRecords = nullptr;
    EXPECT_EQ(Pools{}, empty);
    EXPECT_EQ(PoolUsed<QvvHierarchyElm>(), 0u);
    EXPECT_EQ(PoolUsed<QvObjWorld::ObjectChain>(), 0u);
    EXPECT_EQ(world.GetObjectCount(), 0);
    EXPECT_NE(world.GetCollection(1), nullptr) << "kept without full";
    EXPECT_EQ(s_textureClears, 1);
    EXPECT_EQ(world.materialCount, 0);
    EXPECT_EQ(program->useCount, 2u);
    _QvObj2_::DestroyAllObjects(world, true);
    EXPECT_EQ(world.GetCollection(1), nullptr);
    EXPECT_EQ(program->useCount, 2u) << "an empty list bumps nothing";
    KE_GLSL_SHADERS::RemoveProgram(programId, false);
}

// Counts entries in the whole subtree, descending where a cell has been subdivided. The object
// pointer is compared and not dereferenced, which lets callers pass an object already released.
int EntriesNaming(const SceneCell* cell, const _QvObj2_* object)
{
    int n = 0;
    for (const SceneCell::EntryLink* e = cell->entries; e; e = e->next)
        n += e->value == object;
    if (!cell->IsLeaf())
        for (const SceneCell* child : cell->children)
            n += EntriesNaming(child, object);
    return n;
}

TEST_F(QvObj2Test, ObjectFrameMeshObjectAndCellPoolsCarryTheirDisplayNames)
{
    _QvObj2_* object = NewObject(TMatrix4<float>());
    ASSERT_EQ(object->AttachMesh(world.AcquireMesh()), 0);
    ASSERT_NE(world.cellRoot, nullptr);
    EXPECT_STREQ(TContPool<_QvObj2_>::Record()->GetDisplayName(), "QvObj2");
    EXPECT_STREQ(TContPool<QvJointf>::Record()->GetDisplayName(), "QvJointf");
    EXPECT_STREQ(TContPool<QvMeshObjectf>::Record()->GetDisplayName(), "QvMeshObject");
    EXPECT_STREQ(TContPool<SceneCell>::Record()->GetDisplayName(), "SceneCell");
}

TEST_F(QvObj2Test, ReleasedObjectsLeaveTheOctree)
{
    // A point object in a cell subdivided after it was added, and a sphere
    // spread over several cells.
    _QvObj2_* point = PlacedObject(1000, 0, 0u | 20u << 3 | 20u << 8);
    _QvObj2_* sphere = PlacedObject(0, 40000, 1u | 14u << 3 | 14u << 8);
    _QvObj2_* neighbour = PlacedObject(3000, 100, 1u | 10u << 3 | 10u << 8);
    SceneCell* root = world.cellRoot;
    ASSERT_NE(root, nullptr);
    for (_QvObj2_* o : {point, sphere, neighbour})
        ASSERT_EQ(SceneCell::InsertObject(root, o, true), 0);
    // Confirms the starting point: one entry for the point, several for the sphere. Without
    // entries the zero counts after release would prove nothing.
    ASSERT_EQ(EntriesNaming(root, point), 1);
    ASSERT_GT(EntriesNaming(root, sphere), 1);
    const int neighbourEntries = EntriesNaming(root, neighbour);

    for (_QvObj2_* o : {point, sphere})
    {
        // Frees the slot while the object's index can still be read. The object is released
        // separately, and that is what removes its octree entries.
        world.objects.Release(o->index);
        o->Release();
        EXPECT_EQ(EntriesNaming(root, o), 0);
    }
    EXPECT_EQ(EntriesNaming(root, neighbour), neighbourEntries);

    // Emptying the world empties the octree down to its root.
    _QvObj2_::DestroyAllObjects(world, false);
    EXPECT_EQ(world.cellRoot, root);
    EXPECT_TRUE(root->IsLeaf());
    EXPECT_EQ(root->entries, nullptr);
    EXPECT_EQ(PoolUsed<SceneCell>(), 1u);
    EXPECT_EQ(PoolUsed<SceneCell::EntryLink>(), 0u);
}

TEST_F(QvObj2Test, AnObjectMovedSinceItsRegistrationLeavesNoEntryBehind)
{
    // Registered, then moved without registering again: a point object to
    // another cell, a sphere off the cells it was entered in.
    _QvObj2_* point = PlacedObject(1000, 0, 0u | 20u << 3 | 20u << 8);
    _QvObj2_* sphere = PlacedObject(0, 40000, 1u | 14u << 3 | 14u << 8);
    SceneCell* root = world.cellRoot;
    ASSERT_NE(root, nullptr);
    for (_QvObj2_* o : {point, sphere})
        ASSERT_EQ(SceneCell::InsertObject(root, o, true), 0);
    // Looking up cells from the present position would miss the old entries: the point was entered
    // at x = 1000 and now claims -5000000. Release has to find them where they were registered.
    point->position[0] = -5000000;
    sphere->position[0] = 9000000;
    for (_QvObj2_* o : {point, sphere})
    {
        world.objects.Release(o->index);
        o->Release();
        EXPECT_EQ(EntriesNaming(root, o), 0);
    }
    // The counter kept along the tree must drop too, not just the entry lists.
    EXPECT_EQ(root->subtreeEntries, 0u);
}

TEST(QvMesh, DestroyingTheContentFreesTheBuffersAndKeepsTheOtherHeaderWords)
{
    _QvMesh_ mesh{};
    for (QvMeshBuffer& buffer : mesh.buffers)
    {
        // Both buffers start as {21, 7, 7, 7}. The first loses words 0 and 1 and the second words
        // 1 and 2, so the leftover values show exactly which words each buffer's clean-up touches.
        buffer.words[0] = 21;
        buffer.words[1] = buffer.words[2] = buffer.words[3] = 7;
        buffer.data = std::malloc(16);
    }
    mesh.vectorBegin = static_cast<uint8_t*>(std::malloc(8));
    mesh.vectorEnd = mesh.vectorCapacity = mesh.vectorBegin + 8;
    mesh.DestroyContent();
    const uint32_t first[4] = {0, 0, 7, 7}, second[4] = {21, 0, 0, 7};
    for (int w = 0; w < 4; ++w)
    {
        EXPECT_EQ(mesh.buffers[0].words[w], first[w]) << w;
        EXPECT_EQ(mesh.buffers[1].words[w], second[w]) << w;
    }
    EXPECT_EQ(mesh.buffers[0].data, nullptr);
    EXPECT_EQ(mesh.buffers[1].data, nullptr);
    EXPECT_EQ(mesh.vectorBegin, nullptr);
    mesh.DestroyContent(); // nothing left to free
}

TEST(QvMeshSlotTable, ReleaseGivesTheRecordBackWithItsContentFreed)
{
    QvMeshSlotTable table{4, 1};
    const uint32_t poolBefore = PoolUsed<_QvMesh_>();
    const int32_t filled = table.Acquire(true);
    _QvMesh_* mesh = kvphys::PoolTakeZeroed<_QvMesh_>();
    ASSERT_NE(mesh, nullptr);
    mesh->buffers[0].data = std::malloc(16);
    mesh->vectorBegin = static_cast<uint8_t*>(std::malloc(8));
    table.Set(filled, mesh);
    // Acquire does not create a record here, so releasing this slot later has to cope with an
    // empty one.
    const int32_t empty = table.Acquire(true); // taken, no record yet
    ASSERT_EQ(table.GetUsedCount(), 2);
    EXPECT_EQ(PoolUsed<_QvMesh_>(), poolBefore + 1);

    table.Release(filled);
    EXPECT_FALSE(table.IsUsed(filled));
    EXPECT_EQ(PoolUsed<_QvMesh_>(), poolBefore);
    table.Release(filled); // a free slot is left alone
    EXPECT_EQ(PoolUsed<_QvMesh_>(), poolBefore);
    table.Release(empty);
    EXPECT_EQ(table.GetUsedCount(), 0);
}
} // namespace
