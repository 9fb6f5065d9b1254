/*
 * Grows bounding spheres and manages what a collision volume structure owns. The kind bits in
 * flags decide how a pointer is released, so kind and pointer have to change together. Clear
 * releases both volumes through the two Free methods, each of which resets only its own bits.
 */
#include "kvPhys/CDVolume.h"

#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysReport.h"
#include "kvPhys/VolumeHierarchy.h"
#include "kv_t/PrintStream.h"

#include <cmath>

template <>
float Sphere<float>::Include(const Sphere<float>& other, bool moveCentre)
{
    const float dx = other.x - x, dy = other.y - y, dz = other.z - z;
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!moveCentre)
    {
        if (distance + other.r > r)
            r = distance + other.r;
        return r;
    }
    // The two containment returns also keep the division below from a zero distance: with equal
    // centres, one radius is at least as large as the other.
    if (distance + other.r <= r)
        return r;
    if (distance + r <= other.r)
    {
        *this = other;
        return r;
    }
    // The enclosing sphere spans from this sphere's far side to the other's.
    const float radius = (distance + r + other.r) * 0.5f;
    // Spheres of radius 1 at x = 0 and radius 2 at x = 5 give radius 4 and shift 0.6, so the
    // centre moves to 3 and the result spans -1 to 7.
    const float shift = (radius - r) / distance;
    x += dx * shift;
    y += dy * shift;
    z += dz * shift;
    r = radius;
    return r;
}

namespace
{
bool s_nullComplexWarned = false;
} // namespace

int _KvCDVolumeStruc::SetComplexVolume(uint32_t kind, void* volume)
{
    if (kind > CDV_COMPLEX_VSEGM)
        return -1;
    // Only bits 3-4 change: flags 13 (simple kind 5, complex kind 1) set to kind 2 becomes 21,
    // still simple kind 5.
    flags = (flags & ~(3u << 3)) | kind << 3;
    complex = volume;
    if (!volume && !s_nullComplexWarned)
    {
        s_nullComplexWarned = true;
        kvphys::PrintReport(kvMsgYellow,
                            {"Warning: _KvCDVolumeStruc::SetComplexVolume: Provided pointer to complex volume is nullptr\n"});
    }
    return 0;
}

void _KvCDVolumeStruc::Clear()
{
    FreeSimpleVolume();
    FreeComplexVolume();
}

void _KvCDVolumeStruc::FreeSimpleVolume()
{
    if (simple)
    {
        // The kind must still be the one the element was allocated as, because it alone picks the
        // type and so the pool.
        switch (SimpleKind())
        {
        case CDV_SIMPLE_NONE:
            return;
        case CDV_SIMPLE_SPHI32:
            kvphys::PoolGive(static_cast<Sphere<int32_t>*>(simple));
            break;
        case CDV_SIMPLE_SPHF32:
            kvphys::PoolGive(static_cast<Sphere<float>*>(simple));
            break;
        case CDV_SIMPLE_CAPSF32:
        case 6:
            kvphys::PoolGive(static_cast<Capsule<float>*>(simple));
            break;
        case CDV_SIMPLE_OBBM3:
            kvphys::PoolGive(static_cast<QvCDOBB<TMatrix3<float>>*>(simple));
            break;
        case CDV_SIMPLE_OBBM4:
            kvphys::PoolGive(static_cast<QvCDOBBm4*>(simple));
            break;
        default:
            break;
        }
        simple = nullptr;
    }
    flags &= ~7u;
}

void _KvCDVolumeStruc::FreeComplexVolume()
{
    if (complex)
    {
        switch (ComplexKind())
        {
        case CDV_COMPLEX_NONE:
            return;
        case CDV_COMPLEX_HIERARCHY:
            QvvHierarchyElm::FreeTree(static_cast<QvvHierarchyElm*>(complex));
            break;
        case CDV_COMPLEX_VSEGM:
            kvphys::PoolGive(static_cast<_KvVSegm*>(complex));
            break;
        default:
            break;
        }
        complex = nullptr;
    }
    flags &= ~(3u << 3);
}
