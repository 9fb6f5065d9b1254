// Every XFile reader on outside bytes. The first input byte gives how many of
// the following bytes are operations (up to 31); the rest is the buffer they
// read in turn. A read that succeeds must give back, when written again, a
// value that reads the same; a read that fails must fail with an XFile text
// and leave its out value and the read position alone.

#include "Core/File/XFile.h"
#include "Core/KEAny/Guid.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using ke::XFile;

constexpr uint64_t kDecompressLimit = 1u << 20;

// Runs a string reader; on failure checks that nothing moved or changed.
template <typename Reader>
void ReadKeeping(XFile& file, Reader&& reader)
{
    const uint64_t start = file.pos;
    try
    {
        reader();
    }
    catch (const std::runtime_error&)
    {
        KE_FUZZ_CHECK(file.pos == start);
        throw;
    }
}

void RunOperation(XFile& file, uint8_t op)
{
    // The low four bits pick the reader; the high four are its argument.
    switch (op & 0x0F)
    {
    case 0:
        file.ReadUInt8();
        break;
    case 1:
        file.ReadUInt16();
        break;
    case 2:
        file.ReadUInt32();
        break;
    case 3:
        file.ReadUInt64();
        break;
    case 4:
        file.ReadDouble();
        file.ReadFloat();
        file.ReadBool();
        break;
    case 5:
    {
        std::string text = "kept";
        try
        {
            ReadKeeping(file, [&] { file.ReadPackedString(text); });
        }
        catch (const std::runtime_error&)
        {
            KE_FUZZ_CHECK(text == "kept");
            throw;
        }
        XFile again;
        again.WritePackedString(text);
        std::string back;
        again.ReadPackedString(back);
        KE_FUZZ_CHECK(back == text && again.Remaining() == 0);
        break;
    }
    case 6:
    {
        std::string bytes = "kept";
        try
        {
            ReadKeeping(file, [&] { file.ReadString(bytes); });
        }
        catch (const std::runtime_error&)
        {
            KE_FUZZ_CHECK(bytes == "kept");
            throw;
        }
        XFile again;
        again.WriteString(bytes);
        KE_FUZZ_CHECK(again.data.size() == 4 + bytes.size());
        break;
    }
    case 7:
    {
        std::vector<std::string> list = {"kept"};
        try
        {
            file.ReadPackedStringVector(list);
        }
        catch (const std::runtime_error&)
        {
            KE_FUZZ_CHECK(list.size() == 1 && list[0] == "kept");
            throw;
        }
        XFile again;
        again.WritePackedStringVector(list);
        std::vector<std::string> back;
        again.ReadPackedStringVector(back);
        KE_FUZZ_CHECK(back == list && again.Remaining() == 0);
        break;
    }
    case 8:
    {
        const uint16_t tag = static_cast<uint16_t>(op >> 4);
        const uint16_t version = file.LoadTypeVer(tag, 1);
        KE_FUZZ_CHECK(version <= 1);
        break;
    }
    case 9:
    {
        const uint64_t start = file.pos;
        const uint64_t remaining = file.Remaining();
        if (file.CheckHeader())
            KE_FUZZ_CHECK(file.pos == start || (file.pos == start + XFile::kFileHeaderSize && remaining >= 4));
        else
            KE_FUZZ_CHECK(remaining >= 8 && file.data.empty() && file.pos == 0);
        break;
    }
    case 10:
    {
        const uint64_t start = file.pos;
        ke::Guid guid{1, 2};
        try
        {
            guid.LoadXFile(file);
        }
        catch (const std::runtime_error&)
        {
            KE_FUZZ_CHECK(guid == (ke::Guid{1, 2}) && file.pos == start);
            throw;
        }
        std::string bytes;
        guid.SaveXFile(bytes);
        KE_FUZZ_CHECK(bytes == std::string_view(file.data).substr(start, 16));
        KE_FUZZ_CHECK(ke::Guid::FromHexString(guid.ToHexString()) == guid);
        break;
    }
    case 11:
    {
        float record[3];
        file.ReadRaw(record, sizeof record);
        break;
    }
    case 12:
    {
        // The rest of the buffer as a zstd frame, decompressed in place.
        const std::string_view rest = std::string_view(file.data).substr(file.pos);
        if (file.Decompress(rest, kDecompressLimit))
        {
            KE_FUZZ_CHECK(file.data.size() <= kDecompressLimit && file.pos == 0);
            XFile packed;
            KE_FUZZ_CHECK(packed.Compress(file.data, 1));
            XFile unpacked;
            KE_FUZZ_CHECK(unpacked.Decompress(packed.data, file.data.size()) && unpacked.data == file.data);
        }
        else
        {
            KE_FUZZ_CHECK(file.data.empty() && file.pos == 0);
        }
        break;
    }
    case 13:
    {
        // Text from outside as a Guid: any text parses without failing, and a
        // non-zero result prints as 32 digits that parse back to it.
        std::string text;
        file.ReadPackedString(text);
        const ke::Guid guid = ke::Guid::FromHexString(text);
        KE_FUZZ_CHECK(ke::Guid::ParseHexString(text.c_str()) == guid || text.find('\0') != std::string::npos);
        KE_FUZZ_CHECK(ke::Guid::FromHexString(guid.ToHexString()) == guid);
        break;
    }
    case 14:
    {
        const uint64_t at = file.pos;
        file.PatchUInt32(at, 0xA5C3E1F0u);
        KE_FUZZ_CHECK(file.ReadUInt32() == 0xA5C3E1F0u);
        KE_FUZZ_CHECK(file.pos == at + 4);
        break;
    }
    case 15:
    {
        const uint64_t at = file.pos;
        file.PatchUInt16(at, static_cast<uint16_t>(op << 8 | op));
        KE_FUZZ_CHECK(file.ReadUInt16() == static_cast<uint16_t>(op << 8 | op));
        KE_FUZZ_CHECK(file.pos == at + 2);
        break;
    }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t opCount = std::min<size_t>(data[0] % 32, size - 1);
    const uint8_t* ops = data + 1;
    XFile file(data + 1 + opCount, size - 1 - opCount);
    for (size_t i = 0; i < opCount; ++i)
    {
        try
        {
            RunOperation(file, ops[i]);
        }
        catch (const std::runtime_error& error)
        {
            KE_FUZZ_CHECK(ke::fuzz::IsXFileError(error));
        }
        KE_FUZZ_CHECK(file.pos <= file.data.size());
    }
    return 0;
}
