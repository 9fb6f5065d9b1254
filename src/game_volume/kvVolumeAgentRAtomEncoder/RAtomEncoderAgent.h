#pragma once

// The out-stream encoder of a voxel collection: it turns the cube of one
// render node (minimum corner `pos` in DC, edge 2^sdp) into the render data
// that clients draw, one RAtom state.
//
// What a node shows: the "volume" layer at the level of detail whose voxel
// SDP is sdp - 5 (32 voxels per edge), or sdp - 6 for the finest nodes (64
// per edge), clamped to the levels the head has. Every side of an occupied
// voxel whose neighbour on that side is empty (read across the cube's border
// too) is a face; the faces of one plane join greedily into rectangles of
// at most 32 gelm units a side (a gelm unit is 1/64 of the edge), the
// longest the gelm's 5-bit extents hold. Each face's texels carry the
// voxel's colour (0x00BBGGRR, 8 bits per channel) from the first of
// "rend/color32", "rend/color16" (5:6:5) and "rend/color4" (colour blocks)
// that holds a value for it; a voxel that none of them colours shows mid
// grey.
//
// The state: gelms of 8 bytes (coordinates, extents, orientation, facing
// bit 26), 256 per gchunk, their texture reference in the TSegm-relative
// form (U at bit 32, V at bit 45, 13 bits each); TSegms of 64 x 64 texels in
// the sample format asked: FORMAT_R8G8B8A8 (bytes R, G, B, A),
// FORMAT_S3TC_DXT1 (BC1 blocks of the fast encoder, every rectangle on whole
// 4 x 4 blocks so no block mixes two faces) or FORMAT_KE_ENCODED (the
// dielectric material word of the colour, roughness level 7, normal 0).
// Texels outside every rectangle are 0. At most 65,535 gelms and 6,144
// TSegms: faces beyond those bounds are left out and counted.
//
// WriteNodeState puts the compiled data as the one state at time (0, 1) of
// the timeline of the node's cell (pos >> sdp, level sdp - 13), replacing
// whatever that timeline held; a node without faces keeps no timeline.
//
// Reads go through the calling thread's cached BT handles of the head's
// levels: one compile at a time per thread, on the thread that owns the
// stream. Results: the gelm count (0 = nothing visible), or -1 when the
// head has no "volume" level or the state cannot be stored (nothing half
// written stays).

#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <cstdint>
#include <vector>

class _KvVPlotterHead;

namespace KEPlotterAgent
{

class _RAtomEncoderAgent
{
public:
    static constexpr int32_t kTSegmSide = 64;
    static constexpr int32_t kMaxGElms = 65535;
    static constexpr int32_t kMaxTSegms = 6144;
    static constexpr uint32_t kGreyColour = 0x808080;

    struct CompiledNode
    {
        std::vector<uint64_t> gelms;
        std::vector<uint8_t> tsegms; // whole TSegms one after the other
        int32_t tsegmCount = 0;
        uint8_t sampleFormat = 0;
        uint8_t bitsPerSample = 32;
        int32_t voxelShift = 0; // the level's voxel SDP that was read
        int64_t facesLeftOut = 0;
    };

    // The level of detail of the head that a node of this size shows, or -1.
    static int32_t LevelOfNode(const _KvVPlotterHead& head, uint32_t sdp, bool finest);
    // Compiles the node's faces into `out` (emptied first); the gelm count or -1.
    static int32_t CompileNode(_KvVPlotterHead& head, const int32_t pos[3], uint32_t sdp, bool finest,
                               uint8_t sampleFormat, CompiledNode& out);
    // The compiled data as the node's one state; its gelm count or -1.
    static int32_t WriteNodeState(KERendVolume::_PrecompiledRAtomManag& stream, const int32_t pos[3], uint32_t sdp,
                                  const CompiledNode& node);
    // CompileNode, then WriteNodeState.
    static int32_t EncodeNode(_KvVPlotterHead& head, KERendVolume::_PrecompiledRAtomManag& stream,
                              const int32_t pos[3], uint32_t sdp, bool finest, uint8_t sampleFormat,
                              CompiledNode& scratch);
    // Bit j of the result set for each octant j of the child cube (minimum
    // corner childPos, edge 2^childSdp) whose brick of the level that its
    // parent shows holds no voxel; 0xFF for a child whose one brick of the
    // next coarser level holds none. 0 where the levels say nothing.
    static uint32_t ProbeChildEmptyOctants(_KvVPlotterHead& head, const int32_t childPos[3], uint32_t childSdp);
};

} // namespace KEPlotterAgent
