#pragma once

// ShaderProgramCacheGL links the GL program of a set of stage shaders,
// reflects what it expects (vertex attributes, plain uniforms, uniform
// blocks), fixes each sampler uniform's texture units and each uniform
// block's binding point once at link time, and shares one program among the
// pipelines made from the same five shader objects. Binding points are
// shared across programs by block signature (name, size and member layout),
// so one bound uniform-buffer range serves every program that declares the
// same block; they are never given back while the adapter lives.
//
// Failures give null after one error line: "link: {}" (also entered in the
// shader-error registry with stage "Link"), "Unknown shader resource type
// !", "Maximum number of texture binding points exceeded", "Maximum number
// of uniform buffer binding points exceeded.", "glCreateProgram failed".
//
// One per adapter, on the context's thread only.

#include "Graphics/Enums.h"
#include "Graphics/Objects.h"
#include "Graphics/ShaderConstants.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ke::graphics
{
class AdapterGL;

struct AttributeGL
{
    int32_t location = -1;
    int32_t arraySize = 0;
    GfxVertexComponent component = GfxVertexComponent::Unknown;
    GfxVertexComponentFormat format = GfxVertexComponentFormat::Unknown;
};

// The name comes first (ShaderConstantRecord), as the provider expects.
struct UniformGL : ShaderConstantRecord
{
    // The GL location; a sampler's first texture unit; -1 without one
    // (members of uniform blocks among them).
    int32_t location = -1;
    int32_t offset = 0; // inside its block
    int32_t arraySize = 0;
    GfxShaderResourceType type = GfxShaderResourceType::Unknown;
};

struct UniformBlockGL
{
    std::string name;
    int32_t dataSize = 0;
    uint32_t binding = 0;
    int32_t blockIndex = 0;
    std::vector<int32_t> members; // indices into the program's uniforms
    GfxUpdateFrequency frequency = GfxUpdateFrequency::ObjectDraw;
};

class ShaderProgramGL
{
public:
    ShaderProgramGL(AdapterGL& adapter, uint32_t name) : m_adapter(adapter), name(name) {}
    ~ShaderProgramGL();
    ShaderProgramGL(const ShaderProgramGL&) = delete;
    ShaderProgramGL& operator=(const ShaderProgramGL&) = delete;

    void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    uint32_t GetRefCount() const { return static_cast<uint32_t>(m_refCount.load(std::memory_order_relaxed)); }

private:
    AdapterGL& m_adapter;
    std::atomic<int32_t> m_refCount{0};

public:
    uint32_t name;
    std::vector<AttributeGL> attributes;
    std::vector<UniformGL> uniforms;
    std::vector<UniformBlockGL> uniformBlocks;
};

// The update frequency a block's name asks for: "ObjectFrame", "ObjectDraw",
// "Once", "Frame" tried in that order as substrings; ObjectDraw otherwise.
GfxUpdateFrequency UpdateFrequencyFromBlockName(const std::string& name);
// Bytes of one element of the type as the provider writes it.
uint32_t ShaderResourceTypeSize(GfxShaderResourceType type);

class ShaderProgramCacheGL
{
public:
    // vertex, fragment, geometry, tessellation control, tessellation
    // evaluation; absent stages null.
    using ShaderSet = std::array<IShader*, 5>;

    explicit ShaderProgramCacheGL(AdapterGL& adapter) : m_adapter(adapter) {}

    RefPtr<ShaderProgramGL> GetShaderProgram(const ShaderSet& shaders, const char* name);
    RefPtr<ShaderProgramGL> CreateShaderProgram(const ShaderSet& shaders, const char* name);
    void RemoveShaderProgram(ShaderProgramGL* program);
    void Clear();
    size_t GetProgramCount() const { return m_programs.size(); }

private:
    struct SetHash
    {
        size_t operator()(const ShaderSet& set) const;
    };

    AdapterGL& m_adapter;
    std::unordered_map<ShaderSet, RefPtr<ShaderProgramGL>, SetHash> m_programs;
    std::unordered_map<std::string, uint32_t> m_blockBindings;
};
} // namespace ke::graphics
