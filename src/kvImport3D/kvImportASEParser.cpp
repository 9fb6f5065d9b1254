/*
 * Reads the record blocks of an ASE text model, line by line, into typed growing arrays held by a
 * Value. Each list reader gives ReadList a line handler; ReadList fetches lines with ReadLine,
 * passes them on and turns the handler's Step into either another round or the value's final
 * state. Handlers scan with sscanf, test keyword and field count, and add records through
 * AppendTo. The caller must have consumed the block's opening line first. ReaderOf maps a kind
 * number to its reader.
 */
#include "kvImport3D/kvImportASEParser.h"

#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <cstring>
#include <string>

namespace KvImportASE
{
namespace
{
constexpr uint32_t kProgressStep = 131072;
// The scan formats spell this limit out as %255s, and Line and Token are sized from it. Change
// them together, or a token may overrun its buffer.
constexpr size_t kMaxLine = 255;

using Line = char[kMaxLine + 1];
// A token of a line: a line holds no longer one.
using Token = char[kMaxLine + 1];

enum class LineRead
{
    Line,
    End,
    Refused, // too long, or a NUL byte
};

// One line without its line break. A longer line than kMaxLine is refused
// with the file left inside it.
LineRead ReadLine(FILE* file, Line& line)
{
    size_t n = 0;
    bool hasNul = false;
    int c;
    // A file is read by one thread: no lock taken per character.
    while ((c = getc_unlocked(file)) != EOF && c != '\n')
    {
        // Tested before the store, so a line of exactly 255 characters passes; the 256th, already
        // taken from the file, refuses it.
        if (n == kMaxLine)
            return LineRead::Refused;
        // A NUL would end the text early for sscanf and hide the rest, so such a line is read to
        // its break and then refused.
        hasNul |= c == 0;
        line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    // A last line without a line break still counts as a line; End comes on the next call, when
    // nothing is read. A blank line stops on '\n' instead and is returned as an empty Line.
    if (c == EOF && n == 0)
        return LineRead::End;
    return hasNul ? LineRead::Refused : LineRead::Line;
}

// The backspaces return the cursor to the start, so the next progress text overwrites this one.
// "Vertex " with 131071 gives "Vertex 131,071" and two blanks, 16 characters, then 16 backspaces.
void PrintProgress(const char* name, uint32_t position)
{
    std::string text = std::string(name) + kvIntToStrGrouped(static_cast<int32_t>(position), 0, ' ', ',') + "  ";
    text.append(text.size(), '\b');
    kvOut.WriteStr(text.c_str());
}

// What one line gives to a list: go on, or end with a state.
enum class Step
{
    // The line was accepted but added no element. ReadList then skips the progress check, which
    // could otherwise print the same count again.
    Next,
    Stored,
    // Becomes state 3 when the keyword begins with '}' and state 2 otherwise, so handlers need not
    // tell a closing brace from a foreign line.
    End2,
    End1,
};

// std::get throws when T is not the element type held, so a handler's T must agree with what
// Value::Init attaches for its kind.
template <class T>
ElementArray<T>& ArrayOf(Value& value)
{
    return std::get<ElementArray<T>>(value.array);
}

// Appends one zero element: null when the storage cannot grow.
template <class T>
T* AppendTo(Value& value)
{
    ElementArray<T>& array = ArrayOf<T>(value);
    const uint32_t expected = array.Count();
    // Append's -1 is compared as a 64-bit value, so it cannot equal any 32-bit count.
    if (array.Append() != expected)
        return nullptr;
    // Valid until the next Append, which may move the storage.
    return &array[expected];
}

// The scan of a line converted nothing, or its first token closes the list.
bool Closes(int fields, const Token& keyword) { return fields > 0 && keyword[0] == '}'; }

// The line loop behind the list readers. handleLine scans the line's first token into keyword,
// appends what it wants to keep and returns a Step. A null progressName keeps the reader silent.
// The result is null when the Value cannot be allocated or Init rejects the kind.
template <class Handler>
std::unique_ptr<Value> ReadList(FILE* file, int32_t kind, const char* progressName, Handler&& handleLine)
{
    auto value = std::unique_ptr<Value>(new (std::nothrow) Value);
    if (value == nullptr || value->Init(kind) != 0)
        return nullptr;
    Line line;
    for (LineRead read; (read = ReadLine(file, line)) != LineRead::End;)
    {
        if (read == LineRead::Refused)
        {
            value->state = 2;
            return value;
        }
        Token keyword;
        // sscanf leaves keyword untouched on a blank line; emptying it first keeps leftover bytes
        // from passing for a closing brace.
        keyword[0] = '\0';
        const Step step = handleLine(*value, line, keyword);
        if (step == Step::Next)
            continue;
        if (step == Step::End2 && keyword[0] == '}')
        {
            value->state = 3;
            return value;
        }
        if (step != Step::Stored)
        {
            value->state = step == Step::End1 ? 1 : 2;
            return value;
        }
        if (progressName != nullptr)
        {
            // Only the handler knows the element type, so the count comes from visiting whichever
            // array is held.
            const uint32_t count = std::visit(
                [](const auto& array) -> uint32_t {
                    // Decided at compile time, because std::monostate has no Count to call.
                    if constexpr (std::is_same_v<std::decay_t<decltype(array)>, std::monostate>)
                        return 0;
                    else
                        return array.Count();
                },
                value->array);
            // Reached after a stored record only, so count is at least 1 and count - 1 cannot
            // wrap. The first text appears with the 131,072nd element, at position 131071.
            if (count % kProgressStep == 0)
                PrintProgress(progressName, count - 1);
        }
    }
    value->state = 2;
    return value;
}

// The common check of a scanned line: a closing brace or a wrong keyword
// ends the list; fewer fields than the minimum too.
Step Check(int fields, const Token& keyword, const char* expected, int minimum)
{
    // sscanf gives -1 for a blank line, so a blank line ends the list just as an unknown keyword
    // does.
    if (fields <= 0 || Closes(fields, keyword) || std::strcmp(keyword, expected) != 0 || fields < minimum)
        return Step::End2;
    return Step::Stored;
}

// Kinds 6, 8 and 10: "%s%d%f%f%f" into x, y, z and the index.
std::unique_ptr<Value> ReadVertexKind(FILE* file, int32_t kind, const char* keywordOfLine, const char* progressName)
{
    // Declared outside the handler so that it survives from line to line: sscanf leaves it alone
    // when no number follows the keyword.
    int32_t index = 0;
    return ReadList(file, kind, progressName, [&](Value& value, const char* line, Token& keyword) {
        float x = 0, y = 0, z = 0;
        const int fields = std::sscanf(line, "%255s%d%f%f%f", keyword, &index, &x, &y, &z);
        if (fields <= 0 || Closes(fields, keyword))
            return Step::End2;
        const bool ownKeyword = std::strcmp(keyword, keywordOfLine) == 0;
        // A short mesh vertex line is reported whatever its keyword; only
        // a "*MESH_VERTEX" one is kept, as a zero vertex.
        if (fields < 5 && kind == kMeshVertices)
        {
            // The file name and line number printed are those of this source, not of the text
            // being read.
            kvOut.WriteStr("ASE import file read error in ")
                .WriteStr(__FILE__)
                .WriteStr(" : ")
                .WriteInt(__LINE__)
                .WriteStr("; bad vertex #")
                .WriteInt(index)
                .WriteStr("\n");
            // Coordinates converted before the scan stopped are dropped: "*MESH_VERTEX 7 1.5" is
            // stored as 0, 0, 0 with index 7.
            x = y = z = 0;
        }
        else if (fields < 5)
            return Step::End2;
        if (!ownKeyword)
            return Step::End2;
        Vertex* v = AppendTo<Vertex>(value);
        if (v == nullptr)
            return Step::End1;
        *v = Vertex{x, y, z, index};
        return Step::Stored;
    });
}

// Kinds 9 and 11: "%s%s%d%d%d", the face's own index token not stored.
std::unique_ptr<Value> ReadIndexFaceKind(FILE* file, int32_t kind, const char* keywordOfLine, const char* progressName)
{
    return ReadList(file, kind, progressName, [&](Value& value, const char* line, Token& keyword) {
        // Scanned as text, so a colon attached to the index, as in "12:", does not stop the three
        // number conversions after it.
        Token indexToken;
        int32_t i[3] = {0, 0, 0};
        const int fields = std::sscanf(line, "%255s%255s%d%d%d", keyword, indexToken, &i[0], &i[1], &i[2]);
        if (Check(fields, keyword, keywordOfLine, 5) != Step::Stored)
            return Step::End2;
        IndexFace* f = AppendTo<IndexFace>(value);
        if (f == nullptr)
            return Step::End1;
        *f = IndexFace{{i[0], i[1], i[2]}};
        return Step::Stored;
    });
}

// The smoothing groups and the material id among the tokens after the fixed
// part of a face line: each of the first three kept tokens that has a
// successor names what that successor holds.
void ReadFaceTail(Face& face, const Token* tail, int kept)
{
    // Tokens from kept onwards were not filled by sscanf, and the bounds keep them unread; a kept
    // of zero or less reads none.
    for (int i = 0; i < 3 && i + 1 < kept; ++i)
    {
        // Neighbouring pairs overlap because the group list may be empty. In "*MESH_SMOOTHING
        // *MESH_MTLID 3" the first pair converts nothing and leaves the groups at -1, while the
        // second sets materialId to 3. A successor "1,2" fills two groups and leaves the other
        // four at -1.
        if (std::strcmp(tail[i], "*MESH_SMOOTHING") == 0)
            std::sscanf(tail[i + 1], "%d,%d,%d,%d,%d,%d", &face.smoothing[0], &face.smoothing[1], &face.smoothing[2],
                        &face.smoothing[3], &face.smoothing[4], &face.smoothing[5]);
        else if (std::strcmp(tail[i], "*MESH_MTLID") == 0)
            std::sscanf(tail[i + 1], "%d", &face.materialId);
    }
}

Step ReadFaceLine(Value& value, const char* line, Token& keyword)
{
    Token index, la, lb, lc, lab, lbc, lca;
    Token tail[6];
    Face face;
    // Bytes of 0xFF make each field -1, which works because Face holds nothing but int32_t values.
    std::memset(&face, 0xFF, sizeof face);
    face.ab = face.bc = face.ca = 0;
    int fields;
    int fixed;
    if (std::strstr(line, "AB:") != nullptr)
    {
        // Fields ahead of the tail: keyword and index, three corner labels with numbers, three
        // edge labels with numbers, 2 + 6 + 6 = 14. The other layout lacks the edges, 2 + 6 = 8.
        fixed = 14;
        fields = std::sscanf(line, "%255s%255s%255s%d%255s%d%255s%d%255s%d%255s%d%255s%d%255s%255s%255s%255s%255s%255s",
                             keyword, index, la, &face.a, lb, &face.b, lc, &face.c, lab, &face.ab, lbc, &face.bc, lca,
                             &face.ca, tail[0], tail[1], tail[2], tail[3], tail[4], tail[5]);
    }
    else
    {
        fixed = 8;
        fields = std::sscanf(line, "%255s%255s%255s%d%255s%d%255s%d%255s%255s%255s%255s%255s%255s", keyword, index,
                             la, &face.a, lb, &face.b, lc, &face.c, tail[0], tail[1], tail[2], tail[3], tail[4],
                             tail[5]);
    }
    // Eight fields suffice in both layouts, so a line cut within its edge part is kept, with the
    // edge flags not reached left at 0.
    if (Check(fields, keyword, "*MESH_FACE", 8) != Step::Stored)
        return Step::End2;
    // A full line with 18 fields leaves 18 - 14 = 4 tail tokens. A line cut after 10 fields gives
    // -4, and the tail is not touched.
    ReadFaceTail(face, tail, fields - fixed);
    Face* f = AppendTo<Face>(value);
    if (f == nullptr)
        return Step::End1;
    *f = face;
    return Step::Stored;
}
} // namespace

// The numbers are growth steps, not sizes: an array takes no storage until its first Append, and
// 20,000 mesh vertices take two steps of 16384. Several kinds share an element type, so kind and
// not the array's type tells them apart. For an unknown kind the value has already been freed when
// -1 is returned.
int Value::Init(int32_t newKind)
{
    Free();
    switch (newKind)
    {
    case kBezierFloatKeys: array.emplace<ElementArray<BezierFloatKey>>(64); break;
    case kShapeVertices: array.emplace<ElementArray<Vertex>>(64); break;
    case kRotSamples: array.emplace<ElementArray<RotSample>>(4096); break;
    case kPosSamples: array.emplace<ElementArray<PosSample>>(4096); break;
    case kScaleSamples: array.emplace<ElementArray<ScaleSample>>(64); break;
    case kMeshVertices: array.emplace<ElementArray<Vertex>>(16384); break;
    case kMeshFaces: array.emplace<ElementArray<Face>>(32768); break;
    case kMeshTVerts: array.emplace<ElementArray<Vertex>>(8192); break;
    case kMeshTFaces: array.emplace<ElementArray<IndexFace>>(8192); break;
    case kMeshVertCols: array.emplace<ElementArray<Vertex>>(4096); break;
    case kMeshCFaces: array.emplace<ElementArray<IndexFace>>(4096); break;
    case kMeshNormals: array.emplace<ElementArray<FaceNormals>>(16384); break;
    case kSkippedLine: break;
    default: return -1;
    }
    kind = newKind;
    return 0;
}

// Replacing the array by std::monostate destroys it with its storage; state keeps its value.
void Value::Free()
{
    array.emplace<std::monostate>();
    kind = 0;
}

std::unique_ptr<Value> ReadBezierFloatKeys(FILE* file)
{
    return ReadList(file, kBezierFloatKeys, nullptr, [](Value& value, const char* line, Token& keyword) {
        BezierFloatKey k{};
        // The line gives the time before the value and tangents, unlike the struct, so the targets
        // are named one by one.
        const int fields = std::sscanf(line, "%255s%d%f%f%f%d", keyword, &k.time, &k.value, &k.inTangent,
                                       &k.outTangent, &k.flags);
        if (Check(fields, keyword, "*CONTROL_BEZIER_FLOAT_KEY", 6) != Step::Stored)
            return Step::End2;
        BezierFloatKey* e = AppendTo<BezierFloatKey>(value);
        if (e == nullptr)
            return Step::End1;
        *e = k;
        return Step::Stored;
    });
}

std::unique_ptr<Value> ReadShapeVertices(FILE* file)
{
    return ReadList(file, kShapeVertices, nullptr, [](Value& value, const char* line, Token& keyword) {
        Vertex v{};
        const int fields = std::sscanf(line, "%255s%d%f%f%f", keyword, &v.index, &v.x, &v.y, &v.z);
        if (fields <= 0 || Closes(fields, keyword))
            return Step::End2;
        // The count is checked for presence but not used; storage grows as the vertices arrive.
        if (std::strcmp(keyword, "*SHAPE_VERTEXCOUNT") == 0)
            return fields < 2 ? Step::End2 : Step::Next;
        if ((std::strcmp(keyword, "*SHAPE_VERTEX_KNOT") != 0 && std::strcmp(keyword, "*SHAPE_VERTEX_INTERP") != 0) ||
            fields < 5)
            return Step::End2;
        // Both vertex keywords share one running index: after two stored vertices the next line
        // must carry 2. The 64-bit comparison keeps a negative index from matching a large count.
        if (static_cast<int64_t>(v.index) != ArrayOf<Vertex>(value).Count())
            return Step::End1;
        Vertex* e = AppendTo<Vertex>(value);
        if (e == nullptr)
            return Step::End1;
        *e = v;
        return Step::Stored;
    });
}

std::unique_ptr<Value> ReadRotSamples(FILE* file)
{
    return ReadList(file, kRotSamples, nullptr, [](Value& value, const char* line, Token& keyword) {
        RotSample s{};
        const int fields =
            std::sscanf(line, "%255s%d%f%f%f%f", keyword, &s.time, &s.axis[0], &s.axis[1], &s.axis[2], &s.angle);
        if (Check(fields, keyword, "*CONTROL_ROT_SAMPLE", 6) != Step::Stored)
            return Step::End2;
        RotSample* e = AppendTo<RotSample>(value);
        if (e == nullptr)
            return Step::End1;
        *e = s;
        return Step::Stored;
    });
}

std::unique_ptr<Value> ReadPosSamples(FILE* file)
{
    return ReadList(file, kPosSamples, nullptr, [](Value& value, const char* line, Token& keyword) {
        PosSample s{};
        const int fields = std::sscanf(line, "%255s%d%f%f%f", keyword, &s.time, &s.x, &s.y, &s.z);
        if (Check(fields, keyword, "*CONTROL_POS_SAMPLE", 5) != Step::Stored)
            return Step::End2;
        PosSample* e = AppendTo<PosSample>(value);
        if (e == nullptr)
            return Step::End1;
        *e = s;
        return Step::Stored;
    });
}

std::unique_ptr<Value> ReadScaleSamples(FILE* file)
{
    return ReadList(file, kScaleSamples, nullptr, [](Value& value, const char* line, Token& keyword) {
        ScaleSample s{};
        const int fields = std::sscanf(line, "%255s%d%f%f%f%f%f%f%f", keyword, &s.time, &s.scale[0], &s.scale[1],
                                       &s.scale[2], &s.axis[0], &s.axis[1], &s.axis[2], &s.angle);
        // Keyword, time and the three scale factors are enough; an axis or angle the line leaves
        // out stays 0.
        if (Check(fields, keyword, "*CONTROL_SCALE_SAMPLE", 5) != Step::Stored)
            return Step::End2;
        ScaleSample* e = AppendTo<ScaleSample>(value);
        if (e == nullptr)
            return Step::End1;
        *e = s;
        return Step::Stored;
    });
}

std::unique_ptr<Value> ReadMeshVertices(FILE* file)
{
    return ReadVertexKind(file, kMeshVertices, "*MESH_VERTEX", "Vertex ");
}

std::unique_ptr<Value> ReadMeshFaces(FILE* file)
{
    return ReadList(file, kMeshFaces, "Face ", ReadFaceLine);
}

std::unique_ptr<Value> ReadMeshTVerts(FILE* file)
{
    return ReadVertexKind(file, kMeshTVerts, "*MESH_TVERT", "TVertex ");
}

std::unique_ptr<Value> ReadMeshTFaces(FILE* file)
{
    return ReadIndexFaceKind(file, kMeshTFaces, "*MESH_TFACE", "TFace ");
}

std::unique_ptr<Value> ReadMeshVertCols(FILE* file)
{
    return ReadVertexKind(file, kMeshVertCols, "*MESH_VERTCOL", "CVertex ");
}

std::unique_ptr<Value> ReadMeshCFaces(FILE* file)
{
    return ReadIndexFaceKind(file, kMeshCFaces, "*MESH_CFACE", "CFace ");
}

std::unique_ptr<Value> ReadMeshNormals(FILE* file)
{
    // Lines come in groups of four: the face normal opens an element, the
    // three vertex normals fill it, whichever keyword each line carries.
    uint32_t lineInGroup = 0;
    return ReadList(file, kMeshNormals, "Normal ", [&](Value& value, const char* line, Token& keyword) {
        int32_t index = 0;
        float n[3] = {0, 0, 0};
        const int fields = std::sscanf(line, "%255s%d%f%f%f", keyword, &index, &n[0], &n[1], &n[2]);
        if (fields <= 0 || Closes(fields, keyword) ||
            (std::strcmp(keyword, "*MESH_FACENORMAL") != 0 && std::strcmp(keyword, "*MESH_VERTEXNORMAL") != 0) ||
            fields < 5)
            return Step::End2;
        // Advances on accepted lines only. The sixth line has slot 5 % 4 = 1 and fills the first
        // vertex of the second element.
        const uint32_t slot = lineInGroup++ % 4;
        if (slot == 0)
        {
            FaceNormals* e = AppendTo<FaceNormals>(value);
            if (e == nullptr)
                return Step::End1;
            std::memcpy(e->normal, n, sizeof n);
            e->face = index;
            return Step::Stored;
        }
        // Slots 1 to 3 follow a slot 0 that appended an element, so Count is at least 1. A list
        // that ends within a group leaves the remaining vertex entries zero.
        ElementArray<FaceNormals>& array = ArrayOf<FaceNormals>(value);
        FaceNormals& e = array[array.Count() - 1];
        e.vertex[slot - 1] = index;
        std::memcpy(e.vertexNormal[slot - 1], n, sizeof n);
        return Step::Next;
    });
}

std::unique_ptr<Value> SkipLine(FILE* file)
{
    auto value = std::unique_ptr<Value>(new (std::nothrow) Value);
    if (value == nullptr)
        return nullptr;
    value->Init(kSkippedLine);
    Line line;
    // The end-of-file flag is set only once a read has hit the end, so ReadLine may still find
    // nothing. Its result is ignored, as the value returned is the same either way.
    if (!std::feof(file))
        ReadLine(file, line);
    value->state = 2;
    return value;
}

ListReader ReaderOf(int32_t kind)
{
    // The order must follow Kind, since kind - 1 is the index: kMeshFaces, 7, takes entry 6. A new
    // kind also needs a case in Value::Init and a wider bound below.
    static constexpr ListReader kReaders[] = {
        ReadBezierFloatKeys, ReadShapeVertices, ReadRotSamples,   ReadPosSamples, ReadScaleSamples,
        ReadMeshVertices,    ReadMeshFaces,     ReadMeshTVerts,   ReadMeshTFaces, ReadMeshVertCols,
        ReadMeshCFaces,      ReadMeshNormals,   SkipLine,
    };
    return kind >= 1 && kind <= 13 ? kReaders[kind - 1] : nullptr;
}
} // namespace KvImportASE
