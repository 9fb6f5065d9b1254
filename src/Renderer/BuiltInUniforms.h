#pragma once

// The built-in uniform table of the shader constant provider: 86 names whose
// values the renderer gives itself (the views, the drawn object, the clock,
// light and shadows, built-in textures and tables, the shell's and the voxel
// scene's shader parameters, the cube faces and the demonstration lights).
// Included only by ShaderConstantProvider.cpp.
//
// Every handler writes at most `room` bytes (the declared count times the
// type size, a structure's declared size): a source larger than that gives
// its leading bytes and the error "Built-in uniform '{}' of {} bytes is cut
// to its declaration of {} bytes". A value that is no texture answers a texture
// declaration with false and the error "Built-in uniform '{}' is no
// texture, but the shader declares it as one". A texture uniform with nothing to give
// leaves the destination alone: the skip flag on the OpenGL and Null
// adapters (the draw runs with nothing bound), false on Vulkan (its back end
// warns). The cut error and those of a missing built-in asset or cascade
// target are logged once per provider for each distinct line (a name with
// its fault); the other errors at every query.
//
// Main dispatcher thread only, like the provider; the table is built once.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace ke::renderer
{
class ShaderConstantProvider;

struct BuiltInQuery
{
    ShaderConstantProvider& provider;
    const std::string& name;
    uint32_t arraySize; // as declared, 0 for a single value
    uint64_t room;      // bytes the destination holds; 0 for a texture
    bool& skip;
    void* dst;
    // The declaration is a texture: only a texture and its sampler (one
    // pair, which it always has room for) may go out, since the adapter
    // follows the bytes as their pointers.
    bool textureDeclared = false;
};

using BuiltInHandler = bool (*)(BuiltInQuery& query);

const std::unordered_map<std::string, BuiltInHandler>& BuiltInUniforms();
} // namespace ke::renderer
