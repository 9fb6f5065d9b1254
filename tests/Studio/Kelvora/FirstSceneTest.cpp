// The voxel scene object: fixed-step indices, collection storage by option,
// clearing, loading by file kind (with the terrain's load line), a bad .kv
// through the scene's static voxel data, LOD validation results, the memory
// report and the first frame's statistics, the demo Corvane as the build lays
// it out, and KEVV files opened once.

#include "Studio/Kelvora/FirstScene.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/System/KELog.h"
#include "Core/Time/FrameBudget.h"
#include "Database/KvScene.h"
#include "Graphics/Private/GL/GLFunctions.h"
#include "Renderer/RendererTestSupport.h"
#include "Scene/Component.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "Scene/Object.h"
#include "Scene/RigidBodyPhysics.h"
#include "Scene/Script.h"
#include "Scene/Transform.h"
#include "Studio/App/Context.h"
#include "Studio/App/SessionHooks.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "kvPhys/LegacyObjectSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/RendGraph.h"
#include "kvPhys/SimSettings.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/OutputCapture.h"
#include "proj_demo_interact/ProjCore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

namespace
{
using ke::database::ILayer;
using ke::database::LayerManager;
using ke::studio::FirstScene;
using ke::studio::LodValidationResult;
namespace fs = std::filesystem;

// A .kv file of 1-bit layers with LODs from voxel shift 0; the first layer
// is "volume". filledLevels: how many levels, from 0, hold the voxel.
void WriteKv(const fs::path& path, std::vector<const char*> names, uint32_t lods, uint32_t filledLevels)
{
    auto m = LayerManager::CreateInMemory(13);
    for (const char* name : names)
    {
        // CreateLayer hands back the index that GetLayer needs, and layers are created in the
        // order of the names, so the first name becomes layer 0.
        ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
        layer->name = name;
        layer->SetLodGenMethod(1, true);
        layer->contentType = 4;
        layer->AddLod(3, 0);
        // AddLod has already made level 0, so counting from 1 gives the layer exactly the
        // requested number of levels.
        for (uint32_t l = 1; l < lods; ++l)
            layer->AddNextLod();
        // Positions are in finest voxels at every level: at level 4 a voxel spans 16 of them, so
        // (3, 5, 7) falls into the one at the origin. filledLevels must not exceed lods, because
        // GetLod is asked for each of them.
        for (uint32_t l = 0; l < filledLevels; ++l)
            layer->GetLod(l)->SetVoxel({3, 5, 7});
    }
    // A fatal assertion returns from this helper alone; the calling test goes on and then fails at
    // its own load.
    ASSERT_TRUE(ke::database::ExportKvScene(*m, path.string(), nullptr, nullptr));
}

// Gives each test its own temporary folder and, through Options, a command line that the context
// points to. TearDown drops that pointer while m_options still exists, since members are destroyed
// only after it, and then deletes the object world that the scenes of the test shared.
class FirstSceneTest : public ke::test::LoggerFixture
{
protected:
    // A rendering client's scene reads the HU normal set from there.
    void SetUp() override
    {
        ke::test::LoggerFixture::SetUp();
        ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
    }
    void TearDown() override
    {
        ke::studio::GetContext().SetAppDataPath({});
        ke::studio::GetContext().SetCommandLine(nullptr);
        QvObjWorld::TearDown();
        ke::test::LoggerFixture::TearDown();
    }
    // Call it before building the scene, which reads its options while it is constructed. The
    // context keeps a pointer into m_options, so a second call replaces the command line in place;
    // the tests that loop over options do so after the previous scene has gone.
    void Options(const std::string& text)
    {
        m_options.emplace(text, "kelvora-server");
        ke::studio::GetContext().SetCommandLine(&*m_options);
    }
    ke::test::TempDir m_dir;
    std::optional<ke::CommandLine> m_options;
};

// The index restarts at 0 whenever the application frame differs from that of the previous step
// and otherwise counts up. Three steps in frame 10 give 0, 1 and 2; frame 11 gives 0; frame 13
// gives 0 and 1, so a skipped frame number makes no difference.
TEST_F(FirstSceneTest, FixedStepIndicesCountWithinAFrame)
{
    FirstScene scene(false, false);
    struct Step
    {
        uint64_t frame;
        int32_t index;
    };
    for (const Step step : {Step{10, 0}, Step{10, 1}, Step{10, 2}, Step{11, 0}, Step{13, 0}, Step{13, 1}})
    {
        ke::FrameBudget::Get().appFrame = step.frame;
        scene.FixedUpdate();
        EXPECT_EQ(FirstScene::GetFixedStepIndex(), step.index) << step.frame;
    }
    // The living scene registers itself, so static callers reach this very object.
    EXPECT_EQ(FirstScene::Get(), &scene);
}

// Both modes make the detector from the option and log its setup; its
// measurements see the coders, the streaming buffers and the physics store.
TEST_F(FirstSceneTest, TheMemoryAnomalyDetectorIsMadeInBothModes)
{
    for (const bool clientMode : {false, true})
    {
        // The factor scales every period of the detector. At 0.01 the measurement period is 18 s,
        // so it is 1800 s at factor 1, and the factor 2 set further down gives 3600 s.
        Options("--legacy-memleaktest-time-cf 0.01");
        // The capture starts before the scene is built because the constructor prints the setup.
        kvtest::KvOutCapture out;
        FirstScene scene(clientMode, false);
        ASSERT_NE(scene.GetMemLeakDetector(), nullptr) << clientMode;
        EXPECT_DOUBLE_EQ(scene.GetMemLeakDetector()->GetTimeCf(), 0.01);
        EXPECT_NE(out.Text().find("Legacy code memleak/allocation anomaly detection setup:\n"
                                  "  mAllowedGrowthPerHourPct: 1.00\n"
                                  "  mCurrentMeasurementPeriodS: 18.00\n"
                                  "  mEarlyState.mTriggerTimestampS: 0.30\n"
                                  "  mLateState.mTriggerTimestampS: 6.00\n"),
                  std::string::npos)
            << out.Text();
        EXPECT_TRUE(Logged("  mCurrentMeasurementPeriodS: 18"));
        EXPECT_EQ(KELog::Get().GetValue("Dev/Memory/LegacyMemLeakTestTimeCf", -1.0f), 0.01f);
        // The key holds a float, and 0.01f is not the double 0.01. Were the published value taken
        // back as a change, the factor would become about 0.0099999998 and the next check would
        // fail.
        scene.PreUpdate();
        EXPECT_DOUBLE_EQ(scene.GetMemLeakDetector()->GetTimeCf(), 0.01) << "the published value is no change";
        KELog::Get().SetValue("Dev/Memory/LegacyMemLeakTestTimeCf", 2.0f);
        scene.PreUpdate();
        EXPECT_EQ(scene.GetMemLeakDetector()->mCurrentMeasurementPeriodS, 3600.0);
        // A script's value that is not a number is refused.
        KELog::Get().SetValue("Dev/Memory/LegacyMemLeakTestTimeCf", std::numeric_limits<float>::quiet_NaN());
        // The refusal works on both sides: the detector keeps the factor 2, and the key is written
        // back to 2 so that it shows what is in force.
        scene.PreUpdate();
        EXPECT_DOUBLE_EQ(scene.GetMemLeakDetector()->GetTimeCf(), 2.0);
        EXPECT_EQ(KELog::Get().GetValue("Dev/Memory/LegacyMemLeakTestTimeCf", -1.0f), 2.0f);

        // Get builds the object world if there is none, so the physics source checked below has a
        // store to report on. Its answer is an optional, and here it must hold a value.
        QvObjWorld::Get();
        const ke::scene::DebugLegacyCodeMemLeakDetector::Measurement m(
            ke::scene::DebugLegacyCodeMemLeakDetector::Measurement::MeasureNow{}, 0.0);
        EXPECT_EQ(m.mCoders.name, "CoderMan::Coder");
        EXPECT_EQ(m.mSizedElmPages.objSize, KERendVolume::CoderMan::kPageSize);
        ASSERT_FALSE(m.mMiscRecs.empty());
        // The order of the miscellaneous records matters to these checks: the streaming buffer
        // comes first and the renderer's footprint last.
        EXPECT_EQ(m.mMiscRecs.front().name, "kv_streaming.msgComprBuff");
        const auto& sources = ke::scene::DebugLegacyCodeMemLeakDetector::GetMeasurementSources();
        ASSERT_TRUE(sources.legacyPhysicsObjects);
        EXPECT_TRUE(sources.legacyPhysicsObjects().has_value());

        // The volume renderer's footprint closes the buffers; its entities
        // in use are the "Entity" figure.
        KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
        ASSERT_TRUE(sources.rendererEntities);
        // The renderer is shared by the process and may already hold entities, so the test
        // compares with this count and not with zero.
        const int64_t before = sources.rendererEntities();
        const int32_t source = renderer.SourceMan().CreateSource();
        renderer.CreateEntity(source, -1);
        renderer.CreateEntity(source, -1);
        EXPECT_EQ(sources.rendererEntities(), before + 2);
        // A second measurement taken after the two entities were created; the first one, m, serves
        // as the baseline for the growth check.
        const ke::scene::DebugLegacyCodeMemLeakDetector::Measurement grown(
            ke::scene::DebugLegacyCodeMemLeakDetector::Measurement::MeasureNow{}, 0.0);
        EXPECT_EQ(grown.mMiscRecs.back().name, "kevv_rend");
        EXPECT_EQ(grown.mMiscRecs.back().objSize, renderer.GetMemoryUsage());
        EXPECT_GT(grown.mMiscRecs.back().objSize, m.mMiscRecs.back().objSize) << "the tables grew";
        // The loop's second pass uses the same renderer and again expects its footprint to grow,
        // so the entities are removed before this scene ends.
        renderer.RemoveAll();
    }
    // The sources sit in a static registry and are called on demand. The scene empties them in its
    // destructor, as calling them later would reach into an object that no longer exists.
    EXPECT_FALSE(ke::scene::DebugLegacyCodeMemLeakDetector::GetMeasurementSources().geometry)
        << "the voxel scene takes its sources with it";
}

// At its end the scene lets the KEVV stream manager report its size hash.
TEST_F(FirstSceneTest, TheEndPrintsTheStreamManagersHashDiagnostics)
{
    kvtest::KvOutCapture out;
    // Builds and destroys the scene in one statement, so the capture holds the output of its whole
    // life, including what the destructor prints.
    std::make_unique<FirstScene>(false, false).reset();
    for (const char* line : {"TSizedAllocator::DebugTestSizedElmManHashFunc: Size->hash[status]: ",
                             "TSizedAllocator::mSizedElmManHT had ", "Least collisions ("})
        EXPECT_NE(out.Text().find(line), std::string::npos) << line;
}

// The scene empties the world it kept its collections in; the shutdown's
// hook deletes it, and the next use builds a fresh one.
TEST_F(FirstSceneTest, TheShutdownHookTearsTheObjectWorldDown)
{
    {
        // Clearing a collection that does not exist yet creates it, which gives the scene's
        // destructor something to remove.
        FirstScene scene(false, false);
        scene.ClearCollection(0);
        EXPECT_NE(QvObjWorld::Get().GetCollection(0), nullptr);
    }
    EXPECT_EQ(QvObjWorld::Get().GetCollection(0), nullptr);
    // Marks the present world. A freshly built one has 0 here, so reading 0 after the hook proves
    // that the object was replaced and not merely emptied.
    QvObjWorld::Get().minCellLevel = 7;
    ke::studio::SessionHooks hooks;
    ke::studio::InstallObjectWorldTeardown(hooks);
    ASSERT_TRUE(hooks.tearDownObjectWorld);
    hooks.tearDownObjectWorld();
    EXPECT_EQ(QvObjWorld::Get().minCellLevel, 0);
}

// Without a renderer (as under the Null or Vulkan back end) the graph's
// material program leaves the registry without a GL deletion, before the
// world that holds the material goes.
TEST_F(FirstSceneTest, TheShutdownHookTearsTheRenderGraphDownFirst)
{
    using namespace KE_GLSL_SHADERS;
    // Registers a program by hand, without a renderer. The slot vector, the bit set and the count
    // must agree with each other, or the registry would not see the entry as used.
    KE_GLSL_SHADERS::_Program* program = NewProgram();
    program->glProgram = 9;
    _SlotTable& table = g_Programs;
    // The old high-water mark becomes the new id, and both vectors then grow just far enough to
    // hold it. For id 37 that means at least 38 slots and two 32-bit words, with bit 5 of word 1
    // marking the slot as used.
    const int32_t id = table.highWater++;
    table.slots.resize(std::max(table.slots.size(), size_t(id) + 1));
    table.usedBits.resize(std::max(table.usedBits.size(), size_t(id) / 32 + 1));
    table.slots[size_t(id)] = program;
    table.usedBits[size_t(id) / 32] |= 1u << (uint32_t(id) % 32);
    ++table.count;
    QvObjWorld& world = QvObjWorld::Get();
    // Links the chain that the teardown follows: resource 0 of the graph names material 0, whose
    // first pair holds the id of the registered program.
    world.materialCount = 1;
    world.materials[0].slots.pairs[0][0] = 1;
    world.materials[0].slots.pairs[0][1] = id;
    _VRendGraph::Get().resources[0].materialIndex = 0;

    ke::studio::SessionHooks hooks;
    ke::studio::InstallObjectWorldTeardown(hooks);
    kvtest::KvOutCapture capture;
    hooks.tearDownObjectWorld();
    // The graph first, then the project's own teardown.
    EXPECT_EQ(capture.Text().rfind("TODO: _VResource: Remove the material properly.\n", 0), 0u);
    EXPECT_NE(capture.Text().find("Cleaning up Mutexes.."), std::string::npos);
    EXPECT_FALSE(g_Programs.IsUsed(id));
    // Existing returns the world without building one. Get would create a new world here and hide
    // that the old one was deleted.
    EXPECT_EQ(QvObjWorld::Existing(), nullptr);
    // Empties the capture so that the next check sees the output of the second call alone. The
    // hook must stand being called again when there is nothing left to tear down.
    capture.Clear();
    hooks.tearDownObjectWorld(); // no material any more
    EXPECT_EQ(capture.Text().find("TODO: _VResource"), std::string::npos);
}

TEST_F(FirstSceneTest, CollectionOptions)
{
    struct Case
    {
        std::string options;
        uint64_t preferredLoad;
    };
    const std::string swap = "--db-swap-file-location '" + m_dir.Path().string() + "'";
    // The limit is given in megabytes and kept in bytes, so 64 becomes 64 << 20 = 67108864.
    // Without paged storage there is no limit; with it, a missing or malformed number such as 64x
    // means 16384 MB. The word 0 after --db-use-paged-storage does not switch it off.
    for (const Case& c : {
             // The fifth row's number is 2^44 + 1. Shifted left by 20 bits it would wrap to 2^20,
             // a limit of 1 MB, where the test wants UINT64_MAX.
             Case{"", UINT64_MAX},
             Case{"--db-use-paged-storage 0 " + swap, uint64_t(16384) << 20},
             Case{"--db-use-paged-storage --db-load-limit-mb 64 " + swap, uint64_t(64) << 20},
             Case{"--db-use-paged-storage --db-load-limit-mb 64x " + swap, uint64_t(16384) << 20},
             // A limit past what 64 bits of bytes hold is no limit, not a wrapped one.
             Case{"--db-use-paged-storage --db-load-limit-mb 17592186044417 " + swap, UINT64_MAX},
             Case{"--db-use-paged-storage --db-load-limit-mb 18446744073709551615 " + swap, UINT64_MAX},
         })
    {
        Options(c.options);
        FirstScene scene(false, false);
        scene.ClearCollection(0);
        EXPECT_EQ(scene.GetCollectionPreferredLoad(0), c.preferredLoad) << c.options;
        // Terminal voxels of 2^-6 m after a clear.
        _KvVPlotterHead* head = scene.GetPlotterHeads().Get(0);
        ASSERT_NE(head, nullptr);
        // A metre is 8192 units, and a voxel of shift 7 is 128 units wide: 128 / 8192 = 1/64 m,
        // which is 2^-6 m.
        EXPECT_EQ(head->levelCaches[0].slots[0].lod->GetVoxelShift(), 7);
        EXPECT_TRUE(scene.IsCommonDBInitialized());
        scene.SetCollectionPreferredLoad(0, 1234);
        EXPECT_EQ(scene.GetCollectionPreferredLoad(0), 1234u);
    }
    FirstScene scene(false, false);
    // Id 4 is refused before anything is built: the call returns -1 and no plotter head appears.
    // Reading the preferred load of that id gives 0.
    EXPECT_EQ(scene.InitCollectionOfType(4, 0, true, ""), -1);
    EXPECT_EQ(scene.GetPlotterHeads().Count(), 0);
    EXPECT_EQ(scene.GetCollectionPreferredLoad(4), 0u);
    ke::database::DatabaseMemoryStats stats{};
    EXPECT_FALSE(scene.GetCollectionMemoryUsageInfo(-1, stats));
    // Id 4 was passed to two calls above, yet just one of them logs the line.
    EXPECT_EQ(CountLogged("Invalid collection id : 4"), 1u);
    EXPECT_TRUE(Logged("Invalid collection id : -1"));
    EXPECT_FALSE(scene.IsCommonDBInitialized());
    // The import/export set-up returns 0 and fills collection 1, whose layer manager gets a
    // placeholder name because no path was given.
    EXPECT_EQ(scene.SetupImpexCollection(0, false, ""), 0);
    EXPECT_EQ(scene.GetCollectionLayerManager(1)->GetName(), "dummy-impex-lman-name.kv");
    EXPECT_EQ(scene.GetPlotterHeads().Get(1)->lodParamA, 0);
    // A database file that does not exist makes the call return -1, but the line naming the target
    // collection is logged all the same.
    EXPECT_EQ(scene.InitCollectionOfType(0, 0, false, (m_dir / "missing.kedb").string()), -1);
    EXPECT_TRUE(Logged("into collection #0"));
}

TEST_F(FirstSceneTest, TheClientRendererSetUpIgnoresServerFrustumMarks)
{
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    // Each field starts with the opposite of what is expected, so the checks below cannot pass on
    // values left by another test.
    renderer.ignoreServerFrustumMarks = 0;
    renderer.Streaming().isServerRenderer = 1;
    Options("");
    FirstScene scene(false, false);
    EXPECT_EQ(scene.InitGPUClientKEVVRenderer(), 0);
    EXPECT_EQ(renderer.Streaming().isClientRenderer, 1);
    EXPECT_EQ(renderer.Streaming().isServerRenderer, 0);
    EXPECT_EQ(renderer.ignoreServerFrustumMarks, 1);
    // The renderer outlives the scene, and later tests would otherwise find it set up for a
    // client.
    renderer.ignoreServerFrustumMarks = 0;
    renderer.Streaming().isClientRenderer = 0;
}

TEST_F(FirstSceneTest, LoadingByFileKind)
{
    // The extension in capitals is deliberate: file kinds are told apart without regard to case.
    WriteKv(m_dir / "Terrain.KV", {"volume"}, 3, 3);
    fs::create_directories(m_dir / "data/compiled/maps");
    WriteKv(m_dir / "data/compiled/maps/t.kv", {"volume"}, 3, 3);
    fs::create_directories(m_dir / "old");
    // The old style splits a scene over two files of one folder. The path names the first in full
    // and adds the second after a plus sign.
    WriteKv(m_dir / "old/vmanbtt.kv", {"volume"}, 3, 3);
    WriteKv(m_dir / "old/vlayman.kv", {"mod"}, 3, 3);
    struct Case
    {
        std::string path;
        int collection;
        bool loaded;
        const char* line;
    };
    // The row "maps/t.kv" is relative and is found under data/compiled/maps of the working
    // directory, so the test moves into its temporary folder. The working directory belongs to the
    // process and is put back at the end.
    const fs::path cwd = fs::current_path();
    fs::current_path(m_dir.Path());
    for (const Case& c : {
             Case{(m_dir / "Terrain.KV").string(), 0, true, "--- Load VDR --- Terrain.KV --- "},
             Case{"maps/t.kv", 0, true, "--- Load VDR --- t.kv --- "},
             Case{(m_dir / "Terrain.KV").string(), 2, true, "--- Load VDR --- Terrain.KV --- "},
             Case{(m_dir / "terrain.txt").string(), 0, false, "is not an kv/kedb file."},
             Case{(m_dir / "Terrain.KV").string(), 3, false, "failed to initialize collection 3"},
             Case{(m_dir / "absent.kv").string(), 1, false, "failed to load voxel db file"},
             Case{(m_dir / "old/vmanbtt.kv+vlayman.kv").string(), 0, true, "--- Load VDR --- vmanbtt.kv+vlayman.kv"},
             Case{(m_dir / "gone/vmanbtt.kv+vlayman.kv").string(), 0, false, "failed to load old style voxel db file"},
         })
    {
        // Each row gets a scene of its own, so a collection loaded by an earlier row cannot
        // satisfy the check that a failed load leaves none.
        FirstScene scene(false, false);
        FirstScene::SpecList specs;
        AABB3i box{};
        box.InitEmpty(true);
        EXPECT_EQ(scene.LoadVoxelDBFromDisk(c.path, c.collection, specs, &box, nullptr), c.loaded) << c.path;
        EXPECT_TRUE(Logged(c.line)) << c.path;
        // A failed load must not append a spec, so callers can take the list's size as the number
        // of files loaded.
        EXPECT_EQ(specs.size(), c.loaded ? 1u : 0u);
        if (c.loaded)
        {
            EXPECT_EQ(specs[0].collection, c.collection);
            EXPECT_EQ(specs[0].pathname, c.path);
            // The box is counted in whole blocks of 8 voxels, not in single ones. The one voxel at
            // x = 3 lies in the block from 0 to 8, hence 0 and 8 and not 3 and 4.
            EXPECT_EQ(box.minX, 0) << c.path;
            EXPECT_EQ(box.maxX, 8) << c.path;
            EXPECT_NE(scene.GetCollectionLayerManager(c.collection)->FindLayer("volume", 0), nullptr);
        }
        else
        {
            EXPECT_EQ(scene.GetCollectionLayerManager(c.collection), nullptr) << c.path;
        }
    }
    fs::current_path(cwd);
}

TEST_F(FirstSceneTest, TheTerrainLoadsThroughTheSceneAndABadFileEmptiesIt)
{
    fs::create_directories(m_dir / "Corvane/Voxels/Terrain");
    WriteKv(m_dir / "Corvane/Voxels/Terrain/InitScene Terrain.kv", {"volume"}, 4, 4);
    // Begins with the word a scene file starts with, so the file gets past the header check and is
    // refused for what follows.
    std::ofstream(m_dir / "Corvane/Voxels/bad.kv") << "KVSCENE but nothing a reader wants";

    // Declared before the scene that keeps a pointer to it. Locals are destroyed in reverse order,
    // so the voxel scene outlives its user.
    FirstScene voxels(false, false);
    ke::scene::Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    scene.SetCorvaneFolder((m_dir / "Corvane").string());
    scene.SetVoxelScene(&voxels);
    auto object = scene.CreateObject(nullptr, "Terrain");
    auto data = scene.AddVoxelDataComponent(object.get(), true);
    data->file = "Voxels/Terrain/InitScene Terrain.kv";
    ASSERT_TRUE(data->LoadStatic());
    // The load time differs from run to run, so the line is matched by a pattern and not as fixed
    // text.
    const auto line = ::testing::ContainsRegex("--- Load VDR --- InitScene Terrain\\.kv --- [0-9.e-]+ s");
    bool found = false;
    for (const auto& text : LoggedLines())
        found = found || ::testing::Value(text, line);
    EXPECT_TRUE(found);
    EXPECT_TRUE(voxels.IsCommonDBInitialized());
    EXPECT_EQ(voxels.GetPlotterHeads().Get(0)->lodRecordCount, 4);

    // Three ways to fail: a file with unusable content, a file that is not there, and no file name
    // at all. Each one must clear the collection, so the old terrain does not stay behind under a
    // new name.
    for (const char* file : {"Voxels/bad.kv", "Voxels/none.kv", ""})
    {
        data->file = file;
        EXPECT_FALSE(data->LoadStatic()) << file;
        // Emptied: a fresh collection without the loaded volume.
        LayerManager* manager = voxels.GetCollectionLayerManager(0);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->FindLayer("volume", 0), nullptr);
        // A fresh collection brings its own "surface0/volume" layer. It has to exist but hold no
        // blocks, which tells an emptied collection from one that was never rebuilt.
        EXPECT_NE(manager->FindLayer("surface0/volume", 0), nullptr);
        EXPECT_EQ(manager->GetLayer(int32_t(manager->FindLayerIndex("surface0/volume", 0)))->GetBtCount(0), 0u);
    }
    // Every one of the three failures clears the collection, but the plotter head's line appears
    // once in all.
    EXPECT_EQ(CountLogged("Plotter head was cleaned up and left in an inconsistent state"), 1u);
    EXPECT_EQ(CountLogged("FirstScene::ClearCollection: 0"), 3u);
    // Destroys the scene's objects, the voxel data component among them, while the voxel scene
    // they refer to still lives.
    scene.ForceDestroyAllObjects();
}

// A terrain file cut short, zeroed or with flipped bytes is refused with an
// error line that says why, as the reader said it.
TEST_F(FirstSceneTest, ADamagedTerrainFileIsAnErrorWithTheReadersReason)
{
    WriteKv(m_dir / "good.kv", {"volume", "mod"}, 4, 4);
    std::ifstream in(m_dir / "good.kv", std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as the
    // declaration of a function.
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Inverts every seventh byte from offset 16 on. The start of the file stays whole, so the
    // reader accepts the header and stops at a tag it does not know, unlike the zeroed file, which
    // fails at the header.
    std::string flipped = good;
    for (size_t i = 16; i < flipped.size(); i += 7)
        flipped[i] = char(~flipped[i]);
    const struct
    {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"cut", good.substr(0, good.size() / 2),
         "Error: _KvEncImporter::ReadDecodeDataBlocksAhead: Failed to load data block, code=-2"},
        {"zeroed", std::string(good.size(), '\0'), "ERROR: no \"KVSCENE\" header where a scene starts"},
        {"flipped", flipped, "ERROR: Invalid tag in _KvIEKvImportFile, tag="},
    };
    for (const auto& [name, bytes, reason] : cases)
    {
        const fs::path file = m_dir / (std::string(name) + ".kv");
        std::ofstream(file, std::ios::binary) << bytes;
        FirstScene scene(false, false);
        FirstScene::SpecList specs;
        EXPECT_FALSE(scene.LoadVoxelDBFromDisk(file.string(), 0, specs, nullptr, nullptr)) << name;
        // The message carries the path with forward slashes, which is what generic_string yields
        // on every platform. As the path contains the row's name, lines logged for earlier rows do
        // not match.
        const std::string head = "Failed to load voxel scene from \"" + file.generic_string() + "\": ";
        std::vector<std::string> errors;
        for (const auto& message : KELog::Get().GetMessagesSince(0))
            if (message.text.find(head) != std::string::npos)
            {
                EXPECT_EQ(message.kind, 4) << message.text;
                errors.push_back(message.text.substr(message.text.find(head) + head.size()));
            }
        // Exactly one error line per file. The check is fatal because the next line reads
        // errors[0].
        ASSERT_EQ(errors.size(), 1u) << name;
        // Compares the beginning only, since the reader's text can go on with details such as the
        // value of the tag it met.
        EXPECT_THAT(errors[0], ::testing::StartsWith(reason)) << name;
    }
}

TEST_F(FirstSceneTest, LodValidationResults)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> layers;
        uint32_t filled;
        // The figures are levels rebuilt in total, layers concerned, and levels rebuilt per layer.
        // With five levels and only level 0 filled, two layers lack levels 1 to 4: 2 * 4 = 8, so
        // {8, 2, 4}. With levels 0 to 2 filled, one layer lacks two: {2, 1, 2}. Without any
        // geometry the last figure is -1.
        LodValidationResult result;
        const char* warning;
    };
    for (const Case& c : {
             Case{"every level", {"volume", "mod"}, 5, {0, 0, 0}, nullptr},
             Case{"level 0 only", {"volume", "mod"}, 1, {8, 2, 4}, "no vmask data in LOD #1 up to the shallowest LOD #4"},
             Case{"levels 0 to 2", {"volume"}, 3, {2, 1, 2}, "no vmask data in LOD #3 up to the shallowest LOD #4"},
             Case{"nothing", {"volume"}, 0, {0, 0, -1}, "Loaded terrain geometry has no vmask data at any LOD"},
         })
    {
        const fs::path file = m_dir / (std::string(c.name) + ".kv");
        WriteKv(file, c.layers, 5, c.filled);
        FirstScene scene(false, false);
        FirstScene::SpecList specs;
        // No row expects -9, so a field that the load leaves unwritten shows up as a mismatch.
        LodValidationResult result{-9, -9, -9};
        ASSERT_TRUE(scene.LoadVoxelDBFromDisk(file.string(), 0, specs, nullptr, &result)) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        // A null warning means the row makes no claim about the log.
        EXPECT_TRUE(!c.warning || Logged(c.warning)) << c.name;
        if (c.result.totalRebuilt > 0)
        {
            EXPECT_TRUE(Logged("LODs of vman layer #0 (volume) which is referenced from Ph's #0 layer slot")) << c.name;
            ILayer* volume = scene.GetCollectionLayerManager(0)->FindLayer("volume", 0);
            // The file had nothing at level 4 for these rows, so the voxel found here was derived
            // from the finer levels during loading.
            EXPECT_TRUE(volume->GetLod(4)->IsVoxelSet({3, 5, 7})) << c.name;
        }
    }
    // This scene has no collections, so validation has nothing to work on. It reports that with -1
    // in all three fields, for a known id whose name it can print as well as for one out of range.
    FirstScene scene(false, false);
    LodValidationResult result;
    EXPECT_EQ(scene.ValidateAndFixLodsInVoxelDB(result, 2, true), (LodValidationResult{-1, -1, -1}));
    EXPECT_TRUE(Logged("Collection (Ph) #2 (ASYNC_IMPEX) does not exist"));
    EXPECT_EQ(scene.ValidateAndFixLodsInVoxelDB(result, 9, false), (LodValidationResult{-1, -1, -1}));
    EXPECT_TRUE(Logged("Collection (Ph) #9 (unknown) does not exist"));
}

TEST_F(FirstSceneTest, MemoryReportAndFirstFrameStatistics)
{
    WriteKv(m_dir / "t.kv", {"volume"}, 2, 2);
    FirstScene scene(false, false);
    FirstScene::SpecList specs;
    ASSERT_TRUE(scene.LoadVoxelDBFromDisk((m_dir / "t.kv").string(), 0, specs, nullptr, nullptr));
    // Creates collection 1 empty. Collections 0 and 1 now have a database, 2 and 3 have none, and
    // the report must list just the first two.
    scene.ClearCollection(1);
    ke::MemoryUsageReport report;
    scene.CollectMemoryUsage(report);
    EXPECT_TRUE(report.bytes.contains("Voxel DB (surface0)"));
    EXPECT_TRUE(report.bytes.contains("Voxel DB (impex)"));
    EXPECT_EQ(report.bytes.size(), 2u) << "collections without a database add nothing";

    // Before the first frame the previous figures count as zero, so the change per frame equals
    // the whole load. In the second frame nothing has been loaded in between, and the change is 0.
    scene.PreUpdate();
    const KELog& log = KELog::Get();
    const float load = log.GetValue("Database/Collection 0/Current Load", -1);
    EXPECT_EQ(log.GetValue("Database/Collection 0/Load Change per Frame", -1), load);
    // The two sides use different fallbacks, -1 and -2, so a pair of missing keys cannot pass as
    // equal.
    EXPECT_EQ(log.GetValue("Database/Collection 0/Block Count Change per Frame", -1),
              log.GetValue("Database/Collection 0/Current Block Count", -2));
    // A collection that was just cleared shows 100 percent hits and 0 percent misses.
    EXPECT_EQ(log.GetValue("Database/Collection 1/Page Hit Ratio per Frame", -1), 100.0f);
    EXPECT_EQ(log.GetValue("Database/Collection 1/Page Miss Ratio per Frame", -1), 0.0f);
    // Without a database no key is published, so the fallback comes back.
    EXPECT_EQ(log.GetValue("Database/Collection 3/Current Load", -1), -1.0f);
    scene.PreUpdate();
    EXPECT_EQ(log.GetValue("Database/Collection 0/Load Change per Frame", -1), 0.0f);

    // The renderer's entity-root counters: the share of updates not skipped.
    auto& stats = KERendVolume::_KEVVRenderer::Get().Stats();
    // Of 8 calls 6 were skipped, so the share that did work is (8 - 6) / 8 = 0.25. With no calls
    // at all the share is given as 0, which avoids dividing zero by zero.
    stats.rootPosUpdateCallCnt = 8;
    stats.rootPosUpdateSkipCnt = 6;
    scene.PreUpdate();
    EXPECT_EQ(log.GetValue("Dev/RAPrep/EntityRootNodeUpdateStats", -1), 0.25f);
    stats.rootPosUpdateCallCnt = stats.rootPosUpdateSkipCnt = 0;
    scene.PreUpdate();
    EXPECT_EQ(log.GetValue("Dev/RAPrep/EntityRootNodeUpdateStats", -1), 0.0f);
}

// The context's report takes the scene's figures (registered by the scene's
// owner) and the voxel scene's (registered while it lives), with the assets
// and the log registry around them.
TEST_F(FirstSceneTest, TheApplicationReportHoldsTheScenesFigures)
{
    // The contributor registered below captures this scene by reference. It is therefore declared
    // outside the inner block and must stay alive until the contributor is taken out again.
    ke::scene::Scene server("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    server.CreateObject(nullptr, "A");
    // The scene's figures are collected directly first and serve as the expected values for the
    // report that goes through the context.
    std::map<std::string, uint64_t> bytes, counts;
    server.AddMemoryUsage(bytes, counts);
    ke::studio::Context& context = ke::studio::GetContext();
    context.SetMemoryContributor(ke::studio::MemoryPart::ServerScene, [&server](ke::MemoryUsageReport& report) {
        ke::studio::AddSceneMemoryUsage(&server, report);
    });
    {
        WriteKv(m_dir / "t.kv", {"volume"}, 2, 2);
        FirstScene voxels(false, false);
        FirstScene::SpecList specs;
        ASSERT_TRUE(voxels.LoadVoxelDBFromDisk((m_dir / "t.kv").string(), 0, specs, nullptr, nullptr));
        ke::MemoryUsageReport report;
        context.CollectMemoryUsage(report);
        const ke::MemoryUsageReport::NameMap all = report.GetBytes();
        for (const char* name : {"Scene - Sys", "Scene - VDR Pool", "Memory KE"})
        {
            ASSERT_TRUE(all.contains(name)) << name;
            // "Memory KE" is not one of the scene's own figures, so for that name its presence is
            // all that is checked.
            if (std::string(name) != "Memory KE")
            {
                EXPECT_EQ(all.at(name), bytes[name]) << name;
            }
        }
        // The entry may or may not exist for a scene this small. The test asks only that the
        // report and the scene agree on it.
        EXPECT_EQ(all.contains("Scene - Mesh Storage"), bytes.contains("Scene - Mesh Storage"));
        EXPECT_TRUE(all.contains("Voxel DB (surface0)"));
        EXPECT_TRUE(all.contains("Log System"));
        EXPECT_EQ(report.GetCounts().at("Scene - Objects"), counts["Scene - Objects"]);
    }
    ke::MemoryUsageReport report;
    context.CollectMemoryUsage(report);
    EXPECT_FALSE(report.bytes.contains("Voxel DB (surface0)")) << "the voxel scene takes its part with it";
    // An empty function unregisters the part. Left in place, it would refer to the destroyed scene
    // at the next report.
    context.SetMemoryContributor(ke::studio::MemoryPart::ServerScene, {});
    server.ForceDestroyAllObjects();
}
} // namespace

namespace
{
// The demo Corvane as the build lays it out: its scene's static voxel data
// loads the terrain the build wrote, whose bare layers take their slots; a
// camera above its southern edge looks down over it and a sky is drawn.
TEST_F(FirstSceneTest, TheDemoCorvaneSceneLoadsItsTerrain)
{
    // The scene file names its components by type, so the core and scene types are registered
    // before it is read.
    RegisterCoreTypes();
    ke::scene::RegisterSceneTypes();
    const fs::path corvane = m_dir / "Corvane";
    // Works on a copy in the temporary folder, so whatever loading writes there does not touch the
    // build's own data.
    fs::copy(fs::path(KE_BUILD_DATA_FOLDER) / "Sdk/Corvane", corvane, fs::copy_options::recursive);
    FirstScene voxels(false, false);
    ke::scene::Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    scene.SetCorvaneFolder(corvane.string());
    scene.SetVoxelScene(&voxels);
    ASSERT_TRUE(scene.LoadFromFile((corvane / "Scenes/InitScene.keScene").string()));
    ke::scene::VoxelData* terrain = scene.GetStaticVoxelData();
    ASSERT_NE(terrain, nullptr);
    ASSERT_TRUE(terrain->LoadStatic());
    // The demo's synced script names demo.lua by the id of its side file.
    ASSERT_EQ(scene.GetRoot()->GetChildren().size(), 4u);
    // The children are addressed by position: the script is on 1, the camera on 2 and the sky on
    // 3. The count checked above keeps these indices within the list.
    auto script = std::dynamic_pointer_cast<ke::scene::Script>(
        scene.GetRoot()->GetChildren()[1]->FindComponent(ke::scene::TypeId::Script));
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->luaFile.id, ke::Guid::FromHexString("6b656c766f7261000000000000000002"));
    EXPECT_EQ(script->file, "Scripts/demo.lua");
    EXPECT_TRUE(script->syncToClients);
    const std::shared_ptr<ke::scene::Camera> camera = scene.GetActiveCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetObject(), scene.GetRoot()->GetChildren()[2].get());
    const TVector3<float> eye = camera->GetObject()->GetTransform()->GetWorldPosition();
    EXPECT_EQ(eye, (TVector3<float>{0.0f, 95.0f, 175.0f}));
    // The view's centre meets the ground (10 m high) near the terrain's middle.
    const TVector3<float> ahead = camera->ScreenToWorldRay({0.5f, 0.5f});
    // The ray must point downwards, otherwise the distance below would be negative or a division
    // by zero; hence the fatal check.
    ASSERT_LT(ahead.y, 0.0f);
    // Solves eye.y + ahead.y * reach = 10 for the distance along the ray. From a height of 95, a
    // slope of -0.5 would give 85 / 0.5 = 170. The following checks put that point into x and z.
    const float reach = -(eye.y - 10.0f) / ahead.y;
    EXPECT_NEAR(eye.x + ahead.x * reach, 0.0f, 1.0f);
    EXPECT_NEAR(eye.z + ahead.z * reach, 0.0f, 16.0f);
    EXPECT_NE(scene.GetRoot()->GetChildren()[3]->FindComponent(ke::scene::TypeId::Sky), nullptr);
    EXPECT_TRUE(Logged("--- Load VDR --- InitScene Terrain.kv --- "));
    // All levels came filled from the build, so the validation during loading had nothing to
    // rebuild.
    EXPECT_FALSE(Logged("no vmask data"));
    _KvVPlotterHead* head = voxels.GetPlotterHeads().Get(0);
    LayerManager* manager = voxels.GetCollectionLayerManager(0);
    EXPECT_EQ(head->lodRecordCount, 6);
    // Picks the expected slot by a letter of the name: a leading v means slot 0, a c at index 5,
    // as in "rend/color32", means slot 6, and the remaining name takes slot 11. A fourth name
    // would need a rule of its own.
    for (const char* name : {"volume", "rend/color32", "rend/n16"})
        EXPECT_EQ(head->slotLayer[name[0] == 'v' ? 0 : name[5] == 'c' ? 6 : 11],
                  int32_t(manager->FindLayerIndex(name, 0)))
            << name;
    AABB3i box;
    head->GetContentAABB(box, 0, 0, true);
    // 256 m square, the mountain's peak above 35 m.
    EXPECT_EQ(box.minX, -128 * 8192);
    // Coordinates have 8192 units to the metre, so 128 * 8192 is 128 m from the middle and the
    // whole side measures 256 m.
    EXPECT_EQ(box.maxX, 128 * 8192);
    EXPECT_EQ(box.minZ, -128 * 8192);
    EXPECT_EQ(box.maxZ, 128 * 8192);
    EXPECT_EQ(box.minY, 0);
    EXPECT_GT(box.maxY, 35 * 8192);
    scene.ForceDestroyAllObjects();
}
} // namespace

namespace
{
TEST_F(FirstSceneTest, KevvFilesOpenOnceAndAMissingOneAddsNoSpec)
{
    FirstScene scene(false, false);
    // Starts with one spec entered by hand, as if its file had been opened as stream 5. No such
    // file exists in the folder, so the call below can succeed only by recognising the path.
    FirstScene::SpecList specs(1);
    specs[0].pathname = (m_dir / "stream.kevv").string();
    specs[0].kevvStreamIndex = 5;
    FirstScene::Spec again;
    again.pathname = specs[0].pathname;
    again.fileGeometryPoTScale = 2;
    again.collection = 1;
    EXPECT_EQ(scene.LoadKEVVFromDisk(again, specs), 0);
    ASSERT_EQ(specs.size(), 2u);
    // The new spec shares the stream already open. It keeps the scale it asked for, but its
    // collection comes back as -1 although 1 was passed in.
    EXPECT_EQ(specs[1].kevvStreamIndex, 5);
    EXPECT_EQ(specs[1].fileGeometryPoTScale, 2);
    EXPECT_EQ(specs[1].collection, -1);
    EXPECT_EQ(specs[1].outStreamEncoder, -2);
    EXPECT_TRUE(Logged("has already been loaded"));

    FirstScene::Spec missing;
    missing.pathname = (m_dir / "missing.kevv").string();
    // Taken before the failing call, as the coder manager is shared and may already hold streams
    // from elsewhere.
    const int32_t streams = KERendVolume::CoderMan::Get().GetStreamCount();
    EXPECT_EQ(scene.LoadKEVVFromDisk(missing, specs), -1);
    EXPECT_EQ(specs.size(), 2u);
    EXPECT_EQ(KERendVolume::CoderMan::Get().GetStreamCount(), streams) << "the failed file's slot is given back";
    EXPECT_TRUE(Logged("Failed to open KEVV stream file \"" + missing.pathname + "\""));
}
} // namespace

namespace
{
// Without a volume renderer no index names an entity.
TEST_F(FirstSceneTest, RendererEntitiesAnswerNoEntity)
{
    // Built as a client, whose constructor sets up the volume renderer itself; the log line
    // checked below shows that.
    FirstScene scene(true, false);
    EXPECT_TRUE(scene.IsClientMode());
    EXPECT_TRUE(Logged("InitGPUClientKEVVRenderer"));
    struct Case
    {
        int index;
        int remove, active, visibility;
    };
    // A negative index is refused with -1 throughout. An index that could be valid but names no
    // entity gives 0 on removal, so removing twice does no harm, and -2 from the two setters.
    for (const Case c : {Case{-1, -1, -1, -1}, Case{0, 0, -2, -2}, Case{7, 0, -2, -2}})
    {
        EXPECT_EQ(scene.RemoveRendEntity(c.index), c.remove) << c.index;
        EXPECT_EQ(scene.SetRendEntityActive(c.index, true), c.active) << c.index;
        EXPECT_EQ(scene.SetRendEntityGlobalVisibility(c.index, true), c.visibility) << c.index;
        EXPECT_EQ(scene.SetRendEntityDetailDelta(c.index, 1.0f), -1);
        EXPECT_EQ(scene.GetClientRendEntityIndex(c.index), -1);
        // INT32_MAX as the minimum marks an empty box, so adding it to another box changes
        // nothing.
        EXPECT_EQ(scene.GetRendEntityBox(c.index).minX, INT32_MAX);
        EXPECT_EQ(scene.GetRendEntityByServerIndex(c.index), nullptr);
    }
    EXPECT_TRUE(scene.ListCommonRendEntities().empty());
    // Repeats the drawing over three rounds, so a message logged once per scene would show up as
    // well as one logged each time.
    for (int i = 0; i < 3; ++i)
    {
        scene.SetIntersectionSphere({});
        scene.RenderObjs();
    }
    // The renderable voxel object and its intersection display are built.
    EXPECT_EQ(CountLogged("the intersection display of the renderable voxel object is not part of this build"), 0u);
    EXPECT_EQ(CountLogged("FirstScene: the renderable voxel object is not part of this build"), 0u);
}
} // namespace

namespace
{
// The terrain with the layers its loading prepared (some with shifted
// levels) saves to a .kv file that loads again with the same layers.
TEST_F(FirstSceneTest, APreparedTerrainSavesAndLoadsAgain)
{
    WriteKv(m_dir / "t.kv", {"volume"}, 4, 4);
    FirstScene scene(false, false);
    ASSERT_TRUE(scene.LoadVoxelDBFromDisk((m_dir / "t.kv").string(), 0, nullptr));
    LayerManager* manager = scene.GetCollectionLayerManager(0);
    // Count and shift are copied out now, because the second load replaces the collection and this
    // manager pointer must not be used after it.
    const uint64_t layers = manager->GetLayerCount();
    const int32_t shineShift = manager->FindLayer("surface0/rend/shine", 0)->GetLod(0)->GetVoxelShift();
    ASSERT_TRUE(ke::database::ExportKvScene(*manager, (m_dir / "saved.kv").string(), nullptr, nullptr));
    // The collections are the process's: loading again replaces them.
    ASSERT_TRUE(scene.LoadVoxelDBFromDisk((m_dir / "saved.kv").string(), 0, nullptr));
    // Fetched anew, since the load put another manager in place of the first.
    LayerManager* loaded = scene.GetCollectionLayerManager(0);
    EXPECT_EQ(loaded->GetLayerCount(), layers);
    ILayer* volume = loaded->FindLayer("volume", 0);
    ASSERT_NE(volume, nullptr);
    EXPECT_TRUE(volume->GetLod(3)->IsVoxelSet({3, 5, 7}));
    ILayer* shine = loaded->FindLayer("surface0/rend/shine", 0);
    ASSERT_NE(shine, nullptr);
    // The shift of level 0 has to be written and read back with the layer; a reader that assumed
    // one shift for all layers would give a different voxel size here.
    EXPECT_EQ(shine->GetLod(0)->GetVoxelShift(), shineShift);
}
} // namespace

namespace
{
// Adds a renderer to the tests of the shutdown hook. The object world goes before the base class
// takes the renderer down, so a material's GL program can still be deleted while the context
// exists.
class RenderGraphTeardownTest : public ke::test::RendererFixture
{
protected:
    void TearDown() override
    {
        QvObjWorld::TearDown();
        ke::test::RendererFixture::TearDown();
    }

    // A registry program naming a GL program, as the graph's material names
    // it: the first entry of kind 2.
    int32_t PutMaterialProgram(uint32_t glName)
    {
        using namespace KE_GLSL_SHADERS;
        _Program* program = NewProgram();
        program->glProgram = glName;
        _SlotTable& table = g_Programs;
        // Takes the next free id and enlarges both vectors where needed; std::max keeps them from
        // shrinking when they are already longer. The caller gets the id to ask later whether the
        // slot is still in use.
        const int32_t id = table.highWater++;
        table.slots.resize(std::max(table.slots.size(), size_t(id) + 1));
        table.usedBits.resize(std::max(table.usedBits.size(), size_t(id) / 32 + 1));
        table.slots[size_t(id)] = program;
        table.usedBits[size_t(id) / 32] |= 1u << (uint32_t(id) % 32);
        ++table.count;
        QvObjWorld& world = QvObjWorld::Get();
        world.materialCount = 1;
        world.materials[0].slots.pairs[0][0] = 2;
        world.materials[0].slots.pairs[0][1] = id;
        // The teardown finds the program by way of this link. Without it the graph would have no
        // material, and the registry entry would stay.
        _VRendGraph::Get().resources[0].materialIndex = 0;
        return id;
    }
};

// Under llvmpipe the shutdown hook deletes the graph's GL program while the
// renderer's context is current.
TEST_F(RenderGraphTeardownTest, TheShutdownHookDeletesTheMaterialsGLProgram)
{
    // A missing OpenGL adapter is a failure and not a skip, so a machine without one cannot report
    // this test as passed.
    if (!MakeRenderer(ke::graphics::AdapterType::GL))
        FAIL() << "no OpenGL adapter (Mesa's llvmpipe: packages libegl-dev, libgl-dev)";
    // A real name from the driver, since glIsProgram must answer true before the hook runs and
    // false after it.
    const GLuint name = ke::graphics::gl::glCreateProgram();
    ASSERT_TRUE(ke::graphics::gl::glIsProgram(name));
    const int32_t id = PutMaterialProgram(name);
    ke::studio::SessionHooks hooks;
    ke::studio::InstallObjectWorldTeardown(hooks);
    kvtest::KvOutCapture capture;
    hooks.tearDownObjectWorld();
    // Searching backwards from position 0 can match at the start alone, so the result 0 means that
    // the captured text begins with this line.
    EXPECT_EQ(capture.Text().rfind("TODO: _VResource: Remove the material properly.\n", 0), 0u);
    EXPECT_FALSE(ke::graphics::gl::glIsProgram(name));
    EXPECT_FALSE(KE_GLSL_SHADERS::g_Programs.IsUsed(id));
}

// The Null back end has no GL program to delete: the record still goes.
TEST_F(RenderGraphTeardownTest, UnderTheNullBackEndOnlyTheRecordGoes)
{
    ASSERT_TRUE(MakeRenderer(ke::graphics::AdapterType::Null));
    // The number 5 was not handed out by any GL driver. It merely has to be there, as the test
    // looks at the registry record and nothing else.
    const int32_t id = PutMaterialProgram(5);
    ke::studio::SessionHooks hooks;
    ke::studio::InstallObjectWorldTeardown(hooks);
    hooks.tearDownObjectWorld();
    EXPECT_FALSE(KE_GLSL_SHADERS::g_Programs.IsUsed(id));
}

TEST_F(FirstSceneTest, TheScenesSimulationPropertiesReachTheLegacySimulationWhileItLives)
{
    // Keeps the address of the settings in force without a scene. The scene puts its own in their
    // place while it lives, and the same address must be back once it has gone.
    ke::scene::SimulationSettings& before = ke::scene::GetSimulationSettings();
    {
        FirstScene scene(false, false);
        ke::scene::SimulationSettings& settings = ke::scene::GetSimulationSettings();
        EXPECT_NE(&settings, &before);
        // No gravity record yet: nothing is stored.
        settings.SetGravity({0.0f, -9.81f, 0.0f});
        EXPECT_EQ(settings.GetGravity().y, 0.0f);
        // Gravity is an optional record of the physics world. Once it exists, the setter stores
        // the vector's length as the magnitude, here 9.81 for (0, -9.81, 0), and the getter gives
        // the signed component back.
        KvPhysWorld::Get().gravity = KvPhysGravity{{0.0f, 0.0f, 0.0f}, 0.0f};
        settings.SetGravity({0.0f, -9.81f, 0.0f});
        EXPECT_FLOAT_EQ(KvPhysWorld::Get().gravity->magnitude, 9.81f);
        EXPECT_FLOAT_EQ(settings.GetGravity().y, -9.81f);
        settings.SetSpeed(7.0f);
        EXPECT_EQ(LegacyPhysics::GetSimulationSpeed(), 7.0f);
        // The process's project runs at that speed: later tests start at 1.
        EXPECT_EQ(kvProjCore.physClock.timeScale, 7.0f);
        settings.SetSpeed(1.0f);
        EXPECT_FALSE(settings.IsPaused());
    }
    EXPECT_EQ(&ke::scene::GetSimulationSettings(), &before);
    // The fixture's TearDown deletes the object world but not this one, so the gravity record
    // would otherwise reach the next test.
    KvPhysWorld::TearDown();
}

TEST_F(FirstSceneTest, RigidBodiesWorkOnTheLegacyObjectsRecordsWhileItLives)
{
    FirstScene scene(false, false);
    ke::scene::RigidBodyPhysics* physics = ke::scene::GetRigidBodyPhysics();
    ASSERT_NE(physics, nullptr);
    LegacyPhysics::LegacyObjectSetup setup;
    TMatrix4<float> m;
    // Row 3 of the matrix holds the translation, so the body is created at x = 8192, which is 1 m.
    // FindPosition returns it below as an integer.
    m(3, 0) = 8192.0f;
    const int32_t index = setup.CreateLegacyObject("body", &m, 8192.0f);
    ASSERT_GE(setup.SetLegacyObjectDomain(index, 1), -1);
    KvPhysKineticProps* kinetic = physics->FindKinetic(index);
    ASSERT_NE(kinetic, nullptr);
    EXPECT_NE(physics->FindBody(index), nullptr);
    // An index past the existing objects gives null, so callers can pass an outdated index and
    // test the result.
    EXPECT_EQ(physics->FindKinetic(index + 1000), nullptr);
    int32_t position[3];
    ASSERT_TRUE(physics->FindPosition(index, position));
    EXPECT_EQ(position[0], 8192);

    // Put to sleep first, so that the check after Queue proves the queued influence itself wakes
    // the body.
    physics->Sleep(*kinetic);
    EXPECT_FALSE(physics->IsAwake(*kinetic));
    const float lever[3] = {1.0f, 0.0f, 0.0f}, force[3] = {0.0f, 2.0f, 0.0f};
    ASSERT_TRUE(physics->Queue(*kinetic, 4, lever, force));
    EXPECT_TRUE(physics->IsAwake(*kinetic));
    ASSERT_NE(kinetic->influences, nullptr);
    // The low six bits of the flags hold the kind passed to Queue, here 4. The mask 63 leaves out
    // whatever the higher bits carry.
    EXPECT_EQ(kinetic->influences->value.flags & 63u, 4u);
    EXPECT_EQ(kinetic->influences->value.force[1], 2.0f);
    // Falling asleep also drops the influences still waiting, so a body does not start with old
    // forces when it wakes.
    physics->Sleep(*kinetic);
    EXPECT_EQ(kinetic->influences, nullptr);
    // The objects go before the physics world that simulates them, and both go while the scene is
    // still alive.
    _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
    KvPhysWorld::TearDown();
}
} // namespace
