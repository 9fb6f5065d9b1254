// Each instance a quad of side 8 made from the vertex index, placed at the
// two sign-and-magnitude 16-bit numbers of its Position0 word (x in the low
// half); Position1 tints it.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
};

KE_LOCATION(0) in uint v_position0;
KE_LOCATION(1) in uint v_position1;
KE_LOCATION(0) out vec3 f_color;

float Half(uint bits)
{
    float magnitude = float(bits & 0x7FFFu);
    return (bits & 0x8000u) != 0u ? -magnitude : magnitude;
}

void KEMain()
{
    vec2 corner = vec2(float(ke_VertexID & 1), float((ke_VertexID >> 1) & 1)) * 2.0 - 1.0;
    vec2 at = vec2(Half(v_position0 & 0xFFFFu), Half(v_position0 >> 16));
    f_color = vec3(0.25 + 0.025 * (at.x + 10.0), 0.8, float(v_position1 & 0xFFu) / 255.0);
    keSetPosition(h_viewProjPersp * vec4(at + 4.0 * corner, -60.0, 1.0));
}
