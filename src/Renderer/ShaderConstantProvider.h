#pragma once

// The renderer's answer to every uniform and uniform block a bound shader
// declares: the adapter's draw asks it by exact name (QueryShaderConstant)
// and asks for a place per block (QueryConstantBuffer).
//
// A name is resolved first in the built-in table (BuiltInUniforms.h: one
// hash lookup; built once, on the first query, thread-safe), then in the
// material being drawn:
// its run-time value or its effect's default (copied by its alternative),
// else its persisted property (copied when it holds exactly the type the
// declaration needs). Texture uniforms receive ShaderTextureBinding pairs.
// The destination holds exactly what the declaration needs (type size x
// declared count, a texture pair per element, the record's declaredSize for
// Unknown: a built-in structure array fills it, a material value nothing), and
// nothing is written past it: an array value gives at most the declared
// count, a larger single value logs "Shader constant '{}' of {} bytes does
// not fit its declaration of {} bytes" and answers false, and a value that
// is no texture for a texture declaration logs "Shader constant '{}' is
// declared as a texture, but its value is no texture" and answers false.
//
// Failures answer false after a line (the adapter then reports the uniform):
// "Missing uniform '{}' handler, see ShaderConstantProvider::GetShaderConstant"
// (no material), "Material property name '{}' was not found", "KEAny
// material property '{}' has unsupported shader uniform type", and the
// texture-link lines of the material's textures.
//
// Block requests go to the constant-buffer manager with the draw and object
// counters (both advanced by SetModelMatrix, once per draw), the
// application's frame number and the renderer's current eye.
//
// Main dispatcher thread only.

#include "Core/Asset/AssetLink.h"
#include "Core/Math/Matrix.h"
#include "Graphics/ShaderConstants.h"
#include "Renderer/Objects/ConstantBuffers/ConstantBufferManager.h"
#include "Renderer/SameBytes.h"
#include "Renderer/ShaderConstantValue.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace ke
{
class KEAny;
}

namespace ke::renderer
{
class Renderer;
class Material;

class ShaderConstantProvider final : public graphics::IShaderConstantProvider
{
public:
    explicit ShaderConstantProvider(Renderer& owner);

    bool QueryShaderConstant(const graphics::ShaderConstantRecord& uniform, graphics::GfxShaderResourceType type,
                             uint32_t arraySize, bool& skip, void* dst) override;
    bool QueryConstantBuffer(uint32_t blockId, uint32_t size, graphics::GfxUpdateFrequency frequency, bool& found,
                             graphics::IBuffer*& buffer, uint32_t& offset) override;

    // Stores m and its inverse; advances the object and draw counters. The
    // inverse is computed only when m's bits differ from the last matrix
    // set, so a run of draws with one model matrix inverts it once.
    void SetModelMatrix(const TMatrix4<float>& m)
    {
        if (!SameBytes<sizeof m>(&modelMatrix, &m))
            StoreModelMatrix(m);
        ++objectCounter;
        ++drawCounter;
    }
    // The statistics record (or null), handed on to the constant buffers.
    void SetStatistics(graphics::FrameStatistics* statistics) { constantBuffers.statistics = statistics; }

    // Bytes a declaration of the type and count takes in a destination.
    static uint64_t DeclaredSize(graphics::GfxShaderResourceType type, uint32_t arraySize);
    // A persisted material property for a declaration of a plain type: its
    // bytes when it holds exactly the KEType the type needs (bool 11 ...
    // Mat4d 145), else false without a message; the unsupported types log
    // "KEAny material property '{}' has unsupported shader uniform type".
    // Textures are not handled here.
    static bool CopyPersistedValue(const std::string& name, const KEAny& value,
                                   graphics::GfxShaderResourceType type, void* dst);
    // A run-time value (or an effect default) by its alternative, whatever
    // the declared type, never past the declaration's size.
    static bool CopyRuntimeValue(const std::string& name, const ShaderConstantValue& value,
                                 graphics::GfxShaderResourceType type, uint32_t arraySize, void* dst);
    // A persisted texture property: a link to a Texture asset or a shared
    // Texture gives its pair (one pair, whatever the declared count).
    static bool CopyPersistedTexture(const std::string& name, const KEAny& value, void* dst);
    // The adapter sampler of a built-in sampler asset, made when it has
    // none; null after "AssetsReworkError: GetRendRes null!" when the asset
    // is missing or no sampler ("GetRendRes 2 null!" when it cannot be made
    // at first).
    static graphics::ISampler* GetRendRes(AssetLink& link);
    // The hyperuniform normal array from its data: the leading bytes (at
    // most 65,536) over zeros.
    static void CopyHUNormals(const std::vector<uint8_t>& data, std::array<uint8_t, 65536>& normals);

    Renderer* renderer;
    ConstantBufferManager constantBuffers;
    const Material* material = nullptr; // the material being drawn, not owned
    TMatrix4<float> modelMatrix;
    // Always modelMatrix's computed inverse, also before the first draw.
    TMatrix4<float> inverseModelMatrix = modelMatrix.GetInverted();
    uint64_t objectCounter = 0;
    uint32_t drawCounter = 0;
    // The built-in assets, by their fixed ids.
    AssetLink lutSamplerLink;
    AssetLink prefilterSamplerLink;
    AssetLink shadowSamplerLink;
    AssetLink lightProbeTextureLink;
    AssetLink huNormalsTextureLink;
    // The built-in error lines already logged (BuiltInUniforms.h): a frame
    // loop would repeat them at every draw.
    std::unordered_set<std::string> reportedBuiltInErrors;

private:
    void StoreModelMatrix(const TMatrix4<float>& m);
    bool QueryMaterialValue(const std::string& name, graphics::GfxShaderResourceType type, uint32_t arraySize,
                            void* dst);
};
} // namespace ke::renderer
