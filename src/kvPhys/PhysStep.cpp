/*
 * Advances the simulation to a new stamp and keeps the domain buckets in line with the objects.
 * KvPhysRunStep takes frames and sub-steps from the scheduler until there are no more, and
 * VisitBucket passes indices to _KvPhysRunStep, which sorts out objects that need no step and
 * calls the physics class for the rest. AddObject and RemoveObject edit the same buckets, even
 * from inside a class step, so bucketRemovals tells a running walk that its copied indices may be
 * out of date.
 */
#include "kvPhys/PhysStep.h"

#include "Core/Time/Clock.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysReport.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/ReportBackOff.h"
#include "kvPhys/SceneCell.h"
#include "kvPhys/SpringStep.h"
#include "kv_t/EngineLog.h"
#include "kv_t/PrintStream.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using BucketLink = _TSimpleChain_<int>;

// Counts down only on steps whose stamp lies more than a second behind the last. It starts at 0,
// so the first such step reports; the reset to 100 then lets the 101st and the 201st report.
int g_timerReportCountdown = 0;
bool g_sameStampWarning = true;
bool g_domainsReport = true;
// One back-off serves all objects, so a report about one can hold back the next about another.
kvphys::ReportBackOff g_noKineticProps(1.0);

// Splits microseconds into groups of thousands without zero padding: 1234567 gives 1,234,567
// (1.235) and 1000005 gives 1,0,5 (1.000).
std::string StampText(int64_t stamp)
{
    char text[96];
    std::snprintf(text, sizeof text, "%d,%d,%d (%.3f)", int32_t(stamp / 1000000), int32_t(stamp / 1000 % 1000),
                  int32_t(stamp % 1000), double(stamp) / 1e6);
    return text;
}

void CheckStamps(const _KvPhysSimParams& params, int64_t newStampUs)
{
    if (newStampUs + 1000000 < params.lastStampUs && --g_timerReportCountdown <= 0)
    {
        g_timerReportCountdown = 100;
        const std::string line = "Error: KvPhysRunStep: Something is wrong with the timer! Last stamp was " +
                                 StampText(params.lastStampUs) + ", new stamp is " + StampText(newStampUs) + "\n";
        kvphys::PrintReport(kvMsgRed, {line.c_str()});
    }
    if (newStampUs < params.lastStampUs && g_sameStampWarning)
    {
        g_sameStampWarning = false;
        kvphys::PrintReport(kvMsgYellow, {"Warning: KvPhysRunStep: New stamp and last stamp are the same!\n"});
    }
    if (!params.DomainsValid() && g_domainsReport)
    {
        g_domainsReport = false;
        const int32_t frame = params.frameDomain;
        char line[200];
        // Domains are numbered from 1 but stored from 0. A frame domain out of range must not
        // index the array, so its step prints as 0.
        std::snprintf(line, sizeof line,
                      "Error: KvPhysRunStep: The step domains cannot run: first=%d frame=%d last=%d frame step=%dus\n",
                      params.firstDomain, frame, params.lastDomain,
                      frame >= 1 && frame <= kPhysMaxDomains ? params.domains[frame - 1].stepUs : 0);
        kvphys::PrintReport(kvMsgRed, {line});
    }
}

void ReportNoKineticProps(int32_t index, const _QvObj2_& object)
{
    if (!g_noKineticProps.Pass())
        return;
    const char* name = object.name.CStr();
    const char* path = object.path.CStr();
    const std::string nameText = name ? name : "<invalid>";
    const std::string pathText = path ? path : "<invalid>";
    kvLogWrite(kvLogLevel::Warning, "kvPhys/kvPhysStep", __LINE__, "_KvPhysRunStep",
               "_KvPhysRunStep: simulated object oid=%d name='%s path='%s' does not have kinetic props\n", index,
               nameText.c_str(), pathText.c_str());
    const std::string id = std::to_string(index);
    kvphys::PrintReport(kvMsgYellow, {"Warning: _KvPhysRunStep: simulated object oid=", id.c_str(), " name='",
                                      nameText.c_str(), " path='", pathText.c_str(),
                                      "' does not have kinetic props\n"});
}

// 0, or -1 when the bucket does not hold the index.
int RemoveFromBucket(KvPhysStepScheduler& scheduler, KvPhysStepDomain& domain, int32_t index)
{
    // The low six bits pick the bucket, as in AddObject: index 70 lies in bucket 6. Only the first
    // match is unlinked.
    KvPhysStepDomain::Bucket& bucket = domain.buckets[index & 63];
    BucketLink* previous = nullptr;
    for (BucketLink* link = bucket.head; link; previous = link, link = link->next)
    {
        if (link->value != index)
            continue;
        (previous ? previous->next : bucket.head) = link->next;
        // Removing the last link moves the tail to its predecessor, or to null when the bucket
        // becomes empty.
        if (bucket.tail == link)
            bucket.tail = previous;
        kvphys::PoolGive(link);
        ++scheduler.bucketRemovals;
        return 0;
    }
    return -1;
}

bool BucketHolds(const KvPhysStepDomain::Bucket& bucket, int32_t index)
{
    for (const BucketLink* link = bucket.head; link; link = link->next)
        if (link->value == index)
            return true;
    return false;
}

// A class step may take objects out of their domains, or empty the world:
// the walk goes over the indices the bucket held when it began, and once a
// link has gone it visits only those the bucket still holds.
void VisitBucket(KvPhysStepScheduler& scheduler, KvPhysSubStep& step, const KvPhysStepDomain::Bucket& bucket,
                 std::vector<int32_t>& indices, KvPhysStepStats& stats)
{
    // The caller's vector serves every bucket, so it is emptied first. An index newly added to the
    // bucket during the walk is not in the copy and waits for a later walk.
    indices.clear();
    for (const BucketLink* link = bucket.head; link; link = link->next)
        indices.push_back(link->value);
    const uint32_t removalsBefore = scheduler.bucketRemovals;
    // The counter covers removals from all buckets, so one elsewhere only costs the search. The
    // result is ignored: a failing object does not stop the others.
    for (const int32_t index : indices)
        if (scheduler.bucketRemovals == removalsBefore || BucketHolds(bucket, index))
            _KvPhysRunStep(scheduler, step, index, stats);
}
} // namespace

int KvPhysRunStep(int32_t frameTag, int64_t newStampUs)
{
    KvPhysWorld& world = KvPhysWorld::Get();
    KvPhysStepScheduler& scheduler = world.scheduler;
    world.brickCache.Reset(world.brickCache.Count() * KvCDTerrainBtCache::kBrickBytes);
    if (!world.debugPrimitives.empty())
        world.debugPrimitives.clear();
    CheckStamps(scheduler.params, newStampUs);
    std::vector<int32_t> indices;
    // Zero from BeginFrame or NextSubStep means there is one to run, and any other value ends that
    // loop, so one call can cover several frames.
    while (scheduler.BeginFrame(frameTag, newStampUs) == 0)
    {
        while (scheduler.NextSubStep(frameTag) == 0)
        {
            const ke::Stopwatch stopwatch;
            KvPhysSubStep& step = scheduler.CurrentSubStep();
            KvPhysExecuteStep::ApplySimpleSprings(nullptr, step.startUs, step.stepUs);
            KvPhysStepStats stats;
            KvPhysStepDomain& domain = scheduler.params.Domain(step.domain);
            for (const KvPhysStepDomain::Bucket& bucket : domain.buckets)
                VisitBucket(scheduler, step, bucket, indices, stats);
            scheduler.EndSubStep();
            // The visits set the tag in stats, so a sub-step whose buckets are empty is added
            // under -1. The time, in microseconds, covers springs, visits and EndSubStep.
            world.frameStats.Add(stats.frameTag, int64_t(stopwatch.ElapsedSeconds() * 1e6), stats.visited,
                                 stats.sleeping);
        }
        scheduler.EndFrame();
    }
    return 0;
}

int _KvPhysRunStep(KvPhysStepScheduler& scheduler, KvPhysSubStep& subStep, int32_t objectIndex,
                   KvPhysStepStats& stats)
{
    stats.frameTag = subStep.frameTag;
    _QvObj2_* object = QvObjArray::GetValid(QvObjWorld::Get().objects, objectIndex);
    if (!object || !(object->flags & 0xfu))
        return 0;
    auto* kinetic = static_cast<KvPhysKineticProps*>(object->kineticProps);
    if (!kinetic)
    {
        ReportNoKineticProps(objectIndex, *object);
        return -1;
    }
    // An object that is not simulated counts as both visited and sleeping, so visited minus
    // sleeping is the number handed to a class step.
    if (!kinetic->simulated)
    {
        kinetic->ClearInfluences();
        ++stats.visited;
        ++stats.sleeping;
        return 0;
    }
    // Equality counts as done: with units at 8, an stdone of 8 ends the visit uncounted and 7 goes
    // on.
    if (kinetic->stdone >= subStep.units)
        return 0;
    // Class 0 is treated as no class here, whatever its slot holds.
    _KvPhysClass* physClass =
        object->classIndex > 0 ? QvObjArray::GetValid(KvPhysWorld::Get().classes, object->classIndex) : nullptr;
    if (!physClass || !physClass->step)
    {
        kinetic->ClearInfluences();
        return 0;
    }
    if (!kinetic->IsAwake(0.2f))
    {
        kinetic->ClearInfluences();
        ++stats.visited;
        ++stats.sleeping;
        return 0;
    }
    ++stats.visited;
    KvPhysStepContext context{};
    context.scheduler = &scheduler;
    context.subStep = &subStep;
    context.domain = &scheduler.params.Domain(subStep.domain);
    context.objectIndex = objectIndex;
    context.object = object;
    context.kineticProps = kinetic;
    context.physClass = physClass;
    context.count = 3;
    context.value = 0.0f;
    // Nothing may be read from object or kinetic after this call, since the class step can remove
    // the object and release its properties. The context lives on this stack frame, so the class
    // must not keep its address.
    return physClass->step(&context);
}

int KvPhysStepScheduler::AddObject(int32_t objectIndex, bool toDomain, bool toCells)
{
    QvObjWorld& objects = QvObjWorld::Get();
    _QvObj2_* object = QvObjArray::GetValid(objects.objects, objectIndex);
    if (!object)
        return -1;
    const auto* kinetic = static_cast<const KvPhysKineticProps*>(object->kineticProps);
    const bool inDomain = toDomain && kinetic;
    if (inDomain)
    {
        // The link is taken before any change, so an exhausted pool gives -1 with bucket and cells
        // as they were.
        auto* link = kvphys::PoolTake<BucketLink>();
        if (!link)
            return -1;
        KvPhysStepDomain::Bucket& bucket = params.Domain(kinetic->dom).buckets[objectIndex & 63];
        link->value = objectIndex;
        link->next = bucket.head;
        if (!bucket.head)
            bucket.tail = link;
        bucket.head = link;
    }
    if (toCells)
    {
        const int result = SceneCell::InsertObject(objects.cellRoot, object, false);
        if (result != 0)
        {
            // A failed cell insertion takes the link out again, so no half-added object stays in
            // the domain.
            if (inDomain)
                RemoveFromBucket(*this, params.Domain(kinetic->dom), objectIndex);
            return result;
        }
    }
    return 0;
}

int KvPhysStepScheduler::RemoveObject(int32_t objectIndex, bool fromDomain, bool fromCells, bool dropSprings)
{
    QvObjWorld& objects = QvObjWorld::Get();
    _QvObj2_* object = QvObjArray::GetValid(objects.objects, objectIndex);
    if (!object)
        return -1;
    auto* kinetic = static_cast<KvPhysKineticProps*>(object->kineticProps);
    if (fromDomain && kinetic)
    {
        // The bucket is found through dom, so the link must go before Release. An index the bucket
        // does not hold is no error.
        RemoveFromBucket(*this, params.Domain(kinetic->dom), objectIndex);
        KvPhysKineticProps::Release(kinetic, true);
        object->kineticProps = nullptr;
    }
    if (dropSprings)
        KvPhysWorld::Get().springs.RemoveAllSprings(objectIndex);
    if (fromCells)
        return SceneCell::RemoveObject(objects.cellRoot, object, object->position, false);
    return 0;
}
