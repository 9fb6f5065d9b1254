/*
 * Collects the results of collision routines in one QvCDRec. A test leaves depth, distance and
 * points in CDScratch, and the matching Add method must read them before the next test overwrites
 * them. Init has to run before a query is set up, since it also clears the histogram flag, the
 * debug list pointer and the contact list. A segment hit replaces hitT, and a contact kept outside
 * the list raises the stored depth and shrinks swellLeft, so later candidates have to beat what is
 * already held.
 */
#include "kvPhys/CDRec.h"

#include "kvPhys/PhysMath.h"
#include "kv_t/Assert.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>

KvCDScratch CDScratch;
int32_t CDStats[kCDStatsCount];

bool KvCDOnCollisionThread()
{
    // The first caller fixes the thread for the rest of the process. Constructing a QvCDRec runs
    // Init, whose assert can be that first call.
    static const std::thread::id first = std::this_thread::get_id();
    return first == std::this_thread::get_id();
}

void QvCDRec::Init(float swellBaseValue, float depthValue)
{
    KE_ASSERT(KvCDOnCollisionThread());
    // The nodes go back to their pool before contactList is reset below; the other order would
    // lose the chain that leads to them.
    contactList.ReleaseHits();
    sideSphere[0] = sideSphere[1] = {};
    extraMargin[0] = extraMargin[1] = 0.0f;
    normalSum = normal = hitOffset = {};
    count = 0;
    voxelStats[0] = voxelStats[1] = 0;
    lastDepth = 0.0f;
    sidePoint[0] = sidePoint[1] = {};
    bestSphere[0] = bestSphere[1] = {};
    bestCollidee = collidee = nullptr;
    debugShapes = nullptr;
    hitKind = 0;
    hitSegment = {};
    hitSphere = {};
    normalHistogram = {};
    contactList = {};

    // Large enough that min(length, hitT) yields the segment's own length until a first hit is
    // stored.
    hitT = 1e38f;
    limit = 100000;
    swellBase = swellBaseValue;
    depth = depthValue;
    // Truncation drops the fraction: a base of 2.9 gives swellInt 2 and swellLeft 2, while -1.5
    // gives swellInt -1 and swellLeft 0.
    swellInt = kvphys::TruncToInt(swellBase);
    swellLeft = std::max(swellInt, 0);
    reach[0] = reach[1] = swellBase;
}

void QvCDRec::AddHit(const KvCDSegment& segment, float t)
{
    // Stored without a comparison, so the caller must already have limited t to the old hitT, as
    // QvVolumeCDIsect does.
    hitT = t;
    normal = segment.dir;
    bestCollidee = collidee;
    ++count;
    sidePoint[1] = segment.origin + segment.dir * t;
}

QvCDContactNode* QvCDRec::AddContact(const KvVec3f& point, const KvVec3f& contactNormal, float contactDepth)
{
    // The insertion returns the info embedded in a node, and stepping back by its offset recovers
    // the node. Null passes through, so callers check before filling in the collidee's data.
    QvCDInfo* info = contactList.InsertHitSorted(point, contactNormal, contactDepth);
    // The node's link holds the info right after its next pointer.
    return info ? reinterpret_cast<QvCDContactNode*>(reinterpret_cast<char*>(info) - offsetof(QvCDContactNode, value))
                : nullptr;
}

void QvCDRec::LeaveSwellAfter(float contactDepth)
{
    // With swellInt 10, a depth of 3.7 leaves 7 and a depth of 25 leaves 0.
    const int64_t left = int64_t{swellInt} - kvphys::TruncToInt(contactDepth);
    swellLeft = static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

void QvCDRec::TakePointContactDepth(float contactDepth)
{
    lastDepth = depth = contactDepth;
    reach[0] = swellBase + extraMargin[0] - contactDepth;
    reach[1] = swellBase + extraMargin[1] - contactDepth;
    // Must precede LeaveSwellAfter, which subtracts from swellInt. With base 10, margins 2 and 1
    // and depth 4, reach becomes 8 and 7, swellInt 13 and swellLeft 9.
    swellInt = kvphys::TruncToInt(swellBase + extraMargin[0] + extraMargin[1]);
    LeaveSwellAfter(contactDepth);
}

void QvCDRec::AddSphereContact(const KvVec3f& a, float ra, const KvVec3f& b, float rb, int orie)
{
    CountCDStat(kCDStatSphereContacts);
    const float d = CDScratch.depth;
    const float dist = CDScratch.distance;
    const float a1 = ra + extraMargin[0];
    const float b1 = rb + extraMargin[1];
    // Points from collider to collidee for either orie. For orie 0 without margins, a at x = 0 and
    // b at x = 8, both of radius 5, give n = +x, point0 at x = 5 and point1 at x = 3, an overlap
    // of 2.
    const KvVec3f n = orie == 0 ? (b - a) / dist : (a - b) / dist;
    const auto complete = [this](QvCDContactNode* node, const KvVec3f& otherPoint) {
        if (!node)
            return false;
        node->value.other = collidee;
        node->value.otherPoint = otherPoint;
        return true;
    };
    // In list mode this method leaves lastDepth alone, so one listed contact does not raise the
    // bar for the next.
    if (d > lastDepth)
    {
        if (orie == 0)
        {
            sideSphere[0] = {a, a1};
            sideSphere[1] = {b, b1};
        }
        else
        {
            sideSphere[0] = {b, b1};
            sideSphere[1] = {a, a1};
        }
        normal = n;
        if (normalHistogram.enabled)
            AddNormal(-n);
        const KvVec3f point0 = sideSphere[0].centre + n * sideSphere[0].radius;
        const KvVec3f point1 = sideSphere[1].centre - n * sideSphere[1].radius;
        if (contactList.maxHits != 0)
        {
            if (complete(AddContact(point0, n, d), point1))
                LeaveSwellAfter(depth);
            ++count;
            return;
        }
        lastDepth = d;
        sidePoint[0] = point0;
        bestSphere[0] = sideSphere[0];
        sidePoint[1] = point1;
        bestSphere[1] = sideSphere[1];
        bestCollidee = collidee;
        normalSum += n * d;
        depth = d;
        LeaveSwellAfter(d);
        ++count;
        return;
    }
    if (contactList.maxHits != 0)
    {
        const KvVec3f point0 = orie != 0 ? b + n * (rb + extraMargin[0]) : a + n * (ra + extraMargin[0]);
        const KvVec3f point1 = orie != 0 ? a - n * (ra + extraMargin[1]) : b - n * (rb + extraMargin[1]);
        complete(AddContact(point0, n, d), point1);
        if (normalHistogram.enabled)
            AddNormal(-n);
        normalSum += n * d;
        return;
    }
    // Without a list, a contact no deeper than lastDepth leaves its trace in the histogram alone.
    if (normalHistogram.enabled)
        AddNormal(-n);
}

void QvCDRec::AddBoxContact(int orie)
{
    const float d = CDScratch.depth;
    // Equal depths keep the earlier contact, and the negated comparison also rejects a NaN depth.
    if (!(d > depth))
        return;
    const KvVec3f n = CDScratch.boxNormal;
    lastDepth = d;
    if (orie == 0)
    {
        normal = n;
        sidePoint[0] = CDScratch.spherePoint;
        bestSphere[0].centre = CDScratch.sphereCentre;
        sidePoint[1] = CDScratch.boxPoint;
        bestSphere[1].centre = CDScratch.boxCentre;
    }
    else
    {
        // boxNormal runs from sphere to box, so it is flipped when the box is the collider's side.
        normal = -n;
        sidePoint[0] = CDScratch.boxPoint;
        bestSphere[0].centre = CDScratch.boxCentre;
        sidePoint[1] = CDScratch.spherePoint;
        bestSphere[1].centre = CDScratch.sphereCentre;
    }
    bestCollidee = collidee;
    // The normal as stored, so that the sum points from side 0 to side 1
    // whichever side the sphere is.
    normalSum += normal * d;
    depth = d;
    ++count;
    LeaveSwellAfter(d);
}

int QvCDDebugShapes::AddSphere(const int32_t sphere[4], const float colour[4], int16_t style, uint8_t flag)
{
    // The two trailing floats of shape stay 0, because a sphere fills four of the six.
    QvCDDebugShape shape{1, uint8_t(flag & 1u), style == -1 ? int16_t(3) : style, {}, {}};
    for (int i = 0; i < 4; ++i)
    {
        shape.colour[i] = colour[i];
        shape.shape[i] = float(sphere[i]);
    }
    shapes.push_back(shape);
    return int(shapes.size()) - 1;
}

int QvCDDebugShapes::AddBox(const int32_t min[3], const int32_t max[3], const float colour[4])
{
    QvCDDebugShape shape{3, 1, 1, {}, {}};
    for (int i = 0; i < 4; ++i)
        shape.colour[i] = colour[i];
    for (int a = 0; a < 3; ++a)
    {
        shape.shape[a] = float(min[a]);
        shape.shape[3 + a] = float(max[a]);
    }
    shapes.push_back(shape);
    return int(shapes.size()) - 1;
}
