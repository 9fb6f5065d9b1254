/*
 * Translates between type ids, type names and file extensions. The id-to-name direction is an
 * array built at compile time and works at any moment, while the name-to-id direction reads maps
 * that stay empty until KETypeInitNameMaps has run. KETypeFromExtension uses both a lower-case
 * copy of the type names and a separate table of foreign extensions. The maps are shared by all
 * callers and have no lock, so they must be filled before other threads look anything up.
 */
#include "Core/KEType/KEType.h"

#include "Core/KEType/CoreTypeIds.h"

#include <array>
#include <deque>
#include <string>
#include <unordered_map>

namespace
{
namespace Id = ke::CoreTypeId;

// One row of the name table. The name points to a string literal, so it stays valid for the whole
// run and can be used as a map key without a copy.
struct NamedId
{
    KEType id;
    const char* name;
};

// Every id of the program (CoreTypeIds.h) with its name. The names are
// stored in tree data (XML, JSON) and the ids in binary data, so neither may
// ever change.
// Ids without an entry (128, 408, 411 to 413, 1020, ...) are named "Invalid".
// clang-format off
constexpr NamedId kIdNames[] = {
    {0, "Unknown"}, {Id::Float, "float"}, {Id::Double, "double"}, {Id::Int8, "int8"}, {Id::Int16, "int16"},
    {Id::Int32, "int32"}, {Id::Int64, "int64"}, {Id::UInt8, "uint8"}, {Id::UInt16, "uint16"}, {Id::UInt32, "uint32"},
    {Id::UInt64, "uint64"}, {Id::Bool, "bool"}, {Id::String, "string"},

    {Id::Colori, "Colori"}, {Id::Color, "Color"}, {Id::ColorHSL, "ColorHSL"}, {Id::Vec2i, "Vec2i"},
    {Id::Vec2ui, "Vec2ui"}, {Id::Vec2f, "Vec2f"}, {Id::Vec2d, "Vec2d"}, {Id::Vec3i, "Vec3i"}, {Id::Vec3ui, "Vec3ui"},
    {Id::Vec3f, "Vec3f"}, {Id::Vec3d, "Vec3d"}, {Id::Vec4i, "Vec4i"}, {Id::Vec4ui, "Vec4ui"}, {Id::Vec4f, "Vec4f"},
    {Id::Vec4d, "Vec4d"}, {Id::Recti, "Recti"}, {Id::Rect, "Rect"}, {Id::Rangei, "Rangei"}, {Id::Range, "Range"},
    {Id::Asset, "Asset"}, {Id::Guid, "Guid"}, {Id::CommandLine, "CommandLine"}, {Id::Mat3, "Mat3"}, {Id::Mat4, "Mat4"},
    {Id::Quat, "Quat"}, {Id::Input, "Input"}, {Id::Gamepad, "Gamepad"}, {Id::ConfigMapBasic, "ConfigMapBasic"},
    {Id::FileBoxFile, "FileBoxFile"}, {Id::Image, "Image"}, {Id::Frustum, "Frustum"}, {Id::KEAny, "KEAny"},
    {Id::LuaTable, "LuaTable"}, {Id::LuaTableRef, "LuaTableRef"}, {Id::LuaNil, "LuaNil"}, {Id::AssetLink, "AssetLink"},
    {Id::BufAssetLink, "BufAssetLink"}, {Id::Vector_Vec4f, "Vector_Vec4f"}, {Id::Vector_Vec4i, "Vector_Vec4i"},
    {Id::Vector_uint32, "Vector_uint32"}, {Id::BinData, "BinData"}, {Id::FontFile, "FontFile"},
    {Id::Mat3x4f, "Mat3x4f"}, {Id::Mat3d, "Mat3d"}, {Id::Mat4d, "Mat4d"}, {Id::Mat3x4d, "Mat3x4d"},
    {Id::Vec2b, "Vec2b"}, {Id::Vec3b, "Vec3b"}, {Id::Vec4b, "Vec4b"}, {Id::AssetList, "AssetList"},
    {Id::VoxelFile, "VoxelFile"}, {Id::LuaFile, "LuaFile"}, {Id::ServerAsset, "ServerAsset"},
    {Id::ServerObject, "ServerObject"}, {Id::ServerComponent, "ServerComponent"},

    {Id::PixelFormat, "PixelFormat"}, {Id::Space, "Space"}, {Id::System, "System"}, {Id::CpuArch, "CpuArch"},
    {Id::Device, "Device"}, {Id::VRControllerButton, "VRControllerButton"}, {Id::Side, "Side"},
    {Id::CoreMessageLevel, "CoreMessageLevel"}, {Id::DisplayMode, "DisplayMode"}, {Id::GamepadButton, "GamepadButton"},
    {Id::GamepadAxis, "GamepadAxis"},

    {Id::UIWidget, "UIWidget"}, {Id::Button, "Button"}, {Id::Window, "Window"}, {Id::Panel, "Panel"},
    {Id::Header, "Header"}, {Id::Checkbox, "Checkbox"}, {Id::Inputbox, "Inputbox"}, {Id::Label, "Label"},
    {Id::Vectorbox, "Vectorbox"}, {Id::Slider, "Slider"}, {Id::Selectbox, "Selectbox"}, {Id::Colorbox, "Colorbox"},
    {Id::ButtonPanel, "ButtonPanel"}, {Id::Rangebox, "Rangebox"}, {Id::UI, "UI"}, {Id::UIGlyph, "UIGlyph"},
    {Id::Config, "Config"}, {Id::Atlas, "Atlas"}, {Id::AnyVar, "AnyVar"}, {Id::UIApp, "UIApp"},
    {Id::UIKeyDown, "UIKeyDown"}, {Id::UIKeyUp, "UIKeyUp"}, {Id::UIKey, "UIKey"}, {Id::UINoValue, "UINoValue"},
    {Id::UIFrameTexture, "UIFrameTexture"}, {Id::UIFrame, "UIFrame"}, {Id::WidgetLuaEvent, "WidgetLuaEvent"},
    {Id::UISize, "UISize"}, {Id::ClientPermission, "ClientPermission"}, {Id::Separator, "Separator"},
    {Id::Graph, "Graph"},

    {Id::UIPosType, "UIPosType"}, {Id::UISizeType, "UISizeType"}, {Id::UIPropertyMode, "UIPropertyMode"},
    {Id::UITextAlign, "UITextAlign"}, {Id::WidgetEvent, "WidgetEvent"}, {Id::UIInputType, "UIInputType"},
    {Id::UIButtonType, "UIButtonType"}, {Id::UISliderType, "UISliderType"}, {Id::UILabelType, "UILabelType"},
    {Id::UIRelativeTo, "UIRelativeTo"},

    {Id::AudioSource, "AudioSource"}, {Id::AudioMusic, "AudioMusic"}, {Id::AudioFile, "AudioFile"},
    {Id::Audio, "Audio"},

    {Id::Object, "Object"}, {Id::Filter, "Filter"}, {Id::Hit, "Hit"}, {Id::VVCollision, "VVCollision"},
    {Id::Collision, "Collision"}, {Id::VoxelEdit, "VoxelEdit"}, {Id::Overlap, "Overlap"},
    {Id::PhysSimEvent, "PhysSimEvent"}, {Id::PhysSimEvents, "PhysSimEvents"}, {Id::Scene, "Scene"},
    {Id::ServerSceneSettings, "ServerSceneSettings"}, {Id::VoxelDB, "VoxelDB"},
    {Id::VoxelInspectData, "VoxelInspectData"}, {Id::ServerScene, "ServerScene"}, {Id::ConfigMap, "ConfigMap"},
    {Id::ObjectLink, "ObjectLink"}, {Id::ComponentLink, "ComponentLink"}, {Id::Prefab, "Prefab"},
    {Id::VarTable, "VarTable"}, {Id::VarList, "VarList"}, {Id::VarEnum, "VarEnum"},

    {Id::Component, "Component"}, {Id::Camera, "Camera"}, {Id::Transform, "Transform"}, {Id::Script, "Script"},
    {Id::Mesh, "Mesh"}, {Id::MeshRenderer, "MeshRenderer"}, {Id::VoxelData, "VoxelData"},
    {Id::StaticVoxelData, "StaticVoxelData"}, {Id::VoxelRenderer, "VoxelRenderer"}, {Id::Sky, "Sky"},
    {Id::RigidBody, "RigidBody"}, {Id::VoxelDataParams, "VoxelDataParams"},
    {Id::VoxelDataResource, "VoxelDataResource"}, {Id::Shape, "Shape"}, {Id::BoxShape, "BoxShape"},
    {Id::SphereShape, "SphereShape"}, {Id::CapsuleShape, "CapsuleShape"}, {Id::CylinderShape, "CylinderShape"},
    {Id::PolygonShape, "PolygonShape"}, {Id::PolyhedronShape, "PolyhedronShape"},

    {Id::Server, "Server"}, {Id::Client, "Client"}, {Id::KE, "KE"},

    {Id::Effect, "Effect"}, {Id::Texture, "Texture"}, {Id::Material, "Material"}, {Id::Sampler, "Sampler"},
    {Id::SamplerParams, "SamplerParams"}, {Id::SkyTextureType, "SkyTextureType"},
    {Id::LightProbeTexture, "LightProbeTexture"}, {Id::SkyboxTexture, "SkyboxTexture"},
    {Id::HUNormalsTexture, "HUNormalsTexture"}, {Id::TextureArray, "TextureArray"},
    {Id::VPuzzleTextureArray, "VPuzzleTextureArray"}, {Id::RendererContext, "RendererContext"},
    {Id::TextureArrayLayerImage, "TextureArrayLayerImage"}, {Id::ZmaFile, "ZmaFile"},

    {Id::ResourceUsage, "ResourceUsage"}, {Id::PrimitiveTopology, "PrimitiveTopology"}, {Id::BlendMode, "BlendMode"},
    {Id::BlendFactor, "BlendFactor"}, {Id::BlendOp, "BlendOp"}, {Id::PolygonMode, "PolygonMode"},
    {Id::CullMode, "CullMode"}, {Id::TextureWrap, "TextureWrap"}, {Id::TextureFiltering, "TextureFiltering"},
    {Id::CompareFunc, "CompareFunc"}, {Id::StencilOp, "StencilOp"}, {Id::SamplerBorderColor, "SamplerBorderColor"},
    {Id::BlendParameters, "BlendParameters"}, {Id::DepthStencilParameters, "DepthStencilParameters"},
    {Id::StencilParams, "StencilParams"}, {Id::ShaderType, "ShaderType"}, {Id::ShaderFile, "ShaderFile"},
    {Id::TextureArrayAlignmentType, "TextureArrayAlignmentType"}, {Id::RendererStateFlags, "RendererStateFlags"},
    {Id::RTAttachmentFlags, "RTAttachmentFlags"}, {Id::ShaderPrecisionType, "ShaderPrecisionType"},
    {Id::AdapterType, "AdapterType"}, {Id::VSyncMode, "VSyncMode"}, {Id::DepthBufferMode, "DepthBufferMode"},
    {Id::TextureType, "TextureType"}, {Id::DrawingCommandsFlags, "DrawingCommandsFlags"},
    {Id::GfxUpdateFrequency, "GfxUpdateFrequency"}, {Id::GfxResourceMemoryUsage, "GfxResourceMemoryUsage"},
    {Id::GfxResourceState, "GfxResourceState"}, {Id::GfxResourceStateTransitionMode, "GfxResourceStateTransitionMode"},
    {Id::GfxFrontFaceWinding, "GfxFrontFaceWinding"}, {Id::GfxRTAttachmentLoadOp, "GfxRTAttachmentLoadOp"},
    {Id::GfxRTAttachmentStoreOp, "GfxRTAttachmentStoreOp"}, {Id::GfxRTAttachmentLayout, "GfxRTAttachmentLayout"},
    {Id::GfxVertexComponent, "GfxVertexComponent"}, {Id::GfxVertexComponentFormat, "GfxVertexComponentFormat"},
    {Id::GfxShaderResourceType, "GfxShaderResourceType"}, {Id::GfxRTXShaderGroupType, "GfxRTXShaderGroupType"},
    {Id::GfxIAccelerationStructureType, "GfxIAccelerationStructureType"},
    {Id::GfxIAccelerationStructureUsage, "GfxIAccelerationStructureUsage"}, {Id::GfxIBufferType, "GfxIBufferType"},
    {Id::GfxIBufferUsage, "GfxIBufferUsage"}, {Id::GfxIPipelineType, "GfxIPipelineType"},
    {Id::GfxITextureUsage, "GfxITextureUsage"}, {Id::LightprobeMapType, "LightprobeMapType"},

    {Id::RemoveType, "RemoveType"}, {Id::TmpLayerFlags, "TmpLayerFlags"}, {Id::CopyOperation, "CopyOperation"},
    {Id::InsertOperation, "InsertOperation"}, {Id::PhysSimEventType, "PhysSimEventType"}, {Id::HitType, "HitType"},

    {Id::ServerStateSignal, "ServerStateSignal"}, {Id::VoxMeshMethod, "VoxMeshMethod"},
    {Id::VoxMeshAlignment, "VoxMeshAlignment"}, {Id::VoxImageBlendMode, "VoxImageBlendMode"},
    {Id::VoxInterpolationMode, "VoxInterpolationMode"}, {Id::VoxRayDirection, "VoxRayDirection"},
    {Id::VoxRayIsectMode, "VoxRayIsectMode"}, {Id::VoxPointProjMode, "VoxPointProjMode"},
    {Id::VoxProjectionDirSetType, "VoxProjectionDirSetType"}, {Id::VoxVisualizationMode, "VoxVisualizationMode"},
};
// clang-format on

static_assert(std::size(kIdNames) == 243);

// Turns the list of pairs into an array indexed by id, so KETypeToName needs no search. Ids
// without a row keep the null pointer from the empty initialiser. If two rows had the same id, the
// later name would win.
constexpr std::array<const char*, kKETypeCount> MakeNameById()
{
    std::array<const char*, kKETypeCount> byId{};
    for (const NamedId& entry : kIdNames)
        byId[entry.id] = entry.name;
    return byId;
}

// Built during compilation, so a row with an id of 1300 or more would write past the array and
// stop the build instead of failing at run time.
constexpr std::array<const char*, kKETypeCount> kNameById = MakeNameById();

// One row of the foreign extension table. The text must be lower case and without a dot, because
// KETypeFromExtension brings its input to that form before it compares.
struct NamedExtension
{
    std::string_view extension;
    KEType id;
};

// File types of foreign extensions (lower case, without the dot). The
// program's own asset extensions are the type names behind ".ke".
// clang-format off
constexpr NamedExtension kExtensions[] = {
    {"glsl", Id::ShaderFile}, {"vert", Id::ShaderFile}, {"vs", Id::ShaderFile}, {"tesc", Id::ShaderFile},
    {"tcs", Id::ShaderFile}, {"tese", Id::ShaderFile}, {"tes", Id::ShaderFile}, {"geom", Id::ShaderFile},
    {"gs", Id::ShaderFile}, {"frag", Id::ShaderFile}, {"fs", Id::ShaderFile}, {"comp", Id::ShaderFile},
    {"cs", Id::ShaderFile}, {"rgen", Id::ShaderFile}, {"rahit", Id::ShaderFile}, {"rchit", Id::ShaderFile},
    {"rmiss", Id::ShaderFile}, {"rint", Id::ShaderFile}, {"rcall", Id::ShaderFile},

    {"png", Id::Image}, {"jpg", Id::Image}, {"jpeg", Id::Image}, {"bmp", Id::Image}, {"tga", Id::Image},
    {"dds", Id::Image}, {"pvr", Id::Image}, {"hdr", Id::Image}, {"webp", Id::Image},

    {"dat", Id::BinData}, {"ogg", Id::AudioFile}, {"mp3", Id::AudioFile}, {"ttf", Id::FontFile}, {"tte", Id::FontFile},
    {"otf", Id::FontFile}, {"kv", Id::VoxelFile}, {"kevv", Id::VoxelFile}, {"zma", Id::ZmaFile}, {"lua", Id::LuaFile},
};
// clang-format on

static_assert(std::size(kExtensions) == 38);

// Builds the map on the first call and returns the same one afterwards; C++ makes this
// initialisation safe when threads race for it. It doesn't depend on KETypeInitNameMaps, so ".png"
// gives Image even before that has run, while ".keScene" gives 0 until then.
const std::unordered_map<std::string_view, KEType>& ExtensionMap()
{
    static const std::unordered_map<std::string_view, KEType> map = []
    {
        std::unordered_map<std::string_view, KEType> built;
        // emplace keeps the first row when an extension is repeated, the opposite of the name maps
        // below, where a later entry replaces an earlier one.
        for (const NamedExtension& entry : kExtensions)
            built.emplace(entry.extension, entry.id);
        return built;
    }();
    return map;
}

// The lookup maps behind KETypeFromName and KETypeFromExtension. Their keys are views that own no
// text, so the characters they point to must live as long as the maps.
struct NameMaps
{
    // Exact spelling to id. The keys view the string literals of the table and of the extra names.
    std::unordered_map<std::string_view, KEType> byName;
    // Lower-case spelling to id, used only for extensions, where case is ignored.
    std::unordered_map<std::string_view, KEType> byLowerName;
    // A vector would not do: short strings usually keep their characters inside the string object,
    // so moving the objects as it grows would leave the views pointing at old memory.
    std::deque<std::string> lowerNames; // backs the keys of byLowerName; a deque never moves them
};

NameMaps& Maps()
{
    static NameMaps maps;
    return maps;
}

// Changes only the bytes A to Z and leaves all others as they are, independent of the locale, so
// UTF-8 text passes through intact. For 'S' the sum is 83 - 65 + 97 = 115, which is 's'.
std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}
} // namespace

// Never returns null. Id 609 gives "Scene", id 0 gives "Unknown", and both 128, which has no row,
// and 1300, which is out of range, give "Invalid".
const char* KETypeToName(KEType id)
{
    // The range test must come first, since the array has no entry at kKETypeCount or above.
    const char* name = id < kKETypeCount ? kNameById[id] : nullptr;
    return name ? name : "Invalid";
}

// Clears and refills the maps, so a second run ends with the same content. It must not run while
// another thread looks up a name, because the maps are empty or half filled in between.
void KETypeInitNameMaps()
{
    NameMaps& maps = Maps();
    maps.byName.clear();
    maps.byLowerName.clear();
    // Cleared after byLowerName, whose keys point into these strings.
    maps.lowerNames.clear();

    // Enters one name in both maps. An id may be added under several names; a name added twice
    // keeps the last id.
    const auto add = [&maps](std::string_view name, KEType id)
    {
        maps.byName[name] = id;
        // The lower-case text is stored in the deque first, and the key below views that stored
        // string. A view of the temporary result of AsciiLower would dangle once this statement
        // ended.
        const std::string& lower = maps.lowerNames.emplace_back(AsciiLower(name));
        maps.byLowerName[lower] = id;
    };
    for (const NamedId& entry : kIdNames)
        add(entry.name, entry.id);
    // An extra name for the id of Mesh, entered in the maps only. KETypeToName reads the array and
    // still gives "Mesh" for 704. Extra names also count for extensions, so ".keMeshData" gives
    // 704 as well.
    add("MeshData", 704);
    // The voxel file type is known by both its names: stored data and
    // scripts may use either.
    add("VoxelObject", 151);
    // A third name for 151, the shorter form of the one above.
    add("VoxelObj", 151);
}

// For C strings: null gives 0, and the name ends at its first zero byte.
KEType KETypeFromName(const char* name)
{
    return name ? KETypeFromName(std::string_view(name)) : KEType{0};
}

// Compares the full length of the view, so the seven bytes "Color", zero, "x" don't match "Color"
// and give 0. A result of 0 can also come from the name "Unknown", which the table gives to id 0.
KEType KETypeFromName(std::string_view name)
{
    const auto& byName = Maps().byName;
    const auto found = byName.find(name);
    return found == byName.end() ? KEType{0} : found->second;
}

// Normalises the text, then tries the type names and after them the foreign extensions. ".keScene"
// becomes "kescene", then "scene", and gives 609; ".PNG" becomes "png", is no type name, and gives
// 130 from the second table. Empty text gives 0.
KEType KETypeFromExtension(std::string_view extension)
{
    // Removes one dot at most, and the test for empty text must precede front(), which is
    // undefined on an empty view.
    if (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    std::string lower = AsciiLower(extension);
    // The prefix is optional, so "scene" finds the same type as "kescene". "kevv" is kept whole
    // because it is a foreign extension of its own: cut to "vv" it would match neither table,
    // whereas whole it gives VoxelFile (151).
    if (lower.size() >= 2 && lower.starts_with("ke") && lower != "kevv")
        lower.erase(0, 2);

    // Type names go first, so a type whose lower-case name equalled a foreign extension would take
    // that extension over.
    const auto& byLowerName = Maps().byLowerName;
    if (const auto found = byLowerName.find(lower); found != byLowerName.end())
        return found->second;
    const auto& extensions = ExtensionMap();
    const auto found = extensions.find(lower);
    return found == extensions.end() ? KEType{0} : found->second;
}
