// Camera info messages from outside handed to UseCameraInfoMessage as the
// ingest does (a whole message, from a known client of a server). Whatever
// the record holds, what the client record keeps must be free of NaN and
// within the camera ranges.

#include "FuzzCheck.h"
#include "game_core/kvStreaming.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace ke::kvstreaming;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static _KvStreaming engine;
    engine.GetClientRecord(0).clientId = 99;
    std::vector<uint8_t> message(std::max<size_t>(size, kMessageHeaderBytes), 0);
    if (size > 0)
        std::memcpy(message.data(), data, size);
    const int64_t before = engine.GetClientRecord(0).cameraCount;
    engine.UseCameraInfoMessage(1000, 99, message.data(), message.size());
    if (engine.GetClientRecord(0).cameraCount != before)
    {
        _CameraInfo kept = engine.GetClientRecord(0).camera;
        KE_FUZZ_CHECK(!kept.HasNaN());
        KE_FUZZ_CHECK(kept.CheckAndFixBadValues(_CameraInfo::kPositionScale, true, false, false));
    }
    return 0;
}
