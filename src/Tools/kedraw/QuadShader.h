#pragma once

// The quad's shader source in the project's convention: loose values in the
// anonymous block "mat", one texture, no #version (the back end adds its
// preamble).

namespace ke::kedraw
{
inline constexpr const char* kQuadShader = R"(KE_BINDING(0) uniform mat
{
    vec4 u_tint;
};
KE_BINDING(1) uniform sampler2D u_texture;

#if defined(KE_SHADER_VERTEX)
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec2 v_texCoord0;
KE_LOCATION(0) out vec2 f_texCoord;
void KEMain()
{
    f_texCoord = v_texCoord0;
    keSetPosition(vec4(v_position0, 1.0));
}
#elif defined(KE_SHADER_FRAGMENT)
KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;
void KEMain()
{
    o_color = texture(u_texture, f_texCoord) * u_tint;
}
#endif
)";
} // namespace ke::kedraw
