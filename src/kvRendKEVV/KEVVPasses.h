#pragma once

// RenderPassArr: the views the volume renderer draws into in a frame, up to
// 64 passes handed out in ranges: shadow maps first (0..n-1), then the
// colour view. Each pass keeps its view description and 512 depth buckets
// of the RAs to draw, which the collect phase fills and the draw phase
// walks in bucket order. Colour passes spread depth by its square root, so
// near geometry gets more buckets (indexes 0..510); other passes linearly
// (0..509).
//
// A range is handed out behind every range given before it since the last
// Reset; asking for more than 64 passes in all clears that purpose's range
// and returns -1. Degenerate planes give an identity basis and a zero view
// box; failed intersections a zero texel size.
//
// DebugPrintPasses prints, and logs as information:
//   "Rend passes ENABLED|DISABLED: Col=" n "@" first " Sh=" n "@" first
//   " Tot=" total
// then one "  Pass " line per pass that has a purpose or items.
//
// Renderer thread only.

#include "kv_t/OrientedBox.h"

#include <cstdint>
#include <vector>

namespace KERendVolume
{

struct _RendKEVVGraphNode;
struct _RAtomExtendedInfo;

enum RenderPassPurpose : int32_t
{
    NOT_SET = 0,
    COLOR = 1,
    SHADOW = 2,
};
const char* GetRenderPassPurposeName(int32_t purpose);

// Planes (a, b, c, d) in DC: p is inside plane k when a p.x + b p.y + c p.z
// + d >= 0; 0 and 1, 2 and 3 bound the sides, 4 is near and 5 far.
struct RenderPassView
{
    static constexpr int32_t kPerspective = 1;
    static constexpr int32_t kOrthographic = 2;

    int32_t shape = kPerspective;
    float planes[6][4] = {};
    // Rows: unit x, unit y, the negated forward axis, the near face's centre.
    float viewBasis[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    KvOBB viewBox{};
    float invBoxSize[3] = {};
    uint32_t mapRes[2] = {};
    float lodFactor = 1.0f;
    int32_t texelDc[3] = {};
    int32_t texelSdp[3] = {};
    float texelM[3] = {};
};

// Corners in metres: 0..3 around the near face, 4..7 the far face (4
// behind 0 and so on). toDc scales the result to DC.
RenderPassView MakePerspectivePassView(const KvVec3f corners[8], bool toDc, const uint32_t mapRes[2],
                                       float lodFactor);
// Planes in metres, ordered as in RenderPassView.
RenderPassView MakeOrthoPassView(const float planes[6][4], bool toDc, const uint32_t mapRes[2], float lodFactor);

class RenderPass
{
public:
    static constexpr int32_t kBuckets = 512;

    struct BucketItem
    {
        const void* entity; // the owning _KEVVRenderer::_Entity
        _RendKEVVGraphNode* node;
        _RAtomExtendedInfo* ei;
    };

    void SetView(const RenderPassView& view) { m_view = view; }
    const RenderPassView& GetView() const { return m_view; }

    // -1 when the depth is not a number.
    int32_t GetBucketIndex(const KvVec3f& position) const;
    // Dropped when the position has no bucket.
    void AddRA(const KvVec3f& position, const void* entity, _RendKEVVGraphNode* node, _RAtomExtendedInfo* ei);
    const std::vector<BucketItem>& GetBucket(int32_t index) const { return m_buckets[index]; }
    // Keeps the buckets' storage.
    void ClearBuckets();
    int64_t ItemCount() const;

    int32_t globI = -1;
    int32_t purpose = NOT_SET;
    int32_t subI = 0;

private:
    friend class RenderPassArr;

    RenderPassView m_view;
    std::vector<BucketItem> m_buckets[kBuckets];
};

class RenderPassArr
{
public:
    static constexpr int32_t kMaxPasses = 64;

    // The first index of the range, or -1 when it does not fit.
    int32_t SetColorPassCount(int32_t count);
    int32_t SetShadowPassCount(int32_t count);
    void ClearColorPasses();
    void ClearShadowPasses();
    void Reset();

    // Null for an index out of range.
    RenderPass* GetPass(int32_t index);
    RenderPass* GetColorPass(int32_t i) { return i >= 0 && i < m_colorPassCount ? GetPass(m_firstColorPass + i) : nullptr; }
    RenderPass* GetShadowPass(int32_t i)
    {
        return i >= 0 && i < m_shadowPassCount ? GetPass(m_firstShadowPass + i) : nullptr;
    }
    int32_t GetFirstColorPass() const { return m_firstColorPass; }
    int32_t GetColorPassCount() const { return m_colorPassCount; }
    int32_t GetFirstShadowPass() const { return m_firstShadowPass; }
    int32_t GetShadowPassCount() const { return m_shadowPassCount; }
    int32_t GetTotalPasses() const { return m_totalPasses; }

    void DebugPrintPasses() const;
    int64_t GetBucketMemory() const;

    uint8_t passesEnabled = 1;

private:
    int32_t SetPassCount(int32_t count, int32_t purpose, int32_t& first, int32_t& have);
    void ClearPasses(int32_t& first, int32_t& have);

    int32_t m_firstColorPass = -1;
    int32_t m_colorPassCount = 0;
    int32_t m_firstShadowPass = -1;
    int32_t m_shadowPassCount = 0;
    int32_t m_totalPasses = 0;
    RenderPass m_passes[kMaxPasses];
};

} // namespace KERendVolume
