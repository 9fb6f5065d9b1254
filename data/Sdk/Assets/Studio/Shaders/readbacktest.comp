// One work group per value of a 100 x 100 grid: a checkerboard of c1 and c2
// in square cells of patternSize values, row after row.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

KE_BINDING(0) uniform Pattern
{
    uint patternSize;
    uint c1;
    uint c2;
} ubo;

KE_BINDING(1) buffer Grid
{
    uint values[];
} result;

void KEMain()
{
    uvec2 cell = gl_WorkGroupID.xy;
    bool even = ((cell.x / ubo.patternSize) + (cell.y / ubo.patternSize)) % 2u == 0u;
    result.values[cell.y * 100u + cell.x] = even ? ubo.c1 : ubo.c2;
}
