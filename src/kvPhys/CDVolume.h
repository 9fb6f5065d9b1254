#pragma once

// The collision volumes of physics objects. An object's flags word names the
// kind of its simple (bounding) and complex (detailed) volume; the volumes
// live in collision volume structures (_KvCDVolumeStruc), one in object and
// one in world coordinates, each owning one simple element and one complex
// volume (a hierarchy of QvvHierarchyElm or a voxel segment _KvVSegm). Every
// element type has its own pool. Lengths are in DC (2^-13 m).
//
// Physics thread only.

#include "Core/Math/Matrix.h"
#include "kv_t/Vec3.h"

#include <cstdint>

// The object's volume-type codes: flags bits 4-5 (simple) and 6-8 (complex).
enum : uint32_t
{
    V_SCENE_SPHERE = 0,
    V_BSPHERE_COMBI = 1,
    V_BCAPS_COMBI = 2,
    V_BBOX = 3,
};
enum : uint32_t
{
    V_COMPLEX_NONE = 0,
    V_COMPLEX_HO = 1,
    V_COMPLEX_HOCOMBI = 2,
    V_COMPLEX_WC_AA = 3,
    V_COMPLEX_WC_O = 4,
    V_COMPLEX_COMBI = 5,
};

// A structure's simple kinds (flags bits 0-2); kind 6 is an element of a
// capsule's size, kind 7 one the structure does not own.
enum : uint32_t
{
    CDV_SIMPLE_NONE = 0,
    CDV_SIMPLE_SPHI32 = 1,
    CDV_SIMPLE_SPHF32 = 2,
    CDV_SIMPLE_CAPSF32 = 3,
    CDV_SIMPLE_OBBM3 = 4,
    CDV_SIMPLE_OBBM4 = 5,
    CDV_SIMPLE_EXTERNAL = 7,
};
// A structure's complex kinds (flags bits 3-4).
enum : uint32_t
{
    CDV_COMPLEX_NONE = 0,
    CDV_COMPLEX_HIERARCHY = 1,
    CDV_COMPLEX_VSEGM = 2,
};

template <class T>
struct Sphere
{
    T x, y, z, r;

    // Float spheres: grows the sphere to hold other and returns the new
    // radius. With moveCentre false only the radius grows; with it set the
    // result is the smallest sphere holding both.
    T Include(const Sphere& other, bool moveCentre);
};

template <class T>
struct Capsule
{
    KvVec3f p0;
    KvVec3f dir; // unit; the axis runs from p0 to p0 + dir x length
    float length;
    float radius;
};
using Capsulef = Capsule<float>;

// An oriented box. The rows of the rotation's upper-left 3 x 3 are the box
// axes in the holder's space; null means axis aligned. Not owned.
template <class M>
struct QvCDOBB
{
    KvVec3f centre;
    KvVec3f half;
    const M* rotation;
};
using QvCDOBBm4 = QvCDOBB<TMatrix4<float>>;

// A planar triangle or quad of a hierarchy.
struct QvvFacef32
{
    KvVec3f normal;
    uint32_t flags;
    KvVec3f vertex[4];
    KvVec3f edgeDir[4]; // unit direction of the edge from vertex i
    float unread[3];
    int32_t quad; // non-zero: four corners
};

// A box of up to 4 x 4 x 4 cells of one voxel layer.
struct _KvVSegm
{
    uint32_t source; // bits 0-15 layer manager, 16-31 layer index
    uint32_t shape;  // LOD, level and cell counts
    int32_t xy;
    int32_t z;
    uint64_t cellMask;
};

struct _KvCDVolumeStruc
{
    uint32_t flags;
    void* simple;
    void* complex;

    uint32_t SimpleKind() const { return flags & 7u; }
    uint32_t ComplexKind() const { return flags >> 3 & 3u; }

    // Kinds above 2: -1 with nothing changed. Otherwise stores the kind and
    // the pointer (null too, which warns once per run); the previous volume
    // is the caller's to free first.
    int SetComplexVolume(uint32_t kind, void* volume);
    void Clear();
    // Kind 0 leaves a set pointer in place; kind 7 drops it unreleased.
    void FreeSimpleVolume();
    void FreeComplexVolume();
};
