#pragma once

// ke::HttpJobs: the HTTP requests of one session's Lua scripts. A request
// runs on a worker pool ("LongPool"); its result is stored on the main
// thread by a task posted to the main dispatcher under the name "post" and
// reaches the script's callback at the owner's next Deliver, always on the
// main thread, as callback(success, text, status, asset or nil).
//
// Every operation is called on the main thread; request tasks work on their
// own copies and never touch the list. A list destroyed or cleared before a
// request ends drops that result. A job whose Lua-state counter differs
// from the one Deliver is given (the state was rebuilt) is dropped silently.
//
// Downloads become assets through the asset hooks, which go to the asset
// database unless SetHttpAssetHooks replaces them; with empty hooks no
// download succeeds ("Failed to write downloaded file: ..."). A server's
// download never overwrites a file: an existing name gets the next number.
// A client's download replaces its cache file, which is fetched only when
// it is missing or could not be registered as an asset.
//
// Server requests refuse loopback, link-local, private and unspecified
// addresses, at every hop, unless the platform setting allows them.

#include "Core/File/FilePath.h"
#include "Core/Script/Bind/LuaBind.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ke
{
class Asset;
class Dispatcher;
class ThreadPool;

struct HttpResult
{
    int32_t success = 0;
    std::string text;
    int32_t status = 0;
    std::shared_ptr<Asset> asset;
    std::string body;            // downloads only
    FilePath targetPath;         // downloads only
    bool replaceExisting = false; // downloads only: targetPath is overwritten
};

struct HttpJob
{
    lua::Reference callback;
    std::string url;
    std::string text;
    int32_t success = 0;
    int32_t status = 0;
    int32_t luaGeneration = 0;
    std::shared_ptr<Asset> asset;
    int32_t id = 0;
    bool done = false;
};

// What a download needs of the asset database; by default the database
// itself (Assets::SaveBinaryFile, GetAssetByPath, UpdateAssetByFile).
struct HttpAssetHooks
{
    // Writes the bytes to the file (replacing its content), registers or
    // refreshes its asset and hands it back; false when the write fails.
    std::function<bool(const FilePath& path, const std::string& bytes, std::shared_ptr<Asset>& asset)> saveBinaryFile;
    // The asset of an existing file, registered as an added file when it
    // has none yet; null when the file is no supported asset.
    std::function<std::shared_ptr<Asset>(const FilePath& path)> assetForFile;
};
void SetHttpAssetHooks(HttpAssetHooks hooks);
HttpAssetHooks GetHttpAssetHooks();

class HttpJobs
{
public:
    // Requests go to the pool; results come back through the dispatcher.
    HttpJobs(Dispatcher& mainDispatcher, ThreadPool& pool);
    ~HttpJobs();
    HttpJobs(const HttpJobs&) = delete;
    HttpJobs& operator=(const HttpJobs&) = delete;

    // The most records the list holds, pending or finished and not yet
    // delivered: a script that starts requests in a loop (each one's memory
    // outside the script's limit) raises at the one past it.
    static constexpr size_t kMaxJobs = 64;

    // Throws "too many HTTP requests waiting for their answers (at most N)"
    // when the list is full.
    int32_t Add(lua::Reference callback, int32_t luaGeneration, const std::string& url);
    void AddFinished(const std::string& url, lua::Reference callback, int32_t luaGeneration, HttpResult result);
    void StoreResult(int32_t id, const HttpResult& result);
    std::vector<HttpJob> TakeFinished();
    void Clear();

    // Kinds of request: a server's jobs refuse private addresses (unless the
    // setting allows them); a client's GET checks every redirect hop with
    // the client URL check.
    enum class Side
    {
        Client,
        Server,
    };
    // The header lists are converted (TableToVector) before anything else.
    void StartGet(Side side, const std::string& url, lua::Reference callback, int32_t luaGeneration,
                  const lua::Reference& headers = {});
    void StartPost(const std::string& url, const lua::Reference& headers, const std::string& body,
                   lua::Reference callback, int32_t luaGeneration);
    void StartDownload(Side side, const std::string& url, lua::Reference callback, int32_t luaGeneration,
                       const FilePath& target, const lua::Reference& headers = {});

    // Which callbacks a delivery calls: functions only, or also the tables
    // and userdata that a __call metamethod makes callable.
    enum class Callbacks
    {
        Functions,
        Callables,
    };
    // Calls the callbacks of the finished jobs of this Lua state, in order.
    void Deliver(int32_t luaGeneration, Callbacks callbacks = Callbacks::Functions);

    size_t Size() const { return m_jobs.size(); }

private:
    void Queue(int32_t id, std::function<HttpResult()> request, bool download);
    void Finish(int32_t id, HttpResult result, bool download);

    std::vector<HttpJob> m_jobs;
    int32_t m_lastId = 0;
    std::shared_ptr<bool> m_alive;
    Dispatcher& m_main;
    ThreadPool& m_pool;
};

// The client session's Lua functions, stored in `api` and called as methods
// (api:HttpGet(...)): HttpGet(url, onResponse) and HttpDownload(url,
// fileName, onResponse). `generation` gives the session's current Lua-state
// counter; downloads land below the session's Corvane folder of the moment
// of the call, which `corvaneFolder` gives. The server binds its own (url,
// headers, ...) forms on its class.
void RegisterClientHttpFunctions(const lua::Table& api, HttpJobs& jobs, std::function<int32_t()> generation,
                                 std::function<FilePath()> corvaneFolder);

namespace lua
{
// The strings at keys 1, 2, ... up to the first nil, read raw: a
// metatable's __index is not asked, so a table whose __index answers every
// key still ends where its own elements do. Any other value logs
// "Unexpected type in table: ..." and raises "value of invalid type in
// table at key : {} (lua_type : {})"; a value that is no table raises
// "expected a table of strings, got a <type>".
std::vector<std::string> TableToVector(const lua::Reference& table);
} // namespace lua

namespace studio
{
// The check of a URL a client script may reach: an https URL whose host,
// lower-cased, is one of the allowed hosts. False with the refusal text in
// `reason` ("only https:// URLs are allowed", "user info or a port in the
// host is not allowed", "host '<host>' is not allowed"); `reason` is left
// alone when the URL passes.
bool IsUrlAllowed(const std::string& url, const std::vector<std::string>& allowedHosts, std::string& reason);
} // namespace studio

namespace detail
{
bool IsPlainImageFileName(const std::string& name);
bool IsValidDestination(const std::string& path);
} // namespace detail
} // namespace ke
