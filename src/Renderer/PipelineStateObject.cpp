/*
 * Turns a mutable pipeline description into a cached adapter pipeline, so that one description is
 * created once and found again by value. Each state object holds a key that points at its own live
 * description; setters change that description and mark it dirty, and FindOrMakeResource looks the
 * key up or creates the pipeline. The hash and equality functions follow the description's
 * pointers into layouts and shader lists, and must agree: descriptions that compare equal have to
 * hash equal. Graphics state is taken from vertex streams and renderer parameter records, with
 * layouts copied into storage the object owns. Cached keys refer to the description held by the
 * cached pipeline, not to the live one.
 */
#include "Renderer/PipelineStateObject.h"

#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Effect.h"
#include "Renderer/Renderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace ke::renderer
{
namespace
{
using graphics::GraphicsPipelineDesc;
using graphics::VertexComponentLayout;
using graphics::VertexStreamLayout;

// FNV-1a over raw bytes: each byte is xored in before the multiplication, which wraps modulo 2^64.
// A size of 0 returns the starting value.
uint64_t Fnv(const void* data, size_t size)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Hashes one field by its type. The last branch reads the object's bytes as they stand, so it
// suits only types without padding; structs are therefore hashed field by field by the functions
// below.
template <typename T>
uint64_t H(const T& value)
{
    if constexpr (std::is_same_v<T, float>)
    {
        // -0.0f equals 0.0f but has other bytes. Mapping both to 0.0f keeps the hash in step with
        // equality, which compares floats as floats; without it, two equal keys could land in
        // different buckets.
        const float normalised = value == 0.0f ? 0.0f : value;
        return Fnv(&normalised, sizeof normalised);
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        const uint8_t byte = value ? 1 : 0;
        return Fnv(&byte, 1);
    }
    else if constexpr (std::is_enum_v<T>)
    {
        const auto raw = static_cast<std::underlying_type_t<T>>(value);
        return Fnv(&raw, sizeof raw);
    }
    else
        return Fnv(&value, sizeof value);
}

// Mixes a value into a running seed, and the order counts. With K for the constant, Combine(4, 1)
// is 1 + K + 256 + 1 = K + 258, while Combine(1, 4) is 4 + K + 64 + 0 = K + 68. Swapped shaders or
// streams thus normally get different hashes.
uint64_t Combine(uint64_t seed, uint64_t v)
{
    return v + 0x9E3779B9ull + (seed << 6) + (seed >> 2);
}

uint64_t HashComponent(const VertexComponentLayout& c)
{
    uint64_t seed = 0;
    seed = Combine(seed, H(c.component));
    seed = Combine(seed, H(c.format));
    seed = Combine(seed, H(c.offset));
    return Combine(seed, H(c.normalized));
}

// Hashes what the layouts contain, not where they lie: the component pointer is followed and never
// hashed itself. The live description and a pipeline's own copy of it therefore give the same
// value. Each stream gets its own seed, which then goes into the list's in stream order; no
// streams gives 0.
uint64_t HashLayouts(const VertexStreamLayout* layouts, uint64_t count)
{
    uint64_t list = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        const VertexStreamLayout& l = layouts[i];
        uint64_t seed = 0;
        for (uint64_t c = 0; c < l.componentCount; ++c)
            seed = Combine(seed, HashComponent(l.components[c]));
        seed = Combine(seed, H(static_cast<uint64_t>(l.stride)));
        seed = Combine(seed, H(l.binding));
        seed = Combine(seed, H(l.perInstance));
        list = Combine(list, seed);
    }
    return list;
}

uint64_t HashRasterizer(const graphics::RasterizerParams& r)
{
    uint64_t seed = 0;
    seed = Combine(seed, H(r.rasterizerDiscardEnable));
    seed = Combine(seed, H(r.depthClampEnable));
    seed = Combine(seed, H(r.depthBiasEnable));
    seed = Combine(seed, H(r.polygonMode));
    seed = Combine(seed, H(r.cullMode));
    seed = Combine(seed, H(r.frontFace));
    seed = Combine(seed, H(r.lineWidth));
    seed = Combine(seed, H(r.depthBiasConstantFactor));
    seed = Combine(seed, H(r.depthBiasClamp));
    return Combine(seed, H(r.depthBiasSlopeFactor));
}

uint64_t HashBlend(const graphics::BlendParameters& b)
{
    // The four channel flags are folded into a value of their own first, then enter the seed as
    // one item. Their order matters, so writing only red and writing only green are different
    // inputs.
    uint64_t mask = 0;
    for (bool channel : b.colorWriteMask)
        mask = Combine(mask, H(channel));
    uint64_t seed = 0;
    seed = Combine(seed, H(b.blendEnable));
    seed = Combine(seed, mask);
    seed = Combine(seed, H(b.srcColorBlendFactor));
    seed = Combine(seed, H(b.dstColorBlendFactor));
    seed = Combine(seed, H(b.colorBlendOp));
    seed = Combine(seed, H(b.srcAlphaBlendFactor));
    seed = Combine(seed, H(b.dstAlphaBlendFactor));
    seed = Combine(seed, H(b.alphaBlendOp));
    for (float constant : b.blendConstants)
        seed = Combine(seed, H(constant));
    return seed;
}

uint64_t HashStencil(const graphics::StencilParams& s)
{
    uint64_t seed = 0;
    seed = Combine(seed, H(s.failOp));
    seed = Combine(seed, H(s.passOp));
    seed = Combine(seed, H(s.depthFailOp));
    seed = Combine(seed, H(s.compareOp));
    seed = Combine(seed, H(s.compareMask));
    seed = Combine(seed, H(s.writeMask));
    return Combine(seed, H(s.reference));
}

uint64_t HashDepthStencil(const graphics::DepthStencilParameters& d)
{
    uint64_t seed = 0;
    seed = Combine(seed, H(d.stencilTestEnable));
    seed = Combine(seed, HashStencil(d.frontBufferStencilParams));
    seed = Combine(seed, HashStencil(d.backBufferStencilParams));
    seed = Combine(seed, H(d.depthTestEnable));
    seed = Combine(seed, H(d.depthWriteEnable));
    seed = Combine(seed, H(d.depthBoundsTestEnable));
    seed = Combine(seed, H(d.depthCompareOp));
    seed = Combine(seed, H(d.minDepthBounds));
    return Combine(seed, H(d.maxDepthBounds));
}

// Shaders and the render target count by address, so two objects with the same contents are
// different keys. Empty stages are hashed as null pointers, which keeps each stage at its own
// position in the sequence. A field added here must also be compared in SameGraphics, or equal
// descriptions could hash differently.
uint64_t HashGraphics(const GraphicsPipelineDesc& d)
{
    uint64_t seed = 0;
    for (const void* pointer : {static_cast<const void*>(d.vertexShader), static_cast<const void*>(d.fragmentShader),
                                static_cast<const void*>(d.geometryShader),
                                static_cast<const void*>(d.tessControlShader),
                                static_cast<const void*>(d.tessEvalShader), static_cast<const void*>(d.renderTarget)})
        seed = Combine(seed, H(pointer));
    seed = Combine(seed, HashLayouts(d.vertexLayout, d.vertexLayoutCount));
    seed = Combine(seed, HashRasterizer(d.rasterizer));
    seed = Combine(seed, HashBlend(d.blend));
    seed = Combine(seed, HashDepthStencil(d.depthStencil));
    seed = Combine(seed, H(d.topology));
    seed = Combine(seed, H(d.primitiveRestartEnable));
    return Combine(seed, H(d.attachmentMask));
}

// The exact check behind HashGraphics. Pointers and counts come first because they are cheap, and
// because the loop below indexes both layout arrays with a's count and needs b's to be the same.
bool SameGraphics(const GraphicsPipelineDesc& a, const GraphicsPipelineDesc& b)
{
    if (a.vertexShader != b.vertexShader || a.fragmentShader != b.fragmentShader ||
        a.geometryShader != b.geometryShader || a.tessControlShader != b.tessControlShader ||
        a.tessEvalShader != b.tessEvalShader || a.renderTarget != b.renderTarget ||
        a.attachmentMask != b.attachmentMask || a.vertexLayoutCount != b.vertexLayoutCount)
        return false;
    for (uint64_t i = 0; i < a.vertexLayoutCount; ++i)
        if (!GraphicsPipelineStateObject::SameLayout(a.vertexLayout[i], b.vertexLayout[i]))
            return false;
    // The records' own comparisons compare floats as floats.
    return a.rasterizer == b.rasterizer && a.blend == b.blend && a.depthStencil == b.depthStencil &&
           a.topology == b.topology && a.primitiveRestartEnable == b.primitiveRestartEnable;
}

// Copies the renderer's record field by field into the adapter's. This list and SameBlend have to
// cover the same fields: one missing from SameBlend could change without the description being
// refreshed.
graphics::BlendParameters ToGraphics(const BlendParameters& b)
{
    graphics::BlendParameters out;
    out.blendEnable = b.blendEnable;
    for (size_t i = 0; i < 4; ++i)
        out.colorWriteMask[i] = b.colorWriteMask[i];
    out.srcColorBlendFactor = b.srcColorBlendFactor;
    out.dstColorBlendFactor = b.dstColorBlendFactor;
    out.colorBlendOp = b.colorBlendOp;
    out.srcAlphaBlendFactor = b.srcAlphaBlendFactor;
    out.dstAlphaBlendFactor = b.dstAlphaBlendFactor;
    out.alphaBlendOp = b.alphaBlendOp;
    for (size_t i = 0; i < 4; ++i)
        out.blendConstants[i] = b.blendConstants[i];
    return out;
}

graphics::DepthStencilParameters ToGraphics(const DepthStencilParameters& d)
{
    graphics::DepthStencilParameters out;
    out.stencilTestEnable = d.stencilTestEnable;
    out.frontBufferStencilParams = d.frontBufferStencilParams;
    out.backBufferStencilParams = d.backBufferStencilParams;
    out.depthTestEnable = d.depthTestEnable;
    out.depthWriteEnable = d.depthWriteEnable;
    out.depthBoundsTestEnable = d.depthBoundsTestEnable;
    out.depthCompareOp = d.depthCompareOp;
    out.minDepthBounds = d.minDepthBounds;
    out.maxDepthBounds = d.maxDepthBounds;
    return out;
}
// Whether the description's record already holds the renderer's record, with
// the records' own comparisons (floats as floats): no converted copy per draw.
bool SameBlend(const graphics::BlendParameters& g, const BlendParameters& b)
{
    return g.blendEnable == b.blendEnable && g.colorWriteMask[0] == b.colorWriteMask[0] &&
           g.colorWriteMask[1] == b.colorWriteMask[1] && g.colorWriteMask[2] == b.colorWriteMask[2] &&
           g.colorWriteMask[3] == b.colorWriteMask[3] && g.srcColorBlendFactor == b.srcColorBlendFactor &&
           g.dstColorBlendFactor == b.dstColorBlendFactor && g.colorBlendOp == b.colorBlendOp &&
           g.srcAlphaBlendFactor == b.srcAlphaBlendFactor && g.dstAlphaBlendFactor == b.dstAlphaBlendFactor &&
           g.alphaBlendOp == b.alphaBlendOp && g.blendConstants[0] == b.blendConstants[0] &&
           g.blendConstants[1] == b.blendConstants[1] && g.blendConstants[2] == b.blendConstants[2] &&
           g.blendConstants[3] == b.blendConstants[3];
}

// The depth and stencil counterpart of SameBlend, paired with ToGraphics in the same way. A NaN
// depth bound is unequal even to itself, so such a record is converted again each time it is
// taken.
bool SameDepthStencil(const graphics::DepthStencilParameters& g, const DepthStencilParameters& d)
{
    return g.stencilTestEnable == d.stencilTestEnable && g.frontBufferStencilParams == d.frontBufferStencilParams &&
           g.backBufferStencilParams == d.backBufferStencilParams && g.depthTestEnable == d.depthTestEnable &&
           g.depthWriteEnable == d.depthWriteEnable && g.depthBoundsTestEnable == d.depthBoundsTestEnable &&
           g.depthCompareOp == d.depthCompareOp && g.minDepthBounds == d.minDepthBounds &&
           g.maxDepthBounds == d.maxDepthBounds;
}
} // namespace

// key.type decides how the untyped key.desc is cast, so the two must match. The type is hashed
// first and is part of every result; a type without a case of its own hashes to that alone and its
// desc is not read.
uint64_t PipelineKeyHash::operator()(const graphics::PipelineDesc& key) const
{
    const uint64_t kind = H(static_cast<uint32_t>(key.type));
    switch (key.type)
    {
    case graphics::GfxIPipelineType::Graphics:
        return Combine(kind, HashGraphics(*static_cast<const GraphicsPipelineDesc*>(key.desc)));
    case graphics::GfxIPipelineType::Compute:
        return Combine(kind, H(static_cast<const void*>(
                                 static_cast<const graphics::ComputePipelineDesc*>(key.desc)->shader)));
    case graphics::GfxIPipelineType::RayTracing:
    {
        const auto& rt = *static_cast<const graphics::RayTracingPipelineDesc*>(key.desc);
        uint64_t h = H(rt.maxRecursionDepth);
        for (uint64_t i = 0; i < rt.shaderCount; ++i)
            h = Combine(h, H(static_cast<const void*>(rt.shaders[i])));
        return Combine(kind, h);
    }
    default:
        return kind;
    }
}

// Compares by value, following desc according to the type. The types are compared first since the
// casts below rely on both sides having the same one. Ray tracing shaders must match in order as
// well as in content. Two keys of a type without a case are equal whatever their desc, in line
// with the hash.
bool PipelineKeyEqual::operator()(const graphics::PipelineDesc& a, const graphics::PipelineDesc& b) const
{
    if (a.type != b.type)
        return false;
    switch (a.type)
    {
    case graphics::GfxIPipelineType::Graphics:
        return SameGraphics(*static_cast<const GraphicsPipelineDesc*>(a.desc),
                            *static_cast<const GraphicsPipelineDesc*>(b.desc));
    case graphics::GfxIPipelineType::Compute:
        return static_cast<const graphics::ComputePipelineDesc*>(a.desc)->shader ==
               static_cast<const graphics::ComputePipelineDesc*>(b.desc)->shader;
    case graphics::GfxIPipelineType::RayTracing:
    {
        const auto& x = *static_cast<const graphics::RayTracingPipelineDesc*>(a.desc);
        const auto& y = *static_cast<const graphics::RayTracingPipelineDesc*>(b.desc);
        if (x.shaderCount != y.shaderCount || x.maxRecursionDepth != y.maxRecursionDepth)
            return false;
        for (uint64_t i = 0; i < x.shaderCount; ++i)
            if (x.shaders[i] != y.shaders[i])
                return false;
        return true;
    }
    default:
        return true;
    }
}

// The description is a member of the derived class and is not yet constructed when this runs, so
// its address may be stored here but not read through. The key keeps pointing at that member, and
// so follows later changes to it.
PipelineStateObject::PipelineStateObject(Renderer& owner, graphics::GfxIPipelineType kind, std::string namePrefix,
                                         const void* description)
    : renderer(&owner), name(std::move(namePrefix)), key{kind, description}, cache(8)
{
    cache.max_load_factor(1.0f);
}

PipelineStateObject::~PipelineStateObject() = default;

// Looks up the live description and creates a pipeline on a miss. A failure is not cached: current
// becomes null, dirty stays as it was, and a later call with the same description tries again.
graphics::IPipeline* PipelineStateObject::FindOrMakeResource()
{
    if (const auto found = cache.find(key); found != cache.end())
        current = found->second.Get();
    else
    {
        graphics::RefPtr<graphics::IPipeline> made(
            CanCreate() ? renderer->adapter->CreatePipeline(&key, BuildDebugName(name).c_str()) : nullptr);
        if (!made)
        {
            current = nullptr;
            KE_LOG_ERROR("Failed to create pipeline");
            return nullptr;
        }
        // The plain pointer is taken before the reference moves into the cache, which from then on
        // keeps the pipeline alive.
        current = made.Get();
        // The live description will change with the next state, which would corrupt a key that
        // pointed at it. The entry uses the pipeline's own description instead, which lives as
        // long as the reference stored beside it. It must hold the same values as the live one, or
        // later lookups would miss.
        const graphics::PipelineDesc ownKey = *made->GetDesc();
        cache.emplace(ownKey, std::move(made));
    }
    dirty = false;
    return current;
}

ComputePipelineStateObject::ComputePipelineStateObject(Renderer& owner, std::string debugName)
    : PipelineStateObject(owner, graphics::GfxIPipelineType::Compute, std::move(debugName), &desc)
{
}

// Refuses a description without a shader before the adapter sees it. FindOrMakeResource then logs
// its general message after this one, which names the pipeline.
bool ComputePipelineStateObject::CanCreate() const
{
    if (desc.shader != nullptr)
        return true;
    KE_LOG_ERROR("Pipeline '{}' has no compute shader: its shader did not load", BuildDebugName(name));
    return false;
}

RayTracingPipelineStateObject::RayTracingPipelineStateObject(Renderer& owner, std::string debugName)
    : PipelineStateObject(owner, graphics::GfxIPipelineType::RayTracing, std::move(debugName), &desc)
{
    // The recursion depth is part of the key, so changing it selects a different pipeline.
    desc.maxRecursionDepth = 1;
}

RayTracingPipelineStateObject::~RayTracingPipelineStateObject()
{
    // The cached pipelines hold their own references to the shaders.
    ReleaseAll();
    // Gives back the references AddShader took; a null entry never had one.
    for (graphics::IShader* shader : shaders)
        if (shader)
            shader->Release();
}

// Appends every shader name with a semicolon. A null shader leaves a bare semicolon, so the gap
// shows in the name: a, null, b gives "a;;b;" after the prefix and a space.
std::string RayTracingPipelineStateObject::BuildDebugName(std::string prefix) const
{
    prefix.append(" ");
    for (const graphics::IShader* shader : shaders)
        prefix.append(shader ? shader->GetName() : "").append(";");
    return prefix;
}

// Adds a shader once and takes a reference to it, which the destructor releases. Null is accepted
// and stored, at most once because of the duplicate check, and keeps IsComplete false, so a shader
// that is absent blocks creation instead of being silently left out.
void RayTracingPipelineStateObject::AddShader(graphics::IShader* shader)
{
    if (std::ranges::find(shaders, shader) != shaders.end())
        return;
    if (shader)
        shader->AddRef();
    shaders.push_back(shader);
    // push_back may have moved the array, so the description is pointed at it again after each
    // addition.
    desc.shaders = shaders.data();
    desc.shaderCount = shaders.size();
    dirty = true;
}

bool RayTracingPipelineStateObject::IsComplete() const
{
    return !shaders.empty() && std::ranges::none_of(shaders, [](const graphics::IShader* s) { return !s; });
}

bool RayTracingPipelineStateObject::CanCreate() const
{
    return IsComplete();
}

// Blend and depth state start as conversions of default-constructed renderer records, so taking
// parameters equal to those defaults finds no difference and does not mark the state dirty.
GraphicsPipelineStateObject::GraphicsPipelineStateObject(Renderer& owner)
    : PipelineStateObject(owner, graphics::GfxIPipelineType::Graphics, "Graphics PSO - ", &desc)
{
    desc.attachmentMask = ~uint64_t{0};
    desc.rasterizer.cullMode = graphics::CullMode::None;
    desc.blend = ToGraphics(BlendParameters{});
    desc.depthStencil = ToGraphics(DepthStencilParameters{});
}

// A back end would be handed a pipeline without stages (lavapipe crashes in
// making one): an effect whose shaders did not load leaves every slot empty.
bool GraphicsPipelineStateObject::CanCreate() const
{
    if (desc.vertexShader != nullptr)
        return true;
    KE_LOG_ERROR("Pipeline '{}' has no vertex shader: a shader it draws with did not load", BuildDebugName(name));
    return false;
}

// Empty stages are skipped here. With the prefix "Graphics PSO - " and shaders named vs and fs the
// result is "Graphics PSO -  vs;fs;", with two spaces because one is added to the prefix's own.
std::string GraphicsPipelineStateObject::BuildDebugName(std::string prefix) const
{
    prefix.append(" ");
    for (const graphics::IShader* shader :
         {desc.vertexShader, desc.fragmentShader, desc.geometryShader, desc.tessControlShader, desc.tessEvalShader})
        if (shader)
            prefix.append(shader->GetName()).append(";");
    return prefix;
}

// Gives each layout its slice of the shared components array, using the counts already in the
// layouts. Counts of 3, 0 and 2 give data + 0, null and data + 3. It has to run after both vectors
// have their final size, since growing either can move its storage and leave these pointers
// dangling.
void GraphicsPipelineStateObject::PointLayoutsAtComponents()
{
    size_t first = 0;
    for (VertexStreamLayout& layout : layouts)
    {
        layout.components = layout.componentCount ? components.data() + first : nullptr;
        first += layout.componentCount;
    }
    desc.vertexLayout = layouts.empty() ? nullptr : layouts.data();
    desc.vertexLayoutCount = layouts.size();
}

// SameLayout reads these pairs as one word each.
static_assert(offsetof(VertexStreamLayout, binding) == offsetof(VertexStreamLayout, stride) + 4);
static_assert(offsetof(VertexComponentLayout, format) == offsetof(VertexComponentLayout, component) + 4);
// Together with the check above, the two enums fill eight adjacent bytes without a gap, so a
// one-word read covers exactly both fields.
static_assert(sizeof(graphics::GfxVertexComponent) == 4 && sizeof(graphics::GfxVertexComponentFormat) == 4);

// Tells whether streams first to count - 1 have the layouts already held. The caller must ensure
// that layouts and layoutStamps have at least count entries, as nothing here checks it.
bool GraphicsPipelineStateObject::HoldsLayoutsFrom(size_t first, const graphics::VertexStream* const* streams,
                                                   size_t count)
{
    for (size_t i = first; i < count; ++i)
    {
        const graphics::VertexStream& stream = *streams[i];
        // An equal stamp stands for an equal layout and saves the full comparison. 0 means no
        // stamp, so a stream carrying it is compared every time.
        if (stream.layoutStamp != 0 && stream.layoutStamp == layoutStamps[i])
            continue;
        if (!SameLayout(layouts[i], stream.layout))
            return false;
        // The layout matched under another stamp, for instance from a different stream of the same
        // format. Remembering the new stamp lets the next draw with this stream take the short
        // way.
        layoutStamps[i] = stream.layoutStamp;
    }
    return true;
}

// Replaces all held layouts with copies of the streams' own, so the description does not depend on
// the streams staying alive. The stamps are stored alongside for HoldsLayoutsFrom.
void GraphicsPipelineStateObject::TakeVertexStreams(const graphics::VertexStream* const* streams, size_t count)
{
    layouts.assign(count, VertexStreamLayout{});
    layoutStamps.assign(count, 0);
    components.clear();
    for (size_t i = 0; i < count; ++i)
    {
        const VertexStreamLayout& source = streams[i]->layout;
        // This copy still points at the stream's components; PointLayoutsAtComponents redirects it
        // once all of them have been gathered.
        layouts[i] = source;
        layoutStamps[i] = streams[i]->layoutStamp;
        components.insert(components.end(), source.components, source.components + source.componentCount);
    }
    PointLayoutsAtComponents();
    dirty = true;
}

// Refreshes the description only when a value differs, so an equal record does not force a new
// pipeline lookup. The record of what was last seen is updated in either case.
void GraphicsPipelineStateObject::TakeBlendParameters(const BlendParameters& blend)
{
    static_assert(sizeof blend == kBlendBytes);
    static_assert(std::is_trivially_copyable_v<BlendParameters>);
    if (!SameBlend(desc.blend, blend))
    {
        desc.blend = ToGraphics(blend);
        dirty = true;
    }
    // The bytes are stored even when the values were equal, because equal values can have
    // different bytes, as 0.0f and -0.0f do.
    std::memcpy(blendSeen.data(), &blend, sizeof blend);
    // A NaN has matching bytes yet never compares equal, so byte equality would not agree with
    // SameBlend. A record with a NaN constant is therefore marked as not valid.
    blendSeenValid = std::ranges::none_of(blend.blendConstants, [](float c) { return std::isnan(c); });
    // Compares addresses, not values: the pointer is kept only for the one shared default object,
    // and an equal record elsewhere clears it.
    fixedBlendSeen = &blend == &DefaultBlendParameters() ? &blend : nullptr;
}

// Works as TakeBlendParameters does; here the two depth bounds are the floats checked for NaN.
void GraphicsPipelineStateObject::TakeDepthStencilParameters(const DepthStencilParameters& depthStencil)
{
    static_assert(sizeof depthStencil == kDepthStencilBytes);
    static_assert(std::is_trivially_copyable_v<DepthStencilParameters>);
    if (!SameDepthStencil(desc.depthStencil, depthStencil))
    {
        desc.depthStencil = ToGraphics(depthStencil);
        dirty = true;
    }
    std::memcpy(depthStencilSeen.data(), &depthStencil, sizeof depthStencil);
    depthStencilSeenValid = !std::isnan(depthStencil.minDepthBounds) && !std::isnan(depthStencil.maxDepthBounds);
    fixedDepthStencilSeen = &depthStencil == &DefaultDepthStencilParameters() ? &depthStencil : nullptr;
}

// Drops every cached graphics pipeline made for this target and returns how many there were. Other
// pipeline types stay.
uint32_t GraphicsPipelineStateObject::ReleaseTarget(graphics::IRenderTarget* target)
{
    // Without this return, null would match the graphics descriptions that have no render target
    // and evict them.
    if (target == nullptr)
        return 0;
    uint32_t released = 0;
    for (auto it = cache.begin(); it != cache.end();)
    {
        const bool graphicsOfTarget =
            it->first.type == graphics::GfxIPipelineType::Graphics &&
            static_cast<const GraphicsPipelineDesc*>(it->first.desc)->renderTarget == target;
        if (graphicsOfTarget)
        {
            // erase returns the next entry, so the iterator advances only in the other branch. The
            // key's description belongs to the pipeline and must not be read after this.
            it = cache.erase(it);
            ++released;
        }
        else
            ++it;
    }
    // current is a plain pointer and may name a pipeline just dropped from the cache, so it is
    // cleared and the state marked dirty even when nothing was erased.
    current = nullptr;
    dirty = true;
    return released;
}
} // namespace ke::renderer
