#pragma once

// Joints: how two physics objects hang together (a hull and its wheels, a
// body and a pivoted part), as data for the vehicle code and the debug
// drawing; nothing here integrates them. A joint holds the two object
// indices, its type and a zeroed type record from that type's pool; a joint
// group owns a chain of joints and may name an owner object. Objects name
// their groups through 'jgrp' special properties. Pool exhaustion gives null
// or -1 and prints nothing. No locks.

#include "Core/Math/Matrix.h"
#include "kv_t/SimpleChain.h"

#include <cstdint>
#include <string>

enum : uint32_t
{
    kQvSpecialJointGroup = 0x6A677270, // 'jgrp'
    kQvSpecialCarProps = 0x70636172,   // 'pcar'
};

struct _KvPhysJointAxis
{
    float limits[3];
    float val;
    // 0 x, 1 y, 2 z, -1 none.
    int32_t axis;
};

struct _KvPhysJointFixed
{
    TMatrix4<float> matrix;
};
struct _KvPhysJointSlider
{
    _KvPhysJointAxis axis;
};
struct _KvPhysJointHinge
{
    _KvPhysJointAxis axis;
};
struct _KvPhysJointWheel
{
    TMatrix4<float> pos;
    _KvPhysJointAxis damper;
    _KvPhysJointAxis steer;
    // DC.
    float pivot[3];
    _KvPhysJointAxis rot;
};
struct _KvPhysJointPivoted
{
    TMatrix4<float> pos;
    float pivot[3];
    _KvPhysJointAxis rot;
};

struct _KvPhysJoint
{
    enum Type : uint8_t
    {
        kDummy = 0,
        kFixed = 1,
        kSlider = 2,
        kHinge = 3,
        kWheel = 4,
        kPivoted = 5,
    };

    uint8_t type;
    int32_t objIdxA;
    int32_t objIdxB;
    // The type's record, owned by the joint; null for DUMMY.
    void* data;

    // A joint of that type with indices 0, or null.
    static _KvPhysJoint* Create(uint8_t type);
    // A fresh zeroed record of the new type; -1 leaves a DUMMY joint.
    int SetType(uint8_t newType);
    // Gives the record back; always leaves a DUMMY joint.
    void Cleanup();
    int SetObjects(int32_t a, int32_t b)
    {
        objIdxA = a;
        objIdxB = b;
        return 0;
    }
    const char* GetTypeName() const;
    std::string Describe(bool multiLine) const;
};

struct _KvPhysJointGroup
{
    _TSimpleChain_<_KvPhysJoint*>* joints;
    int32_t ownerIdx;

    // Appended at the chain's tail; null when the joint or its link cannot
    // be had.
    _KvPhysJoint* AddJoint(uint8_t type);
    // The first max joint pointers, null ones included; how many.
    int LoadJoints(_KvPhysJoint** out, int max) const;
    // Matches in chain order, at most max (at least 1); how many.
    int FindJointsOfObject(_KvPhysJoint** out, int max, int32_t objIdx) const;
    int FindJointsOfType(_KvPhysJoint** out, int max, uint8_t type) const;
    // Every joint back to its pools; with deleteGroup the group too.
    void Destroy(bool deleteGroup);
};
