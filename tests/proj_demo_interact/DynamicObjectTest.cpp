// Edits of moving objects: the intersection agent's search of the legacy
// objects' voxel models (kept in the atlas collection 3) next to the static
// terrain, and the wheel shape a changed wheel needs sampled again.

#include "proj_demo_interact/ClientInteractEvent.h"
#include "proj_demo_interact/PrimVolumeIsectAgent.h"

#include "EventFixture.h"

#include "../kv_t/OutputCapture.h"
#include "game_volume/kvVolumeAgentAtlasGraph/AtlasGraphAgent.h"
#include "game_volume/kvVolumePlotterHead/DebugDrawSink.h"
#include "kvPhys/CarProps.h"
#include "kvPhys/Joint.h"
#include "kvPhys/LegacyObjectSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/SceneCell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using kvtest::Down;
using kvtest::kClient;
using kvtest::kE;
constexpr int32_t kAtlas = 3;
constexpr int32_t kAtlasShift = 4;
constexpr uint32_t kSearched = 0x400;

_QvObj2_& Obj(int32_t index)
{
    return *QvObjWorld::Get().objects.Get(index);
}

// The slab of EventFixture, and in collection 3 a cube of voxels
// [1024, 1088)^3 in atlas coordinates, the model of a legacy object placed
// with its cube's centre at `at`.
class DynamicObjectTest : public ::testing::Test, public kvtest::EventFixture
{
protected:
    void SetUp() override
    {
        _KvVPlotterHead& head = Head(kAtlas);
        head.SetLevels(kPen0Sdp, 1, 0, -1);
        head.Init(kAtlas, nullptr, m_atlas.get(), "a");
        ASSERT_EQ(head.PrepareLayers(0), 0);
        ke::database::ILayer* elements = m_atlas->GetLayer(int32_t(m_atlas->CreateLayer()));
        elements->valueWidthCode = 8;
        elements->AddLod(3, kAtlasShift);
        head.atlasGraphLayer = int32_t(m_atlas->GetLayerSlotCount()) - 1;
        for (int32_t x = 1024; x < 1088; x += kE)
            for (int32_t y = 1024; y < 1088; y += kE)
                for (int32_t z = 1024; z < 1088; z += kE)
                    Volume(kAtlas, 0).SetVoxel({x, y, z});
        BuildLods(kAtlas);
        for (_KvVPlotterHead::Pen& pen : head.levelCaches)
            pen.penBox = {-4096, -4096, -4096, 4096, 4096, 4096};
        KEVolume::_AtlasGraph::_Elm elm;
        elm.state = 2;
        // Mask LODs 0 (byte 3) to the terminal value 7 - 4.
        elm.unused1[1] = 7;
        for (int a = 0; a < 3; ++a)
        {
            elm.boxMin[a] = 1024;
            elm.boxMax[a] = 1088;
        }
        ke::database::VLod* lod = elements->GetLod(0);
        const int32_t s = kAtlasShift + 3;
        ke::database::BtHandle bt =
            lod->GetBtForWrite({m_model.x >> (s - 2), m_model.y >> (s - 3), m_model.z >> (s - 3)});
        std::memcpy(bt.GetBtForWrite() + 32 * ((m_model.x >> kAtlasShift) & 1), &elm, sizeof elm);
    }
    void TearDown() override
    {
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
    }
    // A legacy object at the point, with the cube as its model when given.
    int32_t Place(const KvVec3f& at, uint32_t flags, const _DbSegmPtr* model)
    {
        TMatrix4<float> m;
        m(3, 0) = at.x;
        m(3, 1) = at.y;
        m(3, 2) = at.z;
        const int32_t index = m_setup.CreateLegacyObject("cube", &m, 64.0f);
        EXPECT_GE(index, 0);
        _QvObj2_& object = Obj(index);
        object.flags |= flags;
        EXPECT_EQ(SceneCell::InsertObject(QvObjWorld::Get().cellRoot, &object, true), 0);
        if (model)
        {
            EXPECT_EQ(object.AddSpecialProp(KvLegacyAttachment::kAtlasTag, 0), 0);
            object.specialProps->value.userData = const_cast<_DbSegmPtr*>(model);
        }
        return index;
    }
    KESceneIsect::_VolumeIsectInfo Aim(int32_t kind, uint32_t mask = 0xFFFFFFFFu, int32_t debugLevel = 0)
    {
        _PrimVolumeIsectAgent agent(&core, mask);
        agent.debugLevel = debugLevel;
        PrimRay ray{{260, 1000, 260}, {0, -1, 0}, 2000};
        return agent.Intersect(ray, PrimSdpInterval(-1, -1), 0, kind);
    }

    std::unique_ptr<ke::database::LayerManager> m_atlas = ke::database::LayerManager::CreateInMemory(13);
    LegacyPhysics::LegacyObjectSetup m_setup;
    const _DbSegmPtr m_model{1024, 1024, 1024, kAtlas, 0, 0};
    const _DbSegmPtr m_nowhere{2048, 1024, 1024, kAtlas, 0, 0};
};

// Straight down at (260, 260) from y 1000: the slab's top is y 128; a cube
// above it at y 400 (its top y 432) or below it at y -400.
TEST_F(DynamicObjectTest, TheNearerOfTerrainAndObjectIsHit)
{
    struct Case
    {
        const char* what;
        float y;
        uint32_t flags;
        bool modelled;
        int32_t kind;
        uint32_t mask;
        int32_t collection; // -1: no hit
    };
    const Case cases[] = {
        {"object only", 400, kSearched, true, 3, ~0u, kAtlas},
        {"object before the terrain", 400, kSearched, true, 0, ~0u, kAtlas},
        {"objects first, object nearer", 400, kSearched, true, 1, ~0u, kAtlas},
        {"object behind the terrain", -400, kSearched, true, 0, ~0u, 0},
        {"objects first, object behind", -400, kSearched, true, 1, ~0u, 0},
        {"static only", 400, kSearched, true, 2, ~0u, 0},
        {"object not searched", 400, 0, true, 3, ~0u, -1},
        {"object without a model", 400, kSearched, false, 3, ~0u, -1},
        {"atlas collection masked out", 400, kSearched, true, 3, ~(1u << kAtlas), -1},
        {"kind 4", 400, kSearched, true, 4, ~0u, -1},
    };
    for (const Case& k : cases)
    {
        const int32_t index = Place({256, k.y, 256}, k.flags, k.modelled ? &m_model : nullptr);
        const KESceneIsect::_VolumeIsectInfo hit = Aim(k.kind, k.mask);
        EXPECT_EQ(hit.collectionId, k.collection) << k.what;
        if (k.collection == kAtlas)
        {
            EXPECT_EQ(hit.object, &Obj(index)) << k.what;
            EXPECT_EQ(hit.lodIndex, 0) << k.what;
            // The top voxel under the ray, in atlas coordinates and in the world.
            EXPECT_EQ(hit.position, (KvVec3i{1060, 1084, 1060})) << k.what;
            EXPECT_EQ(hit.worldPosition, (KvVec3i{260, int32_t(k.y) + 28, 260})) << k.what;
        }
        else if (k.collection == 0)
        {
            EXPECT_EQ(hit.object, nullptr) << k.what;
            EXPECT_EQ(hit.position.y, 124) << k.what;
        }
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
    }
}

// A frame that maps the model nowhere (a zero scale, or a value gone NaN in
// the simulation) gives no ray in atlas coordinates: the object is missed
// and the terrain below it still found.
TEST_F(DynamicObjectTest, AnObjectWhoseFrameCannotBeInvertedIsMissed)
{
    const struct
    {
        const char* what;
        float diagonal;
    } cases[] = {{"zero scale", 0.0f}, {"NaN", std::nanf("")}};
    for (const auto& k : cases)
    {
        _QvObj2_& object = Obj(Place({256, 400, 256}, kSearched, &m_model));
        ASSERT_NE(object.frame, nullptr);
        for (int i = 0; i < 3; ++i)
            object.frame->matrix(i, i) = k.diagonal;
        EXPECT_EQ(Aim(3).collectionId, -1) << k.what;
        EXPECT_EQ(Aim(0).collectionId, 0) << k.what;
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
    }
}

// Two objects of one model: the ray meets the same voxel of the model in
// both, and the nearer object is the hit whichever the search takes first.
TEST_F(DynamicObjectTest, TheNearerOfTwoObjectsOfOneModelIsHit)
{
    const int32_t upper = Place({256, 400, 256}, kSearched, &m_model);
    const int32_t lower = Place({256, -400, 256}, kSearched, &m_model);
    const struct
    {
        const char* what;
        PrimRay ray;
        int32_t nearer;
        int32_t worldY;
    } cases[] = {{"from above", {{260, 1000, 260}, {0, -1, 0}, 2000}, upper, 428},
                 {"from below", {{260, -1000, 260}, {0, 1, 0}, 2000}, lower, -428}};
    for (const auto& k : cases)
    {
        _PrimVolumeIsectAgent agent(&core);
        PrimRay ray = k.ray;
        const KESceneIsect::_VolumeIsectInfo hit = agent.Intersect(ray, PrimSdpInterval(-1, -1), 0, 3);
        EXPECT_EQ(hit.object, &Obj(k.nearer)) << k.what;
        EXPECT_EQ(hit.worldPosition.y, k.worldY) << k.what;
        EXPECT_LT(ray.length, 600.0f) << k.what;
    }
}

// A frame that scales the model: the ray meets the scaled cube where it
// stands in the world, and its length is the world distance of the hit.
TEST_F(DynamicObjectTest, AScaledObjectIsHitWhereItStands)
{
    const struct
    {
        float scale;
        // In atlas units from the origin's height to the top voxel's sphere
        // (radius 6, the ray off its centre by the offset on x and on z),
        // times the scale.
        float length;
        int32_t worldY;
    } cases[] = {{1.0f, 1000.0f - 428.0f - 6.0f, 428},
                 {2.0f, 2.0f * (1356.0f - 1084.0f - std::sqrt(36.0f - 2.0f * 2.0f * 2.0f)), 456},
                 {0.5f, 0.5f * (2256.0f - 1084.0f - std::sqrt(36.0f - 2.0f * 4.0f * 4.0f)), 414}};
    for (const auto& k : cases)
    {
        _QvObj2_& object = Obj(Place({256, 400, 256}, kSearched, &m_model));
        for (int i = 0; i < 3; ++i)
            object.frame->matrix(i, i) = k.scale;
        _PrimVolumeIsectAgent agent(&core);
        PrimRay ray{{260, 1000, 260}, {0, -1, 0}, 2000};
        const KESceneIsect::_VolumeIsectInfo hit = agent.Intersect(ray, PrimSdpInterval(-1, -1), 0, 3);
        EXPECT_EQ(hit.collectionId, kAtlas) << k.scale;
        EXPECT_EQ(hit.position.y, 1084) << k.scale;
        EXPECT_EQ(hit.worldPosition.y, k.worldY) << k.scale;
        EXPECT_NEAR(ray.length, k.length, 0.01f) << k.scale;
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
    }
}

TEST_F(DynamicObjectTest, AModelWithoutItsAtlasElementIsReportedAndSkipped)
{
    Place({256, 400, 256}, kSearched, &m_nowhere);
    kvtest::KvOutCapture capture;
    EXPECT_EQ(Aim(0).collectionId, 0);
    EXPECT_NE(capture.Text().find("Error: _PrimVolumeIsectAgent::_GetIsect(..): db_segm_ptr points to non-existent "
                                  "atlas elm!\n"),
              std::string::npos);
}

// Every end point of the debug lines drawn.
struct LineEnds : KvDebugDrawSink
{
    void DrawLine(const float from[3], const float to[3], const float*, const float*, float, int32_t) override
    {
        ends.push_back({from[0], from[1], from[2]});
        ends.push_back({to[0], to[1], to[2]});
    }
    bool Has(const KvVec3f& p) const
    {
        for (const KvVec3f& e : ends)
            if (std::fabs(e.x - p.x) < 0.01f && std::fabs(e.y - p.y) < 0.01f && std::fabs(e.z - p.z) < 0.01f)
                return true;
        return false;
    }
    std::vector<KvVec3f> ends;
};

TEST_F(DynamicObjectTest, DebugLevelsPrintTheSearch)
{
    Place({256, 400, 256}, kSearched, &m_model);
    const char* dynamic[] = {"\nFrame #", " objs_on_list: 1 prim=o(", "\tcube\n",
                             "\ncube ph=3 vx_sdp_lo_hi=(-1,-1) lod_i=0 target_sdp=0 ", " ISECT! "};
    const char* object[] = {"\ncube\n\tprim(in)=o(0.03,0.12,0.03),d(0.00,-1.00,0.00),L0.24 ",
                            " mask_lod_interval=(0,3)  mask_sdp_interval=(", " sdp_code(NO_MATCH?)=0 "};
    for (const int32_t level : {0, 1, 2})
    {
        LineEnds lines;
        KvSetDebugDrawSink(&lines);
        kvtest::KvOutCapture capture;
        EXPECT_EQ(Aim(3, ~0u, level).collectionId, kAtlas);
        KvSetDebugDrawSink(nullptr);
        const std::string text = capture.Text();
        for (const char* piece : dynamic)
            EXPECT_EQ(text.find(piece) != std::string::npos, level >= 1) << level << " " << piece << "\n" << text;
        for (const char* piece : object)
            EXPECT_EQ(text.find(piece) != std::string::npos, level >= 2) << level << " " << piece << "\n" << text;
        // Level 2 draws the searched model's element box, a little inside
        // its true size, where the object stands: the cube of edge 64
        // centred at (256, 400, 256) at 0.98.
        EXPECT_EQ(!lines.ends.empty(), level >= 2) << level;
        for (const float side : {-1.0f, 1.0f})
            EXPECT_EQ(lines.Has(KvVec3f{256.0f, 400.0f, 256.0f} + KvVec3f{31.36f, 31.36f, 31.36f} * side), level >= 2)
                << level;
    }
}

// A vehicle whose joint group holds a hinge to a part before the WHEEL joints
// of its two wheels; every object names the group, the vehicle its car
// properties, whose radius maps are all valid. The second wheel is the cube,
// above the slab at (260, 260).
class WheelShapeTest : public DynamicObjectTest
{
protected:
    void SetUp() override
    {
        DynamicObjectTest::SetUp();
        KvPhysWorld& physics = KvPhysWorld::Get();
        // The vehicle, which owns the group, is not object 0: a group owned
        // by object 0 counts as owned by nobody.
        part = Place({512, 400, 2048}, kSearched, nullptr);
        vehicle = Place({256, 400, 2048}, kSearched, nullptr);
        ASSERT_GT(vehicle, 0);
        wheels[0] = Place({0, 400, 2048}, kSearched, nullptr);
        wheels[1] = Place({256, 400, 256}, kSearched, &m_model);
        const int32_t group = physics.jointGroups.Acquire(true);
        ASSERT_GE(group, 0);
        _KvPhysJointGroup& g = *physics.jointGroups.Get(group);
        g.ownerIdx = vehicle;
        g.AddJoint(_KvPhysJoint::kHinge)->SetObjects(vehicle, part);
        g.AddJoint(_KvPhysJoint::kWheel)->SetObjects(vehicle, wheels[0]);
        g.AddJoint(_KvPhysJoint::kWheel)->SetObjects(vehicle, wheels[1]);
        for (const int32_t o : {vehicle, part, wheels[0], wheels[1]})
            ASSERT_EQ(Obj(o).AddSpecialProp(kQvSpecialJointGroup, group), 0);
        const int32_t props = physics.AcquireCarProps();
        ASSERT_GE(props, 0);
        car = physics.carProps.Get(props);
        ASSERT_EQ(Obj(vehicle).AddSpecialProp(kQvSpecialCarProps, props), 0);
        for (KvPhysCarProps::Wheel& w : car->wheels)
            w.radiusMap.valid = 1;
    }
    // The entries whose map is no longer valid, as bits.
    uint32_t Invalid() const
    {
        uint32_t bits = 0;
        for (int i = 0; i < KvPhysCarProps::kMaxWheels; ++i)
            bits |= car->wheels[i].radiusMap.valid ? 0u : 1u << i;
        return bits;
    }

    // Set voxels of pen 0 around the cube.
    int64_t ModelVoxels()
    {
        int64_t n = 0;
        for (int32_t x = 1000; x < 1112; x += kE)
            for (int32_t y = 1000; y < 1112; y += kE)
                for (int32_t z = 1000; z < 1112; z += kE)
                    n += Volume(kAtlas, 0).IsVoxelSet({x, y, z}) ? 1 : 0;
        return n;
    }

    int32_t vehicle = -1, part = -1, wheels[2] = {-1, -1};
    KvPhysCarProps* car = nullptr;
};

TEST_F(WheelShapeTest, OnlyTheChangedWheelsEntryIsResampled)
{
    struct Case
    {
        const char* what;
        int32_t object;
        uint32_t invalid;
    };
    const Case cases[] = {
        // The hinge before them does not count: the second wheel is entry 1.
        {"first wheel", wheels[0], 1u << 0},
        {"second wheel", wheels[1], 1u << 1},
        {"a hinged part", part, 0},
        {"the vehicle", vehicle, 0},
    };
    for (const Case& k : cases)
    {
        for (KvPhysCarProps::Wheel& w : car->wheels)
            w.radiusMap.valid = 1;
        DemoInvalidateWheelShape(&Obj(k.object));
        EXPECT_EQ(Invalid(), k.invalid) << k.what;
    }
    DemoInvalidateWheelShape(nullptr);
    const int32_t loose = Place({0, 0, 0}, kSearched, nullptr);
    DemoInvalidateWheelShape(&Obj(loose));
    EXPECT_EQ(Invalid(), 0u);
}

// Tool samples straight down: at (260, 260) onto the second wheel, so a
// Blob or a Removal edits the wheel's voxels in the atlas collection and its
// shape is sampled again; a Brush changes no shape, and neither does an
// edit of the terrain at (100, 260) or one the wheel's pen box refuses.
TEST_F(WheelShapeTest, EditsOfAWheelsVoxelsResampleItsShape)
{
    struct Case
    {
        const char* what;
        int16_t tool;
        float x;
        int32_t penTop; // of the wheel's pen box
        uint32_t invalid;
    };
    const Case cases[] = {
        {"Blob on the wheel", TOOL_BLOB, 260, 4096, 1u << 1},
        {"Removal on the wheel", TOOL_REMOVAL, 260, 4096, 1u << 1},
        {"Brush on the wheel", TOOL_BRUSH, 260, 4096, 0},
        {"Removal on the terrain", TOOL_REMOVAL, 100, 4096, 0},
        {"Blob past the wheel's pen box", TOOL_BLOB, 260, 1100, 0},
    };
    for (const Case& k : cases)
    {
        for (KvPhysCarProps::Wheel& w : car->wheels)
            w.radiusMap.valid = 1;
        Head(kAtlas).levelCaches[0].penBox.maxY = k.penTop;
        const int64_t before = ModelVoxels();
        ClientInteractEvent e = kvtest::Down(k.tool, k.x, 260, 16);
        e.strokeId = int32_t(&k - cases);
        DemoExecuteClientInteractEvent(core, kClient, e);
        EXPECT_EQ(Invalid(), k.invalid) << k.what;
        EXPECT_EQ(ModelVoxels() != before, k.invalid != 0) << k.what;
    }
}
} // namespace
