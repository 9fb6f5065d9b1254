// Drives keui as a process: the test atlas that FreeType renders, checked
// against fontTools' advances, and the panel with its text drawn through the
// draw list and the UI mesh object on the null back end, OpenGL and Vulkan
// under a virtual X server: pixel probes, the two pictures against each
// other, the validation layer's silence, the commands and clip uploads of
// the null back end, and the line table against a greedy wrap over
// fontTools' advances; a widget script run with the tool's classes, its
// handler trace and its saved trees; and a panel scrolled by its thumb,
// whose picture shows the rows its laid-out tree places in the view.

#include "Core/File/XFile.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "UI/Atlas.h"
#include "UI/UIGlyph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::CommandUnderXvfb;
using ke::test::RunTool;
using ke::test::ShellQuote;

constexpr const char* kFonts = "/usr/share/fonts/truetype/dejavu/";
// A word longer than the wrap width, a CR LF and a tab.
constexpr const char* kText = "Hello wide world of panels, with text that wraps.\r\n"
                              "Anextraordinarilylongword\tends here.";

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class KeuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ke::test::HaveTool("convert") || !ke::test::HaveTool("compare") || !ke::test::HaveTool("xvfb-run"))
            FAIL() << "ImageMagick or xvfb-run is missing (packages imagemagick, xvfb)";
        ASSERT_THAT(Keui("atlas --out " + Path("atlas")), HasSubstr("exit=0"));
        ASSERT_TRUE(RunTool("printf '%s' " + ShellQuote(kText) + " > " + Path("text.txt")));
    }

    std::string Path(const std::string& name) const { return (m_dir.Path() / name).string(); }

    // The tool's output (log lines included) and its exit status. The
    // Vulkan driver and its layers keep memory past the leak check.
    static std::string Keui(const std::string& arguments)
    {
        const std::string leaks = arguments.find("Vulkan") != std::string::npos ? "ASAN_OPTIONS=detect_leaks=0 " : "";
        return ke::test::RunUnderXvfb(leaks, std::string(KE_KEUI_PATH " ") + arguments);
    }

    std::string Draw(const std::string& device, const std::string& extra = "")
    {
        return Keui("draw --atlas " + Path("atlas") + " --text " + Path("text.txt") +
                    " --wrap 200 --outline --shadow --select 3,17 --caret 17 --render-device " + device + " --out " +
                    Path(device + ".png") + extra);
    }

    std::string Pixel(const std::string& picture, int x, int y) const
    {
        return RunTool("convert " + picture + " -format '%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) +
                       "}]' info:")
            .value_or("?");
    }

    // Lines that start with one of the prefixes, in order.
    static std::string Only(const std::string& text, const std::vector<std::string>& prefixes)
    {
        std::string kept;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            for (const std::string& prefix : prefixes)
                if (line.rfind(prefix, 0) == 0)
                    kept.append(line).append("\n");
        return kept;
    }

private:
    ke::test::TempDir m_dir;
};

TEST_F(KeuiTest, AtlasHoldsBothFacesWithUnhintedAdvances)
{
    ke::XFile file;
    ASSERT_TRUE(file.LoadFromFile(Path("atlas/atlas.keAtlas")));
    ke::ui::Atlas atlas;
    atlas.LoadXFile(file);
    EXPECT_THAT(RunTool("identify -format '%wx%h' " + Path("atlas/atlas.png")).value_or(""),
                HasSubstr(std::to_string(atlas.size.x) + "x" + std::to_string(atlas.size.y)));
    const ke::ui::UIGlyph* solid = atlas.FindGlyphByName("solid");
    ASSERT_NE(solid, nullptr);
    EXPECT_EQ(solid->mode, 0);
    EXPECT_EQ(atlas.glyphNames, (std::set<std::string>{"solid"}));

    for (const auto& [face, file] : {std::pair{"Inter", "DejaVuSans.ttf"}, std::pair{"InterB", "DejaVuSans-Bold.ttf"}})
    {
        SCOPED_TRACE(face);
        // fontTools' advances of a few letters, U+FFFD among them.
        const std::string script = "import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
                                   "c = f.getBestCmap()\nu = f['head'].unitsPerEm\n"
                                   "for p in (32, 65, 87, 103, 233, 0xFFFD):\n"
                                   "    print(p, f['hmtx'][c[p]][0] * 40.0 / u)\n";
        const std::string out = RunTool(ke::test::Python3() + " -c " + ShellQuote(script) + " " + kFonts + file)
                                    .value_or("");
        std::istringstream lines(out);
        int checked = 0;
        for (int code = 0; lines >> code;)
        {
            double advance = 0;
            lines >> advance;
            const ke::ui::UIGlyph* found = nullptr;
            for (const auto& glyph : atlas.glyphs)
                if (glyph->name == face && glyph->codePoint == code)
                    found = glyph.get();
            ASSERT_NE(found, nullptr) << code;
            EXPECT_NEAR(found->advance, advance, 0.01) << code;
            EXPECT_EQ(found->mode, 1) << code;
            EXPECT_EQ(found->pxRange, 16) << code;
            ++checked;
        }
        EXPECT_EQ(checked, 6);
    }
}

TEST_F(KeuiTest, PanelAndTextDrawAlikeOnGLAndVulkan)
{
    const std::string gl = Draw("GL");
    ASSERT_THAT(gl, HasSubstr("exit=0")) << gl;
    const std::string vulkan = Draw("Vulkan", " --render-device-dbglvl 2");
    ASSERT_THAT(vulkan, HasSubstr("exit=0")) << vulkan;
    EXPECT_THAT(vulkan, HasSubstr("Enabled instance layers     : [ VK_LAYER_KHRONOS_validation ]"));
    EXPECT_THAT(vulkan, Not(HasSubstr("[ERROR]")));
    const std::string null = Draw("Null");
    ASSERT_THAT(null, HasSubstr("exit=0")) << null;
    // The same commands, records and uploads whatever draws them.
    const std::vector<std::string> drawn = {"vertices:", "commands:", "  ", "clip records:", "record ", "clip uploads:",
                                            "frame record"};
    EXPECT_EQ(Only(null, drawn), Only(gl, drawn));
    EXPECT_THAT(gl, HasSubstr("frame record (73 bytes): 45010500"));
    EXPECT_THAT(gl, HasSubstr("record 2: shapes 2 mask 1\n"));

    struct Probe
    {
        int x;
        int y;
        const char* color;
    };
    const std::vector<Probe> probes = {
        {128, 200, "srgba(40,60,90,1)"},   // the panel
        {128, 237, "srgba(230,180,40,1)"}, // its border ring
        {238, 128, "srgba(230,180,40,1)"},
        {40, 22, "srgba(200,60,60,1)"}, // the frame inside the panel's rounding
        // The clear colour outside each rounded corner, the frame's too.
        {17, 17, "srgba(0,0,0,1)"},
        {238, 17, "srgba(0,0,0,1)"},
        {17, 238, "srgba(0,0,0,1)"},
        {238, 238, "srgba(0,0,0,1)"},
    };
    for (const char* device : {"GL", "Vulkan"})
        for (const Probe& p : probes)
            EXPECT_EQ(Pixel(Path(std::string(device) + ".png"), p.x, p.y), p.color)
                << device << " at " << p.x << "," << p.y;
    const std::string differ =
        RunTool("compare -metric AE -fuzz 2% " + Path("GL.png") + " " + Path("Vulkan.png") + " null: 2>&1; true")
            .value_or("?");
    EXPECT_LE(std::atof(differ.c_str()), 256 * 256 * 0.001) << differ;
}

TEST_F(KeuiTest, LinesMatchAGreedyWrapOverFontToolsAdvances)
{
    for (const char* wrap : {"200", "120", "60"})
    {
        SCOPED_TRACE(wrap);
        const std::string out = RunTool(std::string(KE_KEUI_PATH " draw --atlas ") + Path("atlas") + " --text " +
                                        Path("text.txt") + " --wrap " + wrap + " 2>/dev/null | " +
                                        ke::test::Python3() + " " + KE_KEUI_WRAP_CHECK + " " + kFonts +
                                        "DejaVuSans.ttf " + Path("text.txt") + " " + wrap + " 0.5")
                                    .value_or("");
        EXPECT_EQ(out, "ok\n");
    }
    // The top-left corner of the text is offset 0, a point past its end the
    // text size.
    const std::string out = Draw("Null");
    EXPECT_THAT(out, HasSubstr("hit 30,30: 0\n"));
    EXPECT_THAT(out, HasSubstr("hit 230,200: " + std::to_string(std::string(kText).size()) + "\n"));
}

TEST_F(KeuiTest, BadCommandLines)
{
    EXPECT_THAT(Keui(""), HasSubstr("exit=2"));
    EXPECT_THAT(Keui("atlas"), HasSubstr("exit=2"));
    EXPECT_THAT(Keui("draw --atlas " + Path("atlas")), HasSubstr("exit=2"));
    EXPECT_THAT(Keui("draw --atlas " + Path("nowhere") + " --text " + Path("text.txt")), HasSubstr("exit=1"));
}

// The input script of input.lua: events through the UI manager's routing.
// The same traces whether the script's events are injected or performed by
// xdotool in a real X window.
TEST(KeuiRunTest, InputScriptRoutesEventsThroughTheManager)
{
    if (!ke::test::HaveTool("xvfb-run") || !ke::test::HaveTool("xdotool"))
        FAIL() << "xvfb-run or xdotool is missing (packages xvfb, xdotool)";
    for (const char* mode : {"", " --xdotool"})
    {
        SCOPED_TRACE(mode);
        const ke::test::TempDir dir;
        const std::string output =
            RunTool("cd " + ShellQuote(dir.Path().string()) + " && " +
                    CommandUnderXvfb(KE_KEUI_PATH + std::string(" run ") + KE_KEUI_INPUT_SCRIPT + mode +
                                     " 2>/dev/null") +
                    "; echo exit=$?")
                .value_or("");
        std::string printed;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("[", 0) != 0)
                printed.append(line).append("\n");
        EXPECT_EQ(printed, "click in B: A.OnFocusEnd B.OnFocus a.OnFocusEnd b.OnFocus b.OnPressStart b.OnPress\n"
                           "focused\tb\n"
                           "press on a, release on b: B.OnFocusEnd A.OnFocus b.OnFocusEnd a.OnFocus a.OnPressStart "
                           "a.OnPressCancel\n"
                           "empty space consumed\tfalse\tnil\n"
                           "resized\ttrue\t50.0\n"
                           "done\n"
                           "exit=0\n");
    }
}

// A script gets the client's `UI`: its constants, windows, statistics and
// error texts.
TEST(KeuiRunTest, ScriptsHaveTheClientsUI)
{
    const ke::test::TempDir dir;
    const std::string script =
        "print(UI.NoValue ~= nil, #UI.WidgetTypes)\n"
        "local w = UI:AddWindow('Stats')\n"
        "local b = UI:AddButton(w)\n"
        "print(#UI:GetUIStats(), UI:GetUIStats()[1][1], UI:WindowByName('Stats').id == w.id)\n"
        "for _, call in ipairs({function() UI:OpenWindow('nope') end, function() UI:CloseAllWindows(nil) end}) do\n"
        "    print(select(2, pcall(call)))\n"
        "end\n";
    ASSERT_TRUE(RunTool("printf '%s' " + ShellQuote(script) + " > " + ShellQuote((dir.Path() / "ui.lua").string())));
    const std::string output = RunTool("cd " + ShellQuote(dir.Path().string()) + " && " + KE_KEUI_PATH +
                                       " run ui.lua 2>/dev/null; echo exit=$?")
                                   .value_or("");
    std::string printed;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[", 0) != 0)
            printed.append(line).append("\n");
    EXPECT_EQ(printed, "true\t12\n"
                       "1\tStats\ttrue\n"
                       "UI::OpenWindow: invalid window name: nope\n"
                       "UI::CloseAllWindows: the except window is nil (omit the argument to close all windows)\n"
                       "exit=0\n")
        << output;
}

// The gallery script: widgets driven through the manager's own routing,
// one line per case, the same whether its events are injected or performed
// by xdotool in a real X window.
TEST(KeuiRunTest, TheGalleryScriptPrintsItsCases)
{
    if (!ke::test::HaveTool("xvfb-run") || !ke::test::HaveTool("xdotool"))
        FAIL() << "xvfb-run or xdotool is missing (packages xvfb, xdotool)";
    for (const char* mode : {"", " --xdotool"})
    {
        SCOPED_TRACE(mode);
        const ke::test::TempDir dir;
        const std::string output =
            RunTool("cd " + ShellQuote(dir.Path().string()) + " && " +
                    CommandUnderXvfb(KE_KEUI_PATH + std::string(" run " KE_UI_GALLERY "/gallery.lua") + mode +
                                     " 2>/dev/null") +
                    "; echo exit=$?")
                .value_or("");
        std::string printed;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("[", 0) != 0)
                printed.append(line).append("\n");
        EXPECT_EQ(printed, "int 12 Return\t10 | press int, change int 10, commit int 10\n"
                           "int .5 Return\t0 | press int, change int 0, commit int 0\n"
                           "float wrap 360, value 725\t5.0\n"
                           "float decimals 2\t3.14159\n"
                           "toggle click\tchange toggle true, press toggle\n"
                           "closeWindow click\tfalse | press closer\n"
                           "slider centre\t5.0\n"
                           "selectbox value 2\tgreen\n"
                           "vectorbox Vec4 then Vec2\t(5,6,0,4)\n"
                           "switch size\t57x32 units, 40x22 px\n"
                           "switch knob drag short of the middle\tfalse | press knob\n"
                           "switch knob drag past the middle\ttrue | change knob true, press knob\n"
                           "ctrl-click on the second header\ttrue true true\n"
                           "a press on the bar released off it\ttrue true true\n"
                           "exit=0\n");
    }
}

// The gallery window drawn on GL after the pointer moved through a real X
// window: every widget shows in the picture, and Pillow reads the button's
// resting colour, then its hover colour once xdotool moved onto it.
TEST(KeuiRunTest, TheGalleryPictureShowsEveryWidgetAndTheHoveredButton)
{
    if (!ke::test::HaveTool("xvfb-run") || !ke::test::HaveTool("xdotool"))
        FAIL() << "xvfb-run or xdotool is missing (packages xvfb, xdotool)";
    const ke::test::TempDir dir;
    const std::string folder = dir.Path().string();
    ASSERT_TRUE(RunTool("cp " KE_UI_GALLERY "/Gallery.keWindow " + ShellQuote(folder)));
    // Parks the pointer in a corner, then moves it to (x, y); prints each
    // widget's rectangle.
    const auto script = [](int x, int y) {
        return "local w = UI:WindowByName('Gallery')\n"
               "UI:OpenWindow(w)\n"
               "keui.Frame(1200, 300)\n"
               "keui.Event{type = 'motion', x = 1199, y = 299}\n"
               "keui.Event{type = 'motion', x = " +
               std::to_string(x) + ", y = " + std::to_string(y) +
               "}\n"
               "for _, child in ipairs(w.children) do\n"
               "    local x0, y0, x1, y1 = keui.Rect(child)\n"
               "    print(child.name, x0, y0, x1, y1)\n"
               "end\n";
    };
    // Pillow: "name colour" of a button pixel beside its text, and every
    // widget with an area that shows more than one colour.
    const std::string probe = "import sys\nfrom PIL import Image\n"
                              "im = Image.open(sys.argv[1]).convert('RGB')\n"
                              "for line in sys.stdin:\n"
                              "    f = line.split('\\t')\n"
                              "    if len(f) != 5: continue\n"
                              "    x0, y0, x1, y1 = (int(float(v)) for v in f[1:])\n"
                              "    if f[0] == 'bPlain': print('button', im.getpixel((x0 + 4, y0 + 2)))\n"
                              "    if x1 - x0 > 2 and y1 - y0 > 2:\n"
                              "        shown = len(set(im.crop((x0, y0, x1, y1)).getdata())) > 1\n"
                              "        print(f[0], 'shown' if shown else 'blank')\n";
    std::string pictures[2];
    for (const int hover : {0, 1})
    {
        SCOPED_TRACE(hover);
        const std::string name = hover ? "hover" : "rest";
        // Beside the button at first, then onto it beside its glyph.
        ASSERT_TRUE(RunTool("printf '%s' " + ShellQuote(script(hover ? 12 : 600, hover ? 57 : 250)) + " > " +
                            ShellQuote(folder + "/" + name + ".lua")));
        pictures[hover] =
            RunTool("cd " + ShellQuote(folder) + " && xvfb-run -a -s '-screen 0 1280x1024x24' " + KE_KEUI_PATH +
                    " run " + name + ".lua --window 1200x300 --xdotool --render-device GL --png " + name +
                    ".png > " + name + ".txt 2>/dev/null; " + ke::test::Python3() + " -c " + ShellQuote(probe) + " " +
                    name + ".png < " + name + ".txt")
                .value_or("");
    }
    EXPECT_THAT(pictures[0], HasSubstr("button (54, 67, 79)\n")) << "ButtonBgNormal";
    EXPECT_THAT(pictures[1], HasSubstr("button (44, 155, 246)\n")) << "ButtonBgHover";
    for (const char* widget : {"bPlain", "bToggle", "iInt", "iFloat", "iText", "cNormal", "cSwitch", "sInt", "sPad",
                               "h2", "h3", "selColour", "vPos"})
        EXPECT_THAT(pictures[0], HasSubstr(std::string(widget) + " shown\n")) << pictures[0];
    EXPECT_THAT(pictures[0], Not(HasSubstr("blank")));
}

// A panel of a hundred rows scrolled by dragging its thumb: the picture
// shows, at the centre of every row that the laid-out tree places wholly in
// the view, that row's own colour, the row just above the view is clipped
// away, and the thumb is drawn where the pointer left it, the bare track
// ("WindowBg") where it was pressed.
TEST_F(KeuiTest, APanelDraggedByItsThumbShowsTheRowsOfItsTree)
{
    // Row i is coloured (20 + 2i, 255 - 2i, 77). The thumb starts at the top
    // of the track along the panel's right edge.
    const std::string script = "keui.Frame(400, 300)\n"
                               "keui.SetInputActive(true)\n"
                               "local w = keui.Open({}, 20, 20, 240, 240)\n"
                               "local p = keui.Add(w, 'Panel', 'rows')\n"
                               "p.sizing = 'px'\n"
                               "p.size = Vec2(200, 200)\n"
                               "p.padding = Vec2(0, 0)\n"
                               "keui.Scroll(p, false, true)\n"
                               "for i = 0, 99 do\n"
                               "    local row = keui.Add(p, 'Panel', 'row' .. i)\n"
                               "    row.sizing = 'px'\n"
                               "    row.size = Vec2(160, 20)\n"
                               "    row.endLine = true\n"
                               "    row.bgColor = Color((20 + 2 * i) / 255, (255 - 2 * i) / 255, 77 / 255, 1)\n"
                               "end\n"
                               "keui.Frame(400, 300)\n"
                               "local x0, y0, x1, y1 = keui.Rect(p)\n"
                               "local gx, gy = x1 - 3, y0 + 5\n"
                               "keui.Event{type = 'motion', x = gx, y = gy}\n"
                               "keui.Event{type = 'down', x = gx, y = gy}\n"
                               "keui.Event{type = 'motion', x = gx, y = gy + 30}\n"
                               "keui.Event{type = 'up', x = gx, y = gy + 30}\n"
                               "keui.Frame(400, 300)\n"
                               "print('view', x0, y0, x1, y1, p.scrollPosY, p.scrollSpaceY)\n"
                               "for i, row in ipairs(p.children) do\n"
                               "    local a, b, c, d = keui.Rect(row)\n"
                               "    local kind = b >= y0 and d <= y1 and 'row' or d <= y0 and d > y0 - 20 and 'above'\n"
                               "    if kind then print(kind, i - 1, (a + c) / 2, (b + d) / 2) end\n"
                               "end\n";
    ASSERT_TRUE(RunTool("printf '%s' " + ShellQuote(script) + " > " + ShellQuote(Path("rows.lua"))));
    const std::string out = Keui("run " + ShellQuote(Path("rows.lua")) + " --window 400x300 --render-device GL --png " +
                                 ShellQuote(Path("rows.png")));
    ASSERT_THAT(out, HasSubstr("exit=0"));

    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, scrolled = 0, space = 0;
    std::vector<std::array<float, 3>> rows; // index, centre x, centre y
    std::array<float, 3> above{-1, 0, 0};
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
    {
        std::array<float, 3> row{};
        if (line.rfind("view\t", 0) == 0)
            std::sscanf(line.c_str(), "view %f %f %f %f %f %f", &x0, &y0, &x1, &y1, &scrolled, &space);
        else if (line.rfind("row\t", 0) == 0 &&
                 std::sscanf(line.c_str(), "row %f %f %f", &row[0], &row[1], &row[2]) == 3)
            rows.push_back(row);
        else if (line.rfind("above\t", 0) == 0)
            std::sscanf(line.c_str(), "above %f %f %f", &above[0], &above[1], &above[2]);
    }
    EXPECT_GT(scrolled, 0) << "the drag scrolled";
    EXPECT_LT(scrolled, space);
    ASSERT_GE(rows.size(), 5U) << out;
    EXPECT_GT(rows.front()[0], 10) << "the first rows left the view";

    const auto rgb = [&](float x, float y) {
        std::array<int, 3> c{-1, -1, -1};
        const std::string pixel = Pixel(Path("rows.png"), static_cast<int>(x), static_cast<int>(y));
        std::sscanf(pixel.c_str() + std::min(pixel.find('('), pixel.size()), "(%d,%d,%d", &c[0], &c[1], &c[2]);
        return c;
    };
    for (const auto& [index, x, y] : rows)
    {
        const int i = static_cast<int>(index);
        EXPECT_EQ(rgb(x, y), (std::array<int, 3>{20 + 2 * i, 255 - 2 * i, 77})) << "row " << i;
    }
    ASSERT_EQ(above[0], rows.front()[0] - 1) << out;
    EXPECT_NE(rgb(above[1], above[2])[2], 77) << "the row above the view is not drawn";
    const std::array<int, 3> track{32, 42, 51};
    EXPECT_EQ(rgb(x1 - 4, y0 + 5), track) << "the track, where the thumb was pressed";
    const std::array<int, 3> thumb = rgb(x1 - 4, y0 + 35);
    EXPECT_NE(thumb, track) << "the thumb, where the pointer released it";
    EXPECT_NE(thumb[2], 77) << "no row shows through the bar";
}

// The widget script of widgets.lua: the lines its handlers printed, the
// logged lookup failure, and its trees saved, reloaded and saved again.
TEST(KeuiRunTest, WidgetScriptPrintsItsHandlerTrace)
{
    const ke::test::TempDir dir;
    const std::string folder = dir.Path().string();
    const std::string output =
        RunTool("cd " + ShellQuote(folder) + " && " + KE_KEUI_PATH + " run " + KE_KEUI_WIDGETS_SCRIPT +
                " 2>" + ShellQuote(folder + "/stderr.txt") + "; echo exit=$?")
            .value_or("");
    std::string printed;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[", 0) != 0)
            printed.append(line).append("\n");
    EXPECT_EQ(printed, "OnPressStart Label\n"
                       "OnPressStart ButtonPanel\n"
                       "OnPress Label\n"
                       "onPressEx label at (3,4)\n"
                       "OnPress ButtonPanel\n"
                       "name binding label\n"
                       "function binding label\n"
                       "drag session true\n"
                       "drag\ttrue\n"
                       "drop accepted at (0.5,0.5) with 2 items\n"
                       "drag session false\n"
                       "dropped\ttrue\n"
                       "drag session true\n"
                       "drag session false\n"
                       "dropped\tfalse\n"
                       "key Return\n"
                       "destroyed\ttrue\ttrue\tfalse\tObject is destroyed\n"
                       "thumb 33.3333\n"
                       "first frame\t250.0\n"
                       "settled\t1000.0\t21\n"
                       "immediate\t1.0\n"
                       "saved\ttrue\ttrue\ttrue\n"
                       "done\n"
                       "exit=0\n");
    const std::string log = RunTool("cat " + ShellQuote(folder + "/stderr.txt")).value_or("");
    EXPECT_EQ(CountOf(output + log, "CallEvent: function onHi not found"), 2U);

    for (const char* ext : {"bin", "json", "xml"})
        EXPECT_TRUE(RunTool("cmp " + ShellQuote(folder + "/win." + ext) + " " + ShellQuote(folder + "/again." + ext)))
            << ext;
    EXPECT_TRUE(RunTool("xmllint --noout " + ShellQuote(folder + "/win.xml")));
    EXPECT_TRUE(RunTool(ke::test::Python3() + " -m json.tool " + ShellQuote(folder + "/win.json") + " >/dev/null"));
    const std::string decoded = RunTool(ke::test::Python3() + " " + KE_UI_RECORDS_CHECK + " widget " +
                                        ShellQuote(folder + "/win.bin"))
                                    .value_or("");
    EXPECT_THAT(decoded, HasSubstr("binding=1,onWindowHover\n"));
    // The button panel was saved while its label held the pointer.
    EXPECT_THAT(decoded, HasSubstr("child=312,1\n  buttonType,value,hovered=2,0,1\n  name=buttons\n"));
    EXPECT_THAT(decoded, HasSubstr("    name=label\n"));
    EXPECT_THAT(decoded, HasSubstr("    binding=5,onPressStart\n    binding=7,onPress\n    binding=1,onHi\n"));
    EXPECT_THAT(decoded, Not(HasSubstr("name=held")));
}

// The client's UI atlas and the UI manager over a data folder with it and
// one labelled window, as "keui show" prints and draws them.
class KeuiShowTest : public KeuiTest
{
protected:
    void SetUp() override
    {
        KeuiTest::SetUp();
        ASSERT_THAT(Keui("atlas --ui --out " + ShellQuote(Path("data/Sdk/NewUI"))), HasSubstr("exit=0"));
        ASSERT_TRUE(RunTool("printf '%s' " + ShellQuote(kWindow) + " > " + ShellQuote(Path("data/Sdk/NewUI/Main.keWindow"))));
    }

    // Window names stand before the options.
    std::string Show(const std::string& windows, const std::string& arguments, const std::string& data = "data")
    {
        return Keui("show " + windows + " --data " + ShellQuote(Path(data)) + " --size 400x300 " + arguments);
    }

    static constexpr const char* kWindow = R"(<?xml version="1.0" encoding="utf-8"?>
<kelvora>
	<Window type="Window">
		<Text>Main</Text>
		<Name>Main</Name>
		<Frame>
			<Pos><x>40</x><y>30</y></Pos>
			<PosType>Fixed</PosType>
			<Size><x>0</x><y>0</y></Size>
			<SizeTypeX>ByContent</SizeTypeX>
			<SizeTypeY>ByContent</SizeTypeY>
		</Frame>
		<Widgets>
			<v type="Label">
				<Name>lHello</Name>
				<Frame><SizeTypeX>ByContent</SizeTypeX><SizeTypeY>ByContent</SizeTypeY></Frame>
				<Text>Hello from Kelvora</Text>
			</v>
			<v type="Label">
				<Name>lOff</Name>
				<Enabled>false</Enabled>
				<Frame>
					<SizeTypeX>Units</SizeTypeX>
					<Size><x>60</x><y>20</y></Size>
					<BGColor><r>255</r><g>255</g><b>255</b><a>255</a></BGColor>
				</Frame>
			</v>
		</Widgets>
	</Window>
</kelvora>
)";
};

TEST_F(KeuiShowTest, TheUIAtlasDrawsWithInterAndHoldsTheIcons)
{
    ke::XFile file;
    ASSERT_TRUE(file.LoadFromFile(Path("data/Sdk/NewUI/uiatlas.keAtlas")));
    ke::ui::Atlas atlas;
    atlas.LoadXFile(file);
    for (const char* icon : {"solid", "framehl", "cross", "arrow down", "arrow right", "check", "file", "cursor_ew"})
        EXPECT_EQ(atlas.glyphNames.count(icon), 1U) << icon;
    const std::string script = "import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
                               "c = f.getBestCmap()\nu = f['head'].unitsPerEm\n"
                               "for p in (65, 87, 103, 233):\n"
                               "    print(p, f['hmtx'][c[p]][0] * 40.0 / u)\n";
    const std::string out =
        RunTool(ke::test::Python3() + " -c " + ShellQuote(script) + " /usr/share/fonts/opentype/inter/Inter-Regular.otf")
            .value_or("");
    std::istringstream lines(out);
    int checked = 0;
    for (int code = 0; lines >> code;)
    {
        double advance = 0;
        lines >> advance;
        const ke::ui::UIGlyph* found = nullptr;
        for (const auto& glyph : atlas.glyphs)
            if (glyph->name == "Inter" && glyph->codePoint == code)
                found = glyph.get();
        ASSERT_NE(found, nullptr) << code;
        EXPECT_NEAR(found->advance, advance, 0.01) << code;
        ++checked;
    }
    EXPECT_EQ(checked, 4);
    EXPECT_THAT(RunTool("cat " + ShellQuote(Path("data/Sdk/NewUI/uiatlas.keAtlas.zma"))).value_or(""),
                HasSubstr("03674e442574f2f91f8c4ecc170b8523"));
}

TEST_F(KeuiShowTest, AWindowIsLaidOutDrawnOnceAndSavedAsItWasRead)
{
    const std::string gl =
        Show("Main", "--render-device GL --png " + ShellQuote(Path("show.png")) + " --save " + ShellQuote(Path("saved")));
    ASSERT_THAT(gl, HasSubstr("exit=0"));
    EXPECT_THAT(gl, Not(HasSubstr("Failed to get atlas resource for UI.")));
    // Display scale 1 gives the UI scale 0.7.
    EXPECT_THAT(gl, HasSubstr("frame 1: scale 0.7000"));
    const std::string counts = Only(gl, {"window "});
    std::istringstream rows(counts);
    std::string first;
    std::string second;
    std::getline(rows, first);
    std::getline(rows, second);
    EXPECT_THAT(first, HasSubstr("window \"Main\": triangles "));
    EXPECT_THAT(first, HasSubstr(" redraw"));
    // The second frame of an unchanged window keeps its mesh and counts.
    EXPECT_EQ(second + " redraw", first);
    EXPECT_EQ(Only(Show("Main", "--render-device Null"), {"window ", "  frame"}), Only(gl, {"window ", "  frame"}));

    // WindowBg in the body; the disabled white frame blended toward it.
    EXPECT_THAT(Pixel(Path("show.png"), 43, 60), HasSubstr("(32,42,51"));
    const int red = (255 * 77 + 32 * 179 + 128) >> 8;
    const std::string frames = Only(gl, {"      frame"});
    std::istringstream frameRows(frames);
    std::string offRow;
    for (std::string row; std::getline(frameRows, row);)
        if (row.find("sizePx 42,14") != std::string::npos)
            offRow = row;
    ASSERT_FALSE(offRow.empty()) << gl;
    float x0 = 0;
    float y0 = 0;
    ASSERT_EQ(std::sscanf(offRow.c_str() + offRow.find("rect ") + 5, "%f,%f", &x0, &y0), 2);
    EXPECT_THAT(Pixel(Path("show.png"), static_cast<int>(x0) + 5, static_cast<int>(y0) + 5),
                HasSubstr("(" + std::to_string(red) + ","));

    // What was saved reads back and saves the same; the file is XML.
    ASSERT_TRUE(RunTool("mkdir -p " + ShellQuote(Path("again/Sdk/NewUI")) + " && cp -r " +
                        ShellQuote(Path("data/Sdk/NewUI")) + "/. " + ShellQuote(Path("again/Sdk/NewUI")) + " && cp " +
                        ShellQuote(Path("saved/Main.keWindow")) + " " + ShellQuote(Path("again/Sdk/NewUI/Main.keWindow"))));
    ASSERT_THAT(Show("Main", "--render-device Null --save " + ShellQuote(Path("resaved")), "again"), HasSubstr("exit=0"));
    EXPECT_TRUE(RunTool("cmp " + ShellQuote(Path("saved/Main.keWindow")) + " " + ShellQuote(Path("resaved/Main.keWindow"))));
    EXPECT_TRUE(RunTool("xmllint --noout " + ShellQuote(Path("saved/Main.keWindow"))));
}

// The widget gallery, every core widget class with values off their
// defaults, read by LoadUI and written by SaveUI: the same file again.
TEST_F(KeuiShowTest, TheGalleryReadAndSavedIsTheSameFile)
{
    const std::string fixture = KE_UI_GALLERY "/Gallery.keWindow";
    ASSERT_TRUE(RunTool("cp " + ShellQuote(fixture) + " " + ShellQuote(Path("data/Sdk/NewUI/Gallery.keWindow"))));
    ASSERT_THAT(Show("Gallery", "--render-device Null --save " + ShellQuote(Path("saved"))), HasSubstr("exit=0"));
    const std::string saved = Path("saved/Gallery.keWindow");
    EXPECT_TRUE(RunTool("cmp " + ShellQuote(fixture) + " " + ShellQuote(saved)));
    EXPECT_TRUE(RunTool("xmllint --noout " + ShellQuote(saved)));
    const std::string script = "import sys, xml.etree.ElementTree as ET\n"
                               "w = ET.parse(sys.argv[1]).getroot().find('Window')\n"
                               "print(' '.join(sorted({v.get('type') for v in w.find('Widgets')})))\n";
    EXPECT_EQ(RunTool(ke::test::Python3() + " -c " + ShellQuote(script) + " " + ShellQuote(saved)).value_or(""),
              "Button Checkbox Header Inputbox Panel Selectbox Slider Vectorbox\n");
}

// keui run draws the frame after its script on a back end: the window the
// script opened, over black.
TEST_F(KeuiShowTest, RunDrawsTheScriptsWindowsIntoAPicture)
{
    const std::string script = "local w = UI:AddWindow('Picture')\n"
                               "w.text = 'Picture'\n"
                               "UI:AddLabel(w).text = 'Hello'\n"
                               "UI:OpenWindow(w)\n";
    ASSERT_TRUE(RunTool("printf '%s' " + ShellQuote(script) + " > " + ShellQuote(Path("picture.lua"))));
    const std::string out = Keui("run " + ShellQuote(Path("picture.lua")) + " --window 400x300 --render-device GL --png " +
                                 ShellQuote(Path("run.png")));
    ASSERT_THAT(out, HasSubstr("exit=0"));
    EXPECT_THAT(out, Not(HasSubstr("Failed to get atlas resource for UI.")));
    // Opened from Lua the window has the focus: its body, from the header to
    // below the label, is ButtonBgNormal; black lies around it.
    EXPECT_THAT(Pixel(Path("run.png"), 250, 170), HasSubstr("(54,67,79")) << "the window's body";
    EXPECT_THAT(Pixel(Path("run.png"), 110, 110), HasSubstr("(54,67,79"));
    EXPECT_THAT(Pixel(Path("run.png"), 20, 20), HasSubstr("(0,0,0")) << "nothing else";
    EXPECT_THAT(Keui("run " + ShellQuote(Path("picture.lua")) + " --window 400"), HasSubstr("exit=2"));
}

// The shipped dock space fills the application window and paints nothing
// of its own: its view widget is the whole window, a window placed in the
// view keeps its place, and the picture around that window stays black.
TEST_F(KeuiShowTest, TheShippedDockSpaceFillsTheWindowAndPaintsNothing)
{
    ASSERT_TRUE(RunTool("cp " + ShellQuote(KE_UI_SHIPPED "/UI Dock Space.keWindow") + " " +
                        ShellQuote(Path("data/Sdk/NewUI/"))));
    const std::string out =
        Show(ShellQuote("UI Dock Space") + " Main", "--render-device GL --png " + ShellQuote(Path("dock.png")));
    ASSERT_THAT(out, HasSubstr("exit=0"));
    EXPECT_THAT(out, HasSubstr("window \"UI Dock Space\": triangles 0 draws 0"));
    // The root, its content frame and the view widget "wView", in each of
    // the two frames.
    EXPECT_EQ(CountOf(out, "frame posPx 0,0 sizePx 400,300 rect 0,0,400,300\n"), 6U) << out;
    EXPECT_THAT(Pixel(Path("dock.png"), 43, 60), HasSubstr("(32,42,51")) << "the window in the view";
    EXPECT_THAT(Pixel(Path("dock.png"), 300, 250), HasSubstr("(0,0,0")) << "no body of the dock space";
}

TEST_F(KeuiShowTest, DisplayScaleAndBadInputs)
{
    EXPECT_THAT(Show("Main", "--render-device Null --scale 1.5"), HasSubstr("frame 1: scale 1.0500"));
    EXPECT_THAT(Show("Nowhere", "--render-device Null"), HasSubstr("exit=1"));
    EXPECT_THAT(Keui("show --data " + ShellQuote(Path("data")) + " --size 0x5"), HasSubstr("exit=2"));
    // A window file that is no XML is logged; the UI goes on without it.
    ASSERT_TRUE(RunTool("printf 'not xml <' > " + ShellQuote(Path("data/Sdk/NewUI/Broken.keWindow"))));
    const std::string out = Show("Main", "--render-device Null");
    EXPECT_THAT(out, HasSubstr("exit=0"));
    EXPECT_THAT(out, HasSubstr("is not a window file"));
}
} // namespace
