// Lays the blurred occlusion (the red channel of c_aoFBO) over the frame in
// c_framebuffer while apply_ssao is 1. With the renderer's fog on, the
// frame also fades into h_fog_color with the distance of the point in
// c_depth (back into view space through h_projPerspInv) at the density
// h_fog_params.x; where nothing was drawn (depth 1) no fog is laid.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    int apply_ssao;
#if defined(KE_ENABLE_FOG)
    mat4 h_projPerspInv;
    vec4 h_fog_color;
    vec3 h_fog_params;
#endif
};
KE_BINDING(1) uniform sampler2D c_framebuffer;
KE_BINDING(2) uniform sampler2D c_depth;
KE_BINDING(3) uniform sampler2D c_aoFBO;

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

#include "postprocess.glsl"

void KEMain()
{
    vec2 uv = f_texCoord;
    vec2 at = ViewToTarget(uv);
    vec3 frame = textureLod(c_framebuffer, at, 0.0).rgb;
    if (apply_ssao == 1)
        frame *= textureLod(c_aoFBO, at, 0.0).r;
#if defined(KE_ENABLE_FOG)
    float depth = textureLod(c_depth, at, 0.0).r;
    if (depth < 1.0)
    {
        vec4 p = h_projPerspInv * vec4(uv * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
        float distance = length(p.xyz / p.w);
        frame = mix(frame, h_fog_color.rgb, 1.0 - exp(-h_fog_params.x * distance));
    }
#endif
    o_color = vec4(frame, 1.0);
}
