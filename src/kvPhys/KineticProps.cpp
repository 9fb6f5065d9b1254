/*
 * Keeps an object's kinetic and dynamic records: pooled creation and release, motion state, and
 * inertia packed into the simplest form that fits. The activity value and the influence chain
 * together decide whether an object is awake, so stopping resets both along with the velocities.
 * SetInertia picks the form and stores inverses, and the two readers after it must go by that
 * form, since it decides how many elements of the inverse array count.
 */
#include "kvPhys/KineticProps.h"

#include "kvPhys/PhysPool.h"
#include "kv_t/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
template <class T>
void FreeChain(_TSimpleChain_<T>*& head)
{
    while (head)
    {
        // The link belongs to the pool once given back, so its successor is read first. The
        // caller's head ends null, so freeing the same chain again does nothing.
        _TSimpleChain_<T>* next = head->next;
        kvphys::PoolGive(head);
        head = next;
    }
}
} // namespace

KvPhysKineticProps* KvPhysKineticProps::Create()
{
    KvPhysKineticProps* record = kvphys::PoolTakeZeroed<KvPhysKineticProps>();
    if (!record)
        return nullptr;
    record->InitHistory();
    for (RefPair& slot : record->slots)
        slot = {-1, -1};
    record->act = 1.0f;
    record->madeDynamic = 1;
    record->simulated = 1;
    return record;
}

void KvPhysKineticProps::Release(KvPhysKineticProps* record, bool freeRecord)
{
    if (!record)
        return;
    FreeChain(record->influences);
    FreeChain(record->events);
    if (freeRecord)
        kvphys::PoolGive(record);
}

_KvPhysStepInfluenceRec* KvPhysKineticProps::AddInfluence()
{
    auto* link = kvphys::PoolTake<_TSimpleChain_<_KvPhysStepInfluenceRec>>();
    if (!link)
        return nullptr;
    // The newest influence goes to the head. Nothing here sets its value, so the caller fills it
    // in, including the weight that IsAwake reads.
    link->next = influences;
    influences = link;
    return &link->value;
}

void KvPhysKineticProps::ClearInfluences()
{
    FreeChain(influences);
}

void KvPhysKineticProps::Stop()
{
    act = 0.0f;
    std::fill(std::begin(v), std::end(v), 0.0f);
    std::fill(std::begin(av), std::end(av), 0.0f);
    ClearInfluences();
}

void KvPhysKineticProps::SetStopped(bool stop)
{
    if (stop)
        Stop();
    else
        act = 1.0f;
}

void KvPhysKineticProps::SetActivity(float value)
{
    act = std::clamp(value, 0.0f, 1.0f);
}

bool KvPhysKineticProps::IsAwake(float threshold) const
{
    if (!(act == 0.0f))
        return true;
    // No influences leave -1, so a stopped object counts as asleep for a threshold of -1 or more.
    float strongest = -1.0f;
    for (const _TSimpleChain_<_KvPhysStepInfluenceRec>* link = influences; link; link = link->next)
        strongest = std::max(strongest, link->value.weight);
    return strongest > threshold;
}

void KvPhysDynamicProps::SetInertia(const float inertia[9], float offDiagonalRatio, float spreadRatio)
{
    // Only the upper off-diagonal elements are read, which presumes a symmetric matrix.
    const float offDiag = std::max({std::fabs(inertia[1]), std::fabs(inertia[2]), std::fabs(inertia[5])});
    const float minDiag = std::min({inertia[0], inertia[4], inertia[8]});
    flags &= ~3u;
    if (offDiag > minDiag * offDiagonalRatio)
    {
        KvMat3Inverse(inertia, invInertia);
        flags |= kInertiaFull;
        return;
    }
    const float maxDiag = std::max({inertia[0], inertia[4], inertia[8]});
    // With ratios 0.05 and 0.1, a diagonal of (10, 10, 11) has mid 10.5 and deviates by 0.5, under
    // 1.05, so the one scalar 1/10.5 is stored; (10, 10, 14) has mid 12 and deviates by 2, over
    // 1.2, so three inverses are kept.
    const float mid = (maxDiag + minDiag) / 2.0f;
    const float spread = spreadRatio >= 0.0f ? spreadRatio : offDiagonalRatio;
    if (maxDiag - mid > mid * spread)
    {
        invInertia[0] = 1.0f / inertia[0];
        invInertia[1] = 1.0f / inertia[4];
        invInertia[2] = 1.0f / inertia[8];
        flags |= kInertiaDiagonal;
        return;
    }
    invInertia[0] = 1.0f / mid;
    flags |= kInertiaScalar;
}

void KvPhysDynamicProps::GetInertiaDiagonal(float out[3]) const
{
    switch (Form())
    {
    case kInertiaNone:
        out[0] = out[1] = out[2] = 1.0f;
        return;
    case kInertiaScalar:
        out[0] = out[1] = out[2] = 1.0f / invInertia[0];
        return;
    case kInertiaDiagonal:
        for (int i = 0; i < 3; ++i)
            out[i] = 1.0f / invInertia[i];
        return;
    default:
        for (int i = 0; i < 3; ++i)
            out[i] = 1.0f / invInertia[i * 4];
        return;
    }
}

std::string KvPhysDynamicProps::InverseInertiaText() const
{
    // Room for nine of the widest floats "%.6f" writes (47 characters each).
    char text[512];
    const float* m = invInertia;
    switch (Form())
    {
    case kInertiaNone:
        return "none";
    case kInertiaScalar:
        std::snprintf(text, sizeof text, "%.2f", double(m[0]));
        break;
    case kInertiaDiagonal:
        std::snprintf(text, sizeof text, "(%.2f,%.2f,%.2f)", double(m[0]), double(m[1]), double(m[2]));
        break;
    default:
        std::snprintf(text, sizeof text, "((%.6f,%.6f,%.6f),(%.6f,%.6f,%.6f),(%.6f,%.6f,%.6f))", double(m[0]),
                      double(m[1]), double(m[2]), double(m[3]), double(m[4]), double(m[5]), double(m[6]),
                      double(m[7]), double(m[8]));
        break;
    }
    return text;
}
