#pragma once

// Pipeline-state objects: a pipeline description edited field by field, and
// the cache of adapter pipelines made from it, keyed by the whole
// description. Draws change the description only where a value really
// differs (floats: not equal or unordered), which marks it dirty; GetResource
// then hashes and looks it up once, makes the pipeline on a miss and reuses
// it until the next real change. So consecutive draws with the same material,
// vertex layout and target cost a few comparisons and no hashing.
//
// The description owns its vertex-stream layouts and their components (a
// copy of the bindings given, never pointers into them); a cached pipeline's
// key is the pipeline's own copy (IPipeline::GetDesc), and the pipeline holds
// its shaders and target, so no shader made later (after Effect::Reload) can
// take the address of a stale key's shader. A NaN never compares equal: such
// a description matches no cached pipeline.
//
// The key hash: FNV-1a 64 over each scalar's little-endian bytes (a float of
// +0 or -0 as +0), parts combined as v + 0x9E3779B9 + (seed << 6) + (seed >>
// 2) in the order of the description, the attachment mask last.
//
// Failures: a pipeline the adapter does not make logs "Failed to create
// pipeline" (error); GetResource answers null and stays dirty, so the next
// draw tries again. A description without the shader its pipeline cannot do
// without (a graphics one's vertex shader, a compute one's shader: one that
// did not load) is never handed to the adapter: it logs "Pipeline '{debug
// name}' has no vertex shader: a shader it draws with did not load" (compute:
// "... has no compute shader: its shader did not load") before that line,
// and its draws are skipped.
//
// Main dispatcher thread only.

#include "Graphics/Enums.h"
#include "Graphics/Objects.h"
#include "Graphics/Resources.h"
#include "Renderer/SameBytes.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace ke::renderer
{
class Renderer;
struct BlendParameters;
struct DepthStencilParameters;

struct PipelineKeyHash
{
    uint64_t operator()(const graphics::PipelineDesc& key) const;
};

struct PipelineKeyEqual
{
    bool operator()(const graphics::PipelineDesc& a, const graphics::PipelineDesc& b) const;
};

class PipelineStateObject
{
public:
    using Cache = std::unordered_map<graphics::PipelineDesc, graphics::RefPtr<graphics::IPipeline>, PipelineKeyHash,
                                     PipelineKeyEqual>;

    PipelineStateObject(Renderer& owner, graphics::GfxIPipelineType kind, std::string namePrefix,
                        const void* description);
    virtual ~PipelineStateObject();
    PipelineStateObject(const PipelineStateObject&) = delete;
    PipelineStateObject& operator=(const PipelineStateObject&) = delete;

    // The debug name handed to the adapter for the current description.
    virtual std::string BuildDebugName(std::string prefix) const = 0;

    // The pipeline of the current description (borrowed), or null. Inline
    // while nothing changed, as every repeated draw asks.
    graphics::IPipeline* GetResource() { return dirty ? FindOrMakeResource() : current; }

    const Cache& GetCache() const { return cache; }
    // Releases every cached pipeline (before the adapter goes).
    void ReleaseAll()
    {
        current = nullptr;
        dirty = true;
        cache.clear();
    }
    bool IsDirty() const { return dirty; }

    Renderer* renderer;
    std::string name;
    graphics::PipelineDesc key;

protected:
    friend class Renderer;
    graphics::IPipeline* FindOrMakeResource();
    // Whether the description may be handed to the adapter at all.
    virtual bool CanCreate() const { return true; }

    graphics::IPipeline* current = nullptr;
    Cache cache;
    bool dirty = true;
};

class GraphicsPipelineStateObject final : public PipelineStateObject
{
public:
    explicit GraphicsPipelineStateObject(Renderer& owner);

    std::string BuildDebugName(std::string prefix) const override;

    // The layout part of each stream; nothing changes when every stream
    // matches its layout (checked inline, as every repeated draw asks). A
    // stream whose layout stamp is the one it last matched with matches
    // without a comparison.
    void SetVertexStreams(const graphics::VertexStream* const* streams, size_t count)
    {
        if (!HoldsLayouts(streams, count))
            TakeVertexStreams(streams, count);
    }
    // desc.blend and desc.depthStencil are written only here: a record
    // byte-equal to the one compared last (and holding no NaN) still matches
    // them, so its field comparison is skipped. The built-in default records
    // never change, so once one is compared its address alone matches.
    void SetBlendParameters(const BlendParameters& blend)
    {
        if (&blend != fixedBlendSeen && (!blendSeenValid || !SameBytes<kBlendBytes>(blendSeen.data(), &blend)))
            TakeBlendParameters(blend);
    }
    void SetDepthStencilParameters(const DepthStencilParameters& depthStencil)
    {
        if (&depthStencil != fixedDepthStencilSeen &&
            (!depthStencilSeenValid || !SameBytes<kDepthStencilBytes>(depthStencilSeen.data(), &depthStencil)))
            TakeDepthStencilParameters(depthStencil);
    }

    // One field: stored, and the description marked dirty, when it differs.
    template <typename T>
    void Set(T& field, const T& value)
    {
        if (!(field == value))
        {
            field = value;
            dirty = true;
        }
    }

    // Whether two layouts are equal, component by component. The fields'
    // differences are or'ed together, so that a repeated draw takes one
    // branch per layout and per component; adjacent 32-bit fields are
    // compared as one word.
    static bool SameLayout(const graphics::VertexStreamLayout& a, const graphics::VertexStreamLayout& b)
    {
        if (((a.componentCount ^ b.componentCount) | (Words(&a.stride) ^ Words(&b.stride)) |
             static_cast<uint64_t>(a.perInstance != b.perInstance)) != 0)
            return false;
        for (uint64_t c = 0; c < a.componentCount; ++c)
        {
            const graphics::VertexComponentLayout& x = a.components[c];
            const graphics::VertexComponentLayout& y = b.components[c];
            if (((Words(&x.component) ^ Words(&y.component)) | (x.offset ^ y.offset) |
                 static_cast<uint64_t>(x.normalized != y.normalized)) != 0)
                return false;
        }
        return true;
    }

    // Removes the cached graphics pipelines of the target; their count.
    uint32_t ReleaseTarget(graphics::IRenderTarget* target);

    graphics::GraphicsPipelineDesc desc;

private:
    bool CanCreate() const override;

    // The records' sizes, checked where the records are complete.
    static constexpr size_t kBlendBytes = 48;
    static constexpr size_t kDepthStencilBytes = 76;

    // Inline only while the stamps match: from the first stream whose layout
    // needs comparing on, HoldsLayoutsFrom answers, out of line.
    bool HoldsLayouts(const graphics::VertexStream* const* streams, size_t count)
    {
        if (layoutStamps.size() != count)
            return false;
        for (size_t i = 0; i < count; ++i)
            if (const uint64_t stamp = streams[i]->layoutStamp; stamp == 0 || stamp != layoutStamps[i])
                return HoldsLayoutsFrom(i, streams, count);
        return true;
    }
    bool HoldsLayoutsFrom(size_t first, const graphics::VertexStream* const* streams, size_t count);
    // The two 32-bit fields that start at `first`, as one word.
    static uint64_t Words(const void* first)
    {
        uint64_t word;
        std::memcpy(&word, first, sizeof word);
        return word;
    }
    void TakeVertexStreams(const graphics::VertexStream* const* streams, size_t count);
    void TakeBlendParameters(const BlendParameters& blend);
    void TakeDepthStencilParameters(const DepthStencilParameters& depthStencil);
    void PointLayoutsAtComponents();

    std::vector<graphics::VertexStreamLayout> layouts;
    // Per layout: the stamp of the stream it was last taken from or matched
    // (0: none; compared again).
    std::vector<uint64_t> layoutStamps;
    std::vector<graphics::VertexComponentLayout> components;
    // The bytes of the records compared last; the flags say they hold no NaN.
    std::array<unsigned char, kBlendBytes> blendSeen{};
    std::array<unsigned char, kDepthStencilBytes> depthStencilSeen{};
    bool blendSeenValid = false;
    bool depthStencilSeenValid = false;
    // The default record when it is the one compared last, else null.
    const BlendParameters* fixedBlendSeen = nullptr;
    const DepthStencilParameters* fixedDepthStencilSeen = nullptr;
};
// A compute pipeline of one shader; its debug name is the object's name.
class ComputePipelineStateObject final : public PipelineStateObject
{
public:
    ComputePipelineStateObject(Renderer& owner, std::string debugName);

    std::string BuildDebugName(std::string prefix) const override { return prefix; }
    // Marks the description dirty when the shader changes.
    void SetShader(graphics::IShader* shader)
    {
        if (desc.shader != shader)
        {
            desc.shader = shader;
            dirty = true;
        }
    }

    graphics::ComputePipelineDesc desc;

private:
    bool CanCreate() const override;
};

// A ray-tracing pipeline of a shader list in the order added (ray
// generation, miss, hit groups, as the shader binding table expects them)
// and a recursion depth of 1. The list holds a reference to each shader,
// released with the object. A shader that failed to load is listed as an
// empty entry: while one is listed no pipeline is made, GetResource answers
// null after "Failed to create pipeline" and the adapter is not asked.
// Its debug name: the object's name, one blank, each shader's name followed
// by ';'.
class RayTracingPipelineStateObject final : public PipelineStateObject
{
public:
    RayTracingPipelineStateObject(Renderer& owner, std::string debugName);
    ~RayTracingPipelineStateObject() override;

    std::string BuildDebugName(std::string prefix) const override;
    // Appends the shader (taking a reference) unless the list holds it
    // already, and marks the description dirty.
    void AddShader(graphics::IShader* shader);
    // Whether the list is non-empty and has no empty entry.
    bool IsComplete() const;
    const std::vector<graphics::IShader*>& GetShaders() const { return shaders; }

    graphics::RayTracingPipelineDesc desc;

private:
    bool CanCreate() const override;

    std::vector<graphics::IShader*> shaders;
};
} // namespace ke::renderer
