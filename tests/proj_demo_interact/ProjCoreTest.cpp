/*
 * These tests build a project core and check its folder paths, its constructed values and the ways
 * it is torn down: a reset, a teardown around it and the full deinit. Tests that need only a core
 * make a local one. The simulation speed and deinit tests work on the process-wide kvProjCore, and
 * others touch further shared state such as the HTML output, the hooks and the timer registry.
 * What such a test sets, it mostly puts back before it ends, because the next test in the same
 * process sees it.
 */
#include "proj_demo_interact/ProjCore.h"

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "ke_raytrace/Tracer.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/SimSettings.h"
#include "kv_t/ElmPool.h"
#include "kv_t/KvTimer.h"
#include "kv_t/KvTimerRegistry.h"

#include "../Support/FileText.h"
#include "../Support/TempDir.h"
#include "../kv_t/OutputCapture.h"

#include <gtest/gtest.h>

namespace
{
TEST(ProjCore, FolderPaths)
{
    _KvProjFolders folders;
    EXPECT_EQ(CompiledFolderPath(folders), "./data/compiled");
    EXPECT_EQ(TempFolderPath(folders), "./data/temp");
    EXPECT_EQ(VideoFolderPath(folders), "./data/video/tga");

    // An empty folder name drops out together with its separator, giving "./compiled" and not
    // ".//compiled".
    folders.dataFolder.clear();
    EXPECT_EQ(CompiledFolderPath(folders), "./compiled");
    folders.root = "/srv/demo";
    // The data folder is still empty here, so with both names gone the path is the root alone,
    // without a trailing slash.
    folders.tempFolder.clear();
    EXPECT_EQ(TempFolderPath(folders), "/srv/demo");
}

TEST(ProjCore, ConstructionDefaults)
{
    const _KvProjCore core;
    EXPECT_EQ(core.folders.rtVideoPath, "./data/video/tga/rt");
    EXPECT_EQ(core.folders.shadeVolumePath, "./data/temp/shade_volumes");
    EXPECT_EQ(core.folders.camPathFile, "cam_path.ini");

    ASSERT_EQ(core.collectionCount, 4);
    for (int32_t id = 0; id < 4; ++id)
    {
        // Stops the test on a null entry, since the next line dereferences it. Valid ids run from
        // 0 to 3, and the ids just outside, 4 and -1, must give null.
        ASSERT_NE(core.Collection(id), nullptr);
        EXPECT_EQ(core.Collection(id)->collectionId, id);
    }
    EXPECT_EQ(core.Collection(4), nullptr);
    EXPECT_EQ(core.Collection(-1), nullptr);

    // Bits 2 to 17 without bit 15.
    EXPECT_EQ(core.projectFlags, 0x37FFCu);
    EXPECT_EQ(core.toolTable.brushMaterialIndex, 4);
    EXPECT_EQ(core.renderLoad.loadDistanceScale, 3.0f);
    EXPECT_EQ(core.physClock.fixedStepUs, 40000);
    EXPECT_EQ(core.physClock.simClockTimer, -1);
    EXPECT_EQ(core.skyboxObject, -1);
    EXPECT_EQ(core.collideeHint.flags, 0x3u);
    // The host points back at the core that holds it, so this compares addresses, not contents.
    EXPECT_EQ(core.ipcHost.core, &core);
}

// The physics step and the path driving read the process core's time scale:
// the simulation speed that scripts set is that value, and no other core's.
TEST(ProjCore, TheSimulationSpeedIsTheProcessCoresTimeScale)
{
    const _KvProjCore other;
    LegacyPhysics::SetSimulationSpeed(2.5f);
    EXPECT_EQ(kvProjCore.physClock.timeScale, 2.5f);
    EXPECT_EQ(other.physClock.timeScale, 1.0f);
    // The other direction: a value written straight to the field must show through the getter, so
    // the getter cannot keep its own copy. Both 2.5 and 0.25 are exact in binary, which makes
    // plain equality sound.
    kvProjCore.physClock.timeScale = 0.25f;
    EXPECT_EQ(LegacyPhysics::GetSimulationSpeed(), 0.25f);
    // The scale belongs to the whole process, so it goes back to 1.0 for the tests that follow.
    LegacyPhysics::SetSimulationSpeed(1.0f);
}

TEST(ProjCore, ToolTable)
{
    const _KvProjCore core;
    struct Case
    {
        int16_t id;
        const char* name;
        float red;
        int32_t colorIndex;
        float sizeA, sizeB, weight, embed;
        uint32_t removalKind;
    };
    const Case cases[] = {
        {TOOL_NONE, "none", 1.0f, 0, 0.0f, 0.05f, 1.0f, 0.0f, 0},
        {TOOL_BRUSH, "Brush", 0.9f, 2, 0.1f, 0.1f, 1.0f, 0.5f, 0},
        {TOOL_BLOB, "Blob", 0.9f, 2, 0.1f, 0.1f, 0.5f, 0.5f, 0},
        {TOOL_REMOVAL, "Removal", 1.0f, 0, 0.2f, 0.2f, 1.0f, 0.5f, 7},
        {TOOL_EROSION, "Erosion", 1.0f, 0, 0.05f, 0.05f, 1.0f, 0.5f, 0},
        {TOOL_COLOR_PICKER, "Color Picker", 1.0f, 0, 0.05f, 0.05f, 1.0f, 0.5f, 0},
        {TOOL_EXPLOSION, "Explosion", 1.0f, 0, 0.2f, 1.0f, 1.0f, 0.5f, 0},
        {TOOL_PSYS_INT, "PSys int.", 1.0f, 0, 0.05f, 0.05f, 1.0f, 0.5f, 0},
    };
    for (const Case& k : cases)
    {
        const _KvProjTool& tool = core.toolTable.tools[size_t(k.id)];
        ASSERT_NE(tool.name.CStr(), nullptr);
        EXPECT_STREQ(tool.name.CStr(), k.name);
        EXPECT_EQ(tool.color[0], k.red) << k.name;
        EXPECT_EQ(tool.colorIndex, k.colorIndex) << k.name;
        EXPECT_EQ(tool.sizeA, k.sizeA) << k.name;
        EXPECT_EQ(tool.sizeB, k.sizeB) << k.name;
        EXPECT_EQ(tool.weight, k.weight) << k.name;
        EXPECT_EQ(tool.embedCoef, k.embed) << k.name;
        EXPECT_EQ(tool.RemovalKind(), k.removalKind) << k.name;
        // Bits 17 to 26 hold a ten-bit number that is 20 for each tool, and bits 27 and 28 a
        // two-bit one that is 1 for the blob alone. Those two fields of the blob together make
        // 0x8280000.
        EXPECT_EQ((tool.behaviourFlags >> 17) & 0x3FF, 20u) << k.name;
        EXPECT_EQ((tool.behaviourFlags >> 27) & 0x3, k.id == TOOL_BLOB ? 1u : 0u) << k.name;
        EXPECT_EQ(tool.targetFlags, 0x7u) << k.name;
        EXPECT_EQ(tool.tail[3], -1.0f) << k.name;
    }
}

TEST(ProjCore, CollectionKindNames)
{
    const std::pair<int32_t, const char*> cases[] = {
        {V_COLLECTION_COMMON, "COMMON"}, {V_COLLECTION_IMPEX, "IMPEX"}, {V_COLLECTION_ASYNC_IMPEX, "ASYNC_IMPEX"},
        {V_COLLECTION_ATLAS, "ATLAS"},   {4, "unknown"},                {-1, "unknown"},
    };
    for (const auto& [kind, name] : cases)
        EXPECT_STREQ(CollectionKindName(kind), name) << kind;
}

TEST(ProjCore, ResetReleasesTheToolNamesAndMayRunTwice)
{
    _KvProjCore core;
    ProjectReset(core);
    for (const _KvProjTool& tool : core.toolTable.tools)
        EXPECT_EQ(tool.name.CStr(), nullptr);
    // The second run meets names that are already null, and the four collections must outlast
    // both.
    ProjectReset(core);
    EXPECT_EQ(core.collectionCount, 4);
}

TEST(ProjCore, ResetClosesAnOpenHtmlReport)
{
    const ke::test::TempDir dir;
    const std::string path = (dir / "batch.html").string();
    for (const int32_t reportFlag : {0, 1})
    {
        // Both rounds use the same path, and the second expects its text only once, so opening has
        // to start the file over.
        ASSERT_EQ(kvHtmlOut.OpenFile(path.c_str(), true), 0);
        kvHtmlOut.WriteStr("<html><body><a>");
        _KvProjCore core;
        core.batch.reportFlag = reportFlag;
        ProjectReset(core);
        // Read before the Reset below, so that the result reflects ProjectReset alone. With report
        // flag 0 the file is still open here, and that Reset puts the shared output back for the
        // next round.
        const bool closed = (kvHtmlOut.GetFlags() & kvPrintFileOutput) == 0;
        kvHtmlOut.Reset();
        EXPECT_EQ(closed, reportFlag != 0);
        EXPECT_EQ(ke::test::ReadFile(path), reportFlag != 0 ? "<html><body><a></a></body></html>\n" : "<html><body><a>");
    }
}

TEST(ProjCore, TeardownReleasesTheMutexesAndResets)
{
    kvtest::KvOutCapture capture;
    _KvProjCore core;
    std::vector<uint32_t> sleeps;
    // Records the requested waits instead of sleeping, so the test is quick and can check the
    // length.
    core.sharedMem.SetSleep([&](uint32_t ms) { sleeps.push_back(ms); });
    ASSERT_EQ(core.mutexes.Alloc(2), 0);
    // Marks the shared renderer state as used; otherwise a zero after the teardown would prove
    // nothing.
    _KERaytrace::Global().State().materials[0].materialsDone = 1;
    ProjectTeardown(core);
    EXPECT_EQ(_KERaytrace::Global().State().materials[0].materialsDone, 0u);
    EXPECT_EQ(core.mutexes.GetCount(), 0);
    // The braces make a list of one element, 1500, not 1500 elements: exactly one wait is
    // expected.
    EXPECT_EQ(sleeps, std::vector<uint32_t>{1500});
    EXPECT_EQ(core.toolTable.tools[TOOL_BRUSH].name.CStr(), nullptr);
    EXPECT_NE(capture.Text().find("Cleaning up Mutexes.."), std::string::npos);
}
TEST(ProjCore, DeinitEmptiesTheRendererTheWorldAndTheTimers)
{
    kvtest::KvOutCapture capture;
    QvObjWorld& world = QvObjWorld::Get();
    // Static, so the hook's lambda can count without capturing anything; it is zeroed separately
    // because it keeps its value if the test runs again.
    static int emptied = 0;
    emptied = 0;
    kvProjHooks = {&QvObjWorld::Existing, [] { ++emptied; }};
    const int32_t slot = world.objects.Acquire(true);
    world.objects.Set(slot, QvObj2::Create(true));
    world.objects.Get(slot)->SetIndex(slot);
    ASSERT_GE(kvTimerRegistry.Add(new (TContTypeRecord::GetKvTimer()->AllocElm()) _KvTimer), 0);
    kvProjCore.sharedMem.SetSleep([](uint32_t) {});
    // An earlier reset of the shared core may have released this name, so it is set again to give
    // the deinit something to release.
    kvProjCore.toolTable.tools[TOOL_BRUSH].name.Assign("Brush");

    ProjectDeinit();

    // The reference is still used after the deinit, which therefore has to empty the world without
    // destroying it. The test itself tears the world down at the end.
    EXPECT_EQ(world.GetObjectCount(), 0);
    EXPECT_EQ(emptied, 1);
    EXPECT_EQ(kvTimerRegistry.CountRegistered(), 0);
    EXPECT_EQ(kvProjCore.toolTable.tools[TOOL_BRUSH].name.CStr(), nullptr);
    kvProjHooks = {};
    QvObjWorld::TearDown();
}

TEST(ProjCore, DeinitWithoutHooksStillTearsTheProjectDown)
{
    kvtest::KvOutCapture capture;
    // With both hooks empty, the deinit has to pass over them and still reach the mutexes.
    kvProjHooks = {};
    kvProjCore.sharedMem.SetSleep([](uint32_t) {});
    ASSERT_EQ(kvProjCore.mutexes.Alloc(1), 0);
    ProjectDeinit();
    EXPECT_EQ(kvProjCore.mutexes.GetCount(), 0);
}
} // namespace
