/*
 * Runs HTTP calls from Lua through HttpJobs and back into a Lua callback, mostly against a fake
 * platform on this machine. A chunk run on the main dispatcher calls a function of the Server or
 * Client table, which checks its arguments and starts a job; the work is done on the pool, and the
 * answer waits in the job list. Nothing reaches Lua until a test calls Deliver on the main
 * dispatcher with the current generation. The callback `answer` then fills the globals `calls` and
 * `got`, which the tests read back. The Lua state and the job list are shared by these steps, so
 * they are touched through OnMain.
 */
#include "Network/Http/Jobs/HttpJobs.h"

#include "Core/Asset/Asset.h"
#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"
#include "Network/Http/FakePlatform.h"
#include "Network/Http/PlatformSettings.h"
#include "Support/TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ke
{
namespace
{
// The sessions' set-up: a main dispatcher, a pool, a Lua state with the
// Asset class and a "Server" and a "Client" table holding the entry points.
class HttpJobsTest : public test::FakePlatformFixture<>
{
protected:
    static void SetUpTestSuite()
    {
        // This runs once, ahead of the first SetUp, so the core types are registered before Asset
        // is exposed to a Lua state.
        FakePlatformFixture::SetUpTestSuite();
        RegisterCoreTypes();
    }

    void SetUp() override
    {
        FakePlatformFixture::SetUp();
        // The settings start from the fixture's saved ones, so only the two fields below differ.
        network::PlatformSettings settings = m_saved;
        settings.serverHttpAllowsPrivateAddresses = true;
        settings.clientHttpHosts = {"localhost"};
        network::SetPlatformSettings(settings);
        // The write hook reports two things apart: false means the bytes could not be written,
        // while true with a null asset means the file is on disk but is no asset. HttpJobs answers
        // the second case with a failure too, as the download of b.bin shows.
        SetHttpAssetHooks({[this](const FilePath& path, const std::string& bytes, std::shared_ptr<Asset>& asset) {
                               if (!FileStream::WriteFile(path, bytes))
                                   return false;
                               // Only images are assets here.
                               asset = GetPathExtensionLower(path) == "png" ? MakeAsset(path) : nullptr;
                               m_registered.push_back(PathToUtf8(path));
                               return true;
                           },
                           [this](const FilePath& path) {
                               // This hook takes a file that is already on disk. The path is
                               // recorded even when the result is null, so a cache file's side
                               // file counts in m_registered as well.
                               m_registered.push_back(PathToUtf8(path));
                               return GetPathExtensionLower(path) == "png" ? MakeAsset(path) : nullptr;
                           }});
        m_main.Start({}, {}, {});
        m_pool.Start();
        // The dispatcher must be running by now, since the job list and the Lua tables are set up
        // on its thread, where the tests use them later.
        OnMain([&] {
            m_jobs = std::make_unique<HttpJobs>(m_main, m_pool);
            Asset::LuaReg(m_lua);
            for (const char* side : {"Server", "Client"})
                m_lua.Set(side, m_lua.CreateTable());
            // The generation is read at each call and not copied here, so a test that changes
            // m_generation changes what later client jobs are started with.
            const auto generation = [this] { return m_generation; };
            BindServerFunctions(m_lua.Get<lua::Table>("Server"));
            RegisterClientHttpFunctions(m_lua.Get<lua::Table>("Client"), *m_jobs, generation,
                                        [this] { return m_dir.Path(); });
            // `got` keeps the last answer only, while `calls` counts them: after two deliveries
            // `calls` is 2 and the first answer is gone.
            ASSERT_TRUE(m_lua.Run("calls = 0 "
                                  "function answer(ok, text, status, asset) "
                                  "  calls = calls + 1; got = {ok = ok, text = text, status = status, asset = asset} "
                                  "end"));
        });
    }
    void TearDown() override
    {
        // The order matters: the pool stops first, so no worker is left to post a result to a job
        // list that is gone. The list is then released on the main thread, which therefore has to
        // stop after it. The hooks capture this fixture and are cleared before it is destroyed.
        m_pool.Stop(false);
        OnMain([&] { m_jobs.reset(); });
        m_main.Stop(false);
        m_main.Join();
        SetHttpAssetHooks({});
        FakePlatformFixture::TearDown();
    }

    // The server's entry points straight onto the jobs, as the server's
    // class binds them (its destination check is the server's own).
    void BindServerFunctions(const lua::Table& api)
    {
        // The first argument is the table itself, passed by Lua's colon call. The headers stay an
        // unconverted Lua value, so nil is accepted and a wrong type is found by StartGet, which
        // raises the error the script sees.
        api.SetFunction("HttpGet", [this](lua::Reference, const std::string& url, lua::Reference headers,
                                          lua::Reference callback) {
            m_jobs->StartGet(HttpJobs::Side::Server, url, std::move(callback), m_generation, headers);
        });
        api.SetFunction("HttpPost", [this](lua::Reference, const std::string& url, lua::Reference headers,
                                           const std::string& data, lua::Reference callback) {
            m_jobs->StartPost(url, headers, data, std::move(callback), m_generation);
        });
        api.SetFunction("HttpDownload", [this](lua::Reference, const std::string& url, lua::Reference headers,
                                               std::string path, lua::Reference callback) {
            // Scripts may write either slash. The C++ literal 'a\\\\b.bin' is 'a\\b.bin' in the
            // chunk, a\b.bin as a Lua string, and a/b.bin after this line.
            ToForwardSlashes(path);
            m_jobs->StartDownload(HttpJobs::Side::Server, url, std::move(callback), m_generation,
                                  JoinPath(m_dir.Path(), path), headers);
        });
    }

    static std::shared_ptr<Asset> MakeAsset(const FilePath& path)
    {
        // The full path becomes the asset's filepath, which Got reads back; the name is the last
        // path component alone.
        return std::make_shared<Asset>(PathToUtf8(path.filename()), PathToUtf8(path), Guid(), "");
    }

    template <typename F>
    void OnMain(F&& body)
    {
        // The bodies capture the caller's locals by reference, so Invoke has to have run them
        // before it returns. A failed ASSERT leaves only this helper or the body it stands in, and
        // the calling test goes on.
        ASSERT_TRUE(m_main.Invoke("test", std::function<void()>(std::forward<F>(body))));
    }

    // Runs a chunk on the main thread; its error text, empty when it ran.
    std::string Run(const std::string& code)
    {
        std::string error;
        OnMain([&] {
            const lua::ProtectedResult result = m_lua.Run(code);
            if (!result)
                error = result.error;
        });
        return error;
    }

    // Delivers once per "frame" until the callback has run (or 10 s passed).
    bool DeliverUntilAnswered()
    {
        // An answer is recognised by `calls` being above 0, so a test that asks twice must set it
        // back to 0 first; otherwise the older answer would end the wait at once.
        for (int frame = 0; frame < 1000; ++frame)
        {
            bool answered = false;
            OnMain([&] {
                // Delivery and the reading of `calls` share one body, so a callback run by this
                // frame is seen in this frame.
                m_jobs->Deliver(m_generation);
                answered = m_lua.Get<int>("calls") > 0;
            });
            if (answered)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    struct Answer
    {
        bool ok = false;
        std::string text;
        // The default of -1 differs from the 0 given to a request that got no HTTP answer, so an
        // Answer left unfilled is not taken for one.
        int status = -1;
        std::string assetPath; // empty for nil
    };
    Answer Got()
    {
        Answer answer;
        OnMain([&] {
            // The fields are copied to globals of plain types, with a nil asset turned into ''.
            // `got` must hold an answer by now: indexing it while nil is a Lua error and fails the
            // assertion.
            ASSERT_TRUE(m_lua.Run("r_ok = got.ok; r_text = got.text; r_status = got.status; "
                                  "r_asset = got.asset and got.asset.filepath or ''"));
            answer.ok = m_lua.Get<bool>("r_ok");
            answer.text = m_lua.Get<std::string>("r_text");
            answer.status = m_lua.Get<int>("r_status");
            answer.assetPath = m_lua.Get<std::string>("r_asset");
        });
        return answer;
    }

    test::TempDir m_dir;
    Dispatcher m_main{"main dispatcher"};
    ThreadPool m_pool{2, "LongPool"};
    lua::State m_lua;
    // It is declared after the dispatcher, the pool and the Lua state, so it is destroyed before
    // them even where TearDown did not release it; its waiting jobs hold callbacks of that state.
    std::unique_ptr<HttpJobs> m_jobs;
    // Jobs are started with this number and delivered with it. A job started under another number
    // is dropped without its callback being called.
    int32_t m_generation = 1;
    // Paths the hooks handled, in order; a write that failed adds none.
    std::vector<std::string> m_registered;
};

TEST_F(HttpJobsTest, ServerRequestsReachTheCallbackAtTheNextDelivery)
{
    struct Case
    {
        const char* name;
        std::string call;
        bool ok;
        std::string text;
        int status;
    };
    // A GET or POST counts as ok once an answer came, whatever its status, so 404 gives true. A
    // download needs a good status and an asset: 404 fails with the response's text, and b.bin
    // fails with status 200 because the write hook returned no asset for it.
    const Case cases[] = {
        {"a GET answered 404", "Server:HttpGet('" + s_fake->Url("/status/404") + "', {'X-A: 1'}, answer)", true,
         "status 404", 404},
        {"a POST", "Server:HttpPost('" + s_fake->Url("/status/201") + "', {}, 'a=1', answer)", true, "status 201",
         201},
        {"a download answered 404", "Server:HttpDownload('" + s_fake->Url("/status/404") + "', {}, 'x.bin', answer)",
         false, "status 404", 404},
        {"a download that is no asset", "Server:HttpDownload('" + s_fake->Url("/bytes/3") + "', nil, 'a\\\\b.bin', answer)",
         false, "Failed to write downloaded file: " + PathToUtf8(JoinPath(m_dir.Path(), "a/b.bin")), 200},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The reset makes DeliverUntilAnswered wait for this case's answer and keeps Got from
        // reading the previous one.
        ASSERT_EQ(Run("calls = 0; got = nil; " + c.call), "");
        ASSERT_TRUE(DeliverUntilAnswered());
        const Answer answer = Got();
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.text, c.text);
        EXPECT_EQ(answer.status, c.status);
    }
    // The cases ran one after another, so the requests stand in the order of the table and can be
    // picked by index.
    const auto requests = s_fake->Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].headers.at("X-A"), "1");
    EXPECT_EQ(requests[1].body, "a=1");
}

// A headers table is read as it holds its elements: an __index that answers
// every key (a script's table without end) is never asked, so the reading
// ends with the table's own elements.
TEST_F(HttpJobsTest, AHeadersTableIsReadWithoutItsMetamethods)
{
    // The scripts' base library, for setmetatable.
    OnMain([&] {
        // luaL_requiref sets the global table and also leaves the module on the stack; the pop
        // takes it off so that the stack is balanced.
        luaL_requiref(m_lua.Lua(), LUA_GNAME, luaopen_base, 1);
        lua_pop(m_lua.Lua(), 1);
    });
    // Key 1 is the table's own element and key 2 is absent, which ends a raw reading. A reading
    // through __index would get 'X-B: 2', 'X-B: 3' and so on; the bound of 1000 turns that into an
    // error in place of a hang.
    ASSERT_EQ(Run("calls = 0; got = nil; asked = 0; "
                  "endless = setmetatable({'X-A: 1'}, {__index = function(t, k) asked = asked + 1; "
                  "if asked > 1000 then error('a table without end') end return 'X-B: ' .. k end}); "
                  "Server:HttpGet('" +
                  s_fake->Url("/status/200") + "', endless, answer)"),
              "");
    ASSERT_TRUE(DeliverUntilAnswered());
    OnMain([&] { EXPECT_EQ(m_lua.Get<int>("asked"), 0); });
    const auto requests = s_fake->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("X-A"), "1");
    EXPECT_FALSE(requests[0].headers.contains("X-B"));
}

TEST_F(HttpJobsTest, DownloadBesideAnExistingFileRegistersTheNumberedOne)
{
    ASSERT_TRUE(FileStream::WriteFile(JoinPath(m_dir.Path(), "img/name.png"), "old"));
    // The bytes need not be a real image, since the fixture's hook goes by the extension alone.
    s_fake->Push("/picture", 200, "PNGDATA");
    ASSERT_EQ(Run("Server:HttpDownload('" + s_fake->Url("/picture") + "', {}, 'img/name.png', answer)"), "");
    ASSERT_TRUE(DeliverUntilAnswered());
    const Answer answer = Got();
    // The number goes between the stem and the extension: name.png is taken, so the download
    // becomes "name 2.png" and the older file keeps its bytes.
    const std::string written = PathToUtf8(JoinPath(m_dir.Path(), "img/name 2.png"));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "Download successful.");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.assetPath, written);
    EXPECT_EQ(m_registered, std::vector<std::string>{written});
    std::string bytes;
    ASSERT_TRUE(FileStream::ReadTextFile(JoinPath(m_dir.Path(), "img/name.png"), bytes));
    EXPECT_EQ(bytes, "old");
    ASSERT_TRUE(FileStream::ReadTextFile(JoinPath(m_dir.Path(), "img/name 2.png"), bytes));
    EXPECT_EQ(bytes, "PNGDATA");
}

TEST_F(HttpJobsTest, ClientCacheAnswersWithoutARequest)
{
    // The extension is in capitals on purpose: the hook compares it in lower case, so pic.PNG
    // still gives an asset, and the path comes back with its spelling unchanged.
    const FilePath cached = JoinPath(m_dir.Path(), "Cache/Http/pic.PNG");
    ASSERT_TRUE(FileStream::WriteFile(cached, "png"));
    // The hook returns null for this file, as its extension is not png, and the cached answer is a
    // success all the same.
    ASSERT_TRUE(FileStream::WriteFile(JoinPath(m_dir.Path(), "Cache/Http/pic.PNG.keTexture"), "side"));
    ASSERT_EQ(Run("Client:HttpDownload('https://LocalHost/pic', 'pic.PNG', answer)"), "");
    ASSERT_TRUE(DeliverUntilAnswered());
    const Answer answer = Got();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "cached");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.assetPath, PathToUtf8(cached));
    EXPECT_EQ(m_registered.size(), 2u); // the image and its texture side file
}

// A cache file that is no asset is fetched again over https (a loopback
// platform host of its own) and replaced, not kept beside a numbered copy.
TEST_F(HttpJobsTest, AClientCacheFileWithoutAnAssetIsFetchedAgainAndReplaced)
{
    // Declared before the platform that keeps its files there, so the directory is removed only
    // after that platform is gone.
    const test::TempDir tls;
    const test::FakePlatform secure(tls.Path(), "localhost");
    network::PlatformSettings settings = network::GetPlatformSettings();
    settings.httpCaFile = PathToUtf8(secure.CaFile());
    settings.httpConnectTo = {"localhost:443:127.0.0.1:" + std::to_string(secure.TlsPort())};
    network::SetPlatformSettings(settings);
    // The second hook returns null for every path, which makes the cached .png count as no asset
    // and forces the fetch; the first one gives an asset for the fetched bytes.
    SetHttpAssetHooks({[](const FilePath& path, const std::string& bytes, std::shared_ptr<Asset>& asset) {
                           asset = MakeAsset(path);
                           return FileStream::WriteFile(path, bytes);
                       },
                       [](const FilePath&) { return std::shared_ptr<Asset>(); }});
    const FilePath cached = JoinPath(m_dir.Path(), "Cache/Http/pic.png");
    ASSERT_TRUE(FileStream::WriteFile(cached, "stale"));
    ASSERT_EQ(Run("Client:HttpDownload('https://localhost/image.png', 'pic.png', answer)"), "");
    ASSERT_TRUE(DeliverUntilAnswered());
    const Answer answer = Got();
    EXPECT_EQ(answer.text, "Download successful.");
    EXPECT_EQ(answer.assetPath, PathToUtf8(cached));
    std::string bytes;
    ASSERT_TRUE(FileStream::ReadBinaryFile(cached, bytes));
    // A PNG file starts with a byte that is not text, followed by the letters PNG, so the
    // comparison skips index 0. The old content "stale" would give "tal".
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_FALSE(FileExists(JoinPath(m_dir.Path(), "Cache/Http/pic 2.png")));
}

// A script that starts requests without end is stopped at the list's
// bound: the call past it raises, and the list has room again once a
// delivery took what was finished. Cached answers count as requests.
TEST_F(HttpJobsTest, AScriptHasABoundedNumberOfRequestsWaiting)
{
    // With the file in the cache the calls are answered without a request, so the test can fill
    // the list without any server.
    ASSERT_TRUE(FileStream::WriteFile(JoinPath(m_dir.Path(), "Cache/Http/pic.png"), "png"));
    const std::string call = "Client:HttpDownload('https://localhost/pic', 'pic.png', answer)";
    // `started` is set before each call, so the call that raises still counts: the loop ends with
    // `started` at kMaxJobs + 1 and kMaxJobs jobs in the list.
    const std::string error =
        Run("for i = 1, " + std::to_string(HttpJobs::kMaxJobs + 1) + " do started = i; " + call + " end");
    EXPECT_NE(error.find(fmt::format("too many HTTP requests waiting for their answers (at most {})",
                                     HttpJobs::kMaxJobs)),
              std::string::npos)
        << error;
    OnMain([&] {
        EXPECT_EQ(m_lua.Get<int>("started"), static_cast<int>(HttpJobs::kMaxJobs) + 1);
        EXPECT_EQ(m_jobs->Size(), HttpJobs::kMaxJobs);
    });
    ASSERT_TRUE(DeliverUntilAnswered());
    // The wait ends at the first frame that ran a callback, so a delivery that handed over only
    // part of the finished jobs would show a smaller count here.
    OnMain([&] { EXPECT_EQ(m_lua.Get<int>("calls"), static_cast<int>(HttpJobs::kMaxJobs)); });
    EXPECT_EQ(Run(call), "");
}

TEST_F(HttpJobsTest, AnswersOfAnEarlierStateAreNotDelivered)
{
    ASSERT_EQ(Run("Server:HttpGet('" + s_fake->Url("/status/200") + "', {}, answer)"), "");
    m_generation = 2; // the state was rebuilt
    for (int frame = 0; frame < 200; ++frame)
    {
        // The callback must not run, so `calls` cannot end this wait; the list becoming empty
        // does. Starting at 1 keeps a body that did not run from looking like an empty list.
        size_t left = 1;
        OnMain([&] {
            m_jobs->Deliver(m_generation);
            left = m_jobs->Size();
        });
        if (left == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    OnMain([&] { EXPECT_EQ(m_lua.Get<int>("calls"), 0); });

    // A result that arrives after Clear finds no record.
    ASSERT_EQ(Run("Server:HttpGet('" + s_fake->Url("/status/200") + "', {}, answer)"), "");
    OnMain([&] { m_jobs->Clear(); });
    // Without waiting for the pool, the checks below could pass merely because the result had not
    // arrived yet. This job was started under generation 2, the one delivered, so only Clear can
    // be why its callback stays uncalled.
    m_pool.Stop(false); // every request has ended and posted its result
    OnMain([&] {
        m_jobs->Deliver(m_generation);
        EXPECT_EQ(m_jobs->Size(), 0u);
        EXPECT_EQ(m_lua.Get<int>("calls"), 0);
    });
}

// The server calls any callable callback, a table with __call included;
// the client's delivery calls functions only. Neither calls a plain table.
TEST_F(HttpJobsTest, OnlyTheServersDeliveryCallsCallableObjects)
{
    struct Case
    {
        HttpJobs::Callbacks callbacks;
        int calls;
    };
    for (const Case& c : {Case{HttpJobs::Callbacks::Functions, 0}, Case{HttpJobs::Callbacks::Callables, 1}})
    {
        OnMain([&] {
            int calls = 0;
            std::string text;
            const lua::Table callable = m_lua.CreateTable();
            // The handler writes to locals of this body, which is sound because Deliver runs
            // inside the same body.
            callable.SetCall("callable", [&](lua::Reference, bool ok, const std::string& response, int status) {
                ++calls;
                text = fmt::format("{} {} {}", ok, response, status);
            });
            HttpResult fine;
            fine.success = 1;
            fine.text = "fine";
            fine.status = 200;
            // AddFinished puts an answer in the list without a request. The plain table goes
            // first, so the case also shows that a callback which cannot be called does not hold
            // up the next one.
            m_jobs->AddFinished("https://x.test/", m_lua.CreateTable(), m_generation, fine);
            m_jobs->AddFinished("https://x.test/", callable, m_generation, fine);
            m_jobs->Deliver(m_generation, c.callbacks);
            // Both records leave the list whether or not their callback was called.
            EXPECT_EQ(m_jobs->Size(), 0u);
            EXPECT_EQ(calls, c.calls);
            if (c.calls > 0)
            {
                EXPECT_EQ(text, "true fine 200");
            }
        });
    }
}

TEST_F(HttpJobsTest, EntryChecksRaiseBeforeAnyJob)
{
    // The text begins with the quote that closes the file name, so a case adds only the opening
    // quote and the name, as in "'a.gif".
    const std::string nameError = "' must be a plain file name ending in .png, .jpg, .jpeg or .webp";
    struct Case
    {
        std::string call;
        std::string error;
    };
    const Case cases[] = {
        {"Client:HttpGet('http://localhost/a', answer)",
         "Client:HttpGet refused 'http://localhost/a': only https:// URLs are allowed"},
        {"Client:HttpGet('HTTPS://localhost/a', answer)",
         "Client:HttpGet refused 'HTTPS://localhost/a': only https:// URLs are allowed"},
        {"Client:HttpGet('https://localhost:443/a', answer)",
         "Client:HttpGet refused 'https://localhost:443/a': user info or a port in the host is not allowed"},
        {"Client:HttpGet('https://me@localhost/a', answer)",
         "Client:HttpGet refused 'https://me@localhost/a': user info or a port in the host is not allowed"},
        {"Client:HttpGet('https:///a', answer)",
         "Client:HttpGet refused 'https:///a': user info or a port in the host is not allowed"},
        {"Client:HttpGet('https://Other.test/a', answer)",
         "Client:HttpGet refused 'https://Other.test/a': host 'other.test' is not allowed"},
        {"Client:HttpDownload('http://localhost/a', 'a.png', answer)",
         "Client:HttpDownload refused 'http://localhost/a': only https:// URLs are allowed"},
        {"Client:HttpDownload('https://localhost/a', '../a.png', answer)", "Client:HttpDownload: '../a.png" + nameError},
        {"Client:HttpDownload('https://localhost/a', '.a.png', answer)", "Client:HttpDownload: '.a.png" + nameError},
        {"Client:HttpDownload('https://localhost/a', 'a.gif', answer)", "Client:HttpDownload: 'a.gif" + nameError},
        {"Client:HttpDownload('https://localhost/a', 'a b.png', answer)", "Client:HttpDownload: 'a b.png" + nameError},
        {"Client:HttpDownload('https://localhost/a', 'png', answer)", "Client:HttpDownload: 'png" + nameError},
        {"Server:HttpGet('http://x/', {'A: b', 2}, answer)", "value of invalid type in table at key : 2 (lua_type : 3)"},
        {"Server:HttpPost('http://x/', {true}, '', answer)", "value of invalid type in table at key : 1 (lua_type : 1)"},
        {"Server:HttpGet('http://x/', {{}}, answer)", "value of invalid type in table at key : 1 (lua_type : 5)"},
        {"Server:HttpGet('http://x/', 'A: b', answer)", "expected a table of strings, got a string"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        const std::string error = Run(c.call);
        // The message is searched for as a part of the error, so text that Lua puts round it does
        // not matter.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    OnMain([&] { EXPECT_EQ(m_jobs->Size(), 0u); });
    // Each element is named by its registered type, as every other table
    // reader names it.
    for (const char* type : {"int64", "bool", "LuaTable"})
        EXPECT_TRUE(Logged(fmt::format(
            "Unexpected type in table: {}. Table elements supposed to be only of type: string", type)))
            << type;
    EXPECT_TRUE(s_fake->Requests().empty());

    // What passes: an allowed host in capitals, an extension in capitals.
    EXPECT_EQ(Run("Client:HttpGet('https://LOCALHOST/a?b#c', answer)"), "");
    EXPECT_EQ(Run("Client:HttpDownload('https://localhost/a', 'A-b_c.PNG', answer)"), "");
    // Nothing has been delivered, so both accepted jobs are still in the list whether or not their
    // requests have ended.
    OnMain([&] { EXPECT_EQ(m_jobs->Size(), 2u); });
}

TEST_F(HttpJobsTest, ServerJobsStayOffPrivateAddressesUnlessAllowed)
{
    network::PlatformSettings settings = network::GetPlatformSettings();
    settings.serverHttpAllowsPrivateAddresses = false;
    network::SetPlatformSettings(settings);
    ASSERT_EQ(Run("Server:HttpGet('" + s_fake->Url("/status/200") + "', {}, answer)"), "");
    ASSERT_TRUE(DeliverUntilAnswered());
    const Answer answer = Got();
    EXPECT_FALSE(answer.ok);
    // The refusal is reported like a failed connection, 7 being libcurl's code for that, and the
    // status is 0 because no HTTP answer was received.
    EXPECT_EQ(answer.text, "connection to the private address 127.0.0.1 refused(res=7)");
    EXPECT_EQ(answer.status, 0);
    EXPECT_TRUE(s_fake->Requests().empty());
}
} // namespace
} // namespace ke
