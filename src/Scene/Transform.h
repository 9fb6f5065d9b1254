#pragma once

// ke::scene::Transform: the local pose of an object relative to its parent
// (position, unit rotation quaternion, uniform scale) with lazily cached
// local, world and world-to-local matrices. Every change of a local value
// makes the caches of the whole subtree stale and tells the scene, which
// queues the object's mesh for a bounds update. Getters are logically const
// and refresh the caches.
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

#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"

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

class Transform
{
public:
    static constexpr uint16_t kTag = 702;
    static constexpr uint16_t kVersion = 1;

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

    // Inline while the cache holds it, as every read of an unmoved object finds.
    const Mat4& GetWorldMatrix() const
    {
        if (!(m_valid & kWorldValid))
            UpdateMatrices(true, false);
        return m_world;
    }
    const Mat4& GetWorldToLocalMatrix() const;
    // The low 53 bits of a hash of the twelve world-matrix words.
    double GetFingerprint() const;
    void MarkChanged();
    void UpdateMatrices(bool world, bool worldToLocal) const;
    void CopyLocal(const Transform& other);

    void XSave(XFile& file) const;
    void XLoad(XFile& file);
    // Loading throws for a field that is no finite float (ReadFiniteFloat).
    void XSer(XNode& node);

    void SetOwner(Object* owner, Scene* scene);
    Object* GetOwner() const { return m_owner; }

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
    // Drops the world matrices here and below; local ones stay valid.
    void MarkWorldChanged();

    Vec3 m_position;
    float m_scale = 1.0f;
    Quatf m_rotation;
    mutable std::optional<Vec3> m_euler; // radians
    mutable Mat4 m_local;
    mutable Mat4 m_world;
    mutable Mat4 m_worldToLocal;
    mutable uint32_t m_valid = 0;
    Object* m_owner = nullptr;
    Scene* m_scene = nullptr;
};
} // namespace ke::scene
