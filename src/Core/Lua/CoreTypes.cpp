/*
 * Fills the type registry's records at start-up, so that a value known only by its id and an
 * untyped pointer can be created, copied, freed, stored, measured and pushed to Lua.
 * RegisterCoreTypes runs the whole sequence once, and a Register helper per family (scalar,
 * marker, list, shared object, asset content) puts matching operations into the record. The family
 * fixes what the void* points at: a T for plain values, a std::shared_ptr<T> for shared objects.
 * An operation placed in a record of the other family would cast to the wrong type. Some records
 * are refined afterwards by replacing slots the helper has set.
 */
#include "Core/Lua/CoreTypes.h"

#include "Core/Lua/CoreTypesInternal.h"
#include "Core/Lua/KETypeOps.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetList.h"
#include "Core/File/XFile.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Range.h"
#include "Core/Math/Rect.h"
#include "Core/Math/Vector.h"
#include "Core/Math/Color.h"
#include "Core/Math/CommandLine.h"
#include "Core/KEAny/Guid.h"
#include "Core/Math/ServerRef.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/LuaConversions.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/Script/ScriptVars.h"
#include "Core/System/Log.h"
#include "Core/Services/OSServices.h"
#include "Core/UI/Gamepad.h"
#include "Core/UI/Input.h"
#include "Core/UI/SystemWindow.h"
#include "Core/XNode/XNode.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
namespace CoreTypeId = ke::CoreTypeId;
using ke::ketype::detail::RegisterMathValue;
using ke::ketype::detail::RegisterPlain;

// The core enums whose native enum does not exist in this build key their
// records with these, so that a later native enum can take the id over.
enum class SpaceKey : int32_t
{
};
// The fixed underlying type lets this enum hold any int16_t, so the numbers given at registration
// are valid although it has no enumerators. It is 16 bits wide; the other four keys are 32.
enum class CpuArchKey : int16_t
{
};
enum class DeviceKey : int32_t
{
};
enum class VRControllerButtonKey : int32_t
{
};
enum class SideKey : int32_t
{
};

// Plain values -------------------------------------------------------------

using ke::ketype::detail::CopyValue;
using ke::ketype::detail::CreateValue;
using ke::ketype::detail::DestroyValue;
using ke::ketype::detail::LoadRaw;
using ke::ketype::detail::SaveRaw;

// Pairs with LoadBool: both use the file's own bool calls, so a change of the stored form has to
// be made on both sides, or whatever follows the bool is read from the wrong place.
void SaveBool(const void* object, ke::XFile& file)
{
    file.WriteBool(*static_cast<const bool*>(object));
}

void LoadBool(void*& out, ke::XFile& file)
{
    out = new bool(file.ReadBool());
}

using ke::ketype::detail::LoadString;
using ke::ketype::detail::SaveString;
using ke::ketype::detail::XSerScalar;

// A uint64 above the int64 range goes to Lua as a float only when the float
// holds it exactly.
ke::lua::Reference& Uint64ToLua(ke::lua::Reference& out, const void* object, lua_State* L)
{
    const uint64_t value = *static_cast<const uint64_t*>(object);
    ke::lua::StackGuard top(L);
    // Up to 9223372036854775807 the value fits a signed 64-bit integer and stays an integer in
    // Lua. Casting a larger one would make it negative.
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        lua_pushinteger(L, static_cast<lua_Integer>(value));
    else
    {
        // Doubles of this size lie 2048 apart, so the conversion may round: 2^63 is kept exactly,
        // while 2^63 + 1 becomes 2^63 and fails the comparison below.
        const double number = static_cast<double>(value);
        // The range test must come first. The largest uint64 rounds up to 2^64, and casting that
        // back to uint64_t is undefined behaviour; the short-circuit keeps the cast from running.
        if (!(number < 18446744073709551616.0) || static_cast<uint64_t>(number) != value)
            throw std::runtime_error("integer value will be misrepresented in lua");
        lua_pushnumber(L, number);
    }
    // Index -1 is whichever number was pushed above, so nothing else may be pushed before this
    // line.
    out = ke::lua::Reference(L, -1);
    return out;
}

// Markers: an empty object that only carries its type.
void SaveNothing(const void*, ke::XFile&) {}

// Counterpart of SaveNothing: no bytes were written, so none may be read, but the caller still
// gets an object in out.
template <typename T>
void LoadNew(void*& out, ke::XFile&)
{
    out = new T{};
}

// Leaves node and object alone in both directions, so after a tree load the object keeps the state
// it had.
void XSerNothing(XNode&, void*) {}

// Lists: one child "v" per element; loading replaces the list with one
// element per child, whatever the child's name.
template <typename E>
void XSerList(XNode& node, void* object)
{
    auto& list = *static_cast<std::vector<E>*>(object);
    if (!node.loading)
    {
        for (E& element : list)
        {
            XNode& child = node.AddArrayItem();
            // A uint32_t has no XSer member and is stored as the child's integer. Widening to 64
            // bits keeps 4294967295 positive.
            if constexpr (std::is_same_v<E, uint32_t>)
                child.value.SetInt64(element);
            else
                element.XSer(child);
        }
        return;
    }
    // Without this the loaded elements would be appended to the old ones. A node with no children
    // therefore gives an empty list.
    list.clear();
    list.reserve(node.children.size());
    for (const std::unique_ptr<XNode>& child : node.children)
    {
        E& element = list.emplace_back();
        // The cast keeps the low 32 bits and raises no error: a stored 4294967301 loads as 5, and
        // -1 as 4294967295.
        if constexpr (std::is_same_v<E, uint32_t>)
            element = static_cast<uint32_t>(child->value.GetInt64());
        else
            element.XSer(*child);
    }
}

// Shared objects: the value is a std::shared_ptr; copies share the object.
// A gamepad's default state is the idle pad of no device.
template <typename T>
std::shared_ptr<T> MakeDefaultShared()
{
    if constexpr (std::is_same_v<T, ke::Gamepad>)
        return std::make_shared<T>(0);
    else
        return std::make_shared<T>();
}

// What out receives is the address of a heap-allocated shared_ptr, not of the T itself. Destroy,
// Copy and the memory-size functions rely on this extra level.
template <typename T>
void CreateShared(void*& out)
{
    out = new std::shared_ptr<T>(MakeDefaultShared<T>());
}

// The file is deliberately not read, in step with SaveNothing. A type that gets a real save
// function needs its own load function too, as the config map has.
template <typename T>
void LoadNewShared(void*& out, ke::XFile&)
{
    CreateShared<T>(out);
}

// The map is filled before a holder exists, so if reading throws, out is unchanged and the map is
// freed. Each call makes a map of its own; two holders that shared one map when saved do not share
// it after loading.
void LoadConfigMap(void*& out, ke::XFile& file)
{
    auto map = std::make_shared<ke::ConfigMapBasic>();
    map->LoadXFile(file);
    out = new std::shared_ptr<ke::ConfigMapBasic>(std::move(map));
}

void SaveConfigMap(const void* object, ke::XFile& file)
{
    if (const auto& map = *static_cast<const std::shared_ptr<ke::ConfigMapBasic>*>(object))
        map->SaveXFile(file);
}

// Works on the held map in place in both directions, so a load is seen by every holder that shares
// it. A null holder leaves the node as it is and gets no new map.
void XSerConfigMap(XNode& node, void* object)
{
    if (const auto& map = *static_cast<std::shared_ptr<ke::ConfigMapBasic>*>(object))
        map->XSer(node);
}

// The map object, then per entry its node, its key and its value, counted
// under the map's lock.
size_t ConfigMapMemorySize(const void* object)
{
    const auto& map = *static_cast<const std::shared_ptr<ke::ConfigMapBasic>*>(object);
    return map ? map->GetMemorySize() : 0;
}

void XSerAssetList(XNode& node, void* object)
{
    if (const auto& list = *static_cast<std::shared_ptr<ke::AssetList>*>(object))
        list->XSer(node);
}

// An asset reports what its own content refers to; a null asset nothing.
void AssetReferencedAssets(const ke::KEAny& value, ke::AssetLinkSet& links)
{
    // GetObject yields the address of the holder, hence the cast to a shared_ptr rather than to an
    // Asset.
    ke::Asset::CallTypeHandler(*static_cast<const std::shared_ptr<ke::Asset>*>(value.GetObject()), links);
}

// The content objects of assets count their bytes. The fixed parts are
// those of the object's byte container.
size_t ImageMemorySize(const void* object)
{
    const auto& image = *static_cast<const std::shared_ptr<ke::Image>*>(object);
    return image ? static_cast<size_t>(image->GetDataSize()) : 0;
}

// Counts reserved room, not just used bytes: 10 bytes in a buffer with capacity 16 report 16 + 24
// = 40.
size_t BinDataMemorySize(const void* object)
{
    const auto& bytes = *static_cast<const std::shared_ptr<ke::BinData>*>(object);
    return bytes ? bytes->data.capacity() + 24 : 0;
}

// Serves any content class with a sized content member. It counts the used size, so 10 bytes
// report 10 + 32 = 42.
template <typename T>
size_t FileContentMemorySize(const void* object)
{
    const auto& file = *static_cast<const std::shared_ptr<T>*>(object);
    return file ? file->content.size() + 32 : 0;
}

// Registration ---------------------------------------------------------------

template <typename T>
void RegisterScalar(KEType id)
{
    KETypeInfo* info = RegisterPlain<T>(id);
    // A string keeps its text outside the object in general, so its raw bytes cannot stand for its
    // value; it takes the packed form. Bool has its own pair, and the remaining scalars are stored
    // as raw bytes.
    if constexpr (std::is_same_v<T, std::string>)
    {
        info->XFileSave = &SaveString;
        info->XFileLoad = &LoadString;
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        info->XFileSave = &SaveBool;
        info->XFileLoad = &LoadBool;
    }
    else
    {
        info->XFileSave = &SaveRaw<T>;
        info->XFileLoad = &LoadRaw<T>;
    }
    info->XSer = &XSerScalar<T>;
    // Of the scalars registered here only uint64_t can exceed Lua's signed 64-bit integer, so it
    // alone needs the checked push. Reading from Lua uses the common conversion for all of them.
    if constexpr (std::is_same_v<T, uint64_t>)
        info->ToLua = &Uint64ToLua;
    else
        info->ToLua = &KETypeToLuaObjImpl<T>;
    info->FromLua = &KETypeFromLuaObjImpl<T>;
}

template <typename T>
void RegisterMarker(KEType id)
{
    KETypeInfo* info = RegisterPlain<T>(id);
    info->XFileSave = &SaveNothing;
    info->XFileLoad = &LoadNew<T>;
    info->XSer = &XSerNothing;
    info->ToLua = &KETypeToLuaObjImpl<T>;
    info->FromLua = &KETypeFromLuaObjImpl<T>;
}

template <typename E>
void RegisterList(KEType id)
{
    KETypeInfo* info = RegisterPlain<std::vector<E>>(id);
    // Only the tree form is added to the life-time operations; lists get no binary or Lua
    // operations here.
    info->XSer = &XSerList<E>;
}

template <typename T>
KETypeInfo* RegisterSharedLifetime(KEType id)
{
    using Holder = std::shared_ptr<T>;
    // The record is bound to T, while the operations handle the holder. Copy adds an owner and
    // Destroy removes one, so the T itself dies with its last holder.
    KETypeInfo* info = KETypeRegister<T>(id, 1);
    info->Create = &CreateShared<T>;
    info->Destroy = &DestroyValue<Holder>;
    info->Copy = &CopyValue<Holder>;
    return info;
}

// A shared object without a stored form: saving writes nothing, loading
// reads nothing and makes a new default object.
template <typename T>
KETypeInfo* RegisterShared(KEType id)
{
    using Holder = std::shared_ptr<T>;
    KETypeInfo* info = RegisterSharedLifetime<T>(id);
    info->XFileSave = &SaveNothing;
    info->XFileLoad = &LoadNewShared<T>;
    info->XSer = &XSerNothing;
    info->ToLua = &KETypeToLuaObjImpl<Holder>;
    info->FromLua = &KETypeFromLuaObjSharedImpl<T>;
    return info;
}

// The content object of an asset: made only by its asset's loader (no
// Create) and never stored through the registry.
template <typename T>
void RegisterAssetContent(KEType id, size_t (*memorySize)(const void*))
{
    using Holder = std::shared_ptr<T>;
    KETypeInfo* info = RegisterSharedLifetime<T>(id);
    // Must follow RegisterSharedLifetime, which has just set Create. Because that helper names
    // CreateShared<T>, T still needs a default constructor to compile.
    info->Create = nullptr;
    info->ToLua = &KETypeToLuaObjImpl<Holder>;
    info->FromLua = &KETypeFromLuaObjSharedImpl<T>;
    info->MemorySize = memorySize;
}


// A name's position is its enum value: "Unknown" is 0 and "UInt32", the 47th entry, is 46. New
// names go where the enum has them.
constexpr const char* kPixelFormatNames[] = {
    "Unknown",   "RGB888",    "RGBA8888",        "RGB565",
    "RGBA5551",  "RGBA4444",  "RGB10A2",         "BGR888",
    "BGRA8888",  "SRGB888",   "SRGB888A8",       "Depth16",
    "Depth24",   "Depth32",   "Depth24Stencil8", "Depth32Stencil8X24",
    "A8",        "LA88",      "RGB16U",          "RGBA16U",
    "R32f",      "RGB32f",    "RGBA32f",         "R16f",
    "RGB16f",    "RGBA16f",   "DXT1",            "DXT1_with_ALPHA",
    "DXT3",      "DXT5",      "ATC_RGB",         "ATC_RGBEA",
    "ATC_RGBIA", "ETC_RGB",   "ETC2_RGB",        "ETC2_RGBA_PUNCHTHROUGH_ALPHA",
    "ETC2_RGBA", "PVRTC4_RGB", "PVRTC2_RGB",     "PVRTC4_RGBA",
    "PVRTC2_RGBA", "Int8",    "Int16",           "Int32",
    "UInt8",     "UInt16",    "UInt32",
};
// Catches a missing or extra name but not two swapped ones. It names the last enumerator, so a
// format added after UInt32 must be put here as well, or the check still passes without its name.
static_assert(std::size(kPixelFormatNames) == static_cast<size_t>(ke::PixelFormat::UInt32) + 1);

constexpr const char* kGamepadButtonNames[] = {
    "South",        "East",        "West",         "North",       "Back",       "Guide",     "Start",
    "LeftStick",    "RightStick",  "LeftShoulder", "RightShoulder", "DpadUp",   "DpadDown",  "DpadLeft",
    "DpadRight",    "Misc1",       "RightPaddle1", "LeftPaddle1", "RightPaddle2", "LeftPaddle2", "Touchpad",
    "Misc2",        "Misc3",       "Misc4",        "Misc5",       "Misc6",
};
static_assert(std::size(kGamepadButtonNames) == static_cast<size_t>(ke::GamepadButton::Misc6) + 1);

constexpr const char* kGamepadAxisNames[] = {"LeftX", "LeftY", "RightX", "RightY", "LeftTrigger", "RightTrigger"};
static_assert(std::size(kGamepadAxisNames) == static_cast<size_t>(ke::GamepadAxis::RightTrigger) + 1);

// The script-value types (AnyVar, VarTable, VarList, VarEnum) that the
// core Lua classes use.
void RegisterScriptVarTypes()
{
    // Held and converted by the script-variable code itself; the records
    // give their values a life time.
    RegisterPlain<ke::AnyVar>(CoreTypeId::AnyVar)->ToLua = &KETypeToLuaObjImpl<ke::AnyVar>;
    // These three get create, copy and destroy only; no binary, tree or Lua operation is set.
    RegisterSharedLifetime<ke::scene::VarTable>(CoreTypeId::VarTable);
    RegisterSharedLifetime<ke::scene::VarList>(CoreTypeId::VarList);
    RegisterSharedLifetime<ke::scene::VarEnum>(CoreTypeId::VarEnum);
}
} // namespace

// Already ends with the enums, so calling RegisterCoreEnums separately in the same process would
// register their ids twice.
void RegisterCoreTypeOps()
{
    RegisterScalar<float>(CoreTypeId::Float);
    RegisterScalar<double>(CoreTypeId::Double);
    RegisterScalar<int8_t>(CoreTypeId::Int8);
    RegisterScalar<int16_t>(CoreTypeId::Int16);
    RegisterScalar<int32_t>(CoreTypeId::Int32);
    RegisterScalar<int64_t>(CoreTypeId::Int64);
    RegisterScalar<uint8_t>(CoreTypeId::UInt8);
    RegisterScalar<uint16_t>(CoreTypeId::UInt16);
    RegisterScalar<uint32_t>(CoreTypeId::UInt32);
    RegisterScalar<uint64_t>(CoreTypeId::UInt64);
    RegisterScalar<std::string>(CoreTypeId::String);
    RegisterScalar<bool>(CoreTypeId::Bool);

    ke::ketype::detail::RegisterCoreMathTypeOps();

    RegisterMarker<ke::LuaNil>(CoreTypeId::LuaNil);
    RegisterMarker<ke::LuaTable>(CoreTypeId::LuaTable);
    RegisterMarker<ke::LuaTableRef>(CoreTypeId::LuaTableRef);

    // Not math types, but they offer the same SaveXFile, LoadXFile and XSer members, which is all
    // that RegisterMathValue asks for besides the Lua conversions.
    RegisterMathValue<ke::ServerObject>(CoreTypeId::ServerObject);
    RegisterMathValue<ke::ServerComponent>(CoreTypeId::ServerComponent);

    KETypeInfo* assetLink = RegisterPlain<ke::AssetLink>(CoreTypeId::AssetLink);
    assetLink->XFileSave = &ke::asset::detail::Save;
    assetLink->XFileLoad = &ke::asset::detail::Load;
    assetLink->XSer = &ke::asset::detail::XSer;
    assetLink->ToLua = &KETypeToLuaObjImpl<ke::AssetLink>;
    assetLink->FromLua = &KETypeFromLuaObjImpl<ke::AssetLink>;
    assetLink->ReferencedAssets = &ke::asset::detail::ReferencedAssets;

    // XSerList calls the element's own XSer member and not the registry, so these lists do not
    // depend on the element's record or on the order of registration.
    RegisterList<ke::AssetLink>(CoreTypeId::BufAssetLink);
    RegisterList<TVector4<float>>(CoreTypeId::Vector_Vec4f);
    RegisterList<TVector4<int>>(CoreTypeId::Vector_Vec4i);
    RegisterList<uint32_t>(CoreTypeId::Vector_uint32);

    RegisterShared<ke::CommandLine>(CoreTypeId::CommandLine);
    RegisterShared<ke::Input>(CoreTypeId::Input);
    RegisterShared<ke::Gamepad>(CoreTypeId::Gamepad);
    // RegisterShared installs the forms that store nothing; the lines below replace them. Save and
    // load have to be replaced together.
    KETypeInfo* configMap = RegisterShared<ke::ConfigMapBasic>(CoreTypeId::ConfigMapBasic);
    configMap->XFileSave = &SaveConfigMap;
    configMap->XFileLoad = &LoadConfigMap;
    configMap->XSer = &XSerConfigMap;
    configMap->MemorySize = &ConfigMapMemorySize;
    RegisterShared<ke::Asset>(CoreTypeId::Asset)->ReferencedAssets = &AssetReferencedAssets;
    // Only the tree form is replaced: in binary an asset list still writes nothing and loads as a
    // new default list.
    RegisterShared<ke::AssetList>(CoreTypeId::AssetList)->XSer = &XSerAssetList;
    RegisterAssetContent<ke::Image>(CoreTypeId::Image, &ImageMemorySize);
    RegisterAssetContent<ke::BinData>(CoreTypeId::BinData, &BinDataMemorySize);
    RegisterAssetContent<ke::AudioFile>(CoreTypeId::AudioFile, &FileContentMemorySize<ke::AudioFile>);
    RegisterAssetContent<ke::FontFile>(CoreTypeId::FontFile, &FileContentMemorySize<ke::FontFile>);
    RegisterAssetContent<ke::ShaderFile>(CoreTypeId::ShaderFile, &FileContentMemorySize<ke::ShaderFile>);

    RegisterCoreEnums();
}

void RegisterCoreEnums()
{
    KETypeRegisterCountingEnum<ke::PixelFormat>(CoreTypeId::PixelFormat, kPixelFormatNames);
    KETypeRegisterEnum<SpaceKey>(CoreTypeId::Space, "Local", 0, "World", 1);
    using ke::system::System;
    // The values come from the native enum, so renumbering it carries over here. The key enums in
    // this function have no enumerators and give their numbers literally.
    KETypeRegisterEnum<System>(CoreTypeId::System, "Unknown", System::Unknown, "Windows", System::Windows, "Linux", System::Linux,
                         "WebBrowser", System::WebBrowser, "MacOS", System::MacOS, "iOS", System::iOS, "Android",
                         System::Android, "ChromeOS", System::ChromeOS);
    using ke::DisplayMode;
    KETypeRegisterEnum<DisplayMode>(CoreTypeId::DisplayMode, "Windowed", DisplayMode::Windowed, "Borderless", DisplayMode::Borderless,
                              "Fullscreen", DisplayMode::Fullscreen);
    KETypeRegisterEnum<CpuArchKey>(CoreTypeId::CpuArch, "Unknown", 0, "X86", 1, "X86_64", 2, "Arm", 3, "Arm64", 4, "Wasm", 5);
    KETypeRegisterEnum<DeviceKey>(CoreTypeId::Device, "Generic", 0, "Quest", 1, "MagicLeap2", 2);
    // Each button is a single bit, so a set fits in one integer: B with Shoulder is 2 + 16 = 18. A
    // further button would take 128, not 65.
    KETypeRegisterEnum<VRControllerButtonKey>(CoreTypeId::VRControllerButton, "A", 1, "B", 2, "Menu", 4, "Thumb", 8, "Shoulder", 16, "Trigger", 32,
                                        "Grip", 64);
    KETypeRegisterCountingEnum<ke::GamepadButton>(CoreTypeId::GamepadButton, kGamepadButtonNames);
    KETypeRegisterCountingEnum<ke::GamepadAxis>(CoreTypeId::GamepadAxis, kGamepadAxisNames);
    KETypeRegisterEnum<SideKey>(CoreTypeId::Side, "Left", 0, "Right", 1);
    using ke::CoreMessageLevel;
    KETypeRegisterEnum<CoreMessageLevel>(CoreTypeId::CoreMessageLevel, "Critical", CoreMessageLevel::Critical, "Error", CoreMessageLevel::Error,
                                   "Warn", CoreMessageLevel::Warn, "Info", CoreMessageLevel::Info, "Debug",
                                   CoreMessageLevel::Debug, "Trace", CoreMessageLevel::Trace);
}

void RegisterCoreTypes()
{
    // Concurrent callers wait until the first has finished. If the registration throws, the flag
    // stays unset and the next call starts again from the top, where ids already taken raise the
    // registry's error.
    static std::once_flag once;
    std::call_once(once, [] {
        KETypeInitNameMaps();
        RegisterCoreTypeOps();
        RegisterScriptVarTypes();
    });
}
