#pragma once

// The list readers of the ASE text model format (files that begin with
// "3DSMAX_ASCIIEXPORT"). A list reader reads the lines of one list block from
// an open text file, positioned after the line that opens the block, up to
// its closing brace, and returns the records as a Value. No driver comes
// with them: the caller finds a list block and calls its reader.
//
// Value::state after a reader:
//   1  an element could not be stored (the storage cannot grow), or a shape
//      vertex's index is not its position;
//   2  the list ended without a closing brace: at the end of the file, at a
//      line that is not one of its records, at a line of more than 255
//      characters (the file is left inside that line) or at a line holding a
//      NUL byte;
//   3  it was closed by a line whose first token begins with '}'.
// Fields are scanned with width-limited conversions from a 256-byte line
// buffer, so no input reads or writes past it. The records read before the
// end stay in the value.
//
// A "*MESH_VERTEX" line with fewer than five fields prints "ASE import file
// read error in FILE : LINE; bad vertex #I\n" on kvOut and is stored as a
// zero vertex (a line that converts no index keeps the previous line's
// index). Every 131,072 elements the mesh readers (kinds 6 to 12) print
// "Vertex ", "Face ", "TVertex ", "TFace ", "CVertex ", "CFace " or "Normal "
// with the element's position grouped by commas and two blanks, then as many
// backspaces, on kvOut. Readers share no state: any thread may read its own
// file.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <variant>
#include <vector>

namespace KvImportASE
{
// Kinds 1 to 13, one per list reader.
enum Kind : int32_t
{
    kBezierFloatKeys = 1, // CONTROL_FLOAT_BEZIER
    kShapeVertices = 2,   // SHAPE_LINE
    kRotSamples = 3,      // CONTROL_ROT_TRACK
    kPosSamples = 4,      // CONTROL_POS_TRACK
    kScaleSamples = 5,    // CONTROL_SCALE_TRACK
    kMeshVertices = 6,    // MESH_VERTEX_LIST
    kMeshFaces = 7,       // MESH_FACE_LIST
    kMeshTVerts = 8,      // MESH_TVERTLIST
    kMeshTFaces = 9,      // MESH_TFACELIST
    kMeshVertCols = 10,   // MESH_CVERTLIST
    kMeshCFaces = 11,     // MESH_CFACELIST
    kMeshNormals = 12,    // MESH_NORMALS
    kSkippedLine = 13,    // the second MESH_NUMCVERTEX line: dropped
};

// Kinds 2, 6, 8 and 10: x, y, z (u, v, w; r, g, b) and the record's index.
struct Vertex
{
    float x, y, z;
    int32_t index;
};

struct BezierFloatKey
{
    float value, inTangent, outTangent;
    int32_t time, flags;
};

struct RotSample
{
    float axis[3];
    float angle;
    int32_t time;
};

struct PosSample
{
    float x, y, z;
    int32_t time;
};

struct ScaleSample
{
    float scale[3];
    float axis[3];
    float angle;
    int32_t time;
};

// 16 words; what a line does not give is -1 (edge flags 0 without "AB:").
struct Face
{
    int32_t a, b, c;
    int32_t ab, bc, ca;
    int32_t smoothing[6];
    int32_t spare[3];
    int32_t materialId;
};

// Kinds 9 and 11: the position in the list is the face's index.
struct IndexFace
{
    int32_t index[3];
};

// Kind 12: the face normal line and the three vertex normal lines after it.
struct FaceNormals
{
    float normal[3];
    int32_t face;
    int32_t vertex[3];
    float vertexNormal[3][3];
};

// A growing array whose storage grows by a fixed step of zero-filled
// elements.
template <class T>
class ElementArray
{
public:
    explicit ElementArray(uint32_t step) : m_step(step) {}

    // Index of the new zero element (the old count), or -1 when the storage
    // cannot grow.
    int64_t Append()
    {
        if (m_count == m_elements.size())
        {
            if (m_elements.size() > UINT32_MAX - m_step)
                return -1;
            try
            {
                m_elements.resize(m_elements.size() + m_step);
            }
            catch (const std::bad_alloc&)
            {
                return -1;
            }
        }
        return m_count++;
    }

    T& operator[](uint32_t i) { return m_elements[i]; }
    std::span<const T> Elements() const { return {m_elements.data(), m_count}; }
    uint32_t Capacity() const { return static_cast<uint32_t>(m_elements.size()); }
    uint32_t Count() const { return m_count; }

private:
    uint32_t m_step;
    uint32_t m_count = 0;
    std::vector<T> m_elements;
};

struct Value
{
    int32_t state = 0;
    int32_t kind = 0;
    std::variant<std::monostate, ElementArray<Vertex>, ElementArray<BezierFloatKey>, ElementArray<RotSample>,
                 ElementArray<PosSample>, ElementArray<ScaleSample>, ElementArray<Face>, ElementArray<IndexFace>,
                 ElementArray<FaceNormals>>
        array;

    // Frees any previous array and attaches an empty one of the kind: 0, or
    // -1 for a kind outside 1 to 13.
    int Init(int32_t newKind);
    // Frees the array and sets the kind to 0.
    void Free();

    // The records; empty when the value holds another element type.
    template <class T>
    std::span<const T> Elements() const
    {
        const auto* held = std::get_if<ElementArray<T>>(&array);
        return held != nullptr ? held->Elements() : std::span<const T>{};
    }
};

// Each reader returns a new value, or null when it cannot be allocated.
std::unique_ptr<Value> ReadBezierFloatKeys(FILE* file);
std::unique_ptr<Value> ReadShapeVertices(FILE* file);
std::unique_ptr<Value> ReadRotSamples(FILE* file);
std::unique_ptr<Value> ReadPosSamples(FILE* file);
std::unique_ptr<Value> ReadScaleSamples(FILE* file);
std::unique_ptr<Value> ReadMeshVertices(FILE* file);
std::unique_ptr<Value> ReadMeshFaces(FILE* file);
std::unique_ptr<Value> ReadMeshTVerts(FILE* file);
std::unique_ptr<Value> ReadMeshTFaces(FILE* file);
std::unique_ptr<Value> ReadMeshVertCols(FILE* file);
std::unique_ptr<Value> ReadMeshCFaces(FILE* file);
std::unique_ptr<Value> ReadMeshNormals(FILE* file);
// Reads one line unless at the end of the file and drops it: state 2.
std::unique_ptr<Value> SkipLine(FILE* file);

using ListReader = std::unique_ptr<Value> (*)(FILE* file);
// The reader of a kind, null outside 1 to 13.
ListReader ReaderOf(int32_t kind);
} // namespace KvImportASE
