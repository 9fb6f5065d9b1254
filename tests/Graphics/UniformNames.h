#pragma once

// A shader in the project's convention (loose values in one anonymous block
// "mat": a matrix, a matrix array, an array of structures and a vector) and
// a provider that records every name it is asked, for the tests of what each
// back end asks the shader constant provider. It answers every name, sets
// the skip flag for the block itself and writes nothing.

#include "Graphics/ShaderConstants.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ke::test
{
inline constexpr const char* kUniformNamesShader = R"(struct Light { vec4 color; vec4 position; };
KE_BINDING(0) uniform mat
{
    mat4 h_model;
    mat4 viewprojs[6];
    Light lights[4];
    vec4 u_tint;
};
#if defined(KE_SHADER_VERTEX)
void KEMain()
{
    vec4 sum = u_tint;
    for (int i = 0; i < 4; ++i)
        sum += lights[i].color + lights[i].position;
    keSetPosition(h_model * viewprojs[ke_VertexID % 6] * vec4(0.0, 0.0, 0.0, 1.0) + sum * 0.0);
}
#elif defined(KE_SHADER_FRAGMENT)
KE_LOCATION(0) out vec4 o_color;
void KEMain()
{
    o_color = u_tint;
}
#endif
)";

class RecordingProvider : public ke::graphics::IShaderConstantProvider
{
public:
    std::vector<std::pair<std::string, uint32_t>> asked; // name, declared count
    ke::graphics::IBuffer* constantBuffer = nullptr;

    bool QueryShaderConstant(const ke::graphics::ShaderConstantRecord& uniform, ke::graphics::GfxShaderResourceType,
                             uint32_t count, bool& skip, void*) override
    {
        asked.emplace_back(uniform.name, count);
        skip = uniform.name == "mat";
        return true;
    }
    bool QueryConstantBuffer(uint32_t, uint32_t, ke::graphics::GfxUpdateFrequency, bool&,
                             ke::graphics::IBuffer*& buffer, uint32_t& offset) override
    {
        buffer = constantBuffer;
        offset = 0;
        return constantBuffer != nullptr;
    }
};
} // namespace ke::test
