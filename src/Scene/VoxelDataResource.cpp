// A voxel data resource's cached statistics and its save. The content lives
// in the voxel scene's atlas collection, which this library does not see:
// the scene's voxel world answers the level questions and does the save.

#include "Core/Asset/Assets.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Scene/Component.h"
#include "Scene/Scene.h"
#include "Scene/VoxelDataPath.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace ke::scene
{
namespace
{
// The statistics of the atlas level below which coarser content is not
// counted: counting stays cheap for content bound at a fine level.
constexpr int32_t kCoarsestCountedLod = 3;
// Half the edge of the one-metre cube that stands for content without
// voxels, DC.
constexpr int32_t kHalfMetre = 4096;

// Only x is tested, so a box counts as empty only when it is inverted on that axis.
bool IsEmptyBox(const AABB3i& box) { return box.minX > box.maxX; }

// The shift rounds towards minus infinity for negative values too: with shift 2, 5 becomes 4 and
// -5 becomes -8.
int32_t RoundDown(int32_t v, int32_t shift) { return int32_t((int64_t(v) >> shift) << shift); }

// With shift 2, 5 becomes 8 and -5 becomes -4. The sum is made in 64 bits, and the result is
// capped at the largest multiple of the step that an int32_t holds, 2147483644 for shift 2.
int32_t RoundUp(int32_t v, int32_t shift)
{
    const int64_t step = int64_t(1) << shift;
    return int32_t(std::min<int64_t>(((int64_t(v) + step - 1) >> shift) << shift, INT32_MAX & ~(step - 1)));
}

// The main thread's watchdog is told to look away for as long as a save
// blocks the thread, whichever way the save ends.
class MainThreadWatchPause
{
public:
    MainThreadWatchPause() { KELog::Get().SetMainThreadWatching(false); }
    ~MainThreadWatchPause() { KELog::Get().SetMainThreadWatching(true); }
    MainThreadWatchPause(const MainThreadWatchPause&) = delete;
    MainThreadWatchPause& operator=(const MainThreadWatchPause&) = delete;
};
} // namespace

// The old bounds are dropped and the whole content box becomes pending, so the next RefreshStats
// counts the new content from scratch.
void VoxelDataResource::BindAtlasContent(const AtlasContent& content)
{
    scene = content.scene;
    atlasObject.reset();
    // Without a legacy index or a path there is nothing to refer to, and atlasObject stays null.
    if (content.legacyObject >= 0 || !content.path.empty())
        atlasObject = std::make_unique<AtlasObjectRef>(AtlasObjectRef{content.path, content.legacyObject});
    terminalLod = content.terminalLod;
    origin = content.origin;
    loadLodExponent = content.loadLodExponent;
    capacity = content.capacity;
    readOnly = false;
    contentBounds = kEmptyBox;
    pendingDirty = content.contentBox;
    statsValid = false;
}

// Nothing is counted here: edits gather into one pending box until RefreshStats needs it. The
// version rises even for an empty box.
void VoxelDataResource::MarkEdited(const AABB3i& box)
{
    ++contentVersion;
    if (IsEmptyBox(pendingDirty))
        pendingDirty = box;
    else if (!IsEmptyBox(box))
        pendingDirty.Extend(box);
    statsValid = false;
}

// Recounts the voxels and both boxes only after a bind or an edit has cleared statsValid. The area
// scanned is the last known bounds joined with the pending edits, so every edit must be reported
// through MarkEdited for its voxels to be found.
void VoxelDataResource::RefreshStats()
{
    if (statsValid)
        return;
    // A terminalLod of 1 is counted at level 3, one of 5 at level 5.
    const int32_t lod = std::max(terminalLod, kCoarsestCountedLod);
    IVoxelWorld* world = scene ? scene->GetVoxelScene() : nullptr;
    // With no world these values stand: a shift of 0 leaves the box unrounded, and the edge of 1
    // serves as the fallback extent below.
    int32_t btShift = 0;
    int32_t voxelEdge = 1;
    const bool hasLevel = world && world->GetAtlasVolumeLevel(lod, btShift, voxelEdge);
    if (!IsEmptyBox(pendingDirty))
    {
        if (IsEmptyBox(contentBounds))
            contentBounds = pendingDirty;
        else
            contentBounds.Extend(pendingDirty);
        pendingDirty = kEmptyBox;
    }
    const AABB3i scan{RoundDown(contentBounds.minX, btShift), RoundDown(contentBounds.minY, btShift),
                      RoundDown(contentBounds.minZ, btShift), RoundUp(contentBounds.maxX, btShift),
                      RoundUp(contentBounds.maxY, btShift), RoundUp(contentBounds.maxZ, btShift)};
    // Has to be noted before the reset on the next line, because the count reports the tight box
    // through contentBounds. That lets the bounds shrink after voxels were removed.
    const bool scanEmpty = IsEmptyBox(contentBounds);
    contentBounds = kEmptyBox;
    voxelCount = hasLevel && !scanEmpty ? world->CountAtlasVoxels(lod, scan, contentBounds) : 0;
    statsValid = true;
    // The cube is centred on the origin: for origin 0 each axis runs from -4096 to 4096.
    if (IsEmptyBox(contentBounds))
        contentBounds = {origin[0] - kHalfMetre, origin[1] - kHalfMetre, origin[2] - kHalfMetre,
                         origin[0] + kHalfMetre, origin[1] + kHalfMetre, origin[2] + kHalfMetre};
    const int32_t mins[3] = {contentBounds.minX, contentBounds.minY, contentBounds.minZ};
    const int32_t maxs[3] = {contentBounds.maxX, contentBounds.maxY, contentBounds.maxZ};
    int64_t h[3];
    // Each half extent is the larger distance from the origin to either side. With origin 10 and a
    // box from 4 to 30 it is 20, so the symmetric box runs from -10 to 30. Widening to 64 bits
    // first keeps the difference from overflowing.
    for (int a = 0; a < 3; ++a)
        h[a] = std::max(std::llabs(int64_t(mins[a]) - origin[size_t(a)]),
                        std::llabs(int64_t(maxs[a]) - origin[size_t(a)]));
    // One axis without extent replaces all three half extents, not just its own.
    if (h[0] == 0 || h[1] == 0 || h[2] == 0)
        h[0] = h[1] = h[2] = voxelEdge;
    // Mirroring can leave the int32_t range: origin 2000000000 with a side at 0 puts the upper
    // side at 4000000000.
    auto at = [&](int a, int64_t sign) { return SaturateToInt(origin[size_t(a)] + sign * h[a]); };
    symmetricBounds = {at(0, -1), at(1, -1), at(2, -1), at(0, 1), at(1, 1), at(2, 1)};
}

// The volume is a number of voxels at the counted level, not a measure in metres.
uint64_t VoxelDataResource::GetVolume()
{
    RefreshStats();
    return voxelCount;
}

// Returns false for read-only content, without a voxel world, or when the world's own save fails;
// the saved flag is set only after success.
bool VoxelDataResource::Save(const std::string& utf8Path, bool quick)
{
    const MainThreadWatchPause pause;
    KE_LOG_INFO("VoxelDataResource::Save: saving to file {}, quick={}", utf8Path, quick);
    if (readOnly)
    {
        KE_LOG_INFO("VoxelDataResource::Save: only atlas objects can be saved");
        return false;
    }
    IVoxelWorld* world = scene ? scene->GetVoxelScene() : nullptr;
    if (!world || !world->SaveVoxelDataResource(*this, utf8Path, quick))
    {
        if (!world)
            KE_LOG_INFO("VoxelDataResource::Save: unable to save file {}", utf8Path);
        return false;
    }
    saved = true;
    return true;
}

// Failures come back as null with a text in error, which is not cleared on success, so the caller
// passes an empty string. VoxelData::SaveAs confines the path to the folder before it calls this.
std::shared_ptr<Asset> VoxelDataResource::SaveAs(const std::string& relativePath, bool overwrite,
                                                 std::string& error)
{
    if (!scene || !scene->IsServer())
    {
        error = "Not a server scene";
        return nullptr;
    }
    const std::string fullPath = ResolveVoxelPath(scene->GetCorvaneFolderPath(), relativePath);
    std::error_code fsError;
    const std::filesystem::path target = std::filesystem::u8path(fullPath);
    if (overwrite && std::filesystem::is_directory(target, fsError))
    {
        error = "Path is a directory";
        return nullptr;
    }
    // The link itself is examined, not its target, so a dangling symlink also counts as existing.
    // Directories are caught here too, which is why the check above is needed only for
    // overwriting.
    if (!overwrite && std::filesystem::exists(std::filesystem::symlink_status(target, fsError)))
    {
        // VoxelData::SaveAs compares this exact text to return null instead of throwing, so both
        // must change together.
        error = "File already exists";
        return nullptr;
    }
    if (!Save(fullPath, false))
    {
        error = "Failed to save voxel data resource";
        return nullptr;
    }
    // A null asset leaves error empty; VoxelData::SaveAs treats that as a failure as well.
    return Assets::UpdateAssetByFile(fullPath, AssetFileChanged);
}
} // namespace ke::scene
