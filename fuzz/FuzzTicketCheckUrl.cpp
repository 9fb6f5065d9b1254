// The ticket check's request URL: whatever bytes a ticket holds, the query
// of the URL is one "connectionTicket" value that decodes back to them, and
// nothing of the ticket reaches the fragment or another parameter.

#include "Core/Misc/StringUtils.h"
#include "FuzzCheck.h"
#include "Network/Http/CorvaneManager.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string ticket(reinterpret_cast<const char*>(data), size);
    const std::string url = ke::network::detail::TicketCheckUrl("https://manager.example/", ticket);
    const size_t query = url.find('?');
    KE_FUZZ_CHECK(query != std::string::npos);
    KE_FUZZ_CHECK(url.substr(0, query) == "https://manager.example/v1/server/verify-client-by-ticket");
    const std::string rest = url.substr(query + 1);
    KE_FUZZ_CHECK(rest.find_first_of("&#?+ ") == std::string::npos);
    KE_FUZZ_CHECK(rest.starts_with("connectionTicket="));
    const std::string value = rest.substr(17);
    KE_FUZZ_CHECK(value.find('=') == std::string::npos);
    KE_FUZZ_CHECK(ke::UrlDecode(value) == ticket);
    return 0;
}
