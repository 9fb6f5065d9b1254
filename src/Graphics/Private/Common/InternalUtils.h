#pragma once

// Helpers every back end shares: the statistics and live-object registry
// kept by each object's constructor and destructor, the leak report at
// adapter destruction, and the resource-state rules of the render contexts
// (explicit transitions and transition-or-verify). Included by the back ends
// only.

#include "Graphics/Adapter.h"
#include "Graphics/Enums.h"
#include "Graphics/Objects.h"

#include <cstdint>

namespace ke::graphics::detail
{
enum class ObjectKind : uint8_t
{
    Texture,
    Buffer,
    AccelerationStructure,
    Shader,
    Pipeline,
    RenderTarget,
    Sampler,
};

// The type index of each kind is the first field of its description; the
// creation functions refuse descriptions whose type lies outside its table.
bool IsValidTypeIndex(ObjectKind kind, uint32_t typeIndex);

// A cube's faces are its layers: six square ones a cube (a cube array a
// whole number of cubes). Other shapes leave faces unset or name faces
// past the last; every back end refuses them.
inline bool CubeShapeFits(const TextureDesc& d)
{
    const bool cube = d.type == TextureType::TextureCube || d.type == TextureType::TextureCubeArray;
    return !cube || (d.width == d.height && d.layerCount % 6 == 0 &&
                     (d.type != TextureType::TextureCube || d.layerCount == 6));
}

// The first draw command a back end must refuse before issuing any: the
// drivers take a negative first, count, first instance or instance count
// as a huge unsigned one, and read indices past their buffer as whatever
// lies there. indexSize is the bytes of an index (0 for a draw without an
// index stream), read from indexOffset in a buffer of bufferBytes.
enum class DrawCommandFault : uint8_t
{
    None,
    Negative,
    PastIndices,
};
struct DrawCommandCheck
{
    DrawCommandFault fault = DrawCommandFault::None;
    uint64_t command = 0;
};
inline DrawCommandCheck CheckDrawCommands(const DrawCommand* commands, uint64_t commandCount, uint64_t indexSize,
                                          uint64_t indexOffset, uint64_t bufferBytes)
{
    const uint64_t available = bufferBytes > indexOffset ? bufferBytes - indexOffset : 0;
    for (uint64_t i = 0; i < commandCount; ++i)
    {
        const DrawCommand& c = commands[i];
        // Any negative value sets the sign bit of the four ORed together.
        if ((c.first | c.count | c.firstInstance | c.instanceCount) < 0)
            return {DrawCommandFault::Negative, i};
        if (indexSize && (static_cast<uint64_t>(c.first) + static_cast<uint64_t>(c.count)) * indexSize > available)
            return {DrawCommandFault::PastIndices, i};
    }
    return {};
}

class Tracking
{
public:
    // From the final class's constructor and destructor, with the same type
    // index and size.
    static void Made(Resource& object, ObjectKind kind, uint32_t typeIndex, uint64_t size);
    static void Gone(Resource& object, ObjectKind kind, uint32_t typeIndex, uint64_t size);
    // Logs every object still registered with the adapter as an error and
    // cuts it loose; run by the adapter's destructor.
    static void ReportLeftovers(IAdapter& adapter);
    static uint32_t ObjectCount(const IAdapter& adapter, uint32_t slot);
};

// The words of the state messages of one resource kind.
struct StateWords
{
    const char* transitionName; // "TransitionBufferState"
    const char* noun;           // "buffer"
};
inline constexpr StateWords kBufferWords{"TransitionBufferState", "buffer"};
inline constexpr StateWords kTextureWords{"TransitionTextureState", "texture"};
inline constexpr StateWords kAccelerationStructureWords{"TransitionAccelerationStructureState",
                                                        "acceleration structure"};

// The explicit transition rules of RenderContext.h, with the state read and
// written through the resource; prefix starts every message ("" or
// "[Vulkan] "). Nothing is recorded: a back end that records barriers does so
// with the resolved old state it is given through resolvedOld.
template <typename R>
bool ExplicitTransition(R& resource, GfxResourceState oldState, GfxResourceState newState, bool updateState,
                        const StateWords& words, const char* prefix, GfxResourceState* resolvedOld = nullptr);

// Brings the resource into `required` (Transition) or checks it is there
// (Verify); None and unknown modes pass. A resource in state Unknown passes
// both. label names the operation in the Verify error.
template <typename R>
bool TransitionOrVerify(R& resource, GfxResourceStateTransitionMode mode, GfxResourceState required,
                        const char* label, const StateWords& words, const char* prefix);

// The states that order writes: UnorderedAccess, CopyDest,
// AccelerationStructure.
inline constexpr uint32_t kWritableStates = 0x11040;
} // namespace ke::graphics::detail
