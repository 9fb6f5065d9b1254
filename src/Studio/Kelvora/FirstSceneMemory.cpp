// The voxel scene's memory-anomaly detector and the measurement sources it
// wires in (the geometry coders, the streaming engine's buffers and the
// legacy physics store, which the scene library cannot see), and the scenes'
// part of the application's memory report.

#include "Studio/Kelvora/FirstScene.h"

#include "Core/Math/CommandLine.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "Studio/Kelvora/SettingsExchange.h"
#include "game_core/kvStreaming.h"
#include "kvPhys/ObjWorld.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

namespace ke::studio
{
namespace
{
using Detector = scene::DebugLegacyCodeMemLeakDetector;

// InitMemLeakDetector publishes the time factor under this name and UpdateMemLeakDetector reads it
// back, so both must go through the same constant or a user's change would not arrive.
constexpr const char* kTimeCfVariable = "Dev/Memory/LegacyMemLeakTestTimeCf";

// Replaces both records instead of appending to a list. Their fields are, in order, the name, the
// size of one object, the number allocated and the number in use, the same order in which
// MeasureStreaming fills its records.
void MeasureGeometry(Detector::ClassRec& coders, Detector::ClassRec& pages)
{
    KERendVolume::CoderMan& coderMan = KERendVolume::CoderMan::Get();
    // The object size is a fixed figure here, while the page size below comes from the manager's
    // own memory information.
    coders = {"CoderMan::Coder", 4200, static_cast<uint64_t>(coderMan.GetStreamSlotCount()),
              static_cast<uint64_t>(coderMan.GetStreamCount())};
    KERendVolume::CoderMan::MemoryInfo info;
    coderMan.GetMemoryInfo(info);
    pages = {"CoderMan::Coder::TSizedAllocator::PageAllocator::PageRec", info.pageSize,
             static_cast<uint64_t>(info.pageSlots), static_cast<uint64_t>(info.pagesInUse)};
}

// Appends one record per entry the engine reports and leaves the records already in the list
// alone.
void MeasureStreaming(std::vector<Detector::ClassRec>& misc)
{
    std::vector<kvstreaming::MemoryReportEntry> entries;
    kvstreaming::Engine().GetMemoryUsage(&entries);
    // The entries are taken by non-const reference because their names are moved out; the local
    // list is not read again afterwards.
    for (kvstreaming::MemoryReportEntry& entry : entries)
        misc.push_back({std::move(entry.name), entry.objSize, entry.allC, entry.usedC});
}

// An empty result means that there is no physics world, which differs from a world that holds 0
// objects.
std::optional<int64_t> LegacyPhysicsObjects()
{
    const QvObjWorld* world = QvObjWorld::Existing();
    if (!world)
        return std::nullopt;
    return world->GetObjectCount();
}

// Two decimals on kvOut, the plain value in the log.
void WriteSetting(const char* name, double value)
{
    // A value of 0.126 is written as 0.13; the caller logs the unrounded value itself.
    kvOut.WriteStr(name).WriteStr(fmt::format("{:.2f}", value).c_str()).WriteStr("\n");
}
} // namespace

void AddSceneMemoryUsage(const scene::Scene* scene, MemoryUsageReport& report)
{
    // Without a scene the report stays as it is, so a caller need not test the pointer first.
    if (!scene)
        return;
    std::map<std::string, uint64_t> bytes, counts;
    scene->AddMemoryUsage(bytes, counts);
    for (const auto& [name, amount] : bytes)
        report.AddBytes(name, amount);
    for (const auto& [name, count] : counts)
        report.AddItems(name, count);
}

// The measurement functions are handed to the detector class before an instance exists, so that
// they are already in place when the constructor runs.
void FirstScene::InitMemLeakDetector()
{
    Detector::SetMeasurementSources({
        .geometry = &MeasureGeometry,
        .streaming = &MeasureStreaming,
        .volumeRendererBytes = [] { return KERendVolume::_KEVVRenderer::Get().GetMemoryUsage(); },
        .rendererEntities = [] { return KERendVolume::_KEVVRenderer::Get().GetEntityCount(); },
        .legacyPhysicsObjects = &LegacyPhysicsObjects,
    });
    const CommandLine* options = Options();
    const double timeCf = options ? options->GetOptionDouble("legacy-memleaktest-time-cf", 1.0) : 1.0;
    // The old detector is destroyed first; assigning the new one directly would construct it while
    // the old one still existed.
    m_memLeakDetector.reset();
    m_memLeakDetector = std::make_unique<Detector>(1.0, timeCf);
    const Detector& d = *m_memLeakDetector;
    kvOut.WriteStr("Legacy code memleak/allocation anomaly detection setup:\n");
    WriteSetting("  mAllowedGrowthPerHourPct: ", d.mAllowedGrowthPerHourPct);
    WriteSetting("  mCurrentMeasurementPeriodS: ", d.mCurrentMeasurementPeriodS);
    WriteSetting("  mEarlyState.mTriggerTimestampS: ", d.mEarlyState.mTriggerTimestampS);
    WriteSetting("  mLateState.mTriggerTimestampS: ", d.mLateState.mTriggerTimestampS);
    KE_LOG_INFO("Legacy code memleak/allocation anomaly detection setup:");
    KE_LOG_INFO("  mAllowedGrowthPerHourPct: {}", d.mAllowedGrowthPerHourPct);
    KE_LOG_INFO("  mCurrentMeasurementPeriodS: {}", d.mCurrentMeasurementPeriodS);
    KE_LOG_INFO("  mEarlyState.mTriggerTimestampS: {}", d.mEarlyState.mTriggerTimestampS);
    KE_LOG_INFO("  mLateState.mTriggerTimestampS: {}", d.mLateState.mTriggerTimestampS);
    KELog::Get().SetValue(kTimeCfVariable, static_cast<float>(d.GetTimeCf()));
}

// The detector updates before the variable is read, so a factor changed by the user comes too late
// for this call's Update.
void FirstScene::UpdateMemLeakDetector()
{
    if (!m_memLeakDetector)
        return;
    m_memLeakDetector->Update();
    // The variable holds a float: only a value the user set differs from the
    // published one (and one that is not a number is refused).
    const float published = static_cast<float>(m_memLeakDetector->GetTimeCf());
    // Starting from the published value makes an exchange that writes nothing count as no change.
    // The comparison is between floats on purpose: a factor of 0.1 held as a double never equals
    // its float form, about 0.1000000015, and would look changed on each call.
    float wanted = published;
    ExchangeSetting(kTimeCfVariable, wanted);
    if (wanted != published)
        m_memLeakDetector->SetTimeCf(wanted);
}
} // namespace ke::studio
