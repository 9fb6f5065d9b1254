// The plotter's fixtures: small solids with every attribute a level rule
// reads, at voxel shift 0 and with only their finest level, so that the
// rules have all the coarser levels to build.

#include "Tools/kvtool/Commands.h"

#include "Database/KvScene.h"
#include "game_volume/kvVolumePlotterHead/SkinWeights.h"
#include "kv_t/ColorWord.h"
#include "kv_t/tSampleAttr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace ke::kvtool
{
namespace
{
using namespace ke::database;
using KE_SAMPLE_ATTR::_N16Sample;

struct Solid
{
    AABB3i bounds;
    std::function<bool(int32_t, int32_t, int32_t)> inside;
    // The colour at a voxel; without one colours change across the solid.
    std::function<KvVec3f(int32_t, int32_t, int32_t)> colour;
};

// cubeEdge is the cube's edge in voxels; the other solids have one size.
bool FixtureShape(std::string_view name, int32_t cubeEdge, Solid& solid)
{
    const auto all = [](int32_t, int32_t, int32_t) { return true; };
    if (name == "cube" || name == "skinned")
    {
        const int32_t n = name == "cube" ? cubeEdge : 16;
        solid = {{0, 0, 0, n, n, n}, all, {}};
    }
    else if (name == "plate")
        // Bright above and dark below, just under y = 0 like the half-space
        // so that the occupancy gradient of every level points up.
        solid = {{0, -4, 0, 64, 0, 64}, all, [](int32_t, int32_t y, int32_t) {
                     return y >= -2 ? KvVec3f{0.9f, 0.8f, 0.7f} : KvVec3f{0.1f, 0.1f, 0.1f};
                 }};
    else if (name == "floor-wall")
        solid = {{0, 0, 0, 64, 34, 64}, [](int32_t x, int32_t y, int32_t) { return y < 2 || x < 2; }, {}};
    else if (name == "half-space")
        solid = {{-32, -32, -32, 32, 0, 32}, all, {}};
    else
        return false;
    return true;
}

ILayer* AddFixtureLayer(LayerManager& m, const char* name, uint32_t kind)
{
    ILayer* layer = m.GetLayer(int32_t(m.CreateLayer()));
    layer->name = name;
    layer->SetLodGenMethod(kind, true);
    layer->contentType = 4;
    layer->dictionaryReferenceFlag = 1;
    layer->AddLod(3, 0);
    return layer;
}
} // namespace

int MakeFixture(std::span<const std::string_view> arguments)
{
    int32_t cubeEdge = 32;
    if (arguments.size() == 4 && arguments[0] == "cube" && arguments[2] == "--size")
    {
        const std::string value(arguments[3]);
        char* end = nullptr;
        const long edge = std::strtol(value.c_str(), &end, 10);
        if (*end != '\0' || edge < 1 || edge > 512)
            return kBadArguments;
        cubeEdge = int32_t(edge);
    }
    else if (arguments.size() != 2)
        return kBadArguments;
    Solid solid;
    if (!FixtureShape(arguments[0], cubeEdge, solid))
        return kBadArguments;
    const bool skinned = arguments[0] == "skinned";
    auto m = LayerManager::CreateInMemory(13);
    VLod& volume = *AddFixtureLayer(*m, "volume", 1)->GetLod(0);
    VLod& colour32 = *AddFixtureLayer(*m, "rend/color32", 15)->GetLod(0);
    VLod& colour16 = *AddFixtureLayer(*m, "rend/color16", 14)->GetLod(0);
    VLod& normal = *AddFixtureLayer(*m, "rend/n16", 22)->GetLod(0);
    VLod& metal = *AddFixtureLayer(*m, "metallicity4", 110)->GetLod(0);
    VLod* skin = skinned ? AddFixtureLayer(*m, "skin128", 120)->GetLod(0) : nullptr;
    const AABB3i& b = solid.bounds;
    const KvVec3f centre{float(b.minX + b.maxX) * 0.5f, float(b.minY + b.maxY) * 0.5f, float(b.minZ + b.maxZ) * 0.5f};
    for (int32_t z = b.minZ; z < b.maxZ; ++z)
        for (int32_t y = b.minY; y < b.maxY; ++y)
            for (int32_t x = b.minX; x < b.maxX; ++x)
            {
                if (!solid.inside(x, y, z))
                    continue;
                const CellPos p{x, y, z};
                volume.SetVoxel(p);
                // Colours that change across the solid, never black.
                const KvVec3f rgb = solid.colour ? solid.colour(x, y, z)
                                                 : KvVec3f{float((x - b.minX) % 16 + 1) / 17.0f,
                                                           float((y - b.minY) % 8 + 1) / 9.0f,
                                                           float((z - b.minZ) % 4 + 1) / 5.0f};
                colour32.SetVoxelAttr32(p, PackVec3_11_11_10(rgb));
                const uint16_t c16 = uint16_t(std::lround(rgb.x * 31) | std::lround(rgb.y * 63) << 5 |
                                              std::lround(rgb.z * 31) << 11);
                // 16-bit layers keep voxel (x, y, z) at (x, z, y).
                colour16.SetVoxelAttr16({x, z, y}, c16);
                KvVec3f out{float(x) + 0.5f - centre.x, float(y) + 0.5f - centre.y, float(z) + 0.5f - centre.z};
                const float length = std::sqrt(out.x * out.x + out.y * out.y + out.z * out.z);
                normal.SetVoxelAttr16({x, z, y}, _N16Sample::EncodeNormal(out / length));
                BtHandle& m4 = metal.GetCachedBtForWrite(metal.CellOf(p));
                const uint32_t n = metal.SlotOf(p), value = uint32_t(((x + 2 * y + 3 * z) % 15 + 15) % 15 + 1);
                uint8_t* bt = m4.GetBtForWrite();
                bt[n >> 1] = uint8_t((bt[n >> 1] & ~(15u << ((n & 1) * 4))) | (value << ((n & 1) * 4)));
                if (skin)
                {
                    // Five bones along x, the nearest two weighted by distance.
                    KvSkinWeights4 record;
                    const int32_t bone = (x - b.minX) * 4 / (b.maxX - b.minX);
                    record.Insert(uint16_t(bone + 1), uint8_t(200 - 10 * ((x - b.minX) % 4)));
                    record.Insert(uint16_t(bone + 2), uint8_t(40 + 10 * ((x - b.minX) % 4)));
                    record.Insert(uint16_t(10 + (y + z) % 3), uint8_t(5 + (y % 4)));
                    record.Pack(skin->GetCachedBtForWrite(skin->CellOf(p)).GetBtForWrite() + 16 * skin->SlotOf(p));
                }
            }
    m->RebuildBtDictionary();
    return ExportKvScene(*m, std::string(arguments[1]), nullptr, nullptr) ? 0 : 1;
}
} // namespace ke::kvtool
