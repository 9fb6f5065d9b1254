/*
 * Restarts the upload counters by building a fresh record that inherits the old one's resource
 * rows and types, then moving it over the caller's.
 */
#include "Renderer/RenderStats.h"

#include "Graphics/ShaderConstants.h"
#include "Renderer/Renderer.h"

#include <utility>

namespace ke::renderer
{
void RenderStats::BeginFrame()
{
    if (Renderer* renderer = GetRenderer())
        BeginFrame(renderer->renderStats);
}

void RenderStats::BeginFrame(graphics::FrameStatistics& stats)
{
    graphics::FrameStatistics next;
    for (size_t i = 0; i < std::size(stats.bufferWritesByType); ++i)
        next.bufferWritesByType[i].type = stats.bufferWritesByType[i].type;
    // Moved rather than copied, so the rows survive without being rebuilt; the loop then clears
    // the counts and keeps the type.
    next.bufferWritesByName = std::move(stats.bufferWritesByName);
    for (auto& [name, row] : next.bufferWritesByName)
        row = {0, 0, row.type};
    next.textureWritesByName = std::move(stats.textureWritesByName);
    for (auto& [name, row] : next.textureWritesByName)
        row = {0, 0, row.type};
    stats = std::move(next);
}
} // namespace ke::renderer
