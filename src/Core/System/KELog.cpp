/*
 * Stores named figures, strings and timers in hash maps, and log text and messages in bounded
 * buffers, with a separate mutex for each group. Callers pass a name each time or, for hot paths,
 * fetch an entry once through ValueEntry or TimerRefOf and write through its pointers under the
 * same lock. Counters and period values gather in maps of their own until UpdateRates publishes
 * them among the values. The mutexes are not recursive, so a method holding one must not call
 * another that takes it.
 */
#include "Core/System/KELog.h"

#include "Core/Misc/MemoryUsageReport.h"
#include "Core/Time/Clock.h"
#include "kv_t/KvTimer.h"

#include <cmath>

namespace
{
// The entry of that name in a map of figures or timers, made when there is
// none; the name is copied only then.
template <class Map>
typename Map::mapped_type& EntryOf(Map& entries, std::string_view name)
{
    if (const auto found = entries.find(name); found != entries.end())
        return found->second;
    // The new entry is value-initialised to zero, so a first += on it yields just the delta.
    return entries.emplace(std::string(name), typename Map::mapped_type{}).first->second;
}
} // namespace

KELog& KELog::Get()
{
    static KELog instance;
    return instance;
}

namespace
{
// Made during static initialisation: it then outlives every object made
// after it, and such objects count themselves in it or log as they go.
[[maybe_unused]] const KELog& g_madeAtStart = KELog::Get();
} // namespace

KELog::KELog()
{
    m_startBuffer = "KELog initialized";
    // Gives the watch point a real time before any timer has run; otherwise watching switched on
    // early would report a point at 0.
    m_watchTime = ke::SecondsSinceStartup();
}

void KELog::SetValue(std::string_view name, float value)
{
    std::lock_guard lock(m_valuesLock);
    EntryOf(m_values, name) = value;
}

bool KELog::SetOutsideValue(std::string_view name, float value)
{
    std::lock_guard lock(m_valuesLock);
    if (const auto found = m_values.find(name); found != m_values.end())
    {
        found->second = value;
        return true;
    }
    // Reached only for a missing name, so existing values can still be set once the quota is used
    // up. A name of 1024 bytes passes, one of 1025 is refused.
    if (m_outsideValuesMade >= kMaxOutsideValues || name.size() > kMaxOutsideNameBytes)
        return false;
    ++m_outsideValuesMade;
    m_values.emplace(std::string(name), value);
    return true;
}

float* KELog::ValueEntry(std::string_view name)
{
    std::lock_guard lock(m_valuesLock);
    // An unordered_map keeps its elements in place when it rehashes, and nothing here erases one,
    // so the address stays valid. Erasing from m_values would leave callers with dangling
    // pointers.
    return &EntryOf(m_values, name);
}

void KELog::SetValueAt(float* entry, float value)
{
    std::lock_guard lock(m_valuesLock);
    *entry = value;
}

void KELog::AddValueAt(float* entry, float delta)
{
    std::lock_guard lock(m_valuesLock);
    *entry += delta;
}

void KELog::AddValueAt(std::initializer_list<float*> entries, float delta)
{
    std::lock_guard lock(m_valuesLock);
    for (float* entry : entries)
        *entry += delta;
}

void KELog::AddValue(std::string_view name, float delta)
{
    std::lock_guard lock(m_valuesLock);
    EntryOf(m_values, name) += delta;
}

float KELog::GetValue(std::string_view name, float defaultValue) const
{
    std::lock_guard lock(m_valuesLock);
    auto it = m_values.find(name);
    return it == m_values.end() ? defaultValue : it->second;
}

// Compares the stored value with the one the caller knows, passed as defaultValue, and does not
// mark it as seen. With no entry, a call with 1.5 stores 1.5 and returns false, leaving outValue
// alone. After SetValue to 2.0, a call with 1.5 returns true and hands out 2.0, and does so again
// until the caller passes 2.0.
bool KELog::GetChangedValue(std::string_view name, float defaultValue, float& outValue)
{
    std::lock_guard lock(m_valuesLock);
    auto it = m_values.find(name);
    if (it == m_values.end())
    {
        m_values.emplace(std::string(name), defaultValue);
        return false;
    }
    const float stored = it->second;
    // A NaN on either side counts as a difference, so it is reported on every call while it lasts.
    const bool differs = std::isnan(stored) || std::isnan(defaultValue) || stored != defaultValue;
    if (differs)
        outValue = stored;
    return differs;
}

void KELog::AddCounter(std::string_view name, float delta)
{
    std::lock_guard lock(m_valuesLock);
    EntryOf(m_counters, name) += delta;
}

void KELog::SetPeriodValue(std::string_view name, float value)
{
    std::lock_guard lock(m_valuesLock);
    EntryOf(m_periodValues, name) = value;
}

// Expects the seconds since the previous call, above zero, as it divides by them: a counter at 30
// after 0.5 seconds is published as 60. Entries are zeroed but kept, so a name with no activity in
// the next period is published as 0 and does not hold its last figure.
void KELog::UpdateRates(double elapsedSeconds)
{
    std::lock_guard lock(m_valuesLock);
    for (auto& [name, count] : m_counters)
    {
        EntryOf(m_values, name) = static_cast<float>(count / elapsedSeconds);
        count = 0.0f;
    }
    for (auto& [name, value] : m_periodValues)
    {
        EntryOf(m_values, name) = value;
        value = 0.0f;
    }
}

std::vector<std::pair<std::string, float>> KELog::GetValuesWithPrefix(const std::string& prefix) const
{
    std::vector<std::pair<std::string, float>> result;
    std::lock_guard lock(m_valuesLock);
    for (const auto& [name, value] : m_values)
        if (name.starts_with(prefix))
            result.emplace_back(name, value);
    return result;
}

void KELog::SetString(const std::string& name, const std::string& text)
{
    std::lock_guard lock(m_stringsLock);
    m_strings[name] = text;
}

std::string KELog::GetString(const std::string& name) const
{
    std::lock_guard lock(m_stringsLock);
    auto it = m_strings.find(name);
    return it == m_strings.end() ? std::string() : it->second;
}

// Runs with m_timersLock already held by the caller, which is why it takes no lock. The query runs
// under that lock too, so it must not call back into the timers or the watch point.
void KELog::RecordWatchPoint(std::string_view name, double now)
{
    if (m_isMainThread && m_isMainThread())
    {
        m_watchName = name;
        m_watchTime = now;
    }
}

KELog::TimerRef KELog::TimerRefOf(std::string_view name)
{
    std::lock_guard lock(m_timersLock);
    auto found = m_timers.find(name);
    if (found == m_timers.end())
        found = m_timers.emplace(std::string(name), TimerSpan{}).first;
    // Points into the map's own key and span, which stay put for the same reason as in ValueEntry.
    return {&found->first, &found->second.start, &found->second.duration};
}

KELog::Span KELog::BeginSpanAt(const TimerRef& timer)
{
    const double now = ke::CoarseSecondsSinceStartup();
    {
        std::lock_guard lock(m_timersLock);
        *timer.start = now;
        RecordWatchPoint(*timer.name, now);
    }
    // Read last, so that waiting for the lock and the bookkeeping above stay out of the measured
    // span.
    return {kvTicksNow()};
}

void KELog::EndSpanAt(std::initializer_list<float*> counts, const TimerRef& timer, const Span& span)
{
    // Read before either lock is taken, again to keep waiting out of the figure. AddValueAt
    // releases the values lock before the timers lock is taken, so the two are never nested.
    const double seconds = kvTicksToSeconds(kvTicksNow() - span.ticks);
    AddValueAt(counts, 1.0f);
    std::lock_guard lock(m_timersLock);
    *timer.duration += seconds;
}

void KELog::StartTime(std::string_view name)
{
    const double now = ke::SecondsSinceStartup();
    std::lock_guard lock(m_timersLock);
    EntryOf(m_timers, name).start = now;
    RecordWatchPoint(name, now);
}

double KELog::StopTime(std::string_view name)
{
    const double now = ke::SecondsSinceStartup();
    std::lock_guard lock(m_timersLock);
    // Moves the watch point even when no timer of that name exists.
    RecordWatchPoint(name, now);
    auto it = m_timers.find(name);
    if (it == m_timers.end())
        return 0.0;
    it->second.duration = now - it->second.start;
    return it->second.duration;
}

// Adds the time since the last StartTime to the total, where StopTime replaces it. The start is
// not moved, so each AddTime needs a StartTime before it: started at 10, a call at 12 gives 2, and
// another at 15 adds 5 for a total of 7.
double KELog::AddTime(std::string_view name)
{
    const double now = ke::SecondsSinceStartup();
    std::lock_guard lock(m_timersLock);
    auto it = m_timers.find(name);
    if (it == m_timers.end())
        return 0.0;
    it->second.duration += now - it->second.start;
    return it->second.duration;
}

double KELog::GetTime(std::string_view name) const
{
    std::lock_guard lock(m_timersLock);
    auto it = m_timers.find(name);
    return it == m_timers.end() ? 0.0 : it->second.duration;
}

void KELog::ResetTime(std::string_view name)
{
    std::lock_guard lock(m_timersLock);
    if (auto it = m_timers.find(name); it != m_timers.end())
        it->second.duration = 0.0;
}

void KELog::CopyTime(std::string_view source, std::string_view target)
{
    std::lock_guard lock(m_timersLock);
    auto it = m_timers.find(source);
    if (it != m_timers.end())
    {
        // Copied out first, because EntryOf may insert the target, and a rehash would invalidate
        // the iterator.
        const TimerSpan span = it->second;
        EntryOf(m_timers, target) = span;
    }
}

std::vector<KELog::TimerEntry> KELog::GetTimesWithPrefix(const std::string& prefix) const
{
    std::vector<TimerEntry> result;
    std::lock_guard lock(m_timersLock);
    for (const auto& [name, span] : m_timers)
        if (name.starts_with(prefix))
            result.push_back({name, span.start, span.duration});
    return result;
}

void KELog::SetMainThreadWatching(bool on)
{
    std::lock_guard lock(m_timersLock);
    m_watching = on;
}

void KELog::SetMainThreadQuery(bool (*isMainThread)())
{
    std::lock_guard lock(m_timersLock);
    m_isMainThread = isMainThread;
}

bool KELog::IsMainThreadWatching() const
{
    std::lock_guard lock(m_timersLock);
    return m_watching;
}

std::pair<std::string, double> KELog::GetWatchPoint() const
{
    std::lock_guard lock(m_timersLock);
    // With watching off, the time is the present, so a reader comparing it with the clock sees no
    // delay.
    return {m_watchName, m_watching ? m_watchTime : ke::SecondsSinceStartup()};
}

// Fills the start buffer with the first 2000 lines and never touches it again; later lines rotate
// through two buffers. When a line would bring the current one to 8 MiB, it becomes the previous
// one and the older previous text is dropped, so up to two buffers of recent text remain.
void KELog::AddLogEntry(const std::string& line)
{
    std::lock_guard lock(m_textLock);
    if (m_startLines < kStartBufferLines)
    {
        // Reserving waits for the first line, so a process that logs nothing does not ask for
        // these buffers.
        if (m_startLines == 0)
        {
            m_startBuffer.reserve(kTextBufferBytes);
            m_currentBuffer.reserve(kTextBufferBytes);
        }
        m_startBuffer += line;
        ++m_startLines;
        return;
    }
    if (m_currentBuffer.size() + line.size() >= kTextBufferBytes)
    {
        m_previousBuffer = std::move(m_currentBuffer);
        // A moved-from string has unspecified content, so a fresh one is assigned before
        // appending.
        m_currentBuffer = std::string();
        m_currentBuffer.reserve(kTextBufferBytes);
    }
    m_currentBuffer += line;
}

std::string KELog::GetLogText() const
{
    std::lock_guard lock(m_textLock);
    return m_startBuffer + m_previousBuffer + m_currentBuffer;
}

void KELog::AddMessageEntry(const std::string& text, uint8_t kind)
{
    std::lock_guard lock(m_messagesLock);
    // The id is taken under the same lock as the insertion, so ids fall strictly from front to
    // back. GetMessagesSince relies on that order.
    m_messages.push_front({text, m_nextMessageId++, kind});
    while (m_messages.size() > kMaxMessages)
        m_messages.pop_back();
}

void KELog::AddMessage(const std::string& text)
{
    AddMessageEntry(text, 2);
}

// The text goes into both lists. The shorter error list keeps it available after ordinary messages
// have pushed it out of the other.
void KELog::AddErrorMessage(const std::string& text)
{
    AddMessageEntry(text, 4);
    std::lock_guard lock(m_errorsLock);
    m_errors.push_front(text);
    while (m_errors.size() > kMaxErrorMessages)
        m_errors.pop_back();
}

std::vector<KELog::Message> KELog::GetMessagesSince(int64_t id) const
{
    std::vector<Message> result;
    std::lock_guard lock(m_messagesLock);
    for (const Message& message : m_messages)
    {
        // Everything behind this message is older still. With ids 1 to 5 and an id of 3, the loop
        // collects 5 and 4, and the reversed return gives 4, 5.
        if (message.id <= id)
            break;
        result.push_back(message);
    }
    return {result.rbegin(), result.rend()};
}

int64_t KELog::GetLastMessageId() const
{
    std::lock_guard lock(m_messagesLock);
    // Gives 0 before the first message; passing 0 to GetMessagesSince returns all that are kept.
    return m_nextMessageId - 1;
}

std::vector<std::string> KELog::GetErrorMessages() const
{
    std::lock_guard lock(m_errorsLock);
    return {m_errors.begin(), m_errors.end()};
}

// Estimates the size from text lengths plus a fixed allowance per entry: a value with a 10-byte
// name adds 58 bytes, a timer with such a name 74. The locks are taken one after another, so the
// total is not a snapshot of a single moment.
void KELog::GetMemoryUsage(ke::MemoryUsageReport& report) const
{
    uint64_t bytes = 1160;
    uint64_t series = 0;
    {
        std::lock_guard lock(m_valuesLock);
        for (const auto* map : {&m_values, &m_counters, &m_periodValues})
        {
            for (const auto& entry : *map)
                bytes += entry.first.size() + 48;
            series += map->size();
        }
    }
    {
        std::lock_guard lock(m_stringsLock);
        for (const auto& [name, text] : m_strings)
            bytes += name.size() + text.size() + 48;
        series += m_strings.size();
    }
    {
        std::lock_guard lock(m_timersLock);
        for (const auto& entry : m_timers)
            bytes += entry.first.size() + 64;
        series += m_timers.size();
    }
    uint64_t messages = 0;
    {
        std::lock_guard lock(m_messagesLock);
        for (const Message& message : m_messages)
            bytes += message.text.size() + 48;
        messages = m_messages.size();
    }
    {
        std::lock_guard lock(m_errorsLock);
        for (const std::string& text : m_errors)
            bytes += text.size() + 32;
    }
    {
        std::lock_guard lock(m_textLock);
        bytes += m_startBuffer.size() + m_currentBuffer.size() + m_previousBuffer.size();
    }
    report.AddBytes("Log System", bytes);
    report.AddItems("Log Entries", messages);
    report.AddItems("Log Series", series);
}
