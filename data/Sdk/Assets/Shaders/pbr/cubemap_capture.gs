// One draw of the box fills all six faces of a cube target: every triangle
// goes to each layer, seen from the centre through a 90-degree frustum
// looking along that face.
#include "common.glsl"

layout(triangles) in;
layout(triangle_strip, max_vertices = 18) out;
KE_LOCATION(0) in vec3 g_localPos[];
KE_LOCATION(0) out vec3 f_localPos;

const float kNear = 0.05;
const float kFar = 10.0;

void KEMain()
{
    for (int face = 0; face < 6; ++face)
    {
        vec3 forward, right, up;
        CubeFaceAxes(face, forward, right, up);
        for (int i = 0; i < 3; ++i)
        {
            vec3 p = g_localPos[i];
            float w = dot(p, forward);
            float z = w * (kFar + kNear) / (kFar - kNear) - 2.0 * kFar * kNear / (kFar - kNear);
            gl_Layer = face;
            f_localPos = p;
            keSetPosition(vec4(dot(p, right), dot(p, up), z, w));
            EmitVertex();
        }
        EndPrimitive();
    }
}
