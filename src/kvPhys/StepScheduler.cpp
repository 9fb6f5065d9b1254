/*
 * Cuts the time up to a new stamp into frames, and each frame into sub-steps of the step domains.
 * A run is BeginFrame, then NextSubStep and EndSubStep in turn until NextSubStep gives 1, then
 * EndFrame. NextSubStep describes a sub-step, while EndSubStep moves the stamp and the domain
 * cursor on. BeginFrame refuses until the domain table has usable lengths, which ChangeDomainStep
 * writes. The rest empties the object buckets and keeps a printable record of step timings.
 */
#include "kvPhys/StepScheduler.h"

#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysReport.h"
#include "kvPhys/QvObj2.h"
#include "kv_t/PhysSleepState.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
void SnapshotStats(int32_t out[kCDStatsCount])
{
    std::memcpy(out, CDStats, sizeof CDStats);
}

// Overwrites the start values in place, so it may run only once per snapshot.
void StoreSpentStats(int32_t stats[kCDStatsCount])
{
    for (int i = 0; i < kCDStatsCount; ++i)
        stats[i] = CDStatSpent(CDStats[i], stats[i]);
}
} // namespace

bool _KvPhysSimParams::DomainsValid() const
{
    return 1 <= firstDomain && firstDomain <= frameDomain && frameDomain <= lastDomain &&
           lastDomain <= kPhysMaxDomains && domains[frameDomain - 1].stepUs > 0;
}

int32_t _KvPhysSimParams::ClampDomain(int32_t domain) const
{
    // The low end is forced into 1 to 10 before the high end, because std::clamp needs ordered
    // bounds. With first and last both 0, any number gives 1.
    const int32_t low = std::clamp(firstDomain, 1, kPhysMaxDomains);
    const int32_t high = std::clamp(lastDomain, low, kPhysMaxDomains);
    return std::clamp(domain, low, high);
}

void _KvPhysSimParams::ChangeDomainStep(int64_t baseStepUs)
{
    // A first domain outside 1 to 10 would shift the base past any length,
    // and the coarsest length must fit its 32-bit field: such a call changes
    // nothing, and the step then refuses the domains.
    if (firstDomain < 1 || firstDomain > kPhysMaxDomains)
        return;
    const int32_t first = firstDomain;
    const int32_t last = std::min(lastDomain, kPhysMaxDomains);
    // The coarsest length is base << shift. With first 1 and last 10 the shift is 9, so a base
    // above 4194303 is turned away.
    const int32_t shift = std::max(last - first, 0);
    if (baseStepUs > (INT32_MAX >> shift) || baseStepUs < (INT32_MIN >> shift))
        return;
    for (int32_t i = first; i <= last; ++i)
    {
        const int64_t newStep = baseStepUs << (i - firstDomain);
        KvPhysStepDomain& domain = domains[i - 1];
        if (reportNextChange || newStep != domain.stepUs)
        {
            char line[160];
            std::snprintf(line, sizeof line,
                          "_KvPhysSimParams::ChangeDomainStep: Changing phys step domain #%d step length from "
                          "%.2fms to %.2fms\n",
                          i, domain.stepUs * 0.001, newStep * 0.001);
            kvphys::PrintReport(kvMsgYellow, {line});
            reportNextChange = false;
        }
        domain.id = i;
        domain.stepS = float(newStep) / 1000000.0f;
        domain.invStepS = domain.stepS > 1e-9f ? 1.0f / domain.stepS : 1000.0f;
        domain.stepUs = int32_t(newStep);
        // Units follow the domain number, not the distance from the first domain: with first 2 and
        // base 5000, domain 3 steps 10000 and counts 4 units.
        domain.units = 1 << (i - 1);
    }
    cursorDomain = firstDomain;
}

void _KvPhysSimParams::DumpDomains(std::string& text) const
{
    const auto& objects = QvObjWorld::Get().objects;
    for (int s = 0; s < kPhysMaxDomains; ++s)
    {
        const KvPhysStepDomain& domain = domains[s];
        if (domain.stepUs <= 0)
            continue;
        int all = 0;
        int active = 0;
        int errors = 0;
        for (const KvPhysStepDomain::Bucket& bucket : domain.buckets)
            for (const _TSimpleChain_<int>* link = bucket.head; link; link = link->next)
            {
                ++all;
                const _QvObj2_* object = QvObjArray::GetValid(objects, link->value);
                const auto* props = object ? static_cast<const KvPhysKineticProps*>(object->kineticProps) : nullptr;
                if (!props)
                    ++errors;
                else if (props->act > 0.2f && props->simulated)
                    ++active;
            }
        char line[160];
        std::snprintf(line, sizeof line, "Dom[%d]: id=%d, step=%.3fms, units=%d, o:all/act/err:%d/%d/%d", s, domain.id,
                      domain.stepUs / 1000.0, domain.units, all, active, errors);
        text += line;
    }
}

int KvPhysStepScheduler::BeginFrame(int64_t frameTag, int64_t newStampUs)
{
    (void)frameTag;
    _KvPhysSimParams& p = params;
    if (!p.DomainsValid() || newStampUs <= p.lastStampUs)
        return 1;
    // Time beyond the permitted lag is dropped, not simulated: with a lag of 100000, a last stamp
    // of 0 and a new stamp of 250000, the frame starts at 150000.
    if (p.maxLagUs > 0 && newStampUs - p.maxLagUs > p.lastStampUs)
        p.lastStampUs = newStampUs - p.maxLagUs;
    KvPhysStepFrame& frame = CurrentFrame();
    // The ring of four frames reuses its slots, so the old sub-step index and base-step count must
    // go.
    frame = {};
    frame.frameNumber = int32_t(p.frameCounter);
    frame.units = p.unitsTotal;
    frame.startUs = p.lastStampUs;
    frame.endUs = p.lastStampUs + p.domains[p.frameDomain - 1].stepUs;
    frame.reachesTarget = newStampUs <= frame.endUs;
    SnapshotStats(frame.statsAtStart);
    return 0;
}

// Sets up the sub-step of the domain under the cursor. With first 1, frame and last 3 and base
// 5000, the frame lasts 20000 and runs 1, 1, 2, 1, 1, 2, 3; the next call finds four base steps
// done and gives 1.
int KvPhysStepScheduler::NextSubStep(int64_t frameTag)
{
    _KvPhysSimParams& p = params;
    KvPhysStepFrame& frame = CurrentFrame();
    const int32_t cursor = p.cursorDomain;
    if (cursor > p.lastDomain)
        return 1;
    const KvPhysStepDomain& first = p.Domain(p.firstDomain);
    // The end is tested only at the finest domain, so coarser domains due after the last base step
    // still run.
    if (cursor == p.firstDomain && int32_t(frame.endUs - frame.startUs) <= int32_t(int64_t(first.stepUs) * frame.baseSteps))
        return 1;
    const KvPhysStepDomain& domain = p.Domain(cursor);
    KvPhysSubStep& step = frame.subSteps[frame.subStepIndex % 3];
    step.index = frame.subStepIndex;
    step.domain = domain.id;
    step.stepUs = domain.stepUs;
    step.baseStepsAtStart = frame.baseStepsAtStart;
    step.frameTag = frameTag;
    // The finest domain steps forward from the last stamp. A coarser one runs after the finer
    // steps moved it, so it covers the time just behind: at stamp 10000, a length of 10000 runs
    // from 0 to 10000.
    const bool finest = cursor == p.firstDomain;
    if (finest)
    {
        frame.units += domain.units;
        step.startUs = p.lastStampUs;
    }
    else
        step.startUs = p.lastStampUs - domain.stepUs;
    step.endUs = step.startUs + step.stepUs;
    step.units = frame.units;
    SnapshotStats(step.statsAtStart);
    step.lastOfFrame = frame.reachesTarget && step.endUs == frame.endUs;
    if (finest)
        ++frame.baseSteps;
    frame.baseStepsAtStart = p.baseStepsTotal;
    return 0;
}

void KvPhysStepScheduler::EndSubStep()
{
    _KvPhysSimParams& p = params;
    KvPhysStepFrame& frame = CurrentFrame();
    KvPhysSubStep& step = CurrentSubStep();
    if (step.domain == p.firstDomain)
    {
        p.lastStampUs += p.Domain(p.firstDomain).stepUs;
        ++p.baseStepsTotal;
    }
    ++p.subStepsTotal;
    StoreSpentStats(step.statsAtStart);
    ++frame.subStepIndex;
    // The parity of the count is the carry: odd sends the cursor back to the finest domain, even
    // on to the next coarser. The counts outlive the frame, so a domain coarser than the frame
    // domain still gets its turn in a later frame.
    const int32_t count = ++subStepCount[p.ClampDomain(p.cursorDomain) - 1];
    p.cursorDomain = (count & 1) ? p.firstDomain : p.cursorDomain + 1;
}

void KvPhysStepScheduler::EndFrame()
{
    _KvPhysSimParams& p = params;
    KvPhysStepFrame& frame = CurrentFrame();
    StoreSpentStats(frame.statsAtStart);
    ++p.frameCounter;
    p.unitsTotal += 1 << (p.frameDomain - 1);
    p.lastStampUs = frame.endUs;
    p.cursorDomain = p.firstDomain;
}

void KvPhysStepScheduler::ClearBuckets()
{
    for (KvPhysStepDomain& domain : params.domains)
        for (KvPhysStepDomain::Bucket& bucket : domain.buckets)
        {
            while (_TSimpleChain_<int>* link = bucket.head)
            {
                // The next link is read before this one goes back to the pool.
                bucket.head = link->next;
                kvphys::PoolGive(link);
                ++bucketRemovals;
            }
            bucket.tail = nullptr;
        }
}

void KvPhysFrameStats::Reset()
{
    // Tag -1 marks an unused entry; Print stops at the first one.
    for (Entry& entry : entries)
        entry = {-1, -1, 0, 0};
    count = 0;
}

void KvPhysFrameStats::Add(int64_t frameTag, int64_t elapsedUs, int64_t visited, int64_t sleeping)
{
    if (count >= kEntries)
        return;
    entries[count++] = {frameTag, elapsedUs, visited, sleeping};
}

void KvPhysFrameStats::Print(std::string& text) const
{
    char piece[96];
    if (entries[0].frameTag != -1)
    {
        std::snprintf(piece, sizeof piece, "Frame #%lld: steps[active+sleeping objs->ms]:\n",
                      static_cast<long long>(entries[0].frameTag));
        text += piece;
    }
    for (int i = 0; i < kEntries && entries[i].frameTag != -1; ++i)
    {
        // Breaks the line before entries 5, 11, 17 and so on: five entries on the first line, up
        // to six on each later one.
        if (i % 6 == 5)
            text += ",\n   ";
        else if (i > 0)
            text += ", ";
        const Entry& entry = entries[i];
        std::snprintf(piece, sizeof piece, "%lld+%lld->%.2f", static_cast<long long>(entry.visited - entry.sleeping),
                      static_cast<long long>(entry.sleeping), entry.elapsedUs * 0.001);
        text += piece;
    }
}
