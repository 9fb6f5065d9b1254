#pragma once

// The engine layer's chained text output. Every piece of text goes, in this
// order, to an output callback, to a standard I/O file and to a chained next
// stream that receives a copy of everything (a tee). The message type is a
// console colour that the stream only stores and passes on, for a callback
// that colours its output. A stream also carries an indentation state that
// TPrintIndentScope raises and lowers.
//
// Report lines are one chain of calls:
//   kvOut.SetMsgType(kvMsgRed).WriteStr("Error: _Foo::Bar: ").WriteInt(n).WriteStr(" failed\n").SetMsgType(kvMsgGrey);
//
// Every call on one stream is serialised by the stream's own lock; a callback
// may read the message type of the stream it serves but must not write to it.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class TStrHandle;

// Receives the zero-terminated text of one piece; reads the message type, when
// it wants it, from the stream it serves.
using kvPrintOutputFn = void (*)(const char* text);

// Message types: 16-bit console character attributes (bit 0 blue, bit 1
// green, bit 2 red, bit 3 bright; 0x8000 underline).
enum : int16_t
{
    kvMsgDarkBlue = 1,
    kvMsgDarkGreen = 2,
    kvMsgDarkCyan = 3,
    kvMsgDarkRed = 4,
    kvMsgDarkMagenta = 5,
    kvMsgDarkYellow = 6,
    kvMsgGrey = 7,
    kvMsgBlue = 9,
    kvMsgGreen = 10,
    kvMsgCyan = 11,
    kvMsgRed = 12,
    kvMsgMagenta = 13,
    kvMsgYellow = 14,
    kvMsgWhite = 15,
    kvMsgKeep = 0xff, // passed to SetMsgType it changes nothing
    kvMsgUnderline = INT16_MIN, // 0x8000
};

// The flags word of a stream.
enum : uint32_t
{
    kvPrintCallbackOutput = 0x1,
    kvPrintFileOutput = 0x2,
    kvPrintFlushEveryPiece = 0x4,
    // The file is opened on demand from the stored path (append) and closed
    // after every piece that holds a newline.
    kvPrintReopenMode = 0x8,
    kvPrintIndentLevelMask = 0xff0,
    kvPrintIndentLevelShift = 4,
    kvPrintIndentFillMask = 0xff000,
    kvPrintIndentFillShift = 12,
    kvPrintIndentWidthMask = 0xf00000,
    kvPrintIndentWidthShift = 20,
    kvPrintAtLineStart = 0x1000000,
    kvPrintResetFlags = 0x420001, // callback output on, fill ' ', width 4
};

class TPrintStream
{
public:
    constexpr TPrintStream() = default;
    ~TPrintStream();
    TPrintStream(const TPrintStream&) = delete;
    TPrintStream& operator=(const TPrintStream&) = delete;

    // Every field back to its initial value: no file (an open one is closed),
    // no next stream, the do-nothing callback, flags kvPrintResetFlags and
    // kvMsgGrey as message type and previous message type.
    void Reset();

    // A null callback clears it: callback output then reaches nothing.
    void SetOutputCallback(kvPrintOutputFn callback);
    void SetNext(TPrintStream* next);

    uint32_t GetFlags() const;
    void SetFlags(uint32_t flags);
    int GetIndentLevel() const;

    // Without the lock, so that a callback may read the type of its stream.
    int16_t GetMsgType() const { return m_msgType.load(std::memory_order_relaxed); }
    int16_t GetPrevMsgType() const { return m_prevMsgType.load(std::memory_order_relaxed); }
    // Stored path of the output file (empty when none was given).
    std::string GetFilePath() const;

    // Closes the open file, then opens path with "wt" (truncate) or "at".
    // A null or empty path opens nothing and returns 0. On failure returns -1
    // with no file open and the flags unchanged; on success turns file output
    // on and returns 0. The path is kept for reopen mode whatever its length.
    int OpenFile(const char* path, bool truncate);
    void CloseFile();
    void Flush();
    void SetFileOutput(bool on);

    // Unless type is kvMsgKeep: the previous type becomes the current one and
    // the current one becomes type; then the same on the next stream.
    TPrintStream& SetMsgType(int16_t type);

    TPrintStream& WriteStr(const char* text);
    TPrintStream& WriteStrHandle(const TStrHandle& handle);
    TPrintStream& WriteInt(int32_t value);
    TPrintStream& WriteUInt(uint32_t value);
    TPrintStream& WriteInt64(int64_t value);
    TPrintStream& WriteUInt64(uint64_t value);

    // The indenting writer: with an indentation level above 0 each line
    // reaches the outputs as its indentation, the line in pieces of at most
    // 64 characters and the newline, each in its own call.
    TPrintStream& Write(const char* text);
    // The unindented writer: one piece to the callback, the file and the next
    // stream. A piece holding a backspace never reaches a file.
    TPrintStream& WriteRaw(const char* piece);

private:
    friend class TPrintIndentScope;

    static void IgnoreText(const char*) {}

    bool HasActiveOutput() const;
    void WriteLocked(const char* text);
    void WriteRawLocked(const char* piece);
    void WriteToFile(const char* piece);
    void CloseFileLocked();
    void SetFilePathLocked(const char* path);
    // Raises or lowers the indentation level, kept within 0 .. 255.
    void AddIndentLevelsLocked(int64_t levels);
    bool AtLineStart() const { return (m_flags & kvPrintAtLineStart) != 0; }

    std::atomic<int16_t> m_msgType = kvMsgGrey;
    std::atomic<int16_t> m_prevMsgType = kvMsgGrey;
    // Guards the output, the file, the flags and the next stream, and keeps
    // one call on the stream at a time; the Locked forms expect it held.
    mutable std::mutex m_mutex;
    kvPrintOutputFn m_callback = &IgnoreText;
    char* m_filePath = nullptr; // owned copy; any length
    FILE* m_file = nullptr;
    uint32_t m_flags = kvPrintResetFlags;
    TPrintStream* m_next = nullptr;
};

// Opens an indented block on a stream: an optional header line, whose last
// character, when it is '{', '(', '[' or '<', is closed by the matching
// bracket on a line of its own when the scope ends.
class TPrintIndentScope
{
public:
    TPrintIndentScope(TPrintStream& stream, int32_t levels, const char* header = nullptr);
    ~TPrintIndentScope();
    TPrintIndentScope(const TPrintIndentScope&) = delete;
    TPrintIndentScope& operator=(const TPrintIndentScope&) = delete;

private:
    TPrintStream* m_stream;
    int32_t m_levels;
    int32_t m_headerLength = -1; // -1: no header
    char m_bracket = 0;
};

// The stream all engine-layer code writes to; nothing is attached to it unless
// a caller installs a callback or opens a file.
extern TPrintStream kvOut;
// A second stream meant for an HTML log.
extern TPrintStream kvHtmlOut;
