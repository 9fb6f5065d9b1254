#include "Renderer/ShaderConstantProvider.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/KEAny/KEAny.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameClock.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/Texture.h"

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

using Handler = void (*)(ShaderConstantProvider& provider, uint32_t arraySize, bool& skip, void* dst);

// The block of the project's loose values: filled member by member.
void FillMemberByMember(ShaderConstantProvider&, uint32_t, bool& skip, void*)
{
    skip = true;
}

const std::unordered_map<std::string, Handler>& BuiltIns()
{
    static const std::unordered_map<std::string, Handler> table = {
        {"mat", &FillMemberByMember},
    };
    return table;
}

// Bytes of one element of each GfxShaderResourceType, 0 where nothing is
// written (Unknown, Image, Buffer, AccelerationStructure).
uint32_t ElementSize(GfxShaderResourceType type)
{
    const auto value = static_cast<uint32_t>(type);
    if (value >= 1 && value <= 4)
        return value; // bools, one byte each
    if (value >= 5 && value <= 16)
        return 4 * ((value - 5) % 4 + 1);
    if (value >= 17 && value <= 25)
    {
        static constexpr uint32_t kFloatMatrices[] = {16, 24, 32, 24, 36, 48, 32, 48, 64};
        return kFloatMatrices[value - 17];
    }
    if (value >= 26 && value <= 29)
        return 8 * (value - 25);
    if (value >= 30 && value <= 38)
    {
        static constexpr uint32_t kDoubleMatrices[] = {32, 48, 64, 48, 72, 96, 64, 96, 128};
        return kDoubleMatrices[value - 30];
    }
    if (type == GfxShaderResourceType::Texture)
        return sizeof(graphics::ShaderTextureBinding);
    return 0;
}
// The KEType a persisted property must hold for a declared type, and its
// bytes; id 0 for the types a property cannot serve.
struct PersistedForm
{
    KEType id;
    uint32_t bytes;
};

PersistedForm PersistedFormOf(GfxShaderResourceType type)
{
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
    if (value.GetType() != form.id || value.GetObject() == nullptr)
        return false;
    std::memcpy(dst, value.GetObject(), form.bytes);
    return true;
}

ShaderConstantProvider::ShaderConstantProvider(Renderer& owner) : renderer(&owner), constantBuffers(owner) {}

uint64_t ShaderConstantProvider::DeclaredSize(GfxShaderResourceType type, uint32_t arraySize)
{
    return static_cast<uint64_t>(ElementSize(type)) * (arraySize == 0 ? 1 : arraySize);
}

void ShaderConstantProvider::SetModelMatrix(const TMatrix4<float>& m)
{
    if (!inverseSet || std::memcmp(&modelMatrix, &m, sizeof m) != 0)
    {
        modelMatrix = m;
        inverseModelMatrix = m.GetInverted();
        inverseSet = true;
    }
    ++objectCounter;
    ++drawCounter;
}

bool ShaderConstantProvider::QueryShaderConstant(const graphics::ShaderConstantRecord& uniform,
                                                 GfxShaderResourceType type, uint32_t arraySize, bool& skip,
                                                 void* dst)
{
    const auto& builtIns = BuiltIns();
    if (const auto found = builtIns.find(uniform.name); found != builtIns.end())
    {
        found->second(*this, arraySize, skip, dst);
        return true;
    }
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
    buffer = constantBuffers.GetBuffer(found, offset, drawCounter, objectCounter, FrameClock::Get().appFrame,
                                       renderer->currentEye, static_cast<int32_t>(blockId), size, frequency);
    return buffer != nullptr || found;
}
} // namespace ke::renderer

namespace ke::renderer
{
bool ShaderConstantProvider::CopyRuntimeValue(const std::string& name, const ShaderConstantValue& value,
                                              GfxShaderResourceType type, uint32_t arraySize, void* dst)
{
    const uint64_t room = DeclaredSize(type, arraySize);
    graphics::ShaderTextureBinding pair;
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
    // Booleans are stored as integers: one byte per component for a bool
    // declaration, as the adapter reads bools.
    if (type >= GfxShaderResourceType::Bool && type <= GfxShaderResourceType::BoolVec4 && value.index() >= 4 &&
        value.index() <= 7)
    {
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
        if (!isArray || bytes.elementSize == 0)
        {
            KE_LOG_WARN("Shader constant '{}' of {} bytes does not fit its declaration of {} bytes", name, size,
                        room);
            return false;
        }
        size = room / bytes.elementSize * bytes.elementSize;
    }
    if (size > 0)
        std::memcpy(dst, bytes.data, size);
    return true;
}

bool ShaderConstantProvider::CopyPersistedTexture(const std::string& name, const KEAny& value, void* dst)
{
    graphics::ShaderTextureBinding pair;
    if (value.GetType() == 136) // AssetLink, held by value
    {
        auto& link = *static_cast<AssetLink*>(value.GetObject());
        Asset* asset = link.GetAsset();
        if (asset == nullptr)
        {
            KE_LOG_WARN("KEAny material property '{}': AssetLink has no asset", name);
            return false;
        }
        Texture* texture = GetTextureOfAsset(asset);
        if (texture == nullptr)
        {
            KE_LOG_WARN("KEAny material property '{}': AssetLink asset has no supported texture type", name);
            return false;
        }
        pair = {texture->GetResource(), texture->GetSamplerResource()};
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
    std::memcpy(dst, &pair, sizeof pair);
    return true;
}

bool ShaderConstantProvider::QueryMaterialValue(const std::string& name, GfxShaderResourceType type,
                                                uint32_t arraySize, void* dst)
{
    if (const ShaderConstantValue* value = material->FindValue(name))
        return CopyRuntimeValue(name, *value, type, arraySize, dst);
    const KEAny* persisted = material->FindUniform(name);
    if (persisted == nullptr)
    {
        KE_LOG_WARN("Material property name '{}' was not found", name);
        return false;
    }
    if (type == GfxShaderResourceType::Texture)
        return CopyPersistedTexture(name, *persisted, dst);
    return CopyPersistedValue(name, *persisted, type, dst);
}
} // namespace ke::renderer
