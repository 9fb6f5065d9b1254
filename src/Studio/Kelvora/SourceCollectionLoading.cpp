/*
 * Finds voxel sources that have no stream and loads render layers for those backed by a
 * collection. LoadSourcesWithoutStream walks the renderer's source slots, sets up a loader agent
 * per collection and counts the loads that succeed; a source with neither stream nor collection
 * goes to the error line instead. The time of the last error line is the one piece of state kept
 * between calls, shared by every renderer and changed without a lock.
 */
#include "Studio/Kelvora/SourceCollectionLoading.h"

#include "game_volume/kvVolumeAgentRCollection/RendCollectionLoader.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <limits>

namespace ke::studio
{
namespace
{
using KERendVolume::_KEVVRenderer;

constexpr double kReportIntervalS = 10.0;
// Minus infinity lets the first report through at any clock reading, since the difference is then
// infinite and never below the interval.
double s_lastReportS = -std::numeric_limits<double>::infinity();

void ReportSourceWithoutGeometry(int32_t index, const _KEVVRenderer::_Source& source, double nowS)
{
    // A report inside the interval is dropped, not postponed. If sources 3 and 7 are both broken
    // in one walk, only 3 is printed, because 7 arrives with the same nowS and a difference of 0.
    if (nowS - s_lastReportS < kReportIntervalS)
        return;
    s_lastReportS = nowS;
    // Without a collection there is no layer manager, voxel layer or voxel
    // scheme to show.
    const std::string line =
        fmt::format("Error: _KEVVRenderer::ScanGraphs: Source #{} has no ph - was it partially released recently? "
                    "Source coder={} collection={} is_atlas={} vscheme=Invalid lman={} vLay={}\n",
                    index, static_cast<const void*>(source.inStream), source.dbCollectionIdx,
                    source.shared ? "Yes" : "No", static_cast<const void*>(nullptr),
                    static_cast<const void*>(nullptr));
    kvOut.SetMsgType(kvMsgRed).WriteStr(line.c_str()).SetMsgType(kvMsgGrey);
}

bool LoadCollectionLayers(const _KvVPlotterHead& head, _KvRendVolumeSettings* settings, int32_t pbrMode)
{
    _RendCollectionLayerSet layers;
    KEPlotterAgent::_RendCollectionLoaderAgent agent;
    agent.head = const_cast<_KvVPlotterHead*>(&head);
    agent.settings = settings;
    agent.layerSet = &layers;
    agent.colour = agent.normals = agent.precedenceMaterials = agent.ao = 1;
    agent.fog = agent.shine = agent.shadeDyn = agent.iiDyn = agent.lightProbes = 1;
    // A mode of 0 and a negative one, which the frame code treats as not known yet, both leave
    // this layer out.
    agent.metalRough = pbrMode > 0 ? 1 : 0;
    agent.PrepareLayerSet();
    return agent._LoadCollectionLayers() == 0;
}
} // namespace

int32_t LoadSourcesWithoutStream(_KEVVRenderer& renderer, _KvRendVolumeSettings* settings, double nowS)
{
    int32_t loaded = 0;
    for (int32_t i = 0; i < renderer.Sources().GetHighWaterMark(); ++i)
    {
        // Slots below the high water mark can be empty, so a null source is skipped like one that
        // has a stream.
        const _KEVVRenderer::_Source* source = renderer.GetSource(i);
        if (!source || source->inStream)
            continue;
        if (source->dbCollection)
            loaded += LoadCollectionLayers(*static_cast<const _KvVPlotterHead*>(source->dbCollection), settings,
                                           renderer.Params().pbrMode)
                          ? 1
                          : 0;
        else
            ReportSourceWithoutGeometry(i, *source, nowS);
    }
    return loaded;
}

void ResetSourceWithoutStreamReport()
{
    s_lastReportS = -std::numeric_limits<double>::infinity();
}
} // namespace ke::studio
