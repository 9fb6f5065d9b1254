/*
 * Checks a ray-traced scene object without ray tracing hardware: the adapter behind the fixture
 * records traces and blits, and the tests read those records together with the object's own
 * fields. Data has to be on disk before the object is constructed, because construction loads the
 * model and the sky box; so a test opens the renderer, places the files, makes the object and then
 * renders or queries it. The camera matrices are judged by an external Python process, which gets
 * its numbers through a text file. The last test needs no renderer and compiles the shaders
 * against the names that the query test answers.
 */
#include "Studio/Render/DummyRTXScene.h"

#include "Core/Math/CommandLine.h"
#include "Renderer/Context.h"
#include "Studio/Render/RayTracingShaderCheck.h"
#include "Studio/Render/RayTracingFixture.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ke::studio::DummyRTXScene;
using ke::studio::FindRenderObjectByName;
using ke::studio::InitScene;
using ke::studio::RayTracedImage;
using ke::studio::RenderDummyObjects;
using ke::studio::UberObjectData;
using ke::graphics::GfxShaderResourceType;

// A glTF binary of two triangles (positions, normals, texture coordinates,
// 16-bit indices) with a material each: the first without textures, the
// second with one embedded 2 x 2 PNG as base colour, normal and occlusion.
// Bounds over both: (0, 0, 0) to (3, 5, 6).
constexpr const char* kGlbWriter = R"PY(
import json, struct, sys, zlib

def png(w, h, rgba):
    raw = b''.join(b'\x00' + bytes(rgba[y * w * 4:(y + 1) * w * 4]) for y in range(h))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))

triangles = [[(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(2, 3, 4), (3, 3, 4), (2, 5, 6)]]
blob = b''
views, accessors, meshes = [], [], []

def add(data, target=None):
    global blob
    while len(blob) % 4:
        blob += b'\x00'
    view = {'buffer': 0, 'byteOffset': len(blob), 'byteLength': len(data)}
    if target:
        view['target'] = target
    views.append(view)
    blob += data
    return len(views) - 1

def accessor(view, kind, count, component=5126, extra=None):
    a = {'bufferView': view, 'componentType': component, 'count': count, 'type': kind}
    a.update(extra or {})
    accessors.append(a)
    return len(accessors) - 1

for m, tri in enumerate(triangles):
    pos = accessor(add(b''.join(struct.pack('<3f', *p) for p in tri), 34962), 'VEC3', 3,
                   extra={'min': [min(p[i] for p in tri) for i in range(3)],
                          'max': [max(p[i] for p in tri) for i in range(3)]})
    nrm = accessor(add(struct.pack('<9f', 0, 0, 1, 0, 0, 1, 0, 0, 1), 34962), 'VEC3', 3)
    uv = accessor(add(struct.pack('<6f', 0, 0, 1, 0, 0, 1), 34962), 'VEC2', 3)
    idx = accessor(add(struct.pack('<3H', 0, 1, 2), 34963), 'SCALAR', 3, 5123)
    meshes.append({'primitives': [{'attributes': {'POSITION': pos, 'NORMAL': nrm, 'TEXCOORD_0': uv},
                                   'indices': idx, 'material': m}]})
image = add(png(2, 2, [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255]))
gltf = {'asset': {'version': '2.0'}, 'scene': 0, 'scenes': [{'nodes': [0, 1]}],
        'nodes': [{'mesh': 0}, {'mesh': 1}], 'meshes': meshes,
        'materials': [{'name': 'plain'},
                      {'name': 'textured', 'pbrMetallicRoughness': {'baseColorTexture': {'index': 0}},
                       'normalTexture': {'index': 0}, 'occlusionTexture': {'index': 0}}],
        'textures': [{'source': 0}], 'images': [{'bufferView': image, 'mimeType': 'image/png'}],
        'accessors': accessors, 'bufferViews': views, 'buffers': [{'byteLength': len(blob)}]}
text = json.dumps(gltf).encode()
while len(text) % 4:
    text += b' '
while len(blob) % 4:
    blob += b'\x00'
body = struct.pack('<II', len(text), 0x4E4F534A) + text + struct.pack('<II', len(blob), 0x004E4942) + blob
open(sys.argv[1], 'wb').write(struct.pack('<III', 0x46546C67, 2, 12 + len(body)) + body)
)PY";

// numpy's inverses of T x V and P x C against the object's answers; the
// matrices come row by row, 16 numbers a line: V, P, the bounds' min and
// max (one line of six), the view inverse, the projection inverse.
constexpr const char* kNumpyCheck = R"PY(
import sys
import numpy as np
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
V, P = (np.array(r, dtype=np.float64).reshape(4, 4) for r in rows[0:2])
low, high = np.array(rows[2][0:3]), np.array(rows[2][3:6])
view_inverse, proj_inverse = (np.array(r).reshape(4, 4) for r in rows[3:5])
c = (low + high) / 2
T = np.identity(4)
T[3, 0:3] = [-c[0], -c[1], -c[2] - 1.25 * (high[2] - low[2])]
C = np.array([[1, 0, 0, 0], [0, -1, 0, 0], [0, 0, 0.5, 0], [0, 0, 0.5, 1]], dtype=np.float64)
for name, ours, reference in (('viewInverse', view_inverse, np.linalg.inv(T @ V)),
                              ('projInverse', proj_inverse, np.linalg.inv(P @ C))):
    if not np.allclose(ours, reference, rtol=1e-4, atol=1e-4):
        print(name, ours.tolist(), reference.tolist())
        sys.exit(1)
print('ok')
)PY";

// These are the middle parts of the file names, so "posx" becomes clouds_posx.bmp. PlaceData only
// copies by name, so the order here does not decide the order of the cube's layers.
constexpr const char* kFaces[6] = {"posx", "negx", "posy", "negy", "posz", "negz"};

// Regions are given as start and end pairs with the end exclusive: {0, 400, 300, 700, 0, 1} is 400
// columns, the 400 rows 300 to 699, and one slice.
bool SameRegion(const ke::graphics::TextureRegion& a, const ke::graphics::TextureRegion& b)
{
    return a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 && a.y1 == b.y1 && a.z0 == b.z0 && a.z1 == b.z1;
}

// Adds the files on disk, a log filter and the construction of the object to the ray tracing
// fixture, which supplies the renderer, the recording adapter and the main target.
class DummyRTXSceneTest : public ke::test::RayTracingFixture
{
protected:
    // The model fixture and the built-in sky box in this renderer's data
    // folder.
    void PlaceData(bool withModel = true)
    {
        const std::filesystem::path models = Root() / "Studio/TestModels";
        std::filesystem::create_directories(models);
        // Without the model the folder still exists and the sky faces are still copied, so a test
        // can tell a missing model from a missing sky box.
        if (withModel)
        {
            // The whole script travels as one argument of -c, so it must be quoted for the shell:
            // it holds quotes, brackets and line breaks. Sending stderr to stdout puts a Python
            // traceback into written.output, where the assertion below prints it.
            const ke::test::CommandResult written = ke::test::RunCommand(
                ke::test::Python3() + " -c " + ke::test::ShellQuote(kGlbWriter) + " " +
                ke::test::ShellQuote((models / "rtx_scene.glb").string()) + " 2>&1");
            // A fatal assertion returns from the enclosing function, which therefore has to return
            // void. A failure here leaves PlaceData before any sky face is copied.
            ASSERT_EQ(written.status, 0) << written.output;
        }
        const std::filesystem::path sky = Root() / "Studio/Textures/skybox";
        std::filesystem::create_directories(sky);
        for (const char* face : kFaces)
        {
            const std::string file = std::string("clouds_") + face + ".bmp";
            // The faces are copied, not referred to in place, so a test can overwrite one of them
            // without changing the build's data folder.
            std::filesystem::copy_file(std::filesystem::path(KE_BUILD_DATA_FOLDER) / "Studio/Textures/skybox" / file,
                                       sky / file, std::filesystem::copy_options::overwrite_existing);
        }
    }
    // The warning and error lines: the model's import logs its meshes and
    // streams as information.
    static std::vector<std::string> ProblemsSince(int64_t since)
    {
        // Returning the lines themselves instead of a count lets a comparison with an empty vector
        // print the offending messages when it fails.
        std::vector<std::string> lines;
        for (const std::string& line : LoggedSince(since))
            if (line.find("[warning]") != std::string::npos || line.find("[error]") != std::string::npos ||
                line.find("[critical]") != std::string::npos)
                lines.push_back(line);
        return lines;
    }
    // The result is null when no object has that name or when the one found is of another type,
    // since dynamic_cast passes null through. Callers assert on it before use. The pointer is
    // borrowed, and no test deletes it.
    DummyRTXScene* Make(const char* options = "--show-rtx-scene --null-renderer")
    {
        InitScene(ke::CommandLine(options, "kelvora"), nullptr);
        return dynamic_cast<DummyRTXScene*>(FindRenderObjectByName("DummyRTXScene"));
    }
};

TEST_F(DummyRTXSceneTest, WithoutRayTracingNothingIsLoadedMadeOrLogged)
{
    // The model and sky files are placed although ray tracing is off. Empty fields then show that
    // loading was not attempted, not that it failed for want of files.
    Open(false);
    PlaceData();
    const int64_t mark = KELog::Get().GetLastMessageId();
    DummyRTXScene* scene = Make();
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(scene->enabled);
    EXPECT_TRUE(scene->excludeFromDefaultPass);
    EXPECT_TRUE(scene->model.drawViews.empty());
    EXPECT_FALSE(scene->rayTracing.bottomLevel || scene->skyBox || scene->trilinearSampler);
    // Render reports success even though nothing was made; the two checks after it show that this
    // success involved neither a trace nor a copy.
    EXPECT_TRUE(scene->Render());
    EXPECT_TRUE(fake->traces.empty());
    EXPECT_TRUE(context->blits.empty());
    EXPECT_EQ(LoggedSince(mark), std::vector<std::string>{}) << "not even the import's lines";
}

TEST_F(DummyRTXSceneTest, TheModelIsTracedAgainstTheSkyBoxAndCopied300PixelsDown)
{
    Open(true);
    PlaceData();
    // Taken before the object is made and used again after the first frame, so the later check
    // covers set-up and drawing together.
    const int64_t mark = KELog::Get().GetLastMessageId();
    DummyRTXScene* scene = Make();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(ProblemsSince(mark), std::vector<std::string>{});
    ASSERT_EQ(scene->model.drawViews.size(), 2u) << "one geometry per mesh";
    // The bounds are the union of both meshes: the first spans (0, 0, 0) to (1, 1, 0) and the
    // second (2, 3, 4) to (3, 5, 6). Bounds of either mesh alone would fail one of these two
    // checks.
    EXPECT_EQ(scene->model.bounds.min, (TVector3<float>{0, 0, 0}));
    EXPECT_EQ(scene->model.bounds.max, (TVector3<float>{3, 5, 6}));
    // The first mesh's material has no textures and the second's has all three, so three set
    // pointers can only come from the second.
    EXPECT_TRUE(scene->model.albedo && scene->model.normal && scene->model.orm) << "the last mesh's material";
    const RayTracedImage& rt = scene->rayTracing;
    ASSERT_TRUE(rt.bottomLevel && rt.topLevel && rt.shaderBindingTable && rt.storageTexture);
    EXPECT_STREQ(rt.bottomLevel->GetName(), "DummyRTXScene BLAS");
    EXPECT_STREQ(rt.topLevel->GetName(), "DummyRTXScene TLAS");
    EXPECT_STREQ(rt.storageTexture->GetName(), "DummyRTXScene storage texture");
    EXPECT_EQ(rt.storageTexture->GetDesc()->width, 400u);
    ASSERT_EQ(fake->pipelineNames.size(), 1u);
    // rfind with position 0 can match only at the start, which makes this a prefix test. The rest
    // of the pipeline's name is left open.
    EXPECT_EQ(fake->pipelineNames[0].rfind("PSO - DummyRTXScene ", 0), 0u);

    // The studio's cloud sky box (its faces and their order are the sky
    // box's own tests), read from this renderer's data folder.
    ASSERT_TRUE(scene->skyBox);
    EXPECT_STREQ(scene->skyBox->GetName(), "DummyRTXScene skybox texture");
    const ke::graphics::TextureDesc& cube = *scene->skyBox->GetDesc();
    EXPECT_EQ(cube.type, ke::graphics::TextureType::TextureCube);
    EXPECT_EQ(cube.layerCount, 6u);
    EXPECT_EQ(cube.usage, 6u);
    ASSERT_TRUE(scene->trilinearSampler && scene->linearSampler);
    EXPECT_EQ(scene->trilinearSampler->GetDesc()->filtering, ke::graphics::TextureFiltering::Trilinear);
    EXPECT_EQ(scene->trilinearSampler->GetDesc()->maxAnisotropy, 8.0f);
    EXPECT_EQ(scene->linearSampler->GetDesc()->filtering, ke::graphics::TextureFiltering::Linear);
    EXPECT_STREQ(scene->linearSampler->GetName(), "DummyRTXScene linear texture sampler");

    // Draws through the registered objects instead of calling the scene directly; the provider
    // recorded with the trace shows that this scene was the one reached.
    RenderDummyObjects(true, 0);
    ASSERT_EQ(fake->traces.size(), 1u);
    EXPECT_EQ(fake->traces[0].provider, scene);
    EXPECT_EQ(fake->traces[0].width, 400u);
    EXPECT_EQ(fake->traces[0].height, 400u);
    ASSERT_EQ(context->blits.size(), 1u);
    EXPECT_EQ(context->blits[0].source, rt.storageTexture.Get());
    EXPECT_EQ(context->blits[0].destination, mainColor.Get());
    EXPECT_TRUE(SameRegion(context->blits[0].from, {0, 400, 0, 400, 0, 1}));
    // Source and destination are both 400 x 400, so the copy does not scale. The target the
    // fixture bound must have at least 700 rows for the image to fit whole.
    EXPECT_TRUE(SameRegion(context->blits[0].to, {0, 400, 300, 700, 0, 1}));
    EXPECT_EQ(ProblemsSince(mark), std::vector<std::string>{});

    // Smaller targets get what fits of the copy, or nothing.
    BindMainTarget(1024, 500);
    // A target 500 rows high leaves 500 - 300 = 200 rows below the offset. The source is cut to
    // the same 200 rows, which keeps the copy one to one instead of squeezing 400 rows into 200.
    scene->Render();
    ASSERT_EQ(context->blits.size(), 2u);
    EXPECT_TRUE(SameRegion(context->blits[1].from, {0, 400, 0, 200, 0, 1}));
    EXPECT_TRUE(SameRegion(context->blits[1].to, {0, 400, 300, 500, 0, 1}));
    // With 128 rows the target ends above row 300, so nothing of the copy fits and the blit is
    // left out. The count stays at two while the trace count still rises.
    BindMainTarget(128, 128);
    scene->Render();
    EXPECT_EQ(context->blits.size(), 2u);
    EXPECT_EQ(fake->traces.size(), 3u) << "traced all the same";
}

TEST_F(DummyRTXSceneTest, TheCameraMatricesAreNumpysInversesAndOnlyTheFirstMeshIsBound)
{
    Open(true);
    PlaceData();
    DummyRTXScene* scene = Make();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->model.drawViews.size(), 2u);
    // The view both turns and moves, and the projection is not square, so a wrong multiplication
    // order or a transposed matrix changes the numbers the script compares.
    const TMatrix4<float> camera = TMatrix4<float>::RotationY(0.3f) * TMatrix4<float>::Translation({1.0f, 2.0f, 9.0f});
    const TMatrix4<float> projection = TMatrix4<float>::Perspective(70.0f, 4.0f / 3.0f, 0.1f, 500.0f);
    // The queries below take their matrices from the current eye's context, so the context and the
    // eye must be set before the first query.
    renderer->SetViewContext(0, ke::renderer::Context({0, 0, 1024, 768}, camera, projection, TMatrix4<float>()));
    renderer->currentEye = 0;

    TMatrix4<float> viewInverse(0.0f), projInverse(0.0f), proj(0.0f);
    bool skip = false;
    ASSERT_TRUE(scene->QueryShaderConstant({"cam.viewInverse"}, GfxShaderResourceType::FloatMat4x4, 1, skip,
                                           &viewInverse));
    ASSERT_TRUE(scene->QueryShaderConstant({"cam.projInverse"}, GfxShaderResourceType::FloatMat4x4, 1, skip,
                                           &projInverse));
    ASSERT_TRUE(scene->QueryShaderConstant({"cam.proj"}, GfxShaderResourceType::FloatMat4x4, 1, skip, &proj));
    // The projection must come back bit for bit, without the correction matrix that goes into the
    // projection inverse; hence memcmp and not a tolerance.
    EXPECT_EQ(std::memcmp(&proj, &projection, sizeof proj), 0) << "the projection as it is";

    std::ostringstream numbers;
    // Nine significant digits are enough for a float to survive the trip through decimal text
    // unchanged, so the script works on the same values.
    numbers.precision(9);
    // Puts one matrix on one line, row by row: a space follows each number except m(3, 3), which
    // ends the line. The script splits on lines, so a break elsewhere would shift the matrices
    // that follow.
    const auto write = [&](const TMatrix4<float>& m) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                numbers << m(r, c) << (r == 3 && c == 3 ? "\n" : " ");
    };
    // The script picks its inputs by line position, so the order of these writes is fixed: view,
    // projection, bounds, view inverse, projection inverse. The view is read back from the context
    // stack, so both sides start from the matrix the renderer holds.
    write(renderer->contextStack.back()[0].eyeInv);
    write(projection);
    const ke::renderer::AABB3f& b = scene->model.bounds;
    // From these bounds the script derives the model's shift: the centre is (1.5, 2.5, 3) and the
    // depth 6, so T moves by (-1.5, -2.5, -3 - 1.25 * 6 = -10.5).
    numbers << b.min.x << ' ' << b.min.y << ' ' << b.min.z << ' ' << b.max.x << ' ' << b.max.y << ' ' << b.max.z
            << '\n';
    write(viewInverse);
    // The reference for this one is the inverse of P x C. With row vectors, C negates y and turns
    // z into 0.5 z + 0.5 w, so depths from -w to w become 0 to w.
    write(projInverse);
    const ke::test::TempDir dir;
    // Both streams are temporaries that end with their statement, so the files are flushed and
    // closed before the script starts. The directory object has to outlive the command.
    std::ofstream(dir.Path() / "matrices.txt") << numbers.str();
    std::ofstream(dir.Path() / "check.py") << kNumpyCheck;
    const ke::test::CommandResult checked = ke::test::RunCommand(
        ke::test::Python3() + " " + ke::test::ShellQuote((dir.Path() / "check.py").string()) + " " +
        ke::test::ShellQuote((dir.Path() / "matrices.txt").string()) + " 2>&1");
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output, "ok\n");

    const UberObjectData& model = scene->model;
    ke::graphics::IBuffer* buffer = nullptr;
    ASSERT_TRUE(scene->QueryShaderConstant({"vertices"}, GfxShaderResourceType::Buffer, 1, skip, &buffer));
    EXPECT_EQ(buffer, model.vertexStreams[0]->GetBuffer());
    ASSERT_TRUE(scene->QueryShaderConstant({"indices"}, GfxShaderResourceType::Buffer, 1, skip, &buffer));
    EXPECT_EQ(buffer, model.indexStreams[0]->GetBuffer());
    // The two meshes have different index buffers, so the match above really tells the first mesh
    // from the second.
    EXPECT_NE(buffer, model.indexStreams[1]->GetBuffer());

    struct TextureCase
    {
        const char* name;
        ke::graphics::ITexture* texture;
        ke::graphics::ISampler* sampler;
    };
    // The storage image is expected without a sampler. The three material textures share the
    // trilinear one, while the sky box uses the linear one.
    const TextureCase textures[] = {
        {"image", scene->rayTracing.storageTexture.Get(), nullptr},
        {"c_albedo", scene->model.albedo->GetResource(), scene->trilinearSampler.Get()},
        {"c_orm", scene->model.orm->GetResource(), scene->trilinearSampler.Get()},
        {"c_normal", scene->model.normal->GetResource(), scene->trilinearSampler.Get()},
        {"skyBox", scene->skyBox.Get(), scene->linearSampler.Get()},
    };
    for (const TextureCase& c : textures)
    {
        // A new binding for each case keeps an answer from the previous texture from passing as
        // this one's.
        ke::graphics::ShaderTextureBinding binding;
        ASSERT_TRUE(scene->QueryShaderConstant({c.name}, GfxShaderResourceType::Texture, 1, skip, &binding)) << c.name;
        EXPECT_EQ(binding.texture, c.texture) << c.name;
        EXPECT_EQ(binding.sampler, c.sampler) << c.name;
    }
    ke::graphics::IAccelerationStructure* structure = nullptr;
    ASSERT_TRUE(scene->QueryShaderConstant({"topLevelAS"}, GfxShaderResourceType::AccelerationStructure, 1, skip,
                                           &structure));
    EXPECT_EQ(structure, scene->rayTracing.topLevel.Get());
    // Cleared first, so that a true value afterwards must come from the query for the whole block.
    // That query gets a null destination: it is answered by asking to be skipped, and the members
    // are answered one at a time by their full names.
    skip = false;
    EXPECT_TRUE(scene->QueryShaderConstant({"cam"}, GfxShaderResourceType::Unknown, 1, skip, nullptr));
    EXPECT_TRUE(skip);
    // A member the object does not supply is refused with false, even though its block is known.
    EXPECT_FALSE(scene->QueryShaderConstant({"cam.view"}, GfxShaderResourceType::FloatMat4x4, 1, skip, &proj));
}

// Which faces the sky box refuses, and with which line, is the sky box's
// own test; here a refused sky box ends the set-up after the storage image,
// with nothing logged beyond the sky box's one line.
TEST_F(DummyRTXSceneTest, ARefusedSkyBoxLeavesNoSkyBoxAndNoSamplers)
{
    Open(true);
    PlaceData();
    const std::string face = (Root() / "Studio/Textures/skybox/clouds_negy.bmp").string();
    // This must follow PlaceData, which would otherwise put the real face back. ImageMagick's
    // -type TrueColor keeps the gray picture from being stored with a palette.
    const std::string command = "convert -size 16x16 xc:gray -type TrueColor BMP3:" + face;
    ASSERT_EQ(ke::test::RunCommand(command + " 2>&1").status, 0) << command;
    const int64_t mark = KELog::Get().GetLastMessageId();
    // Constructed directly and not through InitScene, so the log after the mark holds this
    // object's set-up. Being a local, it is destroyed before the fixture is torn down.
    DummyRTXScene scene;
    EXPECT_TRUE(scene.rayTracing.storageTexture) << "the steps before it ran";
    EXPECT_FALSE(scene.skyBox);
    EXPECT_FALSE(scene.trilinearSampler || scene.linearSampler);
    EXPECT_EQ(ErrorsSince(mark).size(), 1u) << testing::PrintToString(LoggedSince(mark));
}

TEST_F(DummyRTXSceneTest, AMissingModelEndsTheSetUpAndTheTraceIsSkipped)
{
    Open(true);
    PlaceData(false);
    DummyRTXScene* scene = Make();
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(Logged("loading "));
    EXPECT_TRUE(Logged("Failed to initialize UberObjectData"));
    // The sky box files are in place here, so the null sky box shows that set-up stopped at the
    // model and did not go on to later steps.
    EXPECT_FALSE(scene->rayTracing.bottomLevel || scene->rayTracing.storageTexture || scene->skyBox);
    // Marked again after construction, so the set-up errors are not counted. Two calls to Render
    // then yield a single error: the skipped trace is reported once, not every frame.
    const int64_t mark = KELog::Get().GetLastMessageId();
    scene->Render();
    scene->Render();
    EXPECT_TRUE(fake->traces.empty());
    EXPECT_TRUE(context->blits.empty());
    EXPECT_EQ(ErrorsSince(mark).size(), 1u);
}

TEST(DummyRTXSceneShaderTest, TheShadersCompileWithTheNamesTheObjectAnswers)
{
    using ke::graphics::ShaderType;
    const ke::test::TempDir dir;
    // Each list holds the resources that one stage must declare, spelled as in the queries above.
    // Renaming one in a shader or in the object alone breaks the link between them.
    ke::test::ExpectRayTracingShaderCompiles(dir, "scene.rgen", ShaderType::RayGen, {"topLevelAS", "image", "cam"});
    ke::test::ExpectRayTracingShaderCompiles(dir, "scene.rmiss", ShaderType::Miss, {"skyBox"});
    ke::test::ExpectRayTracingShaderCompiles(dir, "scene.rchit", ShaderType::ClosestHit,
                                             {"vertices", "indices", "c_albedo", "c_orm", "c_normal"});
}
} // namespace
