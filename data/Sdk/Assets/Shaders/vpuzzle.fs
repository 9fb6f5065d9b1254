// The voxel faces' texels from the framework texture (RGBA texels, or PBR
// material words), times the node's multiplicative and plus its additive
// colour; texels of alpha below one half are holes. The tint form tints
// what lies in the intersection sphere or box (world metres) by
// intersectionTint; the shadow form writes depth.
// The stages share one block, filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 vp_matrix;
    vec4 vp_raPos;
    vec4 vp_params;
    vec4 vp_texSize;
    vec4 vp_mulCol[27];
    vec4 vp_addCol[27];
    vec4 intersectionTint;
    vec4 intersectionSphere;
    vec4 intersectionBoxMin;
    vec4 intersectionBoxMax;
    mat4 intersectionBoxTM;
};
// With PBR the framework textures hold one 32-bit material word per texel.
#ifdef KE_ENABLE_PBR
KE_BINDING(1) uniform usampler2D vp_tsegms;
#else
KE_BINDING(1) uniform sampler2D vp_tsegms;
#endif

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(1) in vec4 f_mul;
KE_LOCATION(2) in vec4 f_add;
KE_LOCATION(3) in vec3 f_world;
KE_LOCATION(0) out vec4 o_color;

bool InIntersection()
{
    if (intersectionSphere.w != 0.0 && distance(f_world, intersectionSphere.xyz) <= abs(intersectionSphere.w))
        return true;
    vec3 p = (intersectionBoxTM * vec4(f_world, 1.0)).xyz;
    return all(greaterThanEqual(p, intersectionBoxMin.xyz)) && all(lessThanEqual(p, intersectionBoxMax.xyz));
}

// A material word: bits 16-20, 21-25 and 26-30 the red, green and blue
// above their three low bits; the word 0 is a hole.
vec4 TSegmTexel(vec2 uv)
{
#ifdef KE_ENABLE_PBR
    uint word = texture(vp_tsegms, uv).r;
    if (word == 0u)
        return vec4(0.0);
    return vec4(vec3(float((word >> 16) & 31u), float((word >> 21) & 31u), float((word >> 26) & 31u)) * (8.0 / 255.0),
                1.0);
#else
    return texture(vp_tsegms, uv);
#endif
}

void KEMain()
{
    vec4 texel = TSegmTexel(keTexCoord2D(f_texCoord));
    if (texel.a < 0.5)
        discard;
    vec4 colour = clamp(texel * f_mul + f_add, 0.0, 1.0);
    int form = int(vp_params.z);
    if (form == 1)
        colour = vec4(1.0);
    else if (form == 3 && InIntersection())
        colour.rgb = mix(colour.rgb, colour.rgb * intersectionTint.rgb, clamp(1.0 - intersectionTint.a, 0.0, 1.0));
    o_color = vec4(colour.rgb, 1.0);
}
