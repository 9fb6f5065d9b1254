#pragma once

// The commands of keui. Each returns the exit status: 0 on success, 1 when
// a step failed (a line on stderr says which), 2 for a bad command line.

namespace ke
{
class CommandLine;
}

namespace ke::keui
{
// The font size of the test atlas's glyphs and the distance that their
// fields span on each side of an edge, in atlas pixels.
inline constexpr int kAtlasFontSize = 40;
inline constexpr int kAtlasSpread = 8;

int MakeAtlas(const CommandLine& commandLine);
int Draw(const CommandLine& commandLine);
int Run(const CommandLine& commandLine);
int Show(const CommandLine& commandLine);
} // namespace ke::keui
