/*
 * Carries sampler settings between a tree, a binary record and an adapter sampler, and registers
 * both value types with the type system. Sampler adds its own layer, a "params" child or a record
 * header, and leaves the fields themselves to SamplerParams. Loading replaces only the settings:
 * an adapter sampler already held keeps the earlier ones until InitSamplerResource is called,
 * since GetResource creates one only when none is held.
 */
#include "Renderer/Textures/Sampler.h"

#include "Core/Asset/Asset.h"
#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Lua/KETypeOps.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"
#include "Renderer/XSerFields.h"

#include <memory>

namespace ke::renderer
{
namespace
{
using graphics::TextureWrap;
using namespace ke::ketype::detail;

// This and the two templates below turn the type table's untyped pointers into member calls. The
// pointer must be to a T, which holds as long as the id and T given to RegisterValue belong
// together.
template <typename T>
void XSerValue(XNode& node, void* object)
{
    static_cast<T*>(object)->XSer(node);
}

template <typename T>
void SaveValue(const void* object, XFile& file)
{
    static_cast<const T*>(object)->XSave(file);
}

// A default object read from the record; nothing is made when it throws.
template <typename T>
void LoadValue(void*& out, XFile& file)
{
    auto value = std::make_unique<T>();
    value->XLoad(file);
    out = value.release();
}

// T needs a default constructor, XSer, XSave and XLoad. All table entries are instantiated for the
// same T, so a new value type needs only one call.
template <typename T>
KETypeInfo* RegisterValue(KEType id)
{
    KETypeInfo* info = KETypeRegister<T>(id, 0);
    info->Create = &CreateValue<T>;
    info->Destroy = &DestroyValue<T>;
    info->Copy = &CopyValue<T>;
    info->XFileSave = &SaveValue<T>;
    info->XFileLoad = &LoadValue<T>;
    info->XSer = &XSerValue<T>;
    info->MemorySize = &SizeOfValue<T>;
    return info;
}
} // namespace

void SamplerParams::XSer(XNode& node)
{
    detail::XSerEnumField(node, "wrappingModeS", wrappingModeS);
    detail::XSerEnumField(node, "wrappingModeT", wrappingModeT);
    detail::XSerEnumField(node, "wrappingModeR", wrappingModeR);
    detail::XSerEnumField(node, "filtering", filtering);
    detail::XSerFloatField(node, "maxAnisotropy", maxAnisotropy);
    detail::XSerBoolField(node, "compareEnable", compareEnable);
    detail::XSerEnumField(node, "compareOp", compareOp);
    detail::XSerEnumField(node, "borderColor", borderColor);
}

// The order and widths written here are the format itself, as nothing in the record names a field.
// XLoad must read in exactly the same order.
void SamplerParams::XSave(XFile& file) const
{
    file.SaveTypeVer(kSamplerParamsTypeId, kVersion);
    file.WriteUInt32(Bits(wrappingModeS));
    file.WriteUInt32(Bits(wrappingModeT));
    file.WriteUInt32(Bits(wrappingModeR));
    file.WriteUInt32(Bits(filtering));
    file.WriteFloat(maxAnisotropy);
    file.WriteBool(compareEnable);
    file.WriteUInt32(Bits(compareOp));
    file.WriteUInt32(Bits(borderColor));
}

void SamplerParams::XLoad(XFile& file)
{
    file.LoadTypeVer(kSamplerParamsTypeId, kVersion);
    // Fields are read into a local and assigned at the end, so a read that throws halfway, say at
    // maxAnisotropy, has not yet changed this object.
    SamplerParams read;
    read.wrappingModeS = static_cast<TextureWrap>(file.ReadUInt32());
    read.wrappingModeT = static_cast<TextureWrap>(file.ReadUInt32());
    read.wrappingModeR = static_cast<TextureWrap>(file.ReadUInt32());
    read.filtering = static_cast<graphics::TextureFiltering>(file.ReadUInt32());
    read.maxAnisotropy = file.ReadFloat();
    read.compareEnable = file.ReadBool();
    read.compareOp = static_cast<graphics::CompareFunc>(file.ReadUInt32());
    read.borderColor = static_cast<graphics::SamplerBorderColor>(file.ReadUInt32());
    *this = read;
}

// When no renderer or adapter exists yet, `resource` stays empty and the next GetResource tries
// again.
Sampler::Sampler(const SamplerParams& initial) : params(initial)
{
    InitSamplerResource();
}

bool Sampler::InitSamplerResource()
{
    Renderer* renderer = GetRenderer();
    if (renderer == nullptr || !renderer->adapter)
        return kelogerr("Failed to create sampler for the given parameters");
    graphics::IAdapter& adapter = *renderer->adapter;

    graphics::SamplerDesc desc;
    desc.wrapS = params.wrappingModeS;
    desc.wrapT = params.wrappingModeT;
    desc.wrapR = params.wrappingModeR;
    desc.filtering = params.filtering;
    desc.maxAnisotropy = params.maxAnisotropy;
    desc.compareEnable = params.compareEnable;
    desc.compareFunc = params.compareOp;
    desc.borderColor = params.borderColor;
    // The replacement is made in `desc` and not in `params`, so a later save still writes
    // ClampToBorder. The flag gathers all three axes into a single warning.
    if (!adapter.GetCaps().clampToBorder)
    {
        bool replaced = false;
        for (TextureWrap* wrap : {&desc.wrapS, &desc.wrapT, &desc.wrapR})
            if (*wrap == TextureWrap::ClampToBorder)
            {
                *wrap = TextureWrap::ClampToEdge;
                replaced = true;
            }
        if (replaced)
            KE_LOG_WARN("The current graphics adapter does not support TextureWrap::ClampToBorder. This setting will "
                        "be forced to TextureWrap::ClampToEdge. If you still need this mode, you can check "
                        "KE_FEATURE_CLAMP_TO_BORDER in shader to verify support and implement it manually if not.");
    }

    // Held in a local first, so that a refusal returns before `resource` is touched.
    graphics::RefPtr<graphics::ISampler> created(adapter.CreateSampler(&desc, "sampler"));
    if (!created)
        return kelogerr("Failed to create sampler for the given parameters");
    resource = std::move(created);
    return true;
}

// The pointer is borrowed from `resource` and may end when InitSamplerResource replaces it. After
// a failure nothing is remembered, so each further call tries, and logs, again.
graphics::ISampler* Sampler::GetResource()
{
    if (!resource)
        InitSamplerResource();
    return resource.Get();
}

void Sampler::XSer(XNode& node)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild("params"))
            params.XSer(*child);
        return;
    }
    params.XSer(node.AddChild("params"));
}

void Sampler::XSave(XFile& file) const
{
    file.SaveTypeVer(kSamplerTypeId, kVersion);
    params.XSave(file);
}

// The params commit only once they are fully read, so a throw from either record leaves the whole
// Sampler as it was.
void Sampler::XLoad(XFile& file)
{
    file.LoadTypeVer(kSamplerTypeId, kVersion);
    params.XLoad(file);
}

Sampler* GetSamplerOfAsset(Asset* asset)
{
    if (asset == nullptr)
        return nullptr;
    if (asset->object.IsEmpty())
        asset->EnsureLoaded();
    // Tested after the load, so an asset that is still empty is turned away here as well. The
    // pointer returned below belongs to the asset's held value and must not be kept past it.
    if (asset->object.GetType() != kSamplerTypeId)
        return nullptr;
    return static_cast<Sampler*>(asset->object.GetObject());
}

void RegisterSamplerTypes()
{
    RegisterValue<Sampler>(kSamplerTypeId);
    RegisterValue<SamplerParams>(kSamplerParamsTypeId);
}
} // namespace ke::renderer
