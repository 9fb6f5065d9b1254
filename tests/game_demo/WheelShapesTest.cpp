// Wheel shapes from the voxels of a wheel: a voxelised disc with a flat
// spot sampled into the wheel's radius map through its atlas element, the
// map finished once, the ways a wheel cannot be sampled, and the map
// written as an 8-bit grey BMP.

#include "game_demo/WheelShapes.h"

#include "../kv_t/OutputCapture.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "Support/TempDir.h"
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "game_demo/VehicleCtrl.h"
#include "game_volume/kvVolumeAgentAtlasGraph/AtlasGraphAgent.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvPhys/CarProps.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using kvphys::kDcPerMetre;
using ke::database::LayerManager;
constexpr int32_t kVoxelShift = 6; // 64 DC voxels
constexpr int32_t kAtlasShift = 4;

// Builds what the sampling reads: an in-memory database with a volume and an atlas layer, one
// plotter head that joins them, and a small vehicle whose wheel 0 is the one under test. Tests
// then add voxels, the atlas element and the wheel's link to it, and leave one out to see it
// refused.
class WheelShapesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The volume has to be created first: the helpers and the head refer to the layers by
        // number, 0 for the volume and 1 for the atlas.
        ke::database::ILayer* volume = m_manager->GetLayer(int32_t(m_manager->CreateLayer()));
        volume->SetLodGenMethod(1, true);
        volume->AddLod(3, kVoxelShift);
        volume->AddNextLod();
        ke::database::ILayer* atlas = m_manager->GetLayer(int32_t(m_manager->CreateLayer()));
        atlas->valueWidthCode = 8;
        atlas->AddLod(3, kAtlasShift);
        m_head.Init(0, &m_settings, m_manager.get(), "wheel");
        m_head.slotLayer[0] = 0;
        m_head.atlasGraphLayer = 1;
        // The controller gets a pointer to the fixture's own array with one head in it, so
        // collection 0 is valid and 1 is already outside.
        m_ctrl.collections = m_heads;
        m_ctrl.collectionCount = 1;

        m_hull = m_factory.BuildSmallVehicle("small");
        ASSERT_GE(m_hull, 0);
        m_car = LegacyPhysics::GetLegacyCarProps(m_hull);
        ASSERT_NE(m_car, nullptr);
        m_wheelBody = LegacyPhysics::GetLegacyJoint(m_hull, 0, -1, -1, LegacyPhysics::kJointMaskWheel).value;
        ASSERT_GE(m_wheelBody, 0);
        // Drops whatever building the vehicle logged, because tests compare the captured text from
        // its first character.
        m_capture.Clear();
    }
    void TearDown() override
    {
        // The wheel body holds a pointer to m_segment, so the objects are destroyed here while the
        // fixture's members still exist.
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
    }
    _QvObj2_& WheelBody() { return *QvObjWorld::Get().objects.Get(m_wheelBody); }
    KvPhysCarProps::Wheel& Entry() { return m_car->wheels[0]; }

    // The wheel's disc (axis z, centred on m_centre) in the volume layer, cut
    // flat at flat x the radius on the +y side, and its atlas element.
    void Voxelise(float flat)
    {
        const float radius = Entry().radius * kDcPerMetre, half = Entry().width * kDcPerMetre / 2.0f;
        ke::database::VLod* lod = m_manager->GetLayer(0)->GetLod(0);
        // A voxel edge is 64 DC. The radius and half width are turned into whole voxels, rounding
        // down.
        const int32_t e = 1 << kVoxelShift, r = int32_t(radius) / e, w = int32_t(half) / e;
        for (int32_t i = -r; i <= r; ++i)
            for (int32_t j = -r; j <= r; ++j)
            {
                // Tests the middle of the voxel, 32 DC in from its corner, not the corner itself.
                const float x = float(i * e + e / 2), y = float(j * e + e / 2);
                // The rim stops one voxel edge short of the radius. A flat of 0.75 cuts off
                // everything above three quarters of the radius, while 2.0 lies beyond the disc
                // and cuts nothing.
                if (std::hypot(x, y) > radius - e || y > flat * radius)
                    continue;
                for (int32_t k = -w; k < w; ++k)
                    lod->SetVoxel({m_centre[0] + i * e, m_centre[1] + j * e, m_centre[2] + k * e});
            }
        KEVolume::_AtlasGraph::_Elm elm;
        elm.state = 2;
        elm.terminalLevel = 5;
        for (int a = 0; a < 3; ++a)
        {
            // The box spans the full radius in x and y but only half the width in z, the disc's
            // axis, on each side of the centre.
            const int32_t extent = a < 2 ? int32_t(radius) : int32_t(half);
            elm.boxMin[a] = m_centre[a] - extent;
            elm.boxMax[a] = m_centre[a] + extent;
        }
        PutElement(elm);
    }
    void PutElement(const KEVolume::_AtlasGraph::_Elm& elm)
    {
        ke::database::VLod* lod = m_manager->GetLayer(1)->GetLod(0);
        // An atlas voxel is 16 DC and a block spans two of them in x but one in y and z, hence the
        // smaller shift difference for x. The segment (1024, 512, 256) falls in block (32, 32,
        // 16).
        const int32_t s = kAtlasShift + 3;
        ke::database::BtHandle bt = lod->GetBtForWrite({m_segment.x >> (s - 2), m_segment.y >> (s - 3),
                                                        m_segment.z >> (s - 3)});
        // Each block has two 32-byte places, chosen by the lowest bit of the x voxel: 1024 >> 4 is
        // 64, which is even, so the element goes to the first. Writing again replaces the element
        // there.
        std::memcpy(bt.GetBtForWrite() + 32 * ((m_segment.x >> kAtlasShift) & 1), &elm, sizeof elm);
    }
    void LinkSegment()
    {
        ASSERT_EQ(WheelBody().AddSpecialProp(KvLegacyAttachment::kAtlasTag, 0), 0);
        // Stores the address and not a copy, so later changes to m_segment reach the wheel. It
        // writes to the head of the property list and so relies on the property just added being
        // there.
        WheelBody().specialProps->value.userData = &m_segment;
    }
    int Update(int verbosity)
    {
        return _DemoVehicleCtrl::_UpdateWheelShapeInfo(m_ctrl, *QvObjWorld::Get().objects.Get(m_hull), *m_car,
                                                       WheelBody(), 0, verbosity);
    }
    bool Allocate()
    {
        // _UpdateWheelShapeInfo refuses a wheel whose map has no image, so tests that call it
        // directly allocate one first.
        return Entry().radiusMap.Allocate(kWheelShapeColumns, kWheelShapeDilations, Entry().radius * kDcPerMetre,
                                          Entry().width * kDcPerMetre / 2.0f);
    }
    // The per-direction maximum of level 0.
    uint8_t ColumnMaximum(int32_t column)
    {
        const KvWheelRadiusMap& map = Entry().radiusMap;
        // The maxima stand in the row right below the image rows of level 0.
        return map.Data()[int64_t(map.levels[0].h) * map.stride + column];
    }

    // Declared before the head that receives its raw pointer, so it is destroyed after it.
    std::unique_ptr<LayerManager> m_manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings m_settings;
    _KvVPlotterHead m_head{0};
    _KvVPlotterHead* m_heads[1] = {&m_head};
    _DemoVehicleCtrl m_ctrl;
    LegacyPhysics::LegacyVehicleFactory m_factory;
    int32_t m_hull = -1, m_wheelBody = -1;
    KvPhysCarProps* m_car = nullptr;
    const int32_t m_centre[3] = {40960, 8192, -16384};
    _DbSegmPtr m_segment{1024, 512, 256, 0, 0, 0};
    kvtest::KvOutCapture m_capture;
};

TEST_F(WheelShapesTest, TheDiscsRimAndFlatSpotShowInTheProfile)
{
    Voxelise(0.75f);
    LinkSegment();
    // No Allocate here: this outer call gives the wheel its map itself, then samples and finishes
    // it.
    UpdateWheelShapes(m_ctrl, m_hull, *m_car, 1);
    const KvWheelRadiusMap& map = Entry().radiusMap;
    ASSERT_TRUE(map.HasData());
    const int32_t w = map.width;
    EXPECT_EQ(map.valid, 1u);
    EXPECT_EQ(map.width, kWheelShapeColumns);
    EXPECT_NE(m_capture.Text().find(" .. shape updated in "), std::string::npos) << m_capture.Text();
    // The rim lies at 128 radius units less a voxel; +y is column w/2,
    // where the flat spot at 0.75 of the radius lies.
    for (int32_t column = 0; column < w; ++column)
    {
        // The flat at 0.75 of the radius reaches acos(0.75), about 41 degrees, to either side of
        // +y. An eighth of the columns is 45 degrees, so the columns checked here lie clear of it.
        if (std::abs(column - w / 2) > w / 8)
        {
            EXPECT_NEAR(ColumnMaximum(column), 124, 3) << column;
        }
    }
    // 0.75 x 128 gives the 96 expected across the flat.
    for (const int32_t column : {w / 2 - 1, w / 2, w / 2 + 1})
        EXPECT_NEAR(ColumnMaximum(column), 96, 4) << column;
    // Every level has its maxima and its profile; the finished map stays.
    for (int32_t level = 0; level < 4; ++level)
    {
        const KvRadiusMap::Rect& r = map.levels[level];
        EXPECT_GT(map.Data()[int64_t(r.y + r.h) * map.stride + r.x], 100) << level;
        EXPECT_GT(map.Data()[int64_t(r.y + r.h + 1) * map.stride + r.x], 100) << level;
    }
    m_capture.Clear();
    // Returns 0 and logs just the wheel's name: a map marked valid is not sampled again.
    EXPECT_EQ(Update(2), 0);
    EXPECT_EQ(m_capture.Text(), "Wheel #0:'small/wheel0'\n");
}

TEST_F(WheelShapesTest, StepsAreNamedAndTheSampleCountReturned)
{
    Voxelise(2.0f);
    LinkSegment();
    ASSERT_TRUE(Allocate());
    // The map is allocated but not yet valid, so sampling runs and each stage adds its name to the
    // line.
    const int samples = Update(2);
    EXPECT_GT(samples, 1000);
    const std::string text = m_capture.Text();
    EXPECT_EQ(text.find("Wheel #0:'small/wheel0' -> shape -> ptr -> elm -> dlod=0 -> plot: "), 0u) << text;
    EXPECT_NE(text.find(" samples in " + std::to_string(samples) + "vx\n"), std::string::npos) << text;
}

// Each case takes away one thing the sampling needs. The flag message says whether the atlas error
// is expected, which holds only when the element itself is missing.
struct FailureCase
{
    const char* what;
    bool allocate, link;
    int16_t collection;
    uint8_t state;
    bool message;
};

// Uses WithParamInterface because the fixture already derives from Test; TestWithParam would bring
// in a second Test base.
class WheelShapesFailureTest : public WheelShapesTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(WheelShapesFailureTest, AWheelThatCannotBeSampledGivesMinusOne)
{
    const FailureCase& c = GetParam();
    Voxelise(2.0f);
    KEVolume::_AtlasGraph::_Elm elm;
    elm.state = c.state;
    // Replaces the element that Voxelise wrote at the same place, so the voxels are present in
    // each case and cannot be the reason for a refusal.
    PutElement(elm);
    m_segment.collectionId = c.collection;
    if (c.allocate)
    {
        ASSERT_TRUE(Allocate());
    }
    if (c.link)
        LinkSegment();
    EXPECT_EQ(Update(1), -1);
    // The map stays unfinished, so a refused wheel is not mistaken for one already sampled.
    EXPECT_EQ(Entry().radiusMap.valid, 0u);
    EXPECT_EQ(m_capture.Text().find("db_segm_ptr points to non-existent atlas elm!") != std::string::npos, c.message)
        << m_capture.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, WheelShapesFailureTest,
                         ::testing::Values(FailureCase{"no map image", false, true, 0, 2, false},
                                           FailureCase{"no atlas property", true, false, 0, 2, false},
                                           FailureCase{"collection outside", true, true, 1, 2, false},
                                           FailureCase{"no element", true, true, 0, 0, true}));

TEST_F(WheelShapesTest, TheMapIsWrittenAsAGreyBmp)
{
    ke::test::TempDir dir;
    const std::string path = (dir.Path() / "map.bmp").string();
    KvWheelRadiusMap& map = Entry().radiusMap;
    // Saving before Allocate covers a map without an image: it returns -1 and logs instead of
    // writing.
    EXPECT_EQ(SaveRadiusMap(map, path.c_str()), -1);
    EXPECT_NE(m_capture.Text().find("Error saving invalid radius map!\n"), std::string::npos);
    ASSERT_TRUE(Allocate());
    // Gives neighbouring pixels different values, so a shifted column shows up; the value wraps at
    // 256, as for pixel 37, where 259 becomes 3.
    for (int32_t i = 0; i < map.width * KvWheelRadiusMap::kImageRows; ++i)
        map.Data()[i] = uint8_t(i * 7);
    ASSERT_EQ(SaveRadiusMap(map, path.c_str()), 0);
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    // BMP header fields are little-endian, so they are put together byte by byte regardless of the
    // machine's own order.
    const auto u32 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24); };
    // 14 + 40 bytes of headers, then a palette of 256 entries of 4 bytes, then the pixels. BMP
    // rows are padded to 4 bytes, so this sum holds only for a width divisible by 4.
    ASSERT_EQ(bytes.size(), 54u + 1024u + size_t(map.width) * KvWheelRadiusMap::kImageRows);
    EXPECT_EQ(bytes[28], 8); // bits per pixel
    EXPECT_EQ(u32(18), uint32_t(map.width));
    // The start of the pixels is read from the header and not assumed to be 54 + 1024.
    const uint32_t offset = u32(10);
    // Rows are stored bottom-up: the file's first row is the map's last.
    for (int32_t row : {0, KvWheelRadiusMap::kImageRows - 1})
    {
        for (int32_t column : {0, 5, map.width - 1})
            EXPECT_EQ(bytes[offset + size_t(KvWheelRadiusMap::kImageRows - 1 - row) * map.width + column],
                      map.Data()[row * map.width + column]);
    }
}
} // namespace
