// The Brush tool's paint of the surface under a capsule and the Blob tool's
// plot of matter in a sphere.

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
// Paint and plot both work through a short-lived _DemoInteract: paint recolours and marks the
// existing surface inside a capsule, plot sets volume bits inside a sphere and dresses its skin.
// Each entry function attaches the caller's boxes and the collection, binds the masks for the LOD,
// runs the operation, resets the windows and copies the result out. Where a BT is not filled
// whole, its bits are edited in 64-byte local copies and written back only if they differ, while
// colours and normals go straight to the pen. The random-table cursors and notice flags live for
// the whole process and have no locking.
uint32_t g_paintCursor = 0;
// Cleared with the first message and not set again, so a collection without colours is reported
// once per process instead of on every stroke.
bool g_paintColourNoticeDue = true;
// Counts normal reads across all strokes; reads 0, 10000, 20000 and so on print the slow-access
// message.
uint32_t g_paintNormalReads = 0;
} // namespace

// The capsule's box picks the BTs, a conservative box test and the surface mask thin them out, and
// PaintBtVoxels makes the exact test per voxel. The material masks must already be bound for the
// same LOD, because the voxel step reads and edits the slots' VLods.
void _DemoInteract::PaintMatterBT(int32_t penIndex, const BrushCapsule& capsule, const DemoPaintParams& params)
{
    _KvVPlotterHead& head = *collection;
    Pen& pen = head.levelCaches[size_t(penIndex)];
    ke::database::VLod* volume = pen.Lod(Pen::kVolumeSlot);
    if (!volume)
        return;
    const int32_t e = pen.VoxelSize();
    // This is a message only: the stroke goes on, since material marking does not depend on a
    // colour layer.
    if (!HoldsBts(pen.Lod(Pen::kColor32Slot)) && !HoldsBts(pen.Lod(kColor4Slot)) && g_paintColourNoticeDue)
    {
        g_paintColourNoticeDue = false;
        kvOut.SetMsgType(kvMsgRed).WriteStr("_DemoInteract::PaintMatterBT: no color data provided!\n").SetMsgType(kvMsgGrey);
    }
    // The pen's volume BTs staged around the walk, for the surface test
    // across BT borders.
    ke::database::_KvVBTCache<4> window;
    window.Bind(pen.slots[Pen::kVolumeSlot].layer, uint32_t(pen.lodIndex), false);
    const uint8_t savedMark = pen.markModifications;
    // The mark switch belongs to the pen and outlives this call, so it is saved, forced to match
    // the presence of the "modBT" layer and put back after the walk. The early return above
    // happens before it is touched.
    pen.markModifications = pen.Lod(Pen::kModBtSlot) ? 1 : 0;
    bool anyWritten = false;
    for (const KvVec3i& cell : WalkBts(penIndex, capsule.GetBox()))
    {
        const KvVec3i min = cell * (8 * e);
        // PaintBtVoxels takes its voxel positions from this member, so it has to be set for the
        // current cell before that call.
        currentBtBox = {min.x, min.y, min.z, min.x + 8 * e, min.y + 8 * e, min.z + 8 * e};
        if (!CapsuleTouchesBox(capsule, currentBtBox))
            continue;
        // Centring on even cells lets up to eight neighbouring BTs share one window position, with
        // the low bit of each coordinate as the offset. Cell x = 5 gives centre 4 and offset 1;
        // cell x = -3 gives centre -4 and offset 1, so negative cells work as well.
        window.SetCentre({cell.x & ~1, cell.y & ~1, cell.z & ~1}, true);
        uint64_t surface[8];
        if (!window.GetSurfaceMask({cell.x & 1, cell.y & 1, cell.z & 1}, surface))
            continue;
        PaintBtVoxels(penIndex, cell, surface, capsule, params, anyWritten);
    }
    pen.markModifications = savedMark;
    window.Reset();
    // The boxes were extended by the minimum corners of voxels, so the maxima move up one edge to
    // take in the last voxel: with e = 2 a voxel at 6 ends at 8. Untouched boxes are skipped,
    // because adding to INT_MIN would spoil their empty state.
    for (AABB3i* box : {colourBox, materialBox, normalBox})
        if (box && box->maxX >= box->minX)
        {
            box->maxX += e;
            box->maxY += e;
            box->maxZ += e;
        }
}

// Works on one BT in a single pass: colours and normals are stored at once, mask bits are gathered
// in local copies and go to the database after the loop. The surface words use the same Morton
// order as the mask bytes, so one slot number addresses both.
void _DemoInteract::PaintBtVoxels(int32_t penIndex, const KvVec3i& cell, const uint64_t surface[8],
                                  const BrushCapsule& capsule, const DemoPaintParams& params, bool& anyWritten)
{
    Pen& pen = collection->levelCaches[size_t(penIndex)];
    const int32_t e = pen.VoxelSize();
    const CellPos c{cell.x, cell.y, cell.z};
    const KvVec3f rgb{params.colour[0], params.colour[1], params.colour[2]};
    // A stored code of 0 reads as "no colour" in LookupColour, so pure black is stored as 1.
    uint32_t packed = PackVec3_11_11_10(rgb);
    if (packed == 0)
        packed = 1;
    uint8_t masks[kDemoMaskSlots][64], original[kDemoMaskSlots][64];
    for (int32_t m = kMaskRock; m < kDemoMaskSlots; ++m)
    {
        CopyBt(slots[size_t(m)].vlod, c, masks[m]);
        // The untouched copy is what later tells whether a mask BT has to be written at all.
        std::memcpy(original[m], masks[m], 64);
    }
    // An index outside 2..13 or a slot without VLod becomes -1, which turns off marking and jitter
    // but leaves the colouring in place.
    const int32_t target = params.materialIndex >= kMaskRock && params.materialIndex < kDemoMaskSlots &&
                                   slots[size_t(params.materialIndex)].vlod
                               ? params.materialIndex
                               : -1;
    ke::database::VLod* normals = pen.Lod(Pen::kNormal16Slot);
    const KvVec3i btMin{currentBtBox.minX, currentBtBox.minY, currentBtBox.minZ};
    bool written = false;
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const int slot = MortonSlot(x, y, z);
                // The upper bits of the slot choose the 4x4x4 block's word, the lower six the bit
                // in it. Voxel (5, 2, 0) has slot 1 + 16 + 64 = 81, which is word 1, bit 17, and
                // in the byte view byte 10, bit 1.
                if (!((surface[slot >> 6] >> (slot & 63)) & 1))
                    continue;
                const KvVec3i p = btMin + KvVec3i{x, y, z} * e;
                const KvVec3f centre = KvVecCast<float>(p) + KvVec3f{0.5f, 0.5f, 0.5f} * float(e);
                // The voxel's centre decides, not its corner, so a voxel only grazed by the
                // capsule stays as it was.
                if (!capsule.ContainsPoint(centre))
                    continue;
                const CellPos at{p.x, p.y, p.z};
                // From 0.99 upwards the stroke leaves colours alone and can still mark the
                // material.
                if (params.colourSkip < 0.99f && pen.Lod(Pen::kColor32Slot))
                {
                    pen.SetColor32(at, packed);
                    written = true;
                    if (colourBox)
                        colourBox->ExtendByPoint(p);
                }
                if (target < 0)
                    continue;
                // The old bit has to be read before it is set, as it alone tells a newly marked
                // voxel from one marked by an earlier stroke.
                const bool wasMarked = BitOf(masks[target], slot);
                masks[target][slot >> 3] |= uint8_t(1u << (slot & 7));
                written = true;
                if (materialBox)
                    materialBox->ExtendByPoint(p);
                // Voxels that already had the material keep their normals; otherwise each further
                // stroke over the same place would roughen them more.
                if (wasMarked || params.normalJitter <= 0.05f || !normals)
                    continue;
                if (g_paintNormalReads++ % 10000 == 0)
                    kvOut.SetMsgType(kvMsgYellow)
                        .WriteStr("_DemoInteract::PaintMatterBT: Extremely slow code for accessing voxels - it's WIP "
                                  "and likely not to be used anymore anywhere\n")
                        .SetMsgType(kvMsgGrey);
                const uint16_t code = normals->GetVoxelAttr16({p.x, p.z, p.y}, 0);
                if (code == 0)
                    continue;
                KvVec3f n = Jitter(KE_SAMPLE_ATTR::_N16Sample::DecodeNormal(code), params.normalJitter, g_paintCursor);
                // Jitter changes the length, so the vector is normalised again; the tiny addend
                // keeps the division defined for a zero vector.
                n = n / (KvLength(n) + 1e-18f);
                pen.SetNormal16(at, KE_SAMPLE_ATTR::_N16Sample::EncodeNormal(n));
                if (normalBox)
                    normalBox->ExtendByPoint(p);
            }
    // With no voxel hit the mask copies are unchanged and the write-back can be skipped.
    if (!written)
        return;
    anyWritten = true;
    for (int32_t m = kMaskRock; m < kDemoMaskSlots; ++m)
    {
        // Only the target's copy can differ from its original, so at most one mask BT is opened
        // for writing. A stroke over voxels that were all marked before opens none.
        if (!slots[size_t(m)].vlod || std::memcmp(masks[m], original[m], 64) == 0)
            continue;
        ke::database::BtHandle handle = slots[size_t(m)].vlod->GetBtForWrite(c);
        if (IsZeroBt(masks[m]))
            handle.RemoveBt();
        else
            std::memcpy(handle.GetBtForWrite(), masks[m], 64);
    }
}

// lod serves both as the pen index and as the LOD of the mask layers, so it is checked against the
// collection's record count before anything is bound. A missing collection or a bad lod returns
// the default result, with -1 in word 6.
std::array<int32_t, 8> DemoPaintMatter(const _KvProjCore& core, const KESceneIsect::_VolumeIsectInfo& hit, int32_t lod,
                                       const BrushCapsule& capsule, const DemoPaintParams& params, AABB3i& colour,
                                       AABB3i& material, AABB3i& normal)
{
    _DemoInteract context(core);
    context.colourBox = &colour;
    context.materialBox = &material;
    context.normalBox = &normal;
    context.collection = core.Collection(hit.collectionId >= 0 ? hit.collectionId : 0);
    std::array<int32_t, 8> result{0, 0, 0, 0, 0, 0, -1, 0};
    if (!context.collection || lod < 0 || lod >= context.collection->lodRecordCount)
        return result;
    context.InitMaterialColors();
    context.BindMaterialMasks(lod);
    context.PaintMatterBT(lod, capsule, params);
    // A voxel entering the target mask extends the material box, so the box stands in for a
    // separate flag here. The index is checked again because the paint step falls back to no
    // target without reporting it.
    if (material.maxX >= material.minX)
    {
        const int32_t m = params.materialIndex;
        const bool bound = m >= 0 && m < kDemoMaskSlots && context.slots[size_t(m)].vlod;
        context.result[6] = bound ? context.slots[size_t(m)].layerId : -1;
    }
    context.ResetWindows();
    std::copy(std::begin(context.result), std::end(context.result), result.begin());
    return result;
}

namespace
{
uint32_t g_plotCursor = 0;
bool g_plotColourNoticeDue = true;

// 8-bit channel values widened to the 32-bit code; never 0.
uint32_t WidenRGB888(uint32_t r, uint32_t g, uint32_t b)
{
    // The top bits of each channel are repeated in the new low bits, so full scale stays full
    // scale: 255 becomes 2047 in the 11-bit fields and 1023 in the 10-bit one, while a plain shift
    // would stop at 2040 and 1020. Red takes bits 0 to 10, green 11 to 21 and blue 22 to 31.
    const uint32_t code = ((r << 3) | (r >> 5)) | (((g << 3) | (g >> 5)) << 11) | (((b << 2) | (b >> 6)) << 22);
    return code == 0 ? 1 : code;
}

bool WithinRadius(const KvVec3f& p, const KvVec3f& centre, float radius)
{
    const KvVec3f d = p - centre;
    // The boundary itself counts as inside.
    return KvDot(d, d) <= radius * radius;
}

// Per axis the side of [min, min + edge) farther from the centre, grown by grow.
KvVec3f FarCorner(const KvVec3i& min, int32_t edge, int32_t grow, const KvVec3f& centre)
{
    KvVec3f corner;
    for (int a = 0; a < 3; ++a)
    {
        const float lo = float(min[a]), hi = float(min[a] + edge);
        // If this corner lies within the sphere, the whole grown box does, so one distance test
        // replaces eight. For min 0, edge 8 and grow 2, a centre at 2 gives 10 and a centre at 7
        // gives -2; a tie takes the upper side.
        corner[a] = std::fabs(centre[a] - lo) > std::fabs(centre[a] - hi) ? lo - float(grow) : hi + float(grow);
    }
    return corner;
}
} // namespace

// Each BT takes the cheapest route that fits: filled whole, filled by 4x4x4 blocks, or tested
// voxel by voxel. Only the last route writes colours and normals. Matter that is already there is
// not treated apart, so existing voxels in the skin are recoloured too.
void _DemoInteract::PlotMatter(int32_t penIndex, const KvVec3f& c, float r, const DemoPlotParams& params)
{
    _KvVPlotterHead& head = *collection;
    Pen& pen = head.levelCaches[size_t(penIndex)];
    ke::database::VLod* volume = pen.Lod(Pen::kVolumeSlot);
    if (!volume)
        return;
    const int32_t e = pen.VoxelSize();
    const int32_t btEdge = 8 * e;
    const int32_t target = params.materialIndex >= kMaskRock && params.materialIndex < kDemoMaskSlots &&
                                   slots[size_t(params.materialIndex)].vlod
                               ? params.materialIndex
                               : -1;
    // Set before any voxel is tested, so it names the target mask even when the sphere adds
    // nothing.
    result[6] = target >= 0 ? slots[size_t(target)].layerId : -1;
    ke::database::VLod* material = target >= 0 ? slots[size_t(target)].vlod : nullptr;
    if (!HoldsBts(pen.Lod(Pen::kColor32Slot)) && !HoldsBts(pen.Lod(kColor4Slot)) && g_plotColourNoticeDue)
    {
        g_plotColourNoticeDue = false;
        kvOut.SetMsgType(kvMsgRed).WriteStr("_DemoInteractPlotMatter: no color data provided!\n").SetMsgType(kvMsgGrey);
    }
    // The flags are fixed here from this pen's layers, and the lookups at coarser levels use the
    // same flags.
    DemoColourSet colours(head, penIndex, Pen::kColor32Slot, kColor4Slot);
    // Kept squared to compare with a squared distance: for e = 1 it is 2.61 squared, about 6.81.
    const float skin = (1.5f * 1.74f * float(e)) * (1.5f * 1.74f * float(e));
    AABB3i voxelBox{int32_t(c.x - r), int32_t(c.y - r), int32_t(c.z - r), int32_t(c.x + r), int32_t(c.y + r),
                    int32_t(c.z + r)};
    voxelBox.AlignToStep(e);
    AABB3i box = voxelBox.Grown(e);
    // The loops below step by whole BTs, so their start has to lie on the BT grid.
    box.AlignToStep(btEdge);
    box.minY = std::max(box.minY, 0);
    // The margins hold back cells close to the sphere's surface, so that their voxels are tested
    // one by one and can get colour and normal. For e = 1 they are 2 for a BT and 1 for a block,
    // for e = 4 they are 10 and 6.
    const int32_t wholeGrow = int32_t(1.73f * 1.5f * float(e));
    const int32_t blockGrow = int32_t(1.73f * float(e));
    AABB3i added = ContentChangeBoxes::Empty(), coloured = ContentChangeBoxes::Empty();
    const uint8_t savedMark = pen.markModifications;
    pen.markModifications = pen.Lod(Pen::kModBtSlot) ? 1 : 0;
    for (int32_t z = box.minZ; z < box.maxZ; z += btEdge)
        for (int32_t y = box.minY; y < box.maxY; y += btEdge)
            for (int32_t x = box.minX; x < box.maxX; x += btEdge)
            {
                const KvVec3i cellMin{x, y, z};
                // The right shift divides by the BT edge and rounds down, so the BT starting at x
                // = -8 with shift 0 is cell -1.
                const CellPos cell{x >> (pen.VoxelShift() + 3), y >> (pen.VoxelShift() + 3), z >> (pen.VoxelShift() + 3)};
                if (WithinRadius(FarCorner(cellMin, btEdge, wholeGrow, c), c, r))
                {
                    std::memset(volume->GetBtForWrite(cell).GetBtForWrite(), 0xFF, 64);
                    if (material)
                        std::memset(material->GetBtForWrite(cell).GetBtForWrite(), 0xFF, 64);
                    added.ExtendByPoint(cellMin);
                    added.ExtendByPoint(cellMin + KvVec3i{btEdge, btEdge, btEdge});
                    continue;
                }
                uint8_t vol[64], mat[64], volBefore[64], matBefore[64];
                // A missing BT or a null mask reads as zeros, so the voxel code needs no special
                // case for either.
                CopyBt(volume, cell, vol);
                CopyBt(material, cell, mat);
                std::memcpy(volBefore, vol, 64);
                std::memcpy(matBefore, mat, 64);
                for (int b = 0; b < 8; ++b)
                {
                    const KvVec3i blockMin = cellMin + KvVec3i{(b & 1) * 4 * e, ((b >> 1) & 1) * 4 * e,
                                                               ((b >> 2) & 1) * 4 * e};
                    // Block b covers the eight bytes from 8 * b of the BT, because the upper
                    // Morton bits are the block number. Block 5 is offset by 4 voxels in x and z
                    // and fills bytes 40 to 47.
                    if (WithinRadius(FarCorner(blockMin, 4 * e, blockGrow, c), c, r))
                    {
                        std::memset(vol + 8 * b, 0xFF, 8);
                        std::memset(mat + 8 * b, 0xFF, 8);
                        added.ExtendByPoint(blockMin);
                        added.ExtendByPoint(blockMin + KvVec3i{4 * e, 4 * e, 4 * e});
                        continue;
                    }
                    for (int i = 0; i < 64; ++i)
                    {
                        const int vx = i & 3, vy = (i >> 2) & 3, vz = (i >> 4) & 3;
                        const KvVec3i p = blockMin + KvVec3i{vx, vy, vz} * e;
                        if (p.x < voxelBox.minX || p.x >= voxelBox.maxX || p.y < voxelBox.minY ||
                            p.y >= voxelBox.maxY || p.z < voxelBox.minZ || p.z >= voxelBox.maxZ)
                            continue;
                        const KvVec3f centre = KvVecCast<float>(p) + KvVec3f{0.5f, 0.5f, 0.5f} * float(e);
                        if (!WithinRadius(centre, c, r))
                            continue;
                        const int slot = 64 * b + MortonSlot(vx, vy, vz);
                        vol[slot >> 3] |= uint8_t(1u << (slot & 7));
                        mat[slot >> 3] |= uint8_t(1u << (slot & 7));
                        added.ExtendByPoint(p);
                        KvVec3f d = centre - c;
                        // d is the outward direction and later the stored normal; the addend
                        // avoids a division by zero for a voxel centred exactly on c.
                        d = d / (KvLength(d) + 1e-18f);
                        const KvVec3f toSurface = centre - (c + d * r);
                        // For a voxel off the centre the squared length is that of its depth below
                        // the surface. With r = 10 and e = 1 a voxel 8 from the centre gives 4 and
                        // is dressed, one at 7 gives 9 and stays bare.
                        if (!(skin > KvDot(toSurface, toSurface)))
                            continue;
                        KvVec3f rgb{0.3f, 0.3f, 0.3f};
                        const CellPos at{p.x, p.y, p.z};
                        // The search runs from this level to the coarsest one, and the grey above
                        // stays when no level holds a colour.
                        if (params.colourSource <= 0.99f)
                            if (const uint32_t code = LookupColour(colours, head, penIndex, head.lodRecordCount - 1, at))
                            {
                                const auto unpacked = UnpackVec3_11_11_10(code);
                                rgb = {unpacked[0], unpacked[1], unpacked[2]};
                            }
                        if (params.tint > 0.0f)
                        {
                            // The tint keeps the brightness pattern of the colour found and
                            // replaces its hue. Grey 0.3 has luminance 0.3, the factor is 0.57,
                            // and tool colour (1, 0.5, 0) gives (0.57, 0.285, 0), in bytes 145, 72
                            // and 0.
                            const float l = 0.299f * rgb.x + 0.587f * rgb.y + 0.114f * rgb.z;
                            rgb = KvVec3f{params.colour[0], params.colour[1], params.colour[2]} * (l * 1.9f);
                        }
                        uint32_t channel[3];
                        for (int a = 0; a < 3; ++a)
                            channel[a] = uint32_t(std::clamp(int32_t(rgb[a] * 255.0f), 0, 255));
                        if (pen.Lod(Pen::kColor32Slot))
                            pen.SetColor32(at, WidenRGB888(channel[0], channel[1], channel[2]));
                        if (params.normalJitter > 0.0f)
                        {
                            d = Jitter(d, params.normalJitter, g_plotCursor);
                            d = d / (KvLength(d) + 1e-18f);
                        }
                        if (pen.Lod(Pen::kNormal16Slot))
                            pen.SetNormal16(at, KE_SAMPLE_ATTR::_N16Sample::EncodeNormal(d));
                        coloured.ExtendByPoint(p);
                    }
                }
                // Comparing first avoids creating an empty BT where the box reaches past the
                // sphere and no voxel was set. The mask below follows the same rule and also needs
                // a bound layer.
                if (std::memcmp(vol, volBefore, 64) != 0)
                    std::memcpy(volume->GetBtForWrite(cell).GetBtForWrite(), vol, 64);
                if (material && std::memcmp(mat, matBefore, 64) != 0)
                    std::memcpy(material->GetBtForWrite(cell).GetBtForWrite(), mat, 64);
            }
    pen.markModifications = savedMark;
    // The margin goes on the local box and not on the caller's, so repeated plots into the same
    // box do not widen it again and again.
    if (addedBox && added.maxX >= added.minX)
        addedBox->ExtendUnlessEmpty(added.Grown(e), true);
    if (colourBox && coloured.maxX >= coloured.minX)
        colourBox->ExtendUnlessEmpty(coloured.Grown(e), true);
}

// Follows the same order as the paint entry, but word 6 comes from PlotMatter itself. The result
// is copied only after the windows are reset.
std::array<int32_t, 8> DemoPlotMatter(const _KvProjCore& core, const KESceneIsect::_VolumeIsectInfo& hit, int32_t lod,
                                      const KvVec3f& centre, float radius, const DemoPlotParams& params,
                                      AABB3i& added, AABB3i& colour)
{
    _DemoInteract context(core);
    context.addedBox = &added;
    context.colourBox = &colour;
    context.collection = core.Collection(hit.collectionId >= 0 ? hit.collectionId : 0);
    std::array<int32_t, 8> result{0, 0, 0, 0, 0, 0, -1, 0};
    if (!context.collection || lod < 0 || lod >= context.collection->lodRecordCount)
        return result;
    context.InitMaterialColors();
    context.BindMaterialMasks(lod);
    context.PlotMatter(lod, centre, radius, params);
    context.ResetWindows();
    std::copy(std::begin(context.result), std::end(context.result), result.begin());
    return result;
}
