/*
 * Ties an effect link to named uniform values and registers that pairing as a shared type with the
 * type system. Lookups that need the effect go through GetEffect, which loads the asset if
 * necessary, prepares the effect on first use and records the answer with the asset value's stamp.
 * The registered callbacks receive a pointer to a shared_ptr<Material> and pass tree-form work on
 * to XSer. Persisted uniforms and run-time values stay in separate maps, and only the former are
 * cloned and written.
 */
#include "Renderer/Material.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/Lua/KETypeOps.h"
#include "Core/Script/LuaConversions.h"
#include "Core/XNode/XNode.h"
#include "Renderer/Effect.h"

namespace ke::renderer
{
namespace
{
// A flat estimate per entry: the text of long names and whatever a value holds elsewhere are not
// counted.
constexpr uint64_t kBytesPerUniform = 48;

void CreateMaterial(void*& out)
{
    // The type's object is a shared_ptr on the heap, not the Material itself. The callbacks below
    // cast to that pointer type, so the two must change together.
    out = new std::shared_ptr<Material>(std::make_shared<Material>());
}

void SaveNothing(const void*, XFile&) {}

void LoadDefaultMaterial(void*& out, XFile&)
{
    // Reads nothing from the file, matching SaveNothing, so the file position stays in step for
    // whatever follows.
    CreateMaterial(out);
}

void XSerMaterial(XNode& node, void* object)
{
    if (const auto& material = *static_cast<std::shared_ptr<Material>*>(object))
        material->XSer(node);
}

void MaterialLinks(const KEAny& value, AssetLinkSet& links)
{
    // Reports the effect link only; persisted uniform values are not searched for links.
    if (const auto& material = *static_cast<const std::shared_ptr<Material>*>(value.GetObject()))
        links.insert(material->effect);
}

size_t MaterialMemory(const void* object)
{
    const auto& material = *static_cast<const std::shared_ptr<Material>*>(object);
    return material ? material->GetMemoryUsage() : 0;
}

// The shared object of the asset when it is of that type, loading it first.
template <typename T>
T* SharedObjectOf(Asset* asset, KEType id)
{
    if (asset == nullptr)
        return nullptr;
    if (asset->object.IsEmpty())
        asset->EnsureLoaded();
    const KETypeInfo* info = asset->object.GetInfo();
    // The cast below holds only for a value of exactly this type that is held shared, so both are
    // tested first. The returned pointer is borrowed: the asset's value keeps the ownership.
    if (info == nullptr || info->id != id || info->flags != 1)
        return nullptr;
    return static_cast<const std::shared_ptr<T>*>(asset->object.GetObject())->get();
}

// The rare paths of GetEffect, out of line: the strings they build would
// otherwise make every lookup save and restore registers.
[[gnu::cold, gnu::noinline]] Effect* ReportInvalidEffectLink(const std::string& materialName)
{
    AssetsReworkError(std::string("material has invalid effect asset link").append(materialName));
    return nullptr;
}

[[gnu::noinline]] void PrepareFirstUse(Effect& found, const std::string& oldId)
{
    // The name is filled in before initialisation, so InitAfterLoad already sees it. A name the
    // effect brought along is kept.
    if (found.name.empty())
        found.name = oldId;
    if (!found.initialised)
        found.InitAfterLoad();
}
} // namespace

Material::Material() : effect("Effect") {}

Material::Material(const AssetLink& effectLink, std::string materialName)
    : name(std::move(materialName)), effect(effectLink)
{
}

std::unique_ptr<Material> Material::Clone(const std::string& cloneName) const
{
    auto copy = std::make_unique<Material>(effect, cloneName);
    copy->uniforms = uniforms;
    return copy;
}

std::shared_ptr<Material> Material::Find(const std::string& materialName)
{
    const std::shared_ptr<Asset> asset = Assets::GetAssetByOldId(std::string(materialName).append(".Material"));
    if (!asset)
        return {};
    // Called for its loading and its type check, which make the cast below valid. The shared
    // pointer is then copied, so the caller shares ownership with the asset.
    if (SharedObjectOf<Material>(asset.get(), kMaterialTypeId) == nullptr)
        return {};
    return *static_cast<const std::shared_ptr<Material>*>(asset->object.GetObject());
}

Effect* Material::GetEffect() const
{
    // The link keeps its asset once found: only a link not resolved yet
    // needs the database.
    Asset* asset = effect.asset ? effect.asset.get() : effect.GetAsset();
    Effect* found = SharedObjectOf<Effect>(asset, kEffectTypeId);
    // Returns before foundEffect is written, so the earlier answer stays there and its stamp
    // decides whether it still counts.
    if (found == nullptr)
        return ReportInvalidEffectLink(name);
    // Taken before the first-use preparation: a change of the value while it
    // runs leaves the next lookup nothing to keep.
    foundEffect = {asset->object.Stamp(), found};
    if (found->name.empty() || !found->initialised)
        PrepareFirstUse(*found, effect.oldId);
    return found;
}

bool Material::HasProperty(const std::string& uniform) const
{
    // Both maps are asked first, so a name found there never causes the effect to be resolved or
    // loaded.
    if (uniforms.contains(uniform) || values.contains(uniform))
        return true;
    const Effect* found = GetEffect();
    return found != nullptr && found->propertyDefaults.contains(uniform);
}

const ShaderConstantValue* Material::FindValue(const std::string& uniform) const
{
    // The pointer leads into the map. Adding other names does not move it, and setting the same
    // name again changes the value it points to.
    if (const auto entry = values.find(uniform); entry != values.end())
        return &entry->second;
    const Effect* found = GetEffect();
    return found != nullptr ? found->FindPropertyDefault(uniform) : nullptr;
}

const KEAny* Material::FindUniform(const std::string& uniform) const
{
    const auto entry = uniforms.find(uniform);
    return entry != uniforms.end() ? &entry->second : nullptr;
}

void Material::SetProperty(const std::string& uniform, const ShaderConstantValue& value)
{
    // The name is not compared with the effect's properties; HasProperty answers true for it from
    // now on.
    values[uniform] = value;
}

void Material::XSer(XNode& node)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild("effect"))
            effect.XSer(*child);
        XNode* list = node.FindChild("uniforms");
        if (list == nullptr)
            return;
        // Cleared only after the list was found, since a missing list must leave the map alone.
        uniforms.clear();
        for (const auto& item : list->children)
        {
            XNode* key = item->FindChild("key");
            KEAny& entry = uniforms[key != nullptr ? key->value.GetText() : std::string()];
            // A repeated key yields the entry already filled. Without this, a second "p" for the
            // same name but lacking "val" would keep the first one's value.
            entry.Destroy();
            if (XNode* val = item->FindChild("val"))
                entry.XSer(*val);
        }
        return;
    }
    effect.XSer(node.AddChild("effect"));
    // Written even when there are no uniforms, so that loading clears the map instead of keeping
    // old entries. The entries follow the hash map's order, which is not sorted.
    XNode& list = node.AddChild("uniforms");
    for (auto& [key, value] : uniforms)
    {
        XNode& item = list.AddChild("p");
        item.AddChild("key").value.SetText(key);
        value.XSer(item.AddChild("val"));
    }
}

uint64_t Material::GetMemoryUsage() const
{
    return sizeof(Material) + name.capacity() + kBytesPerUniform * uniforms.size();
}

void RegisterMaterialType()
{
    // The callbacks set here rely on the shared registration, which makes a value's object a
    // shared_ptr<Material>.
    KETypeInfo* info = KETypeRegisterShared<Material>(kMaterialTypeId, 1);
    info->XFileSave = &SaveNothing;
    info->XFileLoad = &LoadDefaultMaterial;
    info->XSer = &XSerMaterial;
    info->ReferencedAssets = &MaterialLinks;
    info->MemorySize = &MaterialMemory;
    info->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<Material>>;
    info->FromLua = &KETypeFromLuaObjSharedImpl<Material>;
}
} // namespace ke::renderer
