// The read-only Lua classes "ServerObject" and "ServerComponent".

#include "Core/Math/ServerRef.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"

namespace ke
{
// Binds the behaviour first and then describes it in a LuaDocClass. Nothing links the two lists,
// so a changed constructor or property needs the same change in both. The id crosses to Lua as hex
// text in both directions, so a script handles a string and not a Guid.
void ServerObject::LuaReg(lua::StateView lua)
{
    LuaRegisterTypedClass<ServerObject>(lua, "ServerObject")
        .Constructors([] { return ServerObject{}; },
                      [](std::string_view idText, std::string name) {
                          // The name arrives by value, so it can be moved into the object without
                          // a second copy.
                          return ServerObject{Guid::FromHexString(idText), std::move(name)};
                      })
        .Property("id", [](const ServerObject& object) { return object.id.ToHexString(); })
        .Property("name", lua::ReadOnly(&ServerObject::name));

    LuaDocClass doc("ServerObject");
    doc.AddConstructors({{"ServerObject", {}, {}, ""}, {"ServerObject", {"idStr : string", "name : string"}, {}, ""}});
    doc.AddProperties({
        {"id : string : readonly", "Object GUID on the server."},
        {"name : string : readonly", "Object name on the server."},
    });
    doc.PushToLua(lua);
}

// Works as ServerObject::LuaReg does, but keeps a type number in place of a name.
void ServerComponent::LuaReg(lua::StateView lua)
{
    // The cast in the second constructor drops the high bits, so 65537 is stored as 1. typeStr is
    // worked out from type at each read, so the two cannot disagree.
    LuaRegisterTypedClass<ServerComponent>(lua, "ServerComponent")
        .Constructors([] { return ServerComponent{}; },
                      [](std::string_view idText, int64_t type) {
                          // The low 16 bits, as every 16-bit id read from Lua.
                          return ServerComponent{Guid::FromHexString(idText), static_cast<KEType>(type)};
                      })
        .Property("id", [](const ServerComponent& component) { return component.id.ToHexString(); })
        .Property("type", lua::ReadOnly(&ServerComponent::type))
        .Property("typeStr",
                  [](const ServerComponent& component) { return std::string(KETypeToName(component.type)); });

    LuaDocClass doc("ServerComponent");
    doc.AddConstructors(
        {{"ServerComponent", {}, {}, ""}, {"ServerComponent", {"idStr : string", "type : int"}, {}, ""}});
    doc.AddProperties({
        {"id : string : readonly", "Component GUID on the server."},
        {"type : int : readonly", "KEType integer of the component."},
        {"typeStr : string : readonly", "Component type name (e.g. 'VoxelData')."},
    });
    doc.PushToLua(lua);
}
} // namespace ke
