#pragma once

// The shader errors of the graphics back ends (Graphics/ShaderErrors.h) as
// the text lines that are reported next to Lua errors: one line per entry,
// in the registry's order, "Shader error - effect '<effect>', <stage>:
// <message>", followed by " (x<count>)" when the error was reported more
// than once. Any thread; the registry is copied under its own lock.

#include <string>
#include <vector>

namespace ke::studio
{
std::vector<std::string> GetShaderErrorLines();
} // namespace ke::studio
