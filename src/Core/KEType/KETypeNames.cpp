#include "Core/KEType/KEType.h"

#include <array>
#include <deque>
#include <string>
#include <unordered_map>

namespace
{
struct NamedId
{
    KEType id;
    const char* name;
};

// Every id of the program with its name. The names are stored in tree data
// (XML, JSON) and the ids in binary data, so neither may ever change.
// Ids without an entry (128, 408, 411 to 413, 1020, ...) are named "Invalid".
// clang-format off
constexpr NamedId kIdNames[] = {
    {0, "Unknown"}, {1, "float"}, {2, "double"}, {3, "int8"}, {4, "int16"}, {5, "int32"}, {6, "int64"},
    {7, "uint8"}, {8, "uint16"}, {9, "uint32"}, {10, "uint64"}, {11, "bool"}, {12, "string"},

    {100, "Colori"}, {101, "Color"}, {102, "ColorHSL"}, {103, "Vec2i"}, {104, "Vec2ui"}, {105, "Vec2f"},
    {106, "Vec2d"}, {107, "Vec3i"}, {108, "Vec3ui"}, {109, "Vec3f"}, {110, "Vec3d"}, {111, "Vec4i"},
    {112, "Vec4ui"}, {113, "Vec4f"}, {114, "Vec4d"}, {115, "Recti"}, {116, "Rect"}, {117, "Rangei"}, {118, "Range"},
    {119, "Asset"}, {120, "Guid"}, {121, "CommandLine"}, {122, "Mat3"}, {123, "Mat4"}, {124, "Quat"},
    {125, "Input"}, {126, "Gamepad"}, {127, "ConfigMapBasic"}, {129, "FileBoxFile"}, {130, "Image"},
    {131, "Frustum"}, {132, "KEAny"}, {133, "LuaTable"}, {134, "LuaTableRef"}, {135, "LuaNil"}, {136, "AssetLink"},
    {137, "BufAssetLink"}, {138, "Vector_Vec4f"}, {139, "Vector_Vec4i"}, {140, "Vector_uint32"}, {141, "BinData"},
    {142, "FontFile"}, {143, "Mat3x4f"}, {144, "Mat3d"}, {145, "Mat4d"}, {146, "Mat3x4d"}, {147, "Vec2b"},
    {148, "Vec3b"}, {149, "Vec4b"}, {150, "AssetList"}, {151, "VoxelFile"}, {152, "LuaFile"}, {153, "ServerAsset"},
    {154, "ServerObject"}, {155, "ServerComponent"},

    {200, "PixelFormat"}, {201, "Space"}, {202, "System"}, {203, "CpuArch"}, {204, "Device"},
    {205, "VRControllerButton"}, {206, "Side"}, {207, "CoreMessageLevel"}, {208, "DisplayMode"},
    {209, "GamepadButton"}, {210, "GamepadAxis"},

    {300, "UIWidget"}, {301, "Button"}, {302, "Window"}, {303, "Panel"}, {304, "Header"}, {305, "Checkbox"},
    {306, "Inputbox"}, {307, "Label"}, {308, "Vectorbox"}, {309, "Slider"}, {310, "Selectbox"}, {311, "Colorbox"},
    {312, "ButtonPanel"}, {313, "Rangebox"}, {314, "UI"}, {315, "UIGlyph"}, {316, "Config"}, {317, "Atlas"},
    {318, "AnyVar"}, {319, "UIApp"}, {320, "UIKeyDown"}, {321, "UIKeyUp"}, {322, "UIKey"}, {323, "UINoValue"},
    {324, "UIFrameTexture"}, {325, "UIFrame"}, {326, "WidgetLuaEvent"}, {327, "UISize"}, {331, "ClientPermission"},
    {334, "Separator"}, {335, "Graph"},

    {400, "UIPosType"}, {401, "UISizeType"}, {402, "UIPropertyMode"}, {403, "UITextAlign"}, {404, "WidgetEvent"},
    {405, "UIInputType"}, {406, "UIButtonType"}, {407, "UISliderType"}, {409, "UILabelType"}, {410, "UIRelativeTo"},

    {500, "AudioSource"}, {501, "AudioMusic"}, {502, "AudioFile"}, {503, "Audio"},

    {600, "Object"}, {601, "Filter"}, {602, "Hit"}, {603, "VVCollision"}, {604, "Collision"}, {605, "VoxelEdit"},
    {606, "Overlap"}, {607, "PhysSimEvent"}, {608, "PhysSimEvents"}, {609, "Scene"}, {610, "ServerSceneSettings"},
    {611, "VoxelDB"}, {612, "VoxelInspectData"}, {613, "ServerScene"}, {614, "ConfigMap"}, {615, "ObjectLink"},
    {616, "ComponentLink"}, {617, "Prefab"}, {618, "VarTable"}, {619, "VarList"}, {620, "VarEnum"},

    {700, "Component"}, {701, "Camera"}, {702, "Transform"}, {703, "Script"}, {704, "Mesh"}, {705, "MeshRenderer"},
    {706, "VoxelData"}, {707, "StaticVoxelData"}, {708, "VoxelRenderer"}, {709, "Sky"}, {710, "RigidBody"},
    {712, "VoxelDataParams"}, {713, "VoxelDataResource"}, {714, "Shape"}, {715, "BoxShape"}, {716, "SphereShape"},
    {717, "CapsuleShape"}, {718, "CylinderShape"}, {719, "PolygonShape"}, {720, "PolyhedronShape"},

    {800, "Server"}, {801, "Client"}, {803, "KE"},

    {900, "Effect"}, {901, "Texture"}, {902, "Material"}, {903, "Sampler"}, {904, "SamplerParams"},
    {905, "SkyTextureType"}, {906, "LightProbeTexture"}, {907, "SkyboxTexture"}, {908, "HUNormalsTexture"},
    {909, "TextureArray"}, {911, "VPuzzleTextureArray"}, {912, "RendererContext"}, {913, "TextureArrayLayerImage"},
    {914, "ZmaFile"},

    {1000, "ResourceUsage"}, {1001, "PrimitiveTopology"}, {1002, "BlendMode"}, {1003, "BlendFactor"},
    {1004, "BlendOp"}, {1005, "PolygonMode"}, {1006, "CullMode"}, {1007, "TextureWrap"}, {1008, "TextureFiltering"},
    {1009, "CompareFunc"}, {1010, "StencilOp"}, {1011, "SamplerBorderColor"}, {1012, "BlendParameters"},
    {1013, "DepthStencilParameters"}, {1014, "StencilParams"}, {1015, "ShaderType"}, {1016, "ShaderFile"},
    {1017, "TextureArrayAlignmentType"}, {1018, "RendererStateFlags"}, {1019, "RTAttachmentFlags"},
    {1021, "ShaderPrecisionType"}, {1022, "AdapterType"}, {1023, "VSyncMode"}, {1024, "DepthBufferMode"},
    {1025, "TextureType"}, {1026, "DrawingCommandsFlags"}, {1027, "GfxUpdateFrequency"},
    {1028, "GfxResourceMemoryUsage"}, {1029, "GfxResourceState"}, {1030, "GfxResourceStateTransitionMode"},
    {1031, "GfxFrontFaceWinding"}, {1032, "GfxRTAttachmentLoadOp"}, {1033, "GfxRTAttachmentStoreOp"},
    {1034, "GfxRTAttachmentLayout"}, {1035, "GfxVertexComponent"}, {1036, "GfxVertexComponentFormat"},
    {1037, "GfxShaderResourceType"}, {1038, "GfxRTXShaderGroupType"}, {1039, "GfxIAccelerationStructureType"},
    {1040, "GfxIAccelerationStructureUsage"}, {1041, "GfxIBufferType"}, {1042, "GfxIBufferUsage"},
    {1043, "GfxIPipelineType"}, {1044, "GfxITextureUsage"}, {1045, "LightprobeMapType"},

    {1100, "RemoveType"}, {1101, "TmpLayerFlags"}, {1102, "CopyOperation"}, {1103, "InsertOperation"},
    {1104, "PhysSimEventType"}, {1105, "HitType"},

    {1200, "ServerStateSignal"}, {1210, "VoxMeshMethod"}, {1211, "VoxMeshAlignment"}, {1212, "VoxImageBlendMode"},
    {1213, "VoxInterpolationMode"}, {1214, "VoxRayDirection"}, {1215, "VoxRayIsectMode"},
    {1216, "VoxPointProjMode"}, {1217, "VoxProjectionDirSetType"}, {1218, "VoxVisualizationMode"},
};
// clang-format on

static_assert(std::size(kIdNames) == 243);

constexpr std::array<const char*, kKETypeCount> MakeNameById()
{
    std::array<const char*, kKETypeCount> byId{};
    for (const NamedId& entry : kIdNames)
        byId[entry.id] = entry.name;
    return byId;
}

constexpr std::array<const char*, kKETypeCount> kNameById = MakeNameById();

struct NamedExtension
{
    std::string_view extension;
    KEType id;
};

// File types of foreign extensions (lower case, without the dot). The
// program's own asset extensions are the type names behind ".ke".
// clang-format off
constexpr NamedExtension kExtensions[] = {
    {"glsl", 1016}, {"vert", 1016}, {"vs", 1016}, {"tesc", 1016}, {"tcs", 1016}, {"tese", 1016}, {"tes", 1016},
    {"geom", 1016}, {"gs", 1016}, {"frag", 1016}, {"fs", 1016}, {"comp", 1016}, {"cs", 1016}, {"rgen", 1016},
    {"rahit", 1016}, {"rchit", 1016}, {"rmiss", 1016}, {"rint", 1016}, {"rcall", 1016},

    {"png", 130}, {"jpg", 130}, {"jpeg", 130}, {"bmp", 130}, {"tga", 130}, {"dds", 130}, {"pvr", 130},
    {"hdr", 130}, {"webp", 130},

    {"dat", 141}, {"ogg", 502}, {"mp3", 502}, {"ttf", 142}, {"tte", 142}, {"otf", 142}, {"kv", 151},
    {"kevv", 151}, {"zma", 914}, {"lua", 152},
};
// clang-format on

static_assert(std::size(kExtensions) == 38);

const std::unordered_map<std::string_view, KEType>& ExtensionMap()
{
    static const std::unordered_map<std::string_view, KEType> map = []
    {
        std::unordered_map<std::string_view, KEType> built;
        for (const NamedExtension& entry : kExtensions)
            built.emplace(entry.extension, entry.id);
        return built;
    }();
    return map;
}

struct NameMaps
{
    std::unordered_map<std::string_view, KEType> byName;
    std::unordered_map<std::string_view, KEType> byLowerName;
    std::deque<std::string> lowerNames; // backs the keys of byLowerName; a deque never moves them
};

NameMaps& Maps()
{
    static NameMaps maps;
    return maps;
}

std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}
} // namespace

const char* KETypeToName(KEType id)
{
    const char* name = id < kKETypeCount ? kNameById[id] : nullptr;
    return name ? name : "Invalid";
}

void KETypeInitNameMaps()
{
    NameMaps& maps = Maps();
    maps.byName.clear();
    maps.byLowerName.clear();
    maps.lowerNames.clear();

    const auto add = [&maps](std::string_view name, KEType id)
    {
        maps.byName[name] = id;
        const std::string& lower = maps.lowerNames.emplace_back(AsciiLower(name));
        maps.byLowerName[lower] = id;
    };
    for (const NamedId& entry : kIdNames)
        add(entry.name, entry.id);
    add("MeshData", 704);
    add("VoxelObj", 151);
}

KEType KETypeFromName(const char* name)
{
    if (!name)
        return 0;
    const auto& byName = Maps().byName;
    const auto found = byName.find(name);
    return found == byName.end() ? KEType{0} : found->second;
}

KEType KETypeFromExtension(std::string_view extension)
{
    if (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    std::string lower = AsciiLower(extension);
    if (lower.size() >= 2 && lower.starts_with("ke") && lower != "kevv")
        lower.erase(0, 2);

    const auto& byLowerName = Maps().byLowerName;
    if (const auto found = byLowerName.find(lower); found != byLowerName.end())
        return found->second;
    const auto& extensions = ExtensionMap();
    const auto found = extensions.find(lower);
    return found == extensions.end() ? KEType{0} : found->second;
}
