#pragma once

// VertexStream: one adapter buffer of geometry with the layout of one of its
// elements (components with their formats and offsets), a stride, a slot and
// a per-instance mark. An index stream is a stream whose only component is
// Index. `binding` is the part the adapter's draw reads; its layout points
// into the stream's own copy of the components and its elementCount is the
// capacity divided by the stride. The layout is stamped at Create; a change
// of it in place is followed by LayoutChanged.
//
// Streams grow on demand, exactly: an update that reaches past the end makes
// the capacity offset + size, keeping the bytes in front of the offset (all
// of them are dropped when the update starts at 0). The adapter buffer is
// replaced by one of that size, except for appends (updates that start at
// the capacity): their buffer keeps room aside, four times its last size
// while that is below 64 KiB and twice from there on, and a later growth
// within that room writes in place and only moves the capacity.
// A stream made with size 0 has no buffer until its first update.
//
// Failures are logged and answered by the result; nothing throws. Create
// refuses a stride of 0 ("VertexStream::Create: stride 0 for the stream
// '{}'"). A failure before a new buffer is installed leaves the buffer,
// capacity and element count unchanged; when only the final write fails the
// new buffer stays and the answer is false. Rendering thread only.

#include "Graphics/Enums.h"
#include "Graphics/Objects.h"
#include "Graphics/Resources.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ke::renderer
{
class Renderer;

// Sum of the byte sizes of the components' formats.
uint64_t GetVertexLayoutStride(const std::vector<graphics::VertexComponentLayout>& components);

class VertexStream
{
public:
    // Null after a logged error: stride 0, or no buffer for a size above 0
    // ("Failed to create graphics resource for VertexStream"). The layout is
    // copied; initialData may be null.
    static std::unique_ptr<VertexStream> Create(Renderer* renderer, uint32_t slot, uint32_t stride,
                                                graphics::ResourceUsage usage, bool persistent, bool perInstance,
                                                const std::vector<graphics::VertexComponentLayout>& components,
                                                std::string name, uint64_t size, const void* initialData);
    VertexStream(const VertexStream&) = delete;
    VertexStream& operator=(const VertexStream&) = delete;

    // A new buffer for this stream, not installed; null after "Failed to
    // create stream buffer named {}".
    graphics::RefPtr<graphics::IBuffer> CreateBuffer(uint64_t size, const void* initialData) const;
    // CreateBuffer, then installs the result; false and unchanged on failure.
    bool ResizeBuffer(uint64_t size, const void* initialData);
    bool UpdateRaw(uint64_t offset, const void* data, uint64_t size, bool allowGrow);

    // To be called after changing `components` or `binding.layout` in
    // place: the binding takes a new layout stamp, so that the next draw
    // compares the layout again instead of trusting the stamp it matched.
    void LayoutChanged() { binding.layoutStamp = graphics::NewLayoutStamp(); }

    bool IsIndexStream() const;
    graphics::IBuffer* GetBuffer() const { return bufferRef.Get(); }

    Renderer* renderer = nullptr;
    uint64_t capacity = 0;
    graphics::ResourceUsage usage = graphics::ResourceUsage::Static;
    bool persistent = false;
    std::vector<graphics::VertexComponentLayout> components;
    std::string name;
    graphics::RefPtr<graphics::IBuffer> bufferRef;
    graphics::VertexStream binding;

private:
    VertexStream() = default;
    void Install(graphics::RefPtr<graphics::IBuffer> buffer, uint64_t size);
    // UpdateRaw for every update that does not simply end inside the buffer:
    // refusals, the first buffer and growth past the room.
    bool UpdateOther(uint64_t offset, const void* data, uint64_t size, bool allowGrow);

    // The size of the installed buffer, read by every append that passes the
    // capacity: kept here rather than asked of the buffer each time.
    uint64_t m_room = 0;
};
} // namespace ke::renderer
