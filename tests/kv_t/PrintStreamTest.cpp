/*
 * Drives a TPrintStream and compares the exact pieces of text that reach its outputs: the
 * callback, a file and a next stream. The fixture routes its stream to Capture, which appends to
 * the process-wide g_pieces; a chained second stream gets CaptureNext and g_nextPieces where its
 * text matters. Comparing pieces instead of joined text shows how a call is cut up, which depends
 * on the indentation level and the line-start flag, both kept in the stream's flags. The later
 * tests cover files, indentation scopes and concurrent writers.
 */
#include "Support/FileText.h"
#include "kv_t/PrintStream.h"

#include "kv_t/NumFormat.h"
#include "kv_t/StrHandle.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
// Guards g_pieces against the writer threads of the concurrency test. Tests read g_pieces without
// it, which is sound only when no writer runs, as after the joins.
std::mutex g_piecesMutex;
std::vector<std::string> g_pieces;
std::vector<std::string> g_nextPieces;

void Capture(const char* text)
{
    std::lock_guard lock(g_piecesMutex);
    g_pieces.emplace_back(text);
}

// Takes no lock, so a stream with this callback must be written from one thread at a time.
void CaptureNext(const char* text)
{
    g_nextPieces.emplace_back(text);
}

using ke::test::ReadFile;

std::string Joined(const std::vector<std::string>& pieces)
{
    std::string all;
    for (const std::string& piece : pieces)
        all += piece;
    return all;
}

class PrintStreamTest : public ::testing::Test
{
protected:
    // The callback is a plain function without a context pointer, so the pieces live in globals
    // and must be emptied before each test.
    PrintStreamTest()
    {
        g_pieces.clear();
        g_nextPieces.clear();
        stream.SetOutputCallback(&Capture);
    }

    // Replaces only the level bits and leaves the other flags as they were. The level is not
    // masked, so it must fit its field; the tests stay within 0 to 255.
    void SetLevel(int level)
    {
        stream.SetFlags((stream.GetFlags() & ~uint32_t(kvPrintIndentLevelMask)) |
                        (uint32_t(level) << kvPrintIndentLevelShift));
    }

    TPrintStream stream;
};

TEST_F(PrintStreamTest, ResetState)
{
    stream.SetMsgType(kvMsgRed);
    stream.Reset();
    EXPECT_EQ(stream.GetFlags(), 0x420001u);
    EXPECT_EQ(stream.GetMsgType(), kvMsgGrey);
    EXPECT_EQ(stream.GetPrevMsgType(), kvMsgGrey);
    EXPECT_EQ(kvOut.GetMsgType(), kvMsgGrey) << "the process-wide stream starts reset";
}

TEST_F(PrintStreamTest, UnindentedTextReachesTheCallbackInOneCall)
{
    // The null string adds no piece, not even an empty one.
    stream.WriteStr("first line\nsecond line\n").WriteStr(nullptr);
    EXPECT_EQ(g_pieces, (std::vector<std::string>{"first line\nsecond line\n"}));
}

TEST_F(PrintStreamTest, IndentedLinesArriveAsIndentationPiecesAndNewline)
{
    SetLevel(1);
    stream.SetFlags(stream.GetFlags() | kvPrintAtLineStart);
    stream.WriteStr("one\ntwo\n");
    EXPECT_EQ(g_pieces, (std::vector<std::string>{"    ", "one", "\n", "    ", "two", "\n"}));

    g_pieces.clear();
    // Indented text is cut into pieces of at most 64 characters: 150 gives 64, 64 and 22. The
    // newline is a piece of its own.
    const std::string longLine(150, 'x');
    stream.WriteStr((longLine + "\n\ntail").c_str());
    EXPECT_EQ(g_pieces, (std::vector<std::string>{"    ", std::string(64, 'x'), std::string(64, 'x'),
                                                  std::string(22, 'x'), "\n", "    ", "\n", "    ", "tail"}))
        << "an empty line still receives its indentation";
}

TEST_F(PrintStreamTest, NumberWriters)
{
    stream.WriteInt(-5).WriteStr(" ").WriteUInt(4000000000u).WriteStr(" ").WriteInt64(INT64_MIN);
    stream.WriteStr(" ").WriteUInt64(UINT64_MAX);
    EXPECT_EQ(Joined(g_pieces), "-5 4000000000 -9223372036854775808 18446744073709551615");

    TStrHandle name;
    stream.WriteStrHandle(name);
    name.Assign("named");
    stream.WriteStrHandle(name);
    EXPECT_EQ(g_pieces.back(), "named");

    stream.SetOutputCallback(nullptr);
    // The number writers take their text space from this shared buffer, so an unmoved position
    // shows that the formatting was skipped.
    const uint32_t position = kvTmpBuffer.position;
    stream.WriteInt(123456).WriteUInt64(7);
    EXPECT_EQ(kvTmpBuffer.position.load(), position) << "no output: the numbers are not formatted";
}

TEST_F(PrintStreamTest, MessageTypesReachTheNextStream)
{
    TPrintStream next;
    stream.SetNext(&next);
    stream.SetMsgType(kvMsgRed);
    EXPECT_EQ(stream.GetMsgType(), kvMsgRed);
    EXPECT_EQ(stream.GetPrevMsgType(), kvMsgGrey);
    EXPECT_EQ(next.GetMsgType(), kvMsgRed);

    // kvMsgKeep must change neither value: had it counted as a new type, the previous one would
    // now be red instead of grey.
    stream.SetMsgType(kvMsgKeep);
    EXPECT_EQ(stream.GetMsgType(), kvMsgRed);
    EXPECT_EQ(stream.GetPrevMsgType(), kvMsgGrey);
    EXPECT_EQ(next.GetMsgType(), kvMsgRed);
    EXPECT_EQ(next.GetPrevMsgType(), kvMsgGrey);
}

TEST_F(PrintStreamTest, NextStreamGetsCopiesThroughItsOwnIndentation)
{
    TPrintStream next;
    next.SetOutputCallback(&CaptureNext);
    // Level 2 gives eight spaces. The first stream stays at level 0, so the indentation can only
    // come from the next one.
    next.SetFlags(next.GetFlags() | (2u << kvPrintIndentLevelShift) | kvPrintAtLineStart);
    stream.SetNext(&next);
    stream.WriteStr("line\n");
    EXPECT_EQ(g_nextPieces, (std::vector<std::string>{"        ", "line", "\n"}));

    g_nextPieces.clear();
    stream.SetFlags(stream.GetFlags() & ~uint32_t(kvPrintCallbackOutput));
    stream.WriteStr("lost\n");
    EXPECT_TRUE(g_nextPieces.empty()) << "a stream without active output passes nothing on";
}

TEST_F(PrintStreamTest, FileOutputAndBackspacePieces)
{
    ke::test::TempDir dir;
    const auto path = dir / "out.txt";
    TPrintStream next;
    next.SetOutputCallback(&CaptureNext);
    stream.SetNext(&next);

    EXPECT_EQ(stream.OpenFile("", true), 0);
    EXPECT_EQ(stream.GetFlags() & kvPrintFileOutput, 0u) << "an empty path opens nothing";
    EXPECT_EQ(stream.OpenFile((dir / "missing" / "x.txt").c_str(), true), -1);
    EXPECT_EQ(stream.GetFlags() & kvPrintFileOutput, 0u);

    ASSERT_EQ(stream.OpenFile(path.c_str(), true), 0);
    // A piece containing a backspace is left out of the file as a whole, while the callback and
    // the next stream get it unchanged. At level 0 a call is one piece, so it sits at index 1.
    stream.WriteStr("kept\n").WriteStr("progress\b\b\b").WriteStr("end\n");
    stream.CloseFile();
    EXPECT_EQ(ReadFile(path), "kept\nend\n");
    EXPECT_EQ(g_pieces[1], "progress\b\b\b");
    EXPECT_EQ(g_nextPieces[1], "progress\b\b\b");

    // Opening with false keeps the existing content and writes behind it.
    ASSERT_EQ(stream.OpenFile(path.c_str(), false), 0);
    stream.WriteStr("appended\n");
    stream.CloseFile();
    stream.WriteStr("file closed: skipped\n");
    EXPECT_EQ(ReadFile(path), "kept\nend\nappended\n");
}

TEST_F(PrintStreamTest, ReopenModeClosesAfterEachNewlineAndKeepsLongPaths)
{
    ke::test::TempDir dir;
    // Longer than the 260 characters a fixed path field would hold.
    auto folder = dir.Path();
    while (folder.string().size() < 300)
        folder /= std::string(40, 'd');
    std::filesystem::create_directories(folder);
    const auto path = folder / "reopen.txt";

    // Opening and closing once stores the path, which reopen mode then uses for the writes below.
    ASSERT_EQ(stream.OpenFile(path.c_str(), true), 0);
    stream.CloseFile();
    EXPECT_EQ(stream.GetFilePath(), path.string());
    stream.SetFlags(stream.GetFlags() | kvPrintReopenMode);

    stream.WriteStr("piece ");
    stream.WriteStr("line\n");
    EXPECT_EQ(ReadFile(path), "piece line\n") << "the newline piece closed the file";

    // With the file removed, the text can only be found at this path if the write opens it anew; a
    // handle still open would write to the deleted file.
    std::filesystem::remove(path);
    stream.WriteStr("again\n");
    EXPECT_EQ(ReadFile(path), "again\n") << "the next piece opened the file again";
    // The backspace drops the whole piece, so its newline does not reach the file either.
    stream.WriteStr("back\b\n");
    EXPECT_EQ(ReadFile(path), "again\n");
}

TEST_F(PrintStreamTest, ScopeWithBracketLinesUpItsClosingLine)
{
    stream.SetFlags(stream.GetFlags() | kvPrintAtLineStart);
    {
        // A header ending in an opening bracket makes the scope write the matching closing bracket
        // on its own line when it ends, back at the outer level.
        TPrintIndentScope scope(stream, 1, "struct {");
        EXPECT_EQ(stream.GetIndentLevel(), 1);
        stream.WriteStr("field\n");
    }
    EXPECT_EQ(stream.GetIndentLevel(), 0);
    EXPECT_EQ(Joined(g_pieces), "struct {\n    field\n}\n");

    g_pieces.clear();
    {
        TPrintIndentScope scope(stream, 1, "list<");
        // The scope must end this unfinished line itself, or the closing bracket would follow the
        // text directly.
        stream.WriteStr("no newline");
    }
    EXPECT_EQ(Joined(g_pieces), "list<\n    no newline\n>\n");
}

TEST_F(PrintStreamTest, ScopeHeaderStartsANewLineOnlyWhenNeeded)
{
    // After a reset the stream is not at line start, and level-0 writes leave
    // the flag alone.
    stream.WriteStr("text");
    {
        TPrintIndentScope scope(stream, 1, "Header");
    }
    EXPECT_EQ(Joined(g_pieces), "text\nHeader\n");

    g_pieces.clear();
    stream.WriteStr("more");
    {
        TPrintIndentScope scope(stream, 1, "Second");
    }
    EXPECT_EQ(Joined(g_pieces), "moreSecond\n") << "the flag was still set by the first header";
}

TEST_F(PrintStreamTest, ScopeLevelsAreClamped)
{
    // 250 + 10 is clamped to 255, and leaving subtracts the full 10, giving 245 instead of 250. A
    // clamped scope therefore does not restore the level it found.
    SetLevel(250);
    {
        TPrintIndentScope scope(stream, 10, nullptr);
        EXPECT_EQ(stream.GetIndentLevel(), 255);
    }
    EXPECT_EQ(stream.GetIndentLevel(), 245);
    {
        TPrintIndentScope scope(stream, -300, nullptr);
        EXPECT_EQ(stream.GetIndentLevel(), 0);
    }
    // Level counts at the ends of 32 bits saturate instead of wrapping.
    for (const auto& [levels, inside, after] : {std::tuple{INT32_MAX, 255, 0}, std::tuple{INT32_MIN, 0, 255}})
    {
        // From level 1, adding INT32_MAX would overflow 32 bits on entry. From 255, INT32_MIN
        // gives 0 inside, and the overflow threatens on leaving, since its negation does not fit
        // 32 bits.
        SetLevel(levels == INT32_MAX ? 1 : 255);
        {
            TPrintIndentScope scope(stream, levels, nullptr);
            EXPECT_EQ(stream.GetIndentLevel(), inside) << levels;
        }
        EXPECT_EQ(stream.GetIndentLevel(), after) << levels;
    }
    EXPECT_TRUE(g_pieces.empty()) << "a scope without header writes nothing";
}

// Lines of several threads may interleave, but never inside one call.
TEST_F(PrintStreamTest, ConcurrentWritersNeverInterleaveInsideACall)
{
    // Level 1 makes a line arrive as three callback calls, which gives other threads a chance to
    // get in between; at level 0 one call could not be split.
    SetLevel(1);
    stream.SetFlags(stream.GetFlags() | kvPrintAtLineStart);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            const std::string line = "thread " + std::to_string(t) + "\n";
            for (int i = 0; i < kLines; ++i)
                stream.WriteStr(line.c_str());
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(g_pieces.size(), size_t(3 * kThreads * kLines));
    // Walks the pieces in threes. A piece from another thread inside a call would shift the
    // pattern and fail here, while the order of whole lines stays free.
    for (size_t i = 0; i < g_pieces.size(); i += 3)
    {
        ASSERT_EQ(g_pieces[i], "    ");
        ASSERT_EQ(g_pieces[i + 1].rfind("thread ", 0), 0u);
        ASSERT_EQ(g_pieces[i + 2], "\n");
    }
}
} // namespace
