// The Lua class "Texture". Scripts cannot make textures; they receive them
// from materials and other classes and pass them on.

#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Renderer/Textures/Texture.h"

namespace ke::renderer
{
void Texture::LuaReg(lua::StateView lua)
{
    LuaRegisterTypedClass<Texture>(lua, "Texture");

    LuaDocClass doc("Texture");
    doc.PushToLua(lua);
}
} // namespace ke::renderer
