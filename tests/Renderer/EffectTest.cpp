/*
 * Tests an Effect from its saved forms to the shaders that a draw receives. Assets written by the
 * fixture are loaded through the database, InitAfterLoad turns their flag names, attachment names
 * and shader files into bits and expanded sources, and GetShader compiles for the key that the
 * renderer's stateFlags give. Compile counts, draw stamps and the log show what happened on the
 * way. Those counts, the define rules and the shader error list are shared beyond a single effect,
 * so tests compare with an earlier reading or reset them first.
 */
#include "Renderer/Effect.h"

#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Math/CommandLine.h"
#include "Core/XNode/XNode.h"
#include "Graphics/Private/Common/ShaderPreamble.h"
#include "Graphics/ShaderErrors.h"
#include "Renderer/RendererTestSupport.h"
#include "Support/ExternalTool.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace
{
using ke::graphics::ShaderType;
using ke::renderer::BlendParameters;
using ke::renderer::DepthStencilParameters;
using ke::renderer::Effect;

// The one-source shader of these tests: a full-screen triangle whose colour
// says which defines it saw.
constexpr const char* kShader = ke::test::kTintedTriangleShader;
constexpr const char* kTint = ke::test::kDefinesTint;

class EffectTest : public ke::test::RendererFixture
{
protected:
    void TearDown() override
    {
        // The define rules outlive the effects and the test that set them. Rebuilding without a
        // command line keeps the rules of one test away from the shader texts of the next.
        ke::renderer::RebuildEffectDefineRules(nullptr);
        RendererFixture::TearDown();
    }

    // An effect asset over the shader files, loaded through the database.
    std::shared_ptr<Effect> MakeEffect(const std::string& name, const std::string& shader,
                                       std::vector<std::string> rendererFlags)
    {
        AddFile("fx/tint.glsl", kTint);
        const auto source = AddFile("fx/" + name + ".glsl", shader);
        auto effect = std::make_shared<Effect>();
        // Both stages link the same source file, and the stage define put in front of the text
        // selects the part to compile.
        effect->shaderFiles[ShaderType::Vertex] = ke::AssetLink(source);
        effect->shaderFiles[ShaderType::Fragment] = ke::AssetLink(source);
        effect->rendererFlags = std::move(rendererFlags);
        // The returned object is the one the database loaded, not the local that was saved, and
        // its name comes from the file name. Callers run InitAfterLoad themselves before they ask
        // for shaders.
        auto loaded = LoadedObject<Effect>(AddObjectFile("fx/" + name + ".keEffect", effect));
        EXPECT_EQ(loaded->name, name);
        return loaded;
    }

    // The counter is static and keeps growing across tests, so take a reading first and compare
    // differences, never absolute values.
    static uint64_t Compiles() { return Effect::GetCompileStats().first; }
};

TEST_F(EffectTest, ANewEffectAndItsEmptyBinaryForm)
{
    Effect effect;
    EXPECT_EQ(effect.GetLineWidth(), 1.0f);
    EXPECT_EQ(effect.GetPolygonMode(), ke::graphics::PolygonMode::Fill);
    EXPECT_EQ(effect.GetCullMode(), ke::graphics::CullMode::None);
    // Before InitAfterLoad the mask has all bits set. Initialising works it out from the
    // attachment names, and with no names it becomes 0.
    EXPECT_EQ(effect.GetAttachmentMaskBits(), ~uint64_t{0});
    ASSERT_TRUE(MakeRenderer());
    effect.InitAfterLoad();
    EXPECT_TRUE(effect.ready);
    EXPECT_EQ(effect.GetAttachmentMaskBits(), 0u);
    // A stage without a source answers null and must not cost a compilation.
    const uint64_t before = Compiles();
    EXPECT_EQ(effect.GetShader(1), nullptr);
    EXPECT_EQ(Compiles(), before);

    // With no record linked the getters still return a usable pointer, to default values.
    const BlendParameters* blend = effect.GetBlendParameters();
    EXPECT_FALSE(blend->blendEnable);
    EXPECT_EQ(blend->srcColorBlendFactor, ke::graphics::BlendFactor::SrcAlpha);
    const DepthStencilParameters* depth = effect.GetDepthStencilParameters();
    EXPECT_FALSE(depth->depthTestEnable);
    EXPECT_TRUE(depth->depthWriteEnable);
    EXPECT_EQ(depth->maxDepthBounds, 1.0f);

    ke::KEAny value;
    value.Set(std::make_shared<Effect>());
    ke::XFile file;
    value.SaveXFile(file);
    // An effect with nothing set adds no bytes after its id, and the load below must accept that
    // as an empty effect instead of reporting a short read.
    EXPECT_EQ(file.data.size(), 2u); // the type id alone
    ke::KEAny loaded;
    loaded.LoadXFile(file);
    EXPECT_TRUE((*static_cast<std::shared_ptr<Effect>*>(loaded.GetObject()))->shaderFiles.empty());
}

TEST_F(EffectTest, RecordsLoadWholeOrNotAtAll)
{
    // The values differ from the defaults where the checks look, so a field that leaked out of a
    // failed load is visible.
    BlendParameters blend;
    blend.blendEnable = true;
    blend.colorWriteMask = {true, false, true, false};
    blend.dstAlphaBlendFactor = ke::graphics::BlendFactor::One;
    blend.blendConstants = {0.25f, 0.5f, 0.75f, 1.0f};
    DepthStencilParameters depth;
    depth.depthTestEnable = true;
    depth.backBufferStencilParams.reference = 7;
    depth.maxDepthBounds = 0.5f;
    ke::XFile blendFile;
    blend.SaveToXFile(blendFile);
    ke::XFile depthFile;
    depth.SaveToXFile(depthFile);
    // The blend record is 2 + 2 bytes of header, 1 flag, 4 mask bytes, 6 ints and 4 floats: 4 + 1
    // + 4 + 24 + 16 = 49. The depth record is 5 bytes, two nested stencil records of 32 and a tail
    // of 15: 5 + 64 + 15 = 84.
    ASSERT_EQ(blendFile.data.size(), 49u);
    ASSERT_EQ(depthFile.data.size(), 84u);

    // Every cut of either record throws the short-read error and changes nothing.
    for (size_t length = 0; length < 49; ++length)
    {
        ke::XFile cut(blendFile.data.data(), length);
        BlendParameters target;
        EXPECT_EQ(ke::test::ThrownMessage([&] { target.LoadFromXFile(cut); }), "XFile: File data load failed.");
        // blendEnable directly follows the four header bytes, so from a length of 5 on its saved
        // value is present in the cut. The target must still hold the default, which means fields
        // are not stored until the whole record has been read.
        EXPECT_FALSE(target.blendEnable) << length;
        EXPECT_TRUE(target.colorWriteMask[1]) << length;
    }
    for (size_t length = 0; length < 84; ++length)
    {
        ke::XFile cut(depthFile.data.data(), length);
        DepthStencilParameters target;
        EXPECT_EQ(ke::test::ThrownMessage([&] { target.LoadFromXFile(cut); }), "XFile: File data load failed.");
        EXPECT_FALSE(target.depthTestEnable) << length;
        EXPECT_EQ(target.frontBufferStencilParams.depthFailOp, ke::graphics::StencilOp::Increment) << length;
    }

    std::string versioned = blendFile.data;
    // Bytes 0 and 1 hold the type id, bytes 2 and 3 the version, low byte first. The saved version
    // is 1, so 2 is newer than the reader and is refused, while 0 below is older and loads with
    // the same layout.
    versioned[2] = 2;
    ke::XFile tooNew(versioned.data(), versioned.size());
    BlendParameters untouched;
    EXPECT_EQ(ke::test::ThrownMessage([&] { untouched.LoadFromXFile(tooNew); }),
              "XFile: LoadTypeVer: Serializable version mismatch.");
    versioned[2] = 0;
    ke::XFile old(versioned.data(), versioned.size());
    // The same target is used after its failed load, which shows that the error left it fit for
    // another try.
    untouched.LoadFromXFile(old);
    EXPECT_TRUE(untouched.blendEnable);
    EXPECT_EQ(untouched.blendConstants[2], 0.75f);

    // Another program reads the fields at their offsets.
    if (!ke::test::HaveTool("python3"))
        FAIL() << "python3 is missing (package python3)";
    ke::FileStream::WriteFile(Root() / "blend.bin", blendFile.data);
    ke::FileStream::WriteFile(Root() / "depth.bin", depthFile.data);
    // The '<' in the formats means little-endian without padding, so the offsets are plain byte
    // sums: the stencil records start at 5 and 5 + 32 = 37, and the tail at 37 + 32 = 69.
    const std::string script =
        "import struct,sys\n"
        "b=open(sys.argv[1],'rb').read(); d=open(sys.argv[2],'rb').read()\n"
        "print(struct.unpack_from('<HHB4B6i4f',b,0))\n"
        "print(struct.unpack_from('<HHB',d,0), struct.unpack_from('<HH7i',d,5), struct.unpack_from('<HH7i',d,37),"
        " struct.unpack_from('<BBBiff',d,69))\n";
    ke::FileStream::WriteFile(Root() / "read.py", script);
    const auto out = ke::test::RunTool("python3 " + ke::test::ShellQuote((Root() / "read.py").string()) + " " +
                                       ke::test::ShellQuote((Root() / "blend.bin").string()) + " " +
                                       ke::test::ShellQuote((Root() / "depth.bin").string()));
    ASSERT_TRUE(out);
    // The mask set above reads back as 1, 0, 1, 0 after the enable flag. The 7 that ends the
    // second 1014 record is the back face's reference, so the front face is stored before the
    // back, and both carry their own id and version.
    EXPECT_EQ(*out, "(1012, 1, 1, 1, 0, 1, 0, 6, 7, 0, 6, 1, 0, 0.25, 0.5, 0.75, 1.0)\n"
                    "(1013, 1, 0) (1014, 1, 0, 0, 3, 7, 0, 0, 0) (1014, 1, 0, 0, 3, 7, 0, 0, 7) "
                    "(1, 1, 0, 1, 0.0, 0.5)\n");
}

TEST_F(EffectTest, TreesSaveAndLoadToTheSameText)
{
    ASSERT_TRUE(MakeRenderer());
    auto blend = std::make_shared<BlendParameters>();
    blend->blendEnable = true;
    blend->colorBlendOp = ke::graphics::BlendOp::Max;
    auto depth = std::make_shared<DepthStencilParameters>();
    depth->depthCompareOp = ke::graphics::CompareFunc::Gequal;
    ke::KEAny blendValue;
    blendValue.Set(blend);
    ke::KEAny depthValue;
    depthValue.Set(depth);
    ASSERT_TRUE(blendValue.SaveXMLFile(PathOf("fx/add.keBlendParameters")));
    ASSERT_TRUE(depthValue.SaveXMLFile(PathOf("fx/less.keDepthStencilParameters")));
    // The files must exist before this call, and the assets it returns are what the effect's links
    // are made from.
    const auto blendAsset = ke::Assets::UpdateAssetByFile(PathOf("fx/add.keBlendParameters"), ke::AssetFileAdded);
    const auto depthAsset =
        ke::Assets::UpdateAssetByFile(PathOf("fx/less.keDepthStencilParameters"), ke::AssetFileAdded);

    auto effect = MakeEffect("tree", kShader, {"Shadows", "PBR"});
    effect->SetBlendParamsLink(ke::AssetLink(blendAsset));
    effect->SetDepthStencilParamsLink(ke::AssetLink(depthAsset));
    effect->defines = {"#define X 1"};
    effect->SetCullMode(ke::graphics::CullMode::Back);
    effect->attachmentMask = {"Color0", "Depth"};
    ke::KEAny value;
    value.Set(effect);
    ASSERT_TRUE(value.SaveXMLFile(PathOf("first.keEffect")));
    ke::KEAny again;
    ASSERT_TRUE(again.LoadXMLFile("", PathOf("first.keEffect")));
    ASSERT_TRUE(again.SaveXMLFile(PathOf("second.keEffect")));
    std::string first;
    std::string second;
    ASSERT_TRUE(ke::Assets::ReadTextFile(PathOf("first.keEffect"), first));
    ASSERT_TRUE(ke::Assets::ReadTextFile(PathOf("second.keEffect"), second));
    // Comparing the two texts covers all that is written without naming the fields. A field
    // missing from both texts would go unnoticed, so some values are also read back below.
    EXPECT_EQ(first, second);
    EXPECT_NE(first.find("<cullMode>Back</cullMode>"), std::string::npos);

    auto& reloaded = *static_cast<std::shared_ptr<Effect>*>(again.GetObject());
    // The tree holds links to the two records, so these getters have to find the blend and depth
    // assets through the database.
    EXPECT_EQ(reloaded->GetBlendParameters()->colorBlendOp, ke::graphics::BlendOp::Max);
    EXPECT_EQ(reloaded->GetDepthStencilParameters()->depthCompareOp, ke::graphics::CompareFunc::Gequal);
    reloaded->InitAfterLoad();
    // Two attachment names give two bits: 10 is binary 1010. The names become bits in
    // InitAfterLoad, so the call above has to come first.
    EXPECT_EQ(reloaded->GetAttachmentMaskBits(), 10u);

    // This check is an extra: without the tool the test ends here and passes, unlike the tests
    // that fail when their tool is missing.
    if (!ke::test::HaveTool("xmllint"))
        return;
    for (const char* file : {"first.keEffect", "fx/add.keBlendParameters", "fx/less.keDepthStencilParameters"})
    {
        EXPECT_TRUE(ke::test::RunTool("xmllint --noout " + ke::test::ShellQuote(PathOf(file)))) << file;
    }
}

TEST_F(EffectTest, KeysAndDefineBlocksFollowTheRendererState)
{
    ASSERT_TRUE(MakeRenderer());
    struct Case
    {
        std::vector<std::string> effectFlags;
        uint64_t state;
        uint64_t key;
        const char* block;
    };
    // A key keeps the state bits that the effect also names. In the first case 0x19 is 0x10 + 0x8
    // + 0x1, and 0x8 is not a flag of the effect, which leaves 0x11. The second case shows more
    // than a plain AND: Shadows, 0x1, is in the state and in the effect, yet is absent from the
    // key and the block. In the third the multi-view define precedes the shadow one although its
    // bit, 0x4, is higher, so the order of the block is not bit order.
    const Case cases[] = {
        {{"Shadows", "PBR", "IBL"}, 0x19, 0x11, "#define KE_ENABLE_SHADOWS\n#define KE_ENABLE_PBR\n"},
        {{"DepthPass", "Shadows", "Fog", "VR"}, 0x20043, 0x20040, "#define KE_DEPTH_PASS\n#define KE_VR\n"},
        {{"MultiView", "Shadows"}, 0x5, 0x5, "#define KE_USE_MULTI_VIEW\n#define KE_ENABLE_SHADOWS\n"},
        {{}, 0x200FF, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        Effect effect;
        effect.rendererFlags = c.effectFlags;
        // StateKey works on bits, and it is InitAfterLoad that makes them from the flag names.
        effect.InitAfterLoad();
        EXPECT_EQ(effect.StateKey(c.state), c.key);
        // The block is built from the key alone, so effects with equal keys get the same state
        // defines.
        EXPECT_EQ(Effect::GetStateDefines(c.key), c.block);
    }

    auto effect = MakeEffect("pbr_effect", kShader, {"Shadows", "PBR", "IBL"});
    effect->InitAfterLoad();
    ASSERT_TRUE(effect->ready);
    // Both stages expand the same source, and the file it includes is listed once.
    EXPECT_EQ(effect->includeFiles.size(), 1u);
    renderer->stateFlags = 0x19;
    const uint64_t before = Compiles();
    ASSERT_NE(effect->GetShader(1), nullptr);
    ASSERT_NE(effect->GetShader(5), nullptr);
    // Two compilations serve both requests, one for the vertex stage (1) and one for the fragment
    // stage (5).
    EXPECT_EQ(Compiles(), before + 2);
    EXPECT_EQ(effect->GetShader(2), nullptr);
    EXPECT_EQ(Compiles(), before + 2);
    // Calling rfind with position 0 can match at the start alone, so this asks whether the text
    // begins with the block.
    EXPECT_EQ(effect->BuildShaderText(0x11, "S").rfind("#define KE_ENABLE_SHADOWS\n#define KE_ENABLE_PBR\n", 0), 0u);
    effect->Reload();
    // Asking for the fragment stage alone adds two compilations: a key that is not cached is built
    // for both stages at once.
    ASSERT_NE(effect->GetShader(5), nullptr);
    EXPECT_EQ(Compiles(), before + 4);
}

// The draw path's five stages are GetShader's answers, and they follow a new
// state key and a reload instead of keeping shaders the cache has dropped.
TEST_F(EffectTest, DrawShadersFollowTheStateAndReloads)
{
    ASSERT_TRUE(MakeRenderer());
    auto effect = MakeEffect("draw_effect", kShader, {"Shadows", "PBR"});
    effect->InitAfterLoad();
    ASSERT_TRUE(effect->ready);
    // The slots of GetDrawShaders hold the stages in this order, vertex and fragment first, not in
    // the order of their numbers.
    const int stages[5] = {1, 5, 4, 2, 3};
    const auto expectStages = [&] {
        // The draw path is asked before GetShader, so it has to do the compiling itself and cannot
        // lean on a cache that GetShader has just filled.
        const auto shaders = effect->GetDrawShaders();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(shaders[i], effect->GetShader(stages[i])) << "stage " << stages[i];
        // Stages without a source are null on both sides of the comparison. Without these two
        // checks the loop would also pass if nothing had been compiled.
        EXPECT_NE(shaders[0], nullptr);
        EXPECT_NE(shaders[1], nullptr);
    };
    renderer->stateFlags = 0x1;
    const uint64_t before = Compiles();
    expectStages();
    const auto first = effect->GetDrawShaders();
    EXPECT_EQ(Compiles(), before + 2);
    // Adding the 0x10 bit changes the key from 0x1 to 0x11, so two more shaders are compiled, and
    // the fragment one must not be the shader kept from the first key.
    renderer->stateFlags = 0x11;
    expectStages();
    EXPECT_NE(effect->GetDrawShaders()[1], first[1]);
    EXPECT_EQ(Compiles(), before + 4);
    effect->Reload();
    expectStages();
    // Two keys were in use before the reload but the count rises by two, not four: shaders come
    // back when requested, for the current key.
    EXPECT_EQ(Compiles(), before + 6);
    ke::renderer::ReleaseLoadedEffectShaders();
    expectStages();
    EXPECT_EQ(Compiles(), before + 8);
}

TEST_F(EffectTest, CommandLineRulesMatchWholeNames)
{
    ASSERT_TRUE(MakeRenderer());
    // A value is a name pattern, a semicolon, then defines separated by semicolons. Number 1 has
    // no semicolon and number 2 has a pattern that does not parse, so both are logged and dropped.
    // Numbers 0 and 7 remain, which also shows that a gap in the numbering does not end the
    // search.
    const ke::CommandLine commandLine("--effect-defines0 'pbr_.*;#define A 1;#define B 2' --effect-defines1 x "
                                      "--effect-defines2 '([;#define A 1' --effect-defines7 'pbr_e.*;'",
                                      "kefx");
    ke::renderer::RebuildEffectDefineRules(&commandLine);
    EXPECT_EQ(ke::renderer::EffectDefineRules().size(), 2u);
    EXPECT_TRUE(Logged("Invalid CLI define: x"));
    EXPECT_TRUE(Logged("Invalid CLI define: ([;#define A 1"));

    Effect mine;
    mine.name = "pbr_effect";
    mine.defines = {"#define OWN 1"};
    // The effect's own defines come first, then those of the matching rules, and the source last.
    EXPECT_EQ(mine.BuildShaderText(0, "S"), "#define OWN 1\n#define A 1\n#define B 2\n\nS");
    Effect other;
    // The pattern pbr_.* occurs inside this name but does not cover it from the start, so no rule
    // applies and the source passes through unchanged.
    other.name = "my_pbr_effect";
    EXPECT_EQ(other.BuildShaderText(0, "S"), "S");
}

TEST_F(EffectTest, BadSourcesLeaveTheEffectNotReady)
{
    ASSERT_TRUE(MakeRenderer());
    // The error list is shared, so it is emptied first to make the count of one below meaningful.
    ke::graphics::ClearShaderErrors();
    auto effect = MakeEffect("broken", "#include \"nowhere.glsl\"\n", {});
    effect->InitAfterLoad();
    EXPECT_FALSE(effect->ready);
    EXPECT_TRUE(Logged("Failed to locate shader include file 'nowhere.glsl'"));
    EXPECT_TRUE(Logged("Failed to load shader from asset 'broken'"));
    const auto errors = ke::graphics::GetShaderErrors();
    ASSERT_EQ(errors.size(), 1u);
    // The stage reads "Source" because the failure comes while includes are expanded, before any
    // stage is compiled. Both stages link this file, yet a single error is listed.
    EXPECT_EQ(errors[0].stage, "Source");
    EXPECT_EQ(errors[0].message, "could not expand source of 'broken' - check the log for the failing #include");
    EXPECT_EQ(effect->GetShader(1), nullptr);

    Effect unknown;
    // The key names no stage and the .glsl extension does not give one away, so initialising has
    // to refuse the file.
    unknown.shaderFiles[ShaderType::Unknown] = ke::AssetLink(AddFile("fx/u.glsl", "x"));
    unknown.InitAfterLoad();
    EXPECT_FALSE(unknown.ready);
    EXPECT_TRUE(Logged("Failed to load shader, because it was not possible to guess its type.Either provide the type "
                       "explicitly or supply a file with proper extension"));
    Effect missing;
    missing.name = "lost";
    // An id that no asset has stands for a link whose target is gone.
    missing.shaderFiles[ShaderType::Vertex].id = ke::Guid{5, 5};
    missing.InitAfterLoad();
    EXPECT_TRUE(Logged("Failed to find shader file '" + ke::Guid{5, 5}.ToHexString() + "' for effect lost"));
    // A server names its effects: the name cannot start a log record.
    missing.name = "lost\n[error] forged";
    // Reload looks the files up again, so the message is logged a second time, now with the
    // changed name.
    missing.Reload();
    EXPECT_TRUE(Logged("Failed to find shader file '" + ke::Guid{5, 5}.ToHexString() +
                       "' for effect lost\\n[error] forged"));
}

TEST_F(EffectTest, ACompileErrorOnOpenGLIsReportedAtEveryRequest)
{
    if (!MakeRenderer(ke::graphics::AdapterType::GL))
        FAIL() << "no OpenGL adapter (Mesa's llvmpipe: packages libegl-dev, libgl-dev)";
    // The unfinished function stands inside the fragment define, so the same source still compiles
    // as a vertex shader.
    auto effect = MakeEffect("syntax", std::string(kShader) + "#if defined(KE_SHADER_FRAGMENT)\nfloat broken(\n#endif\n",
                             {"Shadows", "PBR"});
    effect->InitAfterLoad();
    ASSERT_TRUE(effect->ready);
    renderer->stateFlags = 0x11;
    // The second round shows that a failure is not remembered: both stages are compiled again and
    // the messages are logged once more, so the running totals equal the request number.
    for (int request = 1; request <= 2; ++request)
    {
        const uint64_t before = Compiles();
        EXPECT_EQ(effect->GetShader(5), nullptr);
        EXPECT_EQ(Compiles(), before + 2); // the vertex stage compiles, the fragment one fails
        EXPECT_EQ(CountLogged("error compiling shader of type Fragment in material syntax"), size_t(request));
        EXPECT_EQ(CountLogged("Failed to compile shader of type Fragment for effect syntax for renderer state "
                              "Shadows|PBR"),
                  size_t(request));
    }
    // The vertex shader that did compile is not kept either, so no half-built set can be found
    // under this key.
    EXPECT_TRUE(effect->shaderCache.empty());
}

// The draw path keeps what it took from an effect while the effect's draw
// stamp stays: every change a draw reads takes a stamp never seen before,
// a copy too, and reading changes nothing.
TEST_F(EffectTest, EveryChangeADrawReadsTakesANewDrawStamp)
{
    ASSERT_TRUE(MakeRenderer());
    auto effect = MakeEffect("stamped", kShader, {"Shadows"});
    const ke::AssetLink blend(AddObjectFile("fx/b.keBlendParameters", std::make_shared<BlendParameters>()));
    const ke::AssetLink depth(
        AddObjectFile("fx/d.keDepthStencilParameters", std::make_shared<DepthStencilParameters>()));
    // The changes run in this order on one effect, and the order matters. Compilation needs the
    // sources from the first initialisation, release comes when there are shaders to drop, and the
    // last entry initialises again after the load so that shaders can be requested below.
    const std::pair<const char*, std::function<void(Effect&)>> changes[] = {
        {"initialisation", [](Effect& e) { e.InitAfterLoad(); }},
        {"polygon mode", [](Effect& e) { e.SetPolygonMode(ke::graphics::PolygonMode::Line); }},
        {"cull mode", [](Effect& e) { e.SetCullMode(ke::graphics::CullMode::Front); }},
        {"cull override", [](Effect& e) { e.SetOverrideGeometryCullMode(true); }},
        {"line width", [](Effect& e) { e.SetLineWidth(2.0f); }},
        {"renderer flags", [](Effect& e) { e.SetRendererFlagBits(3); }},
        {"attachments", [](Effect& e) { e.SetAttachmentMaskBits(2); }},
        {"blend link", [&](Effect& e) { e.SetBlendParamsLink(blend); }},
        {"depth link", [&](Effect& e) { e.SetDepthStencilParamsLink(depth); }},
        {"compilation", [](Effect& e) { ASSERT_NE(e.GetShader(1), nullptr); }},
        {"release", [](Effect&) { ke::renderer::ReleaseLoadedEffectShaders(); }},
        {"reload", [](Effect& e) { e.Reload(); }},
        {"load", [](Effect& e) {
             // An empty node in loading mode goes through the load without supplying a value. The
             // fields keep what they had, as the line width of 2 read from the copy shows.
             XNode node;
             node.loading = true;
             e.XSer(node);
         }},
        {"initialisation after the load", [](Effect& e) { e.InitAfterLoad(); }},
    };
    std::set<uint64_t> seen{effect->DrawStamp()};
    for (const auto& [what, change] : changes)
    {
        change(*effect);
        // The set keeps all earlier stamps, so this fails on an unchanged stamp and also on a
        // return to an old one, which a comparison with the previous stamp alone would miss.
        EXPECT_TRUE(seen.insert(effect->DrawStamp()).second) << what;
    }
    EXPECT_TRUE(effect->LinksRecords());
    ASSERT_NE(effect->GetShader(1), nullptr);
    // The request above may compile, and compiling takes a new stamp, so the reference value is
    // read after it.
    const uint64_t last = effect->DrawStamp();
    ASSERT_NE(effect->GetShader(1), nullptr); // compiled already: a lookup
    EXPECT_NE(effect->GetDrawShaders()[0], nullptr);
    EXPECT_NE(effect->GetBlendParameters(), nullptr);
    EXPECT_EQ(effect->DrawStamp(), last);
    const Effect copy = *effect;
    // The copy has a stamp of its own. With a shared one, a draw could take the copy for the
    // original after one of them had changed. Copying must also leave the original's stamp as it
    // was, which is checked last.
    EXPECT_TRUE(seen.insert(copy.DrawStamp()).second);
    EXPECT_EQ(copy.GetLineWidth(), 2.0f);
    EXPECT_EQ(effect->DrawStamp(), last);
}

// Every text handed to the adapter passes glslangValidator behind the back
// end's preamble; an error on line 3 of an included file is reported at 1:3
// by glslang and by llvmpipe alike.
TEST_F(EffectTest, CompiledTextsPassTheReferenceCompilerAndErrorsPointIntoIncludes)
{
    if (!ke::test::HaveTool("glslangValidator"))
        FAIL() << "glslangValidator is missing (package glslang-tools)";
    if (!MakeRenderer(ke::graphics::AdapterType::GL))
        FAIL() << "no OpenGL adapter (Mesa's llvmpipe: packages libegl-dev, libgl-dev)";
    const auto validate = [&](const std::string& text, ShaderType stage) {
        // glslangValidator picks the stage from the file extension.
        const std::string file = PathOf(stage == ShaderType::Vertex ? "check.vert" : "check.frag");
        // The version line has to come first in GLSL. The stage define goes ahead of the preamble
        // and the effect's text, since both may test it.
        std::string full = "#version 450\n#define KE_SHADER_GL\n";
        full.append(ke::graphics::ShaderStageDefine(stage)).append("#define KE_FEATURE_CLAMP_TO_BORDER 1\n");
        full.append(ke::graphics::GetCommonShaderPreamble()).append(text);
        EXPECT_TRUE(ke::FileStream::WriteFile(file, full));
        // The closing true makes the command succeed even when the validator finds errors, so its
        // output is returned and can be searched.
        return ke::test::RunTool("glslangValidator " + ke::test::ShellQuote(file) + " 2>&1; true").value_or("");
    };
    auto good = MakeEffect("good", kShader, {"Shadows", "PBR"});
    good->InitAfterLoad();
    // Key 0 leaves out all the effect's flags and 0x11 turns both on, so the text is checked with
    // and without their defines.
    for (const uint64_t key : {uint64_t{0}, uint64_t{0x11}})
        for (const auto& [stage, source] : good->sources)
        {
            const std::string out = validate(good->BuildShaderText(key, source), stage);
            EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        }

    // The third line returns a vec3 from a function declared vec4, which gives the error a known
    // place.
    AddFile("fx/bad_tint.glsl", "vec4 keTint()\n{\n    return vec3(1.0);\n}\n");
    // The first line of kShader is cut off and another include put in its place, so keTint now
    // comes from the faulty file.
    auto bad = MakeEffect("bad", std::string("#include \"bad_tint.glsl\"\n") + (kShader + std::string(kShader).find('\n') + 1),
                          {});
    bad->InitAfterLoad();
    // The effect is ready all the same: the include expands without trouble, and a type error
    // cannot show before a compiler reads the text.
    ASSERT_TRUE(bad->ready);
    EXPECT_NE(validate(bad->BuildShaderText(0, bad->sources[ShaderType::Fragment]), ShaderType::Fragment)
                  .find("ERROR: 1:3:"),
              std::string::npos);
    // This request makes the driver compile the text, so it must come before the search of the log
    // for the driver's own form of the position.
    EXPECT_EQ(bad->GetShader(5), nullptr);
    EXPECT_TRUE(Logged("1:3("));
}
} // namespace
