// ASE model text from outside through the physics module's two ASE record
// readers: the vertex list and the dropped colour-vertex line. Long lines,
// binary bytes and files that end early must not crash or read past the file.

#include "kvPhys/EngineRoutines.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = std::tmpfile();
    if (file == nullptr)
        return 0;
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
    {
        std::fclose(file);
        return 0;
    }
    std::rewind(file);
    // The readers as the model reader calls them one after the other on one
    // file, until it ends.
    for (int round = 0; round < 64 && !std::feof(file); ++round)
    {
        KvPhysAseSkipCVertexLine(file);
        KvPhysAseReadMeshVertexList(file);
    }
    std::fclose(file);
    return 0;
}
