#include "Studio/Render/ModelImport.h"

#include "Core/File/FileStream.h"
#include "Studio/Render/UberObjectData.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using ke::studio::ModelImportRefusal;
using ke::studio::ReadModelFile;

const char* Refusal(const std::string& bytes)
{
    return ModelImportRefusal(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void Write(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// model_fixtures.py's bee.glb (embedded PNG images) goes to assimp whole;
// damaged copies of it that Debian's assimp crashes on, or allocates the
// claimed size for, are refused with their reason before it sees them.
TEST(ModelImportTest, GlbFormsAssimpFallsOverOnAreRefusedOthersImport)
{
    const ke::test::TempDir folder;
    const auto written = ke::test::RunCommand(ke::test::Python3() + " " + KE_MODEL_FIXTURES + " write " +
                                              ke::test::ShellQuote(folder.Path().string()) + " 2>&1");
    ASSERT_EQ(written.status, 0) << written.output;
    std::string bee;
    ASSERT_TRUE(ke::FileStream::ReadBinaryFile(folder / "bee.glb", bee));
    {
        Assimp::Importer importer;
        std::string error;
        const aiScene* scene =
            ReadModelFile(importer, (folder / "bee.glb").string(), ke::studio::kUberImportFlags, error);
        ASSERT_NE(scene, nullptr) << error;
        EXPECT_EQ(scene->mNumMeshes, 2u);
    }

    std::string noSlash = bee;
    const size_t mime = noSlash.find("image/png");
    ASSERT_NE(mime, std::string::npos);
    noSlash[mime + 5] = '%';
    std::string longChunk = bee;
    longChunk[12] = '\xF0';
    longChunk[13] = '\xFF';
    longChunk[14] = '\xFF';
    longChunk[15] = '\x7F';
    const struct
    {
        const char* file;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"no-slash.glb", noSlash, "glTF image whose mimeType has no '/'"},
        {"long-chunk.glb", longChunk, "binary glTF whose JSON chunk is longer than the file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        Write(folder / c.file, c.bytes);
        Assimp::Importer importer;
        std::string error;
        EXPECT_EQ(ReadModelFile(importer, (folder / c.file).string(), ke::studio::kUberImportFlags, error), nullptr);
        EXPECT_EQ(error, c.reason);
        // The model objects read their files this way.
        ke::studio::UberObjectData data;
        EXPECT_FALSE(data.Load((folder / c.file).string()));
    }
}

// Assimp's OpenGEX reader reads past the end of its copy of these texts
// (AddressSanitizer stops the dev build there); no model is read as
// OpenGEX, from memory under any hint or from a file of its extension.
TEST(ModelImportTest, OpenGexTextsFindNoReader)
{
    const struct
    {
        const char* hint;
        std::string bytes;
    } fromMemory[] = {
        {"", "Metric {x "},
        {"gltf", "metrico "},
        {"ogex", "Metric {x "},
    };
    for (const auto& c : fromMemory)
    {
        SCOPED_TRACE(c.bytes);
        Assimp::Importer importer;
        std::string error;
        EXPECT_EQ(ke::studio::ReadModelFromMemory(importer, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                  c.bytes.size(), 0, c.hint, error),
                  nullptr);
        EXPECT_FALSE(error.empty());
    }
    const ke::test::TempDir folder;
    Write(folder / "model.ogex", "Metric (key = \"distance\") {float {1.0}}\n"
                                 "GeometryNode {ObjectRef {ref {$mesh}}}\n"
                                 "GeometryObject $mesh {Mesh (primitive = \"triangles\") {\n"
                                 "VertexArray (attrib = \"position\") {float[3] {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}\n"
                                 "IndexArray {unsigned_int32[3] {{0, 1, 2}}}}}\n");
    Assimp::Importer importer;
    std::string error;
    EXPECT_EQ(ReadModelFile(importer, (folder / "model.ogex").string(), 0, error), nullptr);
    EXPECT_NE(error.find("No suitable reader"), std::string::npos) << error;
}

// Assimp's OBJ reader reads past the end of its copy of a file whose last
// face line holds a vertical tab (AddressSanitizer stops the dev build
// there): text models holding one are refused, from memory under any hint
// and from a file; binary ones (with zero bytes) are not, nor the same
// texts without it.
TEST(ModelImportTest, TextModelsHoldingAVerticalTabAreRefused)
{
    const std::string open = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1/1 2/1/1 3/1/1";
    for (const char* tail : {"\v\v\v\v", " \v", "\v\v\n"})
    {
        for (const char* hint : {"obj", ""})
        {
            SCOPED_TRACE(testing::Message() << hint << ": " << testing::PrintToString(tail));
            const std::string bytes = open + tail;
            Assimp::Importer importer;
            std::string error;
            EXPECT_EQ(ke::studio::ReadModelFromMemory(importer, reinterpret_cast<const uint8_t*>(bytes.data()),
                                                      bytes.size(), 0, hint, error),
                      nullptr);
            EXPECT_EQ(error, "text model holding a vertical tab");
        }
    }
    EXPECT_EQ(Refusal(std::string("glTF\v\0\0\0", 8)), nullptr);

    const ke::test::TempDir folder;
    Write(folder / "tab.obj", open + "\v");
    Write(folder / "plain.obj", open + "\n");
    Assimp::Importer importer;
    std::string error;
    EXPECT_EQ(ReadModelFile(importer, (folder / "tab.obj").string(), 0, error), nullptr);
    EXPECT_EQ(error, "text model holding a vertical tab");
    const aiScene* scene = ReadModelFile(importer, (folder / "plain.obj").string(), 0, error);
    ASSERT_NE(scene, nullptr) << error;
    ASSERT_EQ(scene->mNumMeshes, 1u);
    EXPECT_EQ(scene->mMeshes[0]->mNumFaces, 1u);
}

// The JSON is read as assimp's reader decodes it: escaped names and slashes
// count, and a value is compared up to its first NUL, as assimp's C string
// of it ends there.
TEST(ModelImportTest, MimeTypesAreReadAsTheirDecodedText)
{
    const struct
    {
        std::string json;
        bool refused;
    } cases[] = {
        {R"({"images": [{"mimeType": "image/jpeg"}]})", false},
        {R"({"images": [{"mimeType" : "image\/png"}]})", false},
        {R"({"images": [{"mimeType": "image\u002Fpng"}]})", false},
        {R"({"images": [{"mimeType": "png"}]})", true},
        {R"({"images": [{"mime\u0054ype": "png"}]})", true},
        {R"({"images": [{"mimeType": "image\u0000/png"}]})", true},
        {R"({"images": [{"name": "mimeType", "uri": "a.png"}]})", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Refusal(c.json) != nullptr, c.refused) << c.json;
    }
}
} // namespace

namespace
{
using ke::studio::MaterialLibraryRefusal;
using ke::studio::ReadModelFromMemory;

const char* LibraryRefusal(const std::string& bytes)
{
    return MaterialLibraryRefusal(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Assimp's OBJ reader crashes on a texture statement that comes before the
// library's first material.
TEST(ModelImportTest, MaterialLibrariesWithATextureBeforeAnyMaterialAreRefused)
{
    const struct
    {
        std::string mtl;
        bool refused;
    } cases[] = {
        {"bump a.png\n", true},
        {"# a comment\nmap_Kd a.png\nnewmtl red\n", true},
        {"  norm a.png", true},
        {"mtllib a\r\nbumpump", true},
        {"newmtl red\nmap_Kd a.png\nbump b.png\n", false},
        {"Kd 1 1 1\nNs 10\nnewmtl red\n", false},
        {"", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(LibraryRefusal(c.mtl) != nullptr, c.refused) << c.mtl;
    }
}

// A model file's material library comes from its folder and is checked
// first: a sound one gives its materials, a refused one none, and the model
// loads either way. Model bytes from memory open no file: an absolute
// library path names nothing, and the bytes are never read as a library.
TEST(ModelImportTest, MaterialLibrariesComeCheckedFromTheModelsFolderAndNeverFromMemory)
{
    const ke::test::TempDir folder;
    Write(folder / "red.mtl", "newmtl paint\nKd 1 0 0\n");
    Write(folder / "bad.mtl", "bump a.png\n");
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl paint\nf 1 2 3\n";
    // The materials whose diffuse colour red.mtl gave.
    auto redMaterials = [](const aiScene* scene) {
        int red = 0;
        for (unsigned i = 0; i < scene->mNumMaterials; ++i)
        {
            aiColor3D colour;
            red += scene->mMaterials[i]->Get(AI_MATKEY_COLOR_DIFFUSE, colour) == aiReturn_SUCCESS &&
                   colour == aiColor3D(1.0f, 0.0f, 0.0f);
        }
        return red;
    };
    for (const char* library : {"red.mtl", "bad.mtl"})
    {
        SCOPED_TRACE(library);
        Write(folder / "model.obj", "mtllib " + std::string(library) + "\n" + triangle);
        Assimp::Importer importer;
        std::string error;
        const aiScene* scene = ReadModelFile(importer, (folder / "model.obj").string(), 0, error);
        ASSERT_NE(scene, nullptr) << error;
        EXPECT_EQ(redMaterials(scene), library == std::string("red.mtl") ? 1 : 0);
    }

    const std::string inMemory[] = {
        "mtllib " + (folder / "red.mtl").string() + "\n" + triangle,
        "mtllib a\nbumpump" + std::string("\n") + triangle,
    };
    for (const std::string& bytes : inMemory)
    {
        Assimp::Importer importer;
        std::string error;
        const aiScene* scene = ReadModelFromMemory(importer, reinterpret_cast<const uint8_t*>(bytes.data()),
                                                   bytes.size(), 0, "obj", error);
        ASSERT_NE(scene, nullptr) << error;
        EXPECT_EQ(redMaterials(scene), 0) << bytes;
    }
}
} // namespace
