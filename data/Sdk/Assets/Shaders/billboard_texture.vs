// One camera-facing quad with a texture of its own: centre bbt_pos.xyz, and
// bbt_params (half diagonal, sine, cosine of the angle) turn and size the
// corner (+-1, +-1) in view space.
// The stages share one block, filled member by member.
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
    vec4 bbt_pos;
    vec4 bbt_params;
    vec4 bbt_color;
};
#if defined(KE_USE_MULTI_VIEW)
#define h_eyeInv h_eyeInv_[ke_ViewIndex]
#define h_projPersp h_projPersp_[ke_ViewIndex]
#endif

KE_LOCATION(0) in vec2 v_position0;
KE_LOCATION(0) out vec2 f_texCoord;

void KEMain()
{
    float s = bbt_params.y;
    float c = bbt_params.z;
    vec2 corner = vec2(c * v_position0.x - s * v_position0.y, s * v_position0.x + c * v_position0.y) *
                  (bbt_params.x * 0.70710678);
    vec4 center = h_eyeInv * vec4(bbt_pos.xyz, 1.0);
    f_texCoord = v_position0 * 0.5 + 0.5;
    keSetPosition(h_projPersp * (center + vec4(corner, 0.0, 0.0)));
}
