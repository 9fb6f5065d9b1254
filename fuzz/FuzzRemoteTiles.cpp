// A remote worker's finished tile as it lies in shared memory, collected
// into the tracer's result maps: the first bytes give the maps' size (1 to
// 64 each way), the preview view (-1 to 18), the tone-mapping mode (-1 to
// 6) and the tile's origin, size and image size as the worker wrote them
// (five 32-bit words); the rest are the tile's result records. The tile is
// collected and its slot freed; no write leaves the maps, and the preview
// is converted or refused.

#include "FuzzByteReader.h"
#include "FuzzCheck.h"
#include "ke_raytrace/Tracer.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// One block holding one finished tracer job at its start.
class OneTileBlock : public KvRemoteJobBlocks
{
public:
    int32_t BlockCount() override { return 1; }
    bool TryLock(int32_t) override { return true; }
    void Unlock(int32_t) override {}
    Slot* Slots(int32_t, int32_t& count) override
    {
        count = 1;
        return &slot;
    }
    uint8_t* Bytes(int32_t, uint64_t& size) override
    {
        size = bytes.size();
        return bytes.data();
    }
    Slot slot{Slot::kRaytraceJob, Slot::kFinished, 0};
    std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(_KERaytrace::_Job));
};

int32_t Word(ke::fuzz::ByteReader& in)
{
    uint8_t b[4];
    in.Fill(b, 4);
    int32_t v;
    std::memcpy(&v, b, 4);
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ke::fuzz::ByteReader in{data, size};
    const int32_t width = 1 + in.Byte() % 64, height = 1 + in.Byte() % 64;
    const int32_t view = int32_t(in.Byte() % 20) - 1;
    const int32_t mode = int32_t(in.Byte() % 8) - 1;

    _KERaytrace::_Job job;
    job.InitTemplate();
    job.tileX = Word(in);
    job.tileY = Word(in);
    job.tileSize = Word(in);
    job.width = Word(in);
    job.height = Word(in);
    in.Fill(reinterpret_cast<uint8_t*>(job.rays), sizeof job.rays);

    OneTileBlock block;
    std::memcpy(block.bytes.data(), &job, sizeof job);
    _KERaytrace tracer;
    _KERaytrace::_Tracer& t = tracer.State();
    KE_FUZZ_CHECK(t.maps.targetMap.Init(width, height, true) == 0);
    KE_FUZZ_CHECK(t.maps.propsMap.Init(width, height, true) == 0);
    t.maps.toneMap.mode = mode;
    t.selectedPreview = view;
    t.remoteBlocks = &block;
    KE_FUZZ_CHECK(tracer._RemoteProcessing(0) == 1);
    KE_FUZZ_CHECK(block.slot.status == KvRemoteJobBlocks::Slot::kFree);
    // A preview that was converted made the helper the maps' size.
    if (view >= 0 && view < KvTraceMaps::kViewCount && t.maps.helperBitmap.data)
        KE_FUZZ_CHECK(t.maps.helperBitmap.width == width && t.maps.helperBitmap.height == height);
    tracer.Reset();
    return 0;
}
