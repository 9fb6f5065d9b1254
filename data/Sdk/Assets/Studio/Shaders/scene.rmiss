// Rays that leave the model see the sky box.
#extension GL_NV_ray_tracing : require

layout(binding = 9) uniform samplerCube skyBox;
layout(location = 0) rayPayloadInNV vec3 hitValue;

void main()
{
    hitValue = texture(skyBox, gl_WorldRayDirectionNV).rgb;
}
