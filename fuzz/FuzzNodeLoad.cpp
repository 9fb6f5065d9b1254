// Fuzzed RAtom states (TSegm and gchunk headers, texels, gelms) loaded into
// small video memory through _LoadNodeKEVVRenderData on the Null path, with
// evictions, failing uploads, invalidations and collect and draw passes in
// between. Nothing may read or write outside the stream's elements or the
// batches, and the video memory's books must balance after every step:
// every TSegm slot and gchunk in use belongs to exactly one ei.

#include "FuzzCheck.h"

#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendKEVV/KEVVTSegm.h"
#include "kv_t/PrintStream.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;
using StateRec = Manag::_RAtomStateRec;

// Stands in for the device upload: texture segments still go through the base class's batching,
// but a flush only empties the batch, and a push can be made to fail on demand.
class FuzzLoader : public VRAMMultiDataConsumer
{
public:
    int32_t PushTSegm(int32_t texture, int32_t x, int32_t y, uint32_t w, uint32_t h, int32_t format,
                      const void* data) override
    {
        // Failure is reported before the base sees the segment, so a failed push adds nothing to
        // the batch.
        return fail ? -1 : VRAMMultiDataConsumer::PushTSegm(texture, x, y, w, h, format, data);
    }
    int32_t FlushTSegms() override
    {
        ClearTSegmBatch();
        return 0;
    }
    int32_t FlushGChunks() override
    {
        ClearGChunkBatch();
        return 0;
    }
    bool fail = false;
};

// Reads past the end yield 0 instead of failing, so a state cut short by the end of the input is
// still built in full; loops must test Empty() to stop.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

void Silence(const char*) {}

// Every TSegm slot and chunk in use is held by one ei, and each ei's counts
// match its chains.
void CheckBooks(KEVVVram& vram)
{
    int64_t slots = 0, chunks = 0;
    for (int32_t i = 0; i < vram.Eis().GetHighWaterMark(); ++i)
    {
        const _RAtomExtendedInfo* ei = vram.GetEi(i);
        if (!ei)
            continue;
        // The chain head is stored plus one: 0 means no segments and gives t = -1, which skips the
        // loop. A negative previous ends the chain.
        for (int32_t t = ei->lastTSegmPlus1 - 1; t >= 0; t = vram.TSegms().GetTSegm(t)->previous)
        {
            // A slot has a single owner, so one linked into the chains of two eis fails here for
            // at least one of them.
            KE_FUZZ_CHECK(vram.TSegms().GetTSegm(t) && vram.TSegms().GetTSegm(t)->owner == i);
            ++slots;
        }
        for (const QuadChunkLink* c = ei->chunks; c; c = c->next)
            ++chunks;
    }
    const _RAtomTSegmMan::_Mat* mat = vram.TSegms().GetMat(0);
    // A slot that was freed but not counted back, or dropped from its chain while still counted,
    // makes used differ from the sum of the chains.
    KE_FUZZ_CHECK(mat && mat->used == slots && mat->used <= mat->total);
    const _CompiledQuadBuffer* buffer = vram.Buffers().GetBuffer(0);
    // Free and held chunks must add up to the whole buffer: of 100 chunks with 30 in chains,
    // freeCount has to be 70.
    KE_FUZZ_CHECK(buffer && buffer->freeCount + chunks == buffer->chunkCount);
}

// Adds at most one state for the node's cell to the stream: first a header, then segments and
// gelms that fit it, and last the changes that make the header disagree with them.
void AddState(Manag& stream, const _RendKEVVGraphNode& node, Input& in, std::vector<uint8_t>& bytes)
{
    // The tables mix ordinary sizes with zeros and odd values, so computed segment and chunk sizes
    // can also come out unusable.
    static const uint8_t kSides[8] = {64, 32, 36, 8, 4, 128, 0, 13};
    static const uint8_t kBits[4] = {32, 4, 8, 0};
    static const uint16_t kPerChunk[8] = {256, 1, 8, 1024, 4096, 4097, 0, 300};
    const uint32_t sdp = node.GetSdp();
    // The cell is the position in units of the node's size, and the level is the SDP less 13: a
    // node at SDP 19 with pos[0] = 1 << 19 is cell 1 at level 6.
    const int32_t line = stream.GetTimelineMan().GetOrAlloc(node.pos[0] >> sdp, node.pos[1] >> sdp, node.pos[2] >> sdp,
                                                            int8_t(int32_t(sdp) - 13), 0);
    if (line < 0)
        return;
    const uint8_t shape = in.Byte(), kinds = in.Byte();
    StateRec rec;
    rec.Reset(0, 10);
    rec.tsegms.header.resX = kSides[shape & 7];
    // Without bit 6 the segment is square; with it, bits 3 to 5 pick a height of its own.
    rec.tsegms.header.resY = (shape & 0x40) ? kSides[shape >> 3 & 7] : rec.tsegms.header.resX;
    rec.tsegms.header.bitsPerSample = kBits[kinds & 3];
    rec.tsegms.header.sampleFormat = uint8_t(kinds >> 2 & 7);
    rec.geom.header.gelmSize = (kinds & 0x20) ? 16 : 8;
    // The index takes its low two bits from kinds and its third from the top bit of shape: kinds
    // 0x40 and shape 0x80 give 1 | 4 = 5, which is 4097.
    rec.geom.header.gelmsPerGChunk = kPerChunk[kinds >> 6 | (shape >> 7) << 2];
    rec.geom.header.uShift = 32;
    rec.geom.header.uWidth = 13;
    rec.geom.header.vShift = 45;
    rec.geom.header.vWidth = 13;
    // A timeline that already has a state at time 0 is left alone, so repeated adds on one node do
    // not stack up.
    if (stream.GetTimelineMan().GetTimeline(line).FindStateAtTime(0) >= 0)
        return;
    const int32_t index = stream.AddRAtomStateHeader(255, line, rec);
    if (index < 0)
        return;
    // From here on the edits go to the state held by the timeline; rec is only read again for its
    // gelm size.
    StateRec& state = stream.GetTimelineMan().GetTimeline(line).states[index];
    const uint8_t counts = in.Byte();
    if (counts & 0x40)
    {
        // Texture fields anywhere a valid header may put them, of any width.
        auto& header = state.geom.header;
        const int bits = header.gelmSize * 8;
        // The shift is drawn from what the width leaves, so shift + width never exceeds the gelm:
        // in 64 bits, a width of 60 allows shifts 0 to 4.
        header.uWidth = uint8_t(in.Byte() % (bits + 1));
        header.uShift = uint8_t(in.Byte() % (bits - header.uWidth + 1));
        header.vWidth = uint8_t(in.Byte() % (bits + 1));
        header.vShift = uint8_t(in.Byte() % (bits - header.vWidth + 1));
    }
    const int32_t tsegmBytes = state.tsegms.GetTSegmSize();
    const int32_t tsegms = counts & 7;
    if (tsegmBytes > 0 && tsegms > 0)
    {
        bytes.assign(size_t(tsegmBytes) * size_t(tsegms), in.Byte());
        state.tsegms.AddTSegmsFromBuffer(stream.GetSizedElmMan(tsegmBytes), bytes.data(), int32_t(bytes.size()), true);
    }
    // Up to 2999 gelms, enough to spread over 12 chunks of 256.
    const int32_t gelms = in.Word() % 3000;
    if (state.geom.GetGChunkSize() > 0 && gelms > 0)
    {
        std::vector<uint64_t> words(size_t(gelms) * rec.geom.header.gelmSize / 8);
        // The 16-bit value starts at bit 32 and the byte at bit 45, where the default u and v
        // fields start; the index in the low bits keeps the words distinct.
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = uint64_t(in.Word()) << 32 | uint64_t(in.Byte()) << 45 | i;
        state.geom.AppendGElms(stream.GetSizedElmMan(state.geom.GetGChunkSize()), words.data(), gelms);
    }
    // Headers that disagree with the data, as a hostile file has them.
    if (counts & 0x08)
        state.tsegms.header.count = int16_t(in.Word());
    // Changed only after the chunks are filled, so appending worked with the true count and just
    // the loader meets the false one.
    if (counts & 0x10)
        state.geom.header.gelmCount = in.Word();
    state.loaded = (counts & 0x20) ? 0 : 1;
}
} // namespace

// The first byte sets up the renderer and its memory; each later op byte picks a child of the root
// and an action on it, and the books are checked after each action.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvOut.SetOutputCallback(Silence);
    Input in(data, size);
    // Declared outside the renderer's block, so the stream that the source points to outlives the
    // renderer.
    CoderMan coders;
    Manag* stream = coders.GetStream(coders.CreateStream());
    std::vector<uint8_t> bytes;
    {
        // The context comes first because the renderer is given its address and so must be
        // destroyed before it.
        _KEVVRendContext context;
        _KEVVRenderer renderer;
        renderer.Init(&context);
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 20};
        // The bits are shared out below: 0xE4 gives grouping mode 0, a client renderer, format 0,
        // a width of 256 and a buffer size of 2048.
        const uint8_t setup = in.Byte();
        renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        renderer.Params().raGroupingMode = setup % 3;
        renderer.Streaming().isClientRenderer = (setup & 4) ? 1 : 0;
        KEVVVram& vram = context.GetVram();
        vram.AddMaterial(0, (setup >> 3) & 3, 64 * (1 + (setup >> 5 & 3)), 128, 64);
        vram.AddBuffer(1, 1024 * (1 + (setup >> 7)));
        FuzzLoader loader;
        // Needs the material added above, whose format it reads.
        loader.SetTargetFormat(vram.TSegms().GetMat(0)->format, 1);
        const int32_t source = renderer.SourceMan().CreateSource();
        renderer.GetSource(source)->inStream = stream;
        renderer.GetSource(source)->streamInfo.minLevel = -3;
        const int32_t entityId = renderer.CreateEntity(source, -1);
        _KEVVRenderer::_Entity* entity = renderer.GetLiveEntity(entityId);
        _RendKEVVGraphNode* root = nullptr;
        // Only the root at the origin will do: child positions below are computed without adding a
        // parent offset.
        for (_KEVVRenderer::RootSlot& slot : entity->rootSlots)
            if (slot.node && slot.node->pos[0] == 0 && slot.node->pos[1] == 0 && slot.node->pos[2] == 0)
                root = slot.node;
        if (root)
        {
            // The lower bound 10 is the source's minLevel of -3 plus 13.
            _KEVVRenderer::SetNodeSdpRange(*entity, 10, int32_t(root->GetSdp()));
            entity->streamTime = 0;
            entity->renderFlags |= _KEVVRenderer::kRenderLocallyVisible | _KEVVRenderer::kRenderGloballyVisible;
            entity->entityPassMask = ~uint64_t{0};
            renderer.RenderPasses().SetColorPassCount(1);
            int32_t floor = INT32_MAX;
            while (!in.Empty())
            {
                // Bits 0 to 2 are the action, 3 to 5 the octant, 6 a failing upload and 7 a flag
                // for the load: 0x52 loads octant 2 with uploads failing.
                const uint8_t op = in.Byte();
                const uint32_t octant = op >> 3 & 7;
                _RendKEVVGraphNode* node = root->child[octant];
                if (!node && (node = renderer._AllocNode()) != nullptr)
                {
                    node->entityIdx = entityId;
                    node->SetSdp(root->GetSdp() - 1);
                    // Each octant bit moves one axis by half the root's side: octant 5 is offset
                    // in x and z, not in y.
                    for (int axis = 0; axis < 3; ++axis)
                        node->pos[axis] = int32_t(octant >> axis & 1) << (root->GetSdp() - 1);
                    node->parent = root;
                    root->child[octant] = node;
                    // This byte is read only when the node is new, so the same op takes more input
                    // the first time it names an octant.
                    const uint32_t list = 1 + in.Byte() % 60;
                    node->SetMinUsageListIdEP(list);
                    if (renderer.NodeMan().AddNodeCameraRecord(node, 0, list, 0) == 0)
                        node->belongsToCamMask |= 1;
                }
                if (!node)
                    break;
                switch (op & 7)
                {
                case 0:
                case 1:
                    AddState(*stream, *node, in, bytes);
                    break;
                case 2:
                case 3:
                case 4:
                    // Set anew for each load, so one failing load does not make the next fail.
                    loader.fail = (op & 0x40) != 0;
                    renderer._LoadNodeKEVVRenderData(node, *entity, *renderer.GetSource(source), floor, 0,
                                                     (op & 0x80) != 0, loader);
                    break;
                case 5:
                    renderer._SetNodeStatus(node, NODE_STATUS_INVALIDATED, 9, true, false, false);
                    break;
                case 6:
                    floor = INT32_MAX;
                    break;
                default:
                    root->tooLargeCamMask = 1;
                    root->SetStatus(NODE_STATUS_DATA);
                    // Emptied before RenderStart, so the draw does not start from what an earlier
                    // draw action left in the pass.
                    renderer.RenderPasses().GetPass(0)->ClearBuckets();
                    renderer.RenderStart();
                    renderer.DrawCollectedRAs(0, nullptr);
                    break;
                }
                CheckBooks(vram);
            }
        }
        // Called while the context still lives, so the checks below can see that every ei and
        // segment slot was given back.
        renderer.RemoveAll();
        KE_FUZZ_CHECK(vram.GetEiCount() == 0);
        KE_FUZZ_CHECK(vram.TSegms().GetMat(0)->used == 0);
    }
    return 0;
}
