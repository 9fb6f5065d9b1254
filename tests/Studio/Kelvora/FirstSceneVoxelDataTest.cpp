// Voxel data resources over the atlas collection: their statistics and their
// save as a .kv file (content moved to the origin, coarser levels rebuilt,
// colours compressed), and the saves that are refused.

#include "Studio/Kelvora/FirstScene.h"

#include "Core/Math/CommandLine.h"
#include "Database/KvScene.h"
#include "Database/VLod.h"
#include "Scene/Scene.h"
#include "Studio/App/Context.h"
#include "Support/ExternalTool.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "game_volume/kvVolumeAgentAtlasGraph/AtlasGraphAgent.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvPhys/LegacyObjectSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/NumFormat.h"
#include "kv_t/OutputCapture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>
#include <string>
#include <sstream>

namespace
{
using ke::studio::FirstScene;
namespace fs = std::filesystem;
namespace db = ke::database;

// Indices of the voxel collections: the atlas holds the content under test, and a save passes
// through the other one before it is written.
constexpr int32_t kAtlas = 3;
constexpr int32_t kImpex = 1;
// In units of 1/8192 m this is (10, 5, -2) metres. Each coordinate is a multiple of 1024, the
// voxel size of level 3, so the sphere's ends fall on voxel borders at the coarser levels too.
const std::array<int32_t, 3> kCentre{81920, 40960, -16384};
// 0.125 m: eight voxels of the atlas's finest level (1/64 m).
constexpr int32_t kRadius = 1024;

// Flattens a box into a vector, which the test macros can compare and print on failure.
std::vector<int32_t> Corners(const AABB3i& b) { return {b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ}; }

// Counts the set voxels of one level over all space. A missing layer or level counts as zero and
// leaves the tight box untouched, so callers can pass LayerNamed's result unchecked.
uint64_t CountLevel(db::ILayer* layer, uint32_t lod, AABB3i* tight = nullptr)
{
    db::VLod* level = layer ? layer->GetLodChecked(lod) : nullptr;
    if (!level)
        return 0;
    // An inverted box is the empty starting value: CountVolumeVoxels merges into what it is given,
    // so the first voxel found replaces all six limits. With no voxel it stays inverted.
    AABB3i box{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    const AABB3i everywhere{-(1 << 30), -(1 << 30), -(1 << 30), 1 << 30, 1 << 30, 1 << 30};
    const uint64_t n = ke::studio::CountVolumeVoxels(*level, everywhere, box);
    if (tight)
        *tight = box;
    return n;
}

// Finds a layer by the end of its name, whatever prefix the collection puts before it, and turns
// the index 0xFFFFFFFF for no match into null.
db::ILayer* LayerNamed(db::ILayerManager& manager, const char* suffix)
{
    const uint32_t index = manager.FindLayerIndex(suffix, int32_t(db::LayerNameMatch::Suffix));
    return index == 0xFFFFFFFFu ? nullptr : manager.GetLayerChecked(int32_t(index));
}

// Connects a resource scene to a voxel world without a renderer. The resource scene only points to
// the voxel world, which is declared first and therefore destroyed after it.
class FirstSceneVoxelDataTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        scene.SetVoxelScene(&voxels);
        scene.SetCorvaneFolder(corvane.Path().string());
    }
    void TearDown() override
    {
        // Cuts the link before the members are destroyed, so the scene does not hold the voxel
        // world's address while it is taken apart.
        scene.SetVoxelScene(nullptr);
        LoggerFixture::TearDown();
    }
    // The sphere in the atlas, bound to a fresh resource; its voxel count at
    // the finest level.
    uint64_t BindSphere(ke::scene::VoxelDataResource& resource)
    {
        // The plot returns the box it touched, which becomes the content box; the sphere's centre
        // becomes the origin that a save later moves to zero.
        const AABB3i box = voxels.PlotAtlasSphere(kCentre, kRadius);
        ke::scene::AtlasContent content;
        content.scene = &scene;
        content.origin = kCentre;
        content.contentBox = box;
        resource.BindAtlasContent(content);
        // Counts the whole atlas volume, so the result is the sphere's alone only while nothing
        // else has been plotted.
        return CountLevel(LayerNamed(*voxels.GetCollectionLayerManager(kAtlas), "/volume"), 0);
    }

    FirstScene voxels{false, false};
    ke::scene::Scene scene{"ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr};
    ke::test::TempDir corvane;
};

// The count and tight box against the voxels as they were set, over seeded
// clusters (full BTs, lone voxels, negative cells) at a voxel size of 4, in
// the whole level and in boxes that leave BTs out, merged into a box given.
TEST(CountVolumeVoxelsTest, CountAndTightBoxMatchTheVoxelsSet)
{
    std::unique_ptr<db::LayerManager> manager = db::LayerManager::CreateInMemory(13);
    db::ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
    layer->SetLodGenMethod(10, true);
    // The shift of 2 makes a voxel four units wide, which is why the cell coordinates below are
    // shifted by 2 before use.
    layer->AddLod(3, 2);
    db::VLod& level = *layer->GetLod(0);
    // A fixed seed repeats the same clusters on every run with one standard library; the
    // distributions may give others elsewhere, so no expected count is written down as a number.
    std::mt19937 rng(9);
    std::vector<std::array<int32_t, 3>> voxels;
    for (int cluster = 0; cluster < 12; ++cluster)
    {
        // Every third cluster spreads over two cells per axis, so its 700 draws crowd into at most
        // eight voxels; the others spread over ten. Clusters 1, 5 and 9 set a single voxel.
        std::uniform_int_distribution<int32_t> centre(-60, 60), spread(0, cluster % 3 == 0 ? 1 : 9);
        const std::array<int32_t, 3> c{centre(rng), centre(rng), centre(rng)};
        for (int n = 0; n < (cluster % 4 == 1 ? 1 : 700); ++n)
        {
            const std::array<int32_t, 3> v{c[0] + spread(rng), c[1] + spread(rng), c[2] + spread(rng)};
            // Draws repeat and clusters can overlap, so a voxel is noted only the first time. The
            // test has to come before SetVoxel, after which it would be true each time.
            if (!level.IsVoxelSet({v[0] << 2, v[1] << 2, v[2] << 2}))
                voxels.push_back(v);
            level.SetVoxel({v[0] << 2, v[1] << 2, v[2] << 2});
        }
    }
    const AABB3i everywhere{-(1 << 20), -(1 << 20), -(1 << 20), 1 << 20, 1 << 20, 1 << 20};
    // Cuts through the clusters, which reach from -240 to 280 units, so some voxels must be left
    // out of both the count and the box.
    const AABB3i part{-64, -96, 0, 160, 224, 256};
    // Lies beyond every voxel, whose upper edges end at 280 at most. Merged with it, the maxima
    // stay at 1004 while the minima come from the voxels.
    const AABB3i given{1000, 1000, 1000, 1004, 1004, 1004};
    for (const AABB3i* box : {&everywhere, &part})
        for (const AABB3i* start : {static_cast<const AABB3i*>(nullptr), &given})
        {
            uint64_t count = 0;
            AABB3i expected{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
            if (start)
                expected = *start;
            for (const auto& v : voxels)
            {
                // The reference result works from the noted voxels alone: the lower corner decides
                // whether a voxel is in, and a corner on the box's upper limit is already outside.
                const int32_t p[3] = {v[0] << 2, v[1] << 2, v[2] << 2};
                if (p[0] < box->minX || p[0] >= box->maxX || p[1] < box->minY || p[1] >= box->maxY ||
                    p[2] < box->minZ || p[2] >= box->maxZ)
                    continue;
                ++count;
                // A voxel covers four units from its lower corner, so the upper limits take that
                // corner plus 4.
                expected = {std::min(expected.minX, p[0]), std::min(expected.minY, p[1]),
                            std::min(expected.minZ, p[2]), std::max(expected.maxX, p[0] + 4),
                            std::max(expected.maxY, p[1] + 4), std::max(expected.maxZ, p[2] + 4)};
            }
            // Starts exactly like the expected box, since the function extends what it receives
            // instead of resetting it.
            AABB3i tight{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
            if (start)
                tight = *start;
            EXPECT_EQ(ke::studio::CountVolumeVoxels(level, *box, tight), count);
            EXPECT_EQ(Corners(tight), Corners(expected)) << (box == &part ? "part" : "everywhere") << ' ' << !!start;
            // Keeps the comparison meaningful, because two empty results would agree as well.
            EXPECT_GT(count, 500u);
        }
}

// The statistics are taken at level 3 and kept until an edit is reported; both properties are
// checked against a direct count.
TEST_F(FirstSceneVoxelDataTest, StatisticsCountTheAtlasLevelAndFollowEdits)
{
    ke::scene::VoxelDataResource resource;
    // Nothing bound: no voxels, the one-metre cube around the origin.
    EXPECT_EQ(resource.GetVolume(), 0u);
    EXPECT_EQ(Corners(resource.contentBounds), Corners({-4096, -4096, -4096, 4096, 4096, 4096}));
    EXPECT_EQ(Corners(resource.symmetricBounds), Corners(resource.contentBounds));

    ASSERT_GT(BindSphere(resource), 0u);
    db::ILayer* volume = LayerNamed(*voxels.GetCollectionLayerManager(kAtlas), "/volume");
    AABB3i tight{};
    const uint64_t atLod3 = CountLevel(volume, 3, &tight);
    ASSERT_GT(atLod3, 0u);
    EXPECT_EQ(resource.GetVolume(), atLod3);
    EXPECT_EQ(Corners(resource.contentBounds), Corners(tight));
    // Centred on the origin, enclosing the content.
    const AABB3i& s = resource.symmetricBounds;
    // The two limits of a box centred on the origin add up to twice the centre, 163,840 on x.
    EXPECT_EQ(int64_t(s.minX) + s.maxX, 2 * int64_t(kCentre[0]));
    EXPECT_EQ(int64_t(s.minY) + s.maxY, 2 * int64_t(kCentre[1]));
    EXPECT_EQ(int64_t(s.minZ) + s.maxZ, 2 * int64_t(kCentre[2]));
    EXPECT_LE(s.minX, tight.minX);
    EXPECT_GE(s.maxY, tight.maxY);

    // More content outside the bounds counts only once an edit names it.
    const std::array<int32_t, 3> far{kCentre[0] + 65536, kCentre[1], kCentre[2]};
    const AABB3i more = voxels.PlotAtlasSphere(far, kRadius);
    // The plot alone changes the atlas but not the resource, which still reports its earlier
    // count.
    EXPECT_EQ(resource.GetVolume(), atLod3);
    const uint64_t version = resource.contentVersion;
    // Raises the version by one and makes the next query count again, now with the box of the new
    // sphere included.
    resource.MarkEdited(more);
    EXPECT_EQ(resource.contentVersion, version + 1);
    EXPECT_EQ(resource.GetVolume(), CountLevel(volume, 3));
    // The new right edge is as far from the second centre as the old one was from the first.
    EXPECT_EQ(resource.contentBounds.maxX, far[0] + (tight.maxX - kCentre[0]));
}

// Checks a save from outside: the order of its phases in the log, then the file itself, read back
// into an empty database.
TEST_F(FirstSceneVoxelDataTest, ASaveWritesTheContentAtTheOriginWithItsLevelsAndColours)
{
    ke::scene::VoxelDataResource resource;
    const uint64_t plotted = BindSphere(resource);
    ASSERT_GT(plotted, 0u);
    // Nothing here creates the folders Voxels/out, so the save has to make them.
    const fs::path file = corvane / "Voxels/out/ball.kv";
    ASSERT_TRUE(resource.Save(file.string(), false));
    EXPECT_TRUE(resource.saved);

    const char* phases[] = {"VoxelDataResource::Save: saving to file",
                            "VoxelDataResource::Save: time to prepare : ",
                            "  layer volume load_bt:",
                            "VoxelDataResource::Save: time to copy : ",
                            "VoxelDataResource::Save: time to reconstruct LODs: ",
                            "VoxelDataResource::Save: time to compress : ",
                            "VoxelDataResource::Save: saving unoptimized DB content from impexPH to",
                            "VoxelDataResource::Save: time to export KV file : ",
                            "VoxelDataResource::Save: saved in "};
    const std::vector<std::string> lines = LoggedLines();
    // The position only moves forward, so a phase logged too early counts as missing. After one
    // miss it stands at the end and the remaining phases are reported too.
    size_t at = 0;
    for (const char* phase : phases)
    {
        while (at < lines.size() && lines[at].find(phase) == std::string::npos)
            ++at;
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << phase;
    }

    // A fresh database holds only what the file brings, so nothing still in the atlas can hide a
    // gap in it.
    auto loaded = db::LayerManager::CreateInMemory(13);
    ASSERT_TRUE(db::ImportKvScene(*loaded, file.string(), nullptr, nullptr));
    db::ILayer* volume = LayerNamed(*loaded, "/volume");
    AABB3i box{};
    // Moving the content must neither lose nor add voxels at the finest level.
    EXPECT_EQ(CountLevel(volume, 0, &box), plotted);
    // Moved so that the origin (the sphere's centre) is (0, 0, 0).
    EXPECT_EQ(Corners(box), Corners({-kRadius, -kRadius, -kRadius, kRadius, kRadius, kRadius}));
    EXPECT_GT(CountLevel(volume, 1), 0u);
    EXPECT_GT(CountLevel(volume, 3), 0u);
    for (const char* layer : {"/rend/color32", "/rend/color4"})
    {
        db::ILayer* colours = LayerNamed(*loaded, layer);
        ASSERT_NE(colours, nullptr) << layer;
        // The colours are compressed data, so the check is that blocks exist at both levels, not
        // what they contain.
        EXPECT_GT(colours->GetLodChecked(0)->GetBtCount(), 0u) << layer;
        EXPECT_GT(colours->GetLodChecked(1)->GetBtCount(), 0u) << layer;
    }
}

// One resource goes through each kind of refusal in turn; every step undoes its own cause, so the
// next failure has a single reason.
TEST_F(FirstSceneVoxelDataTest, RefusedAndFailedSavesLeaveTheResourceUnsaved)
{
    ke::scene::VoxelDataResource resource;
    BindSphere(resource);
    const fs::path file = corvane / "Voxels/x.kv";
    // Remembered to show that an invalid level is refused before the collection used for saving is
    // replaced.
    db::LayerManager* impexBefore = voxels.GetCollectionLayerManager(kImpex);

    resource.readOnly = true;
    EXPECT_FALSE(resource.Save(file.string(), false));
    EXPECT_TRUE(Logged("VoxelDataResource::Save: only atlas objects can be saved"));
    resource.readOnly = false;

    resource.terminalLod = 40;
    EXPECT_FALSE(resource.Save(file.string(), false));
    EXPECT_TRUE(Logged("VoxelDataResource::Save: terminal lod 40 is not a lod of the atlas collection"));
    EXPECT_EQ(voxels.GetCollectionLayerManager(kImpex), impexBefore);
    resource.terminalLod = 0;
    EXPECT_FALSE(fs::exists(file));

    // The export cannot replace a directory.
    fs::create_directories(file);
    EXPECT_FALSE(resource.Save(file.string(), false));
    EXPECT_TRUE(Logged("VoxelDataResource::Save: unable to save file " + file.string()));
    EXPECT_FALSE(resource.saved);

    // Without a voxel world nothing can be written.
    scene.SetVoxelScene(nullptr);
    // Uses another path, as the first is now a folder and its existence would prove nothing.
    EXPECT_FALSE(resource.Save((corvane / "Voxels/y.kv").string(), false));
    EXPECT_FALSE(resource.saved);
    EXPECT_FALSE(fs::exists(corvane / "Voxels/y.kv"));
}

// The level saved is the coarser of the resource's and the atlas element's; the test builds such
// an element by hand and reads the result from the files.
TEST_F(FirstSceneVoxelDataTest, TheAtlasElementsTerminalLevelRaisesADeeperResourceLevelOnly)
{
    ke::scene::VoxelDataResource resource;
    BindSphere(resource);
    // A legacy object whose atlas element lives in an atlas-graph layer of
    // the atlas collection (two 32-byte elements per BT).
    _KvVPlotterHead& atlas = *voxels.GetPlotterHeads().Get(kAtlas);
    db::ILayerManager& manager = *atlas.layerManager;
    const int32_t graphIndex = int32_t(manager.CreateLayer());
    db::ILayer* graph = manager.GetLayer(graphIndex);
    graph->name = "atlas/graph";
    graph->valueWidthCode = 8;
    constexpr int32_t kGraphShift = 4;
    graph->AddLod(3, kGraphShift);
    // Tells the collection which of its layers holds the elements. Without the index the object's
    // segment could not be resolved to one.
    atlas.atlasGraphLayer = graphIndex;
    // Static because the object's property keeps only its address.
    static _DbSegmPtr segment{1024, 512, 256, int16_t(kAtlas), 0, 0};
    LegacyPhysics::LegacyObjectSetup setup;
    const int32_t object = setup.CreateLegacyObject("ball", nullptr, 8192.0f);
    ASSERT_GE(object, 0);
    _QvObj2_& body = *QvObjWorld::Get().objects.Get(object);
    // Zero means the property was added. The object is new, so the head of its list, written next,
    // is this property.
    ASSERT_EQ(body.AddSpecialProp(KvLegacyAttachment::kAtlasTag, 0), 0);
    body.specialProps->value.userData = &segment;
    resource.atlasObject = std::make_unique<ke::scene::VoxelDataResource::AtlasObjectRef>();
    resource.atlasObject->legacyObject = object;
    // Writes an element with the given terminal level where the segment points, overwriting the
    // one of the previous round.
    auto setElementLevel = [&](int32_t level) {
        KEVolume::_AtlasGraph::_Elm elm;
        elm.state = 2;
        elm.terminalLevel = uint8_t(level & 0x7f);
        const int32_t s = kGraphShift + 3;
        // A BT holds two elements along x and one along y and z, so x is shifted by 5 and the
        // others by 4: the segment (1024, 512, 256) falls into BT (32, 32, 16).
        db::BtHandle bt = graph->GetLod(0)->GetBtForWrite({segment.x >> (s - 2), segment.y >> (s - 3),
                                                            segment.z >> (s - 3)});
        // The lowest bit of the element's x index picks the half of the BT: 1024 >> 4 is 64, an
        // even number, so offset 0.
        std::memcpy(bt.GetBtForWrite() + 32 * ((segment.x >> kGraphShift) & 1), &elm, sizeof elm);
    };
    db::ILayer* atlasVolume = LayerNamed(manager, "/volume");

    const char* deeper = "There's a mismatch between atlas elm terminal lod=";
    const char* coarser = "are not the same - saving object set up this way will ignore some of the deepest LOD(s)";
    // The saved level is the larger number of the two. The table uses the very pointers declared
    // above, so comparing addresses below is enough to tell the warnings apart.
    const struct
    {
        int32_t resourceLevel, elementLevel;
        const char* warning;
        uint32_t savedLevel;
    } cases[] = {
        {0, 1, deeper, 1},
        {2, 1, coarser, 2},
        {1, 1, nullptr, 1},
    };
    int round = 0;
    for (const auto& c : cases)
    {
        setElementLevel(c.elementLevel);
        resource.terminalLod = c.resourceLevel;
        // The log keeps growing over the rounds, so only the increase belongs to this save.
        const size_t deeperBefore = CountLogged(deeper), coarserBefore = CountLogged(coarser);
        const fs::path file = corvane / ("Voxels/level" + std::to_string(round++) + ".kv");
        ASSERT_TRUE(resource.Save(file.string(), true)) << c.resourceLevel;
        EXPECT_EQ(CountLogged(deeper) - deeperBefore, size_t(c.warning == deeper)) << c.resourceLevel;
        EXPECT_EQ(CountLogged(coarser) - coarserBefore, size_t(c.warning == coarser)) << c.resourceLevel;
        // The file's finest level is the atlas level that was saved.
        auto loaded = db::LayerManager::CreateInMemory(13);
        ASSERT_TRUE(db::ImportKvScene(*loaded, file.string(), nullptr, nullptr));
        // The atlas keeps all its levels, so the level expected in the file can be counted
        // directly in it and compared with the file's level 0.
        EXPECT_EQ(CountLevel(LayerNamed(*loaded, "/volume"), 0), CountLevel(atlasVolume, c.savedLevel))
            << c.resourceLevel;
    }
    EXPECT_TRUE(Logged("There's a mismatch between atlas elm terminal lod=1 and the vdr terminal voxel lod=0"));
}

// A legacy object whose atlas element holds the sphere becomes an entity of
// its own: linked to the object, its box centred on the element and
// reaching the content on either side, its root one above a BT of the
// element's whole-root level, a capsule only for a generated APC's hull.
TEST_F(FirstSceneVoxelDataTest, AnAtlasObjectIsAnEntityFittedToItsContent)
{
    using KERendVolume::_KEVVRenderer;
    ke::scene::VoxelDataResource resource;
    BindSphere(resource);
    _KvVPlotterHead& atlas = *voxels.GetPlotterHeads().Get(kAtlas);
    db::ILayerManager& manager = *atlas.layerManager;
    const int32_t graphIndex = int32_t(manager.CreateLayer());
    db::ILayer* graph = manager.GetLayer(graphIndex);
    graph->name = "atlas/graph";
    graph->valueWidthCode = 8;
    constexpr int32_t kGraphShift = 4;
    graph->AddLod(3, kGraphShift);
    atlas.atlasGraphLayer = graphIndex;
    // The element's box reaches 0.5 m further right of the sphere than left.
    KEVolume::_AtlasGraph::_Elm elm;
    elm.state = 2;
    elm.unused1[0] = 9;
    elm.unused1[1] = 6;
    elm.terminalLevel = 0;
    // The box runs from 2048 units left of the sphere's centre to 6144 right of it, so its own
    // centre lies 2048 to the right. A fit that used the sphere's centre by mistake would show on
    // x.
    const int32_t lo[3] = {kCentre[0] - 2048, kCentre[1] - 2048, kCentre[2] - 2048};
    const int32_t hi[3] = {kCentre[0] + 6144, kCentre[1] + 2048, kCentre[2] + 2048};
    std::memcpy(elm.boxMin, lo, sizeof lo);
    std::memcpy(elm.boxMax, hi, sizeof hi);
    // The segment points at the element's lower corner, and the element is stored under that same
    // position below.
    static _DbSegmPtr segment{lo[0], lo[1], lo[2], int16_t(kAtlas), 0, 0};
    const int32_t s = kGraphShift + 3;
    db::BtHandle bt =
        graph->GetLod(0)->GetBtForWrite({segment.x >> (s - 2), segment.y >> (s - 3), segment.z >> (s - 3)});
    std::memcpy(bt.GetBtForWrite() + 32 * ((segment.x >> kGraphShift) & 1), &elm, sizeof elm);

    LegacyPhysics::LegacyObjectSetup setup;
    // Makes a legacy object and, on request, attaches the shared segment. The second check of the
    // index is needed because EXPECT_GE does not stop a failed creation.
    auto makeObject = [&](const char* name, bool withElement) {
        const int32_t object = setup.CreateLegacyObject(name, nullptr, 8192.0f);
        EXPECT_GE(object, 0) << name;
        if (object >= 0 && withElement)
        {
            _QvObj2_& body = *QvObjWorld::Get().objects.Get(object);
            EXPECT_EQ(body.AddSpecialProp(KvLegacyAttachment::kAtlasTag, 0), 0);
            body.specialProps->value.userData = &segment;
        }
        return object;
    };
    // The name matters here: it is what makes the entity receive a capsule.
    const int32_t hull = makeObject("generated_apc_hull", true);
    FirstScene::Spec spec;
    spec.collection = kAtlas;
    spec.createEntity = spec.createNewSource = true;
    spec.outStreamEncoder = -1;
    spec.atlasElement = hull;
    int entityId = -1;
    // Creates the source and the entity in one call and hands back the entity's id, which the
    // remaining checks use.
    ASSERT_EQ(voxels.BindVoxelDBGeometrySource(spec, &entityId), 0);
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    const _KEVVRenderer::_Entity* entity = volume.GetLiveEntity(entityId);
    ASSERT_NE(entity, nullptr);
    // The link to the legacy object: the entity carries the object's index.
    EXPECT_EQ(entity->transform.id, hull);
    EXPECT_EQ(entity->rootNodeSdp, atlas.levelCaches[2].VoxelShift() + 5);

    // The content at level 3 covers the sphere; the box is symmetric about
    // the element's centre (2048 DC right of the sphere's on x), so it reaches
    // past the content on the right.
    AABB3i content;
    const AABB3i elmBox{lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
    // The same level 3 query limited to the element's box serves as reference for both the
    // entity's box and the capsule.
    atlas.GetContentAABBDcFast(content, 3, 3, true, &elmBox);
    // An empty result would be inverted and make the arithmetic below meaningless.
    ASSERT_LE(content.minX, content.maxX);
    AABB3i box;
    std::memcpy(&box, entity->entityDesc + 8, sizeof box);
    const int32_t centre[3] = {kCentre[0] + 2048, kCentre[1], kCentre[2]};
    const int32_t contentLo[3] = {content.minX, content.minY, content.minZ};
    const int32_t contentHi[3] = {content.maxX, content.maxY, content.maxZ};
    const int32_t boxLo[3] = {box.minX, box.minY, box.minZ}, boxHi[3] = {box.maxX, box.maxY, box.maxZ};
    for (int a = 0; a < 3; ++a)
    {
        // The larger distance from the centre to either side is used for both. If the content
        // spans 80,896 to 82,944 on x with the centre at 83,968, the distances are 3072 and -1024,
        // so the box runs from 80,896 to 87,040.
        const int32_t half = std::max(centre[a] - contentLo[a], contentHi[a] - centre[a]);
        EXPECT_EQ(boxLo[a], centre[a] - half) << a;
        EXPECT_EQ(boxHi[a], centre[a] + half) << a;
    }
    EXPECT_GT(box.maxX, content.maxX);

    const KERendVolume::LightOccluder fit = _KEVVRenderer::LightOccluderFromBox(volume.OccluderParams(), content);
    // The occluder is a flat array: start point in 0 to 2, direction in 3 to 5, radius in 7. The
    // stored radius is half a metre, 4096 units, larger than the plain fit.
    EXPECT_FLOAT_EQ(entity->lightOccluder[7], fit.radius + 4096.0f);
    // Half a metre in along the axis and 0.7 m lower; a unit direction.
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(entity->lightOccluder[a], fit.start[a] + 4096.0f * fit.direction[a] - (a == 1 ? 5734.4f : 0.0f),
                    0.01f)
            << a;
    const float* d = entity->lightOccluder + 3;
    EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-5f);
    // Moving the start inwards shortens the capsule, but this value must stay above zero.
    EXPECT_GT(entity->lightOccluder[6], 0.0f);

    // Turrets lose the capsule; other names keep what they have.
    const struct
    {
        const char* name;
        float radius;
    } names[] = {{"generated_apc_turret", -8192.0f}, {"generated_apc_wheel_3", -8192.0f}, {"tank", 123.0f}};
    for (const auto& n : names)
    {
        const int32_t object = makeObject(n.name, false);
        // Written anew each round, so the value read back shows what this call did and not the one
        // before.
        volume.GetLiveEntity(entityId)->lightOccluder[7] = 123.0f;
        voxels.UpdateVoxelAtlasObjectAsLightOccluder(entityId, object, content);
        EXPECT_EQ(volume.GetLiveEntity(entityId)->lightOccluder[7], n.radius) << n.name;
    }
    // An object without an atlas element is refused.
    FirstScene::Spec bare = spec;
    bare.atlasElement = makeObject("bare", false);
    // The entity exists already, so the refusal can only come from the object lacking its segment.
    EXPECT_EQ(voxels.BindVoxelAtlasObjectEntity(entityId, bare, 0), -1);
    EXPECT_TRUE(Logged("db_segm_ptr points to non-existent atlas elm!"));
    // So is an element whose level the collection has no record of.
    for (const uint8_t level : {uint8_t(0x7F), uint8_t(atlas.lodRecordCount)})
    {
        elm.terminalLevel = level;
        // Changes the stored element behind the same segment, so the spec that succeeded above now
        // has to fail.
        std::memcpy(bt.GetBtForWrite() + 32 * ((segment.x >> kGraphShift) & 1), &elm, sizeof elm);
        EXPECT_EQ(voxels.BindVoxelAtlasObjectEntity(entityId, spec, 0), -1) << int(level);
    }
    // The renderer is shared by the whole process and would otherwise carry the entity into later
    // tests.
    volume.RemoveAll();
}

// A load with "print-voxel-stats" prints the terrain's matter and surface
// statistics: the voxels tested are the set voxels of LODs 0 to 4 that
// kvtool counts in the file, and "all" its finest level in millions.
TEST_F(FirstSceneVoxelDataTest, VoxelMatterStatisticsAgreeWithKvtoolsCount)
{
    const std::string path = (corvane.Path() / "terrain.kv").string();
    ASSERT_EQ(ke::test::RunCommand(fmt::format("{} make-terrain {} --size 96x24x96 --lods 6 >/dev/null 2>&1",
                                               KE_KVTOOL_PATH, path))
                  .status,
              0);
    const ke::test::CommandResult info = ke::test::RunCommand(fmt::format("{} info {}", KE_KVTOOL_PATH, path));
    ASSERT_EQ(info.status, 0);
    // The first layer's LOD lines: "  LOD l: ..., n set voxels".
    std::vector<uint64_t> setVoxels;
    std::istringstream lines(info.output);
    std::string line;
    bool firstLayer = false;
    while (std::getline(lines, line))
    {
        if (line.rfind("layer ", 0) == 0)
        {
            // The second layer heading ends the reading; without this the levels of other layers
            // would be appended and shift the meaning of the indices.
            if (firstLayer)
                break;
            firstLayer = true;
        }
        const size_t at = line.find(" set voxels");
        // The number stands between the last space before " set voxels" and that text: in "...,
        // 512 set voxels" the search back from the 2 stops at the space before 512.
        if (firstLayer && at != std::string::npos)
            setVoxels.push_back(std::stoull(line.substr(line.rfind(' ', at - 1) + 1)));
    }
    // The sum below reads five levels, so fewer must end the test.
    ASSERT_GE(setVoxels.size(), 5u);
    const uint64_t tested = setVoxels[0] + setVoxels[1] + setVoxels[2] + setVoxels[3] + setVoxels[4];

    ke::CommandLine options("--print-voxel-stats 1", "kelvora");
    // The load reads the option through the context, so it has to be set before and is taken back
    // right after, as the object is local.
    ke::studio::GetContext().SetCommandLine(&options);
    kvtest::KvOutCapture capture;
    ASSERT_TRUE(voxels.LoadVoxelDBFromDisk(path, ke::studio::kCollectionCommon, nullptr));
    ke::studio::GetContext().SetCommandLine(nullptr);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Calculating voxel stats.."), std::string::npos) << text;
    EXPECT_NE(text.find("Generating stats for ph[0]='"), std::string::npos) << text;
    // The finest level in millions with two decimals: 1,234,567 voxels would read 1.23M.
    EXPECT_NE(text.find(fmt::format("all: {:.2f}M voxels; ", double(setVoxels[0]) / 1e6)), std::string::npos) << text;
    const std::string grouped = kvUInt64ToStrGrouped(tested, 0, ' ', ',');
    // The colon keeps this from matching the earlier notice that the count may take a while. The
    // total is then searched only from here on, so it must belong to this statistic.
    const size_t surface = text.find("Surface voxels: ");
    ASSERT_NE(surface, std::string::npos) << text;
    EXPECT_NE(text.find(" (total tested: " + grouped + ")", surface), std::string::npos) << text;
    EXPECT_NE(text.find("Surface voxels (may take a while): "), std::string::npos);
    EXPECT_TRUE(Logged("Surface voxels: "));
    EXPECT_FALSE(Logged("voxel matter statistics are not part of this build"));
}
} // namespace
