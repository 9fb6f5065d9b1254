// The render channels over the frame: layer k's colour laid over what is
// below it with the opacity c_alphas[k / 4][k % 4] times its own alpha (a
// cleared layer adds nothing), layers in order.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    vec4 c_alphas[2];
    int c_channelCount;
};
KE_BINDING(1) uniform sampler2D c_framebuffer;
KE_BINDING(2) uniform sampler2DArray c_colorChannels;

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    vec2 uv = keTexCoord2D(f_texCoord);
    vec3 color = textureLod(c_framebuffer, uv, 0.0).rgb;
    for (int k = 0; k < c_channelCount && k < 8; ++k)
    {
        vec4 layer = textureLod(c_colorChannels, vec3(uv, float(k)), 0.0);
        color = mix(color, layer.rgb, c_alphas[k / 4][k % 4] * layer.a);
    }
    o_color = vec4(color, 1.0);
}
