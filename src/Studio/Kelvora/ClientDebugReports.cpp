/*
 * Decides on each call whether the client owes its server a render flags line, a memory footprint
 * line, both or neither. The flags line is paced by application time with a growing interval, the
 * footprint line by the page count at the last report. The two are independent, but the footprint
 * part comes last because it leaves the method early when nothing is due.
 */
#include "Studio/Kelvora/ClientDebugReports.h"

#include "Core/Time/FrameBudget.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "Studio/Kelvora/Grouped.h"
#include "game_core/kvStreaming.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/NumFormat.h"

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

namespace ke::studio
{
bool FootprintReportDue(bool first, int64_t pages, int64_t previousPages)
{
    if (first)
        return true;
    // The sum check keeps two zero counts quiet, since 0 >= 0 would otherwise report every frame.
    // From 100 pages, 110 is due and 109 is not; from 0, any growth is due.
    return pages + previousPages > 0 &&
           static_cast<double>(std::llabs(pages - previousPages)) >= static_cast<double>(previousPages) * 0.1;
}

void ClientDebugReports::SendClientDebugReports(uint64_t frame)
{
    kvstreaming::_KvStreaming& engine = kvstreaming::Engine();
    const double now = FrameBudget::Get().appTime;
    if (now - m_lastFlagsLine >= m_interval)
    {
        const KERendVolume::_KEVVRendContext& context = KERendVolume::_KEVVRendContext::Get();
        uint32_t modes[2] = {};
        KERendVolume::_KEVVRenderer::Get().ServerModes(modes);
        const std::string line = fmt::format("Frame:{} PBR: rv:{} kevv_rend:{}  RA grouping: rv:{} kevv_rend:{}", frame,
                                             context.pbrMode, modes[0], context.raGroupingMode, modes[1]);
        engine.SendDebugTextMessage(-1, line.c_str(), false, false);
        m_lastFlagsLine = now;
        // The interval doubles after the first line too, so a first line at 0 s is followed by
        // others at 2, 6 and 14 s at the earliest.
        m_interval *= 2.0;
    }

    KERendVolume::CoderMan::MemoryInfo storage;
    KERendVolume::CoderMan::Get().GetMemoryInfo(storage);
    const int64_t pages = storage.pageSlots;
    // Returning here also spares the frame the memory measurement below.
    if (!FootprintReportDue(m_first, pages, m_previousPages))
        return;
    m_first = false;
    const auto start = std::chrono::steady_clock::now();
    scene::DebugLegacyCodeMemLeakDetector::Measurement measurement(scene::DebugLegacyCodeMemLeakDetector::Measurement::MeasureNow{},
                                                                   now);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const uint64_t usedBytes = static_cast<uint64_t>(storage.pagesInUse) * storage.pageSize;
    const std::string line = fmt::format(
        "In frame {} total footprint is {} bytes; VV data storage total pages count changed from {} to {} with total "
        "memory allocated of {} bytes ({} bytes in {} used pages), measured in {:.1f}ms",
        frame, Grouped(measurement.TotalAllocatedBytes()), m_previousPages, pages,
        Grouped(static_cast<uint64_t>(pages) * storage.pageSize), Grouped(usedBytes), storage.pagesInUse, ms);
    engine.SendDebugTextMessage(-1, line.c_str(), false, false);
    measurement.PrintState("Client state: ", nullptr);
    // The baseline moves only when a report is sent, so slow growth adds up: 100, 105, 110 reports
    // at 110.
    m_previousPages = pages;
}
} // namespace ke::studio
