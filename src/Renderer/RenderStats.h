#pragma once

// A new frame of the renderer's upload statistics (Renderer::renderStats,
// the adapter's FrameStatistics record): every counter and the eight
// per-type write and byte counts go to 0; the rows of the buffer and texture
// tables stay, ordered by name, each buffer row with its type, their writes
// and bytes 0, so that a reader lists every resource seen so far.
//
// Main dispatcher thread, like the renderer.

namespace ke::graphics
{
struct FrameStatistics;
} // namespace ke::graphics

namespace ke::renderer
{
class RenderStats
{
public:
    // The process renderer's record; nothing without a renderer.
    static void BeginFrame();
    static void BeginFrame(graphics::FrameStatistics& stats);
};
} // namespace ke::renderer
