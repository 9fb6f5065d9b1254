#include "Renderer/LuaEffect.h"

#include "Core/Script/LuaUsertype.h"
#include "Renderer/Effect.h"

namespace ke::renderer
{
void LuaRegisterEffectClasses(lua::StateView lua)
{
    LuaRegisterTypedClass<Effect>(lua, "Effect");
    LuaRegisterTypedClass<BlendParameters>(lua, "BlendParameters");
    LuaRegisterTypedClass<DepthStencilParameters>(lua, "DepthStencilParameters");
}
} // namespace ke::renderer
