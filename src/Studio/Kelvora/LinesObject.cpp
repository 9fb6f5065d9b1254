// The voxel scene's timed debug line segments.

#include "Studio/Kelvora/LinesObject.h"

#include "Core/Time/FrameBudget.h"
#include "Renderer/Material.h"
#include "kvRendKEVV/KEVVDebugDraw.h"
#include "kv_t/CapsuleQuad.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace ke::studio
{
namespace
{
// Keeps timed debug line segments in two parallel arrays, one lifetime and two vertices per slot,
// and hands them to the renderer as a line list. The shape methods break their shapes into
// segments that all end in AddLine, which appends under the mutex. Update uploads the changed
// front part of the vertex array, then ages the segments and fills the slots of expired ones from
// the end, so live segments stay packed in slots 0 to m_count - 1. The draw calls then need only
// that count.
constexpr float kMetresPerDC = 1.0f / 8192.0f;

LinesObject::Vertex MakeVertex(const float position[3], const float colour[4])
{
    // Channels are clamped to 0..1 before the cast, since converting an out-of-range float to a
    // byte is undefined. The cast truncates: 0.5 gives 127.5, stored as 127.
    LinesObject::Vertex vertex{};
    for (int i = 0; i < 3; ++i)
        vertex.position[i] = position[i];
    // Colours also come from loaded objects' primitives: a channel that is
    // not a number is taken as 0, not converted.
    for (int i = 0; i < 4; ++i)
        vertex.colour[i] = colour[i] > 0.0f ? static_cast<uint8_t>(std::min(colour[i], 1.0f) * 255.0f) : 0;
    return vertex;
}

using Point = std::array<float, 3>;

// Every normalisation keeps a zero vector finite.
Point Normalised(const Point& v)
{
    // The small term is lost in the rounding for ordinary lengths. For a zero vector it is the
    // whole divisor, so the result is zero rather than NaN.
    const double length = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]) + 1e-18;
    return {float(v[0] / length), float(v[1] / length), float(v[2] / length)};
}

// The result has unit length only for perpendicular unit inputs and shrinks to zero as they become
// parallel, so DrawCapsule normalises it.
Point Cross(const Point& a, const Point& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
} // namespace

LinesObject::LinesObject(renderer::Renderer* renderer, int32_t capacity)
    : RenderObject("LinesObject", renderer::Material::Find("object_material")), m_buffer(renderer, "lines")
{
    m_buffer.view.topology = graphics::PrimitiveTopology::Lines;
    // At least one segment, because AddLine grows by doubling and a capacity of 0 would stay 0.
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
    // True for the first segment as well as after a doubling, so both arrays are always sized here
    // together. A full capacity of 4 becomes 8 lifetimes and 16 vertices.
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
    // The dirty count is a length from vertex 0, not a list of changes. The maximum keeps a larger
    // range left by removals in the last Update.
    m_dirtyVertices = std::max(m_dirtyVertices, 2 * m_count);
}

void LinesObject::AddLineDC(const float from[3], const float to[3], const float colourFrom[4],
                            const float colourTo[4], int32_t lifetimeMs)
{
    const float a[3] = {from[0] * kMetresPerDC, from[1] * kMetresPerDC, from[2] * kMetresPerDC};
    const float b[3] = {to[0] * kMetresPerDC, to[1] * kMetresPerDC, to[2] * kMetresPerDC};
    // The lock is taken in AddLine, once per segment, so an Update on another thread can run while
    // a shape is only partly added.
    AddLine(a, b, colourFrom, colourTo, lifetimeMs);
}

void LinesObject::AddGrid(float a, int32_t n, const float colour[4], int32_t lifetimeMs)
{
    if (n <= 0)
        return;
    const float half = static_cast<float>(n) / 2.0f;
    for (int32_t i = 0; i <= n; ++i)
    {
        // Maps i = 0..n onto -a..a. With a = 10 and n = 4, half is 2 and the lines lie at -10, -5,
        // 0, 5 and 10. The early return keeps half from being 0.
        const float d = (static_cast<float>(i) - half) / half * a;
        const float p0[3] = {d, 0.0f, -a}, p1[3] = {d, 0.0f, a};
        const float q0[3] = {-a, 0.0f, d}, q1[3] = {a, 0.0f, d};
        AddLine(p0, p1, colour, colour, lifetimeMs);
        AddLine(q0, q1, colour, colour, lifetimeMs);
    }
}

void LinesObject::DrawBox(const float corners[6], const float colour[4], int32_t lifetimeMs)
{
    // Bit k of a corner's code selects min or max on axis k: code 5 (binary 101) takes corners[3],
    // corners[1] and corners[5]. The indices in kBoxEdges must follow this numbering.
    float points[8][3];
    for (uint32_t code = 0; code < 8; ++code)
        for (uint32_t k = 0; k < 3; ++k)
            points[code][k] = corners[(code >> k & 1) * 3 + k];
    for (const auto& edge : KERendVolume::KEVVDebugDrawSink::kBoxEdges)
        AddLineDC(points[edge[0]], points[edge[1]], colour, colour, lifetimeMs);
}

void LinesObject::DrawSphere(const float sphere[4], const float colour[4], int32_t lifetimeMs, int32_t n,
                             bool firstHalf, bool secondHalf, const float* transform)
{
    const int32_t latitudes = n + 4;
    const int32_t longitudes = 2 * n + 8;
    if (latitudes <= 0 || longitudes <= 0)
        return;
    // Point at latitude step i and longitude step k: i = 0 is the +x pole, i = latitudes the -x
    // pole, and k = longitudes comes back round to k = 0, which closes the rings.
    const auto at = [&](int32_t i, int32_t k) {
        const double theta = std::numbers::pi * i / latitudes;
        const double phi = 2.0 * std::numbers::pi * k / longitudes;
        const float local[3] = {sphere[0] + sphere[3] * float(std::cos(theta)),
                                sphere[1] + sphere[3] * float(std::sin(theta) * std::cos(phi)),
                                sphere[2] + sphere[3] * float(std::sin(theta) * std::sin(phi))};
        if (!transform)
            return Point{local[0], local[1], local[2]};
        const float* t = transform;
        Point p;
        for (int c = 0; c < 3; ++c)
            p[size_t(c)] = local[0] * t[c] + local[1] * t[4 + c] + local[2] * t[8 + c] + t[12 + c];
        return p;
    };
    // With n = 0 there are 4 latitude steps: the first half draws steps 0 and 1, the second 2 and
    // 3, and they meet at the equator.
    const int32_t half = latitudes / 2;
    const int32_t from = firstHalf ? 0 : half;
    const int32_t to = secondHalf ? latitudes : half;
    for (int32_t i = from; i < to; ++i)
        for (int32_t k = 0; k < longitudes; ++k)
        {
            const Point p = at(i, k);
            // At i = 0 the ring shrinks to the pole, so only the meridian pieces are drawn there.
            if (i >= 1)
                AddLineDC(p.data(), at(i, k + 1).data(), colour, colour, lifetimeMs);
            AddLineDC(p.data(), at(i + 1, k).data(), colour, colour, lifetimeMs);
            // The rim where the first half ends alone.
            if (!secondHalf && i == to - 1)
                AddLineDC(at(i + 1, k + 1).data(), at(i + 1, k).data(), colour, colour, lifetimeMs);
        }
}

void LinesObject::DrawCapsule(const KvCapsule& capsule, const float colour[4], int32_t lifetimeMs, int32_t n)
{
    const Point axis = Normalised({capsule.direction.x, capsule.direction.y, capsule.direction.z});
    // The helper must not be nearly parallel to the axis, or the cross product would vanish. It is
    // y, unless the axis itself is close to y; then it is z.
    const Point helper = std::fabs(axis[1]) >= 0.98f ? Point{0, 0, 1} : Point{0, 1, 0};
    const Point third = Normalised(Cross(axis, helper));
    const Point second = Normalised(Cross(third, axis));
    // Row 0 is the capsule's axis, so the poles of DrawSphere's x axis fall on it. A direction of
    // (1, 0, 0) gives second = (0, 1, 0) and third = (0, 0, 1), leaving only the translation.
    const float frame[16] = {axis[0],          axis[1],          axis[2],          0.0f,
                             second[0],        second[1],        second[2],        0.0f,
                             third[0],         third[1],         third[2],         0.0f,
                             capsule.origin.x, capsule.origin.y, capsule.origin.z, 1.0f};
    const float length = capsule.length, radius = capsule.radius;
    // The same count and angles as DrawSphere's longitudes, so each line meets a meridian of both
    // caps.
    const int32_t lines = 2 * n + 8;
    for (int32_t k = 0; k < lines; ++k)
    {
        const double phi = 2.0 * std::numbers::pi * k / lines;
        const float c = radius * float(std::cos(phi)), s = radius * float(std::sin(phi));
        float a[3], b[3];
        for (int i = 0; i < 3; ++i)
        {
            a[i] = c * second[size_t(i)] + s * third[size_t(i)] + frame[12 + i];
            b[i] = a[i] + length * axis[size_t(i)];
        }
        AddLineDC(a, b, colour, colour, lifetimeMs);
    }
    const float start[4] = {0.0f, 0.0f, 0.0f, radius};
    const float end[4] = {length, 0.0f, 0.0f, radius};
    // The cap at the origin faces away from the direction, hence the -x half; the one at the far
    // end takes the +x half.
    DrawSphere(start, colour, lifetimeMs, n, false, true, frame);
    DrawSphere(end, colour, lifetimeMs, n, true, false, frame);
}

void LinesObject::Update(uint64_t eye)
{
    MutexLock lock(m_lock);
    // Returning here leaves the lifetimes, the dirty count and m_lastUpdate alone, so the next
    // Update that gets through takes off the whole time since the last one that did.
    if (!UpdateViewport(eye))
        return;
    if (m_dirtyVertices > 0)
    {
        // The stream grows with the arrays.
        m_buffer.UpdateStream(0, 0, m_vertices.data(), uint64_t(m_dirtyVertices) * sizeof(Vertex), true);
        m_dirtyVertices = 0;
    }
    const double now = FrameBudget::Get().appTime;
    if (!m_timed)
    {
        m_timed = true;
        m_lastUpdate = now;
    }
    // Rounded down to whole milliseconds: a step of 16.7 ms takes 16 off. It is 0 on the first
    // update, which still removes segments with a lifetime of 0.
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
        // i does not advance after a removal, because the segment moved into the slot has not been
        // aged yet. With lifetimes 10, 50, 30 and 16 ms elapsed, 30 moves to slot 0 and becomes
        // 14, then 50 becomes 34.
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
    // Counted in vertices, two for each segment.
    params.count = 2 * m_count;
}

uint64_t LinesObject::GetMemoryUsage() const
{
    MutexLock lock(m_lock);
    constexpr uint64_t kObjectBytes = 432;
    // Uses the vectors' capacity, so room held beyond the live segments counts too.
    const uint64_t vertexBytes = m_vertices.capacity() * sizeof(Vertex) / 16 * 16;
    const uint64_t lifetimeBytes = m_lifetimes.capacity() * sizeof(int32_t) / 4 * 4;
    return m_buffer.GetMemoryUsage() + vertexBytes + lifetimeBytes + kObjectBytes;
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
    // i must be below GetSegmentCount(). It is no lasting handle: an Update between two calls may
    // put another segment in the slot.
    const auto slot = static_cast<size_t>(i);
    out[0] = m_vertices[2 * slot];
    out[1] = m_vertices[2 * slot + 1];
    lifetimeMs = m_lifetimes[slot];
}

int32_t LinesObject::GetPendingVertexCount() const
{
    MutexLock lock(m_lock);
    // Can exceed twice the segment count: when one of three segments expires, 6 vertices are
    // pending for the 2 that remain.
    return m_dirtyVertices;
}
} // namespace ke::studio
