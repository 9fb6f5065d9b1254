// The server's "Load VDR" phase on the demo terrain: the first scene's load
// of the file into the common collection, the check of its LODs and the
// binding of its geometry, one load after the other into one scene.

#include "Core/System/LogSetup.h"
#include "Studio/App/Context.h"
#include "Studio/Kelvora/FirstScene.h"
#include "kvPhys/ObjWorld.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/PrintStream.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_LoadVdrTerrain(benchmark::State& state)
{
    kvOut.SetOutputCallback(nullptr);
    ke::InitLogger("bench", ke::CoreMessageLevel::Error, false, ke::CoreMessageLevel::Error);
    ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
    {
        ke::studio::FirstScene scene(false, false);
        for (auto _ : state)
            if (!scene.LoadVoxelDBFromDisk(KE_DEMO_TERRAIN, ke::studio::kCollectionCommon, nullptr))
                state.SkipWithError("the terrain did not load");
    }
    // The streams' records live in pools that go before the table.
    KERendVolume::_KEVVRenderer::Get().RemoveAll();
    KERendVolume::CoderMan::Get().DestroyAllStreams();
    ke::studio::GetContext().SetAppDataPath({});
    QvObjWorld::TearDown();
    ke::ShutdownLogger();
}
} // namespace

BENCHMARK(BM_LoadVdrTerrain)->UseRealTime()->Unit(benchmark::kMillisecond);
