// The `Client` Lua class: its documentation record, the Corvane address
// pieces, the background colour, the permission request and the members that
// hand files and folders to outside programs.

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Services/OSServices.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"
#include "Graphics/ShaderErrors.h"
#include "Network/Http/FakePlatform.h"
#include "Network/Http/Jobs/HttpJobs.h"
#include "Network/Http/PlatformSettings.h"
#include "Studio/Client/ClientFixture.h"
#include "Support/ExternalTool.h"
#include "Support/NullAudio.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include <gmock/gmock.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ke::test::kNullAudio;

using ::testing::HasSubstr;
using ::testing::StartsWith;

// For members that answer without web jobs: the client starts with no main dispatcher or thread
// pools set by the fixture. FakeProgramOnPath and WaitForRecord together show which outside
// program was started and with what arguments.
class ClientLuaApiTest : public ke::test::ClientFixture
{
  protected:
    void SetUp() override
    {
        // A failed assertion ends SetUp here, before a client is made, so the tests do not start
        // without the null audio.
        ASSERT_TRUE(kNullAudio);
        ClientFixture::SetUp();
        StartClient();
    }

    // A program of the given name on a PATH of the test's own that writes
    // its arguments, one a line, to "<name>.args" and returns at once.
    std::filesystem::path FakeProgramOnPath(const std::string& name)
    {
        // The folder lies below the test's root, so the base fixture's TearDown deletes both the
        // program and its record.
        const std::filesystem::path bin = Root() / "bin";
        std::filesystem::create_directories(bin);
        const std::filesystem::path record = Root() / (name + ".args");
        {
            // The inner block closes the stream before the program can be started: Linux refuses
            // to execute a file that is still open for writing.
            std::ofstream script(bin / name);
            // The script writes to a ".tmp" name and renames it when done. A record that exists is
            // therefore complete, which is what WaitForRecord relies on when it polls for
            // existence only.
            script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
                   << ".tmp'\nmv '" << record.string() << ".tmp' '" << record.string() << "'\n";
        }
        // Sets the execute bit, which a newly written file lacks; without it the PATH search would
        // pass over the program.
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        // Remembered for TearDown. Call this once per test: a second call would remember the PATH
        // that the first one had already extended.
        m_oldPath = path ? path : "";
        // The test's folder goes in front, so its program wins over an installed one of the same
        // name, while the tools the script needs, such as mv, are still found behind it.
        setenv("PATH", (bin.string() + ":" + m_oldPath).c_str(), 1);
        return record;
    }

    void TearDown() override
    {
        // Empty means that FakeProgramOnPath did not run. Otherwise PATH is put back, because the
        // environment belongs to the process and would leak into later tests.
        if (!m_oldPath.empty())
            setenv("PATH", m_oldPath.c_str(), 1);
        ClientFixture::TearDown();
    }

    // The recorded arguments once the detached program has written them.
    static std::string WaitForRecord(const std::filesystem::path& record)
    {
        // Waits at most 500 times 10 ms, about 5 seconds. If no record appears, the stream below
        // fails to open and the result is an empty string, so the caller's comparison fails
        // instead of hanging.
        for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream file(record);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

  private:
    std::string m_oldPath;
};

// A client with a main dispatcher and thread pools, as the shell gives it:
// its script web jobs exist.
class ClientLuaWebTest : public ke::test::ClientFixture
{
  protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        // Set before StartClient, since the client's Init has to find the dispatcher and the pools
        // in place. This dispatcher is not started: the tests of this class check refusals and
        // documentation and wait for no answer.
        ke::studio::GetContext().SetMainDispatcher(std::make_shared<ke::Dispatcher>("main dispatcher"));
        m_pools = new ke::ThreadPools(false);
        StartClient();
    }

    void TearDown() override
    {
        // The client goes first, while the pools and the dispatcher its web jobs use still exist.
        // The base TearDown resets the pointer again, which does nothing on an empty one.
        client.reset();
        m_pools->Release();
        // The context outlives the test, so it must not keep this test's dispatcher for the next
        // client.
        ke::studio::GetContext().SetMainDispatcher(nullptr);
        ClientFixture::TearDown();
    }

  private:
    ke::ThreadPools* m_pools = nullptr;
};

TEST_F(ClientLuaWebTest, WebMembersRefuseWhatIsNotAPlatformImageOverHttps)
{
    // The first six rows fail on the address: a plain http scheme, an upper-case scheme, an
    // unlisted host, user info, a port and a trailing dot. The last two have an accepted address,
    // so the error comes from the file name.
    struct Case
    {
        const char* code;
        const char* expected; // the start of the error
    };
    const Case cases[] = {
        {"Client:HttpGet('http://www.qovira.io/a', function() end)",
         "Client:HttpGet refused 'http://www.qovira.io/a': "},
        {"Client:HttpGet('HTTPS://www.qovira.io/a', function() end)",
         "Client:HttpGet refused 'HTTPS://www.qovira.io/a': "},
        {"Client:HttpGet('https://evil.example/a', function() end)",
         "Client:HttpGet refused 'https://evil.example/a': "},
        {"Client:HttpGet('https://www.qovira.io@evil.example/a', function() end)", "Client:HttpGet refused "},
        {"Client:HttpGet('https://www.qovira.io:8443/a', function() end)", "Client:HttpGet refused "},
        {"Client:HttpGet('https://www.qovira.io./a', function() end)", "Client:HttpGet refused "},
        {"Client:HttpDownload('https://www.qovira.io/a.png', 'a/b.png', function() end)",
         "Client:HttpDownload: 'a/b.png' must be a plain file name"},
        {"Client:HttpDownload('https://www.qovira.io/a.png', '.png', function() end)",
         "Client:HttpDownload: '.png' must be a plain file name"},
    };
    // The call runs inside pcall, which turns the raised error into a value that Run returns as
    // text. Were the call accepted, e would be nil and the expected text would be missing.
    for (const Case& c : cases)
        EXPECT_THAT(Run(std::string("local ok, e = pcall(function() ") + c.code + " end) return e"),
                    HasSubstr(c.expected))
            << c.code;
    // The client goes on.
    EXPECT_EQ(Run("return 1"), "1");
}

// What libcurl's URL parser reads as the host of a URL (lower-cased), and
// whether it finds a port or user info there; "!" when it refuses the URL.
std::string CurlHost(const std::string& url)
{
    // The handle is released once at the end, on the refused path too; every string that
    // curl_url_get hands out is the caller's and needs its own curl_free.
    CURLU* handle = curl_url();
    // Stays "!" if parsing fails or there is no host, a text that no listed host can equal.
    std::string seen = "!";
    char* host = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK)
    {
        seen = host;
        curl_free(host);
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char above 127 can be.
        for (char& c : seen)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Without flags, libcurl reports a port only if the URL spells one out, so the implied 443
        // of https adds nothing. With user info "evil.example" before the platform host, the
        // result is the platform host followed by " user evil.example".
        for (const CURLUPart part : {CURLUPART_PORT, CURLUPART_USER})
        {
            char* value = nullptr;
            if (curl_url_get(handle, part, &value, 0) == CURLUE_OK)
            {
                seen += part == CURLUPART_PORT ? " port " : " user ";
                seen += value;
                curl_free(value);
            }
        }
    }
    curl_url_cleanup(handle);
    return seen;
}

// A URL the client lets through has one host for everybody: Python's
// urlsplit and libcurl read the same listed host from it, with no port and
// no user. Tricks on which the parsers part ways are refused. The script
// call names a bad file, so no request is ever made: the error says which
// check failed.
TEST_F(ClientLuaWebTest, AnAllowedUrlHasTheSameHostForPythonAndLibcurl)
{
    struct Case
    {
        // Must contain no line break, since the list is handed to Python one URL a line and
        // matched up by line number. A tab is fine.
        std::string url;
        bool allowed;
    };
    // The allowed rows show that the host ends at the first slash, question mark or hash, so an
    // "@" or a second address behind it is only path. The rest put user info, a port, a backslash,
    // a percent escape, white space or a different scheme spelling where the host is read.
    const std::vector<Case> cases = {
        {"https://www.qovira.io/a.png", true},
        {"https://www.qovira-dev.io/x/y?z=1", true},
        {"https://WWW.Qovira.IO/a", true},
        {"https://www.qovira.io?x=1", true},
        {"https://www.qovira.io#top", true},
        {"https://www.qovira.io", true},
        {"https://www.qovira.io/@evil.example/", true},
        {"https://www.qovira.io/https://evil.example/", true},
        {"https://evil.example/https://www.qovira.io/", false},
        {"https://www.qovira.io@evil.example/", false},
        {"https://evil.example@www.qovira.io/", false},
        {"https://www.qovira.io\\@evil.example/", false},
        {"https://www.qovira.io\\evil.example/", false},
        {"https://www.qovira.io%2f@evil.example/", false},
        {"https://www.qovira.io:443/", false},
        {"https://www.qovira.io:/", false},
        {"https://[::1]/", false},
        {"https://www.qovira.io./", false},
        {"https://cdn.www.qovira.io/", false},
        {"https://%77ww.qovira.io/", false},
        {"https://www.qovira.io\t/", false},
        {"https://www.qovira.io /", false},
        {"https://www.qovira.io;x/", false},
        {"https:/www.qovira.io/", false},
        {"https:\\\\www.qovira.io/", false},
        {" https://www.qovira.io/", false},
        {"HTTPS://www.qovira.io/", false},
        {"http://www.qovira.io/", false},
        {"https://", false},
        {"https:///www.qovira.io/", false},
    };
    std::string input;
    for (const Case& c : cases)
        input += c.url + "\n";
    const ke::test::TempDir temp;
    const std::filesystem::path list = temp / "urls.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool reads it. Binary mode keeps the bytes as they are written.
    std::ofstream(list, std::ios::binary) << input;
    const std::optional<std::string> python = ke::test::RunTool(ke::test::Python3() + " " + KE_URL_HOSTS_SCRIPT +
                                                                " < " + ke::test::ShellQuote(list.string()));
    // No value means that the tool did not run properly; the test stops, as there would be nothing
    // to compare with.
    ASSERT_TRUE(python.has_value());
    const std::vector<std::string> pythonHosts = ke::test::Lines(*python);
    // Row i of the output belongs to case i. One line too many or too few would shift every later
    // comparison, so the count is checked before any indexing.
    ASSERT_EQ(pythonHosts.size(), cases.size()) << *python;

    const std::vector<std::string>& listed = ke::network::GetPlatformSettings().clientHttpHosts;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.url);
        // The long bracket [==[ ]==] passes the URL to Lua unchanged: backslashes in it are not
        // read as escapes.
        const std::string error = Run("local ok, e = pcall(function() Client:HttpDownload([==[" + c.url +
                                      "]==], 'a/b.png', function() end) end) return e");
        // The address is checked before the file name, so a complaint about 'a/b.png' proves that
        // the address was let through. No other text counts as allowed.
        const bool allowed = error.find("must be a plain file name") != std::string::npos;
        EXPECT_EQ(allowed, c.allowed) << error;
        if (!allowed)
        {
            // A refusal must quote the URL as it was given; then the case ends, for hosts are
            // compared only for allowed addresses.
            EXPECT_THAT(error, HasSubstr("Client:HttpDownload refused '" + c.url + "': "));
            continue;
        }
        // Python lower-cases the host it reads; libcurl's is lower-cased
        // above.
        const std::string host = pythonHosts[i].substr(0, pythonHosts[i].find('\t'));
        // Each output line is the host followed by two more fields, set off by tabs. Two tabs with
        // nothing after them mean that both are empty.
        EXPECT_EQ(pythonHosts[i], host + "\t\t") << "urlsplit found a port or a user";
        EXPECT_EQ(CurlHost(c.url), host);
        // Agreement between the parsers is not enough: the host they agree on must also be in the
        // configured list, which is held in lower case.
        EXPECT_THAT(listed, ::testing::Contains(host));
    }
    // The parsers part ways on these, and every one is refused above.
    size_t disagreements = 0;
    // Equal only if libcurl finds the same host with neither port nor user and Python's other two
    // fields are empty as well. Any other row must be one that the client refuses.
    for (size_t i = 0; i < cases.size(); ++i)
        if (pythonHosts[i] != CurlHost(cases[i].url) + "\t\t")
        {
            ++disagreements;
            EXPECT_FALSE(cases[i].allowed) << cases[i].url;
        }
    // Guards against an empty check: if the list lost its tricky addresses, the loop above would
    // pass without having compared anything of interest.
    EXPECT_GE(disagreements, 5u);
}

// The name a download is cached under: a plain name with an image extension
// in any case, 1 to 128 bytes, never hidden, never a path.
TEST(ClientDownloadNameTest, OnlyAPlainImageFileNameIsACacheName)
{
    const struct
    {
        // A std::string and not a C string, because one case holds a NUL byte. With its length of
        // 6 given, "a\0.png" keeps all six bytes; without it the name would be cut to "a".
        std::string name;
        bool plain;
    } cases[] = {
        {"a.png", true},
        {"Photo_1-2.JPG", true},
        {"x.jpeg", true},
        {"x.WebP", true},
        {"a.b.png", true},
        {std::string(124, 'n') + ".png", true},
        {std::string(125, 'n') + ".png", false},
        {"", false},
        {".png", false},
        {".a.png", false},
        {"png", false},
        {"a.png.", false},
        {"a.gif", false},
        {"a.png.exe", false},
        {"a/b.png", false},
        {"..\\a.png", false},
        {"a b.png", false},
        {"%2e.png", false},
        {std::string("a\0.png", 6), false},
        {"\xc3\xa4.png", false},
    };
    // The length limit is tested on both sides: 124 letters plus ".png" make 128 bytes and pass,
    // 125 make 129 and fail. The extension counts only at the very end, so "a.png." and
    // "a.png.exe" fail too.
    for (const auto& c : cases)
        EXPECT_EQ(ke::detail::IsPlainImageFileName(c.name), c.plain) << c.name;
}

// The platform hosts served over https by the fake platform on loopback: the
// platform settings trust its certificate and send the hosts' connections
// to it. Requests run on the pool and come back through the running main
// dispatcher, so every script call and frame runs on that dispatcher, as in
// the program.
class ClientPlatformWebTest : public ke::test::ClientFixture
{
  protected:
    static void SetUpTestSuite()
    {
        // The folder comes first because the fake platform is given its path, and it must outlive
        // the platform. One pair serves all tests of the suite; SetUp resets the platform between
        // them.
        s_tls = new ke::test::TempDir;
        s_fake = new ke::test::FakePlatform(s_tls->Path(), "www.qovira.io,www.qovira-dev.io");
    }
    static void TearDownTestSuite()
    {
        // Deleted in the reverse order of creation, so the folder is still there while the
        // platform shuts down.
        delete s_fake;
        delete s_tls;
    }

    void SetUp() override
    {
        ASSERT_TRUE(kNullAudio);
        ClientFixture::SetUp();
        // The tests compare absolute request counts, so requests of an earlier test must not be
        // left over.
        s_fake->Reset();
        // The settings belong to the process. The untouched copy is what TearDown puts back,
        // whatever a test has set in between.
        m_saved = ke::network::GetPlatformSettings();
        ke::network::PlatformSettings settings = m_saved;
        settings.httpCaFile = s_fake->CaFile().string();
        // An entry in libcurl's connect-to form: host, port, then the host and port to connect to
        // instead. Only the connection is redirected; the URL keeps the platform host and the
        // implied port 443, so the client's address check and the certificate check both see the
        // real name.
        settings.httpConnectTo = {"www.qovira.io:443:127.0.0.1:" + std::to_string(s_fake->TlsPort())};
        ke::network::SetPlatformSettings(settings);
        m_main = std::make_shared<ke::Dispatcher>("main dispatcher");
        // Must be running before the first OnMain, which hands its body to this dispatcher.
        ASSERT_TRUE(m_main->Start(nullptr, nullptr, nullptr));
        ke::studio::GetContext().SetMainDispatcher(m_main);
        m_pools = new ke::ThreadPools(false);
        OnMain([&] {
            StartClient();
            // The Corvane source may still be named for an earlier client of
            // this process.
            const std::string folder = ke::PathToUtf8(client->GetCorvaneFolder());
            // A source of this name can outlive the client that added it. If its root is another
            // folder, it is pointed at this client's, so that downloaded files are found as
            // assets.
            if (ke::AssetSource* source = ke::Assets::GetSource("Corvane-Client"); source && source->root != folder)
                source->Init(folder, "Corvane-Client", false, false);
        });
    }

    void TearDown() override
    {
        // The client is destroyed on the dispatcher it lived on, while that still runs. The pools
        // follow, and only then is the dispatcher stopped and joined, because pool jobs bring
        // their results back through it.
        OnMain([&] { client.reset(); });
        m_pools->Release();
        m_main->Stop(false);
        m_main->Join();
        ke::studio::GetContext().SetMainDispatcher(nullptr);
        ke::network::SetPlatformSettings(m_saved);
        ClientFixture::TearDown();
    }

    template <typename F>
    void OnMain(F&& body)
    {
        // The callers pass lambdas that capture locals by reference and read the outcome on the
        // next line, so Invoke must have run the body before it returns. ASSERT_TRUE leaves only
        // this function, not the test that called it.
        ASSERT_TRUE(m_main->Invoke("test", std::function<void()>(std::forward<F>(body))));
    }

    std::string RunOnMain(const std::string& code)
    {
        // Stays empty if the body did not run; an empty result is also what a call without return
        // values gives.
        std::string text;
        OnMain([&] { text = Run(code); });
        return text;
    }

    void Frame()
    {
        // Delivery is a step of its own: script callbacks run in here, not when the request
        // finishes on the pool.
        OnMain([&] { client->DeliverHttpResults(); });
    }

    // One frame every 10 ms until the Lua condition holds (at most 10 s).
    bool FramesUntil(const std::string& condition)
    {
        // The limit keeps a lost answer from hanging the test; the caller asserts on the false
        // that follows.
        for (int frame = 0; frame < 1000; ++frame)
        {
            Frame();
            // The condition must be a Lua expression. Run turns its value into text, hence the
            // comparison with the word "true"; a Lua error gives "error: ..." and counts as not
            // yet.
            if (RunOnMain("return " + condition) == "true")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Defines Lua globals: calls counts the answers and got holds the last one. They live in the
    // client's Lua state, so they must be run again after a reload. A missing asset becomes the
    // text 'no asset', which keeps got.path printable.
    static constexpr const char* kAnswer =
        "calls = 0 function answer(ok, text, status, asset) calls = calls + 1 "
        "got = {ok = ok, text = text, status = status, path = asset and asset.filepath or 'no asset'} end";

    static inline ke::test::TempDir* s_tls = nullptr;
    static inline ke::test::FakePlatform* s_fake = nullptr;

  private:
    ke::network::PlatformSettings m_saved;
    std::shared_ptr<ke::Dispatcher> m_main;
    ke::ThreadPools* m_pools = nullptr;
};

TEST_F(ClientPlatformWebTest, PlatformHostsAnswerOverHttpsDownloadsAreCachedByNameAndNoRedirectLeavesThem)
{
    RunOnMain(kAnswer);
    // An empty result means that the call raised no error and returned nothing; the answer comes
    // later through the callback.
    ASSERT_EQ(RunOnMain("Client:HttpGet('https://www.qovira.io/status/200', answer)"), "");
    ASSERT_TRUE(FramesUntil("calls == 1"));
    // Read as four values: ok is true, the text is "status 200", the status is 200, and there is
    // no asset for a plain get.
    EXPECT_EQ(RunOnMain("return got.ok, got.text, got.status, got.path"), "true status 200 200 no asset");

    ASSERT_EQ(RunOnMain("Client:HttpDownload('https://www.qovira.io/image.png', 'pic.png', answer)"), "");
    ASSERT_TRUE(FramesUntil("calls == 2"));
    EXPECT_EQ(RunOnMain("return got.ok, got.text, got.status"), "true Download successful. 200");
    const std::filesystem::path cached = client->GetCorvaneFolder() / "Cache/Http/pic.png";
    // The asset handed to the script carries the full path of the cached file, built from the
    // Corvane folder and the name given in the call.
    EXPECT_EQ(RunOnMain("return got.path"), cached.string());
    EXPECT_TRUE(std::filesystem::is_regular_file(cached));

    // The same name from another address: the file already there answers,
    // never during the call, at the next frame, and nothing is asked.
    EXPECT_EQ(RunOnMain("Client:HttpDownload('https://www.qovira.io/other.png', 'pic.png', answer) return calls"), "2");
    // A single frame is enough, as no request has to finish first.
    Frame();
    EXPECT_EQ(RunOnMain("return calls, got.ok, got.text, got.status, got.path"),
              "3 true cached 200 " + cached.string());
    // Only the first get and the first download were sent. The path other.png does not exist among
    // the requests, which proves that the cache is looked up by file name and not by address.
    EXPECT_EQ(s_fake->Requests().size(), 2u);

    // A platform host that sends the script on elsewhere: the hop is refused.
    ASSERT_EQ(RunOnMain("Client:HttpGet('https://www.qovira.io/redirect?to=https://evil.example/', answer)"), "");
    ASSERT_TRUE(FramesUntil("calls == 4"));
    // A refused redirect still answers the callback, with ok false and the reason as text; a
    // script is not left waiting.
    EXPECT_EQ(RunOnMain("return got.ok, got.text"),
              "false redirect to 'https://evil.example/' refused: host 'evil.example' is not allowed");
}

// The Corvane folder moves once the server names the Corvane, while the
// scripts of the start screen run on: their downloads go to the folder the
// client has at the call.
TEST_F(ClientPlatformWebTest, ADownloadLandsInTheCorvaneFolderOfTheMomentOfTheCall)
{
    RunOnMain(kAnswer);
    // Both calls run on the dispatcher, in this order: the new id first, then the initialisation
    // that moves the folder.
    OnMain([&] {
        client->SetCorvaneId(ke::Guid::Generate());
        client->InitCorvaneClient();
    });
    ASSERT_EQ(RunOnMain("Client:HttpDownload('https://www.qovira.io/image.png', 'pic.png', answer)"), "");
    ASSERT_TRUE(FramesUntil("calls == 1"));
    // Asked for after the move, so this is the new folder. A path remembered from the start of the
    // client would send the file to the old one.
    const std::filesystem::path cached = client->GetCorvaneFolder() / "Cache/Http/pic.png";
    EXPECT_EQ(RunOnMain("return got.ok, got.text, got.path"), "true Download successful. " + cached.string());
}

TEST_F(ClientPlatformWebTest, AnAnswerToTheStateBeforeAReloadIsNeverDelivered)
{
    // The callback raises an error, so running it would leave a trace in the log even though the
    // state it belongs to has been replaced.
    RunOnMain("function late() error('answered after the reload') end "
              "Client:HttpGet('https://www.qovira.io/status/200', late)");
    // Replaces the Lua state while the request may still be under way. The globals of kAnswer do
    // not exist in the new state, so they are defined afterwards.
    OnMain([&] { client->ReloadClientLua(); });
    RunOnMain(kAnswer);
    ASSERT_EQ(RunOnMain("Client:HttpGet('https://www.qovira.io/status/201', answer)"), "");
    ASSERT_TRUE(FramesUntil("calls == 1"));
    EXPECT_EQ(RunOnMain("return got.text"), "status 201");
    // Both requests reached the platform; the frames after it deliver nothing.
    for (int frame = 0; frame < 1000 && s_fake->Requests().size() < 2; ++frame)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Twenty frames 10 ms apart give an answer that arrives late time to be delivered by mistake
    // before the checks below.
    for (int frame = 0; frame < 20; ++frame, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        Frame();
    EXPECT_EQ(s_fake->Requests().size(), 2u);
    // Only the second request, made by the new state, was answered.
    EXPECT_EQ(RunOnMain("return calls"), "1");
    EXPECT_EQ(CountLogged("answered after the reload"), 0u);
}

// The settings add a trust anchor; they never turn the peer check off.
TEST_F(ClientPlatformWebTest, WithoutItsCertificateThePeerIsRefused)
{
    ke::network::PlatformSettings settings = ke::network::GetPlatformSettings();
    // Only the certificate file is cleared. The redirection to loopback stays, so the same server
    // is reached and the missing trust is the only difference from the other tests.
    settings.httpCaFile.clear();
    ke::network::SetPlatformSettings(settings);
    RunOnMain(kAnswer);
    ASSERT_EQ(RunOnMain("Client:HttpGet('https://www.qovira.io/status/200', answer)"), "");
    ASSERT_TRUE(FramesUntil("calls == 1"));
    EXPECT_EQ(RunOnMain("return got.ok"), "false");
    // 60 is libcurl's code for a peer certificate that could not be verified.
    EXPECT_THAT(RunOnMain("return got.text"), HasSubstr("(res=60)"));
    // The handshake fails before any HTTP is sent, so the platform has recorded nothing.
    EXPECT_TRUE(s_fake->Requests().empty());
}

TEST_F(ClientLuaWebTest, TheDocumentationListsEveryMemberInOrderAsClientOnly)
{
    const ke::lua::StateView lua(client->GetLuaState().state->Lua());
    // Puts the bindings table into the client's own state as the global doc, which lets the script
    // compare the documentation with the live Client table.
    lua.Set("doc", ke::LuaDocClass::GetBindingsTable(lua));
    // The script returns one comma-separated line: the three flags, the properties with their
    // types, the number of functions, the first and the 96th name, and the documented names that
    // Client lacks. That last item is empty, hence the comma at the end. Adding or moving a member
    // means changing the expected text.
    EXPECT_EQ(Run(R"(
        local c = doc.Classes.Client
        local out = {tostring(c.onServer), tostring(c.onClient), tostring(c.isDeprecated)}
        for _, p in ipairs(c.properties) do out[#out + 1] = p.name .. ':' .. p.type end
        out[#out + 1] = #c.functions
        out[#out + 1] = c.functions[1].name
        out[#out + 1] = c.functions[96].name
        local missing = {}
        for _, f in ipairs(c.functions) do
            if Client[f.name] == nil then missing[#missing + 1] = f.name end
        end
        out[#out + 1] = table.concat(missing, ' ')
        return table.concat(out, ',')
    )"),
              "false,true,false,permission:ClientPermission,96,GetID,DrawBillboardTexture,");
    // The accepted hosts are spelled out in the description, so the text has to change together
    // with the configured list.
    EXPECT_THAT(Run("for _, f in ipairs(doc.Classes.Client.functions) do if f.name == 'HttpGet' then "
                    "return f.description end end"),
                HasSubstr("platform hosts (www.qovira.io, www.qovira-dev.io) are accepted"));
}

TEST_F(ClientLuaApiTest, TheCorvaneAddressPieces)
{
    struct Case
    {
        const char* url;
        const char* code;
        const char* expected;
    };
    // The address is split at the first hash: "w#x#y" gives the base ending in "w" and the raw
    // part "x#y". The raw part stays percent-encoded, while the table is read from its decoded
    // form, so "a%3D1%2Cb%3D2" is "a=1,b=2". An unfinished "a=" still gives a table, as next would
    // raise an error on nil.
    const Case cases[] = {
        {"qovira://world/abc",
         "return Client:GetCorvaneURLBase(), Client:GetCorvaneURLParametersRaw() == '', "
         "next(Client:GetCorvaneURLParameters())",
         "qovira://world/abc true nil"},
        {"qovira://w#a%3D", "return next(Client:GetCorvaneURLParameters())", "nil"},
        {"qovira://w#a%3D1%2Cb%3D2",
         "local t = Client:GetCorvaneURLParameters() return t.a, t.b, "
         "Client:GetCorvaneURLParametersRaw(), Client:GetCorvaneURLBase()",
         "1 2 a%3D1%2Cb%3D2 qovira://w"},
        {"qovira://w#x#y", "return Client:GetCorvaneURLBase(), Client:GetCorvaneURLParametersRaw()", "qovira://w x#y"},
        {"qovira://w#%7Bn%3D%7B1%2C'two'%2C%5B3%5D%3Dtrue%7D%7D%3Bs%3D%22q%5C%22%22",
         "local t = Client:GetCorvaneURLParameters() return t[1].n[1], t[1].n[2], t[1].n[3], t.s", "1 two true q\""},
        {"qovira://w#a%3D1", "return Client:GetCorvaneURL()", "qovira://w#a%3D1"},
    };
    for (const Case& c : cases)
    {
        // All cases share one client; setting the address must replace the parameters of the row
        // before.
        client->SetCorvaneURL(c.url);
        EXPECT_EQ(Run(c.code), c.expected) << c.url;
    }
}

TEST_F(ClientLuaApiTest, HostileFragmentsRunNothingAndGiveNilWithARecordedError)
{
    // The function and the flag are real globals of the state. If a fragment were run as code,
    // called would turn true and show up in the second returned value.
    Run("called = false function f() called = true end");
    // Ten thousand open braces test the nesting limit of the reader, which must give up cleanly
    // instead of exhausting the stack.
    const std::string deep(10000, '{');
    // Decoded, these are a call, a global's name, a sum, a function, a call used as a key, deep
    // nesting and a string of 1,048,576 letters. Parameters are plain values only, so each must be
    // turned down, the last one for its size.
    const std::string cases[] = {
        "a%3Df()",
        "a%3Dcalled",
        "a%3D1%2B1",
        "a%3Dfunction()%20f()%20end",
        "%5Bf()%5D%3D1",
        deep,
        "a%3D%22" + std::string(1 << 20, 'x') + "%22",
    };
    for (const std::string& fragment : cases)
    {
        // The log keeps the entries of earlier rows, so the count before the call is taken and
        // exactly one more is expected.
        const size_t errorsBefore = CountLogged("Client:GetCorvaneURLParameters: the link's parameters are not");
        client->SetCorvaneURL("qovira://w#" + fragment);
        // The result is nil and not an empty table, which lets a script tell unreadable parameters
        // from absent ones. The failure text is cut to 40 characters because two of the fragments
        // are very long.
        EXPECT_EQ(Run("return Client:GetCorvaneURLParameters(), called"), "nil false") << fragment.substr(0, 40);
        EXPECT_EQ(CountLogged("Client:GetCorvaneURLParameters: the link's parameters are not"), errorsBefore + 1)
            << fragment.substr(0, 40);
    }
    // The client goes on.
    client->SetCorvaneURL("qovira://w#a%3D1");
    EXPECT_EQ(Run("return Client:GetCorvaneURLParameters().a"), "1");
}

TEST_F(ClientLuaApiTest, TheUrlWithParametersEncodesWhatValueToStringGives)
{
    // The old fragment must not show up in any result: new parameters replace it, and without
    // usable ones the base stands alone.
    client->SetCorvaneURL("qovira://w#old");
    struct Case
    {
        const char* valueToString; // the body of ui.valueToString(t), or nil for no ui table
        const char* argument;
        const char* expected;
    };
    // One pair of enclosing braces is dropped and the rest is percent-encoded, with "=" kept: "{a
    // b}" becomes "a%20b". An empty text, a number, an error, an argument that is no table or a
    // missing ui table all give the bare base.
    const Case cases[] = {
        {"return '{a=1}'", "{}", "qovira://w#a=1"},
        {"return '{a b}'", "{}", "qovira://w#a%20b"},
        {"return 'k=\"v\"'", "{}", "qovira://w#k=%22v%22"},
        {"return ''", "{}", "qovira://w"},
        {"return 42", "{}", "qovira://w"},
        {"error('broken')", "{}", "qovira://w"},
        // What the function leaves in the passing global is not its result.
        {"GetCorvaneURLFromParameters_Result = 'stale'", "{}", "qovira://w"},
        {"GetCorvaneURLFromParameters_Result = 'stale' error('broken')", "{}", "qovira://w"},
        {"return '{a=1}'", "'text'", "qovira://w"},
        {nullptr, "{}", "qovira://w"},
    };
    for (const Case& c : cases)
    {
        // The state is shared by all rows, so ui is either redefined or cleared each time;
        // otherwise the last row would still find the function of an earlier one.
        if (c.valueToString)
            Run(std::string("ui = {valueToString = function(t) ") + c.valueToString + " end}");
        else
            Run("ui = nil");
        // The second value reads the passing global after the call. It must be nil again, even if
        // the script's function set it or failed halfway.
        EXPECT_EQ(Run(std::string("return Client:GetCorvaneURLWithParameters(") + c.argument +
                      "), GetCorvaneURLFromParameters_Result"),
                  std::string(c.expected) + " nil")
            << (c.valueToString ? c.valueToString : "no ui");
    }
}

TEST_F(ClientLuaApiTest, PlainMembersAnswerTheSessionsValues)
{
    // Window, viewport and render sizes all differ, so a getter that read the wrong one would
    // show.
    client->SetScreenSizes(800, 600, 640.0f, 480.0f, 320.0f, 240.0f);
    struct Case
    {
        const char* code;
        const char* expected;
    };
    // The rows run in order on one client. For the first colour, 0.5 * 255 = 127.5 is stored as
    // the byte 127, and the script's rounding brings 127 back. The last colour set is the one
    // compared after the loop, and the call with 'red' must leave it as it is.
    const Case cases[] = {
        {"return Client:GetID(), Client:GetPing(), Client:GetSceneMsgsInQueue()", "-1 -1.0 0"},
        {"return Client:GetWindowSize().x, Client:GetViewportSize().y, Client:GetRenderSize().x", "800.0 480.0 320.0"},
        {"local p = Client:GetViewportPos() return p.x, p.y", "0.0 0.0"},
        {"return Client:IsMobile(), Client:IsAppVisible(), Client:GetNetworkThrottlingNow()", "false true false"},
        {"return Client:IsUploadingFiles(), Client:IsDownloadingFiles(), Client:IsInitialAssetSyncDone()",
         "false false true"},
        {"return Client:GetEngineMismatchUrl() .. Client:GetDragDropBlockedReason() .. '|'", "|"},
        {"Client:ReloadPage(true) Client:Restart() Client:ChooseImage() return 1", "1"},
        {"Client:SetBGColor(Color(1, 0.5, 0, 1)) local c = Client:GetBGColor() return c.r, math.floor(c.g * 255 + "
         "0.5), c.b, c.a",
         "1.0 127 0.0 1.0"},
        {"Client:SetBGColor(Vec4(0.2, 1.0, 1.5, -0.1)) return Client:GetBGColor().g", "1.0"},
        {"return (pcall(Client.SetBGColor, Client, 'red'))", "false"},
        {"return Client:OpenFolder('corvane scripts'), Client:OpenFolder('/tmp')", "false false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.code), c.expected) << c.code;
    // 1.5 * 255 truncates to 382 (low byte 126), -0.1 * 255 to -25 (low byte 231).
    const std::array<uint8_t, 4> expected{51, 255, 126, 231};
    // The colour is kept in the context as four bytes, red first. The value 0.2 gives 51 and 1.0
    // gives 255; values outside 0 to 1 are not clamped.
    EXPECT_EQ(ke::studio::GetContext().GetBackgroundColor(), expected);
    // Restart and ChooseImage return without an error on this platform; the log entry is the only
    // sign that the call went through to the system layer.
    EXPECT_TRUE(Logged("system::Restart() not implemented for this platform"));
    EXPECT_TRUE(Logged("system::ShowImagePickerDialog() not implemented for this platform"));
    ke::studio::GetContext().SetAppHidden(true);
    EXPECT_EQ(Run("return Client:IsAppVisible()"), "false");
    // The context is shared by the whole process, so the flag is set back for the tests that
    // follow.
    ke::studio::GetContext().SetAppHidden(false);
}

TEST_F(ClientLuaApiTest, APermissionRequestGoesOutOnlyForAChangeTheClientMayAskFor)
{
    // No server is connected, so an attempt to send ends in this log entry. Counting it counts the
    // requests that went out.
    const char* sent = "Client::SendRequestClientPermission - connection not established";
    struct Case
    {
        const char* code;
        size_t sends;
    };
    const Case cases[] = {
        {"Client.permission = 0", 0}, // the current value
        {"Client.permission = 2", 0}, // no VR back end
        {"Client.permission = 7", 0},
        {"Client.permission = 1", 1},
    };
    for (const Case& c : cases)
    {
        const size_t before = CountLogged(sent);
        // Assigning the permission only asks for it. The value read back stays 0 in every row, the
        // one that sends a request included.
        EXPECT_EQ(Run(std::string(c.code) + " return Client.permission"), "0") << c.code;
        EXPECT_EQ(CountLogged(sent), before + c.sends) << c.code;
    }
}

// The editor is found once per process: the refused names come first, so
// that the fake editor of this test is the one a wrongly opened name starts.
TEST_F(ClientLuaApiTest, AScriptNameReachesTheEditorAsAFileNeverAnOption)
{
    // Must come before the first attempt to open a script, since the editor found then is kept.
    const std::filesystem::path record = FakeProgramOnPath("code");
    const std::filesystem::path corvane = client->GetCorvaneFolder().string();
    std::filesystem::create_directories(corvane);
    // A file whose name looks like a command line option. It has to exist, so that opening it gets
    // as far as starting the editor.
    std::ofstream(corvane / "--help") << "-- a script\n";
    // The system would end a name at a NUL byte and open another file than
    // the one the script named: such a name opens nothing and is reported.
    std::ofstream(corvane / "init.lua") << "-- a script\n";
    const std::string refused = "OpenScriptFile: the file name is not valid UTF-8";
    const std::string dotted = (corvane / "." / "init.lua").string();
    // In Lua, '\0x' is a NUL byte followed by the letter x. Cut at the NUL, both names would match
    // the existing init.lua, so a missing file cannot be the reason why nothing opens. The second
    // call builds its full path in a long bracket and appends the byte.
    for (const std::string& call : {std::string("Client:OpenCorvaneScriptFile('init.lua\\0x', 2)"),
                                    "Client:OpenScriptFile([[" + dotted + "]] .. '\\0x')"})
    {
        const size_t before = CountLogged(refused);
        EXPECT_EQ(Run(call + " return 1"), "1") << call;
        EXPECT_EQ(CountLogged(refused), before + 1) << call;
    }
    // A started program runs detached and needs a moment to write its record; checking at once
    // could miss a wrong start.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_EQ(Run("Client:OpenCorvaneScriptFile('--help', 3) return 1"), "1");
    const std::string arguments = WaitForRecord(record);
    // Two arguments, one a line: the option, then the absolute path with ":3" for the line.
    // Because the path is absolute, the argument starts with a slash and the editor cannot take
    // "--help" for an option.
    EXPECT_EQ(arguments,
              "--goto\n" + std::filesystem::absolute(corvane / "--help").lexically_normal().string() + ":3\n");
}

TEST_F(ClientLuaApiTest, TheBrowserOpensOnlyAnHttpsPageOfAnAllowedHostAsOneArgument)
{
    const std::filesystem::path record = FakeProgramOnPath("xdg-open");
    ke::network::PlatformSettings settings = ke::network::GetPlatformSettings();
    // Copied before the change and restored at the end, as the settings belong to the process. The
    // checks in between are EXPECT ones, which do not leave the test early.
    const ke::network::PlatformSettings saved = settings;
    settings.browserAllowedHosts = {"docs.example.org"};
    ke::network::SetPlatformSettings(settings);

    struct Refused
    {
        const char* url;
        const char* reason;
    };
    // The scheme is checked first, then user info or a port, then the host against the list. The
    // host must match as a whole, so a listed name used as the front part of a longer one does not
    // pass. Without a slash the host runs to the end, shell characters included.
    for (const Refused& c : {
             Refused{"file:///etc/passwd", "only https:// URLs are allowed"},
             Refused{"javascript:alert(1)", "only https:// URLs are allowed"},
             Refused{"http://docs.example.org/", "only https:// URLs are allowed"},
             Refused{"https://evil.example.org/x", "host 'evil.example.org' is not allowed"},
             Refused{"https://docs.example.org.evil.org/", "host 'docs.example.org.evil.org' is not allowed"},
             Refused{"https://docs.example.org:8080/", "user info or a port in the host is not allowed"},
             Refused{"https://docs.example.org;rm -rf ~", "host 'docs.example.org;rm -rf ~' is not allowed"},
             Refused{"https://$(touch pwned)/", "host '$(touch pwned)' is not allowed"},
         })
    {
        EXPECT_EQ(Run(std::string("Client:OpenBrowserWithURL([[") + c.url + "]]) return 1"), "1") << c.url;
        EXPECT_TRUE(Logged(std::string("OpenBrowserWithURL refused '") + c.url + "': " + c.reason)) << c.url;
    }
    // A refused link reaches the log escaped: it cannot start a line of its own.
    EXPECT_EQ(Run("Client:OpenBrowserWithURL('https://a\\n[error] x') return 1"), "1");
    // The expected text holds a backslash and the letter n, two characters, where the script
    // passed a real line break.
    EXPECT_TRUE(Logged("OpenBrowserWithURL refused 'https://a\\n[error] x'"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(record));

    // The upper-case host shows that case is ignored when the list is searched. The rest holds
    // characters that a shell would act on: an ampersand, backquotes, a semicolon and a hash.
    const std::string allowed = "https://DOCS.example.org/a?x=1&y=`id`;#z";
    EXPECT_EQ(Run("Client:OpenBrowserWithURL([[" + allowed + "]]) return 1"), "1");
    // The fake program writes one line per argument, so a single unchanged line proves that the
    // address arrived whole and that no shell interpreted it.
    EXPECT_EQ(WaitForRecord(record), allowed + "\n");
    ke::network::SetPlatformSettings(saved);
}
} // namespace

namespace
{
// Runs the client without a renderer, so these tests see the defaults, the process-wide registries
// and the argument checks, not real drawing.
class ClientLuaStatsTest : public ke::test::ClientFixture
{
  protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        StartClient();
    }
};

TEST_F(ClientLuaStatsTest, WithoutARendererTheCountersAreZerosInTheirFixedOrder)
{
    // The first and the last of the 17 rows pin the order down, so a counter added or moved shows
    // up here.
    EXPECT_EQ(Run(R"(
        local rows = Client:GetRenderStats()
        return #rows, rows[1][1], rows[1][2], rows[17][1], rows[17][2], Client:GetRenderStatsEnabled()
    )"),
              "17 draw calls 0 cbuffer bytes allocated 0 false");
    // Every buffer type has a row even with nothing written, sorted by name. The lists of single
    // buffers and textures are empty, which gives the two zeros at the end.
    EXPECT_EQ(Run(R"(
        local w = Client:GetRenderStatsWrites()
        local names = {}
        for _, row in ipairs(w.buffersByType) do
            names[#names + 1] = row.name .. '=' .. row.type .. ':' .. row.writes .. '/' .. row.bytes
        end
        return table.concat(names, ','), #w.buffers, #w.textures
    )"),
              "auto=auto:0/0,constant=constant:0/0,index=index:0/0,other=other:0/0,"
              "shader binding table=shader binding table:0/0,storage=storage:0/0,unknown=unknown:0/0,"
              "vertex=vertex:0/0 0 0");
    // Switching the counters on has no effect without a renderer, and the getter reports the
    // actual state, not the wish.
    EXPECT_EQ(Run("Client:SetRenderStatsEnabled(true) return Client:GetRenderStatsEnabled()"), "false");
}

TEST_F(ClientLuaStatsTest, DiagnosticsReadTheirRegistries)
{
    // The registry is shared by the process; entries of earlier tests would spoil the counts.
    ke::graphics::ClearShaderErrors();
    EXPECT_EQ(Run("return #Client:GetShaderErrors()"), "0");
    ke::graphics::ReportShaderError("water", "Fragment", "0(12): error");
    // The same effect, stage and message again: the two reports become one entry with a count of
    // 2.
    ke::graphics::ReportShaderError("water", "Fragment", "0(12): error");
    EXPECT_EQ(Run("local e = Client:GetShaderErrors()[1] return e.effect, e.stage, e.message, e.count"),
              "water Fragment 0(12): error 2");
    ke::graphics::ClearShaderErrors();
    KE_LOG_ERROR("a client diagnostics test error");
    // Searches all entries, since others may have been logged before. The last argument of find
    // asks for plain text instead of a pattern.
    EXPECT_EQ(Run("for _, t in ipairs(Client:GetErrors()) do if t:find('diagnostics test error', 1, true) then "
                  "return true end end return false"),
              "true");
    KE_LOG_INFO("task times");
    // Cleared before and after, so that the value read is exactly the 0.25 added here and does not
    // stay for other tests.
    ke::studio::GetContext().ClearFrameTaskTimes();
    ke::studio::GetContext().AddFrameTaskTime("Frame", 0.25);
    EXPECT_EQ(Run("return Client:GetMainDispatcherStats().Frame"), "0.25");
    ke::studio::GetContext().ClearFrameTaskTimes();
}

TEST_F(ClientLuaStatsTest, MemoryFiguresMatchTheOperatingSystems)
{
    std::ifstream status("/proc/self/status");
    int64_t rssKiB = -1;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            rssKiB = std::stoll(line.substr(6));
    ASSERT_GT(rssKiB, 0);
    const int64_t usage = std::stoll(Run("return Client:GetMemoryUsage()"));
    // The kernel's figure is in KiB and the client's in whole MiB. The two are read at different
    // moments, so 5 percent plus 1 is allowed: at 204,800 KiB the expected value is 200, give or
    // take 11.
    EXPECT_NEAR(static_cast<double>(usage), rssKiB / 1024.0, rssKiB / 1024.0 * 0.05 + 1.0);
    const std::optional<int64_t> limit = ke::system::GetMemoryLimitMB();
    // Without a limit the script gets nil, not zero.
    EXPECT_EQ(Run("return Client:GetMemoryLimit()"), limit ? std::to_string(*limit) : "nil");
}

TEST_F(ClientLuaStatsTest, TheRenderChannelSwitchAndOpacities)
{
    struct Case
    {
        const char* code;
        const char* expected;
    };
    // The rows build on each other: the first toggle brings the channel count from 0 to 1, the
    // second back to 0. Opacities can be set for any integer index, negative ones included; an
    // index not set before reads 0.0, and 1.5 is no index.
    const Case cases[] = {
        {"return Client:GetRenderChannelsCount()", "0"},
        {"Client:ToggleChannelRendering() return Client:GetRenderChannelsCount()", "1"},
        {"Client:ToggleChannelRendering() return Client:GetRenderChannelsCount()", "0"},
        {"Client:SetRenderChannelOpacity(0, 0.5) return Client:GetRenderChannelOpacity(0)", "0.5"},
        {"Client:SetRenderChannelOpacity(-3, 0.25) return Client:GetRenderChannelOpacity(-3)", "0.25"},
        {"return Client:GetRenderChannelOpacity(41)", "0.0"},
        {"return (pcall(Client.GetRenderChannelOpacity, Client, 1.5))", "false"},
        // The channel number one past the index, at both ends of the integers.
        {"Client:SetRenderChannelOpacity(math.maxinteger, 0.75) "
         "return Client:GetRenderChannelOpacity(math.maxinteger)",
         "0.75"},
        {"Client:SetRenderChannelOpacity(math.mininteger, 0.125) "
         "return Client:GetRenderChannelOpacity(math.mininteger)",
         "0.125"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.code), c.expected) << c.code;
    // The stored name carries the index plus one: 0 becomes "1" and -3 becomes "-2". At the
    // largest integer the sum wraps to the smallest, and the smallest index gives
    // -9223372036854775807, so the two ends stay apart.
    EXPECT_EQ(KELog::Get().GetValue("alpha-channel-1", 0.0f), 0.5f);
    EXPECT_EQ(KELog::Get().GetValue("alpha-channel--2", 0.0f), 0.25f);
    EXPECT_EQ(KELog::Get().GetValue("alpha-channel-9223372036854775808", 0.0f), 0.75f);
    EXPECT_EQ(KELog::Get().GetValue("alpha-channel--9223372036854775807", 0.0f), 0.125f);
}

// A channel number walked through the integers makes a value per number; the
// allowance is process-wide, so the walk runs in a child of its own.
TEST_F(ClientLuaStatsTest, ChannelOpacitiesOfNewChannelsAreBounded)
{
    // In this style the child starts the test program anew and runs only this test, so it begins
    // with the full allowance and what it uses up does not touch the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The loop sets new channels until a call fails, with 70000 as its own stop. Channel 0 was
    // made beforehand, so fewer than 65536 can follow; it can still be changed to 0.25 once the
    // room is used up. The child prints the result to stderr, where the pattern is matched, and
    // exits with 0 only if the count stayed below the limit.
    EXPECT_EXIT(
        {
            const std::string made = Run(R"(
                Client:SetRenderChannelOpacity(0, 0.5)
                local n = 0
                while n <= 70000 and pcall(Client.SetRenderChannelOpacity, Client, 100 + n, 1) do n = n + 1 end
                local ok, e = pcall(Client.SetRenderChannelOpacity, Client, 100 + n, 1)
                Client:SetRenderChannelOpacity(0, 0.25)
                return n, Client:GetRenderChannelOpacity(0), e
            )");
            std::fprintf(stderr, "%s\n", made.c_str());
            std::exit(std::stoll(made) < 65536 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        R"([0-9]+ 0\.25 .*no room for the value of channel [0-9]+ \(scripts make at most 65536 values\))");
}

TEST_F(ClientLuaStatsTest, DrawingMembersCheckTheirArguments)
{
    struct Case
    {
        const char* code;
        const char* expected; // the start of the result
    };
    // A result of 1 shows that every call in the row accepted its arguments, as an error would
    // make Run return "error: ..." instead. The last two rows pass a wrong type and a fractional
    // number, which must be refused.
    const Case cases[] = {
        {"Client:SetScreenColor(Color(1, 0, 0, 0.25)) Client:SetScreenColor(Color(1, 0, 0, 1), true) return 1", "1"},
        {"Client:SetOutlineColor(Vec4(1, 1, 0, 1)) Client:SetHighlightColor(Vec4(0, 1, 0, 1)) return 1", "1"},
        {"Client:DrawBillboardSphere(Vec3(0, 0, 0), 1, Vec4(1, 1, 1, 1), true) "
         "Client:DrawPointSpriteSphere(Vec3(0, 0, 0), 1, Vec4(1, 1, 1, 1), false) "
         "Client:DrawBillboard(2, Vec3(0, 1, 0), 1, Vec4(1, 1, 1, 1), 0) return 1",
         "1"},
        {"Client:DisableRenderingWithFadeEffect(1, 0.5) Client:ToggleRenderingWithFadeEffect(1, 0.5) "
         "Client:EnableRenderingWithFadeEffect(1, 0.5) return 1",
         "1"},
        {"Client:SetIntersectionTint(Color(1, 0, 0, 0.5)) Client:SetIntersectionSphere(Vec3(1, 2, 3), 4) "
         "Client:SetIntersectionBox(Vec3(0, 0, 0), Quat(0, 0, 0, 1), Vec3(1, 1, 1)) return 1",
         "1"},
        {"return select(2, pcall(Client.SetScreenColor, Client, 'red'))", "sol: no matching function call"},
        {"return (pcall(Client.DrawBillboard, Client, 1.5, Vec3(0, 0, 0), 1, Vec4(1, 1, 1, 1), 0))", "false"},
    };
    for (const Case& c : cases)
        EXPECT_THAT(Run(c.code), StartsWith(c.expected)) << c.code;
}
// Capsules given in metres reach the player's bubble in world units (8,192
// a metre); coinciding points give no direction and are refused.
TEST_F(ClientLuaStatsTest, TheLODBubbleTakesCapsulesInWorldUnitsAndRefusesOneWithoutLength)
{
    // The renderer object is process-wide and bubble 0 is the one these members write. Holding
    // references means that the checks below see what each script call changed.
    KERendVolume::LodPriorityBubbleSystem& bubbles = KERendVolume::_KEVVRenderer::Get().Bubbles();
    const KERendVolume::PlayerBubble& bubble = bubbles.bubbles[0];
    EXPECT_EQ(Run("Client:ResetPlayerLODPriorityBubble() Client:AddPlayerLODPriorityBubbleShape(Vec3(1, 2, 3), "
                  "Vec3(1, 2, 5), 0.5, Vec3(0, 0, 4), 0.25) return 1"),
              "1");
    // Stops the test if the capsule was not added, since shapes[0] would then hold nothing to
    // compare.
    ASSERT_EQ(bubble.count, 1);
    const KERendVolume::BubbleShape& shape = bubble.shapes[0];
    // Point A (1, 2, 3) times 8,192 gives 8192, 16384 and 24576.
    EXPECT_EQ(std::vector<float>(shape.start, shape.start + 3), (std::vector<float>{8192, 16384, 24576}));
    // The direction from A to B has length 1; the distance is kept separately. The points lie 2
    // metres apart along z, hence 16384.
    EXPECT_EQ(std::vector<float>(shape.dir, shape.dir + 3), (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(shape.length, 16384.0f);
    // 0.5 metres times 8,192; the detail size of 0.25 gives 2048 in the same way. The velocity is
    // passed on unscaled.
    EXPECT_EQ(shape.radius, 4096.0f);
    EXPECT_EQ(std::vector<float>(shape.velocity, shape.velocity + 3), (std::vector<float>{0, 0, 4}));
    EXPECT_EQ(shape.detailSize, 2048.0f);
    EXPECT_TRUE(bubble.IsValid());
    EXPECT_EQ(bubbles.bubble0Changed, 1);

    // Cleared by hand, so that the check after the refused capsule can tell whether that call
    // marked the bubble as changed.
    bubbles.bubble0Changed = 0;
    EXPECT_EQ(Run("Client:AddPlayerLODPriorityBubbleShape(Vec3(1, 1, 1), Vec3(1, 1, 1), 1, Vec3(0, 0, 0), 1) "
                  "return 1"),
              "1");
    // The refused capsule leaves the earlier one in place and raises no script error; only the log
    // tells of it.
    EXPECT_EQ(bubble.count, 1);
    EXPECT_EQ(bubbles.bubble0Changed, 0);
    EXPECT_EQ(CountLogged("Client:AddPlayerLODPriorityBubbleShape: the capsule's points A and B coincide"), 1u);

    // Emptying the bubble counts as a change too, and it leaves the shared renderer without this
    // test's capsule.
    Run("Client:ResetPlayerLODPriorityBubble()");
    EXPECT_EQ(bubble.count, 0);
    EXPECT_EQ(bubbles.bubble0Changed, 1);
}
} // namespace
