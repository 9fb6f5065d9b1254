#pragma once

// The text every back end puts in front of a shader's GLSL source, after its
// own platform define ("#define KE_SHADER_GL\n", "#define KE_SHADER_GLES\n"
// or "#define KE_SHADER_VK\n"): the stage define, then the common preamble.
// The preamble makes one source compile on every platform: precision
// qualifiers everywhere, keTexCoord2D / keTexCoordCube, ke_VertexID /
// ke_InstanceID, KE_BINDING(n) / KE_LOCATION(n) (layout qualifiers where
// the language has them, empty otherwise), keSetPosition (which maps clip
// space to Vulkan's conventions there), KEMain as the entry point; it ends
// with "#line 0" so messages count the shader's own lines.
//
// Both functions return constant texts and may run on any thread.

#include "Graphics/Enums.h"

namespace ke::graphics
{
// "#define KE_SHADER_VERTEX\n" and its siblings; "" for Unknown and values
// outside the enumeration.
const char* ShaderStageDefine(ShaderType type);
const char* GetCommonShaderPreamble();
} // namespace ke::graphics
