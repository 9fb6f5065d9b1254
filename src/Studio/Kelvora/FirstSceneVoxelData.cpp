// The atlas content of voxel data resources: the statistics of the atlas
// "volume" levels and the save of one resource as a .kv file, which copies
// its layers into the impex collection, rebuilds the coarser levels there,
// compresses the colours and exports the impex collection.

#include "Core/System/Log.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Time/Clock.h"
#include "Database/KvScene.h"
#include "Database/Private/SurfaceStats.h"
#include "Database/VLod.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/LegacyObjects.h"
#include "game_core/kvStreamingVoxelStats.h"
#include "game_volume/kvVolumeAgentAtlasGraph/AtlasGraphAgent.h"
#include "game_volume/kvVolumeAgentGeometryCopy/GeometryCopyAgent.h"
#include "kvGfxStructs/keVMatTable.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/QvObj2.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <vector>

namespace ke::studio
{
namespace
{
using KEPlotterAgent::_CopyStats;

// The voxels along an axis (bit v: some voxel of the 1-bit BT has that
// coordinate) of a 1-bit BT. A 64-bit word holds a 4 x 4 x 4 cube whose
// slot has the low two bits of each coordinate (x in slot bits 0 and 3, y
// in 1 and 4, z in 2 and 5); the word index the third (x bit 0, y bit 1, z
// bit 2). The words of each half along the axis are merged, then the slot
// bits of the other axes folded away.
uint32_t OccupiedAlong(const uint8_t* bt, uint32_t axis)
{
    uint64_t halves[2] = {0, 0};
    for (uint32_t w = 0; w < 8; ++w)
    {
        uint64_t word;
        std::memcpy(&word, bt + 8 * w, 8);
        halves[(w >> axis) & 1] |= word;
    }
    uint32_t occupied = 0;
    for (uint32_t h = 0; h < 2; ++h)
    {
        uint64_t t = halves[h];
        for (uint32_t bit = 0; bit < 6; ++bit)
            if (bit != axis && bit != axis + 3)
                t |= t >> (1u << bit);
        const uint32_t low = 1u << axis, high = 1u << (axis + 3);
        const uint32_t v = uint32_t(t & 1) | uint32_t((t >> low) & 1) << 1 | uint32_t((t >> high) & 1) << 2 |
                           uint32_t((t >> (low + high)) & 1) << 3;
        occupied |= v << (4 * h);
    }
    return occupied;
}

// The extreme cells, per axis, of the BTs that hold voxels, and the merged
// words of the BTs on each: a BT between a side's extreme cells cannot bound
// the tight box.
struct BtSpan
{
    std::array<int32_t, 3> lowest{INT32_MAX, INT32_MAX, INT32_MAX}, highest{INT32_MIN, INT32_MIN, INT32_MIN};
    uint64_t low[3][8] = {}, high[3][8] = {};
};

// The voxels of the BTs, in one pass that also follows their span: the sum
// and the span do not depend on the order of the BTs. Built twice below,
// once for the popcount instruction, which makes a BT's count eight
// instructions.
[[gnu::always_inline]] inline uint64_t CountBtsBody(const database::BtRef* bts, size_t n, BtSpan& span)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i)
    {
        if (i + 8 < n)
            __builtin_prefetch(bts[i + 8].bt);
        uint64_t words[8];
        std::memcpy(words, bts[i].bt, 64);
        uint64_t count = 0;
        for (uint64_t word : words)
            count += uint64_t(std::popcount(word));
        if (count == 0)
            continue;
        sum += count;
        const int32_t at[3] = {bts[i].cell.x, bts[i].cell.y, bts[i].cell.z};
        for (size_t a = 0; a < 3; ++a)
        {
            if (at[a] <= span.lowest[a])
            {
                const bool merge = at[a] == span.lowest[a];
                for (int w = 0; w < 8; ++w)
                    span.low[a][w] = merge ? span.low[a][w] | words[w] : words[w];
                span.lowest[a] = at[a];
            }
            if (at[a] >= span.highest[a])
            {
                const bool merge = at[a] == span.highest[a];
                for (int w = 0; w < 8; ++w)
                    span.high[a][w] = merge ? span.high[a][w] | words[w] : words[w];
                span.highest[a] = at[a];
            }
        }
    }
    return sum;
}

#if defined(__x86_64__)
[[gnu::target("popcnt")]] uint64_t CountBtsInstruction(const database::BtRef* bts, size_t n, BtSpan& span)
{
    return CountBtsBody(bts, n, span);
}
#endif

uint64_t CountBtsPortable(const database::BtRef* bts, size_t n, BtSpan& span)
{
    return CountBtsBody(bts, n, span);
}

// The form is chosen at the first call rather than by the loader (as a
// target clone would be): a clone's resolver runs before a sanitizer's
// runtime has started, and the ThreadSanitizer build crashes in it.
uint64_t CountBts(const database::BtRef* bts, size_t n, BtSpan& span)
{
    using Count = uint64_t (*)(const database::BtRef*, size_t, BtSpan&);
    static const Count chosen = [] {
#if defined(__x86_64__)
        if (__builtin_cpu_supports("popcnt"))
            return &CountBtsInstruction;
#endif
        return &CountBtsPortable;
    }();
    return chosen(bts, n, span);
}

// The slots of the layers a save copies, by name.
constexpr const char* kSavedLayers[] = {"volume",          "rend/color4", "rend/color32", "rend/color4bck",
                                        "rend/color32bck", "rend/n16",    "metallicity4", "roughness4"};
constexpr int32_t kWordMatch = 4;
constexpr int32_t kSuffixMatch = 3;
constexpr int kColor4Slot = 3;
constexpr int kColor32Slot = 6;
constexpr int kColor4BckSlot = 7;
constexpr int kColor32BckSlot = 8;
// One eighth of a metre around the content, DC.
constexpr int32_t kCopyMargin = 1024;

bool IsEmptyBox(const AABB3i& box) { return box.minX > box.maxX; }

void ExtendBox(AABB3i& box, const AABB3i& other)
{
    if (IsEmptyBox(box))
        box = other;
    else
        box.Extend(other);
}

AABB3i RoundOut(const AABB3i& box, int32_t shift)
{
    const int64_t step = int64_t(1) << shift;
    auto down = [&](int32_t v) { return int32_t((int64_t(v) >> shift) << shift); };
    auto up = [&](int32_t v) {
        return int32_t(std::min<int64_t>(((int64_t(v) + step - 1) >> shift) << shift, INT32_MAX & ~(step - 1)));
    };
    return {down(box.minX), down(box.minY), down(box.minZ), up(box.maxX), up(box.maxY), up(box.maxZ)};
}

// The terminal level of the atlas element the resource's legacy object
// references; none without a live object or a found element.
std::optional<int32_t> AtlasElementTerminalLevel(const scene::VoxelDataResource& resource, _KvVPlotterHead& atlas)
{
    if (!resource.atlasObject || resource.atlasObject->legacyObject < 0)
        return std::nullopt;
    const _QvObj2_* object = QvObjArray::GetValid(QvObjWorld::Get().objects, resource.atlasObject->legacyObject);
    const _DbSegmPtr* segment = object ? AtlasSegmentOf(*object) : nullptr;
    if (!segment)
        return std::nullopt;
    const KEVolume::_AtlasGraph::_Elm elm = KEPlotterAgent::_AtlasGraphAgent::GetAtlasElmCopy(segment, &atlas, 1);
    if (elm.state != 2)
        return std::nullopt;
    return TerminalLevelOf(elm);
}

database::VLod* VolumeLevel(const _KvVPlotterHead* head, int32_t lod)
{
    if (!head || !head->layerManager || lod < 0 || lod >= head->lodRecordCount)
        return nullptr;
    return head->levelCaches[size_t(lod)].slots[0].lod;
}
// Copies the saved layers of the atlas's terminal level inside the box into
// the impex collection, moved by shift, one FramePool task per layer (on the
// calling thread without the pool or from one of its workers), and logs each
// layer's counters in queue order. False when the pool dropped a copy (it
// was stopping): the file would miss that layer.
bool CopySavedLayers(database::ILayerManager* source, database::ILayerManager* target, int32_t terminal,
                     const AABB3i& copyBox, const std::array<int32_t, 3>& shift)
{
    std::vector<std::string> names(std::begin(kSavedLayers), std::end(kSavedLayers));
    const KE_VOLUME_MAT::_BaseMatTable& materials = KE_VOLUME_MAT::g_BaseMatTable;
    for (int32_t i = 0; i < materials.MaterialCount(); ++i)
        names.emplace_back(materials.GetMat(i)->name);

    auto copyLayer = [source, target, terminal, copyBox, shift](std::string name, int32_t index) {
        database::ILayer* layer = source->GetLayerChecked(index);
        database::VLod* level = layer ? layer->GetLodChecked(uint32_t(terminal)) : nullptr;
        if (!level)
            return _CopyStats{};
        KERendContext context;
        context.ResetCollectionSlots();
        context.slots[0] = {source, kCollectionAtlas};
        KEPlotterAgent::_Constraint constraint;
        constraint.Reset();
        constraint.minSdp = uint8_t(level->GetVoxelShift());
        constraint.maxSdp = uint8_t(level->GetVoxelShift());
        constraint.boxKind = 1;
        constraint.box1 = RoundOut(copyBox, level->GetBtShift() + 1);
        KEPlotterAgent::_Transf transf;
        transf.dPosWc = shift;
        return KEPlotterAgent::_GeometryCopyAgent::CopyLayer(context, target, name.c_str(), 0, kSuffixMatch, 0,
                                                            constraint, transf, 3, nullptr);
    };
    ThreadPools* pools = ThreadPools::Global();
    ThreadPool* pool = pools ? &pools->GetPool(false) : nullptr;
    std::vector<std::pair<std::string, std::future<_CopyStats>>> copies;
    for (const std::string& name : names)
    {
        const uint32_t index = source->FindLayerIndex(name.c_str(), kWordMatch);
        if (index == 0xFFFFFFFFu)
            continue;
        std::future<_CopyStats> result;
        if (pool && !pool->IsWorkerThread())
            result = pool->TaskWithResultAndArguments(copyLayer, name, int32_t(index));
        else
        {
            std::promise<_CopyStats> done;
            done.set_value(copyLayer(name, int32_t(index)));
            result = done.get_future();
        }
        copies.emplace_back(name, std::move(result));
    }
    bool copied = true;
    for (auto& [name, result] : copies)
    {
        _CopyStats stats;
        try
        {
            stats = result.get();
        }
        catch (const std::future_error&)
        {
            copied = false;
        }
        KE_LOG_INFO("  layer {} load_bt:{} load_sep:{} store_bt:{} store_sep:{}", name, stats.load_bt_vx_c,
                    stats.load_sep_vx_c, stats.store_bt_vx_c, stats.store_sep_vx_c);
    }
    return copied;
}
} // namespace

uint64_t CountVolumeVoxels(database::VLod& level, const AABB3i& box, AABB3i& tightBox)
{
    const int32_t btShift = level.GetBtShift();
    const int32_t voxelShift = level.GetVoxelShift();
    std::vector<database::BtRef> bts;
    // Never more than the level holds, nor than the box has cells: the
    // gather then grows the vector without moving it.
    const auto edge = [btShift](int32_t lo, int32_t hi) {
        return std::max(0.0, double(hi >> btShift) - (lo >> btShift) + 1);
    };
    const double cells = edge(box.minX, box.maxX) * edge(box.minY, box.maxY) * edge(box.minZ, box.maxZ);
    bts.reserve(size_t(std::min(cells, double(level.GetBtCount()))));
    level.GatherBtsInAabb(box, bts);
    BtSpan span;
    const uint64_t sum = CountBts(bts.data(), bts.size(), span);
    if (sum == 0)
        return 0;
    int32_t lo[3], hi[3];
    for (uint32_t a = 0; a < 3; ++a)
    {
        const auto occupied = [a](const uint64_t words[8]) {
            uint8_t bytes[64];
            std::memcpy(bytes, words, 64);
            return OccupiedAlong(bytes, a);
        };
        lo[a] = (span.lowest[a] << btShift) + (std::countr_zero(occupied(span.low[a])) << voxelShift);
        hi[a] = (span.highest[a] << btShift) + ((32 - std::countl_zero(occupied(span.high[a]))) << voxelShift);
    }
    ExtendBox(tightBox, {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]});
    return sum;
}

void FirstScene::PrintVoxelMatterStats(int collection)
{
    const TPrintIndentScope scope(kvOut, 1, "Calculating voxel stats..");
    _KvVPlotterHead* head = m_heads.Get(collection);
    if (!head || !head->layerManager)
        return;
    const int32_t slot = head->slotLayer[0];
    ke::database::ILayer* layer = head->layerManager->GetLayerChecked(slot);
    if (!layer || layer->GetLodCount() == 0 || layer->GetBtCount(0) == 0)
        return;
    kvstreaming::PrintMatterStats(*head->layerManager, collection, head->namePrefix.c_str());
    kvOut.WriteStr("Surface voxels (may take a while): ");
    constexpr uint64_t kLods0To4 = uint64_t{4} << 32;
    const ke::database::SurfaceStats stats =
        ke::database::_QvVolumeSurfaceUtil::_SurfStats(*head->layerManager, slot, nullptr, kLods0To4, false, false);
    const std::string surface = kvUInt64ToStrGrouped(stats.surfaceVoxelCount, 0, ' ', ',');
    const std::string tested = kvUInt64ToStrGrouped(stats.totalVoxelCount, 0, ' ', ',');
    kvOut.SetMsgType(kvMsgYellow)
        .WriteStr("Surface voxels: ")
        .WriteStr(surface.c_str())
        .WriteStr(" (total tested: ")
        .WriteStr(tested.c_str())
        .WriteStr(")\n")
        .SetMsgType(kvMsgGrey);
    KE_LOG_INFO("Surface voxels: {} (total tested: {}", surface, tested);
}

bool FirstScene::GetAtlasVolumeLevel(int32_t lod, int32_t& btShift, int32_t& voxelEdge)
{
    database::VLod* level = VolumeLevel(m_heads.Get(kCollectionAtlas), lod);
    if (!level)
        return false;
    btShift = level->GetBtShift();
    voxelEdge = 1 << level->GetVoxelShift();
    return true;
}

uint64_t FirstScene::CountAtlasVoxels(int32_t lod, const AABB3i& box, AABB3i& tightBox)
{
    database::VLod* level = VolumeLevel(m_heads.Get(kCollectionAtlas), lod);
    return level ? CountVolumeVoxels(*level, box, tightBox) : 0;
}

bool FirstScene::SaveVoxelDataResource(scene::VoxelDataResource& resource, const std::string& utf8Path, bool quick)
{
    const Stopwatch total;
    Stopwatch phase;
    auto lap = [&phase] {
        const double seconds = phase.ElapsedSeconds();
        phase.Restart();
        return seconds;
    };
    _KvVPlotterHead* atlas = m_heads.Get(kCollectionAtlas);
    int32_t terminal = resource.terminalLod;
    if (const std::optional<int32_t> element = atlas ? AtlasElementTerminalLevel(resource, *atlas) : std::nullopt)
    {
        if (terminal < *element)
        {
            KE_LOG_WARN("There's a mismatch between atlas elm terminal lod={} and the vdr terminal voxel lod={} - vdr "
                        "should not reference a deeper lod than atlas elm terminal lod!",
                        *element, terminal);
            terminal = *element;
        }
        else if (terminal > *element)
            KE_LOG_WARN("Atlas elm terminal lod={} and the vdr terminal voxel lod={} are not the same - saving object "
                        "set up this way will ignore some of the deepest LOD(s) - no problem if this is delibeerate, "
                        "maybe the object should have actual data at lower than max resolution",
                        *element, terminal);
    }
    // The impex collection is rebuilt at the terminal level's voxel size: a
    // level the atlas does not have would leave it unusable.
    if (!VolumeLevel(atlas, terminal))
    {
        KE_LOG_WARN("VoxelDataResource::Save: terminal lod {} is not a lod of the atlas collection", terminal);
        return false;
    }
    const int32_t terminalSdp = atlas->levelCaches[size_t(terminal)].VoxelShift();
    DropCollection(kCollectionImpex);
    if (SetupImpexCollection(terminalSdp - 13, true, std::string()) != 0)
    {
        KE_LOG_INFO("VoxelDataResource::Save: unable to save file {}", utf8Path);
        return false;
    }
    _KvVPlotterHead* impex = m_heads.Get(kCollectionImpex);
    database::ILayerManager* source = atlas->layerManager;
    database::ILayerManager* target = impex->layerManager;

    resource.RefreshStats();
    AABB3i copyBox{0, 0, 0, 8191, 8191, 8191};
    if (const AABB3i& c = resource.contentBounds; !IsEmptyBox(c))
        copyBox = {c.minX - kCopyMargin, c.minY - kCopyMargin, c.minZ - kCopyMargin,
                   c.maxX + kCopyMargin, c.maxY + kCopyMargin, c.maxZ + kCopyMargin};
    KE_LOG_INFO("VoxelDataResource::Save: time to prepare : {}s", lap());

    const bool copied = CopySavedLayers(source, target, terminal, copyBox,
                                        {-resource.origin[0], -resource.origin[1], -resource.origin[2]});
    if (!copied)
    {
        KE_LOG_INFO("VoxelDataResource::Save: unable to save file {}", utf8Path);
        return false;
    }
    KE_LOG_INFO("VoxelDataResource::Save: time to copy : {}s", lap());

    LodValidationResult lods;
    ValidateAndFixLodsInVoxelDB(lods, kCollectionImpex, false);
    KE_LOG_INFO("VoxelDataResource::Save: time to reconstruct LODs: {}s", lap());

    const int lastLod = impex->lodRecordCount - 1;
    const int colours = impex->CompressC32ToC4(impex->slotLayer[kColor32Slot], impex->slotLayer[kColor4Slot], 0,
                                               lastLod, false, nullptr);
    const int backColours = impex->CompressC32ToC4(impex->slotLayer[kColor32BckSlot],
                                                   impex->slotLayer[kColor4BckSlot], 0, lastLod, false, nullptr);
    if (colours != 0 || backColours != 0)
        KE_LOG_WARN("CompressC32ToC4 : no data ?");
    KE_LOG_INFO("VoxelDataResource::Save: time to compress : {}s", lap());

    KE_LOG_WARN("VoxelDataResource::Save: saving unoptimized DB content from impexPH to {} - optimization would be too "
                "slow in some cases - fix this by doing LOD reconstruction, compression, DB optimization and saving "
                "with an asyncImpexPh (that may need an array of sync impexes - TODO later)",
                utf8Path);
    database::KvExportSettings settings;
    settings.encoding = 3;
    settings.encBlockMaxSize = 0x100000;
    settings.quality = quick ? 20 : 75;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(utf8Path).parent_path(), error);
    database::LayerManager* manager = GetCollectionLayerManager(kCollectionImpex);
    if (!manager || !database::ExportKvScene(*manager, utf8Path, &settings, nullptr))
    {
        KE_LOG_INFO("VoxelDataResource::Save: unable to save file {}", utf8Path);
        return false;
    }
    KE_LOG_INFO("VoxelDataResource::Save: time to export KV file : {}s", lap());
    KE_LOG_INFO("VoxelDataResource::Save: saved in {} s", total.ElapsedSeconds());
    return true;
}
} // namespace ke::studio

namespace ke::studio
{
AABB3i FirstScene::PlotAtlasSphere(const std::array<int32_t, 3>& centre, int32_t radius)
{
    if (!VolumeLevel(m_heads.Get(kCollectionAtlas), 0))
        ClearCollection(kCollectionAtlas);
    AABB3i box{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    _KvVPlotterHead* atlas = m_heads.Get(kCollectionAtlas);
    if (!VolumeLevel(atlas, 0) || radius <= 0)
        return box;
    _KvVPlotterHead::Pen& pen = atlas->levelCaches[0];
    const int32_t edge = pen.VoxelSize();
    const int32_t steps = radius / edge + 1;
    const double limit = double(radius) * double(radius);
    for (int32_t i = -steps; i < steps; ++i)
        for (int32_t j = -steps; j < steps; ++j)
            for (int32_t k = -steps; k < steps; ++k)
            {
                // The voxel's centre decides whether it lies inside.
                const double x = (i + 0.5) * edge, y = (j + 0.5) * edge, z = (k + 0.5) * edge;
                if (x * x + y * y + z * z > limit)
                    continue;
                const database::CellPos p{centre[0] + i * edge, centre[1] + j * edge, centre[2] + k * edge};
                const KvVec3f rgb{float(0.5 + 0.5 * x / radius), float(0.5 + 0.5 * y / radius),
                                  float(0.5 + 0.5 * z / radius)};
                pen.SetVoxelRGB(p, rgb, 1);
                ExtendBox(box, {p.x, p.y, p.z, p.x + edge, p.y + edge, p.z + edge});
            }
    for (const int slot : {0, kColor32Slot})
        atlas->GenLODsInBox(atlas->slotLayer[size_t(slot)], 0, atlas->lodRecordCount - 1, true, nullptr, false, 0);
    return box;
}
} // namespace ke::studio
