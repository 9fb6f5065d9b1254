/*
 * Checks how platform settings are built from environment variables: the defaults, which values
 * switch a feature on, and that later changes go unseen. The fixture clears the variables before a
 * test and puts them back after it, so results do not depend on the shell that started the
 * process.
 */
#include "Network/Http/PlatformSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ke::network
{
namespace
{
// Sets the variables for one test and restores the process's values after.
class EnvironmentTest : public ::testing::Test
{
protected:
    static constexpr const char* kNames[] = {"QV_PLATFORM_ANALYTICS_URL", "QV_PLATFORM_HEARTBEAT_URL",
                                             "QV_PLATFORM_INTERNAL_API_KEY", "CORVANE_MANAGER_URL"};
    void SetUp() override
    {
        for (const char* name : kNames)
        {
            const char* value = std::getenv(name);
            // The flag keeps an unset variable apart from an empty one, as both are stored as "".
            // The text is copied before unsetenv, after which the pointer from getenv may no
            // longer be valid.
            m_saved.emplace_back(value != nullptr, value ? value : "");
            ::unsetenv(name);
        }
    }
    void TearDown() override
    {
        // m_saved was filled in the order of kNames, so the index pairs a name with its value.
        for (size_t i = 0; i < std::size(kNames); ++i)
            if (m_saved[i].first)
                ::setenv(kNames[i], m_saved[i].second.c_str(), 1);
            else
                ::unsetenv(kNames[i]);
    }
    std::vector<std::pair<bool, std::string>> m_saved;
};

TEST_F(EnvironmentTest, UnsetAndEmptyVariablesGiveTheDefaults)
{
    const PlatformSettings defaults;
    EXPECT_TRUE(defaults.corvaneManagerUrl.starts_with("https://"));
    EXPECT_TRUE(defaults.corvaneManagerUrl.ends_with(":58080/"));

    for (const bool empty : {false, true})
    {
        // The first pass uses the variables as SetUp left them, unset; the second sets them to "".
        if (empty)
            for (const char* name : kNames)
                ::setenv(name, "", 1);
        const PlatformSettings settings = detail::PlatformSettingsFromEnvironment();
        EXPECT_EQ(settings.corvaneManagerUrl, defaults.corvaneManagerUrl);
        EXPECT_EQ(settings.analyticsUrl, "");
        EXPECT_EQ(settings.heartbeatUrl, "");
        EXPECT_EQ(settings.internalApiKey, "");
        EXPECT_FALSE(settings.AnalyticsConfigured());
        EXPECT_FALSE(settings.HeartbeatConfigured());
    }
}

TEST_F(EnvironmentTest, AnalyticsNeedsUrlAndKey)
{
    ::setenv("QV_PLATFORM_ANALYTICS_URL", "https://a.example/events", 1);
    ::setenv("QV_PLATFORM_HEARTBEAT_URL", "https://h.example/beat", 1);
    ::setenv("CORVANE_MANAGER_URL", "http://127.0.0.1:9/", 1);
    PlatformSettings settings = detail::PlatformSettingsFromEnvironment();
    EXPECT_FALSE(settings.AnalyticsConfigured());
    EXPECT_TRUE(settings.HeartbeatConfigured());
    EXPECT_EQ(settings.corvaneManagerUrl, "http://127.0.0.1:9/");

    ::setenv("QV_PLATFORM_INTERNAL_API_KEY", "key-1", 1);
    // The settings are a snapshot, so the key shows only after reading the environment again.
    settings = detail::PlatformSettingsFromEnvironment();
    EXPECT_TRUE(settings.AnalyticsConfigured());
    EXPECT_EQ(settings.internalApiKey, "key-1");
}

TEST_F(EnvironmentTest, VariablesSetAfterStartAreNotSeen)
{
    // Comparing with the value read before, not with "", lets the test pass when the process was
    // started with this variable set.
    const std::string before = GetPlatformSettings().analyticsUrl;
    ::setenv("QV_PLATFORM_ANALYTICS_URL", "https://late.example/", 1);
    EXPECT_EQ(GetPlatformSettings().analyticsUrl, before);
}
} // namespace
} // namespace ke::network
