// Drives kedraw as a process: the material quad on OpenGL and Vulkan under a
// virtual X server, compared with the pictures ImageMagick makes from the
// texture, the pipeline counts, constant-buffer figures checked against what
// glxinfo and vulkaninfo report, the one program link apitrace sees, and the
// uniform a material lacks, meshes drawn with their textures and tinted by
// a script, texture-array layers against ImageMagick's composite and a numpy
// model of the resampler; the sun's shadow cascades and the built-in
// uniforms read back on both back ends checked against independent numpy
// computations of the same values.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::CommandUnderXvfb;
using ke::test::LineAfter;
using ke::test::Lines;
using ke::test::RunTool;

// Debian's interpreter, which has python3-numpy.
constexpr const char* kPython = "/usr/bin/python3";

std::string Kedraw(const std::string& arguments)
{
    return RunTool(std::string(KE_KEDRAW_PATH " ") + arguments + " 2>&1; echo exit=$?").value_or("");
}

class KedrawDrawTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ke::test::HaveTool("convert") || !ke::test::HaveTool("compare") || !ke::test::HaveTool("xvfb-run"))
            FAIL() << "ImageMagick or xvfb-run is missing (packages imagemagick, xvfb)";
        texture = Path("texture.png");
        // Four corner colours, 8 bits per channel.
        ASSERT_TRUE(RunTool("convert -size 64x64 xc: -sparse-color bilinear "
                            "'0,0 red 63,0 lime 0,63 blue 63,63 white' -depth 8 PNG24:" +
                            texture));
    }

    std::string Path(const std::string& name) const { return (m_dir.Path() / name).string(); }

    // The tool's output (log lines included) and its exit status.
    std::string Run(const std::string& arguments)
    {
        const std::string leaks =
            arguments.find("Vulkan") != std::string::npos ? "ASAN_OPTIONS=detect_leaks=0 " : "";
        return ke::test::RunUnderXvfb(leaks, std::string(KE_KEDRAW_PATH " ") + arguments);
    }

    // The number of pixels in which two pictures differ.
    std::string Differ(const std::string& a, const std::string& b)
    {
        return RunTool("compare -metric AE " + a + " " + b + " null: 2>&1; true").value_or("?");
    }

    std::string texture;

private:
    ke::test::TempDir m_dir;
};

TEST_F(KedrawDrawTest, GLAndVulkanDrawTheTintedTexture)
{
    const std::string noGreen = Path("no-green.png");
    const std::string noRed = Path("no-red.png");
    ASSERT_TRUE(RunTool("convert " + texture + " -channel G -evaluate set 0 +channel " + noGreen));
    ASSERT_TRUE(RunTool("convert " + texture + " -channel R -evaluate set 0 +channel " + noRed));
    for (const char* device : {"GL", "Vulkan"})
    {
        const std::string out = Path(std::string(device) + ".png");
        const std::string text = Run(std::string("--render-device ") + device + " --texture " + texture + " --out " + out);
        EXPECT_THAT(text, HasSubstr("exit=0")) << text;
        EXPECT_THAT(text, HasSubstr("pipelines created: 1\n"));
        EXPECT_THAT(text, HasSubstr("pipelines created: 2\n"));
        EXPECT_THAT(text, HasSubstr("pipelines released: 1\n"));
        EXPECT_THAT(text, Not(HasSubstr("not removed")));
        EXPECT_EQ(Differ(out, noGreen), "0") << device;
        // A run-time tint shadows the persisted one.
        const std::string tinted = Path(std::string(device) + "-tint.png");
        EXPECT_THAT(Run(std::string("--render-device ") + device + " --texture " + texture + " --tint 0,1,1,1 --out " +
                        tinted),
                    HasSubstr("exit=0"));
        EXPECT_EQ(Differ(tinted, noRed), "0") << device;
    }
    EXPECT_EQ(Differ(Path("GL.png"), Path("Vulkan.png")), "0");
    // The ring of constant buffers gives the same picture.
    EXPECT_THAT(Run("--render-device GL --ring --texture " + texture + " --out " + Path("ring.png")), HasSubstr("exit=0"));
    EXPECT_EQ(Differ(Path("ring.png"), noGreen), "0");
}

TEST_F(KedrawDrawTest, ADdsTextureDrawsLikeThePngAndKeepsItsLevels)
{
    const std::string dds = Path("texture.dds");
    const std::string noGreen = Path("no-green.png");
    ASSERT_TRUE(RunTool("convert " + texture + " -define dds:compression=none -define dds:mipmaps=3 " + dds));
    ASSERT_TRUE(RunTool("convert " + texture + " -channel G -evaluate set 0 +channel " + noGreen));
    std::string levels;
    if (ke::test::HaveTool("iinfo"))
    {
        const std::string info = RunTool("iinfo -v " + dds).value_or("");
        ASSERT_THAT(info, ContainsRegex("MIP-map levels:( [0-9]+x[0-9]+)+"));
        const std::string chain = LineAfter(info, "MIP-map levels:").value_or("");
        levels = "texture: 64 x 64, " + std::to_string(std::count(chain.begin(), chain.end(), 'x')) + " levels";
    }
    for (const char* device : {"GL", "Vulkan"})
    {
        const std::string out = Path(std::string(device) + "-dds.png");
        const std::string text = Run(std::string("--render-device ") + device + " --texture " + dds + " --out " + out);
        EXPECT_THAT(text, HasSubstr("exit=0")) << device << text;
        EXPECT_THAT(text, Not(HasSubstr("stay in the file's order"))) << device;
        EXPECT_EQ(Differ(out, noGreen), "0") << device;
        if (!levels.empty())
        {
            EXPECT_THAT(text, HasSubstr(levels)) << device;
        }
    }
}

TEST_F(KedrawDrawTest, ACompressedDdsDrawsAsImageMagickDecodesIt)
{
    // Alpha falling from the top row to the bottom one, so that flipping the
    // alpha rows inside the blocks shows as well as the colour rows.
    for (const char* compression : {"dxt3", "dxt5"})
    {
        const std::string dds = Path(std::string(compression) + ".dds");
        const std::string decoded = Path(std::string(compression) + "-decoded.png");
        ASSERT_TRUE(RunTool("convert " + texture + " -alpha set -channel A -fx 'j/h' +channel -define dds:compression=" +
                            compression + " -define dds:mipmaps=3 " + dds));
        ASSERT_TRUE(RunTool("convert " + dds + " -channel G -evaluate set 0 +channel " + decoded));
        for (const char* device : {"GL", "Vulkan"})
        {
            const std::string out = Path(std::string(compression) + "-" + device + ".png");
            const std::string text = Run(std::string("--render-device ") + device + " --texture " + dds + " --out " + out);
            EXPECT_THAT(text, HasSubstr("exit=0")) << compression << " " << device << text;
            EXPECT_EQ(Differ(out, decoded), "0") << compression << " " << device;
        }
    }
}

TEST_F(KedrawDrawTest, ConstantBlocksFollowTheAdaptersAlignment)
{
    // GL: one block per draw, the same count every frame after the first.
    const std::string text = Run("--render-device GL --ring --stats --frames 4 --draws 10 --texture " + texture);
    std::vector<unsigned long> counts;
    for (const std::string& line : Lines(text))
        if (::testing::Value(line, ContainsRegex("frame [0-9]+: cbuffer allocations [0-9]+")))
            counts.push_back(std::stoul(*LineAfter(line, "cbuffer allocations ")));
    ASSERT_EQ(counts.size(), 4u) << text;
    EXPECT_EQ(counts[1], counts[2]);
    EXPECT_EQ(counts[2], counts[3]);
    const auto alignmentText = LineAfter(text, "uniform buffer alignment: ");
    ASSERT_TRUE(alignmentText) << text;
    const unsigned alignment = std::stoul(*alignmentText);
    const auto offsetsText = LineAfter(text, "cbuffer block offsets:");
    ASSERT_TRUE(offsetsText) << text;
    std::istringstream offsets(*offsetsText);
    size_t blocks = 0;
    for (unsigned offset; offsets >> offset; ++blocks)
        EXPECT_EQ(offset % alignment, 0u) << offset;
    EXPECT_EQ(blocks, 10u);
    if (ke::test::HaveTool("glxinfo"))
    {
        const std::string gl = RunTool(CommandUnderXvfb("glxinfo -l 2>/dev/null")).value_or("");
        const auto glAlignment = LineAfter(gl, "GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT = ");
        ASSERT_TRUE(glAlignment) << gl;
        EXPECT_EQ(std::stoul(*glAlignment), alignment);
    }
    if (ke::test::HaveTool("vulkaninfo"))
    {
        const std::string vk = Run("--render-device Vulkan --texture " + texture);
        const std::string info = RunTool("vulkaninfo 2>/dev/null").value_or("");
        ASSERT_THAT(info, ContainsRegex("minUniformBufferOffsetAlignment[[:space:]]*=[[:space:]]*0x[0-9a-f]+"));
        const std::string vkAlignment = *LineAfter(info, "minUniformBufferOffsetAlignment");
        EXPECT_THAT(vk, HasSubstr("uniform buffer alignment: " +
                                  std::to_string(std::stoul(vkAlignment.substr(vkAlignment.find('=') + 1), nullptr, 16))));
    }
}

TEST_F(KedrawDrawTest, OneProgramIsLinkedForAllDraws)
{
    if (!ke::test::HaveTool("apitrace"))
        FAIL() << "apitrace is missing (package apitrace)";
    const std::string trace = Path("kedraw.trace");
    RunTool("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 xvfb-run -a apitrace trace --api egl -o " + trace + " " +
            KE_KEDRAW_PATH + " --render-device GL --texture " + texture + " >/dev/null 2>&1; true");
    const std::string calls = RunTool("apitrace dump " + trace + " 2>/dev/null | grep -c glLinkProgram; true").value_or("");
    EXPECT_EQ(calls, "1\n");
}

TEST_F(KedrawDrawTest, AUniformTheMaterialLacksIsReported)
{
    const std::string gl = Run("--render-device GL --persisted-tint none --texture " + texture + " --out " + Path("n.png"));
    EXPECT_THAT(gl, HasSubstr("AdapterGL::Draw: no data provided for shader constant u_tint in uniform block 'mat'"));
    // No draw reached the target: it keeps its clear colour.
    const std::string clear = RunTool("convert " + Path("n.png") + " -format '%[fx:maxima.a]' info:").value_or("");
    EXPECT_EQ(clear, "0");
    const std::string vk = Run("--render-device Vulkan --persisted-tint none --texture " + texture);
    EXPECT_THAT(vk, HasSubstr("[Vulkan] IShaderConstantProvider::QueryShaderConstant returned false for 'u_tint'."));
}

// A texture that does not copy into the asset folder ends the run with one
// line on stderr naming the file and the reason (on the null back end).
TEST(KedrawCopyTest, ATextureThatDoesNotCopyNamesItsReason)
{
    const ke::test::TempDir dir;
    const std::string assets = (dir.Path() / "assets").string();
    const std::string missing = (dir.Path() / "missing.png").string();
    const std::string blocked = (dir.Path() / "blocked.png").string();
    std::ofstream(blocked) << "x";
    // A folder where the copy would go.
    std::filesystem::create_directories(dir.Path() / "assets" / "Textures" / "blocked.png");
    const struct
    {
        std::string texture;
        std::string reason;
    } cases[] = {
        {missing, "no such file"},
        {dir.Path().string(), "not a regular file"},
        {blocked, "Cannot write file '" + assets + "/Textures/blocked.png': a directory stands there"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.texture);
        const ke::test::CommandResult result = ke::test::RunCommand(std::string(KE_KEDRAW_PATH " --texture '") +
                                                                    c.texture + "' --assets '" + assets +
                                                                    "' 2>&1 >/dev/null");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, "kedraw: cannot copy '" + c.texture + "': " + c.reason + "\n");
    }
}

// A drawing's asset folder is made anew under the temporary folder: a link
// that another user of the machine put where a name from the process id
// would go leads the files nowhere, and only that link is left afterwards.
TEST(KedrawScratchTest, ALinkWhereTheAssetFolderCouldGoIsNotWrittenThrough)
{
    const struct
    {
        std::string arguments;
        std::string prefix;
    } cases[] = {
        {"", "kedraw"},
        {"mesh --gen sphere:1,8,8", "kedraw-mesh"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.prefix);
        const ke::test::TempDir dir;
        const std::filesystem::path temp = dir.Path() / "tmp";
        const std::filesystem::path ours = dir.Path() / "ours";
        std::filesystem::create_directories(temp);
        std::filesystem::create_directories(ours);
        // exec keeps the shell's process id, the one the tool runs with.
        const ke::test::CommandResult result = ke::test::RunCommand(
            "TMPDIR=" + ke::test::ShellQuote(temp.string()) + " sh -c 'ln -s \"$0\" \"$TMPDIR/" + c.prefix +
            "-$$\" && exec " KE_KEDRAW_PATH " " + c.arguments + "' " + ke::test::ShellQuote(ours.string()) +
            " 2>&1");
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(std::filesystem::is_empty(ours));
        const auto left =
            std::distance(std::filesystem::directory_iterator(temp), std::filesystem::directory_iterator());
        EXPECT_EQ(left, 1);
    }
}

TEST(KedrawCascadesTest, AgreesWithNumpy)
{
    if (!RunTool(std::string(kPython) + " -c 'import numpy' 2>/dev/null"))
        FAIL() << "python3-numpy is not installed (package python3-numpy)";
    const struct
    {
        const char* arguments;
        const char* check;
        const char* agree;
    } cases[] = {
        {"--splits 10,100,200 --light 0.6,-0.8,0 --size 2048", "--strict", "cascades agree (3)"},
        {"--splits 50 --light 0.3,-0.5,0.8", "--strict", "cascades agree (1)"},
        // Straight down: the up vector turns to x.
        {"--splits 5,50,500,2000 --light 0,-1,0 --size 4096", "", "cascades agree (4)"},
    };
    for (const auto& c : cases)
    {
        const auto out = RunTool(std::string(KE_KEDRAW_PATH " cascades ") + c.arguments + " | " + kPython + " " +
                                 KE_CASCADES_CHECK + " " + c.check + " 2>&1; true");
        EXPECT_THAT(out.value_or(""), HasSubstr(c.agree)) << c.arguments;
    }
}

TEST(KedrawCascadesTest, PrintsEachCascade)
{
    const std::string out = Kedraw("cascades --splits 10,100,200 --light 0.6,-0.8,0 --size 2048");
    EXPECT_THAT(out, HasSubstr("cascade 2 distance 200\n"));
    EXPECT_THAT(out, HasSubstr("  extent 22\n  texel 0.0107421875\n"));
    EXPECT_THAT(out, HasSubstr("  plane 5 "));
    EXPECT_THAT(out, HasSubstr("exit=0"));
}

TEST(KedrawCascadesTest, BadArgumentsAreRefused)
{
    for (const char* arguments : {"cascades --splits 10,x --light 0,-1,0", "cascades --splits 10 --light 0,-1",
                                  "cascades --light 0,-1,0", "nothing"})
        EXPECT_THAT(Kedraw(arguments), HasSubstr("exit=2")) << arguments;
}
TEST_F(KedrawDrawTest, ArrayLayersMatchImageMagicksCompositeOnBothDevices)
{
    if (!RunTool(std::string(kPython) + " -c 'import numpy' 2>/dev/null"))
        FAIL() << "python3-numpy is not installed (package python3-numpy)";
    const std::string picture = Path("a.png");
    ASSERT_TRUE(RunTool("convert -size 256x128 gradient:red-blue -depth 8 PNG32:" + picture));
    const std::string reference = Path("centred.png");
    ASSERT_TRUE(RunTool("convert -size 512x256 xc:none " + picture + " -gravity center -composite " + reference));
    for (const char* device : {"GL", "Vulkan"})
    {
        const std::string dir = Path(device);
        std::filesystem::create_directories(dir);
        const std::string text = Run(std::string("array --render-device ") + device + " --dims 512,256,4 --layer " +
                                     picture + ":0:AlignToCenter --layer " + picture + ":1:ScaleToFit --out " + dir);
        EXPECT_THAT(text, HasSubstr("array: 512 x 256 x 4\n")) << text;
        EXPECT_THAT(text, HasSubstr("exit=0"));
        EXPECT_THAT(text, HasSubstr("TextureArray: defined to have 4 layers but 2 layer images specified"));
        EXPECT_EQ(Differ(dir + "/layer0.png", reference), "0") << device;
        // Stretched to twice its width: opaque but for the last column and
        // the last row (the file's first), which blend with the zero border.
        const std::string stretched = RunTool("convert " + dir +
                                              "/layer1.png -crop 511x255+0+1 -alpha extract -format '%[fx:minima]' info:")
                                          .value_or("");
        EXPECT_EQ(stretched, "1") << device;
        // Every byte of the stretched layer as the numpy model of the
        // resampler gives it.
        ASSERT_TRUE(RunTool("convert " + picture + " -depth 8 RGBA:" + Path("a.rgba") + " && convert " + dir +
                            "/layer1.png -depth 8 RGBA:" + dir + "/layer1.rgba"));
        const std::string model = RunTool(std::string(kPython) + " " + KE_RESAMPLE_MODEL + " " + Path("a.rgba") +
                                          " 256 128 " + dir + "/layer1.rgba 512 256 2>&1; true")
                                      .value_or("");
        EXPECT_EQ(model, "ok 131072\n") << device;
    }
    EXPECT_THAT(Run("array --dims 512,256 --layer x.png:0:AlignToCenter"), HasSubstr("exit=2"));
    EXPECT_THAT(Run("array --dims 8,8,1 --layer x.png:0:Sideways"), HasSubstr("exit=2"));
}

TEST_F(KedrawDrawTest, SkyFacesAreWrittenAndTheirCentresSampleTheirLongitude)
{
    const std::string picture = Path("sky.png");
    ASSERT_TRUE(RunTool("convert -size 257x65 gradient:red-blue -depth 8 PNG24:" + picture));
    const std::string faces = Path("faces");
    std::filesystem::create_directories(faces);
    const std::string text =
        Run("sky " + picture + " --type Dome --color 0.2,0.15,0.1,1 --strength 1 --faces " + faces);
    EXPECT_THAT(text, HasSubstr("exit=0")) << text;
    EXPECT_THAT(text, HasSubstr("face 0 centre column 128 (0.5 of W - 1)"));
    EXPECT_THAT(text, HasSubstr("face 4 centre column 191.978 (0.749914 of W - 1)"));
    EXPECT_THAT(text, HasSubstr("face 5 centre column 64.0221 (0.250086 of W - 1)"));
    EXPECT_THAT(text, HasSubstr("face 1 centre column 255.956 (0.999827 of W - 1)"));
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(RunTool("identify -format '%wx%h' " + faces + "/face" + std::to_string(face) + ".png").value_or(""),
                  "1024x1024")
            << face;
    EXPECT_THAT(Run("sky " + picture + " --type Cube"), HasSubstr("exit=2"));
}

TEST(KedrawMeshTest, GeneratedShapesHaveTheirCountsAndBounds)
{
    const std::string sphere = Kedraw("mesh --gen sphere:1,64,64");
    EXPECT_THAT(sphere, HasSubstr("vertices 4225, indices 8320\n")) << sphere;
    EXPECT_THAT(sphere, HasSubstr("culled: 0\n"));
    const std::string torus = Kedraw("mesh --gen torus:48,4,1.5");
    EXPECT_THAT(torus, HasSubstr("vertices 2401, indices 13824\n"));
    EXPECT_THAT(torus, HasSubstr("bounds -5.5 -1.5 -5.5 to 5.5 1.5 5.5\n"));
    EXPECT_THAT(Kedraw("mesh --gen cone:1"), HasSubstr("exit=1"));
    EXPECT_THAT(Kedraw("mesh"), HasSubstr("exit=2"));
}
TEST(KedrawMeshTest, ImportedMeshesHaveAssimpsCountsAndTheirTexturesStayInTheirFolder)
{
    if (!ke::test::HaveTool("assimp") || !ke::test::HaveTool("convert"))
        FAIL() << "assimp or ImageMagick is missing (packages assimp-utils, imagemagick)";
    ke::test::TempDir dir;
    const std::filesystem::path folder = dir.Path();
    std::ofstream(folder / "m.obj") << "mtllib m.mtl\no quad\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                                       "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl tex\nf 1/1 2/2 3/3 4/4\n"
                                       "o far\nv 0 0 -900\nv 1 0 -900\nv 0 1 -900\nusemtl bad\nf 5 6 7\n"
                                       "o behind\nv 0 0 90\nv 1 0 90\nv 0 1 90\nf 8 9 10\n";
    std::ofstream(folder / "m.mtl") << "newmtl tex\nmap_Kd a.png\nnewmtl bad\nmap_Kd ../../etc/passwd\n";
    ASSERT_TRUE(RunTool("convert -size 16x8 xc:red PNG24:" + (folder / "a.png").string()));
    const std::string model = (folder / "m.obj").string();
    const std::string text = Kedraw("mesh " + model);
    EXPECT_THAT(text, HasSubstr("exit=0")) << text;
    EXPECT_THAT(text, HasSubstr("texture a.png: 16 x 8\n"));
    EXPECT_THAT(text, HasSubstr("texture ../../etc/passwd: refused, it lies outside the model's folder\n"));
    EXPECT_THAT(text, HasSubstr("culled: 1\n")) << "the mesh behind the camera";

    // "    0 (quad): [4 / 0 / 2 | triangle]": vertices and faces per mesh.
    const std::string info = RunTool("assimp info " + model + " 2>/dev/null").value_or("");
    int meshes = 0;
    for (const std::string& line : Lines(info))
    {
        char name[64] = {};
        unsigned vertices = 0, bones = 0, faces = 0;
        if (std::sscanf(line.c_str(), " %*u (%63[^)]): [%u / %u / %u", name, &vertices, &bones, &faces) != 4)
            continue;
        ++meshes;
        EXPECT_THAT(text, HasSubstr(fmt::format("mesh {}: vertices {}, indices {}\n", name, vertices, faces * 3)))
            << line;
    }
    EXPECT_EQ(meshes, 3) << info;
}

// A textured quad in the middle of the start-up camera's view, a triangle
// without texture coordinates far behind it and one behind the camera: the
// picture shows the texture's top rows at its top on both devices.
TEST_F(KedrawDrawTest, MeshesInViewDrawWithTheirTexturesUpright)
{
    const std::filesystem::path folder = Path("model");
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "m.obj") << "mtllib m.mtl\no quad\nv 4 1 13\nv 6 1 13\nv 6 3 13\nv 4 3 13\n"
                                       "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl tex\nf 1/1 2/2 3/3 4/4\n"
                                       "o far\nv 4 1 -900\nv 6 1 -900\nv 5 3 -900\nf 5 6 7\n"
                                       "o behind\nv 0 0 90\nv 1 0 90\nv 0 1 90\nf 8 9 10\n";
    std::ofstream(folder / "m.mtl") << "newmtl tex\nmap_Kd a.png\n";
    // Red top rows over blue.
    ASSERT_TRUE(RunTool("convert -size 8x8 xc:blue -fill red -draw 'rectangle 0,0 7,1' PNG24:" +
                        (folder / "a.png").string()));
    for (const char* device : {"GL", "Vulkan"})
    {
        const std::string out = Path(std::string("mesh") + device + ".png");
        const std::string text = Run("mesh " + (folder / "m.obj").string() + " --render-device " + device +
                                     " --out " + out);
        EXPECT_THAT(text, HasSubstr("exit=0")) << text;
        EXPECT_THAT(text, HasSubstr("culled: 1\n")) << device;
        EXPECT_THAT(text, Not(HasSubstr("[error]"))) << device << text;
        // The quad spans rows 11 to 52 of the 64; the texture's two red rows
        // of eight are its top quarter.
        const std::string pixels =
            RunTool("convert " + out + " -format '%[pixel:p{32,14}] %[pixel:p{32,40}] %[pixel:p{2,2}]' info:")
                .value_or("");
        EXPECT_EQ(pixels, "srgba(255,0,0,1) srgba(0,0,255,1) srgba(0,0,0,0)") << device;
    }
    EXPECT_EQ(Differ(Path("meshGL.png"), Path("meshVulkan.png")), "0");
}

// A script gets the material of an untextured quad as `material`: the run-
// time tint it sets reaches the next frame, reads back neither as persisted
// nor through the calls the bindings refuse, which change nothing.
TEST_F(KedrawDrawTest, AScriptTintsTheMeshThroughItsMaterial)
{
    const std::string model = Path("white.obj");
    std::ofstream(model) << "o quad\nv 4 1 13\nv 6 1 13\nv 6 3 13\nv 4 3 13\n"
                            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n";
    const std::string script = Path("t.lua");
    std::ofstream(script) << "material:SetPropertyVec3('u_tint', Vec3(1, 0, 0))\n"
                             "print(material:HasProperty('u_tint'), material:GetPropertyVec3('u_tint'))\n"
                             "print(pcall(material.SetProperty, material, 'u_tint', 5))\n"
                             "print(pcall(function() material.SetPropertyVec3('u_tint', Vec3(0, 1, 0)) end))\n"
                             "print(pcall(function() return Material.new() end))\n";
    const std::string failing = Path("fail.lua");
    std::ofstream(failing) << "error('no tint')\n";
    auto centre = [](const std::string& picture) {
        return RunTool("convert " + picture + " -format '%[pixel:p{32,32}]' info:").value_or("");
    };
    for (const char* device : {"GL", "Vulkan"})
    {
        const std::string plain = Path(std::string("plain") + device + ".png");
        EXPECT_THAT(Run("mesh " + model + " --render-device " + device + " --out " + plain), HasSubstr("exit=0"));
        EXPECT_EQ(centre(plain), "srgba(255,255,255,1)") << device;

        const std::string red = Path(std::string("red") + device + ".png");
        const std::string text =
            Run("mesh " + model + " --render-device " + device + " --lua " + script + " --out " + red);
        EXPECT_THAT(text, HasSubstr("exit=0")) << text;
        EXPECT_THAT(text, HasSubstr("true\tVec3(0,0,0)\n")) << device;
        EXPECT_THAT(text, HasSubstr("false\tsol: no matching function call takes this number of arguments and the "
                                    "specified types\n"));
        EXPECT_THAT(text, HasSubstr("false\tMaterial::SetPropertyVec3: stack index 1, expected userdata, received "
                                    "string"));
        EXPECT_THAT(text, HasSubstr("false\tMaterial.new: the class has no constructor\n"));
        EXPECT_EQ(centre(red), "srgba(255,0,0,1)") << device;

        const std::string error = Run("mesh " + model + " --render-device " + device + " --lua " + failing);
        EXPECT_THAT(error, HasSubstr("no tint"));
        EXPECT_THAT(error, HasSubstr("exit=1"));
    }
}

TEST_F(KedrawDrawTest, ASkyBoxBoundThroughAMaterialSamplesTheFaceCentresOnBothDevices)
{
    const std::string picture = Path("plasma.png");
    ASSERT_TRUE(RunTool("convert -size 64x32 plasma:fractal -seed 3 -depth 8 PNG24:" + picture));
    for (const char* device : {"GL", "Vulkan"})
    {
        const std::string text = Run("sky " + picture + " --type Sphere --render-device " + device);
        EXPECT_THAT(text, HasSubstr("exit=0")) << text;
        int faces = 0;
        for (const std::string& line : Lines(text))
        {
            unsigned face = 0, got[4] = {}, want[4] = {};
            if (std::sscanf(line.c_str(), "face %u sampled %u %u %u %u, centre texel %u %u %u %u", &face, &got[0],
                            &got[1], &got[2], &got[3], &want[0], &want[1], &want[2], &want[3]) != 9)
                continue;
            ++faces;
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(got[c], want[c]) << device << " " << line;
        }
        EXPECT_EQ(faces, 6) << device << text;
    }
}

// The built-ins as both back ends read them back, against the numpy model,
// with one and two views, another viewport, a scaled model and another
// number of light matrices.
TEST_F(KedrawDrawTest, BuiltInUniformsReadBackAsTheModelGivesThem)
{
    if (!RunTool(std::string(kPython) + " -c 'import numpy' 2>/dev/null"))
        FAIL() << "python3-numpy is not installed (package python3-numpy)";
    // The first four words of the normal set as 16-bit halves.
    std::ifstream set(KE_HU_SET, std::ios::binary);
    uint16_t words[8] = {};
    ASSERT_TRUE(set.read(reinterpret_cast<char*>(words), sizeof words));
    std::string halves;
    for (const uint16_t half : words)
        halves += (halves.empty() ? "" : " ") + std::to_string(half);
    for (const char* options : {"", "--views 2 --viewport 800x600 --model-scale 2 --light-matrices 2"})
        for (const char* device : {"GL", "Vulkan"})
        {
            const std::string out = Path(std::string(device) + ".txt");
            const std::string leaks = std::string(device) == "Vulkan" ? "ASAN_OPTIONS=detect_leaks=0 " : "";
            ASSERT_TRUE(RunTool(leaks + CommandUnderXvfb(std::string(KE_KEDRAW_PATH " uniforms --render-device ") +
                                                         device + " " + options + " >" + out + " 2>&1")))
                << device << " " << options;
            const std::string check =
                RunTool(std::string(kPython) + " " + KE_UNIFORMS_CHECK + " " + options + " <" + out + " 2>&1; true")
                    .value_or("");
            EXPECT_THAT(check, HasSubstr("uniforms agree (33)")) << device << " " << options << "\n" << check;
            std::string printed = RunTool("cat " + out).value_or("");
            EXPECT_THAT(printed, Not(HasSubstr("Missing uniform"))) << device;
            // Nothing fills the look-up table: Vulkan leaves it out, with
            // its warning; every other built-in is answered.
            const std::string lut = "returned false for 'h_brdfLUT'";
            if (const size_t at = printed.find(lut); at != std::string::npos)
                printed.erase(at, lut.size());
            EXPECT_THAT(printed, Not(HasSubstr("returned false"))) << device;
            // The shadow map cleared to 0.25 passes the comparison at 0.2
            // only; the normal table holds the set's bytes; the probe texel
            // is the one the tool wrote.
            EXPECT_THAT(printed, HasSubstr("\nc_shadowMap: 1 0\n")) << device;
            EXPECT_THAT(printed, HasSubstr("\nhu_normals_texture: " + halves + "\n")) << device;
            EXPECT_THAT(printed, HasSubstr("\nLProbeTexFrame: 0.0627451017 0.125490203 0.784313798 1\n")) << device;
        }
}
// The Vulkan modules kedraw has the back end write: every module declaring
// the block "mat" lists, by spirv-cross's own reflection, exactly the members
// the draw of its group asked the provider for, at the offsets it was given
// (the structure array's fields included); the values read back from those
// same draws still agree with the model. The option needs Vulkan.
TEST_F(KedrawDrawTest, TheDumpedModulesListTheMembersTheDrawsAsked)
{
    if (!RunTool(std::string(kPython) + " -c 'import numpy' 2>/dev/null"))
        FAIL() << "python3-numpy is not installed (package python3-numpy)";
    if (!ke::test::HaveTool("spirv-cross"))
        FAIL() << "spirv-cross is not installed (package spirv-cross)";
    const std::string out = Path("dump.txt");
    ASSERT_TRUE(RunTool("ASAN_OPTIONS=detect_leaks=0 " +
                        CommandUnderXvfb(std::string(KE_KEDRAW_PATH " uniforms --render-device Vulkan ") +
                                         "--dump-spirv " + Path("modules") + " >" + out + " 2>&1")));
    const std::string spirv =
        RunTool(std::string(kPython) + " " + KE_UNIFORMS_CHECK + " --spirv <" + out + " 2>&1; true").value_or("");
    // Two stages of each of the seven groups.
    EXPECT_THAT(spirv, HasSubstr("modules agree (14)")) << spirv;
    const std::string values =
        RunTool(std::string(kPython) + " " + KE_UNIFORMS_CHECK + " <" + out + " 2>&1; true").value_or("");
    EXPECT_THAT(values, HasSubstr("uniforms agree (33)")) << values;
    const std::string printed = RunTool("cat " + out).value_or("");
    EXPECT_THAT(printed, Not(HasSubstr("Missing uniform")));
    EXPECT_THAT(printed, HasSubstr("mat-members lights: lights@0 lights.color@0 lights.position@16\n"));

    EXPECT_THAT(Run("uniforms --render-device GL --dump-spirv " + Path("gl")),
                HasSubstr("kedraw: --dump-spirv needs --render-device Vulkan\nexit=2"));
}
// Declarations shorter than their sources, on both back ends under the
// address sanitizer: the leading values, one error naming each, the other
// uniforms still served.
TEST_F(KedrawDrawTest, ShortDeclarationsOfBuiltInsGetTheirLeadingValues)
{
    if (!RunTool(std::string(kPython) + " -c 'import numpy' 2>/dev/null"))
        FAIL() << "python3-numpy is not installed (package python3-numpy)";
    for (const char* device : {"GL", "Vulkan"})
    {
        const std::string out = Path(std::string(device) + "-short.txt");
        // Without the leak check on either back end: on GL, LeakSanitizer's
        // tracer faults on a stale dynamic thread-local block of this run.
        const std::string leaks = "ASAN_OPTIONS=detect_leaks=0 ";
        ASSERT_TRUE(RunTool(leaks + CommandUnderXvfb(std::string(KE_KEDRAW_PATH) +
                                                     " uniforms --short-arrays --render-device " + device + " >" + out +
                                                     " 2>&1")))
            << device;
        const std::string check = RunTool(std::string(kPython) + " " + KE_UNIFORMS_CHECK +
                                          " --short-arrays --hu-set " + KE_HU_SET + " <" + out + " 2>&1; true")
                                      .value_or("");
        EXPECT_THAT(check, HasSubstr("uniforms agree (4)")) << device << "\n" << check;
        const std::string printed = RunTool("cat " + out).value_or("");
        for (const char* line : {"'h_lightMatrix' of 192 bytes is cut to its declaration of 64 bytes",
                                 "'viewprojs' of 384 bytes is cut to its declaration of 128 bytes",
                                 "'hu_normal_arr' of 65536 bytes is cut to its declaration of 256 bytes",
                                 "'material_arr' of 1024 bytes is cut to its declaration of 128 bytes"})
            EXPECT_THAT(printed, HasSubstr(line)) << device;
    }
}
// Without the built-in assets and the cascade target the texture built-ins
// bind nothing (skipped on OpenGL, refused on Vulkan with its warning) after
// one error each; the draws run, ASan-clean, and every other built-in is
// still served.
TEST_F(KedrawDrawTest, TextureBuiltInsWithNothingToGiveBindNothing)
{
    if (!RunTool(std::string(kPython) + " -c 'import numpy' 2>/dev/null"))
        FAIL() << "python3-numpy is not installed (package python3-numpy)";
    for (const char* device : {"GL", "Vulkan"})
    {
        const std::string out = Path(std::string(device) + "-bare.txt");
        const std::string leaks = std::string(device) == "Vulkan" ? "ASAN_OPTIONS=detect_leaks=0 " : "";
        ASSERT_TRUE(RunTool(leaks + CommandUnderXvfb(std::string(KE_KEDRAW_PATH " uniforms --bare --render-device ") +
                                                     device + " >" + out + " 2>&1")))
            << device;
        const std::string check =
            RunTool(std::string(kPython) + " " + KE_UNIFORMS_CHECK + " <" + out + " 2>&1; true").value_or("");
        EXPECT_THAT(check, HasSubstr("uniforms agree (33)")) << device << "\n" << check;
        const std::string printed = RunTool("cat " + out).value_or("");
        EXPECT_THAT(printed, HasSubstr("Built-in uniform 'c_shadowMap': there is no cascade shadow-map target"));
        EXPECT_THAT(printed, HasSubstr("Built-in uniform 'LProbeTexFrame': its asset 0cbd9cc7b5c0f0830c915f54339fe871 is missing"));
        EXPECT_THAT(printed, HasSubstr("Built-in uniform 'hu_normals_texture': its asset 6041a832b2d5e4d1295e33c79db2bfe9 is missing"));
        const bool vulkan = std::string(device) == "Vulkan";
        for (const char* name : {"c_shadowMap", "LProbeTexFrame", "hu_normals_texture", "h_brdfLUT"})
            EXPECT_EQ(printed.find(std::string("returned false for '") + name + "'") != std::string::npos, vulkan)
                << device << " " << name;
        EXPECT_THAT(printed, Not(HasSubstr("no data provided"))) << device;
    }
}
} // namespace
