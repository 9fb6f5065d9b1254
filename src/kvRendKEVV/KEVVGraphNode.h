#pragma once

// The render node of an entity's sparse octree, its status values and the
// 64-bit camera-mask walk.
//
// A node stands for one cube of entity-local DC whose edge is 2^sdp; child
// octant i = x bit + 2 y bit + 4 z bit (bit sdp - 1 of the child's pos) lies
// at pos + (i & 1, i >> 1 & 1, i >> 2 & 1) x 2^(sdp - 1). Nodes are pooled
// records (TContPool); a free node's first 8 bytes hold the pool's link.
// Main thread only.

#include <bit>
#include <cstdint>

namespace KERendVolume
{

enum NodeStatus : uint32_t
{
    NODE_STATUS_NEW = 0,
    NODE_STATUS_INVALIDATED = 1,
    NODE_STATUS_FREED = 2,
    NODE_STATUS_EMPTY = 3,
    NODE_STATUS_SUPERNODE = 4,
    NODE_STATUS_STANDBY = 5,
    NODE_STATUS_TERM_DATA = 6,
    NODE_STATUS_NON_TERM_DATA = 7,
    NODE_STATUS_DATA = 8,
};

// "NODE_STATUS_NEW" ... "NODE_STATUS_DATA", or the short "NEW" ... "DATA";
// "unknown" for any other value.
const char* GetNodeStatusName(uint32_t status, bool shortName);

inline bool IsDataStatus(uint32_t status)
{
    return status >= NODE_STATUS_TERM_DATA && status <= NODE_STATUS_DATA;
}

// The lowest set bit, or the lowest set bit at index k or above; -1 when
// there is none.
inline int32_t BitMask64FindFirst(uint64_t mask)
{
    return mask ? std::countr_zero(mask) : -1;
}
inline int32_t BitMask64FindNext(uint64_t mask, int32_t k)
{
    if (k < 0)
        k = 0;
    return k < 64 ? BitMask64FindFirst(mask & (~uint64_t{0} << k)) : -1;
}

struct _RendKEVVGraphNode
{
    int32_t id;
    int32_t entityIdx; // -1 while free
    int32_t pos[3];    // minimum corner, a multiple of 2^sdp
    // bits 0-3 status, 4-8 depth, 9-13 sdp, 14-21 minUsageListIdEP,
    // 22-29 minUsageListIdRaw
    uint32_t word1;
    // bits 0-7 oct_empty, bit 28 loadPhaseSeen
    uint32_t word2;
    // bits 0-15 renderPassMask, bit 29 too_lrg_for_some, bit 30
    // too_small_for_all, bit 31 out_of_all_frust
    uint32_t word3;
    int32_t eidx;    // -1 none, -2 never set
    int32_t ratlIdx; // -1 none, -2 not looked up
    int32_t rastIdx; // -1 none, -2 not looked up
    int32_t rastTimeBegin;
    int32_t rastTimeEnd;
    uint64_t belongsToCamMask;
    uint64_t streamedToClientMask;
    uint64_t tooLargeCamMask;
    uint64_t tooSmallCamMask;
    uint64_t outOfFrustumCamMask;
    _RendKEVVGraphNode* parent;
    _RendKEVVGraphNode* child[8];

    uint32_t GetStatus() const { return word1 & 0xF; }
    void SetStatus(uint32_t s) { word1 = (word1 & ~0xFu) | (s & 0xF); }
    uint32_t GetDepth() const { return word1 >> 4 & 0x1F; }
    void SetDepth(uint32_t d) { word1 = (word1 & ~(0x1Fu << 4)) | (d & 0x1F) << 4; }
    uint32_t GetSdp() const { return word1 >> 9 & 0x1F; }
    void SetSdp(uint32_t s) { word1 = (word1 & ~(0x1Fu << 9)) | (s & 0x1F) << 9; }
    uint32_t GetMinUsageListIdEP() const { return word1 >> 14 & 0xFF; }
    void SetMinUsageListIdEP(uint32_t v) { word1 = (word1 & ~(0xFFu << 14)) | (v & 0xFF) << 14; }
    uint32_t GetMinUsageListIdRaw() const { return word1 >> 22 & 0xFF; }
    void SetMinUsageListIdRaw(uint32_t v) { word1 = (word1 & ~(0xFFu << 22)) | (v & 0xFF) << 22; }

    uint32_t GetOctEmpty() const { return word2 & 0xFF; }
    void SetOctEmpty(uint32_t mask) { word2 = (word2 & ~0xFFu) | (mask & 0xFF); }
    bool GetLoadPhaseSeen() const { return word2 >> 28 & 1; }
    void SetLoadPhaseSeen(bool on) { word2 = (word2 & ~(1u << 28)) | uint32_t{on} << 28; }

    uint32_t GetRenderPassMask() const { return word3 & 0xFFFF; }
    void SetRenderPassMask(uint32_t mask) { word3 = (word3 & ~0xFFFFu) | (mask & 0xFFFF); }
    bool GetTooLargeForSome() const { return word3 >> 29 & 1; }
    void SetTooLargeForSome(bool on) { word3 = (word3 & ~(1u << 29)) | uint32_t{on} << 29; }
    bool GetTooSmallForAll() const { return word3 >> 30 & 1; }
    void SetTooSmallForAll(bool on) { word3 = (word3 & ~(1u << 30)) | uint32_t{on} << 30; }
    bool GetOutOfAllFrustums() const { return word3 >> 31 & 1; }
    void SetOutOfAllFrustums(bool on) { word3 = (word3 & ~(1u << 31)) | uint32_t{on} << 31; }
};

} // namespace KERendVolume
