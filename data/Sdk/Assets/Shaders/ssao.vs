// The full-screen triangle of the post-process chain: clip position and
// the texture coordinate of the frame under it.
KE_LOCATION(0) in vec2 v_position0;
KE_LOCATION(1) in vec2 v_texCoord0;
KE_LOCATION(0) out vec2 f_texCoord;

void KEMain()
{
    f_texCoord = v_texCoord0;
    keSetPosition(vec4(v_position0, 0.0, 1.0));
}
