#include "Core/KEAny/Guid.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/ExternalTool.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ke::Guid;

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

using ke::test::HaveTool;

// The standard output of a shell command, without its final line end.
std::string RunCommand(const std::string& command)
{
    std::string output = ke::test::RunTool(command).value_or("");
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

TEST(Guid, TextAndBinaryForms)
{
    const Guid guid{0x102, 0x304};
    EXPECT_EQ(guid.ToHexString(), "00000000000001020000000000000304");

    std::string bytes;
    guid.SaveXFile(bytes);
    EXPECT_EQ(Hex(bytes), "04030000000000000201000000000000");

    const Guid full{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
    EXPECT_EQ(full.ToHexString(), "0123456789abcdeffedcba9876543210");

    ke::XFile file;
    full.SaveXFile(file.data);
    guid.SaveXFile(file.data);
    Guid a, b;
    a.LoadXFile(file);
    b.LoadXFile(file);
    EXPECT_EQ(a, full);
    EXPECT_EQ(b, guid);
}

TEST(Guid, ParsingAcceptsTheUsualFormsOnly)
{
    const Guid expected{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
    const char* accepted[] = {
        "0123456789abcdeffedcba9876543210",
        "01234567-89ab-cdef-fedc-ba9876543210",
        "{01234567-89AB-CDEF-FEDC-BA9876543210}",
        "{0123456789abcdeffedcba9876543210}",
        "0123456789ABCDEF-FEDCBA9876543210",
        "0123456789abcdeffedcba9876543210 and then anything",
        "0123456789abcdeffedcba9876543210ffff",
        "--0123-456789abcdeffedcba98765432-10",
    };
    for (const char* text : accepted)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(Guid::ParseHexString(text), expected);
        EXPECT_EQ(Guid::FromHexString(text), expected);
    }

    const char* refused[] = {
        "",
        "0123456789abcdeffedcba987654321",
        "0123456789abcdef fedcba9876543210",
        "0123456789abcdegfedcba9876543210",
        "{0123456789abcdef}fedcba9876543210",
        "{{0123456789abcdeffedcba9876543210}",
        "0x0123456789abcdeffedcba9876543210",
    };
    for (const char* text : refused)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(Guid::ParseHexString(text), Guid{});
        EXPECT_EQ(Guid::FromHexString(text), Guid{});
    }
    EXPECT_EQ(Guid::ParseHexString(nullptr), Guid{});
}

TEST(Guid, TreeFormIsTheNodeText)
{
    const Guid guid{0x102, 0x304};
    XNode saved;
    Guid(guid).XSer(saved);
    EXPECT_EQ(saved.value.GetText(), "00000000000001020000000000000304");

    saved.loading = true;
    Guid loaded;
    loaded.XSer(saved);
    EXPECT_EQ(loaded, guid);

    for (const char* text : {"not a guid", "12", ""})
    {
        SCOPED_TRACE(text);
        XNode node;
        node.Clear(true);
        node.SetValueText(text);
        Guid other{7, 7};
        other.XSer(node);
        EXPECT_EQ(other, Guid{});
    }
}

TEST(Guid, LoadFromShortDataThrowsAndKeepsTheValue)
{
    ke::XFile file(std::string(15, '\x11').data(), 15);
    Guid guid{1, 2};
    try
    {
        guid.LoadXFile(file);
        FAIL() << "no throw";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "XFile: File data load failed.");
    }
    EXPECT_EQ(guid, (Guid{1, 2}));
    EXPECT_EQ(file.pos, 0u);
}

TEST(Guid, GeneratedIdsAreDistinctAcrossThreads)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<Guid>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kPerThread; ++i)
                made[t].push_back(Guid::Generate());
        });
    for (auto& thread : threads)
        thread.join();

    std::set<std::pair<uint64_t, uint64_t>> seen;
    for (const auto& list : made)
        for (const Guid& guid : list)
            seen.insert({guid.hi, guid.lo});
    EXPECT_EQ(seen.size(), size_t{kThreads * kPerThread});
    EXPECT_FALSE(seen.count({0, 0}));
}

TEST(GuidInterop, UuidgenTextParses)
{
    if (!HaveTool("uuidgen"))
        FAIL() << "uuidgen not installed (package uuid-runtime)";
    for (const char* option : {"-r", "-t"})
    {
        const std::string text = RunCommand(std::string("uuidgen ") + option);
        SCOPED_TRACE(text);
        ASSERT_EQ(text.size(), 36u);
        std::string digits;
        for (char c : text)
            if (c != '-')
                digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const Guid guid = Guid::FromHexString(text);
        EXPECT_NE(guid, Guid{});
        EXPECT_EQ(guid.ToHexString(), digits);
    }
}

TEST(GuidInterop, MatchesPythonUuid)
{
    if (!HaveTool("python3"))
        FAIL() << "python3 is not installed (package python3)";
    const Guid guid = Guid::Generate();
    std::string bytes;
    guid.SaveXFile(bytes);

    // Python reads our text as a UUID; its hex must be our text, and the
    // 128-bit number in little-endian order must be our 16 bytes.
    const std::string fromOurs = RunCommand(
        "python3 -c \"import sys, uuid; u = uuid.UUID(sys.argv[1]); "
        "print(u.hex, u.int.to_bytes(16, 'little').hex())\" " +
        guid.ToHexString());
    EXPECT_EQ(fromOurs, guid.ToHexString() + " " + Hex(bytes));

    // Python's own text of a fresh UUID parses to the same number.
    const std::string fromPython =
        RunCommand("python3 -c \"import uuid; u = uuid.uuid4(); print(str(u), u.hex)\"");
    const size_t space = fromPython.find(' ');
    ASSERT_NE(space, std::string::npos) << fromPython;
    EXPECT_EQ(Guid::FromHexString(fromPython.substr(0, space)).ToHexString(), fromPython.substr(space + 1));
}
} // namespace
