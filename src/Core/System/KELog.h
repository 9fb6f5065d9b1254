#pragma once

// The process-wide registry of named diagnostic figures: values with per-second
// counters and per-period values, strings, timers, the main-thread watch point,
// the in-app log text and the recent log messages. Any thread may use it; each
// part has its own short lock and no operation holds two locks at once.

#include "Core/Misc/StringUtils.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ke
{
struct MemoryUsageReport;
}

class KELog
{
public:
    struct Message
    {
        std::string text;
        int64_t id = 0;
        uint8_t kind = 2; // 2 ordinary, 4 error or critical
    };

    struct TimerEntry
    {
        std::string name;
        double start = 0.0;
        double duration = 0.0;
    };

    static constexpr size_t kMaxMessages = 500;
    static constexpr size_t kMaxErrorMessages = 30;
    static constexpr size_t kStartBufferLines = 2000;
    static constexpr size_t kTextBufferBytes = 8u * 1024u * 1024u;

    // The single instance; it exists from static initialisation on.
    static KELog& Get();

    // Names of figures and timers are looked up as they are given: a figure
    // set every frame or for every resource made costs no string of its own
    // once it exists.
    void SetValue(std::string_view name, float value);
    // A value named by scripts, which a server hands every client it has:
    // an existing value is set, a new one is made only while fewer than
    // kMaxOutsideValues were made this way and its name holds at most
    // kMaxOutsideNameBytes, so a script creating names in a loop cannot
    // grow the registry past what its own memory limit allows. Answers
    // whether the value was set.
    static constexpr size_t kMaxOutsideValues = 65536;
    static constexpr size_t kMaxOutsideNameBytes = 1024;
    bool SetOutsideValue(std::string_view name, float value);
    // The entry of a value, made when missing, for a figure set so often that
    // its name lookup shows (one per graphics resource made or freed);
    // SetValueAt writes it under the same lock. Entries last as long as the
    // registry.
    float* ValueEntry(std::string_view name);
    void SetValueAt(float* entry, float value);
    void AddValueAt(float* entry, float delta);
    // Adds delta to each entry under one taking of the lock.
    void AddValueAt(std::initializer_list<float*> entries, float delta);
    void AddValue(std::string_view name, float delta);
    float GetValue(std::string_view name, float defaultValue) const;
    bool GetChangedValue(std::string_view name, float defaultValue, float& outValue);
    void AddCounter(std::string_view name, float delta);
    void SetPeriodValue(std::string_view name, float value);
    void UpdateRates(double elapsedSeconds);
    std::vector<std::pair<std::string, float>> GetValuesWithPrefix(const std::string& prefix) const;

    void SetString(const std::string& name, const std::string& text);
    std::string GetString(const std::string& name) const;

    // A timer by its entry, for one started and added to so often that its
    // name lookup shows (a script's scene queries, counted per call): made
    // when missing, it lasts as long as the registry.
    struct TimerRef
    {
        const std::string* name = nullptr;
        double* start = nullptr;
        double* duration = nullptr;
    };
    TimerRef TimerRefOf(std::string_view name);

    // A span counted and timed where it is too short for two steady-clock
    // readings to be small beside it (a script's query of a microsecond).
    // BeginSpanAt sets the timer's start and, on the main thread, the watch
    // point to the coarse clock, as StartTime does with the steady one, so a
    // span that never ends is still named by the watchdog; EndSpanAt adds 1
    // to each count and the span's ticks, in seconds, to the timer.
    struct Span
    {
        uint64_t ticks = 0;
    };
    Span BeginSpanAt(const TimerRef& timer);
    void EndSpanAt(std::initializer_list<float*> counts, const TimerRef& timer, const Span& span);

    void StartTime(std::string_view name);
    double StopTime(std::string_view name);
    double AddTime(std::string_view name);
    double GetTime(std::string_view name) const;
    void ResetTime(std::string_view name);
    void CopyTime(std::string_view source, std::string_view target);
    std::vector<TimerEntry> GetTimesWithPrefix(const std::string& prefix) const;

    void SetMainThreadWatching(bool on);
    // Tells which thread is the main one, for the watch point. Threads sit
    // above this registry, so ke::Thread::SetMainThread hands its query in;
    // until then no thread is the main one.
    void SetMainThreadQuery(bool (*isMainThread)());
    bool IsMainThreadWatching() const;
    std::pair<std::string, double> GetWatchPoint() const;

    void AddLogEntry(const std::string& line);
    // The kept log text: the first lines of the run, then the recent text.
    std::string GetLogText() const;
    void AddMessage(const std::string& text);
    void AddErrorMessage(const std::string& text);
    std::vector<Message> GetMessagesSince(int64_t id) const;
    int64_t GetLastMessageId() const;
    std::vector<std::string> GetErrorMessages() const;

    void GetMemoryUsage(ke::MemoryUsageReport& report) const;

private:
    KELog();
    void AddMessageEntry(const std::string& text, uint8_t kind);
    void RecordWatchPoint(std::string_view name, double now);

    using FigureMap = std::unordered_map<std::string, float, ke::TextHash, std::equal_to<>>;

    // Guards the values, counters and period values.
    mutable std::mutex m_valuesLock;
    FigureMap m_values;
    size_t m_outsideValuesMade = 0;
    FigureMap m_counters;
    FigureMap m_periodValues;

    // Guards the strings.
    mutable std::mutex m_stringsLock;
    std::unordered_map<std::string, std::string> m_strings;

    struct TimerSpan
    {
        double start = 0.0;
        double duration = 0.0;
    };
    // Guards the timers, the main-thread query and the watch point.
    mutable std::mutex m_timersLock;
    std::unordered_map<std::string, TimerSpan, ke::TextHash, std::equal_to<>> m_timers;
    bool (*m_isMainThread)() = nullptr;
    std::string m_watchName;
    double m_watchTime = 0.0;
    bool m_watching = false;

    // Guards the kept log text and its line count.
    mutable std::mutex m_textLock;
    std::string m_startBuffer;
    std::string m_currentBuffer;
    std::string m_previousBuffer;
    size_t m_startLines = 0;

    // Guards the recent messages and the next message id.
    mutable std::mutex m_messagesLock;
    std::deque<Message> m_messages; // newest first
    int64_t m_nextMessageId = 1;

    // Guards the recent error messages.
    mutable std::mutex m_errorsLock;
    std::deque<std::string> m_errors; // newest first
};

#define KE_LOG_TIME_START_MAIN_THREAD_WATCHING() ::KELog::Get().SetMainThreadWatching(true)
#define KE_LOG_TIME_STOP_MAIN_THREAD_WATCHING() ::KELog::Get().SetMainThreadWatching(false)
