#include "Renderer/LuaEffect.h"

#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Renderer/Effect.h"

namespace ke::renderer
{
void LuaRegisterEffectClasses(lua::StateView lua)
{
    LuaRegisterTypedClass<Effect>(lua, "Effect");
    LuaRegisterTypedClass<BlendParameters>(lua, "BlendParameters");
    LuaRegisterTypedClass<DepthStencilParameters>(lua, "DepthStencilParameters");
    // Documented without members, so other classes' entries may name them.
    for (const char* name : {"Effect", "BlendParameters", "DepthStencilParameters"})
        LuaDocClass(name).PushToLua(lua);
}
} // namespace ke::renderer
