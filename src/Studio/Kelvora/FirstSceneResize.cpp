// Scaling the voxel scene's geometry by powers of two: every level of a
// collection moves in SDP, the voxel data stay as they are.

#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Database/VLod.h"
#include "Studio/Kelvora/FirstScene.h"
#include "kvPhys/ObjWorld.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace ke::studio
{
namespace
{
// Voxels finer than an edge of 4 DC are not allowed.
constexpr int kMinTerminalSdp = 2;
constexpr int kMaxVoxelSdp = ke::database::kLargestVoxelShift;
// BestPotExponent tries factors from 1/512 to 512.
constexpr int kMaxFitExponent = 9;

int SmallestExponent(const _KvVPlotterHead& head)
{
    // Level 0 is taken as the finest, and the result is the exponent that brings it exactly to the
    // minimum: a shift of 5 gives -3. Callers apply it as a lower bound with std::max. A level 0
    // already at shift 2 gives 0, which rules out any shrinking.
    return kMinTerminalSdp - head.levelCaches[0].VoxelShift();
}

// The largest exponent that keeps the coarsest voxel edge, 2^SDP DC, within
// an int: past it the edges and positions would overflow. Every level of
// every layer moves, and layers set up coarser than the volume (shine, fog,
// the compiled layer) reach that edge first.
int LargestExponent(const _KvVPlotterHead& head)
{
    // Level 0 seeds the maximum, so a volume with a single level works too. Empty layer slots are
    // skipped. If the coarsest level found lies three below the limit, the result is 3; if it is
    // already past the limit, the result is negative.
    int coarsest = head.levelCaches[0].VoxelShift();
    for (int i = 1; i < head.lodRecordCount; ++i)
        coarsest = std::max(coarsest, head.levelCaches[size_t(i)].VoxelShift());
    if (ke::database::ILayerManager* layers = head.layerManager)
        for (uint64_t i = 0; i < layers->GetLayerSlotCount(); ++i)
            if (ke::database::ILayer* layer = layers->GetLayerChecked(int32_t(i)))
                for (uint32_t l = 0; l < layer->GetLodCount(); ++l)
                    coarsest = std::max(coarsest, layer->GetLod(l)->GetVoxelShift());
    return kMaxVoxelSdp - coarsest;
}

// On the print stream in the message type, and in the log.
void Note(int16_t type, const std::string& text)
{
    // The type is put back to grey afterwards so that later prints do not inherit this message's
    // colour.
    kvOut.SetMsgType(type).WriteStr((text + "\n").c_str()).SetMsgType(kvMsgGrey);
    // Yellow doubles as the mark of a warning and picks the log level. The text is passed as an
    // argument, not as the format, so braces in it are not parsed.
    if (type == kvMsgYellow)
        KE_LOG_WARN("{}", text);
    else
        KE_LOG_DEBUG("{}", text);
}

// False, after the warning, when scaling by 2^exponent would push the
// coarsest level past the voxel space: a file's levels or an option may ask
// for any exponent.
bool FitsVoxelSpace(const _KvVPlotterHead& head, int exponent)
{
    // An exponent that is too large is refused outright, unlike one that is too small, which
    // callers clamp. Callers therefore clamp first and test the clamped value here.
    if (exponent <= LargestExponent(head))
        return true;
    Note(kvMsgYellow, fmt::format("Geometry was NOT scaled by 2^{} because its coarsest LOD voxels would get larger "
                                  "than 2^{} DC",
                                  exponent, kMaxVoxelSdp));
    return false;
}
} // namespace

int FirstScene::BestPotExponent(double size, double wanted)
{
    // The sign of the step picks growing or shrinking, so one direction is searched.
    const int step = size > wanted ? -1 : 1;
    int best = 0;
    // Closeness is the plain difference, not the ratio. For size 3 and wanted 10 the candidates 3,
    // 6, 12 and 24 miss by 7, 4, 2 and 14, so the result is 2. The strict comparison keeps the
    // earlier exponent on a tie: size 4 and wanted 6 stay at 0. A size of 0 also gives 0, as no
    // factor changes it.
    for (int a = 0; std::abs(a) <= kMaxFitExponent; a += step)
        if (std::fabs(std::ldexp(size, a) - wanted) < std::fabs(std::ldexp(size, best) - wanted))
            best = a;
    return best;
}

void FirstScene::ResizeLoadedGeometry(_KvVPlotterHead& head)
{
    KE_SCOPE_TIME_GUARD(0.1, "ResizeLoadedGeometry", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    const CommandLine* options = Options();
    // Without options both values are 0, which turns both scalings off.
    const double wanted = options ? options->GetOptionDouble("kvfile-geometry-optimal-size", 0.0) : 0.0;
    const int32_t potScale = options ? options->GetOptionInt("kvfile-geometry-pot-scale", 0) : 0;
    if (wanted > 0.0)
    {
        const std::string aim = fmt::format("Geometry will be resized with a PoT scale to make it about {:.3f}m large "
                                            "(largest bounding box dimension)",
                                            wanted);
        kvOut.SetMsgType(kvMsgGreen).WriteStr((aim + " tralala\n").c_str()).SetMsgType(kvMsgGrey);
        KE_LOG_DEBUG("{}", aim);
        AABB3i box{};
        head.GetContentAABB(box, 0, head.lodRecordCount - 1, false);
        // Content with an empty box has no size to fit, so this scaling is passed over.
        if (box.maxX >= box.minX)
        {
            // Widened before subtracting, since corners at -1500000000 and 1500000000 lie further
            // apart than an int can hold.
            const int64_t edge = std::max({int64_t(box.maxX) - box.minX, int64_t(box.maxY) - box.minY,
                                           int64_t(box.maxZ) - box.minZ});
            // 8192 DC make a metre: an edge of 81920 DC is 10 m.
            const double size = std::ldexp(double(edge), -13);
            const int best = BestPotExponent(size, wanted);
            // With a size of 10 m and 3 m wanted, best is -2 (2.5 m). If level 0 has shift 3, the
            // lower bound is -1, so the geometry is halved to 5 m instead.
            const int scaled = std::max(best, SmallestExponent(head));
            // The unclamped exponent is tested first, so a size that already fits is left alone
            // whatever the clamp says. FitsVoxelSpace prints its own warning, which is why the
            // last branch tests for 0 again instead of being a plain else: a refusal would
            // otherwise be reported twice.
            if (best == 0)
                Note(kvMsgGreen, "Geometry was NOT scaled because its size was already near-optimal");
            else if (scaled != 0 && FitsVoxelSpace(head, scaled))
            {
                Note(kvMsgGreen, fmt::format("Geometry will be scaled by 2^{} to about {:.2f}m (max dim) to best-fit "
                                             "the required size{}",
                                             scaled, std::ldexp(size, scaled),
                                             scaled != best ? " (calculated best PoT scale was clamped to avoid too "
                                                              "small voxels)"
                                                            : ""));
                head.ShiftAllVoxelSdp(scaled);
            }
            else if (scaled == 0)
                Note(kvMsgYellow, "Geometry was NOT scaled based to achieve optimal size because terminal LOD voxels "
                                  "would get too small");
        }
    }
    if (potScale != 0)
    {
        // The lower bound is computed afresh because the scaling above may already have moved
        // level 0. When both options take effect their exponents add up: 2^1 and then 2^2 make the
        // geometry eight times larger.
        const int scaled = std::max(potScale, SmallestExponent(head));
        if (scaled == 0)
            Note(kvMsgYellow, "Geometry was NOT scaled based on the command line argument because terminal LOD "
                              "voxels would get too small");
        else if (FitsVoxelSpace(head, scaled))
        {
            Note(kvMsgGreen, fmt::format("Geometry will be scaled by 2^{}{}", scaled,
                                         scaled != potScale ? " (arg value clamped to avoid too small voxels)" : ""));
            head.ShiftAllVoxelSdp(scaled);
        }
    }
    if (wanted > 0.0 && potScale != 0)
        Note(kvMsgYellow, "Geometry was scaled based on two potentially conflicting command line arguments "
                          "(kvfile-geometry-optimal-size and kvfile-geometry-pot-scale) - results may be confusing");
}

bool FirstScene::ResizeTerrain(int exponent)
{
    if (exponent == 0)
        return false;
    // Must come before the head is fetched, since the pointer from m_heads is followed without a
    // null test.
    if (!IsCommonDBInitialized())
    {
        KE_LOG_WARN("Terrain was NOT scaled because the common DB is not initialized");
        return false;
    }
    _KvVPlotterHead& head = *m_heads.Get(kCollectionCommon);
    // The same lower clamp as at load time. A request that is clamped to 0 changes nothing and
    // returns false, so true means that the levels really moved.
    const int scaled = std::max(exponent, SmallestExponent(head));
    if (scaled == 0)
    {
        KE_LOG_WARN("Terrain was NOT scaled because terminal LOD voxels would get too small");
        return false;
    }
    // A script's exponent may be any int.
    if (scaled > LargestExponent(head))
    {
        KE_LOG_WARN("Terrain was NOT scaled by 2^{} because its coarsest LOD voxels would get larger than 2^{} DC",
                    scaled, kMaxVoxelSdp);
        return false;
    }
    KE_LOG_INFO("Terrain will be scaled by 2^{}{}", scaled,
                scaled != exponent ? " (requested value clamped to avoid too small voxels)" : "");
    head.ShiftAllVoxelSdp(scaled);
    // The binding and the physics surfaces are redone after the shift so that they are set up from
    // the new voxel sizes; doing either earlier would use the old ones.
    BindDefaultVoxelDBGeometry();
    // Skipped while the physics world holds no objects. The level is -5 both without options and
    // when the option is not given.
    if (QvObjWorld::Get().GetObjectCount() > 0)
        InitLegacyPhysicsSurfaceCollidees(Options() ? Options()->GetOptionInt("phys-terrain-cldee-msdp", -5) : -5);
    return true;
}
} // namespace ke::studio
