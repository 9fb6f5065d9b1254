#pragma once

// XFile: the program's binary serialisation buffer. Writers append raw
// little-endian values to a byte string; readers take bytes at a read position
// that only moves forward and throw "XFile: File data load failed." on any
// short read, so a reader never runs past the data. The bytes carry no type
// information except where a record writes it (a versioned record's tag).
//
// Every count or length read from the data is checked against the bytes that
// remain before anything is allocated for it, and a reader that throws leaves
// its out value untouched.
//
// Storage: a buffer of kSpareMinBytes up to kSpareMaxBytes that an XFile gives
// up (destroyed or cleared) is kept as the process's one spare. A write that
// grows a buffer to kSpareMinBytes or more takes the spare instead of asking
// the allocator, when the spare is large enough and at most 16 times the size
// the buffer would grow to. A writer that runs again and again so reuses its
// memory instead of faulting in fresh pages each time (the allocator hands
// large freed blocks back to the system). Only the one buffer is ever kept,
// with the bytes it held.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ke
{
class XFile
{
public:
    static_assert(std::endian::native == std::endian::little, "XFile writes values as their in-memory bytes");

    // The header of the file form: FF 5B FF, then the form's version byte.
    static constexpr uint32_t kFileHeader = 0x01FF5BFF;
    static constexpr size_t kFileHeaderSize = 4;

    std::string data;
    uint64_t pos = 0;

    // The sizes of buffer the spare takes: smaller ones are cheap to get from
    // the allocator, larger ones are not held on to.
    static constexpr size_t kSpareMinBytes = size_t{256} << 10;
    static constexpr size_t kSpareMaxBytes = size_t{32} << 20;

    XFile() = default;
    // Copies the bytes; a null pointer with a size gives that many zero bytes.
    XFile(const void* bytes, size_t size);
    XFile(const XFile&) = default;
    XFile(XFile&&) noexcept = default;
    XFile& operator=(const XFile&) = default;
    XFile& operator=(XFile&&) noexcept = default;
    ~XFile()
    {
        if (data.capacity() >= kSpareMinBytes)
            ReleaseStorage(data);
    }

    // Empties the buffer, gives its memory back (a large buffer as the spare)
    // and rewinds.
    void Clear();
    // Makes the buffer `size` bytes long (new bytes zero), taking the spare
    // as a growing write does: for a reader that fills a buffer of known
    // length in place.
    void Resize(size_t size);
    // The same for a reader that then writes every byte itself: into an
    // empty buffer that takes the spare, the spare's earlier bytes stay in
    // place of the zeros, so that a large body is written once, by its read.
    void ResizeForOverwrite(size_t size);
    // Bytes between the read position and the end.
    uint64_t Remaining() const { return pos < data.size() ? data.size() - pos : 0; }

    // Overwrite bytes already written; an offset whose value would not fit
    // inside the buffer is ignored.
    void PatchUInt16(uint64_t offset, uint16_t value);
    void PatchUInt32(uint64_t offset, uint32_t value);

    // Writing: each appends to `data`. The byte-string form serves writers that
    // are handed only the bytes of an XFile. The fixed-size writes and reads are
    // inline, so a record of known size costs a room check and a copy; growing
    // the string (geometrically) is out of line.
    static void WriteRaw(std::string& bytes, const void* source, size_t size)
    {
        if (bytes.size() + size <= bytes.capacity())
            bytes.append(static_cast<const char*>(source), size);
        else
            AppendGrowing(bytes, source, size);
    }
    void WriteRaw(const void* source, size_t size) { WriteRaw(data, source, size); }
    void WriteUInt8(uint8_t value) { WriteValue(value); }
    void WriteUInt16(uint16_t value) { WriteValue(value); }
    void WriteUInt32(uint32_t value) { WriteValue(value); }
    void WriteUInt64(uint64_t value) { WriteValue(value); }
    void WriteFloat(float value) { WriteValue(value); }
    void WriteDouble(double value) { WriteValue(value); }
    void WriteBool(bool value) { WriteUInt8(value ? 1 : 0); }
    // Strings of 4 GiB or more have no form; writing one throws and appends
    // nothing.
    void WritePackedString(std::string_view text);
    void WriteString(std::string_view bytes);
    void WritePackedStringVector(const std::vector<std::string>& texts);
    void SaveTypeVer(uint16_t tag, uint16_t version);
    // A pair of bounds (members a and b, as the math ranges hold them): a,
    // then b, as raw 4-byte or 8-byte values.
    template <typename Pair>
    void SaveRaw2x4(const Pair& pair)
    {
        SaveRawPair<4>(pair);
    }
    template <typename Pair>
    void SaveRaw2x8(const Pair& pair)
    {
        SaveRawPair<8>(pair);
    }

    // Reading: each reads at `pos` and moves past what it read.
    void ReadRaw(void* destination, size_t size)
    {
        Need(size);
        if (size > 0)
        {
            std::memcpy(destination, data.data() + pos, size);
            pos += size;
        }
    }
    uint8_t ReadUInt8() { return ReadValue<uint8_t>(); }
    uint16_t ReadUInt16() { return ReadValue<uint16_t>(); }
    uint32_t ReadUInt32() { return ReadValue<uint32_t>(); }
    // Four bytes read as a signed integer.
    int32_t ReadInt32() { return ReadValue<int32_t>(); }
    uint64_t ReadUInt64() { return ReadValue<uint64_t>(); }
    float ReadFloat() { return ReadValue<float>(); }
    double ReadDouble() { return ReadValue<double>(); }
    // Any byte other than 0 reads as true.
    bool ReadBool() { return ReadUInt8() != 0; }
    void ReadPackedString(std::string& out);
    void ReadString(std::string& out);
    void ReadPackedStringVector(std::vector<std::string>& out);
    // The same, its count taken from `allowance` before any string is made;
    // a count above what is left throws as a short read does. Each string
    // costs an object of some 32 bytes per length byte, so a peer's list is
    // read within what its session allows.
    void ReadPackedStringVector(std::vector<std::string>& out, uint32_t& allowance);
    // Reads a record's tag and version; throws when the tag differs or the
    // version is above the highest one the caller knows. Returns the version.
    uint16_t LoadTypeVer(uint16_t expectedTag, uint16_t highestVersion);
    // The pairs of SaveRaw2x4 and SaveRaw2x8. Each bound is checked before
    // it is read, so a short second bound throws with `pos` already past the
    // first; the pair is assigned only when both were there.
    template <typename Pair>
    void LoadRaw2x4(Pair& pair)
    {
        LoadRawPair<4>(pair);
    }
    template <typename Pair>
    void LoadRaw2x8(Pair& pair)
    {
        LoadRawPair<8>(pair);
    }

    // Writes the header and `data` to the file, replacing it as a whole.
    bool SaveToFile(const std::string& utf8Path) const;
    // Reads the whole file and places `pos` after a valid header. A file of 8
    // bytes or more without one is refused (false, buffer emptied); a shorter
    // one without one is read from its first byte.
    bool LoadFromFile(const std::string& utf8Path);
    // The same header rule at `pos`, for bytes that came from elsewhere.
    bool CheckHeader();

    // Replaces the buffer with the zstd frame of the source (empty for an empty
    // source). False, with the buffer empty, on a zstd error.
    bool Compress(std::string_view source, int level);
    // Replaces the buffer with the content of the zstd frame in the source.
    // Refuses (false, buffer empty) a frame without a stored content size, one
    // that claims more than maxSize bytes, and damaged data. An empty source
    // gives an empty buffer.
    bool Decompress(std::string_view source, uint64_t maxSize);

    // The largest content DecompressTo accepts unless its caller names less:
    // 4 GiB, so a hostile frame header cannot ask for more.
    static constexpr uint64_t kMaxDecompressedSize = uint64_t{1} << 32;
    // Compress and Decompress with all of `data` as the source and the other
    // buffer as the result (emptied first, read position 0). The destination
    // may be this buffer itself.
    bool CompressTo(XFile& destination, int level) const { return destination.Compress(data, level); }
    bool DecompressTo(XFile& destination, uint64_t maxSize = kMaxDecompressedSize) const
    {
        return destination.Decompress(data, maxSize);
    }

    // Throws the short-read error: for a reader whose counts already show
    // that the record cannot fit in what is left.
    [[noreturn]] static void ThrowLoadFailed();

private:
    // The growing path takes the value's bits, not its address, so that the
    // value stays in a register on the path that does not grow.
    template <typename T>
    void WriteValue(T value)
    {
        static_assert(sizeof(T) <= sizeof(uint64_t));
        if (data.size() + sizeof value <= data.capacity())
        {
            data.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        else
        {
            uint64_t bits = 0;
            std::memcpy(&bits, &value, sizeof value);
            AppendValueGrowing(data, bits, sizeof value);
        }
    }
    template <typename T>
    T ReadValue()
    {
        T value;
        ReadRaw(&value, sizeof value);
        return value;
    }
    // Throws the short-read error unless `size` bytes remain. Written so that
    // a record of constant size costs one comparison with the read position.
    template <size_t Width, typename Pair>
    void SaveRawPair(const Pair& pair)
    {
        static_assert(sizeof pair.a == Width && sizeof pair.b == Width);
        WriteValue(pair.a);
        WriteValue(pair.b);
    }
    template <size_t Width, typename Pair>
    void LoadRawPair(Pair& pair)
    {
        static_assert(sizeof pair.a == Width && sizeof pair.b == Width);
        const auto a = ReadValue<decltype(pair.a)>();
        const auto b = ReadValue<decltype(pair.b)>();
        pair.a = a;
        pair.b = b;
    }
    void Need(uint64_t size) const
    {
        const uint64_t end = data.size();
        if (size > 0 && (size > end || pos > end - size))
            ThrowLoadFailed();
    }
    static void AppendGrowing(std::string& bytes, const void* source, size_t size);
    // Appends the first `size` bytes of `value`.
    static void AppendValueGrowing(std::string& bytes, uint64_t value, size_t size);
    // Empties `bytes`, keeping its buffer as the spare when it is of a size
    // worth keeping.
    static void ReleaseStorage(std::string& bytes) noexcept;
};
} // namespace ke
