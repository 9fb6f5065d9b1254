#pragma once

// What the renderer offers the back ends at draw time: the provider of every
// uniform, uniform block and resource the bound shaders declare, and the
// per-frame counter record the back ends add to while the renderer has
// attached it (IAdapter::frameStatistics, null while statistics are off).
//
// QueryShaderConstant writes `count` elements of `type` to dst in the layout
// of the type: scalars, vectors and column-major matrices tightly packed,
// bools one byte each, Texture elements as ShaderTextureBinding, a
// structure or an array of structures (type Unknown) as its members' values
// one after the other in at most the record's declaredSize bytes. It
// answers false (after its own message) when it has no value; a set skip
// flag means there is nothing to send (for a uniform block: its members
// come one by one). QueryConstantBuffer gives the buffer and byte offset at
// which the block of that binding point, size and update frequency is to be
// written for the current draw; a set skip flag means the data is already
// there.
//
// Both are called on the main dispatcher thread during a draw.

#include "Graphics/Enums.h"
#include "Graphics/Fwd.h"

#include <cstdint>
#include <map>
#include <string>

namespace ke::graphics
{
// The first part of every uniform record a back end hands to the provider.
struct ShaderConstantRecord
{
    std::string name;
    // Bytes of a declaration whose type does not tell them (a structure or
    // an array of structures); 0 for every other declaration, and where the
    // back end does not know them.
    uint32_t declaredSize = 0;
};

struct ShaderTextureBinding
{
    ITexture* texture = nullptr;
    ISampler* sampler = nullptr;
};
static_assert(sizeof(ShaderTextureBinding) == 16);

class IShaderConstantProvider
{
public:
    virtual ~IShaderConstantProvider() = default;
    virtual bool QueryShaderConstant(const ShaderConstantRecord& uniform, GfxShaderResourceType type, uint32_t count,
                                     bool& skip, void* dst) = 0;
    virtual bool QueryConstantBuffer(uint32_t bindingPoint, uint32_t dataSize, GfxUpdateFrequency frequency,
                                     bool& skip, IBuffer*& buffer, uint32_t& offset) = 0;
};

struct FrameStatistics
{
    struct Writes
    {
        uint32_t writes = 0;
        uint64_t bytes = 0;
        uint32_t type = 0;
    };

    uint32_t drawCalls = 0;
    uint64_t vertices = 0;
    uint64_t instancesRendered = 0; // an instance count of 0 counts as 1
    uint32_t shaderSwitches = 0;
    uint32_t textureBindings = 0;
    uint32_t samplerBindings = 0;
    uint32_t uniformBufferBindings = 0;
    uint32_t queryShaderConstant = 0;
    uint32_t setRenderTarget = 0;
    uint32_t clearRenderTarget = 0;
    uint32_t blitRenderTarget = 0;
    uint32_t bufferWrites = 0;
    uint64_t bufferBytesWritten = 0;
    Writes bufferWritesByType[8]; // row min(GfxIBufferType, 7)
    std::map<std::string, Writes> bufferWritesByName; // "(unnamed)" for an empty name
    uint32_t textureWrites = 0;
    uint64_t textureBytesWritten = 0;
    std::map<std::string, Writes> textureWritesByName;
    // Added by the renderer's constant-buffer manager: "cbuffer allocations"
    // and "cbuffer bytes allocated".
    uint32_t cbufferAllocations = 0;
    uint64_t cbufferBytesAllocated = 0;
};
} // namespace ke::graphics
