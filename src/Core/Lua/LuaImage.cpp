// The Lua class "Image". Scripts cannot make images; they receive them from
// other classes, pass them on and read `ketype` and `ketypestr`.

#include "Core/Image/Image.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"

namespace ke
{
void Image::LuaReg(lua::StateView lua)
{
    LuaRegisterTypedClass<Image>(lua, "Image");

    LuaDocClass doc("Image");
    doc.PushToLua(lua);
}
} // namespace ke
