/*
 * Thins the physics world's carve candidates to those that may become terrain edits in this pass,
 * and shifts their carve points. When the interval has elapsed, candidates without a valid object
 * are dropped first, the rest are sorted by impulse and cut to the budget, and only the survivors
 * get a depth from CarveDepth. The outcome stays in the shared filter record: the reduced editOps,
 * canExec and the time of the last pass. Between passes the candidates are left alone unless the
 * budget is 0.
 */
#include "kvPhys/InteractionFilter.h"

#include "Core/Time/ScopeTimeGuard.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysReport.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kv_t/EngineLog.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace KvPhysExecuteStep::Interactions
{
namespace
{
// The carve depth in metres of an object of radius DC for an impulse.
float CarveDepth(const KvPhysInteractionFilter& filter, int32_t radius, float magnitude)
{
    // Size in metres, held to 0.1 to 10 and used to interpolate between the two nearest configured
    // depths. A radius of 8192 gives 1.4 m: with depths of 0.1 at 1 m and 1.0 at 10 m that is 0.1
    // + 0.9 x 0.4 / 9 = 0.14. A magnitude of 2 adds 0.4, and depthCoeff scales the sum of 0.54.
    const float size = float(radius) * 1.4f * (1.0f / 8192.0f);
    const float h = size < 0.1f ? 0.1f : std::min(size, 10.0f);
    const bool small = h < 1.0f;
    const float lo = small ? 0.1f : 1.0f;
    const float hi = small ? 1.0f : 10.0f;
    const float dLo = small ? filter.depth10cm : filter.depth1m;
    const float dHi = small ? filter.depth1m : filter.depth10m;
    return (dLo + (dHi - dLo) * (h - lo) / (hi - lo) + magnitude * 0.2f) * filter.depthCoeff;
}

void Debug(const KvPhysInteractionFilter& filter, const std::string& text)
{
    if (filter.printDebug)
        kvphys::PrintReport(kvMsgGrey, {text.c_str(), "\n"});
    if (filter.logDebug)
        kvLogWrite(kvLogLevel::Info, "kvPhys/kvPhysStepInteraction", __LINE__,
                   "KvPhysExecuteStep::Interactions::FiterInteractionsForCarveOps", "%s", text.c_str());
}
} // namespace

void FiterInteractionsForCarveOps(double timeS)
{
    static ke::ScopeTimeGuard::RateLimit guardRate;
    ke::ScopeTimeGuard guard(0.001, "FiterInteractionsForCarveOps", true, 5.0, ke::ScopeTimeGuard::kNoFrame, 1.0);
    guard.SetLocation(__FILE__, __LINE__, "KvPhysExecuteStep::Interactions::FiterInteractionsForCarveOps",
                      &guardRate);

    KvPhysInteractionFilter& filter = KvPhysWorld::Get().interactionFilter;
    std::vector<KvPhysInteraction>& ops = filter.editOps;
    const auto nowUs = int64_t(timeS * 1000000.0);
    // Subtracted as integers before the conversion, because a float holding a large absolute time
    // would be too coarse for intervals of a tenth of a second.
    const float elapsed = float(nowUs - filter.lastEditUs) / 1e6f;
    const bool canRun = filter.intervalS <= elapsed;
    if (filter.maxEdits == 0)
        ops.clear();
    if (canRun)
    {
        const auto& objects = QvObjWorld::Get().objects;
        for (size_t i = 0; i < ops.size();)
        {
            if (QvObjArray::GetValid(objects, ops[i].parties[0].objectIndex))
                ++i;
            else
            {
                // The last candidate takes the freed place and i stays put, so the moved one is
                // checked next. The order this loses does not matter, as the sort follows.
                ops[i] = ops.back();
                ops.pop_back();
            }
        }
        std::sort(ops.begin(), ops.end(),
                  [](const KvPhysInteraction& a, const KvPhysInteraction& b) { return a.magnitude > b.magnitude; });
        // A negative budget counts as 0; cast directly to size_t it would become a huge one.
        ops.resize(std::min(ops.size(), size_t(std::max(filter.maxEdits, 0))));
        for (KvPhysInteraction& op : ops)
        {
            // Used without a null check, since the loop above kept only candidates whose object
            // index passed GetValid. That loop has to run first.
            const _QvObj2_* object = objects.Get(op.parties[0].objectIndex);
            const float depth = CarveDepth(filter, object->radius, op.magnitude);
            const float* impulse = op.impulse;
            const float length =
                std::sqrt(impulse[0] * impulse[0] + impulse[1] * impulse[1] + impulse[2] * impulse[2]);
            // The tiny addend avoids a division by zero. For a zero impulse the factor is huge but
            // finite, and multiplied by zero components it leaves the point where it is.
            const float inverse = float(1.0 / (double(length) + 1e-18));
            float* point = op.CarvePoint();
            // The point moves against the impulse direction, with the depth converted from metres
            // to DC: 0.5 m is 4096 units.
            for (int k = 0; k < 3; ++k)
                point[k] -= impulse[k] * inverse * depth * 8192.0f;
        }
    }
    // Logged before the decision below, so mCanExecEdits shows the value left by the previous
    // call.
    if (filter.printDebug || filter.logDebug)
        Debug(filter, fmt::format("FilterInteractions:  mPhysImpulseCarveDepthCf={:.2f}  mIntervalBetweenEditsS={:.2f}  "
                                  "mMaxEditsToExecPerInterval={}  mInteractionArray.size={}  "
                                  "mEditOpInteractionArray.size={}  mCanExecEdits={}",
                                  filter.depthCoeff, filter.intervalS, filter.maxEdits, filter.interactions.size(),
                                  ops.size(), filter.canExec));
    const int32_t before = filter.canExec;
    if (canRun)
    {
        // Leaves before lastEditUs is set, so an empty pass does not use up the interval and a
        // later candidate need not wait for a new one.
        if (ops.empty())
            return;
        filter.canExec = 1;
        filter.lastEditUs = nowUs;
    }
    else
        filter.canExec = 0;
    if (filter.canExec != before && (filter.printDebug || filter.logDebug))
        Debug(filter, fmt::format("->mCanExecEdits={}", filter.canExec));
}
} // namespace KvPhysExecuteStep::Interactions
