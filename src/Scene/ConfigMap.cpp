#include "Scene/ConfigMap.h"

#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaConversions.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/System/Log.h"
#include "Scene/HeldRecord.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace ke::scene
{
namespace
{
using Vec2 = TVector2<float>;
using Vec3 = TVector3<float>;
using Vec4 = TVector4<float>;
using lua::Reference;

std::string Fixed(double value)
{
    return fmt::format("{:f}", value);
}

template <typename T>
const T* As(const KEAny& value, KEType id)
{
    return value.GetType() == id && value.GetObject() ? static_cast<const T*>(value.GetObject()) : nullptr;
}

// Algorithm of every generic read: the stored value, else the default, else
// nil.
Reference GetAny(ConfigMapBasic& map, const std::string& key, lua_State* L, const Reference* fallback)
{
    KEAny value;
    if (!map.GetValue(key, value))
        return fallback ? *fallback : lua::MakeReference(L, lua::Nil{});
    // A stored nil is a present key whose value reads as nil.
    if (value.IsEmpty() || value.GetType() == CoreTypeId::LuaNil)
        return lua::MakeReference(L, lua::Nil{});
    return value.ToLuaObj(L);
}

void SetAny(ConfigMapBasic& map, const std::string& key, const Reference& value)
{
    KEAny stored;
    if (!stored.FromLuaObj(value))
        return;
    map.SetValue(key, std::move(stored));
}

int64_t ReadInteger(const KEAny& value, int64_t fallback)
{
    const void* object = value.GetObject();
    if (!object)
        return fallback;
    switch (value.GetType())
    {
    case 3: return *static_cast<const int8_t*>(object);
    case 4: return *static_cast<const int16_t*>(object);
    case 5: return *static_cast<const int32_t*>(object);
    case 6: return *static_cast<const int64_t*>(object);
    case 7: return *static_cast<const uint8_t*>(object);
    case 8: return *static_cast<const uint16_t*>(object);
    case 9: return *static_cast<const uint32_t*>(object);
    case 10: return static_cast<int64_t>(*static_cast<const uint64_t*>(object));
    default: return fallback;
    }
}

double ReadFloat(const KEAny& value, double fallback)
{
    if (const auto* f = As<float>(value, CoreTypeId::Float))
        return *f;
    if (const auto* d = As<double>(value, CoreTypeId::Double))
        return *d;
    return fallback;
}

template <typename T>
T ReadExact(const KEAny& value, KEType id, T fallback)
{
    const T* stored = As<T>(value, id);
    return stored ? *stored : fallback;
}

// The typed getters: the value when the stored type is one the getter takes.
template <typename T, typename Read>
T TypedGet(ConfigMapBasic& map, const std::string& key, T fallback, Read read)
{
    KEAny value;
    if (!map.GetValue(key, value))
        return fallback;
    return read(value, fallback);
}

struct Docs
{
    static void Push(lua::StateView lua)
    {
        LuaDocClass doc("Config");
        doc.AddFunctions({
            {"SetInt", {"key : string", "value : int"}, {}, "Sets an integer value in the config map."},
            {"SetFloat", {"key : string", "value : number"}, {}, "Sets a float value in the config map."},
            {"SetBool", {"key : string", "value : bool"}, {}, "Sets a boolean value in the config map."},
            {"SetString", {"key : string", "value : string"}, {}, "Sets a string value in the config map."},
            {"SetVec2", {"key : string", "value : Vec2"}, {}, "Sets a Vec2 value in the config map."},
            {"SetVec3", {"key : string", "value : Vec3"}, {}, "Sets a Vec3 value in the config map."},
            {"SetVec4", {"key : string", "value : Vec4"}, {}, "Sets a Vec4 value in the config map."},
            {"Get", {"key : string", "default : any?"}, {"any"},
             "Gets a value. With a default, type is inferred from it; without, returns nil if missing."},
            {"Set", {"key : string", "value : any"}, {},
             "Sets a value, type inferred from the value (bool, int, number, string, Vec2/3/4)."},
            {"TempGet", {"key : string", "default : any?"}, {"any"},
             "Like Get, but reads from the non-persisted temporary config map. With a default, type is inferred "
             "from it; without, returns nil if missing."},
            {"TempSet", {"key : string", "value : any"}, {},
             "Like Set, but writes to the non-persisted temporary config map (cleared on restart, never saved)."},
            {"TempDel", {"key : string"}, {}, "Deletes a key from the non-persisted temporary config map."},
            {"TempExists", {"key : string"}, {"bool"},
             "Checks if a key exists in the non-persisted temporary config map."},
            {"Del", {"key : string"}, {}, "Deletes a key from the config map."},
            {"Exists", {"key : string"}, {"bool"}, "Checks if a key exists in the config map."},
            {"Save", {}, {}, "Saves changes to the config map."},
            {"GetInt", {"key : string", "defaultValue : number?"}, {"int"},
             "Gets an integer value with default from the config map."},
            {"GetFloat", {"key : string", "defaultValue : number?"}, {"number"},
             "Gets a number value with default from the config map."},
            {"GetBool", {"key : string", "defaultValue : boolean?"}, {"bool"},
             "Gets a boolean value with default from the config map."},
            {"GetString", {"key : string", "defaultValue : string?"}, {"string"},
             "Gets a string value with default from the config map."},
            {"GetVec2", {"key : string", "defaultValue : Vec2?"}, {"Vec2"},
             "Gets a Vec2 value with default from the config map."},
            {"GetVec3", {"key : string", "defaultValue : Vec3?"}, {"Vec3"},
             "Gets a Vec3 value with default from the config map."},
            {"GetVec4", {"key : string", "defaultValue : Vec4?"}, {"Vec4"},
             "Gets a Vec4 value with default from the config map."},
            {"GetAllValuesStringified", {}, {"table"},
             "Returns all values in the config map as a table with stringified values."},
        });
        doc.PushToLua(lua);
    }
};

using detail::Held;
} // namespace

ConfigMap::ConfigMap(ConfigMapBasic& persistent) : map(&persistent)
{
    SetCorvaneId(Guid());
}

ConfigMap::ConfigMap() : m_own(std::make_unique<ConfigMapBasic>()), map(m_own.get())
{
    SetCorvaneId(Guid());
}

ConfigMap& ConfigMap::Instance()
{
    static ConfigMap instance(GetUserConfig());
    return instance;
}

void ConfigMap::AddMemoryUsage(MemoryUsageReport& report)
{
    ConfigMap& store = Instance();
    uint64_t bytes = store.Temporary().GetMemorySize();
    if (!store.BorrowsMap())
        bytes += store.Persistent().GetMemorySize();
    report.AddBytes("Config", bytes);
    report.AddItems("Config Values", store.Persistent().GetEntryCount() + store.Temporary().GetEntryCount());
}

void ConfigMap::SetCorvaneId(const Guid& id)
{
    std::string prefix = "Script/";
    prefix.append(id.ToHexString()).push_back('/');
    ke::MutexLock lock(m_prefixLock);
    m_prefix = std::move(prefix);
}

std::string ConfigMap::KeyPrefix() const
{
    ke::MutexLock lock(m_prefixLock);
    return m_prefix;
}

std::string ConfigMap::ScriptKey(std::string_view key) const
{
    std::string full = KeyPrefix();
    full.append(key);
    return full;
}

std::string ConfigMap::ValueText(const KEAny& value)
{
    // SetFloat stores doubles, which the values' own text form does not
    // cover: they read as floats do.
    if (const auto* d = As<double>(value, CoreTypeId::Double))
        return Fixed(*d);
    return value.ToString();
}

void ConfigMap::LuaReg(lua::StateView lua)
{
    auto type = LuaRegisterTypedClass<ConfigMap>(lua, "Config");
    auto key = [](ConfigMap& self, const std::string& k) { return self.ScriptKey(k); };

    type.Function("SetInt", [key](ConfigMap& self, const std::string& k, int64_t v) { self.map->Set(key(self, k), v); });
    type.Function("SetFloat", [key](ConfigMap& self, const std::string& k, double v) { self.map->Set(key(self, k), v); });
    type.Function("SetBool", [key](ConfigMap& self, const std::string& k, bool v) { self.map->Set(key(self, k), v); });
    type.Function("SetString",
                  [key](ConfigMap& self, const std::string& k, const std::string& v) { self.map->Set(key(self, k), v); });
    type.Function("SetVec2", [key](ConfigMap& self, const std::string& k, const Vec2& v) { self.map->Set(key(self, k), v); });
    type.Function("SetVec3", [key](ConfigMap& self, const std::string& k, const Vec3& v) { self.map->Set(key(self, k), v); });
    type.Function("SetVec4", [key](ConfigMap& self, const std::string& k, const Vec4& v) { self.map->Set(key(self, k), v); });
    type.Function(
        "Get",
        [key](ConfigMap& self, const std::string& k, lua_State* L) { return GetAny(*self.map, key(self, k), L, nullptr); },
        [key](ConfigMap& self, const std::string& k, const Reference& d, lua_State* L) {
            return GetAny(*self.map, key(self, k), L, &d);
        });
    type.Function("Set", [key](ConfigMap& self, const std::string& k, const Reference& v) { SetAny(*self.map, key(self, k), v); });
    type.Function("Del", [key](ConfigMap& self, const std::string& k) { self.map->Remove(key(self, k)); });
    type.Function("Exists", [key](ConfigMap& self, const std::string& k) { return self.map->Has(key(self, k)); });
    type.Function("Save", [](ConfigMap& self) { self.map->NotifyChanged(); });
    type.Function(
        "TempGet", [](ConfigMap& self, const std::string& k, lua_State* L) { return GetAny(self.tempMap, k, L, nullptr); },
        [](ConfigMap& self, const std::string& k, const Reference& d, lua_State* L) {
            return GetAny(self.tempMap, k, L, &d);
        });
    type.Function("TempSet", [](ConfigMap& self, const std::string& k, const Reference& v) { SetAny(self.tempMap, k, v); });
    type.Function("TempDel", [](ConfigMap& self, const std::string& k) { self.tempMap.Remove(k); });
    type.Function("TempExists", [](ConfigMap& self, const std::string& k) { return self.tempMap.Has(k); });

    auto readInt = [](const KEAny& v, int64_t d) { return ReadInteger(v, d); };
    auto readFloat = [](const KEAny& v, double d) { return ReadFloat(v, d); };
    auto readBool = [](const KEAny& v, bool d) { return ReadExact<bool>(v, CoreTypeId::Bool, d); };
    auto readString = [](const KEAny& v, std::string d) { return ReadExact<std::string>(v, CoreTypeId::String, std::move(d)); };
    auto readVec2 = [](const KEAny& v, Vec2 d) { return ReadExact<Vec2>(v, CoreTypeId::Vec2f, d); };
    auto readVec3 = [](const KEAny& v, Vec3 d) { return ReadExact<Vec3>(v, CoreTypeId::Vec3f, d); };
    auto readVec4 = [](const KEAny& v, Vec4 d) { return ReadExact<Vec4>(v, CoreTypeId::Vec4f, d); };
    type.Function(
        "GetInt", [=](ConfigMap& s, const std::string& k) { return TypedGet<int64_t>(*s.map, key(s, k), 0, readInt); },
        [=](ConfigMap& s, const std::string& k, int64_t d) { return TypedGet<int64_t>(*s.map, key(s, k), d, readInt); });
    type.Function(
        "GetFloat", [=](ConfigMap& s, const std::string& k) { return TypedGet<double>(*s.map, key(s, k), 0.0, readFloat); },
        [=](ConfigMap& s, const std::string& k, double d) { return TypedGet<double>(*s.map, key(s, k), d, readFloat); });
    type.Function(
        "GetBool", [=](ConfigMap& s, const std::string& k) { return TypedGet<bool>(*s.map, key(s, k), false, readBool); },
        [=](ConfigMap& s, const std::string& k, bool d) { return TypedGet<bool>(*s.map, key(s, k), d, readBool); });
    type.Function(
        "GetString",
        [=](ConfigMap& s, const std::string& k) { return TypedGet<std::string>(*s.map, key(s, k), {}, readString); },
        [=](ConfigMap& s, const std::string& k, const std::string& d) {
            return TypedGet<std::string>(*s.map, key(s, k), d, readString);
        });
    type.Function(
        "GetVec2", [=](ConfigMap& s, const std::string& k) { return TypedGet<Vec2>(*s.map, key(s, k), Vec2{}, readVec2); },
        [=](ConfigMap& s, const std::string& k, const Vec2& d) { return TypedGet<Vec2>(*s.map, key(s, k), d, readVec2); });
    type.Function(
        "GetVec3", [=](ConfigMap& s, const std::string& k) { return TypedGet<Vec3>(*s.map, key(s, k), Vec3{}, readVec3); },
        [=](ConfigMap& s, const std::string& k, const Vec3& d) { return TypedGet<Vec3>(*s.map, key(s, k), d, readVec3); });
    type.Function(
        "GetVec4", [=](ConfigMap& s, const std::string& k) { return TypedGet<Vec4>(*s.map, key(s, k), Vec4{}, readVec4); },
        [=](ConfigMap& s, const std::string& k, const Vec4& d) { return TypedGet<Vec4>(*s.map, key(s, k), d, readVec4); });
    type.Function("GetAllValuesStringified", [](ConfigMap& self, lua_State* L) {
        const std::string prefix = self.KeyPrefix();
        const ConfigMapBasic::Entries entries = self.map->GetEntries();
        lua::Table table = lua::Table::Create(L, 0, static_cast<int>(entries.size()));
        for (const auto& [k, value] : entries)
            if (k.size() > prefix.size() && k.compare(0, prefix.size(), prefix) == 0)
                table.RawSet(k.substr(prefix.size()), ValueText(value));
        return table;
    });
    Docs::Push(lua);
}

void RegisterConfigMapType()
{
    KETypeInfo* info = KETypeRegisterShared<ConfigMap>(CoreTypeId::ConfigMap, 1);
    info->XFileSave = [](const void* object, XFile& file) { Held<ConfigMap>(object).Persistent().SaveXFile(file); };
    info->XFileLoad = [](void*& out, XFile& file) {
        auto value = std::make_shared<ConfigMap>();
        value->Persistent().LoadXFile(file);
        out = new std::shared_ptr<ConfigMap>(std::move(value));
    };
    info->XSer = [](XNode& node, void* object) { Held<ConfigMap>(object).Persistent().XSer(node); };
    info->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<ConfigMap>>;
    info->FromLua = &KETypeFromLuaObjSharedImpl<ConfigMap>;
    info->MemorySize = [](const void* object) -> size_t {
        const auto& held = *static_cast<const std::shared_ptr<ConfigMap>*>(object);
        if (!held)
            return 0;
        size_t bytes = held->Temporary().GetMemorySize();
        if (!held->BorrowsMap())
            bytes += held->Persistent().GetMemorySize();
        return bytes;
    };
}
} // namespace ke::scene
