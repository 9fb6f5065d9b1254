// The atlas image of the billboard, tinted by its colour.
KE_BINDING(1) uniform sampler2DArray billboardAtlas;

KE_LOCATION(0) in vec3 f_texCoord;
KE_LOCATION(1) in vec4 f_color;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    o_color = texture(billboardAtlas, vec3(keTexCoord2D(f_texCoord.xy), f_texCoord.z)) * f_color;
}
