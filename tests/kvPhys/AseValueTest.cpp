/*
 * Feeds short ASE texts to the line readers through temporary files and checks the value they
 * return along with the position they leave the file at, since whatever reads next continues from
 * there. A vertex list ends with state 3 at a closing brace and with state 2 at an empty line, a
 * foreign line or the end of the file. Malformed vertices don't end the list; they are stored as
 * zeros and reported in the captured output.
 */
#include "kvPhys/AseValue.h"

#include "kvPhys/EngineRoutines.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
// The text as an open file, positioned at its start.
struct TextFile
{
    FILE* file;
    explicit TextFile(const std::string& text) : file(std::tmpfile())
    {
        std::fputs(text.c_str(), file);
        // Besides returning to the start, this is the repositioning C requires between writing to
        // a stream and reading from it.
        std::rewind(file);
    }
    ~TextFile() { std::fclose(file); }
    // Reads up to the end of the file, so it is called after the reader under test and a second
    // call would give an empty string.
    std::string Rest()
    {
        std::string rest;
        // An int keeps EOF distinct from every byte value.
        for (int c; (c = std::fgetc(file)) != EOF;)
            rest += static_cast<char>(c);
        return rest;
    }
};

TEST(KvAseReadVertexList, ListsAndTheirEnds)
{
    const struct
    {
        const char* text;
        int32_t state;
        size_t count;
        // What is left unread. The line that ends the list is itself consumed: "*MESH_FACE 0" is
        // gone and only "rest" remains.
        const char* rest;
    } cases[] = {
        {"\t*MESH_VERTEX 0 1.5 2 -3\n*MESH_VERTEX 1 4 5 6\n*MESH_VERTEX    2\t7 8 9\n}\n*NEXT\n", 3, 3, "*NEXT\n"},
        {"*MESH_VERTEX 0 1 2 3\n", 2, 1, ""},           // end of file without a brace
        {"*MESH_VERTEX 0 1 2 3\n*MESH_FACE 0\nrest", 2, 1, "rest"}, // not a vertex line
        {"\n*MESH_VERTEX 0 1 2 3\n", 2, 0, "*MESH_VERTEX 0 1 2 3\n"}, // an empty line ends it
        {"}", 3, 0, ""},
        {"", 2, 0, ""},
    };
    for (const auto& c : cases)
    {
        TextFile f(c.text);
        const auto value = KvPhysAseReadMeshVertexList(f.file);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->kind, 6);
        EXPECT_EQ(value->state, c.state) << c.text;
        EXPECT_EQ(value->vertices.size(), c.count) << c.text;
        EXPECT_EQ(f.Rest(), c.rest) << c.text;
    }
    TextFile f("*MESH_VERTEX 0 1.5 2 -3\n*MESH_VERTEX 7 4 5 6\n}\n");
    const auto value = KvAseReadVertexList(f.file);
    ASSERT_EQ(value->vertices.size(), 2u);
    EXPECT_EQ(value->vertices[0].x, 1.5f);
    EXPECT_EQ(value->vertices[0].z, -3.0f);
    // The index is the number in the text, not the position in the list.
    EXPECT_EQ(value->vertices[1].index, 7);
    EXPECT_EQ(value->vertices[1].y, 5.0f);
}

TEST(KvAseReadVertexList, BadAndLongLines)
{
    kvtest::KvOutCapture capture;
    TextFile f("*MESH_VERTEX 4 1 2 3\n*MESH_VERTEX 5 1 x\n*MESH_VERTEX\n}\n");
    const auto value = KvAseReadVertexList(f.file);
    EXPECT_EQ(value->state, 3);
    ASSERT_EQ(value->vertices.size(), 3u);
    EXPECT_EQ(value->vertices[1].index, 5);
    // The line "5 1 x" has a readable x of 1, yet a failure at y zeroes it too.
    EXPECT_EQ(value->vertices[1].x, 0.0f) << "a bad vertex is stored as zero";
    EXPECT_EQ(value->vertices[2].index, 5) << "no index converted: the previous line's";
    const std::string text = capture.Text();
    EXPECT_NE(text.find("ASE import file read error in "), std::string::npos);
    EXPECT_NE(text.find("; bad vertex #5\n"), std::string::npos);

    // A line beyond 255 characters is read in pieces: the tail is no record.
    TextFile longLine("*MESH_VERTEX 0 1 2 3" + std::string(300, ' ') + "9\n*MESH_VERTEX 1 1 2 3\n");
    const auto cut = KvAseReadVertexList(longLine.file);
    EXPECT_EQ(cut->state, 2);
    // The first 255 characters hold the whole record and 235 spaces, so they give one vertex. The
    // remaining spaces and the "9" end the list before the second vertex line.
    EXPECT_EQ(cut->vertices.size(), 1u);
}

TEST(KvPhysAseSkipCVertexLine, DropsOneLine)
{
    for (const auto& [text, rest] : {std::pair{"*MESH_NUMCVERTEX 0\n*NEXT\n", "*NEXT\n"},
                                     std::pair{"no newline", ""}, std::pair{"", ""}})
    {
        TextFile f(text);
        const auto value = KvPhysAseSkipCVertexLine(f.file);
        EXPECT_EQ(value->kind, 13);
        // The state is the same whether a full line, an unterminated one or nothing at all was
        // dropped.
        EXPECT_EQ(value->state, 2);
        EXPECT_EQ(f.Rest(), rest);
    }
}
} // namespace
