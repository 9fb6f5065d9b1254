// Spheres as camera-facing quads, one instance per sphere: the corner
// (+-1, +-1) times the radius around the centre in view space; the
// fragment stage cuts the disc out of the quad.
// The block is filled member by member.
#include "multiview.glsl"

KE_BINDING(0) uniform mat
{
#if defined(KE_USE_MULTI_VIEW)
    mat4 h_eyeInv_[2];
    mat4 h_projPersp_[2];
#else
    mat4 h_eyeInv;
    mat4 h_projPersp;
#endif
};
#if defined(KE_USE_MULTI_VIEW)
#define h_eyeInv h_eyeInv_[ke_ViewIndex]
#define h_projPersp h_projPersp_[ke_ViewIndex]
#endif

KE_LOCATION(0) in vec2 v_position0;
KE_LOCATION(1) in vec3 v_position1;
KE_LOCATION(2) in float v_data0;
KE_LOCATION(3) in vec4 v_color0;
KE_LOCATION(4) in uint v_data1;

KE_LOCATION(0) out vec2 f_corner;
KE_LOCATION(1) out vec4 f_color;
KE_LOCATION(2) flat out uint f_shade;

void KEMain()
{
    vec4 center = h_eyeInv * vec4(v_position1, 1.0);
    f_corner = v_position0;
    f_color = v_color0;
    f_shade = v_data1;
    keSetPosition(h_projPersp * (center + vec4(v_position0 * v_data0, 0.0, 0.0)));
}
