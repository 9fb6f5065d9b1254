#pragma once

// ReloadShaders: makes every effect pick up the shader files as they are on
// disk now. It empties the shader-error registry, drops the cached text and
// loaded value of every ShaderFile asset (1016), then re-expands every effect
// asset (900), loading it first when needed, and compiles it again under the
// renderer's current state flags so that compile errors land in the registry
// (GetShaderErrorLines) at once. An effect whose asset does not load is
// skipped and not counted; a failing compile is no failure of the reload.
//
// Returns and logs (info) one line:
// "ReloadShaders: re-read <files> shader files (<s> s) and re-expanded
// <effects> effects (<s> s), <fs ops> [GPU shader variants so far: <n> in
// <s> s]", the durations with three decimals, the file-operation counts those
// of the whole reload, the variant figures those from before it.
//
// Main dispatcher thread only.

#include <string>

namespace ke::studio
{
std::string ReloadShaders();
} // namespace ke::studio
