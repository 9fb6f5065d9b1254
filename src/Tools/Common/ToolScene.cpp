/*
 * Registers the engine's types and Lua classes, steps a scene through one frame and turns a tool's
 * exceptions into an exit status.
 */
#include "Tools/Common/ToolScene.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaState.h"
#include "Core/Time/FrameBudget.h"
#include "Scene/LuaScene.h"
#include "Scene/LuaShapes.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <cstdio>
#include <exception>

namespace ke
{
void RegisterSceneToolTypes()
{
    ::RegisterCoreTypes();
    scene::RegisterSceneTypes();
    scene::RegisterScriptTypes();
    scene::RegisterShapeTypes();
}

void RegisterSceneToolLua(LuaState& lua, bool client)
{
    const lua::StateView state(lua.state->Lua());
    // Begun ahead of the registrations below so that the recording covers them.
    LuaDocClass::LuaDocBegin();
    LuaReg_Core(lua, client);
    scene::LuaRegSceneClasses(state);
    scene::LuaRegScripting(state);
    scene::LuaReg_Shapes(state);
}

void RunScenePasses(scene::Scene& scene)
{
    FrameBudget& clock = FrameBudget::Get();
    scene.OnUpdate();
    // Runs no fixed step, one or several, depending on the clock. Advancing inside the loop is
    // what lets the due test turn false.
    while (clock.FixedStepDue())
    {
        clock.AdvanceFixedStep();
        scene.FixedUpdate();
    }
    scene.Update();
    scene.LateUpdate();
}

int RunSceneTool(const char* tool, const std::function<int()>& body)
{
    try
    {
        // Anything thrown that does not derive from std::exception passes on to the caller.
        return body();
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "%s: %s\n", tool, error.what());
        return 2;
    }
}
} // namespace ke
