#pragma once

// The built-in uniform table of the shader constant provider: 86 names whose
// values the renderer gives itself (the views, the drawn object, the clock,
// light and shadows, built-in textures and tables, the shell's and the voxel
// scene's shader parameters, the cube faces and the demonstration lights).
// Included only by ShaderConstantProvider.cpp.
//
// Every handler writes at most `room` bytes (the declared count times the
// type size): a source larger than that gives its leading bytes and the
// error "Built-in uniform '{}' of {} bytes is cut to its declaration of {}
// bytes". A texture uniform with nothing to give leaves the destination
// alone: the skip flag on the OpenGL and Null adapters (the draw runs with
// nothing bound), false on Vulkan (its back end warns).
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
    uint64_t room;      // bytes the destination holds
    bool& skip;
    void* dst;
};

using BuiltInHandler = bool (*)(BuiltInQuery& query);

const std::unordered_map<std::string, BuiltInHandler>& BuiltInUniforms();
} // namespace ke::renderer
