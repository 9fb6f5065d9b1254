#pragma once

// The ASE text model reader's value record and its vertex-list reader, as
// far as the physics module's two ASE readers need them. A list reader
// reads the lines (at most 255 characters each; a longer line is read as
// several) of one list block from an open text file, positioned after the
// line that opens the block, up to its closing brace.
//
// state: 1 an element could not be stored, 2 the list ended at a line that
// is not one of its records or at the end of the file, 3 it was closed by a
// line whose first token begins with '}'. A vertex line with fewer than five
// fields prints "ASE import file read error in FILE : LINE; bad vertex #I\n"
// on kvOut and is stored as a zero vertex. Every 131,072 vertices a progress
// text "Vertex N  " and as many backspaces goes to kvOut. Readers share no
// state: any thread may read its own file.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

struct KvAseVertex
{
    float x, y, z;
    int32_t index;
};

struct KvAseValue
{
    static constexpr int32_t kVertexList = 6;
    static constexpr int32_t kSkippedLine = 13;

    int32_t state = 0;
    int32_t kind = 0;
    std::vector<KvAseVertex> vertices; // kind 6
};

// The vertices of a "MESH_VERTEX_LIST" block: kind 6.
std::unique_ptr<KvAseValue> KvAseReadVertexList(FILE* file);
