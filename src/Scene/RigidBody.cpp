/*
 * Holds the settings of a rigid body component and passes them to the physics records of its
 * object. Each access looks the record up anew by the object's index: the kinetic record holds
 * motion, the dynamic one mass, inertia and the like. Without a record, getters fall back to a
 * stored or neutral value, while setters change at most their own member. Mass and inertia each
 * have a second value, taken from the loaded data, to which the ByObject switches return. Saving
 * writes the members and not the records.
 */
#include "Scene/Component.h"

#include "Core/File/XFile.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Scene/Collision.h"
#include "Scene/Object.h"
#include "Scene/RigidBodyPhysics.h"
#include "Scene/Scene.h"
#include "kv_t/PhysBodyProps.h"
#include "kv_t/PhysSleepState.h"

#include <cmath>
#include <stdexcept>

namespace ke::scene
{
namespace
{
// Angular values pass through the public methods in degrees, while the record holds radians: 180 *
// 0.017453292 is about 3.14159.
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;

// Null until InstallRigidBodyPhysics is called. Only the pointer is kept, so whoever installs it
// must keep the physics alive or install null before it goes.
RigidBodyPhysics* g_physics = nullptr;

bool Positive(float v)
{
    // NaN and infinity are refused as well as 0 and below, because these values are inverted: 1 /
    // 0 is infinite, and 1 / infinity would be 0.
    return std::isfinite(v) && v > 0.0f;
}

bool Positive(const TVector3<float>& v)
{
    return Positive(v.x) && Positive(v.y) && Positive(v.z);
}

TVector3<float> Read(const float v[3])
{
    return {v[0], v[1], v[2]};
}

void Write(float out[3], const TVector3<float>& v)
{
    out[0] = v.x, out[1] = v.y, out[2] = v.z;
}

// A factor a scene file holds is taken as the setter takes one: at or
// below 0 it becomes 0.001; one that is no number keeps the factor held,
// since reading the inertia divides by it and would save the result.
float LoadedInertiaMul(float loaded, float held)
{
    if (!std::isfinite(loaded))
        return held;
    return loaded <= 0.0f ? 0.001f : loaded;
}

void Wake(KvPhysKineticProps& kinetic)
{
    kinetic.act = 1.0f;
}

// Once per run: a loaded mass or inertia that cannot go into a body.
void WarnUnusableLoaded()
{
    static bool warned = false;
    if (!warned)
        kelogwarn("RigidBody: a loaded mass or inertia of 0 or NaN is not written into the body");
    warned = true;
}
} // namespace

void InstallRigidBodyPhysics(RigidBodyPhysics* physics)
{
    g_physics = physics;
}

RigidBodyPhysics* GetRigidBodyPhysics()
{
    return g_physics;
}

namespace
{
KvPhysKineticProps* Kinetic(int32_t index)
{
    // Null without installed physics, for a negative index or when no record is found. A non-null
    // result thus also proves that g_physics is set, which is why callers then use it without a
    // test.
    return g_physics && index >= 0 ? g_physics->FindKinetic(index) : nullptr;
}

KvPhysDynamicProps* Body(int32_t index)
{
    return g_physics && index >= 0 ? g_physics->FindBody(index) : nullptr;
}
} // namespace

int32_t RigidBody::PhysIndex() const
{
    const Object* object = GetObject();
    // The -1 for a component without an object is turned away by both lookups, so callers need no
    // check of their own.
    return object ? object->mQvObjId : -1;
}

std::vector<std::shared_ptr<PhysSimEvent>> RigidBody::GetCollisions(PhysSimEventType type) const
{
    const Scene* scene = GetScene();
    if (!scene)
        throw std::runtime_error("Object has no scene reference");
    const int32_t index = PhysIndex();
    if (!GetObject() || index < 0)
        throw std::runtime_error("Not a valid RigidBody");
    const Scene::PhysSimEventList& first = scene->GetPhysSimEventListA(index);
    const Scene::PhysSimEventList& second = scene->GetPhysSimEventListB(index);
    std::vector<std::shared_ptr<PhysSimEvent>> events;
    events.reserve(first.size() + second.size());
    // Entries of list A come before those of list B, and an event present in both is returned
    // twice. Unspecified takes every entry as it is, while a given type also skips null ones.
    for (const Scene::PhysSimEventList* list : {&first, &second})
        for (const auto& event : *list)
            if (type == PhysSimEventType::Unspecified || (event && event->eventType == type))
                events.push_back(event);
    return events;
}

void RigidBody::PushLua(lua_State* L) const
{
    if (const auto self = SelfAs<RigidBody>())
        lua::Push(L, self);
    else
        lua::Push(L, lua::Nil{});
}

void RigidBody::OnActiveChanged(bool /*active*/)
{
    Object* object = GetObject();
    if (!object || !GetScene())
        return;
    GetScene()->SyncEntityUid(object);
    GetScene()->OnObjectPhysicsChanged(object);
}

bool RigidBody::Attach()
{
    if (!GetScene() || !Component::Attach())
        return false;
    KvPhysKineticProps* kinetic = Kinetic(PhysIndex());
    // Comes before SetSimulate, which leaves the sleep state of an active body alone. For an
    // inactive one SetSimulate clears the motion and wakes the record again.
    if (startSleeping && allowSleeping && kinetic)
        g_physics->Sleep(*kinetic);
    // Every attach turns simulation on, whatever a script set before.
    SetSimulate(true);
    return true;
}

TVector3<float> RigidBody::GetVelocity() const
{
    const KvPhysKineticProps* kinetic = Kinetic(PhysIndex());
    return kinetic ? Read(kinetic->v) : TVector3<float>{0.0f, 0.0f, 0.0f};
}

void RigidBody::SetVelocity(const TVector3<float>& v)
{
    if (KvPhysKineticProps* kinetic = Kinetic(PhysIndex()))
    {
        Write(kinetic->v, v);
        Wake(*kinetic);
    }
}

TVector3<float> RigidBody::GetAngularVelocity() const
{
    const KvPhysKineticProps* kinetic = Kinetic(PhysIndex());
    return kinetic ? Read(kinetic->av) * kRadToDeg : TVector3<float>{0.0f, 0.0f, 0.0f};
}

void RigidBody::SetAngularVelocity(const TVector3<float>& degrees)
{
    if (KvPhysKineticProps* kinetic = Kinetic(PhysIndex()))
    {
        Write(kinetic->av, degrees * kDegToRad);
        Wake(*kinetic);
    }
}

// Does not check its argument, so callers must pass a positive finite mass. The stored mass
// changes even without a body, whereas massByObject is cleared only when there is one.
void RigidBody::ApplyMass(float kg)
{
    mass = kg;
    if (KvPhysDynamicProps* body = Body(PhysIndex()))
    {
        body->mass = kg;
        // The inverse must be written together with the mass: 4 kg gives 0.25.
        body->invMass = 1.0f / kg;
        massByObject = false;
    }
}

float RigidBody::GetMass()
{
    // Reading also refreshes the stored mass, which is the one XSave writes. This is why the
    // method is not const.
    if (const KvPhysDynamicProps* body = Body(PhysIndex()))
        mass = body->mass;
    return mass;
}

void RigidBody::SetMass(float kg)
{
    if (!Positive(kg))
        throw std::invalid_argument("RigidBody.mass must be a positive number");
    ApplyMass(kg);
}

void RigidBody::SetMassByObject(bool on)
{
    if (on == massByObject)
        return;
    // A mass of 0 counts as none; one that cannot be a body's is kept out.
    if (on && objectMass != 0.0f)
    {
        if (Positive(objectMass))
            ApplyMass(objectMass);
        else
            WarnUnusableLoaded();
    }
    // Must follow ApplyMass, which clears the flag when there is a body. Turning the switch off
    // changes nothing but the flag, and the body keeps its mass.
    massByObject = on;
}

float RigidBody::GetVolume() const
{
    const KvPhysDynamicProps* body = Body(PhysIndex());
    return body ? body->volume : 0.0f;
}

// Writes the chosen inertia, times the factor, into the body. A result that can't be inverted
// leaves the body as it was, with one warning per run.
void RigidBody::ApplyInertia()
{
    KvPhysDynamicProps* body = Body(PhysIndex());
    if (!body)
        return;
    const TVector3<float>& value = inertiaByObject ? objectInertia : inertia;
    const TVector3<float> scaled = value * inertiaMul;
    if (!Positive(scaled))
    {
        WarnUnusableLoaded();
        return;
    }
    // Replaces the two lowest flag bits, which tell the form of the inertia, and keeps the others.
    // An inertia of (2, 4, 5) with factor 2 is scaled to (4, 8, 10) and stored as (0.25, 0.125,
    // 0.1).
    body->flags = (body->flags & ~3u) | KvPhysDynamicProps::kInertiaDiagonal;
    body->invInertia[0] = 1.0f / scaled.x;
    body->invInertia[1] = 1.0f / scaled.y;
    body->invInertia[2] = 1.0f / scaled.z;
}

TVector3<float> RigidBody::GetInertia()
{
    if (const KvPhysDynamicProps* body = Body(PhysIndex()))
    {
        float diagonal[3];
        g_physics->GetInertia(*body, diagonal);
        // Undoes the scaling of ApplyInertia: 4 in the body with factor 2 reads as 2. The factor
        // can't be 0 here, since the setter and both loaders keep it above that.
        inertia = Read(diagonal) / inertiaMul;
    }
    return inertia;
}

void RigidBody::SetInertia(const TVector3<float>& value)
{
    if (!Positive(value))
        throw std::invalid_argument("RigidBody.inertia must be positive numbers");
    inertia = value;
    // Cleared before ApplyInertia, which would otherwise write objectInertia instead of the new
    // value.
    inertiaByObject = false;
    ApplyInertia();
}

void RigidBody::SetInertiaByObject(bool on)
{
    if (on == inertiaByObject)
        return;
    inertiaByObject = on;
    ApplyInertia();
}

void RigidBody::SetInertiaMul(float factor)
{
    if (!std::isfinite(factor))
        throw std::invalid_argument("RigidBody.inertiaMul must be a number");
    // Zero and negative factors are raised to 0.001 rather than refused, so the division in
    // GetInertia stays possible.
    if (factor <= 0.0f)
        factor = 0.001f;
    if (factor == inertiaMul)
        return;
    inertiaMul = factor;
    ApplyInertia();
}

bool RigidBody::IsSleeping() const
{
    const KvPhysKineticProps* kinetic = Kinetic(PhysIndex());
    // A body without a record counts as sleeping. The order of the test also keeps g_physics from
    // being used when it may be null.
    return !kinetic || !g_physics->IsAwake(*kinetic);
}

void RigidBody::SetSleeping(bool sleeping)
{
    KvPhysKineticProps* kinetic = Kinetic(PhysIndex());
    if (!kinetic)
        return;
    if (sleeping)
        g_physics->Sleep(*kinetic);
    else
        Wake(*kinetic);
}

void RigidBody::SetSimulate(bool value)
{
    // The member keeps what was asked for. The record gets 1 only if the component and its object,
    // with the object's parents, are active too.
    simulate = value;
    const Object* object = GetObject();
    const bool simulated = value && IsActive() && object && object->IsActiveInHierarchy();
    KvPhysKineticProps* kinetic = Kinetic(PhysIndex());
    if (!kinetic)
        return;
    kinetic->simulated = simulated ? 1 : 0;
    if (!simulated)
    {
        // Motion is cleared when simulation stops, so the body does not resume its old speed when
        // it is turned on again.
        Write(kinetic->v, {0.0f, 0.0f, 0.0f});
        Write(kinetic->av, {0.0f, 0.0f, 0.0f});
        Wake(*kinetic);
    }
}

TVector3<float> RigidBody::GetCenterOfMass() const
{
    const KvPhysDynamicProps* body = Body(PhysIndex());
    return body ? Read(body->centreOfMass) : TVector3<float>{0.0f, 0.0f, 0.0f};
}

void RigidBody::SetCenterOfMass(const TVector3<float>& metres)
{
    KvPhysDynamicProps* body = Body(PhysIndex());
    if (!body)
        return;
    Write(body->centreOfMass, metres);
    // The flag is 0 only for exactly (0, 0, 0), so setting that value withdraws an earlier centre.
    // No member holds the centre, so without a body the call has no effect, and XSave does not
    // write it.
    body->hasCentreOfMass = metres.x != 0.0f || metres.y != 0.0f || metres.z != 0.0f ? 1 : 0;
}

void RigidBody::SetGravityScale(float scale)
{
    // Kept in the member as well, so the scale is saved even when no body exists yet.
    gravityScale = scale;
    if (KvPhysDynamicProps* body = Body(PhysIndex()))
        body->gravityScale = scale;
}

void RigidBody::AddImpulse(const TVector3<float>& atPointM, const TVector3<float>& impulse)
{
    const int32_t index = PhysIndex();
    KvPhysKineticProps* kinetic = Kinetic(index);
    int32_t position[3];
    if (!kinetic || !g_physics->FindPosition(index, position))
        return;
    // Positions are whole numbers in units of 1/8192 m. A body at x = 16384 is at 2.0 m, so an
    // impulse at x = 2.5 m has a lever of 0.5 m.
    const float lever[3] = {atPointM.x - float(position[0]) / 8192.0f, atPointM.y - float(position[1]) / 8192.0f,
                            atPointM.z - float(position[2]) / 8192.0f};
    const float vector[3] = {impulse.x, impulse.y, impulse.z};
    g_physics->Queue(*kinetic, 4, lever, vector);
}

void RigidBody::AddForce(const TVector3<float>& force)
{
    KvPhysKineticProps* kinetic = Kinetic(PhysIndex());
    if (!kinetic)
        return;
    // No point is given, so unlike AddImpulse this needs no position lookup and passes a zero
    // lever.
    const float lever[3] = {0.0f, 0.0f, 0.0f};
    const float vector[3] = {force.x, force.y, force.z};
    g_physics->Queue(*kinetic, 1, lever, vector);
}

void RigidBody::AddAcceleration(const TVector3<float>& acceleration)
{
    if (KvPhysKineticProps* kinetic = Kinetic(PhysIndex()))
    {
        // The value is added to the velocity at once, without a time step: (1, 0, 0) plus (0, 2,
        // 0) gives (1, 2, 0). Two calls add it twice.
        Write(kinetic->v, Read(kinetic->v) + acceleration);
        Wake(*kinetic);
    }
}

void RigidBody::AddAngularAcceleration(const TVector3<float>& degrees)
{
    if (KvPhysKineticProps* kinetic = Kinetic(PhysIndex()))
    {
        // Added at once like the linear one, but converted first: 90 degrees adds about 1.5708 to
        // the record.
        Write(kinetic->av, Read(kinetic->av) + degrees * kDegToRad);
        Wake(*kinetic);
    }
}

void RigidBody::XSer(XNode& node)
{
    Component::XSer(node);
    // Each helper serves both directions, so one list of keys keeps loading and saving alike. A
    // key missing on load leaves the member unchanged.
    const auto flag = [&node](const char* key, bool& value) {
        if (!node.loading)
            node.AddChild(key).value.SetBool(value);
        else if (XNode* child = node.FindChild(key))
            value = child->value.GetBool();
    };
    const auto number = [&node](const char* key, float& value) {
        if (!node.loading)
            node.AddChild(key).value.SetDouble(value);
        else if (XNode* child = node.FindChild(key))
            value = float(child->value.GetDouble());
    };
    flag("StartSleeping", startSleeping);
    flag("AllowSleeping", allowSleeping);
    number("Mass", mass);
    flag("MassByObject", massByObject);
    flag("InertiaByObject", inertiaByObject);
    if (!node.loading)
        inertia.XSer(node.AddChild("Inertia"));
    else if (XNode* child = node.FindChild("Inertia"))
        inertia.XSer(*child);
    // Goes through a copy so that a bad loaded factor never reaches the member. A loaded -2
    // becomes 0.001, and NaN keeps the factor held before.
    float factor = inertiaMul;
    number("InertiaMul", factor);
    inertiaMul = node.loading ? LoadedInertiaMul(factor, inertiaMul) : factor;
    number("GravityScale", gravityScale);
    if (node.loading)
    {
        // The loaded values also become those that the ByObject switches return to after a script
        // has set others. Loading changes only members and does not touch the body.
        objectMass = mass;
        objectInertia = inertia;
    }
}

// XLoad reads the fields in this same order and width, so a change to either needs a new version
// number.
void RigidBody::XSave(XFile& file) const
{
    SaveStart(file, 1);
    file.WriteUInt8(startSleeping ? 1 : 0);
    file.WriteUInt8(allowSleeping ? 1 : 0);
    file.WriteFloat(mass);
    file.WriteUInt8(massByObject ? 1 : 0);
    file.WriteUInt8(inertiaByObject ? 1 : 0);
    file.WriteFloat(inertia.x);
    file.WriteFloat(inertia.y);
    file.WriteFloat(inertia.z);
    file.WriteFloat(inertiaMul);
    file.WriteFloat(gravityScale);
}

void RigidBody::XLoad(XFile& file)
{
    const uint16_t version = LoadStart(file, 1);
    // A record of version 0 has none of these fields, and the members keep their values.
    if (version >= 1)
    {
        startSleeping = file.ReadUInt8() != 0;
        allowSleeping = file.ReadUInt8() != 0;
        mass = file.ReadFloat();
        massByObject = file.ReadUInt8() != 0;
        inertiaByObject = file.ReadUInt8() != 0;
        inertia.x = file.ReadFloat();
        inertia.y = file.ReadFloat();
        inertia.z = file.ReadFloat();
        inertiaMul = LoadedInertiaMul(file.ReadFloat(), inertiaMul);
        gravityScale = file.ReadFloat();
    }
    // Outside the version check, so the values kept for a version 0 record become the object's own
    // as well.
    objectMass = mass;
    objectInertia = inertia;
}
} // namespace ke::scene
