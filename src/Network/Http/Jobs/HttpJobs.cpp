#include "Network/Http/Jobs/HttpJobs.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/System/Log.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Mutex.h"
#include "Core/Thread/ThreadPool.h"
#include "Network/Http/CorvaneManager.h"
#include "Network/Http/Http.h"
#include "Network/Http/PlatformSettings.h"

#include <fmt/format.h>

#include <stdexcept>

namespace ke
{
namespace
{
// Downloads go to the asset database unless a caller (a test) sets hooks of
// its own.
HttpAssetHooks DatabaseHooks()
{
    HttpAssetHooks hooks;
    hooks.saveBinaryFile = [](const FilePath& path, const std::string& bytes, std::shared_ptr<Asset>& asset) {
        return Assets::SaveBinaryFile(path.string(), bytes, &asset);
    };
    hooks.assetForFile = [](const FilePath& path) {
        std::shared_ptr<Asset> asset = Assets::GetAssetByPath(path.string());
        return asset ? asset : Assets::UpdateAssetByFile(path.string(), AssetFileAdded);
    };
    return hooks;
}

struct HookStore
{
    // Guards the hooks: set by tests, copied by every job.
    Mutex mutex;
    HttpAssetHooks hooks KE_GUARDED_BY(mutex) = DatabaseHooks();
};

HookStore& GetHookStore()
{
    static HookStore store;
    return store;
}


std::vector<std::string> HeaderList(const lua::Reference& headers)
{
    if (!headers.HasValue() || headers.Type() == LUA_TNIL)
        return {};
    return lua::TableToVector(headers);
}

// The request's outcome as the jobs report it.
HttpResult Outcome(network::http& request, const std::optional<std::string>& body)
{
    HttpResult result;
    result.status = static_cast<int32_t>(request.status());
    result.success = body ? 1 : 0;
    result.text = body ? *body : request.error();
    return result;
}

void Configure(network::http& request, HttpJobs::Side side)
{
    if (side == HttpJobs::Side::Server)
        request.setRefusePrivateAddresses(!network::GetPlatformSettings().serverHttpAllowsPrivateAddresses);
}
} // namespace

HttpAssetHooks GetHttpAssetHooks()
{
    HookStore& store = GetHookStore();
    ke::MutexLock lock(store.mutex);
    return store.hooks;
}

void SetHttpAssetHooks(HttpAssetHooks hooks)
{
    HookStore& store = GetHookStore();
    ke::MutexLock lock(store.mutex);
    store.hooks = std::move(hooks);
}

namespace lua
{
std::vector<std::string> TableToVector(const lua::Reference& table)
{
    std::vector<std::string> lines;
    lua_State* L = table.Lua();
    if (!L)
        return lines;
    lua::Guarded(L, [&](lua_State* S) {
        lua::StackGuard top(S);
        table.Push(S);
        if (lua_type(S, -1) != LUA_TTABLE)
            throw std::runtime_error(fmt::format("expected a table of strings, got a {}", luaL_typename(S, -1)));
        for (lua_Integer key = 1;; ++key)
        {
            // Raw: an __index that answers every key would keep this loop
            // adding lines, outside the script's memory limit, until its
            // call budget ran out.
            const int type = lua_rawgeti(S, -1, key);
            if (type == LUA_TNIL)
                break;
            if (type != LUA_TSTRING)
            {
                KE_LOG_ERROR("Unexpected type in table: {}. Table elements supposed to be only of type: {}",
                             KETypeToName(lua::GetTypeFromSolObj(lua::Object(S, -1))),
                             KETypeToName(CoreTypeId::String));
                throw std::runtime_error(
                    fmt::format("value of invalid type in table at key : {} (lua_type : {})", key, type));
            }
            size_t length = 0;
            const char* text = lua_tolstring(S, -1, &length);
            lines.emplace_back(text, length);
            lua_pop(S, 1);
        }
    });
    return lines;
}
} // namespace lua

HttpJobs::HttpJobs(Dispatcher& mainDispatcher, ThreadPool& pool)
    : m_alive(std::make_shared<bool>(true))
    , m_main(mainDispatcher)
    , m_pool(pool)
{
}

HttpJobs::~HttpJobs()
{
    *m_alive = false;
}

int32_t HttpJobs::Add(lua::Reference callback, int32_t luaGeneration, const std::string& url)
{
    if (m_jobs.size() >= kMaxJobs)
        throw std::runtime_error(
            fmt::format("too many HTTP requests waiting for their answers (at most {})", kMaxJobs));
    HttpJob& job = m_jobs.emplace_back();
    job.id = ++m_lastId;
    job.callback = std::move(callback);
    job.luaGeneration = luaGeneration;
    job.url = url;
    return job.id;
}

void HttpJobs::AddFinished(const std::string& url, lua::Reference callback, int32_t luaGeneration, HttpResult result)
{
    StoreResult(Add(std::move(callback), luaGeneration, url), result);
}

void HttpJobs::StoreResult(int32_t id, const HttpResult& result)
{
    for (HttpJob& job : m_jobs)
        if (job.id == id)
        {
            job.success = result.success;
            job.text = result.text;
            job.status = result.status;
            job.asset = result.asset;
            job.done = true;
            return;
        }
}

std::vector<HttpJob> HttpJobs::TakeFinished()
{
    std::vector<HttpJob> finished;
    std::vector<HttpJob> pending;
    for (HttpJob& job : m_jobs)
        (job.done ? finished : pending).push_back(std::move(job));
    m_jobs = std::move(pending);
    return finished;
}

void HttpJobs::Clear()
{
    m_jobs.clear();
}

void HttpJobs::Queue(int32_t id, std::function<HttpResult()> request, bool download)
{
    m_pool.Push([this, alive = m_alive, id, request = std::move(request), download, &main = m_main] {
        HttpResult result = request();
        main.Post("post", [this, alive, id, download, result = std::move(result)]() mutable {
            if (*alive)
                Finish(id, std::move(result), download);
        });
    });
}

void HttpJobs::Finish(int32_t id, HttpResult result, bool download)
{
    if (download && result.success)
    {
        const FilePath path = result.replaceExisting ? result.targetPath : MakeUniquePath(result.targetPath);
        const FilePath folder = path.parent_path();
        if (!folder.empty() && !FileExists(folder))
            FileSystem::CreateDir(folder);
        const HttpAssetHooks hooks = GetHttpAssetHooks();
        std::shared_ptr<Asset> asset;
        if (!hooks.saveBinaryFile || !hooks.saveBinaryFile(path, result.body, asset) || !asset)
        {
            result.success = 0;
            result.text = "Failed to write downloaded file: " + PathToUtf8(path);
            asset.reset();
        }
        result.asset = std::move(asset);
    }
    StoreResult(id, result);
}

void HttpJobs::StartGet(Side side, const std::string& url, lua::Reference callback, int32_t luaGeneration,
                        const lua::Reference& headers)
{
    std::vector<std::string> lines = HeaderList(headers);
    const int32_t id = Add(std::move(callback), luaGeneration, url);
    Queue(
        id,
        [side, url, lines = std::move(lines)] {
            network::http request;
            Configure(request, side);
            if (side == Side::Client)
                request.setRedirectCheck([hosts = network::GetPlatformSettings().clientHttpHosts](const std::string& hop) {
                    std::string reason;
                    return studio::IsUrlAllowed(hop, hosts, reason) ? std::string() : reason;
                });
            const std::optional<std::string> body = request.get(url, lines);
            return Outcome(request, body);
        },
        false);
}

void HttpJobs::StartPost(const std::string& url, const lua::Reference& headers, const std::string& body,
                         lua::Reference callback, int32_t luaGeneration)
{
    std::vector<std::string> lines = HeaderList(headers);
    const int32_t id = Add(std::move(callback), luaGeneration, url);
    Queue(
        id,
        [url, lines = std::move(lines), body] {
            network::http request;
            Configure(request, Side::Server);
            std::string response;
            const bool sent = request.post(&response, url, body, lines);
            HttpResult result;
            result.success = sent ? 1 : 0;
            result.text = sent ? response : request.error();
            result.status = static_cast<int32_t>(request.status());
            return result;
        },
        false);
}

void HttpJobs::StartDownload(Side side, const std::string& url, lua::Reference callback, int32_t luaGeneration,
                             const FilePath& target, const lua::Reference& headers)
{
    std::vector<std::string> lines = HeaderList(headers);
    const int32_t id = Add(std::move(callback), luaGeneration, url);
    Queue(
        id,
        [side, url, lines = std::move(lines), target] {
            network::http request;
            Configure(request, side);
            std::string body;
            HttpResult result;
            const bool transferred = request.download(url, lines, &body);
            result.status = static_cast<int32_t>(request.status());
            if (!transferred)
                result.text = request.error();
            else if (result.status == 200)
            {
                result.success = 1;
                result.text = "Download successful.";
                result.body = std::move(body);
                result.targetPath = target;
                result.replaceExisting = side == Side::Client;
            }
            else
                result.text = std::move(body);
            return result;
        },
        true);
}

namespace
{
bool IsDeliverable(const lua::Reference& callback, HttpJobs::Callbacks callbacks)
{
    return callbacks == HttpJobs::Callbacks::Callables ? lua::IsCallable(callback)
                                                       : callback.Type() == LUA_TFUNCTION;
}
} // namespace

void HttpJobs::Deliver(int32_t luaGeneration, Callbacks callbacks)
{
    std::vector<HttpJob> finished = TakeFinished();
    for (HttpJob& job : finished)
    {
        if (job.luaGeneration != luaGeneration || !IsDeliverable(job.callback, callbacks))
            continue;
        lua_State* L = job.callback.Lua();
        const lua::StackGuard top(L);
        job.callback.Push(L);
        lua::Push(L, job.success != 0);
        lua::Push(L, job.text);
        lua::Push(L, job.status);
        if (job.asset)
            lua::Push(L, job.asset);
        else
            lua_pushnil(L);
        std::string error;
        if (lua::ProtectedCall(L, 4, 0, &error) != LUA_OK)
            KE_LOG_ERROR("HTTP response callback of '{}' failed: {}", network::detail::RedactUrl(job.url), error);
    }
}

namespace studio
{
bool IsUrlAllowed(const std::string& url, const std::vector<std::string>& allowedHosts, std::string& reason)
{
    constexpr std::string_view kScheme = "https://";
    if (!url.starts_with(kScheme))
    {
        reason = "only https:// URLs are allowed";
        return false;
    }
    const std::string rest = url.substr(kScheme.size());
    std::string host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty() || host.find_first_of("@:") != std::string::npos)
    {
        reason = "user info or a port in the host is not allowed";
        return false;
    }
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const std::string& allowed : allowedHosts)
        if (host == allowed)
            return true;
    reason = "host '" + host + "' is not allowed";
    return false;
}
} // namespace studio

namespace detail
{

bool IsPlainImageFileName(const std::string& name)
{
    if (name.empty() || name.size() > 128 || name[0] == '.')
        return false;
    for (const char c : name)
    {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_';
        if (!plain)
            return false;
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "webp";
}

bool IsValidDestination(const std::string& path)
{
    return !path.empty() && path.find("..") == std::string::npos && path.find(':') == std::string::npos &&
           path[0] != '/' && path[0] != '\\';
}
} // namespace detail
} // namespace ke
