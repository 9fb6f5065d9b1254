// The ASE list readers next to libassimp's ASE importer on the same file: a
// mesh of one million vertices and a face list that uses each vertex once.
// The readers get the file positioned at each list, as the tool that seeks
// a block gives it; assimp reads the whole file. Compare the two times.

#include "kvImport3D/kvImportASEParser.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
constexpr int kVertices = 1000000;

struct AseFile
{
    std::string path;
    long vertexList = 0; // offsets after the lines that open the lists
    long faceList = 0;

    AseFile()
    {
        path = (std::filesystem::temp_directory_path() / ("kvbench-" + std::to_string(getpid()) + ".ase")).string();
        FILE* file = std::fopen(path.c_str(), "w");
        std::fprintf(file, "*3DSMAX_ASCIIEXPORT\t200\n*GEOMOBJECT {\n\t*NODE_NAME \"m\"\n\t*MESH {\n\t\t*TIMEVALUE 0\n");
        std::fprintf(file, "\t\t*MESH_NUMVERTEX %d\n\t\t*MESH_NUMFACES %d\n\t\t*MESH_VERTEX_LIST {\n", kVertices,
                     kVertices / 3);
        vertexList = std::ftell(file);
        for (int i = 0; i < kVertices; ++i)
            std::fprintf(file, "\t\t\t*MESH_VERTEX %6d\t%.4f\t%.4f\t%.4f\n", i, i * 0.001f, (i % 977) * 0.5f,
                         -(i % 613) * 0.25f);
        std::fprintf(file, "\t\t}\n\t\t*MESH_FACE_LIST {\n");
        faceList = std::ftell(file);
        for (int f = 0; f < kVertices / 3; ++f)
            std::fprintf(file,
                         "\t\t\t*MESH_FACE %6d:    A: %6d B: %6d C: %6d AB:    1 BC:    1 CA:    0\t *MESH_SMOOTHING 1 "
                         "\t*MESH_MTLID 0\n",
                         f, 3 * f, 3 * f + 1, 3 * f + 2);
        std::fprintf(file, "\t\t}\n\t}\n}\n");
        std::fclose(file);
    }
    ~AseFile() { std::remove(path.c_str()); }
};

const AseFile& File()
{
    static const AseFile file;
    return file;
}

void BM_KvImportASEReadMeshLists(benchmark::State& state)
{
    const AseFile& ase = File();
    for (auto _ : state)
    {
        FILE* file = std::fopen(ase.path.c_str(), "r");
        std::fseek(file, ase.vertexList, SEEK_SET);
        const auto vertices = KvImportASE::ReadMeshVertices(file);
        std::fseek(file, ase.faceList, SEEK_SET);
        const auto faces = KvImportASE::ReadMeshFaces(file);
        std::fclose(file);
        if (vertices->Elements<KvImportASE::Vertex>().size() != kVertices)
            state.SkipWithError("vertices lost");
        benchmark::DoNotOptimize(faces->Elements<KvImportASE::Face>().data());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_KvImportASEReadMeshLists)->Unit(benchmark::kMillisecond);

void BM_AssimpReadAseFile(benchmark::State& state)
{
    const AseFile& ase = File();
    for (auto _ : state)
    {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(ase.path, 0);
        if (scene == nullptr || scene->mNumMeshes == 0)
        {
            state.SkipWithError(importer.GetErrorString());
            break;
        }
        benchmark::DoNotOptimize(scene->mMeshes[0]->mVertices);
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_AssimpReadAseFile)->Unit(benchmark::kMillisecond);
} // namespace
