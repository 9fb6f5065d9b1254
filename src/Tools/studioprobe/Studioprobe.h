#pragma once

// The parts of studioprobe (main.cpp lists its command line). Each returns
// the tool's exit status: 0, 1 when a step failed (a line says why), 2 for
// a bad command line.

namespace ke
{
class CommandLine;
} // namespace ke

namespace ke::renderer
{
class Renderer;
} // namespace ke::renderer

namespace ke::studioprobe
{
// Draws --frames frames of the fixed pattern through the render-object
// lists InitScene has filled, into a --size main target; writes Color0 as
// --screenshot and prints the adapter's draws of each frame with --stats.
int Frames(const CommandLine& commandLine, renderer::Renderer& renderer);
} // namespace ke::studioprobe
