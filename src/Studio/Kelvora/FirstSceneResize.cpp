// Scaling the voxel scene's geometry by powers of two: every level of a
// collection moves in SDP, the voxel data stay as they are.

#include "Core/System/Log.h"
#include "Studio/Kelvora/FirstScene.h"

#include <algorithm>

namespace ke::studio
{
namespace
{
// Voxels finer than an edge of 4 DC are not allowed.
constexpr int kMinTerminalSdp = 2;
} // namespace

bool FirstScene::ResizeTerrain(int exponent)
{
    if (exponent == 0)
        return false;
    if (!IsCommonDBInitialized())
    {
        KE_LOG_WARN("Terrain was NOT scaled because the common DB is not initialized");
        return false;
    }
    _KvVPlotterHead& head = *m_heads.Get(kCollectionCommon);
    const int scaled = std::max(exponent, kMinTerminalSdp - head.levelCaches[0].VoxelShift());
    if (scaled == 0)
    {
        KE_LOG_WARN("Terrain was NOT scaled because terminal LOD voxels would get too small");
        return false;
    }
    KE_LOG_INFO("Terrain will be scaled by 2^{}{}", scaled,
                scaled != exponent ? " (requested value clamped to avoid too small voxels)" : "");
    head.ShiftAllVoxelSdp(scaled);
    BindDefaultVoxelDBGeometry();
    return true;
}
} // namespace ke::studio
