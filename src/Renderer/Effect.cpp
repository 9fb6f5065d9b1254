/*
 * Turns an effect's serialised description (shader file links, render state, define lines) into
 * compiled shaders, one list per renderer state key. XSer reads the fields, InitAfterLoad expands
 * the linked files into `sources` and sets `ready`, and GetShader or GetDrawShaders compile when
 * the cache has no entry for the current key. `shaderCache` holds the shaders and `drawShaders`
 * only raw pointers to them, so code that drops cached lists also clears `drawShadersKept`. Blend
 * and depth-stencil records are separate assets reached through links, with shared defaults when a
 * link yields none.
 */
#include "Renderer/Effect.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Lua/KETypeOps.h"
#include "Core/Script/LuaConversions.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/XNode/XNode.h"
#include "Graphics/ShaderErrors.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/XSerFields.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

namespace ke::renderer
{
namespace
{
using graphics::ShaderType;

// Totals over all effects, raised in CompileShaders for failed attempts as well and read through
// GetCompileStats.
uint64_t gCompileCount = 0;
double gCompileSeconds = 0.0;

void XSerStringList(XNode& node, const char* key, std::vector<std::string>& list)
{
    if (node.loading)
    {
        // Cleared before the lookup, so a missing key loads as an empty list. XSerFloatArray and
        // XSerShaderFileMap differ: there a missing child keeps the present values.
        list.clear();
        if (XNode* child = node.FindChild(key))
            for (const auto& item : child->children)
                list.push_back(item->value.GetText());
        return;
    }
    XNode& child = node.AddChild(key);
    child.value.SetArray();
    for (const std::string& text : list)
        child.AddArrayItem().value.SetText(text);
}

void XSerStencil(XNode& node, const char* key, graphics::StencilParams& stencil)
{
    if (node.loading)
    {
        // Without the child the stencil keeps what it held, which lets older or shorter data fall
        // back on the defaults of the record.
        if (XNode* child = node.FindChild(key))
            stencil.XSer(*child);
        return;
    }
    stencil.XSer(node.AddChild(key));
}

void WriteInt32(XFile& file, int32_t value)
{
    file.WriteUInt32(static_cast<uint32_t>(value));
}

// The record the asset behind a link to something holds, or null.
template <typename T>
const T* LinkedRecord(AssetLink& link)
{
    // Gives a borrowed pointer: the shared_ptr inside the asset stays the owner, so the result is
    // for immediate use and not for keeping. A missing asset, a failed load and an object of
    // another type all end as null, which the callers replace by a default record.
    Asset* asset = link.GetAsset();
    // The record types register under their tags: no registry lookup per draw.
    if (asset == nullptr || !asset->EnsureLoaded() || asset->object.GetType() != T::kTypeTag)
        return nullptr;
    // The object is untyped, and only the tag comparison above makes this cast valid. What is
    // stored is a shared_ptr<T>, not a T, hence the second null check for an empty one.
    const auto* holder = static_cast<const std::shared_ptr<T>*>(asset->object.GetObject());
    return holder != nullptr ? holder->get() : nullptr;
}

const char* StageName(ShaderType stage)
{
    return graphics::ShaderStageToString(stage);
}

// Registry operations of the shared renderer records.
template <typename T>
void XSerShared(XNode& node, void* object)
{
    if (auto& held = *static_cast<std::shared_ptr<T>*>(object))
        held->XSer(node);
}

template <typename T>
void SaveShared(const void* object, XFile& file)
{
    if (const auto& held = *static_cast<const std::shared_ptr<T>*>(object))
        held->SaveToXFile(file);
}

template <typename T>
void LoadShared(void*& out, XFile& file)
{
    auto value = std::make_shared<T>();
    value->LoadFromXFile(file);
    // The registry object is a heap-allocated shared_ptr, the same form that LinkedRecord and the
    // other callbacks here cast back to.
    out = new std::shared_ptr<T>(std::move(value));
}

template <typename T>
KETypeInfo* RegisterRecord(KEType id)
{
    // Sets the callbacks common to the three records. XFile and memory callbacks differ per type,
    // so RegisterEffectTypes adds them to the returned info.
    KETypeInfo* info = KETypeRegisterShared<T>(id, 1);
    info->XSer = &XSerShared<T>;
    info->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<T>>;
    info->FromLua = &KETypeFromLuaObjSharedImpl<T>;
    return info;
}

// Forms a pair with LoadDefaultEffect: an effect puts no bytes into an XFile, so loading must not
// read any either, or it would consume data belonging to whatever follows in the stream.
void SaveNothing(const void*, XFile&) {}

void LoadDefaultEffect(void*& out, XFile&)
{
    out = new std::shared_ptr<Effect>(std::make_shared<Effect>());
}

// Reports what an effect depends on: one link per shader stage plus the two parameter links. A new
// AssetLink member of Effect has to be added here to be reported too.
void EffectLinks(const KEAny& value, AssetLinkSet& links)
{
    const auto& effect = *static_cast<const std::shared_ptr<Effect>*>(value.GetObject());
    if (!effect)
        return;
    for (const auto& entry : effect->shaderFiles)
        links.insert(entry.second);
    links.insert(effect->GetDepthStencilParamsLink());
    links.insert(effect->GetBlendParamsLink());
}

void NameEffect(void* object, const std::string& name)
{
    // Only an unnamed effect takes the name, so a name given earlier survives. The name also goes
    // into the shader text through BuildShaderText.
    if (auto& effect = *static_cast<std::shared_ptr<Effect>*>(object); effect && effect->name.empty())
        effect->name = name;
}

size_t EffectMemory(const void* object)
{
    const auto& effect = *static_cast<const std::shared_ptr<Effect>*>(object);
    return effect ? effect->MemorySize() : 0;
}
} // namespace

void XSerFloatArray(XNode& node, const char* childName, float* values, size_t count)
{
    if (!node.loading)
    {
        XNode& child = node.AddChild(childName);
        child.value.SetArray();
        for (size_t i = 0; i < count; ++i)
            child.AddArrayItem().value.SetDouble(values[i]);
        return;
    }
    XNode* child = node.FindChild(childName);
    if (child == nullptr)
        return;
    // Stops at the shorter of the two lengths: with count 4 and two stored items, values[0] and
    // values[1] are replaced and the last two keep their former contents. Surplus items are
    // ignored.
    for (size_t i = 0; i < count && i < child->children.size(); ++i)
        values[i] = static_cast<float>(child->children[i]->value.GetDouble());
}

// Stored as a child with one "p" item per stage, each holding a "key" (the stage as enum text) and
// a "val" (the link).
void XSerShaderFileMap(XNode& node, const char* childName, std::map<ShaderType, AssetLink>& files)
{
    if (!node.loading)
    {
        XNode& child = node.AddChild(childName);
        for (auto& [stage, link] : files)
        {
            XNode& item = child.AddChild("p");
            item.AddChild("key").value.SetText(XNode::EnumToStringKEType(1015, WidenEnumValue(stage)));
            link.XSer(item.AddChild("val"));
        }
        return;
    }
    XNode* child = node.FindChild(childName);
    if (child == nullptr)
        return;
    // Comes after the null check, so data without this child leaves the map alone, while an empty
    // child empties it.
    files.clear();
    for (const auto& item : child->children)
    {
        // An item without a "key" is filed under Unknown, a stage that LoadShader refuses with an
        // error.
        ShaderType stage = ShaderType::Unknown;
        if (XNode* key = item->FindChild("key"))
            item->StringToEnum(stage, key->value.GetText().c_str());
        // try_emplace keeps an existing entry, so two items of the same stage share one link and
        // the later "val" is read into it.
        AssetLink& link = files.try_emplace(stage, AssetLink("ShaderFile")).first->second;
        if (XNode* val = item->FindChild("val"))
            link.XSer(*val);
    }
}

void BlendParameters::SaveToXFile(XFile& file) const
{
    // The stream carries no field names: LoadFromXFile must read the same fields in the same order
    // and width. Changing either side alone shifts everything behind the change.
    file.SaveTypeVer(kTypeTag, kVersion);
    file.WriteBool(blendEnable);
    for (bool channel : colorWriteMask)
        file.WriteBool(channel);
    for (auto value : {graphics::Bits(srcColorBlendFactor), graphics::Bits(dstColorBlendFactor),
                       graphics::Bits(colorBlendOp), graphics::Bits(srcAlphaBlendFactor),
                       graphics::Bits(dstAlphaBlendFactor), graphics::Bits(alphaBlendOp)})
        WriteInt32(file, static_cast<int32_t>(value));
    for (float constant : blendConstants)
        file.WriteFloat(constant);
}

void BlendParameters::LoadFromXFile(XFile& file)
{
    file.LoadTypeVer(kTypeTag, kVersion);
    // Reads into a fresh record that replaces this one after the last field. A member that is not
    // read here therefore returns to its default instead of keeping its old value.
    BlendParameters read;
    read.blendEnable = file.ReadBool();
    for (bool& channel : read.colorWriteMask)
        channel = file.ReadBool();
    read.srcColorBlendFactor = static_cast<graphics::BlendFactor>(file.ReadInt32());
    read.dstColorBlendFactor = static_cast<graphics::BlendFactor>(file.ReadInt32());
    read.colorBlendOp = static_cast<graphics::BlendOp>(file.ReadInt32());
    read.srcAlphaBlendFactor = static_cast<graphics::BlendFactor>(file.ReadInt32());
    read.dstAlphaBlendFactor = static_cast<graphics::BlendFactor>(file.ReadInt32());
    read.alphaBlendOp = static_cast<graphics::BlendOp>(file.ReadInt32());
    for (float& constant : read.blendConstants)
        constant = file.ReadFloat();
    *this = read;
}

void BlendParameters::XSer(XNode& parent)
{
    // When loading, a missing "blendParams" node leaves the whole record unchanged; when saving,
    // the node is created, so the null check concerns loading only.
    XNode* node = parent.loading ? parent.FindChild("blendParams") : &parent.AddChild("blendParams");
    if (node == nullptr)
        return;
    detail::XSerBoolField(*node, "blendEnable", blendEnable);
    if (node->loading)
    {
        // The mask is looked up rather than created while loading; without it the four channel
        // switches stay as they are.
        if (XNode* mask = node->FindChild("colorWriteMask"))
        {
            detail::XSerBoolField(*mask, "r", colorWriteMask[0]);
            detail::XSerBoolField(*mask, "g", colorWriteMask[1]);
            detail::XSerBoolField(*mask, "b", colorWriteMask[2]);
            detail::XSerBoolField(*mask, "a", colorWriteMask[3]);
        }
    }
    else
    {
        XNode& mask = node->AddChild("colorWriteMask");
        detail::XSerBoolField(mask, "r", colorWriteMask[0]);
        detail::XSerBoolField(mask, "g", colorWriteMask[1]);
        detail::XSerBoolField(mask, "b", colorWriteMask[2]);
        detail::XSerBoolField(mask, "a", colorWriteMask[3]);
    }
    detail::XSerEnumField(*node, "srcColorBlendFactor", srcColorBlendFactor);
    detail::XSerEnumField(*node, "dstColorBlendFactor", dstColorBlendFactor);
    detail::XSerEnumField(*node, "colorBlendOp", colorBlendOp);
    detail::XSerEnumField(*node, "srcAlphaBlendFactor", srcAlphaBlendFactor);
    detail::XSerEnumField(*node, "dstAlphaBlendFactor", dstAlphaBlendFactor);
    detail::XSerEnumField(*node, "alphaBlendOp", alphaBlendOp);
    XSerFloatArray(*node, "blendConstants", blendConstants.data(), blendConstants.size());
}

// A stencil state without effect: compareOp Always lets every fragment pass, and the zero
// writeMask keeps the Increment of depthFailOp from changing any stencil bit. Giving writeMask a
// value would make that increment visible.
graphics::StencilParams DepthStencilParameters::DefaultStencil()
{
    graphics::StencilParams stencil;
    stencil.failOp = graphics::StencilOp::Keep;
    stencil.passOp = graphics::StencilOp::Keep;
    stencil.depthFailOp = graphics::StencilOp::Increment;
    stencil.compareOp = graphics::CompareFunc::Always;
    stencil.compareMask = 0;
    stencil.writeMask = 0;
    stencil.reference = 0;
    return stencil;
}

void DepthStencilParameters::SaveToXFile(XFile& file) const
{
    file.SaveTypeVer(kTypeTag, kVersion);
    file.WriteBool(stencilTestEnable);
    // Each face writes itself in the middle of this record, so the position of these two calls is
    // part of the layout, and the front face comes first in LoadFromXFile as well.
    frontBufferStencilParams.SaveToXFile(file);
    backBufferStencilParams.SaveToXFile(file);
    file.WriteBool(depthTestEnable);
    file.WriteBool(depthWriteEnable);
    file.WriteBool(depthBoundsTestEnable);
    WriteInt32(file, static_cast<int32_t>(graphics::Bits(depthCompareOp)));
    file.WriteFloat(minDepthBounds);
    file.WriteFloat(maxDepthBounds);
}

void DepthStencilParameters::LoadFromXFile(XFile& file)
{
    file.LoadTypeVer(kTypeTag, kVersion);
    DepthStencilParameters read;
    read.stencilTestEnable = file.ReadBool();
    read.frontBufferStencilParams.LoadFromXFile(file);
    read.backBufferStencilParams.LoadFromXFile(file);
    read.depthTestEnable = file.ReadBool();
    read.depthWriteEnable = file.ReadBool();
    read.depthBoundsTestEnable = file.ReadBool();
    read.depthCompareOp = static_cast<graphics::CompareFunc>(file.ReadInt32());
    read.minDepthBounds = file.ReadFloat();
    read.maxDepthBounds = file.ReadFloat();
    *this = read;
}

void DepthStencilParameters::XSer(XNode& parent)
{
    // Follows the pattern of BlendParameters::XSer: no node while loading means no change. The
    // stencil faces go through XSerStencil, which applies the same rule to each face.
    XNode* node = parent.loading ? parent.FindChild("depthStencilParams") : &parent.AddChild("depthStencilParams");
    if (node == nullptr)
        return;
    detail::XSerBoolField(*node, "stencilTestEnable", stencilTestEnable);
    XSerStencil(*node, "frontBufferStencilParams", frontBufferStencilParams);
    XSerStencil(*node, "backBufferStencilParams", backBufferStencilParams);
    detail::XSerBoolField(*node, "depthTestEnable", depthTestEnable);
    detail::XSerBoolField(*node, "depthWriteEnable", depthWriteEnable);
    detail::XSerBoolField(*node, "depthBoundsTestEnable", depthBoundsTestEnable);
    detail::XSerEnumField(*node, "depthCompareOp", depthCompareOp);
    detail::XSerFloatField(*node, "minDepthBounds", minDepthBounds);
    detail::XSerFloatField(*node, "maxDepthBounds", maxDepthBounds);
}

// The result is not null: an unset or unusable link gives the shared default record. The call may
// load the linked asset, since LinkedRecord asks for that on every use.
const BlendParameters* Effect::LinkedBlendParameters()
{
    const BlendParameters* linked = LinkedRecord<BlendParameters>(blendParams);
    return linked != nullptr ? linked : &DefaultBlendParameters();
}

const DepthStencilParameters* Effect::LinkedDepthStencilParameters()
{
    const DepthStencilParameters* linked = LinkedRecord<DepthStencilParameters>(depthStencilParams);
    return linked != nullptr ? linked : &DefaultDepthStencilParameters();
}

// Null means that the effect has no default for this uniform. The pointer refers into
// `propertyDefaults` and is valid only while that entry exists.
const ShaderConstantValue* Effect::FindPropertyDefault(const std::string& uniform) const
{
    const auto found = propertyDefaults.find(uniform);
    return found != propertyDefaults.end() ? &found->second : nullptr;
}

void Effect::XSer(XNode& node)
{
    XSerShaderFileMap(node, "shaderFiles", shaderFiles);
    detail::XSerLinkField(node, "depthStencilParams", depthStencilParams);
    detail::XSerLinkField(node, "blendParams", blendParams);
    detail::XSerEnumField(node, "polygonMode", polygonMode);
    detail::XSerEnumField(node, "cullMode", cullMode);
    detail::XSerBoolField(node, "overrideGeometryCullMode", overrideGeometryCullMode);
    detail::XSerFloatField(node, "lineWidth", lineWidth);
    XSerStringList(node, "defines", defines);
    XSerStringList(node, "rendererFlags", rendererFlags);
    XSerStringList(node, "attachmentMask", attachmentMask);
    // The fields just read make the expanded sources outdated; clearing the flag lets the next
    // InitAfterLoad do its work instead of returning at once.
    if (node.loading)
        initialised = false;
    // Saving may rewrite a legacy link too.
    Restamp();
}

void Effect::InitAfterLoad()
{
    if (initialised)
        return;
    // Set before the work, not after it: an effect that fails below is not tried again, with its
    // errors, at each call. It stays not ready until a load through XSer or a Reload clears the
    // flag.
    initialised = true;
    Restamp();
    // Stays false on the early returns below, so a failure at the second of three stages leaves
    // the first source in the map but GetShader still answers null.
    ready = false;
    sources.clear();
    includeFiles.clear();
    // Effects and their shader files are a server's assets: the names that
    // log lines quote are escaped.
    for (auto& [stage, link] : shaderFiles)
    {
        Asset* asset = link.GetAsset();
        if (asset == nullptr)
        {
            KE_LOG_ERROR("Failed to find shader file '{}' for effect {}", link.id.ToHexString(), EscapePeerText(name));
            return;
        }
        if (!LoadShader(stage, *asset, includeFiles))
        {
            KE_LOG_ERROR("Failed to load shader from asset '{}'", EscapePeerText(asset->name));
            const std::string message = fmt::format(
                "could not expand source of '{}' - check the log for the failing #include", asset->name);
            graphics::ReportShaderError(name.c_str(), "Source", message.c_str());
            return;
        }
    }
    // The lists hold enum names as text; they are turned into bit masks once here so that their
    // users need no string work.
    rendererFlagBits = KETypeGetFlagsFromEnumList<RendererStateFlags>(rendererFlags);
    attachmentMaskBits = KETypeGetFlagsFromEnumList<graphics::RTAttachmentFlags>(attachmentMask);
    ready = true;
}

bool Effect::LoadShader(ShaderType stage, Asset& asset, std::vector<std::filesystem::path>& collected)
{
    if (stage == ShaderType::Unknown)
        return kelogerr("Failed to load shader, because it was not possible to guess its type.Either provide the "
                        "type explicitly or supply a file with proper extension");
    // The type is compared before the cast, as the object is an untyped pointer. A failed load,
    // another type and an empty shared_ptr share the error below.
    const std::shared_ptr<ShaderFile>* holder = nullptr;
    if (asset.EnsureLoaded() && asset.object.GetType() == CoreTypeId::ShaderFile)
        holder = static_cast<const std::shared_ptr<ShaderFile>*>(asset.object.GetObject());
    if (holder == nullptr || !*holder)
    {
        KE_LOG_ERROR("Failed to load shader file content. '{}'", EscapePeerText(asset.name));
        return false;
    }
    // This creates the map entry before expansion has succeeded, which is why the failure path
    // erases it: CompileShaders compiles whatever it finds in `sources`.
    std::string& source = sources[stage];
    std::string path = asset.filepath;
    // Outside Windows, std::filesystem takes a backslash for an ordinary character, so "a\b.glsl"
    // would be one file name without a directory.
    for (char& c : path)
        if (c == '\\')
            c = '/';
    Renderer* renderer = GetRenderer();
    const bool expanded = renderer != nullptr &&
                          renderer->LoadShaderFile(std::filesystem::path(path), (*holder)->content, source, collected);
    if (expanded)
        return true;
    KE_LOG_ERROR("Failed to load shader from asset '{}'", EscapePeerText(asset.name));
    sources.erase(stage);
    return false;
}

// Gives the shader of one stage for the renderer's current state, or null if the effect is not
// ready, does not compile or has no such stage. The cache keeps ownership. A miss compiles all
// stages together, so asking for the fragment shader after the vertex shader is a plain lookup.
graphics::IShader* Effect::GetShader(int stage)
{
    Renderer* renderer = GetRenderer();
    if (!ready || renderer == nullptr)
        return nullptr;
    const uint64_t key = StateKey(renderer->stateFlags);
    auto found = shaderCache.find(key);
    if (found == shaderCache.end())
    {
        // A failed compilation leaves no cache entry, so the next request for this state compiles
        // and logs again.
        if (!CompileShaders(key))
        {
            KE_LOG_ERROR("Failed to compile shader of type {} for effect {} for renderer state {}",
                         KETypeEnumName<ShaderType>(stage), EscapePeerText(name),
                         KETypeCreateStringFromFlags<RendererStateFlags>(key, '|'));
            return nullptr;
        }
        // The earlier search ended at end(); the entry that CompileShaders added needs a new
        // lookup.
        found = shaderCache.find(key);
    }
    for (const auto& shader : found->second)
        if (static_cast<int>(shader->GetDesc()->type) == stage)
            return shader.Get();
    return nullptr;
}

// Fills one slot per stage in the order listed below, null where the effect has no such stage: an
// effect with only vertex and fragment shaders gives two pointers and three nulls. The returned
// array is a member, so a later call under another state overwrites it.
const std::array<graphics::IShader*, 5>& Effect::GetDrawShaders()
{
    // Vertex, Fragment, Geometry, TesselationControl, TesselationEvaluation.
    static constexpr int kStages[5] = {1, 5, 4, 2, 3};
    Renderer* renderer = GetRenderer();
    if (ready && renderer != nullptr)
    {
        const uint64_t key = StateKey(renderer->stateFlags);
        // The usual path for repeated draws: with an unchanged key the array is returned without
        // touching the cache. It relies on `drawShadersKept` being cleared wherever the shaders
        // behind the pointers may go.
        if (drawShadersKept && drawShadersKey == key)
            return drawShaders;
        // Only looks, without compiling. The first call for a new state falls through to the
        // GetShader loop, which compiles; the second fills the array here and marks it as kept.
        if (const auto found = shaderCache.find(key); found != shaderCache.end())
        {
            for (int i = 0; i < 5; ++i)
            {
                drawShaders[i] = nullptr;
                for (const auto& shader : found->second)
                    if (static_cast<int>(shader->GetDesc()->type) == kStages[i])
                    {
                        drawShaders[i] = shader.Get();
                        break;
                    }
            }
            drawShadersKey = key;
            drawShadersKept = true;
            return drawShaders;
        }
    }
    // Not compiled for this state (or not ready): each stage's own lookup,
    // with its compilation and its lines.
    for (int i = 0; i < 5; ++i)
        drawShaders[i] = GetShader(kStages[i]);
    return drawShaders;
}

bool Effect::CompileShaders(uint64_t key)
{
    // The list for this key is about to change, so the kept array must not be trusted until
    // GetDrawShaders has filled it again.
    drawShadersKept = false;
    Restamp();
    ShaderList& list = shaderCache[key];
    if (!list.empty())
        kelogwarn("expected empty shader list");
    // An effect without sources counts as compiled. Its empty list stays in the cache, so later
    // lookups find it and return null without another attempt.
    if (sources.empty())
        return true;
    Renderer* renderer = GetRenderer();
    for (const auto& [stage, source] : sources)
    {
        bool compiled = false;
        for (const auto& shader : list)
            compiled = compiled || shader->GetDesc()->type == stage;
        if (compiled)
        {
            KE_LOG_WARN("shader of type {} already exists in material {}, ignoring", StageName(stage),
                        EscapePeerText(name));
            continue;
        }
        const std::string text = BuildShaderText(key, source);

        graphics::ShaderDesc desc;
        desc.type = stage;
        // Times the adapter's CreateShader alone; putting the text together is not included.
        const auto start = std::chrono::steady_clock::now();
        graphics::IShader* shader = renderer != nullptr && renderer->adapter
                                        ? renderer->adapter->CreateShader(&desc, text.data(), text.size(), name.c_str())
                                        : nullptr;
        gCompileSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++gCompileCount;
        if (shader == nullptr)
        {
            KE_LOG_ERROR("error compiling shader of type {} in material {}", StageName(stage),
                         EscapePeerText(name));
            // All or nothing: shaders already made for this key go with the entry, so a list
            // lacking a stage is not taken for a complete one. `list` refers to the erased element
            // and must not be used after this line.
            shaderCache.erase(key);
            return false;
        }
        list.emplace_back(shader);
    }
    return true;
}

std::string Effect::BuildShaderText(uint64_t key, const std::string& source) const
{
    // Copies the text, since GetStateDefines returns a shared buffer that a call with another key
    // rewrites. The define lines go before the source so that its conditionals see them.
    std::string text = GetStateDefines(key);
    // Entries are copied as they stand with a line end added, so each must be a complete line of
    // shader text, including its own "#define".
    for (const std::string& line : defines)
        text.append(line).push_back('\n');
    AppendEffectDefineLines(name, text);
    text.append(source);
    return text;
}

void ReleaseLoadedEffectShaders()
{
    // Drops compiled shaders but keeps `sources` and `ready`, so the next GetShader compiles again
    // without reading files. Clearing `drawShadersKept` belongs to it, as the kept array would
    // point at released shaders. Assets whose object is not an effect, such as ones not loaded,
    // are passed over.
    for (const auto& asset : Assets::GetAssetsByType(kEffectTypeId))
        if (asset && asset->object.GetType() == kEffectTypeId)
            if (const auto* held = static_cast<const std::shared_ptr<Effect>*>(asset->object.GetObject()); held && *held)
            {
                (*held)->shaderCache.clear();
                (*held)->drawShadersKept = false;
                (*held)->Restamp();
            }
}

void Effect::Reload()
{
    // InitAfterLoad does not touch the cache. Left filled, it would go on serving shaders built
    // from the old sources under the same keys.
    shaderCache.clear();
    drawShadersKept = false;
    Restamp();
    // Drops the assets held by the links, so that InitAfterLoad requests them anew through
    // GetAsset.
    for (auto& entry : shaderFiles)
        entry.second.asset.reset();
    // Without this InitAfterLoad would return at once, and the effect would keep its old sources.
    initialised = false;
    InitAfterLoad();
}

const std::string& Effect::GetStateDefines(uint64_t key)
{
    // Remembers the last key for all effects together, as successive compilations often share a
    // state. Key 0 with empty text is a correct starting pair, since no bit gives no lines. The
    // returned reference changes with the next different key, and nothing locks these statics, so
    // calls must not overlap.
    static uint64_t cachedKey = 0;
    static std::string cachedText;
    if (key == cachedKey)
        return cachedText;
    static const std::pair<uint64_t, const char*> kLines[] = {
        {0x4, "#define KE_USE_MULTI_VIEW\n"}, {0x1, "#define KE_ENABLE_SHADOWS\n"},
        {0x2, "#define KE_ENABLE_FOG\n"},     {0x8, "#define KE_ENABLE_LIGHTING\n"},
        {0x10, "#define KE_ENABLE_PBR\n"},    {0x20, "#define KE_ENABLE_IBL\n"},
        {0x20000, "#define KE_DEPTH_PASS\n"}, {0x40, "#define KE_VR\n"},
        {0x80, "#define RA_SIBLING_GROUPING 2\n"},
    };
    cachedText.clear();
    // Lines come in table order, not bit order: key 0x5 gives KE_USE_MULTI_VIEW (0x4) first and
    // then KE_ENABLE_SHADOWS (0x1).
    for (const auto& [bit, line] : kLines)
        if ((key & bit) != 0)
            cachedText.append(line);
    cachedKey = key;
    return cachedText;
}

std::pair<uint64_t, double> Effect::GetCompileStats()
{
    return {gCompileCount, gCompileSeconds};
}

size_t Effect::MemorySize() const
{
    // An estimate from the object, its name, defines, file links and include paths. The expanded
    // sources and the compiled shaders are not part of the sum.
    size_t size = sizeof(Effect) + name.capacity();
    for (const std::string& line : defines)
        size += sizeof(std::string) + line.capacity();
    for (const auto& entry : shaderFiles)
        size += sizeof(entry) + entry.second.oldId.capacity();
    for (const auto& path : includeFiles)
        size += sizeof(path) + path.generic_string().size();
    return size;
}

void RegisterEffectTypes()
{
    KETypeInfo* effect = RegisterRecord<Effect>(kEffectTypeId);
    // Replaces XFile storage for effects by the empty pair, while the two parameter records below
    // write their fields for real.
    effect->XFileSave = &SaveNothing;
    effect->XFileLoad = &LoadDefaultEffect;
    effect->ReferencedAssets = &EffectLinks;
    effect->SetName = &NameEffect;
    effect->MemorySize = &EffectMemory;

    // Registered under the class's own tag, which LinkedRecord compares with the asset's type;
    // under any other id the links would silently yield the defaults.
    KETypeInfo* blend = RegisterRecord<BlendParameters>(BlendParameters::kTypeTag);
    blend->XFileSave = &SaveShared<BlendParameters>;
    blend->XFileLoad = &LoadShared<BlendParameters>;
    blend->MemorySize = &ketype::detail::SizeOfShared<BlendParameters>;

    KETypeInfo* depth = RegisterRecord<DepthStencilParameters>(DepthStencilParameters::kTypeTag);
    depth->XFileSave = &SaveShared<DepthStencilParameters>;
    depth->XFileLoad = &LoadShared<DepthStencilParameters>;
    depth->MemorySize = &ketype::detail::SizeOfShared<DepthStencilParameters>;
}
} // namespace ke::renderer
