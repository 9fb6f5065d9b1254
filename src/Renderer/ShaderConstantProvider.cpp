#include "Renderer/ShaderConstantProvider.h"

#include "Core/KEAny/KEAny.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameClock.h"
#include "Renderer/Renderer.h"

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
    modelMatrix = m;
    inverseModelMatrix = m.GetInverted();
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
bool ShaderConstantProvider::QueryMaterialValue(const std::string& name, graphics::GfxShaderResourceType, uint32_t,
                                                void*)
{
    KE_LOG_WARN("Material property name '{}' was not found", name);
    return false;
}
} // namespace ke::renderer
