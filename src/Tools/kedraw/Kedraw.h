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

// Draws a textured quad through Renderer::DrawAll into a 64 x 64 RGBA8888 +
// Depth24 target of Renderer::CreateRenderTarget, from a material asset the
// tool writes (with its effect, sampler, texture and image) into --assets DIR
// or a temporary folder, and saves the picture top row first.
int Draw(const CommandLine& commandLine);

// Sets the clock, the light, ShaderGlobals, the views and a cascade target,
// draws one quad per group of built-in uniforms into an RGBA32f target whose
// pixel x shows vec4 slot x of the group's built-ins, reads it back and
// prints "name: values" (the floats of each element, matrices in storage
// order). The built-in assets come from the data folder beside the
// executable; the PBR palette is one of its own (entry i: the words i, 2i).
int Uniforms(const CommandLine& commandLine);
} // namespace ke::kedraw
