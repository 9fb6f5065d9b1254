// The voxel-file entities of the voxel scene: one voxel file shown by one
// object, known by its content box until the volume renderer draws it.

#include "Database/KvScene.h"
#include "Studio/Kelvora/FirstScene.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace ke::studio
{
namespace
{
// The DC units (8,192 per metre) of one finest voxel of a file (1/128 m).
constexpr int32_t kDCPerFileVoxel = 64;
} // namespace

int FirstScene::AddVoxelFileEntity(const std::string& utf8Path, AABB3i& contentBox)
{
    const auto manager = database::LayerManager::CreateInMemory(13);
    database::KvImportOptions options;
    options.boundsLayerIndex = 0;
    database::KvImportStats stats;
    if (!database::ImportKvScene(*manager, utf8Path, &options, &stats))
        return -1;
    contentBox = stats.bounds;
    if (contentBox.minX <= contentBox.maxX && contentBox.minY <= contentBox.maxY && contentBox.minZ <= contentBox.maxZ)
    {
        // A file's voxels may lie anywhere in its own int range, 64 times
        // wider in DC: a corner past the DC range goes to its nearest end.
        for (int32_t* v : {&contentBox.minX, &contentBox.minY, &contentBox.minZ, &contentBox.maxX, &contentBox.maxY,
                           &contentBox.maxZ})
            *v = SaturateToInt(int64_t(*v) * kDCPerFileVoxel);
    }
    else
        contentBox.InitEmpty(true);
    const int id = m_nextFileEntity++;
    m_fileEntities[id] = contentBox;
    return id;
}
} // namespace ke::studio
