#pragma once

// Layers and the layer manager: a voxel database is a LayerManager, a
// numbered set of layers (each a stack of LODs of one value type with its own
// BT storage), one BT dictionary shared by all layers, one load limiter and,
// for databases on disk, one record storage holding the manager record
// (record 0), one record per layer and the storage pages.
//
// Manager record: u64 total block count, u64 total BT bytes, u64 total Elm
// bytes, u32 dictionary size and its BTs, u32 layer count, then per live
// layer u64 record id, u32 name length and the name. Layer record: u32 LOD
// generation method, dictionary reference flag, content type, value width
// code, LOD count, BT edge log2 and LOD 0's voxel shift, then the storage
// index. Every read and write of both records is checked: a truncated or
// inconsistent file fails to load with an error (logged, null manager), a
// failed save reports failure.
//
// Layers are created, loaded, saved and removed on one thread while no other
// thread uses them; BT access through handles and iterators is safe from many
// threads on disjoint cells. Layer indexes stay stable: a removed layer
// leaves a null slot until it is the last.

#include "Database/BtPool.h"
#include "Database/BtStorage.h"
#include "Database/LoadLimiter.h"
#include "Database/VLod.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace ke::database
{
enum class LayerNameMatch : int32_t
{
    Exact = 0,
    Prefix = 1,
    Contains = 2,
    Suffix = 3,
    Word = 4,
};

struct DatabaseMemoryStats
{
    uint64_t currentLoad, peakLoad, totalLoad;
    uint64_t currentBlockCount, peakBlockCount, totalBlockCount;
    uint64_t currentBTSize, peakBTSize, totalBTSize;
    uint64_t currentElmSize, peakElmSize, totalElmSize;
    uint64_t btDictionarySize;
};

struct DatabasePerformanceStats
{
    uint64_t pageAccessCount, pageHitCount, pageMissCount;
    double pageHitRatio, pageMissRatio;
    uint64_t pageEvictCount, pageDiskReadCount;
    double pageDiskReadDurationMinMs, pageDiskReadDurationMaxMs, pageDiskReadAvgDurationMs, pageDiskReadTotalDurationMs;
    uint64_t pageDiskWriteCount;
    double pageDiskWriteDurationMinMs, pageDiskWriteDurationMaxMs, pageDiskWriteAvgDurationMs,
        pageDiskWriteTotalDurationMs;
    uint64_t currentAccessorCount, peakAccessorCount;
};

class ILayer
{
public:
    virtual ~ILayer() = default;
    virtual uint32_t GetLodGenMethod() const = 0;
    virtual void SetLodGenMethod(uint32_t method, bool setValueWidth) = 0;
    virtual bool IsLodIndexValid(uint32_t lod) const = 0;
    virtual uint32_t GetLodCount() const = 0;
    virtual VLod* GetLod(uint32_t lod) = 0;
    virtual VLod* GetLodChecked(uint32_t lod) = 0;
    virtual void AddLod(uint32_t btEdgeLog2, int32_t voxelShift) = 0;
    virtual void AddNextLod() = 0;
    virtual bool IsEmpty() = 0;
    virtual ReadBtHandle GetBtForRead(uint32_t lod, CellPos cell) = 0;
    virtual BtHandle GetBtForWrite(uint32_t lod, CellPos cell) = 0;
    virtual BtIterator BtIteratorAll(uint32_t lod, bool includeContentBelow) = 0;
    virtual ReadBtIterator ReadBtIteratorAll(uint32_t lod, bool includeContentBelow) = 0;
    // box in DC, aligned down to the LOD's BT edge (with a warning when not
    // aligned); the cells are the coordinates shifted by the BT shift.
    virtual BtIterator BtIteratorAabb(uint32_t lod, const AABB3i& box, bool includeContentBelow) = 0;
    virtual ReadBtIterator ReadBtIteratorAabb(uint32_t lod, const AABB3i& box, bool includeContentBelow) = 0;
    // The same over a box of the 1-bit grid in 64 bits, so that a box
    // scaled for a layer of wider values reaches every cell of the level.
    virtual BtIterator BtIteratorAabb(uint32_t lod, const GridBox& box, bool includeContentBelow) = 0;
    virtual ReadBtIterator ReadBtIteratorAabb(uint32_t lod, const GridBox& box, bool includeContentBelow) = 0;
    // The BTs the read iterator over the box would give, in the storage's
    // order (BtStorage::GatherBts).
    virtual void GatherBtsInAabb(uint32_t lod, const AABB3i& box, std::vector<BtRef>& found) = 0;
    virtual uint64_t GetBtCount(uint32_t lod) = 0;
    virtual uint64_t GetDictionaryRefCount(uint32_t lod) = 0;
    virtual void ClearAllLods(bool doIt) = 0;
    virtual void ClearLod(uint32_t lod) = 0;
    // Takes every BT of every level for writing, which marks it written;
    // nothing when doIt is false.
    virtual void MarkAllBtsModified(bool doIt) = 0;
    virtual void SetBtId(BtHandle& handle, BtId id, bool releaseOld, bool& created) = 0;
    virtual bool IsDictionaryBt(const IReadBt& bt) = 0;
    virtual BtId GetBtId(const IReadBt& bt) = 0;
    virtual void SetDeduplication(bool on) = 0;

    uint32_t dictionaryReferenceFlag = 0;
    uint32_t contentType = 0;
    uint32_t valueWidthCode = 0;
    std::string name = " ";
};

class Layer final : public ILayer
{
public:
    // recordId kNoPage creates a new record (when that fails it throws the
    // record file's error as tl::bad_expected_access, "Bad expected access");
    // another id is loaded (Load).
    Layer(BtPool* dictionary, IRecordStorage* records, LoadLimiter& limiter, uint64_t recordId);
    // In memory; storage null when the version does not exist.
    Layer(BtPool* dictionary, LoadLimiter& limiter, int32_t memoryStorageVersion);
    ~Layer() override;

    uint32_t GetLodGenMethod() const override { return m_lodGenMethod; }
    void SetLodGenMethod(uint32_t method, bool setValueWidth) override;
    bool IsLodIndexValid(uint32_t lod) const override { return lod < m_lodCount; }
    uint32_t GetLodCount() const override { return m_lodCount; }
    VLod* GetLod(uint32_t lod) override { return m_lods[lod].get(); }
    VLod* GetLodChecked(uint32_t lod) override { return lod < m_lodCount ? m_lods[lod].get() : nullptr; }
    void AddLod(uint32_t btEdgeLog2, int32_t voxelShift) override;
    void AddNextLod() override;
    bool IsEmpty() override;
    ReadBtHandle GetBtForRead(uint32_t lod, CellPos cell) override;
    BtHandle GetBtForWrite(uint32_t lod, CellPos cell) override;
    BtIterator BtIteratorAll(uint32_t lod, bool includeContentBelow) override;
    ReadBtIterator ReadBtIteratorAll(uint32_t lod, bool includeContentBelow) override;
    BtIterator BtIteratorAabb(uint32_t lod, const AABB3i& box, bool includeContentBelow) override;
    ReadBtIterator ReadBtIteratorAabb(uint32_t lod, const AABB3i& box, bool includeContentBelow) override;
    BtIterator BtIteratorAabb(uint32_t lod, const GridBox& box, bool includeContentBelow) override;
    ReadBtIterator ReadBtIteratorAabb(uint32_t lod, const GridBox& box, bool includeContentBelow) override;
    void GatherBtsInAabb(uint32_t lod, const AABB3i& box, std::vector<BtRef>& found) override;
    uint64_t GetBtCount(uint32_t lod) override { return m_storage->GetBtCount(lod); }
    uint64_t GetDictionaryRefCount(uint32_t lod) override { return m_storage->GetDictionaryRefCount(lod); }
    void ClearAllLods(bool doIt) override;
    void ClearLod(uint32_t lod) override;
    void MarkAllBtsModified(bool doIt) override;
    void SetBtId(BtHandle& handle, BtId id, bool releaseOld, bool& created) override;
    bool IsDictionaryBt(const IReadBt& bt) override { return bt.IsDictionaryBt(); }
    BtId GetBtId(const IReadBt& bt) override { return bt.GetBtId(); }
    void SetDeduplication(bool on) override { m_storage->SetDeduplication(on); }

    // Loads the layer record; claimed holds the records that other layers
    // and the manager own, and receives this layer's record and its pages'.
    Status Load(std::unordered_set<uint64_t>& claimed);
    Status Save();
    void SetBtDictionary(BtPool* dictionary) { m_storage->SetBtDictionary(dictionary); }
    // Deletes the layer's record and its pages' records.
    void Destroy();
    uint64_t GetRecordId() const { return m_recordId; }
    BtStorage* GetStorage() const { return m_storage.get(); }

private:
    AABB3i CellBox(uint32_t lod, const AABB3i& box) const;
    AABB3i CellBox(uint32_t lod, const GridBox& box) const;

    std::vector<std::unique_ptr<VLod>> m_lods;
    std::unique_ptr<BtStorage> m_storage;
    IRecordStorage* m_records = nullptr;
    uint64_t m_recordId = kNoPage;
    uint32_t m_lodCount = 0;
    uint32_t m_lodGenMethod = 0;
};

class ILayerManager
{
public:
    virtual ~ILayerManager() = default;
    virtual void RebuildBtDictionary() = 0;
    virtual ILayer* GetLayer(int32_t index) = 0;
    virtual ILayer* GetLayerChecked(int32_t index) = 0;
    virtual uint32_t FindLayerIndex(const char* name, int32_t match) = 0;
    virtual ILayer* FindLayer(const char* name, int32_t match) = 0;
    virtual uint64_t GetLayerCount() = 0;
    virtual uint64_t GetLayerSlotCount() = 0;
    virtual uint32_t CreateLayer() = 0;
    virtual void RemoveLayer(int32_t index) = 0;
    virtual void RemoveLayerSafe(int32_t index) = 0;
    virtual void RemoveAllLayers() = 0;
    virtual VLod* GetLod(uint32_t lod, int32_t layer) = 0;
    virtual uint64_t GetMemoryStats(DatabaseMemoryStats& stats) = 0;
    virtual void GetPerformanceStats(DatabasePerformanceStats& stats) = 0;
    virtual uint64_t GetPreferredLoad() = 0;
    virtual void SetPreferredLoad(uint64_t bytes) = 0;
    virtual void SavePages(uint64_t count) = 0;
};

class LayerManager final : public ILayerManager
{
public:
    static std::unique_ptr<LayerManager> CreateTemporary(uint64_t preferredLoad, const std::string& folder,
                                                         IStorageFileSystem* fs = nullptr);
    static std::unique_ptr<LayerManager> LoadFromFile(const std::string& path, uint64_t preferredLoad,
                                                      IStorageFileSystem* fs = nullptr);
    static std::unique_ptr<LayerManager> CreateInMemory(int32_t memoryStorageVersion);
    // A manager on a record storage the caller made (for example a .kedb
    // created without the temporary flag); saveOnDestroy writes its records
    // when it is destroyed.
    static std::unique_ptr<LayerManager> CreateOnStorage(std::unique_ptr<IRecordStorage> records,
                                                         uint64_t preferredLoad, bool saveOnDestroy);
    ~LayerManager() override;

    void RebuildBtDictionary() override;
    ILayer* GetLayer(int32_t index) override { return m_layers[size_t(index)].get(); }
    ILayer* GetLayerChecked(int32_t index) override;
    uint32_t FindLayerIndex(const char* name, int32_t match) override;
    ILayer* FindLayer(const char* name, int32_t match) override;
    uint64_t GetLayerCount() override { return m_liveLayerCount; }
    uint64_t GetLayerSlotCount() override { return m_layers.size(); }
    uint32_t CreateLayer() override;
    void RemoveLayer(int32_t index) override;
    void RemoveLayerSafe(int32_t index) override;
    void RemoveAllLayers() override;
    VLod* GetLod(uint32_t lod, int32_t layer) override { return m_layers[size_t(layer)]->GetLod(lod); }
    uint64_t GetMemoryStats(DatabaseMemoryStats& stats) override;
    void GetPerformanceStats(DatabasePerformanceStats& stats) override;
    uint64_t GetPreferredLoad() override { return m_loadLimiter->GetPreferredLoad(); }
    void SetPreferredLoad(uint64_t bytes) override { m_loadLimiter->SetPreferredLoad(bytes); }
    void SavePages(uint64_t count) override { m_loadLimiter->SavePages(count); }

    // Manager and layer records; false (with the error logged) on any failure.
    bool Save();
    Status Load();
    BtPool* GetDictionary() const { return m_dictionary.get(); }
    // Installs a dictionary built from the list in the manager and every layer.
    void InstallDictionary(const std::vector<BtBytes>& bts);
    LoadLimiter& GetLoadLimiter() { return *m_loadLimiter; }
    // A name for reports; not stored with the database.
    const std::string& GetName() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    Layer* GetLayerObject(int32_t index) { return m_layers[size_t(index)].get(); }

private:
    LayerManager(std::unique_ptr<IRecordStorage> records, uint64_t preferredLoad, bool saveOnDestroy,
                 int32_t memoryStorageVersion);

    std::unique_ptr<BtPool> m_dictionary;
    std::unique_ptr<IRecordStorage> m_recordStorage;
    std::unique_ptr<LoadLimiter> m_loadLimiter;
    std::vector<std::unique_ptr<Layer>> m_layers;
    uint64_t m_liveLayerCount = 0;
    bool m_saveOnDestroy = false;
    int32_t m_memoryStorageVersion = -1;
    std::string m_name;
};
} // namespace ke::database
