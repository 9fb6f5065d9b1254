/*
 * Implements a layer, which is a stack of LODs over one BT storage, and the manager that owns the
 * layers, their shared dictionary, the record storage and the load limiter. A layer turns voxel
 * boxes into cell ranges and passes reads, writes and walks to its storage. With record storage,
 * the manager keeps its totals, dictionary and layer list in record 0 and each layer has a record
 * of its own; Save writes these and Load reads them back in the same field order. Rebuilding the
 * dictionary walks the BTs of all layers twice and then gives each layer the new one.
 */
#include "Database/Layer.h"

#include "Database/Private/DatabaseInternal.h"
#include "Database/Private/MemoryBtStorage.h"
#include "Database/Private/PagedBtStorage.h"

#include "Core/System/Log.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ke::database
{
namespace
{
using detail::Fail;

// Value width codes of the LOD generation methods.
int32_t WidthOfMethod(uint32_t method)
{
    // The code is the base-2 logarithm of the bits per voxel; -1 marks a method without a known
    // width, for which SetLodGenMethod leaves valueWidthCode as it is.
    switch (method)
    {
    case 10: case 26: return 0;
    case 11: case 27: return 1;
    case 12: case 20: case 28: case 110: return 2;
    case 5: case 13: case 21: case 29: case 40: return 3;
    case 14: case 22: return 4;
    case 15: case 23: return 5;
    case 16: return 6;
    case 17: case 120: return 7;
    default: return -1;
    }
}

bool IsSeparator(char c) { return std::strchr("/\\ \t\n,.:;'`?!\"", c) != nullptr && c != 0; }

bool NameMatches(const std::string& name, const std::string& pattern, int32_t match)
{
    switch (LayerNameMatch(match))
    {
    case LayerNameMatch::Exact: return name == pattern;
    case LayerNameMatch::Prefix: return name.starts_with(pattern);
    case LayerNameMatch::Contains: return name.find(pattern) != std::string::npos;
    case LayerNameMatch::Suffix: return name.size() >= pattern.size() && name.ends_with(pattern);
    case LayerNameMatch::Word:
    {
        // The pattern must stand between separators or the ends of the name: rock matches "old
        // rock" and "rock.2" but not "rocks".
        const size_t at = name.find(pattern);
        if (at == std::string::npos)
            return false;
        const size_t end = at + pattern.size();
        return (at == 0 || IsSeparator(name[at - 1])) && (end == name.size() || IsSeparator(name[end]));
    }
    }
    return false;
}

// Every BT of every LOD of every live layer, layers in slot order.
class AllBtsReadIterator final : public IBtSequence
{
public:
    // Holds a reference to the manager's vector, so no layer may be added or removed during a
    // walk.
    explicit AllBtsReadIterator(std::vector<std::unique_ptr<Layer>>& layers) : m_layers(layers) { Settle(); }
    bool IsValid() override { return m_current.IsValid(); }
    const uint8_t* GetBt() override { return m_current.GetBt(); }
    void Next() override
    {
        m_current.Next();
        if (!m_current.IsValid())
        {
            ++m_lod;
            Settle();
        }
    }

private:
    // Moves m_current to the next LOD that has a BT, starting from m_layer and m_lod. m_lod
    // returns to 0 just in the loop's step, so a call from Next resumes in the middle of a layer,
    // and the next layer begins at its first LOD. At the end an invalid iterator is left.
    void Settle()
    {
        for (; m_layer < m_layers.size(); ++m_layer, m_lod = 0)
        {
            Layer* layer = m_layers[m_layer].get();
            if (!layer)
                continue;
            for (; m_lod < layer->GetLodCount(); ++m_lod)
            {
                m_current = layer->ReadBtIteratorAll(m_lod, false);
                if (m_current.IsValid())
                    return;
            }
        }
        m_current = ReadBtIterator();
    }

    std::vector<std::unique_ptr<Layer>>& m_layers;
    uint32_t m_layer = 0, m_lod = 0;
    ReadBtIterator m_current;
};

// Passes on just the BTs the filter contains. It moves the inner sequence itself, so after a walk
// the inner one is used up and a second pass needs a new one. The constructor already skips, which
// makes the first BT a filtered one too.
class HotBtReadIterator final : public IBtSequence
{
public:
    HotBtReadIterator(IBtSequence& inner, std::shared_ptr<HotBtFilter> filter) : m_inner(inner), m_filter(std::move(filter))
    {
        Skip();
    }
    bool IsValid() override { return m_inner.IsValid(); }
    const uint8_t* GetBt() override { return m_inner.GetBt(); }
    void Next() override
    {
        m_inner.Next();
        Skip();
    }

private:
    void Skip()
    {
        while (m_inner.IsValid() && !m_filter->Contains(m_inner.GetBt()))
            m_inner.Next();
    }
    IBtSequence& m_inner;
    std::shared_ptr<HotBtFilter> m_filter;
};
} // namespace

Layer::Layer(BtPool* dictionary, IRecordStorage* records, LoadLimiter& limiter, uint64_t recordId)
    : m_storage(std::make_unique<PagedBtStorage>(dictionary, records, limiter)), m_records(records)
{
    if (recordId == kNoPage)
        m_recordId = records->CreateRecord().value();
    else
        m_recordId = recordId;
}

// A layer in memory has no record, so Load and Save, which work on m_records, do not apply to it.
// CreateMemoryBtStorage may give null for a version it does not know, which CreateLayer checks.
Layer::Layer(BtPool* dictionary, LoadLimiter& limiter, int32_t memoryStorageVersion)
    : m_storage(CreateMemoryBtStorage(memoryStorageVersion, dictionary, limiter))
{
}

Layer::~Layer()
{
    // The LODs hold handles to pages of the storage, so they have to go before it.
    m_lods.clear();
    m_storage.reset();
}

void Layer::SetLodGenMethod(uint32_t method, bool setValueWidth)
{
    m_lodGenMethod = method;
    if (setValueWidth)
        if (const int32_t w = WidthOfMethod(method); w >= 0)
            valueWidthCode = uint32_t(w);
}

void Layer::AddLod(uint32_t btEdgeLog2, int32_t voxelShift)
{
    // Levels come one at a time: room for as many as a layer may hold
    // spares the vector its growth steps.
    if (m_lods.empty())
        m_lods.reserve(kLodCount);
    // The LOD gets its index and the width code as they stand now, so valueWidthCode has to be set
    // before the first LOD is added, as Load does.
    m_lods.push_back(std::make_unique<VLod>(btEdgeLog2, voxelShift, this, m_lodCount, valueWidthCode));
    ++m_lodCount;
}

void Layer::AddNextLod()
{
    // Each new level has voxels of twice the edge: the first has shift 0, the fourth shift 3. The
    // 3 passed here is the logarithm of a BT edge of 8 voxels.
    AddLod(3, m_lods.empty() ? 0 : m_lods.back()->GetVoxelShift() + 1);
}

bool Layer::IsEmpty()
{
    for (uint32_t l = 0; l < m_lodCount; ++l)
        if (m_lods[l]->GetBtCount() != 0)
            return false;
    return true;
}

// The qualified name reaches the free function of the namespace; a plain call would find this
// member and stop there.
ReadBtHandle Layer::GetBtForRead(uint32_t lod, CellPos cell) { return database::GetBtForRead(*m_storage, lod, cell); }
BtHandle Layer::GetBtForWrite(uint32_t lod, CellPos cell) { return database::GetBtForWrite(*m_storage, lod, cell); }

BtIterator Layer::BtIteratorAll(uint32_t lod, bool below)
{
    return BtIterator(std::make_unique<BtIteratorImplementation>(*m_storage, lod, below));
}

ReadBtIterator Layer::ReadBtIteratorAll(uint32_t lod, bool below)
{
    return ReadBtIterator(std::make_unique<BtIteratorImplementation>(*m_storage, lod, below));
}

namespace
{
template <class T>
void WarnUnaligned(const T (&v)[6], int64_t edge)
{
    KE_LOG_WARN("Input AABB ({}, {}, {} .. {}, {}, {}) not aligned to BT boundary ({}). By default the iterator will "
                "align the input AABB down to prevent crashes in multithreaded code resulting from AABB overlaps.",
                v[0], v[1], v[2], v[3], v[4], v[5], edge);
}

// Minimum and exclusive maximum both shifted down, in 64 bits: a level may be
// coarser than an int BT edge and a box of it reach past the int range.
// Cells beyond the int range are beyond the cells a key holds as well, so
// saturating them loses none.
AABB3i ShiftedToCells(const int64_t (&v)[6], int32_t btShift)
{
    // The right shift rounds down for negative values too. With shift 3, a box from -5 to 20
    // becomes cells -1 to 2, exclusive, so the voxels 16 to 19 are left out. The clamp keeps the
    // shift defined for 64 bits.
    const int32_t s = std::clamp(btShift, 0, 62);
    return {SaturateToInt(v[0] >> s), SaturateToInt(v[1] >> s), SaturateToInt(v[2] >> s),
            SaturateToInt(v[3] >> s), SaturateToInt(v[4] >> s), SaturateToInt(v[5] >> s)};
}
} // namespace

AABB3i Layer::CellBox(uint32_t lod, const AABB3i& box) const
{
    // A resized level may be coarser than an int BT edge (shift 31 and up).
    // There no int is a multiple of the edge above 0, so an exclusive
    // maximum of INT32_MAX (where a box aligned out to such a level
    // saturates) stands for the edge itself and ends after cell 0; INT32_MIN
    // is the aligned minimum of cell -1.
    const int32_t shift = m_lods[lod]->GetBtShift();
    const bool pastInt = shift >= 31;
    const int64_t edge = m_lods[lod]->GetBtEdge64();
    const int32_t v[6] = {box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ};
    int64_t wide[6];
    // At shift 31 the edge is 2147483648. INT32_MAX shifted by 31 would give 0 and lose cell 0;
    // replaced by the edge it gives 1, the exclusive end after cell 0.
    for (int i = 0; i < 6; ++i)
        wide[i] = i >= 3 && pastInt && v[i] == INT32_MAX ? edge : v[i];
    // The edge is a power of two, so edge - 1 masks the remainder, for negative corners too. An
    // unaligned box is reported once and still used, rounded down by the shift.
    for (int32_t c : v)
        if ((int64_t(c) & (edge - 1)) != 0 && !(pastInt && (c == INT32_MIN || c == INT32_MAX)))
        {
            WarnUnaligned(v, edge);
            break;
        }
    return ShiftedToCells(wide, shift);
}

AABB3i Layer::CellBox(uint32_t lod, const GridBox& box) const
{
    const int64_t edge = m_lods[lod]->GetBtEdge64();
    const int64_t v[6] = {box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ};
    for (int64_t c : v)
        if ((c & (edge - 1)) != 0)
        {
            WarnUnaligned(v, edge);
            break;
        }
    return ShiftedToCells(v, m_lods[lod]->GetBtShift());
}

BtIterator Layer::BtIteratorAabb(uint32_t lod, const AABB3i& box, bool below)
{
    const AABB3i cells = CellBox(lod, box);
    return BtIterator(std::make_unique<BtIteratorImplementation>(*m_storage, lod, below, &cells));
}

ReadBtIterator Layer::ReadBtIteratorAabb(uint32_t lod, const AABB3i& box, bool below)
{
    const AABB3i cells = CellBox(lod, box);
    return ReadBtIterator(std::make_unique<BtIteratorImplementation>(*m_storage, lod, below, &cells));
}

BtIterator Layer::BtIteratorAabb(uint32_t lod, const GridBox& box, bool below)
{
    const AABB3i cells = CellBox(lod, box);
    return BtIterator(std::make_unique<BtIteratorImplementation>(*m_storage, lod, below, &cells));
}

ReadBtIterator Layer::ReadBtIteratorAabb(uint32_t lod, const GridBox& box, bool below)
{
    const AABB3i cells = CellBox(lod, box);
    return ReadBtIterator(std::make_unique<BtIteratorImplementation>(*m_storage, lod, below, &cells));
}

void Layer::GatherBtsInAabb(uint32_t lod, const AABB3i& box, std::vector<BtRef>& found)
{
    const AABB3i cells = CellBox(lod, box);
    m_storage->GatherBts(lod, &cells, found);
}

void Layer::ClearAllLods(bool doIt)
{
    if (doIt)
        for (uint32_t l = 0; l < m_lodCount; ++l)
            ClearLod(l);
}

void Layer::ClearLod(uint32_t lod)
{
    // The storages count every BT they hold, stored pages included: an
    // empty level needs no walk.
    if (lod < kLodCount && m_storage->GetBtCount(lod) == 0)
        return;
    for (BtIterator it = BtIteratorAll(lod, false); it.IsValid(); it.Next())
        it.RemoveBt();
}

void Layer::MarkAllBtsModified(bool doIt)
{
    if (!doIt)
        return;
    for (uint32_t l = 0; l < m_lodCount; ++l)
        for (BtIterator it = BtIteratorAll(l, false); it.IsValid(); it.Next())
            it.GetBtForWrite();
}

void Layer::SetBtId(BtHandle& handle, BtId id, bool releaseOld, bool& created)
{
    handle.SetBtId(id, releaseOld, created);
}

// Reads what Save wrote, in the same order: seven 32-bit values, then the storage's index from the
// same reader. claimed is shared by all layers of one load and gathers the record ids taken so
// far.
Status Layer::Load(std::unordered_set<uint64_t>& claimed)
{
    // Every record has one owner: a record that two layers, or a layer and
    // the manager, took for theirs would change, or be deleted, under the
    // other's feet.
    if (!claimed.insert(m_recordId).second)
        return Fail("Layer record " + std::to_string(m_recordId) + ": the record of another layer or the manager");
    auto reader = m_records->OpenReader(m_recordId);
    uint32_t head[7];
    if (auto s = reader->Read(head, sizeof(head)); !s)
        return Fail("Layer record " + std::to_string(m_recordId) + ": " + s.error());
    m_lodGenMethod = head[0];
    dictionaryReferenceFlag = head[1];
    contentType = head[2];
    valueWidthCode = head[3];
    const uint32_t lodCount = head[4], edgeLog2 = head[5];
    const int32_t shift0 = int32_t(head[6]);
    // The coarsest level has BT shift shift0 + lodCount - 1 + 3, so a sum of at most 31 keeps it
    // at 30 or below and its edge within an int: with shift0 0 the sum allows 28 levels and
    // refuses 29. It is formed in 64 bits, where no stored value can overflow it.
    if (valueWidthCode > 7 || lodCount > kLodCount || edgeLog2 != 3 || shift0 < 0 ||
        int64_t(shift0) + lodCount + edgeLog2 > 31)
        return Fail("Layer record " + std::to_string(m_recordId) + ": invalid LOD description");
    if (lodCount > 0)
    {
        AddLod(edgeLog2, shift0);
        while (m_lodCount < lodCount)
            AddLod(3, m_lods.back()->GetVoxelShift() + 1);
    }
    if (auto s = m_storage->LoadIndex(*reader); !s)
        return Fail("Layer record " + std::to_string(m_recordId) + ": " + s.error());
    // A layer on records has paged storage (the constructor).
    for (const uint64_t id : static_cast<PagedBtStorage&>(*m_storage).GetPageRecordIds())
        if (!claimed.insert(id).second)
            return Fail("Layer record " + std::to_string(m_recordId) + ": page record " + std::to_string(id) +
                        " is another's");
    return {};
}

Status Layer::Save()
{
    auto writer = m_records->OpenWriter(m_recordId);
    // The 3 is the BT edge as a logarithm, the one value Load accepts. Of the shifts just the
    // first level's is stored, and Load counts up from it; a layer without levels stores 0.
    const uint32_t head[7] = {m_lodGenMethod, dictionaryReferenceFlag, contentType, valueWidthCode, m_lodCount, 3,
                              m_lods.empty() ? 0u : uint32_t(m_lods[0]->GetVoxelShift())};
    Status status = writer->Write(head, sizeof(head));
    if (status)
        status = m_storage->SaveIndex(*writer);
    if (status)
        status = writer->Close();
    return status;
}

// Takes the layer out of the record storage, its record and its pages, which the destructor does
// not ask for. A layer in memory just drops its LODs here.
void Layer::Destroy()
{
    // The LODs go first: their per-thread cached handles still hold pages.
    m_lods.clear();
    m_lodCount = 0;
    if (m_records)
    {
        (void)m_records->DeleteRecord(m_recordId);
        m_storage->RemoveAllPages();
    }
}

LayerManager::LayerManager(std::unique_ptr<IRecordStorage> records, uint64_t preferredLoad, bool saveOnDestroy,
                           int32_t memoryStorageVersion)
    : m_dictionary(BtPool::CreateDictionary(DefaultDictionaryBts())), m_recordStorage(std::move(records)),
      m_loadLimiter(std::make_unique<LoadLimiter>(preferredLoad)), m_saveOnDestroy(saveOnDestroy),
      m_memoryStorageVersion(memoryStorageVersion)
{
}

LayerManager::~LayerManager()
{
    // Saving needs the layers, so it comes first. They are then cleared while the dictionary, the
    // limiter and the record storage they point to still exist.
    if (m_saveOnDestroy && m_recordStorage)
        Save();
    m_layers.clear();
}

std::unique_ptr<LayerManager> LayerManager::CreateTemporary(uint64_t preferredLoad, const std::string& folder,
                                                            IStorageFileSystem* fs)
{
    IStorageFileSystem& files = fs ? *fs : DiskFileSystem::Instance();
    auto file = RecordFile::Create(files.MakeTempPath(folder), true, files);
    if (!file)
    {
        KE_LOG_ERROR("Failed to create storage interface for temporary file");
        return nullptr;
    }
    // A temporary database is not saved on destruction. The record made next is the manager's,
    // which Load and Save open as record 0, so it has to exist before the first layer asks for
    // one.
    std::unique_ptr<LayerManager> manager(new LayerManager(std::move(*file), preferredLoad, false, -1));
    (void)manager->m_recordStorage->CreateRecord().value();
    return manager;
}

std::unique_ptr<LayerManager> LayerManager::CreateOnStorage(std::unique_ptr<IRecordStorage> records,
                                                            uint64_t preferredLoad, bool saveOnDestroy)
{
    std::unique_ptr<LayerManager> manager(new LayerManager(std::move(records), preferredLoad, saveOnDestroy, -1));
    if (manager->m_recordStorage->GetRecordIds().empty())
        (void)manager->m_recordStorage->CreateRecord().value();
    else if (auto s = manager->Load(); !s)
    {
        KE_LOG_ERROR("Failed to load the voxel database: {}", s.error());
        // The manager is destroyed on return, and a partly loaded one would otherwise save itself
        // over the stored data.
        manager->m_saveOnDestroy = false;
        return nullptr;
    }
    return manager;
}

std::unique_ptr<LayerManager> LayerManager::LoadFromFile(const std::string& path, uint64_t preferredLoad,
                                                         IStorageFileSystem* fs)
{
    IStorageFileSystem& files = fs ? *fs : DiskFileSystem::Instance();
    auto storage = CreateTemporaryDiffStorage(path, files);
    if (!storage)
    {
        KE_LOG_ERROR("Failed to create storage interface for {}", path);
        return nullptr;
    }
    std::unique_ptr<LayerManager> manager(new LayerManager(std::move(*storage), preferredLoad, true, -1));
    if (auto s = manager->Load(); !s)
    {
        KE_LOG_ERROR("Failed to load the voxel database {}: {}", path, s.error());
        manager->m_saveOnDestroy = false;
        return nullptr;
    }
    return manager;
}

// Without record storage Save returns false, and the preferred load is the largest 64-bit value.
// CreateLayer uses memory storage for versions from 0 up.
std::unique_ptr<LayerManager> LayerManager::CreateInMemory(int32_t memoryStorageVersion)
{
    return std::unique_ptr<LayerManager>(new LayerManager(nullptr, ~uint64_t(0), false, memoryStorageVersion));
}

Status LayerManager::Load()
{
    auto reader = m_recordStorage->OpenReader(0);
    uint64_t totals[3];
    uint32_t count = 0;
    if (auto s = reader->Read(totals, sizeof(totals)); !s)
        return Fail("manager record: " + s.error());
    if (auto s = reader->ReadValue(count); !s)
        return Fail("manager record: " + s.error());
    // Two entries are the least, the empty and the full BT. The upper limit ties the count to the
    // bytes left: with 640 remaining, at most 10 entries are accepted, before the vector is
    // allocated.
    if (count < 2 || count > reader->Remaining() / 64)
        return Fail("manager record: invalid dictionary size");
    std::vector<BtBytes> bts(count);
    for (auto& bt : bts)
        if (auto s = reader->Read(bt.data(), 64); !s)
            return Fail("manager record: " + s.error());
    // A cell's BT is told empty or full by its id alone (0 and 1) and
    // never read: a dictionary that begins otherwise would answer both
    // for BTs that are neither.
    const std::vector<BtBytes> defaults = DefaultDictionaryBts();
    if (!std::equal(defaults.begin(), defaults.end(), bts.begin()))
        return Fail("manager record: the dictionary does not begin with the empty and the full BT");
    // No layer is loaded yet, so the stored totals all count as evicted; Save adds the current and
    // the evicted figures to form them.
    m_loadLimiter->SetEvictedTotals(totals[0], totals[1], totals[2]);
    // Has to be done before the first layer is made, since each one takes the pointer.
    m_dictionary = BtPool::CreateDictionary(bts);
    uint32_t layers = 0;
    if (auto s = reader->ReadValue(layers); !s)
        return Fail("manager record: " + s.error());
    // A layer's entry takes at least 12 bytes, an id of 8 and a name length of 4, so 120 bytes
    // left allow at most 10 layers.
    if (layers > reader->Remaining() / 12)
        return Fail("manager record: invalid layer count");
    // Record 0 is the manager's own, so a layer that names it is refused.
    std::unordered_set<uint64_t> claimed{0};
    for (uint32_t i = 0; i < layers; ++i)
    {
        uint64_t id = 0;
        uint32_t length = 0;
        if (auto s = reader->ReadValue(id); !s)
            return Fail("manager record: " + s.error());
        auto layer = std::make_unique<Layer>(m_dictionary.get(), m_recordStorage.get(), *m_loadLimiter, id);
        if (auto s = layer->Load(claimed); !s)
            return s;
        if (auto s = reader->ReadValue(length); !s)
            return Fail("manager record: " + s.error());
        if (length > reader->Remaining())
            return Fail("manager record: invalid layer name length");
        std::string name(length, '\0');
        if (length > 0)
            if (auto s = reader->Read(name.data(), length); !s)
                return Fail("manager record: " + s.error());
        // A name ends at its first zero character; without one, find gives npos and substr keeps
        // the whole.
        layer->name = name.substr(0, name.find('\0'));
        m_layers.push_back(std::move(layer));
    }
    m_liveLayerCount = layers;
    return {};
}

bool LayerManager::Save()
{
    if (!m_recordStorage)
        return false;
    const LoadLimiter::Figures f = m_loadLimiter->GetFigures();
    auto writer = m_recordStorage->OpenWriter(0);
    const uint64_t totals[3] = {f.currentBlocks + f.evictedBlocks, f.currentBt + f.evictedBt,
                                f.currentElm + f.evictedElm};
    const uint32_t dictSize = uint32_t(m_dictionary->GetDictionarySize());
    Status status = writer->Write(totals, sizeof(totals));
    if (status)
        status = writer->WriteValue(dictSize);
    for (uint32_t i = 0; i < dictSize && status; ++i)
        status = writer->Write(m_dictionary->GetBtUnchecked(i), 64);
    // This count and the entries written below must agree, so the loop skips empty slots. The gaps
    // close on the next load: layers in slots 0 and 2 come back as 0 and 1.
    const uint32_t live = uint32_t(m_liveLayerCount);
    if (status)
        status = writer->WriteValue(live);
    for (auto& layer : m_layers)
    {
        if (!layer || !status)
            continue;
        const uint64_t id = layer->GetRecordId();
        const uint32_t length = uint32_t(layer->name.size());
        status = writer->WriteValue(id);
        if (status)
            status = writer->WriteValue(length);
        if (status && length)
            status = writer->Write(layer->name.data(), length);
    }
    if (status)
        status = writer->Close();
    for (auto& layer : m_layers)
        if (layer && status)
            status = layer->Save();
    if (!status)
    {
        KE_LOG_ERROR("Failed to save the voxel database: {}", status.error());
        return false;
    }
    return true;
}

ILayer* LayerManager::GetLayerChecked(int32_t index)
{
    return index >= 0 && size_t(index) < m_layers.size() ? m_layers[size_t(index)].get() : nullptr;
}

uint32_t LayerManager::FindLayerIndex(const char* name, int32_t match)
{
    const std::string pattern = name ? name : "";
    for (size_t i = 0; i < m_layers.size(); ++i)
        if (m_layers[i] && NameMatches(m_layers[i]->name, pattern, match))
            return uint32_t(i);
    return 0xFFFFFFFFu;
}

ILayer* LayerManager::FindLayer(const char* name, int32_t match)
{
    const uint32_t i = FindLayerIndex(name, match);
    return i == 0xFFFFFFFFu ? nullptr : m_layers[i].get();
}

// Appends a slot; gaps left by removed layers are not filled, so the indices of other layers stay
// as they are.
uint32_t LayerManager::CreateLayer()
{
    std::unique_ptr<Layer> layer;
    if (m_memoryStorageVersion < 0)
        layer = std::make_unique<Layer>(m_dictionary.get(), m_recordStorage.get(), *m_loadLimiter, kNoPage);
    else
    {
        layer = std::make_unique<Layer>(m_dictionary.get(), *m_loadLimiter, m_memoryStorageVersion);
        if (!layer->GetStorage())
            throw std::runtime_error("No in-memory BT storage of version " + std::to_string(m_memoryStorageVersion));
    }
    m_layers.push_back(std::move(layer));
    ++m_liveLayerCount;
    return uint32_t(m_layers.size() - 1);
}

// The index must name a live layer; RemoveLayerSafe checks that. The slot is emptied, not erased,
// so other layers keep their indices. Empty slots at the end are dropped: removing slot 2 of A,
// empty, C leaves one slot, and the next new layer gets index 1.
void LayerManager::RemoveLayer(int32_t index)
{
    std::unique_ptr<Layer> layer = std::move(m_layers[size_t(index)]);
    layer->Destroy();
    layer.reset();
    --m_liveLayerCount;
    while (!m_layers.empty() && !m_layers.back())
        m_layers.pop_back();
}

void LayerManager::RemoveLayerSafe(int32_t index)
{
    if (index < 0 || size_t(index) >= m_layers.size() || !m_layers[size_t(index)])
    {
        KE_LOG_WARN("Cannot remove layer: Invalid Layer ID: {}", index);
        return;
    }
    RemoveLayer(index);
}

void LayerManager::RemoveAllLayers()
{
    // RemoveLayer may drop several slots at once, so i is checked against the size again: for A,
    // empty, C, removing C shrinks the vector to 1, i = 1 is past the end and i = 0 removes A.
    for (size_t i = m_layers.size(); i-- > 0;)
        if (i < m_layers.size() && m_layers[i])
            RemoveLayer(int32_t(i));
}

// The layers are switched while the old dictionary still exists, and the assignment gives it up
// last.
void LayerManager::InstallDictionary(const std::vector<BtBytes>& bts)
{
    auto dictionary = BtPool::CreateDictionary(bts);
    for (auto& layer : m_layers)
        if (layer)
            layer->SetBtDictionary(dictionary.get());
    m_dictionary = std::move(dictionary);
}

void LayerManager::RebuildBtDictionary()
{
    constexpr uint64_t kWanted = 16777216;
    uint64_t total = 0;
    for (auto& layer : m_layers)
        if (layer)
            for (uint32_t l = 0; l < layer->GetLodCount(); ++l)
                total += layer->GetBtCount(l);
    std::shared_ptr<HotBtFilter> filter;
    {
        // The first walk feeds the filter, the second collects the list from the BTs that pass it.
        // Each has its own scope, so its iterator and whatever that holds are gone before the
        // dictionary is exchanged.
        AllBtsReadIterator all(m_layers);
        filter = BuildHotBtFilter(all, total, kWanted);
    }
    std::vector<BtBytes> list;
    {
        AllBtsReadIterator all(m_layers);
        HotBtReadIterator hot(all, filter);
        list = CollectCommonBts(hot, kWanted);
    }
    InstallDictionary(list);
}

uint64_t LayerManager::GetMemoryStats(DatabaseMemoryStats& s)
{
    const LoadLimiter::Figures f = m_loadLimiter->GetFigures();
    // The values are assigned by position and must follow the order of the fields. Totals are what
    // is in memory plus what was evicted, and the dictionary counts 64 bytes a live BT.
    s = {f.currentLoad, f.peakLoad, f.currentLoad + f.evictedLoad, f.currentBlocks, f.peakBlocks,
         f.currentBlocks + f.evictedBlocks, f.currentBt, f.peakBt, f.currentBt + f.evictedBt, f.currentElm,
         f.peakElm, f.currentElm + f.evictedElm, 64 * m_dictionary->GetLiveCount()};
    return s.btDictionarySize;
}

void LayerManager::GetPerformanceStats(DatabasePerformanceStats& s)
{
    const LoadLimiter::Figures f = m_loadLimiter->GetFigures();
    // A miss is counted among the accesses as well: 1000 accesses with 50 misses are 950 hits, a
    // hit ratio of 0.95.
    const uint64_t hits = f.accesses - f.misses;
    s.pageAccessCount = f.accesses;
    s.pageHitCount = hits;
    s.pageMissCount = f.misses;
    s.pageHitRatio = double(hits) / double(f.accesses);
    s.pageMissRatio = double(f.misses) / double(f.accesses);
    s.pageEvictCount = f.evictions;
    s.pageDiskReadCount = f.diskReads;
    s.pageDiskReadDurationMinMs = double(f.readMin) / 1000.0;
    s.pageDiskReadDurationMaxMs = double(f.readMax) / 1000.0;
    s.pageDiskReadAvgDurationMs = double(f.readTotal) / double(f.diskReads) / 1000.0;
    s.pageDiskReadTotalDurationMs = double(f.readTotal) / 1000.0;
    s.pageDiskWriteCount = f.diskWrites;
    s.pageDiskWriteDurationMinMs = double(f.writeMin) / 1000.0;
    s.pageDiskWriteDurationMaxMs = double(f.writeMax) / 1000.0;
    s.pageDiskWriteAvgDurationMs = double(f.writeTotal) / double(f.diskWrites) / 1000.0;
    s.pageDiskWriteTotalDurationMs = double(f.writeTotal) / 1000.0;
    s.currentAccessorCount = f.currentAccessors;
    s.peakAccessorCount = f.peakAccessors;
}
} // namespace ke::database
