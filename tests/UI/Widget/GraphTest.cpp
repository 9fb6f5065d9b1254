/*
 * Feeds a Graph through its Lua members and inspects either its stored samples or the geometry it
 * adds to the window's draw list. Draw skips layout: it sets the frame's rectangle, calls
 * DrawCustom and reduces the vertices to coloured rectangles. Bars come first in that list, from
 * the newest sample to the oldest, followed by the threshold dashes. Further tests cover refused
 * script values and what survives saving, which is the scale but neither samples nor thresholds.
 */
#include "UI/Widget/Graph.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/Thrown.h"
#include "UI/UIDrawList.h"
#include "UI/UITestFont.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace
{
using ke::ui::Graph;

// One drawn rectangle as left, top, right and bottom. The defaulted comparison is exact, so
// expected values need coordinates that come out without rounding.
struct Quad
{
    std::array<float, 4> rect;
    ke::Colori color;
    bool operator==(const Quad&) const = default;
};

// A graph "g" (a Lua global) in a panel of the fixture's window.
class GraphTest : public ke::test::WidgetLuaFixture
{
protected:
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        panel = Add<ke::test::LuaTestPanel>(*window, "panel");
        graph = static_cast<Graph*>(panel->AddByType(ke::ui::kGraphTypeId, nullptr, false, true));
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("g", graph->GetSelfIntoLuaObj(L));
    }

    // The quads the graph adds for a frame laid out at `rect`, optionally
    // inside a clip rectangle.
    std::vector<Quad> Draw(const std::array<float, 4>& rect, const std::array<float, 4>* clip = nullptr)
    {
        // The rectangle is written directly, so the frame's percent and unit sizes play no part
        // here.
        graph->mFrame.rect = rect;
        ke::ui::UIDrawList& list = *window->mDrawList;
        list.EnsureClipTable();
        // Drops what an earlier Draw added, so that each call returns only its own quads.
        list.Clear();
        if (clip)
        {
            EXPECT_TRUE(list.PushClipRect(*clip));
        }
        graph->DrawCustom(*window, graph->mFrame);
        std::vector<Quad> quads;
        // Every four vertices in a row form one quad: 16 positions are read at 0, 4, 8 and 12. The
        // i + 3 bound keeps an incomplete group from being read past the end.
        for (size_t i = 0; i + 3 < list.positions.size(); i += 4)
        {
            // Starts from the first vertex and grows over all four, so the result doesn't depend
            // on the corner order. The colour is taken from the first vertex alone.
            std::array<float, 4> r{list.positions[i].x, list.positions[i].y, list.positions[i].x,
                                   list.positions[i].y};
            for (size_t k = i; k < i + 4; ++k)
            {
                r[0] = std::min(r[0], list.positions[k].x);
                r[1] = std::min(r[1], list.positions[k].y);
                r[2] = std::max(r[2], list.positions[k].x);
                r[3] = std::max(r[3], list.positions[k].y);
            }
            quads.push_back({r, list.colors[i]});
        }
        return quads;
    }

    std::vector<float> Samples() const { return graph->mSampleValues; }

    ke::test::UITestFont font;
    ke::test::LuaTestPanel* panel = nullptr;
    Graph* graph = nullptr;
};

TEST_F(GraphTest, ANewGraphSpansItsParentAndDrawsNothing)
{
    ASSERT_NE(graph, nullptr);
    // The two numbers have different units: 100 percent of the parent's width, but a fixed height
    // of 100 units.
    EXPECT_EQ(graph->mFrame.size, (TVector2<float>{100, 100}));
    EXPECT_EQ(graph->mFrame.sizeTypeX, ke::ui::UISizeType::Percent);
    EXPECT_EQ(graph->mFrame.sizeTypeY, ke::ui::UISizeType::Units);
    EXPECT_FALSE(graph->GetBgFrame());
    EXPECT_EQ(Eval<int>("return g.maxBars"), 160);
    EXPECT_EQ(Eval<float>("return g.maxValue"), 1.0F);
    EXPECT_EQ(Eval<float>("return g.barFill"), 0.85F);
    Run("g:AddThreshold(0.5)");
    EXPECT_TRUE(Draw({0, 0, 100, 50}).empty()) << "no samples: no thresholds either";
}

TEST_F(GraphTest, TheHistoryKeepsTheNewestSamples)
{
    Run("g.maxBars = 3 for i = 1, 4 do g:Push(i, Color(1, 0, 0, 1)) end");
    // With room for three, pushing 1 to 4 drops the 1. The colours are kept in a parallel list
    // that must be trimmed along with the values.
    EXPECT_EQ(Samples(), (std::vector<float>{2, 3, 4}));
    EXPECT_EQ(graph->mSampleColors.size(), 3U);
    // Lowering the limit trims at once, from the old end, without waiting for the next push.
    Run("g.maxBars = 2");
    EXPECT_EQ(Samples(), (std::vector<float>{3, 4}));
    Run("g.maxBars = 0");
    // A limit of 0 is raised to 1, so the newest sample stays.
    EXPECT_EQ(graph->mMaxBars, 1);
    EXPECT_EQ(Samples(), (std::vector<float>{4}));
    Run("g.barFill = 1.5");
    EXPECT_EQ(graph->mBarFill, 1.0F);
    Run("g.barFill = -2");
    EXPECT_EQ(graph->mBarFill, 0.0F);
    // The fill was already 0 from the step before. Setting 0.5 first shows that NaN really stores
    // 0 and is not just ignored.
    Run("g.barFill = 0.5 g.barFill = 0/0");
    EXPECT_EQ(graph->mBarFill, 0.0F) << "NaN";
    Run("g:Clear() g:AddThreshold(1) g:ClearThresholds()");
    EXPECT_TRUE(Samples().empty());
    EXPECT_TRUE(graph->mThresholdValues.empty());
}

TEST_F(GraphTest, BarsAndDashedThresholds)
{
    // Four columns of 25 pixels, no gaps; the newest at the right edge.
    Run("g.maxBars = 4 g.barFill = 1 g.maxValue = 2 "
        "g:Push(4, Color(1, 0, 0, 1)) g:Push(0, Vec4(0, 1, 0, 1)) g:Push(-1, Vec3(0, 0, 1)) "
        "g:Push(1, Color(2, -1, 0.5, 1)) g:AddThreshold(1) g:AddThreshold(3, Color(1, 1, 1, 1))");
    // The newest value is 1 of 2, so its bar takes 25 of 50 pixels in the last column, x 75 to
    // 100. The pushes also show that Color, Vec4 and Vec3 are all accepted, with a Vec3 drawn
    // opaque.
    const std::vector<Quad> quads = Draw({0, 0, 100, 50});
    // Dashes start at 0, 9, 18 and so on up to 99, which makes 12. The second threshold, 3, lies
    // above maxValue 2 and adds none.
    ASSERT_EQ(quads.size(), 4U + 12U) << "four bars and one line of dashes every 9 pixels";
    EXPECT_EQ(quads[0], (Quad{{75, 25, 100, 50}, {255, 0, 128, 255}})) << "half height; colour clamped";
    EXPECT_EQ(quads[1], (Quad{{50, 49, 75, 50}, {0, 0, 255, 255}})) << "a negative value is one pixel high";
    EXPECT_EQ(quads[2], (Quad{{25, 49, 50, 50}, {0, 255, 0, 255}}));
    EXPECT_EQ(quads[3], (Quad{{0, 0, 25, 50}, {255, 0, 0, 255}})) << "twice maxValue is full height";
    // Threshold 1 of 2 falls on y = 25, and the line is two pixels thick, from 24 to 26. Each dash
    // is 5 wide.
    EXPECT_EQ(quads[4], (Quad{{0, 24, 5, 26}, Graph::kDefaultThresholdColor}));
    EXPECT_EQ(quads[5].rect, (std::array<float, 4>{9, 24, 14, 26}));
    // The dash at 99 would reach 104 and is cut to the graph's right edge at 100.
    EXPECT_EQ(quads.back().rect, (std::array<float, 4>{99, 24, 100, 26})) << "the last dash stops at the edge";

    // A gap of (1 - barFill) x column, half on each side; maxValue 0 draws
    // as 1.
    Run("g.barFill = 0.6 g.maxValue = 0 g:ClearThresholds()");
    const std::vector<Quad> narrow = Draw({0, 0, 100, 50});
    ASSERT_EQ(narrow.size(), 4U);
    // A 25 pixel column filled to 0.6 leaves a 15 pixel bar and 5 pixels on each side: 75 + 5 = 80
    // to 95. With maxValue taken as 1, the newest sample of 1 is full height.
    EXPECT_EQ(narrow[0].rect, (std::array<float, 4>{80, 0, 95, 50}));
    EXPECT_TRUE(Draw({0, 0, 0, 50}).empty()) << "no width";
}

TEST_F(GraphTest, AGraphFarWiderThanItsClipDrawsOnlyTheVisibleDashes)
{
    // Laid out far past its window, where adding 9 to a float x changes
    // nothing: only the dashes inside the clip are built.
    Run("g.maxBars = 1 g:Push(-1, Color(1, 1, 1, 1)) g:AddThreshold(0.5)");
    const std::array<float, 4> clip{0, 0, 100, 50};
    // Near 3e9 neighbouring floats are 256 apart, so stepping x by 9 would never advance. The
    // three cases put the far edge on the left, on both sides and on the right.
    for (const std::array<float, 4> rect : {std::array<float, 4>{-3e9F, 0, 100, 50},
                                            std::array<float, 4>{-3e9F, 0, 3e9F, 50},
                                            std::array<float, 4>{0, 0, 1e30F, 50}})
    {
        std::vector<Quad> quads = Draw(rect, &clip);
        // Drops the sample's white bar, so that only dashes are counted.
        std::erase_if(quads, [](const Quad& quad) { return quad.color != Graph::kDefaultThresholdColor; });
        ASSERT_EQ(quads.size(), 12U) << rect[0] << " to " << rect[2];
        // The first dash starts at the clip's left edge even when the graph begins at -3e9, and 12
        // dashes cover the 100 visible pixels.
        EXPECT_EQ(quads.front().rect, (std::array<float, 4>{0, 24, 5, 26}));
        EXPECT_EQ(quads.back().rect[0], 99);
    }
}

TEST_F(GraphTest, ScriptErrors)
{
    struct Case
    {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"g:Push(0.5)", "expected Color, Vec4 or Vec3"},
        {"g:Push(0.5, 3)", "expected Color, Vec4 or Vec3"},
        {"g:Push('x', Color(1, 1, 1, 1))", "not a numeric type"},
        {"g:AddThreshold({})", "not a numeric type"},
    };
    for (const Case& c : cases)
        EXPECT_NE(RunError(c.script).find(c.error), std::string::npos) << c.script << ": " << RunError(c.script);
    EXPECT_TRUE(Samples().empty());
    // Unlike Push, AddThreshold accepts a value that is no colour and uses its default. The single
    // entry also shows that the refused threshold before it left nothing behind.
    Run("g:AddThreshold(0.5, 'grey')");
    EXPECT_EQ(graph->mThresholdColors, (std::vector<ke::Colori>{Graph::kDefaultThresholdColor}));

    // The global "g" still refers to the removed widget, so property reads, writes and method
    // calls must all raise an error.
    panel->RemoveChild(graph);
    for (const char* script : {"return g.maxValue", "g.maxBars = 3", "g.barFill = 1", "g:Push(1, Color(1, 1, 1, 1))",
                               "g:Clear()", "g:AddThreshold(1)", "g:ClearThresholds()"})
        EXPECT_NE(RunError(script).find("Object is destroyed"), std::string::npos) << script;
}

TEST_F(GraphTest, SavedFormsKeepTheScaleButNoSamples)
{
    Run("g.maxValue = 33.5 g.maxBars = 12 g.barFill = 0.5 g:Push(1, Color(1, 1, 1, 1)) g:AddThreshold(2)");
    // Shared by all the saved forms below. The source graph has one sample and one threshold, so
    // the empty lists show that these were left out.
    const auto expectSame = [](const Graph& loaded) {
        EXPECT_EQ(loaded.mMaxValue, 33.5F);
        EXPECT_EQ(loaded.mMaxBars, 12);
        EXPECT_EQ(loaded.mBarFill, 0.5F);
        EXPECT_TRUE(loaded.mSampleValues.empty());
        EXPECT_TRUE(loaded.mThresholdValues.empty());
    };
    ke::XFile file;
    graph->Save(file);
    auto* binary = static_cast<Graph*>(panel->AddByType(ke::ui::kGraphTypeId, nullptr, false, true));
    binary->Load(file);
    EXPECT_EQ(file.Remaining(), 0U);
    expectSame(*binary);
    std::string old = file.data;
    // Zeroing the third byte of a copy gives the old form. It is loaded into a fresh graph, so the
    // values can only have come from the data.
    old[2] = 0;
    ke::XFile oldFile(old.data(), old.size());
    auto* fromOld = static_cast<Graph*>(panel->AddByType(ke::ui::kGraphTypeId, nullptr, false, true));
    fromOld->Load(oldFile);
    expectSame(*fromOld);
    // Only the first 8 bytes: a load that runs out of data has to throw.
    std::string cut = file.data.substr(0, 8);
    ke::XFile cutFile(cut.data(), cut.size());
    EXPECT_EQ(ke::test::ThrownMessage([&] { binary->Load(cutFile); }), "XFile: File data load failed.");

    XNode node;
    node.Clear(false);
    graph->XSer(node);
    // Turns the node that was just written into one to read from.
    node.loading = true;
    auto* tree = static_cast<Graph*>(panel->AddByType(ke::ui::kGraphTypeId, nullptr, false, true));
    tree->XSer(node);
    expectSame(*tree);

    XNode plain;
    plain.Clear(false);
    // Set by hand to the defaults, since a value equal to its default writes no key.
    tree->mMaxValue = 1;
    tree->mMaxBars = 160;
    tree->mBarFill = 0.85F;
    tree->XSer(plain);
    for (const char* key : {"MaxValue", "MaxBars", "BarFill"})
        EXPECT_EQ(plain.FindChild(key), nullptr) << key;
    plain.loading = true;
    // This graph held 12 bars from the binary load, so 160 shows that the missing key overwrote
    // it.
    binary->XSer(plain);
    EXPECT_EQ(binary->mMaxBars, 160) << "a missing key sets the default";
}
} // namespace
