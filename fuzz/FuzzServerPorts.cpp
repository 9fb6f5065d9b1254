// The ports file a client reads: any bytes give ports only in range, and
// leave the outputs untouched otherwise.

#include "FuzzCheck.h"
#include "Studio/App/ServerPorts.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr uint16_t kUntouched = 4242;
    uint16_t voxel = kUntouched;
    uint16_t ui = kUntouched;
    const ke::studio::ServerPortsText read = ke::studio::ParseServerPorts(text, voxel, ui);
    if (read != ke::studio::ServerPortsText::Ports)
    {
        KE_FUZZ_CHECK(voxel == kUntouched && ui == kUntouched);
        return 0;
    }
    KE_FUZZ_CHECK(voxel != 0 && ui != 0);
    KE_FUZZ_CHECK(text.find(std::to_string(voxel)) != std::string_view::npos);
    KE_FUZZ_CHECK(text.find(std::to_string(ui)) != std::string_view::npos);
    return 0;
}
