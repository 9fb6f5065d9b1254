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

// Builds a texture array of --dims W,H,LAYERS (RGBA8888) from the --layer
// FILE:INDEX:ALIGNMENT images and, with --out DIR, writes each layer read
// back from the adapter as DIR/layerN.png.
int Array(const CommandLine& commandLine);

// Converts a dome or sphere picture into a cube image, prints the column
// each face centre samples and, with --faces DIR, writes DIR/face0.png to
// face5.png (1024 x 1024). With --render-device it also binds the picture as
// a sky box through a material, samples it on the device along +X, -X, +Y,
// -Y, +Z, -Z (unfiltered) and prints each sample beside the face's centre
// texel.
int Sky(const CommandLine& commandLine);

// Imports a model file through assimp (or generates a shape with --gen) into
// meshes of the mesh manager, prints each mesh's vertex and index counts and
// bounds, loads each material's diffuse texture through a texture manager
// (embedded, or a file inside the model's folder; other names are refused),
// and prints "culled: N" for the meshes outside the start-up camera's view.
int Mesh(const CommandLine& commandLine);
// Sets the clock, the light, ShaderGlobals, the views and a cascade target,
// draws one quad per group of built-in uniforms into an RGBA32f target whose
// pixel x shows vec4 slot x of the group's built-ins, reads it back and
// prints "name: values" (the floats of each element, matrices in storage
// order). The built-in assets come from the data folder beside the
// executable; the PBR palette is one of its own (entry i: the words i, 2i).
int Uniforms(const CommandLine& commandLine);
} // namespace ke::kedraw
