// The geometry copy agent over a .kv from outside: the first bytes choose
// the layer pair, the constraint (options, SDP range, box), the translation
// and the message flags; the rest is the .kv file. A copy succeeds or fails
// with code -1, never crashes; a copy that does not move leaves the source
// as it was, and a refused one leaves the destination empty.

#include "Database/KvScene.h"
#include "FuzzCheck.h"
#include "game_volume/kvVolumeAgentGeometryCopy/GeometryCopyAgent.h"
#include "FuzzKvBytes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
constexpr size_t kHeader = 48;

uint64_t BtCount(ke::database::ILayer* layer)
{
    uint64_t n = 0;
    for (uint32_t l = 0; layer && l < layer->GetLodCount(); ++l)
        n += layer->GetBtCount(l);
    return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader)
        return 0;
    int32_t words[12];
    std::memcpy(words, data, kHeader);
    auto source = ke::fuzz::ImportKvBytes(data + kHeader, size - kHeader);
    const uint64_t layers = source->GetLayerSlotCount();
    if (layers == 0)
        return 0;

    // The destination: every source layer again, empty, with its width and
    // levels, or with another width when the first byte asks.
    auto destination = ke::database::LayerManager::CreateInMemory(13);
    for (uint64_t i = 0; i < layers; ++i)
    {
        ke::database::ILayer* from = source->GetLayerChecked(int32_t(i));
        ke::database::ILayer* to = destination->GetLayer(int32_t(destination->CreateLayer()));
        if (!from)
            continue;
        to->name = from->name;
        to->valueWidthCode = (data[0] & 1) ? (from->valueWidthCode + 1) % 10 : from->valueWidthCode;
        for (uint32_t l = 0; l < from->GetLodCount() && l < 20; ++l)
            to->AddLod(3, from->GetLod(l)->GetVoxelShift() + int32_t(data[1] & 1));
    }

    KERendContext context;
    context.ResetCollectionSlots();
    context.slots[0] = {source.get(), 0};
    KEPlotterAgent::_Constraint constraint;
    constraint.Reset();
    constraint.options = uint8_t(words[1]);
    constraint.minSdp = uint8_t(words[1] >> 8);
    constraint.maxSdp = uint8_t(words[1] >> 16);
    constraint.boxKind = uint8_t(words[1] >> 24);
    constraint.box1 = {words[2], words[3], words[4], words[5], words[6], words[7]};
    KEPlotterAgent::_Transf transf;
    transf.dPosWc = {words[8], words[9], words[10]};
    const int32_t srcIndex = int32_t(uint32_t(words[11]) % layers);
    const int32_t dstIndex = int32_t(uint32_t(words[11] >> 8) % (layers + 1));
    const int32_t slot = (words[11] >> 16) & 7;
    const int32_t flags = (words[0] >> 8) & 7;

    ke::database::ILayer* src = source->GetLayerChecked(srcIndex);
    ke::database::ILayer* dst = destination->GetLayerChecked(dstIndex);
    const uint64_t before = BtCount(src);
    const KEPlotterAgent::_CopyStats stats = KEPlotterAgent::_GeometryCopyAgent::_CopyLayer(
        context, destination.get(), dstIndex, 0, slot, srcIndex, constraint, transf, flags, nullptr);
    KE_FUZZ_CHECK(stats.code == 0 || stats.code == -1);
    if ((constraint.options & 2) == 0)
        KE_FUZZ_CHECK(BtCount(src) == before);
    if (stats.code != 0 && stats.store_bt_c + stats.store_sep_vx_c == 0)
        KE_FUZZ_CHECK(BtCount(dst) == 0);
    return 0;
}
