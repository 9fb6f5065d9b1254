// The Vulkan back end's CreateShader on lavapipe (the text an effect hands it:
// a define block and a lit fragment shader) next to shaderc compiling the same
// assembled text (back-end defines and preamble in front) to SPIR-V with the
// same settings: GLSL 460 core, Vulkan 1.0, optimised for performance, with
// debug information (and, to show what optimising costs, without it).
// CreateShader also makes the shader module.
//
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json xvfb-run -a
//   build/release/bin/RendererBench --benchmark_filter=Shader
//   --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Core/Lua/CoreTypes.h"
#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Graphics/Objects.h"
#include "Graphics/Private/Vulkan/ShaderVk.h"
#include "Renderer/RendererEnums.h"
#include "Support/VulkanWindow.h"

#include <benchmark/benchmark.h>
#include <shaderc/shaderc.h>


#include <string>

namespace
{
using namespace ke::graphics;

constexpr const char* kLitFragment = R"(#define KE_ENABLE_SHADOWS
#define KE_ENABLE_PBR
KE_BINDING(0) uniform Lights
{
    vec4 u_lightDirection[4];
    vec4 u_lightColor[4];
    vec4 u_albedo;
    vec4 u_params;
};
KE_LOCATION(0) in vec3 v_normal;
KE_LOCATION(1) in vec3 v_view;
KE_LOCATION(0) out vec4 o_color;

float Distribution(float nh, float roughness)
{
    float a = roughness * roughness;
    float d = nh * nh * (a * a - 1.0) + 1.0;
    return a * a / (3.14159265 * d * d);
}

vec3 Fresnel(float vh, vec3 f0)
{
    return f0 + (1.0 - f0) * pow(1.0 - vh, 5.0);
}

void KEMain()
{
    vec3 n = normalize(v_normal);
    vec3 v = normalize(v_view);
    vec3 f0 = mix(vec3(0.04), u_albedo.rgb, u_params.x);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 4; ++i)
    {
        vec3 l = normalize(-u_lightDirection[i].xyz);
        vec3 h = normalize(l + v);
        float nl = max(dot(n, l), 0.0);
        float nh = max(dot(n, h), 0.0);
        vec3 f = Fresnel(max(dot(v, h), 0.0), f0);
        vec3 specular = f * Distribution(nh, u_params.y) / max(4.0 * nl * max(dot(n, v), 0.0), 0.001);
        vec3 diffuse = (1.0 - f) * (1.0 - u_params.x) * u_albedo.rgb / 3.14159265;
#ifdef KE_ENABLE_SHADOWS
        nl *= u_lightDirection[i].w;
#endif
        sum += (diffuse + specular) * u_lightColor[i].rgb * nl;
    }
    o_color = vec4(sum + u_albedo.rgb * u_params.z, u_albedo.a);
}
)";

// One Vulkan adapter with a window (it presents to a surface) for the run.
ke::bench::VulkanWindow& GetSession()
{
    static ke::bench::VulkanWindow session(
        [] {
            RegisterCoreTypes();
            ke::graphics::RegisterGraphicsTypes();
            ke::renderer::RegisterRendererTypes();
        },
        64, 64, VSyncMode::Enabled);
    return session;
}

void BM_CreateShaderVulkan(benchmark::State& state)
{
    ke::bench::VulkanWindow& session = GetSession();
    if (!session.adapter)
    {
        state.SkipWithError("no Vulkan adapter (run under xvfb-run with lavapipe)");
        return;
    }
    ShaderDesc desc;
    desc.type = ShaderType::Fragment;
    const std::string text = kLitFragment;
    for (auto _ : state)
    {
        IShader* shader = session.adapter->CreateShader(&desc, text.data(), text.size(), "bench_effect");
        if (!shader)
        {
            state.SkipWithError("CreateShader failed");
            return;
        }
        shader->Release();
    }
}
BENCHMARK(BM_CreateShaderVulkan)->Unit(benchmark::kMillisecond);

// shaderc at the given optimisation level (0 none, 2 performance).
void BM_ShadercSameText(benchmark::State& state)
{
    const std::string text = AssembleShaderSourceVk(ShaderType::Fragment, kLitFragment, std::string(kLitFragment).size());
    shaderc_compiler_t compiler = shaderc_compiler_initialize();
    shaderc_compile_options_t options = shaderc_compile_options_initialize();
    shaderc_compile_options_set_forced_version_profile(options, 460, shaderc_profile_core);
    shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_0);
    shaderc_compile_options_set_optimization_level(options, static_cast<shaderc_optimization_level>(state.range(0)));
    shaderc_compile_options_set_generate_debug_info(options);
    for (auto _ : state)
    {
        shaderc_compilation_result_t result = shaderc_compile_into_spv(
            compiler, text.data(), text.size(), shaderc_fragment_shader, "bench_effect", "main", options);
        if (shaderc_result_get_compilation_status(result) != shaderc_compilation_status_success)
        {
            state.SkipWithError(shaderc_result_get_error_message(result));
            shaderc_result_release(result);
            break;
        }
        benchmark::DoNotOptimize(shaderc_result_get_bytes(result));
        shaderc_result_release(result);
    }
    shaderc_compile_options_release(options);
    shaderc_compiler_release(compiler);
}
BENCHMARK(BM_ShadercSameText)
    ->Arg(shaderc_optimization_level_performance)
    ->Arg(shaderc_optimization_level_zero)
    ->Unit(benchmark::kMillisecond);
} // namespace
