#pragma once

// LinesObject: the voxel scene's debug line segments, each with its own
// lifetime in milliseconds. A render object named "LinesObject" (material
// "object_material": each vertex in its own colour, depth tested), drawn as
// a line list from the vertex buffer "lines": one stream of
// 2 x capacity vertices of 16 bytes (position, three floats in metres, at 0;
// colour, four bytes R G B A from the float channels x 255 truncated, at 12).
//
// AddLine stores a segment, doubling the capacity whenever it is full (no
// segment is lost). Update, once per frame, first writes the vertices added
// or moved since the last update into the stream, then takes the whole
// milliseconds elapsed since the previous update (application time,
// `ke::FrameBudget::appTime`; the first update measures from itself) off
// every lifetime; a segment whose lifetime is not larger than that goes,
// the last segment taking its slot, and the moved vertices reach the stream
// at the following update. A lifetime of 0 lasts until the next update.
//
// DrawBox, DrawSphere and DrawCapsule take DC and add their edges through
// AddLineDC.
//
// AddLine, AddLineDC, AddGrid and Update take the object's mutex: any thread
// may add segments while the main thread updates and renders.

#include "Core/Thread/Mutex.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"

#include <cstdint>
#include <vector>

struct KvCapsule;

namespace ke::renderer
{
class Renderer;
}

namespace ke::studio
{
// What a debug render object that also shows text labels offers: a label at
// a position in metres, its colour as R G B A bytes.
class DebugTextObject
{
public:
    virtual ~DebugTextObject() = default;
    virtual void AddText(const float position[3], const char* text, int32_t flags, const uint8_t colour[4]) = 0;
};

class LinesObject : public renderer::RenderObject
{
public:
    struct Vertex
    {
        float position[3];
        uint8_t colour[4];
    };
    static_assert(sizeof(Vertex) == 16);

    LinesObject(renderer::Renderer* renderer, int32_t capacity);

    // Points in metres, colours RGBA 0..1.
    void AddLine(const float from[3], const float to[3], const float colourFrom[4], const float colourTo[4],
                 int32_t lifetimeMs);
    // Points in DC (2^13 per metre).
    void AddLineDC(const float from[3], const float to[3], const float colourFrom[4], const float colourTo[4],
                   int32_t lifetimeMs);
    // n + 1 lines along each axis of the plane y = 0, spanning -a..a.
    void AddGrid(float a, int32_t n, const float colour[4], int32_t lifetimeMs);
    // The 12 edges of the box of corners min then max.
    void DrawBox(const float corners[6], const float colour[4], int32_t lifetimeMs);
    // Sphere (x, y, z, r): rings and meridians about its x axis, m = n + 4
    // latitude steps and 2n + 8 longitudes; the first half is the +x side,
    // the second the -x side. A transform (4 x 4, row vectors, translation
    // in the fourth row) places the points, centre included.
    void DrawSphere(const float sphere[4], const float colour[4], int32_t lifetimeMs, int32_t n, bool firstHalf,
                    bool secondHalf, const float* transform);
    // 2n + 8 lines along the cylinder and the two half spheres that close it.
    void DrawCapsule(const KvCapsule& capsule, const float colour[4], int32_t lifetimeMs, int32_t n);
    void Update(uint64_t eye);

    // Null while there is no segment.
    renderer::VertexBufferView* GetVertexBuffer() override;
    void GetDrawParams(const renderer::VertexBufferView& view, graphics::DrawCommand& params) override;
    // The vertex buffer's, the vertex and lifetime storage and the object.
    uint64_t GetMemoryUsage() const override;

    int32_t GetSegmentCount() const;
    int32_t GetCapacity() const;
    // Segment i's vertices and remaining lifetime, as stored.
    void GetSegment(int32_t i, Vertex out[2], int32_t& lifetimeMs) const;
    // The vertices that the next Update writes into the stream.
    int32_t GetPendingVertexCount() const;

private:
    mutable Mutex m_lock;
    // The arrays take the capacity's room with the first segment: a process
    // that draws no debug line holds none of it.
    size_t m_capacity KE_GUARDED_BY(m_lock) = 0;
    std::vector<Vertex> m_vertices KE_GUARDED_BY(m_lock);
    std::vector<int32_t> m_lifetimes KE_GUARDED_BY(m_lock);
    int32_t m_count KE_GUARDED_BY(m_lock) = 0;
    int32_t m_dirtyVertices KE_GUARDED_BY(m_lock) = 0;
    bool m_timed KE_GUARDED_BY(m_lock) = false;
    double m_lastUpdate KE_GUARDED_BY(m_lock) = 0.0;
    renderer::VertexBuffer m_buffer;
};
} // namespace ke::studio
