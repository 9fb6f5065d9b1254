/*
 * Builds the platform settings from the defaults overlaid with environment variables and keeps
 * them in one mutex-guarded Store. GetStore() creates that store on its first call, which
 * g_readAtStart forces during static initialization; later readers and writers go through the same
 * object.
 */
#include "Network/Http/PlatformSettings.h"

#include "Core/Misc/StringUtils.h"
#include "Core/Thread/Mutex.h"

#include <cstdlib>

namespace ke::network
{
namespace
{
// Leaves `value` untouched when the variable is unset or empty, which is how a default survives.
void ReadVariable(const char* name, std::string& value)
{
    const char* text = std::getenv(name);
    if (text && *text)
        value = text;
}

void ReadHostList(const char* name, std::vector<std::string>& hosts)
{
    // Read into a local first, so that the default hosts are cleared only once there is a
    // replacement.
    std::string list;
    ReadVariable(name, list);
    if (list.empty())
        return;
    hosts.clear();
    // Empty entries are dropped: "a.io,,b.io" gives two hosts, and "," alone leaves the list empty
    // rather than at its default.
    for (std::string& host : SplitString(list, ","))
        if (!host.empty())
            hosts.push_back(std::move(host));
}
} // namespace

PlatformSettings detail::PlatformSettingsFromEnvironment()
{
    // Fields without a line below, such as serverHttpAllowsPrivateAddresses, keep their defaults
    // until SetPlatformSettings replaces them.
    PlatformSettings settings;
    ReadVariable("QV_PLATFORM_ANALYTICS_URL", settings.analyticsUrl);
    ReadVariable("QV_PLATFORM_HEARTBEAT_URL", settings.heartbeatUrl);
    ReadVariable("QV_PLATFORM_INTERNAL_API_KEY", settings.internalApiKey);
    ReadVariable("CORVANE_MANAGER_URL", settings.corvaneManagerUrl);
    ReadVariable("QV_IDENTITY_BASE", settings.identityBase);
    ReadVariable("QV_PLATFORM_DOMAIN", settings.productionDomain);
    ReadVariable("QV_PLATFORM_API_BASE", settings.productionApiBase);
    ReadVariable("QV_PLATFORM_DEV_DOMAIN", settings.developmentDomain);
    ReadVariable("QV_PLATFORM_DEV_API_BASE", settings.developmentApiBase);
    ReadVariable("QV_FALLBACK_API_URL", settings.fallbackApiUrl);
    ReadVariable("QV_DEV_CONNECTION_TICKET", settings.developmentConnectionTicket);
    ReadHostList("QV_CLIENT_HTTP_HOSTS", settings.clientHttpHosts);
    ReadHostList("QV_BROWSER_ALLOWED_HOSTS", settings.browserAllowedHosts);
    return settings;
}

namespace
{
struct Store
{
    // Guards the settings: replaced by tests, copied by every request.
    Mutex mutex;
    PlatformSettings settings KE_GUARDED_BY(mutex) = detail::PlatformSettingsFromEnvironment();
};

Store& GetStore()
{
    // A local static, so another file's static initializer may ask for settings before
    // g_readAtStart has run.
    static Store store;
    return store;
}

// The environment is read while the process starts, not at the first use.
[[maybe_unused]] const bool g_readAtStart = (GetStore(), true);
} // namespace

PlatformSettings GetPlatformSettings()
{
    Store& store = GetStore();
    ke::MutexLock lock(store.mutex);
    // The copy is made while the lock is held; a reference would let a concurrent replacement
    // change it under the caller.
    return store.settings;
}

// Replaces every field, so a caller changing one starts from GetPlatformSettings().
void SetPlatformSettings(const PlatformSettings& settings)
{
    Store& store = GetStore();
    ke::MutexLock lock(store.mutex);
    store.settings = settings;
}
} // namespace ke::network
