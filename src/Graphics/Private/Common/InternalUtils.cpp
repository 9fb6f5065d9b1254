/*
 * Keeps the books on live graphics objects and carries out or checks their state transitions.
 * Tracking::Made and Tracking::Gone first change the process-wide totals, which feed the KELog
 * figures, then the owning adapter's counters and its set of live objects. Gone must get the same
 * kind, type and size as Made did, or the sums no longer cancel. ReportLeftovers empties that set
 * and detaches what is still in it, after which a late Gone touches the totals alone. The two
 * transition templates work on the state held by the resource itself and are instantiated at the
 * end for buffers, textures and acceleration structures.
 */
#include "Graphics/Private/Common/InternalUtils.h"

#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Thread/Mutex.h"

#include <array>
#include <string>

namespace ke::graphics::detail
{
namespace
{
// One row per object kind; typeCount is the exclusive upper bound of the kind's type indices.
struct KindInfo
{
    const char* noun;
    const char* countName;
    const char* sizeName; // null for kinds without GPU memory
    uint32_t typeCount;
};

// Rows are picked by the numeric value of ObjectKind, so their order must follow the enumerators.
// The arrays in Totals take their length from this table.
constexpr KindInfo kKinds[] = {
    {"texture", "Graphics Adapter/Textures Total", "Graphics Adapter/Textures Size Total", kTextureTypeCount},
    {"buffer", "Graphics Adapter/Buffers Total", "Graphics Adapter/Buffers Size Total", kBufferTypeCount},
    {"acceleration structure", "Graphics Adapter/Acceleration Structures Total",
     "Graphics Adapter/Acceleration Structures Size Total", kAccelerationStructureTypeCount},
    {"shader", "Graphics Adapter/Shaders Total", nullptr, Bits(ShaderType::Count)},
    {"pipeline", "Graphics Adapter/Pipelines Total", nullptr, kPipelineTypeCount},
    {"render target", "Graphics Adapter/Render Targets Total", nullptr, 1},
    {"sampler", "Graphics Adapter/Samplers Total", nullptr, 1},
};

const KindInfo& InfoOf(ObjectKind kind)
{
    return kKinds[static_cast<size_t>(kind)];
}

// The KELog figures are floats; summing sizes in floats drifts (2^24 + 1
// bytes added and taken away again leave -1), so the exact process-wide sums
// are kept here and the figures are set from them.
class Totals
{
public:
    static Totals& Get()
    {
        static Totals totals;
        return totals;
    }

    // The lock is held until the figures are set, not just while the sums change. Otherwise a
    // thread with an older sum could write its figure last and leave it stale until the next
    // change.
    void Change(ObjectKind kind, int64_t countDelta, int64_t sizeDelta)
    {
        const size_t index = static_cast<size_t>(kind);
        const KindInfo& info = InfoOf(kind);
        ke::MutexLock lock(m_lock);
        m_counts[index] += countDelta;
        KELog& figures = KELog::Get();
        // Each figure is looked up by name once; a resource made or freed
        // then writes its two entries directly.
        float*& countEntry = m_countEntries[index];
        // The entry's address is kept for the rest of the process, so this relies on KELog never
        // moving it.
        if (!countEntry)
            countEntry = figures.ValueEntry(info.countName);
        figures.SetValueAt(countEntry, static_cast<float>(m_counts[index]));
        if (info.sizeName)
        {
            // Kinds without a size figure skip this block, and a size passed for them is dropped.
            m_sizes[index] += sizeDelta;
            float*& sizeEntry = m_sizeEntries[index];
            if (!sizeEntry)
                sizeEntry = figures.ValueEntry(info.sizeName);
            // Rounding happens only in the published value: a sum of 16777217 shows as 16777216,
            // while the integer stays exact for the next change.
            figures.SetValueAt(sizeEntry, static_cast<float>(m_sizes[index]));
        }
    }

private:
    // Guards the counts and sizes, changed by every thread that makes or frees
    // a resource.
    Mutex m_lock;
    std::array<int64_t, std::size(kKinds)> m_counts KE_GUARDED_BY(m_lock){};
    std::array<int64_t, std::size(kKinds)> m_sizes KE_GUARDED_BY(m_lock){};
    std::array<float*, std::size(kKinds)> m_countEntries KE_GUARDED_BY(m_lock){};
    std::array<float*, std::size(kKinds)> m_sizeEntries KE_GUARDED_BY(m_lock){};
};

// The adapter's record of the object: +1 or -1 and the size.
void CountIn(AdapterStatistics& statistics, std::array<uint32_t, 19>& objectCounts,
             ObjectKind kind, uint32_t typeIndex, uint64_t size, bool made)
{
    // Generic because it serves both 32-bit counts and 64-bit byte sums; the same switch then
    // works for making and freeing.
    auto step = [made](auto& value, auto amount) { made ? value += amount : value -= amount; };
    switch (kind)
    {
    case ObjectKind::Texture:
        step(statistics.textureCount[typeIndex], 1u);
        step(statistics.textureBytes[typeIndex], size);
        break;
    case ObjectKind::Buffer:
        step(statistics.bufferCount[typeIndex], 1u);
        step(statistics.bufferBytes[typeIndex], size);
        break;
    case ObjectKind::AccelerationStructure:
        step(statistics.accelerationStructureCount[typeIndex], 1u);
        step(statistics.accelerationStructureBytes[typeIndex], size);
        break;
    case ObjectKind::Shader: step(objectCounts[typeIndex], 1u); break;
    // Slots of the flat array: pipelines start at 13 and must end before 17, the render targets'
    // slot. Pipeline type 2, for example, lands in slot 15.
    case ObjectKind::Pipeline: step(objectCounts[13 + typeIndex], 1u); break;
    case ObjectKind::RenderTarget: step(objectCounts[17], 1u); break;
    case ObjectKind::Sampler: step(objectCounts[18], 1u); break;
    }
}

// The live set holds plain Resource pointers without their kind, so the kind is found again from
// the dynamic type. Whatever matches none of the tested interfaces is called a sampler.
const char* KindNoun(const Resource& object)
{
    if (dynamic_cast<const ITexture*>(&object))
        return "texture";
    if (dynamic_cast<const IBuffer*>(&object))
        return "buffer";
    if (dynamic_cast<const IAccelerationStructure*>(&object))
        return "acceleration structure";
    if (dynamic_cast<const IShader*>(&object))
        return "shader";
    if (dynamic_cast<const IPipeline*>(&object))
        return "pipeline";
    if (dynamic_cast<const IRenderTarget*>(&object))
        return "render target";
    return "sampler";
}
} // namespace

// For kinds with a typeCount of 1, such as samplers, only index 0 passes.
bool IsValidTypeIndex(ObjectKind kind, uint32_t typeIndex)
{
    return typeIndex < InfoOf(kind).typeCount;
}

// The totals change before the checks below, so an object without an adapter is still counted
// process-wide.
void Tracking::Made(Resource& object, ObjectKind kind, uint32_t typeIndex, uint64_t size)
{
    Totals::Get().Change(kind, 1, static_cast<int64_t>(size));
    IAdapter* adapter = object.m_adapter;
    // The index check protects the array accesses in CountIn, which does none of its own.
    if (!adapter || !IsValidTypeIndex(kind, typeIndex))
        return;
    CountIn(adapter->m_statistics, adapter->m_objectCounts, kind, typeIndex, size, true);
    ke::MutexLock lock(adapter->m_liveLock);
    // The set holds a bare pointer and adds no reference, so Gone has to take it out before the
    // object's memory is freed.
    adapter->m_liveObjects.insert(&object);
}

void Tracking::Gone(Resource& object, ObjectKind kind, uint32_t typeIndex, uint64_t size)
{
    // The size is made signed before it is negated; negating the unsigned value would wrap around.
    Totals::Get().Change(kind, -1, -static_cast<int64_t>(size));
    IAdapter* adapter = object.m_adapter;
    // The adapter is null for an object that outlived it. Its counters are gone by then, so only
    // the totals above go down.
    if (!adapter || !IsValidTypeIndex(kind, typeIndex))
        return;
    CountIn(adapter->m_statistics, adapter->m_objectCounts, kind, typeIndex, size, false);
    ke::MutexLock lock(adapter->m_liveLock);
    adapter->m_liveObjects.erase(&object);
}

void Tracking::ReportLeftovers(IAdapter& adapter)
{
    ke::MutexLock lock(adapter.m_liveLock);
    for (Resource* object : adapter.m_liveObjects)
    {
        KE_LOG_ERROR("{} not removed, name = '{}'", KindNoun(*object), object->GetName());
        // Cuts the object loose, so that its later release does not reach into a destroyed
        // adapter.
        object->m_adapter = nullptr;
    }
    adapter.m_liveObjects.clear();
}

// A slot past the end reads as 0 instead of failing.
uint32_t Tracking::ObjectCount(const IAdapter& adapter, uint32_t slot)
{
    return slot < adapter.m_objectCounts.size() ? adapter.m_objectCounts[slot] : 0;
}

// Passing Unknown as oldState means "take the resource's own state". A false result leaves both
// the resource and resolvedOld unchanged.
template <typename R>
bool ExplicitTransition(R& resource, GfxResourceState oldState, GfxResourceState newState, bool updateState,
                        const StateWords& words, const char* prefix, GfxResourceState* resolvedOld)
{
    const GfxResourceState actual = resource.GetState();
    if (oldState == GfxResourceState::Unknown && actual == GfxResourceState::Unknown)
    {
        KE_LOG_ERROR("{}{}: both {} state and oldState are Unknown", prefix, words.transitionName, words.noun);
        return false;
    }
    // A mismatch is only warned about and the transition goes on.
    if (oldState != GfxResourceState::Unknown && actual != GfxResourceState::Unknown && actual != oldState)
        KE_LOG_WARN("{}{}: oldState (={}) does not match the actual {} state (={})", prefix, words.transitionName,
                    ResourceStateToString(oldState), words.noun, ResourceStateToString(actual));
    // The resource's recorded state wins over the caller's claim, which is used only when the
    // record is Unknown.
    if (resolvedOld)
        *resolvedOld = actual != GfxResourceState::Unknown ? actual : oldState;
    // Without updateState the resource keeps its old recorded state, and the caller has to set the
    // new one itself.
    if (updateState)
        resource.SetState(newState);
    return true;
}

template <typename R>
bool TransitionOrVerify(R& resource, GfxResourceStateTransitionMode mode, GfxResourceState required,
                        const char* label, const StateWords& words, const char* prefix)
{
    const uint32_t state = Bits(resource.GetState());
    const uint32_t wanted = Bits(required);
    // All wanted bits must be present, and extra ones do no harm: state 0b0110 contains wanted
    // 0b0010, but 0b0100 does not.
    const bool contained = (state & wanted) == wanted;
    const bool writable = (wanted & kWritableStates) != 0;
    switch (mode)
    {
    // A state of 0 is left alone. A read-only request already covered by a combined state needs no
    // change, but a writable one must match exactly: with state 0b0110 and wanted 0b0010, the
    // resource moves to 0b0010 if that bit is writable and stays put otherwise.
    case GfxResourceStateTransitionMode::Transition:
        // Already there: the transition would set the same state again.
        if (state == 0 || state == wanted || (contained && !writable))
            return true;
        return ExplicitTransition(resource, GfxResourceState::Unknown, required, true, words, prefix);
    // Changes nothing, and accepts a contained state even when it is writable, where Transition
    // would still act.
    case GfxResourceStateTransitionMode::Verify:
        if (state == 0 || contained)
            return true;
        KE_LOG_ERROR("{}{} requires {} to be transitioned to {} state. Actual {} state: {}. Use appropriate state "
                     "transition flags or explicitly transition the {} using RenderContext::{}() method.",
                     prefix, label, words.noun, ResourceStateToString(required), words.noun,
                     ResourceStateToString(resource.GetState()), words.noun, words.transitionName);
        return false;
    // Other modes succeed without looking at the state.
    default: return true;
    }
}

// The template bodies are in this source file, so other files can link only to the types
// instantiated here. A further resource type needs its own line for each template.
template bool ExplicitTransition(IBuffer&, GfxResourceState, GfxResourceState, bool, const StateWords&, const char*,
                                 GfxResourceState*);
template bool ExplicitTransition(ITexture&, GfxResourceState, GfxResourceState, bool, const StateWords&,
                                 const char*, GfxResourceState*);
template bool ExplicitTransition(IAccelerationStructure&, GfxResourceState, GfxResourceState, bool,
                                 const StateWords&, const char*, GfxResourceState*);
template bool TransitionOrVerify(IBuffer&, GfxResourceStateTransitionMode, GfxResourceState, const char*,
                                 const StateWords&, const char*);
template bool TransitionOrVerify(ITexture&, GfxResourceStateTransitionMode, GfxResourceState, const char*,
                                 const StateWords&, const char*);
template bool TransitionOrVerify(IAccelerationStructure&, GfxResourceStateTransitionMode, GfxResourceState,
                                 const char*, const StateWords&, const char*);
} // namespace ke::graphics::detail
