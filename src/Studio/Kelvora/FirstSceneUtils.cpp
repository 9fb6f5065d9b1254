#include "Studio/Kelvora/FirstSceneUtils.h"

#include "Core/System/Log.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

namespace ke::studio
{
const char* CollectionTypeName(int type)
{
    switch (type)
    {
    case kCollectionCommon: return "COMMON";
    case kCollectionImpex: return "IMPEX";
    case kCollectionAsyncImpex: return "ASYNC_IMPEX";
    case kCollectionAtlas: return "ATLAS";
    default: return "unknown";
    }
}

} // namespace ke::studio

void _DemoDynAtlasAgent::InputGeometrySpec::DebugPrint() const
{
    const auto& m = geometryTransform;
    std::string rows;
    for (int r = 0; r < 4; ++r)
        rows.append(fmt::format("[{:.2f} {:.2f} {:.2f} {:.2f}]", m[size_t(r * 4)], m[size_t(r * 4 + 1)],
                                m[size_t(r * 4 + 2)], m[size_t(r * 4 + 3)]));
    const auto yesNo = [](bool b) { return b ? "yes" : "no"; };
    KE_LOG_DEBUG("LoadKEVVFromDisk: pathname={}\n  geom TM [m]= {}\n  enable stream resources release={}\n  unpack on "
                 "load={}\n",
                 pathname, rows, yesNo(enableStreamResourcesRelease), yesNo(unpackOnLoad));
    std::string text = fmt::format("pathname: {}\ngeometry TM [m]: {}\nfile geometry PoT scale: {}\nplayback speed "
                                   "coef: {}\n",
                                   pathname, rows, fileGeometryPoTScale, playbackSpeedCf);
    text.append(startMs != 0 ? fmt::format("starting at Ms: {}\n", startMs)
                             : fmt::format("starting at frame: {}\n", startFrame));
    text.append(fmt::format("playback paused: {}\nmake file RAM copy: {}\nenable stream resources release: {}\nunpack "
                            "on load: {}\n",
                            yesNo(playbackPaused), yesNo(makeFileRamCopy), yesNo(enableStreamResourcesRelease),
                            yesNo(unpackOnLoad)));
    kvOut.WriteStr(text.c_str());
}
