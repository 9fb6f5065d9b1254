/*
 * Reads a ShaderConstantValue in one of two ways, so a caller can copy it without switching on its
 * index. Plain and array values come back as a byte span that points into the value; texture
 * values come back as a texture and sampler pair.
 */
#include "Renderer/ShaderConstantValue.h"

#include "Renderer/Textures/Texture.h"

#include <type_traits>

namespace ke::renderer
{
namespace
{
template <typename T>
struct IsVector : std::false_type
{
};
template <typename E>
struct IsVector<std::vector<E>> : std::true_type
{
};
} // namespace

ShaderConstantBytes GetShaderConstantBytes(const ShaderConstantValue& value)
{
    return std::visit(
        [](const auto& held) -> ShaderConstantBytes {
            using T = std::decay_t<decltype(held)>;
            // Vectors need their own branch: sizeof of the vector object would describe its
            // header, not its elements. Three int32_t elements give size 12 and elementSize 4.
            if constexpr (IsVector<T>::value)
            {
                using E = typename T::value_type;
                static_assert(std::is_trivially_copyable_v<E>);
                return {held.data(), held.size() * sizeof(E), sizeof(E)};
            }
            else if constexpr (std::is_same_v<T, Texture*> || std::is_same_v<T, TexturePair> ||
                               std::is_same_v<T, CountedTexturePair>)
                return {};
            else
            {
                static_assert(std::is_trivially_copyable_v<T>);
                // The visitor takes the value by reference, so this address lies inside the
                // caller's variant and holds until that is changed or destroyed.
                return {&held, sizeof(T), sizeof(T)};
            }
        },
        value);
}

bool GetShaderConstantTexture(const ShaderConstantValue& value, graphics::ShaderTextureBinding& out)
{
    if (const auto* texture = std::get_if<Texture*>(&value))
    {
        // A null Texture pointer still answers true, with both outputs null: the result tells the
        // kind of value, not that a texture exists.
        out.texture = *texture ? (*texture)->GetResource() : nullptr;
        out.sampler = *texture ? (*texture)->GetSamplerResource() : nullptr;
        return true;
    }
    if (const auto* pair = std::get_if<TexturePair>(&value))
    {
        out.texture = pair->texture;
        out.sampler = pair->sampler;
        return true;
    }
    if (const auto* counted = std::get_if<CountedTexturePair>(&value))
    {
        out.texture = counted->texture.Get();
        out.sampler = counted->sampler.Get();
        return true;
    }
    return false;
}
} // namespace ke::renderer
