#include "game_demo/DemoAtlas.h"

#include "Core/System/Log.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

std::string FormatRow4(const float row[4], int precision, bool lineEnd)
{
    return fmt::format("({:.{}f},{:.{}f},{:.{}f},{:.{}f}{}", row[0], precision, row[1], precision, row[2], precision,
                       row[3], precision, lineEnd ? ")\n" : ")");
}

void _DemoDynAtlasAgent::InputGeometrySpec::DebugPrint() const
{
    std::string matrix;
    for (const auto& r : transform)
        matrix += fmt::format("[{}, {}, {}, {}]\n", r[0], r[1], r[2], r[3]);
    KE_LOG_DEBUG("LoadKEVVFromDisk: pathname={}\n  geom TM [m]= {}\n  enable stream resources release={}\n  unpack "
                 "on load={}\n",
                 pathname, matrix, enableStreamResourcesRelease, unpackOnLoad);
    std::string text = "LoadKEVVFromDisk:\n  pathname=" + pathname + "\n  geom TM [m]= \n";
    for (int i = 0; i < 4; ++i)
        text += (i == 0 ? "    " : "\n    ") + FormatRow4(transform[i], 2, false);
    text += fmt::format("\n  file geometry PoT scale={}\n  playback speed coef={:.3f}\n", filePotScale, playbackSpeed);
    if (startingFrame != 0.0)
        text += fmt::format("  starting at frame={:.4f}", startingFrame);
    else
        text += std::string("  starting at Ms=") + kvInt64ToStrGrouped(startingTimeMs, 0, ' ', ',');
    const auto yes = [](bool on) { return on ? "yes" : "no"; };
    text += fmt::format("\n  playback paused={}\n  make file RAM copy={}\n  enable stream resources release={}\n  "
                        "unpack on load={}\n",
                        yes(playbackPaused), yes(makeFileRamCopy), yes(enableStreamResourcesRelease),
                        yes(unpackOnLoad));
    kvOut.WriteStr(text.c_str());
}
