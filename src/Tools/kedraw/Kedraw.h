#pragma once

// The subcommands of kedraw; each returns the exit status (0 success, 1 a
// failed step, 2 a bad command line).

namespace ke
{
class CommandLine;
}

namespace ke::kedraw
{
// Prints the shadow cascades of the sun for the camera a fresh renderer
// starts with (position (5, 2, 15), no rotation, fov 75, near 0.1, far
// 10000, aspect 1) and a depth margin of 100.
int Cascades(const CommandLine& commandLine);
} // namespace ke::kedraw
