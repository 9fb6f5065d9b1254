// World links from outside (link events, dropped texts, launch arguments):
// the canonical form is a world link of a listed host and its own canonical
// form, the classification agrees with it, and the redacted form for the log
// never holds a query, a fragment or user information. The redacted form is
// escaped for the log, so it is measured against the escaped text.

#include "Core/System/PeerText.h"
#include "FuzzCheck.h"
#include "Studio/App/WorldLink.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace
{
constexpr std::string_view kRedacted = "?<redacted>";

void CheckCanonical(std::string_view text)
{
    const std::string link = ke::studio::ParseWorldLink(text);
    std::string canonical = "unset";
    const int kind = ke::studio::ClassifyOpenUrl(text, &canonical);
    KE_FUZZ_CHECK((kind == ke::studio::kWorldLink) == !link.empty());
    if (link.empty())
    {
        KE_FUZZ_CHECK(canonical == "unset");
        return;
    }
    KE_FUZZ_CHECK(canonical == link);
    KE_FUZZ_CHECK(link.starts_with("https://"));
    const std::string_view rest = std::string_view(link).substr(8);
    const size_t slash = rest.find('/');
    KE_FUZZ_CHECK(slash != std::string_view::npos);
    KE_FUZZ_CHECK(ke::studio::IsWorldLinkHost(rest.substr(0, slash)));
    KE_FUZZ_CHECK(ke::studio::IsWorldLinkPath(rest.substr(slash)));
    KE_FUZZ_CHECK(ke::studio::ParseWorldLink(link) == link);
}

void CheckRedacted(std::string_view text)
{
    const std::string logged = ke::studio::RedactUrlQuery(text);
    std::string_view body = logged;
    const size_t cut = text.find_first_of("?#");
    if (cut != std::string_view::npos)
    {
        KE_FUZZ_CHECK(body.ends_with(kRedacted));
        body.remove_suffix(kRedacted.size());
    }
    // Nothing of the query or fragment is left.
    KE_FUZZ_CHECK(body.find_first_of("?#") == std::string_view::npos);
    KE_FUZZ_CHECK(body.size() <= ke::EscapePeerText(text.substr(0, cut)).size());
    // No user information before the host.
    if (const size_t scheme = body.find("://"); scheme != std::string_view::npos)
    {
        const std::string_view authority = body.substr(scheme + 3, body.find('/', scheme + 3) - (scheme + 3));
        KE_FUZZ_CHECK(authority.find('@') == std::string_view::npos);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckCanonical(text);
    CheckRedacted(text);
    return 0;
}
