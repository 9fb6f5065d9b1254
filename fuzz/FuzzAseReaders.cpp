// ASE model text from outside through every list reader of the ASE import,
// and the physics module's two routines over them. Long lines, binary bytes
// and files that end early must not crash or read past the file.

#include "kvImport3D/kvImportASEParser.h"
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
    // Every reader from the start of the file, then the readers one after
    // the other on one file, as a model reader calls them, until it ends.
    for (int32_t kind = 1; kind <= 13; ++kind)
    {
        std::rewind(file);
        KvImportASE::ReaderOf(kind)(file);
    }
    std::rewind(file);
    for (int round = 0; round < 64 && !std::feof(file); ++round)
    {
        KvPhysAseSkipCVertexLine(file);
        KvPhysAseReadMeshVertexList(file);
        KvImportASE::ReaderOf(1 + round % 12)(file);
    }
    std::fclose(file);
    return 0;
}
