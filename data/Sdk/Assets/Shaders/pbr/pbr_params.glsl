// The surface of the plain PBR material, "mat.albedo", "mat.metalicity",
// "mat.roughness" and "mat.ao", in a block of its own beside the vertex
// stage's "mat" block. The OpenGL back end names a block's members after a
// structure member, the Vulkan one after the block's instance, so each
// gets the form that yields the same names.
struct PbrSurface
{
    vec3 albedo;
    float metalicity;
    float roughness;
    float ao;
};

#if defined(KE_SHADER_VK)
KE_BINDING(1) uniform pbr_surface
{
    vec3 albedo;
    float metalicity;
    float roughness;
    float ao;
} mat;
#else
KE_BINDING(1) uniform pbr_surface
{
    PbrSurface mat;
};
#endif
