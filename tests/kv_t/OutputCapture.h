#pragma once

// Collects what the engine layer reports while a capture is alive: the text
// written to kvOut (from any thread), and the records of the engine log sink.

#include "kv_t/EngineLog.h"
#include "kv_t/PrintStream.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kvtest
{
class KvOutCapture
{
public:
    // Given to the constructor: kvOut is reset before the capture starts and
    // again when it ends (the callback output on, no file, no next stream,
    // grey), so that no setting of an earlier test shapes the text.
    static constexpr bool kResetStream = true;

    explicit KvOutCapture(bool resetStream = false) : m_resetStream(resetStream)
    {
        {
            std::lock_guard lock(s_textLock);
            s_text.clear();
        }
        // Outside the text lock: the stream holds its own lock while it
        // calls Collect, which takes the text lock.
        if (m_resetStream)
            kvOut.Reset();
        kvOut.SetOutputCallback(&Collect);
    }
    ~KvOutCapture()
    {
        if (m_resetStream)
            kvOut.Reset();
        else
            kvOut.SetOutputCallback(nullptr);
    }
    KvOutCapture(const KvOutCapture&) = delete;
    KvOutCapture& operator=(const KvOutCapture&) = delete;

    std::string Text() const
    {
        std::lock_guard lock(s_textLock);
        return s_text;
    }
    // The text without the execution-time reports of scope guards, which
    // come whenever the machine ran a guarded scope slowly: a test that
    // compares the text must not depend on the machine's speed.
    std::string TextWithoutTimeReports() const
    {
        const std::string text = Text();
        std::string kept;
        for (size_t at = 0; at < text.size();)
        {
            const size_t next = text.find('\n', at);
            const size_t end = next == std::string::npos ? text.size() : next + 1;
            const std::string_view line(text.data() + at, end - at);
            if (line.find("Execution time anomaly") == std::string_view::npos)
                kept.append(line);
            at = end;
        }
        return kept;
    }
    void Clear()
    {
        std::lock_guard lock(s_textLock);
        s_text.clear();
    }

private:
    static void Collect(const char* text)
    {
        std::lock_guard lock(s_textLock);
        s_text += text;
    }
    static inline std::mutex s_textLock;
    static inline std::string s_text;
    bool m_resetStream;
};

class LogCapture
{
public:
    struct Record
    {
        kvLogLevel level;
        std::string function;
        std::string message;
        std::string file;
    };

    LogCapture()
    {
        s_records.clear();
        kvSetLogSink(&Collect);
    }
    ~LogCapture() { kvSetLogSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<Record>& Records() const { return s_records; }

private:
    static void Collect(kvLogLevel level, const char* file, int, const char* function, const char* message)
    {
        s_records.push_back({level, function, message, file});
    }
    static inline std::vector<Record> s_records;
};
} // namespace kvtest
