/*
 * Gives physics objects their frame, meshes, collision volumes and bounding radius, and takes them
 * apart again. An object holds its frame by pointer but its mesh and volumes by slot index into
 * QvObjWorld's tables, which are looked up under the table's mutex. After a move, RecalcWCVolumes
 * refreshes the world-space volumes from the object-space ones and grows the sphere from which
 * SetPosition takes the radius. Release frees what the object itself holds, and DestroyAllObjects
 * empties the tables around it, objects first.
 */
#include "kvPhys/QvObj2.h"

#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysReport.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/SceneCell.h"
#include "kvPhys/Transform.h"
#include "kvPhys/VolumeHierarchy.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using MeshLink = _TSimpleChain_<_QvMesh_*>;
using MeshObjectLink = _TSimpleChain_<QvMeshObjectf*>;
using SpecialLink = _TSimpleChain_<_QvObjSpecialProps_>;

KvVec3f Translation(const TMatrix4<float>& m)
{
    return {m(3, 0), m(3, 1), m(3, 2)};
}

float Length(const KvVec3f& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

void GrowBound(Sphere<float>* bound, const KvVec3f& centre, float radius)
{
    bound->Include({centre.x, centre.y, centre.z, radius}, false);
}

const char* NameOrQuestionMark(const TStrHandle& name)
{
    const char* text = name.CStr();
    return text && *text ? text : "?";
}

const char* NameOrEmpty(const TStrHandle& name)
{
    const char* text = name.CStr();
    return text ? text : "";
}

// A frame from the "QvJointf" pool, fresh, or null.
QvJointf* TakeFrame(const TMatrix4<float>* matrix)
{
    kvphys::PoolName<QvJointf>("QvJointf");
    auto* frame = kvphys::PoolTake<QvJointf>();
    if (!frame)
        return nullptr;
    // The kind sits in bits 2 to 4, so 7 gives kind 1 (matrix) and 3 gives kind 0 (identity).
    // Reset writes every field, so whatever the pooled record held before does not matter.
    QvJoint::Reset(*frame, matrix ? 7u : 3u);
    if (matrix)
        frame->matrix = *matrix;
    return frame;
}

void ReleaseFrame(QvJointf* frame)
{
    if (!frame)
        return;
    // Each link leaves the chain before it is given back, as its next pointer must not be read
    // afterwards. Passing false keeps the mesh records with their table slots; only their buffers
    // are freed.
    while (MeshObjectLink* link = frame->meshObjects)
    {
        frame->meshObjects = link->next;
        QvMeshObject::Release(link->value, false);
        kvphys::PoolGive(link);
    }
    kvphys::PoolGive(frame);
}
} // namespace

// Several mesh objects may link the same mesh, and the release of each ends here. The pointers are
// therefore cleared once freed: a second call passes null to free, which does nothing.
void _QvMesh_::DestroyContent()
{
    std::free(buffers[0].data);
    buffers[0].data = nullptr;
    buffers[0].words[0] = buffers[0].words[1] = 0;
    // The second header's leading word (21 once an object made the mesh)
    // outlives its data.
    std::free(buffers[1].data);
    buffers[1].data = nullptr;
    buffers[1].words[1] = buffers[1].words[2] = 0;
    std::free(vectorBegin);
    vectorBegin = vectorEnd = vectorCapacity = nullptr;
}

namespace QvMeshObject
{
// Frees the buffers of each linked mesh in either case; returnMeshes decides only whether the
// records go back to the pool too. It must be false for meshes that a table slot still holds, or
// the slot would point to a record the pool can hand out again.
void Release(QvMeshObjectf* object, bool returnMeshes)
{
    if (!object)
        return;
    while (MeshLink* link = object->meshes)
    {
        object->meshes = link->next;
        if (link->value)
        {
            link->value->DestroyContent();
            if (returnMeshes)
                kvphys::PoolGive(link->value);
        }
        kvphys::PoolGive(link);
    }
    kvphys::PoolGive(object);
}
} // namespace QvMeshObject

_QvObj2_* _QvObj2_::Create(bool clear)
{
    kvphys::PoolName<_QvObj2_>("QvObj2");
    return clear ? kvphys::PoolTakeZeroed<_QvObj2_>() : kvphys::PoolTake<_QvObj2_>();
}

// Drops all six indices to -1 but releases none of the slots they named. A frame that already
// exists keeps its angles, offset and links, and with a null matrix its matrix as well. If no mesh
// can be attached, the changes made up to then are undone before -1 is returned.
int _QvObj2_::SetFrame(const TMatrix4<float>* matrix, bool withMesh)
{
    // What a failure puts back.
    const uint32_t flagsBefore = flags;
    const int32_t indicesBefore[6] = {reservedIndex, meshIndex, volumeIndex, worldVolumeIndex, classIndex,
                                      dynamicPropsIndex};
    const QvJointf frameBefore = frame ? *frame : QvJointf{};
    const bool newFrame = !frame;
    if (frame)
    {
        if (matrix)
        {
            frame->matrix = *matrix;
            // Setting the lowest kind bit adds the matrix step and keeps the others: kind 0
            // becomes 1, kind 6 becomes 7.
            frame->flags |= 1u << kQvJointKindShift;
        }
    }
    else if (!(frame = TakeFrame(matrix)))
        return -1;

    reservedIndex = meshIndex = volumeIndex = worldVolumeIndex = classIndex = dynamicPropsIndex = -1;
    flags &= ~kQvObjMovedByTransform;

    if (withMesh)
    {
        QvObjWorld& world = QvObjWorld::Get();
        const int32_t slot = world.AcquireMesh();
        bool attached = false;
        if (slot >= 0)
        {
            _QvMesh_& mesh = *world.meshes.Get(slot);
            mesh.buffers[0].words[2] = 3;
            mesh.buffers[1].words[0] = 21;
            attached = AttachMesh(slot) == 0;
            if (!attached)
                world.ReleaseMesh(slot);
        }
        if (!attached)
        {
            if (newFrame)
            {
                // A new frame can go straight to the pool: AttachMesh links a mesh object only
                // when it succeeds, so there is no chain to free. For the same reason, copying
                // back an older frame loses no link.
                kvphys::PoolGive(frame);
                frame = nullptr;
            }
            else
                *frame = frameBefore;
            flags = flagsBefore;
            reservedIndex = indicesBefore[0];
            meshIndex = indicesBefore[1];
            volumeIndex = indicesBefore[2];
            worldVolumeIndex = indicesBefore[3];
            classIndex = indicesBefore[4];
            dynamicPropsIndex = indicesBefore[5];
            return -1;
        }
    }
    // The position is written last, past every failure, and so is not among the values saved
    // above.
    if (matrix)
    {
        const KvVec3f t = Translation(*matrix);
        position[0] = kvphys::RoundToInt(t.x);
        position[1] = kvphys::RoundToInt(t.y);
        position[2] = kvphys::RoundToInt(t.z);
    }
    return 0;
}

// Unlike SetFrame, this keeps the indices, so with updateSphere the volumes already bound follow
// the new matrix. A null matrix leaves an existing frame and the position untouched.
int _QvObj2_::SetFrameMatrix(const TMatrix4<float>* matrix, bool updateSphere)
{
    if (frame)
    {
        if (matrix)
        {
            frame->matrix = *matrix;
            frame->flags |= 1u << kQvJointKindShift;
        }
    }
    else if (!(frame = TakeFrame(matrix)))
        return -1;
    if (matrix)
        SetPosition(Translation(*matrix), updateSphere, true);
    return 0;
}

void _QvObj2_::SetPosition(const KvVec3f& point, bool updateSphere, bool setPosition)
{
    if (frame)
    {
        // The point goes to the part that holds the translation: the offset for kinds 4 and 6, the
        // matrix's fourth row for the odd kinds. Kinds 0 and 2 use neither, so their frame stays
        // as it is.
        switch (frame->Kind())
        {
        case 4:
        case 6:
            frame->offset = point;
            break;
        case 1:
        case 3:
        case 5:
        case 7:
            for (int c = 0; c < 3; ++c)
                frame->matrix(3, c) = point[c];
            break;
        default:
            break;
        }
    }
    // Runs after the frame has been changed, since the volumes are derived from it. The sphere
    // starts at the point with radius 0, so an object with no volumes bound ends with radius 0.
    if (updateSphere)
    {
        Sphere<float> sphere{point.x, point.y, point.z, 0.0f};
        RecalcWCVolumes(&sphere);
        radius = kvphys::TruncToInt(sphere.r);
    }
    if (setPosition)
    {
        position[0] = kvphys::RoundToInt(point.x);
        position[1] = kvphys::RoundToInt(point.y);
        position[2] = kvphys::RoundToInt(point.z);
    }
}

int _QvObj2_::AttachMesh(int32_t newMeshIndex)
{
    QvObjWorld& world = QvObjWorld::Get();
    _QvMesh_* mesh = nullptr;
    {
        std::lock_guard lock(world.meshesMutex);
        mesh = QvObjArray::GetValid(world.meshes, newMeshIndex);
    }
    if (!mesh || !frame)
        return -1;
    meshIndex = newMeshIndex;
    // The mesh stays its slot's: only the slot release gives it back.
    kvphys::PoolName<QvMeshObjectf>("QvMeshObject");
    auto* object = kvphys::PoolTakeZeroed<QvMeshObjectf>();
    auto* meshLink = object ? kvphys::PoolTake<MeshLink>() : nullptr;
    auto* objectLink = meshLink ? kvphys::PoolTake<MeshObjectLink>() : nullptr;
    // Each record is taken only if the one before was had, so testing the last covers all three.
    // Nothing is linked yet, so giving back the first two undoes the work.
    if (!objectLink)
    {
        kvphys::PoolGive(meshLink);
        kvphys::PoolGive(object);
        meshIndex = -1;
        return -1;
    }
    object->flags |= 1u << 25;
    *meshLink = {nullptr, mesh};
    object->meshes = meshLink;
    *objectLink = {frame->meshObjects, object};
    frame->meshObjects = objectLink;
    return 0;
}

void _QvObj2_::ReleaseCDVolumes(bool releaseSlots)
{
    if (releaseSlots)
    {
        QvObjWorld& world = QvObjWorld::Get();
        for (const int32_t slot : {volumeIndex, worldVolumeIndex})
        {
            int32_t highWater;
            {
                // Only the high-water mark is read under the lock; the mutex is free again before
                // ReleaseCDVolume runs.
                std::lock_guard lock(world.cdVolumesMutex);
                highWater = world.cdVolumes.GetHighWaterMark();
            }
            if (slot >= 0 && slot < highWater)
                world.ReleaseCDVolume(slot);
        }
    }
    volumeIndex = worldVolumeIndex = -1;
    flags &= ~kQvObjVolumeTypeMask;
}

int _QvObj2_::SetCDVolumes(int32_t newVolumeIndex, int32_t newWorldVolumeIndex)
{
    // Must come before the lock below, because it takes the same mutex. The slots held until now
    // are released, so the new indices must not name them.
    ReleaseCDVolumes(true);
    QvObjWorld& world = QvObjWorld::Get();
    std::lock_guard lock(world.cdVolumesMutex);
    _KvCDVolumeStruc* worldVolume = QvObjArray::GetValid(world.cdVolumes, newWorldVolumeIndex);
    if (!worldVolume)
        return 0;
    _KvCDVolumeStruc* local = QvObjArray::GetValid(world.cdVolumes, newVolumeIndex);
    // The object-space structure may be missing. The type bits still come from the world-space
    // one, but RecalcWCVolumes then has no source and returns at once.
    volumeIndex = local ? newVolumeIndex : -1;
    worldVolumeIndex = newWorldVolumeIndex;

    uint32_t simpleType = V_SCENE_SPHERE;
    switch (worldVolume->SimpleKind())
    {
    case CDV_SIMPLE_SPHI32:
        simpleType = V_BSPHERE_COMBI;
        break;
    case CDV_SIMPLE_CAPSF32:
        simpleType = V_BCAPS_COMBI;
        break;
    case CDV_SIMPLE_OBBM4:
        simpleType = V_BBOX;
        // The box keeps a pointer into the frame's matrix, not a copy: it sees later matrix
        // changes, and must not be used once the frame is given back.
        if (worldVolume->simple)
            static_cast<QvCDOBBm4*>(worldVolume->simple)->rotation = frame ? &frame->matrix : nullptr;
        break;
    default:
        break;
    }
    uint32_t complexType = V_COMPLEX_NONE;
    switch (worldVolume->ComplexKind())
    {
    case CDV_COMPLEX_HIERARCHY:
        complexType = local && local->ComplexKind() == CDV_COMPLEX_HIERARCHY ? V_COMPLEX_HOCOMBI : V_COMPLEX_HO;
        break;
    case CDV_COMPLEX_VSEGM:
        complexType = V_COMPLEX_WC_AA;
        break;
    default:
        break;
    }
    // Bits 4 and 5 hold the simple type and bits 6 to 8 the complex one; the mask covers just
    // these five, so the other flags survive.
    flags = (flags & ~kQvObjVolumeTypeMask) | simpleType << kQvObjSimpleTypeShift |
            complexType << kQvObjComplexTypeShift;
    return 0;
}

// The new link goes to the head, so Release meets the newest property first. Its callback is null,
// and Release then frees the link without a call.
int _QvObj2_::AddSpecialProp(uint32_t tag, int32_t value)
{
    SpecialLink* link = kvphys::PoolTake<SpecialLink>();
    if (!link)
        return -1;
    link->value = {int32_t(tag), value, nullptr, nullptr};
    link->next = specialProps;
    specialProps = link;
    return 0;
}

// The object's mesh, volume and table slots are not given back here; DestroyAllObjects releases
// them separately. The record itself goes last, so the object must not be touched after this call.
void _QvObj2_::Release()
{
    // The whole tree, not the cells its placement names now: an object moved
    // since it was registered is still entered where it was.
    if (QvObjWorld* world = QvObjWorld::Existing(); world && world->cellRoot)
        SceneCell::Purge(world->cellRoot, this);
    ReleaseFrame(frame);
    frame = nullptr;
    // The kinetic record is the object's own.
    KvPhysKineticProps::Release(static_cast<KvPhysKineticProps*>(kineticProps), true);
    kineticProps = nullptr;
    while (SpecialLink* link = specialProps)
    {
        specialProps = link->next;
        if (link->value.callback)
            link->value.callback(link->value.userData);
        kvphys::PoolGive(link);
    }
    name.Release();
    path.Release();
    kvphys::PoolGive(this);
}

void _QvObj2_::RecalcWCVolumes(const TMatrix4<float>& matrix, Sphere<float>* sphere)
{
    // The simple volume sizes the sphere only when there is no complex one; otherwise the sphere
    // is handed to the hierarchy's transformation.
    Sphere<float>* simpleBound = ComplexType() == V_COMPLEX_NONE ? sphere : nullptr;
    float scale = 0.0f;
    // Each of the first three rows is the image of one axis, so its length is the stretch along
    // that axis. Taking the largest lets a radius cover an uneven scale: rows of length 1, 2 and 3
    // turn a radius of 10 into 30.
    for (int r = 0; r < 3; ++r)
        scale = std::max(scale, Length({matrix(r, 0), matrix(r, 1), matrix(r, 2)}));
    const TMatrix4<float>& f = frame ? frame->matrix : matrix;

    QvObjWorld& world = QvObjWorld::Get();
    std::lock_guard lock(world.cdVolumesMutex);
    const _KvCDVolumeStruc* local = QvObjArray::GetValid(world.cdVolumes, volumeIndex);
    _KvCDVolumeStruc* wc = QvObjArray::GetValid(world.cdVolumes, worldVolumeIndex);
    if (!local || !wc)
        return;
    switch (SimpleType())
    {
    case V_BSPHERE_COMBI:
        if (local->simple && wc->simple)
        {
            const auto& from = *static_cast<const Sphere<int32_t>*>(local->simple);
            auto& to = *static_cast<Sphere<int32_t>*>(wc->simple);
            const KvVec3f c = KvMat4MapPoint(f, {float(from.x), float(from.y), float(from.z)});
            to = {kvphys::TruncToInt(c.x), kvphys::TruncToInt(c.y), kvphys::TruncToInt(c.z),
                  kvphys::TruncToInt(float(from.r) * scale)};
            if (simpleBound)
                GrowBound(simpleBound, {float(to.x), float(to.y), float(to.z)}, float(to.r));
        }
        break;
    case V_BCAPS_COMBI:
        if (local->simple && wc->simple)
        {
            const auto& from = *static_cast<const Capsule<float>*>(local->simple);
            auto& to = *static_cast<Capsule<float>*>(wc->simple);
            const KvVec3f p0 = KvMat4MapPoint(f, from.p0);
            // Subtracting one mapped end from the other cancels the translation and leaves the
            // turned and scaled axis.
            const KvVec3f axis = KvMat4MapPoint(f, from.p0 + from.dir * from.length) - p0;
            const float length = Length(axis);
            to.p0 = p0;
            // A capsule shrunk to a point has no direction to divide out, so it gets the x axis
            // and a tiny positive length.
            if (length < 1e-6f)
            {
                to.dir = {1.0f, 0.0f, 0.0f};
                to.length = 1e-6f;
            }
            else
            {
                to.dir = axis / length;
                to.length = length;
            }
            to.radius = from.radius * scale;
            if (simpleBound)
            {
                // A capsule is the hull of the spheres at its two ends, so a bound holding both
                // holds all of it.
                GrowBound(simpleBound, to.p0, to.radius);
                GrowBound(simpleBound, to.p0 + axis, to.radius);
            }
        }
        break;
    default:
        break;
    }
    switch (ComplexType())
    {
    case V_COMPLEX_NONE:
        break;
    case V_COMPLEX_HOCOMBI:
        if (local->complex && wc->complex)
        {
            const TMatrix4<float> identity;
            QvvHierarchyElm::TransformTree(static_cast<const QvvHierarchyElm*>(local->complex),
                                           static_cast<QvvHierarchyElm*>(wc->complex),
                                           frame ? frame->matrix : identity, sphere);
        }
        break;
    default:
        // Other complex types are reported and not transformed. The temporary strings live until
        // the call has returned, so their c_str pointers stay valid for it.
        kvphys::PrintReport(kvMsgYellow, {"WARN: '_QvObj2_::RecalcWCVolumes(Mat4f&)': unsupp. compl. v. type (",
                                        std::to_string(ComplexType()).c_str(), ") of '", NameOrQuestionMark(name),
                                        "' was transf. to WC!\n"});
        break;
    }
}

void _QvObj2_::RecalcWCVolumes(Sphere<float>* sphere)
{
    const TMatrix4<float> identity;
    RecalcWCVolumes(frame ? QvJoint::WorldMatrix(*frame) : identity, sphere);
}

// Starts with the cube about the object's origin that holds its bounding sphere: radius 5 gives -5
// to 5 on each axis. That cube is also the answer, after a report, when the complex volume is
// missing or of another type.
AABB3f _QvObj2_::GetABBBOcFromCDVolume(bool useComplex, bool leavesOnly)
{
    const float r = float(radius);
    AABB3f box{-r, -r, -r, r, r, r};
    if (!useComplex || ComplexType() == V_COMPLEX_NONE)
        return box;
    const std::string oidx = std::to_string(index);
    if (ComplexType() == V_COMPLEX_HOCOMBI)
    {
        QvObjWorld& world = QvObjWorld::Get();
        std::lock_guard lock(world.cdVolumesMutex);
        const _KvCDVolumeStruc* local = QvObjArray::GetValid(world.cdVolumes, volumeIndex);
        if (local && local->complex)
        {
            QvvHierarchyElm::GetTreeBox(&box, static_cast<const QvvHierarchyElm*>(local->complex), leavesOnly);
            return box;
        }
        kvphys::PrintReport(kvMsgRed,
                            {"Error: _QvObj2_::GetABBBOcFromCDVolume: complex volume in OC not present - there's "
                             "inconsistency in the obj volume representation (oidx=",
                             oidx.c_str(), " name=\"", NameOrEmpty(name), "\" path=\"", NameOrEmpty(path),
                             "\"); calculation will continue assuming obj's bsphere is okay\n"});
        return box;
    }
    kvphys::PrintReport(kvMsgYellow, {"Warning: _QvObj2_::GetABBBOcFromCDVolume: unsupported complex CD type ",
                                      std::to_string(ComplexType()).c_str(), " of obj with oidx=", oidx.c_str(),
                                      " name=\"", NameOrEmpty(name), "\" path=\"", NameOrEmpty(path), "\"\n"});
    return box;
}

void _QvObj2_::DestroyAllObjects(QvObjWorld& world, bool full)
{
    // The domain buckets, the springs, the joint groups and the car and
    // dynamic properties name objects by index: left behind, they would
    // drive whichever objects take those slots next.
    if (KvPhysWorld* physics = KvPhysWorld::Existing())
    {
        physics->scheduler.ClearBuckets();
        physics->springs.Clear();
        physics->ReleaseObjectRecords();
    }
    // The octree is emptied at once, so that the releases below find no
    // entry to look for.
    if (SceneCell* root = world.cellRoot)
    {
        for (SceneCell*& child : root->children)
        {
            SceneCell::Destroy(child, true, true);
            // The root stays, since the object releases below still purge from it; clearing each
            // entry keeps it from pointing to a destroyed child.
            child = nullptr;
        }
        SceneCell::Destroy(root, true, false);
    }
    // An object released through a chain leaves the table too, so that the
    // table walk below does not release it a second time.
    for (QvObjWorld::ObjectChain*& head : world.objectChains)
        while (QvObjWorld::ObjectChain* link = head)
        {
            head = link->next;
            if (_QvObj2_* object = link->value)
            {
                // The slot is freed only if it really holds this object, so that a stale index
                // does not free another object's slot.
                if (QvObjArray::GetValid(world.objects, object->index) == object)
                    world.objects.Release(object->index);
                object->Release();
            }
            kvphys::PoolGive(link);
        }
    for (QvObjWorld::MeshObjectChain*& head : world.meshObjectChains)
        while (QvObjWorld::MeshObjectChain* link = head)
        {
            head = link->next;
            QvMeshObject::Release(link->value, false);
            kvphys::PoolGive(link);
        }
    for (QvObjWorld::ObjectChain*& head : world.objectChainsSmall)
        while (QvObjWorld::ObjectChain* link = head)
        {
            head = link->next;
            // Only the link is freed. The object it names may be gone already, so the value is not
            // touched.
            kvphys::PoolGive(link);
        }
    world.ResetMaterials();
    for (int32_t i = world.objects.GetHighWaterMark() - 1; i >= 0; --i)
        if (world.objects.IsUsed(i))
        {
            if (_QvObj2_* object = world.objects.Get(i))
                object->Release();
            world.objects.Release(i);
        }
    // Meshes come after the objects, because releasing a mesh object frees the buffers of the mesh
    // records it links, and those must still exist. The lock covers only the reading of the mark
    // and is dropped before ReleaseMesh.
    int32_t meshTop;
    {
        std::lock_guard lock(world.meshesMutex);
        meshTop = world.meshes.GetHighWaterMark();
    }
    for (int32_t i = meshTop - 1; i >= 0; --i)
        world.ReleaseMesh(i);
    if (world.clearTextureRecords)
        world.clearTextureRecords();
    int32_t volumeTop;
    {
        std::lock_guard lock(world.cdVolumesMutex);
        volumeTop = world.cdVolumes.GetHighWaterMark();
    }
    for (int32_t i = volumeTop - 1; i >= 0; --i)
        world.ReleaseCDVolume(i);
    if (full)
        world.ReleaseAll();
}
