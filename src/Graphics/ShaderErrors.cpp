/*
 * Merges shader error reports into one vector behind a mutex and hands readers copies of it, the
 * list being a function-local static that is constructed on first use from whichever thread comes
 * first.
 */
#include "Graphics/ShaderErrors.h"

#include "Core/Thread/Mutex.h"

namespace ke::graphics
{
namespace
{
struct ShaderErrors
{
    // Guards the entries: any thread that compiles an effect adds.
    Mutex lock;
    std::vector<ShaderError> entries KE_GUARDED_BY(lock);
};

ShaderErrors& Registry()
{
    static ShaderErrors registry;
    return registry;
}
} // namespace

void ReportShaderError(const char* effect, const char* stage, const char* message)
{
    // Null is replaced here because a std::string must not be built from a null pointer; doing it
    // before locking also keeps these allocations outside the mutex.
    const std::string effectText = effect ? effect : "";
    const std::string stageText = stage ? stage : "";
    const std::string messageText = message ? message : "";
    ShaderErrors& registry = Registry();
    ke::MutexLock guard(registry.lock);
    for (ShaderError& entry : registry.entries)
        if (entry.effect == effectText && entry.stage == stageText && entry.message == messageText)
        {
            ++entry.count;
            return;
        }
    // Repeats are still counted when the list is full, since the search above runs before this
    // size test.
    if (registry.entries.size() < kMaxShaderErrors)
        registry.entries.push_back({effectText, stageText, messageText, 1});
}

std::vector<ShaderError> GetShaderErrors()
{
    ShaderErrors& registry = Registry();
    ke::MutexLock guard(registry.lock);
    return registry.entries;
}

void ClearShaderErrors()
{
    ShaderErrors& registry = Registry();
    ke::MutexLock guard(registry.lock);
    registry.entries.clear();
}
} // namespace ke::graphics
