#pragma once

// The atlas element copy: a legacy object keeps its voxels in the atlas of a
// voxel collection, whose atlas-graph layer (256 bits per voxel, so a BT is
// a 2 x 1 x 1 brick of two 32-byte elements) holds one element per atlas
// entry. The object reaches its element through a _DbSegmPtr held in its
// attachment tagged "mxv".
//
// GetAtlasElmCopy returns a copy of the element, or the all-zero element
// (state 0) when the chain is broken: no "mxv" attachment, a pointer into
// another collection, a head without its atlas-graph layer or level, no BT,
// or an element whose state is not 2. Verbosity 0 is silent, 1 logs where
// the chain broke, 2 also writes the line to kvOut. Nothing is thrown or
// changed; the BT read goes through the calling thread's handle cache, so
// any thread may call it while nobody writes the level.

#include <cstdint>

class _KvVPlotterHead;

namespace ke::database
{
class VLod;
}

// Where a legacy object's atlas element lies: its box's minimum corner (DC),
// the collection and the atlas-graph level.
struct _DbSegmPtr
{
    int32_t x = 0, y = 0, z = 0;
    int16_t collectionId = 0;
    int8_t lodIndex = 0;
    uint8_t targetSdp = 0;
};

// A legacy object's attachments: a singly linked list of tagged data.
struct KvLegacyAttachment
{
    static constexpr uint32_t kAtlasTag = 0x0076786D; // "mxv"

    uint32_t tag = 0;
    void* data = nullptr;
    KvLegacyAttachment* next = nullptr;
};

namespace KEVolume::_AtlasGraph
{
// One atlas element as the atlas-graph layer stores it (32 bytes).
struct _Elm
{
    uint8_t state = 0; // 2: the element exists
    uint8_t unused1[2] = {};
    uint8_t terminalLevel = 0; // bits 0 to 6: a signed 7-bit level
    uint8_t unused4[4] = {};
    int32_t boxMin[3] = {};
    int32_t boxMax[3] = {};
};
static_assert(sizeof(_Elm) == 32);
} // namespace KEVolume::_AtlasGraph

namespace KEPlotterAgent::_AtlasGraphAgent
{
// From a legacy object's attachment list (the first "mxv" one counts).
KEVolume::_AtlasGraph::_Elm GetAtlasElmCopy(const KvLegacyAttachment* attachments, _KvVPlotterHead* head,
                                            int verbosity);
KEVolume::_AtlasGraph::_Elm GetAtlasElmCopy(const _DbSegmPtr* dbSegmPtr, _KvVPlotterHead* head, int verbosity);
KEVolume::_AtlasGraph::_Elm GetAtlasElmCopy(ke::database::VLod* agLod, const _DbSegmPtr* dbSegmPtr, int verbosity);
} // namespace KEPlotterAgent::_AtlasGraphAgent
