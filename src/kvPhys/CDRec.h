#pragma once

// QvCDRec: the record through which every collision query reports what it
// found. Side 0 is the collider (the volume whose query it is), side 1 the
// collidee; a routine whose first primitive is the collidee gets orie = 1,
// and still writes the collider's data to side 0. Contact normals point from
// side 0 to side 1. The record owns its contact list: the nodes go back to
// their pool when the record is cleared or ends. Debug shapes are collected
// only into a list the caller hangs on the record after Init and owns.
//
// CDStats and CDScratch are process-wide and unlocked: collision queries run
// on one thread, one after another.

#include "kv_t/CDQuery.h"
#include "kv_t/Vec3.h"

#include <cstdint>
#include <vector>

struct _QvObj2_;

// A segment of a query: origin, unit direction and length in DC.
struct KvCDSegment
{
    KvVec3f origin;
    KvVec3f dir;
    float length;
};

struct QvCDSphere4
{
    KvVec3f centre;
    float radius;
};

struct QvCDNormalHistogram
{
    uint8_t enabled;
    KvDirHistogram27 cells;
};

// A shape a query drew for debugging: a sphere (kind 1: centre, radius) or
// a box (kind 3: min corner, max corner).
struct QvCDDebugShape
{
    uint8_t kind;
    uint8_t flags; // bit 0: the caller's flag
    int16_t style;
    float colour[4];
    float shape[6];
};

struct QvCDDebugShapes
{
    std::vector<QvCDDebugShape> shapes;

    // Style -1 is the default style 3. The new shape's index.
    int AddSphere(const int32_t sphere[4], const float colour[4], int16_t style, uint8_t flag);
    int AddBox(const int32_t min[3], const int32_t max[3], const float colour[4]);
};

// Contact nodes are the hit chain's links: v the normal, key the depth, p
// the collider-side point, other the collidee object and otherPoint the
// collidee-side point.
using QvCDContactNode = QvCDInfoLink;

struct QvCDRec
{
    QvCDSphere4 sideSphere[2];
    float swellBase;
    float extraMargin[2];
    float depth;
    int32_t swellInt;
    int32_t swellLeft;
    float reach[2];
    float hitT;
    KvVec3f normalSum;
    int64_t count;
    int64_t limit;
    QvCDDebugShapes* debugShapes;
    int32_t voxelStats[2];
    KvVec3f normal;
    float lastDepth;
    KvVec3f sidePoint[2];
    QvCDSphere4 bestSphere[2];
    _QvObj2_* bestCollidee;
    KvVec3f hitOffset;
    int32_t hitKind;
    KvCDSegment hitSegment;
    QvCDSphere4 hitSphere;
    _QvObj2_* collidee;
    QvCDNormalHistogram normalHistogram;
    // contacts (hitChain), contactsCapacity (maxHits), contactsCount
    // (hitCount) and listThreshold (thresholdKey).
    KvCDQuery contactList;

    QvCDRec() { Init(0.0f, 0.0f); }
    ~QvCDRec() { contactList.ReleaseHits(); }
    QvCDRec(const QvCDRec&) = delete;
    QvCDRec& operator=(const QvCDRec&) = delete;

    // Every field 0 (the contact list given back), then hitT 1e38, limit
    // 100000 and the swells derived with a depth of 0.
    void Init(float swellBaseValue, float depthValue);
    void SetFlag(uint8_t flag) { normalHistogram.enabled = flag; }
    // Counts one direction in normalHistogram; the callers check its flag.
    void AddNormal(const KvVec3f& direction) { normalHistogram.cells.Add(direction); }
    // The segment hit at t, no farther than hitT.
    void AddHit(const KvCDSegment& segment, float t);
    QvCDContactNode* AddContact(const KvVec3f& point, const KvVec3f& contactNormal, float contactDepth);
    // swellLeft after a contact of `contactDepth`: swellInt less the depth
    // truncated, never below 0, the difference taken in 64 bits (a depth past
    // the i32 range saturates and must not wrap it into a huge swell).
    void LeaveSwellAfter(float contactDepth);
    // A point contact of `contactDepth`, deeper than the ones before: the
    // depths, the reach left on each side and both swells, with the extra
    // margins counted in.
    void TakePointContactDepth(float contactDepth);
    // The contact between the spheres (a, ra) and (b, rb) whose depth and
    // distance are in CDScratch.
    void AddSphereContact(const KvVec3f& a, float ra, const KvVec3f& b, float rb, int orie);
    // The sphere-box contact held in CDScratch, when deeper than depth.
    void AddBoxContact(int orie);
};

struct KvCDScratch
{
    float depth;
    float distance;
    float distanceSq;
    KvVec3f closestA;
    KvVec3f closestB;
    KvVec3f axisPoint;
    // The last sphere-box contact.
    KvVec3f boxNormal;
    KvVec3f sphereCentre;
    KvVec3f boxCentre;
    KvVec3f spherePoint;
    KvVec3f boxPoint;
    // The last segment-box test: the box, its grown half extents and the
    // segment in box coordinates.
    KvVec3f segBoxCentre;
    KvVec3f segBoxHalf;
    KvVec3f segOrigin;
    KvVec3f segDir;
};
extern KvCDScratch CDScratch;

// Whether the caller runs on the thread of the process's first collision
// query; debug builds assert it in every query.
bool KvCDOnCollisionThread();

// Collision statistics: only ever incremented (and taken back by a routine
// that does not want its count). A long-running process passes 2^31 tests,
// so the counters wrap around as unsigned ones do, and the amount spent
// between two readings stays right across the wrap.
constexpr int kCDStatsCount = 26;
extern int32_t CDStats[kCDStatsCount];
inline void CountCDStat(int index)
{
    CDStats[index] = static_cast<int32_t>(static_cast<uint32_t>(CDStats[index]) + 1u);
}
inline void UncountCDStat(int index)
{
    CDStats[index] = static_cast<int32_t>(static_cast<uint32_t>(CDStats[index]) - 1u);
}
inline int32_t CDStatSpent(int32_t now, int32_t before)
{
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(before));
}
enum : int
{
    kCDStatSphereSphere = 0,
    kCDStatSphereContacts = 1,
    kCDStatCapsPoint = 2,
    kCDStatSphereCapsContacts = 3,
    kCDStatCapsCaps = 4,
    kCDStatPointSphere = 12,
    kCDStatPointSphereHits = 13,
    kCDStatSegSphere = 18,
    kCDStatSegSphereHits = 19,
    kCDStatSegCaps = 20,
    kCDStatSegCapsHits = 21,
    kCDStatSegBoxHits = 23,
    kCDStatSegFaceHits = 25,
};
