// The built-in uniforms on the null back end, each next to its yardstick:
//   - QueryShaderConstant over all 86 built-in names (the large arrays
//     included) next to std::unordered_map::find of the same names: the
//     ratio is the handlers' work over the lookup that picks them;
//   - "h_normal_t" next to glm::inverseTranspose of the same 3 x 3;
//   - 40 plain built-ins of a draw next to 40 names the material answers
//     with run-time values of the same types (no built-in assets, so the
//     texture rows are left out).
//
//   build/release/bin/RendererBench --benchmark_filter=BuiltIn --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Core/Asset/AssetLink.h"
#include "Core/Lua/CoreTypes.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/ShaderConstantProvider.h"
#include "Support/BenchRenderer.h"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
using ke::graphics::GfxShaderResourceType;
using T = GfxShaderResourceType;

// Times how the shader constant provider answers constants asked for by name. Tables of
// Declaration rows go through NullProvider::Ask, which puts each row to QueryShaderConstant and
// lets the answers overwrite one another in a single shared buffer. The yardsticks either leave
// the provider out, as a plain map lookup or a glm call, or use the same Ask with a material set
// on the provider. NullProvider registers its renderer globally for as long as it lives, so each
// benchmark that asks keeps one alive around its loop.
struct Declaration
{
    std::string name;
    GfxShaderResourceType type;
    // The element count for rows that are arrays, and 0 for rows that ask for a single value or
    // resource. An array of one is still an array: "h_eye_" has 1 where "h_eye" has 0.
    uint32_t count;
};

// The draw's plain built-ins: matrices, vectors and scalars.
const std::vector<Declaration>& PlainBuiltIns()
{
    // Static, so the rows are built on the first call only. BM_BuiltInFortyOfADraw calls this
    // inside its timed loop and relies on later calls just returning the reference.
    static const std::vector<Declaration> rows = {
        {"h_eye", T::FloatMat4x4, 0}, {"h_eyeInv", T::FloatMat4x4, 0}, {"h_projPersp", T::FloatMat4x4, 0},
        {"h_projPerspInv", T::FloatMat4x4, 0}, {"h_viewProjPersp", T::FloatMat4x4, 0},
        {"h_viewProjPerspInv", T::FloatMat4x4, 0}, {"h_viewRotProjPersp", T::FloatMat4x4, 0},
        {"h_hmd", T::FloatMat4x4, 0}, {"h_hmdInv", T::FloatMat4x4, 0}, {"h_modelView", T::FloatMat4x4, 0},
        {"h_modelViewProjPersp", T::FloatMat4x4, 0}, {"h_projOrtho", T::FloatMat4x4, 0},
        {"h_viewportSize", T::FloatVec2, 0}, {"h_nearFarPlanes", T::FloatVec2, 0}, {"h_distanceToUpp", T::Float, 0},
        {"h_cameraPos", T::FloatVec3, 0}, {"h_eyeMiddle", T::FloatVec3, 0}, {"h_ui", T::FloatMat4x4, 0},
        {"h_model", T::FloatMat4x4, 0}, {"h_normal_t", T::FloatMat4x4, 0}, {"h_lightDirDc", T::FloatVec3, 0},
        {"h_totalTime", T::Float, 0}, {"h_sinTotalTime", T::Float, 0}, {"h_deltaTime", T::Float, 0},
        {"h_lightPos", T::FloatVec3, 0}, {"h_lightDir", T::FloatVec3, 0}, {"c_intervals", T::FloatVec4, 0},
        {"h_farPlane", T::Float, 0}, {"lprobe_tex_res_inv", T::FloatVec4, 0}, {"brightness", T::Float, 0},
        {"contrast", T::Float, 0}, {"input_brightness", T::Float, 0}, {"input_contrast", T::Float, 0},
        {"input_gamma", T::Float, 0}, {"input_saturation", T::Float, 0}, {"h_fog_params", T::FloatVec3, 0},
        {"h_fog_color", T::FloatVec4, 0}, {"intersectionTint", T::FloatVec4, 0},
        {"intersectionBoxTM", T::FloatMat4x4, 0}, {"viewprojs[0]", T::FloatMat4x4, 0},
    };
    return rows;
}

// All 86 names as the project's shaders declare them.
std::vector<Declaration> AllBuiltIns()
{
    // Copies the 40 shared rows before adding to them, so the static table stays as it is; the 46
    // rows below bring the total to 86.
    std::vector<Declaration> rows = PlainBuiltIns();
    const std::vector<Declaration> more = {
        {"h_eye_", T::FloatMat4x4, 1}, {"h_eyeInv_", T::FloatMat4x4, 1}, {"h_projPersp_", T::FloatMat4x4, 1},
        {"h_projPerspInv_", T::FloatMat4x4, 1}, {"h_viewProjPersp_", T::FloatMat4x4, 1},
        {"h_viewProjPerspInv_", T::FloatMat4x4, 1}, {"h_viewRotProjPersp_", T::FloatMat4x4, 1},
        {"h_modelView_", T::FloatMat4x4, 1}, {"h_modelViewProjPersp_", T::FloatMat4x4, 1},
        {"cam_midpos_eyepos", T::FloatVec4, 2}, {"h_frustumPoints", T::FloatVec4, 10},
        {"h_frustumPoints_", T::FloatVec4, 10}, {"h_frustumVectors", T::FloatVec4, 12},
        {"h_frustumVectors_", T::FloatVec4, 12}, {"h_lightMatrix", T::FloatMat4x4, 3},
        {"c_shadowMap", T::Texture, 0}, {"h_brdfLUT", T::Texture, 0}, {"h_irradianceMap", T::Texture, 0},
        {"h_prefilterMap", T::Texture, 0}, {"LProbeTexFrame", T::Texture, 0}, {"hu_normals_texture", T::Texture, 0},
        {"hu_normal_arr", T::FloatVec4, 4096}, {"lprobe_uvw0res_arr", T::FloatVec4, 16},
        {"material_arr", T::UIntVec4, 64}, {"intersectionSphere", T::FloatVec4, 0},
        {"intersectionBoxMin", T::FloatVec3, 0}, {"intersectionBoxMax", T::FloatVec3, 0},
        {"h_userScale", T::Float, 0}, {"viewprojs", T::FloatMat4x4, 6}, {"viewprojs[1]", T::FloatMat4x4, 0},
        {"viewprojs[2]", T::FloatMat4x4, 0}, {"viewprojs[3]", T::FloatMat4x4, 0}, {"viewprojs[4]", T::FloatMat4x4, 0},
        {"viewprojs[5]", T::FloatMat4x4, 0}, {"lights", T::FloatVec4, 8}, {"lights[0].color", T::FloatVec4, 0},
        {"lights[1].color", T::FloatVec4, 0}, {"lights[2].color", T::FloatVec4, 0},
        {"lights[3].color", T::FloatVec4, 0}, {"lights[0].position", T::FloatVec4, 0},
        {"lights[1].position", T::FloatVec4, 0}, {"lights[2].position", T::FloatVec4, 0},
        {"lights[3].position", T::FloatVec4, 0}, {"lights.color", T::FloatVec4, 0},
        {"lights.position", T::FloatVec4, 0}, {"mat", T::Buffer, 0},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

// Owns a renderer on the null back end, makes it the current one and hands rows to its constant
// provider. The members are initialised in the order they are declared, so bench must stay ahead
// of the reference into it.
struct NullProvider
{
    ke::bench::BenchRenderer bench{ke::graphics::AdapterType::Null};
    // An alias for the pointer bench holds, not a second owner: resetting it in the destructor
    // empties bench.renderer as well.
    std::unique_ptr<ke::renderer::Renderer>& renderer = bench.renderer;
    ke::renderer::ShaderConstantProvider* provider = nullptr;
    // Sized for the largest row: "hu_normal_arr" has 4096 vectors of four 4-byte floats, 4096 * 16
    // = 65536 bytes. A longer array in the tables needs a larger buffer here.
    std::vector<uint8_t> destination = std::vector<uint8_t>(65536);

    NullProvider()
    {
        ke::renderer::SetRenderer(renderer.get());
        provider = renderer->shaderConstantProvider.get();
        TMatrix4<float> model(2.0f);
        // Puts the corner element back to 1 after the constructor was given 2, so that the matrix
        // keeps an affine last element.
        model(3, 3) = 1.0f;
        provider->SetModelMatrix(model);
    }
    ~NullProvider()
    {
        // The global pointer is cleared before the renderer is destroyed, so it does not dangle.
        // The reset also comes before the rest of bench is destroyed, since members go only after
        // this body has run.
        ke::renderer::SetRenderer(nullptr);
        renderer.reset();
    }

    void Ask(const std::vector<Declaration>& rows)
    {
        for (const Declaration& row : rows)
        {
            // Starts as false for each row, so one answer cannot carry over into the next query;
            // its value afterwards is not used.
            bool skip = false;
            benchmark::DoNotOptimize(provider->QueryShaderConstant({row.name}, row.type, row.count, skip,
                                                                   destination.data()));
        }
        // Makes the compiler treat the bytes written to destination as read, so the stores of a
        // pass are kept.
        benchmark::ClobberMemory();
    }
};

void BM_BuiltInQueryAll(benchmark::State& state)
{
    NullProvider null;
    const std::vector<Declaration> rows = AllBuiltIns();
    for (auto _ : state)
        null.Ask(rows);
    // Counts one item per name, 86 per pass, as the map benchmark does, so the two item rates
    // compare directly.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_BuiltInQueryAll);

void BM_BuiltInNamesMapFind(benchmark::State& state)
{
    const std::vector<Declaration> rows = AllBuiltIns();
    std::unordered_map<std::string, int> table;
    // The 86 names are all different, so emplace drops none and the table ends up as large as the
    // list.
    for (const Declaration& row : rows)
        table.emplace(row.name, 0);
    for (auto _ : state)
        for (const Declaration& row : rows)
            benchmark::DoNotOptimize(table.find(row.name));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_BuiltInNamesMapFind);

void BM_BuiltInNormalMatrix(benchmark::State& state)
{
    NullProvider null;
    // A single row, so the time of one pass is that of one query and compares with one inverse
    // transpose below.
    const std::vector<Declaration> rows = {{"h_normal_t", T::FloatMat4x4, 0}};
    for (auto _ : state)
        null.Ask(rows);
}
BENCHMARK(BM_BuiltInNormalMatrix);

void BM_BuiltInGlmInverseTranspose(benchmark::State& state)
{
    glm::mat3 model(2.0f);
    for (auto _ : state)
    {
        // Hides the value of model from the compiler, which could otherwise work out the constant
        // result once and leave nothing to time.
        benchmark::DoNotOptimize(model);
        // Widened to 4 x 4 because "h_normal_t" is asked for as FloatMat4x4. With 2 on the
        // diagonal of model, the inverse transpose has 0.5 there, and the added corner element is
        // 1.
        glm::mat4 normal(glm::inverseTranspose(model));
        benchmark::DoNotOptimize(normal);
    }
}
BENCHMARK(BM_BuiltInGlmInverseTranspose);

void BM_BuiltInFortyOfADraw(benchmark::State& state)
{
    NullProvider null;
    for (auto _ : state)
        null.Ask(PlainBuiltIns());
}
BENCHMARK(BM_BuiltInFortyOfADraw);

// The same declarations under names the material answers.
void BM_BuiltInFortyAsMaterialValues(benchmark::State& state)
{
    NullProvider null;
    ke::renderer::Material material(ke::AssetLink(), "bench");
    std::vector<Declaration> rows;
    for (const Declaration& row : PlainBuiltIns())
    {
        // The prefix turns each built-in name into one the material holds, "h_eye" into "u_h_eye",
        // while the type and count stay the same. The two benchmarks then differ in who answers,
        // not in what is asked.
        const std::string name = "u_" + row.name;
        switch (row.type)
        {
        case T::FloatMat4x4: material.SetProperty(name, TMatrix4<float>()); break;
        case T::FloatVec4: material.SetProperty(name, TVector4<float>{}); break;
        case T::FloatVec3: material.SetProperty(name, TVector3<float>{}); break;
        case T::FloatVec2: material.SetProperty(name, TVector2<float>{}); break;
        // Only T::Float rows get here, as the plain table has no types beyond the four cases above
        // and Float.
        default: material.SetProperty(name, 0.0f); break;
        }
        rows.push_back({name, row.type, row.count});
    }
    null.provider->material = &material;
    for (auto _ : state)
        null.Ask(rows);
    // material was declared after null and is destroyed first, so the provider must let go of the
    // pointer before this function returns.
    null.provider->material = nullptr;
}
BENCHMARK(BM_BuiltInFortyAsMaterialValues);
} // namespace
