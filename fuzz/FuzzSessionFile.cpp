// Any bytes as the sign-in session file "qv_auth.json": the reader takes
// what it can or refuses the text, and what it took survives being written
// back and read again unchanged, so that a session the client rewrites
// (after a refresh) is never one it can no longer read. The expiry it took
// is judged at both ends of the clock's range.

#include "FuzzCheck.h"
#include "Network/Http/DeviceAuth.h"

#include <cstdint>
#include <limits>
#include <string>

namespace
{
bool Same(const ke::deviceauth::Tokens& a, const ke::deviceauth::Tokens& b)
{
    return a.access_token == b.access_token && a.refresh_token == b.refresh_token && a.user == b.user &&
           a.email == b.email && a.sub == b.sub && a.access_expires_at == b.access_expires_at &&
           a.refresh_expires_at == b.refresh_expires_at;
}

ke::deviceauth::Config Defaults()
{
    ke::deviceauth::Config config;
    config.auth_base = "https://id.test/auth";
    return config;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ke::deviceauth::Tokens tokens;
    ke::deviceauth::Config config = Defaults();
    if (!ke::deviceauth::detail::ReadTokenFile(text, tokens, config))
        return 0;
    // No token has more than 30 s left at the last second there is.
    KE_FUZZ_CHECK(!ke::deviceauth::HasFreshAccessToken(tokens, std::numeric_limits<int64_t>::max()));
    (void)ke::deviceauth::HasFreshAccessToken(tokens, std::numeric_limits<int64_t>::min());
    const std::string written = ke::deviceauth::TokensToJson(tokens, config);
    ke::deviceauth::Tokens again;
    ke::deviceauth::Config configAgain = Defaults();
    KE_FUZZ_CHECK(ke::deviceauth::detail::ReadTokenFile(written, again, configAgain));
    KE_FUZZ_CHECK(Same(tokens, again));
    KE_FUZZ_CHECK(config.auth_base == configAgain.auth_base && config.realm == configAgain.realm &&
                  config.client_id == configAgain.client_id);
    KE_FUZZ_CHECK(ke::deviceauth::TokensToJson(again, configAgain) == written);
    return 0;
}
