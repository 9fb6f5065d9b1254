// The client's URL check for script web requests: a URL it lets through is
// an https URL whose host, read the way a URL parser reads it, is one of the
// allowed hosts.

#include "FuzzCheck.h"
#include "Network/Http/Jobs/HttpJobs.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<std::string> hosts{"www.qovira.io", "www.qovira-dev.io"};
    const std::string url(reinterpret_cast<const char*>(data), size);
    std::string reason;
    if (!ke::studio::IsUrlAllowed(url, hosts, reason))
    {
        KE_FUZZ_CHECK(!reason.empty());
        return 0;
    }
    KE_FUZZ_CHECK(reason.empty());
    KE_FUZZ_CHECK(url.rfind("https://", 0) == 0);
    const std::string rest = url.substr(8);
    std::string host = rest.substr(0, rest.find_first_of("/?#"));
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    KE_FUZZ_CHECK(host == hosts[0] || host == hosts[1]);
    return 0;
}
