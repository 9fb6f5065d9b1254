// The readers of the platform's HTTP answers: the sign-in's token answers,
// the identity in a JWT, the token file, the Corvane manager's server,
// handoff and ticket answers, and the "Content-Disposition" file-name rule.
// The first byte picks the reader, the rest is the answer.

#include "Core/XNode/XNode.h"
#include "FuzzCheck.h"
#include "Network/Http/CorvaneManager.h"
#include "Network/Http/DeviceAuth.h"
#include "Network/Http/Http.h"

#include <cstdint>
#include <string>

using namespace ke;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 7)
    {
    case 0:
    {
        XNode json;
        json.Clear(true);
        if (!json.LoadJSONFileStr(text, std::string()))
            return 0;
        deviceauth::Tokens tokens;
        if (deviceauth::ReadTokenResponse(json, tokens))
            KE_FUZZ_CHECK(!tokens.access_token.empty());
        break;
    }
    case 1:
    {
        deviceauth::Tokens tokens;
        tokens.access_token = text;
        tokens.ReadIdentity();
        break;
    }
    case 2:
    {
        // What a token file holds is written back in the same form.
        deviceauth::Tokens tokens;
        deviceauth::Config config;
        if (!deviceauth::detail::ReadTokenFile(text, tokens, config))
            return 0;
        const std::string written = deviceauth::TokensToJson(tokens, config);
        deviceauth::Tokens again;
        deviceauth::Config againConfig;
        KE_FUZZ_CHECK(deviceauth::detail::ReadTokenFile(written, again, againConfig));
        KE_FUZZ_CHECK(deviceauth::TokensToJson(again, againConfig) == written);
        break;
    }
    case 3:
    {
        network::CorvaneManager::CorvaneServerInfo server;
        network::CorvaneManager::ReadCorvaneServer(text, server);
        break;
    }
    case 4:
    {
        network::CorvaneManager::PendingHandoffV1 handoff;
        if (network::CorvaneManager::ReadPendingHandoff(text, handoff))
            KE_FUZZ_CHECK(!handoff.code.empty() && !handoff.url.empty());
        break;
    }
    case 5:
    {
        network::CorvaneManager::TicketVerification result;
        std::string error;
        network::CorvaneManager::ReadTicketVerification(text, result, error);
        break;
    }
    default:
    {
        std::string name;
        if (network::detail::FileNameFromHeaderLine(text, name))
        {
            KE_FUZZ_CHECK(name.find('"') == std::string::npos);
            KE_FUZZ_CHECK(text.find("filename=\"" + name + "\"") != std::string::npos);
        }
        break;
    }
    }
    return 0;
}
