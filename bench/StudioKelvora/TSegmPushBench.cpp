// The voxel object's VRAM loader on OpenGL (llvmpipe, surfaceless EGL): a
// load step's TSegm pushes of 64 x 64 DXT1-with-alpha cells into an 8192 x
// 8192 framework texture (its checks, the staging image, the texture's
// update) next to bare glCompressedTexSubImage2D calls writing the same
// cells into a texture of the same size on the same context. Counter
// "bare_over_loader": the bare calls' time over the loader's (1: no cost).
//
//   build/release/bin/StudioKelvoraBench --benchmark_filter=TSegm --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one command line)

#include "Graphics/Private/GL/GLFunctions.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/Texture.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "Support/BenchRenderer.h"
#include "Support/Ratio.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendScene/RAtomTSegmMan.h"
#include "kv_t/PrintStream.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace
{
using ke::studio::VPuzzleObject;
using Format = KERendVolume::_RAtomTSegmMan::_Mat::FrameworkTextureFormat;

constexpr int32_t kSide = VPuzzleObject::kTextureSide;
constexpr int32_t kCell = VPuzzleObject::kCellSide;
constexpr uint32_t kCellBytes = kCell / 4 * (kCell / 4) * 8;
constexpr int32_t kCellsPerRow = kSide / kCell;
constexpr GLenum kDxt1WithAlpha = 0x83F1; // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT

void Quiet(const char*) {}

void BM_TSegmPushes(benchmark::State& state)
{
    kvOut.SetOutputCallback(&Quiet);
    const auto pushes = static_cast<int32_t>(state.range(0));
    ke::bench::BenchRenderer gl(ke::graphics::AdapterType::GL);
    if (!gl.renderer)
    {
        state.SkipWithError("no OpenGL adapter");
        return;
    }
    ke::renderer::SetRenderer(gl.renderer.get());
    KERendVolume::KEVVVram& vram = KERendVolume::_KEVVRendContext::Get().GetVram();
    vram.TSegms().ReleaseVRAMResources();
    vram.AddMaterial(0, Format::TEXTURE_DXT1_with_ALPHA, kSide, kSide, kCell);
    {
        VPuzzleObject object(gl.renderer.get(), nullptr);
        object.GetTextures().push_back(std::make_unique<ke::renderer::Texture>(
            "ke_puzzle", ke::renderer::SamplerParams{}, ke::graphics::ResourceUsage::Dynamic,
            ke::Image(TVector2<int>{kSide, kSide}, nullptr, 0, ke::PixelFormat::DXT1_with_ALPHA), true, false));
        // Distinct cells, as a load step's TSegms are.
        std::vector<uint8_t> cells(size_t(pushes) * kCellBytes);
        for (size_t i = 0; i < cells.size(); ++i)
            cells[i] = uint8_t(i * 131 + (i >> 11));

        using namespace ke::graphics::gl;
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        GLuint bare = 0;
        glGenTextures(1, &bare);
        glBindTexture(GL_TEXTURE_2D, bare);
        glCompressedTexImage2D(GL_TEXTURE_2D, 0, kDxt1WithAlpha, kSide, kSide, 0, kSide / 4 * (kSide / 4) * 8,
                               nullptr);
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));

        bool refused = false;
        const auto loader = [&] {
            {
                VPuzzleObject::VRAMDataLoader load(object);
                for (int32_t i = 0; i < pushes; ++i)
                    refused |= load.PushTSegmToTargetRenderer(0, i % kCellsPerRow * kCell, i / kCellsPerRow * kCell,
                                                              kCell, kCell, Format::TEXTURE_DXT1_with_ALPHA,
                                                              cells.data() + size_t(i) * kCellBytes) != 0;
            }
            gl.renderer->adapter->Flush(true);
        };
        const auto direct = [&] {
            // The adapter's state cache keeps its own binding.
            GLint previous = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
            glBindTexture(GL_TEXTURE_2D, bare);
            for (int32_t i = 0; i < pushes; ++i)
                glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, i % kCellsPerRow * kCell, i / kCellsPerRow * kCell, kCell,
                                          kCell, kDxt1WithAlpha, kCellBytes, cells.data() + size_t(i) * kCellBytes);
            glBindTexture(GL_TEXTURE_2D, GLuint(previous));
            glFinish();
        };
        ke::bench::Ratio(state, "bare_over_loader", loader, direct);
        glDeleteTextures(1, &bare);
        if (refused)
            state.SkipWithError("the loader refused a push");
        state.SetItemsProcessed(state.iterations() * pushes);
    }
    vram.TSegms().ReleaseVRAMResources();
}
BENCHMARK(BM_TSegmPushes)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
