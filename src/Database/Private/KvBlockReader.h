#pragma once

// The block layer of the .kv reader, for KvReader.cpp only: the raw file
// through a read buffer, and the logical stream through "NOEN", "ENC\0" and
// "ENC1" blocks decoded ahead of the parser on a thread pool (each block on
// a slot of its own with its own buffers and zstd context). Every length is
// bounded by the bytes left in the file and by kMaxBlockBytes before
// anything is allocated; failures print their lines on kvOut and return -1.

#include "Core/File/LzmaBlock.h"
#include "Database/Private/KvFileCommon.h"

#include "Core/Thread/ThreadPool.h"
#include "kv_t/PrintStream.h"

#include <zstd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace ke::database::kvread
{
using kvfile::PrintError;
using kvfile::Tag;

constexpr uint32_t kKVSC = Tag("KVSC"), kKVVM = Tag("KVVM"), kVLMA = Tag("VLMA"), kVLAY = Tag("VLAY"),
                   kKVVL = Tag("KVVL"), kVMAEnd = Tag("VMA<"), kVLMEnd = Tag("VLM<"), kVLAEnd = Tag("VLA<"),
                   kVLOEnd = Tag("VLO<"), kFILEnd = Tag("FIL<"), kNOEN = Tag("NOEN"), kENC1 = Tag("ENC1");
constexpr uint32_t kENC0 = uint32_t('E') | uint32_t('N') << 8 | uint32_t('C') << 16;

// The largest block a reader accepts, stored or decoded.
constexpr uint64_t kMaxBlockBytes = uint64_t(1) << 30;
// The most a zstd frame decodes to per byte of it.
constexpr uint64_t kZstdMostExpansion = 32768;
// The largest template dictionary and layer name a file may ask for.
constexpr uint64_t kMaxTemplates = 1u << 24;
constexpr uint64_t kMaxNameBytes = 4096;
// How far past twice the templates read an index may stand and still go
// into the reader's dense index table.
constexpr uint64_t kDenseIndexSlack = 4096;

enum BtAction : int32_t
{
    kActionAuto = 0,
    kActionAdd = 1,
    kActionSet = 2,
    kActionModify = 3,
};

inline void Print(const char* text) { kvOut.WriteStr(text); }
inline void PrintWarning(const std::string& text)
{
    kvOut.SetMsgType(kvMsgYellow).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}
inline void PrintOnce(std::atomic<bool>& flag, const char* text, bool error)
{
    if (!flag.exchange(true))
        error ? PrintError(text) : PrintWarning(text);
}

inline std::string TagText(uint32_t tag) { return std::to_string(tag); }

inline double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Slot
{
    int state = 0;    // 1 loaded, 2 decoding, 3 decoded
    int encoding = 0; // 1 plain, 2 LZMA, 3 zstd
    uint64_t sequence = 0;
    int64_t expected = -1;
    std::vector<uint8_t> stored;
    std::vector<uint8_t> decoded;
    size_t readPos = 0;
    int result = 0;
    std::future<int> future;
    ZSTD_DCtx* zstd = nullptr;

    Slot() : zstd(ZSTD_createDCtx()) {}
    ~Slot() { ZSTD_freeDCtx(zstd); }
};

struct Statistics
{
    uint64_t bytesRead = 0, readOps = 0;
    double readSeconds = 0;
    uint64_t blocks = 0, compressed = 0, plain = 0;
    std::atomic<uint64_t> decodedBytes{0};
    std::atomic<uint64_t> decodeMicros{0};
    uint64_t processed = 0, skippedByBox = 0;
};

// The block reader: raw bytes through a read buffer, and the logical stream
// through blocks decoded ahead on the pool.
class KvEncImporter
{
public:
    KvEncImporter(size_t bufferBytes, uint32_t slots, ThreadPool* pool) : m_bufferBytes(bufferBytes), m_pool(pool)
    {
        m_slots.resize(std::clamp<uint32_t>(slots, 1, 32));
        for (auto& s : m_slots)
            s = std::make_unique<Slot>();
        for (uint32_t i = 0; i < m_slots.size(); ++i)
            m_free.push_back(int(i));
    }
    ~KvEncImporter()
    {
        for (auto& s : m_slots)
            if (s->future.valid())
                s->future.wait();
    }

    void SetFile(std::FILE* file)
    {
        m_file = file;
        struct stat info{};
        const long at = std::ftell(file);
        bool sized = true;
        if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode))
            m_fileBytes = uint64_t(info.st_size) - uint64_t(std::max(0L, at));
        else if (std::fseek(file, 0, SEEK_END) == 0)
        {
            m_fileBytes = uint64_t(std::ftell(file)) - uint64_t(std::max(0L, at));
            std::fseek(file, at, SEEK_SET);
        }
        else
            sized = false;
        // A small file needs no more buffer than its size (at least 64 KiB,
        // should it grow while read): a small scene does not clear and map
        // the whole buffer.
        constexpr uint64_t kLeastBufferBytes = 65536;
        const size_t bytes =
            sized ? size_t(std::min<uint64_t>(m_bufferBytes, std::max(m_fileBytes, kLeastBufferBytes))) : m_bufferBytes;
        m_buffer.assign(bytes, 0);
    }

    // The logical stream: 0 or -1.
    int Read(void* out, size_t n)
    {
        auto* dst = static_cast<uint8_t*>(out);
        while (n > 0)
        {
            if (m_current < 0)
            {
                const int r = RawRead(dst, n);
                if (r < 0)
                    return r;
                m_stats.processed += n;
                return 0;
            }
            Slot& s = *m_slots[size_t(m_current)];
            const size_t k = std::min(n, s.decoded.size() - s.readPos);
            std::memcpy(dst, s.decoded.data() + s.readPos, k);
            s.readPos += k;
            dst += k;
            n -= k;
            m_stats.processed += k;
            if (s.readPos == s.decoded.size() && SwitchToNextBlock() < 0)
                return -1;
        }
        return 0;
    }

    // Read for a value of a fixed size: the parser reads most of the stream
    // in such pieces, copied straight from the current block while it holds
    // more than the piece (Read switches to the next block at the end).
    template <size_t N>
    int ReadFixed(void* out)
    {
        if (m_current >= 0)
        {
            Slot& s = *m_slots[size_t(m_current)];
            if (s.decoded.size() - s.readPos > N)
            {
                std::memcpy(out, s.decoded.data() + s.readPos, N);
                s.readPos += N;
                m_stats.processed += N;
                return 0;
            }
        }
        return Read(out, N);
    }

    // A block tag was read from the logical stream.
    int EnterBlock(uint32_t tag)
    {
        if (ReadDecodeDataBlocksAhead(tag) < 0)
            return -1;
        return SwitchToNextBlock();
    }

    static bool IsBlockTag(uint32_t tag) { return tag == kNOEN || tag == kENC0 || tag == kENC1; }
    Statistics& Stats() { return m_stats; }

private:
    int RawRead(uint8_t* dst, size_t n)
    {
        if (m_buffer.empty())
        {
            static std::atomic<bool> once{false};
            PrintOnce(once, "Error: _KvEncImporter::Read: fread_buf wasn't initialized properly. Its size is zero.\n",
                      true);
            return -1;
        }
        while (n > 0)
        {
            if (m_pos == m_fill && Refill(1) <= 0)
                return -1;
            const size_t k = std::min(n, m_fill - m_pos);
            std::memcpy(dst, m_buffer.data() + m_pos, k);
            m_pos += k;
            dst += k;
            n -= k;
        }
        return 0;
    }

    // Moves the unread rest to the front and reads more; the bytes now
    // buffered beyond the position.
    size_t Refill(size_t wanted)
    {
        if (m_fill - m_pos >= wanted)
            return m_fill - m_pos;
        std::memmove(m_buffer.data(), m_buffer.data() + m_pos, m_fill - m_pos);
        m_fill -= m_pos;
        m_pos = 0;
        while (m_fill < wanted)
        {
            const double t0 = Now();
            const size_t got = std::fread(m_buffer.data() + m_fill, 1, m_buffer.size() - m_fill, m_file);
            m_stats.readSeconds += Now() - t0;
            ++m_stats.readOps;
            if (got == 0)
                break;
            m_stats.bytesRead += got;
            m_consumedFromFile += got;
            m_fill += got;
        }
        return m_fill - m_pos;
    }

    bool PeekRaw(uint32_t& tag)
    {
        if (Refill(4) < 4)
            return false;
        std::memcpy(&tag, m_buffer.data() + m_pos, 4);
        return true;
    }

    // Raw bytes not read yet.
    uint64_t RawLeft() const
    {
        const uint64_t buffered = m_fill - m_pos;
        return buffered + (m_fileBytes > m_consumedFromFile ? m_fileBytes - m_consumedFromFile : 0);
    }

    int ReadBlockLength(uint64_t& value)
    {
        return RawRead(reinterpret_cast<uint8_t*>(&value), 8);
    }

    int LoadBlock(Slot& s, uint32_t tag)
    {
        bool peeked = false;
        if (tag == 0)
        {
            if (!PeekRaw(tag))
                return 0;
            peeked = true;
        }
        if (tag != kENC0 && tag != kENC1 && tag != kNOEN)
            return 0;
        if (peeked)
            m_pos += 4;
        if (tag == kNOEN)
        {
            uint64_t n = 0;
            if (ReadBlockLength(n) < 0 || n > RawLeft() || n > kMaxBlockBytes)
                return -2;
            s.decoded.resize(n);
            if (n && RawRead(s.decoded.data(), n) < 0)
                return -3;
            s.state = 3;
            s.encoding = 1;
            s.expected = int64_t(n);
            s.readPos = 0;
            s.sequence = m_sequence++;
            ++m_stats.blocks;
            ++m_stats.plain;
            return 1;
        }
        uint64_t decodedLength = 0, storedLength = 0;
        if (ReadBlockLength(decodedLength) < 0 || ReadBlockLength(storedLength) < 0)
            return -3;
        if (storedLength > RawLeft() || storedLength > kMaxBlockBytes || decodedLength > kMaxBlockBytes)
            return -2;
        s.stored.resize(storedLength);
        if (storedLength && RawRead(s.stored.data(), storedLength) < 0)
            return -3;
        s.expected = decodedLength ? int64_t(decodedLength) : -1;
        // The decoded bytes of the slot's last block stay: decoding resizes
        // them, and a block of the same length needs no zero fill first.
        s.readPos = 0;
        s.state = 1;
        s.encoding = tag == kENC0 ? 2 : 3;
        s.sequence = m_sequence++;
        ++m_stats.blocks;
        ++m_stats.compressed;
        return s.encoding;
    }

    int DecodeDataBlock(Slot& s)
    {
        const double t0 = Now();
        bool ok = true;
        if (s.encoding == 1)
            return 0;
        if (s.encoding == 2)
        {
            if (s.stored.size() < kLzmaPropsBytes)
                ok = false;
            else if (s.expected >= 0)
            {
                // An LZMA stream cannot expand beyond this ratio; a larger
                // claimed length is refused before anything is allocated.
                if (uint64_t(s.expected) > s.stored.size() * 16384 + 65536)
                    ok = false;
                else
                {
                    s.decoded.resize(size_t(s.expected));
                    ok = LzmaDecodeBlock(s.stored.data(), s.stored.size(), s.decoded.data(), s.decoded.size());
                }
            }
            else
                ok = LzmaDecodeBlockToEnd(s.stored.data(), s.stored.size(), s.decoded,
                                          std::min<uint64_t>(kMaxBlockBytes, s.stored.size() * 16384 + 65536));
        }
        else if (s.encoding == 3)
        {
            const unsigned long long content = ZSTD_getFrameContentSize(s.stored.data(), s.stored.size());
            if (content == ZSTD_CONTENTSIZE_ERROR)
                ok = false;
            else if (s.expected >= 0 || content != ZSTD_CONTENTSIZE_UNKNOWN)
            {
                const uint64_t want = s.expected >= 0 ? uint64_t(s.expected) : content;
                // A zstd frame has a ratio it cannot pass either: its
                // densest block, a repeated byte, takes 4 bytes for 128 KiB.
                // A larger length is refused before anything is allocated.
                if (want > s.stored.size() * kZstdMostExpansion)
                    ok = false;
                else if (want > kMaxBlockBytes || (content != ZSTD_CONTENTSIZE_UNKNOWN && content != want))
                {
                    if (content != ZSTD_CONTENTSIZE_UNKNOWN && content <= kMaxBlockBytes && s.expected >= 0)
                        return SizeMismatch(s, content);
                    ok = false;
                }
                else
                {
                    s.decoded.resize(size_t(want));
                    const size_t got =
                        ZSTD_decompressDCtx(s.zstd, s.decoded.data(), s.decoded.size(), s.stored.data(), s.stored.size());
                    if (ZSTD_isError(got))
                        ok = false;
                    else if (got != want)
                        return SizeMismatch(s, got);
                }
            }
            else
                ok = StreamZstd(s);
        }
        else
        {
            PrintError("Error: _KvEncImporter::DecodeDataBlock: Unknown block encoding format (" +
                       std::to_string(s.encoding) + ") detected!\n");
            return -1;
        }
        if (!ok)
        {
            PrintError("Error: _KvEncImporter::DecodeDataBlock: Block decoding failed!\n");
            return -1;
        }
        if (s.expected >= 0 && s.decoded.size() != uint64_t(s.expected))
            return SizeMismatch(s, s.decoded.size());
        m_stats.decodedBytes += s.decoded.size();
        m_stats.decodeMicros += uint64_t((Now() - t0) * 1e6);
        return 0;
    }

    int SizeMismatch(const Slot& s, uint64_t got)
    {
        PrintError("Error: _KvEncImporter::DecodeDataBlock: Decoded data size is " + std::to_string(got) +
                   " of expected " + std::to_string(s.expected) + " bytes!\n");
        return -1;
    }

    bool StreamZstd(Slot& s)
    {
        ZSTD_DCtx_reset(s.zstd, ZSTD_reset_session_only);
        ZSTD_inBuffer in{s.stored.data(), s.stored.size(), 0};
        size_t produced = 0;
        for (;;)
        {
            if (produced == s.decoded.size())
            {
                if (s.decoded.size() >= kMaxBlockBytes)
                    return false;
                s.decoded.resize(std::min<size_t>(kMaxBlockBytes, std::max<size_t>(65536, s.decoded.size() * 2)));
            }
            ZSTD_outBuffer out{s.decoded.data(), s.decoded.size(), produced};
            const size_t r = ZSTD_decompressStream(s.zstd, &out, &in);
            produced = out.pos;
            if (ZSTD_isError(r))
                return false;
            if (r == 0)
                break;
            if (in.pos == in.size && out.pos < out.size)
                return false;
        }
        s.decoded.resize(produced);
        return true;
    }

    int ReadDecodeDataBlocksAhead(uint32_t tag)
    {
        while (!m_free.empty())
        {
            const int index = m_free.back();
            Slot& s = *m_slots[size_t(index)];
            const int r = LoadBlock(s, tag);
            tag = 0;
            if (r == 0)
                break;
            if (r < 0)
            {
                PrintError("Error: _KvEncImporter::ReadDecodeDataBlocksAhead: Failed to load data block, code=" +
                           std::to_string(r) + "\n");
                return -1;
            }
            m_free.pop_back();
            m_queue.push_back(index);
            if (s.state == 3)
                continue;
            s.state = 2;
            if (m_slots.size() == 1 || !m_pool)
                s.result = DecodeDataBlock(s);
            else
            {
                auto task = std::make_shared<std::packaged_task<int()>>([this, &s] { return DecodeDataBlock(s); });
                s.future = task->get_future();
                if (!m_pool->Push([task] { (*task)(); }))
                    (*task)();
            }
        }
        return 0;
    }

    // Empty blocks are passed over in a loop: a file may hold any number of
    // them in a row.
    int SwitchToNextBlock()
    {
        for (;;)
        {
            if (m_current >= 0)
            {
                m_free.push_back(m_current);
                m_current = -1;
            }
            if (ReadDecodeDataBlocksAhead(0) < 0)
                return -1;
            if (m_queue.empty())
                return 0;
            const int index = m_queue.front();
            m_queue.erase(m_queue.begin());
            Slot& s = *m_slots[size_t(index)];
            if (s.future.valid())
                s.result = s.future.get();
            s.state = 3;
            if (s.result < 0)
            {
                m_free.push_back(index);
                return -1;
            }
            s.readPos = 0;
            m_current = index;
            if (!s.decoded.empty())
                return 0;
        }
    }

    std::FILE* m_file = nullptr;
    uint64_t m_fileBytes = 0, m_consumedFromFile = 0;
    size_t m_bufferBytes;
    std::vector<uint8_t> m_buffer;
    size_t m_fill = 0, m_pos = 0;
    ThreadPool* m_pool;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::vector<int> m_free;
    std::vector<int> m_queue;
    int m_current = -1;
    uint64_t m_sequence = 0;
    Statistics m_stats;
};
} // namespace ke::database::kvread
