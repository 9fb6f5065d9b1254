#include "Graphics/ShaderErrors.h"

#include <mutex>

namespace ke::graphics
{
namespace
{
struct ShaderErrors
{
    std::mutex lock;
    std::vector<ShaderError> entries;
};

ShaderErrors& Registry()
{
    static ShaderErrors registry;
    return registry;
}
} // namespace

void ReportShaderError(const char* effect, const char* stage, const char* message)
{
    const std::string effectText = effect ? effect : "";
    const std::string stageText = stage ? stage : "";
    const std::string messageText = message ? message : "";
    ShaderErrors& registry = Registry();
    std::lock_guard guard(registry.lock);
    for (ShaderError& entry : registry.entries)
        if (entry.effect == effectText && entry.stage == stageText && entry.message == messageText)
        {
            ++entry.count;
            return;
        }
    if (registry.entries.size() < kMaxShaderErrors)
        registry.entries.push_back({effectText, stageText, messageText, 1});
}

std::vector<ShaderError> GetShaderErrors()
{
    ShaderErrors& registry = Registry();
    std::lock_guard guard(registry.lock);
    return registry.entries;
}

void ClearShaderErrors()
{
    ShaderErrors& registry = Registry();
    std::lock_guard guard(registry.lock);
    registry.entries.clear();
}
} // namespace ke::graphics
