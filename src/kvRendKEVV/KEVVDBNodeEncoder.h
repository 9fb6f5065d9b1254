#pragma once

// KEVVDBNodeEncoder: how a server's volume renderer turns the nodes of a
// voxel-database source into the render data it streams. The renderer
// reads no voxel layers itself: the program that owns the collections
// installs an encoder (none until then; without one a database node gets
// no state and clients see it as having no surface).
//
// The source's collection is the opaque pointer the source was set with
// (`_Source::dbCollection`). Positions are DC minimum corners; a node's
// cube has edge 2^sdp. Renderer thread only.

#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <cstdint>

namespace KERendVolume
{

class KEVVDBNodeEncoder
{
public:
    virtual ~KEVVDBNodeEncoder() = default;

    // Writes the node's one state at time (0, 1) into the out-stream, in the
    // timeline of its cell at level sdp - 13, replacing what was there; TSegm
    // texels in the sample format given (the TSegm data's SampleFormat). A
    // node without a visible face keeps no timeline. The gelm count, or -1.
    virtual int32_t EncodeNode(const void* collection, _PrecompiledRAtomManag& outStream, const int32_t pos[3],
                               uint32_t sdp, bool finest, uint8_t sampleFormat) = 0;
    // Bit j set for each octant j of the child cube that holds no voxel at
    // the level its parent shows; 0xFF for an empty child.
    virtual uint32_t ProbeChildEmptyOctants(const void* collection, const int32_t childPos[3], uint32_t childSdp) = 0;
};

} // namespace KERendVolume
