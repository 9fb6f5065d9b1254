#pragma once

// The scene the back ends' draw benchmarks share: one shader source that
// needs no file (a transform and a tint in the "Frame" block), the provider
// of those two values and the viewport of the 64x64 target they draw into.

#include "Graphics/Resources.h"
#include "Graphics/ShaderConstants.h"

#include <cstring>

namespace ke::bench
{
constexpr const char* kDrawBenchShader = R"(
KE_BINDING(0) uniform Frame
{
    mat4 u_transform;
    vec4 u_tint;
};
#if defined(KE_SHADER_VERTEX)
KE_LOCATION(0) in vec3 v_position0;
void KEMain() { keSetPosition(u_transform * vec4(v_position0, 1.0)); }
#else
KE_LOCATION(0) out vec4 o_color;
void KEMain() { o_color = u_tint; }
#endif
)";

// The whole target, scissor off. Stated, so that both back ends fill the
// same pixels: GL would keep its surfaceless context's 0x0 viewport and
// fill none, and Vulkan's first command buffer has no viewport or scissor.
constexpr graphics::ViewportState kDrawBenchViewport{{0, 0, 64, 64}, false, {0, 0, 64, 64}};

// The identity transform and a fixed tint, member by member.
class TintProvider : public graphics::IShaderConstantProvider
{
public:
    bool QueryShaderConstant(const graphics::ShaderConstantRecord& uniform, graphics::GfxShaderResourceType, uint32_t,
                             bool& skip, void* dst) override
    {
        // The anonymous block itself: its members come one by one.
        if (uniform.name == "Frame")
            return skip = true;
        static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        static const float tint[4] = {1, 0.5f, 0.25f, 1};
        if (uniform.name == "u_transform")
            std::memcpy(dst, identity, sizeof identity);
        else
            std::memcpy(dst, tint, sizeof tint);
        return true;
    }
};
} // namespace ke::bench
