// The triangle shows its barycentric coordinates as red, green and blue.
#extension GL_NV_ray_tracing : require

layout(location = 0) rayPayloadInNV vec3 hitValue;
hitAttributeNV vec2 attribs;

void main()
{
    hitValue = vec3(1.0 - attribs.x - attribs.y, attribs.x, attribs.y);
}
