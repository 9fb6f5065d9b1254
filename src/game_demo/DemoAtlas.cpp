/*
 * Turns a load request for a volume stream into readable text and sends it to two places. A short
 * form goes to the debug log, then a fuller one is gathered in a single string and written to
 * kvOut in one call. The record itself is only read.
 */
#include "game_demo/DemoAtlas.h"

#include "Core/System/Log.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

std::string FormatRow4(const float row[4], int precision, bool lineEnd)
{
    // Each value is followed by its precision, which the nested braces consume: the row 1,0,0,0 at
    // precision 2 gives "(1.00,0.00,0.00,0.00)".
    return fmt::format("({:.{}f},{:.{}f},{:.{}f},{:.{}f}{}", row[0], precision, row[1], precision, row[2], precision,
                       row[3], precision, lineEnd ? ")\n" : ")");
}

void _DemoDynAtlasAgent::InputGeometrySpec::DebugPrint() const
{
    std::string matrix;
    for (size_t r = 0; r < 4; ++r)
        matrix += fmt::format("[{}, {}, {}, {}]\n", geometryTransform[r * 4], geometryTransform[r * 4 + 1],
                              geometryTransform[r * 4 + 2], geometryTransform[r * 4 + 3]);
    KE_LOG_DEBUG("LoadKEVVFromDisk: pathname={}\n  geom TM [m]= {}\n  enable stream resources release={}\n  unpack "
                 "on load={}\n",
                 pathname, matrix, enableStreamResourcesRelease, unpackOnLoad);
    std::string text = "LoadKEVVFromDisk:\n  pathname=" + pathname + "\n  geom TM [m]= \n";
    // The line break goes before each row but the first, so none trails the last row and the next
    // piece of text starts with its own.
    for (int i = 0; i < 4; ++i)
        text += (i == 0 ? "    " : "\n    ") + FormatRow4(&geometryTransform[size_t(i) * 4], 2, false);
    text += fmt::format("\n  file geometry PoT scale={}\n  playback speed coef={:.3f}\n", fileGeometryPoTScale,
                        playbackSpeedCf);
    // Exactly 0 counts as unset; only then is the start in milliseconds printed.
    if (startFrame != 0.0)
        text += fmt::format("  starting at frame={:.4f}", startFrame);
    else
        text += std::string("  starting at Ms=") + kvInt64ToStrGrouped(startMs, 0, ' ', ',');
    const auto yes = [](bool on) { return on ? "yes" : "no"; };
    text += fmt::format("\n  playback paused={}\n  make file RAM copy={}\n  enable stream resources release={}\n  "
                        "unpack on load={}\n",
                        yes(playbackPaused), yes(makeFileRamCopy), yes(enableStreamResourcesRelease),
                        yes(unpackOnLoad));
    kvOut.WriteStr(text.c_str());
}
