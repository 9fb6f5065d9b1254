#pragma once

// The parts of studioprobe (main.cpp lists its command line): the --lua
// script's state and the frames. Frames returns the tool's exit status: 0,
// 1 when a step failed (a line says why), 2 for a bad command line.

#include <cstdint>
#include <memory>
#include <string>

namespace ke
{
class CommandLine;
class LuaState;
} // namespace ke

namespace ke::renderer
{
class Renderer;
} // namespace ke::renderer

namespace ke::studioprobe
{
// The --lua script's state, opened as a client opens its own: the
// program's registration of the client side, the script draw functions
// (LuaRegisterScriptDraw), the system scripts of `systemFolder` and
// bootstrap. Everything runs in one session whose prints go to stdout and
// errors to stderr ("error: ..."), after the script and after every Update.
class ProbeLua
{
public:
    ProbeLua();
    ~ProbeLua();
    ProbeLua(const ProbeLua&) = delete;
    ProbeLua& operator=(const ProbeLua&) = delete;

    // Runs the script file once; false when the state could not be opened
    // or the script not read (a line says why) or it raised an error.
    bool Open(const std::string& file, const std::string& systemFolder);
    // The Lua work of one frame, as the client does it: the "Time" table,
    // "Callbacks.update", a garbage-collection step.
    void Update();

private:
    static constexpr uint64_t kSession = 1;
    std::unique_ptr<LuaState> m_lua;
};

// Draws --frames frames of the fixed pattern through the render-object
// lists InitScene has filled, into a --size main target per view (--views
// 1 or 2); updates `lua` (may be null) before each frame and ends the
// frame's script draws after its last view. --resize-at F:WxH makes the
// main targets anew at that size before frame F. Writes Color0 as
// --screenshot (two views side by side) and prints the adapter's draws of
// each frame with --stats.
int Frames(const CommandLine& commandLine, renderer::Renderer& renderer, ProbeLua* lua);

// After the frames (--prefilter-levels): for each level of the PBR scene's
// prefiltered map, its size, how many texels hold nothing (zero or not a
// number) and how many differ from what was rendered for that level and
// survives in the prefilter target. 1 without a scene or a read-back.
int PrintPrefilterLevels(renderer::Renderer& renderer);
} // namespace ke::studioprobe
