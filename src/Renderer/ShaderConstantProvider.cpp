/*
 * Supplies the values and constant buffers that shaders ask for while the adapter draws. A
 * uniform's name is looked up among the built-in handlers first, then in the current material,
 * where a run-time value goes before a persisted property. Material values are written as raw
 * bytes into the caller's memory after a check against the declared type, and a false answer from
 * that path leaves the memory untouched. The renderer stores the material and the model matrix in
 * this object before each draw, and the queries read them from there.
 */
#include "Renderer/ShaderConstantProvider.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Renderer/BuiltInUniforms.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/LightProbeTexture.h"
#include "Renderer/Textures/Sampler.h"
#include "Renderer/Textures/SkyboxTexture.h"
#include "Renderer/Textures/Texture.h"
#include "Renderer/Textures/TextureArray.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ke::renderer
{
namespace
{
using graphics::GfxShaderResourceType;

// Bytes of one element of each GfxShaderResourceType, 0 where nothing is
// written (Unknown, Image, Buffer, AccelerationStructure).
uint32_t ElementSize(GfxShaderResourceType type)
{
    // The ranges below rest on the numeric order of GfxShaderResourceType; inserting or moving an
    // enumerator there changes the sizes computed here.
    const auto value = static_cast<uint32_t>(type);
    if (value >= 1 && value <= 4)
        return value; // bools, one byte each
    // Three runs of one to four 4-byte components. Value 15, for example, gives (15 - 5) % 4 + 1 =
    // 3 components, so 12 bytes.
    if (value >= 5 && value <= 16)
        return 4 * ((value - 5) % 4 + 1);
    if (value >= 17 && value <= 25)
    {
        // Tightly packed sizes with no row or column padding: value 21 picks entry 4, nine floats
        // in 36 bytes.
        static constexpr uint32_t kFloatMatrices[] = {16, 24, 32, 24, 36, 48, 32, 48, 64};
        return kFloatMatrices[value - 17];
    }
    // One to four 8-byte components: 26 gives 8 bytes, 29 gives 32.
    if (value >= 26 && value <= 29)
        return 8 * (value - 25);
    if (value >= 30 && value <= 38)
    {
        static constexpr uint32_t kDoubleMatrices[] = {32, 48, 64, 48, 72, 96, 64, 96, 128};
        return kDoubleMatrices[value - 30];
    }
    // A texture is handed over as a texture and sampler pair, so its size is that of the binding
    // structure.
    if (type == GfxShaderResourceType::Texture)
        return sizeof(graphics::ShaderTextureBinding);
    return 0;
}
// The KEType a persisted property must hold for a declared type, and its
// bytes; id 0 for the types a property cannot serve.
struct PersistedForm
{
    KEType id;
    // Size of a single element; the declared array length plays no part for persisted properties.
    uint32_t bytes;
};

PersistedForm PersistedFormOf(GfxShaderResourceType type)
{
    // Of the matrices only the 3x3, 3x4 and 4x4 shapes have a persisted form. The others reach the
    // default, as do textures, which CopyPersistedTexture serves instead.
    switch (type)
    {
    case GfxShaderResourceType::Bool: return {11, 1};
    case GfxShaderResourceType::BoolVec2: return {147, 2};
    case GfxShaderResourceType::BoolVec3: return {148, 3};
    case GfxShaderResourceType::BoolVec4: return {149, 4};
    case GfxShaderResourceType::Int: return {5, 4};
    case GfxShaderResourceType::IntVec2: return {103, 8};
    case GfxShaderResourceType::IntVec3: return {107, 12};
    case GfxShaderResourceType::IntVec4: return {111, 16};
    case GfxShaderResourceType::UInt: return {9, 4};
    case GfxShaderResourceType::UIntVec2: return {104, 8};
    case GfxShaderResourceType::UIntVec3: return {108, 12};
    case GfxShaderResourceType::UIntVec4: return {112, 16};
    case GfxShaderResourceType::Float: return {1, 4};
    case GfxShaderResourceType::FloatVec2: return {105, 8};
    case GfxShaderResourceType::FloatVec3: return {109, 12};
    case GfxShaderResourceType::FloatVec4: return {113, 16};
    case GfxShaderResourceType::FloatMat3x3: return {122, 36};
    case GfxShaderResourceType::FloatMat3x4: return {143, 48};
    case GfxShaderResourceType::FloatMat4x4: return {123, 64};
    case GfxShaderResourceType::Double: return {2, 8};
    case GfxShaderResourceType::DoubleVec2: return {106, 16};
    case GfxShaderResourceType::DoubleVec3: return {110, 24};
    case GfxShaderResourceType::DoubleVec4: return {114, 32};
    case GfxShaderResourceType::DoubleMat3x3: return {144, 72};
    case GfxShaderResourceType::DoubleMat3x4: return {146, 96};
    case GfxShaderResourceType::DoubleMat4x4: return {145, 128};
    default: return {0, 0};
    }
}
} // namespace

bool ShaderConstantProvider::CopyPersistedValue(const std::string& name, const KEAny& value,
                                                GfxShaderResourceType type, void* dst)
{
    const PersistedForm form = PersistedFormOf(type);
    if (form.id == 0)
    {
        KE_LOG_WARN("KEAny material property '{}' has unsupported shader uniform type", name);
        return false;
    }
    // The ids must be equal, as nothing is converted: an Int property (5) is refused for a Float
    // declaration (1). This refusal writes no log line, unlike the one above.
    if (value.GetType() != form.id || value.GetObject() == nullptr)
        return false;
    std::memcpy(dst, value.GetObject(), form.bytes);
    return true;
}

namespace
{
// Fills in only the id and the type; the asset itself is asked for later, through GetAsset.
AssetLink BuiltInLink(KEType type, const char* id)
{
    AssetLink link;
    link.id = Guid::ParseHexString(id);
    link.type = type;
    return link;
}
} // namespace

// Keeps a plain pointer to the renderer, which owns this provider and therefore has to outlive it.
ShaderConstantProvider::ShaderConstantProvider(Renderer& owner)
    : renderer(&owner), constantBuffers(owner),
      lutSamplerLink(BuiltInLink(kSamplerTypeId, "c08029ec70ec16fd32fea1e427b6f7d0")),
      prefilterSamplerLink(BuiltInLink(kSamplerTypeId, "2426001a4a9f029f11c7e1a1190a676b")),
      shadowSamplerLink(BuiltInLink(kSamplerTypeId, "bd59387871aef7b9ec0e0150d332ab16")),
      lightProbeTextureLink(BuiltInLink(kLightProbeTextureTypeId, "0cbd9cc7b5c0f0830c915f54339fe871")),
      huNormalsTextureLink(BuiltInLink(kHUNormalsTextureTypeId, "6041a832b2d5e4d1295e33c79db2bfe9"))
{
}

// Creates the sampler's resource on first use; later calls return the one the sampler holds. The
// result is null when the link leads to no sampler or when both creation attempts leave it without
// a resource, so callers must be ready for null.
graphics::ISampler* ShaderConstantProvider::GetRendRes(AssetLink& link)
{
    Sampler* sampler = GetSamplerOfAsset(link.GetAsset());
    if (sampler == nullptr)
    {
        AssetsReworkError("GetRendRes null!");
        return nullptr;
    }
    if (!sampler->resource)
        sampler->InitSamplerResource();
    // A failed first attempt is reported and tried once more. The outcome of the second is
    // returned as it is, null included.
    if (!sampler->resource)
    {
        AssetsReworkError("GetRendRes 2 null!");
        sampler->InitSamplerResource();
    }
    return sampler->resource.Get();
}

void ShaderConstantProvider::CopyHUNormals(const std::vector<uint8_t>& data, std::array<uint8_t, 65536>& normals)
{
    // Cleared first so that short data leaves zeros behind it: 1000 bytes fill the start and the
    // other 64536 stay 0. Longer data is cut at 65536 bytes.
    normals.fill(0);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty())
        std::memcpy(normals.data(), data.data(), std::min(data.size(), normals.size()));
}

uint64_t ShaderConstantProvider::DeclaredSize(GfxShaderResourceType type, uint32_t arraySize)
{
    // An array size of 0 means a plain value and counts as one element: a 12-byte type gives 12
    // for 0 and 48 for 4. The product is formed in 64 bits so that a large array cannot wrap.
    // Types without an element size give 0, which leaves no room for any value.
    return static_cast<uint64_t>(ElementSize(type)) * (arraySize == 0 ? 1 : arraySize);
}

void ShaderConstantProvider::StoreModelMatrix(const TMatrix4<float>& m)
{
    // Both matrices are replaced together, so that a shader reading the two in one draw gets a
    // matching pair.
    modelMatrix = m;
    inverseModelMatrix = m.GetInverted();
}

bool ShaderConstantProvider::QueryShaderConstant(const graphics::ShaderConstantRecord& uniform,
                                                 GfxShaderResourceType type, uint32_t arraySize, bool& skip,
                                                 void* dst)
{
    const auto& builtIns = BuiltInUniforms();
    // A built-in name wins even when the material holds a value of the same name; that value is
    // then not looked at.
    if (const auto found = builtIns.find(uniform.name); found != builtIns.end())
    {
        // A structure's bytes come from the back end, not from its type; a
        // texture takes its pair only.
        const bool texture = type == GfxShaderResourceType::Texture;
        const uint64_t room = texture                                 ? 0
                              : type == GfxShaderResourceType::Unknown ? uniform.declaredSize
                                                                       : DeclaredSize(type, arraySize);
        BuiltInQuery query{*this, uniform.name, arraySize, room, skip, dst, texture};
        return found->second(query);
    }
    // PrepareDraw stores the material before the adapter draws. Without one, only built-in names
    // can be answered.
    if (material == nullptr)
    {
        KE_LOG_ERROR("Missing uniform '{}' handler, see ShaderConstantProvider::GetShaderConstant", uniform.name);
        return false;
    }
    return QueryMaterialValue(uniform.name, type, arraySize, dst);
}

bool ShaderConstantProvider::QueryConstantBuffer(uint32_t blockId, uint32_t size,
                                                 graphics::GfxUpdateFrequency frequency, bool& found,
                                                 graphics::IBuffer*& buffer, uint32_t& offset)
{
    // The block is requested with the draw and object counters, the application frame and the
    // current eye, next to its update frequency. These must be current when the adapter asks.
    buffer = constantBuffers.GetBuffer(found, offset, drawCounter, objectCounter, FrameBudget::Get().appFrame,
                                       renderer->currentEye, static_cast<int32_t>(blockId), size, frequency);
    // A null buffer still counts as an answer when found is set; the query fails only when there
    // is neither.
    return buffer != nullptr || found;
}
} // namespace ke::renderer

namespace ke::renderer
{
bool ShaderConstantProvider::CopyRuntimeValue(const std::string& name, const ShaderConstantValue& value,
                                              GfxShaderResourceType type, uint32_t arraySize, void* dst)
{
    // Upper bound for everything written to dst below, taken from the declaration and not from the
    // value.
    const uint64_t room = DeclaredSize(type, arraySize);
    graphics::ShaderTextureBinding pair;
    // Tested before the plain byte copies, because a texture value is passed on as a pair of
    // pointers and not as its stored contents.
    if (GetShaderConstantTexture(value, pair))
    {
        if (room < sizeof pair)
        {
            KE_LOG_WARN("Shader constant '{}' of {} bytes does not fit its declaration of {} bytes", name,
                        sizeof pair, room);
            return false;
        }
        std::memcpy(dst, &pair, sizeof pair);
        return true;
    }
    // The adapter reads a texture declaration's bytes as the pointers of a
    // texture and a sampler: any other value would be followed as one.
    if (type == GfxShaderResourceType::Texture)
    {
        KE_LOG_WARN("Shader constant '{}' is declared as a texture, but its value is no texture", name);
        return false;
    }
    // Booleans are stored as integers: one byte per component for a bool
    // declaration, as the adapter reads bools.
    if (type >= GfxShaderResourceType::Bool && type <= GfxShaderResourceType::BoolVec4 && value.index() >= 4 &&
        value.index() <= 7)
    {
        // Each 4-byte integer shrinks to one byte of 0 or 1: the integers 7, 0, -2 become 1, 0, 1.
        // As a bool takes one byte, room is also the number of components that fit, and surplus
        // integers are dropped. With fewer integers than components, the remaining bytes of dst
        // keep what they held.
        const ShaderConstantBytes ints = GetShaderConstantBytes(value);
        const size_t count = std::min<size_t>(ints.size / sizeof(int32_t), room);
        for (size_t i = 0; i < count; ++i)
        {
            int32_t component = 0;
            std::memcpy(&component, static_cast<const uint8_t*>(ints.data) + i * sizeof(int32_t), sizeof component);
            static_cast<uint8_t*>(dst)[i] = component != 0 ? 1 : 0;
        }
        return true;
    }
    const ShaderConstantBytes bytes = GetShaderConstantBytes(value);
    uint64_t size = bytes.size;
    if (size > room)
    {
        // An array gives at most the declared elements; a single value
        // larger than the declaration gives nothing.
        const bool isArray = value.index() >= 14 && value.index() <= 25;
        // The index range follows the order of the alternatives in ShaderConstantValue and must
        // move with it. An element size of 0 is refused here because the next step divides by it.
        if (!isArray || bytes.elementSize == 0)
        {
            KE_LOG_WARN("Shader constant '{}' of {} bytes does not fit its declaration of {} bytes", name, size,
                        room);
            return false;
        }
        // Rounds down to whole elements so that no element is cut in the middle: with room for 36
        // bytes and elements of 16, two are copied, 32 bytes.
        size = room / bytes.elementSize * bytes.elementSize;
    }
    // An empty value copies nothing and still succeeds, leaving dst as it was.
    if (size > 0)
        std::memcpy(dst, bytes.data, size);
    return true;
}

// Accepts a link to a texture asset, or a texture or texture array held directly in the property,
// and reduces each to the same pair of texture and sampler.
bool ShaderConstantProvider::CopyPersistedTexture(const std::string& name, const KEAny& value, void* dst)
{
    graphics::ShaderTextureBinding pair;
    if (value.GetType() == CoreTypeId::AssetLink) // held by value
    {
        auto& link = *static_cast<AssetLink*>(value.GetObject());
        Asset* asset = link.GetAsset();
        if (asset == nullptr)
        {
            KE_LOG_WARN("KEAny material property '{}': AssetLink has no asset", name);
            return false;
        }
        // The type tests below read the asset's object, so it has to be loaded before them. The
        // first draw that uses a linked texture may therefore do the loading itself.
        if (asset->object.IsEmpty())
            asset->EnsureLoaded();
        if (asset->object.GetType() == kTextureArrayTypeId)
        {
            // The object holds a shared_ptr, so one dereference reaches the pointer and the second
            // the array. The cast is valid only because the type id was compared first.
            TextureArray& array = **static_cast<const std::shared_ptr<TextureArray>*>(asset->object.GetObject());
            pair = {array.GetResource(), array.GetSamplerResource()};
        }
        else if (Texture* texture = GetTextureOfAsset(asset))
            pair = {texture->GetResource(), texture->GetSamplerResource()};
        else if (asset->object.GetType() == kSkyboxTextureTypeId)
        {
            SkyboxTexture& sky = **static_cast<const std::shared_ptr<SkyboxTexture>*>(asset->object.GetObject());
            pair = {sky.GetResource(), sky.GetSamplerResource()};
        }
        else
        {
            KE_LOG_WARN("KEAny material property '{}': AssetLink asset has no supported texture type", name);
            return false;
        }
    }
    else if (value.GetType() == kTextureArrayTypeId && value.GetObject() != nullptr)
    {
        // An empty shared_ptr is not dereferenced; the pair then stays as it was declared, and the
        // query still succeeds.
        if (const auto& array = *static_cast<const std::shared_ptr<TextureArray>*>(value.GetObject()))
            pair = {array->GetResource(), array->GetSamplerResource()};
    }
    else if (value.GetType() == kTextureTypeId && value.GetObject() != nullptr)
    {
        const auto& texture = *static_cast<const std::shared_ptr<Texture>*>(value.GetObject());
        if (texture)
            pair = {texture->GetResource(), texture->GetSamplerResource()};
    }
    else
    {
        KE_LOG_WARN("KEAny material property '{}' has unsupported texture KEType {}", name, value.GetType());
        return false;
    }
    // Copies bare pointers and adds no reference, so the texture and sampler must stay alive until
    // the adapter has used them.
    std::memcpy(dst, &pair, sizeof pair);
    return true;
}

// Needs a non-null material, which QueryShaderConstant checks before calling.
bool ShaderConstantProvider::QueryMaterialValue(const std::string& name, GfxShaderResourceType type,
                                                uint32_t arraySize, void* dst)
{
    // A run-time value hides the persisted property of the same name. If it does not fit the
    // declaration the query fails; it does not fall back to the property.
    if (const ShaderConstantValue* value = material->FindValue(name))
        return CopyRuntimeValue(name, *value, type, arraySize, dst);
    const KEAny* persisted = material->FindUniform(name);
    if (persisted == nullptr)
    {
        KE_LOG_WARN("Material property name '{}' was not found", name);
        return false;
    }
    // Textures branch off here because PersistedFormOf has no entry for them, and
    // CopyPersistedValue would reject them as unsupported.
    if (type == GfxShaderResourceType::Texture)
        return CopyPersistedTexture(name, *persisted, dst);
    return CopyPersistedValue(name, *persisted, type, dst);
}
} // namespace ke::renderer
