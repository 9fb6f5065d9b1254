#pragma once

// The addresses of the Qovira platform, as settings. The program reads them
// once while the process starts, before its entry runs, from the environment
// (below; a variable set later is not seen) and tools and tests may
// replace them; every HTTP client of the platform asks for a copy when it
// builds a request, so a change is seen by the next request.
//
// Environment: CORVANE_MANAGER_URL (the Corvane manager's base URL; ignored
// when empty), QV_PLATFORM_ANALYTICS_URL, QV_PLATFORM_HEARTBEAT_URL and
// QV_PLATFORM_INTERNAL_API_KEY (empty when unset: the feature stays off),
// QV_IDENTITY_BASE, QV_PLATFORM_DOMAIN, QV_PLATFORM_API_BASE,
// QV_PLATFORM_DEV_DOMAIN, QV_PLATFORM_DEV_API_BASE, QV_FALLBACK_API_URL,
// QV_DEV_CONNECTION_TICKET, QV_CLIENT_HTTP_HOSTS and QV_BROWSER_ALLOWED_HOSTS
// (both comma-separated) replace the defaults when set and not empty.
//
// The internal API key is a credential: it comes only from the environment,
// goes only into the requests that need it and is never logged.
//
// Threads: any thread may read or replace them (one mutex).

#include <string>
#include <vector>

namespace ke::network
{
struct PlatformSettings
{
    // Base URL of the identity service, without a trailing slash.
    std::string identityBase = "https://id.qovira.io/auth";
    // The production and development domains, each with the API base its
    // hosts are served by (both ending with "/api/").
    std::string productionDomain = "qovira.io";
    std::string productionApiBase = "https://api.qovira.io/api/";
    std::string developmentDomain = "qovira-dev.io";
    std::string developmentApiBase = "https://api.qovira-dev.io/api/";
    // The relay of the Corvane manager service (ticket verification). Plain
    // http is accepted only to a loopback host (CorvaneManager.h).
    std::string corvaneManagerUrl = "https://relay.qovira.io:58080/";
    // The server's product analytics and heartbeat endpoints and the key
    // sent with both; empty when not configured.
    std::string analyticsUrl;
    std::string heartbeatUrl;
    std::string internalApiKey;
    // The general API endpoint answered for URLs off the platform.
    std::string fallbackApiUrl = "https://api.kelvora.io/";
    // The connection ticket a client presents when the option
    // "connection_ticket" gives none (a deployment's development ticket;
    // empty: none).
    std::string developmentConnectionTicket;
    // The web hosts the client's scripts may fetch from (lower case).
    std::vector<std::string> clientHttpHosts{"www.qovira.io", "www.qovira-dev.io"};
    // The web hosts the client's scripts may open in the user's browser
    // (lower case, matched whole: every www form is its own entry).
    std::vector<std::string> browserAllowedHosts{
        "docs.google.com",      "www.docs.google.com",                            // documents
        "discord.com",          "www.discord.com",                                // chat
        "play.kelvora.io",      "www.play.kelvora.io",                            // the web client
        "discord.gg",           "www.discord.gg",                                 // chat invitations
        "forms.gle",            "www.forms.gle",                                  // forms
        "docs.kelvora.io",      "www.docs.kelvora.io",                            // documentation
        "creators.kelvora.io",  "www.creators.kelvora.io",                        // world makers' portal
        "qovira.io",            "www.qovira.io",     "app.qovira.io",     "web.qovira.io",
        "qovira-dev.io",        "www.qovira-dev.io", "app.qovira-dev.io", "web.qovira-dev.io",
        "login.kelvora.io",                                                       // sign-in
    };
    // Whether the server's scripts may reach loopback, link-local, private
    // and unspecified addresses.
    bool serverHttpAllowsPrivateAddresses = false;
    // For test set-ups that stand a loopback server in for the platform,
    // both empty by default and never read from the environment: a file of
    // certificates that https peers are checked against in place of the
    // system's, and libcurl connect-to entries
    // ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT") that send a host's
    // connections elsewhere while its name is still the one checked.
    std::string httpCaFile;
    std::vector<std::string> httpConnectTo;

    // Analytics needs both its URL and the key; the heartbeat its URL.
    bool AnalyticsConfigured() const { return !analyticsUrl.empty() && !internalApiKey.empty(); }
    bool HeartbeatConfigured() const { return !heartbeatUrl.empty(); }
};

// A copy of the current settings.
PlatformSettings GetPlatformSettings();
void SetPlatformSettings(const PlatformSettings& settings);

namespace detail
{
// The settings as the environment gives them now (the defaults where a
// variable is unset or empty).
PlatformSettings PlatformSettingsFromEnvironment();
} // namespace detail
} // namespace ke::network
