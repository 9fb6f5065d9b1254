/*
 * Reads a scene stream into a LayerManager: RunImport opens the file, and the importer class walks
 * nested tagged sections, each read by its own loop until that section's end tag. A dictionary
 * section collects 64-byte templates, and LOD sections then place BTs into layer cells, either
 * from bytes stored inline or by template index. Template references are resolved against the last
 * dictionary section read, so that section has to come before the LODs that use it. Tags carry no
 * payload length, so even an ignored or filtered item must have its bytes consumed, or the next
 * tag is read from the wrong place. Internal methods return a negative code on failure, which ends
 * the whole import, while layers and LODs already filled stay as they are.
 */
#include "Database/KvScene.h"

#include "Database/Private/KvBlockReader.h"

#include "Core/System/Log.h"
#include "kvGfxStructs/keVMatTable.h"
#include "kv_t/NumFormat.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <unordered_map>

namespace ke::database
{
// Scales a grid corner by per-axis factors whose product is n, for n a power of two up to 512.
// Values in between use the next larger step, so n = 5 scales like 8. For n = 32 the factors are
// 2, 4, 4, and the corner (3, 3, 3) becomes (6, 12, 12).
CellPos GridDimsForPartCount(CellPos c, uint32_t n)
{
    // These starting values are the result for n above 256, since no branch below touches them
    // then.
    int fx = 8, fy = 8, fz = 8;
    if (n <= 1)
        fx = fy = fz = 1;
    else if (n <= 2)
        fx = 1, fy = 1, fz = 2;
    else if (n <= 4)
        fx = 1, fy = 2, fz = 2;
    else if (n <= 8)
        fx = fy = fz = 2;
    else if (n <= 16)
        fx = 2, fy = 2, fz = 4;
    else if (n <= 32)
        fx = 2, fy = 4, fz = 4;
    else if (n <= 64)
        fx = fy = fz = 4;
    else if (n <= 128)
        fx = 4, fy = 4, fz = 8;
    else if (n <= 256)
        fx = 4, fy = 8, fz = 8;
    // A corner scaled past the int range stays at its end: a box reaching
    // the limits means everything, and wrapped it would hold nothing.
    const auto scale = [](int32_t v, int f) { return SaturateToInt(int64_t(v) * f); };
    return {scale(c.x, fx), scale(c.y, fy), scale(c.z, fz)};
}

// Turns a box in the layer's own axes into one in the grid where its data parts lie. With n = 2
// and y and z exchanged, y 0..10 and z 0..2 first become y 0..2 and z 0..10, and the z factor of 2
// then gives z 0..20.
GridBox ToDataGridBox(const GridBox& box, uint32_t n)
{
    GridBox b = box;
    // The swap has to come before the scaling: the factors belong to the data grid's axes, and for
    // sizes such as n = 2 they differ between y and z.
    if (ExchangesYZ(n))
    {
        std::swap(b.minY, b.minZ);
        std::swap(b.maxY, b.maxZ);
    }
    // Scaling the unit corner (1, 1, 1) yields the bare factors, which keeps the table of sizes in
    // one place.
    const CellPos f = GridDimsForPartCount({1, 1, 1}, n);
    b.minX *= f.x, b.minY *= f.y, b.minZ *= f.z;
    b.maxX *= f.x, b.maxY *= f.y, b.maxZ *= f.z;
    return b;
}

// Scaling by one only carries the int box over into a GridBox, so that the products in the other
// overload are formed in the wider type.
GridBox ToDataGridBox(const AABB3i& box, uint32_t n)
{
    return ToDataGridBox(GridBox::Scaled(box, 1, 1, 1), n);
}

// The importer sits beside the block layer that it reads through.
namespace kvread
{
namespace
{
// One importer serves one run over one stream. The version, the templates and their index maps are
// members because they are set by one section and needed by later ones; what concerns a single LOD
// section lives in LodState instead.
class KvEncVSceneImporter
{
public:
    KvEncVSceneImporter(LayerManager& manager, const KvImportOptions& options, KvImportStats* stats,
                        ThreadPool* pool, uint32_t slots)
        : m_in(524288, slots, pool), m_manager(manager), m_options(options), m_stats(stats)
    {
    }

    // Reads scenes one after another until the stream ends. The result is 0 when at least one
    // scene was read in full and no further magic follows, and negative when the first magic
    // cannot be read or a scene fails.
    int ImportFile(std::FILE* file)
    {
        m_in.SetFile(file);
        uint32_t magic = 0;
        if (m_in.Read(&magic, 4) < 0)
            return -1;
        for (;;)
        {
            const int r = ImportScene(magic);
            // ImportScene returns 1 after a complete scene, so only a failure leaves the loop
            // here.
            if (r <= 0)
                return r;
            // Running out of data between two scenes is the normal end of the stream, unlike at
            // the start, where it is an error.
            if (m_in.Read(&magic, 4) < 0)
                return 0;
        }
    }

    // Prints throughput figures for the run. The "est" rate divides by the time spent reading, the
    // "total_s" rates by the whole run: 500 MB with 0.25 s of reading in a 2 s run gives 2000 MB/s
    // and 250 MB/total_s.
    void Report(double seconds)
    {
        Statistics& s = m_in.Stats();
        // The lower limit of a nanosecond here, and in the other divisors below, keeps the rates
        // finite when a run failed at once or nothing was decoded.
        const double total = std::max(seconds, 1e-9);
        const double decodeSeconds = double(s.decodeMicros.load()) / 1e6;
        std::string line = "Read " + std::string(kvUInt64ToStrGrouped(s.bytesRead, 0, ' ', ',')) + "B (est ";
        line.append(kvFloatToStrPrec(float(double(s.bytesRead) / 1e6 / std::max(s.readSeconds, 1e-9)), 1, false));
        line.append("MB/s, ").append(kvFloatToStrPrec(float(double(s.bytesRead) / 1e6 / total), 1, false));
        line.append("MB/total_s, fread took ").append(kvFloatToStrPrec(float(s.readSeconds), 3, false)).append("s) ");
        line.append("from file in ").append(std::to_string(s.readOps)).append(" read ops (");
        line.append(kvFloatToStrPrec(float(double(s.readOps) / total), 1, false)).append(" op/total_s).\n");
        line.append("Blocks ").append(std::to_string(s.blocks)).append("; Compressed: ");
        line.append(std::to_string(s.compressed)).append("; Non-compressed: ").append(std::to_string(s.plain));
        line.append("\nDecompressed ").append(kvUInt64ToStrGrouped(s.decodedBytes.load(), 0, ' ', ','));
        line.append("B (").append(kvFloatToStrPrec(float(double(s.decodedBytes.load()) / 1e6 / std::max(decodeSeconds, 1e-9)), 1, false));
        line.append("MB/s, took ").append(kvFloatToStrPrec(float(decodeSeconds), 3, false)).append("s) ");
        line.append("Processed ").append(kvUInt64ToStrGrouped(s.processed, 0, ' ', ',')).append("B (");
        line.append(kvFloatToStrPrec(float(double(s.processed) / 1e6 / total), 1, false)).append("MB/total_s)\n");
        Print(line.c_str());
    }

private:
    template <typename T>
    int ReadValue(T& value)
    {
        // T must be a plain value whose size matches the field in the file, since sizeof(T)
        // decides how many bytes the stream advances. Changing the type of a variable passed here
        // changes the format being read.
        return m_in.ReadFixed<sizeof(T)>(&value);
    }

    // The next tag of a section, entering every block that comes first.
    int ReadSectionTag(uint32_t& tag)
    {
        for (;;)
        {
            if (ReadValue(tag) < 0)
                return -1;
            // Block tags can stand between any two items of a section, so the section loops call
            // this method and need no case for them. It loops because one block tag may be
            // followed directly by another.
            if (!KvEncImporter::IsBlockTag(tag))
                return 0;
            if (m_in.EnterBlock(tag) < 0)
                return -1;
        }
    }

    int Fail(const std::string& text)
    {
        PrintError(text);
        return -1;
    }

    // Reads one scene whose first header word the caller has already consumed, and hands each
    // section to its own method. Returns 1 at the scene's end tag and a negative value on failure.
    int ImportScene(uint32_t magic)
    {
        uint32_t second = 0;
        if (magic != kKVSC || ReadValue(second) < 0 || second != 0x00454E45)
            return Fail("ERROR: no \"KVSCENE\" header where a scene starts\n");
        uint32_t previous = 0;
        for (;;)
        {
            uint32_t tag = 0;
            if (ReadValue(tag) < 0)
                return -1;
            // Every tag in this range carries one 32-bit value. Only the value of tag 1 is kept;
            // the others are read just to move past them.
            if (tag >= 1 && tag <= 6)
            {
                uint32_t value = 0;
                if (ReadValue(value) < 0)
                    return -1;
                // The version is stored as the bits of a float, so it is copied bytewise and not
                // converted from the integer. ImportVLod compares it with 1.0f, and a file without
                // this tag leaves it at 0, which selects the newer rules.
                if (tag == 1)
                    std::memcpy(&m_version, &value, 4);
            }
            else if (KvEncImporter::IsBlockTag(tag))
            {
                if (m_in.EnterBlock(tag) < 0)
                    return -1;
            }
            else if (tag == kVLMA || tag == kKVVM)
            {
                // Section names span two words. The first picked this branch, and the second must
                // be the one that belongs to it, or the import stops.
                if (ReadValue(second) < 0 || second != (tag == kVLMA ? 0x0000004Eu : 0x00004E41u))
                    return -1;
                const int r = tag == kVLMA ? ImportVLayMan() : ImportVMan();
                if (r < 0)
                    return r;
            }
            else if (tag == kFILEnd)
                return 1;
            else
            {
                PrintError("ERROR: Invalid tag in _KvIEKvImportFile, tag=" + TagText(tag) + " (prev tag was " +
                           TagText(previous) + ")\n");
                KE_LOG_ERROR("ERROR: Invalid tag in _KvIEKvImportFile, tag={} (prev tag was {}", tag, previous);
                return -1;
            }
            // Kept only for the error text, where the tag before a bad one helps to find the item
            // that was read with the wrong length.
            previous = tag;
        }
    }

    // Appends one template and records where its file index landed. A repeated index does not
    // replace the earlier bytes: both copies stay in m_templates, both count toward the limit, and
    // the index then refers to the later one.
    int AddTemplate(uint32_t index, const uint8_t* bt)
    {
        if (m_templates.size() >= kMaxTemplates || index >= kMaxTemplates)
            return Fail("ERROR: too many tBTs in VMAN!\n");
        // A dense run (as the writer numbers templates) goes into the vector;
        // an index far past the templates read, only into the sparse map, so
        // that no claimed index sizes an allocation beyond what the file's
        // templates fill.
        if (index < m_indexMap.size() || index <= 2 * m_templates.size() + kDenseIndexSlack)
        {
            // New slots are filled with -1, so an index that was jumped over counts as having no
            // template until its own turn comes.
            if (m_indexMap.size() <= index)
                m_indexMap.resize(size_t(index) + 1, -1);
            // The size before push_back is the place the template is about to take. This is a
            // place in m_templates and not yet a BtId; TemplateId adds the dictionary offset.
            m_indexMap[index] = int64_t(m_templates.size());
        }
        else
            m_sparseIndexMap[index] = int64_t(m_templates.size());
        BtBytes b;
        std::memcpy(b.data(), bt, 64);
        m_templates.push_back(b);
        return 0;
    }

    // Collects a whole dictionary and hands it to the manager only at the end tag, so a section
    // that breaks off halfway installs nothing.
    int ImportVMan()
    {
        // Each dictionary section describes a whole dictionary.
        m_templates.clear();
        m_indexMap.clear();
        m_sparseIndexMap.clear();
        // 64 bits wide so that every 32-bit index fits beside -1, which means that no index has
        // been given.
        int64_t pending = -1;
        uint32_t action = 1;
        uint32_t previous = 0;
        for (;;)
        {
            uint32_t tag = 0;
            if (ReadSectionTag(tag) < 0)
                return -1;
            uint32_t value = 0;
            switch (tag)
            {
            case 1:
            case 3:
                if (ReadValue(value) < 0)
                    return -1;
                break;
            case 2:
                if (ReadValue(value) < 0)
                    return -1;
                // BTs are fixed at 64 bytes throughout this reader, so a dictionary that declares
                // another size could not be read past correctly.
                if (value != 3)
                    return Fail("ERROR: BTs of invalid type (pow) being imported, valid type is 3; the imported type is " +
                                std::to_string(value) + "!\n");
                break;
            case 4:
                if (ReadValue(action) < 0)
                    return -1;
                break;
            case 5:
                if (ReadValue(value) < 0)
                    return -1;
                pending = value;
                break;
            case 6:
            case 7:
            {
                if (action == 3)
                {
                    static std::atomic<bool> once{false};
                    PrintOnce(once, "WARN: Untested code in tBT ACTION_MODIFY branch! Does this even have any sense?\n",
                              false);
                    return -1;
                }
                if (action != 1 && action != 2)
                    return Fail("ERROR: Invalid BT action (" + std::to_string(action) +
                                ") specified when loading a BT.!\n");
                uint8_t bt[64];
                if (tag == 6)
                {
                    if (pending < 0)
                        return Fail("ERROR: tBT without its index in VMAN!\n");
                    if (m_in.ReadFixed<64>(bt) < 0 || AddTemplate(uint32_t(pending), bt) < 0)
                        return -1;
                    // An index is good for one template. Without this reset, a second tag 6 with
                    // no index of its own would silently take over the first one's entry.
                    pending = -1;
                    break;
                }
                // Tag 7 stores a run of consecutive templates: the first index, the count, then
                // the bytes back to back. With first = 10 and count = 3 they become indices 10, 11
                // and 12.
                uint32_t first = 0, count = 0;
                if (ReadValue(first) < 0 || ReadValue(count) < 0)
                    return -1;
                // The sum is formed in 64 bits because in 32 it could wrap: first = 0xFFFFFFFF
                // with count = 2 would come out as 1 and pass.
                if (uint64_t(first) + count > kMaxTemplates)
                    return Fail("ERROR: too many tBTs in VMAN!\n");
                for (uint32_t i = 0; i < count; ++i)
                    if (m_in.ReadFixed<64>(bt) < 0 || AddTemplate(first + i, bt) < 0)
                        return -1;
                break;
            }
            case kVMAEnd:
                InstallDictionary();
                return 0;
            default:
                return Fail("ERROR: Invalid tag in _KvIEKvImportVMan, tag=" + TagText(tag) + " (prev tag was " +
                            TagText(previous) + ")\n");
            }
            previous = tag;
        }
    }

    // The dictionary always begins with the all-zero and the all-ones BT, so
    // that BtIds 0 and 1 keep their meaning; a file whose templates do not
    // begin so is shifted behind them.
    void InstallDictionary()
    {
        const auto defaults = DefaultDictionaryBts();
        std::vector<BtBytes> list;
        // Reset for each dictionary, since an earlier one in the same stream may have been
        // shifted.
        m_dictOffset = 0;
        // The size test must stay first: it guards the two element reads after it.
        if (m_templates.size() < 2 || m_templates[0] != defaults[0] || m_templates[1] != defaults[1])
        {
            list = defaults;
            m_dictOffset = 2;
        }
        // The list keeps the order of m_templates, which is what lets TemplateId compute a BtId by
        // adding the offset. With an offset of 2, the template at place 5 gets BtId 7.
        list.insert(list.end(), m_templates.begin(), m_templates.end());
        m_manager.InstallDictionary(list);
    }

    // Reads layer settings and LODs. Tags act on the currently selected layer, which tag 4 picks
    // by index and tag 5 renames, finds or creates; settings and LODs that arrive with no layer
    // selected are errors.
    int ImportVLayMan()
    {
        int32_t selected = -1;
        uint32_t previous = 0;
        for (;;)
        {
            uint32_t tag = 0;
            if (ReadSectionTag(tag) < 0)
                return -1;
            uint32_t value = 0;
            // Looked up again for every tag, because the previous tag may have changed the
            // selection or created a layer.
            ILayer* layer = selected >= 0 ? m_manager.GetLayerChecked(selected) : nullptr;
            if (tag == 1 || tag == 2 || tag == 3)
            {
                if (ReadValue(value) < 0)
                    return -1;
            }
            else if (tag == 4)
            {
                if (ReadValue(value) < 0)
                    return -1;
                // An index with no layer behind it clears the selection and is not an error by
                // itself. A name tag that follows then finds or creates the layer.
                selected = m_manager.GetLayerChecked(int32_t(value)) ? int32_t(value) : -1;
            }
            else if (tag == 5)
            {
                if (ImportVLayManLayerName(selected) < 0)
                    return -1;
            }
            else if (tag >= 6 && tag <= 9)
            {
                if (ReadValue(value) < 0)
                    return -1;
                if (!layer)
                    return Fail(tag == 9 ? "ERROR: no volume layer to set voxel attrib bit count!\n"
                                         : "ERROR: no volume layer to set LOD gen method!\n");
                if (tag == 6)
                    layer->dictionaryReferenceFlag = value;
                else if (tag == 7)
                    layer->contentType = value;
                else if (tag == 8)
                    layer->SetLodGenMethod(value, false);
                else if (value > 7)
                    return Fail("ERROR: invalid voxel attrib bit count " + std::to_string(value) + "!\n");
                else if (layer->GetLodCount() > 0 && layer->valueWidthCode != value)
                    return Fail("ERROR: cannot change the voxel attrib bit count of a layer with LODs!\n");
                else
                    layer->valueWidthCode = value;
            }
            else if (tag == 10)
            {
                if (ReadValue(value) < 0)
                    return -1;
                if (value != 3)
                    return Fail("ERROR: BTs of invalid type (pow) to be imported, valid type is 3; the imported type is " +
                                std::to_string(value) + "!\n");
            }
            else if (tag == kVLAY || tag == kKVVL)
            {
                // The second word of the section name, checked against the first as in
                // ImportScene.
                if (ReadValue(value) < 0 || value != (tag == kVLAY ? 0x00005245u : 0x0000444Fu))
                    return -1;
                if (tag == kVLAY)
                    selected = -1;
                else
                {
                    if (!layer)
                        return Fail("ERROR: no volume layer to load a volume LOD into!\n");
                    // Deduplication is off only while the LOD is being filled. It is switched back
                    // on before the result is tested, so that a failed load does not leave the
                    // layer with it disabled.
                    layer->SetDeduplication(false);
                    const int r = ImportVLod(*layer, selected);
                    layer->SetDeduplication(true);
                    if (r < 0)
                        return r;
                }
            }
            else if (tag == kVLAEnd)
                selected = -1;
            else if (tag == kVLMEnd)
            {
                const std::string stats =
                    "VMAN load stats: tbt_reused_c=0, tbt_added_c=0, tbt_placeholder_c=0\nLOD data load stats:, added "
                    "tBTs=0\n                    placeholders removed=0, AABB constr skipped=" +
                    std::to_string(m_in.Stats().skippedByBox) + "\n";
                Print(stats.c_str());
                return 0;
            }
            else
                return Fail("ERROR: Invalid tag in _KvIEKvImportVLayMan, tag=" + TagText(tag) + " (prev tag was " +
                            TagText(previous) + ")\n");
            previous = tag;
        }
    }

    // With a layer selected the name renames it; otherwise the name selects an existing layer or
    // creates one. The choice goes back through the reference, so the tags that follow apply to
    // that layer.
    int ImportVLayManLayerName(int32_t& selected)
    {
        uint32_t length = 0;
        if (ReadValue(length) < 0)
            return -1;
        // Checked before the string is made, because the length comes straight from the file and
        // would otherwise size the allocation.
        if (length > kMaxNameBytes)
            return Fail("ERROR: layer name of " + std::to_string(length) + " bytes is too long!\n");
        std::string name(length, '\0');
        if (length && m_in.Read(name.data(), length) < 0)
            return -1;
        // Replacement comes before the lookup, so a file with an old layer name joins an existing
        // layer that already bears the new one.
        if (const char* replacement = KE_VOLUME_MAT::g_BaseMatTable.layerReplacements.Find(name.c_str()))
        {
            KE_LOG_DEBUG("KvEncVSceneImporter::ImportVLayManLayerName: Replacing a depreciated layer name '{}' with a "
                         "new name '{}'",
                         name, replacement);
            name = replacement;
        }
        if (selected >= 0)
        {
            m_manager.GetLayer(selected)->name = name;
            return 0;
        }
        // An empty name always makes a new layer: files written with an
        // empty layer name load back.
        const uint32_t found = name.empty() ? 0xFFFFFFFFu : m_manager.FindLayerIndex(name.c_str(), 0);
        if (found != 0xFFFFFFFFu)
        {
            selected = int32_t(found);
            return 0;
        }
        // A failure to create the layer is turned into an ordinary error return, the way the rest
        // of the importer reports problems.
        try
        {
            selected = int32_t(m_manager.CreateLayer());
        }
        catch (const std::exception&)
        {
            return Fail("ERROR: Failed to add layer '" + name + "'!\n");
        }
        m_manager.GetLayer(selected)->name = name;
        return 0;
    }

    // What the tags of one LOD section share. The handle belongs to the level in lod and is moved
    // from cell to cell; cellBox is in BT cells of that level, with its max side excluded, and
    // means something only while boxOn is set. A pendingCellByte of 0 means there is none to
    // apply.
    struct LodState
    {
        ILayer* layer = nullptr;
        int32_t layerIndex = -1;
        VLod* lod = nullptr;
        BtHandle handle;
        AABB3i cellBox{};
        bool boxOn = false;
        int32_t btAction = -1;
        uint8_t pendingCellByte = 0;
    };

    // Decides whether the box filter drops a cell. With boxSense 0 the cells outside the box are
    // dropped, with any other value those inside. The max side is exclusive: for x from 0 to 4,
    // cell 3 is inside and cell 4 is not. Callers must still read the payload of a dropped cell.
    bool Skip(LodState& st, CellPos c)
    {
        if (!st.boxOn)
            return false;
        const bool inside = c.x >= st.cellBox.minX && c.x < st.cellBox.maxX && c.y >= st.cellBox.minY &&
                            c.y < st.cellBox.maxY && c.z >= st.cellBox.minZ && c.z < st.cellBox.maxZ;
        const bool skip = inside == (m_options.boxSense != 0);
        if (skip)
            ++m_in.Stats().skippedByBox;
        return skip;
    }

    // Finds, empties or adds the level that the following BT tags write to, then sets up the box
    // filter and the handle for it. On success st.lod is set, which ImportVLod requires before it
    // accepts BT data.
    int PrepareLod(LodState& st, int32_t lodAction, uint32_t index, int32_t p)
    {
        ILayer& layer = *st.layer;
        // The voxel shift is p + 13, so p = -13 gives 0 and p = 0 gives 13. The test is done in 64
        // bits because a p near the int limit would overflow in 32.
        if (int64_t(p) + 13 < 0 || int64_t(p) + 13 > kLargestVoxelShift)
            return Fail("ERROR: cannot set volume LOD #" + std::to_string(index) + " or LOD with voxel metre POW " +
                        std::to_string(p) + " respectively; OOM or bad parameter!\n");
        const int32_t shift = p + 13;
        const std::string i = std::to_string(index);
        if (lodAction == 1)
            return Fail("ERROR: Cannot add volume LOD #" + i + " or LOD with voxel mSDP " + std::to_string(p) +
                        " respectively; operation not supported yet!\n");
        // Action 3 adds to a level that already exists and keeps its content. The index 0xFFFFFFFF
        // asks for the first level with the right voxel shift; any other index must name a level
        // whose shift agrees.
        if (lodAction == 3)
        {
            if (index == 0xFFFFFFFFu)
            {
                for (uint32_t l = 0; l < layer.GetLodCount() && !st.lod; ++l)
                    if (layer.GetLod(l)->GetVoxelShift() == shift)
                        st.lod = layer.GetLod(l);
                if (!st.lod)
                    return Fail("ERROR: cannot access LOD #" + i + "/LOD with mSDP=" + std::to_string(p) +
                                " to be modified!\n");
            }
            else if (VLod* lod = layer.GetLodChecked(index))
            {
                if (lod->GetVoxelShift() != shift)
                    return Fail("WARN: Cannot modify LOD #" + i + ", branch not coded, yet: pre-existing lod sdp=" +
                                std::to_string(lod->GetVoxelShift()) + ", incoming lod spd=" + std::to_string(shift) +
                                "!\n");
                st.lod = lod;
            }
            else
                return Fail("WARN: Cannot modify LOD #" + i + ", lod hasn't been set up properly!\n");
        }
        else if (lodAction == 0 || lodAction == 2)
        {
            // Actions 0 and 2 start from an empty level. An existing one is cleared and reused; a
            // new one is accepted only directly after the last, so levels stay numbered without
            // gaps.
            if (VLod* lod = layer.GetLodChecked(index))
            {
                if (lodAction == 0 && index % 5 == 0)
                {
                    PrintWarning("Warning: (printed ~1x in 5) Lod " + i + " with mSDP=" +
                                 std::to_string(lod->GetVoxelShift() - 13) +
                                 " already exists, it will be cleared and overwritten with mSDP=" + std::to_string(p) +
                                 " (layer=\"" + layer.name + "\")\n");
                    if (lod->GetBtCount() > 0)
                        PrintWarning("Warning: Going to free LOD data from lod[" + i + "] of layer \"" + layer.name +
                                     "\"!\n");
                }
                lod->Clear();
                st.lod = lod;
            }
            else if (index == layer.GetLodCount() && index < kLodCount)
            {
                layer.AddLod(3, shift);
                st.lod = layer.GetLod(index);
            }
            else
                return Fail("ERROR: cannot set volume LOD #" + i + " or LOD with voxel metre POW " + std::to_string(p) +
                            " respectively; previous LOD not set!\n");
        }
        else
            return Fail("ERROR: unsupported action " + std::to_string(lodAction) + " on LOD #" + i + "!\n");
        // An import box whose maxX is below its minX switches the filter off. Only the x axis is
        // consulted for this.
        st.boxOn = m_options.importBox.maxX >= m_options.importBox.minX;
        if (st.boxOn)
        {
            // In 64 bits: scaled for a wide layer the box reaches past the
            // int range, and the cells there are still ones a key holds.
            const GridBox data = ToDataGridBox(m_options.importBox, 1u << (layer.valueWidthCode & 7));
            // The clamp keeps the shifts below within what a 64-bit value allows.
            const int s = std::clamp(st.lod->GetBtShift(), 0, 62);
            // Voxel limits are rounded outward to whole BT cells, so a cell that the box touches
            // in part counts as inside. With s = 3, a min of 9 gives cell 1, and a max of 17 gives
            // 3, which takes in cells 1 and 2. A max of 16 gives 2, since voxel 16 itself is
            // excluded.
            const auto first = [s](int64_t v) { return SaturateToInt(v >> s); };
            const auto end = [s](int64_t v) { return SaturateToInt(((v - 1) >> s) + 1); };
            st.cellBox = {first(data.minX), first(data.minY), first(data.minZ),
                          end(data.maxX),   end(data.maxY),   end(data.maxZ)};
        }
        // The starting cell is only a placeholder, as every BT tag seeks before it writes.
        st.handle = layer.GetBtForWrite(st.lod->GetIndex(), {0, 0, 0});
        return 0;
    }

    // Writes 64 bytes of BT data into the cell the handle stands on, so the caller must seek
    // first. The created flag from GetBtForWrite tells a fresh BT from one that already has data,
    // and the action decides what happens to the latter.
    int ImportBt(LodState& st, int32_t action, const uint8_t* bytes)
    {
        static std::atomic<bool> note{false};
        if (!note.exchange(true))
            Print("NOTE: Imported BTs can be checked for having a tBT in the original scene's vman!\n");
        bool created = false;
        uint8_t* bt = st.handle.GetBtForWrite(created);
        if (!bt)
            return Fail("ERROR: failed to allocate a new VMAN BT!\n");
        // Automatic mode, used for version 1 files, becomes a plain copy for a fresh BT and a
        // merge for an existing one.
        if (action == kActionAuto)
            action = created ? kActionSet : kActionAdd;
        switch (action)
        {
        case kActionSet: std::memcpy(bt, bytes, 64); return 0;
        // A fresh BT has nothing to merge with, so the bytes are copied. Otherwise they are
        // merged, and the layer's value width tells MergeBt how to read them.
        case kActionAdd:
            if (created)
                std::memcpy(bt, bytes, 64);
            else
                MergeBt(st.layer->valueWidthCode, bt, bytes);
            return 0;
        case kActionModify:
            if (created)
                std::memcpy(bt, bytes, 64);
            else
            {
                static std::atomic<bool> once{false};
                PrintOnce(once,
                          "NOTE: BT loaded with ACTION_MODIFY - this action is not properly defined ATM and needs to be "
                          "fixed.\n",
                          false);
            }
            return 0;
        default: return Fail("ERROR: invalid BT import action!\n");
        }
    }

    // Widens the caller's bounds, in voxels, to take in cell c. Only the layer chosen in the
    // options is tracked. The bounds are not reset here, so their value before the import counts
    // too. The handle must stand on c, since its content is queried below.
    void UpdateBounds(LodState& st, CellPos c)
    {
        if (!m_stats || st.layerIndex != m_options.boundsLayerIndex)
            return;
        const int s = st.lod->GetBtShift();
        // Past an int (BT shift 31 to 33) the level's BT edge reads 0.
        const int64_t e = int64_t(1) << s;
        // A cell covers 2^s voxels per axis from its corner: with s = 3, cell -2 spans voxels -16
        // up to but not including -8.
        const int64_t x0 = int64_t(c.x) << s, y0 = int64_t(c.y) << s, z0 = int64_t(c.z) << s;
        AABB3i& b = m_stats->bounds;
        // Most useful for dense data: a cell already within the bounds cannot change them, so the
        // content query is avoided.
        if (x0 >= b.minX && y0 >= b.minY && z0 >= b.minZ && x0 + e <= b.maxX && y0 + e <= b.maxY && z0 + e <= b.maxZ)
            return;
        if (st.lod->GetIndex() != 0 && st.handle.HasContent(true))
            return;
        // A coarse level's cell can lie past the int32 voxel space: its
        // corner goes to the nearest end of that space, not wrapped into it.
        const auto fit = SaturateToInt;
        b.minX = fit(std::min<int64_t>(b.minX, x0));
        b.minY = fit(std::min<int64_t>(b.minY, y0));
        b.minZ = fit(std::min<int64_t>(b.minZ, z0));
        b.maxX = fit(std::max<int64_t>(b.maxX, x0 + e));
        b.maxY = fit(std::max<int64_t>(b.maxY, y0 + e));
        b.maxZ = fit(std::max<int64_t>(b.maxZ, z0 + e));
    }

    // The place of a template index in m_templates, -1 for none.
    int64_t TemplatePlace(uint32_t index) const
    {
        if (index < m_indexMap.size())
            return m_indexMap[index];
        const auto found = m_sparseIndexMap.find(index);
        return found == m_sparseIndexMap.end() ? -1 : found->second;
    }

    // Turns a file index into the BtId in the installed dictionary. On failure id is left as it
    // was, so callers must test the result.
    bool TemplateId(uint32_t index, BtId& id) const
    {
        const int64_t place = TemplatePlace(index);
        if (place < 0)
            return false;
        id = BtId(place + m_dictOffset);
        return true;
    }

    // Points the current cell at a dictionary entry. couldSet comes back false when the cell
    // already had a BT and the action does not overwrite; SetBTRef then merges the template's
    // bytes itself.
    int SetDictionaryBt(LodState& st, uint32_t index, bool& couldSet)
    {
        BtId id = kNoBt;
        if (!TemplateId(index, id))
        {
            KE_LOG_ERROR("Src tBT #{} invalid; there are {} src templates!", index, m_templates.size());
            return -1;
        }
        bool created = false;
        const bool overwrite = st.btAction == kActionSet;
        st.layer->SetBtId(st.handle, id, overwrite, created);
        couldSet = created || overwrite;
        return 0;
    }

    // The handle to octant o of the packed element at g. Out of line, the
    // cell goes to the call in registers: SetBTRef keeps its own copy in
    // memory, and reading that back as one word right after its two halves
    // were stored stalls on every octant (the stores cannot be forwarded).
    [[gnu::noinline]] static void SeekOctant(LodState& st, CellPos g, int o)
    {
        st.handle.Seek({g.x + (o & 1), g.y + ((o >> 1) & 1), g.z + ((o >> 2) & 1)});
    }

    // Reads a packed element: one cell key, a 16-bit mask with two bits per octant, then the
    // payloads of the present octants in order. Code 0 means absent, 1 a template index, 2 inline
    // bytes. A mask of 0x0009 gives octant 0 code 1 and octant 1 code 2.
    int SetBTRef(LodState& st, bool withCellBytes)
    {
        uint64_t key = 0;
        uint16_t mask = 0;
        if (ReadValue(key) < 0 || ReadValue(mask) < 0)
            return -1;
        const CellPos g = UnpackBtCellKey(key);
        for (int o = 0; o < 8; ++o)
        {
            const uint32_t code = (mask >> (2 * o)) & 3;
            if (code == 0)
                continue;
            // Bits 0, 1 and 2 of o step along x, y and z, so octant 5 is the cell at x + 1, z + 1.
            // This copy of the position serves the filter and the bounds, and must match the one
            // SeekOctant computes.
            const CellPos c{g.x + (o & 1), g.y + ((o >> 1) & 1), g.z + ((o >> 2) & 1)};
            SeekOctant(st, g, o);
            const bool skip = Skip(st, c);
            if (code == 2)
            {
                uint8_t bt[64];
                if (m_in.ReadFixed<64>(bt) < 0)
                    return Fail("ERROR: failed reading BT data from file!\n");
                // The bytes have been read by now whether or not the cell is wanted; the filter
                // suppresses only the write.
                if (!skip && ImportBt(st, st.btAction, bt) < 0)
                    return -1;
            }
            else if (code == 1)
            {
                uint32_t index = 0;
                if (ReadValue(index) < 0)
                    return -1;
                uint8_t cellByte = 0;
                if (withCellBytes && ReadValue(cellByte) < 0)
                    return -1;
                if (withCellBytes)
                    st.handle.SetCellByte(cellByte);
                if (!skip)
                {
                    bool couldSet = false;
                    if (SetDictionaryBt(st, index, couldSet) < 0)
                        return -1;
                    if (!couldSet && st.btAction != kActionSet)
                    {
                        UpdateBounds(st, c);
                        // The bytes are fetched by their place in m_templates and not by BtId,
                        // which may be shifted by the two default entries. The place is known to
                        // exist, as SetDictionaryBt has just resolved the same index.
                        if (ImportBt(st, st.btAction, m_templates[size_t(TemplatePlace(index))].data()) < 0)
                            return -1;
                    }
                }
                UpdateBounds(st, c);
                // This branch has already read its cell byte. Going on to the shared code below
                // would take another byte from the stream and misplace everything after it.
                continue;
            }
            else
                return Fail("ERROR: invalid octant code in a packed element!\n");
            if (withCellBytes)
            {
                uint8_t cellByte = 0;
                if (ReadValue(cellByte) < 0)
                    return -1;
                st.handle.SetCellByte(cellByte);
            }
            UpdateBounds(st, c);
        }
        return 0;
    }

    // Reads one LOD section up to its end tag. The action and index tags only set values that tag
    // 3 then uses to prepare the level, so they must come before it; the BT tags come after it.
    int ImportVLod(ILayer& layer, int32_t layerIndex)
    {
        const bool version1 = m_version == 1.0f;
        // Version 1 files have fixed behaviour: the level is always replaced and BTs use the
        // automatic action. Their action tags, 1 and 6, are still read but have no effect.
        int32_t lodAction = version1 ? 0 : 2;
        LodState st;
        st.layer = &layer;
        st.layerIndex = layerIndex;
        st.btAction = version1 ? kActionAuto : -1;
        uint32_t lodIndex = 0;
        CellPos pendingCell{};
        uint32_t previous = 0;
        for (;;)
        {
            uint32_t tag = 0;
            if (ReadSectionTag(tag) < 0)
                return -1;
            if (tag == kVLOEnd)
                return 0;
            // These tags reach the level through st.lod and the handle, and neither is usable
            // before tag 3 has prepared them.
            if ((tag >= 7 && tag <= 12) && !st.lod)
                return Fail("ERROR: BT data before its LOD was set up!\n");
            uint32_t value = 0;
            switch (tag)
            {
            case 1:
                if (ReadValue(value) < 0)
                    return -1;
                lodAction = version1 ? 0 : int32_t(value);
                break;
            case 2:
                if (ReadValue(lodIndex) < 0)
                    return -1;
                if (lodIndex != layer.GetLodCount() && lodIndex % 5 == 0)
                    PrintError("ERROR: (printed ~1x in 5) LOD index " + std::to_string(lodIndex) +
                               " is not following a zero based sequence or LOD already exists (layer lodC=" +
                               std::to_string(layer.GetLodCount()) + ")\n");
                break;
            case 3:
            {
                int32_t p = 0;
                if (ReadValue(p) < 0)
                    return -1;
                // Both must be cleared first. The search by voxel shift in PrepareLod stops as
                // soon as st.lod is set, so a leftover level would be taken as the match, and the
                // old handle belongs to the previous level.
                st.lod = nullptr;
                st.handle = BtHandle();
                if (PrepareLod(st, lodAction, lodIndex, p) < 0)
                    return -1;
                break;
            }
            case 4:
            {
                static std::atomic<bool> once{false};
                if (ReadValue(value) < 0)
                    return -1;
                if (!once.exchange(true))
                    KE_LOG_INFO("File contains a deprecated tag VLOD_HASH_C, ignoring it");
                break;
            }
            case 5:
            {
                static std::atomic<bool> once{false};
                uint8_t skip[12];
                if (m_in.Read(skip, 12) < 0)
                    return -1;
                if (!once.exchange(true))
                    KE_LOG_INFO("File contains a deprecated tag VLOD_HASHGEN_CF, ignoring it");
                break;
            }
            case 6:
                if (ReadValue(value) < 0)
                    return -1;
                if (version1)
                    break;
                if (value < 1 || value > 3)
                    return Fail("ERROR: invalid BT import action!\n");
                st.btAction = int32_t(value);
                break;
            case 7:
            {
                uint64_t key = 0;
                if (ReadValue(key) < 0)
                    return -1;
                // The cell stays in force until the next tag 7; tags 8 and 9 use it without
                // clearing it.
                pendingCell = UnpackBtCellKey(key);
                break;
            }
            case 8:
            {
                st.handle.Seek(pendingCell);
                const bool skip = Skip(st, pendingCell);
                uint8_t bt[64];
                if (st.btAction == kActionSet && !skip)
                {
                    if (m_in.ReadFixed<64>(bt) < 0)
                        return Fail("ERROR: failed reading BT data from file!\n");
                    std::memcpy(st.handle.GetBtForWrite(), bt, 64);
                }
                else
                {
                    if (m_in.ReadFixed<64>(bt) < 0)
                        return Fail("ERROR: failed reading BT data from file!\n");
                    if (!skip && ImportBt(st, st.btAction, bt) < 0)
                        return -1;
                }
                if (st.pendingCellByte)
                {
                    // A cell byte from tag 11 applies to the next single BT and is then cleared,
                    // so that it does not spread to later cells.
                    st.handle.SetCellByte(st.pendingCellByte);
                    st.pendingCellByte = 0;
                }
                UpdateBounds(st, pendingCell);
                break;
            }
            case 9:
            {
                if (ReadValue(value) < 0)
                    return -1;
                st.handle.Seek(pendingCell);
                if (!Skip(st, pendingCell))
                {
                    BtId id = kNoBt;
                    if (!TemplateId(value, id))
                    {
                        KE_LOG_ERROR("BT template #{} not present in VMAN; there are {} src templates!", value,
                                     m_templates.size());
                        return -1;
                    }
                    bool created = false;
                    layer.SetBtId(st.handle, id, st.btAction == kActionSet, created);
                }
                if (st.pendingCellByte)
                {
                    st.handle.SetCellByte(st.pendingCellByte);
                    st.pendingCellByte = 0;
                }
                UpdateBounds(st, pendingCell);
                break;
            }
            // The two tags differ only in that with tag 12 each octant present is followed by its
            // own cell byte.
            case 10:
            case 12:
                if (SetBTRef(st, tag == 12) < 0)
                    return -1;
                break;
            case 11:
                if (ReadValue(st.pendingCellByte) < 0)
                    return -1;
                break;
            default:
                return Fail("ERROR: Invalid tag in _KvIEKvImportVLod, tag=" + TagText(tag) + " (prev tag was " +
                            TagText(previous) + ")\n");
            }
            previous = tag;
        }
    }

    KvEncImporter m_in;
    LayerManager& m_manager;
    // Held by reference, as is the manager, so both must outlive the importer.
    const KvImportOptions& m_options;
    KvImportStats* m_stats;
    float m_version = 0;
    std::vector<BtBytes> m_templates;
    // Maps a file's template index to a place in m_templates, with -1 for none. m_sparseIndexMap
    // holds the indices too far out to be worth a slot here.
    std::vector<int64_t> m_indexMap;
    std::unordered_map<uint32_t, int64_t> m_sparseIndexMap;
    // Either 0 or 2: how far the file's templates are moved back by the default entries that
    // InstallDictionary puts in front.
    int64_t m_dictOffset = 0;
};

// Runs an import from a given stream or, when file is null, from path. Timing and the report cover
// failed runs as well. Returns true only if the importer finished without an error code.
bool RunImport(LayerManager& manager, const std::string& path, std::FILE* file, const KvImportOptions* options,
               KvImportStats* stats)
{
    const auto t0 = std::chrono::steady_clock::now();
    static const KvImportOptions defaults;
    const KvImportOptions& o = options ? *options : defaults;
    // A pool from the options wins over the global one. If there is neither, the pointer stays
    // null and a single slot is used.
    ThreadPool* pool = o.pool;
    if (!pool && ThreadPools::Global())
        pool = &ThreadPools::Global()->GetPool(true);
    // An explicit slot count is taken as it is; the limit of 32 applies only to the count derived
    // from the pool.
    const uint32_t slots = o.slots ? o.slots : pool ? std::min(32u, pool->GetThreadCount()) : 1;
    int code = -1;
    std::string firstError;
    {
        const kvfile::FirstErrorCapture capture(firstError);
        KvEncVSceneImporter importer(manager, o, stats, pool, slots);
        std::FILE* opened = file;
        if (!opened)
        {
            std::string mode;
            // The letter S is this program's own mark for sequential access and not a mode fopen
            // knows, so it is taken out first: "rbS" opens as "rb" and then gives the kernel a
            // read-ahead hint for the whole file.
            for (char c : o.openMode)
                if (c != 'S')
                    mode.push_back(c);
            opened = std::fopen(path.c_str(), mode.c_str());
            if (opened && o.openMode.find('S') != std::string::npos)
                ::posix_fadvise(::fileno(opened), 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        if (!opened)
        {
            PrintError("\nERR: failed opening .kv file '" + path + "'\n");
            KE_LOG_ERROR("Failed to open .kv file {}", path);
        }
        else
        {
            code = importer.ImportFile(opened);
            // Only a stream opened here is closed here; one passed in remains the caller's to
            // close.
            if (!file)
                std::fclose(opened);
        }
        if (code < 0)
            PrintError("Importing from " + path + " failed with error code " + std::to_string(code) + "\n");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        Print(("Loading from disk done in " + std::string(kvFloatToStrPrec(float(seconds), 3, false)) + "s. ").c_str());
        importer.Report(seconds);
        if (stats)
            stats->seconds = float(seconds);
    }
    // Set after the capturing scope has ended. A successful run clears any text left in the
    // caller's stats from an earlier one.
    if (stats)
        stats->error = code < 0 ? firstError : std::string();
    return code >= 0;
}
} // namespace
} // namespace kvread

bool ImportKvScene(LayerManager& manager, const std::string& path, const KvImportOptions* options,
                   KvImportStats* stats)
{
    return kvread::RunImport(manager, path, nullptr, options, stats);
}

// The stream must not be null, because RunImport takes null as a request to open a path. The name
// given here serves only for messages.
bool ImportKvSceneFromFile(LayerManager& manager, std::FILE* file, const KvImportOptions* options,
                           KvImportStats* stats)
{
    return kvread::RunImport(manager, "<stream>", file, options, stats);
}
} // namespace ke::database
