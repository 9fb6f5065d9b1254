// The removal of whole matter through a capsule and the material removal of
// a removal kind.

#include "proj_demo_interact/DemoInteractInternal.h"
#include "proj_demo_interact/ProjCore.h"

#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/ColorWord.h"
#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using ke::database::CellPos;
using Pen = _KvVPlotterHead::Pen;
using namespace demo_interact_detail;

namespace
{
// Matter is taken away in two ways: whole matter inside a capsule, with the wall of the hole
// recoloured, or selected materials inside a sphere. The capsule way visits each BT once and edits
// a local copy of its bits. The sphere way runs two full passes over the same region, first
// clearing voxels and then renewing the surface mask and colouring what became visible, so the
// second pass sees the finished hole. Both switch the pen's change marking for the duration and
// reset the windows before they end. The jitter cursors run on from call to call, so equal calls
// give different normals.
uint32_t g_removalCursor = 0;
bool g_removalColourNoticeDue = true;

// A shell voxel's colour from its material masks, with the jitter amplitude
// of its normal: the first mask that holds it in this order wins.
std::pair<KvVec3f, float> MaterialFallback(const uint8_t masks[kDemoMaskSlots][64], const bool present[kDemoMaskSlots],
                                           int slot)
{
    struct Choice
    {
        int mask;
        KvVec3f colour;
        float amplitude;
        bool tableColour;
    };
    // Order matters where masks overlap: a voxel in both the stone and the brick mask takes the
    // stone entry. Entries marked true ignore the colour written here and read kMaterialColours.
    // Rock has no entry, which is why callers may leave its mask unfilled.
    static const Choice kOrder[] = {
        {kMaskConcrete, {1.0f, 0.5f, 0.5f}, 0.25f, false}, {kMaskGold, {}, 0.0f, true},
        {kMaskSilver, {}, 0.0f, true},                     {kMaskCopper, {}, 0.0f, true},
        {kMaskBronze, {}, 0.15f, true},                    {kMaskWallPaint, {}, 0.0f, true},
        {kMaskStone, {0, 0, 1}, 0.0f, false},              {kMaskPlaster, {0, 0.5f, 0.5f}, 0.0f, false},
        {kMaskMortar, {1, 1, 0}, 0.0f, false},             {kMaskBrick, {0, 1, 0}, 0.0f, false},
        {kMaskSand, {0.5f, 1, 0}, 0.05f, false},
    };
    for (const Choice& c : kOrder)
        if (present[c.mask] && BitOf(masks[c.mask], slot))
        {
            const float* t = kMaterialColours[c.mask];
            return {c.tableColour ? KvVec3f{t[0], t[1], t[2]} : c.colour, c.amplitude};
        }
    // Reached by a voxel that none of the listed masks holds, for instance one that is only in the
    // rock mask.
    return {{1, 0, 0}, 0.0f};
}
} // namespace

// Needs primBox to hold the capsule's own box, since the region of work is derived from it. The
// capsule says what goes, its inflated copy what is recoloured, and RemoveBtVoxels applies both to
// one BT at a time.
void _DemoInteract::RemoveMatterBT(int32_t penIndex, const BrushCapsule& capsule)
{
    _KvVPlotterHead& head = *collection;
    Pen& pen = head.levelCaches[size_t(penIndex)];
    ke::database::VLod* volume = pen.Lod(Pen::kVolumeSlot);
    if (!volume)
        return;
    const int32_t e = pen.VoxelSize();
    if (!HoldsBts(pen.Lod(Pen::kColor32Slot)) && !HoldsBts(pen.Lod(kColor4Slot)) && g_removalColourNoticeDue)
    {
        g_removalColourNoticeDue = false;
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("_DemoInteract::RemoveMatterBT: no color data provided!\n")
            .SetMsgType(kvMsgGrey);
    }
    // Stands in when the caller supplied no table; it must live as long as the reference below,
    // which points into it.
    DemoInflatedPrimTable ownTable;
    const BrushCapsule& grown =
        DemoGetInflatedPrim(inflated ? *inflated : ownTable, penIndex, capsule, inflationFactor * float(e));
    // The shell reaches beyond the capsule, so the walk has to as well. The margin is cut to an
    // integer: 1 for e = 1, 7 for e = 4.
    const AABB3i work = primBox.Grown(int32_t(inflationFactor * float(e)));

    // The current colours, then the ones saved before earlier edits.
    DemoColourSet current(head, penIndex, Pen::kColor32Slot, kColor4Slot);
    DemoColourSet backup(head, penIndex, Pen::kColor32BckSlot, kColor4BckSlot);
    // The cells are collected before the first edit, so BTs can be deleted in the loop without
    // disturbing the walk.
    const std::vector<KvVec3i> cells = WalkBts(penIndex, work);
    const uint8_t savedMark = pen.markModifications;
    pen.markModifications = pen.Lod(Pen::kModBtSlot) ? 1 : 0;
    for (const KvVec3i& cell : cells)
    {
        const KvVec3i min = cell * (8 * e);
        currentBtBox = {min.x, min.y, min.z, min.x + 8 * e, min.y + 8 * e, min.z + 8 * e};
        // The grown capsule is tested here, as a BT the capsule itself misses can still hold shell
        // voxels to recolour.
        if (CapsuleTouchesBox(grown, currentBtBox))
            RemoveBtVoxels(penIndex, cell, capsule, grown, current, backup);
    }
    pen.markModifications = savedMark;
}

// Sorts the set voxels of one BT into three groups: outside the grown capsule they stay untouched,
// inside the capsule they are cleared, and between the two they get a colour and a normal. The
// surface and material masks are only read.
void _DemoInteract::RemoveBtVoxels(int32_t penIndex, const KvVec3i& cell, const BrushCapsule& capsule,
                                   const BrushCapsule& grown, DemoColourSet& current, DemoColourSet& backup)
{
    _KvVPlotterHead& head = *collection;
    Pen& pen = head.levelCaches[size_t(penIndex)];
    ke::database::VLod* volume = pen.Lod(Pen::kVolumeSlot);
    const CellPos c{cell.x, cell.y, cell.z};
    // A BT wholly inside holds no shell voxels, so it can be dropped without looking at its
    // voxels. Both corners go into the box, as it stands for the full BT.
    if (capsule.ContainsBox(currentBtBox))
    {
        volume->GetBtForWrite(c).RemoveBt();
        if (removedBox)
        {
            removedBox->ExtendByPoint({currentBtBox.minX, currentBtBox.minY, currentBtBox.minZ});
            removedBox->ExtendByPoint({currentBtBox.maxX, currentBtBox.maxY, currentBtBox.maxZ});
        }
        return;
    }
    const int32_t e = pen.VoxelSize();
    uint8_t voxels[64], surface[64], masks[kDemoMaskSlots][64];
    bool present[kDemoMaskSlots] = {};
    CopyBt(volume, c, voxels);
    CopyBt(pen.Lod(kSurfMaskSlot), c, surface);
    // Starts at sand, so the rock entries stay unfilled; MaterialFallback does not look at them.
    for (int32_t m = kMaskSand; m < kDemoMaskSlots; ++m)
    {
        present[m] = slots[size_t(m)].vlod != nullptr;
        CopyBt(slots[size_t(m)].vlod, c, masks[m]);
    }
    const int32_t coarsest = head.lodRecordCount - 1;
    bool cleared = false;
    const KvVec3i btMin{currentBtBox.minX, currentBtBox.minY, currentBtBox.minZ};
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const int slot = MortonSlot(x, y, z);
                if (!BitOf(voxels, slot))
                    continue;
                const KvVec3i p = btMin + KvVec3i{x, y, z} * e;
                const KvVec3f centre = KvVecCast<float>(p) + KvVec3f{0.5f, 0.5f, 0.5f} * float(e);
                // This is the wider test, so passing it leaves just two cases: inside the capsule
                // itself or in the shell around it.
                if (!grown.ContainsPoint(centre))
                    continue;
                const CellPos at{p.x, p.y, p.z};
                if (capsule.ContainsPoint(centre))
                {
                    // Only the local copy changes here; the volume BT is written once after the
                    // loop.
                    voxels[slot >> 3] &= uint8_t(~(1u << (slot & 7)));
                    cleared = true;
                    if (removedBox)
                        removedBox->ExtendByPoint(p);
                    // Only voxels in the surface mask have their colour cleared; those in the
                    // interior are just removed from the volume.
                    if (BitOf(surface, slot))
                        pen.ClearColor(at, true);
                    continue;
                }
                if (colourBox)
                    colourBox->ExtendByPoint(p);
                uint32_t code;
                if (BitOf(surface, slot))
                {
                    // A surface voxel prefers its own current colour, then the saved one at the
                    // same level, and only then the coarser levels, where one colour stands for a
                    // larger area. On the coarsest pen that last range is empty and yields 0.
                    code = LookupColour(current, head, penIndex, penIndex, at);
                    if (code == 0)
                        code = LookupColour(backup, head, penIndex, penIndex, at);
                    if (code == 0)
                        code = LookupColour(current, head, penIndex + 1, coarsest, at);
                }
                else
                {
                    // For a voxel that was buried until now the order is turned round: the saved
                    // colour of this level comes first, then the current ones from this level to
                    // the coarsest.
                    code = LookupColour(backup, head, penIndex, penIndex, at);
                    if (code == 0)
                        code = LookupColour(current, head, penIndex, coarsest, at);
                }
                float amplitude = 0.0f;
                if (code == 0)
                {
                    const auto [colour, jitter] = MaterialFallback(masks, present, slot);
                    // Keeps a packed black from turning into 0, which stands for no colour.
                    code = std::max<uint32_t>(PackVec3_11_11_10(colour), 1);
                    amplitude = jitter;
                }
                float t = KvDot(centre - capsule.origin, capsule.direction);
                // The clamp turns the distance to an endless axis into the distance to the
                // segment, which gives the rounded ends. With length 10 a voxel at t = -3 is
                // measured from the origin and one at t = 12 from the far end. This relies on
                // direction having unit length.
                t = t < 0.0f ? 0.0f : std::min(t, capsule.length);
                KvVec3f n = centre - (capsule.origin + capsule.direction * t);
                n = n / (KvLength(n) + 1e-18f);
                // The amplitude is above 0 only when the colour came from the material fallback,
                // and there only for concrete, bronze and sand.
                if (amplitude > 0.0f)
                {
                    n = Jitter(n, amplitude, g_removalCursor);
                    const float length = KvLength(n);
                    // A zero vector is divided by 1 and stays zero, instead of turning into NaN.
                    n = n / (length == 0.0f ? 1.0f : length);
                }
                if (pen.Lod(Pen::kColor32Slot))
                    pen.SetColor32(at, code);
                // n points away from the axis, which is into the remaining matter, so its negative
                // is stored to face the hole.
                if (pen.Lod(Pen::kNormal16Slot))
                    pen.SetNormal16(at, KE_SAMPLE_ATTR::_N16Sample::EncodeNormal(-n));
            }
    // A BT that only had shell voxels recoloured keeps its bits and is not opened for writing.
    if (cleared)
        std::memcpy(volume->GetBtForWrite(c).GetBtForWrite(), voxels, 64);
}

// Prepares the context in the order RemoveMatterBT needs: boxes and collection, then masks, then
// inflation table and capsule box. A missing collection or a lod out of range returns with both
// boxes unchanged.
void DemoRemoveMatter(const _KvProjCore& core, const KESceneIsect::_VolumeIsectInfo& hit, int32_t lod,
                      const BrushCapsule& capsule, AABB3i& removed, AABB3i& colour)
{
    _DemoInteract context(core);
    context.removedBox = &removed;
    context.colourBox = &colour;
    context.collection = core.Collection(hit.collectionId >= 0 ? hit.collectionId : 0);
    if (!context.collection || lod < 0 || lod >= context.collection->lodRecordCount)
        return;
    context.InitMaterialColors();
    context.BindMaterialMasks(lod);
    // A table keeps the first capsule it inflates for a LOD, so each removal needs a fresh one; a
    // shared table would hand back the shell of an earlier capsule.
    DemoInflatedPrimTable table;
    context.inflated = &table;
    context.primBox = capsule.GetBox();
    const BrushCapsule copy = capsule;
    context.RemoveMatterBT(lod, copy);
    context.ResetWindows();
}

namespace
{
// The colour material list: the last of these masks that holds a voxel
// gives its material colour.
constexpr int32_t kColourMaterials[] = {kMaskSand, kMaskPlaster, kMaskStone, kMaskMortar,
                                        kMaskBrick, kMaskConcrete, kMaskRock};
// Separate from the capsule removal's cursor, so the two operations do not shift each other's
// jitter sequence.
uint32_t g_materialCursor = 0;

// Squared distance from p to the box [min, min + edge).
float SquaredDistanceToBox(const KvVec3f& p, const KvVec3i& min, int32_t edge)
{
    float d2 = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        const float lo = float(min[a]), hi = float(min[a] + edge);
        // An axis on which p lies between the two sides adds nothing, so a point inside the box
        // gives 0. For p.x = 10 and a side from 0 to 8 the axis adds 4.
        const float d = p[a] < lo ? lo - p[a] : p[a] > hi ? p[a] - hi : 0.0f;
        d2 += d * d;
    }
    return d2;
}

// The weights of the 5x5x5 normal estimate: max(1 - d/2.5, 0)^0.2 / d, 0 at the centre.
const std::array<float, 125>& NormalWeights()
{
    // Computed once at the first call and shared by all later ones.
    static const std::array<float, 125> weights = [] {
        std::array<float, 125> w{};
        for (int z = -2; z <= 2; ++z)
            for (int y = -2; y <= 2; ++y)
                for (int x = -2; x <= 2; ++x)
                {
                    const float d = std::sqrt(float(x * x + y * y + z * z));
                    // The division by d cancels the length of the offset the weight is later
                    // multiplied with, so an empty neighbour pulls by the power term alone: about
                    // 0.90 at distance 1 and 0.72 at distance 2. Offsets of 2.5 or more, such as
                    // (2, 2, 0), weigh 0.
                    w[size_t((x + 2) + 5 * (y + 2) + 25 * (z + 2))] =
                        d == 0.0f ? 0.0f : std::pow(std::max(1.0f - d / 2.5f, 0.0f), 0.2f) / d;
                }
        return w;
    }();
    return weights;
}
} // namespace

// The kinds do not simply grow: 2 adds brick without mortar, 3 adds mortar without brick, and 4
// has both. Wall paint and the metals are in none of them. Kind 1, for example, gives 8 + 64 = 72.
uint32_t DemoRemovableMasks(uint32_t kind)
{
    const uint32_t sand = 1u << kMaskSand, plaster = 1u << kMaskPlaster, brick = 1u << kMaskBrick,
                   mortar = 1u << kMaskMortar, stone = 1u << kMaskStone, concrete = 1u << kMaskConcrete,
                   rock = 1u << kMaskRock;
    switch (kind)
    {
    case 0: return sand;
    case 1: return sand | plaster;
    case 2: return sand | plaster | brick;
    case 3: return sand | plaster | mortar;
    case 4: return sand | plaster | mortar | brick;
    case 5: return sand | plaster | mortar | brick | stone;
    case 6: return sand | plaster | mortar | brick | stone | concrete;
    case 7: return 0;
    // Takes every value above 7, not only 8 to 15.
    default: return sand | plaster | mortar | brick | stone | concrete | rock;
    }
}

// The windows must be centred so that centre plus offset is cell; window reads go by offset and
// database writes by cell, and a mismatch would store one BT's bits in another. Pass 0 also needs
// the volume slot's VLod, which the caller checks once before the walk.
void _DemoInteract::DemoRemoveMaterialBt(int32_t penIndex, const CellPos& offset, const KvVec3i& cell, int pass)
{
    Pen& pen = collection->levelCaches[size_t(penIndex)];
    const int32_t e = pen.VoxelSize();
    const KvVec3i btMin = cell * (8 * e);
    const float r2 = sphereRadius * sphereRadius;
    const CellPos c{cell.x, cell.y, cell.z};
    if (pass == 0)
    {
        // Collects the candidates: a voxel held by at least one removable mask counts, even if a
        // mask that may not be removed holds it too.
        uint64_t u[8] = {};
        for (int32_t m = kMaskRock; m < kDemoMaskSlots; ++m)
            if (((removableMasks >> m) & 1) && slots[size_t(m)].vlod)
            {
                const uint8_t* bt = slots[size_t(m)].window.Lookup(offset);
                for (int w = 0; w < 8; ++w)
                {
                    uint64_t word;
                    std::memcpy(&word, bt + 8 * w, 8);
                    u[w] |= word;
                }
            }
        bool any = false;
        for (int b = 0; b < 8; ++b)
        {
            if (u[b] == 0)
                continue;
            const KvVec3i blockMin = btMin + KvVec3i{(b & 1) * 4 * e, ((b >> 1) & 1) * 4 * e, ((b >> 2) & 1) * 4 * e};
            float far2 = 0.0f;
            for (int a = 0; a < 3; ++a)
            {
                // Gives the distance to the nearest point of the block: from the block's centre,
                // less half its edge, not below 0. For e = 1, a block from 8 to 12 and a sphere
                // centre at 2 it is 10 - 2 - 2 = 6.
                const float d = std::max(std::fabs(sphereCentre[a] - (float(blockMin[a]) + 2.0f * float(e))) -
                                             2.0f * float(e),
                                         0.0f);
                far2 += d * d;
            }
            if (!(r2 > far2))
            {
                // The word has to be emptied, not just skipped, because whatever is left in u is
                // taken out of the volume below.
                u[b] = 0;
                continue;
            }
            for (int z = 0; z < 4; ++z)
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                    {
                        const int bit = MortonSlot(x, y, z);
                        if (!((u[b] >> bit) & 1))
                            continue;
                        const KvVec3i p = blockMin + KvVec3i{x, y, z} * e;
                        const KvVec3i centre = p + KvVec3i{e / 2, e / 2, e / 2};
                        const KvVec3f d = KvVecCast<float>(p) + KvVec3f{0.5f, 0.5f, 0.5f} * float(e) - sphereCentre;
                        // The exact test on the voxel's centre, boundary included; candidates that
                        // fail lose their bit and so survive.
                        if (r2 >= KvDot(d, d))
                        {
                            any = true;
                            if (removedBox)
                                removedBox->ExtendByPoint(centre);
                        }
                        else
                            u[b] &= ~(uint64_t(1) << bit);
                    }
        }
        // Leaves before LookupForWrite, so a BT without a hit is not written.
        if (!any)
            return;
        uint8_t* volume = slots[kMaskVolume].window.LookupForWrite(offset);
        for (int w = 0; w < 8; ++w)
        {
            uint64_t word;
            std::memcpy(&word, volume + 8 * w, 8);
            // Inverting the candidates keeps every other volume bit as it was.
            word &= ~u[w];
            std::memcpy(volume + 8 * w, &word, 8);
        }
        // The window and the VLod get the same bytes, so later reads through either one see the
        // voxels gone.
        std::memcpy(slots[kMaskVolume].vlod->GetBtForWrite(c).GetBtForWrite(), volume, 64);
        return;
    }

    MaskSlot& surfaceSlot = slots[kMaskSurface];
    if (!surfaceSlot.vlod)
        return;
    uint64_t oldSurface[8], newSurface[8];
    // Must be copied before the new mask overwrites the same window entry, since the difference
    // between the two is what gets coloured.
    std::memcpy(oldSurface, surfaceSlot.window.Lookup(offset), 64);
    slots[kMaskVolume].window.GetSurfaceMask(offset, newSurface);
    std::memcpy(surfaceSlot.window.LookupForWrite(offset), newSurface, 64);
    std::memcpy(surfaceSlot.vlod->GetBtForWrite(c).GetBtForWrite(), newSurface, 64);
    // An equal mask means nothing was uncovered in this BT, so there is nothing to colour.
    if (std::memcmp(oldSurface, newSurface, 64) == 0)
        return;
    ke::database::VLod* volume = slots[kMaskVolume].vlod;
    const std::array<float, 125>& weights = NormalWeights();
    for (int b = 0; b < 8; ++b)
    {
        // Keeps voxels that are surface now and were not before: old 0110 and new 1100 leave 1000.
        const uint64_t exposed = newSurface[b] & ~oldSurface[b];
        if (exposed == 0)
            continue;
        const KvVec3i blockMin = btMin + KvVec3i{(b & 1) * 4 * e, ((b >> 1) & 1) * 4 * e, ((b >> 2) & 1) * 4 * e};
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                {
                    const int bit = MortonSlot(x, y, z);
                    if (!((exposed >> bit) & 1))
                        continue;
                    const KvVec3i p = blockMin + KvVec3i{x, y, z} * e;
                    const CellPos at{p.x, p.y, p.z};
                    // Voxels that already have a colour keep it together with their normal;
                    // without a 32-bit colour layer none are dressed.
                    if (!pen.Lod(Pen::kColor32Slot) || pen.GetColorRGB888(at, false) != 0)
                        continue;
                    const int slot = b * 64 + bit;
                    const float* rock = slots[kMaskRock].colour;
                    // Rock is the default for a voxel in none of the listed masks, and as the last
                    // list entry it also wins where masks overlap.
                    KvVec3f material{rock[0], rock[1], rock[2]};
                    for (const int32_t m : kColourMaterials)
                        if (slots[size_t(m)].vlod && BitOf(slots[size_t(m)].window.Lookup(offset), slot))
                            material = {slots[size_t(m)].colour[0], slots[size_t(m)].colour[1],
                                        slots[size_t(m)].colour[2]};
                    // The normal points to the empty space around, the
                    // neighbourhood colour is the mean of the stored ones.
                    KvVec3f n{0, 0, 0};
                    KvVec3f around{0, 0, 0};
                    int32_t coloured = 0;
                    // One sweep over the 5x5x5 neighbourhood serves both sums: empty places shape
                    // the normal, filled ones supply the colour. Positions are read from the VLod,
                    // so they may lie in other BTs.
                    for (int dz = -2; dz <= 2; ++dz)
                        for (int dy = -2; dy <= 2; ++dy)
                            for (int dx = -2; dx <= 2; ++dx)
                            {
                                const CellPos q{p.x + dx * e, p.y + dy * e, p.z + dz * e};
                                if (!volume->IsVoxelSet(q))
                                {
                                    // Each empty neighbour pulls the normal towards itself. With
                                    // matter only below, the sideways parts cancel and the sum
                                    // points straight up; it depends on pass 0 having finished in
                                    // all BTs around.
                                    n += KvVec3f{float(dx), float(dy), float(dz)} *
                                         weights[size_t((dx + 2) + 5 * (dy + 2) + 25 * (dz + 2))];
                                    continue;
                                }
                                // Colours are taken from the inner 3x3x3 only, so the mean stays
                                // local although the normal looks two voxels far.
                                if (std::abs(dx) > 1 || std::abs(dy) > 1 || std::abs(dz) > 1)
                                    continue;
                                if (const auto [code, found] = pen.Lod(Pen::kColor32Slot)->TryGetVoxelAttr32(q);
                                    found && code != 0)
                                {
                                    const auto rgb = UnpackVec3_11_11_10(code);
                                    around += KvVec3f{rgb[0], rgb[1], rgb[2]};
                                    ++coloured;
                                }
                            }
                    const float length = KvLength(n);
                    // If the pulls cancel out, n is zero and the jitter alone decides the
                    // direction. The divisor 1 avoids a division by zero in that case.
                    n = Jitter(n / (length == 0.0f ? 1.0f : length), 0.25f, g_materialCursor);
                    n = n / (KvLength(n) + 1e-18f);
                    // Without a coloured neighbour both parts of the mix below are the material
                    // colour, which is then stored unblended.
                    const KvVec3f derived = coloured > 0 ? around / float(coloured) : material;
                    // The surroundings dominate and the material only tints: a mean of 0.5 with a
                    // material value of 0.6 gives 0.52.
                    pen.SetColorRGB(at, derived * 0.8f + material * 0.2f, 1);
                    if (pen.Lod(Pen::kNormal16Slot))
                        pen.SetNormal16(at, KE_SAMPLE_ATTR::_N16Sample::EncodeNormal(n));
                    if (colourBox)
                        colourBox->ExtendByPoint(p + KvVec3i{1, 1, 1});
                }
    }
}

// Walks the set voxels of the pen four levels up to find the fine BTs worth visiting and hands
// each one to DemoRemoveMaterialBt. The early returns all come before the pen's marking is
// switched, so they have nothing to restore.
void DemoRemoveMaterialMatter(const _KvProjCore& core, const KESceneIsect::_VolumeIsectInfo& hit, int32_t lod,
                              const KvVec3f& centre, float radius, AABB3i& removed, AABB3i& colour,
                              uint32_t removalKind)
{
    _DemoInteract context(core);
    context.removedBox = &removed;
    context.colourBox = &colour;
    context.removableMasks = DemoRemovableMasks(removalKind);
    context.sphereCentre = centre;
    context.sphereRadius = radius;
    context.collection = core.Collection(hit.collectionId >= 0 ? hit.collectionId : 0);
    if (!context.collection || lod < 0 || lod >= context.collection->lodRecordCount)
        return;
    _KvVPlotterHead& head = *context.collection;
    ke::database::VLod* coarse =
        lod + 4 < head.lodRecordCount ? head.levelCaches[size_t(lod + 4)].Lod(Pen::kVolumeSlot) : nullptr;
    if (!coarse)
    {
        kvOut.WriteStr("WARN: Material RM Tool: cannot load matter mask low-LOD pen #").WriteInt(lod + 4).WriteStr("!\n");
        return;
    }
    context.InitMaterialColors();
    context.BindMaterialMasks(lod);
    context.updateSurfaceMask = 1;
    // DemoRemoveMaterialBt uses the volume slot without testing it, so a missing layer has to end
    // the call here.
    if (!context.slots[kMaskVolume].vlod)
        return;
    Pen& pen = head.levelCaches[size_t(lod)];
    const int32_t e = pen.VoxelSize();
    const int32_t s = pen.VoxelShift();
    const uint8_t savedMark = pen.markModifications;
    pen.markModifications = pen.Lod(Pen::kModBtSlot) ? 1 : 0;
    const AABB3i sphereBox{int32_t(centre.x - radius), int32_t(centre.y - radius), int32_t(centre.z - radius),
                           int32_t(centre.x + radius), int32_t(centre.y + radius), int32_t(centre.z + radius)};
    // Four levels make a coarse voxel 16 fine voxels wide, which is exactly 2x2x2 fine BTs.
    const int32_t coarseEdge = 16 * e;
    // Clearing has to finish over the whole sphere first. Surface test and normals look across BT
    // borders, and a neighbour not yet cleared would still hide voxels that end up exposed.
    for (int pass = 0; pass < 2; ++pass)
    {
        const AABB3i box = pass == 1 ? sphereBox.Grown(2 * e) : sphereBox;
        // Fresh windows for each pass: the edits of the pass before are written back, and the new
        // binding reads from the database again.
        context.ResetWindows();
        context.BindWindows();
        AABB3i walk = box;
        walk.AlignToStep(coarse->GetBtEdge64());
        std::vector<CellPos> coarseBts;
        // The positions are gathered first, so the iterator is no longer in use when the edits
        // begin.
        for (ke::database::ReadBtIterator it = coarse->ReadBtIteratorAabb(walk, false); it.IsValid(); it.Next())
            coarseBts.push_back(it.GetBtPosition());
        for (const CellPos& cb : coarseBts)
        {
            uint8_t data[64];
            CopyBt(coarse, cb, data);
            for (int z = 0; z < 8; ++z)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                    {
                        // A clear coarse voxel skips its eight fine BTs unseen, so the walk relies
                        // on the coarse volume being set wherever there is fine matter.
                        if (!BitOf(data, MortonSlot(x, y, z)))
                            continue;
                        // For coarse BT 2, voxel 3 and e = 1 this gives 19 * 16 = 304. The window
                        // centre below is then 304 >> 3 = 38, and cells 38 and 39 cover 304 to
                        // 319.
                        const KvVec3i p{(cb.x * 8 + x) * coarseEdge, (cb.y * 8 + y) * coarseEdge,
                                        (cb.z * 8 + z) * coarseEdge};
                        if (!(box.minX < p.x + coarseEdge && p.x < box.maxX && box.minY < p.y + coarseEdge &&
                              p.y < box.maxY && box.minZ < p.z + coarseEdge && p.z < box.maxZ))
                            continue;
                        const CellPos windowCentre{p.x >> (s + 3), p.y >> (s + 3), p.z >> (s + 3)};
                        // Pass 0 does not use the surface mask, so its window is left where it is.
                        for (int32_t i = 0; i < kDemoMaskSlots; ++i)
                            if ((pass == 1 || i != kMaskSurface) && context.slots[size_t(i)].vlod)
                                context.slots[size_t(i)].window.SetCentre(windowCentre, true);
                        for (int k = 0; k < 8; ++k)
                        {
                            const CellPos offset{k & 1, (k >> 1) & 1, (k >> 2) & 1};
                            const KvVec3i cell{windowCentre.x + offset.x, windowCentre.y + offset.y,
                                               windowCentre.z + offset.z};
                            // A coarse voxel inside the box can still lie at a corner the sphere
                            // does not reach, so each fine BT is measured by its nearest point.
                            if (!(SquaredDistanceToBox(centre, cell * (8 * e), 8 * e) < radius * radius))
                                continue;
                            // An empty BT has nothing to clear. Pass 1 must not skip it, because a
                            // BT emptied in pass 0 still needs its old surface bits replaced.
                            if (pass == 0 && IsZeroBt(context.slots[kMaskVolume].window.Lookup(offset)))
                                continue;
                            context.DemoRemoveMaterialBt(lod, offset, cell, pass);
                        }
                    }
        }
    }
    // Puts back the caller's marking state before the last window changes are written out.
    pen.markModifications = savedMark;
    context.ResetWindows();
}
