#include "kvPhys/SceneCell.h"

#include "kvPhys/PhysPool.h"
#include "kvPhys/QvObj2.h"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
int Axis(int face)
{
    return face >> 1;
}
bool Upper(int face)
{
    return (face & 1) != 0;
}
// Whether child k of a cell lies on the cell's face.
bool OnFace(int k, int face)
{
    return ((k >> Axis(face) & 1) != 0) == Upper(face);
}

const int32_t* Min(const AABB3i& b)
{
    return &b.minX;
}

bool PushCell(SceneCell::CellLink** chain, SceneCell* cell)
{
    auto* link = kvphys::PoolTake<SceneCell::CellLink>();
    if (!link)
        return false;
    link->value = cell;
    link->next = *chain;
    *chain = link;
    return true;
}

template <class Test>
bool Visit(SceneCell* cell, const Test& touches, SceneCell::CellLink** chain)
{
    if (!PushCell(chain, cell))
        return false;
    if (cell->IsLeaf())
        return true;
    for (SceneCell* child : cell->children)
        if (touches(*child) && !Visit(child, touches, chain))
            return false;
    return true;
}

template <class Test>
int Traverse(SceneCell* start, const Test& touches, SceneCell::CellLink** chain)
{
    *chain = nullptr;
    if (!touches(*start))
        return 0;
    if (Visit(start, touches, chain))
        return 0;
    SceneCell::ReleaseChain(*chain);
    *chain = nullptr;
    return -1;
}

bool SphereTouchesBox(float x, float y, float z, float r, const AABB3i& box)
{
    const float c[3] = {x, y, z};
    const float lo[3] = {float(box.minX), float(box.minY), float(box.minZ)};
    const float hi[3] = {float(box.maxX), float(box.maxY), float(box.maxZ)};
    float dSq = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        if (c[a] < lo[a])
            dSq += (c[a] - lo[a]) * (c[a] - lo[a]);
        else if (c[a] > hi[a])
            dSq += (c[a] - hi[a]) * (c[a] - hi[a]);
    }
    return dSq <= r * r;
}

enum class EntryWalk
{
    Add,
    Remove,
};

// The level-bounded walk: the OR of the reached cells' results; removed
// counts the entries taken out.
int WalkAtLevel(SceneCell* cell, _QvObj2_* object, bool checkSelf, SceneCell::OverlapTest overlaps, EntryWalk mode,
                int& removed)
{
    if (checkSelf && !overlaps(*object, *cell))
        return 0;
    if (!cell->IsLeaf() && SceneCellStoreLevel(*object) < cell->Level())
    {
        // An entry made while the cell was a leaf, before a later subdivision.
        if (mode == EntryWalk::Remove && SceneCell::RemoveEntry(cell, object) == 0)
            ++removed;
        int result = 0;
        for (SceneCell* child : cell->children)
            if (overlaps(*object, *child))
                result |= WalkAtLevel(child, object, false, overlaps, mode, removed);
        return result;
    }
    if (mode == EntryWalk::Add)
        return SceneCell::AddEntry(cell, object);
    const int result = SceneCell::RemoveEntry(cell, object);
    if (result == 0)
        ++removed;
    return result;
}
} // namespace

int32_t SceneCellStats[kSceneCellEntryStats + 32];

int SceneCellStoreLevel(const _QvObj2_& object)
{
    return int(object.cellPlacement >> 3 & 31u);
}

bool SceneCell::Contains(const int32_t p[3]) const
{
    const int32_t* lo = Min(box);
    // Differences taken unsigned: a point below min has its high bits set.
    const uint64_t bits = uint64_t(int64_t(p[0]) - lo[0]) | uint64_t(int64_t(p[1]) - lo[1]) |
                          uint64_t(int64_t(p[2]) - lo[2]);
    return (bits >> Level()) == 0;
}

SceneCell* SceneCell::CreateRoot(const AABB3i& cube)
{
    kvphys::PoolName<SceneCell>("SceneCell");
    auto* root = kvphys::PoolTakeZeroed<SceneCell>();
    if (!root)
        return nullptr;
    const int64_t edge = int64_t(cube.maxX) - cube.minX;
    int level = 0;
    while ((int64_t(1) << level) < edge)
        ++level;
    root->cellWord = uint32_t(level) << 5;
    root->box = cube;
    const int32_t* lo = Min(cube);
    for (int a = 0; a < 3; ++a)
        root->centre[a] = float(double(lo[a]) + double(edge) / 2);
    root->radius = float(double(edge) * std::sqrt(3.0) / 2);
    return root;
}

int SceneCell::CreateChild(SceneCell* parent, int octant)
{
    kvphys::PoolName<SceneCell>("SceneCell");
    auto* child = kvphys::PoolTakeZeroed<SceneCell>();
    if (!child)
        return -1;
    const int level = parent->Level();
    const int32_t half = (parent->box.maxX - parent->box.minX) >> 1;
    child->cellWord = (parent->cellWord & ~0x1fffu) | uint32_t(parent->Depth() + 1) | uint32_t(level - 1) << 5 |
                      uint32_t(octant) << 10;
    const int32_t* lo = Min(parent->box);
    int32_t* childLo = &child->box.minX;
    int32_t* childHi = &child->box.maxX;
    for (int a = 0; a < 3; ++a)
    {
        childLo[a] = lo[a] + ((octant >> a & 1) ? half : 0);
        childHi[a] = childLo[a] + half;
        child->centre[a] = float(double(childLo[a]) + std::ldexp(1.0, level - 2));
    }
    child->radius = parent->radius * 0.5f;
    child->parent = parent;
    parent->children[octant] = child;
    return 0;
}

int SceneCell::Subdivide(SceneCell* cell)
{
    if (cell->Level() == 0)
        return -1;
    for (int k = 0; k < 8; ++k)
    {
        if (CreateChild(cell, k) == 0)
            continue;
        for (int j = 0; j < k; ++j)
        {
            kvphys::PoolGive(cell->children[j]);
            cell->children[j] = nullptr;
        }
        return -1;
    }
    SceneCellStats[cell->Level()] += 8;
    return 0;
}

void SceneCell::LinkChildren(SceneCell* cell)
{
    for (int k = 0; k < 8; ++k)
        for (int a = 0; a < 3; ++a)
        {
            const bool upper = (k >> a & 1) != 0;
            // The inner face names the sibling; the outer one is set below.
            cell->children[k]->neighbours[2 * a + (upper ? 0 : 1)] = cell->children[k ^ (1 << a)];
            cell->children[k]->neighbours[2 * a + (upper ? 1 : 0)] = nullptr;
        }
    for (int face = 0; face < 6; ++face)
    {
        SceneCell* n = cell->neighbours[face];
        const int bit = 1 << Axis(face);
        for (int k = 0; k < 8; ++k)
        {
            if (!OnFace(k, face))
                continue;
            SceneCell* child = cell->children[k];
            if (!n || n->IsLeaf())
            {
                child->neighbours[face] = n;
                continue;
            }
            child->neighbours[face] = n->children[k ^ bit];
            n->children[k ^ bit]->neighbours[face ^ 1] = child;
        }
    }
}

void SceneCell::PointAcrossFace(SceneCell* d, SceneCell* target, int face, bool setSelf)
{
    if (setSelf)
        d->neighbours[face] = target;
    if (d->IsLeaf())
        return;
    for (int k = 0; k < 8; ++k)
        if (OnFace(k, face))
            PointAcrossFace(d->children[k], target, face, true);
}

void SceneCell::RepointFinerNeighbours(SceneCell* cell)
{
    for (int face = 0; face < 6; ++face)
    {
        SceneCell* n = cell->neighbours[face];
        if (!n || n->IsLeaf())
            continue;
        const int bit = 1 << Axis(face);
        for (int k = 0; k < 8; ++k)
            if (OnFace(k, face))
                PointAcrossFace(n->children[k ^ bit], cell->children[k], face ^ 1, true);
    }
}

void SceneCell::LinkNewLeaf(SceneCell* child)
{
    if (!child->IsLeaf())
        return;
    for (int a = 0; a < 3; ++a)
    {
        const int face = 2 * a + (child->Octant() >> a & 1);
        if (SceneCell* n = child->neighbours[face])
            PointAcrossFace(n, child, face ^ 1, false);
    }
}

void SceneCell::UndoSubdivide(SceneCell* cell)
{
    for (SceneCell*& child : cell->children)
    {
        Destroy(child, true, true);
        child = nullptr;
    }
    for (int face = 0; face < 6; ++face)
    {
        SceneCell* n = cell->neighbours[face];
        if (n && n->Level() == cell->Level())
            PointAcrossFace(n, cell, face ^ 1, true);
    }
}

namespace
{
// Destroy below the cell's ancestors: the number of entries released.
uint32_t DestroyTree(SceneCell* cell, bool releaseEntries, bool releaseCell)
{
    uint32_t released = 0;
    if (!cell->IsLeaf())
        for (SceneCell*& child : cell->children)
        {
            released += DestroyTree(child, true, releaseCell);
            child = nullptr;
        }
    if (releaseEntries)
    {
        while (SceneCell::EntryLink* link = cell->entries)
        {
            cell->entries = link->next;
            kvphys::PoolGive(link);
            --SceneCellStats[kSceneCellEntryStats + cell->Level()];
            ++released;
        }
    }
    cell->subtreeEntries -= released;
    cell->occupiedChildren = cell->entryChildren = cell->deepChildren = 0; // its children are gone
    if (releaseCell)
        kvphys::PoolGive(cell);
    return released;
}

void SetBit(uint8_t& bits, int k, bool on)
{
    bits = uint8_t(on ? bits | 1u << k : bits & ~(1u << k));
}

// The parent's bits for the child in that octant; a null child clears them.
void MarkChild(SceneCell& parent, int octant, const SceneCell* child)
{
    SetBit(parent.occupiedChildren, octant, child && child->subtreeEntries != 0);
    SetBit(parent.entryChildren, octant, child && child->entries);
    SetBit(parent.deepChildren, octant, child && child->occupiedChildren != 0);
}

// The entry count of the cell's subtree and of every ancestor's, with the
// bits each keeps for the child on the way.
void CountEntries(SceneCell* cell, int32_t delta)
{
    for (; cell; cell = cell->parent)
    {
        cell->subtreeEntries = uint32_t(int64_t(cell->subtreeEntries) + delta);
        if (cell->parent)
            MarkChild(*cell->parent, cell->Octant(), cell);
    }
}
} // namespace

void SceneCell::Destroy(SceneCell* cell, bool releaseEntries, bool releaseCell)
{
    if (!cell)
        return;
    SceneCell* parent = cell->parent;
    const int octant = cell->Octant();
    const uint32_t released = DestroyTree(cell, releaseEntries, releaseCell);
    if (!parent)
        return;
    MarkChild(*parent, octant, releaseCell ? nullptr : cell);
    if (released != 0)
        CountEntries(parent, -int32_t(released));
}

SceneCell* SceneCell::FindDeepest(SceneCell* start, const int32_t point[3], int storeLevel)
{
    if (storeLevel >= start->Level())
        return start;
    SceneCell* cell = start;
    while (!cell->IsLeaf() && cell->Level() > 0)
    {
        const int32_t* lo = Min(cell->box);
        int k = 0;
        for (int a = 0; a < 3; ++a)
            if ((int64_t(point[a]) - lo[a]) >> (cell->Level() - 1))
                k |= 1 << a;
        cell = cell->children[k];
    }
    return cell;
}

SceneCell* SceneCell::FindCell(SceneCell* start, const int32_t point[3], int storeLevel)
{
    return start->Contains(point) ? FindDeepest(start, point, storeLevel) : nullptr;
}

int SceneCell::AddEntry(SceneCell* cell, _QvObj2_* object)
{
    auto* link = kvphys::PoolTake<EntryLink>();
    if (!link)
        return -1;
    link->value = object;
    link->next = cell->entries;
    cell->entries = link;
    CountEntries(cell, 1);
    ++SceneCellStats[kSceneCellEntryStats + cell->Level()];
    return 0;
}

int SceneCell::RemoveEntry(SceneCell* cell, _QvObj2_* object)
{
    for (EntryLink** at = &cell->entries; *at; at = &(*at)->next)
    {
        if ((*at)->value != object)
            continue;
        EntryLink* link = *at;
        *at = link->next;
        kvphys::PoolGive(link);
        CountEntries(cell, -1);
        --SceneCellStats[kSceneCellEntryStats + cell->Level()];
        return 0;
    }
    return -1;
}

int SceneCell::AddPointEntry(SceneCell* start, _QvObj2_* object, const int32_t point[3])
{
    return AddEntry(FindDeepest(start, point, SceneCellStoreLevel(*object)), object);
}

int SceneCell::RemovePointEntry(SceneCell* start, _QvObj2_* object, const int32_t point[3])
{
    for (SceneCell* cell = FindDeepest(start, point, SceneCellStoreLevel(*object)); cell; cell = cell->parent)
    {
        if (RemoveEntry(cell, object) == 0)
            return 0;
        if (cell == start)
            break;
    }
    return -1;
}

int SceneCell::AddEntryAtLevel(SceneCell* cell, _QvObj2_* object, bool checkSelf, OverlapTest overlaps)
{
    int removed = 0;
    return WalkAtLevel(cell, object, checkSelf, overlaps, EntryWalk::Add, removed);
}

int SceneCell::RemoveEntryAtLevel(SceneCell* cell, _QvObj2_* object, bool checkSelf, OverlapTest overlaps)
{
    int removed = 0;
    WalkAtLevel(cell, object, checkSelf, overlaps, EntryWalk::Remove, removed);
    return removed > 0 ? 0 : -1;
}

int SceneCell::CollectSphere(SceneCell* start, const int32_t sphere[4], CellLink** chain)
{
    return Traverse(
        start,
        [&](const SceneCell& c) {
            return SphereTouchesBox(float(sphere[0]), float(sphere[1]), float(sphere[2]), float(sphere[3]), c.box);
        },
        chain);
}

int SceneCell::CollectSpheref(SceneCell* start, const float sphere[4], CellLink** chain)
{
    return Traverse(
        start, [&](const SceneCell& c) { return SphereTouchesBox(sphere[0], sphere[1], sphere[2], sphere[3], c.box); },
        chain);
}

namespace
{
// A cell's bounding sphere against the capsule of the ray. The ray is held
// by value: the walks write chain links between tests, which would
// otherwise make every test read it again.
struct CapsuleTouch
{
    CapsuleTouch(const float o[3], const float d[3], float r, float l)
        : origin{o[0], o[1], o[2]}, dir{d[0], d[1], d[2]}, radius(r), length(l)
    {
    }

    float origin[3];
    float dir[3];
    float radius;
    float length;

    bool operator()(const SceneCell& c) const { return Touches(c.centre, c.radius); }
    bool Touches(const float centre[3], float cellRadius) const
    {
        float t = 0.0f;
        for (int a = 0; a < 3; ++a)
            t += (centre[a] - origin[a]) * dir[a];
        return TouchesAt(centre, cellRadius, t);
    }
    // t: the centre's distance along the ray, summed over x, y, z in turn.
    bool TouchesAt(const float centre[3], float cellRadius, float t) const
    {
        float dSq = 0.0f;
        for (int a = 0; a < 3; ++a)
        {
            const float d = origin[a] + dir[a] * t - centre[a];
            dSq += d * d;
        }
        const float k = (radius + cellRadius) * (radius + cellRadius) - dSq;
        if (k < 0.0f)
            return false;
        // A centre beside the ray itself touches whatever the root: t - s
        // cannot round above t, nor t + s below it.
        if (t >= 0.0f && t <= length && k >= 0.0f)
            return true;
        const float s = std::sqrt(k);
        return t - s <= length && t + s >= 0.0f;
    }
};

// Visit's walk below a cell, entering only subtrees that hold entries and
// listing only the cells that hold some, in Visit's order. A child's sphere
// is worked out from its parent as CreateChild sets it and the parent's bits
// say whether to list the child and walk below it, so that only a child
// with occupied children of its own is ever read.
//
// Nearly every cell entered is a cache miss, and depth first each waits on
// its parent: the cells are entered level by level instead, every one asked
// for as soon as its parent is read, and the chain is then written from
// what was kept in Visit's order. Physics thread only (one walk at a time
// per thread).
class EntryCellWalk
{
public:
    explicit EntryCellWalk(const CapsuleTouch& touches) : m_touches(touches) {}

    // False when the chain's pool ran dry, with the cells pushed so far
    // left on the chain.
    bool Run(const SceneCell* start, SceneCell::CellLink** chain)
    {
        Scratch& scratch = TheScratch();
        scratch.entered.clear();
        scratch.touched.clear();
        scratch.entered.push_back({start, 0, 0});
        for (size_t i = 0; i < scratch.entered.size(); ++i)
            Enter(scratch, i);
        return Emit(scratch, 0, chain);
    }

private:
    // A cell entered: its touched children are touched[first, first + count).
    struct Entered
    {
        const SceneCell* cell;
        uint32_t first;
        uint32_t count;
    };
    // A touched child: listed when it holds entries, entered (at entered[index]) when deep.
    struct Touched
    {
        SceneCell* cell;
        uint32_t index;
        bool listed;
        bool deep;
    };
    struct Scratch
    {
        std::vector<Entered> entered;
        std::vector<Touched> touched;
    };

    static Scratch& TheScratch()
    {
        thread_local Scratch scratch;
        return scratch;
    }

    // The children of entered[i] that the ray touches; the deep ones are
    // queued and asked for, the listed ones' entries too for the chain's
    // reader. The terms of a centre's distance along the ray take one of two
    // values per axis: each is found once for the eight children. The eight
    // are tested at once, four lanes per z half, in TouchesAt's operations
    // and order, so that no lane's answer differs from the one-by-one test
    // and no unpredictable branch is taken per child; a half without
    // occupied children is not tested.
    void Enter(Scratch& scratch, size_t i)
    {
        const SceneCell* cell = scratch.entered[i].cell;
        const int32_t half = (cell->box.maxX - cell->box.minX) >> 1;
        // 2^(level - 2), built from its exponent: cells are never finer than level 0.
        const double quarter = std::bit_cast<double>(uint64_t(1021 + cell->Level()) << 52);
        const float childRadius = cell->radius * 0.5f;
        // The lower and the upper children's centre coordinates, x y z in
        // lanes 0 to 2, and their terms of the distance along the ray.
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Min(cell->box)));
        const __m128 lower = Centres(lo, quarter);
        const __m128 upper = Centres(_mm_add_epi32(lo, _mm_set1_epi32(half)), quarter);
        const __m128 lowerAlong = _mm_mul_ps(_mm_sub_ps(lower, m_origin), m_dir);
        const __m128 upperAlong = _mm_mul_ps(_mm_sub_ps(upper, m_origin), m_dir);
        const float reach = (m_touches.radius + childRadius) * (m_touches.radius + childRadius);
        // Lane k of a half: x side k & 1, y side k >> 1.
        const __m128 xy = _mm_unpacklo_ps(lower, upper);
        const __m128 xyAlong = _mm_unpacklo_ps(lowerAlong, upperAlong);
        const __m128 cx = _mm_movelh_ps(xy, xy);
        const __m128 cy = _mm_shuffle_ps(xy, xy, _MM_SHUFFLE(3, 3, 2, 2));
        const __m128 ty = _mm_add_ps(_mm_add_ps(_mm_setzero_ps(), _mm_movelh_ps(xyAlong, xyAlong)),
                                     _mm_shuffle_ps(xyAlong, xyAlong, _MM_SHUFFLE(3, 3, 2, 2)));
        uint32_t touched = 0;
        if (cell->occupiedChildren & 15u)
            touched |= uint32_t(TouchMask(cx, cy, Lane2(lower), ty, Lane2(lowerAlong), reach));
        if (cell->occupiedChildren >> 4)
            touched |= uint32_t(TouchMask(cx, cy, Lane2(upper), ty, Lane2(upperAlong), reach)) << 4;
        const auto first = uint32_t(scratch.touched.size());
        for (uint32_t bits = cell->occupiedChildren & touched; bits != 0; bits &= bits - 1)
        {
            const int k = std::countr_zero(bits);
            SceneCell* child = cell->children[k];
            const bool listed = (cell->entryChildren >> k & 1) != 0;
            const bool deep = (cell->deepChildren >> k & 1) != 0;
            const auto* bytes = reinterpret_cast<const char*>(child);
            if (listed)
                __builtin_prefetch(bytes + offsetof(SceneCell, entries));
            uint32_t index = 0;
            if (deep)
            {
                __builtin_prefetch(bytes);
                __builtin_prefetch(bytes + offsetof(SceneCell, children));
                __builtin_prefetch(bytes + offsetof(SceneCell, children) + sizeof(cell->children) - 1);
                index = uint32_t(scratch.entered.size());
                scratch.entered.push_back({child, 0, 0});
            }
            scratch.touched.push_back({child, index, listed, deep});
        }
        scratch.entered[i].first = first;
        scratch.entered[i].count = uint32_t(scratch.touched.size()) - first;
    }

    // The chain in Visit's order: each touched child listed, then its own walk.
    static bool Emit(const Scratch& scratch, uint32_t i, SceneCell::CellLink** chain)
    {
        const Entered& entered = scratch.entered[i];
        for (uint32_t j = entered.first; j < entered.first + entered.count; ++j)
        {
            const Touched& child = scratch.touched[j];
            if (child.listed && !PushCell(chain, child.cell))
                return false;
            if (child.deep && !Emit(scratch, child.index, chain))
                return false;
        }
        return true;
    }

    // Bit k: whether the ray touches lane k's child sphere, of the given
    // centre coordinates and x + y terms of its distance along the ray.
    int TouchMask(__m128 cx, __m128 cy, __m128 cz, __m128 ty, __m128 alongZ, float reach) const
    {
        const __m128 t = _mm_add_ps(ty, alongZ);
        const __m128 centre[3] = {cx, cy, cz};
        __m128 dSq = _mm_setzero_ps();
        for (int a = 0; a < 3; ++a)
        {
            const __m128 along = _mm_mul_ps(m_dirs[a], t);
            const __m128 d = _mm_sub_ps(_mm_add_ps(m_origins[a], along), centre[a]);
            dSq = _mm_add_ps(dSq, _mm_mul_ps(d, d));
        }
        const __m128 k = _mm_sub_ps(_mm_set1_ps(reach), dSq);
        const __m128 zero = _mm_setzero_ps();
        const __m128 length = _mm_set1_ps(m_touches.length);
        const __m128 reached = _mm_cmpge_ps(k, zero);
        const int near = _mm_movemask_ps(reached);
        const int beside =
            _mm_movemask_ps(_mm_and_ps(reached, _mm_and_ps(_mm_cmpge_ps(t, zero), _mm_cmple_ps(t, length))));
        // Only the cells about the ray's ends need the root, and few do.
        if (near == beside)
            return beside;
        // The rejected lanes' k (negative or NaN) gives way to 0: no lane
        // takes the root of a negative.
        const __m128 s = _mm_sqrt_ps(_mm_max_ps(k, zero));
        const __m128 ends = _mm_and_ps(_mm_cmple_ps(_mm_sub_ps(t, s), length), _mm_cmpge_ps(_mm_add_ps(t, s), zero));
        return beside | (near & _mm_movemask_ps(ends));
    }

    // The centres of a cell's lower or upper children, as CreateChild
    // works them out, from the minimum corner in lanes 0 to 2.
    static __m128 Centres(__m128i lo, double quarter)
    {
        const __m128d q = _mm_set1_pd(quarter);
        const __m128 xy = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtepi32_pd(lo), q));
        const __m128 z = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtepi32_pd(_mm_srli_si128(lo, 8)), q));
        return _mm_movelh_ps(xy, z);
    }
    static __m128 Lane2(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)); }

    const CapsuleTouch& m_touches;
    // The ray's origin and direction: x y z in lanes 0 to 2, and each
    // coordinate in all lanes.
    const __m128 m_origin = _mm_setr_ps(m_touches.origin[0], m_touches.origin[1], m_touches.origin[2], 0.0f);
    const __m128 m_dir = _mm_setr_ps(m_touches.dir[0], m_touches.dir[1], m_touches.dir[2], 0.0f);
    const __m128 m_origins[3] = {_mm_set1_ps(m_touches.origin[0]), _mm_set1_ps(m_touches.origin[1]),
                                 _mm_set1_ps(m_touches.origin[2])};
    const __m128 m_dirs[3] = {_mm_set1_ps(m_touches.dir[0]), _mm_set1_ps(m_touches.dir[1]),
                              _mm_set1_ps(m_touches.dir[2])};
};
} // namespace

int SceneCell::CollectCapsule(SceneCell* start, const float origin[3], const float dir[3], float radius, float length,
                              CellLink** chain)
{
    return Traverse(start, CapsuleTouch{origin, dir, radius, length}, chain);
}

int SceneCell::CollectCapsuleEntries(SceneCell* start, const float origin[3], const float dir[3], float radius,
                                     float length, CellLink** chain)
{
    *chain = nullptr;
    const CapsuleTouch touches{origin, dir, radius, length};
    if (start->subtreeEntries == 0 || !touches(*start))
        return 0;
    if ((!start->entries || PushCell(chain, start)) && EntryCellWalk(touches).Run(start, chain))
        return 0;
    ReleaseChain(*chain);
    *chain = nullptr;
    return -1;
}

int SceneCell::CollectPath(SceneCell* start, const int32_t point[3], CellLink** chain)
{
    *chain = nullptr;
    for (SceneCell* cell = start;;)
    {
        if (!PushCell(chain, cell))
        {
            ReleaseChain(*chain);
            *chain = nullptr;
            return -1;
        }
        if (cell->IsLeaf())
            return 0;
        const int32_t* lo = Min(cell->box);
        int k = 0;
        for (int a = 0; a < 3; ++a)
            if ((int64_t(point[a]) - lo[a]) >> (cell->Level() - 1))
                k |= 1 << a;
        cell = cell->children[k];
    }
}

void SceneCell::ReleaseChain(CellLink* chain)
{
    while (chain)
    {
        CellLink* next = chain->next;
        kvphys::PoolGive(chain);
        chain = next;
    }
}
