#pragma once

// The subcommands of kvplot; each takes the arguments after its name and
// returns the exit code: 0 done (verify: no mismatch), 1 failed (verify:
// mismatches), 2 bad arguments. A file is taken into a plotter head with
// its bare standard layer names (as after loading a stored database); the
// head prepares the layers it lacks.

#include "Database/Layer.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ke::kvplot
{
inline constexpr int kBadArguments = 2;

// A loaded file bound to a prepared head.
struct Plot
{
    std::unique_ptr<database::LayerManager> manager;
    _KvRendVolumeSettings settings;
    std::unique_ptr<_KvVPlotterHead> head;
};

// The file's layers with a head over them; levels: the "volume" layer's
// levels are first built up to that count when it has fewer. Null after one
// line on stderr.
std::unique_ptr<Plot> OpenPlot(const std::string& path, int levels);
bool SavePlot(Plot& plot, const std::string& path);
// count comma-separated integers, the whole text; false when it is not.
bool ParseInts(std::string_view text, int64_t* out, size_t count);
// A database layer's value width in bits.
uint32_t ValueBits(database::ILayer& layer);

// The 92 slots (name, layer index, kind, LOD-0 SDP, LOD index per record)
// and the render collection's groups.
int Prepare(std::span<const std::string_view> arguments);
// The levels of every layer (or one, --layer NAME) rebuilt, whole
// or in a box, and saved.
int Lods(std::span<const std::string_view> arguments);
// Every level of every layer with a level rule against its reference.
int Verify(std::span<const std::string_view> arguments);
// A sphere carved out of the finest level and the edit applied.
int Edit(std::span<const std::string_view> arguments);
// Hidden values cleared from the finest level of the surface layers.
int Hidden(std::span<const std::string_view> arguments);
// The level-0 normals from the volume (codes printed --at points).
int Normals(std::span<const std::string_view> arguments);
// The weighted rebuild of "rend/color32" and "rend/n16" after the normals.
int Rebuild(std::span<const std::string_view> arguments);
// The content bounds, voxel-exact and fast, next to a brute-force scan.
int Bounds(std::span<const std::string_view> arguments);
// "rend/color32" into "rend/color4", with the worst channel error per level.
int Compress(std::span<const std::string_view> arguments);
// Ambient occlusion into "rend/ao8" (values printed --at points).
int Ao(std::span<const std::string_view> arguments);
// One layer copied into a new file by the geometry copy agent.
int Copy(std::span<const std::string_view> arguments);
} // namespace ke::kvplot
