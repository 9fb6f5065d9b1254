// Ambient occlusion, drawn at half the view size. The view-space point under
// each pixel comes from c_depth (clip depth -1 to 1 stored as 0 to 1) through
// h_vtw, the inverse projection; its normal from the neighbour on each axis
// that lies on the same surface. Sixteen points of a hemisphere of `radius`
// around the normal, turned per pixel by the 8 x 8 noise in c_rand (tiled
// c_rand_scale times across the view), go through h_proj back onto the
// view: each one that lies behind the surface seen there occludes, the less
// the farther that surface is from the point. Written to the red channel:
// 1 - intensity x the occluded share; 1 where nothing was drawn (the far
// plane, c_near_far.y).
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_vtw;
    mat4 h_proj;
    vec2 c_rand_scale;
    vec2 c_near_far;
    float radius;
    float intensity;
};
KE_BINDING(1) uniform sampler2D c_depth;
KE_BINDING(2) uniform sampler2D c_rand;

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

#include "postprocess.glsl"

// The stored depth under uv, interpolated between the centres of the four
// texels around it. A plane's stored depth is linear across the view, so a
// point of a plane comes back on the plane wherever it falls inside a texel;
// read from the nearest texel instead, a slanted surface would come back as
// steps that occlude the points above it.
float StoredDepth(vec2 uv)
{
    ivec2 size = textureSize(c_depth, 0);
    vec2 texel = ViewToTarget(uv) * vec2(size) - 0.5;
    ivec2 base = ivec2(floor(texel));
    vec2 f = texel - vec2(base);
    ivec2 last = size - 1;
    float d00 = texelFetch(c_depth, clamp(base, ivec2(0), last), 0).r;
    float d10 = texelFetch(c_depth, clamp(base + ivec2(1, 0), ivec2(0), last), 0).r;
    float d01 = texelFetch(c_depth, clamp(base + ivec2(0, 1), ivec2(0), last), 0).r;
    float d11 = texelFetch(c_depth, clamp(base + ivec2(1, 1), ivec2(0), last), 0).r;
    return mix(mix(d00, d10, f.x), mix(d01, d11, f.x), f.y);
}

vec3 ViewPoint(vec2 uv)
{
    vec4 p = h_vtw * vec4(uv * 2.0 - 1.0, StoredDepth(uv) * 2.0 - 1.0, 1.0);
    return p.xyz / p.w;
}

// The step to the neighbour with the smaller change in depth; one beyond
// the edge of the view repeats the point and tells nothing.
vec3 SurfaceStep(vec3 forward, vec3 backward)
{
    if (dot(forward, forward) == 0.0)
        return backward;
    if (dot(backward, backward) == 0.0)
        return forward;
    return abs(forward.z) < abs(backward.z) ? forward : backward;
}

void KEMain()
{
    vec2 uv = f_texCoord;
    vec3 p = ViewPoint(uv);
    if (-p.z >= c_near_far.y * 0.999)
    {
        o_color = vec4(1.0);
        return;
    }
    vec2 texel = 1.0 / vec2(textureSize(c_depth, 0));
    vec3 dx = SurfaceStep(ViewPoint(uv + vec2(texel.x, 0.0)) - p, p - ViewPoint(uv - vec2(texel.x, 0.0)));
    vec3 dy = SurfaceStep(ViewPoint(uv + vec2(0.0, texel.y)) - p, p - ViewPoint(uv - vec2(0.0, texel.y)));
    vec3 n = normalize(cross(dx, dy));

    vec3 noise = textureLod(c_rand, uv * c_rand_scale, 0.0).xyz * 2.0 - 1.0;
    vec3 t = noise - n * dot(noise, n);
    if (dot(t, t) < 1e-4)
        t = abs(n.x) < 0.9 ? cross(n, vec3(1.0, 0.0, 0.0)) : cross(n, vec3(0.0, 1.0, 0.0));
    t = normalize(t);
    vec3 b = cross(n, t);

    // Points off the tangent plane only: a flat surface never occludes itself.
    float bias = 0.01 * radius;
    float occluded = 0.0;
    for (int i = 0; i < 16; ++i)
    {
        float fi = float(i);
        float r = sqrt((fi + 0.5) / 16.0);
        float angle = fi * 2.3999632;
        vec3 k = normalize(vec3(r * cos(angle), r * sin(angle), max(sqrt(1.0 - r * r), 0.15)));
        float reach = mix(0.2, 1.0, (fi / 15.0) * (fi / 15.0));
        vec3 s = p + (t * k.x + b * k.y + n * k.z) * (radius * reach);
        vec4 clip = h_proj * vec4(s, 1.0);
        vec2 at = clip.xy / clip.w * 0.5 + 0.5;
        if (at.x < 0.0 || at.x > 1.0 || at.y < 0.0 || at.y > 1.0)
            continue;
        float seen = ViewPoint(at).z;
        if (seen >= s.z + bias)
            occluded += smoothstep(0.0, 1.0, radius / max(abs(p.z - seen), 1e-4));
    }
    o_color = vec4(clamp(1.0 - intensity * occluded / 16.0, 0.0, 1.0));
}
