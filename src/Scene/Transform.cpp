/*
 * Keeps a pose as local position, rotation and one uniform scale, and builds the matrices from it
 * when they are asked for. Setters store local values and call MarkChanged, which clears the
 * transform's valid bits and raises a global epoch. Getters go through UpdateMatrices, which on a
 * new epoch checks the chain of parents and rebuilds a world matrix only if the transform itself
 * or its parent's matrix changed. Vectors are rows: a world matrix is local times parent, with the
 * axes in rows 0 to 2 and the translation in row 3. World setters convert to local values through
 * the parent's inverse and store those.
 */
#include "Scene/Transform.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeFields.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/TransformSlots.h"
#include "kv_t/Assert.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace ke::scene
{
namespace
{
constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
// The world product loads and stores whole rows of four floats.
static_assert(sizeof(Mat4) == 16 * sizeof(float));

// Leaves out the fourth column, which is 0 for the axes and 1 for the translation.
Vec3 Row(const Mat4& m, int r)
{
    return {m(r, 0), m(r, 1), m(r, 2)};
}

void SetRow(Mat4& m, int r, const Vec3& v, float w)
{
    m(r, 0) = v.x;
    m(r, 1) = v.y;
    m(r, 2) = v.z;
    m(r, 3) = w;
}

using ke::math::Cross;
using ke::math::Dot;

// In double: a float's squared sum overflows for components above about
// 1.8e19, and a scale or distance that large would lose its direction.
double PreciseLength(const Vec3& a)
{
    return std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z);
}

float Length(const Vec3& a)
{
    return float(PreciseLength(a));
}

Vec3 Scaled(const Vec3& a, double k)
{
    return {float(a.x * k), float(a.y * k), float(a.z * k)};
}

// A parent of world scale (nearly) 0 maps every local pose onto one point, so
// no world pose can be reached below it; its inverse holds NaN or infinities,
// which a world setter would store and keep after the parent grows again.
bool Collapsed(const Transform* parent)
{
    return parent && std::fabs(parent->GetWorldScale()) < kEpsilon;
}

float SqrLength(const Vec3& a)
{
    return Dot(a, a);
}

// Takes no translation but keeps the scale: a matrix of scale 2 without rotation turns (1, 0, 0)
// into (2, 0, 0).
Vec3 ApplyDir(const Mat4& m, const Vec3& v)
{
    return Row(m, 0) * v.x + Row(m, 1) * v.y + Row(m, 2) * v.z;
}

Vec3 ApplyPoint(const Mat4& m, const Vec3& p)
{
    return ApplyDir(m, p) + Row(m, 3);
}

// Exact on purpose of detecting change: q and -q count as different though they turn alike, and a
// NaN equals nothing, so storing one counts as a change each time.
bool SameQuat(const Quatf& a, const Quatf& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// The bit pattern, not the number, in the low 32 bits: 0 and -0 give different results.
uint64_t Bits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Puts the control block and the transform in one slot.
template <typename T>
struct SlotAllocator
{
    using value_type = T;

    SlotAllocator() = default;
    template <typename U>
    SlotAllocator(const SlotAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        // T is here the combined block that allocate_shared asks for, so this stops the build when
        // control block and transform outgrow a slot.
        static_assert(sizeof(T) <= detail::kTransformSlotBytes && alignof(T) <= detail::kTransformSlotAlignment);
        KE_ASSERT(count == 1);
        return static_cast<T*>(detail::TakeTransformSlot());
    }
    void deallocate(T* slot, size_t) noexcept { detail::GiveBackTransformSlot(slot); }

    template <typename U>
    bool operator==(const SlotAllocator<U>&) const noexcept
    {
        // All instances draw on the same slots, so any of them can give back what another took.
        return true;
    }
};

void SerVec3(XNode& node, Vec3& v)
{
    node.AddChild("x").value.SetDouble(v.x);
    node.AddChild("y").value.SetDouble(v.y);
    node.AddChild("z").value.SetDouble(v.z);
}

// `field` names the value in the error ("Transform Rot.x"): a literal, so
// that a load formats nothing until a value is refused. Inline, so that the
// find compares the key at its known size.
[[gnu::always_inline]] inline void LoadComponent(XNode& node, std::string_view key, std::string_view field, float& value)
{
    // A missing child leaves `value` as it was, which makes the caller's preset the default.
    if (XNode* child = node.FindChild(key))
        value = ReadFiniteFloat(*child, field);
}
} // namespace

std::shared_ptr<Transform> Transform::Create()
{
    // The two pointers stand for the control block that lies before the transform in its slot.
    static_assert(2 * sizeof(void*) + offsetof(Transform, m_world) + sizeof(Mat4) <= 3 * detail::kTransformSlotAlignment,
                  "a world matrix read stays within three cache lines of a slot");
    return std::allocate_shared<Transform>(SlotAllocator<Transform>{});
}

// The squared length is taken in double: in float it overflows for
// components above about 1.8e19 and the quaternion would become (0, 0, 0, 0),
// which is no rotation. Only an infinite component overflows it in double:
// the infinite ones then give the direction and the finite ones vanish, where
// the scaling would give infinity times 0, a NaN in every world matrix below.
Quatf Transform::Normalized(Quatf q)
{
    double n = double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w;
    if (std::isinf(n))
    {
        // Infinite components become 1 or -1, the rest 0: (inf, 3, 0, -inf) turns into (1, 0, 0,
        // -1), with n = 2 for the scaling below.
        for (float* c : {&q.x, &q.y, &q.z, &q.w})
            *c = std::isinf(*c) ? std::copysign(1.0f, *c) : 0.0f;
        n = double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w;
    }
    // A quaternion this close to unit length comes back bit for bit, so normalizing again does not
    // drift and the setters can compare exactly. NaN also passes unchanged.
    if (std::isnan(n) || std::fabs(n - 1.0) <= 1e-4)
        return q;
    // Below a length of 0.1 the direction is not used: (0, 0, 0, 0.05) has n = 0.0025 and gives
    // the default quaternion.
    if (n < 0.01)
        return Quatf{};
    // For (0, 0, 0, 2), n is 4 and k is 0.5, which gives (0, 0, 0, 1).
    const double k = 1.0 / std::sqrt(n);
    return {float(q.x * k), float(q.y * k), float(q.z * k), float(q.w * k)};
}

// Expects a unit quaternion; row i is where axis i ends up. For 90 degrees about z, (0, 0, 0.7071,
// 0.7071), row 0 becomes (0, 1, 0): x turns to y.
Mat4 Transform::QuatToMatrix(const Quatf& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Mat4 m;
    SetRow(m, 0, {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)}, 0);
    SetRow(m, 1, {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)}, 0);
    SetRow(m, 2, {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}, 0);
    return m;
}

// Takes the three axis rows of a matrix. With removeScale all three are divided by the length of x
// alone, which holds for a uniform scale.
Quatf Transform::MatrixToQuat(Vec3 x, Vec3 y, Vec3 z, bool removeScale)
{
    if (removeScale)
    {
        const double length = PreciseLength(x);
        const float s = float(length);
        // An x axis of no length gives no direction to divide out, so the default quaternion is
        // returned.
        if (s <= kEpsilon)
            return Quatf{};
        if (std::fabs(s - 1.0f) > kEpsilon)
        {
            x = Scaled(x, 1.0 / length);
            y = Scaled(y, 1.0 / length);
            z = Scaled(z, 1.0 / length);
        }
    }
    const float m00 = x.x, m11 = y.y, m22 = z.z;
    // For a rotation these are 4c * c - 1 with c = w, x, y and z. The largest is chosen because
    // its component is at least 0.5, which keeps the division by b away from 0. The identity gives
    // 3, -1, -1, -1 and so w = 1; a half turn about x gives -1, 3, -1, -1 and so x = 1.
    const float candidates[4] = {m00 + m11 + m22, m00 - m11 - m22, m11 - m00 - m22, m22 - m00 - m11};
    int largest = 0;
    for (int i = 1; i < 4; ++i)
        if (candidates[i] > candidates[largest])
            largest = i;
    const float b = std::sqrt(candidates[largest] + 1.0f) * 0.5f;
    // The sums and differences below are 4 * b * component, for instance y.z - z.y = 4wx, so
    // multiplying by k leaves the component.
    const float k = 0.25f / b;
    Quatf q;
    switch (largest)
    {
    case 0:
        q = {(y.z - z.y) * k, (z.x - x.z) * k, (x.y - y.x) * k, b};
        break;
    case 1:
        q = {b, (x.y + y.x) * k, (z.x + x.z) * k, (y.z - z.y) * k};
        break;
    case 2:
        q = {(x.y + y.x) * k, b, (y.z + z.y) * k, (z.x - x.z) * k};
        break;
    default:
        q = {(z.x + x.z) * k, (y.z + z.y) * k, b, (x.y - y.x) * k};
        break;
    }
    // Evens out axes that rounding has left not quite perpendicular or of unit length.
    return Normalized(q);
}

// In double: near a pitch of +-90 degrees the yaw and roll come from ratios
// of sums that almost cancel, and a float's rounding alone would turn them by
// degrees against each other.
Vec3 Transform::QuatToEulerRadians(const Quatf& q)
{
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    Vec3 e;
    // Rounding can carry the sine just past 1, where asin would give NaN. As asin stays within 90
    // degrees either way, a half turn about y, (0, 1, 0, 0), comes out as 180, 0, 180 degrees.
    e.y = float(std::asin(std::clamp(-2.0 * (x * z - w * y), -1.0, 1.0)));
    const double num = 2.0 * (y * z + w * x);
    const double den = w * w - x * x - y * y + z * z;
    if (std::fabs(den) <= kEpsilon && std::fabs(num) <= kEpsilon)
    {
        // Pitched +-90 degrees: yaw and roll turn about one axis, and the
        // yaw's atan2 would see only what is left of the rounding. The roll
        // 2 atan2(x, w) holds the whole turn when the yaw is 0.
        e.z = 0;
        e.x = float(2.0 * std::atan2(x, w));
    }
    else
    {
        e.z = float(std::atan2(2.0 * (x * y + w * z), w * w + x * x - y * y - z * z));
        e.x = float(std::atan2(num, den));
    }
    return e;
}

// Turns about x first, then y, then z, each about the fixed axes; QuatToEulerRadians takes it
// apart in the same convention. (0, 0, 90) gives (0, 0, 0.7071, 0.7071).
Quatf Transform::EulerDegreesToQuat(const Vec3& degrees)
{
    const float hx = degrees.x * kDegToRad * 0.5f;
    const float hy = degrees.y * kDegToRad * 0.5f;
    const float hz = degrees.z * kDegToRad * 0.5f;
    const float cx = std::cos(hx), sx = std::sin(hx);
    const float cy = std::cos(hy), sy = std::sin(hy);
    const float cz = std::cos(hz), sz = std::sin(hz);
    return {sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
            cx * cy * cz + sx * sy * sz};
}

// Clears the parent link only when the owner goes. With an owner, m_parent has to be kept in step
// with the object's parent elsewhere.
void Transform::SetOwner(Object* owner, Scene* scene)
{
    m_owner = owner;
    m_scene = scene;
    if (!owner)
        m_parent = nullptr;
}

const Transform* Transform::ParentTransform() const
{
    // m_parent is a shortcut for the walk over the owner; each use through here checks in
    // asserting builds that the two agree.
    KE_ASSERT(m_parent == (m_owner && m_owner->GetParent() ? m_owner->GetParent()->GetTransform() : nullptr));
    return m_parent;
}

void Transform::UpdateLocal() const
{
    const Mat4 r = QuatToMatrix(m_rotation);
    // The scale goes into the axes alone; the position lies in the parent's space and is not
    // scaled by it.
    for (int i = 0; i < 3; ++i)
        SetRow(m_local, i, Row(r, i) * m_scale, 0);
    SetRow(m_local, 3, m_position, 1);
    m_valid |= kLocalValid;
}

// Brings the world matrix up to date for `epoch`. Ancestors go first, up to one already checked in
// this epoch, because both the matrix and the version of the parent are read below.
void Transform::RefreshWorld(uint64_t epoch) const
{
    const Transform* parent = ParentTransform();
    if (parent && parent->m_checkedAt != epoch)
        parent->RefreshWorld(epoch);
    // The second test is how a child learns of a moved parent, as MarkChanged does not touch
    // descendants. If the parent was rebuilt in epoch 8 and this matrix used its version 7, it is
    // built again; if the versions match, it stays.
    if (!(m_valid & kWorldValid) || (parent && parent->m_worldVersion != m_parentVersion))
    {
        if (!(m_valid & kLocalValid))
            UpdateLocal();
        if (parent)
        {
            const Mat4& p = parent->m_world;
            // Row by row as ApplyDir and ApplyPoint sum them, four columns at
            // once: each column takes the same products and sums in the same
            // order, so every float is the one the scalar sums give.
            const __m128 p0 = _mm_loadu_ps(&p(0, 0)), p1 = _mm_loadu_ps(&p(1, 0)), p2 = _mm_loadu_ps(&p(2, 0));
            const auto product = [&](int i) {
                // The shuffles spread the first, second and third float of local row i over all
                // four lanes, to multiply one parent row each.
                const __m128 l = _mm_loadu_ps(&m_local(i, 0));
                return _mm_add_ps(_mm_add_ps(_mm_mul_ps(p0, _mm_shuffle_ps(l, l, 0x00)),
                                             _mm_mul_ps(p1, _mm_shuffle_ps(l, l, 0x55))),
                                  _mm_mul_ps(p2, _mm_shuffle_ps(l, l, 0xaa)));
            };
            // The fourth column is not summed but set to 0, 0, 0 and 1, in
            // the same stores as the other three.
            const __m128 firstThree = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
            _mm_storeu_ps(&m_world(0, 0), _mm_and_ps(product(0), firstThree));
            _mm_storeu_ps(&m_world(1, 0), _mm_and_ps(product(1), firstThree));
            _mm_storeu_ps(&m_world(2, 0), _mm_and_ps(product(2), firstThree));
            // Only the translation row adds the parent's translation; the axes are directions.
            _mm_storeu_ps(&m_world(3, 0), _mm_or_ps(_mm_and_ps(_mm_add_ps(product(3), _mm_loadu_ps(&p(3, 0))), firstThree),
                                                    _mm_setr_ps(0, 0, 0, 1)));
            m_parentVersion = parent->m_worldVersion;
        }
        else
        {
            m_world = m_local;
            m_parentVersion = 0;
        }
        // Each change takes a new epoch, so no two builds of one matrix share one.
        m_worldVersion = epoch;
        // Assigned, not or-ed: this drops the bit of the inverse, which belonged to the old
        // matrix.
        m_valid = kLocalValid | kWorldValid;
    }
    // Noted even if nothing was rebuilt, so the next read in this epoch stops at one comparison.
    m_checkedAt = epoch;
}

// Tells whether the world matrix still fits the whole chain above, without building any matrix. A
// stale one loses its valid bit on the way, a current one is marked as checked.
bool Transform::IsWorldCurrent(uint64_t epoch) const
{
    if (m_checkedAt == epoch)
        return true;
    if (!(m_valid & kWorldValid))
        return false;
    if (const Transform* parent = ParentTransform();
        parent && !(parent->IsWorldCurrent(epoch) && parent->m_worldVersion == m_parentVersion))
    {
        // Keeps the local matrix, which does not depend on the parent, and drops world and
        // inverse.
        m_valid &= kLocalValid;
        return false;
    }
    m_checkedAt = epoch;
    return true;
}

// Has to run while m_parent still names the old parent. Once it is gone there is no version to
// compare with, and a stale world matrix would pass for a valid one; here it loses its valid bit
// first.
void Transform::DetachFromParent()
{
    IsWorldCurrent(detail::gTransformEpoch.load(std::memory_order_relaxed));
}

void Transform::UpdateMatrices(bool world, bool worldToLocal) const
{
    if (!(m_valid & kLocalValid))
        UpdateLocal();
    if (!world && !worldToLocal)
        return;
    // An unchanged epoch means that no transform was marked changed since the last check, so the
    // parents need not be visited.
    if (const uint64_t epoch = detail::gTransformEpoch.load(std::memory_order_relaxed); m_checkedAt != epoch)
        RefreshWorld(epoch);
    // Built only on request and kept until RefreshWorld builds the world matrix anew.
    if (worldToLocal && !(m_valid & kInverseValid))
    {
        m_worldToLocal = m_world.GetInverted();
        m_valid |= kInverseValid;
    }
}

// Without the new epoch, a transform already checked in the current one would skip RefreshWorld
// and return its old matrix. Checked at 41 and then changed, it sees 42 at the next read and
// rebuilds.
void Transform::MarkChanged()
{
    m_valid = 0;
    detail::gTransformEpoch.fetch_add(1, std::memory_order_relaxed);
    QueueMeshes();
}

// A move carries all meshes below along, so the walk goes down the tree, leaving out branches
// without meshes. An object whose meshes lie only further down is reported too.
void Transform::QueueMeshes() const
{
    Object* owner = m_owner;
    if (!owner || owner->GetSubtreeMeshCount() == 0)
        return;
    // Nothing below changes the child lists, so no child needs holding.
    for (const std::shared_ptr<Object>& child : owner->GetChildren())
        if (child->GetSubtreeMeshCount() != 0)
            if (const Transform* transform = child->GetTransform())
                transform->QueueMeshes();
    if (m_scene)
        m_scene->InvalidateMesh(owner);
}

void Transform::SetLocalPosition(const Vec3& position)
{
    // Setting the same value raises no epoch; a raised one makes every transform read afterwards
    // check its parents again.
    if (position == m_position)
        return;
    m_position = position;
    MarkChanged();
}

void Transform::SetLocalRotation(const Quatf& rotation)
{
    const Quatf q = Normalized(rotation);
    if (SameQuat(q, m_rotation))
        return;
    m_rotation = q;
    // The remembered angles described the old rotation. When the quaternion is unchanged, the
    // return above keeps them.
    m_euler.reset();
    MarkChanged();
}

void Transform::SetLocalScale(float scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    MarkChanged();
}

// Returns the angles as they were set, up to rounding, while they are remembered: (0, 180, 0)
// reads back so and not as 180, 0, 180. Otherwise they are derived once from the rotation and
// kept.
Vec3 Transform::GetLocalEulerAngles() const
{
    if (!m_euler)
        m_euler = QuatToEulerRadians(m_rotation);
    return *m_euler * kRadToDeg;
}

void Transform::SetLocalEulerAngles(const Vec3& degrees)
{
    const Vec3 radians = degrees * kDegToRad;
    if (m_euler && *m_euler == radians)
        return;
    // Stored before the rotations are compared, so that new angles for the same rotation still
    // read back as given.
    m_euler = radians;
    const Quatf q = EulerDegreesToQuat(degrees);
    if (SameQuat(q, m_rotation))
        return;
    m_rotation = q;
    MarkChanged();
}

Vec3 Transform::GetWorldPosition() const
{
    UpdateMatrices(true, false);
    return Row(m_world, 3);
}

void Transform::SetWorldPosition(const Vec3& position)
{
    Vec3 local = position;
    const Transform* parent = ParentTransform();
    if (Collapsed(parent))
        return;
    if (parent)
    {
        parent->UpdateMatrices(true, true);
        // With a parent at (10, 0, 0) of scale 2 and no rotation, world (14, 0, 0) becomes local
        // (2, 0, 0).
        local = ApplyPoint(parent->m_worldToLocal, position);
    }
    SetLocalPosition(local);
}

Quatf Transform::GetWorldRotation() const
{
    UpdateMatrices(true, false);
    return MatrixToQuat(Row(m_world, 0), Row(m_world, 1), Row(m_world, 2));
}

void Transform::SetWorldRotation(const Quatf& rotation)
{
    const Transform* parent = ParentTransform();
    if (Collapsed(parent))
        return;
    const Quatf q = Normalized(rotation);
    const Mat4 r = QuatToMatrix(q);
    Vec3 axes[3] = {Row(r, 0), Row(r, 1), Row(r, 2)};
    if (parent)
    {
        parent->UpdateMatrices(true, true);
        // The inverse also brings in the parent's inverse scale: below a parent of scale 2 the
        // axes have length 0.5. MatrixToQuat divides that out.
        for (Vec3& axis : axes)
            axis = ApplyDir(parent->m_worldToLocal, axis);
    }
    const Quatf local = Normalized(MatrixToQuat(axes[0], axes[1], axes[2]));
    if (SameQuat(local, m_rotation))
        return;
    m_rotation = local;
    m_euler.reset();
    MarkChanged();
}

// The length of one axis is enough because scale is uniform. It is never negative, whatever sign
// the local scale has.
float Transform::GetWorldScale() const
{
    UpdateMatrices(true, false);
    return Length(Row(m_world, 0));
}

// Returns false and changes nothing below a collapsed parent. For a world scale of 6 under a
// parent of 2, the local scale becomes 3.
bool Transform::SetWorldScale(float scale)
{
    const Transform* parent = ParentTransform();
    if (Collapsed(parent))
        return false;
    SetLocalScale(parent ? scale / parent->GetWorldScale() : scale);
    return true;
}

// Derived from the matrix at each call, so unlike the local angles these need not match what was
// set.
Vec3 Transform::GetWorldEulerAngles() const
{
    return QuatToEulerRadians(GetWorldRotation()) * kRadToDeg;
}

void Transform::SetWorldEulerAngles(const Vec3& degrees)
{
    SetWorldRotation(EulerDegreesToQuat(degrees));
}

Vec3 Transform::GetRight() const
{
    UpdateMatrices(true, false);
    const Vec3 x = Row(m_world, 0);
    return Scaled(x, 1.0 / PreciseLength(x));
}

Vec3 Transform::GetUp() const
{
    UpdateMatrices(true, false);
    const Vec3 y = Row(m_world, 1);
    return Scaled(y, 1.0 / PreciseLength(y));
}

// Forward is the negative z axis, hence the minus; LookAt points z away from its target to match.
Vec3 Transform::GetForward() const
{
    UpdateMatrices(true, false);
    const Vec3 z = Row(m_world, 2);
    return Scaled(z, -1.0 / PreciseLength(z));
}

// Points take the translation, directions do not. For a transform at (10, 0, 0) with scale 2, (1,
// 0, 0) becomes (12, 0, 0) here and (2, 0, 0) in LocalToWorldVec, which therefore does not keep
// unit length.
Vec3 Transform::LocalToWorld(const Vec3& point) const
{
    UpdateMatrices(true, false);
    return ApplyPoint(m_world, point);
}

Vec3 Transform::LocalToWorldVec(const Vec3& direction) const
{
    UpdateMatrices(true, false);
    return ApplyDir(m_world, direction);
}

Vec3 Transform::WorldToLocal(const Vec3& point) const
{
    UpdateMatrices(true, true);
    return ApplyPoint(m_worldToLocal, point);
}

Vec3 Transform::WorldToLocalVec(const Vec3& direction) const
{
    UpdateMatrices(true, true);
    return ApplyDir(m_worldToLocal, direction);
}

void Transform::LookAt(const Vec3& target, const std::optional<Vec3>& up)
{
    const Vec3 d = target - GetWorldPosition();
    Vec3 hint = up.value_or(Vec3{0, 1, 0});
    // The cross product vanishes when the hint is parallel to the view direction, and no side axis
    // could be formed; the x and then the z axis step in.
    if (SqrLength(Cross(hint, d)) < 1e-6f)
    {
        hint = {1, 0, 0};
        if (SqrLength(Cross(hint, d)) < 1e-6f)
        {
            hint = {0, 0, 1};
            if (SqrLength(Cross(hint, d)) < 1e-6f)
            {
                // No direction is parallel to both x and z, so getting here means the target
                // practically coincides with the position. The world rotation is then reset, not
                // kept.
                SetWorldRotation(Quatf{});
                return;
            }
        }
    }
    // For d = (0, 0, -5) and the default up, z is (0, 0, 1), x is (1, 0, 0) and y is (0, 1, 0): no
    // rotation.
    const Vec3 z = Scaled(d, -1.0 / PreciseLength(d));
    const Vec3 c = Cross(hint, z);
    const Vec3 x = Scaled(c, 1.0 / PreciseLength(c));
    // Needs no scaling, as z and x are perpendicular and of unit length.
    const Vec3 y = Cross(z, x);
    SetWorldRotation(MatrixToQuat(x, y, z, false));
}

// The reference is to the cached matrix, whose content changes with a later refresh; copy it to
// keep a value.
const Mat4& Transform::GetWorldToLocalMatrix() const
{
    UpdateMatrices(true, true);
    return m_worldToLocal;
}

// A hash of the world pose for cheap comparison: equal bits give equal results, while different
// poses could still collide. The fourth column is left out because it is constant.
double Transform::GetFingerprint() const
{
    UpdateMatrices(true, false);
    constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;
    uint64_t h = kGolden;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
        {
            const uint64_t w = Bits(m_world(r, c));
            // h feeds into its own update, so the same floats in another order give another
            // result.
            h ^= w + kGolden + (h << 6) + (h >> 2);
        }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    // Keeps 53 bits, as many as a double holds exactly for whole numbers.
    return static_cast<double>(h & 0x1fffffffffffffull);
}

// Takes over the local pose only; owner and parent stay. The angles are dropped and derived from
// the rotation when next asked for.
void Transform::CopyLocal(const Transform& other)
{
    m_position = other.m_position;
    m_scale = other.m_scale;
    m_rotation = other.m_rotation;
    m_euler.reset();
    MarkChanged();
}

// XLoad reads in this same order, position, scale, rotation, so the two have to change together.
void Transform::XSave(XFile& file) const
{
    file.SaveTypeVer(kTag, kVersion);
    file.WriteFloat(m_position.x);
    file.WriteFloat(m_position.y);
    file.WriteFloat(m_position.z);
    file.WriteFloat(m_scale);
    file.WriteFloat(m_rotation.x);
    file.WriteFloat(m_rotation.y);
    file.WriteFloat(m_rotation.z);
    file.WriteFloat(m_rotation.w);
}

void Transform::XLoad(XFile& file)
{
    file.LoadTypeVer(kTag, kVersion);
    Vec3 position;
    // Reads x, y and z in one go, which relies on Vec3 being three floats without gaps.
    file.ReadRaw(&position, 12);
    SetLocalPosition(position);
    SetLocalScale(file.ReadFloat());
    float rotation[4] = {0, 0, 0, 0};
    file.ReadRaw(rotation, 16);
    // Goes through the setter, so a stored quaternion that is not of unit length is normalized on
    // loading.
    SetLocalRotation({rotation[0], rotation[1], rotation[2], rotation[3]});
}

void Transform::XSer(XNode& node)
{
    if (!node.loading)
    {
        Vec3 position = m_position;
        SerVec3(node.AddChild("Pos"), position);
        node.AddChild("Scale").value.SetDouble(m_scale);
        XNode& rot = node.AddChild("Rot");
        rot.AddChild("x").value.SetDouble(m_rotation.x);
        rot.AddChild("y").value.SetDouble(m_rotation.y);
        rot.AddChild("z").value.SetDouble(m_rotation.z);
        rot.AddChild("w").value.SetDouble(m_rotation.w);
        return;
    }
    // Without a "Pos" entry the position becomes a default Vec3, whereas a missing scale or
    // rotation keeps its current value.
    Vec3 position;
    if (XNode* pos = node.FindChild("Pos"))
    {
        LoadComponent(*pos, "x", "Transform Pos.x", position.x);
        LoadComponent(*pos, "y", "Transform Pos.y", position.y);
        LoadComponent(*pos, "z", "Transform Pos.z", position.z);
    }
    float scale = m_scale;
    LoadComponent(node, "Scale", "Transform Scale", scale);
    Quatf rotation = m_rotation;
    if (XNode* rot = node.FindChild("Rot"))
    {
        LoadComponent(*rot, "x", "Transform Rot.x", rotation.x);
        LoadComponent(*rot, "y", "Transform Rot.y", rotation.y);
        LoadComponent(*rot, "z", "Transform Rot.z", rotation.z);
        LoadComponent(*rot, "w", "Transform Rot.w", rotation.w);
    }
    // Set only after everything has been read, so an exception over a refused value leaves the
    // transform as it was.
    SetLocalPosition(position);
    SetLocalScale(scale);
    SetLocalRotation(rotation);
}
} // namespace ke::scene
