// Camera-facing quads of the billboard atlas, one instance per billboard.
// The corner (+-1, +-1) is turned by the billboard's angle and set at its
// half diagonal from the centre in view space, so the quad always faces the
// eye. The atlas index is the array layer; the lookup clamps an index past
// the last image to that image.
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
KE_LOCATION(2) in uint v_data0;
KE_LOCATION(3) in vec4 v_data1;
KE_LOCATION(4) in vec4 v_data2;

KE_LOCATION(0) out vec3 f_texCoord;
KE_LOCATION(1) out vec4 f_color;

void KEMain()
{
    float s = v_data1.y;
    float c = v_data1.z;
    // A corner lies sqrt 2 from the centre: scale to the half diagonal.
    vec2 corner = vec2(c * v_position0.x - s * v_position0.y, s * v_position0.x + c * v_position0.y) *
                  (v_data1.x * 0.70710678);
    vec4 center = h_eyeInv * vec4(v_position1, 1.0);
    f_texCoord = vec3(v_position0 * 0.5 + 0.5, float(v_data0));
    f_color = v_data2;
    keSetPosition(h_projPersp * (center + vec4(corner, 0.0, 0.0)));
}
