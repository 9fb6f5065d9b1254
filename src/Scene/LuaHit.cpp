/*
 * Binds a raycast hit to Lua as the class "Hit" and adds its documentation entries. Plain values
 * such as the position are read straight from the struct, while the optional ones test their flag
 * first and raise through NotAvailable. The object goes through LinkedObject on reading, which
 * resolves the link before it takes the pointer, and through Hit::LuaSetObject on writing, which
 * checks the object before it replaces the link.
 */
#include "Scene/LuaHit.h"

#include "Core/Script/LuaConversions.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Scene/Hit.h"
#include "Scene/Object.h"

#include <stdexcept>
#include <string>

namespace ke::scene
{
namespace
{
// Only the server's query reads normals, colours and materials; a hit without
// them says so instead of handing out a default.
[[noreturn]] void NotAvailable(const char* field)
{
    std::string text = "hit.";
    text.append(field);
    text.append(" is not available on the client - normal/color/material are read by the server raycast only");
    throw std::runtime_error(text);
}

// Takes the hit by non-const reference because Resolve runs on the link stored in it; reading the
// pointer before that call could return an outdated one.
std::shared_ptr<Object> LinkedObject(Hit& hit, lua_State* L)
{
    hit.obj.Resolve(L);
    return hit.obj.object;
}
} // namespace

void Hit::LuaSetObject(const std::shared_ptr<Object>& object)
{
    // A destroyed object raises before obj is assigned, so the old link stays; null passes and
    // empties it.
    if (object && object->IsDestroyed())
        throw std::runtime_error("Hit::LuaSetObject - can't set destroyed object");
    obj = object ? ObjectLink(object) : ObjectLink();
}

void LuaReg_Hit(lua::StateView lua)
{
    LuaRegisterTypedClass<Hit>(lua, "Hit")
        .Property("pos", [](const Hit& h) { return h.pos; })
        .Property("distance", [](const Hit& h) { return h.distance; })
        .Property("normal",
                  [](const Hit& h) {
                      // Each optional field has its own flag, so one hit can return its normal and
                      // still raise for material.
                      if (!h.hasNormal)
                          NotAvailable("normal");
                      return h.normal;
                  })
        .Property("color",
                  [](const Hit& h) {
                      if (!h.hasColor)
                          NotAvailable("color");
                      return h.color;
                  })
        .Property("material",
                  [](const Hit& h) {
                      if (!h.hasMaterial)
                          NotAvailable("material");
                      return h.material;
                  })
        .Property("type", [](const Hit& h) { return static_cast<lua_Integer>(h.type); })
        .Property("obj", &LinkedObject,
                  [](Hit& h, const std::shared_ptr<Object>& object) { h.LuaSetObject(object); });

    LuaDocClass doc("Hit");
    doc.AddProperties({{"pos : Vec3 : readonly", ""},
                       {"distance : float : readonly", ""},
                       {"normal : Vec3? : readonly", ""},
                       {"color : Color? : readonly", ""},
                       {"material : string? : readonly", ""},
                       {"type : HitType : readonly", ""},
                       {"obj : Object?", ""}});
    doc.PushToLua(lua);
}
} // namespace ke::scene
