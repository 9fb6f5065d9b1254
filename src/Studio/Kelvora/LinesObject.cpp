// The voxel scene's timed debug line segments.

#include "Studio/Kelvora/LinesObject.h"

#include "Core/Time/FrameClock.h"

#include <algorithm>
#include <cmath>

namespace ke::studio
{
namespace
{
constexpr float kMetresPerDC = 1.0f / 8192.0f;

LinesObject::Vertex MakeVertex(const float position[3], const float colour[4])
{
    LinesObject::Vertex vertex{};
    for (int i = 0; i < 3; ++i)
        vertex.position[i] = position[i];
    for (int i = 0; i < 4; ++i)
        vertex.colour[i] = static_cast<uint8_t>(std::clamp(colour[i], 0.0f, 1.0f) * 255.0f);
    return vertex;
}
} // namespace

LinesObject::LinesObject(renderer::Renderer* renderer, int32_t capacity)
    : RenderObject("LinesObject"), m_buffer(renderer, "lines")
{
    const auto segments = static_cast<size_t>(std::max(capacity, 1));
    m_capacity = segments;
    const std::vector<graphics::VertexComponentLayout> layout = {
        {graphics::GfxVertexComponent::Position0, graphics::GfxVertexComponentFormat::FloatVec3, 0, false},
        {graphics::GfxVertexComponent::Color0, graphics::GfxVertexComponentFormat::UInt8Vec4, 12, true}};
    m_buffer.AddDataStream(2 * segments * sizeof(Vertex), sizeof(Vertex), graphics::ResourceUsage::Dynamic, false,
                           false, layout, nullptr);
}

void LinesObject::AddLine(const float from[3], const float to[3], const float colourFrom[4], const float colourTo[4],
                          int32_t lifetimeMs)
{
    MutexLock lock(m_lock);
    if (static_cast<size_t>(m_count) == m_capacity)
        m_capacity *= 2;
    if (m_lifetimes.size() < m_capacity)
    {
        m_lifetimes.resize(m_capacity);
        m_vertices.resize(2 * m_capacity);
    }
    const auto i = static_cast<size_t>(m_count);
    m_lifetimes[i] = lifetimeMs;
    m_vertices[2 * i] = MakeVertex(from, colourFrom);
    m_vertices[2 * i + 1] = MakeVertex(to, colourTo);
    ++m_count;
    m_dirtyVertices = std::max(m_dirtyVertices, 2 * m_count);
}

void LinesObject::AddLineDC(const float from[3], const float to[3], const float colourFrom[4],
                            const float colourTo[4], int32_t lifetimeMs)
{
    const float a[3] = {from[0] * kMetresPerDC, from[1] * kMetresPerDC, from[2] * kMetresPerDC};
    const float b[3] = {to[0] * kMetresPerDC, to[1] * kMetresPerDC, to[2] * kMetresPerDC};
    AddLine(a, b, colourFrom, colourTo, lifetimeMs);
}

void LinesObject::AddGrid(float a, int32_t n, const float colour[4], int32_t lifetimeMs)
{
    if (n <= 0)
        return;
    const float half = static_cast<float>(n) / 2.0f;
    for (int32_t i = 0; i <= n; ++i)
    {
        const float d = (static_cast<float>(i) - half) / half * a;
        const float p0[3] = {d, 0.0f, -a}, p1[3] = {d, 0.0f, a};
        const float q0[3] = {-a, 0.0f, d}, q1[3] = {a, 0.0f, d};
        AddLine(p0, p1, colour, colour, lifetimeMs);
        AddLine(q0, q1, colour, colour, lifetimeMs);
    }
}

void LinesObject::Update(uint64_t eye)
{
    MutexLock lock(m_lock);
    if (!UpdateViewport(eye))
        return;
    if (m_dirtyVertices > 0)
    {
        // The stream grows with the arrays.
        m_buffer.UpdateStream(0, 0, m_vertices.data(), uint64_t(m_dirtyVertices) * sizeof(Vertex), true);
        m_dirtyVertices = 0;
    }
    const double now = FrameClock::Get().appTime;
    if (!m_timed)
    {
        m_timed = true;
        m_lastUpdate = now;
    }
    const auto elapsed = static_cast<int32_t>(std::floor((now - m_lastUpdate) * 1000.0));
    m_lastUpdate = now;
    for (int32_t i = 0; i < m_count;)
    {
        const auto slot = static_cast<size_t>(i);
        if (m_lifetimes[slot] > elapsed)
        {
            m_lifetimes[slot] -= elapsed;
            ++i;
            continue;
        }
        const auto last = static_cast<size_t>(m_count - 1);
        m_lifetimes[slot] = m_lifetimes[last];
        m_vertices[2 * slot] = m_vertices[2 * last];
        m_vertices[2 * slot + 1] = m_vertices[2 * last + 1];
        m_dirtyVertices = std::max(m_dirtyVertices, 2 * m_count);
        --m_count;
    }
}

renderer::VertexBufferView* LinesObject::GetVertexBuffer()
{
    MutexLock lock(m_lock);
    return m_count > 0 ? &m_buffer.view : nullptr;
}

void LinesObject::GetDrawParams(const renderer::VertexBufferView& /*view*/, graphics::DrawCommand& params)
{
    MutexLock lock(m_lock);
    params.count = 2 * m_count;
}

int32_t LinesObject::GetSegmentCount() const
{
    MutexLock lock(m_lock);
    return m_count;
}

int32_t LinesObject::GetCapacity() const
{
    MutexLock lock(m_lock);
    return static_cast<int32_t>(m_capacity);
}

void LinesObject::GetSegment(int32_t i, Vertex out[2], int32_t& lifetimeMs) const
{
    MutexLock lock(m_lock);
    const auto slot = static_cast<size_t>(i);
    out[0] = m_vertices[2 * slot];
    out[1] = m_vertices[2 * slot + 1];
    lifetimeMs = m_lifetimes[slot];
}

int32_t LinesObject::GetPendingVertexCount() const
{
    MutexLock lock(m_lock);
    return m_dirtyVertices;
}
} // namespace ke::studio
