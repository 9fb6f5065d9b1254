#include "Core/XNode/XNode.h"

#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/Thread/Mutex.h"
#include "Core/XNode/XNodeFields.h"
#include "Core/XNode/XNodeInternal.h"
#include "kv_t/SanitizerBuild.h"

#include <fmt/format.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#if KE_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace
{
const std::string& SharedEmptyString()
{
    static const std::string empty;
    return empty;
}

int64_t DoubleToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value >= kTwoTo63)
        return std::numeric_limits<int64_t>::max();
    if (value < -kTwoTo63)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Every node is cut from a block, and every block is one mapping of
// kNodeBlockBytes aligned to its size, so a node finds its block from its
// own address and carries no pointer to it.
constexpr size_t kNodeBlockBytes = 2 * 1024 * 1024;

struct NodeBlock
{
    // Counts down from kUnclaimedHolds: by one for every node or piece
    // freed, and by the slots never cut when the arena leaves the block.
    std::atomic<size_t> holds;
};
constexpr size_t kUnclaimedHolds = kNodeBlockBytes; // more than the slots of a block

NodeBlock* BlockOf(void* node)
{
    return reinterpret_cast<NodeBlock*>(reinterpret_cast<uintptr_t>(node) & ~uintptr_t{kNodeBlockBytes - 1});
}

// Blocks whose nodes are all gone wait here for the next tree instead of
// going back to the system, up to kSpareNodeBlocks of them (256 MB): a
// program that loads one large tree after another so reuses the pages it
// has, rather than unmapping them and having the kernel clear fresh ones for
// every load (a third of a large JSON load's time). The blocks kept last, up
// to kHotSpareBlocks (32 MB), stay as they are: a program that reloads a tree
// of that size (a scene) takes back pages the kernel has neither to mark nor
// to make writable again, which cost a few percent of a scene load. The
// pages of the blocks below them are marked free to the kernel, which takes
// them back when it runs short of memory and otherwise leaves them in place.
constexpr size_t kSpareNodeBlocks = 128;
constexpr size_t kHotSpareBlocks = 16;

class SpareNodeBlocks
{
public:
    void* Take()
    {
        const ke::MutexLock hold(m_lock);
        if (m_count == 0)
            return nullptr;
        void* const block = m_blocks[--m_count];
        m_marked = std::min(m_marked, m_count);
        return block;
    }
    bool Keep(void* block)
    {
        const ke::MutexLock hold(m_lock);
        if (m_count == kSpareNodeBlocks)
            return false;
        m_blocks[m_count++] = block;
        // Marked under the lock, while no thread can take the block and
        // write into it: a mark after a write could drop what it wrote.
        for (; m_count - m_marked > kHotSpareBlocks; ++m_marked)
            madvise(m_blocks[m_marked], kNodeBlockBytes, MADV_FREE);
        return true;
    }

private:
    // Guards the spare blocks: any thread's arena takes and gives back.
    ke::Mutex m_lock;
    void* m_blocks[kSpareNodeBlocks] KE_GUARDED_BY(m_lock);
    size_t m_count KE_GUARDED_BY(m_lock) = 0;
    size_t m_marked KE_GUARDED_BY(m_lock) = 0; // how many of the first blocks have their pages marked free
};

// Never destroyed: nodes are freed until the process's last thread ends.
SpareNodeBlocks& Spares()
{
    static SpareNodeBlocks* const spares = new SpareNodeBlocks;
    return *spares;
}

// A thread's first block makes its pages as its nodes reach them, so a
// thread that makes a few small trees takes a few pages. The later blocks of
// a thread that goes on (a large load) are offered to the kernel as one huge
// page where it has them and made at once: one page fault instead of one for
// every 4 kB the tree goes on to fill, and one address-cache entry for the
// block when the tree is walked.
NodeBlock* NewNodeBlock(bool filledAtOnce)
{
    if (void* const spare = Spares().Take())
        return new (spare) NodeBlock{{kUnclaimedHolds}};
    // Twice the size is mapped so that an aligned block lies inside; the
    // rest is given back at once.
    constexpr size_t bytes = kNodeBlockBytes;
    void* mapped = mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    char* const start = static_cast<char*>(mapped);
    char* const aligned =
        reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + bytes - 1) & ~uintptr_t{bytes - 1});
    if (aligned > start)
        munmap(start, static_cast<size_t>(aligned - start));
    if (char* const tail = aligned + bytes; tail < start + 2 * bytes)
        munmap(tail, static_cast<size_t>(start + 2 * bytes - tail));
    if (filledAtOnce)
    {
        // Both are hints: without huge pages the block's small pages are made
        // in one call, and a kernel that knows neither leaves them to faults.
        madvise(aligned, bytes, MADV_HUGEPAGE);
        madvise(aligned, bytes, MADV_POPULATE_WRITE);
    }
    return new (aligned) NodeBlock{{kUnclaimedHolds}};
}

void DeleteNodeBlock(NodeBlock* block)
{
#if KE_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(block, kNodeBlockBytes);
#endif
    block->~NodeBlock();
    if (!Spares().Keep(block))
        munmap(block, kNodeBlockBytes);
}

void ReleaseHolds(NodeBlock* block, size_t count)
{
    if (block->holds.fetch_sub(count, std::memory_order_acq_rel) == count)
        DeleteNodeBlock(block);
}

constexpr size_t RoundUpToAlignment(size_t size, size_t alignment)
{
    return (size + alignment - 1) / alignment * alignment;
}
constexpr size_t kFirstSlot = RoundUpToAlignment(sizeof(NodeBlock), alignof(std::max_align_t));

// The nodes a thread makes are cut from its blocks one after the other
// instead of being one heap allocation each (a scene load makes a million
// of them), so a tree lies together in memory and is quick to walk. Nodes
// outlive the thread: a block goes when the arena has left it (full, or at
// the thread's end) and its last node is deleted, on whichever thread.
class NodeArena
{
public:
    // Memory for one node of `size` bytes (of any class derived from XNode
    // that fits a block), or for one piece a node owns.
    void* Allocate(size_t size)
    {
        const size_t slotBytes = RoundUpToAlignment(size, alignof(std::max_align_t));
        if (static_cast<size_t>(m_end - m_next) < slotBytes) [[unlikely]]
            StartBlock(slotBytes);
        void* const node = m_next;
        m_next += slotBytes;
        ++m_made;
        __builtin_prefetch(m_next + 1024, 1);
        return node;
    }

    void LeaveBlock()
    {
        if (m_block)
            ReleaseHolds(m_block, kUnclaimedHolds - m_made);
        m_block = nullptr;
        m_next = m_end = nullptr;
        m_made = 0;
    }

private:
    // Out of line, so that cutting a slot stays a few instructions. A slot
    // larger than any block's room is refused here too: it never fits the
    // current block either.
    [[gnu::noinline]] void StartBlock(size_t slotBytes)
    {
        if (slotBytes > kNodeBlockBytes - kFirstSlot)
            throw std::bad_alloc();
        LeaveBlock();
        m_block = NewNodeBlock(m_blocksMade++ > 0);
        char* const memory = reinterpret_cast<char*>(m_block);
        m_next = memory + kFirstSlot;
        m_end = memory + kNodeBlockBytes;
    }

    NodeBlock* m_block = nullptr;
    char* m_next = nullptr;
    char* m_end = nullptr;
    size_t m_made = 0; // slots cut from the current block
    size_t m_blocksMade = 0;
};

// Nodes, the pieces they own, and their texts read from documents each have
// blocks of their own: freeing a tree walks its nodes and pieces in the
// order they were cut and never reads the texts, so the texts stay out of
// the blocks the walk goes through. An arena leaves its block when its
// thread ends. A node made after that on the same thread (by another
// thread-local object's destructor) comes from one shared arena under a
// lock, which is never destroyed.
struct ThreadNodeArena
{
    NodeArena nodes;
    NodeArena pieces;
    NodeArena texts;
    ~ThreadNodeArena();
};
thread_local bool t_nodeArenaGone = false;
thread_local ThreadNodeArena t_nodeArena;

ThreadNodeArena::~ThreadNodeArena()
{
    nodes.LeaveBlock();
    pieces.LeaveBlock();
    texts.LeaveBlock();
    t_nodeArenaGone = true;
}

void* AllocateLateNode(size_t size)
{
    // Guards the shared arena of the nodes made after a thread's own is gone.
    static std::mutex lock;
    static NodeArena* const shared = new NodeArena;
    const std::lock_guard<std::mutex> hold(lock);
    return shared->Allocate(size);
}
} // namespace

namespace ke::xnode::detail
{
void AdoptPendingRun(XNode& parent, std::vector<std::unique_ptr<XNode>>& pending, size_t first)
{
    const auto from = pending.begin() + static_cast<std::ptrdiff_t>(first);
    parent.children.insert(parent.children.end(), std::make_move_iterator(from), std::make_move_iterator(pending.end()));
    pending.erase(from, pending.end());
}

namespace
{
// The shortest digits of a finite value laid out as a stream with precision
// 15 lays them out (17 for a value that needs more than 15 digits):
// scientific below 1e-4 and from 1e15 (1e17) on, fixed between, no trailing
// zeros.
std::string LayOutShortestDigits(double value)
{
    char scientific[32];
    const char* const begin = scientific;
    const char* const end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                          std::chars_format::scientific).ptr;
    const char* p = begin;
    char text[48];
    char* out = text;
    if (*p == '-')
        *out++ = *p++;
    char digits[20];
    int count = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            digits[count++] = *p;
    int exponent = 0;
    std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
    if (exponent < -4 || exponent >= (count <= 15 ? 15 : 17))
        return std::string(begin, end);
    if (exponent < 0)
    {
        *out++ = '0';
        *out++ = '.';
        out = std::fill_n(out, -exponent - 1, '0');
        out = std::copy_n(digits, count, out);
    }
    else
    {
        const int whole = exponent + 1;
        out = std::copy_n(digits, std::min(whole, count), out);
        if (count < whole)
            out = std::fill_n(out, whole - count, '0');
        else if (count > whole)
        {
            *out++ = '.';
            out = std::copy(digits + whole, digits + count, out);
        }
    }
    return std::string(text, out);
}
} // namespace

std::string FormatDouble(double value)
{
    // The shortest digits that read back, laid out as a stream with precision
    // 15 lays them out: where fifteen digits hold the value a stream writes
    // exactly these digits, and a value that needs sixteen or seventeen keeps
    // them instead of losing its last bits.
    char buffer[32];
    const char* const begin = buffer;
    const char* const end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    const double magnitude = std::fabs(value);
    // The shortest form is the stream's where it is fixed below 1e15, and
    // where it is scientific below 1e-4 (also for NaN and infinities).
    if (!(magnitude < 1e15))
    {
        if (!std::isfinite(value))
            return std::string(begin, end);
    }
    else if (std::memchr(begin, 'e', static_cast<size_t>(end - begin)) == nullptr || magnitude < 1e-4)
        return std::string(begin, end);
    return LayOutShortestDigits(value);
}
} // namespace ke::xnode::detail

// --- Blocks and pieces
// ---------------------------------------------------------

static_assert(alignof(XNode) <= alignof(std::max_align_t));

namespace
{
template <NodeArena ThreadNodeArena::*Arena>
void* AllocateInBlocks(size_t bytes)
{
    if (!t_nodeArenaGone) [[likely]]
        return (t_nodeArena.*Arena).Allocate(bytes);
    return AllocateLateNode(bytes);
}

// What a block's slots hold: nodes, the pieces they own, or their texts read
// from documents, each cut from blocks of their own.
enum class BlockKind : size_t
{
    Nodes,
    Pieces,
    Texts,
};
constexpr size_t kBlockKinds = 3;

// While nodes are being destroyed, the holds they and their pieces give
// back on one block are summed and given back together: one atomic step for
// each run of them on a block instead of one for each. One run goes on for
// each kind: a tree's nodes, pieces and texts are freed in turn, each kind
// in the order of its own blocks. (The shared arena of late nodes cuts all
// kinds from one block, whose holds then come back in more than one run.)
struct DeferredHolds
{
    struct Run
    {
        NodeBlock* block = nullptr;
        size_t count = 0;
    };
    Run runs[kBlockKinds];
    unsigned destroying = 0; // lists of children being destroyed on this thread

    void Flush() noexcept
    {
        for (Run& run : runs)
            if (run.block)
                ReleaseHolds(run.block, run.count);
        *this = DeferredHolds{};
    }
};
thread_local DeferredHolds t_deferredHolds;

// A hold given back outside a run, or on a block other than its kind's run's.
[[gnu::noinline]] void GiveBackHoldAside(NodeBlock* block, BlockKind kind) noexcept
{
    DeferredHolds& deferred = t_deferredHolds;
    if (deferred.destroying == 0)
    {
        ReleaseHolds(block, 1);
        return;
    }
    DeferredHolds::Run& run = deferred.runs[static_cast<size_t>(kind)];
    if (run.block)
        ReleaseHolds(run.block, run.count);
    run = {block, 1};
}

// Inline where it adds to the run: a tree's destruction calls it for every
// node, piece and text.
[[gnu::always_inline]] inline void GiveBackHold(NodeBlock* block, BlockKind kind) noexcept
{
    DeferredHolds& deferred = t_deferredHolds;
    DeferredHolds::Run& run = deferred.runs[static_cast<size_t>(kind)];
    if (deferred.destroying != 0 && block == run.block) [[likely]]
    {
        ++run.count;
        return;
    }
    GiveBackHoldAside(block, kind);
}

void FreeInBlocks(void* memory, size_t bytes, BlockKind kind) noexcept
{
#if KE_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(memory, bytes);
#else
    static_cast<void>(bytes);
#endif
    GiveBackHold(BlockOf(memory), kind);
}

// Larger pieces (the buckets of a map of hundreds of attributes) come from
// the heap: they are rare, and one would keep a block from going for long.
constexpr size_t kMaxBlockPiece = 1024;
} // namespace

void* ke::xnode::detail::AllocateBlockPiece(size_t bytes)
{
    return bytes > kMaxBlockPiece ? ::operator new(bytes) : AllocateInBlocks<&ThreadNodeArena::pieces>(bytes);
}

void ke::xnode::detail::FreeBlockPiece(void* piece, size_t bytes) noexcept
{
    if (bytes > kMaxBlockPiece)
        ::operator delete(piece);
    else
        FreeInBlocks(piece, bytes, BlockKind::Pieces);
}

// --- XValue
// -------------------------------------------------------------------

namespace
{
using ke::xnode::detail::TextPiece;
constexpr size_t kPieceTextOffset = offsetof(TextPiece, size) + sizeof(uint32_t);

char* PieceChars(TextPiece* piece)
{
    return reinterpret_cast<char*>(piece) + kPieceTextOffset;
}
} // namespace

XValue::XValue(const XValue& other)
    : m_text(other.TextView()), m_cached(other.CachedBits()), m_kind(other.m_kind), m_textCurrent(other.m_textCurrent)
{
}

XValue::XValue(XValue&& other) noexcept
{
    TakeFrom(other);
}

XValue& XValue::operator=(const XValue& other)
{
    if (this != &other)
        *this = XValue(other);
    return *this;
}

XValue& XValue::operator=(XValue&& other) noexcept
{
    if (this != &other)
    {
        if (m_inPiece)
            DropPiece();
        TakeFrom(other);
    }
    return *this;
}

void XValue::TakeFrom(XValue& other) noexcept
{
    m_text = std::move(other.m_text);
    m_kind = other.m_kind;
    m_textCurrent = other.m_textCurrent;
    m_inPiece = other.m_inPiece;
    if (m_inPiece)
        m_piece = other.m_piece;
    else
        m_cached = other.m_cached;
    other.m_inPiece = false;
    other.m_cached = 0;
}

// A text piece goes back to its block without its size being read: freeing
// a tree leaves its texts untouched in memory.
void XValue::DropPiece() const noexcept
{
#if KE_ADDRESS_SANITIZER
    FreeInBlocks(m_piece, kPieceTextOffset + m_piece->size, BlockKind::Texts);
#else
    GiveBackHold(BlockOf(m_piece), BlockKind::Texts);
#endif
    m_inPiece = false;
    m_cached = 0;
}

std::string_view XValue::TextView() const
{
    if (m_inPiece)
        return {PieceChars(m_piece), m_piece->size};
    return m_text;
}

void XValue::SetTyped(XValueKind kind, uint64_t bits, bool textCurrent)
{
    if (m_inPiece)
        DropPiece();
    m_text.clear();
    m_cached = bits;
    m_kind = kind;
    m_textCurrent = textCurrent;
}

namespace
{
// Up to 18 digits, with an optional '-', read as TryParseInt64 reads them,
// inline: most texts a load types are such numbers. False for any other text.
bool ReadShortInteger(std::string_view text, int64_t& out)
{
    const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t digits = text.size() - sign;
    if (digits == 0 || digits > 18)
        return false;
    int64_t value = 0;
    for (size_t i = sign; i < text.size(); ++i)
    {
        const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (digit > 9)
            return false;
        value = value * 10 + digit;
    }
    out = sign ? -value : value;
    return true;
}
} // namespace

void XValue::TypeFromText() const
{
    m_textCurrent = true;
    // A single digit, as most of a transform's components are, is taken
    // before the general reads: a load types hundreds of thousands of them.
    if (!m_inPiece && m_text.size() == 1)
        if (const unsigned digit = static_cast<unsigned char>(m_text[0]) - unsigned{'0'}; digit <= 9)
        {
            m_kind = XValueKind::Int64;
            m_cached = digit;
            return;
        }
    const std::string_view text = TextView();
    if (int64_t integer = 0; ReadShortInteger(text, integer))
    {
        m_kind = XValueKind::Int64;
        SetCachedBits(static_cast<uint64_t>(integer));
        return;
    }
    if (text == "true" || text == "false")
    {
        m_kind = XValueKind::Bool;
        SetCachedBits(text == "true" ? 1 : 0);
        return;
    }
    int64_t integer = 0;
    if (ke::TryParseInt64(text, integer))
    {
        m_kind = XValueKind::Int64;
        SetCachedBits(static_cast<uint64_t>(integer));
        return;
    }
    double number = 0.0;
    if (ke::TryParseDouble(text, number))
    {
        m_kind = XValueKind::Double;
        SetCachedBits(std::bit_cast<uint64_t>(number));
    }
}

void XValue::TextFromType() const
{
    m_textCurrent = true;
    switch (m_kind)
    {
    case XValueKind::Int64:
        m_text = std::to_string(static_cast<int64_t>(m_cached));
        break;
    case XValueKind::Double:
        m_text = ke::xnode::detail::FormatDouble(std::bit_cast<double>(m_cached));
        break;
    case XValueKind::Bool:
        m_text = m_cached ? "true" : "false";
        break;
    default:
        m_text.clear();
        break;
    }
}

// The text of a value whose text is not in a piece, made from its typed
// form where it has none yet.
const std::string& XValue::PlainText() const
{
    if (m_kind != XValueKind::Text && !m_textCurrent)
        TextFromType();
    return m_text;
}

const std::string& XValue::GetText() const
{
    if (m_inPiece)
    {
        // The string is made before the piece goes, so a failed allocation
        // leaves the value as it was.
        std::string text(TextView());
        const uint64_t bits = m_piece->cached;
        DropPiece();
        m_text = std::move(text);
        m_cached = bits;
    }
    return PlainText();
}

std::string_view ke::xnode::detail::TextOf(const XValue& value)
{
    return value.m_inPiece ? value.TextView() : std::string_view(value.PlainText());
}

int64_t XValue::GetInt64() const
{
    if (m_kind == XValueKind::Text && !m_textCurrent)
        TypeFromText();
    switch (m_kind)
    {
    case XValueKind::Int64:
        return static_cast<int64_t>(CachedBits());
    case XValueKind::Double:
        return DoubleToInt64(std::bit_cast<double>(CachedBits()));
    default:
        return 0;
    }
}

double XValue::GetDouble() const
{
    if (m_kind == XValueKind::Text && !m_textCurrent)
        TypeFromText();
    switch (m_kind)
    {
    case XValueKind::Int64:
        return static_cast<double>(static_cast<int64_t>(CachedBits()));
    case XValueKind::Double:
        return std::bit_cast<double>(CachedBits());
    default:
        return 0.0;
    }
}

bool XValue::GetBool() const
{
    if (m_kind == XValueKind::Text && !m_textCurrent)
        TypeFromText();
    return m_kind == XValueKind::Bool && CachedBits() != 0;
}

void XValue::SetInt64(int64_t value)
{
    SetTyped(XValueKind::Int64, static_cast<uint64_t>(value), false);
}

void XValue::SetDouble(double value)
{
    SetTyped(XValueKind::Double, std::bit_cast<uint64_t>(value), false);
}

void XValue::SetBool(bool value)
{
    SetTyped(XValueKind::Bool, value ? 1 : 0, false);
}

void XValue::SetText(std::string text)
{
    SetTyped(XValueKind::Text, 0, false);
    m_text = std::move(text);
}

// A text that fits the string's room (every short one) is copied there, and
// so is one too long for a piece; the others go into a piece of the text
// blocks, which freeing a tree never reads. The short text of a plain value,
// what a load sets nearly every time, takes the first few instructions.

void ke::xnode::detail::SetLongerTextFrom(XValue& value, std::string_view text)
{
    constexpr size_t kLongestPieceText = kMaxBlockPiece - kPieceTextOffset;
    if (text.size() <= value.m_text.capacity() || text.size() > kLongestPieceText)
    {
        // Copied before the piece goes: the text may be the piece's own.
        CopyText(value.m_text, text);
        if (value.m_inPiece)
            value.DropPiece();
        value.m_cached = 0;
    }
    else
    {
        auto* const piece =
            static_cast<TextPiece*>(AllocateInBlocks<&ThreadNodeArena::texts>(kPieceTextOffset + text.size()));
        piece->cached = 0;
        piece->size = static_cast<uint32_t>(text.size());
        std::memcpy(PieceChars(piece), text.data(), text.size());
        if (value.m_inPiece)
            value.DropPiece();
        if (value.m_text.capacity() > std::string().capacity())
            std::string().swap(value.m_text);
        else
            value.m_text.clear();
        value.m_piece = piece;
        value.m_inPiece = true;
    }
    value.m_kind = XValueKind::Text;
    value.m_textCurrent = false;
}

void XValue::SetArray()
{
    SetTyped(XValueKind::Array, 0, true);
}

void XValue::SetNull()
{
    SetTyped(XValueKind::Null, 0, true);
}

// --- XNode::ChildList
// ---------------------------------------------------------

static_assert(sizeof(XNode::ChildList) == sizeof(void*));

size_t XNode::ChildList::CheckedIndex(size_t index) const
{
    if (index >= size())
        throw std::out_of_range("XNode::ChildList::at: index " + std::to_string(index) + " of " +
                                std::to_string(size()));
    return index;
}

void XNode::ChildList::Grow(size_t needed)
{
    const size_t capacity = m_storage ? m_storage->capacity : 0;
    const size_t room = std::max(needed, 2 * capacity);
    if (room > std::numeric_limits<uint32_t>::max())
        throw std::length_error("XNode::ChildList: too many children");
    auto* const grown = static_cast<Storage*>(
        ke::xnode::detail::AllocateBlockPiece(sizeof(Storage) + room * sizeof(value_type)));
    grown->size = 0;
    grown->capacity = static_cast<uint32_t>(room);
    if (m_storage)
    {
        value_type* const from = Entries(m_storage);
        value_type* const to = Entries(grown);
        for (uint32_t i = 0; i < m_storage->size; ++i)
        {
            new (to + i) value_type(std::move(from[i]));
            from[i].~value_type();
        }
        grown->size = m_storage->size;
        ke::xnode::detail::FreeBlockPiece(m_storage, sizeof(Storage) + capacity * sizeof(value_type));
    }
    m_storage = grown;
}

XNode::ChildList::iterator XNode::ChildList::erase(const_iterator at)
{
    value_type* const entries = data();
    const size_t index = static_cast<size_t>(at - entries);
    const size_t count = size();
    std::move(entries + index + 1, entries + count, entries + index);
    entries[count - 1].~value_type();
    --m_storage->size;
    return entries + index;
}

// The holds that the nodes of a whole subtree, cut one after the other as a
// load cuts them, and their pieces give back are summed until the outermost
// call ends. The entries are read, not cleared: once their nodes are gone,
// the storage is only freed or reused.
void XNode::ChildList::DestroyEntries() noexcept
{
    DeferredHolds& deferred = t_deferredHolds;
    ++deferred.destroying;
    value_type* const entries = Entries(m_storage);
    for (uint32_t i = 0; i < m_storage->size; ++i)
        if (XNode* const node = entries[i].get())
        {
            node->~XNode();
            FreeInBlocks(node, sizeof(XNode), BlockKind::Nodes);
        }
    m_storage->size = 0;
    if (--deferred.destroying == 0)
        deferred.Flush();
}

void XNode::ChildList::clear() noexcept
{
    if (m_storage)
        DestroyEntries();
}

void XNode::ChildList::Free() noexcept
{
    if (!m_storage)
        return;
    DestroyEntries();
    ke::xnode::detail::FreeBlockPiece(m_storage, sizeof(Storage) + m_storage->capacity * sizeof(value_type));
    m_storage = nullptr;
}

// --- XNode
// --------------------------------------------------------------------

void* XNode::operator new(size_t size)
{
    return AllocateInBlocks<&ThreadNodeArena::nodes>(size);
}

void XNode::operator delete(void* node, size_t size)
{
    if (node)
        FreeInBlocks(node, size, BlockKind::Nodes);
}

void XNode::DeleteAttributeMap::operator()(AttributeMap* attributes) const noexcept
{
    attributes->~AttributeMap();
    ke::xnode::detail::FreeBlockPiece(attributes, sizeof(AttributeMap));
}

// Text kind with its text current: every read of it is a plain read, so the
// one shared instance is never written to.
const XValue& XNode::SharedEmptyValue()
{
    static const XValue empty = []
    {
        XValue v;
        v.m_kind = XValueKind::Text;
        v.m_textCurrent = true;
        return v;
    }();
    return empty;
}

void XNode::Clear(bool loadingFlag)
{
    name.clear();
    value.SetTyped(XValueKind::Object, 0, true);
    m_attributes.reset();
    children.clear();
    m_findCursor = 0;
    loading = loadingFlag;
}

XNode& XNode::AddChildNode()
{
    auto& child = children.emplace_back(ke::xnode::detail::MakeNode());
    child->loading = loading;
    return *child;
}

XNode& XNode::AddChild(std::string_view childName)
{
    XNode& child = AddChildNode();
    child.name = childName;
    return child;
}

XNode& XNode::AddArrayItem()
{
    return AddChild("v");
}

namespace
{
template <typename Word>
Word LoadWord(const char* at)
{
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether two texts of `size` characters are the same, inline for the short
// names that finds compare (a library memcmp call costs more than the
// comparison): two words that overlap where the size is no multiple.
bool SameChars(const char* a, const char* b, size_t size)
{
    if (size >= 8)
    {
        if (size > 16)
            return std::memcmp(a, b, size) == 0;
        return LoadWord<uint64_t>(a) == LoadWord<uint64_t>(b) &&
               LoadWord<uint64_t>(a + size - 8) == LoadWord<uint64_t>(b + size - 8);
    }
    if (size >= 4)
        return LoadWord<uint32_t>(a) == LoadWord<uint32_t>(b) &&
               LoadWord<uint32_t>(a + size - 4) == LoadWord<uint32_t>(b + size - 4);
    for (size_t i = 0; i < size; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}
} // namespace

XNode* XNode::FindChildAfter(size_t first, std::string_view childName)
{
    const size_t count = children.size();
    size_t at = first + 1;
    for (size_t tries = 1; tries < count; ++tries)
    {
        const size_t index = at < count ? at : 0;
        at = index + 1;
        const std::string& name = children[index]->name;
        if (name.size() == childName.size() && SameChars(name.data(), childName.data(), name.size()))
        {
            m_findCursor = static_cast<uint32_t>(at);
            return children[index].get();
        }
    }
    return nullptr;
}

void XNode::SetAttribute(std::string_view attributeName, std::string text)
{
    AttributeMap& attributes = GetAttributeMap();
    auto found = attributes.find(attributeName);
    if (found == attributes.end())
        found = attributes.emplace(std::string(attributeName), XValue{}).first;
    found->second.SetText(std::move(text));
}

const XValue& XNode::GetAttribute(std::string_view attributeName) const
{
    if (!m_attributes)
        return SharedEmptyValue();
    const auto found = m_attributes->find(attributeName);
    if (found == m_attributes->end())
        return SharedEmptyValue();
    found->second.GetText();
    return found->second;
}

XNode::AttributeMap& XNode::GetAttributeMap()
{
    if (!m_attributes)
        m_attributes.reset(new (ke::xnode::detail::AllocateBlockPiece(sizeof(AttributeMap))) AttributeMap());
    return *m_attributes;
}

const std::string& XNode::GetTypeAttribute()
{
    if (m_attributes)
        if (const auto found = m_attributes->find(std::string_view("type")); found != m_attributes->end())
            return found->second.GetText();
    if (const XNode* typeChild = FindChild("type"))
        return typeChild->value.GetText();
    return SharedEmptyString();
}

XNode& XNode::GetRoot()
{
    if (XNode* root = FindChild("kelvora"))
        return *root;
    return loading ? *this : AddChild("kelvora");
}

XNode* XNode::FindTypedNode(std::string_view typeName)
{
    XNode& root = GetRoot();
    if (root.m_attributes && root.m_attributes->contains(std::string_view("type")))
        return root.GetAttribute("type").GetText() == typeName ? &root : nullptr;
    if (root.children.empty())
        return nullptr;
    XNode& first = *root.children.front();
    return first.GetAttribute("type").GetText() == typeName ? &first : nullptr;
}

void XNode::SetValueText(std::string_view text)
{
    ke::xnode::detail::SetTextFrom(value, text);
}

void XNode::XSerText(std::string& text, std::string_view childName)
{
    if (!loading)
    {
        AddChild(childName).value.SetText(text);
        return;
    }
    if (XNode* child = FindChild(childName))
        text = child->value.GetText();
}

const std::string& XNode::EnumToStringKEType(KEType type, int64_t enumValue)
{
    const KETypeInfo* info = type != 0 ? KETypeGetInfo(type) : nullptr;
    if (!info)
    {
        kelogerr("EnumToStringKEType: Invalid type");
        return SharedEmptyString();
    }
    if (const auto found = info->enumNameByValue.find(enumValue); found != info->enumNameByValue.end())
        return found->second;
    kelogerr("KETypeEnumToString: Enum value not found. Enum: " + info->name + ", Value: " + std::to_string(enumValue));
    return SharedEmptyString();
}

void XNode::ReportEnumNotRegistered(const char* signature, const char* text)
{
    KE_LOG_ERROR("StringToEnum: enum type not registered, in: {}, value: '{}'", signature,
                 ke::EscapePeerText(text ? text : ""));
}

bool XNode::StringToEnumKEType(KEType type, const char* text, int64_t& out)
{
    if (!text || !*text)
        return kelogwarn("StringToEnumKEType: empty enum value, keeping default");
    if (type == 0)
    {
        KE_LOG_ERROR("StringToEnumKEType: Unknown type, value: {}", ke::EscapePeerText(text));
        return false;
    }
    const KETypeInfo* info = KETypeGetInfo(type);
    if (!info)
    {
        KE_LOG_ERROR("StringToEnumKEType: Unregistered type {}, value: {}", type, ke::EscapePeerText(text));
        return false;
    }
    if (const auto found = info->enumValueByName.find(text); found != info->enumValueByName.end())
    {
        out = found->second;
        return true;
    }
    return kelogerr("KETypeStringToEnum: Enum value not found. Enum: " + info->name +
                    ", Value: " + ke::EscapePeerText(text));
}

namespace ke
{
namespace
{
// Out of line, so that reading a number saves no registers for the message.
[[noreturn, gnu::cold, gnu::noinline]] void ThrowNotFinite(const XNode& child, std::string_view field)
{
    throw std::runtime_error(fmt::format("{} is not a finite number: {}", field, EscapePeerText(child.value.GetText())));
}
} // namespace

float ReadFiniteFloat(const XNode& child, std::string_view field)
{
    const double value = child.value.GetDouble();
    // Every int64 is finite and within the float range; a text that stays
    // text after the typed read is no number (or one out of a double's range).
    const XValueKind kind = child.value.GetKind();
    if (kind == XValueKind::Int64)
        return static_cast<float>(value);
    if (kind == XValueKind::Text || !std::isfinite(value) || std::abs(value) > std::numeric_limits<float>::max())
        ThrowNotFinite(child, field);
    return static_cast<float>(value);
}
} // namespace ke
