// The out-stream encoder over voxel bricks and colours of the input's
// making: a node of 32 (or, for a finest node, 64) voxels a side with its
// one-voxel border, filled brick by brick, compiled in the format the input
// names. Every gelm must lie inside the node and reference texels of a TSegm
// it holds, every face must sit on an occupied voxel with an empty
// neighbour, and the state must come back unchanged from a KEVV file.
//
// Input: byte 0 bit 0 the finest node, bits 1-2 the format (RGBA8888, BC1,
// PBR material word); then per 4 x 4 x 4 brick of the bordered cube one
// byte (0: empty, 255: full, else a hash of the byte and the voxel decides)
// and, for bricks that are not empty, one colour byte.

#include "FuzzCheck.h"

#include "game_volume/kvVolumeAgentRAtomEncoder/RAtomEncoderAgent.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/PrintStream.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
using KEPlotterAgent::_RAtomEncoderAgent;
using KERendVolume::_PrecompiledRAtomManag;
using KERendVolume::CoderMan;
using ke::database::LayerManager;
using TSegmData = _PrecompiledRAtomManag::_RAtomStateRec::_TSegmData;

// Shift of the finest voxels: cell coordinates are shifted left by this to give positions, so a
// voxel is 256 units wide and cell 33 starts at 8448.
constexpr int32_t kS0 = 8;
// Indexed by the two format bits modulo 3, so the order here is part of the input's meaning;
// changing it gives stored inputs another format.
constexpr uint8_t kFormats[3] = {TSegmData::FORMAT_R8G8B8A8, TSegmData::FORMAT_S3TC_DXT1,
                                 TSegmData::FORMAT_KE_ENCODED};

void Silence(const char*) {}

// The plotter head with the layers and settings it works on. Init gets raw pointers to the manager
// and the settings, so all three are kept in one object and share its lifetime.
struct Head
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    Head()
    {
        head.SetLevels(kS0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "f");
        head.PrepareLayers(0);
    }
};

// Gathers the state's gelms in list order by walking its chain of gchunks; the links hold element
// indices that the stream's manager for that gchunk size turns into addresses.
std::vector<uint64_t> Gelms(_PrecompiledRAtomManag& stream, _PrecompiledRAtomManag::_RAtomStateRec& state)
{
    std::vector<uint64_t> out;
    auto* man = stream.GetSizedElmMan(state.geom.GetGChunkSize());
    for (auto* link = state.geom.list; link; link = link->next)
    {
        const auto* at = static_cast<const uint64_t*>(man->GetElm(link->elm));
        // The last gchunk may be partly filled, so the copy stops at gelmCount: 20 gelms in
        // gchunks of 16 are taken as 16, then 4. Without the limit, unused slots would enter the
        // comparison.
        const size_t n = std::min<size_t>(state.geom.header.gelmsPerGChunk, state.geom.header.gelmCount - out.size());
        out.insert(out.end(), at, at + n);
    }
    return out;
}

// Joins the bytes of the state's TSegms in list order. Unlike gchunks, a TSegm is taken at its
// full size, so no count is needed.
std::vector<uint8_t> Texels(_PrecompiledRAtomManag& stream, _PrecompiledRAtomManag::_RAtomStateRec& state)
{
    std::vector<uint8_t> out;
    auto* man = stream.GetSizedElmMan(state.tsegms.GetTSegmSize());
    for (auto* link = state.tsegms.list; link; link = link->next)
    {
        const auto* at = static_cast<const uint8_t*>(man->GetElm(link->elm));
        out.insert(out.end(), at, at + state.tsegms.GetTSegmSize());
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first input and kept for the later ones. The output callback is set first so
    // that building the head prints nothing.
    static Head* fixture = [] {
        kvOut.SetOutputCallback(Silence);
        return new Head;
    }();
    if (size < 1)
        return 0;
    _KvVPlotterHead& head = fixture->head;
    _KvVPlotterHead::Pen& pen = head.levelCaches[0];
    // The head outlives the input, so voxels and colours of the previous one must go; otherwise
    // the pen would hold voxels that the occupied array below does not know.
    pen.Lod(_KvVPlotterHead::Pen::kVolumeSlot)->Clear();
    pen.Lod(_KvVPlotterHead::Pen::kColor32Slot)->Clear();

    const bool finest = data[0] & 1;
    // Two bits give 0 to 3, and 3 wraps to the first format: a first byte of 7 means the finest
    // node in R8G8B8A8.
    const uint8_t format = kFormats[(data[0] >> 1 & 3) % 3];
    const int32_t n = finest ? 64 : 32;
    // The shift of the node's edge: 64 voxels of 256 units make 1 << 14, 32 voxels make 1 << 13.
    const uint32_t sdp = uint32_t(kS0 + (finest ? 6 : 5));
    // The node one edge from the origin, so its border is at positive cells.
    const int32_t origin = n;
    // Rounded up to cover the bordered cube: 34 cells need 9 bricks and 66 need 17. The cells left
    // over in the last brick are skipped in the fill loop.
    const int32_t bricks = (n + 2 + 3) / 4;
    // The test's own record of what was drawn, border included, against which the faces are
    // checked later.
    std::vector<uint8_t> occupied(size_t(n + 2) * (n + 2) * (n + 2), 0);
    // Takes cells from -1 to n on each axis; the added 1 moves the lower border to index 0.
    const auto index = [n](int32_t x, int32_t y, int32_t z) {
        return size_t(x + 1) + size_t(n + 2) * (size_t(y + 1) + size_t(n + 2) * size_t(z + 1));
    };
    size_t at = 1;
    // When the input runs out, the remaining bricks stay empty, so short inputs are valid too.
    for (int32_t bz = 0; bz < bricks && at < size; ++bz)
        for (int32_t by = 0; by < bricks && at < size; ++by)
            for (int32_t bx = 0; bx < bricks && at < size; ++bx)
            {
                const uint8_t fill = data[at++];
                if (fill == 0)
                    continue;
                const uint8_t colour = at < size ? data[at++] : 0;
                // Bricks start at the border cell -1, so brick 0 covers cells -1 to 2. With n =
                // 32, brick 8 covers 31 to 34, of which 33 and 34 are dropped.
                for (int32_t z = bz * 4 - 1; z < bz * 4 + 3; ++z)
                    for (int32_t y = by * 4 - 1; y < by * 4 + 3; ++y)
                        for (int32_t x = bx * 4 - 1; x < bx * 4 + 3; ++x)
                        {
                            if (x > n || y > n || z > n)
                                continue;
                            const uint32_t hash = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^
                                                  uint32_t(z) * 83492791u ^ uint32_t(fill) * 2654435761u;
                            // The remainder runs from 0 to 254, so a voxel stays when it is below
                            // the fill byte: 128 keeps about half of them. The hash depends on
                            // nothing but the cell and the byte, which keeps a failing input
                            // repeatable.
                            if (fill != 255 && (hash >> 13) % 255 >= fill)
                                continue;
                            occupied[index(x, y, z)] = 1;
                            const uint32_t rgb = uint32_t(colour) * 0x010203u;
                            pen.SetVoxelColor32({(origin + x) << kS0, (origin + y) << kS0, (origin + z) << kS0},
                                                rgb << 3);
                        }
            }

    const int32_t pos[3] = {origin << kS0, origin << kS0, origin << kS0};
    _RAtomEncoderAgent::CompiledNode node;
    const int32_t gelms = _RAtomEncoderAgent::CompileNode(head, pos, sdp, finest, format, node);
    KE_FUZZ_CHECK(gelms >= 0 && gelms <= _RAtomEncoderAgent::kMaxGElms);
    // Gelm coordinates count 64 steps across the node whatever its voxel count, so a voxel is 2
    // steps wide at n = 32 and 1 at n = 64.
    const int32_t unit = 64 / n;
    // Per orientation, the axes along which width and height run, then the axis the face looks
    // along: orientation 1 has its width on z, its height on x and faces along y.
    const int32_t axes[3][3] = {{0, 1, 2}, {2, 0, 1}, {2, 1, 0}};
    for (uint64_t gelm : node.gelms)
    {
        const int32_t c[3] = {int32_t(gelm & 63), int32_t(gelm >> 6 & 63), int32_t(gelm >> 12 & 63)};
        // Sizes are stored less one in five bits, so they run from 1 to 32.
        const int32_t width = int32_t(gelm >> 19 & 31) + 1, height = int32_t(gelm >> 58 & 31) + 1;
        const int32_t orientation = int32_t(gelm >> 24 & 3), facing = int32_t(gelm >> 26 & 1);
        // 26 bits: the texel's x in the low six, its y in the next six and the TSegm's index above
        // them. 0x2083 is x 3, y 2 in TSegm 2.
        const uint32_t reference = uint32_t(gelm >> 32) & 0x3FFFFFF;
        // Has to come before the axes lookup, as the two bits can also hold 3, which has no row.
        KE_FUZZ_CHECK(orientation < 3);
        KE_FUZZ_CHECK(int32_t(reference >> 12) < node.tsegmCount);
        KE_FUZZ_CHECK(int32_t(reference & 63) + width <= 64 && int32_t(reference >> 6 & 63) + height <= 64);
        const int32_t* a = axes[orientation];
        // Together with the six-bit coordinates this keeps the cells visited below inside the
        // node, so the index stays within the occupied array.
        KE_FUZZ_CHECK(c[a[0]] + width <= 64 && c[a[1]] + height <= 64);
        for (int32_t j = 0; j < height; j += unit)
            for (int32_t i = 0; i < width; i += unit)
            {
                int32_t v[3];
                v[a[0]] = (c[a[0]] + i) / unit;
                v[a[1]] = (c[a[1]] + j) / unit;
                v[a[2]] = c[a[2]] / unit;
                KE_FUZZ_CHECK(occupied[index(v[0], v[1], v[2])]);
                // The neighbour may lie in the border: at n = 32 a face at step 62 looking up z
                // sits on voxel 31 and is checked against cell 32.
                v[a[2]] += facing ? 1 : -1;
                KE_FUZZ_CHECK(!occupied[index(v[0], v[1], v[2])]);
            }
    }

    CoderMan& coders = CoderMan::Get();
    _PrecompiledRAtomManag& stream = *coders.GetStream(coders.CreateStream());
    KE_FUZZ_CHECK(_RAtomEncoderAgent::WriteNodeState(stream, pos, sdp, node) == gelms);
    const int32_t line = stream.GetTimelineMan().FindTimeline(origin >> (sdp - kS0), origin >> (sdp - kS0),
                                                              origin >> (sdp - kS0), int8_t(sdp - 13));
    // A node without gelms must leave no timeline behind, and then there is nothing to write to a
    // file.
    KE_FUZZ_CHECK((line >= 0) == (gelms > 0));
    if (line >= 0)
    {
        // The process id keeps fuzzers running side by side from writing to the same file.
        const std::string path = "/tmp/FuzzRAtomEncoder." + std::to_string(getpid()) + ".kevv";
        const int32_t file = stream.OpenFile(path.c_str(), _PrecompiledRAtomManag::PLACEMENT_INDEX_FIRST,
                                             _PrecompiledRAtomManag::kOptionRewrite |
                                                 _PrecompiledRAtomManag::kOptionUntimed,
                                             255);
        KE_FUZZ_CHECK(file >= 0);
        const _PrecompiledRAtomManag::StateRef ref{line, 0};
        KE_FUZZ_CHECK(stream._WriteFileRAtomStatesBlock(uint32_t(file), &ref, 1, 2) >= 0);
        KE_FUZZ_CHECK(stream._WriteFileRAtomTimelines(uint32_t(file), true) >= 0);
        // Read back through a second stream, so that what is compared comes from the file and not
        // from the records of the stream that wrote it.
        _PrecompiledRAtomManag& back = *coders.GetStream(coders.CreateStream());
        KE_FUZZ_CHECK(back.OpenFile(path.c_str(), _PrecompiledRAtomManag::STREAM_IN_FILE, 0, 255) >= 0);
        KE_FUZZ_CHECK(back._LoadFileHeader(0) == 0);
        const int32_t read = back.GetTimelineMan().FindTimeline(origin >> (sdp - kS0), origin >> (sdp - kS0),
                                                                origin >> (sdp - kS0), int8_t(sdp - 13));
        KE_FUZZ_CHECK(read >= 0);
        auto& state = back.GetTimelineMan().GetTimeline(read).states[0];
        if (!state.IsLoaded())
            KE_FUZZ_CHECK(back._SeekAndLoadRAtomStateData(0, uint32_t(read), 0, false, 0) == 0);
        KE_FUZZ_CHECK(state.tsegms.IsHeaderValid() && state.geom.IsHeaderValid());
        // Compared as whole vectors, so the order of gelms and texels has to survive as well as
        // their values.
        KE_FUZZ_CHECK(Gelms(back, state) == node.gelms);
        KE_FUZZ_CHECK(Texels(back, state) == node.tsegms);
        std::remove(path.c_str());
    }
    // The streams belong to the shared CoderMan and would pile up from input to input. The
    // references to them are dead after this.
    coders.DestroyAllStreams();
    return 0;
}
