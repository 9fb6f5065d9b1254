/*
 * Writes a layer manager as one .kv scene, with two classes: one walks the dictionary, layers and
 * LODs and emits tags and values, the other packs those bytes into blocks and counts them for a
 * closing report. The bytes of one element are gathered in m_atom and passed on as a unit, which
 * goes straight to the file or waits in m_src until a block is full. The calls must run in the
 * order Open, writes, Finish, Commit, since Commit puts the temporary file in the target's place.
 * Failures travel up as -1.
 */
#include "Database/KvScene.h"

#include "Core/File/FileReplacement.h"
#include "Core/File/LzmaBlock.h"
#include "Database/Private/KvFileCommon.h"

#include "Core/System/Log.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <zstd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace ke::database
{
namespace
{
using kvfile::PrintError;
using kvfile::Tag;

constexpr uint32_t kVersion1 = 0x3F800000;

void Print(const std::string& text) { kvOut.WriteStr(text.c_str()); }

std::string Grouped(uint64_t v) { return kvUInt64ToStrGrouped(v, 0, ' ', ','); }

// The results of writes in the order given (a braced list is evaluated left
// to right): -1 when any failed.
int All(std::initializer_list<int> results)
{
    // The calls in the braces have all run before this loop looks at their results, so a failed
    // write does not keep the later ones in the same list from running.
    for (int r : results)
        if (r < 0)
            return -1;
    return 0;
}

// Packs the logical stream into plain, LZMA or zstd blocks.
class KvEncExporter
{
public:
    explicit KvEncExporter(const KvExportSettings& settings) : m_settings(settings) {}
    ~KvEncExporter() { ZSTD_freeCCtx(m_zstd); }

    // The file is written as the target's temporary file, which Commit puts
    // in the target's place.
    bool Open(const std::string& target)
    {
        m_replacement = std::make_unique<FileReplacement>(target);
        m_file = m_replacement->GetFile();
        if (m_file)
            ::posix_fadvise(::fileno(m_file), 0, 0, POSIX_FADV_SEQUENTIAL);
        return m_file != nullptr;
    }

    bool Commit() { return m_replacement && m_replacement->Commit(); }

    // Switches the block format for what is written from here on: 0, 2 and 3 are accepted, any
    // other value gives -1. Asking for the current format does nothing, not even a flush.
    int StartEncoding(int32_t e)
    {
        if (e > 3 || e == 1 || e < 0)
            return -1;
        if (e == m_encoding)
            return 0;
        if (m_settings.encBlockMaxSize <= 0)
        {
            KE_LOG_WARN("_KvEncExporter::StartEncoding: Encoding was set to one of the encoding formats but "
                        "enc_block_max_size is <= 0, therefore compression won't be used.");
            return 0;
        }
        // What is still buffered belongs to the old format. FlushBlock picks its encoder by
        // m_encoding, so the flush has to come before the assignment; the empty Write first moves
        // a pending atom into the block.
        if (Write(nullptr, 0) < 0 || FlushBlock() < 0)
            return -1;
        m_encoding = e;
        return 0;
    }

    // Adds bytes to the atom without writing them; the next Write ends it. An atom holds at most
    // 65536 bytes: with 65530 gathered, 6 more fit and 7 are refused, leaving the atom as it was.
    int WritePart(const void* data, size_t n)
    {
        if (m_atom.size() + n > 65536)
        {
            static std::atomic<bool> once{false};
            if (!once.exchange(true))
                KE_LOG_ERROR("_KvEncExporter::WritePart: atom_buf full! This atomic data is going to be too big and "
                             "must be skipped.");
            return -1;
        }
        const auto* p = static_cast<const uint8_t*>(data);
        m_atom.insert(m_atom.end(), p, p + n);
        return 0;
    }

    template <typename T>
    int WritePartValue(const T& v)
    {
        return WritePart(&v, sizeof(T));
    }
    template <typename T>
    int WriteValue(const T& v)
    {
        return Write(&v, sizeof(T));
    }
    // Tag and value form one unit of 8 bytes, so a block border cannot fall between them.
    int WriteTagValue(uint32_t tag, uint32_t value) { return All({WritePartValue(tag), WriteValue(value)}); }

    // Ends the current atom: data is appended to what WritePart gathered and the whole goes on as
    // one unit. With no atom pending, data is passed on directly without a copy into m_atom.
    // Write(nullptr, 0) ends an atom with nothing to add, and does nothing when none is pending.
    int Write(const void* data, int64_t n)
    {
        if (n < 0)
            return -1;
        if (!m_atom.empty() && n > 0 && WritePart(data, size_t(n)) < 0)
        {
            PrintError("Error: _KvEncExporter::Write: Failed to append new data to atom_buf.\n");
            return -1;
        }
        const uint8_t* unit = m_atom.empty() ? static_cast<const uint8_t*>(data) : m_atom.data();
        const size_t size = m_atom.empty() ? size_t(n) : m_atom.size();
        int result = 0;
        if (size > 0)
            result = WriteUnit(unit, size);
        m_atom.clear();
        return result;
    }

    // Encodes what waits in m_src as one block; when it is empty, nothing is written. m_src fills
    // only while an encoding is on, so a value other than 2 means zstd here.
    int FlushBlock()
    {
        if (m_src.empty())
            return 0;
        return m_encoding == 2 ? FlushLzma() : FlushZstd();
    }

    // Pushes out the pending atom, the last block and the stdio buffer, then prints the totals. It
    // runs after failures too, and a second call returns 0 because m_file is null by then.
    int Finish()
    {
        if (!m_file)
            return 0;
        int result = All({Write(nullptr, 0), FlushBlock()});
        if (std::fflush(m_file) != 0)
            result = -1;
        // Commit syncs and closes the file; a failed write never gets there.
        m_file = nullptr;
        // The skipped and failed counts stand out when they are not zero.
        const auto count = [](uint64_t n) {
            kvOut.SetMsgType(n ? kvMsgYellow : kvMsgKeep).WriteStr(Grouped(n).c_str());
            if (n)
                kvOut.SetMsgType(kvMsgGrey);
        };
        Print("_KvEncExporter wrote " + Grouped(m_written) + " bytes in " + Grouped(m_encoded) + " enc blocks, ");
        count(m_encSkipped);
        Print(" enc-skipped blocks, " + Grouped(m_noEnc) + " no-enc blocks, ");
        count(m_encFail);
        Print(" enc-fail blocks\nsource was " + Grouped(m_source) + " (" +
              std::to_string(std::max<uint64_t>(1, m_written * 100 / std::max<uint64_t>(m_source, 1))) + "%).\n");
        return result;
    }

private:
    int WriteRaw(const void* data, size_t n)
    {
        if (std::fwrite(data, 1, n, m_file) != n)
            return -1;
        m_written += n;
        return 0;
    }

    int WriteUnit(const uint8_t* unit, size_t size)
    {
        if (m_encoding == 0)
        {
            ++m_noEnc;
            m_source += size;
            return WriteRaw(unit, size);
        }
        const size_t capacity = size_t(m_settings.encBlockMaxSize);
        // A unit that would overfill the block sends the block out first. With the default 1048576
        // bytes, 1048500 waiting and a unit of 148 make 1048648, so the 1048500 are flushed and
        // the unit starts the next block.
        if (m_src.size() + size > capacity && FlushBlock() < 0)
            return -1;
        // The flush above has run by now, because a size beyond capacity also fails that test.
        // m_src is therefore empty and the raw unit keeps its place in the stream.
        if (size > capacity)
        {
            // A unit larger than a block goes to the file as it is.
            ++m_noEnc;
            m_source += size;
            return WriteRaw(unit, size);
        }
        m_src.insert(m_src.end(), unit, unit + size);
        return 0;
    }

    int StoreBlock(uint32_t tag, const uint8_t* encoded, size_t e)
    {
        const size_t r = m_src.size();
        int result = 0;
        // 20 is the header of an encoded block (4 + 8 + 8) and 12 that of a plain one (4 + 8); the
        // encoded form has to save more than 4%. For r = 1000 the limit is 971.52: e = 951 gives
        // 971 and is stored encoded, e = 952 gives 972 and the plain bytes are stored.
        if (float(e + 20) >= float(r + 12) * 0.96f)
        {
            const uint32_t plain = Tag("NOEN");
            const uint64_t length = r;
            result = All({WriteRaw(&plain, 4), WriteRaw(&length, 8), WriteRaw(m_src.data(), r)});
            ++m_encSkipped;
        }
        else
        {
            const uint64_t head[2] = {r, e};
            result = All({WriteRaw(&tag, 4), WriteRaw(head, 16), WriteRaw(encoded, e)});
        }
        m_src.clear();
        return result;
    }

    int FlushLzma()
    {
        const size_t r = m_src.size();
        m_source += r;
        // The buffers before the encoding, then after it.
        const std::string source = std::to_string(r) + "/" + std::to_string(m_settings.encBlockMaxSize) + ", ";
        const std::string bound = "/" + std::to_string(r + r / 3 + 133);
        Print("LZMA Block: src,dst used/size -> src,dst used/size: " + source + "0" + bound);
        if (!LzmaEncodeBlock(m_src.data(), r, m_dst))
        {
            PrintError("Error LZMA encoding buf of size " + std::to_string(r) + " with error code -1\n");
            ++m_encFail;
            return -1;
        }
        Print(" -> " + source + std::to_string(m_dst.size()) + bound + " (" +
              kvFloatToStrPrec(float(double(m_dst.size()) * 100.0 / double(std::max<size_t>(r, 1))), 1, false) +
              "%)\n");
        ++m_encoded;
        return StoreBlock(uint32_t('E') | uint32_t('N') << 8 | uint32_t('C') << 16, m_dst.data(), m_dst.size());
    }

    int FlushZstd()
    {
        const size_t r = m_src.size();
        m_source += r;
        if (!m_zstd && !(m_zstd = ZSTD_createCCtx()))
        {
            PrintError("_KvEncExporter::_FlushZSTDEncBuffer: Failed to create one-time-allocated ZSTD compression "
                       "context.\n");
            return -1;
        }
        // The bound is computed for r rounded up to a multiple of 8 (1001 becomes 1008), so it is
        // at least the bound for r itself, and the frame fits.
        m_dst.resize(ZSTD_compressBound((r + 7) & ~size_t(7)));
        // Integer division gives the level: quality 87 makes 783 / 100 = 7. A quality from 0 to 11
        // gives 0, which zstd takes as its default level.
        const size_t e = ZSTD_compressCCtx(m_zstd, m_dst.data(), m_dst.size(), m_src.data(), r,
                                           m_settings.quality * 9 / 100);
        if (ZSTD_isError(e) || e == 0)
        {
            if (m_encFail++ % 1000 == 0)
                kvOut.SetMsgType(kvMsgYellow)
                    .WriteStr(("Warning: _KvEncExporter::_FlushZSTDEncBuffer: ZSTD compression failed with source data "
                               "size=" + std::to_string(r) + " and max compressed data size=" +
                               std::to_string(m_dst.size()) + ".\n")
                                  .c_str())
                    .SetMsgType(kvMsgGrey);
            return -1;
        }
        ++m_encoded;
        // Reported before StoreBlock, so m_source in the totals already includes this block while
        // m_written does not yet.
        ReportZstdBlock(r, e);
        return StoreBlock(Tag("ENC1"), m_dst.data(), e);
    }

    // At most one line a second (the first block always), every tenth with
    // the totals so far.
    void ReportZstdBlock(size_t r, size_t e)
    {
        // Guards the time of the last report and the count printed, shared by
        // every writer.
        static std::mutex mutex;
        static std::chrono::steady_clock::time_point last{};
        static uint64_t printed = 0;
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        if (printed > 0 && now - last < std::chrono::seconds(1))
            return;
        last = now;
        std::string line = "ZSTD Block: src,dst used/size -> src,dst used/size: " + std::to_string(r) + "/" +
                           std::to_string(m_settings.encBlockMaxSize) + ", 0/" + std::to_string(m_dst.size()) +
                           " -> " + std::to_string(r) + "/" + std::to_string(m_settings.encBlockMaxSize) + ", " +
                           std::to_string(e) + "/" + std::to_string(m_dst.size()) + " (" +
                           kvFloatToStrPrec(float(double(e) * 100.0 / double(std::max<size_t>(r, 1))), 1, false) + "%)";
        if (printed++ % 10 == 0)
            line += "\nProcessed so far: " + std::to_string(m_source) + "B;  Written so far: " +
                    std::to_string(m_written) + "B; Ratio: " +
                    kvFloatToStrPrec(float(double(m_written) * 100.0 / double(std::max<uint64_t>(m_source, 1))), 1,
                                     false);
        Print(line + "\n");
    }

    const KvExportSettings& m_settings;
    std::unique_ptr<FileReplacement> m_replacement;
    std::FILE* m_file = nullptr;
    int32_t m_encoding = 0;
    std::vector<uint8_t> m_atom, m_src, m_dst;
    ZSTD_CCtx* m_zstd = nullptr;
    uint64_t m_source = 0, m_written = 0, m_encoded = 0, m_noEnc = 0, m_encFail = 0, m_encSkipped = 0;
};

// Walks the scene in file order and leaves the packing to m_out. Its Write methods return 0 or -1,
// so their results are joined with |=: once a -1 is in, every bit stays set and the result stays
// negative.
class KvEncVSceneExporter
{
public:
    KvEncVSceneExporter(LayerManager& manager, const KvExportSettings& settings)
        : m_manager(manager), m_settings(settings), m_out(settings)
    {
    }

    int Export(const std::string& path)
    {
        const std::string temporary = TempFileFor(path).native();
        Print("Saving to \"" + temporary + "\", will rename to \"" + path + "\" when done.\n");
        KE_LOG_INFO("Saving to \"{}\", will rename to \"{}\" when done.", temporary, path);
        if (!m_out.Open(path))
        {
            PrintError("ERROR: failed to open file '" + temporary + "' for writing vman header!\n");
            return -1;
        }
        if (WriteSectionHeaders() < 0)
        {
            PrintError("ERROR: Failed to write vman header to '" + temporary + "'!\n");
            m_out.Finish();
            return -1;
        }
        if (WriteVMan() < 0)
        {
            PrintError("Error: Failed to write vman data to file!\n");
            PrintError("ERROR: Failed to write vman to '" + temporary + "'!\n");
            m_out.Finish();
            return -1;
        }
        int result = All({m_out.Write("VLMAN\0\0\0", 8), m_out.WriteTagValue(1, kVersion1)});
        if (result < 0)
            PrintError("Error: Failed to write layman header to file!\n");
        else
        {
            for (uint64_t i = 0; i < m_manager.GetLayerSlotCount() && result >= 0; ++i)
                result |= WriteLayer(int32_t(i));
            result |= m_out.WriteValue(Tag("VLM<"));
            if (result < 0)
                PrintError("Error: Failed to write layman data to file!\n");
        }
        if (result >= 0)
        {
            // Switching to 0 flushes the last block, so the closing tag stands unpacked at the end
            // of the file.
            result = All({m_out.StartEncoding(0), m_out.WriteValue(Tag("FIL<"))});
            if (result < 0)
                PrintError("Error: Failed to write file footer to file!\n");
        }
        if (m_out.Finish() < 0)
            result = -1;
        if (result < 0)
        {
            PrintError("ERROR: failed to write layman to '" + temporary + "'!\n");
            return -1;
        }
        // The rename puts the new file in the place of the previous one.
        std::error_code error;
        if (std::filesystem::exists(path, error))
            Print("Removing previous \"" + path + "\".\n");
        Print("Renaming \"" + temporary + "\" to \"" + path + "\".\n");
        KE_LOG_INFO("Renaming \"{}\" to \"{}\".", temporary, path);
        if (!m_out.Commit())
        {
            PrintError("ERROR: failed to rename '" + temporary + "' to '" + path + "'!\n");
            return -1;
        }
        return 0;
    }

private:
    // The magic and the version tag go out before StartEncoding and so stand unpacked at the head
    // of the file, whatever encoding is set. An encoding that StartEncoding refuses ends the
    // export here.
    int WriteSectionHeaders()
    {
        if (m_out.Write("KVSCENE\0", 8) < 0 || m_out.WriteTagValue(1, kVersion1) < 0)
            return -1;
        if (m_out.StartEncoding(m_settings.encoding) < 0)
            return -1;
        return All({m_out.Write("KVVMAN\0\0", 8), m_out.WriteTagValue(1, kVersion1), m_out.WriteTagValue(2, 3)});
    }

    // Writes the entry count, then for each entry tag 4 and, when the dictionary has a BT there,
    // its index and 64 bytes. The explicit index keeps the later entries in place when one is left
    // out, so the indices in packed elements still point to the right BT.
    int WriteVMan()
    {
        BtPool* dictionary = m_manager.GetDictionary();
        const uint32_t count = uint32_t(dictionary->GetDictionarySize());
        KE_LOG_INFO("writing {} tbts", count);
        int result = m_out.WriteTagValue(3, count);
        for (uint32_t i = 0; i < count && result >= 0; ++i)
        {
            result |= m_out.WriteTagValue(4, 2);
            if (const uint8_t* bt = dictionary->GetBt(i))
                result |= All({m_out.WriteTagValue(5, i), m_out.WritePartValue(uint32_t(6)), m_out.Write(bt, 64)});
        }
        return result | m_out.WriteValue(Tag("VMA<"));
    }

    int WriteLayer(int32_t index)
    {
        ILayer* layer = m_manager.GetLayerChecked(index);
        if (!layer || layer->contentType == 0)
            return 0;
        if (m_out.Write(nullptr, 0) < 0 || m_out.FlushBlock() < 0)
            return -1;
        Print("Writing layer '" + (layer->name.empty() ? std::string("?") : layer->name) + "'\n");
        int result = All({m_out.Write("VLAYER\0\0", 8), m_out.WriteTagValue(2, kVersion1), m_out.WriteTagValue(3, 1)});
        // The name is written even when empty, so that the layer's other
        // tags always have a layer to go to when the file is read.
        const uint32_t length = uint32_t(layer->name.size());
        result |= All({m_out.WritePartValue(uint32_t(5)), m_out.WritePartValue(length),
                       m_out.Write(layer->name.data(), length)});
        result |= All({m_out.WriteTagValue(6, layer->dictionaryReferenceFlag), m_out.WriteTagValue(7, layer->contentType),
                       m_out.WriteTagValue(8, layer->GetLodGenMethod()), m_out.WriteTagValue(9, layer->valueWidthCode),
                       m_out.WriteTagValue(10, 3)});
        if (layer->contentType != 1 && layer->contentType != 2)
        {
            // Negative limits mean no limit: with 10 LODs, firstLod 2 and lastLod -1, first is 2
            // and last is 9. LODs 0 and 1 still get a section with their header tags, but no BTs.
            const int32_t first = std::max(m_settings.firstLod, 0);
            const int32_t last = m_settings.lastLod < 0 ? int32_t(layer->GetLodCount()) - 1 : m_settings.lastLod;
            for (uint32_t l = 0; l < layer->GetLodCount() && result >= 0; ++l)
                result |= WriteLod(*layer, l, int32_t(l) < first || int32_t(l) > last);
        }
        return result | m_out.WriteValue(Tag("VLA<"));
    }

    // The BTs of a block of 2 x 2 x 2 cells, gathered for one packed element. corner is the cell
    // with even coordinates; mask has two bits per octant, so octant 0 by index and octant 3 by
    // bytes give 1 + 2 * 64 = 129.
    struct Group
    {
        CellPos corner{};
        uint16_t mask = 0;
        uint32_t index[8] = {};
        uint8_t bts[8][64] = {};
        uint8_t cellBytes[8] = {};
        bool any = false;
    };

    // Picks tag 12 when at least one cell byte is not zero, else 10, which leaves them out. The
    // parts follow in rising octant order. The largest element is 4 + 8 + 2 + 8 * 65 = 534 bytes,
    // far below the limit of WritePart.
    int WritePackedElm(const Group& g)
    {
        bool cellBytes = false;
        for (uint8_t b : g.cellBytes)
            cellBytes = cellBytes || b != 0;
        int result = All({m_out.WritePartValue(uint32_t(cellBytes ? 12 : 10)),
                          m_out.WritePartValue(PackBtCellKey(g.corner.x, g.corner.y, g.corner.z)),
                          m_out.WritePartValue(g.mask)});
        for (int o = 0; o < 8; ++o)
        {
            const uint32_t code = (g.mask >> (2 * o)) & 3;
            if (code == 1)
                result |= m_out.WritePartValue(g.index[o]);
            else if (code == 2)
                result |= m_out.WritePart(g.bts[o], 64);
            if (code && cellBytes)
                result |= m_out.WritePartValue(g.cellBytes[o]);
        }
        return result | m_out.Write(nullptr, 0);
    }

    // Writes a LOD section. The header and closing tags are written even with skip set or with a
    // content type other than 4; the BTs in between are then left out. A LOD that does not exist
    // writes nothing.
    int WriteLod(ILayer& layer, uint32_t l, bool skip)
    {
        VLod* lod = layer.GetLodChecked(l);
        if (!lod)
            return 0;
        int result = All({m_out.Write("KVVLOD\0\0", 8), m_out.WriteTagValue(1, 2), m_out.WriteTagValue(2, l),
                          m_out.WriteTagValue(3, uint32_t(lod->GetVoxelShift() - 13)), m_out.WriteTagValue(6, 2)});
        if (layer.contentType == 4 && !skip && result >= 0)
        {
            const AABB3i& box = m_settings.exportBox;
            ReadBtIterator it;
            if (box.maxX >= box.minX)
            {
                // Aligned and scaled in 64 bits: a wide layer's box reaches
                // past the int range, and so does a BT edge past shift 30.
                GridBox aligned = GridBox::Scaled(box, 1, 1, 1);
                aligned.AlignToStep(lod->GetBtEdge64());
                // The width code is the base-2 logarithm of the bits per voxel: code 3 gives 8
                // bits, code 4 gives 16, for which ToDataGridBox exchanges y and z.
                const GridBox data = ToDataGridBox(aligned, 1u << (layer.valueWidthCode & 7));
                if (data.maxX >= data.minX)
                    it = layer.ReadBtIteratorAabb(l, data, false);
            }
            else
                it = layer.ReadBtIteratorAll(l, false);
            Group g;
            // BTs share an element as long as the iterator delivers those of one group in
            // succession; a change of corner closes the group.
            for (; it.IsValid() && result >= 0; it.Next())
            {
                const CellPos c = it.GetBtPosition();
                if (!IsBtCellInKeyRange(c))
                {
                    PrintError("ERROR: BT at cell (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ", " +
                               std::to_string(c.z) + ") of LOD #" + std::to_string(l) +
                               " lies outside the cells a .kv file can hold!\n");
                    return -1;
                }
                // Clearing the lowest bit rounds down for negative cells too: cell (-3, 2, 5) has
                // corner (-4, 2, 4) and octant 1 + 0 + 4 = 5.
                const CellPos corner{c.x & ~1, c.y & ~1, c.z & ~1};
                if (g.any && !(corner == g.corner))
                {
                    result |= WritePackedElm(g);
                    // A fresh group is needed: mask bits and cell bytes left from the previous one
                    // would add octants that are not there.
                    g = Group();
                }
                g.any = true;
                g.corner = corner;
                const int o = (c.x & 1) + 2 * (c.y & 1) + 4 * (c.z & 1);
                g.cellBytes[o] = it.GetCellByte();
                if (layer.dictionaryReferenceFlag && layer.IsDictionaryBt(it))
                {
                    g.mask = uint16_t(g.mask | (1u << (2 * o)));
                    g.index[o] = layer.GetBtId(it);
                }
                else
                {
                    g.mask = uint16_t(g.mask | (2u << (2 * o)));
                    std::memcpy(g.bts[o], it.GetBt(), 64);
                }
            }
            // No later corner closes the last group, so it is written here; an empty LOD leaves
            // any false and writes none.
            if (g.any && result >= 0)
                result |= WritePackedElm(g);
        }
        return result | m_out.WriteValue(Tag("VLO<"));
    }

    LayerManager& m_manager;
    const KvExportSettings& m_settings;
    KvEncExporter m_out;
};
} // namespace

int KvIEKvExportVScene(LayerManager& manager, const std::string& path, const KvExportSettings* settings)
{
    if (path.size() > 1022)
    {
        PrintError("ERROR: the path '" + path + "' is too long to save to!\n");
        return -1;
    }
    // The exporter keeps references to the settings; this copy outlives it, since the exporter is
    // a temporary of the return statement.
    const KvExportSettings copy = settings ? *settings : KvExportSettings();
    return KvEncVSceneExporter(manager, copy).Export(path);
}

bool ExportKvScene(LayerManager& manager, const std::string& path, const KvExportSettings* settings, float* seconds)
{
    const auto t0 = std::chrono::steady_clock::now();
    const int code = KvIEKvExportVScene(manager, path, settings);
    if (seconds)
        *seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - t0).count();
    return code >= 0;
}
} // namespace ke::database
