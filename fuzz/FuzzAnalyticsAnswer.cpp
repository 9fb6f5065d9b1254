// Any answer of the platform to an analytics batch: the first byte picks
// whether the transfer completed, the next two the status, the next the
// batch size (1 to 25); the rest is the body, also read as the error text.
// Every answer gives an outcome: delivered is never also retried, only a
// completed 2xx transfer delivers, the rejected count is never negative,
// and the logged prefix is at most 512 bytes without control bytes other
// than tab.

#include "FuzzCheck.h"
#include "Studio/Server/AnalyticsJson.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const bool transferred = (data[0] & 1) != 0;
    const int32_t status = static_cast<int32_t>(data[1] | (data[2] << 8)) % 1000;
    const int64_t count = 1 + data[3] % 25;
    const std::string_view body(reinterpret_cast<const char*>(data + 4), size - 4);

    for (const char* name : {"acknowledged", "accepted", "rejected"})
        KE_FUZZ_CHECK(ke::studio::FindJsonIntField(body, name) >= -1);
    const ke::studio::AnalyticsBatchOutcome outcome =
        ke::studio::DecideAnalyticsBatch(count, transferred, status, (data[0] & 2) ? body : std::string_view(), body);
    KE_FUZZ_CHECK(!(outcome.delivered && outcome.retry));
    KE_FUZZ_CHECK(outcome.rejectedCount >= 0);
    KE_FUZZ_CHECK(outcome.responsePrefix.size() <= 512);
    for (const char c : outcome.responsePrefix)
        KE_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\t');
    if (outcome.delivered)
        KE_FUZZ_CHECK(transferred && status >= 200 && status <= 299);
    return 0;
}
