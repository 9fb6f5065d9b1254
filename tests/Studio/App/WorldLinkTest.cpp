/*
 * Feeds tables of texts to the world link functions and compares the results exactly. A link is
 * first parsed into one canonical https form, with the host and path checks tested separately
 * because they take their input as it stands. Classification builds on the same notion of a link
 * and sorts the remaining texts into other URLs and non-URLs. The last two tests cover what may be
 * logged: one URL with its secrets cut, then a whole command line. The tests share no state, so
 * they can run in any order.
 */
#include "Studio/App/WorldLink.h"

#include "Core/Math/CommandLine.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace std::string_literals;

// The letter case of the first word matters differently per scheme. After the application's scheme
// it stands in the host position and is lower-cased, so "Edit/abc" gives "/edit/abc"; in an https
// link it belongs to the path, so "/Play/abc" is refused.
TEST(WorldLinkTest, ParseWorldLinkGivesTheCanonicalLinkOrNothing)
{
    // 28 characters of prefix and 102400 of path: a long link must come back whole, neither cut
    // nor refused.
    const std::string hundredKb = "https://play.qovira.io/play/" + std::string(100 * 1024, 'a');
    const struct
    {
        // A std::string, since some rows hold zero bytes: the s suffix keeps the full length,
        // where a plain C string would end at the first zero.
        std::string text;
        // Empty means that the text is refused.
        std::string link;
    } cases[] = {
        // Blanks around, upper-case scheme and host: the host lower-cased,
        // the path (with its query and fragment) unchanged.
        {" \t HTTPS://PLAY.Qovira.IO/play/AbC?x=Y#F \n", "https://play.qovira.io/play/AbC?x=Y#F"},
        {"https://qovira-dev.io/projects/7", "https://qovira-dev.io/projects/7"},
        {"https://app.qovira.io/wasm-client/x", "https://app.qovira.io/wasm-client/x"},
        // A path that is only a prefix, or differs from one in case.
        {"https://play.qovira.io/play/", ""},
        {"https://play.qovira.io/Play/abc", ""},
        {"https://play.qovira.io", ""},
        {"https://play.qovira.io?play/x", ""},
        // User information or a port in the host part.
        {"https://u@play.qovira.io/play/abc", ""},
        {"https://u:p@play.qovira.io/play/abc", ""},
        {"https://play.qovira.io:443/play/abc", ""},
        {"qovira://u@play/abc", ""},
        // Hosts off the list, other schemes.
        {"https://play.qovira.io.evil.example/play/abc", ""},
        {"https://evil.example/play/abc", ""},
        {"http://play.qovira.io/play/abc", ""},
        {"https:/play.qovira.io/play/abc", ""},
        // The application's scheme: a first word that is no listed host is
        // the first path segment of the editor host.
        {"qovira://play/abc?x=1#f", "https://editor.qovira.io/play/abc?x=1#f"},
        {"QOVIRA://Edit/abc", "https://editor.qovira.io/edit/abc"},
        {"qovira://play.qovira-dev.io/s/1", "https://play.qovira-dev.io/s/1"},
        {"qovira://", ""},
        {"qovira://play", ""},
        {"qovira:///play/abc", ""},
        {"qovira://unknown/abc", ""},
        // Hostile texts.
        {"https://play.qovira.io/play/a\0b"s, "https://play.qovira.io/play/a\0b"s},
        {"https://play\0.qovira.io/play/a"s, ""},
        {"\0https://play.qovira.io/play/a"s, ""},
        {hundredKb, hundredKb},
        {"", ""},
        {"   ", ""},
        {"https://", ""},
    };
    // The message shows 80 characters at most, or a failing 100 KB row would flood the output.
    for (const auto& c : cases)
        EXPECT_EQ(ke::studio::ParseWorldLink(c.text), c.link) << c.text.substr(0, 80);
}

TEST(WorldLinkTest, HostsAndPathsAreComparedExactly)
{
    // The host check does not fold case, yet the parser accepts "PLAY.Qovira.IO": a host must be
    // lower-cased before it is checked here.
    EXPECT_TRUE(ke::studio::IsWorldLinkHost("editor.qovira.io"));
    EXPECT_EQ(ke::studio::ProductionEditorHost(), "editor.qovira.io");
    EXPECT_FALSE(ke::studio::IsWorldLinkHost("Editor.qovira.io"));
    EXPECT_FALSE(ke::studio::IsWorldLinkHost("qovira.io."));
    EXPECT_FALSE(ke::studio::IsWorldLinkHost(""));
    // At least one character must follow the prefix: "/play/x" passes, "/play/" does not.
    for (const char* path : {"/play/x", "/edit/x", "/m/x", "/wasm-client/x", "/g/x", "/p/x", "/projects/x", "/s/x"})
        EXPECT_TRUE(ke::studio::IsWorldLinkPath(path)) << path;
    for (const char* path : {"/play/", "/play", "play/x", "/PLAY/x", "/x/play/y", ""})
        EXPECT_FALSE(ke::studio::IsWorldLinkPath(path)) << path;
}

// A scheme needs two characters or more, so "ab:" is a URL while "c:/x" stays a drive path. File
// URLs count as non-URLs, and a link refused for its host or user information is still an other
// URL.
TEST(WorldLinkTest, ClassifyOpenUrlTellsWorldLinksOtherUrlsAndTheRest)
{
    const struct
    {
        std::string text;
        int kind;
        // Compared for world links only; the other rows leave it empty.
        std::string canonical;
    } cases[] = {
        {" qovira://play/abc ", ke::studio::kWorldLink, "https://editor.qovira.io/play/abc"},
        {"https://play.qovira.io/p/1", ke::studio::kWorldLink, "https://play.qovira.io/p/1"},
        {"https://evil.example/play/abc", ke::studio::kOtherUrl, ""},
        {"https://u:p@play.qovira.io/play/abc", ke::studio::kOtherUrl, ""},
        {"mailto:someone@example.org", ke::studio::kOtherUrl, ""},
        {"git+ssh://host/x", ke::studio::kOtherUrl, ""},
        {"ab:", ke::studio::kOtherUrl, ""},
        {"C:\\Users\\me\\world.kv", ke::studio::kNotUrl, ""},
        {"c:/x", ke::studio::kNotUrl, ""},
        {"FILE:///tmp/x.kv", ke::studio::kNotUrl, ""},
        {"file:x", ke::studio::kNotUrl, ""},
        {"1ab://x", ke::studio::kNotUrl, ""},
        {"a b://x", ke::studio::kNotUrl, ""},
        {"/tmp/world.kv", ke::studio::kNotUrl, ""},
        {"@:", ke::studio::kNotUrl, ""},
        {"ab\0c:x"s, ke::studio::kNotUrl, ""},
        {"", ke::studio::kNotUrl, ""},
    };
    for (const auto& c : cases)
    {
        // A marker that shows whether the output was written: it must survive every kind but a
        // world link.
        std::string canonical = "untouched";
        EXPECT_EQ(ke::studio::ClassifyOpenUrl(c.text, &canonical), c.kind) << c.text;
        EXPECT_EQ(canonical, c.kind == ke::studio::kWorldLink ? c.canonical : "untouched") << c.text;
        // The output argument may be left out without changing the kind.
        EXPECT_EQ(ke::studio::ClassifyOpenUrl(c.text), c.kind) << c.text;
    }
}

// The cut starts at the first '?' or '#', whichever comes first, and always leaves "?<redacted>".
// User information ends at the last '@' before the path, so "a@b:c@host" leaves "host".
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
        {"https://u:p@h/x?t", "https://h/x?<redacted>"},
        {"https://ana:pw@host/p?q", "https://host/p?<redacted>"},
        {"https://ana@host", "https://host"},
        {"https://a@b:c@host/p", "https://host/p"},
        // An '@' in the path or the query is no user information.
        {"https://host/p@x", "https://host/p@x"},
        {"https://host/p?who=a@b", "https://host/p?<redacted>"},
        {"not a link", "not a link"},
        // Control characters are escaped, so that a log line stays one.
        {"https://host/p\nForged: x", "https://host/p\\nForged: x"},
        {"https://host/a\tb?q", "https://host/a\\tb?<redacted>"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ke::studio::RedactUrlQuery(c.url), c.logged) << c.url;
}

TEST(WorldLinkTest, CommandLineTextRedactsOnlyLinkValues)
{
    // Given as b then a, but expected as a then b: the text is ordered by name. "plain?text" keeps
    // its '?' because it is no link.
    const ke::CommandLine commandLine("--b https://u:p@h/x?t=1 --a plain?text", "/bin/kelvora");
    EXPECT_EQ(ke::studio::RedactedCommandLineText(commandLine),
              "{ \"a\", \"plain?text\" }\n{ \"b\", \"https://h/x?<redacted>\" }");
    EXPECT_EQ(ke::studio::RedactedCommandLineText(ke::CommandLine()), "");
}
} // namespace
