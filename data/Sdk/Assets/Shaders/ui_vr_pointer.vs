// The VR pointer's ribbon: its vertices lie on the pointing ray (-z, one
// unit long); each moves sideways by its Normal0 offset scaled to a thin
// width, the ribbon lying in the controller's x-z plane. Normal1 is the
// ribbon's face, which its brightness follows.
KE_BINDING(0) uniform mat
{
    mat4 h_modelViewProjPersp;
};

KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec3 v_normal0;
KE_LOCATION(2) in vec3 v_normal1;
KE_LOCATION(3) in vec2 v_texCoord0;

KE_LOCATION(0) out vec2 f_texCoord;
KE_LOCATION(1) out float f_shade;

void KEMain()
{
    const float width = 0.01;
    f_texCoord = v_texCoord0;
    f_shade = abs(v_normal1.z);
    keSetPosition(h_modelViewProjPersp * vec4(v_position0 + v_normal0 * width, 1.0));
}
