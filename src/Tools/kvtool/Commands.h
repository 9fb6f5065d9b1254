#pragma once

// The subcommands of kvtool; each takes the arguments after its name and
// returns the exit code. A file that does not load ends with one line on
// stderr, "kvtool: cannot load FILE: " and the reason: the first problem
// logged, else the first error line the voxel code printed.

#include "Database/Layer.h"
#include "kv_t/Vec3.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ke::kvtool
{
inline constexpr int kBadArguments = 2;

// The voxel code's print stream to stdout, noting its first error line (in
// red) for the failure's reason; main installs it.
void PrintToStdout(const char* text);

// The file's layers in memory; null after one line on stderr.
std::unique_ptr<database::LayerManager> LoadKv(const std::string& path);

// A sphere: a 1-bit layer plus 4-bit and 16-bit layers, several LODs.
int MakeDemo(std::span<const std::string_view> arguments);
// A slab of W x H x D voxels (32 x 4 x 32 by default) of voxel shift S (13:
// 1 m) in the layers "volume", "rend/color32" and "rend/n16", every one of
// the N LODs (6) filled. With
// --tool-layers it also holds the layers the editing tools read: a wall of
// 2 x H/2 x D/2 voxels standing on the slab at x = 0 and 1, "surfmask" (the
// matter's voxels with an empty neighbour), an empty "modBT" of 8 times the
// voxel edge, "rend/ao8" of twice the edge at 255, "sand mask" in the top
// H/4 voxels (at least one), "stone mask" below and "brick mask" the wall.
// The path may come before or after the options.
int MakeTerrain(std::span<const std::string_view> arguments);
// The demo Corvane's landscape: W x D columns of 1 m voxels (256 x 256 by
// default, --size WxD, 8 to 4096 each) centred on the origin: rolling ground
// up to 16 m high with a lake and hollows (water up to y = 6 m, sand along
// it), a 47 m mountain of rock and snow, a stepped sandstone pyramid and
// three stone pillars; grass over dirt over stone below the surface. The
// layers "volume", "rend/color32" (every solid voxel) and "rend/n16" (the
// surface voxels), 6 LODs, the coarser ones made by the plotter's level
// rules.
int MakeLandscape(std::span<const std::string_view> arguments);
// The checker plane that picture tests look at: 8 x 8 squares of 8 m, 2 m
// thick with its top at y = 0, centred on the origin; the square of (i, j)
// from the corner at (-32, -32) is light when i + j is even, else dark; an
// 8 m block stands on the square whose corner is the origin (x, y, z in
// [0, 8)). Layers as the landscape's.
inline constexpr int32_t kCheckerSquares = 8;
inline constexpr int32_t kCheckerSquareEdge = 8;
inline constexpr int32_t kCheckerThickness = 2;
inline constexpr KvVec3f kCheckerLightColour{0.85f, 0.82f, 0.75f};
inline constexpr KvVec3f kCheckerDarkColour{0.10f, 0.20f, 0.45f};
inline constexpr KvVec3f kCheckerBlockColour{0.75f, 0.15f, 0.10f};
int MakeChecker(std::span<const std::string_view> arguments);
// A fixture of the volume plotter: cube (32^3, or N^3 with --size N),
// plate (64 x 4 x 64 under y = 0, bright above and dark below),
// floor-wall, half-space (y < 0) or skinned (a 16^3 cube with "skin128"),
// with "volume", "rend/color32", "rend/color16", "rend/n16" and
// "metallicity4" at voxel shift 0, finest level only.
int MakeFixture(std::span<const std::string_view> arguments);
// The hyperuniform normal set's file (262,144 bytes), generated when the
// path holds none; a file already there is left as it is.
int MakeHUSet(std::span<const std::string_view> arguments);
// Layers, LODs, BTs per LOD, dictionary size, set voxels per LOD (those
// whose value is not 0) and bounds.
int Info(std::span<const std::string_view> arguments);
int Convert(std::span<const std::string_view> arguments);
// Every layer, LOD, BT and cell byte of two files (--layer NAME: of that
// layer only, found by name in each).
int Verify(std::span<const std::string_view> arguments);
// "rend/color4" filled from "rend/color32", colour blocks per BT, every LOD.
int Compress(std::span<const std::string_view> arguments);
// The projectile explosion's scorch at a point (metres) of the finest level,
// with its timing line, the caches and the recoloured voxels.
int Explode(std::span<const std::string_view> arguments);
// Threads writing disjoint cells of a paged database under a load limit,
// then reading every voxel back.
int Stress(std::span<const std::string_view> arguments);
} // namespace ke::kvtool
