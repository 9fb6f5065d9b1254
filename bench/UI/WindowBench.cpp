// The UI manager's per-frame work on windows of labels:
// - a window of 1,000 labels laid out again (measure, flow, place three
//   times and snap);
// - an idle frame over 50 clean windows of 20 labels each: Update and
//   BuildRenderList with nothing to lay out or rebuild (aim: under 1 ms);
// - the mesh of the 1,000 labels rebuilt, next to Dear ImGui putting the
//   same texts at the same places into an ImDrawList ("mesh_vs_imgui",
//   ImGui's time over ours), both with DejaVuSans's advances at 20 pixels.

#include "Support/Ratio.h"
#include "UI/Atlas.h"
#include "UI/UI.h"
#include "UI/UIFont.h"
#include "UI/UIGlyph.h"
#include "UI/UITypes.h"
#include "UI/Widget/Label.h"
#include "UI/Window.h"

#include "Core/Lua/CoreTypes.h"

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr TVector2<float> kScreen{1920, 1080};
// Tall enough for 1,000 labels one under the other: none is clipped away.
constexpr TVector2<float> kTallScreen{1920, 40000};

// DejaVuSans baked by ImGui at the UI fonts' nominal size, and our font
// over the same glyph boxes and advances.
struct Fonts
{
    Fonts() : font(0, 40, "Inter", L"")
    {
        previous = ImGui::GetCurrentContext();
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        imFont = io.Fonts->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 40.0F);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        for (ImWchar c = 32; c < 127; ++c)
            if (const ImFontGlyph* g = imFont->FindGlyphNoFallback(c))
            {
                ke::ui::UIGlyph& glyph = *atlas.AddGlyph();
                glyph.name = "Inter";
                glyph.codePoint = c;
                glyph.advance = g->AdvanceX;
                glyph.size = {static_cast<int>(g->X1 - g->X0), static_cast<int>(g->Y1 - g->Y0)};
                // ImGui counts from the line's top, the UI from the baseline.
                glyph.bearing = {g->X0, g->Y0 - imFont->Ascent};
                glyph.descendY = imFont->Descent;
                glyph.texCoords = {g->U0, g->V0, g->U1, g->V1};
            }
        ke::ui::UIGlyph& solid = *atlas.AddGlyph();
        solid.name = "solid";
        solid.size = {4, 4};
        solid.texCoords = {0, 0, 0.01F, 0.01F};
        atlas.size = {width, height};
        atlas.Prepare();
        font.SetGlyphs(atlas);
        ke::ui::SetUIFonts({&font, &font, &font, &solid});
        ImGui::SetCurrentContext(previous);
    }
    ~Fonts()
    {
        ke::ui::SetUIFonts({});
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous);
    }
    ImGuiContext* previous = nullptr;
    ImGuiContext* context = nullptr;
    ImFont* imFont = nullptr;
    ke::ui::Atlas atlas;
    ke::ui::UIFont font;
};

// The UI manager at scale 1 with windows of labels, one per line.
struct Windows
{
    Windows(int windows, int labels, TVector2<float> screen = kScreen)
    {
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
        ui.Init();
        ui.Update(screen);
        ui.SetScale(1);
        for (int w = 0; w < windows; ++w)
        {
            ke::ui::Window* window = ui.AddWindow("Window " + std::to_string(w));
            window->mFrame.SetPos({static_cast<float>(w % 10) * 150, static_cast<float>(w / 10) * 200});
            for (int i = 0; i < labels; ++i)
            {
                auto label = std::make_shared<ke::ui::Label>(window);
                label->mSharedPtr = label;
                window->AddExisting(label.get(), nullptr, false, true);
                label->SetText("Label number " + std::to_string(i));
                label->mFrame.SetEndLine(true);
            }
        }
        ui.Update(screen);
        ui.BuildRenderList();
    }

    Fonts fonts;
    ke::ui::UI ui{nullptr};
};

void BM_RelayoutThousandLabels(benchmark::State& state)
{
    Windows setup(1, 1000, kTallScreen);
    ke::ui::Window* window = setup.ui.mWindows[0].get();
    for (auto _ : state)
    {
        window->MarkLayoutDirty();
        setup.ui.Update(kTallScreen);
        benchmark::DoNotOptimize(window->mFrame.sizePx);
    }
    state.counters["labels"] = 1000;
}
BENCHMARK(BM_RelayoutThousandLabels)->Unit(benchmark::kMillisecond);

void BM_IdleFrameFiftyCleanWindows(benchmark::State& state)
{
    Windows setup(50, 20);
    for (auto _ : state)
    {
        setup.ui.Update(kScreen);
        const auto entries = setup.ui.BuildRenderList();
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["windows"] = 50;
}
BENCHMARK(BM_IdleFrameFiftyCleanWindows)->Unit(benchmark::kMicrosecond);

void BM_MeshOfThousandLabelsRatioToImGui(benchmark::State& state)
{
    Windows setup(1, 1000, kTallScreen);
    ke::ui::Window* window = setup.ui.mWindows[0].get();
    struct Placed
    {
        std::string text;
        ImVec2 at;
    };
    std::vector<Placed> placed;
    for (const auto& child : window->mChildren)
        placed.push_back({child->mFrame.GetText(), {child->mFrame.rect[0], child->mFrame.rect[1]}});
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(setup.fonts.context);
    ImDrawList theirs(ImGui::GetDrawListSharedData());
    ImFont* font = setup.fonts.imFont;
    ke::bench::Ratio(
        state, "mesh_vs_imgui",
        [&] {
            window->mLayoutDirty = true;
            window->BuildMesh();
            benchmark::DoNotOptimize(window->mDrawList->indices.data());
        },
        [&] {
            theirs._ResetForNewFrame();
            theirs.PushClipRect({0, 0}, {kTallScreen.x, kTallScreen.y});
            theirs.PushTextureID(font->ContainerAtlas->TexID);
            for (const Placed& p : placed)
                theirs.AddText(font, 20.0F, p.at, 0xFFFFFFFF, p.text.c_str());
            benchmark::DoNotOptimize(theirs.IdxBuffer.Data);
        });
    state.counters["triangles"] = static_cast<double>(window->mTriangleCount);
    state.counters["imgui_triangles"] = static_cast<double>(theirs.IdxBuffer.Size / 3);
    ImGui::SetCurrentContext(previous);
}
BENCHMARK(BM_MeshOfThousandLabelsRatioToImGui)->Unit(benchmark::kMillisecond);
} // namespace
