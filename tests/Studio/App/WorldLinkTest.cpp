#include "Studio/App/WorldLink.h"

#include "Core/Misc/CommandLine.h"

#include <gtest/gtest.h>

namespace
{
TEST(WorldLinkTest, RedactUrlQueryCutsQueriesFragmentsAndUserInformation)
{
    const struct
    {
        const char* url;
        const char* logged;
    } cases[] = {
        {"https://play.example.org/w/1?ticket=abc", "https://play.example.org/w/1?<redacted>"},
        {"https://play.example.org/w/1#code=abc", "https://play.example.org/w/1?<redacted>"},
        {"https://play.example.org/w/1#a?b", "https://play.example.org/w/1?<redacted>"},
        {"https://play.example.org/w/1", "https://play.example.org/w/1"},
        {"qovira://open/w/1?x", "qovira://open/w/1?<redacted>"},
        {"https://ana:pw@host/p?q", "https://<redacted>@host/p?<redacted>"},
        {"https://ana@host", "https://<redacted>@host"},
        // An '@' in the path or the query is no user information.
        {"https://host/p@x", "https://host/p@x"},
        {"https://host/p?who=a@b", "https://host/p?<redacted>"},
        {"not a link", "not a link"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ke::studio::RedactUrlQuery(c.url), c.logged) << c.url;
}

TEST(WorldLinkTest, CommandLineTextRedactsOnlyLinkValues)
{
    const ke::CommandLine commandLine("--b https://u:p@h/x?t=1 --a plain?text", "/bin/kelvora");
    EXPECT_EQ(ke::studio::RedactedCommandLineText(commandLine),
              "{ \"a\", \"plain?text\" }\n{ \"b\", \"https://<redacted>@h/x?<redacted>\" }");
    EXPECT_EQ(ke::studio::RedactedCommandLineText(ke::CommandLine()), "");
}
} // namespace
