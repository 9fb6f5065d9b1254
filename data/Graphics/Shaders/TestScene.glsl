// The test scenes every graphics back end draws the same way: vertex colours
// times a texture, placed by the "Frame" block's transform and tinted by its
// tint. One source for all stages and platforms: the back end's defines pick
// the stage, KE_LOCATION and KE_BINDING give Vulkan its numbers. The
// compute stage (Vulkan only) writes the square of every index.

KE_BINDING(0) uniform Frame
{
    mat4 u_transform;
    vec4 u_tint;
};

#if defined(KE_SHADER_VERTEX)
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec4 v_color0;
KE_LOCATION(2) in vec2 v_texCoord0;
KE_LOCATION(0) out vec4 f_color;
KE_LOCATION(1) out vec2 f_texCoord;

void KEMain()
{
    f_color = v_color0 * u_tint;
    f_texCoord = v_texCoord0;
    keSetPosition(u_transform * vec4(v_position0, 1.0));
}
#elif defined(KE_SHADER_FRAGMENT)
KE_LOCATION(0) in vec4 f_color;
KE_LOCATION(1) in vec2 f_texCoord;
KE_BINDING(1) uniform sampler2D u_texture;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    o_color = f_color * texture(u_texture, keTexCoord2D(f_texCoord));
}
#elif defined(KE_SHADER_COMPUTE)
layout(local_size_x = 16) in;
KE_BINDING(2) buffer Squares
{
    uint values[];
} u_squares;

void KEMain()
{
    uint i = gl_GlobalInvocationID.x;
    u_squares.values[i] = i * i;
}
#endif
