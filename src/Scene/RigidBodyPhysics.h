#pragma once

// The physics records behind a rigid body, found by its object's physics
// entity index: the kinetic state (KvPhysKineticProps), the body
// (KvPhysDynamicProps) and the object's position. The physics, which the
// scene does not see, installs them (InstallRigidBodyPhysics); until it
// does no object has any, and every rigid body keeps to its own settings.
//
// Main thread only, between simulation steps.

#include <cstdint>

struct KvPhysDynamicProps;
struct KvPhysKineticProps;

namespace ke::scene
{
class RigidBodyPhysics
{
public:
    virtual ~RigidBodyPhysics() = default;
    // Null when the index names no object or the object has none.
    virtual KvPhysKineticProps* FindKinetic(int32_t index) = 0;
    virtual KvPhysDynamicProps* FindBody(int32_t index) = 0;
    // The object's position (DC); false without an object.
    virtual bool FindPosition(int32_t index, int32_t out[3]) = 0;
    // A node of that kind (1 force, 4 impulse) with weight 1 at the head
    // of the state's queue; false when none can be had.
    virtual bool Queue(KvPhysKineticProps& kinetic, uint32_t kind, const float lever[3], const float vector[3]) = 0;
    // Activity 0, no velocity and the queue emptied.
    virtual void Sleep(KvPhysKineticProps& kinetic) = 0;
    // The activity is not 0 or a queued node weighs above 0.
    virtual bool IsAwake(const KvPhysKineticProps& kinetic) = 0;
    // The body's inertia on the three axes (1, 1, 1 without a form).
    virtual void GetInertia(const KvPhysDynamicProps& body, float out[3]) = 0;
};

// Null takes the installed records away; the object stays its owner's.
void InstallRigidBodyPhysics(RigidBodyPhysics* physics);
RigidBodyPhysics* GetRigidBodyPhysics();
} // namespace ke::scene
