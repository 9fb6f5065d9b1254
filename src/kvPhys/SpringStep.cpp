/*
 * Turns the springs of the physics world into forces for one step. ApplySimpleSprings walks the
 * slots, removes springs whose objects are gone and skips those that are off, broken, without a
 * mover or at rest; ApplySimpleSpring computes a damped spring force for the others and records it
 * as an influence on each end that can take one. Spring data is in metres while object positions
 * and matrices are in DC, so values are converted with kDcPerMetre on the way in and out. The
 * activity measured in one step decides in later steps whether a resting spring is still worked
 * on.
 */
#include "kvPhys/SpringStep.h"

#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysReport.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/QvJoint.h"
#include "kvPhys/ReportBackOff.h"
#include "kv_t/EngineLog.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace KvPhysExecuteStep
{
namespace
{

constexpr const char* kLogSource = "kvPhys/kvPhysStepSprings";
constexpr const char* kWalk = "KvPhysExecuteStep::ApplySimpleSprings";
constexpr const char* kApply = "KvPhysExecuteStep::ApplySimpleSpring";

void Log(kvLogLevel level, int line, const char* function, const std::string& message)
{
    // The message goes through "%s" so that a percent sign in an object's name or path is not read
    // as a format.
    kvLogWrite(level, kLogSource, line, function, "%s", message.c_str());
}

// Each back-off is shared by all springs for one kind of message, so many springs in the same
// state draw on a single allowance.
kvphys::ReportBackOff g_noMover(1.0);
kvphys::ReportBackOff g_cannotSimulate(1.0);
kvphys::ReportBackOff g_exceeded(0.2);

struct Vec
{
    float x = 0, y = 0, z = 0;
    Vec operator-(const Vec& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec operator+(const Vec& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec operator*(float s) const { return {x * s, y * s, z * s}; }
    float Dot(const Vec& o) const { return x * o.x + y * o.y + z * o.z; }
    Vec Cross(const Vec& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
};

Vec FromArray(const float a[3])
{
    return {a[0], a[1], a[2]};
}

// p x M as a row vector, with the translation when point is set.
Vec Transform(const Vec& p, const TMatrix4<float>& m, bool point)
{
    Vec out{p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0), p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1),
            p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2)};
    // Points take the translation in row 3; directions such as velocities must leave it out.
    if (point)
        out = out + Vec{m(3, 0), m(3, 1), m(3, 2)};
    return out;
}

// One end of a spring as found for the current step. The pointers are borrowed from the world's
// tables and are not kept beyond the call that looked them up.
struct End
{
    _QvObj2_* object = nullptr;
    KvPhysKineticProps* kinetic = nullptr;
    KvPhysDynamicProps* dynamic = nullptr;
    std::optional<TMatrix4<float>> transform;
};

End Lookup(int32_t index)
{
    End end;
    end.object = QvObjArray::GetValid(QvObjWorld::Get().objects, index);
    // A missing object gives the same empty End that callers use for a world point, so they must
    // check for index -1 to tell the two apart.
    if (!end.object)
        return end;
    end.kinetic = static_cast<KvPhysKineticProps*>(end.object->kineticProps);
    end.dynamic = QvObjArray::GetValid(KvPhysWorld::Get().dynamicProps, end.object->dynamicPropsIndex);
    // Without a frame the transform stays empty, which makes the end unusable in
    // ApplySimpleSpring.
    if (end.object->frame)
        end.transform = QvJoint::WorldMatrix(*end.object->frame);
    return end;
}

std::string NameOf(const _QvObj2_* object, const char* fallback)
{
    const char* name = object ? object->name.CStr() : nullptr;
    return name ? name : fallback;
}

std::string PathOf(const _QvObj2_* object, const char* fallback)
{
    const char* path = object ? object->path.CStr() : nullptr;
    return path ? path : fallback;
}

const char* YesNo(bool value)
{
    return value ? "Yes" : "No";
}

bool InMotion(const KvPhysKineticProps* kinetic)
{
    return kinetic && kinetic->simulated && kinetic->IsAwake(0.0f);
}

void ReportRemoval(const KvPhysics::_Spring& spring, const _QvObj2_* a, const _QvObj2_* b)
{
    // Has no back-off, unlike the other reports: the caller removes the spring straight after, so
    // it is not met again in the next step.
    const std::string name1 = NameOf(a, "invalid");
    const std::string name2 = NameOf(b, spring.oIdxB == -1 ? "terrain" : "invalid");
    const std::string id = std::to_string(spring.id);
    const std::string oid1 = std::to_string(spring.oIdxA);
    const std::string oid2 = std::to_string(spring.oIdxB);
    kvphys::PrintReport(kvMsgRed, {"Error: KvPhysExecuteStep::ApplySimpleSprings: Removing spring (id=", id.c_str(),
                                   ") that has at least one invalid object: oid1=", oid1.c_str(), " name1='",
                                   name1.c_str(), "' oid2=", oid2.c_str(), " name2='", name2.c_str(), "'\n"});
    Log(kvLogLevel::Error, __LINE__, kWalk,
        fmt::format("Error: KvPhysExecuteStep::ApplySimpleSprings: Removing spring (id={}) that has at least one "
                    "invalid object: oid1={} name1='{}' oid2={} name2='{}'",
                    spring.id, spring.oIdxA, name1, spring.oIdxB, name2));
}

void ReportNoMover(const KvPhysics::_Spring& spring, const End& a, const End& b)
{
    // Asked first, so a suppressed report does not pay for building its strings.
    if (!g_noMover.Pass())
        return;
    const std::string id = std::to_string(spring.id);
    const std::string oid1 = std::to_string(spring.oIdxA);
    const std::string oid2 = std::to_string(spring.oIdxB);
    const std::string name1 = NameOf(a.object, "<invalid>");
    const std::string name2 = NameOf(b.object, "<invalid>");
    kvphys::PrintReport(kvMsgYellow,
                        {"Note: KvPhysExecuteStep::ApplySimpleSprings: Spring id=", id.c_str(),
                         " has no object that can be simulated (influenced) now: oid1=", oid1.c_str(), " kin1=",
                         YesNo(a.kinetic), " name1='", name1.c_str(), "' oid2=", oid2.c_str(), " kin2=",
                         YesNo(b.kinetic), " name2='", name2.c_str(), "'\n"});
    Log(kvLogLevel::Info, __LINE__, kWalk,
        fmt::format("KvPhysExecuteStep::ApplySimpleSprings: Spring id={} has no object that can be simulated "
                    "(influenced) now: oid1={} kin1={} name1='{}' oid2={} kin2={} name2='{}'",
                    spring.id, spring.oIdxA, YesNo(a.kinetic), name1, spring.oIdxB, YesNo(b.kinetic), name2));
}

void ReportCannotSimulate(const KvPhysics::_Spring& spring, const End& a, const End& b)
{
    if (!g_cannotSimulate.Pass())
        return;
    const std::string objects = fmt::format(
        "o1='{}' kin1={} tm1={} path1='{}' o2='{}' kin2={} tm2={} path2='{}'", NameOf(a.object, "<invalid>"),
        YesNo(a.kinetic), YesNo(a.transform.has_value()), PathOf(a.object, "<not set>"),
        NameOf(b.object, spring.oIdxB == -1 ? "<terrain>" : "<invalid>"), YesNo(b.kinetic),
        YesNo(b.transform.has_value()), PathOf(b.object, "<not set>"));
    const std::string description = spring.Describe(" ");
    const std::string id = std::to_string(spring.id);
    Log(kvLogLevel::Warning, __LINE__, kApply,
        fmt::format("Spring id={} connects two objects that cannot be simulated right now: {} objects: {}",
                    spring.id, description, objects));
    kvphys::PrintReport(kvMsgYellow, {"Warn: KvPhysExecuteStep::ApplySimpleSpring: Spring id=", id.c_str(),
                                      " connects two objects that cannot be simulated right now: ",
                                      description.c_str(), "\n  objects: ", objects.c_str(), "\n"});
}

void ReportExceeded(const KvPhysics::_Spring& spring)
{
    if (!g_exceeded.Pass())
        return;
    const std::string description = spring.Describe(" ");
    const std::string id = std::to_string(spring.id);
    Log(kvLogLevel::Warning, __LINE__, kApply,
        fmt::format("Spring id={} exceeded 10x its length: {}", spring.id, description));
    kvphys::PrintReport(kvMsgYellow, {"Warn: KvPhysExecuteStep::ApplySimpleSpring: Spring id=", id.c_str(),
                                      " exceeded 10x its length: ", description.c_str(), "\n"});
}

// The end's world point in DC and its velocity in metres per second.
void Attach(const End& end, const float attach[3], Vec& point, Vec& velocity)
{
    const Vec a = FromArray(attach);
    if (end.object && end.transform && end.kinetic)
    {
        // The attachment is scaled to DC before the transform because the matrix's translation is
        // in DC.
        point = Transform(a * kvphys::kDcPerMetre, *end.transform, true);
        // Linear velocity plus the part due to spin. The cross product is formed in the object's
        // local frame and then rotated into the world, so av is taken as local; swapping the
        // operands would flip its sign. The attachment stays in metres here, which keeps the
        // result in metres per second.
        velocity = FromArray(end.kinetic->v) + Transform(a.Cross(FromArray(end.kinetic->av)), *end.transform, false);
        return;
    }
    // A world point is already given in world metres and stands still.
    point = a * kvphys::kDcPerMetre;
    velocity = {};
}
} // namespace

void ApplySimpleSprings(const KvPhysStepContext* context, int64_t startUs, int64_t stepUs)
{
    KvPhysics::SpringManager& manager = KvPhysWorld::Get().springs;
    // Walking by slot id lets springs be removed on the way: a freed slot simply comes back null.
    // The mark is read again on each round.
    for (int32_t id = 0; id < manager.Springs().GetHighWaterMark(); ++id)
    {
        const KvPhysics::_Spring* spring = manager.GetSpring(id);
        if (!spring)
            continue;
        const End a = Lookup(spring->oIdxA);
        const End b = spring->oIdxB == -1 ? End{} : Lookup(spring->oIdxB);
        const bool missingA = !a.object;
        const bool missingB = spring->oIdxB != -1 && !b.object;
        if (missingA || missingB)
        {
            // Has to come before the removal, which frees the record it reads.
            ReportRemoval(*spring, a.object, b.object);
            // Copied because removing A's springs may release this record while B's index is still
            // needed. Other springs of a missing object go with it, without a report of their own.
            const int32_t oIdxA = spring->oIdxA;
            const int32_t oIdxB = spring->oIdxB;
            if (missingA)
                manager.RemoveAllSprings(oIdxA);
            if (missingB)
                manager.RemoveAllSprings(oIdxB);
            // A spring its objects' chains did not hold would be met again.
            if (manager.GetSpring(id) == spring)
                manager.RemoveSpring(id);
            continue;
        }
        // Such springs keep their slot and chain links; they only stop acting.
        if (!spring->enabled || spring->broken)
            continue;
        // Concerns object pairs only. A spring to a world point whose A end has no kinetic props
        // passes here and, while its activity is high enough, is reported by ApplySimpleSpring
        // instead.
        if (!a.kinetic && !b.kinetic && spring->oIdxB != -1)
        {
            ReportNoMover(*spring, a, b);
            continue;
        }
        // A spring between resting objects is still applied until its activity drops below 0.05; a
        // new one starts at 1 and so gets its turn. Once skipped, its activity is not measured
        // again, so it stays skipped until an end is in motion.
        const bool moving = InMotion(a.kinetic) || (spring->oIdxB != -1 && InMotion(b.kinetic));
        if (!moving && spring->activity < 0.05f)
            continue;
        ApplySimpleSpring(context, id, startUs, stepUs);
    }
}

void ApplySimpleSpring(const KvPhysStepContext* context, int springId, int64_t startUs, int64_t stepUs)
{
    (void)context;
    // The id must name a live spring; the walk above has just checked it.
    KvPhysics::_Spring& spring = *KvPhysWorld::Get().springs.GetSpring(springId);
    const End a = Lookup(spring.oIdxA);
    const End b = spring.oIdxB == -1 ? End{} : Lookup(spring.oIdxB);
    const bool usableA = a.dynamic && a.kinetic && a.transform;
    const bool usableB = b.dynamic && b.kinetic && b.transform;
    // One usable end is enough, since a spring may hang from a world point or from an object that
    // does not move.
    if (!usableA && !usableB)
    {
        ReportCannotSimulate(spring, a, b);
        return;
    }
    Vec pointA, velocityA, pointB, velocityB;
    Attach(a, spring.attachA, pointA, velocityA);
    Attach(b, spring.attachB, pointB, velocityB);
    const Vec d = pointB - pointA;
    const float len = std::sqrt(d.Dot(d));
    const float lenM = len / kvphys::kDcPerMetre;
    // Below a millimetre the direction from A to B is too poorly defined to push along. This and
    // the slack return below also leave the measured activity as it was.
    if (lenM < 0.001f)
        return;
    const Vec dir = d * float(1.0 / (double(len) + 1e-18));
    // Positive when stretched, negative when compressed.
    const float x = lenM - spring.restLen;
    // Slack is a dead zone and is not subtracted outside it. With rest length 1, slack 0.1 and
    // stiffness 200, a length of 1.05 gives no force, while 1.2 gives the full 200 * 0.2 = 40.
    if (spring.slack > std::fabs(x))
        return;
    float xl = x;
    // The limits cap the stretch that counts towards the force, not the length itself. With rest
    // length 1, maxExt 0.5 and stiffness 200, a length of 2 counts as 0.5 and gives 100.
    if (spring.maxCompr != 0.0f)
        xl = std::max(xl, -spring.maxCompr);
    if (spring.maxExt != 0.0f)
        xl = std::min(xl, spring.maxExt);
    const float fs = spring.stiffness * xl;
    // The sign is kept, so with a positive stiffness only stretching can break a spring, and
    // damping does not count. The force of this step is still applied; the walk skips the spring
    // from the next step on.
    if (spring.breakForce != 0.0f && fs > spring.breakForce)
        spring.broken = 1;
    // The relative speed along dir is positive when the ends move apart, so damping then adds to
    // the pull: 2 m/s with damping 5 adds 10. When they close in, it takes away from it.
    const float force = (velocityB - velocityA).Dot(dir) * spring.damping + fs;
    // Only reports; the force goes on unreduced. With stiffness 200 the threshold is 2000, damping
    // included.
    if (std::fabs(force) > 10.0f * spring.stiffness)
        ReportExceeded(spring);

    // Activity is refreshed at intervals rather than in each step. The initial lastMeasureUs of
    // -1000000 makes the first step measure at once, even at time 0.
    if (startUs - spring.lastMeasureUs >= spring.measureIntervalUs)
    {
        float mass = 1.0f;
        if (a.dynamic && b.dynamic)
            mass = std::min(a.dynamic->mass, b.dynamic->mass);
        else if (a.dynamic || b.dynamic)
            mass = (a.dynamic ? a.dynamic : b.dynamic)->mass;
        // Length change per second over the set interval. On the first measurement lastLength is
        // 0, so the whole length counts as change and activity starts high.
        const float rate = std::fabs(lenM - spring.lastLength) / (float(spring.measureIntervalUs) * 1e-6f);
        // Relates the speed of change to stiffness and the lighter mass: 0.01 m in 0.1 s is 0.1
        // m/s, which with stiffness 200 and mass 100 gives 0.2. The lower bound on the mass avoids
        // a division by zero.
        const float a1 = std::min(1.0f, rate * spring.stiffness / std::max(0.001f, mass));
        int32_t radiusDc = 8192;
        if (a.dynamic && b.dynamic)
            radiusDc = std::min(a.object->radius, b.object->radius);
        else if (a.dynamic || b.dynamic)
            radiusDc = (a.dynamic ? a.object : b.object)->radius;
        const float radius = float(radiusDc) / kvphys::kDcPerMetre;
        // Cosine between the current and last measured directions, so it must be taken before
        // lastDir is overwritten. The first time lastDir is zero and c is 0.
        const float c = dir.Dot(FromArray(spring.lastDir));
        spring.lastLength = lenM;
        spring.lastDir[0] = dir.x;
        spring.lastDir[1] = dir.y;
        spring.lastDir[2] = dir.z;
        spring.lastForce = fs;
        spring.lastMeasureUs = startUs;
        spring.lastStepUs = stepUs;
        // The factor is 0 for an unchanged direction and 1 for a reversed one. Unlike a1, this
        // share is not capped at 1.
        const float a2 = (0.5f - 0.5f * c) * rate / std::max(0.001f, radius);
        spring.activity = std::max(a1, a2);
    }

    const End* ends[2] = {&a, &b};
    const Vec points[2] = {pointA, pointB};
    for (int e = 0; e < 2; ++e)
    {
        const End& end = *ends[e];
        // An end that cannot take a force is passed over, and the other end still gets its own.
        if (!end.kinetic || !end.dynamic)
            continue;
        _KvPhysStepInfluenceRec* influence = end.kinetic->AddInfluence();
        if (!influence)
            continue;
        // Replaces the low six bits with 1 and keeps the higher ones.
        influence->flags = (influence->flags & ~0x3fu) | 1u;
        // dir runs from A to B, so a positive force draws A towards B and B towards A with equal
        // strength.
        const Vec f = dir * (e == 0 ? force : -force);
        influence->force[0] = f.x;
        influence->force[1] = f.y;
        influence->force[2] = f.z;
        const int32_t* position = end.object->position;
        // The point of attack is an offset from the object's position in metres, along world axes.
        influence->point[0] = (points[e].x - float(position[0])) / kvphys::kDcPerMetre;
        influence->point[1] = (points[e].y - float(position[1])) / kvphys::kDcPerMetre;
        influence->point[2] = (points[e].z - float(position[2])) / kvphys::kDcPerMetre;
        const End& other = *ends[1 - e];
        // The larger of the spring's activity and the act of the object at the other end, so a
        // lively partner raises the weight even when the spring itself has settled.
        float weight = spring.activity;
        if (other.kinetic && other.kinetic->act > weight)
            weight = other.kinetic->act;
        influence->weight = weight;
    }
}
} // namespace KvPhysExecuteStep
