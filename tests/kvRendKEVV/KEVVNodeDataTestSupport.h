/*
 * Builds node states in memory, passes them through the renderer's node loading and keeps copies
 * of what the loader sends to video memory. AddState fills a stream timeline for a node, Load runs
 * the loader with the recording consumer, and the batches become readable in that consumer once
 * they are flushed. SetUp has to run first, because the helpers use the source, entity and root
 * node it leaves behind. TearDown then checks that the loaded nodes gave their video memory back.
 */
#pragma once

// The fixture of the node-loading and load-phase tests: a renderer with one
// KEVV stream source and entity, small video memory, states made in memory
// and a consumer that records what reached video memory.

#include "kvRendKEVV/KEVVRenderer.h"

#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVTSegm.h"
#include "kvRendKEVV/TextCount.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace KERendVolume::kevvtest
{
using Renderer = _KEVVRenderer;
using Manag = _PrecompiledRAtomManag;
using StateRec = Manag::_RAtomStateRec;
using Format = _RAtomTSegmMan::_Mat::FrameworkTextureFormat;

// PrepareDrawing also takes kTexture + 1 and kGpuBuffer + 1, so a test that adds its own material
// or buffer needs other ids.
constexpr int32_t kTexture = 7;
constexpr uint64_t kGpuBuffer = 99;

// What reached video memory: the batches as the consumer flushed them.
class RecordingConsumer : public VRAMMultiDataConsumer
{
public:
    struct TSegm
    {
        int32_t texture, x, y, format;
        std::vector<uint8_t> bytes;
    };
    struct Piece
    {
        int32_t buffer, offset;
        std::vector<uint64_t> gelms;
    };

    // With failTSegms set the push is refused before the base class sees it, so the batch stays as
    // it was and the loader meets a -1.
    int32_t PushTSegm(int32_t texture, int32_t x, int32_t y, uint32_t w, uint32_t h, int32_t format,
                      const void* data) override
    {
        return failTSegms ? -1 : VRAMMultiDataConsumer::PushTSegm(texture, x, y, w, h, format, data);
    }
    int32_t FlushTSegms() override
    {
        const TSegmBatch& batch = GetTSegmBatch();
        for (uint32_t i = 0; i < batch.count; ++i)
        {
            const uint8_t* data = TSegmBatchData(i);
            // The bytes are copied into a vector of their own, so the record does not depend on
            // the batch that is cleared below.
            tsegms.push_back({batch.texture, batch.entries[i].x, batch.entries[i].y, batch.format,
                              std::vector<uint8_t>(data, data + batch.bytesPerEntry)});
        }
        ClearTSegmBatch();
        return 0;
    }
    int32_t FlushGChunks() override
    {
        const GChunkBatch& batch = GetGChunkBatch();
        for (uint32_t i = 0; i < batch.count; ++i)
        {
            // Gelms are read as 64-bit words, which fits the gelmSize of 8 that AddState writes
            // into the geometry header.
            const auto* data = reinterpret_cast<const uint64_t*>(GChunkBatchData(i));
            pieces.push_back({batch.buffer, batch.pieces[i].elementOffset,
                              std::vector<uint64_t>(data, data + batch.pieces[i].gelmCount)});
        }
        ClearGChunkBatch();
        return 0;
    }
    // Entries that are still batched are absent from tsegms and pieces, so call this after the
    // last Load and before comparing.
    void Flush()
    {
        FlushTSegms();
        FlushGChunks();
    }

    bool failTSegms = false;
    std::vector<TSegm> tsegms;
    std::vector<Piece> pieces;
};

// A gelm of the stream's TSegm-relative form: TSegm s, sample (u, v) of 64 x 64.
inline uint64_t Gelm(uint32_t s, uint32_t u, uint32_t v, uint32_t low = 0)
{
    // A TSegm has 64 * 64 = 4096 samples, numbered row by row. For s = 2, u = 3, v = 1 this gives
    // n = 8192 + 64 + 3 = 8259.
    const uint64_t n = uint64_t{s} * 4096 + v * 64 + u;
    // The low 13 bits of n go to bit 32 and the next 13 to bit 45, so 8259 is stored as 67 and 1.
    // The two fields hold 26 bits, which limits s to 16383. The low word is free for the caller's
    // bits.
    return (n & 0x1FFF) << 32 | (n >> 13 & 0x1FFF) << 45 | low;
}

inline int Count(const std::string& text, const std::string& needle)
{
    return int(CountOf(text, needle));
}

// The defaults describe a TSegm of 64 * 64 samples at 32 bits, 16384 bytes, which matches the cell
// size and format of the fixture's material.
struct StateShape
{
    int32_t tsegms = 0;
    int32_t gelms = 0;
    uint8_t format = StateRec::_TSegmData::FORMAT_R8G8B8A8;
    uint8_t res = 64;
    uint8_t bits = 32;
    uint16_t gelmsPerGChunk = 256;
    // The TSegm index of the last gelm (its default: a valid one).
    int32_t lastGelmTSegm = -1;
};

// The calls a draw target got.
class RecordingTarget : public KEVVDrawTarget
{
public:
    void BindMaterial(uint32_t texture, uint32_t buffer) override
    {
        ++binds;
        lastTexture = texture;
        lastBuffer = buffer;
    }
    void SetRAConstants(const int32_t position[3], int32_t level, const float*, const float*,
                        const uint32_t multiplicative[27], const uint32_t additive[27], bool useAltMaterial) override
    {
        // Both vectors grow by one per call, so the same index in positions and altMaterials
        // belongs to the same call. The two colour values below keep just the latest call.
        positions.push_back({position[0], position[1], position[2], level});
        altMaterials.push_back(useAltMaterial);
        lastMultiplicative = multiplicative[0];
        // Index 13 is the middle one of the 27 entries, while the multiplicative set is sampled at
        // its first entry.
        lastAdditive = additive[13];
    }
    void DrawRange(uint32_t first, uint32_t count) override
    {
        ++ranges;
        gelms += count;
        firsts.push_back(first);
    }

    int32_t binds = 0, ranges = 0;
    uint64_t gelms = 0;
    uint32_t lastTexture = 0, lastBuffer = 0, lastMultiplicative = 0, lastAdditive = 0;
    std::vector<std::vector<int32_t>> positions;
    std::vector<bool> altMaterials;
    std::vector<uint32_t> firsts;
};

// A renderer with one stream source and entity (node SDPs 10..20), a
// material of 2 x 2 cells of 64 x 64 texels (RGBA) and a buffer of 3 chunks.
class KEVVNodeDataFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kvtest::KvOutCapture quiet;
        m_renderer.Init(&m_context);
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 20};
        m_renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        m_stream = m_coders.GetStream(m_coders.CreateStream());
        m_source = m_renderer.SourceMan().CreateSource();
        Renderer::_Source& source = *m_renderer.GetSource(m_source);
        source.inStream = m_stream;
        // A level is the SDP minus 13, as AddState computes it, so -3 and 7 are the SDPs 10 and 20
        // given to the entity below.
        source.streamInfo.minLevel = -3;
        source.streamInfo.maxLevel = 7;
        m_entity = m_renderer.CreateEntity(m_source, -1);
        Renderer::SetNodeSdpRange(Entity(), 10, 20);
        // Time 0 lies within the [0, 10) span of the states that AddState makes.
        Entity().streamTime = 0;
        Vram().AddMaterial(kTexture, Format::TEXTURE_RGBA8888, 128, 128, 64);
        ASSERT_GE(Vram().AddBuffer(kGpuBuffer, 3 * 1024), 0);
        m_consumer.SetTargetFormat(Format::TEXTURE_RGBA8888, 10);
        // The entity's root at the origin, SDP 20.
        for (Renderer::RootSlot& slot : Entity().rootSlots)
            if (slot.node && slot.node->pos[0] == 0 && slot.node->pos[1] == 0 && slot.node->pos[2] == 0)
                m_root = slot.node;
        // A fatal failure in SetUp keeps the test body from running, so the helpers can use m_root
        // without a check.
        ASSERT_NE(m_root, nullptr);
        ASSERT_EQ(m_root->GetSdp(), 20u);
    }
    // RemoveAll has to come before the checks, as it is what makes the loaded nodes give back
    // their extended infos and material cells.
    void TearDown() override
    {
        m_renderer.RemoveAll();
        EXPECT_EQ(Vram().GetEiCount(), 0);
        EXPECT_EQ(Vram().TSegms().GetMat(0)->used, 0);
    }

    KEVVVram& Vram() { return m_context.GetVram(); }
    // Entity and Source look the object up by id on each call and dereference the result
    // unchecked, so both ids must be live.
    Renderer::_Entity& Entity() { return *m_renderer.GetLiveEntity(m_entity); }
    Renderer::_Source& Source() { return *m_renderer.GetSource(m_source); }
    void InitNode(_RendKEVVGraphNode* node, _RendKEVVGraphNode* parent, uint32_t octant, uint32_t sdp)
    {
        node->entityIdx = m_entity;
        node->SetSdp(sdp);
        node->parent = parent;
        // Bits 0, 1 and 2 of the octant choose the upper half in x, y and z. Octant 5 at SDP 19
        // lies at the parent's position plus (524288, 0, 524288).
        for (int axis = 0; axis < 3; ++axis)
            node->pos[axis] = (parent ? parent->pos[axis] : 0) + int32_t(octant >> axis & 1) * (1 << sdp);
        node->SetStatus(NODE_STATUS_NEW);
        if (parent)
            parent->child[octant] = node;
    }
    // Child octant i of the root, SDP 19, in usage list `list`.
    _RendKEVVGraphNode* Child(uint32_t octant, uint32_t list = 10)
    {
        _RendKEVVGraphNode* node = m_renderer._AllocNode();
        InitNode(node, m_root, octant, 19);
        // Three things must agree here: the node's minimum usage list, the list of its record for
        // camera 0, and bit 0 of the camera mask.
        node->SetMinUsageListIdEP(list);
        EXPECT_EQ(m_renderer.NodeMan().AddNodeCameraRecord(node, 0, list, 0), 0);
        node->belongsToCamMask |= 1;
        return node;
    }
    // A state at [0, 10) of the node's timeline, in memory; lows, when
    // given, are the low 27 bits of its gelms (place, facing, orientation).
    StateRec& AddState(const _RendKEVVGraphNode* node, const StateShape& shape,
                       const std::vector<uint32_t>& lows = {})
    {
        const uint32_t sdp = node->GetSdp();
        // Shifting by the SDP turns the position into a cell index at the node's own level. A
        // child in octant 1 at SDP 19 has x = 524288, so its cell is (1, 0, 0) at level 6.
        const int32_t line = m_stream->GetTimelineMan().GetOrAlloc(node->pos[0] >> sdp, node->pos[1] >> sdp,
                                                                   node->pos[2] >> sdp, int8_t(int32_t(sdp) - 13), 0);
        StateRec rec;
        rec.Reset(0, 10);
        rec.tsegms.header.resX = rec.tsegms.header.resY = shape.res;
        rec.tsegms.header.bitsPerSample = shape.bits;
        rec.tsegms.header.sampleFormat = shape.format;
        rec.geom.header.gelmSize = 8;
        rec.geom.header.gelmsPerGChunk = shape.gelmsPerGChunk;
        // These shifts and widths describe the layout that Gelm() packs, so the two have to change
        // together.
        rec.geom.header.uShift = 32;
        rec.geom.header.uWidth = 13;
        rec.geom.header.vShift = 45;
        rec.geom.header.vWidth = 13;
        const int32_t index = m_stream->AddRAtomStateHeader(255, line, rec);
        // The data must go into the record held by the timeline, so it is fetched by index; the
        // local rec only supplied the header.
        StateRec& state = m_stream->GetTimelineMan().GetTimeline(line).states[index];
        const size_t tsegmBytes = size_t(shape.res) * shape.res * shape.bits / 8;
        std::vector<uint8_t> texels(tsegmBytes * size_t(shape.tsegms));
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = uint8_t(i / tsegmBytes * 40 + i % tsegmBytes % 251);
        if (shape.tsegms > 0)
        {
            EXPECT_EQ(state.tsegms.AddTSegmsFromBuffer(m_stream->GetSizedElmMan(state.tsegms.GetTSegmSize()),
                                                       texels.data(), int32_t(texels.size()), true),
                      0);
        }
        std::vector<uint64_t> gelms(size_t(shape.gelms));
        // Gelms take the TSegms in turn and walk the samples row by row. With three TSegms, gelm
        // 130 falls in TSegm 1 at sample (2, 2). The max keeps the modulo valid for a state
        // without TSegms, whose gelms then name TSegm 0.
        for (size_t i = 0; i < gelms.size(); ++i)
            gelms[i] = Gelm(uint32_t(i % std::max(shape.tsegms, 1)), uint32_t(i % 64), uint32_t(i / 64 % 64),
                            i < lows.size() ? lows[i] : uint32_t(i & 0xFFFF));
        // The index is not limited to the state's TSegms, so a test can make a gelm that points
        // past them. The replacement has zero low bits, even when lows held a value for it.
        if (!gelms.empty() && shape.lastGelmTSegm >= 0)
            gelms.back() = Gelm(uint32_t(shape.lastGelmTSegm), 1, 2);
        if (!gelms.empty())
        {
            EXPECT_GE(state.geom.AppendGElms(m_stream->GetSizedElmMan(state.geom.GetGChunkSize()), gelms.data(),
                                             int32_t(gelms.size())),
                      0);
        }
        // Nothing is read from a file here, so the state is marked as loaded by hand once its data
        // is in place.
        state.loaded = 1;
        return state;
    }
    // Makes the entity drawable for a local camera in slot 0 at the origin
    // with one colour pass, and video memory for 8 nodes.
    void PrepareDrawing()
    {
        Entity().renderFlags |= Renderer::kRenderLocallyVisible | Renderer::kRenderGloballyVisible;
        Entity().entityPassMask = ~uint64_t{0};
        // The box edge of 1 << 21 is twice the root's 1 << 20, so the root lies inside it.
        Entity().rootAABB = {0, 0, 0, 1 << 21, 1 << 21, 1 << 21};
        CameraRecord camera;
        camera.valid = 1;
        camera.sceneLocal = 1;
        const int32_t slot = 0;
        const int64_t handle = -3;
        m_renderer.SetCameras(&slot, &handle, 1, &camera);
        m_renderer.Streaming().isClientRenderer = 1;
        ASSERT_EQ(m_renderer.RenderPasses().SetColorPassCount(1), 0);
        // SetUp's material has four cells, too few for the eight one-TSegm children of
        // LoadChildren; this one has 8 * 8 = 64.
        Vram().AddMaterial(kTexture + 1, Format::TEXTURE_RGBA8888, 512, 512, 64);
        ASSERT_GE(Vram().AddBuffer(kGpuBuffer + 1, 16 * 1024), 0);
        m_root->SetStatus(NODE_STATUS_DATA);
        // Bit 0 stands for the camera put in slot 0 above.
        m_root->tooLargeCamMask = 1;
    }
    // Loads child octants 0..7 (a missing one left null) with data.
    std::vector<_RendKEVVGraphNode*> LoadChildren(uint32_t missing = 8)
    {
        std::vector<_RendKEVVGraphNode*> children;
        for (uint32_t i = 0; i < 8; ++i)
        {
            // The default of 8 is past the last octant and skips nothing. After a skipped octant
            // the result's indices shift: with missing = 3, children[3] is octant 4.
            if (i == missing)
                continue;
            _RendKEVVGraphNode* child = Child(i);
            // Each child has its own gelm count, so a total tells which ones were drawn: all eight
            // make 828, and 725 means octant 3 is absent.
            AddState(child, {.tsegms = 1, .gelms = int32_t(100 + i)});
            EXPECT_EQ(Load(child), 0);
            children.push_back(child);
        }
        return children;
    }
    int Load(_RendKEVVGraphNode* node, bool deferred = false)
    {
        return m_renderer._LoadNodeKEVVRenderData(node, Entity(), Source(), m_floor, 0, deferred, m_consumer);
    }
    const _RAtomExtendedInfo* Ei(const _RendKEVVGraphNode* node) { return Vram().GetEi(node->eidx); }

    // Members are destroyed in reverse order, so the renderer goes before the context and the
    // stream owner it points to. Keep these declarations in this order.
    CoderMan m_coders;
    Manag* m_stream = nullptr;
    _KEVVRendContext m_context;
    Renderer m_renderer;
    RecordingConsumer m_consumer;
    int32_t m_source = -1;
    int32_t m_entity = -1;
    int32_t m_floor = INT32_MAX;
    _RendKEVVGraphNode* m_root = nullptr;
};

} // namespace KERendVolume::kevvtest
