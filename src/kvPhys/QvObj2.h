#pragma once

// Physics objects (_QvObj2_, pool "QvObj2"): an index in the object world's
// object table, a name and path, a local frame, a mesh, the collision volume
// structures in object and world coordinates and the bounding sphere in DC.
// Objects are created in a fixed order by the object set-up: a table slot,
// Create(true), SetFrame(identity, false), the indices, SetIndex, the flags,
// the name, SetFrameMatrix, SetCDVolumes(-1, -1), position and radius.
//
// A mesh record belongs to its mesh-table slot only: it goes back to its
// pool when the slot is released, never by a failed AttachMesh. Pool and
// table exhaustion return -1 or null and leave the object as it was.
//
// Physics thread only; the world's mesh and volume tables are locked around
// every use.

#include "Core/KEAny/Guid.h"
#include "kvPhys/CDVolume.h"
#include "kvPhys/QvJoint.h"
#include "kv_t/Geometry.h"
#include "kv_t/SimpleChain.h"
#include "kv_t/StrHandle.h"

#include <cstdint>

class QvObjWorld;

// A mesh record: two owned heap buffers, each described by a header that
// ends with its data pointer, and a vector of bytes.
struct QvMeshBuffer
{
    uint32_t words[4];
    void* data; // malloc'd, owned
};
struct _QvMesh_
{
    QvMeshBuffer buffers[2];
    uint8_t* vectorBegin; // malloc'd, owned
    uint8_t* vectorEnd;
    uint8_t* vectorCapacity;

    // Frees both buffers and the vector: the first header's leading 64 bits
    // and the second's two words after its leading one are zeroed, and both
    // data pointers cleared; the other header words keep their values.
    void DestroyContent();
};

// Mesh objects (pool "QvMeshObject"): the meshes a frame draws.
template <class T>
struct _QvMeshObject_
{
    uint32_t flags; // bit 25 set on creation; bit 24: sphere in world coordinates
    _TSimpleChain_<_QvMesh_*>* meshes;
    Sphere<float> bound;
};
using QvMeshObjectf = _QvMeshObject_<float>;

namespace QvMeshObject
{
// Destroys each mesh's content, with returnMeshes gives the mesh records
// back to their pool, frees the links and then the mesh object.
void Release(QvMeshObjectf* object, bool returnMeshes);
} // namespace QvMeshObject

// A special property: its callback receives its user data when the object
// is released.
struct _QvObjSpecialProps_
{
    int32_t tag;
    int32_t value;
    void (*callback)(void* userData);
    void* userData;
};

enum : uint32_t
{
    kQvObjSimpleTypeShift = 4,
    kQvObjComplexTypeShift = 6,
    kQvObjVolumeTypeMask = 0x1f0,
    kQvObjCollectionMark = 1u << 11,
    // Set when a server placed the object where a client's entity transform
    // put it; setting a new frame clears it.
    kQvObjMovedByTransform = 1u << 14,
};

struct _QvObj2_
{
    uint32_t flags;
    int32_t index;
    ke::Guid identity; // of the scene object it stands for; zero at creation
    TStrHandle name;
    TStrHandle path;
    int32_t reservedIndex;
    int32_t meshIndex;
    QvJointf* frame;
    uint32_t cellPlacement;
    int32_t position[3];
    int32_t radius;
    int32_t volumeIndex;
    int32_t worldVolumeIndex;
    int32_t classIndex;
    void* kineticProps;
    int32_t dynamicPropsIndex;
    _TSimpleChain_<_QvObjSpecialProps_>* specialProps;
    int32_t materialIndex; // into the physics world's materials, -1 none

    // A record from the "QvObj2" pool, zeroed with clear; null when dry.
    static _QvObj2_* Create(bool clear);

    uint32_t SimpleType() const { return flags >> kQvObjSimpleTypeShift & 3u; }
    uint32_t ComplexType() const { return flags >> kQvObjComplexTypeShift & 7u; }

    void SetIndex(int32_t newIndex) { index = newIndex; }
    // A special property pushed at the head of the chain (no callback); 0,
    // or -1 when no link can be had.
    int AddSpecialProp(uint32_t tag, int32_t value);
    // A frame (kind 1 with a matrix, else 0) or a new matrix for the one it
    // has; the indices -1; with withMesh a new mesh attached. 0, or -1 with
    // nothing left over.
    int SetFrame(const TMatrix4<float>* matrix, bool withMesh);
    int SetFrameMatrix(const TMatrix4<float>* matrix, bool updateSphere);
    void SetPosition(const KvVec3f& point, bool updateSphere, bool setPosition);
    // Hangs the mesh of that slot on the frame through a new mesh object.
    int AttachMesh(int32_t newMeshIndex);
    // Binds the two structures and derives the volume-type bits; 0.
    int SetCDVolumes(int32_t newVolumeIndex, int32_t newWorldVolumeIndex);
    void ReleaseCDVolumes(bool releaseSlots);
    // Takes every entry of the object out of the world's octree, gives
    // back the frame with its mesh objects and the kinetic properties, runs
    // the special properties' callbacks, releases the texts and the record
    // itself. The owner takes a simulated object out of its step domain
    // first (KvPhysStepScheduler::RemoveObject).
    void Release();

    // Refreshes the world-space volumes from the object-space ones through
    // matrix, growing sphere (when given and the object has no complex
    // volume) to hold them.
    void RecalcWCVolumes(const TMatrix4<float>& matrix, Sphere<float>* sphere);
    // The same through the frame's world matrix (identity without a frame).
    void RecalcWCVolumes(Sphere<float>* sphere);
    // The object-space box of the bounding sphere, or of the hierarchy.
    AABB3f GetABBBOcFromCDVolume(bool useComplex, bool leavesOnly);

    // Whether the object reaches the cell box, by its placement kind: the
    // position for point objects, else the bounding sphere or the frame's
    // mesh spheres. A sphere touching the box's upper face does not.
    bool OverlapsCell(const AABB3i& box) const;

    // Empties the world of objects, meshes and volumes, the material list
    // (ResetMaterials), and the octree of its cells below the root and every
    // entry, and the physics world of its domain buckets, springs, joint
    // groups and car and dynamic properties; full also deletes its layer
    // managers.
    static void DestroyAllObjects(QvObjWorld& world, bool full);
};
using QvObj2 = _QvObj2_;
