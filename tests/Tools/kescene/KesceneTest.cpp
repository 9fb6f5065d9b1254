// Drives the scene tool as a separate process on the scene files and
// scripts beside this file: the tree it prints, the files it writes, the
// passes it runs and the texts its scripts get.

#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace
{
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::ShellQuote;

using Outcome = ke::test::FolderRun;

// Drives the tool in a folder of its own: gtest builds a new fixture object for each test, so a
// test may overwrite its copies of the scenes and scripts without touching the sources or its
// neighbours.
class KesceneTest : public ::testing::Test
{
protected:
    // copy_file throws when a source is missing or the target exists; gtest reports the exception
    // as a failure and skips the test body.
    void SetUp() override
    {
        // A fixture file that a test names has to be listed here. none.lua is left out on purpose:
        // ScriptsRunByPriorityInEveryPass starts with a run that must fail because the script is
        // absent.
        for (const char* name : {"X.keScene", "Scripts.keScene", "record.lua", "poses.lua", "errors.lua", "emmy.lua"})
            fs::copy_file(fs::path(KE_KESCENE_FILES) / name, m_temp / name);
    }

    // Runs the tool inside m_temp, so relative names in the arguments and files written with Write
    // meet in the same folder. The arguments go to the shell unquoted, which lets one string carry
    // several options; a value with spaces or shell characters must be quoted by the caller. With
    // leak detection on, a sanitized build that leaks ends with a non-zero code, so a check for
    // code 0 covers leaks too.
    Outcome Run(const std::string& arguments)
    {
        return ke::test::RunInFolder(m_temp.Path(),
                                     fmt::format("ASAN_OPTIONS=detect_leaks=1 {} {}", ShellQuote(KE_KESCENE_PATH), arguments));
    }

    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // following Run starts. An existing file of that name is replaced, which lets a loop reuse one
    // script name.
    void Write(const std::string& name, const std::string& text) { std::ofstream(m_temp / name) << text; }

    const ke::test::TempDir m_temp;
};

TEST_F(KesceneTest, TreeShowsFlagsComponentsAndPoses)
{
    const Outcome result = Run("load X.keScene --tree");
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Root [active, saved] {}\n"));
    EXPECT_THAT(result.out, HasSubstr("    Box [active, saved] {Camera, Mesh} local pos (1, 0.5, -2)"));
    EXPECT_THAT(result.out, HasSubstr("  Lamp [inactive, saved] {}"));
    // Box under Parent (at (1, 2, 3), 45 degrees about Y, scale 2).
    EXPECT_THAT(result.out, HasSubstr("world pos (-0.41421"));
}

// poses.lua prints a name followed by numbers, each a deviation between poses that should be
// equal. The test reads them back and allows 1e-5 for float rounding.
TEST_F(KesceneTest, MovesKeepTheWorldOrTheLocalPose)
{
    const Outcome result = Run("run poses.lua --in X.keScene --out Y.keScene");
    ASSERT_EQ(result.code, 0) << result.err;
    int lines = 0;
    for (const std::string& line : ke::test::Lines(result.out))
    {
        // MatchesRegex has to match the whole line, and the pattern takes digits and dots only. A
        // deviation printed as "nan" or with a minus sign therefore drops its line here, and the
        // count after the loop exposes it.
        if (!::testing::Value(line, ::testing::MatchesRegex("(MoveObject|parent|MoveObjectAfter)( [0-9.]+)+")))
            continue;
        ++lines;
        // The pattern guarantees a space after the name, so find cannot return npos; the stream
        // then starts at the first number.
        std::istringstream values(line.substr(line.find(' ')));
        for (double delta; values >> delta;)
            EXPECT_LE(delta, 1e-5) << line;
    }
    // Without the exact count, a script that printed nothing would pass, because the inner loop
    // would have nothing to compare.
    EXPECT_EQ(lines, 3) << result.out;
}

TEST_F(KesceneTest, DirtyReportsAfterEdits)
{
    // One edit and the text the dirty report must contain afterwards. The runs write to Y.keScene
    // and Z.keScene, never to X.keScene, so each case starts from the same scene.
    struct Case
    {
        const char* script;
        const char* report;
    };
    // The empty script is the baseline: loading and saving alone must not count as a change. The
    // paths are those after the edit, so Box moved to the root is reported as Root/Box and not
    // Root/Parent/Box. In the last case only the order of siblings changes, which a comparison
    // object by object cannot see and which needs a report of its own.
    const Case cases[] = {
        {"", "clean"},
        {"Scene:GetObjectByName('Box').localPos = Vec3(9, 9, 9)", "changed: Root/Parent/Box"},
        {"Scene:MoveObjectToRoot(Scene:GetObjectByName('Box'))", "changed: Root/Box"},
        {"Scene:CreateObject('Box', nil, true, true)", "added:   Root/Box"},
        {"Scene:DestroyObject(Scene:GetObjectByName('Lamp'))", "removed: uid "},
        {"Scene:MoveObjectBefore(Scene:GetObjectByName('Lamp'), Scene:GetObjectByName('Parent'))",
         "dirty, but every object's own bytes match - child ORDER changed"},
    };
    for (const Case& c : cases)
    {
        Write("edit.lua", c.script);
        const Outcome first = Run("run edit.lua --in X.keScene --out Y.keScene --dirty");
        ASSERT_EQ(first.code, 0) << c.script << first.err;
        EXPECT_THAT(first.out, HasSubstr(c.report)) << c.script;
        // xmllint checks that the file is well-formed XML independently of the tool's own parser,
        // which might accept its own mistakes.
        EXPECT_EQ(std::system(("xmllint --noout " + ShellQuote((m_temp / "Y.keScene").string())).c_str()), 0);
        // The file written reads back as the scene it was.
        Write("none.lua", "");
        // The saved scene is now the input and the script is empty, so a value that does not
        // survive the round trip shows up as a change.
        const Outcome again = Run("run none.lua --in Y.keScene --out Z.keScene --dirty");
        EXPECT_THAT(again.out, HasSubstr("clean")) << c.script;
    }
    // The table can only check the start of the "removed" line, since it identifies the object by
    // uid and not by path. This run checks the uid's form: 32 lower-case hex digits and the end of
    // the line.
    Write("edit.lua", "Scene:DestroyObject(Scene:GetObjectByName('Lamp'))");
    EXPECT_THAT(Run("run edit.lua --in X.keScene --out Y.keScene --dirty").out,
                ::testing::ContainsRegex("removed: uid [0-9a-f]{32}\n"));
}

TEST_F(KesceneTest, ScriptsRunByPriorityInEveryPass)
{
    // A missing script has to fail the run with 1. The same command succeeds once Write has
    // created an empty none.lua, so the code comes from the script and not from the other options.
    const Outcome result = Run("run none.lua --in Scripts.keScene --out Y.keScene --frames 3");
    ASSERT_EQ(result.code, 1); // none.lua does not exist
    Write("none.lua", "");
    const Outcome ok = Run("run none.lua --in Scripts.keScene --out Y.keScene --frames 3");
    ASSERT_EQ(ok.code, 0) << ok.err;
    // The order B, A, C must hold within each pass. Looking for "Update" does not match the
    // LateUpdate lines by accident: there the second line would have to begin with "Update A", but
    // it begins with "LateUpdate A".
    for (const char* pass : {"Start", "Update", "LateUpdate"})
    {
        const std::string p = pass;
        EXPECT_THAT(ok.out, HasSubstr(p + " B\n" + p + " A\n" + p + " C\n")) << ok.out;
    }
    size_t updates = 0;
    // The leading newline keeps the tail of a "LateUpdate" line from counting as "Update". The
    // search resumes one character on, inside the last match, so two blocks that share a newline
    // would both be counted. Three frames must give three blocks.
    for (size_t at = ok.out.find("\nUpdate B\nUpdate A\nUpdate C\n"); at != std::string::npos;
         at = ok.out.find("\nUpdate B\nUpdate A\nUpdate C\n", at + 1))
        ++updates;
    EXPECT_EQ(updates, 3u);
}

TEST_F(KesceneTest, ScriptsBuildShapes)
{
    // The polyhedron's 24 numbers are six planes, a normal and an offset each: 1, 0, 0, -0.5 is
    // the face x = 0.5, and together they bound a unit cube about the origin. The random point is
    // drawn from a box of size 1 centred at x = 100, so the comparison with 99 holds whatever the
    // generator returns.
    Write("shapes.lua", "print(tostring(Box()))\n"
                        "local cube = Polyhedron({1, 0, 0, -0.5, -1, 0, 0, -0.5, 0, 1, 0, -0.5,"
                        " 0, -1, 0, -0.5, 0, 0, 1, -0.5, 0, 0, -1, -0.5})\n"
                        "local ok, message = cube:IsValid()\n"
                        "print(tostring(ok) .. ' ' .. message)\n"
                        "print(Random.InBox(Box(Vec3(100, 0, 0))).x > 99)\n");
    const Outcome result = Run("run shapes.lua --in X.keScene --out Y.keScene");
    ASSERT_EQ(result.code, 0) << result.err;
    // The three prints are matched as one run of text, so their order and the absence of other
    // output between them are checked as well.
    EXPECT_THAT(result.out, HasSubstr("Box(pos=[0, 0, 0], size=[1, 1, 1], rot={ 1, [0, 0, 0] })\ntrue OK\ntrue\n"));
}

TEST_F(KesceneTest, ScriptErrorsCarryTheirTexts)
{
    // The script provokes the errors and prints their texts itself, so the run as a whole still
    // has to end with 0.
    const Outcome result = Run("run errors.lua --in X.keScene --out Y.keScene");
    ASSERT_EQ(result.code, 0) << result.err;
    // Each entry is looked for on its own, so the order of the texts is free. The entry for speed
    // spans two lines and does require them to follow each other: 5.0, then 0.0.
    for (const char* text : {
             "name: Specified name is not valid. See naming restrictions in manual.",
             "create: Failed to create object. Given name was invalid.",
             "nil: Nil Object passed.",
             "descendant: Cannot set specified parent object",
             "move: Unable to move this Object to specified Object, parenting mismatch.",
             "id: invalid id",
             "camera: Object has camera already",
             "kind: Unknown component type: mesh",
             "destroyed: Object is destroyed already.",
             "destroyed again: Object is destroyed already.",
             "tostring: Destroyed Object (Gone)",
             "prefab: Object is not a prefab",
             "root prefab: Invalid object",
             "speed: 5.0\nspeed: 0.0",
             "gravity: 9.5",
             "component: Component is destroyed",
             "component gone: true true",
             "transform: no error",
             "asset: LuaAddScript: given asset is null",
             "script file: Script file does not exist",
         })
        EXPECT_THAT(result.out, HasSubstr(text));
    // Lua values still held the objects: the leak check at exit stayed silent.
    EXPECT_THAT(result.err, Not(HasSubstr("LeakSanitizer")));
}

// Older forms, edited into the fixture with xmlstarlet: a "type" child in
// place of the attribute, retired MeshRenderer, VoxelRenderer and
// StaticVoxelData items and a "Prefab" item.
TEST_F(KesceneTest, OlderItemsLoadAsTheirSuccessors)
{
    // A missing xmlstarlet fails the test here with a clear cause instead of leaving it to the
    // shell command below.
    ASSERT_TRUE(ke::test::HaveTool("xmlstarlet"));
    const std::string box = "//v[Name='Box']/Components";
    // The order of the edits matters. The Camera's type child is added first, because its selector
    // needs the type attribute that the next edit deletes. In the later groups $prev is the node
    // just created: first the new v item, then its type child, so '$prev/..' leads back to the
    // item for the second child. The single quotes keep the shell from expanding $prev, while the
    // selectors stand in double quotes because they contain single quotes themselves.
    const std::string edit =
        "xmlstarlet ed -s \"" + box + "/v[@type='Camera']\" -t elem -n type -v Camera" + " -d \"" + box +
        "/v/@type[.='Camera']\"" + " -s \"" + box + "\" -t elem -n v -s '$prev' -t elem -n type -v MeshRenderer" +
        " -s '$prev/..' -t elem -n ReceiveShadow -v true" + " -s \"" + box +
        "\" -t elem -n v -s '$prev' -t elem -n type -v StaticVoxelData -s '$prev/..' -t elem -n File -v t.kv" +
        " -s \"" + box + "\" -t elem -n v -s '$prev' -t elem -n type -v VoxelRenderer" +
        " -s '$prev/..' -t elem -n Outline -v true" + " -s \"" + box +
        "\" -t elem -n v -s '$prev' -t elem -n type -v Prefab" +
        " -s '$prev/..' -t elem -n mId -v 000000000000000a000000000000000b" + " X.keScene > Old.keScene";
    // system starts in the test's own working folder, so the cd belongs to the same command; it
    // makes both X.keScene and the redirected Old.keScene resolve inside m_temp.
    ASSERT_EQ(std::system(("cd " + ShellQuote(m_temp.Path().string()) + " && " + edit).c_str()), 0);
    const Outcome tree = Run("load Old.keScene --tree");
    ASSERT_EQ(tree.code, 0) << tree.err;
    // The closing brace makes the list exact: MeshRenderer, VoxelRenderer and Prefab must not
    // appear as components of their own, and StaticVoxelData must appear as VoxelData.
    EXPECT_THAT(tree.out, HasSubstr("Box [active, saved] {Camera, Mesh, VoxelData}"));
    // What the retired items said must live on as properties: the static flag on the voxel data
    // and the prefab state on the object. Lua's print puts a tab between its arguments, hence the
    // tabs expected below.
    Write("old.lua", "local b = Scene:GetObjectByName('Box')\n"
                     "print('static', b.voxelData.static, 'prefab', b.isPrefabObject)\n");
    const Outcome run = Run("run old.lua --in Old.keScene --out Y.keScene");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("static\ttrue\tprefab\ttrue"));
    // The MeshRenderer's flags, a missing key counting as false, are the mesh's.
    EXPECT_THAT(ke::test::ReadFile((m_temp / "Y.keScene").string()),
                ::testing::ContainsRegex("<Enabled>false</Enabled>[[:space:]]*<CastShadow>false</CastShadow>"
                                         "[[:space:]]*<ReceiveShadow>true</ReceiveShadow>"));
}

// The annotations generated from the binding documentation of the scene
// classes are Lua that luac accepts. The client state documents the server's
// settings class, all 14 members, without binding it; the server binds it.
TEST_F(KesceneTest, EmmyLuaAnnotationsParse)
{
    const Outcome result = Run("run emmy.lua --client --in X.keScene --out Y.keScene");
    ASSERT_EQ(result.code, 0) << result.err;
    for (const char* text : {"---@class Scene", "---@class Object", "---@class Component", "---@class Camera",
                             "---@class Mesh", "---@class Sky", "---@field cloudScale number Scale of the clouds",
                             "function Scene:CreateObject(name, parentObj) end", "---@field pos Vec3",
                             "---@class ServerSceneSettings", "---@field voxelCacheWarningCount integer",
                             "-- ServerSceneSettings bound: false"})
        EXPECT_THAT(result.out, HasSubstr(text));
    // If the class is missing, find returns npos and substr throws, which gtest reports as a
    // failure of this test.
    const std::string settings = result.out.substr(result.out.find("---@class ServerSceneSettings"));
    size_t fields = 0;
    // The text is cut at the class's own table line, so the fields of classes listed later do not
    // count. rfind with position 0 tests whether a line begins with the prefix.
    for (const std::string& line : ke::test::Lines(settings.substr(0, settings.find("\nServerSceneSettings = {}"))))
        fields += line.rfind("---@field ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(fields, 14u);
    Write("api.lua", result.out);
    // The whole output of the run is parsed, not an extract, so the line about the binding has to
    // be Lua as well; it is, being a "--" comment. With -p luac parses without writing a file.
    EXPECT_EQ(std::system((std::string(KE_LUAC " -p ") + ShellQuote((m_temp / "api.lua").string())).c_str()), 0);

    // The same script without --client runs in the server state, where the last line must turn to
    // true.
    const Outcome server = Run("run emmy.lua --in X.keScene --out Y.keScene");
    ASSERT_EQ(server.code, 0) << server.err;
    EXPECT_THAT(server.out, HasSubstr("-- ServerSceneSettings bound: true"));
}

// One line names the reason, and the tree read so far is freed (the run
// has LeakSanitizer on).
TEST_F(KesceneTest, BadFilesAreRefused)
{
    // Three different stages refuse these: the first ends before its elements are closed, the
    // second is well-formed but has no Scene, and the third has a Scene whose rotation holds a
    // value that parses as a number but is not finite.
    Write("broken.keScene", "<kelvora><Scene>");
    Write("noscene.keScene", "<kelvora><Other/></kelvora>");
    Write("nan.keScene", "<kelvora><Scene><Objects><ChildObjects><v><Name>A</Name><Transform><Rot><x>nan</x></Rot>"
                         "</Transform></v></ChildObjects></Objects></Scene></kelvora>");
    // A scene written twice into one file, and an object's name that is not UTF-8.
    const std::string scene = ke::test::ReadFile((m_temp / "X.keScene").string());
    // The second copy brings its own XML declaration. The line numbers expected below, 29 here and
    // 13 for the bad name, follow from the layout of X.keScene and change with it.
    Write("twice.keScene", scene + scene);
    std::string bad = scene;
    // 16 is the length of "<Name>Box</Name>". The hex escape \xfe ends before the x because x is
    // not a hex digit, so the name is "Bad", two bytes that cannot occur in UTF-8, and "x". The
    // parser is expected to report the first of them, 0xFF.
    bad.replace(bad.find("<Name>Box</Name>"), 16, "<Name>Bad\xff\xfex</Name>");
    Write("utf8.keScene", bad);
    const struct
    {
        const char* file;
        const char* reason;
    } cases[] = {
        {"broken.keScene", "Failed to parse XML file: unexpected end of data"},
        {"noscene.keScene", "Scene::XSer: failed to load scene, missing nodes"},
        {"nan.keScene", "Scene::XSer: failed to load scene, Transform Rot.x is not a finite number: nan"},
        {"missing.keScene", "Scene::LoadFromFile - cannot read missing.keScene"},
        {"twice.keScene", "Failed to parse XML file: an XML declaration after the document's start, on line 29"},
        {"utf8.keScene", "Failed to parse XML file: invalid UTF-8 byte 0xFF on line 13"},
    };
    for (const auto& c : cases)
    {
        // missing.keScene never exists, so its text stays empty and the comparison after the run
        // is left out for it. For the others it shows that a refused load leaves the file as it
        // was.
        const std::string before = fs::exists(m_temp / c.file) ? ke::test::ReadFile((m_temp / c.file).string()) : "";
        const Outcome result = Run(std::string("load ") + c.file + " --tree");
        EXPECT_EQ(result.code, 1) << c.file;
        // The comparison is exact, so an extra log line or a sanitizer report on stderr fails the
        // case too.
        EXPECT_EQ(result.err, std::string("kescene: cannot load ") + c.file + ": " + c.reason + "\n");
        if (!before.empty())
        {
            EXPECT_EQ(ke::test::ReadFile((m_temp / c.file).string()), before) << c.file;
        }
    }
    // A load without a file is a mistake in the command line and gives 2, apart from the 1 of a
    // file that cannot be loaded.
    EXPECT_EQ(Run("load").code, 2);
}
// The octree of a large scene against brute force, for two seeds.
TEST_F(KesceneTest, OctreeCheckHoldsAgainstBruteForce)
{
    for (const char* seed : {"7", "12"})
    {
        // The tool does the comparing itself and prints a line for each check; this test reads
        // those lines. No scene file is involved, and the seeds are fixed so that a failure can be
        // repeated.
        const Outcome result = Run(std::string("octree-check --meshes 100000 --seed ") + seed);
        EXPECT_EQ(result.code, 0) << seed << ": " << result.out << result.err;
        EXPECT_THAT(result.out, Not(HasSubstr("FAILED")));
        // The success lines are required besides the absence of "FAILED", so a check that was
        // skipped is noticed. The last two pin the limits of a leaf: it splits at its 33rd item,
        // but at depth 10 it keeps growing instead.
        for (const char* check : {"ok QueryBox equals brute force, each mesh once: 50 of 50",
                                  "ok QueryFrustum equals brute force, each mesh once: 50 of 50",
                                  "ok GetMemorySize", "ok the 33rd item splits the leaf",
                                  "ok a leaf at depth 10 holds 1032 items"})
            EXPECT_THAT(result.out, HasSubstr(check)) << seed;
    }
    EXPECT_EQ(Run("octree-check extra").code, 2);
}
} // namespace

namespace
{
// The meshes of Render/meshes.lua drawn through the scene into a picture on
// each back end; OpenGL and Vulkan under their own virtual X server.
class KesceneRenderTest : public ::testing::Test
{
protected:
    // FAIL is fatal and returns from SetUp, and gtest then skips the test body, so a machine
    // without the tools reports a failure and not a skipped test.
    void SetUp() override
    {
        if (!ke::test::HaveTool("convert") || !ke::test::HaveTool("compare") || !ke::test::HaveTool("xvfb-run"))
            FAIL() << "ImageMagick or xvfb-run is missing (packages imagemagick, xvfb)";
        // The files land directly in m_temp, without the Render folder, so scripts and materials
        // are named without a path in the commands.
        for (const auto& entry : fs::directory_iterator(fs::path(KE_KESCENE_FILES) / "Render"))
            fs::copy_file(entry.path(), m_temp / entry.path().filename());
    }

    // Renders Empty.keScene with a script into <device>.png, 256 by 256 pixels. Since the name
    // comes from the device, the GL and Vulkan pictures lie side by side for comparison, while a
    // second render on the same device replaces the first. Passing "" for more leaves out the
    // material option.
    Outcome Render(const std::string& device, const std::string& more = "--material vertex_colour.keMaterial",
                   const std::string& script = "meshes.lua")
    {
        // The Vulkan driver keeps allocations of its own past the exit.
        const char* leaks = device == "Vulkan" ? "detect_leaks=0" : "detect_leaks=1";
        const std::string render = fmt::format("{} render Empty.keScene --lua {} {} --render-device {} --size 256x256 "
                                               "--out {}.png",
                                               ShellQuote(KE_KESCENE_PATH), script, more, device, device);
        // The sanitizer setting stands before the Xvfb command, so the tool inherits it through
        // the wrapper.
        return ke::test::RunInFolder(m_temp.Path(),
                                     fmt::format("ASAN_OPTIONS={} ", leaks) + ke::test::CommandUnderXvfb(render));
    }

    // The colour ImageMagick reads at a pixel of a picture of the folder.
    std::string Pixel(const std::string& picture, int x, int y)
    {
        // The tripled braces are fmt's escape for literal ones around a value: x = 83, y = 128
        // gives p{83,128}. When convert fails the result is "?", which equals no colour.
        return ke::test::RunTool(fmt::format("convert {} -format '%[pixel:p{{{},{}}}]' info:",
                                             ShellQuote((m_temp / picture).string()), x, y))
            .value_or("?");
    }

    const ke::test::TempDir m_temp;
};

TEST_F(KesceneRenderTest, EachMeshShowsItsColourAtItsScreenPointOnGLAndVulkan)
{
    // The name must be the one the script prints at the start of the line with the mesh's screen
    // point; the colour is written the way ImageMagick prints it.
    const struct
    {
        const char* name;
        const char* colour;
    } meshes[] = {{"Triangle", "srgba(255,0,0,1)"}, {"Box", "srgba(0,255,0,1)"}, {"Fan", "srgba(0,0,255,1)"}};
    for (const char* device : {"GL", "Vulkan"})
    {
        const Outcome result = Render(device);
        ASSERT_EQ(result.code, 0) << device << ": " << result.err;
        // The mesh behind the camera is culled: counted in neither value.
        EXPECT_THAT(result.out, HasSubstr("Behind -1.0000 -1.0000\n"));
        EXPECT_THAT(result.out, HasSubstr("Scene Render/Visible Meshes: 3\nScene Render/Rendered Meshes: 3\n"));
        const std::string picture = std::string(device) + ".png";
        for (const auto& mesh : meshes)
        {
            // -1 marks a point that was not found, so a mesh without a line in the output stops at
            // the ASSERT_GT below instead of sampling a pixel at random.
            double x = -1.0;
            double y = -1.0;
            // The space after the name keeps it from matching a longer name that begins the same
            // way. The rest of the line is read as x and y, fractions of the picture's width and
            // height.
            for (const std::string& line : ke::test::Lines(result.out))
                if (line.rfind(std::string(mesh.name) + " ", 0) == 0)
                    std::istringstream(line.substr(line.find(' '))) >> x >> y;
            ASSERT_GT(x, 0.0) << mesh.name;
            EXPECT_EQ(Pixel(picture, static_cast<int>(x * 256.0), static_cast<int>(y * 256.0)), mesh.colour)
                << device << " " << mesh.name;
        }
        // Two opposite corners must still show the clear colour, so a mesh that filled the whole
        // picture would not pass.
        EXPECT_EQ(Pixel(picture, 1, 1), "srgba(0,0,0,1)") << device;
        EXPECT_EQ(Pixel(picture, 254, 254), "srgba(0,0,0,1)") << device;
    }
    // AE counts the pixels that differ, so "0" demands identical pictures. compare writes the
    // number to stderr, hence 2>&1, and exits non-zero when the pictures differ, hence the closing
    // true, which keeps the number available for the failure message.
    EXPECT_EQ(ke::test::RunTool("compare -metric AE " + ShellQuote((m_temp / "GL.png").string()) + " " +
                                ShellQuote((m_temp / "Vulkan.png").string()) + " null: 2>&1; true")
                  .value_or("?"),
              "0");
}

// The five solid shapes of Render/shapes.lua: each centre shows its shape's
// colour on both back ends (a face wound the wrong way would be culled and
// show the clear colour), and the two pictures agree.
TEST_F(KesceneRenderTest, EachShapeShowsItsColourAtItsCentreOnGLAndVulkan)
{
    const struct
    {
        const char* name;
        const char* colour;
    } shapes[] = {{"Box", "srgba(255,0,0,1)"},
                  {"Sphere", "srgba(0,255,0,1)"},
                  {"Cone", "srgba(0,0,255,1)"},
                  {"Cylinder", "srgba(255,255,0,1)"},
                  {"Cube", "srgba(255,0,255,1)"}};
    for (const char* device : {"GL", "Vulkan"})
    {
        // The material is the default one, but it has to be spelled out to reach the script
        // parameter behind it.
        const Outcome result = Render(device, "--material vertex_colour.keMaterial", "shapes.lua");
        ASSERT_EQ(result.code, 0) << device << ": " << result.err;
        EXPECT_THAT(result.out, HasSubstr("Scene Render/Visible Meshes: 5\nScene Render/Rendered Meshes: 5\n"));
        const std::string picture = std::string(device) + ".png";
        for (const auto& shape : shapes)
        {
            // As with the meshes, the script prints each centre as fractions of the picture: 0.5
            // times 256 becomes pixel 128.
            double x = -1.0;
            double y = -1.0;
            for (const std::string& line : ke::test::Lines(result.out))
                if (line.rfind(std::string(shape.name) + " ", 0) == 0)
                    std::istringstream(line.substr(line.find(' '))) >> x >> y;
            ASSERT_GT(x, 0.0) << shape.name;
            EXPECT_EQ(Pixel(picture, static_cast<int>(x * 256.0), static_cast<int>(y * 256.0)), shape.colour)
                << device << " " << shape.name;
        }
        EXPECT_EQ(Pixel(picture, 1, 1), "srgba(0,0,0,1)") << device;
    }
    EXPECT_EQ(ke::test::RunTool("compare -metric AE " + ShellQuote((m_temp / "GL.png").string()) + " " +
                                ShellQuote((m_temp / "Vulkan.png").string()) + " null: 2>&1; true")
                  .value_or("?"),
              "0");
}

// The procedural sky of Render/sky.lua, painted and drawn with the built-in
// sky materials: sky above the horizon, ground below, the sun's glow ahead
// to the left, and the same picture on both back ends but for rounding;
// then the static sky of Render/static_sky.lua.
TEST_F(KesceneRenderTest, ASkyShowsOnGLAndVulkan)
{
    for (const char* device : {"GL", "Vulkan"})
    {
        const Outcome result = Render(device, "", "sky.lua");
        ASSERT_EQ(result.code, 0) << device << ": " << result.err;
        EXPECT_THAT(result.out, HasSubstr("sky\ttrue\t12.0\n"));
        const std::string picture = std::string(device) + ".png";
        // Rows count from the top: row 20 is high in the sky, row 100 lies a little above the
        // middle on the left, where the glow is, and row 230 is well below the horizon. The
        // colours are computed, so the checks ask for differences between the regions and not for
        // exact values.
        const std::string sky = Pixel(picture, 200, 20);
        const std::string glow = Pixel(picture, 70, 100);
        const std::string ground = Pixel(picture, 128, 230);
        EXPECT_NE(sky, "srgba(0,0,0,1)") << device;
        EXPECT_NE(ground, "srgba(0,0,0,1)") << device;
        EXPECT_NE(sky, ground) << device;
        EXPECT_NE(sky, glow) << device;
    }
    // RMSE replaces the count of differing pixels used for the meshes because the sky's gradients
    // may round differently on the two back ends.
    const std::string difference =
        ke::test::RunTool("compare -metric RMSE " + ShellQuote((m_temp / "GL.png").string()) + " " +
                          ShellQuote((m_temp / "Vulkan.png").string()) + " null: 2>&1; true")
            .value_or("?");
    // "absolute (normalised)".
    const size_t open = difference.find('(');
    ASSERT_NE(open, std::string::npos) << difference;
    // The text after the bracket looks like "0.0018)"; stod stops at the closing bracket. The
    // limit 0.01 is one percent of the value range, about 2.5 steps of 255.
    EXPECT_LT(std::stod(difference.substr(open + 1)), 0.01) << difference;

    // Left static, the sky shows the shipped texture: bluer above than at
    // the horizon.
    const Outcome still = Render("GL", "", "static_sky.lua");
    // This render has replaced GL.png, so it has to come after the comparison of the two back
    // ends.
    ASSERT_EQ(still.code, 0) << still.err;
    int red = 0;
    int green = 0;
    int blue = 0;
    // A result of 3 means that all three channels were read; "?" or another notation stops the
    // test before the numbers are used.
    ASSERT_EQ(std::sscanf(Pixel("GL.png", 128, 5).c_str(), "srgba(%d,%d,%d", &red, &green, &blue), 3);
    EXPECT_GT(blue, red + 40);
    // Row 127 is just above the middle of the picture. The same margin of 40 is used in both
    // places, so blue must exceed red by more than that at the top and by less at the horizon.
    ASSERT_EQ(std::sscanf(Pixel("GL.png", 128, 127).c_str(), "srgba(%d,%d,%d", &red, &green, &blue), 3);
    EXPECT_LT(blue, red + 40);
}

// The geometry of Render/hostile.lua under the sanitizers: the mesh with an
// index far past its vertices is visible but refused at upload, so nothing
// red shows; the good triangle beside a NaN vertex draws; destroyed
// components and a number given as a shape raise their texts, the refusal's
// reasons show on stderr; and tearing the scene down with both meshes in the
// octree leaks nothing.
TEST_F(KesceneRenderTest, HostileGeometryDrawsNothingOfItsOwn)
{
    for (const char* device : {"GL", "Vulkan"})
    {
        const Outcome result = Render(device, "--material vertex_colour.keMaterial", "hostile.lua");
        ASSERT_EQ(result.code, 0) << device << ": " << result.err;
        EXPECT_THAT(result.err, Not(HasSubstr("Sanitizer"))) << device;
        // Both meshes pass the visibility test, but only one is drawn, which gives 2 visible and 1
        // rendered. The printed screen points lead to the pixels sampled below: 0.3268 * 256 =
        // 83.7 gives column 83, and 0.6732 * 256 = 172.3 gives column 172.
        for (const char* text : {"shape: Shape is null", "mesh: Component is destroyed",
                                 "camera: Component is destroyed", "sky: Component is destroyed",
                                 "Far 0.3268 0.5000", "NaN 0.6732 0.5000",
                                 "Scene Render/Visible Meshes: 2\nScene Render/Rendered Meshes: 1\n"})
            EXPECT_THAT(result.out, HasSubstr(text)) << device;
        // Why the mesh did not draw is the log's, on stderr.
        EXPECT_THAT(result.err, HasSubstr("[kescene] [error] [Mesh.cpp:")) << device;
        EXPECT_THAT(result.err, HasSubstr("Mesh 'Far': index 1000000 out of range for 3 vertices")) << device;
        EXPECT_THAT(result.err, HasSubstr("Skipped rendering Far because its mesh failed to upload to GPU")) << device;
        const std::string picture = std::string(device) + ".png";
        EXPECT_EQ(Pixel(picture, 83, 128), "srgba(0,0,0,1)") << device;
        EXPECT_EQ(Pixel(picture, 172, 128), "srgba(0,255,0,1)") << device;
        // maxima.r is the largest red value of the whole picture, so red is ruled out everywhere
        // and not just at the point where the refused mesh would be.
        EXPECT_EQ(ke::test::RunTool(fmt::format("convert {} -format '%[fx:maxima.r]' info:",
                                                ShellQuote((m_temp / picture).string())))
                      .value_or("?"),
                  "0")
            << device;
    }
}

TEST_F(KesceneRenderTest, NullCountsTheMeshesAndBadArgumentsAreRefused)
{
    // The Null device must give the same counts as GL and Vulkan, which shows that culling and
    // counting do not depend on a real back end. The picture file must exist, but its content is
    // not examined.
    const Outcome null = Render("Null");
    ASSERT_EQ(null.code, 0) << null.err;
    EXPECT_THAT(null.out, HasSubstr("Scene Render/Visible Meshes: 3\nScene Render/Rendered Meshes: 3\n"));
    EXPECT_TRUE(fs::exists(m_temp / "Null.png"));

    const Outcome missing = Render("Null", "--material nothing.keMaterial");
    EXPECT_EQ(missing.code, 1);
    EXPECT_THAT(missing.err, HasSubstr("kescene: cannot find the material nothing.keMaterial"));
    // A zero side, a single number, a third number and a size that is too large are all refused as
    // command line errors with 2, unlike the missing material above, which gives 1.
    for (const char* size : {"0x256", "256", "256x256x1", "9000x9000"})
        EXPECT_EQ(ke::test::RunInFolder(m_temp.Path(), fmt::format("{} render Empty.keScene --lua meshes.lua --size {}",
                                                                   ShellQuote(KE_KESCENE_PATH), size))
                      .code,
                  2)
            << size;
}

// A scene with the object "Ball" (at (2, 1, -3)) and the object "Plain".
constexpr const char* kBallScene = R"(<?xml version="1.0" encoding="utf-8"?>
<kelvora><Scene><Objects>
  <Name>Root</Name><Active>true</Active><Save>true</Save><Components/>
  <ChildObjects>
    <v><Name>Ball</Name><Active>true</Active><Save>true</Save>
      <Transform><Pos><x>2</x><y>1</y><z>-3</z></Pos></Transform><Components/><ChildObjects/></v>
    <v><Name>Plain</Name><Active>true</Active><Save>true</Save><Components/><ChildObjects/></v>
  </ChildObjects>
</Objects></Scene></kelvora>
)";

// The set voxels kvtool reports for a level of a layer ("  LOD 3: ... 408
// set voxels"), -1 when it does not list them.
long SetVoxels(const std::string& info, const std::string& layer, int lod)
{
    // The quotes belong to the search, so a layer whose name merely begins with the given one does
    // not match.
    const size_t at = info.find("'" + layer + "'");
    if (at == std::string::npos)
        return -1;
    // The colon keeps LOD 1 from matching LOD 10. The search for " set voxels" runs backwards from
    // the end of that line; a hit before the line's start belongs to an earlier line and counts as
    // not listed.
    const size_t line = info.find("  LOD " + std::to_string(lod) + ":", at);
    const size_t count = line == std::string::npos ? line : info.rfind(" set voxels", info.find('\n', line));
    if (count == std::string::npos || count < line)
        return -1;
    // In "... 408 set voxels" count is the space after 408 and the inner rfind finds the space
    // before it, so strtol starts at the 4 and stops after the 8.
    return std::strtol(info.c_str() + info.rfind(' ', count - 1) + 1, nullptr, 10);
}

TEST_F(KesceneTest, AnAtlasSphereSavesAsAKvFileWithItsLevels)
{
    Write("ball.keScene", kBallScene);
    // The volume is taken before the first save, for comparison with the file. The second SaveAs
    // to the same path must return nil, as the file now exists and the second argument is false.
    // Saving the data of Plain, which has no file yet, raises an error: pcall catches it and
    // select(2, ...) picks its message.
    Write("save.lua", "local ball = Scene:GetObjectByName('Ball')\n"
                      "print('volume ' .. ball:GetVolumeWithChildren(''))\n"
                      "local vd = ball:GetComponent('VoxelData')\n"
                      "local asset = vd:SaveAs('out/ball', false)\n"
                      "print('saved ' .. asset.filepath .. ' ' .. tostring(vd.isSaved))\n"
                      "print('again ' .. tostring(vd:SaveAs('out/ball', false)))\n"
                      "local plain = Scene:GetObjectByName('Plain'):AddComponent('VoxelData')\n"
                      "print('plain ' .. select(2, pcall(plain.Save, plain)))\n");
    const Outcome result =
        Run("run save.lua --in ball.keScene --out b.keScene --voxel-scene --atlas-sphere Ball=0.5 --log run.log");
    ASSERT_EQ(result.code, 0) << result.err << result.out;
    // The script's path 'out/ball' is expected to gain the Voxels folder in front and the .kv
    // extension behind.
    const fs::path file = m_temp / "Voxels/out/ball.kv";
    EXPECT_THAT(result.out, HasSubstr("saved " + file.string() + " true\nagain nil\n"));
    EXPECT_THAT(result.out,
                HasSubstr("plain VoxelData::Save: no asset linked - pick a target with SaveAs(path) first"));
    const size_t volumeAt = result.out.find("volume ");
    ASSERT_NE(volumeAt, std::string::npos) << result.out;
    // 7 is the length of "volume ", so the conversion starts at the number.
    const long volume = std::strtol(result.out.c_str() + volumeAt + 7, nullptr, 10);

    const std::string log = ke::test::ReadFile(m_temp / "run.log");
    size_t at = 0;
    for (const char* phase : {"time to prepare : ", "layer volume load_bt:", "time to copy : ",
                              "time to reconstruct LODs: ", "time to compress : ", "time to export KV file : ",
                              "VoxelDataResource::Save: saved in "})
    {
        // Each search starts where the last phase was found, which makes the list an ordered one.
        // Once a phase is missing, at is npos and the remaining phases fail with it, so the first
        // message is the one that counts.
        at = log.find(phase, at);
        EXPECT_NE(at, std::string::npos) << "missing or out of order: " << phase;
    }

    const std::optional<std::string> info =
        ke::test::RunTool(fmt::format("{} info {}", ShellQuote(KE_KVTOOL_PATH), ShellQuote(file.string())));
    ASSERT_TRUE(info.has_value());
    for (const char* layer : {"'impex/volume'", "'impex/rend/color4'", "'impex/rend/color32'"})
        EXPECT_THAT(*info, HasSubstr(layer));
    // A 0.5 m sphere of 1/64 m voxels: 4/3 pi 32^3 of them, give or take the
    // voxels its surface cuts.
    const long finest = SetVoxels(*info, "impex/volume", 0);
    // The radius of 0.5 m is 32 voxels of 1/64 m, which gives about 137258 voxels; the tolerance
    // of 1400 is about one percent.
    EXPECT_NEAR(double(finest), 4.0 / 3.0 * 3.14159265 * 32768.0, 1400.0);
    EXPECT_GT(SetVoxels(*info, "impex/rend/color4", 0), 0);
    // The volume the script got must be the number of set voxels at level 3. SetVoxels returns -1
    // for a level that is not listed and a failed conversion gives 0, so the check that the volume
    // is positive keeps the two from agreeing on nothing.
    EXPECT_EQ(SetVoxels(*info, "impex/volume", 3), volume);
    EXPECT_GT(volume, 0);

    // Every zstd block cut from the file is a sound zstd frame.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t blocks = 0;
    // A block begins with a 20-byte header: the tag, then the stored size as 8 bytes at offset 12,
    // then the data. The condition on p makes sure the whole header lies within the file before it
    // is read.
    for (size_t p = bytes.find("ENC1"); p != std::string::npos && p + 20 <= bytes.size();
         p = bytes.find("ENC1", p + 1))
    {
        uint64_t stored = 0;
        // memcpy is used because the size may lie at an unaligned address.
        std::memcpy(&stored, bytes.data() + p + 12, 8);
        // The four letters can also turn up by chance inside compressed data; a size that reaches
        // past the end of the file marks such a hit, and the search goes on one byte later.
        if (p + 20 + stored > bytes.size())
            continue;
        const fs::path frame = m_temp / ("block" + std::to_string(blocks++) + ".zst");
        // The temporary stream closes at the end of the statement, so the frame is complete on
        // disk when zstd opens it.
        std::ofstream(frame, std::ios::binary).write(bytes.data() + p + 20, std::streamsize(stored));
        EXPECT_EQ(std::system(("zstd -q -t " + ShellQuote(frame.string())).c_str()), 0) << frame;
        // Together with the p + 1 of the loop this moves the search 20 + stored bytes on, to the
        // first byte after the block, so the data just tested is not searched for tags.
        p += 19 + stored;
    }
    // Without this, a file in which no tag was found would pass untested.
    EXPECT_GT(blocks, 1u);
}

TEST_F(KesceneTest, AtlasSpheresNeedTheVoxelSceneAndAnObject)
{
    Write("ball.keScene", kBallScene);
    Write("none.lua", "");
    // Options, the exit code they must give and a text for stderr. An empty text is contained in
    // any output, so those rows check the code alone. Mistakes visible in the options give 2: a
    // sphere without the voxel scene, a radius that is zero or not a number, an empty name, or the
    // voxel scene together with --client. A name that the loaded scene does not have gives 1.
    const struct
    {
        const char* options;
        int code;
        const char* error;
    } cases[] = {
        {"--atlas-sphere Ball=0.5", 2, ""},
        {"--voxel-scene --atlas-sphere Ball=0", 2, ""},
        {"--voxel-scene --atlas-sphere Ball=big", 2, ""},
        {"--voxel-scene --atlas-sphere =0.5", 2, ""},
        {"--voxel-scene --client", 2, ""},
        {"--voxel-scene --atlas-sphere Nope=0.5", 1, "kescene: cannot bind a sphere to Nope: no object of that name"},
    };
    for (const auto& c : cases)
    {
        const Outcome result = Run(std::string("run none.lua --in ball.keScene --out b.keScene ") + c.options);
        EXPECT_EQ(result.code, c.code) << c.options;
        EXPECT_THAT(result.err, HasSubstr(c.error)) << c.options;
    }
    // Checked once after all the cases: none of the refused runs may leave the output folder
    // behind.
    EXPECT_FALSE(fs::exists(m_temp / "Voxels"));
}
} // namespace
