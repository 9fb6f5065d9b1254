// The twelve edges of a box as 24 line vertices, without a vertex buffer:
// vertex i is one end of edge i / 2, placed at bboxOrigin plus or minus
// bboxDimensions (the half extents) on every axis.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
    vec4 bboxColor;
    vec3 bboxDimensions;
    vec3 bboxOrigin;
};

// Corner c has the sign bits x = c & 1, y = c & 2, z = c & 4.
const int kEdgeCorners[24] = int[24](0, 1, 2, 3, 4, 5, 6, 7,  // along x
                                     0, 2, 1, 3, 4, 6, 5, 7,  // along y
                                     0, 4, 1, 5, 2, 6, 3, 7); // along z

void KEMain()
{
    int corner = kEdgeCorners[ke_VertexID % 24];
    vec3 signs = vec3((corner & 1) != 0 ? 1.0 : -1.0, (corner & 2) != 0 ? 1.0 : -1.0,
                      (corner & 4) != 0 ? 1.0 : -1.0);
    keSetPosition(h_viewProjPersp * h_model * vec4(bboxOrigin + signs * bboxDimensions, 1.0));
}
