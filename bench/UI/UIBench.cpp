// The UI's hot paths next to Dear ImGui's and to plain copies:
// - 10,000 quads a frame into a draw list, next to ImDrawList::PrimRectUV
//   (counter "quads_vs_imgui": ImGui's time over ours, above 1 faster);
// - a wrapped 100 KB text laid out, next to ImFont::CalcTextSizeA with the
//   same font (DejaVuSans, its advances taken from ImGui's baked glyphs), size
//   and width ("text_vs_imgui");
// - SetMesh interleaving 40,000 vertices, next to a memcpy of their bytes
//   ("setmesh_vs_memcpy", memcpy's time over ours);
// - FindOrAddClipData finding one of 1,000 records.

#include "UI/Atlas.h"
#include "UI/UIDrawList.h"
#include "UI/UIFont.h"
#include "UI/UIFrame.h"
#include "UI/UIGlyph.h"
#include "UI/UIMeshObject.h"
#include "UI/UIText.h"

#include "Support/Ratio.h"
#include "UI/FrameAllocations.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// At four vertices a quad this makes 40,000, which still fits ImGui's default 16-bit indices in
// one draw list.
constexpr int kQuads = 10000;
constexpr float kFontSize = 20;
constexpr float kWrap = 400;

// One ImGui context with DejaVuSans baked at the UI fonts' nominal size.
struct ImGuiFont
{
    // Bakes the font first and then opens a frame that is left open: the benchmarks here use only
    // the shared draw data and the font's metrics, so nothing is rendered.
    ImGuiFont()
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // No settings file in the working folder.
        io.IniFilename = nullptr;
        font = io.Fonts->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 40.0F);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // The pixels are not used; the call builds the atlas, which has to happen before NewFrame
        // and before any glyph can be looked up.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // NewFrame asserts on the negative default size, and the full-screen clip rectangle pushed
        // in AddImGuiQuads comes from this one.
        io.DisplaySize = {1024, 1024};
        ImGui::NewFrame();
    }
    ~ImGuiFont() { ImGui::DestroyContext(); }
    ImFont* font = nullptr;
};

ImGuiFont& Imgui()
{
    // Built on the first call and shared by the benchmarks, so the font is baked once; it is
    // destroyed at program exit.
    static ImGuiFont context;
    return context;
}

// Our font over the same advances, glyphs without images.
struct SameFont
{
    // The size of 40 equals the pixel size ImGui bakes at, so the advances can be copied without
    // scaling.
    SameFont() : font(0, 40, "Inter", L"")
    {
        // Covers printable ASCII, 32 to 126. The lookup without fallback gives null for an absent
        // character, so no replacement glyph's advance is stored under its code point.
        for (ImWchar c = 32; c < 127; ++c)
            if (const ImFontGlyph* g = Imgui().font->FindGlyphNoFallback(c))
            {
                ke::ui::UIGlyph& glyph = *atlas.AddGlyph();
                glyph.name = "Inter";
                glyph.codePoint = c;
                glyph.advance = g->AdvanceX;
            }
        atlas.size = {256, 256};
        atlas.Prepare();
        font.SetGlyphs(atlas);
        // Hands out pointers into this object and does not take them back, so a SameFont has to
        // outlive every later use of the UI fonts.
        ke::ui::SetUIFonts({&font, &font, &font, nullptr});
    }
    ke::ui::Atlas atlas;
    ke::ui::UIFont font;
};

// Appends whole sentences until the size is reached: 67 characters each, so 1,529 copies and
// 102,443 bytes. The trailing space keeps a break point between one copy and the next.
std::string HundredKilobytes()
{
    const std::string sentence = "The quick brown fox jumps over the lazy dog, then naps in the sun. ";
    std::string text;
    while (text.size() < 100 * 1024)
        text += sentence;
    return text;
}

using ke::bench::Ratio;

// Draws a grid of 100 columns and 100 rows with a pitch of 10, e.g. quad 257 lands in column 57,
// row 2, at (570, 20). At 8 units wide the quads never overlap. Clearing first keeps the list at
// one frame's quads however often this runs.
void AddOurQuads(ke::ui::UIDrawList& list)
{
    list.Clear();
    for (int i = 0; i < kQuads; ++i)
    {
        const float x = static_cast<float>(i % 100) * 10;
        const float y = static_cast<float>(i / 100) * 10;
        list.AddQuad({x, y, x + 8, y + 8}, {0, 0, 1, 1}, {255, 255, 255, 255}, nullptr, {});
    }
    benchmark::DoNotOptimize(list.indices.data());
}

// Puts the same grid as AddOurQuads into ImGui's list, so that both sides write equal geometry.
void AddImGuiQuads(ImDrawList& list)
{
    list._ResetForNewFrame();
    // The reset empties the clip and texture stacks, so both are pushed again before anything is
    // drawn.
    list.PushClipRectFullScreen();
    list.PushTextureID(ImTextureID{});
    // PrimRectUV writes through the reserved pointers without growing the buffers, so the
    // reservation must match the loop exactly: 60,000 indices and 40,000 vertices.
    list.PrimReserve(kQuads * 6, kQuads * 4);
    for (int i = 0; i < kQuads; ++i)
    {
        const float x = static_cast<float>(i % 100) * 10;
        const float y = static_cast<float>(i / 100) * 10;
        list.PrimRectUV({x, y}, {x + 8, y + 8}, {0, 0}, {1, 1}, 0xFFFFFFFF);
    }
    benchmark::DoNotOptimize(list.IdxBuffer.Data);
}

// Gives the absolute cost of our side, as quads per second; the ratio to ImGui is measured
// separately.
void BM_DrawListQuads(benchmark::State& state)
{
    ke::ui::UIDrawList list;
    list.EnsureClipTable();
    for (auto _ : state)
        AddOurQuads(list);
    state.SetItemsProcessed(int64_t(state.iterations()) * kQuads);
}

void BM_QuadsRatioToImGui(benchmark::State& state)
{
    ke::ui::UIDrawList ours;
    ours.EnsureClipTable();
    // Called for its side effect: the context must exist before its shared draw data is asked for
    // below.
    Imgui();
    ImDrawList theirs(ImGui::GetDrawListSharedData());
    // Wraps our frame alone, so the reported allocations leave ImGui's out.
    ke::bench::FrameAllocations allocations;
    auto frame = [&] { AddOurQuads(ours); };
    Ratio(state, "quads_vs_imgui", allocations.Counted(frame), [&] { AddImGuiQuads(theirs); });
    allocations.Report(state);
}

void BM_WrappedTextRatioToImGui(benchmark::State& state)
{
    ImFont* font = Imgui().font;
    // Static because the UI fonts keep pointing at it after this function returns, and the
    // benchmark library may call the function several times.
    static SameFont same;
    const std::string text = HundredKilobytes();
    ke::ui::UIFrame frame;
    ke::ui::UIText& layout = frame.EnsureText();
    layout.SetString(text);
    layout.SetMultiLine(true);
    layout.SetMaxWidth(kWrap);
    ke::bench::FrameAllocations allocations;
    auto compile = [&] {
        // The text stays the same between runs, so the flag is dropped by hand to have the whole
        // layout done again.
        layout.compiled = false;
        layout.CompileText();
        benchmark::DoNotOptimize(layout.textSize);
    };
    Ratio(
        state, "text_vs_imgui", allocations.Counted(compile),
        [&] {
            // The huge maximum width takes that limit out of play: lines break at kWrap alone.
            const ImVec2 size = font->CalcTextSizeA(kFontSize, 1e9F, kWrap, text.data(), text.data() + text.size());
            benchmark::DoNotOptimize(size);
        });
    state.counters["lines"] = static_cast<double>(layout.lines.size());
    allocations.Report(state);
}

void BM_SetMeshRatioToMemcpy(benchmark::State& state)
{
    ke::ui::UIDrawList list;
    list.EnsureClipTable();
    list.Clear();
    for (int i = 0; i < 10000; ++i)
        list.AddQuad({0, 0, 1, 1}, {0, 0, 1, 1}, {1, 2, 3, 4}, nullptr, {1, 2, 3, 4, 5});
    ke::ui::UIMeshObject mesh;
    // Both buffers are allocated before the timing starts; their contents don't matter, as
    // memcpy's cost depends on the size.
    std::vector<ke::ui::UIVertex> copy(list.positions.size());
    std::vector<ke::ui::UIVertex> source(list.positions.size());
    Ratio(
        state, "setmesh_vs_memcpy",
        [&] {
            // The quads don't change between calls, so the version is raised by hand to present
            // the list to SetMesh as changed.
            ++list.positionVersion;
            mesh.SetMesh(list);
            benchmark::DoNotOptimize(mesh.vertices.data());
        },
        [&] {
            std::memcpy(copy.data(), source.data(), copy.size() * sizeof(ke::ui::UIVertex));
            benchmark::DoNotOptimize(copy.data());
        });
    state.counters["vertices"] = static_cast<double>(mesh.vertices.size());
}

void BM_FindOrAddClipData(benchmark::State& state)
{
    ke::ui::UIClipTable table;
    std::vector<ke::ui::UIClipData> records(1000);
    for (size_t i = 0; i < records.size(); ++i)
    {
        records[i].count = 1;
        // The centre's x, 0 to 999, is the one difference between records, so no two are equal and
        // each needs an entry of its own.
        records[i].shapes[0].center = {static_cast<float>(i), 0};
        table.FindOrAddClipData(records[i]);
    }
    size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(table.FindOrAddClipData(records[next]));
        // 389 shares no factor with 1,000, so the walk 0, 389, 778, 167 and so on visits each
        // record once before it repeats, without going through the table in order.
        next = (next + 389) % records.size();
    }
    // Read after the loop, so it would also show records added by lookups that failed to find
    // theirs.
    state.counters["records"] = static_cast<double>(table.clipData.size());
}
} // namespace

BENCHMARK(BM_DrawListQuads);
BENCHMARK(BM_QuadsRatioToImGui);
BENCHMARK(BM_WrappedTextRatioToImGui);
BENCHMARK(BM_SetMeshRatioToMemcpy);
BENCHMARK(BM_FindOrAddClipData);
