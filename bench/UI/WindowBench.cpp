// The UI manager's per-frame work on windows of labels:
// - a window of 1,000 labels laid out again (measure, flow, place three
//   times and snap);
// - an idle frame over 50 clean windows of 20 labels each: Update and
//   BuildRenderList with nothing to lay out or rebuild (aim: under 1 ms);
// - the mesh of the 1,000 labels rebuilt, next to Dear ImGui putting the
//   same texts at the same places into an ImDrawList ("mesh_vs_imgui",
//   ImGui's time over ours), both with DejaVuSans's advances at 20 pixels;
// - a gallery window of 200 widgets (labels, buttons, checkboxes, sliders
//   and number boxes, 40 each) laid out and meshed, next to a Dear ImGui
//   frame building the same widgets into its draw lists ("gallery_vs_imgui");
// - 40 Switches toggled and a button hovered, frames at 60 per second on
//   the UI's clock until the window is no longer laid out: the knobs' easing
//   and the colour fades relayout only until settled ("frames_to_settle",
//   and "idle_layouts" over the 60 frames after, which must be 0).

#include "Support/Ratio.h"
#include "UI/FrameAllocations.h"
#include "UI/Atlas.h"
#include "UI/UI.h"
#include "UI/UIFont.h"
#include "UI/UIGlyph.h"
#include "UI/UITypes.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/Checkbox.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/Slider.h"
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
        // CreateContext gives the current context back when there is one, whose
        // atlas may be locked inside an open frame: bake into our own.
        ImGui::SetCurrentContext(context);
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
    ke::bench::FrameAllocations allocations;
    auto frame = [&] {
        setup.ui.Update(kScreen);
        const auto entries = setup.ui.BuildRenderList();
        benchmark::DoNotOptimize(entries.data());
    };
    auto counted = allocations.Counted(frame);
    for (auto _ : state)
        counted();
    state.counters["windows"] = 50;
    allocations.Report(state);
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
    ke::bench::FrameAllocations allocations;
    auto mesh = [&] {
        window->mLayoutDirty = true;
        window->BuildMesh();
        benchmark::DoNotOptimize(window->mDrawList->indices.data());
    };
    ke::bench::Ratio(
        state, "mesh_vs_imgui", allocations.Counted(mesh),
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
    allocations.Report(state);
    ImGui::SetCurrentContext(previous);
}
BENCHMARK(BM_MeshOfThousandLabelsRatioToImGui)->Unit(benchmark::kMillisecond);

void BM_GalleryFrameRatioToImGui(benchmark::State& state)
{
    constexpr int kEach = 40;
    Windows setup(1, 0);
    ke::ui::Window* window = setup.ui.mWindows[0].get();
    for (int i = 0; i < kEach; ++i)
    {
        const std::string n = std::to_string(i);
        auto* label = static_cast<ke::ui::Label*>(window->AddByType(ke::ui::kLabelTypeId, nullptr, false, true));
        label->SetText("Label " + n);
        auto* button = static_cast<ke::ui::Button*>(window->AddByType(ke::ui::kButtonTypeId, nullptr, false, true));
        button->SetLabel("Button " + n);
        auto* check = static_cast<ke::ui::Checkbox*>(window->AddByType(ke::ui::kCheckboxTypeId, nullptr, false, true));
        check->SetText("Check " + n);
        check->SetValueBool(i % 2 == 0);
        window->AddByType(ke::ui::kSliderTypeId, nullptr, false, true);
        auto* number = static_cast<ke::ui::Inputbox*>(window->AddByType(ke::ui::kInputboxTypeId, nullptr, false, true));
        number->ApplyInputType(static_cast<uint8_t>(ke::ui::UIInputType::Float));
        number->SetFloatValue(i * 0.25);
        number->mFrame.SetEndLine(true);
    }
    window->mFrame.SetSizeAndSizing({1200, 1000}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Units);
    setup.ui.Update(kScreen);

    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(setup.fonts.context);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {kScreen.x, kScreen.y};
    io.DeltaTime = 1.0F / 60;
    io.FontGlobalScale = 0.5F; // the atlas is baked at 40 pixels, drawn at 20
    std::vector<float> sliders(kEach, 0.5F);
    std::vector<float> numbers(kEach);
    std::vector<char> checks(kEach);
    for (int i = 0; i < kEach; ++i)
    {
        numbers[static_cast<size_t>(i)] = static_cast<float>(i) * 0.25F;
        checks[static_cast<size_t>(i)] = i % 2 == 0;
    }
    int imguiVertices = 0;
    ke::bench::FrameAllocations allocations;
    const uint64_t skippedBefore = setup.ui.mSettledPassesSkipped;
    double layouts = 0;
    auto frame = [&] {
        window->mLayoutDirty = true;
        setup.ui.LayoutWindow(*window);
        ++layouts;
        window->mLayoutDirty = true;
        window->BuildMesh();
        benchmark::DoNotOptimize(window->mDrawList->indices.data());
    };
    ke::bench::Ratio(
        state, "gallery_vs_imgui", allocations.Counted(frame),
        [&] {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({1200, 1000});
            ImGui::Begin("Gallery");
            for (int i = 0; i < kEach; ++i)
            {
                const std::string n = std::to_string(i);
                const size_t k = static_cast<size_t>(i);
                ImGui::Text("Label %d", i);
                ImGui::SameLine();
                ImGui::Button(("Button " + n).c_str());
                ImGui::SameLine();
                bool checked = checks[k] != 0;
                ImGui::Checkbox(("Check " + n).c_str(), &checked);
                ImGui::SameLine();
                ImGui::SetNextItemWidth(200);
                ImGui::SliderFloat(("##s" + n).c_str(), &sliders[k], 0, 1);
                ImGui::SameLine();
                ImGui::SetNextItemWidth(200);
                ImGui::InputFloat(("##f" + n).c_str(), &numbers[k]);
            }
            ImGui::End();
            ImGui::Render();
            imguiVertices = ImGui::GetDrawData()->TotalVtxCount;
            benchmark::DoNotOptimize(imguiVertices);
        });
    state.counters["widgets"] = static_cast<double>(window->mChildren.size());
    state.counters["triangles"] = static_cast<double>(window->mTriangleCount);
    state.counters["imgui_vertices"] = static_cast<double>(imguiVertices);
    // The share of the layouts that left their third pass out.
    state.counters["settled_layouts"] =
        layouts > 0 ? static_cast<double>(setup.ui.mSettledPassesSkipped - skippedBefore) / layouts : 0;
    allocations.Report(state);
    ImGui::SetCurrentContext(previous);
}
BENCHMARK(BM_GalleryFrameRatioToImGui)->Unit(benchmark::kMillisecond);

double gClockSeconds = 1;

void BM_SwitchesAndFadesSettle(benchmark::State& state)
{
    constexpr int kSwitches = 40;
    Windows setup(1, 0);
    setup.ui.mClock = [] { return gClockSeconds; };
    ke::ui::Window* window = setup.ui.mWindows[0].get();
    std::vector<ke::ui::Checkbox*> switches;
    for (int i = 0; i < kSwitches; ++i)
    {
        auto* box = static_cast<ke::ui::Checkbox*>(window->AddByType(ke::ui::kCheckboxTypeId, nullptr, false, true));
        box->SetCheckboxType(ke::ui::UICheckboxType::Switch);
        switches.push_back(box);
    }
    auto* button = static_cast<ke::ui::Button*>(window->AddByType(ke::ui::kButtonTypeId, nullptr, false, true));
    button->SetLabel("Hover me");
    // One frame; true when the window was laid out in it.
    const auto frame = [&] {
        gClockSeconds += 1.0 / 60;
        setup.ui.Update(kScreen);
        const bool laidOut = window->mLayoutDirty;
        setup.ui.BuildRenderList();
        return laidOut;
    };
    const auto settle = [&] {
        int frames = 0;
        while (frames < 1000 && frame())
            ++frames;
        return frames;
    };
    settle();
    int framesToSettle = 0;
    int idleLayouts = 0;
    bool on = false;
    for (auto _ : state)
    {
        on = !on;
        for (ke::ui::Checkbox* box : switches)
            box->SetValueBool(on);
        if (on)
            setup.ui.SetHovered(button, &button->mFrame);
        else
            setup.ui.SetHovered(nullptr, nullptr);
        framesToSettle = settle();
        state.PauseTiming();
        for (int i = 0; i < 60; ++i)
            idleLayouts += frame() ? 1 : 0;
        state.ResumeTiming();
    }
    state.counters["frames_to_settle"] = framesToSettle;
    state.counters["idle_layouts"] = idleLayouts;
}
BENCHMARK(BM_SwitchesAndFadesSettle)->Unit(benchmark::kMillisecond);
} // namespace
