/*
 * Supplies the constant GLSL text that goes in front of a shader's own source. The common preamble
 * tests both the platform define and the stage define, so both must already stand before it.
 * Without the stage define a vertex shader would get no keSetPosition, and a GLES fragment shader
 * no default precisions.
 */
#include "Graphics/Private/Common/ShaderPreamble.h"

namespace ke::graphics
{
// The result is never null, so it can be joined to other text without a test. The closing newline
// matters: a directive ends with its line, and the preamble that follows starts with another
// directive.
const char* ShaderStageDefine(ShaderType type)
{
    switch (type)
    {
    case ShaderType::Vertex: return "#define KE_SHADER_VERTEX\n";
    case ShaderType::TesselationControl: return "#define KE_SHADER_TESSELATION_CONTROL\n";
    case ShaderType::TesselationEvaluation: return "#define KE_SHADER_TESSELATION_EVALUATION\n";
    case ShaderType::Geometry: return "#define KE_SHADER_GEOMETRY\n";
    case ShaderType::Fragment: return "#define KE_SHADER_FRAGMENT\n";
    case ShaderType::Compute: return "#define KE_SHADER_COMPUTE\n";
    case ShaderType::RayGen: return "#define KE_SHADER_RAY_GEN\n";
    case ShaderType::AnyHit: return "#define KE_SHADER_ANY_HIT\n";
    case ShaderType::ClosestHit: return "#define KE_SHADER_CLOSEST_HIT\n";
    case ShaderType::Miss: return "#define KE_SHADER_MISS\n";
    case ShaderType::Intersection: return "#define KE_SHADER_INTERSECTION\n";
    case ShaderType::Callable: return "#define KE_SHADER_CALLABLE\n";
    default: return "";
    }
}

const char* GetCommonShaderPreamble()
{
    // GLES fragment shaders have no default float precision, hence the list for that stage;
    // elsewhere the qualifiers are defined away. Below GLSL 420 on desktop or 310 on GLES the
    // layout macros are empty, so bindings and locations must then be assigned from outside the
    // shader. On Vulkan keSetPosition flips y and moves depth from -w..w to 0..w: (0.5, 0.5, -1,
    // 1) becomes (0.5, -0.5, 0, 1), and z = 1 with w = 1 stays 1. It exists only for the stages
    // that write gl_Position.
    return
        // Precision qualifiers are meaningful on GLES only.
        "#if defined(KE_SHADER_GLES)\n"
        "#ifdef KE_SHADER_FRAGMENT\n"
        "precision highp int;\n"
        "precision highp float;\n"
        "precision highp sampler2D;\n"
        "precision highp usampler2D;\n"
        "precision highp sampler3D;\n"
        "precision highp samplerCube;\n"
        "precision highp sampler2DArray;\n"
        "precision highp sampler2DShadow;\n"
        "precision highp samplerCubeShadow;\n"
        "precision highp sampler2DArrayShadow;\n"
        "#endif\n"
        "#else\n"
        "#define highp\n"
        "#define mediump\n"
        "#define lowp\n"
        "#endif\n"
        // Texture coordinates: the Vulkan path already inverts clip-space y.
        "#if defined(KE_SHADER_GL) || defined(KE_SHADER_GLES) || defined(KE_SHADER_VK)\n"
        "#define keTexCoord2D(p) p\n"
        "#define keTexCoordCube(p) p\n"
        "#elif defined(KE_SHADER_D3D)\n"
        "vec2 keTexCoord2D(vec2 p) { return vec2(p.x, 1.0 - p.y); }\n"
        "vec3 keTexCoordCube(vec3 p) { return vec3(p.x, 1.0 - p.y, p.z); }\n"
        "#else\n"
        "#error Undefined platform\n"
        "#endif\n"
        // Vulkan's instance index counts from the draw's first instance.
        "#if defined(KE_SHADER_VK)\n"
        "#define ke_VertexID gl_VertexIndex\n"
        "#define ke_InstanceID gl_InstanceIndex\n"
        "#elif defined(KE_SHADER_GL) || defined(KE_SHADER_GLES)\n"
        "#define ke_VertexID gl_VertexID\n"
        "#define ke_InstanceID gl_InstanceID\n"
        "#else\n"
        "#error Undefined platform\n"
        "#endif\n"
        "#if defined(KE_SHADER_VK) || (defined(KE_SHADER_GL) && (__VERSION__ >= 420)) || "
        "(defined(KE_SHADER_GLES) && (__VERSION__ >= 310))\n"
        "#define KE_BINDING(n) layout(binding = n)\n"
        "#else\n"
        "#define KE_BINDING(n)\n"
        "#endif\n"
        "#if defined(KE_SHADER_VK) || (defined(KE_SHADER_GL) && (__VERSION__ >= 420)) || "
        "(defined(KE_SHADER_GLES) && (__VERSION__ >= 310))\n"
        "#define KE_LOCATION(n) layout(location = n)\n"
        "#else\n"
        "#define KE_LOCATION(n)\n"
        "#endif\n"
        "#if defined(KE_SHADER_VERTEX) || defined(KE_SHADER_GEOMETRY) || defined(KE_SHADER_TESSELATION_CONTROL) || "
        "defined(KE_SHADER_TESSELATION_EVALUATION)\n"
        "#if defined(KE_SHADER_VK)\n"
        "void keSetPosition(vec4 pos) { gl_Position = vec4(pos.x, -pos.y, (pos.z + pos.w) * 0.5, pos.w); }\n"
        "#elif defined(KE_SHADER_GL) || defined(KE_SHADER_GLES)\n"
        "void keSetPosition(vec4 pos) { gl_Position = pos; }\n"
        "#else\n"
        "#error keSetPosition undefined for platform\n"
        "#endif\n"
        "#endif\n"
        "#define KEMain main\n"
        "#line 0\n";
}
} // namespace ke::graphics
