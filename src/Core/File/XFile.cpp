#include "Core/File/XFile.h"

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace ke
{
namespace
{
constexpr const char* kLoadFailed = "XFile: File data load failed.";
constexpr uint8_t kLongLengthMark = 255;

bool IsValidHeader(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return b[0] == 0xFF && b[1] == 0x5B && b[2] == 0xFF && (b[3] == 0x00 || b[3] == 0x01);
}

// A growing buffer takes the spare only when the spare is at most this many
// times the capacity the string's own growth would give: a bound on how far
// past its own growth one writer's buffer can get.
constexpr size_t kSpareSlack = 16;

// The one spare buffer, exchanged atomically so that writers on any thread
// give and take it; freed at exit, after which nothing more is kept.
std::atomic<std::string*> gSpare{nullptr};
std::atomic<bool> gSpareClosed{false};

struct SpareRelease
{
    ~SpareRelease()
    {
        gSpareClosed.store(true);
        delete gSpare.exchange(nullptr, std::memory_order_acq_rel);
    }
} gSpareRelease;

// The spare, when it holds `needed` bytes and is not too large for a string
// growing to `grown`; otherwise nothing, and the spare stays.
std::string* TakeSpare(size_t needed, size_t grown)
{
    if (gSpareClosed.load(std::memory_order_relaxed) || !gSpare.load(std::memory_order_relaxed))
        return nullptr;
    std::string* spare = gSpare.exchange(nullptr, std::memory_order_acq_rel);
    if (!spare)
        return nullptr;
    const size_t room = spare->capacity();
    if (room >= needed && room / kSpareSlack <= grown)
        return spare;
    std::string* none = nullptr;
    if (!gSpare.compare_exchange_strong(none, spare, std::memory_order_acq_rel))
        delete spare;
    return nullptr;
}

uint32_t CheckedLength(size_t size)
{
    if (size > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("XFile: String too long to save.");
    return static_cast<uint32_t>(size);
}
} // namespace

XFile::XFile(const void* bytes, size_t size)
{
    if (bytes)
        data.assign(static_cast<const char*>(bytes), size);
    else
        data.assign(size, '\0');
}

void XFile::Clear()
{
    ReleaseStorage(data);
    pos = 0;
}

void XFile::ReleaseStorage(std::string& bytes) noexcept
{
    const size_t room = bytes.capacity();
    std::string* holder = nullptr;
    if (room >= kSpareMinBytes && room <= kSpareMaxBytes && !gSpareClosed.load(std::memory_order_relaxed))
        holder = new (std::nothrow) std::string;
    if (!holder)
    {
        std::string().swap(bytes);
        return;
    }
    holder->swap(bytes);
    delete gSpare.exchange(holder, std::memory_order_acq_rel);
}

void XFile::PatchUInt16(uint64_t offset, uint16_t value)
{
    if (offset <= data.size() && data.size() - offset >= sizeof value)
        std::memcpy(data.data() + offset, &value, sizeof value);
}

void XFile::PatchUInt32(uint64_t offset, uint32_t value)
{
    if (offset <= data.size() && data.size() - offset >= sizeof value)
        std::memcpy(data.data() + offset, &value, sizeof value);
}

void XFile::WritePackedString(std::string_view text)
{
    const uint32_t length = CheckedLength(text.size());
    if (length < kLongLengthMark)
    {
        WriteUInt8(static_cast<uint8_t>(length));
    }
    else
    {
        WriteUInt8(kLongLengthMark);
        WriteUInt32(length);
    }
    WriteRaw(text.data(), text.size());
}

void XFile::WriteString(std::string_view bytes)
{
    WriteUInt32(CheckedLength(bytes.size()));
    WriteRaw(bytes.data(), bytes.size());
}

void XFile::WritePackedStringVector(const std::vector<std::string>& texts)
{
    WriteUInt32(CheckedLength(texts.size()));
    for (const std::string& text : texts)
        WritePackedString(text);
}

void XFile::SaveTypeVer(uint16_t tag, uint16_t version)
{
    WriteUInt16(tag);
    WriteUInt16(version);
}

void XFile::Resize(size_t size)
{
    if (size > data.capacity() && size >= kSpareMinBytes)
        if (std::string* spare = TakeSpare(size, size))
        {
            spare->assign(data);
            spare->swap(data);
            delete spare;
        }
    data.resize(size);
}

void XFile::ResizeForOverwrite(size_t size)
{
    if (data.empty() && size > data.capacity() && size >= kSpareMinBytes)
        if (std::string* spare = TakeSpare(size, size))
        {
            spare->swap(data);
            delete spare;
        }
    data.resize(size);
}

void XFile::AppendGrowing(std::string& bytes, const void* source, size_t size)
{
    // A size past the string's limit is left to append, which refuses it.
    if (size <= bytes.max_size() - bytes.size())
    {
        const size_t needed = bytes.size() + size;
        // What the string's own growth gives: at least double.
        const size_t grown = std::max(needed, 2 * bytes.capacity());
        if (grown >= kSpareMinBytes)
        {
            if (std::string* spare = TakeSpare(needed, grown))
            {
                // The source may lie in the buffer given up, so it is copied
                // before that buffer goes.
                spare->assign(bytes);
                spare->append(static_cast<const char*>(source), size);
                spare->swap(bytes);
                delete spare;
                return;
            }
        }
    }
    bytes.append(static_cast<const char*>(source), size);
}

void XFile::AppendValueGrowing(std::string& bytes, uint64_t value, size_t size)
{
    AppendGrowing(bytes, &value, size);
}

void XFile::ThrowLoadFailed()
{
    throw std::runtime_error(kLoadFailed);
}

void XFile::ReadPackedString(std::string& out)
{
    // Nothing moves until the whole string is known to be there, so a failed
    // read leaves both `pos` and `out` as they were.
    Need(1);
    uint64_t header = 1;
    uint64_t length = static_cast<unsigned char>(data[pos]);
    if (length == kLongLengthMark)
    {
        Need(1 + sizeof(uint32_t));
        uint32_t longLength;
        std::memcpy(&longLength, data.data() + pos + 1, sizeof longLength);
        header += sizeof longLength;
        length = longLength;
    }
    Need(header + length);
    out.assign(data.data() + pos + header, length);
    pos += header + length;
}

void XFile::ReadString(std::string& out)
{
    Need(sizeof(uint32_t));
    uint32_t length;
    std::memcpy(&length, data.data() + pos, sizeof length);
    Need(sizeof length + uint64_t{length});
    out.assign(data.data() + pos + sizeof length, length);
    pos += sizeof length + uint64_t{length};
}

void XFile::ReadPackedStringVector(std::vector<std::string>& out)
{
    uint32_t unbounded = UINT32_MAX;
    ReadPackedStringVector(out, unbounded);
}

void XFile::ReadPackedStringVector(std::vector<std::string>& out, uint32_t& allowance)
{
    const uint32_t count = ReadUInt32();
    if (count > allowance)
        ThrowLoadFailed();
    allowance -= count;
    // Every packed string takes at least its length byte.
    Need(count);
    std::vector<std::string> texts(count);
    for (std::string& text : texts)
        ReadPackedString(text);
    out.swap(texts);
}

uint16_t XFile::LoadTypeVer(uint16_t expectedTag, uint16_t highestVersion)
{
    if (ReadUInt16() != expectedTag)
        throw std::runtime_error("XFile: LoadTypeVer: Serializable type mismatch.");
    const uint16_t version = ReadUInt16();
    if (version > highestVersion)
        throw std::runtime_error("XFile: LoadTypeVer: Serializable version mismatch.");
    return version;
}

bool XFile::SaveToFile(const std::string& utf8Path) const
{
    const std::optional<FilePath> path = TryUtf8ToGenericPath(utf8Path, "XFile: file path");
    if (!path)
        return false;
    const uint32_t header = kFileHeader;
    return FileStream::WriteFile(*path, &header, sizeof header, data.data(), data.size());
}

bool XFile::LoadFromFile(const std::string& utf8Path)
{
    std::string bytes;
    const std::optional<FilePath> path = TryUtf8ToGenericPath(utf8Path, "XFile: file path");
    if (!path || !FileStream::ReadBinaryFile(*path, bytes))
    {
        Clear();
        return false;
    }
    data = std::move(bytes);
    pos = 0;
    return CheckHeader();
}

bool XFile::CheckHeader()
{
    if (Remaining() >= kFileHeaderSize && IsValidHeader(data.data() + pos))
    {
        pos += kFileHeaderSize;
        return true;
    }
    if (Remaining() < 8)
        return true;
    Clear();
    return false;
}

bool XFile::Compress(std::string_view source, int level)
{
    // Built apart from `data`, which the source may be a view of.
    std::string frame;
    if (!source.empty())
    {
        frame.resize(ZSTD_compressBound(source.size()));
        const size_t written = ZSTD_compress(frame.data(), frame.size(), source.data(), source.size(), level);
        if (ZSTD_isError(written))
        {
            Clear();
            return false;
        }
        frame.resize(written);
    }
    Clear();
    data = std::move(frame);
    return true;
}

bool XFile::Decompress(std::string_view source, uint64_t maxSize)
{
    std::string content;
    if (!source.empty())
    {
        const unsigned long long claimed = ZSTD_getFrameContentSize(source.data(), source.size());
        if (claimed == ZSTD_CONTENTSIZE_UNKNOWN || claimed == ZSTD_CONTENTSIZE_ERROR || claimed > maxSize ||
            claimed > content.max_size())
        {
            Clear();
            return false;
        }
        content.resize(static_cast<size_t>(claimed));
        // A source holding further frames needs more room than the first one
        // claims and fails here instead of growing the output.
        const size_t produced = ZSTD_decompress(content.data(), content.size(), source.data(), source.size());
        if (ZSTD_isError(produced) || produced != claimed)
        {
            Clear();
            return false;
        }
    }
    Clear();
    data = std::move(content);
    return true;
}
} // namespace ke
