/*
 * Checks the http request class against a local fake server, and its escaping, file name and
 * address rules without one. Tests built on the HttpTest fixture share one server for the suite,
 * whose record is emptied before each test, so exact request counts hold. They make a request,
 * look at the returned body, status and error text, and then often read back what the server
 * received. The plain tests use fixed tables, Python's own quoting as a reference, or a separate
 * process.
 */
#include "Network/Http/Http.h"

#include "Network/Http/FakePlatform.h"
#include "Support/ExternalTool.h"
#include "Support/FreePort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstdlib>
#include <random>

namespace ke::network
{
namespace
{
// The code is placed between double quotes on a command line, so it must hold no double quote
// itself. The argument is left unquoted: spaces in it separate several entries of sys.argv.
std::string RunPython(const std::string& code, const std::string& argument)
{
    std::string output = test::RunCommand("python3 -c \"" + code + "\" " + argument).output;
    // Python's print ends its output with a newline, which would spoil an exact comparison.
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

using HttpTest = test::FakePlatformFixture<::testing::Test>;

TEST_F(HttpTest, GetOutcomes)
{
    struct Case
    {
        const char* name;
        std::string url;
        long timeout;
        uint64_t maxBytes;
        bool success;
        std::string body;
        long status;
        // Compared with the end of the error text only. The number in "(res=N)" is libcurl's
        // result code: 7 could not connect, 28 timed out, 63 too large, 1 unsupported protocol.
        std::string errorEnd;
    };
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/";
    // The status outlives a failure once response headers have arrived: the oversized body still
    // reports 200 and the refused redirect 302, while a closed port or a silent server leaves 0.
    const std::vector<Case> cases{
        {"an error status is an answer", s_fake->Url("/status/404"), 60, 0, true, "status 404", 404, ""},
        {"redirects are followed", s_fake->Url("/redirect?to=/status/200"), 60, 0, true, "status 200", 200, ""},
        {"a closed port", closed, 60, 0, false, "", 0, "(res=7)"},
        {"a server that never answers", s_fake->Url("/hang"), 1, 0, false, "", 0, "(res=28)"},
        {"a body over the limit", s_fake->Url("/bytes/5000"), 60, 4096, false, "", 200,
         "response larger than 4096 bytes(res=63)"},
        {"a redirect to another scheme", s_fake->Url("/redirect?to=ftp://127.0.0.1/x"), 60, 0, false, "", 302,
         "(res=1)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        http request;
        request.setTimeout(c.timeout);
        // A limit of 0 in the table means that none is set on the request.
        if (c.maxBytes)
            request.setMaxResponseBytes(c.maxBytes);
        const std::optional<std::string> body = request.get(c.url);
        EXPECT_EQ(body.has_value(), c.success);
        if (body)
        {
            EXPECT_EQ(*body, c.body);
        }
        EXPECT_EQ(request.status(), c.status);
        EXPECT_TRUE(request.error().ends_with(c.errorEnd)) << request.error();
        // Every string ends with "", so the check above proves nothing for the successful cases;
        // this one demands that their error is really empty.
        EXPECT_EQ(request.error().empty(), c.success);
    }
}

TEST_F(HttpTest, BodyOverTheLimitWithoutLengthIsCutOff)
{
    // Without a Content-Length the limit is met while the bytes arrive.
    http request;
    request.setMaxResponseBytes(10);
    s_fake->Push("/chunk", 200, std::string(100, 'y'));
    std::string body;
    EXPECT_FALSE(request.download(s_fake->Url("/chunk"), {}, &body));
    EXPECT_TRUE(request.error().starts_with("response larger than 10 bytes")) << request.error();
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpTest, PostSendsUpToTheFirstZeroByteWithItsHeaders)
{
    http request;
    std::string response = "old";
    // The explicit length 7 keeps the zero byte and "b=2" in the string; built from the literal
    // alone it would already end after "a=1", and the test would show nothing about post.
    const std::string body("a=1\0b=2", 7);
    ASSERT_TRUE(request.post(&response, s_fake->Url("/status/201"), body, {"X-Test: one"}));
    EXPECT_EQ(response, "status 201");
    EXPECT_EQ(request.status(), 201);
    const auto requests = s_fake->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "a=1");
    EXPECT_EQ(requests[0].headers.at("X-Test"), "one");

    // This form of the header list is a C array, with nullptr marking its end.
    const char* const lines[] = {"X-Other: two", nullptr};
    ASSERT_TRUE(request.post(&response, s_fake->Url("/status/200"), "", lines));
    EXPECT_EQ(s_fake->Requests().back().headers.at("X-Other"), "two");
}

TEST_F(HttpTest, DownloadTakesTheAnnouncedNameAndFollowsNoRedirect)
{
    http request;
    std::string body;
    std::string name = "unchanged";
    ASSERT_TRUE(request.download(s_fake->Url("/disposition?v=attachment%3B%20filename%3D%22report.txt%22"), {}, &body,
                                 &name));
    EXPECT_EQ(body, "body");
    EXPECT_EQ(name, "report.txt");

    // The 302 itself counts as a successful download. It announces no file name, so the name from
    // the previous download is cleared rather than kept.
    ASSERT_TRUE(request.download(s_fake->Url("/redirect?to=/status/200"), {}, &body, &name));
    EXPECT_EQ(request.status(), 302);
    EXPECT_EQ(name, "");

    // A transfer that fails to connect must leave both output strings untouched.
    body = name = "kept";
    EXPECT_FALSE(request.download("http://127.0.0.1:" + std::to_string(test::FreePort()) + "/", {}, &body, &name));
    EXPECT_EQ(body, "kept");
    EXPECT_EQ(name, "kept");
}

TEST(HttpFileName, ContentDispositionRule)
{
    struct Case
    {
        const char* line;
        bool found;
        const char* name;
    };
    // The header name matches by exact case, with a space after the colon, and anywhere in the
    // line. The file name needs both quotes; an empty quoted name still counts as found.
    const Case cases[] = {
        {"Content-Disposition: attachment; filename=\"report.txt\"\r\n", true, "report.txt"},
        {"content-disposition: attachment; filename=\"report.txt\"\r\n", false, ""},
        {"Content-Disposition:attachment; filename=\"report.txt\"\r\n", false, ""},
        {"Content-Disposition: attachment; filename=\"open\r\n", false, ""},
        {"Content-Disposition: inline; filename=plain.txt\r\n", false, ""},
        {"Content-Disposition: filename=\"\"\r\n", true, ""},
        {"Content-Disposition: ", false, ""}, // 21 bytes: long enough, no name
        {"X: Content-Disposition: a filename=\"in.png\" more\r\n", true, "in.png"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        std::string name = "-";
        EXPECT_EQ(detail::FileNameFromHeaderLine(c.line, name), c.found);
        if (c.found)
        {
            EXPECT_EQ(name, c.name);
        }
    }
}

TEST(HttpEscape, EqualsPythonQuoteOnRandomBytes)
{
    std::mt19937 random(21);
    std::vector<std::string> texts;
    std::string arguments;
    for (int round = 0; round < 16; ++round)
    {
        // Lengths run from 1 to 200, never 0: an empty text would vanish from the unquoted
        // argument list and shift the comparison.
        std::string& text = texts.emplace_back(static_cast<size_t>(1 + random() % 200), '\0');
        for (char& c : text)
            c = static_cast<char>(random() & 0xFF);
        arguments.push_back(' ');
        for (unsigned char c : text)
            arguments.append(fmt::format("{:02x}", c));
    }
    // chr(10) yields the newline without a backslash inside the shell quotes. The explicit safe
    // set leaves out the slash, which quote would otherwise keep unescaped.
    const std::string expected = RunPython(
        "import sys,urllib.parse;print(chr(10).join(urllib.parse.quote(bytes.fromhex(a),safe='-._~') for a in sys.argv[1:]))",
        arguments);
    std::string escaped;
    for (const std::string& text : texts)
        escaped.append(escaped.empty() ? "" : "\n").append(http().escape(text));
    EXPECT_EQ(escaped, expected);
}

// A process maps libcurl, and the libraries it needs, only with its first
// request. The check runs in a fresh process of its own.
TEST(HttpLibrary, OpenedWithTheFirstRequest)
{
    // The threadsafe style runs the test binary anew for the child; a plain fork would inherit a
    // libcurl already mapped by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // RTLD_NOLOAD only reports a library that is already mapped, so asking does not load it.
    const auto loaded = [] { return dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
    EXPECT_EXIT(
        {
            const bool before = loaded();
            const bool escaped = http().escape("a b") == "a%20b";
            std::exit(!before && escaped && loaded() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpTest, RefusedAddressesAndRedirectHops)
{
    http request;
    request.setRefusePrivateAddresses(true);
    EXPECT_FALSE(request.get(s_fake->Url("/status/200")));
    EXPECT_EQ(request.error(), "connection to the private address 127.0.0.1 refused(res=7)");
    // The refusal comes before anything is sent, so the server has recorded no request.
    EXPECT_TRUE(s_fake->Requests().empty());

    http checked;
    std::vector<std::string> asked;
    // An empty answer lets the hop pass; any other text refuses it and becomes the end of the
    // error.
    checked.setRedirectCheck([&](const std::string& url) {
        asked.push_back(url);
        return url == s_fake->Url("/status/200") ? std::string("not that one") : std::string();
    });
    // The target decodes to /redirect?to=/status/200, giving two hops. The check sees both targets
    // but not the first address, allows the first and refuses the second.
    EXPECT_FALSE(checked.get(s_fake->Url("/redirect?to=/redirect%3Fto%3D/status/200")));
    ASSERT_EQ(asked.size(), 2u) << checked.error();
    EXPECT_EQ(checked.error(), "redirect to '" + s_fake->Url("/status/200") + "' refused: not that one");
    EXPECT_EQ(s_fake->Requests().size(), 2u); // the refused hop was never asked for
}

TEST(HttpAddress, PrivateAddressTable)
{
    struct Case
    {
        const char* text;
        bool isPrivate;
    };
    const Case cases[] = {
        {"127.0.0.1", true},    {"10.2.3.4", true},     {"172.16.0.1", true},  {"172.32.0.1", false},
        {"192.168.1.1", true},  {"169.254.169.254", true}, {"0.0.0.0", true},  {"8.8.8.8", false},
        {"::1", true},          {"::", true},           {"fe80::1", true},     {"fd00::1", true},
        {"::ffff:127.0.0.1", true}, {"::ffff:1.2.3.4", false}, {"2001:db8::1", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        uint8_t bytes[16] = {};
        const bool v6 = std::string_view(c.text).find(':') != std::string_view::npos;
        ASSERT_EQ(::inet_pton(v6 ? AF_INET6 : AF_INET, c.text, bytes), 1);
        EXPECT_EQ(detail::IsPrivateAddress(bytes, v6 ? 16 : 4), c.isPrivate);
    }
}
} // namespace
} // namespace ke::network
