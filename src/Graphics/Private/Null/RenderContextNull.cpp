/*
 * Carries out rendering commands without a device: a command checks its arguments, moves the
 * resources it names into the states it needs, and reports success or failure. Nearly all of that
 * runs through the Require overloads, which treat a missing resource as nothing to do, and through
 * RequireAttachments, which applies them to the slots of a render target. Reads fill the caller's
 * memory with zeros, and draws through streams add to the frame statistics. The bound render
 * target is shared state: beginning a pass or setting a target records it, and later draws
 * transition its attachments. Debug regions form a stack that lasts until Flush.
 */
#include "Graphics/Private/Null/RenderContextNull.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Null/AdapterNull.h"
#include "Graphics/ShaderConstants.h"

#include <algorithm>
#include <cstring>

namespace ke::graphics
{
namespace
{
using S = GfxResourceState;
constexpr const char* kNoPrefix = "";

// Whole blocks of one axis of a read: the range [a, b) given at the first
// level, read at level `level` of an extent of `extent` texels, `shift`
// levels below the first one, in blocks of k texels.
uint64_t BlocksAlong(uint32_t extent, uint32_t a, uint32_t b, uint32_t level, uint32_t shift, uint32_t k)
{
    // The start is rounded down to a block edge. The sums are signed 64-bit, so a start beyond the
    // end of the level gives a negative remainder that is clamped to 0 instead of wrapping. k must
    // not be 0, which ReadTexture checks before it calls.
    const int64_t start = ShiftDown(a, shift) / k * k;
    const int64_t available = std::max<int64_t>(std::max(ShiftDown(extent, level), 1u) - start, 0);
    const int64_t length = std::max(ShiftDown(b > a ? b - a : 0, shift), 1u);
    // The length is rounded up to whole blocks, then cut to what the level has left. For an extent
    // of 16, range [5, 10), level and shift 0 and k = 4: start is 4, available 12, length 5,
    // wanted 8, so the result is 2 blocks. The outer maximum keeps one block for a level smaller
    // than a block, such as 1 texel with k = 4, where the division gives 0.
    const int64_t wanted = (length + k - 1) / k * k;
    return static_cast<uint64_t>(std::max<int64_t>(std::min(available, wanted) / k, 1));
}

// Expects a single attachment bit, as RequireAttachments isolates it; a mask that joins depth with
// colour bits would compare unequal to both.
bool IsDepthSlot(uint64_t bit)
{
    return bit == Bits(RTAttachmentFlags::Depth) || bit == Bits(RTAttachmentFlags::DepthAndStencil);
}
} // namespace

RenderContextNull::RenderContextNull(AdapterNull* adapter, uint32_t index) : IRenderContext(adapter, index)
{
    // Makes room for 100 nested names up front; clear() in Flush keeps that capacity.
    m_regionNames.reserve(100);
}

RenderContextNull::~RenderContextNull() = default;

AdapterNull& RenderContextNull::Adapter() const
{
    // The cast holds because the constructor accepts nothing but an AdapterNull.
    return *static_cast<AdapterNull*>(GetAdapter());
}

// A null buffer counts as success, so callers can pass optional resources straight through.
// Commands that cannot do without a buffer test for null themselves first. The texture and
// acceleration structure overloads follow the same rule.
bool RenderContextNull::Require(IBuffer* buffer, GfxResourceStateTransitionMode mode, GfxResourceState state,
                                const char* label)
{
    return !buffer || detail::TransitionOrVerify(*buffer, mode, state, label, detail::kBufferWords, kNoPrefix);
}

bool RenderContextNull::Require(ITexture* texture, GfxResourceStateTransitionMode mode, GfxResourceState state,
                                const char* label)
{
    return !texture || detail::TransitionOrVerify(*texture, mode, state, label, detail::kTextureWords, kNoPrefix);
}

bool RenderContextNull::Require(IAccelerationStructure* structure, GfxResourceStateTransitionMode mode,
                                GfxResourceState state, const char* label)
{
    return !structure ||
           detail::TransitionOrVerify(*structure, mode, state, label, detail::kAccelerationStructureWords, kNoPrefix);
}

// Puts the attachments that are both in the target and in the mask into the wanted state, with a
// separate state for depth slots. Mask bits the target lacks are dropped, and a null target
// succeeds with nothing to do. The first failure ends the loop, and slots already transitioned
// stay as they are.
bool RenderContextNull::RequireAttachments(IRenderTarget* target, uint64_t mask, GfxResourceStateTransitionMode mode,
                                           GfxResourceState colourState, GfxResourceState depthState,
                                           const char* label)
{
    if (!target)
        return true;
    for (uint64_t bits = target->GetDesc()->attachments & mask; bits != 0; bits &= bits - 1)
    {
        // Isolates the lowest set bit, and the loop step then clears it: for bits 1100 in binary
        // this gives 0100, and 1000 remains for the next turn.
        const uint64_t bit = bits & (~bits + 1);
        if (!Require(target->GetAttachment(bit), mode, IsDepthSlot(bit) ? depthState : colourState, label))
            return kelogerr("Failed to transition attachment");
    }
    return true;
}

// Handles the index buffer first, then the vertex buffers, and leaves the vertex buffers alone if
// the first step fails. Both the index stream and its buffer may be null.
bool RenderContextNull::RequireStreams(const IndexStream* indexStream, VertexStream* const* streams, uint64_t count,
                                       GfxResourceStateTransitionMode mode)
{
    if (indexStream && !Require(indexStream->buffer, mode, S::IndexBuffer, "RenderContextNull::DrawStreams"))
        return false;
    return BindVertexStreams(streams, count, mode);
}

// Reads the buffer without a null test, so callers must have made one.
bool RenderContextNull::CheckRange(const IBuffer* buffer, uint64_t offset, uint64_t size, const char* label) const
{
    const uint64_t bufferSize = buffer->GetDesc()->size;
    // Subtracting after the first comparison avoids offset + size, which could wrap for huge
    // values and pass. In a buffer of 256 bytes, offset 192 with size 64 fits and size 65 does
    // not; offset 256 is accepted only with size 0.
    if (offset > bufferSize || size > bufferSize - offset)
    {
        KE_LOG_ERROR("{}: {} bytes at offset {} lie outside buffer '{}' of {} bytes", label, size, offset,
                     buffer->GetName(), bufferSize);
        return false;
    }
    return true;
}

// Only records the target. Its attachments change state when a later draw asks for them, not here,
// and the clear values are ignored. A null target leaves those draws with no attachments to
// transition.
bool RenderContextNull::BeginRenderPass(IRenderTarget* target, const ClearValue*, bool)
{
    m_renderTarget.Reset(target);
    return true;
}

bool RenderContextNull::SetRenderTarget(IRenderTarget* target, uint32_t, bool)
{
    m_renderTarget.Reset(target);
    return true;
}

// Works on the target passed in and leaves the bound one as it is. Depth slots need DepthWrite
// where colour slots need RenderTarget.
bool RenderContextNull::ClearRenderTarget(IRenderTarget* target, uint64_t attachmentMask, const ClearValue*,
                                          GfxResourceStateTransitionMode mode)
{
    return RequireAttachments(target, attachmentMask, mode, S::RenderTarget, S::DepthWrite,
                              "RenderContextNull::ClearRenderTarget");
}

bool RenderContextNull::BlitRenderTarget(IRenderTarget* source, const Rect*, IRenderTarget* destination, const Rect*,
                                         uint64_t attachmentMask, GfxResourceStateTransitionMode mode)
{
    // A null target stands for the default one, whose attachments only the adapter knows. These
    // masks serve the warnings below; the transitions read the target's own description again.
    const uint64_t sourceAttachments = source ? source->GetDesc()->attachments : Adapter().GetDefaultAttachments();
    const uint64_t destinationAttachments =
        destination ? destination->GetDesc()->attachments : Adapter().GetDefaultAttachments();
    if (Adapter().GetDebugLevel() > 3)
    {
        // Nonzero when the mask asks for something the source lacks: mask 11 and attachments 01 in
        // binary leave 10. This only warns, since RequireAttachments masks such bits out.
        if (attachmentMask & ~sourceAttachments)
            KE_LOG_WARN("Source render target ({}) does not have all the attachments specified in the blit operation "
                        "({}). Additional attachment flags will be ignored.",
                        sourceAttachments, attachmentMask);
        if (attachmentMask & ~destinationAttachments)
            KE_LOG_WARN("Destination render target ({}) does not have all the attachments specified in the blit "
                        "operation ({}). Additional attachment flags will be ignored.",
                        destinationAttachments, attachmentMask);
    }
    constexpr const char* kLabel = "RenderContextNull::BlitRenderTarget";
    // Colour and depth slots share one state in a copy. The destination is not touched if the
    // source fails.
    return RequireAttachments(source, attachmentMask, mode, S::CopySource, S::CopySource, kLabel) &&
           RequireAttachments(destination, attachmentMask, mode, S::CopyDest, S::CopyDest, kLabel);
}

bool RenderContextNull::BeginRegion(const char* name)
{
    if (Adapter().GetDebugLevel() == 0)
        return true;
    // m_regionNames is a stack whose entries stay in place when a region ends, so the next region
    // at that depth overwrites the old name. An entry is added only when the depth reaches a new
    // high, which relies on the list being at least m_regionDepth long.
    const uint64_t depth = m_regionDepth++;
    if (depth == m_regionNames.size())
        m_regionNames.emplace_back();
    m_regionNames[depth] = name ? name : "";
    KE_LOG_INFO("[AdapterNull] Debug Region Begin {}", m_regionNames[depth]);
    return true;
}

bool RenderContextNull::EndRegion()
{
    if (Adapter().GetDebugLevel() == 0)
        return true;
    if (m_regionDepth == 0)
        return kelogwarn("[AdapterNull] EndRegion without an open debug region");
    // The depth goes down first because the innermost open region sits at index depth - 1; its
    // name is still stored there. The test above keeps the counter from dropping below zero.
    --m_regionDepth;
    KE_LOG_INFO("[AdapterNull] Debug Region End {}", m_regionNames[m_regionDepth]);
    return true;
}

bool RenderContextNull::InsertMarker(const char* name)
{
    if (Adapter().GetDebugLevel() != 0)
        KE_LOG_INFO("[AdapterNull] Debug Marker '{}'", name ? name : "");
    return true;
}

bool RenderContextNull::BindVertexBuffer(uint32_t, IBuffer* buffer, uint64_t, GfxResourceStateTransitionMode mode)
{
    return Require(buffer, mode, S::VertexBuffer, "RenderContextNull::BindVertexBuffer");
}

// Null entries in the array are skipped, as are streams without a buffer. DrawStreams gets here
// through RequireStreams, so its vertex buffers follow the same rules and appear under this label
// in messages.
bool RenderContextNull::BindVertexStreams(VertexStream* const* streams, uint64_t count,
                                          GfxResourceStateTransitionMode mode)
{
    for (uint64_t i = 0; i < count; ++i)
        if (streams[i] && !Require(streams[i]->buffer, mode, S::VertexBuffer, "RenderContextNull::BindVertexStreams"))
            return false;
    return true;
}

bool RenderContextNull::BindIndexBuffer(IBuffer* buffer, uint64_t, GfxVertexComponentFormat,
                                        GfxResourceStateTransitionMode mode)
{
    return Require(buffer, mode, S::IndexBuffer, "RenderContextNull::BindIndexBuffer");
}

bool RenderContextNull::Draw(IPipeline* pipeline, IShaderConstantProvider* provider, const IndexStream* indexStream,
                             VertexStream* const* streams, uint64_t streamCount, const DrawCommand* commands,
                             uint64_t commandCount, GfxResourceStateTransitionMode mode)
{
    // The draw is skipped when the pipeline cannot be bound.
    return BindPipeline(pipeline, provider, mode) &&
           DrawStreams(indexStream, streams, streamCount, commands, commandCount, mode);
}

bool RenderContextNull::Draw(uint32_t, uint32_t, uint32_t, uint32_t, GfxResourceStateTransitionMode mode)
{
    // A mask of all ones selects every attachment the bound target has.
    return RequireAttachments(m_renderTarget.Get(), ~uint64_t{0}, mode, S::RenderTarget, S::DepthWrite,
                              "RenderContextNull::Draw");
}

bool RenderContextNull::DrawStreams(const IndexStream* indexStream, VertexStream* const* streams,
                                    uint64_t streamCount, const DrawCommand* commands, uint64_t commandCount,
                                    GfxResourceStateTransitionMode mode)
{
    // Transitions come before counting, so a draw that fails here adds nothing to the statistics.
    if (!RequireStreams(indexStream, streams, streamCount, mode) ||
        !RequireAttachments(m_renderTarget.Get(), ~uint64_t{0}, mode, S::RenderTarget, S::DepthWrite,
                            "RenderContextNull::DrawStreams"))
        return false;
    // Counted as a real back end counts them, so that draw counts can be
    // measured without a device.
    if (FrameStatistics* statistics = frameStatistics)
    {
        statistics->drawCalls += static_cast<uint32_t>(commandCount);
        for (uint64_t c = 0; c < commandCount; ++c)
        {
            // Vertices are added per command and not multiplied by instances, and an instance
            // count of 0 counts as 1. Two commands, one with count 36 and instance count 0, the
            // other with count 6 and instance count 10, add 2 draw calls, 42 vertices and 11
            // instances.
            statistics->vertices += static_cast<uint64_t>(commands[c].count);
            statistics->instancesRendered +=
                commands[c].instanceCount ? static_cast<uint64_t>(commands[c].instanceCount) : 1;
        }
    }
    return true;
}

bool RenderContextNull::TraceRays(IPipeline*, IShaderConstantProvider*, IBuffer* shaderBindingTable, uint32_t,
                                  uint32_t, uint32_t, GfxResourceStateTransitionMode mode)
{
    return Require(shaderBindingTable, mode, S::SBTBuffer, "RenderContextNull::TraceRays");
}

bool RenderContextNull::TraceRays(IPipeline*, IShaderConstantProvider*, IBuffer* raygenBuffer, uint64_t raygenOffset,
                                  IBuffer* missBuffer, uint64_t missOffset, uint64_t missStride, IBuffer* hitBuffer,
                                  uint64_t hitOffset, uint64_t hitStride, IBuffer* callableBuffer,
                                  uint64_t callableOffset, uint64_t callableStride, uint32_t width, uint32_t height,
                                  uint32_t depth, GfxResourceStateTransitionMode mode)
{
    // The pipeline and constant provider are dropped here; the overload below needs only the
    // tables.
    return TraceRays(raygenBuffer, raygenOffset, missBuffer, missOffset, missStride, hitBuffer, hitOffset, hitStride,
                     callableBuffer, callableOffset, callableStride, width, height, depth, mode);
}

bool RenderContextNull::TraceRays(IBuffer* raygenBuffer, uint64_t, IBuffer* missBuffer, uint64_t, uint64_t,
                                  IBuffer* hitBuffer, uint64_t, uint64_t, IBuffer* callableBuffer, uint64_t, uint64_t,
                                  uint32_t, uint32_t, uint32_t, GfxResourceStateTransitionMode mode)
{
    // Any of the four tables may be null, as Require accepts that. Offsets, strides and dimensions
    // are not examined.
    for (IBuffer* table : {raygenBuffer, missBuffer, hitBuffer, callableBuffer})
        if (!Require(table, mode, S::SBTBuffer, "RenderContextNull::TraceRays"))
            return false;
    return true;
}

bool RenderContextNull::WriteBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, const void*, uint32_t,
                                    GfxResourceStateTransitionMode mode)
{
    constexpr const char* kLabel = "RenderContextNull::WriteBuffer";
    if (!buffer)
        return kelogerr("RenderContextNull::WriteBuffer: no buffer");
    // The range is checked before the state changes, so a refused write leaves the buffer's state
    // alone. The data itself is ignored, and a later ReadBuffer still gives zeros.
    return CheckRange(buffer, offset, size, kLabel) && Require(buffer, mode, S::CopyDest, kLabel);
}

bool RenderContextNull::CopyBuffer(IBuffer* source, uint64_t sourceOffset, IBuffer* destination,
                                   uint64_t destinationOffset, uint64_t size, GfxResourceStateTransitionMode mode)
{
    constexpr const char* kLabel = "RenderContextNull::CopyBuffer";
    if (!source || !destination)
        return kelogerr("RenderContextNull::CopyBuffer: no source or destination buffer");
    // Both ranges are checked before either buffer changes state. If the destination's transition
    // then fails, the source remains in its new state.
    return CheckRange(source, sourceOffset, size, kLabel) && CheckRange(destination, destinationOffset, size, kLabel) &&
           Require(source, mode, S::CopySource, kLabel) && Require(destination, mode, S::CopyDest, kLabel);
}

// Fills dst with size zero bytes, so callers get the same contents on every run. dst may be null
// only when size is 0.
bool RenderContextNull::ReadBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst,
                                   GfxResourceStateTransitionMode mode)
{
    constexpr const char* kLabel = "RenderContextNull::ReadBuffer";
    if (!buffer || (!dst && size != 0))
        return kelogerr("RenderContextNull::ReadBuffer: no buffer or destination");
    if (!CheckRange(buffer, offset, size, kLabel) || !Require(buffer, mode, S::CopySource, kLabel))
        return false;
    // memset must not be given a null pointer even for a length of 0, and a null dst is allowed in
    // that case.
    if (size != 0)
        std::memset(dst, 0, size);
    return true;
}

uint64_t RenderContextNull::ReadBufferAsync(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst,
                                            GfxResourceStateTransitionMode mode)
{
    // The read is complete when this returns, so there is nothing to wait for: 1 stands for
    // success and 0 for failure.
    return ReadBuffer(buffer, offset, size, dst, mode) ? 1 : 0;
}

bool RenderContextNull::BlitTexture(ITexture* source, const TextureRegion*, uint32_t, ITexture* destination,
                                    const TextureRegion*, uint32_t, uint32_t, GfxResourceStateTransitionMode mode)
{
    constexpr const char* kLabel = "RenderContextNull::BlitTexture";
    if (!source || !destination)
        return kelogerr("RenderContextNull::BlitTexture: no source or destination texture");
    return Require(source, mode, S::CopySource, kLabel) && Require(destination, mode, S::CopyDest, kLabel);
}

// Blits from level 0 through the full mip count, which is why the two textures must have equally
// many levels. A null texture slips past that test on purpose of order: the overload above rejects
// it with its own message, and the count passed along is then 0 if the source is null.
bool RenderContextNull::BlitTexture(ITexture* source, const TextureRegion* sourceRegion, ITexture* destination,
                                    const TextureRegion* destinationRegion, GfxResourceStateTransitionMode mode)
{
    if (source && destination && source->GetDesc()->mipCount != destination->GetDesc()->mipCount)
        return kelogerr("RenderContextNull::BlitTexture: the textures have different mip counts");
    return BlitTexture(source, sourceRegion, 0, destination, destinationRegion, 0,
                       source ? source->GetDesc()->mipCount : 0, mode);
}

bool RenderContextNull::WriteTexture(ITexture* texture, const TextureRegion*, uint32_t, uint32_t, PixelFormat,
                                     const void*, GfxResourceStateTransitionMode mode)
{
    if (!texture)
        return kelogerr("RenderContextNull::WriteTexture: no texture");
    return Require(texture, mode, S::CopyDest, "RenderContextNull::WriteTexture");
}

// Writes zeros in the amount that a read of these levels, layers and texels takes, with the levels
// packed one after another. The caller's memory must hold the sum over the levels. For a full 64 x
// 64 region, one layer and a format of 4 bytes per 1 x 1 block, two levels take 16384 + 4096 =
// 20480 bytes.
bool RenderContextNull::ReadTexture(ITexture* texture, const TextureRegion* region, uint32_t firstMip,
                                    uint32_t mipCount, PixelFormat destinationFormat, void* dst,
                                    GfxResourceStateTransitionMode mode)
{
    if (!texture || !region || !dst)
        return kelogerr("RenderContextNull::ReadTexture: no texture, region or destination");
    const TextureDesc& desc = *texture->GetDesc();
    const PixelFormat format = destinationFormat == PixelFormat::Unknown ? desc.format : destinationFormat;
    const PixelFormatDescriptor& pixels = pixelformat::GetPixelFormatDescriptor(format);
    // Zero block dimensions would make BlocksAlong divide by zero.
    if (pixels.blockWidth == 0 || pixels.blockHeight == 0)
        return kelogerr("RenderContextNull::ReadTexture: no known pixel format");
    // A first level past the end becomes the last one, but a count that is too large is refused.
    // With 5 levels, firstMip 7 becomes 4; a mipCount of 1 is then accepted and 2 fails. Comparing
    // with the difference avoids a sum that could wrap.
    const uint32_t first = std::min(firstMip, desc.mipCount - 1);
    if (mipCount > desc.mipCount - first)
    {
        KE_LOG_ERROR("RenderContextNull::ReadTexture: {} levels from level {} exceed the {} of texture '{}'", mipCount,
                     first, desc.mipCount, texture->GetName());
        return false;
    }
    if (!Require(texture, mode, S::CopySource, "RenderContextNull::ReadTexture"))
        return false;

    // A copy, because the layer axis is rewritten below while the caller's region must stay
    // unchanged.
    TextureRegion box = *region;
    // The layers of the range that the texture has, at least one when any
    // are asked for, as each axis keeps at least one block: a range past
    // the last layer must not fill more than the texture holds.
    const auto layersOf = [&desc](uint32_t first, uint32_t end) -> uint64_t {
        // With 6 layers, [4, 10) wants 6, finds 2 and gives 2; [8, 9) finds none and still gives
        // 1. An empty range such as [3, 3) gives 0, which makes every level 0 bytes long.
        const uint64_t wanted = end > first ? end - first : 0;
        const uint64_t available = desc.layerCount > first ? desc.layerCount - first : 0;
        return wanted == 0 ? 0 : std::max<uint64_t>(std::min(wanted, available), 1);
    };
    uint64_t layers = 1;
    // Array layers travel in the y range of a 1D array and in the z range of 2D arrays and cubes.
    // They are taken out and that axis is set to [0, 1), because BlocksAlong would otherwise halve
    // the layer count at each level.
    if (desc.type == TextureType::Texture1DArray)
    {
        layers = layersOf(box.y0, box.y1);
        box.y0 = 0;
        box.y1 = 1;
    }
    else if (desc.type == TextureType::Texture2DArray || desc.type == TextureType::TextureCube ||
             desc.type == TextureType::TextureCubeArray)
    {
        layers = layersOf(box.z0, box.z1);
        box.z0 = 0;
        box.z1 = 1;
    }
    auto* out = static_cast<unsigned char*>(dst);
    for (uint32_t i = 0; i < mipCount; ++i)
    {
        // level counts from the top of the texture and scales its extents, while i counts from the
        // first level read and scales the region, which is given at that level.
        const uint32_t level = first + i;
        const uint64_t bytes = pixels.GetBytesPerBlock() * layers *
                               BlocksAlong(desc.width, box.x0, box.x1, level, i, pixels.blockWidth) *
                               BlocksAlong(desc.height, box.y0, box.y1, level, i, pixels.blockHeight) *
                               BlocksAlong(desc.depth, box.z0, box.z1, level, i, 1);
        std::memset(out, 0, bytes);
        out += bytes;
    }
    return true;
}

// Null structures and a null scratch buffer are accepted. Structures are handled first, so a
// failure among them leaves the scratch buffer's state alone.
bool RenderContextNull::UpdateBLAS(IAccelerationStructure* const* structures, uint64_t count, IBuffer* scratch,
                                   uint32_t, GfxResourceStateTransitionMode mode)
{
    constexpr const char* kLabel = "RenderContextNull::UpdateBLAS";
    for (uint64_t i = 0; i < count; ++i)
        if (!Require(structures[i], mode, S::AccelerationStructure, kLabel))
            return false;
    return Require(scratch, mode, S::UnorderedAccess, kLabel);
}

bool RenderContextNull::UpdateTLAS(IAccelerationStructure* const* structures, uint64_t count, const void*,
                                   IBuffer* scratch, uint32_t, GfxResourceStateTransitionMode mode)
{
    constexpr const char* kLabel = "RenderContextNull::UpdateTLAS";
    for (uint64_t i = 0; i < count; ++i)
        if (!Require(structures[i], mode, S::AccelerationStructure, kLabel))
            return false;
    // The scratch buffer comes last and needs UnorderedAccess, as in UpdateBLAS.
    return Require(scratch, mode, S::UnorderedAccess, kLabel);
}

// Unlike Require, an explicit transition treats a missing buffer as an error, since the buffer is
// the whole purpose of the call. The texture and acceleration structure versions do the same.
bool RenderContextNull::TransitionBufferState(IBuffer* buffer, GfxResourceState oldState, GfxResourceState newState,
                                              bool updateState)
{
    if (!buffer)
        return kelogerr("TransitionBufferState: no buffer");
    return detail::ExplicitTransition(*buffer, oldState, newState, updateState, detail::kBufferWords, kNoPrefix);
}

bool RenderContextNull::TransitionTextureState(ITexture* texture, GfxResourceState oldState,
                                               GfxResourceState newState, bool updateState)
{
    if (!texture)
        return kelogerr("TransitionTextureState: no texture");
    return detail::ExplicitTransition(*texture, oldState, newState, updateState, detail::kTextureWords, kNoPrefix);
}

bool RenderContextNull::TransitionAccelerationStructureState(IAccelerationStructure* structure,
                                                             GfxResourceState oldState, GfxResourceState newState,
                                                             bool updateState)
{
    if (!structure)
        return kelogerr("TransitionAccelerationStructureState: no acceleration structure");
    return detail::ExplicitTransition(*structure, oldState, newState, updateState,
                                      detail::kAccelerationStructureWords, kNoPrefix);
}

bool RenderContextNull::Flush()
{
    // Names and depth must be reset together: with the names gone and a depth of 2 left over,
    // BeginRegion would index past the end of the empty list. Regions still open are forgotten, so
    // an EndRegion that comes after this finds none and warns.
    m_regionNames.clear();
    m_regionDepth = 0;
    return true;
}
} // namespace ke::graphics
