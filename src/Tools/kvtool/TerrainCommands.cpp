// kvtool's generated terrains: the demo Corvane's landscape and the checker
// plane that picture tests look down on. Both write the finest level of
// "volume", "rend/color32" and "rend/n16" at 1 m voxels and leave the coarser
// levels to the volume plotter's level rules, so that every level is the one
// the plotter itself would make from the finest.

#include "Tools/kvtool/Commands.h"

#include "Database/KvScene.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/ColorWord.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ke::kvtool
{
namespace
{
using namespace ke::database;
using KE_SAMPLE_ATTR::_N16Sample;

constexpr int32_t kVoxelShift = 13; // 1 m
constexpr uint32_t kLods = 6;
constexpr float kPi = 3.14159265f;

// The three layers of a generated terrain, their finest level written
// voxel by voxel.
struct Terrain
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(kVoxelShift);
    std::vector<ILayer*> layers;
    VLod* volume = nullptr;
    VLod* colour = nullptr;
    VLod* normal = nullptr;

    Terrain()
    {
        for (const auto& [name, kind] : {std::pair{"volume", 1u}, {"rend/color32", 15u}, {"rend/n16", 22u}})
        {
            ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
            layer->name = name;
            layer->SetLodGenMethod(kind, true);
            layer->contentType = 4;
            layer->dictionaryReferenceFlag = 1;
            layer->AddLod(3, kVoxelShift);
            for (uint32_t l = 1; l < kLods; ++l)
                layer->AddNextLod();
            layers.push_back(layer);
        }
        volume = layers[0]->GetLod(0);
        colour = layers[1]->GetLod(0);
        normal = layers[2]->GetLod(0);
    }

    // A solid voxel (metres) of colour rgb; a voxel on the surface also gets
    // its normal (a zero vector gives none).
    void Set(int32_t x, int32_t y, int32_t z, const KvVec3f& rgb, const KvVec3f& outward)
    {
        const CellPos p{x << kVoxelShift, y << kVoxelShift, z << kVoxelShift};
        volume->SetVoxel(p);
        // Never 0: a zero word is no colour.
        colour->SetVoxelAttr32(p, std::max(PackVec3_11_11_10(rgb), 1u));
        const float length = std::sqrt(outward.x * outward.x + outward.y * outward.y + outward.z * outward.z);
        // 16-bit layers keep voxel (x, y, z) at (x, z, y).
        if (length > 0.0f)
            normal->SetVoxelAttr16({p.x, p.z, p.y}, _N16Sample::EncodeNormal(outward / length));
    }

    // The coarser levels by the plotter's rules (the volume first: the
    // others are read against it), then the file.
    bool Save(const std::string& path)
    {
        _KvVPlotterHead head(0);
        head.Init(0, nullptr, manager.get(), "");
        for (ILayer* layer : layers)
        {
            const int index = int(manager->FindLayerIndex(layer->name.c_str(), 0));
            if (head.GenLODsInBox(index, 0, int(kLods) - 1, true, nullptr, false, 0) != 0)
            {
                std::fprintf(stderr, "kvtool: cannot build the levels of '%s'\n", layer->name.c_str());
                return false;
            }
        }
        manager->RebuildBtDictionary();
        return ExportKvScene(*manager, path, nullptr, nullptr);
    }
};

// The sum of the unit directions towards the empty face neighbours.
KvVec3f Exposure(const std::function<bool(int32_t, int32_t, int32_t)>& solid, int32_t x, int32_t y, int32_t z)
{
    KvVec3f sum{0.0f, 0.0f, 0.0f};
    const int32_t steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& s : steps)
        if (!solid(x + s[0], y + s[1], z + s[2]))
            sum = sum + KvVec3f{float(s[0]), float(s[1]), float(s[2])};
    return sum;
}

// The output path and, where width is given, "--size WxD" (8 to 4096 each);
// false for anything else.
bool ParseOutAndSize(std::span<const std::string_view> arguments, std::string& out, int32_t* width, int32_t* depth)
{
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (width && arguments[i] == "--size" && i + 1 < arguments.size())
        {
            const std::string value(arguments[++i]);
            char tail = 0;
            if (std::sscanf(value.c_str(), "%dx%d%c", width, depth, &tail) != 2 || *width < 8 || *depth < 8 ||
                *width > 4096 || *depth > 4096)
                return false;
        }
        else if (!arguments[i].starts_with("--") && out.empty())
            out = std::string(arguments[i]);
        else
            return false;
    }
    return !out.empty();
}

// The landscape's ground, features and water, in whole metres per column.
struct Landscape
{
    int32_t width, depth;
    static constexpr int32_t kWaterLevel = 6;

    bool Inside(int32_t x, int32_t z) const
    {
        return x >= -width / 2 && x < width - width / 2 && z >= -depth / 2 && z < depth - depth / 2;
    }

    // Rolling ground, a lake basin and a mountain.
    int32_t Ground(int32_t x, int32_t z) const
    {
        if (!Inside(x, z))
            return 0;
        const float fx = float(x), fz = float(z);
        float h = 9.0f + 4.0f * std::sin(2 * kPi * fx / 110 + 0.7f) * std::cos(2 * kPi * fz / 140) +
                  2.5f * std::sin(2 * kPi * (fx + 0.6f * fz) / 70) + 1.2f * std::cos(2 * kPi * (0.8f * fx - fz) / 37);
        const float lake = std::hypot(fx + 55, fz - 60) / 34;
        if (lake < 1)
            h -= 9 * (1 - lake * lake) * (1 - lake * lake);
        const float mountain = std::hypot(fx - 62, fz + 58) / 26;
        h += 32 * std::exp(-mountain * mountain);
        return std::max(1, int32_t(std::lround(h)));
    }

    // Built on the ground: a stepped pyramid of 6 steps of 3 m and three
    // stone pillars; 0 where none stands.
    int32_t Feature(int32_t x, int32_t z, bool& pyramid) const
    {
        pyramid = false;
        if (!Inside(x, z))
            return 0;
        const int32_t ring = std::max(std::abs(x + 60), std::abs(z + 50));
        if (ring < 18)
        {
            pyramid = true;
            return Ground(-60, -50) + 3 * (6 - ring / 3);
        }
        struct Pillar
        {
            int32_t x, z, height;
        };
        for (const Pillar& p : {Pillar{20, 40, 14}, Pillar{30, 52, 20}, Pillar{42, 38, 11}})
            if (x >= p.x && x < p.x + 5 && z >= p.z && z < p.z + 5)
                return Ground(p.x + 2, p.z + 2) + p.height;
        return 0;
    }

    // The top of the column: ground, feature or water.
    int32_t Top(int32_t x, int32_t z) const
    {
        bool pyramid;
        const int32_t ground = Ground(x, z);
        return std::max({ground, Feature(x, z, pyramid), ground > 0 && ground < kWaterLevel ? kWaterLevel : 0});
    }
};

namespace colours
{
constexpr KvVec3f kGrass{0.20f, 0.45f, 0.12f};
constexpr KvVec3f kMeadow{0.33f, 0.55f, 0.16f};
constexpr KvVec3f kDirt{0.40f, 0.28f, 0.16f};
constexpr KvVec3f kSand{0.80f, 0.72f, 0.50f};
constexpr KvVec3f kWater{0.12f, 0.30f, 0.60f};
constexpr KvVec3f kRock{0.45f, 0.43f, 0.40f};
constexpr KvVec3f kStone{0.35f, 0.34f, 0.33f};
constexpr KvVec3f kSnow{0.92f, 0.94f, 0.96f};
constexpr KvVec3f kSandstone{0.78f, 0.62f, 0.38f};
constexpr KvVec3f kPillar{0.55f, 0.55f, 0.58f};
} // namespace colours
} // namespace

int MakeLandscape(std::span<const std::string_view> arguments)
{
    std::string out;
    int32_t width = 256, depth = 256;
    if (!ParseOutAndSize(arguments, out, &width, &depth))
        return kBadArguments;
    const Landscape land{width, depth};
    // The heights of every column and of the ring of empty ones around them.
    const int32_t x0 = -width / 2 - 1, z0 = -depth / 2 - 1, columns = width + 2;
    std::vector<int32_t> grounds, tops;
    for (int32_t z = z0; z < z0 + depth + 2; ++z)
        for (int32_t x = x0; x < x0 + columns; ++x)
        {
            grounds.push_back(land.Ground(x, z));
            tops.push_back(land.Top(x, z));
        }
    const auto at = [&](const std::vector<int32_t>& map, int32_t x, int32_t z) {
        return map[size_t((z - z0) * columns + (x - x0))];
    };
    const auto solid = [&](int32_t x, int32_t y, int32_t z) { return y >= 0 && y < at(tops, x, z); };
    Terrain terrain;
    for (int32_t z = z0 + 1; z < z0 + depth + 1; ++z)
        for (int32_t x = x0 + 1; x < x0 + columns - 1; ++x)
        {
            bool pyramid;
            const int32_t ground = at(grounds, x, z), top = at(tops, x, z), feature = land.Feature(x, z, pyramid);
            // Rock where the ground is high or steep, snow on the peak, sand
            // along the water, two greens in patches elsewhere.
            const int32_t slope = std::max(std::abs(at(grounds, x + 1, z) - at(grounds, x - 1, z)),
                                           std::abs(at(grounds, x, z + 1) - at(grounds, x, z - 1)));
            const bool rocky = ground > 20 || slope > 3;
            KvVec3f surface = ((x + 1200) / 24 + (z + 1200) / 24) % 2 == 0 ? colours::kGrass : colours::kMeadow;
            if (ground < Landscape::kWaterLevel + 2)
                surface = colours::kSand;
            else if (ground > 30)
                surface = colours::kSnow;
            else if (rocky)
                surface = colours::kRock;
            // The top voxel's normal follows the heights around it.
            const KvVec3f up{float(at(tops, x - 1, z) - at(tops, x + 1, z)) * 0.5f, 1.0f,
                             float(at(tops, x, z - 1) - at(tops, x, z + 1)) * 0.5f};
            for (int32_t y = 0; y < top; ++y)
            {
                KvVec3f rgb = colours::kStone;
                if (y >= ground)
                    rgb = y < feature ? (pyramid ? colours::kSandstone : colours::kPillar) : colours::kWater;
                else if (y == ground - 1)
                    rgb = surface;
                else if (y >= ground - 4)
                    rgb = rocky ? colours::kRock : colours::kDirt;
                terrain.Set(x, y, z, rgb, y == top - 1 ? up : Exposure(solid, x, y, z));
            }
        }
    return terrain.Save(out) ? 0 : 1;
}

int MakeChecker(std::span<const std::string_view> arguments)
{
    std::string out;
    if (!ParseOutAndSize(arguments, out, nullptr, nullptr))
        return kBadArguments;
    const int32_t half = kCheckerSquares * kCheckerSquareEdge / 2;
    const int32_t edge = kCheckerSquareEdge;
    const auto inBlock = [&](int32_t x, int32_t y, int32_t z) {
        return x >= 0 && x < edge && z >= 0 && z < edge && y >= 0 && y < edge;
    };
    const auto solid = [&](int32_t x, int32_t y, int32_t z) {
        return (x >= -half && x < half && z >= -half && z < half && y >= -kCheckerThickness && y < 0) ||
               inBlock(x, y, z);
    };
    Terrain terrain;
    for (int32_t z = -half; z < half; ++z)
        for (int32_t y = -kCheckerThickness; y < edge; ++y)
            for (int32_t x = -half; x < half; ++x)
            {
                if (!solid(x, y, z))
                    continue;
                // Squares alternate; the block stands on a light one.
                const bool light = ((x + half) / edge + (z + half) / edge) % 2 == 0;
                const KvVec3f rgb = inBlock(x, y, z) ? kCheckerBlockColour
                                    : light          ? kCheckerLightColour
                                                     : kCheckerDarkColour;
                terrain.Set(x, y, z, rgb, Exposure(solid, x, y, z));
            }
    return terrain.Save(out) ? 0 : 1;
}
} // namespace ke::kvtool
