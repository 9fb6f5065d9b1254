// The connect rules without a client: the handoff code of a URL, the
// engine-build check and its message, the status texts by stream state, and
// the world keys and maker id of Corvane URLs.

#include "Studio/Client/ClientConnect.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::studio::detail::CheckEngineBuild;
using ke::studio::detail::ClientEngineCommit;
using ke::studio::detail::DetailedStatus;
using ke::studio::detail::EngineMismatchText;
using ke::studio::detail::EngineVerdict;
using ke::studio::detail::HandoffCode;
using ke::studio::detail::LinkMakerId;
using ke::studio::detail::SameWorld;
using ke::studio::detail::ShortStatus;
using ke::studio::detail::StatusInputs;
using ke::studio::detail::WorldKey;

TEST(ClientConnectTest, HandoffCode)
{
    // 64 characters is the longest code accepted; one more gives no code at all, not a shortened
    // one.
    const std::string code64(64, 'a');
    // The parameter name must match whole, so xh=1 is passed over and h=zz is found. The fragment
    // ends the code. A character outside the permitted set rejects the whole code: a.b gives
    // nothing, not "a".
    const struct
    {
        std::string url;
        std::string code;
    } cases[] = {
        {"https://h/play/x?h=abc-DEF_9", "abc-DEF_9"},
        {"https://h/play/x?mid=1&h=abc#frag", "abc"},
        {"https://h/play/x?xh=1&h=zz", "zz"},
        {"https://h/play/x?h=", ""},
        {"https://h/play/x?h=a.b", ""},
        {"https://h/play/x?h=" + code64, code64},
        {"https://h/play/x?h=" + code64 + "a", ""},
        {"https://h/play/x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HandoffCode(c.url), c.code) << c.url;
}

TEST(ClientConnectTest, EngineBuildCheck)
{
    const std::string zero(40, '0');
    // Two different commits of full length, so that the cases differ by branch name alone.
    const std::string a(40, 'a');
    const std::string b(40, 'b');
    // Equal commits skip the check. With different commits, the same branch is enough only if its
    // name is release/iteration followed by digits: 073 against 073 is the same line, but 074
    // against 073, a name without digits, 07x and main are refused.
    const struct
    {
        const char* serverBranch;
        std::string serverCommit;
        const char* clientBranch;
        std::string clientCommit;
        EngineVerdict verdict;
    } cases[] = {
        {"release/iteration074", "", "release/iteration073", a, EngineVerdict::Skipped},
        {"release/iteration074", b, "release/iteration073", zero, EngineVerdict::Skipped},
        {"release/iteration073", a, "release/iteration073", a, EngineVerdict::Skipped},
        {"release/iteration073", b, "release/iteration073", a, EngineVerdict::SameReleaseLine},
        {"release/iteration074", b, "release/iteration073", a, EngineVerdict::Refused},
        {"release/iteration", b, "release/iteration", a, EngineVerdict::Refused},
        {"release/iteration07x", b, "release/iteration07x", a, EngineVerdict::Refused},
        {"main", b, "main", a, EngineVerdict::Refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckEngineBuild(c.serverBranch, c.serverCommit, c.clientBranch, c.clientCommit), c.verdict)
            << c.serverBranch << " " << c.clientBranch;

    // The server's commit of 40 characters is cut to 12 for the message; the client's "abc" is
    // shorter and appears whole.
    EXPECT_EQ(EngineMismatchText("release/iteration074", b, "release/iteration073", "abc"),
              "This world runs engine build bbbbbbbbbbbb (release/iteration074). Your client is abc "
              "(release/iteration073). Download the matching client to connect.");
    // Only the length is checked, because the commit itself changes from build to build.
    EXPECT_EQ(ClientEngineCommit().size(), 40u);
}

// The numbers are stream states passed as plain integers, so renumbering the states would break
// these cases.
TEST(ClientConnectTest, StatusTexts)
{
    // In state 1 a known status word becomes a sentence, an unknown one is shown with a capital,
    // as "booting" gives "Booting", and an empty one gives "Connecting". States 2 and 6 show the
    // given reason and fall back to a fixed text without one. With the flag set, the second value
    // goes ahead of the status word "queued".
    const struct
    {
        StatusInputs in;
        const char* detailed;
    } cases[] = {
        {{false, "", "queued", "", 1}, "Server waiting in queue to run."},
        {{false, "", "boot", "", 1}, "Server is being booted."},
        {{false, "", "download", "", 1}, "Server is downloading Corvane data."},
        {{false, "", "init", "", 1}, "Server is booting up."},
        {{false, "", "launch", "", 1}, "Server is booting up."},
        {{false, "", "ready", "", 1}, "Server ready for connections."},
        {{false, "", "booting", "", 1}, "Booting"},
        {{false, "", "", "", 1}, "Connecting"},
        {{false, "", "", "refused", 2}, "refused"},
        {{false, "", "", "", 2}, "Failed to connect"},
        {{false, "", "", "gone", 6}, "gone"},
        {{false, "", "", "", 6}, "Disconnected for unknown reason"},
        {{false, "", "canceled.", "", 0}, "Canceled."},
        {{false, "", "", "", 3}, ""},
        {{false, "", "", "", 4}, "Ready to acknowledge"},
        {{false, "", "", "", 5}, "Connected"},
        {{true, "Looking for a running local server.", "queued", "", 1}, "Looking for a running local server."},
        {{true, "", "", "", 5}, "Connected"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetailedStatus(c.in), c.detailed) << c.in.statusText << " state " << c.in.state;

    // The flag turns states 0 and 2 into "Connecting", so a failed attempt is not shown as final
    // while it is set; state 5 is "Connected" regardless.
    EXPECT_EQ(ShortStatus(false, 0), "");
    EXPECT_EQ(ShortStatus(true, 0), "Connecting");
    EXPECT_EQ(ShortStatus(true, 2), "Connecting");
    EXPECT_EQ(ShortStatus(false, 2), "FailedToConnect");
    EXPECT_EQ(ShortStatus(true, 5), "Connected");
}

TEST(CorvaneAddressTest, WorldKeys)
{
    const struct
    {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"https://editor.qovira.io/play/abc", "https://editor.qovira.io/play/abc?h=1", true},
        {"https://editor.qovira.io/play/abc", "https://editor.qovira.io/play/abc/", true},
        {"https://editor.qovira.io/play/abc", "https://editor.qovira.io/play/abc#x", true},
        {"https://editor.qovira.io/play/abc", "qovira://play/abc", true},
        {"https://editor.qovira.io/play/abc", "https://editor.qovira.io/play/abd", false},
        {"  localhost  ", "localhost//", true},
        {"", "", false},
        {"localhost", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameWorld(c.a, c.b), c.same) << c.a << " | " << c.b;
    // The spaces and the query go first, leaving "x/y/"; only then is the slash at the end, where
    // it can be dropped.
    EXPECT_EQ(WorldKey("  x/y/?q "), "x/y");
    // Unlike the handoff code, where xh does not stand in for h, the maker id is read from xmid as
    // well as from mid.
    EXPECT_EQ(LinkMakerId("https://h/play/a?xmid=5&b=1"), "5");
    EXPECT_EQ(LinkMakerId("https://h/play/a?mid=7"), "7");
    EXPECT_EQ(LinkMakerId("https://h/play/a"), "");
}
} // namespace
