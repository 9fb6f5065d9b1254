/*
 * Sends text to a callback, a file and a next stream, indenting lines on the way. Write and the
 * typed writers take the stream's mutex and go through WriteLocked, which adds the indentation and
 * cuts lines into pieces; WriteRawLocked then hands each piece to the outputs. Functions ending in
 * Locked rely on the caller for the mutex. Indent level and line-start state live in m_flags,
 * which TPrintIndentScope changes when it is created and destroyed.
 */
#include "kv_t/PrintStream.h"

#include "kv_t/NumFormat.h"
#include "kv_t/StrHandle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// constinit makes both streams ready before any dynamic initialiser runs, so static constructors
// can already use them.
constinit TPrintStream kvOut;
constinit TPrintStream kvHtmlOut;

namespace
{
constexpr size_t kMaxLinePiece = 64;

bool HasBackspace(const char* piece)
{
    return std::strchr(piece, '\b') != nullptr;
}

char ClosingBracket(char open)
{
    switch (open)
    {
    case '{':
        return '}';
    case '[':
        return ']';
    case '(':
        return ')';
    case '<':
        return '>';
    default:
        return 0;
    }
}
} // namespace

TPrintStream::~TPrintStream()
{
    CloseFileLocked();
    SetFilePathLocked(nullptr);
}

void TPrintStream::Reset()
{
    std::lock_guard lock(m_mutex);
    CloseFileLocked();
    m_msgType.store(kvMsgGrey, std::memory_order_relaxed);
    m_prevMsgType.store(kvMsgGrey, std::memory_order_relaxed);
    m_callback = &IgnoreText;
    SetFilePathLocked(nullptr);
    m_flags = kvPrintResetFlags;
    m_next = nullptr;
}

void TPrintStream::SetOutputCallback(kvPrintOutputFn callback)
{
    std::lock_guard lock(m_mutex);
    m_callback = callback;
}

void TPrintStream::SetNext(TPrintStream* next)
{
    std::lock_guard lock(m_mutex);
    m_next = next;
}

uint32_t TPrintStream::GetFlags() const
{
    std::lock_guard lock(m_mutex);
    return m_flags;
}

void TPrintStream::SetFlags(uint32_t flags)
{
    std::lock_guard lock(m_mutex);
    m_flags = flags;
}

int TPrintStream::GetIndentLevel() const
{
    std::lock_guard lock(m_mutex);
    return int((m_flags & kvPrintIndentLevelMask) >> kvPrintIndentLevelShift);
}

std::string TPrintStream::GetFilePath() const
{
    std::lock_guard lock(m_mutex);
    // Copied under the lock, since a later OpenFile or Reset frees the stored text.
    return m_filePath ? m_filePath : "";
}

void TPrintStream::SetFilePathLocked(const char* path)
{
    // The old copy is freed first, so path must not point into it.
    std::free(m_filePath);
    m_filePath = path ? strdup(path) : nullptr;
}

// An open file is closed even when path is null or empty, which returns 0. The path is stored
// before fopen, so it is kept on failure too.
int TPrintStream::OpenFile(const char* path, bool truncate)
{
    std::lock_guard lock(m_mutex);
    CloseFileLocked();
    if (!path || !*path)
        return 0;
    SetFilePathLocked(path);
    m_file = std::fopen(path, truncate ? "wt" : "at");
    if (!m_file)
        return -1;
    m_flags |= kvPrintFileOutput;
    return 0;
}

void TPrintStream::CloseFile()
{
    std::lock_guard lock(m_mutex);
    CloseFileLocked();
}

// Leaves path and flags alone, which lets reopen mode open the same file again.
void TPrintStream::CloseFileLocked()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

void TPrintStream::Flush()
{
    std::lock_guard lock(m_mutex);
    if (m_file)
        std::fflush(m_file);
}

void TPrintStream::SetFileOutput(bool on)
{
    std::lock_guard lock(m_mutex);
    if (on)
        m_flags |= kvPrintFileOutput;
    else
        m_flags &= ~uint32_t(kvPrintFileOutput);
}

TPrintStream& TPrintStream::SetMsgType(int16_t type)
{
    TPrintStream* next;
    {
        std::lock_guard lock(m_mutex);
        if (type != kvMsgKeep)
        {
            m_prevMsgType.store(m_msgType.load(std::memory_order_relaxed), std::memory_order_relaxed);
            m_msgType.store(type, std::memory_order_relaxed);
        }
        // Read under the lock but called after its release. kvMsgKeep changes nothing here yet is
        // still passed on.
        next = m_next;
    }
    if (next)
        next->SetMsgType(type);
    return *this;
}

// In reopen mode a closed file counts as active, because WriteToFile opens it on demand.
bool TPrintStream::HasActiveOutput() const
{
    if ((m_flags & kvPrintCallbackOutput) && m_callback)
        return true;
    return (m_flags & kvPrintFileOutput) && (m_file || (m_flags & kvPrintReopenMode));
}

TPrintStream& TPrintStream::WriteStr(const char* text)
{
    return Write(text);
}

TPrintStream& TPrintStream::WriteStrHandle(const TStrHandle& handle)
{
    std::lock_guard lock(m_mutex);
    if (HasActiveOutput())
        if (const char* text = handle.CStr())
            WriteLocked(text);
    return *this;
}

TPrintStream& TPrintStream::WriteInt(int32_t value)
{
    std::lock_guard lock(m_mutex);
    if (HasActiveOutput())
        WriteLocked(kvIntToStrGrouped(value, 0, '0', 0));
    return *this;
}

TPrintStream& TPrintStream::WriteUInt(uint32_t value)
{
    std::lock_guard lock(m_mutex);
    if (HasActiveOutput())
        WriteLocked(kvUIntToStrGrouped(value, 0, '0', 0));
    return *this;
}

TPrintStream& TPrintStream::WriteInt64(int64_t value)
{
    std::lock_guard lock(m_mutex);
    if (HasActiveOutput())
        WriteLocked(kvInt64ToStrGrouped(value, 0, '0', 0));
    return *this;
}

TPrintStream& TPrintStream::WriteUInt64(uint64_t value)
{
    std::lock_guard lock(m_mutex);
    if (HasActiveOutput())
        WriteLocked(kvUInt64ToStrGrouped(value, 0, '0', 0));
    return *this;
}

TPrintStream& TPrintStream::Write(const char* text)
{
    std::lock_guard lock(m_mutex);
    WriteLocked(text);
    return *this;
}

// Bypasses indentation and the check for an active output, so the next stream gets the piece even
// when this one prints nothing; WriteLocked forwards nothing in that case.
TPrintStream& TPrintStream::WriteRaw(const char* piece)
{
    std::lock_guard lock(m_mutex);
    WriteRawLocked(piece);
    return *this;
}

void TPrintStream::WriteLocked(const char* text)
{
    if (!text || !HasActiveOutput())
        return;
    const uint32_t level = (m_flags & kvPrintIndentLevelMask) >> kvPrintIndentLevelShift;
    if (level == 0)
    {
        WriteRawLocked(text);
        return;
    }
    const uint32_t width = (m_flags & kvPrintIndentWidthMask) >> kvPrintIndentWidthShift;
    const char fill = char((m_flags & kvPrintIndentFillMask) >> kvPrintIndentFillShift);
    const char* rest = text;
    while (*rest)
    {
        if (AtLineStart())
        {
            // Level 2 with width 4 writes 8 fill characters, on blank lines too.
            WriteRawLocked(kvTmpFillStr(fill, int32_t(level * width)));
            m_flags &= ~uint32_t(kvPrintAtLineStart);
        }
        const char* newline = std::strchr(rest, '\n');
        if (!newline)
        {
            WriteRawLocked(rest);
            m_flags &= ~uint32_t(kvPrintAtLineStart);
            return;
        }
        char piece[kMaxLinePiece + 1];
        while (rest < newline)
        {
            // Each piece needs its own terminating zero and text is const, hence the copy: a line
            // of 150 characters goes out as 64, 64 and 22, then the newline.
            const size_t length = std::min(kMaxLinePiece, size_t(newline - rest));
            std::memcpy(piece, rest, length);
            piece[length] = 0;
            WriteRawLocked(piece);
            rest += length;
        }
        WriteRawLocked("\n");
        m_flags |= kvPrintAtLineStart;
        rest = newline + 1;
    }
}

void TPrintStream::WriteRawLocked(const char* piece)
{
    if (!piece)
        return;
    // The callback and the next stream are called with this stream's mutex held.
    if ((m_flags & kvPrintCallbackOutput) && m_callback)
        m_callback(piece);
    if (m_flags & kvPrintFileOutput)
        WriteToFile(piece);
    if (m_next)
        m_next->Write(piece);
}

void TPrintStream::WriteToFile(const char* piece)
{
    // A piece with a backspace is meant to overwrite console text, so the file leaves it out whole
    // while the callback still gets it.
    const bool backspace = HasBackspace(piece);
    if ((m_flags & kvPrintReopenMode) && m_filePath && *m_filePath)
    {
        if (!backspace)
        {
            if (!m_file)
                m_file = std::fopen(m_filePath, "at");
            if (m_file)
            {
                std::fputs(piece, m_file);
                // Closing at a newline hands the finished line to the system; the next piece
                // reopens the file in append mode and continues after it.
                if (std::strchr(piece, '\n'))
                    CloseFileLocked();
            }
        }
    }
    else if (m_file && !backspace)
    {
        std::fputs(piece, m_file);
    }
    if ((m_flags & kvPrintFlushEveryPiece) && m_file)
        std::fflush(m_file);
}

void TPrintStream::AddIndentLevelsLocked(int64_t levels)
{
    // In 64 bits: a scope of INT32_MAX levels must not wrap to a negative one.
    const int64_t current = (m_flags & kvPrintIndentLevelMask) >> kvPrintIndentLevelShift;
    const int64_t level = std::clamp<int64_t>(current + levels, 0, 255);
    m_flags = (m_flags & ~uint32_t(kvPrintIndentLevelMask)) | (uint32_t(level) << kvPrintIndentLevelShift);
}

// A null header gives length -1 and no line handling; an empty one prints nothing but still has
// the destructor end an unfinished line. The lock is not kept for the scope's life, so other
// threads' writes are indented meanwhile. The stream must outlive the scope.
TPrintIndentScope::TPrintIndentScope(TPrintStream& stream, int32_t levels, const char* header)
    : m_stream(&stream), m_levels(levels), m_headerLength(header ? 0 : -1)
{
    std::lock_guard lock(stream.m_mutex);
    if (header)
    {
        m_headerLength = int32_t(std::strlen(header));
        if (m_headerLength != 0)
        {
            if (!stream.AtLineStart())
                stream.WriteLocked("\n");
            // Written before the level rises, so the header stands at the outer indentation.
            stream.WriteLocked(header);
            m_bracket = ClosingBracket(header[m_headerLength - 1]) ? header[m_headerLength - 1] : 0;
            stream.WriteLocked("\n");
            // Set here because WriteLocked leaves the flag alone at level 0, and the first line
            // inside needs its fill.
            stream.m_flags |= kvPrintAtLineStart;
        }
    }
    stream.AddIndentLevelsLocked(levels);
}

TPrintIndentScope::~TPrintIndentScope()
{
    TPrintStream& stream = *m_stream;
    std::lock_guard lock(stream.m_mutex);
    // The level drops first so that the closing bracket lines up with the header: "Body {" is
    // answered by "}" on its own line.
    stream.AddIndentLevelsLocked(-int64_t(m_levels));
    if (m_headerLength >= 0 && !stream.AtLineStart())
        stream.WriteLocked("\n");
    if (m_bracket)
    {
        stream.WriteLocked(kvTmpFillStr(ClosingBracket(m_bracket), 1));
        stream.WriteLocked("\n");
        stream.m_flags |= kvPrintAtLineStart;
    }
}
