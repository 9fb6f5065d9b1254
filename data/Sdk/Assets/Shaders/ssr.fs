// Screen-space reflections over the frame in c_color. c_normal holds the
// scene's world-space normal (rgb, as n * 0.5 + 0.5) and its reflectivity
// (alpha); a pixel of reflectivity 0, or where nothing was drawn (depth 1),
// keeps its colour. Elsewhere the view ray is mirrored at the normal (turned
// into view space by h_view) and marched from the point under the pixel
// (c_depth through h_projInv): each step goes through h_proj back onto the
// view, is passed over where it lies in front of the reduced depth in
// c_hyper_depth, and hits where it lies behind the surface in c_depth by
// less than the thickness. The colour seen at the hit is laid over the
// pixel by its reflectivity, fading towards the edges of the view.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_proj;
    mat4 h_projInv;
    mat4 h_view;
};
KE_BINDING(1) uniform sampler2D c_depth;
KE_BINDING(2) uniform sampler2D c_color;
KE_BINDING(3) uniform sampler2D c_normal;
KE_BINDING(4) uniform sampler2D c_hyper_depth;

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

#include "postprocess.glsl"

const int kSteps = 48;
const float kDistance = 4.0;
const float kThickness = 0.5;

vec3 ViewPoint(vec2 uv, float depth)
{
    vec4 p = h_projInv * vec4(uv * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    return p.xyz / p.w;
}

void KEMain()
{
    vec2 uv = f_texCoord;
    vec2 target = ViewToTarget(uv);
    vec4 frame = textureLod(c_color, target, 0.0);
    vec4 surface = textureLod(c_normal, target, 0.0);
    float depth = textureLod(c_depth, target, 0.0).r;
    o_color = vec4(frame.rgb, 1.0);
    if (surface.a <= 0.0 || depth >= 1.0)
        return;
    vec3 p = ViewPoint(uv, depth);
    vec3 n = normalize((h_view * vec4(surface.rgb * 2.0 - 1.0, 0.0)).xyz);
    vec3 r = reflect(normalize(p), n);
    for (int i = 1; i <= kSteps; ++i)
    {
        vec3 q = p + r * (kDistance * float(i) / float(kSteps));
        vec4 clip = h_proj * vec4(q, 1.0);
        if (clip.w <= 0.0)
            break;
        vec3 ndc = clip.xyz / clip.w;
        vec2 at = ndc.xy * 0.5 + 0.5;
        if (any(lessThan(at, vec2(0.0))) || any(greaterThan(at, vec2(1.0))))
            break;
        if (ndc.z * 0.5 + 0.5 < textureLod(c_hyper_depth, ViewToTarget(at), 0.0).r)
            continue;
        float seen = ViewPoint(at, textureLod(c_depth, ViewToTarget(at), 0.0).r).z;
        float behind = seen - q.z;
        if (behind > 0.01 && behind < kThickness)
        {
            vec2 edge = min(at, 1.0 - at);
            float fade = clamp(min(edge.x, edge.y) * 10.0, 0.0, 1.0);
            vec3 hit = textureLod(c_color, ViewToTarget(at), 0.0).rgb;
            o_color = vec4(mix(frame.rgb, hit, surface.a * fade), 1.0);
            return;
        }
    }
}
