#pragma once

// ke::scene::Transform: the local pose of an object relative to its parent
// (position, unit rotation quaternion, uniform scale) with lazily cached
// local, world and world-to-local matrices. Every change of a local value
// makes the caches of the whole subtree stale and tells the scene, which
// queues the mesh of each object of the subtree for a bounds update (children
// before their parent, in child order). Getters are logically const and
// refresh the caches.
//
// World matrices are rebuilt when read, not when an ancestor moves: each
// change takes a new value of a process-wide epoch, and a world matrix keeps
// the epoch it was built at (its version), the version of its parent's it was
// built from, and the epoch at which it was last found current. A read at the
// epoch it was checked at is one compare; after any change the read checks
// its parents' versions once and rebuilds only when one of them differs. So
// a move costs nothing for the objects below it but the walk to the meshes,
// which skips every subtree that holds none (Object::GetSubtreeMeshCount).
//
// Conventions: right-handed, +Y up, forward -Z. Euler angles in degrees mean
// R = Rz(z) * Ry(y) * Rx(x). A matrix is kept as four columns: the images of
// X, Y and Z and the translation; as a TMatrix4 those are its rows 0 to 3.
//
// Binary form (36 bytes): u16 702, u16 1, position 3 x f32, scale f32,
// rotation x, y, z, w f32. Tree form: "Pos" (x, y, z), "Scale", "Rot"
// (x, y, z, w).
//
// The transform refers to its owner by a plain back pointer: it never keeps
// an object alive, and the object clears it before it lets the transform go.
// It also keeps its parent's transform (the owner's parent's), which the
// owner sets again whenever its parent or either transform changes, so that
// a world matrix read does not walk owner, parent and parent's transform.
//
// Transforms are made by Create, which cuts them from blocks of the calling
// thread one after the other (TransformSlots.h): the transforms of a scene
// lie together in the order their objects were made, and a pass over their
// world matrices reads three cache lines of each from one stream.

#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class XNode;

namespace ke
{
class XFile;
}

namespace ke::scene
{
class Object;
class Scene;

using Vec3 = TVector3<float>;
using Mat4 = TMatrix4<float>;

namespace detail
{
// Advanced by every change of a local pose; atomic because scenes of other
// threads advance it too (a change anywhere only sends reads to the check).
inline std::atomic<uint64_t> gTransformEpoch{1};
} // namespace detail

class Transform
{
public:
    static constexpr uint16_t kTag = 702;
    static constexpr uint16_t kVersion = 1;

    // A new transform with default values, held by a shared pointer whose
    // control block shares the transform's slot.
    static std::shared_ptr<Transform> Create();

    const Vec3& GetLocalPosition() const { return m_position; }
    void SetLocalPosition(const Vec3& position);
    const Quatf& GetLocalRotation() const { return m_rotation; }
    void SetLocalRotation(const Quatf& rotation);
    float GetLocalScale() const { return m_scale; }
    void SetLocalScale(float scale);
    Vec3 GetLocalEulerAngles() const;
    void SetLocalEulerAngles(const Vec3& degrees);

    Vec3 GetWorldPosition() const;
    void SetWorldPosition(const Vec3& position);
    Quatf GetWorldRotation() const;
    void SetWorldRotation(const Quatf& rotation);
    float GetWorldScale() const;
    // False, unchanged, when the parent's world scale is below FLT_EPSILON.
    bool SetWorldScale(float scale);
    Vec3 GetWorldEulerAngles() const;
    void SetWorldEulerAngles(const Vec3& degrees);

    Vec3 GetRight() const;
    Vec3 GetUp() const;
    Vec3 GetForward() const;
    Vec3 LocalToWorld(const Vec3& point) const;
    Vec3 LocalToWorldVec(const Vec3& direction) const;
    Vec3 WorldToLocal(const Vec3& point) const;
    Vec3 WorldToLocalVec(const Vec3& direction) const;
    void LookAt(const Vec3& target, const std::optional<Vec3>& up = std::nullopt);

    // Inline while nothing moved since the matrix was last found current.
    const Mat4& GetWorldMatrix() const
    {
        const uint64_t epoch = detail::gTransformEpoch.load(std::memory_order_relaxed);
        if (m_checkedAt != epoch)
            RefreshWorld(epoch);
        return m_world;
    }
    const Mat4& GetWorldToLocalMatrix() const;
    // The low 53 bits of a hash of the twelve world-matrix words.
    double GetFingerprint() const;
    void MarkChanged();
    void UpdateMatrices(bool world, bool worldToLocal) const;
    // Called by the owner before its parent link goes (unlinked or
    // destroyed): a world matrix that no move above has made stale stays as
    // it is, a stale one is dropped, as if the move had reached it.
    void DetachFromParent();
    void CopyLocal(const Transform& other);

    void XSave(XFile& file) const;
    void XLoad(XFile& file);
    // Loading throws for a field that is no finite float (ReadFiniteFloat).
    void XSer(XNode& node);

    // A transform without an owner has no parent either.
    void SetOwner(Object* owner, Scene* scene);
    Object* GetOwner() const { return m_owner; }
    // Set by the owner: its parent's transform, or null.
    void SetParent(const Transform* parent) { m_parent = parent; }

    // The conversions, exposed for the checks against other math code.
    static Quatf Normalized(Quatf q);
    static Vec3 QuatToEulerRadians(const Quatf& q);
    static Quatf EulerDegreesToQuat(const Vec3& degrees);
    // From the three axis columns of a 3 x 3 part; the scale is removed first
    // unless `removeScale` is false.
    static Quatf MatrixToQuat(Vec3 x, Vec3 y, Vec3 z, bool removeScale = true);
    static Mat4 QuatToMatrix(const Quatf& q);

private:
    // m_valid's bits; a valid world matrix implies a valid local one.
    static constexpr uint32_t kLocalValid = 1;
    static constexpr uint32_t kWorldValid = 2;
    static constexpr uint32_t kInverseValid = 4;

    const Transform* ParentTransform() const;
    void UpdateLocal() const;
    // Makes the world matrix current at `epoch`, parents first.
    void RefreshWorld(uint64_t epoch) const;
    // Whether the world matrix is current at `epoch` without rebuilding
    // anything; a stale one is dropped.
    bool IsWorldCurrent(uint64_t epoch) const;
    // Tells the scene of each mesh here and below, children first.
    void QueueMeshes() const;

    // What a read of a world matrix touches comes first, side by side: the
    // epochs, the parent's transform, the flags, the local and the world
    // matrix, with the owner that a change reads; 176 bytes, which with the
    // two words of the control block ahead of them fill three cache lines of
    // a slot. The epochs: of the last check that found the world matrix
    // current, of its build (its version), and the parent's version it was
    // built from.
    mutable uint64_t m_checkedAt = 0;
    mutable uint64_t m_worldVersion = 0;
    mutable uint64_t m_parentVersion = 0;
    const Transform* m_parent = nullptr;
    Object* m_owner = nullptr;
    mutable uint32_t m_valid = 0;
    float m_scale = 1.0f;
    mutable Mat4 m_local;
    mutable Mat4 m_world;
    Vec3 m_position;
    Quatf m_rotation;
    mutable std::optional<Vec3> m_euler; // radians
    Scene* m_scene = nullptr;
    mutable Mat4 m_worldToLocal;
};
} // namespace ke::scene
