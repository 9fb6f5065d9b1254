/*
 * Matches a fixed list of mask names to the database layers of each plotter head and mixes the
 * materials found at a voxel into one sample. ResetMaterials puts a context into its empty state;
 * _InitMaterials then appends one entry per mask layer that holds data, and _AverageMaterialAt
 * reads those entries. The entries are packed from index 0, and a layer of -1 marks the end, which
 * the searching loops rely on. _ReconstructMaterialLODs uses the same names but no context: it
 * rebuilds the coarser levels of the mask layers in one head.
 */
#include "ke_raytrace/Materials.h"

#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/KvTimer.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <climits>
#include <cstring>

// The loops over this table stop at a name whose first character is the terminator, or after 64
// names. A name's position also sets its mask bit, position + 3, so inserting or reordering names
// changes the bits. The 29 names reach bit 31; one more would get 32, which the & 31 in
// _AverageMaterialAt folds onto bit 0, the sand bit.
const char* const kvMaterialMaskNames[] = {
    "bedrock mask",    "sand mask",    "stone mask",   "concrete mask", "brick mask",   "mortar mask",
    "paint mask",      "flesh mask",   "bone mask",    "soil mask",     "vegetation mask", "fruit mask",
    "food mask",       "poop mask",    "plastic mask", "ceramic mask",  "fabric mask",  "leather mask",
    "rubber mask",     "wood mask",    "snow mask",    "ice mask",      "gold mask",    "copper mask",
    "bronze mask",     "nickel mask",  "steel mask",   "aluminium mask", "chromium mask", "",
};

namespace
{
constexpr int32_t kMatRatioSlot = 30;
constexpr int32_t kMaxMaskNames = 64;

// Values that replace an entry's defaults for one material. The name is compared as text and must
// equal the spelling in kvMaterialMaskNames, or the material is not found.
struct Special
{
    const char* name;
    float base, second, power;
    int32_t bit;
    float weight;
};
constexpr Special kSand{"sand mask", 0.08f, 0.0f, 3.0f, 0, 2.0f};
constexpr Special kBedrock{"bedrock mask", 0.02f, 0.0f, 1.0f, 2, 1.0f};
constexpr Special kMortar{"mortar mask", 0.03f, 0.025f, 30.0f, 1, 4.0f};

// The entry of that name, given the special material's values; -1 for none.
int32_t FindEntry(_KERaytrace::_CollectionCtx& context, const Special& special)
{
    for (int32_t i = 0; i < _KERaytrace::_CollectionCtx::kMaxEntries && context.entries[i].layer != -1; ++i)
        if (std::strcmp(context.entries[i].name, special.name) == 0)
        {
            // The search also writes: the entry's default colours, power, bit and weight are
            // replaced before its index is returned.
            _KERaytrace::_MaterialEntry& entry = context.entries[i];
            std::fill_n(entry.base, 3, special.base);
            std::fill_n(entry.second, 3, special.second);
            entry.power = special.power;
            entry.bit = special.bit;
            entry.weight = special.weight;
            return i;
        }
    return -1;
}

int32_t Signed(uint32_t index)
{
    return index == 0xFFFFFFFFu ? -1 : int32_t(index);
}

// INT_MIN stands for no number, so -1 can still be printed.
void Note(const char* text, int32_t number = INT_MIN, const char* rest = nullptr)
{
    kvOut.SetMsgType(kvMsgYellow).WriteStr(text);
    if (number != INT_MIN)
        kvOut.WriteInt(number);
    if (rest)
        kvOut.WriteStr(rest);
    kvOut.SetMsgType(kvMsgGrey);
}

void CheckRatioLayer(_KERaytrace::_CollectionCtx& context, _KvVPlotterHead& head)
{
    ke::database::ILayerManager& manager = *head.layerManager;
    // The name lookup serves the messages and the comparison; the data is read through the head's
    // slot, as in _AverageMaterialAt. A mismatch is therefore reported but does not by itself make
    // the ratio unusable.
    const int32_t f = Signed(manager.FindLayerIndex("matratio", 4));
    const int32_t g = head.slotLayer[kMatRatioSlot];
    // Cleared first, so the early return below leaves the ratio switched off.
    context.ratioUsable = 0;
    if (f != g)
    {
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("\nNote: 'matratio' layer index (=")
            .WriteInt(f)
            .WriteStr(") in LMAN doesn't match MATRATIOLAYER_I (=")
            .WriteInt(g)
            .WriteStr("; different matratio bitcounts possible or badly loaded to PH?)! ")
            .SetMsgType(kvMsgGrey);
    }
    ke::database::ILayer* layer = manager.GetLayerChecked(g);
    if (!layer)
    {
        if (f == -1)
            Note("\nNote: 'matratio' layer not loaded in PH and is not present in LMAN! ");
        else
            Note("\nNote: 'matratio' layer not loaded in PH - yet it seems to be the LMAN layer #", f, "! ");
        return;
    }
    // A layer can exist with levels but no blocks; one block on any level is enough to count as
    // data.
    uint64_t bts = 0;
    for (uint32_t level = 0; level < layer->GetLodCount(); ++level)
        bts += layer->GetBtCount(level);
    if (layer->GetLodCount() > 0 && bts > 0)
        context.ratioUsable = 1;
    else
        Note("\nNote: 'matratio' layer contains no data! ");
}

void InitCollection(_KERaytrace::_CollectionCtx& context, _KvVPlotterHead& head, int32_t index)
{
    ke::database::ILayerManager& manager = *head.layerManager;
    const char* label = head.namePrefix.empty() ? "not_set" : head.namePrefix.c_str();
    for (int32_t j = 0; j < kMaxMaskNames && kvMaterialMaskNames[j][0] != '\0'; ++j)
    {
        const char* name = kvMaterialMaskNames[j];
        if (j == 0)
            kvOut.WriteStr("\n  ph[").WriteInt(index).WriteStr("] (\"").WriteStr(label).WriteStr("\"): ");
        else if (j % 5 == 0)
            kvOut.WriteStr("\n    ");
        // A missing name becomes -1, and the null layer that follows is reported instead of being
        // given an entry.
        const int32_t d = Signed(manager.FindLayerIndex(name, 0));
        ke::database::ILayer* layer = manager.GetLayerChecked(d);
        if (!layer)
            kvOut.WriteStr("['").WriteStr(name).WriteStr("' missing], ");
        else if (layer->IsEmpty())
            kvOut.WriteStr("['").WriteStr(name).WriteStr("' empty], ");
        else if (context.count < _KERaytrace::_CollectionCtx::kMaxEntries)
        {
            // The entry's index is what sandEntry, bedrockEntry and mortarEntry later hold.
            // Counting on from context.count requires a context that was reset before; a second
            // run without a reset would append the same layers again.
            const int32_t g = context.count++;
            _KERaytrace::_MaterialEntry& entry = context.entries[g];
            std::snprintf(entry.name, sizeof entry.name, "%s", name);
            entry.layer = d;
            entry.weight = 1.0f;
            entry.base[0] = 0.4f, entry.base[1] = 0.0f, entry.base[2] = 0.4f;
            std::fill_n(entry.second, 3, 0.0f);
            entry.power = 1.0f;
            // The first three bits are left for sand, mortar and bedrock, which FindEntry moves
            // there: sand, at position 1, gets bit 4 here and bit 0 afterwards.
            entry.bit = j + 3;
            kvOut.SetMsgType(kvMsgWhite).WriteStr("#").WriteInt(g).WriteStr(": ").WriteStr(name).SetMsgType(kvMsgGrey);
            kvOut.WriteStr(", ");
        }
    }
    // These calls have to follow the loop, because they search the entries it has filled and
    // overwrite their defaults.
    context.sandEntry = FindEntry(context, kSand);
    context.bedrockEntry = FindEntry(context, kBedrock);
    context.mortarEntry = FindEntry(context, kMortar);
    // The ratio scales mortar alone, so without a mortar entry its layer is not looked at.
    if (context.mortarEntry >= 0)
        CheckRatioLayer(context, head);
    context.materialsDone = 1;
}
} // namespace

void _KERaytrace::_CollectionCtx::ResetMaterials()
{
    for (_MaterialEntry& entry : entries)
    {
        entry.weight = 1.0f;
        // This is the end marker; a stale layer index left here would be taken for a live entry.
        entry.layer = -1;
        entry.name[0] = '\0';
    }
    // Background values, which _AverageMaterialAt uses as the start of each sum and as the result
    // where no mask is set.
    std::fill_n(base, 3, 0.01f);
    std::fill_n(second, 3, 0.0f);
    power = 1.0f;
    count = 0;
    sandEntry = bedrockEntry = mortarEntry = -1;
    ratioUsable = 0;
    materialsDone = 0;
}

void _KERaytrace::_InitMaterials(_KERaytrace::_CollectionCtx* contexts, _KvVPlotterHead* const* heads,
                                 int32_t headCount)
{
    kvOut.WriteStr("Materials: ");
    for (int32_t i = 0; i < std::min(headCount, 8); ++i)
    {
        _KvVPlotterHead* head = heads[i];
        // A head that is null, has no manager or has no level records is skipped, and its context
        // stays as it was. The contexts array needs an element for each of the first eight heads
        // at most.
        if (head && head->layerManager && head->lodRecordCount > 0)
            InitCollection(contexts[i], *head, i);
    }
    kvOut.WriteStr("\n");
}

void _KERaytrace::_ReconstructMaterialLODs(_KvVPlotterHead& head)
{
    kvOut.WriteStr("Reconstructing material LODs.. ")
        .SetMsgType(kvMsgRed)
        .WriteStr("Warn: only PHCommon collection processed!\n")
        .SetMsgType(kvMsgGrey);
    const int64_t start = kvTimeNowUs();
    if (head.layerManager)
        for (int32_t j = 0; j < kMaxMaskNames && kvMaterialMaskNames[j][0] != '\0'; ++j)
        {
            const int32_t index = Signed(head.layerManager->FindLayerIndex(kvMaterialMaskNames[j], 4));
            ke::database::ILayer* layer = head.layerManager->GetLayerChecked(index);
            // A layer without levels would give a last level of -1 in the call below.
            if (!layer || layer->GetLodCount() == 0)
                continue;
            // Plus and minus 2 to the power 29: the extent of 2 to the power 30 still fits a
            // 32-bit integer.
            const AABB3i box{-536870912, -536870912, -536870912, 536870912, 536870912, 536870912};
            head.GenLODsInBox(index, 0, int32_t(layer->GetLodCount()) - 1, false, &box, false, 0);
        }
    kvOut.WriteStr("done in ")
        .WriteStr(kvSecondsToClockStr(float(kvTimeNowUs() - start) * 1e-6f, 2, 0, 1))
        .WriteStr(".\n");
}

_KERaytrace::_MaterialSample _KERaytrace::_AverageMaterialAt(const _KERaytrace::_CollectionCtx& context,
                                                             _KvVPlotterHead& head, const KvVec3i& position,
                                                             int32_t level)
{
    _KERaytrace::_MaterialSample sample;
    sample.base = {context.base[0], context.base[1], context.base[2]};
    sample.second = {context.second[0], context.second[1], context.second[2]};
    sample.power = context.power;
    sample.unusedFloat = context.unusedFloat;
    // Returns the background undivided, with no material counted as present.
    if (!head.layerManager || level < 0)
        return sample;
    const ke::database::CellPos p{position.x, position.y, position.z};
    // Starts below zero so that the first material found becomes the heaviest; on equal weights
    // the earlier entry stays.
    float heaviestWeight = -1.0f;
    for (int32_t i = 0; i < _KERaytrace::_CollectionCtx::kMaxEntries && context.entries[i].layer != -1; ++i)
    {
        const _KERaytrace::_MaterialEntry& entry = context.entries[i];
        ke::database::ILayer* layer = head.layerManager->GetLayerChecked(entry.layer);
        ke::database::VLod* lod = layer ? layer->GetLodChecked(uint32_t(level)) : nullptr;
        if (!lod || !lod->IsVoxelSet(p))
            continue;
        float w = entry.weight;
        if (i == context.mortarEntry && context.ratioUsable)
        {
            ke::database::ILayer* ratioLayer = head.layerManager->GetLayerChecked(head.slotLayer[kMatRatioSlot]);
            ke::database::VLod* ratioLod = ratioLayer ? ratioLayer->GetLodChecked(uint32_t(level)) : nullptr;
            const uint32_t r = ratioLod ? ratioLod->GetVoxelAttr4(p, 0) : 0;
            // A ratio of 0 means no mortar here: the entry adds neither weight nor mask bit.
            // Otherwise the 4-bit value scales the weight, so 5 gives 5 / 15 and turns mortar's
            // 4.0 into about 1.33.
            if (r == 0)
                continue;
            sample.ratio = float(r) / 15.0f;
            w *= sample.ratio;
        }
        sample.base += KvVec3f{entry.base[0], entry.base[1], entry.base[2]} * w;
        sample.second += KvVec3f{entry.second[0], entry.second[1], entry.second[2]} * w;
        sample.power += entry.power * w;
        sample.weightSum += w;
        ++sample.present;
        sample.sand |= uint8_t(i == context.sandEntry);
        sample.bedrock |= uint8_t(i == context.bedrockEntry);
        sample.mortar |= uint8_t(i == context.mortarEntry);
        sample.mask |= 1u << (uint32_t(entry.bit) & 31u);
        if (w > heaviestWeight)
        {
            heaviestWeight = w;
            sample.heaviest = i;
            sample.heaviestLayer = entry.layer;
        }
    }
    // The background is in the sums but not in weightSum. After a reset, sand alone (weight 2,
    // base 0.08, power 3) gives a base of (0.01 + 0.16) / 2 = 0.085 and a power of (1 + 6) / 2 =
    // 3.5. With nothing present, the divisor of 1 returns the background and avoids dividing by
    // zero.
    const float divisor = sample.present > 0 ? sample.weightSum : 1.0f;
    sample.base = sample.base / divisor;
    sample.second = sample.second / divisor;
    sample.power /= divisor;
    return sample;
}
