#pragma once

// ShaderConstantValue: the run-time value of one uniform, held by materials
// (their run-time values) and by effects (their property defaults), and
// copied into the adapter's destination when a draw asks for the uniform.
//
// A tagged union whose index is part of the contract (scripts and the
// provider branch on it): 0 float, 1-3 float vectors, 4 int32, 5-7 int
// vectors, 8 uint32, 9-11 uint vectors, 12 Mat3, 13 Mat4, 14-17 float and
// float-vector arrays, 18-21 int arrays, 22-25 uint arrays, 26 a non-owning
// Texture pointer, 27 a non-owning adapter texture and sampler pair, 28 the
// same pair held by reference count. A default value is index 0 holding 0.0;
// a boolean is stored as index 4 (0 or 1). The arrays own their elements.
//
// ShaderConstantBytes and ShaderConstantTexture are what the constant
// provider reads: the packed bytes of a plain or array value, and the
// texture pair of a texture value (taking the adapter texture and sampler
// from a Texture at the time of the call). Main dispatcher thread only.

#include "Core/Math/Matrix.h"
#include "Core/Math/Vector.h"
#include "Graphics/Objects.h"
#include "Graphics/ShaderConstants.h"

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace ke::renderer
{
class Texture;

struct TexturePair
{
    graphics::ITexture* texture = nullptr;
    graphics::ISampler* sampler = nullptr;
};

// Copying adds a reference to both; replacing or destroying releases both.
struct CountedTexturePair
{
    graphics::RefPtr<graphics::ITexture> texture;
    graphics::RefPtr<graphics::ISampler> sampler;
};

using ShaderConstantValue =
    std::variant<float, TVector2<float>, TVector3<float>, TVector4<float>, int32_t, TVector2<int>, TVector3<int>,
                 TVector4<int>, uint32_t, TVector2<unsigned int>, TVector3<unsigned int>, TVector4<unsigned int>,
                 TMatrix3<float>, TMatrix4<float>, std::vector<float>, std::vector<TVector2<float>>,
                 std::vector<TVector3<float>>, std::vector<TVector4<float>>, std::vector<int32_t>,
                 std::vector<TVector2<int>>, std::vector<TVector3<int>>, std::vector<TVector4<int>>,
                 std::vector<uint32_t>, std::vector<TVector2<unsigned int>>, std::vector<TVector3<unsigned int>>,
                 std::vector<TVector4<unsigned int>>, Texture*, TexturePair, CountedTexturePair>;

inline constexpr size_t kShaderConstantTextureIndex = 26;

// The packed bytes of a value of index 0 to 25: `size` bytes at `data` made
// of `size / elementSize` elements (one for the plain alternatives; an
// empty array has size 0). All zero for the texture alternatives.
struct ShaderConstantBytes
{
    const void* data = nullptr;
    size_t size = 0;
    size_t elementSize = 0;
};
ShaderConstantBytes GetShaderConstantBytes(const ShaderConstantValue& value);

// The texture pair of a value of index 26 to 28 (for 26 the texture's
// GetResource and GetSamplerResource, either may be null); false for any
// other alternative.
bool GetShaderConstantTexture(const ShaderConstantValue& value, graphics::ShaderTextureBinding& out);
} // namespace ke::renderer
