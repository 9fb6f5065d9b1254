/*
 * Feeds short ASE texts through temporary files to the list readers and checks the Value that
 * comes back: its kind, its end state and its records. In these cases state 3 means that the
 * closing brace was reached, 2 that something else ended the list, and 1 that a shape vertex was
 * out of sequence. Readers take lines from the current file position, so what is left in the file
 * shows where they stopped. Bad lines are reported on the captured output, and the records read
 * before them are kept.
 */
#include "kvImport3D/kvImportASEParser.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
using namespace KvImportASE;

// The text as an open file, positioned at its start.
struct TextFile
{
    // Owned by this struct and closed in its destructor; a copy would close the same handle twice,
    // so objects stay local and are passed on only as the raw handle.
    FILE* file;
    explicit TextFile(const std::string& text) : file(std::tmpfile())
    {
        // Writes size() bytes and does not stop at a zero byte, since some texts below contain
        // zeros on purpose.
        std::fwrite(text.data(), 1, text.size(), file);
        // Required between writing and reading on the same stream, and it puts the reader at the
        // first line.
        std::rewind(file);
    }
    ~TextFile() { std::fclose(file); }
    std::string Rest()
    {
        std::string rest;
        // Held as int so that the end of the file differs from a byte of value 255.
        for (int c; (c = std::fgetc(file)) != EOF;)
            rest += static_cast<char>(c);
        return rest;
    }
};

TEST(KvImportASEReadMeshVertices, ListsAndTheirEnds)
{
    const struct
    {
        const char* text;
        int32_t state;
        size_t count;
        // The line that ends a list is used up even when it belongs to something else: after the
        // *MESH_FACE line only "rest" is left, so a caller can't read that line again.
        const char* rest;
    } cases[] = {
        {"\t*MESH_VERTEX 0 1.5 2 -3\n*MESH_VERTEX 1 4 5 6\n*MESH_VERTEX    2\t7 8 9\n}\n*NEXT\n", 3, 3, "*NEXT\n"},
        {"*MESH_VERTEX 0 1 2 3\n", 2, 1, ""},                       // end of file without a brace
        {"*MESH_VERTEX 0 1 2 3\n*MESH_FACE 0\nrest", 2, 1, "rest"}, // not a vertex line
        {"\n*MESH_VERTEX 0 1 2 3\n", 2, 0, "*MESH_VERTEX 0 1 2 3\n"}, // an empty line ends it
        {"}", 3, 0, ""},
        {"", 2, 0, ""},
    };
    for (const auto& c : cases)
    {
        TextFile f(c.text);
        const auto value = ReadMeshVertices(f.file);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->kind, 6);
        EXPECT_EQ(value->state, c.state) << c.text;
        EXPECT_EQ(value->Elements<Vertex>().size(), c.count) << c.text;
        EXPECT_EQ(f.Rest(), c.rest) << c.text;
    }
    TextFile f("*MESH_VERTEX 0 1.5 2 -3\n*MESH_VERTEX 7 4 5 6\n}\n");
    const auto value = ReadMeshVertices(f.file);
    const auto vertices = value->Elements<Vertex>();
    ASSERT_EQ(vertices.size(), 2u);
    EXPECT_EQ(vertices[0].x, 1.5f);
    EXPECT_EQ(vertices[0].z, -3.0f);
    // The index is stored as written and need not match the position: 7 is accepted for the second
    // vertex.
    EXPECT_EQ(vertices[1].index, 7);
    EXPECT_EQ(vertices[1].y, 5.0f);
}

TEST(KvImportASEReadMeshVertices, BadVertexLines)
{
    kvtest::KvOutCapture capture;
    TextFile f("*MESH_VERTEX 4 1 2 3\n*MESH_VERTEX 5 1 x\n*MESH_VERTEX\n}\n");
    const auto value = ReadMeshVertices(f.file);
    EXPECT_EQ(value->state, 3);
    const auto vertices = value->Elements<Vertex>();
    // Mesh vertices keep their bad lines as records, so the positions of later vertices don't
    // shift and the list still ends normally at the brace.
    ASSERT_EQ(vertices.size(), 3u);
    EXPECT_EQ(vertices[1].index, 5);
    // The 1 before the faulty "x" did convert, but the whole position is dropped rather than kept
    // in part.
    EXPECT_EQ(vertices[1].x, 0.0f) << "a bad vertex is stored as zero";
    EXPECT_EQ(vertices[2].index, 5) << "no index converted: the previous line's";
    const std::string text = capture.Text();
    EXPECT_NE(text.find("ASE import file read error in "), std::string::npos);
    EXPECT_NE(text.find("; bad vertex #5\n"), std::string::npos);

    // A short line of another keyword is reported too, and ends the list.
    TextFile g("*MESH_VERTEX 0 1 2 3\n*MESH_TVERT 9\n*MESH_VERTEX 1 1 2 3\n");
    const auto ended = ReadMeshVertices(g.file);
    EXPECT_EQ(ended->state, 2);
    // Only the first vertex counts: the *MESH_TVERT line is reported with its own number 9 but not
    // stored, and the vertex after it is never reached.
    EXPECT_EQ(ended->Elements<Vertex>().size(), 1u);
    EXPECT_NE(capture.Text().find("; bad vertex #9\n"), std::string::npos);
}

// Lines that no ASE writer makes end every list with state 2, keeping what
// came before; nothing is read or written past the line buffer.
TEST(KvImportASEReaders, RefuseHostileLines)
{
    const std::string good = "*MESH_VERTEX 0 1 2 3\n";
    const struct
    {
        // A std::string with explicit lengths where the text holds a zero byte; built from a plain
        // literal, it would end at that zero and the case would test nothing.
        std::string text;
        size_t count;
    } cases[] = {
        {good + "*MESH_VERTEX 1 1 2 3" + std::string(10000, ' ') + "9\n" + good, 1},
        {good + std::string(256, 'x') + "\n}\n", 1}, // one character too long
        {good + std::string("*MESH_VERTEX 1 1 2 3\0junk\n", 26) + good, 1},
        {std::string("\0*MESH_VERTEX 0 1 2 3\n}\n", 24), 0},
        {good + "*MESH_VERTEX 1 1 2 3", 2}, // cut at the end of the file
    };
    for (const auto& c : cases)
    {
        TextFile f(c.text);
        const auto value = ReadMeshVertices(f.file);
        // Also true of the last case, where both vertices are good: without a brace the end of the
        // file still gives 2.
        EXPECT_EQ(value->state, 2) << c.text.substr(0, 40);
        EXPECT_EQ(value->Elements<Vertex>().size(), c.count) << c.text.substr(0, 40);
    }
    // A line of exactly 255 characters is still a line.
    TextFile edge(good + "*MESH_VERTEX 1 1 2 3" + std::string(255 - 20, ' ') + "\n}\n");
    // The vertex text has 20 characters and the padding brings it to 255, the longest line
    // accepted; the 256 characters above were refused.
    const auto value = ReadMeshVertices(edge.file);
    EXPECT_EQ(value->state, 3);
    EXPECT_EQ(value->Elements<Vertex>().size(), 2u);

    // Every reader over the same lines, and over missing fields.
    const std::string hostileTexts[] = {std::string(10000, '*') + "\n}\n", std::string("\0\0\0\n}\n", 6),
                                        "*MESH_FACE 0: A: 1\n}\n"};
    // Runs through every valid kind, so a newly added reader needs its number inside this range.
    // The neighbours 0 and 14 have no reader and give null.
    for (int32_t kind = 1; kind <= 13; ++kind)
    {
        for (const std::string& text : hostileTexts)
        {
            TextFile f(text);
            const auto hostile = ReaderOf(kind)(f.file);
            ASSERT_NE(hostile, nullptr);
            EXPECT_EQ(hostile->kind, kind);
            EXPECT_EQ(hostile->state, 2) << "kind " << kind;
        }
    }
    EXPECT_EQ(ReaderOf(0), nullptr);
    EXPECT_EQ(ReaderOf(14), nullptr);
}

TEST(KvImportASEReadMeshFaces, FixedPartAndTail)
{
    const struct
    {
        const char* line;
        // In order: three corners, three edge flags, six smoothing groups, three values that stay
        // -1 here, and the material id. Missing edge flags become 0, while missing groups and ids
        // become -1. Of the seven groups "2,3,4,5,6,7,8" the first six are kept, and the material
        // id after them is still found.
        Face face;
    } cases[] = {
        {"*MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1 *MESH_MTLID 0",
         {0, 1, 2, 1, 1, 0, {1, -1, -1, -1, -1, -1}, {-1, -1, -1}, 0}},
        {"*MESH_FACE 3:\tA:    4 B:    5 C:    6 AB:    0 BC:    1 CA:    1\t *MESH_SMOOTHING *MESH_MTLID 2",
         {4, 5, 6, 0, 1, 1, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1}, 2}},
        {"*MESH_FACE 1: A: 7 B: 8 C: 9 *MESH_SMOOTHING 2,3,4,5,6,7,8 *MESH_MTLID 5",
         {7, 8, 9, 0, 0, 0, {2, 3, 4, 5, 6, 7}, {-1, -1, -1}, 5}},
        {"*MESH_FACE 1: A: 7 B: 8 C: 9", {7, 8, 9, 0, 0, 0, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1}, -1}},
        // The material id as the fourth token is never looked at.
        {"*MESH_FACE 1: A: 7 B: 8 C: 9 x y z *MESH_MTLID 3",
         {7, 8, 9, 0, 0, 0, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1}, -1}},
    };
    for (const auto& c : cases)
    {
        TextFile f(std::string(c.line) + "\n}\n");
        const auto value = ReadMeshFaces(f.file);
        EXPECT_EQ(value->state, 3) << c.line;
        const auto faces = value->Elements<Face>();
        ASSERT_EQ(faces.size(), 1u) << c.line;
        // Compares the raw bytes, which covers all fields at once but holds only as long as Face
        // has no padding between them.
        EXPECT_EQ(std::memcmp(&faces[0], &c.face, sizeof(Face)), 0) << c.line;
    }
    // Seven fields (no C) end the list.
    TextFile f("*MESH_FACE 0: A: 0 B: 1 C:\n}\n");
    EXPECT_EQ(ReadMeshFaces(f.file)->state, 2);
}

TEST(KvImportASEReaders, KindsAndTheirRecords)
{
    {
        TextFile f("*CONTROL_BEZIER_FLOAT_KEY 160 0.5 1 2 3\n*CONTROL_BEZIER_FLOAT_KEY 320 1 0 0\n}\n");
        const auto value = ReadBezierFloatKeys(f.file);
        EXPECT_EQ(value->state, 2) << "the second key lacks its flags";
        // The incomplete key is dropped, unlike a bad mesh vertex, and it ends the list although a
        // brace follows.
        ASSERT_EQ(value->Elements<BezierFloatKey>().size(), 1u);
        const BezierFloatKey& k = value->Elements<BezierFloatKey>()[0];
        EXPECT_EQ(k.time, 160);
        EXPECT_EQ(k.value, 0.5f);
        // The numbers after the time are the value, two tangents and the flags, so this is the
        // second tangent, 2.
        EXPECT_EQ(k.outTangent, 2.0f);
        EXPECT_EQ(k.flags, 3);
    }
    {
        TextFile f("*SHAPE_VERTEXCOUNT 3\n*SHAPE_VERTEX_KNOT 0 1 2 3\n*SHAPE_VERTEX_INTERP 1 4 5 6\n}\n");
        const auto value = ReadShapeVertices(f.file);
        EXPECT_EQ(value->state, 3);
        // Three lines give two records: the count line is passed over without ending the list, and
        // knot and interpolated vertices go into the same array.
        ASSERT_EQ(value->Elements<Vertex>().size(), 2u);
        EXPECT_EQ(value->Elements<Vertex>()[1].z, 6.0f);
        // Shape vertices have to be numbered by position, so index 2 in second place ends the
        // list, where the mesh reader would accept it.
        TextFile skipped("*SHAPE_VERTEX_KNOT 0 1 2 3\n*SHAPE_VERTEX_KNOT 2 4 5 6\n}\n");
        const auto bad = ReadShapeVertices(skipped.file);
        EXPECT_EQ(bad->state, 1) << "index 2 at position 1";
        EXPECT_EQ(bad->Elements<Vertex>().size(), 1u);
    }
    {
        TextFile f("*CONTROL_ROT_SAMPLE 0 0 0 1 1.5\n*CONTROL_POS_SAMPLE 0 1 2 3\n");
        const auto rot = ReadRotSamples(f.file);
        // The position sample is a valid line of another kind, and that alone ends the rotation
        // list.
        EXPECT_EQ(rot->state, 2);
        ASSERT_EQ(rot->Elements<RotSample>().size(), 1u);
        EXPECT_EQ(rot->Elements<RotSample>()[0].axis[2], 1.0f);
        EXPECT_EQ(rot->Elements<RotSample>()[0].angle, 1.5f);
    }
    {
        TextFile f("*CONTROL_POS_SAMPLE 160 1 2 3\n}\n");
        const auto pos = ReadPosSamples(f.file);
        ASSERT_EQ(pos->Elements<PosSample>().size(), 1u);
        EXPECT_EQ(pos->Elements<PosSample>()[0].time, 160);
        EXPECT_EQ(pos->Elements<PosSample>()[0].y, 2.0f);
    }
    {
        // Five fields are enough; the rest stays zero.
        TextFile f("*CONTROL_SCALE_SAMPLE 0 1 1 2 0 0 1 0.25\n*CONTROL_SCALE_SAMPLE 160 3 3 3\n}\n");
        const auto scale = ReadScaleSamples(f.file);
        EXPECT_EQ(scale->state, 3);
        // The short second line counts because its keyword, time and three scale factors make up
        // the five fields; axis and angle may be absent.
        ASSERT_EQ(scale->Elements<ScaleSample>().size(), 2u);
        EXPECT_EQ(scale->Elements<ScaleSample>()[0].angle, 0.25f);
        EXPECT_EQ(scale->Elements<ScaleSample>()[1].scale[2], 3.0f);
        EXPECT_EQ(scale->Elements<ScaleSample>()[1].angle, 0.0f);
    }
    {
        // Texture coordinates and vertex colours use the same Vertex record as positions, with the
        // first number as the index.
        TextFile tv("*MESH_TVERT 0 0.5 0.25 0\n}\n");
        EXPECT_EQ(ReadMeshTVerts(tv.file)->Elements<Vertex>()[0].y, 0.25f);
        TextFile cv("*MESH_VERTCOL 0 1 0.5 0\n*MESH_VERTCOL 1 1\n}\n");
        const auto cols = ReadMeshVertCols(cv.file);
        EXPECT_EQ(cols->state, 2) << "only the mesh vertices keep bad lines";
        EXPECT_EQ(cols->Elements<Vertex>().size(), 1u);
    }
    {
        TextFile tf("*MESH_TFACE 0\t1\t2\t3\n*MESH_TFACE 1 4 5 6\n}\n");
        const auto t = ReadMeshTFaces(tf.file);
        ASSERT_EQ(t->Elements<IndexFace>().size(), 2u);
        EXPECT_EQ(t->Elements<IndexFace>()[1].index[2], 6);
        // One index short of a face, so the line is refused and the list ends before the brace.
        TextFile cf("*MESH_CFACE 0 1 2\n}\n");
        EXPECT_EQ(ReadMeshCFaces(cf.file)->state, 2);
    }
}

TEST(KvImportASEReadMeshNormals, GroupsOfFour)
{
    // Lines are grouped by count: the first gives the face and its normal, the next three give the
    // corners. The fifth line opens a second record.
    TextFile f("*MESH_FACENORMAL 0 0 0 1\n"
               "\t*MESH_VERTEXNORMAL 3 1 0 0\n"
               "\t*MESH_VERTEXNORMAL 4 0 1 0\n"
               "\t*MESH_FACENORMAL 5 0 0 -1\n"
               "*MESH_VERTEXNORMAL 1 0 1 0\n"
               "}\n");
    const auto value = ReadMeshNormals(f.file);
    EXPECT_EQ(value->state, 3);
    const auto normals = value->Elements<FaceNormals>();
    // The second group has just one of its four lines when the brace comes, yet its record is kept
    // and the state is still 3.
    ASSERT_EQ(normals.size(), 2u);
    EXPECT_EQ(normals[0].normal[2], 1.0f);
    EXPECT_EQ(normals[0].vertex[0], 3);
    EXPECT_EQ(normals[0].vertex[2], 5) << "either keyword at any position";
    EXPECT_EQ(normals[0].vertexNormal[2][2], -1.0f);
    EXPECT_EQ(normals[0].vertexNormal[1][1], 1.0f);
    EXPECT_EQ(normals[1].face, 1);
    EXPECT_EQ(normals[1].normal[1], 1.0f);
}

TEST(KvImportASEValue, InitGrowAndFree)
{
    Value value;
    EXPECT_EQ(value.Init(0), -1);
    EXPECT_EQ(value.Init(14), -1);
    ASSERT_EQ(value.Init(kMeshFaces), 0);
    // Fetching the array by type works only after Init has chosen the matching kind. The reference
    // ends with the next Init, which puts another array type in its place, so faces must not be
    // used below that call.
    auto& faces = std::get<ElementArray<Face>>(value.array);
    EXPECT_EQ(faces.Append(), 0);
    EXPECT_EQ(faces.Capacity(), 32768u) << "grows by the kind's step";
    EXPECT_EQ(faces.Append(), 1);
    // This is the raw state after Append. The face reader sets -1 for a missing material id, so 0
    // here does not mean "none".
    EXPECT_EQ(faces[1].materialId, 0) << "zero-filled";
    ASSERT_EQ(value.Init(kBezierFloatKeys), 0);
    auto& keys = std::get<ElementArray<BezierFloatKey>>(value.array);
    // One more than the step of 64 for this kind: the 65th element forces a second step, to 128.
    for (int i = 0; i < 65; ++i)
        keys.Append();
    EXPECT_EQ(keys.Capacity(), 128u);
    value.Free();
    EXPECT_EQ(value.kind, 0);
    // After Free, asking for any record type gives an empty list instead of failing, so callers
    // need not check the kind first.
    EXPECT_TRUE(value.Elements<BezierFloatKey>().empty());
}

TEST(KvImportASEReadMeshVertices, PrintsProgress)
{
    std::string text;
    // Numbers run from 0 to 131,071, so the last line is the one whose number appears in the
    // progress text.
    for (int i = 0; i < 131072; ++i)
        text += "*MESH_VERTEX " + std::to_string(i) + " 0 0 0\n";
    kvtest::KvOutCapture capture;
    TextFile f(text + "}\n");
    const auto value = ReadMeshVertices(f.file);
    EXPECT_EQ(value->Elements<Vertex>().size(), 131072u);
    const std::string shown = "Vertex 131,071  ";
    // Exact equality also shows that nothing was printed for earlier vertices. As many backspaces
    // as characters follow, 16 of each, so the cursor returns and later output overwrites the
    // text.
    EXPECT_EQ(capture.Text(), shown + std::string(shown.size(), '\b'));
}

TEST(KvImportASESkipLine, DropsOneLine)
{
    // All three literals become pairs of const char*, which lets the braces form one list. The
    // cases are a line with its newline, a last line without one, and an empty file.
    for (const auto& [text, rest] : {std::pair{"*MESH_NUMCVERTEX 0\n*NEXT\n", "*NEXT\n"},
                                     std::pair{"no newline", ""}, std::pair{"", ""}})
    {
        TextFile f(text);
        const auto value = SkipLine(f.file);
        EXPECT_EQ(value->kind, 13);
        // The state is 2 even when a whole line was skipped, so it can't be used to tell whether
        // there was anything to skip.
        EXPECT_EQ(value->state, 2);
        EXPECT_EQ(f.Rest(), rest);
    }
}
} // namespace
