/*
 * Pins down the byte format and the failure behaviour of XFile, a growing byte buffer with a
 * separate read position. Writes append at the end and leave the read position alone, so many
 * tests write and then read back from the same object. The tests go from the buffer and its reuse
 * of large allocations, through primitives, strings and records, to the file header, zstd
 * compression and whole files. Readers signal bad input by throwing, whereas header checks,
 * compression and file calls return false. Expected bytes are spelled out, so a change of format
 * fails here even if writer and reader still agree.
 */
#include "Core/File/XFile.h"

#include "Support/FileText.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ke::test::Bytes;
using ke::test::ThrownMessage;
using ke::XFile;

// The one text expected for any short read, whichever reader runs out of bytes.
const std::string kLoadFailed = "XFile: File data load failed.";

// Passing the size keeps NUL bytes, and the buffer copies the bytes, so a temporary string may be
// passed.
XFile FromBytes(const std::string& bytes)
{
    return XFile(bytes.data(), bytes.size());
}

TEST(XFileBuffer, ConstructionCopiesOrZeroFills)
{
    const char source[] = {'a', '\0', 'b'};
    XFile copied(source, 3);
    EXPECT_EQ(copied.data, std::string(source, 3));
    EXPECT_EQ(copied.pos, 0u);

    // A null source with a size is a request for that many zero bytes, not an error.
    XFile zeroed(nullptr, 5);
    EXPECT_EQ(zeroed.data, std::string(5, '\0'));

    XFile empty(source, 0);
    EXPECT_TRUE(empty.data.empty());
}

TEST(XFileBuffer, ClearReleasesMemoryAndRewinds)
{
    XFile file;
    file.WriteRaw(std::string(100000, 'x').data(), 100000);
    // Moves the read position to 4, so that the rewind by Clear can be seen.
    file.ReadUInt32();
    file.Clear();
    EXPECT_TRUE(file.data.empty());
    EXPECT_EQ(file.pos, 0u);
    // Emptying a string normally keeps its capacity, here at least 100000; a small capacity shows
    // that the allocation was really given up.
    EXPECT_LT(file.data.capacity(), 100u);
}

// A large buffer given up is the next growing writer's; what that writer
// appends may come from its own old buffer, which goes once it is copied.
TEST(XFileBuffer, LargeBufferGivenUpIsTakenByTheNextWriterWithEveryByte)
{
    const char* givenUp = nullptr;
    {
        XFile first;
        // Reserves without writing: it is the capacity that makes a buffer worth keeping as the
        // spare. The address is noted before the destructor gives the buffer up, and is later only
        // compared, never read through.
        first.data.reserve(XFile::kSpareMinBytes * 2);
        givenUp = first.data.data();
    }

    XFile second;
    second.WriteUInt32(0x04030201);
    std::string expected = second.data;
    while (second.data.size() < XFile::kSpareMinBytes)
    {
        // The source is the buffer being appended to. From 4 bytes the content doubles each round,
        // so growth keeps happening while the source pointer still refers to the old allocation,
        // which must outlive the copy.
        second.WriteRaw(second.data.data(), second.data.size());
        expected += expected;
    }
    second.WriteUInt8(0x05);
    expected += '\x05';
    EXPECT_EQ(second.data, expected);
    // The same address proves that the allocation was reused and not merely one of equal size
    // obtained.
    EXPECT_EQ(second.data.data(), givenUp);
}

// Resize to a large size takes the spare too, keeping the bytes held and
// zeroing the new ones; a small size leaves the spare for someone else.
TEST(XFileBuffer, ResizeTakesTheSpareKeepingTheBytesAndZeroingTheRest)
{
    const char* givenUp = nullptr;
    {
        XFile first;
        // Filled with x so that old content left in the reused buffer would be noticed.
        first.data.assign(XFile::kSpareMinBytes, 'x');
        givenUp = first.data.data();
    }
    XFile small;
    small.WriteUInt16(0x0201);
    // Eight bytes are far too few to claim the spare. Had this call taken it, the address check on
    // the large buffer would fail.
    small.Resize(8);
    EXPECT_EQ(small.data, Bytes({0x01, 0x02, 0, 0, 0, 0, 0, 0}));

    XFile large;
    large.WriteUInt8(0x07);
    large.Resize(XFile::kSpareMinBytes);
    EXPECT_EQ(large.data.data(), givenUp);
    ASSERT_EQ(large.data.size(), XFile::kSpareMinBytes);
    EXPECT_EQ(large.data[0], '\x07');
    // The search starts at 1, behind the byte that was written, and finds nothing when all the
    // rest is zero.
    EXPECT_EQ(large.data.find_first_not_of('\0', 1), std::string::npos);
}

// A reader that writes every byte itself takes the spare as it was: nothing
// is zeroed first, so the body it reads into is written once. A buffer that
// holds bytes keeps them.
TEST(XFileBuffer, ResizeForOverwriteTakesTheSpareWithoutClearingIt)
{
    const char* givenUp = nullptr;
    {
        XFile first;
        first.data.assign(XFile::kSpareMinBytes * 2, 'x');
        givenUp = first.data.data();
    }
    XFile body;
    body.ResizeForOverwrite(XFile::kSpareMinBytes);
    EXPECT_EQ(body.data.data(), givenUp);
    ASSERT_EQ(body.data.size(), XFile::kSpareMinBytes);
    // The x bytes of the previous owner are still there. A caller of ResizeForOverwrite therefore
    // has to write the whole range before anyone reads it or saves it.
    EXPECT_EQ(body.data.find_first_not_of('x'), std::string::npos);

    // At a small size with bytes already held, those bytes stay and the added ones come out as
    // zero.
    XFile held;
    held.WriteUInt16(0x0201);
    held.ResizeForOverwrite(4);
    EXPECT_EQ(held.data, Bytes({0x01, 0x02, 0, 0}));
}

TEST(XFileBuffer, PatchWritesOnlyInsideTheBuffer)
{
    XFile file;
    file.WriteUInt32(0x11111111);
    file.WriteUInt32(0x22222222);
    const std::string before = file.data;

    // The buffer has 8 bytes. A four-byte patch at offset 5 would end at 9, so it must be dropped
    // whole, not written in part.
    file.PatchUInt32(file.data.size() - 3, 0xAABBCCDD);
    // Adding 4 to this offset wraps around to 2, so a bounds check done as offset + 4 <= size
    // would let it through.
    file.PatchUInt32(UINT64_MAX - 1, 0xAABBCCDD);
    file.PatchUInt16(file.data.size() - 1, 0xEEFF);
    EXPECT_EQ(file.data, before);

    // Offset 4 is the last one where four bytes fit, so the patch fills the buffer exactly to its
    // end.
    file.PatchUInt32(file.data.size() - 4, 0xAABBCCDD);
    EXPECT_EQ(file.data, Bytes({0x11, 0x11, 0x11, 0x11, 0xDD, 0xCC, 0xBB, 0xAA}));
    file.PatchUInt16(file.data.size() - 2, 0xEEFF);
    EXPECT_EQ(file.data, Bytes({0x11, 0x11, 0x11, 0x11, 0xDD, 0xCC, 0xFF, 0xEE}));
}

TEST(XFilePrimitives, ValuesAreLittleEndianAndRoundTrip)
{
    XFile file;
    file.WriteUInt8(0x01);
    file.WriteUInt16(0x0302);
    file.WriteUInt32(0x07060504);
    file.WriteUInt64(0x0F0E0D0C0B0A0908ull);
    file.WriteBool(true);
    file.WriteFloat(1.5f);
    file.WriteDouble(-2.25);
    // Writes the type and then the version as two 16-bit values, seen below as 127, 0, 1, 0.
    file.SaveTypeVer(127, 1);
    // The integers take 1 + 2 + 4 + 8 = 15 bytes and the bool one more. There is no padding
    // between values.
    EXPECT_EQ(file.data.substr(0, 16), Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1}));
    EXPECT_EQ(file.data.substr(file.data.size() - 4), Bytes({127, 0, 1, 0}));

    // No rewind is needed, because the writes above have not moved the read position from 0.
    EXPECT_EQ(file.ReadUInt8(), 0x01);
    EXPECT_EQ(file.ReadUInt16(), 0x0302);
    EXPECT_EQ(file.ReadUInt32(), 0x07060504u);
    EXPECT_EQ(file.ReadUInt64(), 0x0F0E0D0C0B0A0908ull);
    EXPECT_TRUE(file.ReadBool());
    EXPECT_EQ(file.ReadFloat(), 1.5f);
    EXPECT_EQ(file.ReadDouble(), -2.25);
    EXPECT_EQ(file.LoadTypeVer(127, 1), 1);
    EXPECT_EQ(file.pos, file.data.size());
}

// Writes that fill the room exactly, that need the buffer to grow, and that
// append bytes of the buffer itself, both into room left and across a growth.
TEST(XFilePrimitives, WritesKeepEveryByteAcrossGrowth)
{
    XFile file;
    std::string expected;
    for (uint32_t i = 0; i < 1000; ++i)
    {
        // The product wraps in 32 bits from i = 256 on, which is well defined for unsigned values
        // and the same in the expected text.
        file.WriteUInt32(i * 0x01010101u);
        const uint32_t value = i * 0x01010101u;
        expected.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    EXPECT_EQ(file.data, expected);

    // Leaves room for at least 16 more bytes, so the 8 bytes appended next come from the buffer
    // itself without it having to move.
    file.data.reserve(file.data.size() + 16);
    file.WriteRaw(file.data.data() + 4, 8);
    expected.append(expected, 4, 8);
    EXPECT_EQ(file.data, expected);

    // Gives back the unused room, so that doubling the content forces a move while the source
    // still points into the old allocation.
    file.data.shrink_to_fit();
    file.WriteRaw(file.data.data(), file.data.size());
    expected += expected;
    EXPECT_EQ(file.data, expected);
}

TEST(XFilePrimitives, ReadingStopsExactlyAtTheEnd)
{
    XFile file = FromBytes(Bytes({1, 0, 0, 0}));
    EXPECT_EQ(file.ReadUInt32(), 1u);
    EXPECT_EQ(file.pos, 4u);
    // Two bytes are asked for and none are left; the failed read must not move the position.
    EXPECT_EQ(ThrownMessage([&] { file.ReadUInt16(); }), kLoadFailed);
    EXPECT_EQ(file.pos, 4u);

    // A read position set past the end: no read of a byte or more succeeds,
    // an empty one still does.
    file.pos = 6;
    EXPECT_EQ(ThrownMessage([&] { file.ReadUInt8(); }), kLoadFailed);
    // With position 6 and size 4, size minus position would wrap to a huge unsigned number and
    // make eight bytes look available, so the position has to be checked first.
    EXPECT_EQ(ThrownMessage([&] { file.ReadUInt64(); }), kLoadFailed);
    char untouched = 'u';
    file.ReadRaw(&untouched, 0);
    EXPECT_EQ(untouched, 'u');
    EXPECT_EQ(file.pos, 6u);
}

TEST(XFilePrimitives, BoolReadsAnyNonZeroByteAsTrue)
{
    XFile file = FromBytes(Bytes({0, 1, 2, 0xFF}));
    EXPECT_FALSE(file.ReadBool());
    EXPECT_TRUE(file.ReadBool());
    EXPECT_TRUE(file.ReadBool());
    EXPECT_TRUE(file.ReadBool());
}

TEST(XFileStrings, PackedFormSwitchesToLongLengthAt255)
{
    struct Case
    {
        size_t length;
        std::string prefix;
    };
    // Lengths up to 254 take one byte. The value 255 marks the long form, so a length of 255 has
    // to use it too: the marker and then four little-endian bytes. For 70000, or 0x00011170, these
    // are 70, 11, 01, 00 in hex.
    const Case cases[] = {
        {0, Bytes({0})},
        {1, Bytes({1})},
        {254, Bytes({254})},
        {255, Bytes({255, 255, 0, 0, 0})},
        {256, Bytes({255, 0, 1, 0, 0})},
        {70000, Bytes({255, 0x70, 0x11, 0x01, 0x00})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        // The fill pattern i * 7 runs through all byte values, NUL included, so a reader that
        // stopped at a terminator would be caught.
        std::string text(c.length, '\0');
        for (size_t i = 0; i < c.length; ++i)
            text[i] = static_cast<char>(i * 7);
        XFile file;
        file.WritePackedString(text);
        ASSERT_EQ(file.data.size(), c.prefix.size() + c.length);
        EXPECT_EQ(file.data.substr(0, c.prefix.size()), c.prefix);

        // Starts with other text to show that reading replaces the string and does not append to
        // it.
        std::string read = "previous";
        file.ReadPackedString(read);
        EXPECT_EQ(read, text);
        EXPECT_EQ(file.pos, file.data.size());
    }
}

TEST(XFileStrings, LongFormAndListRoundTrip)
{
    const std::string blob("a\0b", 3);
    const std::vector<std::string> list = {"", "one", std::string(300, 'z')};
    XFile file;
    file.WriteString(blob);
    file.WritePackedStringVector(list);
    // The long form is a four-byte length and the raw bytes, without a terminator: 4 + 3 = 7
    // bytes. The list that follows begins with a four-byte count.
    EXPECT_EQ(file.data.substr(0, 7), Bytes({3, 0, 0, 0, 'a', 0, 'b'}));
    EXPECT_EQ(file.data.substr(7, 4), Bytes({3, 0, 0, 0}));

    std::string readBlob;
    // Holds one entry more than the stored list, so a reader that only overwrote entries would
    // leave "surplus" behind.
    std::vector<std::string> readList = {"x", "y", "z", "surplus"};
    file.ReadString(readBlob);
    file.ReadPackedStringVector(readList);
    EXPECT_EQ(readBlob, blob);
    EXPECT_EQ(readList, list);
}

// Each case is a buffer whose declared length or count does not fit the bytes
// that follow: the reader throws before allocating, keeps its out value and
// does not move.
TEST(XFileStrings, ImpossibleLengthsAreRefusedBeforeAllocating)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        int reader; // 0 packed, 1 long, 2 list
    };
    // Each list item needs at least its one length byte, so a count of 3 with 2 bytes behind it is
    // impossible and can be refused before any memory is set aside. In the last case the count is
    // plausible, and it is the second item that claims 5 bytes where 1 is left.
    const Case cases[] = {
        {"packed 255 with 3 bytes after", Bytes({255, 1, 0, 0}), 0},
        {"packed 255 with length beyond data", Bytes({255, 5, 0, 0, 0, 'a'}), 0},
        {"packed short length beyond data", Bytes({3, 'a', 'b'}), 0},
        {"packed claims 4 GiB - 1", Bytes({255, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}), 0},
        {"empty buffer", "", 0},
        {"long string length field cut", Bytes({1, 0, 0}), 1},
        {"long string claims 4 GiB - 1", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}), 1},
        {"list count 0xFFFFFFFF", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}), 2},
        {"list count above remaining bytes", Bytes({3, 0, 0, 0, 0, 0}), 2},
        {"list item cut", Bytes({2, 0, 0, 0, 0, 5, 'a'}), 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        XFile file = FromBytes(c.bytes);
        std::string text = "kept";
        std::vector<std::string> list = {"kept"};
        const std::string message = ThrownMessage([&] {
            if (c.reader == 0)
                file.ReadPackedString(text);
            else if (c.reader == 1)
                file.ReadString(text);
            else
                file.ReadPackedStringVector(list);
        });
        EXPECT_EQ(message, kLoadFailed);
        EXPECT_EQ(text, "kept");
        EXPECT_EQ(list, std::vector<std::string>{"kept"});
        // The position is checked for the two string readers only; nothing is promised here about
        // where a failed list read stops.
        if (c.reader != 2)
        {
            EXPECT_EQ(file.pos, 0u);
        }
    }
}

TEST(XFileRecords, LoadTypeVerChecksTagThenVersion)
{
    struct Case
    {
        std::string bytes;
        std::string expected; // the thrown text, or the version read
    };
    // Any version up to the one asked for is accepted and returned, so 0 and 1 pass and 2 does
    // not. The tag is judged before the version is read: two bytes with a wrong tag report a type
    // mismatch, not a short read.
    const Case cases[] = {
        {Bytes({127, 0, 0, 0}), "0"},
        {Bytes({127, 0, 1, 0}), "1"},
        {Bytes({127, 0, 2, 0}), "XFile: LoadTypeVer: Serializable version mismatch."},
        {Bytes({128, 0, 1, 0}), "XFile: LoadTypeVer: Serializable type mismatch."},
        {Bytes({128, 0}), "XFile: LoadTypeVer: Serializable type mismatch."},
        {Bytes({127}), kLoadFailed},
        {Bytes({127, 0, 1}), kLoadFailed},
    };
    for (const Case& c : cases)
    {
        XFile file = FromBytes(c.bytes);
        std::string result;
        const std::string message = ThrownMessage([&] { result = std::to_string(file.LoadTypeVer(127, 1)); });
        // Folds both outcomes into one text, so that a single column of the table can expect
        // either a version or an error.
        EXPECT_EQ(message == "no throw" ? result : message, c.expected);
    }
}

// A record with every primitive, read back as a record reader of the program
// would. Cut at any offset, the reader throws the short-read error, and each
// field holds either its earlier value or its complete value, never a part.
struct Record
{
    // Filled by Load alone; Save writes the constant 1 and ignores this field.
    uint16_t version = 0;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    bool b = false;
    // The starting values differ from everything the test writes, so an untouched field can be
    // told from a loaded one.
    std::string shortText = "unset";
    std::string longPacked = "unset";
    std::string blob = "unset";
    std::vector<std::string> list = {"unset"};
    float vec3[3] = {-1, -1, -1};

    // The bytes carry no field names or markers, so this order and that of Load must stay the
    // same; a field added to one has to be added to the other at the same place.
    void Save(XFile& file) const
    {
        file.SaveTypeVer(136, 1);
        file.WriteUInt8(u8);
        file.WriteUInt16(u16);
        file.WriteUInt32(u32);
        file.WriteUInt64(u64);
        file.WriteFloat(f);
        file.WriteDouble(d);
        file.WriteBool(b);
        file.WritePackedString(shortText);
        file.WritePackedString(longPacked);
        file.WriteString(blob);
        file.WritePackedStringVector(list);
        file.WriteRaw(vec3, sizeof vec3);
    }
    // There is no rollback. When a read throws, the fields before it already hold their new values
    // and the ones behind it keep the old.
    void Load(XFile& file)
    {
        version = file.LoadTypeVer(136, 1);
        u8 = file.ReadUInt8();
        u16 = file.ReadUInt16();
        u32 = file.ReadUInt32();
        u64 = file.ReadUInt64();
        f = file.ReadFloat();
        d = file.ReadDouble();
        b = file.ReadBool();
        file.ReadPackedString(shortText);
        file.ReadPackedString(longPacked);
        file.ReadString(blob);
        file.ReadPackedStringVector(list);
        file.ReadRaw(vec3, sizeof vec3);
    }
};

TEST(XFileRecords, RecordCutAtEveryOffsetThrowsWithoutPartialValues)
{
    Record written;
    written.version = 1;
    written.u8 = 0xA1;
    written.u16 = 0xB2B2;
    written.u32 = 0xC3C3C3C3;
    written.u64 = 0xD4D4D4D4D4D4D4D4ull;
    written.f = 3.5f;
    written.d = 1e300;
    written.b = true;
    written.shortText = "short";
    // Long enough for the five-byte length prefix, so that cuts also fall inside the extended
    // length.
    written.longPacked = std::string(300, 'L');
    written.blob = std::string("\0blob\0", 6);
    written.list = {"a", "", std::string(256, 'q')};
    written.vec3[0] = 1;
    written.vec3[1] = 2;
    written.vec3[2] = 3;
    XFile full;
    written.Save(full);

    const Record unset;
    // Stops one short of the full size, since the complete record loads without an error and is
    // tested separately below.
    for (size_t cut = 0; cut < full.data.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        XFile file(full.data.data(), cut);
        Record read;
        ASSERT_EQ(ThrownMessage([&] { read.Load(file); }), kLoadFailed);
        // True if the field is either untouched or complete. A text of the right length with some
        // bytes missing matches neither.
        auto whole = [](const auto& got, const auto& before, const auto& after) {
            return got == before || got == after;
        };
        EXPECT_TRUE(whole(read.shortText, unset.shortText, written.shortText));
        EXPECT_TRUE(whole(read.longPacked, unset.longPacked, written.longPacked));
        EXPECT_TRUE(whole(read.blob, unset.blob, written.blob));
        EXPECT_TRUE(whole(read.list, unset.list, written.list));
        // This is the last field, so every cut leaves it incomplete, and ReadRaw must copy nothing
        // at all, not the part that is there.
        EXPECT_TRUE(std::memcmp(read.vec3, unset.vec3, sizeof read.vec3) == 0);
    }

    Record read;
    // Save only appended, so the read position of full is still at the start.
    read.Load(full);
    EXPECT_EQ(full.pos, full.data.size());
    EXPECT_EQ(read.version, 1);
    EXPECT_EQ(read.u64, written.u64);
    EXPECT_EQ(read.d, written.d);
    EXPECT_EQ(read.list, written.list);
    EXPECT_EQ(std::memcmp(read.vec3, written.vec3, sizeof read.vec3), 0);
}

// A header is four bytes, and versions 0 and 1 are accepted; the position then moves behind it,
// from 1 to 5. Without a valid header the outcome depends on the bytes left: up to 7 pass as
// headerless data with the position unchanged, while 8 or more are refused, which empties the
// buffer and sets the position to 0.
TEST(XFileHeader, CheckHeaderAtReadPosition)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool accepted;
        uint64_t posAfter; // read position after the check, from a start of 1
    };
    // Every buffer starts with one byte that was already read.
    const Case cases[] = {
        {"valid header, version 1, with data", Bytes({9, 0xFF, 0x5B, 0xFF, 0x01, 1, 2, 3, 4, 5}), true, 5},
        {"valid header, version 0", Bytes({9, 0xFF, 0x5B, 0xFF, 0x00, 1, 2, 3, 4}), true, 5},
        {"valid header alone", Bytes({9, 0xFF, 0x5B, 0xFF, 0x01}), true, 5},
        {"valid header and 3 bytes", Bytes({9, 0xFF, 0x5B, 0xFF, 0x01, 1, 2, 3}), true, 5},
        {"7 bytes without header", Bytes({9, 1, 2, 3, 4, 5, 6, 7}), true, 1},
        {"nothing left", Bytes({9}), true, 1},
        {"8 bytes without header", Bytes({9, 1, 2, 3, 4, 5, 6, 7, 8}), false, 0},
        {"header version 2 with data", Bytes({9, 0xFF, 0x5B, 0xFF, 0x02, 1, 2, 3, 4}), false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        XFile file = FromBytes(c.bytes);
        // Starting behind the first byte shows that the check looks at the read position and not
        // at the start of the buffer.
        file.pos = 1;
        EXPECT_EQ(file.CheckHeader(), c.accepted);
        EXPECT_EQ(file.pos, c.posAfter);
        if (!c.accepted)
        {
            EXPECT_TRUE(file.data.empty());
        }
    }
}

// A frame with no stored content size: magic, a descriptor without the size
// field, a window byte and one raw block holding "abc".
const std::string kFrameWithoutSize =
    Bytes({0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00, 0x19, 0x00, 0x00, 'a', 'b', 'c'});
// A frame header that claims 3 GiB of content followed by one empty block.
const std::string kFrameClaiming3GiB =
    Bytes({0x28, 0xB5, 0x2F, 0xFD, 0xA0, 0x00, 0x00, 0x00, 0xC0, 0x01, 0x00, 0x00});

TEST(XFileCompression, RoundTripAndEmptySource)
{
    std::string source;
    for (int i = 0; i < 50000; ++i)
        source += "value " + std::to_string(i % 97) + '\0';
    XFile packed;
    // Set to something other than zero to show that compressing into the buffer rewinds it.
    packed.pos = 3;
    ASSERT_TRUE(packed.Compress(source, 3));
    EXPECT_EQ(packed.pos, 0u);
    EXPECT_LT(packed.data.size(), source.size() / 4);

    XFile unpacked;
    ASSERT_TRUE(unpacked.Decompress(packed.data, source.size()));
    EXPECT_EQ(unpacked.data, source);

    // In place: the buffer's own bytes as the source.
    ASSERT_TRUE(packed.Decompress(packed.data, source.size()));
    // The source was the very buffer that receives the result, so the old bytes have to last until
    // decoding is done.
    EXPECT_EQ(packed.data, source);

    // Empty input gives empty output, not an empty frame, and decompressing nothing succeeds in
    // turn. The four bytes written before each call prove that old content is dropped.
    XFile empty;
    empty.WriteUInt32(1);
    ASSERT_TRUE(empty.Compress("", 3));
    EXPECT_TRUE(empty.data.empty());
    empty.WriteUInt32(1);
    ASSERT_TRUE(empty.Decompress("", 0));
    EXPECT_TRUE(empty.data.empty());
}

TEST(XFileCompression, DecompressRefusesUntrustedFrames)
{
    XFile packed;
    ASSERT_TRUE(packed.Compress(std::string(1000, 'k'), 3));
    std::string damaged = packed.data;
    damaged.resize(damaged.size() - 2);

    struct Case
    {
        const char* name;
        std::string source;
        uint64_t limit;
    };
    // The first three are refused by what the frame header says or leaves out, before the output
    // needs memory. For two frames in a row the limit of 4000 exceeds their joint 2000 bytes, so
    // the refusal is due to the second frame, not to the size.
    const Case cases[] = {
        {"content above the limit", packed.data, 999},
        {"no stored content size", kFrameWithoutSize, 1000},
        {"claims 3 GiB", kFrameClaiming3GiB, 1ull << 30},
        {"cut frame", damaged, 1000},
        {"not a frame", "hello, world", 1000},
        {"two frames", packed.data + packed.data, 4000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        XFile file;
        // Puts in old content, so that the checks below show a failed call leaves an empty buffer
        // and not the earlier bytes.
        file.WriteUInt32(7);
        EXPECT_FALSE(file.Decompress(c.source, c.limit));
        EXPECT_TRUE(file.data.empty());
        EXPECT_EQ(file.pos, 0u);
    }

    XFile exact;
    // The limit is inclusive: exactly 1000 bytes pass at 1000, where the first case failed at 999.
    EXPECT_TRUE(exact.Decompress(packed.data, 1000));
    EXPECT_EQ(exact.data, std::string(1000, 'k'));
}

using ke::test::ReadFile;
using ke::test::WriteText;

// Returns the raw status of std::system, whose encoding depends on the platform, so callers
// compare it with 0 and nothing else.
int Shell(const std::string& command)
{
    return std::system(command.c_str());
}

TEST(XFileCompression, InteroperatesWithTheZstdTool)
{
    // A missing tool fails the test instead of skipping it, so lost coverage cannot go unnoticed.
    if (Shell("command -v zstd >/dev/null 2>&1") != 0)
        FAIL() << "zstd not installed (package zstd)";
    ke::test::TempDir dir;
    std::string source;
    for (int i = 0; i < 20000; ++i)
        source += std::to_string(i * 31) + ',';

    XFile ours;
    ASSERT_TRUE(ours.Compress(source, 3));
    WriteText(dir / "ours.zst", ours.data);
    ASSERT_EQ(Shell("zstd -q -d -c '" + (dir / "ours.zst").string() + "' > '" + (dir / "ours.out").string() + "'"), 0);
    EXPECT_EQ(ReadFile(dir / "ours.out"), source);

    WriteText(dir / "plain.txt", source);
    // A reader must not depend on the level a frame was packed with, so a fast and a slow one are
    // both tried.
    for (const char* level : {"-1", "-19"})
    {
        SCOPED_TRACE(level);
        ASSERT_EQ(Shell(std::string("zstd -q ") + level + " -c '" + (dir / "plain.txt").string() + "' > '" +
                        (dir / "tool.zst").string() + "'"),
                  0);
        XFile loaded;
        ASSERT_TRUE(loaded.Decompress(ReadFile(dir / "tool.zst"), source.size()));
        EXPECT_EQ(loaded.data, source);
    }

    // Fed through a pipe the tool cannot know the size and stores none.
    ASSERT_EQ(Shell("zstd -q -c < '" + (dir / "plain.txt").string() + "' > '" + (dir / "piped.zst").string() + "'"),
              0);
    XFile piped;
    // The limit is far above the real size, which leaves the absent content size as the reason for
    // the refusal.
    EXPECT_FALSE(piped.Decompress(ReadFile(dir / "piped.zst"), 1ull << 30));
}
// CompressTo and DecompressTo against the zstd tool at the level the
// program sends with.
TEST(XFileCompression, CompressToAndDecompressToMeetTheZstdTool)
{
    if (Shell("command -v zstd >/dev/null 2>&1") != 0)
        FAIL() << "zstd not installed (package zstd)";
    ke::test::TempDir dir;
    std::string source;
    for (int i = 0; i < 30000; ++i)
        source += "asset " + std::to_string(i % 613) + ';';
    // Being const, it also shows that CompressTo leaves its source unchanged.
    const XFile plain = FromBytes(source);

    XFile ours;
    ours.WriteUInt32(9);
    ASSERT_TRUE(plain.CompressTo(ours, 5));
    EXPECT_EQ(ours.pos, 0u);
    WriteText(dir / "ours.zst", ours.data);
    ASSERT_EQ(Shell("zstd -q -d -c '" + (dir / "ours.zst").string() + "' > '" + (dir / "ours.out").string() + "'"), 0);
    EXPECT_EQ(ReadFile(dir / "ours.out"), source);

    WriteText(dir / "plain.txt", source);
    ASSERT_EQ(Shell("zstd -q -5 -c '" + (dir / "plain.txt").string() + "' > '" + (dir / "tool.zst").string() + "'"), 0);
    ASSERT_EQ(Shell("zstd -q -5 -c < '" + (dir / "plain.txt").string() + "' > '" + (dir / "piped.zst").string() + "'"),
              0);
    const XFile tool = FromBytes(ReadFile(dir / "tool.zst"));
    const XFile piped = FromBytes(ReadFile(dir / "piped.zst"));
    // The default limit and one that leaves no room; a streamed frame
    // stores no content size.
    struct Case
    {
        const char* name;
        // Only a reference, so the loaded frames must be declared before the table and outlive it.
        const XFile& frame;
        uint64_t limit;
        bool accepted;
    };
    const Case cases[] = {
        {"tool frame, default limit", tool, XFile::kMaxDecompressedSize, true},
        {"tool frame, exact limit", tool, source.size(), true},
        {"tool frame, limit one short", tool, source.size() - 1, false},
        {"streamed frame", piped, XFile::kMaxDecompressedSize, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        XFile out;
        out.WriteUInt32(9);
        // Together with the bytes written above, this makes it visible that both the content and
        // the position of the target are reset, on success and on failure.
        out.pos = 2;
        EXPECT_EQ(c.frame.DecompressTo(out, c.limit), c.accepted);
        EXPECT_EQ(out.data, c.accepted ? source : "");
        EXPECT_EQ(out.pos, 0u);
    }
    XFile defaulted;
    // Called without a limit to cover the default argument, which the table always passes
    // explicitly.
    ASSERT_TRUE(tool.DecompressTo(defaulted));
    EXPECT_EQ(defaulted.data, source);

    // A header claiming 4 GiB and one byte passes the default limit.
    const XFile claimsTooMuch =
        FromBytes(Bytes({0x28, 0xB5, 0x2F, 0xFD, 0xE0, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
    XFile refused;
    EXPECT_FALSE(claimsTooMuch.DecompressTo(refused));
    EXPECT_TRUE(refused.data.empty());

    // In place, and the empty buffer.
    XFile self = ours;
    // Source and target are one object, so the result must be complete before the old bytes are
    // replaced.
    ASSERT_TRUE(self.DecompressTo(self));
    EXPECT_EQ(self.data, source);
    ASSERT_TRUE(self.CompressTo(self, 5));
    // The same input at the same level gives the same bytes, whether or not the target is also the
    // source.
    EXPECT_EQ(self.data, ours.data);
    const XFile empty;
    for (bool compress : {true, false})
    {
        XFile out;
        out.WriteUInt32(9);
        EXPECT_TRUE(compress ? empty.CompressTo(out, 5) : empty.DecompressTo(out));
        EXPECT_TRUE(out.data.empty());
    }
}

TEST(XFileHeader, FileFormRules)
{
    ke::test::TempDir dir;
    const std::string header = Bytes({0xFF, 0x5B, 0xFF, 0x01});

    XFile empty;
    // Even an empty buffer is saved with the four header bytes, so the file is never zero bytes
    // long.
    ASSERT_TRUE(empty.SaveToFile((dir / "empty.bin").string()));
    EXPECT_EQ(ReadFile(dir / "empty.bin"), header);
    XFile loaded;
    loaded.WriteUInt32(5);
    ASSERT_TRUE(loaded.LoadFromFile((dir / "empty.bin").string()));
    // Loading keeps the header in data and only moves the position past it, which is why nothing
    // remains to be read although four bytes are held.
    EXPECT_EQ(loaded.pos, 4u);
    EXPECT_EQ(loaded.Remaining(), 0u);

    struct Case
    {
        const char* name;
        std::string content;
        bool accepted;
        uint64_t pos;
    };
    // The rules are those of CheckHeader from position 0. The first case shows their order: six
    // bytes that begin like a version 2 header still pass as short headerless content, while nine
    // such bytes are refused.
    const Case cases[] = {
        {"6 bytes, any content", Bytes({0xFF, 0x5B, 0xFF, 0x02, 7, 8}), true, 0},
        {"7 bytes without header", Bytes({1, 2, 3, 4, 5, 6, 7}), true, 0},
        {"7 bytes behind a version 0 header", Bytes({0xFF, 0x5B, 0xFF, 0x00, 1, 2, 3}), true, 4},
        {"header and 5 bytes", header + "abcde", true, 4},
        {"8 bytes without header", Bytes({1, 2, 3, 4, 5, 6, 7, 8}), false, 0},
        {"9 bytes behind header version 2", Bytes({0xFF, 0x5B, 0xFF, 0x02, 1, 2, 3, 4, 5}), false, 0},
        {"empty file", "", true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteText(dir / "case.bin", c.content);
        XFile file;
        file.WriteUInt32(5);
        EXPECT_EQ(file.LoadFromFile((dir / "case.bin").string()), c.accepted);
        EXPECT_EQ(file.pos, c.pos);
        // Accepted content is compared whole, with its header; after a refusal the bytes held
        // before the load must be gone too.
        EXPECT_EQ(file.data, c.accepted ? c.content : "");
    }

    XFile missing;
    missing.WriteUInt32(5);
    EXPECT_FALSE(missing.LoadFromFile((dir / "missing.bin").string()));
    // A file that cannot be opened also clears the buffer, so a caller that ignores the result
    // does not go on with old data.
    EXPECT_TRUE(missing.data.empty());

    // Path texts that name no file fail without raising.
    for (const std::string& bad : {(dir / "bad\xff.bin").string(), (dir / "nul").string() + std::string(1, '\0')})
    {
        XFile file;
        file.WriteUInt32(5);
        EXPECT_FALSE(file.SaveToFile(bad));
        EXPECT_FALSE(file.LoadFromFile(bad));
        EXPECT_TRUE(file.data.empty());
    }
}

TEST(XFileHeader, SaveReplacesTheWholeFile)
{
    ke::test::TempDir dir;
    // Backslashes in the UTF-8 path are folder separators; missing folders
    // are created.
    const std::string path = dir.Path().string() + "\\sub\\record.bin";
    XFile big;
    big.WritePackedString(std::string(1000, 'b'));
    ASSERT_TRUE(big.SaveToFile(path));
    // Four header bytes, the five-byte prefix of a string longer than 254, and the 1000
    // characters.
    ASSERT_EQ(ReadFile(dir / "sub/record.bin").size(), 4u + 1000u + 5u);

    XFile small;
    small.WritePackedString("small");
    // The new file is much shorter than the old one, so without a full replacement the end of the
    // first record would follow it and show up in Remaining below.
    ASSERT_TRUE(small.SaveToFile(path));
    XFile loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path));
    std::string text;
    loaded.ReadPackedString(text);
    EXPECT_EQ(text, "small");
    EXPECT_EQ(loaded.Remaining(), 0u);

    std::filesystem::create_directories(dir / "folder/inner");
    // The target is a folder with something in it. Saving must fail and leave the folder and its
    // content in place, not clear the way for the file.
    EXPECT_FALSE(small.SaveToFile((dir / "folder").string()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder/inner"));
}
} // namespace
