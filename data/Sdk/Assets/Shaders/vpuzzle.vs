// The voxel volume: one gelm of the GChunk stream per instance, drawn as its
// quad of voxel faces (two triangles, six vertices). A gelm's first word
// holds the quad's voxel position in its node (three 6-bit coordinates),
// the first extent - 1, the orientation (0 normal to z, 1 to y, 2 to x) and
// the facing bit; the second word the texel U and V of its texels in the
// framework texture and the second extent - 1. With sibling grouping the
// sibling index (bits 18, 62, 63; in mode 2 also 23) places the quad in its
// node of the group, whose origin is vp_raPos, and the extents its bits
// leave have four bits (the first keeps five in mode 1).
// The stages share one block, filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    // The entity's transform in DC, used when vp_params.x is 1.
    mat4 vp_matrix;
    // Node (or group) origin in DC and the node's level: its edge is 2^level DC.
    vec4 vp_raPos;
    // x: the entity has a matrix; y: the sibling grouping mode; z: the
    // material's form (0 colour, 1 shadow, 2 outline, 3 tint).
    vec4 vp_params;
    // Width and height of the framework texture in texels.
    vec4 vp_texSize;
    // 27 multiplicative and 27 additive colours over the node's cube:
    // corners, edge midpoints, face centres and centre, x fastest.
    vec4 vp_mulCol[27];
    vec4 vp_addCol[27];
    vec4 intersectionTint;
    vec4 intersectionSphere;
    vec4 intersectionBoxMin;
    vec4 intersectionBoxMax;
    mat4 intersectionBoxTM;
};

KE_LOCATION(0) in uint v_position0;
KE_LOCATION(1) in uint v_position1;

KE_LOCATION(0) out vec2 f_texCoord;
KE_LOCATION(1) out vec4 f_mul;
KE_LOCATION(2) out vec4 f_add;
KE_LOCATION(3) out vec3 f_world;

// Trilinear between the 3 x 3 x 3 colours at p in [0, 1]^3 of the node.
vec4 Grid(bool additive, vec3 p)
{
    vec3 g = clamp(p, 0.0, 1.0) * 2.0;
    ivec3 i0 = min(ivec3(floor(g)), ivec3(1));
    vec3 f = g - vec3(i0);
    vec4 sum = vec4(0.0);
    for (int k = 0; k < 8; ++k)
    {
        ivec3 o = ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
        ivec3 c = i0 + o;
        int index = c.x + 3 * c.y + 9 * c.z;
        vec3 w = mix(vec3(1.0) - f, f, vec3(o));
        sum += (additive ? vp_addCol[index] : vp_mulCol[index]) * (w.x * w.y * w.z);
    }
    return sum;
}

void KEMain()
{
    uint lo = v_position0;
    uint hi = v_position1;
    int grouping = int(vp_params.y);
    vec3 cell = vec3(float(lo & 63u), float((lo >> 6) & 63u), float((lo >> 12) & 63u));
    uint orientation = (lo >> 24) & 3u;
    float facing = float((lo >> 26) & 1u);
    // Selects, never branches, on the block's values: lavapipe folds a
    // uniform that steers a branch into the shader and builds (and keeps) a
    // new one at every draw's descriptor bind.
    // Bit 23 holds a sibling bit only in mode 2, bit 62 in modes 1 and 2.
    float extent1 = float(((lo >> 19) & (31u >> uint(grouping == 2))) + 1u);
    float extent2 = float(((hi >> 26) & (31u >> uint(grouping > 0))) + 1u);
    vec2 texel = vec2(float(hi & 8191u), float((hi >> 13) & 8191u));

    uint s1 = ((lo >> 18) & 1u) | (((hi >> 30) & 1u) << 1) | (((hi >> 31) & 1u) << 2);
    uint s2 = ((lo >> 18) & 1u) | (((lo >> 23) & 1u) << 1) | (((hi >> 30) & 1u) << 2) | (((hi >> 31) & 1u) << 3);
    vec3 sibling = mix(vec3(0.0), vec3(float(s1 & 1u), float((s1 >> 1) & 1u), float((s1 >> 2) & 1u)),
                       bvec3(grouping == 1));
    sibling = mix(sibling, vec3(float(s2 & 3u), float((s2 >> 2) & 1u), float((s2 >> 3) & 1u)), bvec3(grouping == 2));

    // Corners of the two triangles: (0,0) (1,0) (1,1) and (0,0) (1,1) (0,1).
    int v = ke_VertexID % 6;
    vec2 corner = vec2(v == 1 || v == 2 || v == 4 ? 1.0 : 0.0, v == 2 || v == 4 || v == 5 ? 1.0 : 0.0);
    vec3 normalAxis = orientation == 0u ? vec3(0.0, 0.0, 1.0) : orientation == 1u ? vec3(0.0, 1.0, 0.0)
                                                                                  : vec3(1.0, 0.0, 0.0);
    vec3 uAxis = orientation == 0u ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 0.0, 1.0);
    vec3 vAxis = orientation == 1u ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
    vec3 inNode = (cell + facing * normalAxis + corner.x * extent1 * uAxis + corner.y * extent2 * vAxis) / 64.0;

    float edge = exp2(vp_raPos.w);
    vec3 local = vp_raPos.xyz + (sibling + inNode) * edge;
    vec3 worldDc = mix(local, (vp_matrix * vec4(local, 1.0)).xyz, bvec3(vp_params.x > 0.5));
    f_world = worldDc / 8192.0;
    f_texCoord = (texel + corner * vec2(extent1, extent2)) / vp_texSize.xy;
    f_mul = Grid(false, inNode);
    f_add = Grid(true, inNode);
    keSetPosition(h_viewProjPersp * vec4(f_world, 1.0));
}
