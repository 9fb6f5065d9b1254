// Spheres as one point sprite each, as wide in pixels as the sphere's
// diameter at its distance (at least one pixel).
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
    vec2 h_viewportSize;
};
#if defined(KE_USE_MULTI_VIEW)
#define h_eyeInv h_eyeInv_[ke_ViewIndex]
#define h_projPersp h_projPersp_[ke_ViewIndex]
#endif

KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in float v_data0;
KE_LOCATION(2) in vec4 v_color0;
KE_LOCATION(3) in uint v_data1;

KE_LOCATION(0) out vec4 f_color;
KE_LOCATION(1) flat out uint f_shade;

void KEMain()
{
    vec4 clip = h_projPersp * (h_eyeInv * vec4(v_position0, 1.0));
    gl_PointSize = max(v_data0 * h_projPersp[1][1] * h_viewportSize.y / max(clip.w, 1e-4), 1.0);
    f_color = v_color0;
    f_shade = v_data1;
    keSetPosition(clip);
}
