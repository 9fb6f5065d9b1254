// A voxel database of a Corvane from outside: the records of a .kedb file
// (the manager record with its dictionary and layers, the layer records with
// their LOD descriptions and page indexes, the page records) loaded the way
// the voxel scene loads its database, then every layer's LODs walked and
// read through the paged storage, pages loading on demand, one cell of
// each LOD written (into whatever page, read or failed, holds it), the
// pages evicted and the database saved. A second load of the same file
// succeeds exactly when the first did. The input is a
// list of records, each a u8 record id, a u16 length and its bytes; they are
// written into a fresh record file first, so that the container's own
// framing (another target's) does not stand in the way. Loading fails with
// an error or gives a database whose every read stays inside what it
// loaded, and the loaded file is never written.

#include "Database/BtHandle.h"
#include "Database/Layer.h"
#include "Database/RecordFile.h"
#include "Database/VLod.h"
#include "FuzzCheck.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
namespace fs = std::filesystem;
using namespace ke::database;

// BTs visited per LOD, so that a long walk does not turn into a time-out.
constexpr int kBtsPerLod = 256;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The records of the input into a new record file at path; false when the
// input names no record.
bool WriteRecords(const std::string& path, const uint8_t* data, size_t size)
{
    auto file = RecordFile::Create(path, false, DiskFileSystem::Instance());
    KE_FUZZ_CHECK(file.has_value());
    bool any = false;
    while (size >= 3)
    {
        const uint8_t id = data[0];
        const size_t length = std::min<size_t>(data[1] | size_t{data[2]} << 8, size - 3);
        data += 3;
        size -= 3;
        if ((*file)->CreateRecordWithId(id))
        {
            auto writer = (*file)->OpenWriter(id);
            KE_FUZZ_CHECK(writer->Write(data, length).has_value());
            KE_FUZZ_CHECK(writer->Close().has_value());
            any = true;
        }
        data += length;
        size -= length;
    }
    return any;
}

// Reads a BT the way the renderer's loaders do: its kind, and its bytes
// through the voxel reads at its first and last voxel.
void ReadBt(VLod& lod, const ReadBtIterator& bt)
{
    const CellPos cell = bt.GetBtPosition();
    const int32_t shift = lod.GetBtShift();
    const int32_t last = lod.GetBtEdge() - 1;
    const CellPos first{cell.x << shift, cell.y << shift, cell.z << shift};
    if (bt.HasBt())
    {
        KE_FUZZ_CHECK(bt.GetBt() != nullptr);
        (void)bt.IsDictionaryBt();
        (void)bt.IsFull();
    }
    (void)bt.GetCellByte();
    (void)lod.GetVoxelAttr64(first, 0);
    (void)lod.GetVoxelAttr64({first.x + last, first.y + last, first.z + last}, 0);
}


struct Folder
{
    Folder() { fs::create_directories(path); }
    ~Folder() { fs::remove_all(path); }

    fs::path path = fs::temp_directory_path() / ("FuzzVoxelDatabase-" + std::to_string(getpid()));
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Folder folder;
    const fs::path path = folder.path / "world.kedb";
    fs::remove(path);
    if (!WriteRecords(path.string(), data, size))
        return 0;
    const std::string written = ReadAll(path);

    {
        auto manager = LayerManager::LoadFromFile(path.string(), 1 << 20);
        if (manager)
        {
            for (uint64_t index = 0; index < manager->GetLayerSlotCount(); ++index)
            {
                ILayer* layer = manager->GetLayerChecked(static_cast<int32_t>(index));
                if (!layer)
                    continue;
                for (uint32_t l = 0; l < layer->GetLodCount(); ++l)
                {
                    VLod* lod = layer->GetLod(l);
                    KE_FUZZ_CHECK(lod != nullptr);
                    (void)lod->GetBtCount();
                    (void)layer->GetDictionaryRefCount(l);
                    int visited = 0;
                    CellPos first{0, 0, 0};
                    for (ReadBtIterator bt = lod->ReadBtIteratorAll(true); bt.IsValid() && visited < kBtsPerLod;
                         bt.Next(), ++visited)
                    {
                        if (visited == 0)
                            first = bt.GetBtPosition();
                        ReadBt(*lod, bt);
                    }
                    BtHandle h = layer->GetBtForWrite(l, first);
                    if (uint8_t* bytes = h.GetBtForWrite())
                        bytes[0] ^= 1;
                }
            }
            manager->SetPreferredLoad(0);
            manager->SavePages(1 << 20);
            (void)manager->Save();
            DatabaseMemoryStats stats;
            manager->GetMemoryStats(stats);
        }
        KE_FUZZ_CHECK((LayerManager::LoadFromFile(path.string(), 1 << 20) != nullptr) == (manager != nullptr));
    }
    KE_FUZZ_CHECK(ReadAll(path) == written);
    return 0;
}
