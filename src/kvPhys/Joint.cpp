/*
 * Creates, retypes, describes and frees physics joints, and keeps them in groups. A joint is a
 * pool record whose untyped data pointer leads to a second record, and its type alone tells which
 * struct that is, so the two change together in SetType and Cleanup. A group owns its joints
 * through a chain of separate pool links: AddJoint appends, the query methods hand out borrowed
 * pointers, and Destroy returns everything to the pool. A failed creation gives back what it had
 * taken and returns null.
 */
#include "kvPhys/Joint.h"

#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysReport.h"
#include "kv_t/PrintStream.h"

#include <cstdio>

namespace
{
using JointLink = _TSimpleChain_<_KvPhysJoint*>;

// Has to agree with Cleanup on the struct for each type, because the record is given back through
// the same pool template. A new joint type needs a case here, in Cleanup and in Describe, a name
// in GetTypeName, and a wider range check in SetType.
void* TakeRecord(uint8_t type)
{
    switch (type)
    {
    case _KvPhysJoint::kFixed:
        return kvphys::PoolTakeZeroed<_KvPhysJointFixed>();
    case _KvPhysJoint::kSlider:
        return kvphys::PoolTakeZeroed<_KvPhysJointSlider>();
    case _KvPhysJoint::kHinge:
        return kvphys::PoolTakeZeroed<_KvPhysJointHinge>();
    case _KvPhysJoint::kWheel:
        return kvphys::PoolTakeZeroed<_KvPhysJointWheel>();
    case _KvPhysJoint::kPivoted:
        return kvphys::PoolTakeZeroed<_KvPhysJointPivoted>();
    default:
        return nullptr;
    }
}

std::string Fixed2(float value)
{
    // Large enough for the longest finite float: sign, 39 digits, point, two decimals and the
    // terminator make 44 characters.
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", double(value));
    return text;
}

// Rows of "(" and four values each followed by ","; the translation in
// metres.
std::string MatrixText(const TMatrix4<float>& m, bool multiLine)
{
    std::string text;
    for (int r = 0; r < 4; ++r)
    {
        text += "(";
        // Only the first three values of the last row are a translation, so only they are divided:
        // 4096 prints as "0.50,". The fourth is printed as it stands.
        for (int c = 0; c < 4; ++c)
            text += Fixed2(r == 3 && c < 3 ? m(r, c) / 8192.0f : m(r, c)) + ",";
        text += multiLine ? ")\n" : (r < 3 ? ")," : ")");
    }
    return text;
}

std::string LimitsText(const _KvPhysJointAxis& axis, bool multiLine)
{
    return "Limits=" + Fixed2(axis.limits[0]) + "," + Fixed2(axis.limits[1]) + "," + Fixed2(axis.limits[2]) +
           (multiLine ? "\nVal=" : " Val=") + Fixed2(axis.val);
}

std::string AxisText(const _KvPhysJointAxis& axis, bool multiLine)
{
    return LimitsText(axis, multiLine) + (multiLine ? "\nAxis=" : " Axis=") + std::to_string(axis.axis);
}

std::string PivotText(const float pivot[3])
{
    return Fixed2(pivot[0] / 8192.0f) + ", " + Fixed2(pivot[1] / 8192.0f) + ", " + Fixed2(pivot[2] / 8192.0f);
}
} // namespace

_KvPhysJoint* _KvPhysJoint::Create(uint8_t type)
{
    _KvPhysJoint* joint = kvphys::PoolTakeZeroed<_KvPhysJoint>();
    if (!joint)
        return nullptr;
    // SetType begins with Cleanup, which reads the joint's type, so the record has to come zeroed
    // from the pool and not with leftover contents.
    if (joint->SetType(type) != 0)
    {
        joint->Cleanup();
        joint->objIdxA = joint->objIdxB = 0;
        kvphys::PoolGive(joint);
        return nullptr;
    }
    return joint;
}

int _KvPhysJoint::SetType(uint8_t newType)
{
    // The old record goes first, so a refused type or an empty pool leaves a dummy joint, not the
    // previous one. Setting the same type again yields a fresh zeroed record.
    Cleanup();
    if (newType > kPivoted)
        return -1;
    if (newType != kDummy)
    {
        data = TakeRecord(newType);
        if (!data)
            return -1;
    }
    // Written only once the record exists, so type never names a struct that data does not point
    // to.
    type = newType;
    return 0;
}

void _KvPhysJoint::Cleanup()
{
    // The type selects the cast, and with it the pool the record returns to. For an unknown type
    // that pool cannot be told, so only a warning is printed.
    switch (type)
    {
    case kDummy:
        break;
    case kFixed:
        kvphys::PoolGive(static_cast<_KvPhysJointFixed*>(data));
        break;
    case kSlider:
        kvphys::PoolGive(static_cast<_KvPhysJointSlider*>(data));
        break;
    case kHinge:
        kvphys::PoolGive(static_cast<_KvPhysJointHinge*>(data));
        break;
    case kWheel:
        kvphys::PoolGive(static_cast<_KvPhysJointWheel*>(data));
        break;
    case kPivoted:
        kvphys::PoolGive(static_cast<_KvPhysJointPivoted*>(data));
        break;
    default:
        kvphys::PrintReport(kvMsgYellow, {"WARN: Cannot cleanup a joint of an unknown type!\n"});
        break;
    }
    // Makes a repeated call harmless: Create runs Cleanup again after a failed SetType has already
    // done so.
    data = nullptr;
    type = kDummy;
}

const char* _KvPhysJoint::GetTypeName() const
{
    // Indexed by type, so the names must stay in the order of the type values.
    static const char* const kNames[] = {"DUMMY", "FIXED", "SLIDER", "HINGE", "WHEEL", "PIVOTED"};
    return type <= kPivoted ? kNames[type] : "*invalid*";
}

std::string _KvPhysJoint::Describe(bool multiLine) const
{
    // Wheel and pivoted joints keep each part on one line and break only between parts; the
    // simpler types pass multiLine on to their formatter.
    const std::string sep = multiLine ? "\n" : "";
    switch (type)
    {
    case kDummy:
        return "";
    case kFixed:
        return MatrixText(static_cast<const _KvPhysJointFixed*>(data)->matrix, multiLine);
    case kSlider:
        return AxisText(static_cast<const _KvPhysJointSlider*>(data)->axis, multiLine);
    case kHinge:
        return AxisText(static_cast<const _KvPhysJointHinge*>(data)->axis, multiLine);
    case kWheel:
    {
        const auto& w = *static_cast<const _KvPhysJointWheel*>(data);
        return "Pos: " + MatrixText(w.pos, false) + sep + "Damper: " + LimitsText(w.damper, false) +
               " Axis=" + std::to_string(w.damper.axis) + sep + "Steer: " + AxisText(w.steer, false) + sep +
               "T-Pivot: " + PivotText(w.pivot) + sep + "Rot: " + AxisText(w.rot, false);
    }
    case kPivoted:
    {
        const auto& p = *static_cast<const _KvPhysJointPivoted*>(data);
        return "Pos: " + MatrixText(p.pos, false) + sep + "T-Pivot: " + PivotText(p.pivot) + sep + "Rot: " +
               AxisText(p.rot, false);
    }
    default:
        return "invalid";
    }
}

_KvPhysJoint* _KvPhysJointGroup::AddJoint(uint8_t type)
{
    _KvPhysJoint* joint = _KvPhysJoint::Create(type);
    if (!joint)
        return nullptr;
    // A joint outside the chain would be found by no query and freed by no
    // Destroy: without a link it goes back at once.
    JointLink* link = kvphys::PoolTake<JointLink>();
    if (!link)
    {
        joint->Cleanup();
        kvphys::PoolGive(joint);
        return nullptr;
    }
    // The link is not taken zeroed, so both fields are set before it joins the chain.
    link->value = joint;
    link->next = nullptr;
    // Walks the address of each next pointer, so an empty group and a longer chain are extended by
    // the same assignment. Joints stay in the order they were added, at the cost of a full walk
    // for each.
    JointLink** tail = &joints;
    while (*tail)
        tail = &(*tail)->next;
    *tail = link;
    return joint;
}

int _KvPhysJointGroup::LoadJoints(_KvPhysJoint** out, int max) const
{
    // Stops at max without saying whether more joints follow, so a result equal to max may be
    // incomplete. The joints still belong to the group.
    int n = 0;
    for (const JointLink* link = joints; link && n < max; link = link->next)
        out[n++] = link->value;
    return n;
}

int _KvPhysJointGroup::FindJointsOfObject(_KvPhysJoint** out, int max, int32_t objIdx) const
{
    int n = 0;
    for (const JointLink* link = joints; link && n < max; link = link->next)
        if (link->value && (link->value->objIdxA == objIdx || link->value->objIdxB == objIdx))
            out[n++] = link->value;
    return n;
}

int _KvPhysJointGroup::FindJointsOfType(_KvPhysJoint** out, int max, uint8_t type) const
{
    int n = 0;
    for (const JointLink* link = joints; link && n < max; link = link->next)
        if (link->value && link->value->type == type)
            out[n++] = link->value;
    return n;
}

void _KvPhysJointGroup::Destroy(bool deleteGroup)
{
    while (JointLink* link = joints)
    {
        // The head moves on before the link is given back, since next must not be read afterwards.
        // When the loop ends the chain is empty, and a group that is kept can take new joints.
        // Pointers obtained from the query methods are invalid from here on.
        joints = link->next;
        if (_KvPhysJoint* joint = link->value)
        {
            joint->Cleanup();
            joint->objIdxA = joint->objIdxB = 0;
            kvphys::PoolGive(joint);
        }
        kvphys::PoolGive(link);
    }
    // Only for a group that itself came from the pool; nothing may touch the object after this
    // call.
    if (deleteGroup)
        kvphys::PoolGive(this);
}
