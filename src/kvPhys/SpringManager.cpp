/*
 * Creates and removes springs while keeping two structures in step: the slot table with the
 * records, and one linked chain of spring ids per object index. Adding a spring takes its links
 * and slot first and then hangs its id on the chain of each object it joins. Removing an object's
 * springs walks that object's chain, unlinks each id from the opposite chain and only then
 * releases the slot.
 */
#include "kvPhys/SpringManager.h"

#include "Core/Math/MathFormat.h"
#include "Core/System/Log.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysReport.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <new>
#include <utility>

namespace KvPhysics
{
namespace
{
// Decimal with commas between groups of three digits.
std::string Grouped(int value)
{
    // Widened before negating, because the lowest int has no positive counterpart in int.
    const std::string digits = std::to_string(value < 0 ? -int64_t(value) : int64_t(value));
    std::string text = value < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i)
    {
        // A comma goes in where a multiple of three digits is left: 1234567 gets one at i = 1 and
        // i = 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

TVector3<float> Point(const float p[3])
{
    return {p[0], p[1], p[2]};
}
} // namespace

std::string _Spring::Describe(const std::string& sep) const
{
    return fmt::format("oIdxA={} @ {}{}oIdxB={} @ {}{}restLen={}{}maxExt={}{}maxCompr={}{}slack={}{}stiffness={}{}"
                       "damping={}{}breakForce={}{}enabled={}{}broken={}",
                       oIdxA, Point(attachA), sep, oIdxB, Point(attachB), sep, restLen, sep, maxExt, sep, maxCompr,
                       sep, slack, sep, stiffness, sep, damping, sep, breakForce, sep, int(enabled), sep,
                       int(broken));
}

_Spring* SpringManager::AddSpring(int obj1Idx, int obj2Idx)
{
    // (-1, 7) becomes (7, -1). Two indices of -1 stay equal and are rejected below.
    if (obj1Idx == -1)
        std::swap(obj1Idx, obj2Idx);
    if (obj1Idx == obj2Idx || obj1Idx < 0 || obj2Idx < -1)
    {
        KE_LOG_ERROR("SpringManager::AddSpring: Cannot create spring - bad combination of object indices: "
                     "obj1Idx={} obj2Idx={}",
                     obj1Idx, obj2Idx);
        const std::string line = "SpringManager::AddSpring: Cannot create spring - bad combination of object "
                                 "indices: obj1Idx=" +
                                 Grouped(obj1Idx) + " obj2Idx=" + Grouped(obj2Idx) + "\n";
        kvphys::PrintReport(kvMsgRed, {line.c_str()});
        return nullptr;
    }
    Link* linkA = kvphys::PoolTake<Link>();
    Link* linkB = obj2Idx >= 0 ? kvphys::PoolTake<Link>() : nullptr;
    // The slot is requested only once the needed links are there, and no chain has been touched
    // yet, so a failure up to here only has to hand things back.
    const int32_t id = (linkA && (obj2Idx < 0 || linkB)) ? m_springs.Acquire(false) : -1;
    if (id < 0)
    {
        kvphys::PoolGive(linkA);
        kvphys::PoolGive(linkB);
        return nullptr;
    }
    // Constructed in place so that a reused slot starts from the member defaults.
    _Spring* spring = new (m_springs.Get(id)) _Spring();
    linkA->value = id;
    // The id is written into linkB inside the condition, just before it is appended; B's chain is
    // not touched unless A's link went in.
    if (!Append(obj1Idx, linkA) || (linkB && ((linkB->value = id), !Append(obj2Idx, linkB))))
    {
        Unlink(obj1Idx, id);
        kvphys::PoolGive(linkB);
        m_springs.Release(id);
        return nullptr;
    }
    spring->id = id;
    spring->oIdxA = obj1Idx;
    spring->oIdxB = obj2Idx;
    return spring;
}

bool SpringManager::Append(int objIdx, Link* link)
{
    if (size_t(objIdx) >= m_chains.size())
    {
        try
        {
            // Grows to just fit the index, with empty chains in between: 3 entries and index 7
            // give 8.
            m_chains.resize(size_t(objIdx) + 1, nullptr);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }
    link->next = nullptr;
    // Adds at the tail, so a chain lists its springs in the order they were added; the cost grows
    // with the chain's length.
    Link** tail = &m_chains[size_t(objIdx)];
    while (*tail)
        tail = &(*tail)->next;
    *tail = link;
    return true;
}

bool SpringManager::Unlink(int objIdx, int id)
{
    if (objIdx < 0 || size_t(objIdx) >= m_chains.size())
        return false;
    // Walks the pointers that lead to each link rather than the links, so the head is removed the
    // same way as a later link.
    for (Link** at = &m_chains[size_t(objIdx)]; *at; at = &(*at)->next)
        if ((*at)->value == id)
        {
            Link* link = *at;
            *at = link->next;
            kvphys::PoolGive(link);
            return true;
        }
    return false;
}

int SpringManager::RemoveAllSprings(int objIdx)
{
    if (objIdx < 0 || size_t(objIdx) >= m_chains.size())
        return -1;
    // An object without springs yields 0 or -1, depending on whether the table has grown past its
    // index.
    int count = 0;
    while (Link* first = m_chains[size_t(objIdx)])
    {
        // Copied out because the link returns to its pool before the id is last used.
        const int s = first->value;
        if (const _Spring* spring = GetSpring(s))
        {
            // The opposite chain has to be cleaned while the record still exists, since only the
            // record names the other end. A world point has no chain.
            const int other = spring->oIdxA == objIdx ? spring->oIdxB : spring->oIdxA;
            if (other != -1 && !Unlink(other, s))
                KE_LOG_ERROR("SpringManager::RemoveAllConnectingSprings: Error removing spring from object pair, "
                             "objIdx={} obj2Idx={} springIdx={}",
                             objIdx, other, s);
        }
        m_chains[size_t(objIdx)] = first->next;
        kvphys::PoolGive(first);
        m_springs.Release(s);
        ++count;
    }
    return count;
}

void SpringManager::Clear()
{
    // The exchange moves head on to the next link before the current one is given back.
    for (Link* head : m_chains)
        while (head)
            kvphys::PoolGive(std::exchange(head, head->next));
    // Swapping with an empty vector also releases the capacity, which clear() would keep.
    std::vector<Link*>().swap(m_chains);
    m_springs.Clear();
}

const _TSimpleChain_<int>* SpringManager::ChainOf(int objIdx) const
{
    return objIdx >= 0 && size_t(objIdx) < m_chains.size() ? m_chains[size_t(objIdx)] : nullptr;
}
} // namespace KvPhysics
