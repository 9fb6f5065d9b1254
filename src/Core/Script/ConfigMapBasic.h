#pragma once

// ke::ConfigMapBasic: a thread-safe map from text keys (exact, case-sensitive)
// to values of any registered type, with a change signal. The process keeps
// one as the user configuration (ke::GetUserConfig), under keys whose parts
// are separated by '/' ("Windows/Main Window/SizeX").
//
// Every access to the entries takes the map's mutex for its whole duration;
// readers that walk all entries take one copy (GetEntries) instead of holding
// it. The change signal has no lock of its own: it is connected and emitted
// on the thread that owns it, and NotifyChanged runs the handlers without the
// map's mutex, so a handler may read or save the map. Code that changes
// values which must reach the disk at once changes them first, then notifies
// once.
//
// Binary form (a versioned record): u16 tag 127, u16 version 1, u32 entry
// count, then per entry the key as a packed string and the value in the KEAny
// binary form (id 0 for a value whose type has none). Entries are written in
// the map's iteration order; readers must not rely on any order.
//
// Tree form: one child "v" per entry, in key order, with the key in its
// attribute "key" and the value in the KEAny tree form on the same node.
//
// ke::ConfigFile keeps a map in a file: the XFile file header, then the
// binary form.

#include "Core/File/FilePath.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/DataFwd.h"
#include "Core/KEType/KEType.h"
#include "Core/Misc/Signal.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Thread/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace ke
{
namespace script::detail
{
// The stored object of a value as T, when the value's type is T's (a
// std::shared_ptr<X> reads a shared value of X's type); null otherwise.
template <typename T>
const T* ConfigValueAs(const KEAny& value)
{
    using Target = typename keany::detail::SharedTarget<T>::type;
    constexpr bool kShared = !std::is_void_v<Target>;
    using Native = std::conditional_t<kShared, Target, T>;
    const KETypeInfo* info = value.GetInfo();
    if (info == nullptr || value.GetObject() == nullptr || info->id == 0 || info->id != KETypeOf<Native>())
        return nullptr;
    // Shared types (flag 1) hold a std::shared_ptr, plain ones the value;
    // enums carry flag 1 but are held as plain values.
    const bool sharedRecord = (info->flags & 1) != 0;
    if (!std::is_enum_v<T> && sharedRecord != kShared)
        return nullptr;
    return static_cast<const T*>(value.GetObject());
}

// A double beyond the float range reads as the infinity of its sign.
inline float NarrowToFloat(double value)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax)
        return std::numeric_limits<float>::infinity();
    if (value < -kMax)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}
} // namespace script::detail

class ConfigMapBasic
{
public:
    using Entries = std::unordered_map<std::string, KEAny, ke::TextHash, std::equal_to<>>;

    static constexpr uint16_t kTag = CoreTypeId::ConfigMapBasic;
    static constexpr uint16_t kVersion = 1;

    ConfigMapBasic() = default;
    ConfigMapBasic(const ConfigMapBasic&) = delete;
    ConfigMapBasic& operator=(const ConfigMapBasic&) = delete;

    // The stored value when the key exists and holds T's type, else the
    // default; a float read also takes a stored double and narrows it.
    template <typename T>
    T Get(std::string_view key, T defaultValue) const;

    // Stores a copy of the value, typed by the id bound to T, replacing what
    // the key held. Throws the KEAny::Set texts (and leaves the map as it
    // was) when T is not registered. Does not notify.
    template <typename T>
    void Set(std::string_view key, T value);

    bool Has(std::string_view key) const;
    void Remove(std::string_view key);
    // A copy of the key's value, made by its type's Copy (empty when the
    // type has none); false when the key is absent.
    bool GetValue(std::string_view key, KEAny& out) const;
    // Stores the value under the key, replacing what it held. Does not
    // notify.
    void SetValue(std::string_view key, KEAny value) { Store(key, std::move(value)); }
    // A copy of every entry, each value copied by its type's Copy (a value
    // whose type has none is empty in the copy).
    Entries GetEntries() const;
    size_t GetEntryCount() const;
    // 168 bytes, and per entry its key's length, its value's memory size and
    // 64 bytes. A map met again inside its own entries (it holds itself)
    // adds only its 168 bytes there.
    size_t GetMemorySize() const;

    // Calls the handlers connected to `changed`, in connection order, on the
    // calling thread and without the map's mutex.
    void NotifyChanged();

    // Appends the binary form.
    void SaveXFile(XFile& file) const;
    // Replaces the content with the binary form at the read position; a key
    // that occurs twice keeps the later value. Throws the XFile errors ("XFile:
    // File data load failed.", "XFile: LoadTypeVer: Serializable type
    // mismatch.", "XFile: LoadTypeVer: Serializable version mismatch.") and
    // KEAny::LoadXFile's error for a value it cannot read; the map then keeps
    // the content it had.
    void LoadXFile(XFile& file);
    // Saves into the node, or replaces the content with the node's entries,
    // by the node's direction. A child without a key is skipped.
    void XSer(XNode& node);

    sigslot::signal<> changed;

private:
    void Store(std::string_view key, KEAny value);

    // Guards the entries; every member function takes it on its own.
    mutable Mutex m_mutex;
    Entries m_entries KE_GUARDED_BY(m_mutex);
};

template <typename T>
T ConfigMapBasic::Get(std::string_view key, T defaultValue) const
{
    ke::MutexLock lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return defaultValue;
    if (const T* stored = script::detail::ConfigValueAs<T>(found->second))
        return *stored;
    if constexpr (std::is_same_v<T, float>)
    {
        if (const double* stored = script::detail::ConfigValueAs<double>(found->second))
            return script::detail::NarrowToFloat(*stored);
    }
    return defaultValue;
}

template <typename T>
void ConfigMapBasic::Set(std::string_view key, T value)
{
    static_assert(!std::is_pointer_v<T>, "texts are stored as std::string");
    KEAny stored;
    stored.Set<T>(std::move(value));
    Store(key, std::move(stored));
}

// The process-wide user configuration: created empty on first use (from any
// thread), destroyed at process exit.
ConfigMapBasic& GetUserConfig();

// Keeps a configuration map in one file. The thread that creates the object
// owns the file: Load and Save run there, and a Save asked for on any other
// thread is handed to that thread's dispatcher (when it has none, the change
// reaches the file with the next save on the owning thread), so the file is
// never written from two threads at once. Writes are whole-file atomic.
//
// A file that cannot be decoded is moved aside (the path with ".bad"
// appended) and the map keeps its defaults; a file that exists but cannot be
// read is left alone and never overwritten by a Save until a later Load finds
// it readable or gone. So is one longer than kMaxBytes, left unread: a
// configuration holds settings, and a sparse file may claim gigabytes.
class ConfigFile
{
public:
    static constexpr uint64_t kMaxBytes = uint64_t{16} << 20;

    enum class LoadResult
    {
        Loaded,     // the map holds the file's entries
        Missing,    // no file yet; the map is unchanged
        Unreadable, // the file is kept, saving is refused; the map is unchanged
        Damaged,    // the file was moved aside; the map is unchanged
    };

    // The map, and the owning thread's dispatcher if it has one, outlive
    // this object.
    ConfigFile(ConfigMapBasic& map, FilePath path);
    ~ConfigFile();
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    // Reads the file into the map; logs one line unless it loaded or was
    // missing.
    LoadResult Load();
    // Writes the whole map. True when this call wrote the file; false when
    // saving is refused, the write failed (the old file stays as it was), or
    // the call came from another thread and the save was handed on.
    bool Save();

    const FilePath& GetPath() const;

private:
    struct State;
    static bool WriteNow(State& state);

    std::shared_ptr<State> m_state;
};
} // namespace ke
