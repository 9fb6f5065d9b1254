#pragma once

// What the tools that play scenes share (kescene, kescript): the types and
// Lua classes a session registers, one frame's scene passes, and the guard
// around a tool's body. Called from the tool's one thread.

#include <functional>

namespace ke
{
class LuaState;
namespace scene
{
class Scene;
}

// The core, scene and script types, once per process before any scene.
void RegisterSceneToolTypes();

// The side's core classes, the scene classes and the scripting classes in
// the opened state, with the documentation recording from a fresh start
// (LuaDocBegin); the caller ends it, if it wants the documentation.
void RegisterSceneToolLua(LuaState& lua, bool client);

// The passes of one frame at the frame clock's current frame: OnUpdate, the
// fixed steps that are due, Update and LateUpdate.
void RunScenePasses(scene::Scene& scene);

// The body's exit status; an exception it throws is printed as
// "<tool>: <what>" on stderr and gives 2, the status of unusable arguments.
int RunSceneTool(const char* tool, const std::function<int()>& body);
} // namespace ke
