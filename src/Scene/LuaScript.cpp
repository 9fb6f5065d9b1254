// The Lua classes of scripting: "Script" (the component's own members after
// the component base), "VarTable", "VarList" and "VarEnum", with their
// documentation records, and the registry operations of the three variable
// containers.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/LuaConversions.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/ScriptVars.h"
#include "Scene/LuaScene.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace ke::scene
{
namespace
{
// ---------------------------------------------------------------------------
// Registry operations

template <typename T>
const std::shared_ptr<T>& HeldPtr(const void* object)
{
    return *static_cast<const std::shared_ptr<T>*>(object);
}

template <typename T>
void SaveShared(const void* object, XFile& file)
{
    if (const auto& held = HeldPtr<T>(object))
        held->SaveXFile(file);
    else
        T().SaveXFile(file);
}

template <typename T>
void LoadShared(void*& out, XFile& file)
{
    auto loaded = std::make_shared<T>();
    loaded->LoadXFile(file);
    out = new std::shared_ptr<T>(std::move(loaded));
}

template <typename T>
void XSerShared(XNode& node, void* object)
{
    auto& held = *static_cast<std::shared_ptr<T>*>(object);
    if (!held)
        held = std::make_shared<T>();
    held->XSer(node);
}

template <typename T>
void ReferencedAssetsShared(const KEAny& value, AssetLinkSet& links)
{
    if (const auto& held = HeldPtr<T>(value.GetObject()))
        held->GetReferencedAssets(links);
}

template <typename T>
KETypeInfo* FillContainerRecord(KEType id)
{
    KETypeInfo* record = KETypeGetInfo(id);
    if (!record || record->id != id)
        throw std::runtime_error("RegisterScriptTypes: the core types must be registered first");
    record->XFileSave = &SaveShared<T>;
    record->XFileLoad = &LoadShared<T>;
    record->XSer = &XSerShared<T>;
    record->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<T>>;
    record->FromLua = &KETypeFromLuaObjSharedImpl<T>;
    return record;
}

// ---------------------------------------------------------------------------
// Script members

Script& Alive(Script& script)
{
    if (script.IsDestroyed())
        throw std::runtime_error("Component is destroyed");
    return script;
}

const Script& Alive(const Script& script)
{
    if (script.IsDestroyed())
        throw std::runtime_error("Component is destroyed");
    return script;
}

template <typename T>
T* SharedIn(const AnyVar& value, KEType id)
{
    const KETypeInfo* record = value.GetInfo();
    if (!record || record->id != id || (record->flags & 1) == 0)
        return nullptr;
    return static_cast<const std::shared_ptr<T>*>(value.GetObject())->get();
}

// Walks a path of names (into tables) and 1-based indices (into lists).
std::shared_ptr<AnyVar> FindByPath(VarTable* root, const lua::Reference& path)
{
    if (!root || path.Type() != LUA_TTABLE)
        return nullptr;
    const int64_t length = LuaLengthChecked(path.Lua(), path);
    const auto steps = path.As<lua::Table>();
    VarTable* table = root;
    VarList* list = nullptr;
    std::shared_ptr<AnyVar> found;
    for (int64_t i = 1; i <= length; ++i)
    {
        const lua::Reference step = steps.Get(i);
        if (step.Type() == LUA_TSTRING && table)
        {
            const auto entry = table->values.find(step.As<std::string>());
            if (entry == table->values.end())
                return nullptr;
            found = entry->second;
        }
        else if (step.Type() == LUA_TNUMBER && list && step.Is<lua_Integer>())
        {
            const lua_Integer index = step.As<lua_Integer>();
            if (index < 1 || static_cast<uint64_t>(index) > list->values.size())
                return nullptr;
            found = list->values[static_cast<size_t>(index - 1)];
        }
        else
            return nullptr;
        table = SharedIn<VarTable>(*found, CoreTypeId::VarTable);
        list = SharedIn<VarList>(*found, CoreTypeId::VarList);
    }
    return found;
}

bool CanInject(Script& script)
{
    LuaState* lua = script.GetScene() ? script.GetScene()->GetLuaState() : nullptr;
    return script.IsInstanceValid() && lua && lua->IsOpen();
}

void SetInstanceField(Script& script, const std::string& key, const lua::Reference& value)
{
    if (CanInject(script))
        script.GetInstance().As<lua::Table>().Set(key, value);
}

// The top-level variable a key names; none for a key that is no string.
std::shared_ptr<AnyVar> FindByKey(const Script& script, const lua::Reference& key)
{
    if (!script.GetVars() || key.Type() != LUA_TSTRING)
        return nullptr;
    const auto found = script.GetVars()->values.find(key.As<std::string>());
    return found != script.GetVars()->values.end() ? found->second : nullptr;
}

// The value an asset-link variable takes from a link: the link, or the
// empty link of its type for a link without id. A value that is no link
// changes nothing: false.
bool AssignLink(AnyVar& variable, const lua::Reference& value)
{
    if (variable.GetType() != CoreTypeId::AssetLink || value.Type() != LUA_TUSERDATA || !value.Is<AssetLink>())
        return false;
    const AssetLink link = value.As<AssetLink>();
    AssetLink updated = link;
    if (link.id == Guid{})
    {
        updated = AssetLink();
        updated.type = static_cast<AssetLink*>(variable.GetObject())->type;
    }
    variable.Set(updated);
    return true;
}

// A variable takes the Lua value when it fits its kind; true when it did.
bool TakeValue(AnyVar& variable, const lua::Reference& value)
{
    if (auto* choice = SharedIn<VarEnum>(variable, CoreTypeId::VarEnum))
    {
        if (value.Type() != LUA_TSTRING)
            return false;
        choice->SetValue(value.As<std::string>());
        return true;
    }
    if (variable.GetType() == CoreTypeId::AssetLink)
    {
        if (!value.Is<AssetLink>())
            return false;
        variable.Set(value.As<AssetLink>());
        return true;
    }
    KEAny converted;
    if (!LuaToKEAny(converted, value) || converted.GetType() != variable.GetType())
        return false;
    static_cast<KEAny&>(variable) = std::move(converted);
    return true;
}

lua::Table StringArray(lua_State* L, const std::vector<std::string>& texts)
{
    lua::Table array = lua::Table::Create(L, static_cast<int>(texts.size()));
    lua_Integer index = 0;
    for (const std::string& text : texts)
        array.RawSet(++index, text);
    return array;
}

lua::Table StringMap(lua_State* L, const std::map<std::string, std::string>& texts)
{
    lua::Table map = lua::Table::Create(L, 0, static_cast<int>(texts.size()));
    for (const auto& [key, text] : texts)
        map.RawSet(key, text);
    return map;
}

} // namespace

void Script::LuaReg(lua::StateView lua)
{
    LuaBindScriptComponent(lua)
        .Property("instance", [](const Script& s) { return Alive(s).GetInstance(); })
        .Property("name", [](const Script& s) { return s.name; })
        .Property(
            "file", [](const Script& s) { return s.file; }, [](Script& s, const std::string& path) { s.SetFile(path); })
        .Property(
            "luaFile", [](Script& s) { return Alive(s).GetLuaFileAsset(); },
            [](Script& s, const lua::Reference& value) {
                Alive(s);
                const std::shared_ptr<Asset> asset = Asset::FromLuaObj(value);
                s.Detach();
                s.ReleaseLuaRefs();
                s.SetLuaFileAsset(asset);
                s.Compile();
                s.Attach();
            })
        .Property("luaFilePath", [](Script& s) { return Alive(s).GetLuaFilePath(); })
        .Property("assetMissing", [](Script& s) { return s.luaFile.IsMissing(); })
        .Property(
            "syncToClients", [](const Script& s) { return Alive(s).syncToClients; },
            [](Script& s, bool sync) {
                if (Alive(s).syncToClients == sync)
                    return;
                s.syncToClients = sync;
                s.RegisterInstance(0);
            })
        .Property(
            "priority", [](const Script& s) { return static_cast<lua_Integer>(s.priority); },
            [](Script& s, lua_Integer p) { s.priority = static_cast<int32_t>(p); })
        .Property("varsTable", [](const Script& s) { return Alive(s).GetVars(); })
        .Function("setSerializeVar",
                  [](Script& s, const lua::Reference& key, const lua::Reference& value, lua_State* L) {
                      const auto found = FindByKey(Alive(s), key);
                      if (found && TakeValue(*found, value))
                          SetInstanceField(s, key.As<std::string>(), found->GetValueLua(L));
                  })
        .Function("setSerializeVarAsset",
                  [](Script& s, const lua::Reference& key, const lua::Reference& link, lua_State* L) {
                      const auto found = FindByKey(Alive(s), key);
                      if (found && AssignLink(*found, link))
                          SetInstanceField(s, key.As<std::string>(), found->GetValueLua(L));
                  })
        .Function("setVarByPath",
                  [](Script& s, const lua::Reference& path, const lua::Reference& value) {
                      const auto found = FindByPath(Alive(s).GetVars().get(), path);
                      if (found && TakeValue(*found, value) && CanInject(s))
                          s.InjectVars();
                  })
        .Function("setVarAssetByPath",
                  [](Script& s, const lua::Reference& path, const lua::Reference& link) {
                      const auto found = FindByPath(Alive(s).GetVars().get(), path);
                      if (found && AssignLink(*found, link) && CanInject(s))
                          s.InjectVars();
                  })
        .Function("varListAddByPath",
                  [](Script& s, const lua::Reference& path) {
                      const auto found = FindByPath(Alive(s).GetVars().get(), path);
                      VarList* list = found ? SharedIn<VarList>(*found, CoreTypeId::VarList) : nullptr;
                      if (!list)
                          return;
                      list->values.push_back(CloneVar(list->byVar));
                      if (CanInject(s))
                          s.InjectVars();
                  })
        .Function("varListRemoveByPath",
                  // An index that is no integer is one more index that removes nothing.
                  [](Script& s, const lua::Reference& path, const lua::Reference& position) {
                      const auto found = FindByPath(Alive(s).GetVars().get(), path);
                      VarList* list = found ? SharedIn<VarList>(*found, CoreTypeId::VarList) : nullptr;
                      if (!list || position.Type() != LUA_TNUMBER || !position.Is<lua_Integer>())
                          return;
                      const lua_Integer index = position.As<lua_Integer>();
                      if (index < 1 || static_cast<uint64_t>(index) > list->values.size())
                          return;
                      list->Remove(static_cast<uint64_t>(index));
                      if (CanInject(s))
                          s.InjectVars();
                  })
        .Function("RPC",
                  [](Script& s, lua::VariadicArgs args) {
                      return static_cast<lua_Integer>(s.RPC(args.L, args.first, args.count));
                  })
        .Function("GetNetworkFlow", [](const Script& s) { return Alive(s).GetNetworkFlow(); })
        .Function("GetScriptUpdateTime",
                  [](const Script& s) {
                      const double time = Alive(s).GetUpdateTime();
                      return time > 0.0 ? Script::TimingText(time) : std::string();
                  })
        .Function("GetScriptCompileTime", [](const Script& s) { return Script::TimingText(s.GetCompileTime()); })
        .Function("GetScriptAttachTime", [](const Script& s) { return Script::TimingText(s.GetAttachTime()); })
        .Function("GetScriptStartTime", [](const Script& s) { return Script::TimingText(s.GetStartTime()); });

    Component::DocumentLuaProperties("Script")
        .AddProperties({
            {"instance : ScriptInstance", "Lua table instance of this script"},
            {"name : string", "Name of the script"},
            {"luaFile : Asset", "Lua file attached to the script"},
            {"luaFilePath : string", "Lua file path relative to the corvane folder"},
            {"assetMissing : boolean : readonly",
             "True when a lua file is referenced but the asset can't be resolved (broken reference)"},
            {"file : string : deprecated", "Lua file attached to the script"},
            {"syncToClients : boolean", "Syncs to client if this flag is true"},
            {"priority : int", "Script priority"},
            {"varsTable : VarTable : readonly", "Serialized variables declared in the script's _serialize table"},
        })
        .AddFunctions({
            {"setSerializeVar", {"key : string", "value : any"}, {},
             "Updates a serialized variable and reinjects it into the script instance"},
            {"setSerializeVarAsset", {"key : string", "link : AssetLink"}, {},
             "Updates an AssetLink _serialize variable from an AssetLink (empty link clears it)"},
            {"RPC", {"funcName : string", "args : ..."}, {"int"}, "Remote procedure call. Returns number of bytes sent"},
            {"GetNetworkFlow", {}, {"string"}, "Returns network flow info"},
            {"GetScriptUpdateTime", {}, {"string"}, "Returns script update time in microseconds"},
            {"GetScriptCompileTime", {}, {"string"}, "Returns script compile time in microseconds"},
            {"GetScriptAttachTime", {}, {"string"}, "Returns script attach time in microseconds"},
            {"GetScriptStartTime", {}, {"string"}, "Returns script start time in microseconds"},
        })
        .AddOperators({{"__eq", {"a: Script", "b: Script"}, {"boolean"}, "True if both reference the same instance."}})
        .PushToLua(lua);

    LuaDocClass("ScriptInstance")
        .AddProperties({
            {"obj : Object", "The Object this script is attached to"},
            {"com : Script", "The Script component"},
            {"onServer : boolean", "True if this script is running on server"},
            {"onClient : boolean", "True if this script is running on client"},
            {"component : Script", "The Script component"},
            {"object : Object", "The Object this script is attached to"},
        })
        .AddFunctions({
            {"Attach", {}, {}, "Called when the script is attached to an object"},
            {"Detach", {}, {}, "Called when the script is detached from an object"},
            {"Start", {}, {}, "Called when the script is started"},
            {"FixedUpdate", {}, {}, "Called every fixed frame"},
            {"Update", {"deltaTime : float"}, {}, "Called every frame"},
            {"LateUpdate", {"deltaTime : float"}, {}, "Called every frame after update section"},
            {"OnActivate", {}, {}, "Called when the object is activated"},
            {"OnDeactivate", {}, {}, "Called when the object is deactivated"},
            {"EditorAttach", {}, {}, "Called when the script is attached to an object, before Attach"},
            {"EditorDetach", {}, {}, "Called when the script is detached from an object, before Detach"},
            {"EditorStart", {}, {}, "Called when the script is started, before Start"},
            {"EditorFixedUpdate", {}, {}, "Called every fixed frame, before FixedUpdate"},
            {"EditorUpdate", {"deltaTime : float"}, {}, "Called every frame, before Update"},
            {"EditorLateUpdate", {"deltaTime : float"}, {},
             "Called every frame after the update section, before LateUpdate"},
            {"EditorOnActivate", {}, {}, "Called when the object is activated, before OnActivate"},
            {"EditorOnDeactivate", {}, {}, "Called when the object is deactivated, before OnDeactivate"},
            {"RPC", {"funcName : string", "args : ..."}, {}, "Remote procedure call"},
        })
        .PushToLua(lua);
}

namespace
{
void RegVarTable(lua::StateView lua)
{
    // No argument is no table either: the constructor's own refusal.
    LuaRegisterTypedClass<VarTable>(lua, "VarTable", [](const std::optional<lua::Reference>& table) {
        return VarTable::FromLua(table.value_or(lua::Reference()));
    })
        .Property("values",
                  [](const VarTable& t, lua_State* L) {
                      lua::Table map = lua::Table::Create(L, 0, static_cast<int>(t.values.size()));
                      for (const auto& [name, variable] : t.values)
                          map.RawSet(name, variable);
                      return map;
                  })
        .Property("editOrder", [](const VarTable& t, lua_State* L) { return StringArray(L, t.editOrder); })
        .Property("tooltips", [](const VarTable& t, lua_State* L) { return StringMap(L, t.tooltips); });
    LuaDocClass("VarTable")
        .AddProperties({
            {"values : table : readonly", "Named AnyVar entries from the _serialize table."},
            {"editOrder : string[] : readonly", "Keys in the order they appear in the script."},
            {"tooltips : table : readonly", "Optional tooltip strings keyed by var name, from _tooltip."},
        })
        .PushToLua(lua);
}

void RegVarList(lua::StateView lua)
{
    LuaRegisterTypedClass<VarList>(lua, "VarList",
                                   [](const lua::Reference& element) { return std::make_shared<VarList>(element); })
        .Property("byVar",
                  [](const VarList& l) {
                      auto copy = std::make_shared<AnyVar>();
                      copy->Assign(l.byVar);
                      return copy;
                  })
        .Property("byVarTooltips",
                  [](const VarList& l, lua_State* L) {
                      const VarTable* table = SharedIn<VarTable>(l.byVar, CoreTypeId::VarTable);
                      return StringMap(L, table ? table->tooltips : std::map<std::string, std::string>{});
                  })
        .Property("values",
                  [](const VarList& l, lua_State* L) {
                      lua::Table array = lua::Table::Create(L, static_cast<int>(l.values.size()));
                      lua_Integer index = 0;
                      for (const auto& element : l.values)
                          array.RawSet(++index, element);
                      return array;
                  })
        .Function("Add", [](VarList& l, const lua::Reference& value) { l.Add(value); })
        .Function("Remove", [](VarList& l, lua_Integer index) {
            if (index >= 1)
                l.Remove(static_cast<uint64_t>(index));
        });
    LuaDocClass("VarList")
        .AddProperties({
            {"byVar : AnyVar : readonly", "Template element defining the list's element type and default."},
            {"byVarTooltips : table : readonly",
             "Tooltips of the template element (byVar), read directly instead of through RPC deserialization (which "
             "loses them)."},
            {"values : AnyVar[] : readonly", "List elements."},
        })
        .AddFunctions({
            {"Add", {"value : any"}, {}, "Appends a new element matching the element type."},
            {"Remove", {"index : number"}, {}, "Removes the element at the given 1-based index."},
        })
        .PushToLua(lua);
}

void RegVarEnum(lua::StateView lua)
{
    LuaRegisterTypedClass<VarEnum>(
        lua, "VarEnum",
        // A nil or missing selection is none: the first option; missing
        // options are no table.
        [](const std::optional<lua::Reference>& options, const std::optional<std::string>& selection) {
            return std::make_shared<VarEnum>(options.value_or(lua::Reference()), selection.value_or(std::string()));
        })
        .Property(
            "value", [](const VarEnum& e) { return e.GetValue(); },
            [](VarEnum& e, const std::string& text) { e.SetValue(text); })
        .Property("values", [](const VarEnum& e, lua_State* L) { return StringArray(L, e.values); });
    LuaDocClass("VarEnum")
        .AddProperties({
            {"value : string", "Currently selected enum value."},
            {"values : string[] : readonly", "All possible enum options."},
        })
        .PushToLua(lua);
}
} // namespace

void RegisterScriptTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        FillContainerRecord<VarTable>(CoreTypeId::VarTable)->MemorySize = [](const void* object) -> size_t {
            const auto& held = HeldPtr<VarTable>(object);
            return held ? held->GetMemorySize() : 0;
        };
        FillContainerRecord<VarTable>(CoreTypeId::VarTable)->ReferencedAssets = &ReferencedAssetsShared<VarTable>;
        FillContainerRecord<VarList>(CoreTypeId::VarList)->ReferencedAssets = &ReferencedAssetsShared<VarList>;
        FillContainerRecord<VarEnum>(CoreTypeId::VarEnum);
    });
}

void LuaRegScripting(lua::StateView lua)
{
    Script::LuaReg(lua);
    RegVarTable(lua);
    RegVarList(lua);
    RegVarEnum(lua);
}
} // namespace ke::scene
