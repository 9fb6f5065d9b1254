#include "Core/Script/ConfigMapBasic.h"

#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/System/Log.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/XNode/XNode.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ke
{
namespace
{
// The maps whose entries the calling thread is writing out or measuring. A
// map can hold a shared value of itself, or of a map that holds it; walking
// that value again would lock a mutex the thread already holds and never end.
thread_local std::vector<const ConfigMapBasic*> t_mapsBeingWalked;

class WalkGuard
{
public:
    explicit WalkGuard(const ConfigMapBasic* map)
        : m_entered(std::find(t_mapsBeingWalked.begin(), t_mapsBeingWalked.end(), map) == t_mapsBeingWalked.end())
    {
        if (m_entered)
            t_mapsBeingWalked.push_back(map);
    }
    ~WalkGuard()
    {
        if (m_entered)
            t_mapsBeingWalked.pop_back();
    }
    WalkGuard(const WalkGuard&) = delete;
    WalkGuard& operator=(const WalkGuard&) = delete;

    // False when the map is already being walked further up this thread's stack.
    bool Entered() const { return m_entered; }

private:
    bool m_entered;
};

// The key of a tree entry: its attribute, or the child that JSON makes of it.
std::string EntryKey(XNode& entry)
{
    if (const XNode::AttributeMap* attributes = entry.GetAttributes())
        if (const auto found = attributes->find(std::string_view("key")); found != attributes->end())
            return found->second.GetText();
    if (XNode* child = entry.FindChild("key"))
        return child->value.GetText();
    return {};
}
} // namespace

void ConfigMapBasic::Store(std::string_view key, KEAny value)
{
    ke::MutexLock lock(m_mutex);
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        found = m_entries.emplace(std::string(key), KEAny()).first;
    // The old value leaves with the parameter, after the lock is released.
    std::swap(found->second, value);
}

bool ConfigMapBasic::Has(std::string_view key) const
{
    ke::MutexLock lock(m_mutex);
    return m_entries.find(key) != m_entries.end();
}

bool ConfigMapBasic::GetValue(std::string_view key, KEAny& out) const
{
    ke::MutexLock lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return false;
    out = found->second;
    return true;
}

void ConfigMapBasic::Remove(std::string_view key)
{
    KEAny removed;
    ke::MutexLock lock(m_mutex);
    if (const auto found = m_entries.find(key); found != m_entries.end())
    {
        removed = std::move(found->second);
        m_entries.erase(found);
    }
}

ConfigMapBasic::Entries ConfigMapBasic::GetEntries() const
{
    ke::MutexLock lock(m_mutex);
    return m_entries;
}

size_t ConfigMapBasic::GetEntryCount() const
{
    ke::MutexLock lock(m_mutex);
    return m_entries.size();
}

size_t ConfigMapBasic::GetMemorySize() const
{
    size_t bytes = 168;
    // Its entries are being counted further up: only the map itself.
    const WalkGuard guard(this);
    if (!guard.Entered())
        return bytes;
    ke::MutexLock lock(m_mutex);
    for (const auto& [key, value] : m_entries)
        bytes += key.size() + value.GetMemorySize() + 64;
    return bytes;
}

void ConfigMapBasic::NotifyChanged()
{
    changed.Emit();
}

void ConfigMapBasic::SaveXFile(XFile& file) const
{
    file.SaveTypeVer(kTag, kVersion);
    const WalkGuard guard(this);
    if (!guard.Entered())
    {
        KE_LOG_ERROR("ConfigMapBasic::SaveXFile: a map that holds itself is written without its entries");
        file.WriteUInt32(0);
        return;
    }
    ke::MutexLock lock(m_mutex);
    file.WriteUInt32(static_cast<uint32_t>(m_entries.size()));
    for (const auto& [key, value] : m_entries)
    {
        file.WritePackedString(key);
        value.SaveXFile(file);
    }
}

void ConfigMapBasic::LoadXFile(XFile& file)
{
    // Read apart from the map, so that a failure leaves the map as it was and
    // the values' own loaders run without the lock.
    file.LoadTypeVer(kTag, kVersion);
    const uint32_t count = file.ReadUInt32();
    Entries loaded;
    // Every entry takes at least a key length byte and a type id.
    loaded.reserve(static_cast<size_t>(std::min<uint64_t>(count, file.Remaining() / 3)));
    for (uint32_t i = 0; i < count; ++i)
    {
        std::string key;
        file.ReadPackedString(key);
        KEAny value;
        value.LoadXFile(file);
        loaded.insert_or_assign(std::move(key), std::move(value));
    }
    ke::MutexLock lock(m_mutex);
    m_entries.swap(loaded); // the old entries are freed after the lock is released
}

void ConfigMapBasic::XSer(XNode& node)
{
    if (node.loading)
    {
        Entries loaded;
        for (const auto& child : node.children)
        {
            if (child->name != "v")
                continue;
            std::string key = EntryKey(*child);
            if (key.empty())
                continue;
            KEAny value;
            value.XSer(*child);
            loaded.insert_or_assign(std::move(key), std::move(value));
        }
        ke::MutexLock lock(m_mutex);
        m_entries.swap(loaded);
        return;
    }

    const WalkGuard guard(this);
    if (!guard.Entered())
    {
        KE_LOG_ERROR("ConfigMapBasic::XSer: a map that holds itself is written without its entries");
        return;
    }
    ke::MutexLock lock(m_mutex);
    // Key order keeps the text of a saved tree stable from one save to the next.
    std::vector<Entries::value_type*> sorted;
    sorted.reserve(m_entries.size());
    for (auto& entry : m_entries)
        sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (auto* entry : sorted)
    {
        XNode& child = node.AddArrayItem();
        child.SetAttribute("key", entry->first);
        entry->second.XSer(child);
    }
}

ConfigMapBasic& GetUserConfig()
{
    // The type records free the map's values at exit: made first, they
    // outlive the map.
    static_cast<void>(KETypeTryGetInfo(KEType{0}));
    static ConfigMapBasic config;
    return config;
}

struct ConfigFile::State
{
    State(ConfigMapBasic& configMap, FilePath filePath) : map(configMap), path(std::move(filePath)) {}

    ConfigMapBasic& map;
    const FilePath path;
    const std::thread::id owner = std::this_thread::get_id();
    Dispatcher* const ownerDispatcher = Dispatcher::Current();
    // Touched on the owning thread only.
    bool saveRefused = false;
    // A save handed to the owning thread waits in its queue.
    std::atomic<bool> saveHandedOn{false};
};

ConfigFile::ConfigFile(ConfigMapBasic& map, FilePath path)
    : m_state(std::make_shared<State>(map, std::move(path)))
{
}

ConfigFile::~ConfigFile() = default;

const FilePath& ConfigFile::GetPath() const
{
    return m_state->path;
}

ConfigFile::LoadResult ConfigFile::Load()
{
    State& state = *m_state;
    state.saveRefused = false;
    if (!FileExists(state.path))
        return LoadResult::Missing;

    std::string bytes;
    if (!FileStream::ReadBinaryFile(state.path, bytes, kMaxBytes))
    {
        state.saveRefused = true;
        KE_LOG_ERROR("Configuration file {} cannot be read; it is kept and will not be overwritten",
                     state.path.string());
        return LoadResult::Unreadable;
    }

    XFile file(bytes.data(), bytes.size());
    try
    {
        if (!file.CheckHeader())
            throw std::runtime_error("not in the XFile file form");
        state.map.LoadXFile(file);
        return LoadResult::Loaded;
    }
    catch (const std::exception& error)
    {
        FilePath aside = state.path;
        aside += ".bad";
        if (FileSystem::Rename(aside, state.path))
        {
            KE_LOG_WARN("Configuration file {} cannot be decoded ({}); moved aside to {}, starting with defaults",
                        state.path.string(), error.what(), aside.string());
        }
        else
        {
            // Never overwrite what could not be kept elsewhere.
            state.saveRefused = true;
            KE_LOG_ERROR("Configuration file {} cannot be decoded ({}) nor moved aside; it is kept and will not be "
                         "overwritten, starting with defaults",
                         state.path.string(), error.what());
        }
        return LoadResult::Damaged;
    }
}

bool ConfigFile::WriteNow(State& state)
{
    // This save covers any that other threads handed on before it.
    state.saveHandedOn = false;
    if (state.saveRefused)
        return false;
    try
    {
        XFile file;
        state.map.SaveXFile(file);
        const uint32_t header = XFile::kFileHeader;
        return FileStream::WriteFile(state.path, &header, sizeof header, file.data.data(), file.data.size());
    }
    catch (const std::exception& error)
    {
        KE_LOG_ERROR("Configuration file {} not saved: {}", state.path.string(), error.what());
        return false;
    }
}

bool ConfigFile::Save()
{
    State& state = *m_state;
    if (std::this_thread::get_id() == state.owner)
        return WriteNow(state);

    // One save waiting in the owner's queue writes every change made before it runs.
    if (state.ownerDispatcher != nullptr && !state.saveHandedOn.exchange(true))
    {
        state.ownerDispatcher->Post("ConfigFile::Save", [weak = std::weak_ptr<State>(m_state)] {
            if (const std::shared_ptr<State> alive = weak.lock())
                WriteNow(*alive);
        });
    }
    return false;
}
} // namespace ke
